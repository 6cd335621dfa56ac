"""Decorations, obfuscation, measuring a Rubric and sizing an image, checked
against pixels derived by hand as in test_render: glyph coverage comes from
`render_family`, bands from their edges (a game pixel is size / 12), and
positions from the layout arithmetic in 32-bit floats.
"""

import json

import pytest

import rubric
from test_render import Image, blend, coverage, f32

FS = rubric.FontSystem.modern()
WHITE, WHITE_SHADOW = (255, 255, 255), (63, 63, 63)
GOLD, GOLD_SHADOW = (255, 170, 0), (63, 42, 0)


def band_grid(w, h, left, top, right, bottom):
    """Each pixel's coverage by the rectangle: its covered area × 255, rounded."""
    def share(i, lo, hi):
        return max(0.0, min(i + 1.0, hi) - max(float(i), lo))
    return [[int(share(x, left, right) * share(y, top, bottom) * 255.0 + 0.5) for x in range(w)]
            for y in range(h)]


def bands(size, pen, baseline, advance, underline, strike):
    """The decoration rectangles of one placed glyph, in drawing order."""
    unit = f32(size / 12.0)
    left, right = f32(pen - unit), f32(pen + advance)
    out = []
    if strike:
        out.append((left, f32(baseline - f32(3.5 * unit)), right, f32(baseline - f32(2.5 * unit))))
    if underline:
        out.append((left, f32(baseline + unit), right, f32(baseline + f32(2.0 * unit))))
    return out


def expected(w, h, draws, start=(0, 0, 0, 0)):
    """Blends each (grid, dx, dy, rgb) or (grid, dx, dy, rgb, alpha) in order
    onto an image filled with `start`."""
    img = [[start] * w for _ in range(h)]
    for grid, dx, dy, rgb, *alpha in draws:
        a = alpha[0] if alpha else 255
        for y in range(max(0, dy), h):
            for x in range(max(0, dx), w):
                cov = grid[y - dy][x - dx]
                if cov:
                    img[y][x] = blend(img[y][x], rgb, a, cov)
    return img


def grid_of(image):
    return [[image.px(x, y) for x in range(image.w)] for y in range(image.h)]


def render(text, w, h, options):
    return Image(rubric.render(FS, rubric.Rubric.parse(text), w, h, options))


# ---------------------------------------------------------------------------
# Decorations

def decorated_a_space_a(size, w, h, underline, strike, shadow):
    """The draws of a gold "A A" with its bands: each glyph (the space has
    none) followed by its bands, each shadow copy by its own bands in
    `shadow` (an (rgb, alpha) pair, or None for no shadow) at the offset."""
    a = coverage("A", size, w, h)
    advance, space = size / 2, f32(size * f32(0.4))
    baseline = f32(0.75 * size)
    offset = f32(size * f32(0.083333336))
    pens = [0.0, f32(advance), f32(f32(advance) + space)]
    kinds = ["A", " ", "A"]
    draws = []
    for pen, kind in zip(pens, kinds):
        adv = space if kind == " " else advance
        copies = [(f32(offset + pen), f32(offset + baseline), *shadow)] if shadow else []
        copies.append((pen, baseline, GOLD, 255))
        for x, y, rgb, alpha in copies:
            if kind == "A":
                draws.append((a, int(x), int(y - baseline), rgb, alpha))
            for rect in bands(size, x, y, adv, underline, strike):
                draws.append((band_grid(w, h, *rect), 0, 0, rgb, alpha))
    return draws


@pytest.mark.parametrize("size", [12.0, 16.0, 24.0])
@pytest.mark.parametrize("codes,underline,strike", [("§n", True, False), ("§m", False, True),
                                                     ("§n§m", True, True)])
@pytest.mark.parametrize("shadow", [False, True])
def test_decoration_bands_follow_each_glyph_and_its_shadow(size, codes, underline, strike, shadow):
    w, h = 48, 36
    draws = decorated_a_space_a(size, w, h, underline, strike, (GOLD_SHADOW, 255) if shadow else None)
    options = rubric.LayoutOptions(size).with_shadow(shadow).with_decorations(True)
    got = render(f"§6{codes}A A", w, h, options)
    assert grid_of(got) == expected(w, h, draws)


@pytest.mark.parametrize("size,rows,first_column,alpha", [
    # Underline one game pixel high from one below the baseline (at 0.75 × size),
    # from one game pixel left of the pen (clipped at 0) to the end of the advance.
    (12.0, [10], 0, [255]),
    (24.0, [20, 21], 0, [255, 255]),
    (16.0, [13, 14], 0, [170, 170]),  # rows 13.333..14.667: two thirds of each
])
def test_underline_rows_by_hand(size, rows, first_column, alpha):
    img = render("§nA", 64, 40, rubric.LayoutOptions(size).with_decorations(True))
    end = int(size / 2)
    for row, a in zip(rows, alpha):
        assert [img.px(x, row)[3] for x in range(first_column, end)] == [a] * (end - first_column)
        assert img.px(end, row)[3] == 0


def test_strikethrough_at_24_is_crisp_and_at_12_two_half_rows():
    # 3.5 to 2.5 game pixels above the baseline: rows 11 and 12 at 24
    # (baseline 18); rows 5.5 to 6.5 at 12 (baseline 9), half of rows 5 and 6.
    wide = render("§m ", 20, 30, rubric.LayoutOptions(24.0).with_decorations(True))
    assert [wide.px(3, y)[3] for y in range(9, 15)] == [0, 0, 255, 255, 0, 0]
    narrow = render("§m ", 20, 30, rubric.LayoutOptions(12.0).with_decorations(True))
    assert [narrow.px(2, y)[3] for y in range(4, 8)] == [0, 128, 128, 0]


def test_decorations_are_off_unless_asked_for():
    plain = render("AB CD", 80, 30, rubric.LayoutOptions(16.0).with_shadow(True)).data
    for options in (rubric.LayoutOptions(16.0).with_shadow(True),
                    rubric.LayoutOptions(16.0).with_decorations(True).with_shadow(True).with_decorations(False)):
        assert render("§n§mAB CD", 80, 30, options).data == plain
    assert render("AB CD", 80, 30, rubric.LayoutOptions(16.0).with_shadow(True).with_decorations(True)).data == plain


def test_options_are_copied_with_every_change():
    base = rubric.LayoutOptions(16.0)
    decorated = base.with_decorations(True)
    seeded = decorated.with_obfuscation(3).with_shadow(True).with_align("center").with_max_width(500.0)
    text = "§n§kAB§r§m CD"
    assert render(text, 80, 30, base).data == render("AB CD", 80, 30, base).data  # the original is untouched
    reordered = base.with_max_width(500.0).with_align("center").with_shadow(True).with_obfuscation(3) \
        .with_decorations(True)
    assert render(text, 80, 30, seeded).data == render(text, 80, 30, reordered).data
    assert render(text, 80, 30, seeded.with_obfuscation(None)).data != render(text, 80, 30, seeded).data


# ---------------------------------------------------------------------------
# Obfuscation

def raw(text, **flags):
    """A Rubric of one span holding `text` as it stands (section signs included)."""
    return rubric.Rubric.parse_json(json.dumps({"text": text, **flags}))


def same_advance_chars(ch, size):
    def advance(c):  # the regular font's advance, section sign included
        return FS.measure_family(c, size, rubric.FontFamily.Minecraft)
    want = advance(ch)
    return [chr(c) for c in range(0x21, 0x10000)
            if not (0x7F <= c <= 0x9F or 0xD800 <= c <= 0xDFFF) and advance(chr(c)) == want]


@pytest.mark.parametrize("ch", ["A", "i", "§"])
def test_an_obfuscated_character_is_drawn_as_one_of_the_same_advance(ch):
    # Each frame draws exactly one character of the same advance, its shadow
    # copy the same one; over a few frames more than one character shows.
    size, w, h = 12.0, 24, 16
    options = rubric.LayoutOptions(size).with_shadow(True)
    images = {}
    for c in same_advance_chars(ch, size):
        images.setdefault(rubric.render(FS, raw(c), w, h, options).data(), c)
    shown = set()
    for seed in range(8):
        got = rubric.render(FS, raw(ch, obfuscated=True), w, h, options.with_obfuscation(seed)).data()
        assert got in images
        shown.add(images[got])
    assert len(shown) > 1


def test_obfuscation_keeps_advances_spaces_and_plain_text():
    size, w, h = 12.0, 160, 16
    text = "§kAB iiW Q§r|x"
    options = rubric.LayoutOptions(size)
    plain = render(text, w, h, options)
    tail = int(FS.measure("AB iiW Q", size))  # the unobfuscated "|x" starts here, as without obfuscation
    for seed in (0, 1, 2**64 - 1):
        got = render(text, w, h, options.with_obfuscation(seed))
        assert [[got.px(x, y) for x in range(tail, w)] for y in range(h)] == \
               [[plain.px(x, y) for x in range(tail, w)] for y in range(h)]
        # Spaces stay spaces: nothing is drawn in a space's advance (4.8 px)
        # beyond what the glyph before it inks.
        assert render("§k ", w, h, options.with_obfuscation(seed)).data == bytes(w * h * 4)
    assert render(text, w, h, options.with_obfuscation(None)).data == plain.data


def test_obfuscation_is_stable_per_seed_and_varies_across_seeds():
    options = rubric.LayoutOptions(16.0).with_shadow(True)
    text = "§kObfuscated words§r and plain"
    frames = [render(text, 300, 24, options.with_obfuscation(seed)).data for seed in range(6)]
    assert frames == [render(text, 300, 24, options.with_obfuscation(seed)).data for seed in range(6)]
    assert len(set(frames)) == 6
    # The frame is the seed's: a new FontSystem, another text object, the same pixels.
    again = rubric.render(rubric.FontSystem.modern(), rubric.Rubric.parse("§kObfuscated words§r and plain"),
                          300, 24, options.with_obfuscation(4)).data()
    assert again == frames[4]


def test_one_letter_spans_flicker_rather_than_scroll():
    # Rainbow text has a span per character; the next frame must not be this
    # one moved along by a character.
    text = "".join(f"§{c}§kW" for c in "c6eab9d5c6ea")
    cell = int(FS.measure("W", 12.0))

    def shapes(seed):
        image = render(text, cell * 12, 12, rubric.LayoutOptions(12.0).with_obfuscation(seed))
        return [tuple(image.px(x, y)[3] for y in range(12) for x in range(cell * k, cell * k + cell))
                for k in range(12)]

    frames = [shapes(seed) for seed in range(5)]
    assert all(len(set(frame)) > 1 for frame in frames)
    assert all(now[1:] != later[:-1] for now, later in zip(frames, frames[1:]))


@pytest.mark.parametrize("seed,error", [(-1, OverflowError), (2**64, OverflowError), (1.5, TypeError),
                                        ("1", TypeError)])
def test_obfuscation_seed_is_an_unsigned_64_bit_int(seed, error):
    with pytest.raises(error):
        rubric.LayoutOptions(12.0).with_obfuscation(seed)


# ---------------------------------------------------------------------------
# Measuring a Rubric

@pytest.mark.parametrize("text", ["", "§aHello §bworld", "a\tb\nc", "§kobf§r and §nline", "§oit"])
def test_measure_rubric_of_regular_spans_is_measure_of_the_text(text):
    for size in (12.0, 16.0, 7.5):
        assert FS.measure_rubric(rubric.Rubric.parse(text), size) == FS.measure(text, size)


def test_measure_rubric_counts_bold_advances_where_render_puts_the_next_glyph():
    # The ink of "|" after a bold run starts where measure_rubric says the pen
    # is, plus the bar's own left bearing.
    size = 12.0
    bar = render("|", 40, 16, rubric.LayoutOptions(size)).ink()[0]
    for bold in ("§lAAAA", "§lA§rA§lAA", "§l§oWW"):
        width = FS.measure_rubric(rubric.Rubric.parse(bold), size)
        with_bar = render(bold + "§r|", 200, 16, rubric.LayoutOptions(size))
        run = render(bold, 200, 16, rubric.LayoutOptions(size))
        bar_left = min(x for x in range(200) for y in range(16) if with_bar.px(x, y) != run.px(x, y))
        assert width > FS.measure(rubric.strip_codes(bold), size)
        assert bar_left == int(width) + bar


@pytest.mark.parametrize("size", [12.0, 16.0])
def test_measure_rubric_measures_section_signs_in_span_text_as_drawn(size):
    # In a Rubric a `§` is text: layout draws it and the code point after it,
    # and measure_rubric measures them so; a plain str's pairs add nothing.
    r = rubric.Rubric.parse_json('{"text":"a§lb","bold":false}')
    assert FS.measure_rubric(r, size) > FS.measure("ab", size) == FS.measure("a§lb", size)
    width, _ = rubric.measure_layout(FS, r, rubric.LayoutOptions(size))
    assert FS.measure_rubric(r, size) == FS.measure_rubric(rubric.Rubric.parse("a"), size) + \
        FS.measure_family("§lb", size, rubric.FontFamily.Minecraft)
    # Layout's width stands to measure_rubric as it does for text without a `§`.
    plain = rubric.Rubric.parse("ab")
    plain_width, _ = rubric.measure_layout(FS, plain, rubric.LayoutOptions(size))
    assert width - FS.measure_rubric(r, size) == plain_width - FS.measure_rubric(plain, size)


# ---------------------------------------------------------------------------
# measure_layout and render_fit

LAYOUTS = [
    ("§6Hello §lworld", 12.0, {}),
    ("§nunder§r and §mstruck", 16.0, {"decorations": True, "shadow": True}),
    ("§aTwo\n§blines, §nthe second longer", 24.0, {"shadow": True, "decorations": True, "align": "center"}),
    ("§kshifting§r text", 16.0, {"obfuscation": 9, "shadow": True}),
    ("wrapped text in a narrow box", 12.0, {"max_width": 60.0, "decorations": True}),
    ("§o§lslanted", 16.0, {"shadow": True}),
]


def options_for(size, opts):
    o = rubric.LayoutOptions(size)
    for key, value in opts.items():
        o = getattr(o, f"with_{key}")(value)
    return o


@pytest.mark.parametrize("text,size,opts", LAYOUTS)
def test_measure_layout_holds_every_inked_pixel(text, size, opts):
    options = options_for(size, opts)
    big = render(text, 700, 160, options)
    left, top, right, bottom = big.ink()
    w, h = rubric.measure_layout(FS, rubric.Rubric.parse(text), options)
    unit = size / 12
    assert right + 1 <= w <= right + 1 + unit and bottom + 1 <= h <= bottom + 1 + unit
    fit = render(text, w, h, options)
    assert grid_of(fit) == [[big.px(x, y) for x in range(w)] for y in range(h)]


def test_measure_layout_of_nothing_inked_is_empty():
    for text in ("", " ", "\n\n", "§n"):
        assert rubric.measure_layout(FS, rubric.Rubric.parse(text), rubric.LayoutOptions(16.0)) == (0, 0)
    # A decorated space inks its band.
    assert rubric.measure_layout(FS, rubric.Rubric.parse("§n "), rubric.LayoutOptions(12.0)
                                 .with_decorations(True)) == (5, 11)


@pytest.mark.parametrize("padding", [0, 1, 5])
def test_render_fit_pads_the_measured_image(padding):
    text, options = "§6§nAB§lC", rubric.LayoutOptions(12.0).with_decorations(True).with_shadow(True)
    w, h = rubric.measure_layout(FS, rubric.Rubric.parse(text), options)
    fit = Image(rubric.render_fit(FS, rubric.Rubric.parse(text), options, padding=padding))
    assert (fit.w, fit.h) == (w + 2 * padding, h + 2 * padding)
    # Drawn from (padding, padding): the band's lead left of the first pen,
    # cut off at the origin of a plain render, shows inside the padding.
    plain = render(text, w + padding, h + padding, options)
    for y in range(fit.h):
        for x in range(fit.w):
            inside = x >= padding and y >= padding
            want = plain.px(x - padding, y - padding) if inside else (0, 0, 0, 0)
            if padding and x == padding - 1 and padding <= y < padding + h:
                continue  # the lead column
            assert fit.px(x, y) == want
    if padding:
        lead = [fit.px(padding - 1, y) for y in range(fit.h)]
        assert (255, 170, 0, 255) in lead and all(p[3] == 0 for p in lead[:padding])


def test_render_fit_blends_over_the_background():
    size, background = 16.0, (10, 40, 200, 128)
    a = coverage("A", size, 20, 20)
    fit = Image(rubric.render_fit(FS, rubric.Rubric.parse("A"), rubric.LayoutOptions(size), padding=2,
                                  background=background))
    w, h = rubric.measure_layout(FS, rubric.Rubric.parse("A"), rubric.LayoutOptions(size))
    assert (fit.w, fit.h) == (w + 4, h + 4)
    assert grid_of(fit) == expected(fit.w, fit.h, [(a, 2, 2, WHITE)], start=background)


def framed_grid(inner, padding, background):
    """What a picture looks like inside a margin over a background: each pixel blended over it."""
    start = background or (0, 0, 0, 0)
    w, h = inner.w + 2 * padding, inner.h + 2 * padding
    grid = [[start] * w for _ in range(h)]
    for y in range(inner.h):
        for x in range(inner.w):
            px = inner.px(x, y)
            grid[y + padding][x + padding] = blend(start, px[:3], px[3], 255) if background else px
    return grid


@pytest.mark.parametrize("family", [rubric.FontFamily.Minecraft, rubric.FontFamily.Enchanting,
                                    rubric.FontFamily.Illager])
@pytest.mark.parametrize("text,size", [("Fire aspect II", 16.0), ("jump, quickly!", 12.0), ("§a\tabc xyz\n", 37.5),
                                       ("W", 7.3)])
def test_render_family_fit_is_the_line_cut_to_its_ink(family, text, size):
    wide = Image(rubric.render_family(FS, text, 1000, 100, size, family))
    _, _, right, bottom = wide.ink()
    fit = Image(rubric.render_family_fit(FS, text, size, family))
    # The glyphs' boxes end where their ink does, at these sizes.
    assert (fit.w, fit.h) == (right + 1, bottom + 1)
    assert grid_of(fit) == [[wide.px(x, y) for x in range(fit.w)] for y in range(fit.h)]
    for padding, background in [(3, None), (0, (10, 40, 200, 128)), (4, (0, 0, 0, 144)), (1, (255, 255, 255, 255))]:
        framed = Image(rubric.render_family_fit(FS, text, size, family, padding=padding, background=background))
        assert grid_of(framed) == framed_grid(fit, padding, background), (padding, background)


def test_render_family_fit_of_nothing_inked_is_the_margin():
    for text, size in [("", 16.0), ("   ", 16.0), ("\n\t", 16.0), ("abc", 0.0), ("abc", float("nan"))]:
        empty = rubric.render_family_fit(FS, text, size, rubric.FontFamily.Illager, padding=2, background=(1, 2, 3, 4))
        assert (empty.width, empty.height, empty.data()) == (4, 4, bytes([1, 2, 3, 4]) * 16)
    with pytest.raises(ValueError, match=r"^render_family_fit: the image would exceed 2\*\*28 pixels$"):
        rubric.render_family_fit(FS, "abc", 40000.0, rubric.FontFamily.Enchanting)
    with pytest.raises(ValueError, match=r"^render_family_fit: the image would exceed 2\*\*28 pixels$"):
        rubric.render_family_fit(FS, "", 12.0, rubric.FontFamily.Enchanting, padding=8193)


def test_render_fit_refuses_more_than_2_to_the_28_pixels():
    r = rubric.Rubric.parse("A")
    with pytest.raises(ValueError, match=r"^render_fit: the image would exceed 2\*\*28 pixels$"):
        rubric.render_fit(FS, r, rubric.LayoutOptions(40000.0))
    with pytest.raises(ValueError):
        rubric.render_fit(FS, rubric.Rubric.parse(""), rubric.LayoutOptions(12.0), padding=8193)
    empty = rubric.render_fit(FS, rubric.Rubric.parse(""), rubric.LayoutOptions(12.0), padding=8192)
    assert (empty.width, empty.height) == (16384, 16384)


@pytest.mark.parametrize("background,error", [((1, 2, 3), TypeError), ([1, 2, 3, 4], TypeError),
                                              ((1, 2, 3, 256), OverflowError), ((1, 2, 3, -1), OverflowError),
                                              ((1, 2, 3, 4.0), TypeError)])
def test_render_fit_background_is_an_rgba_tuple(background, error):
    with pytest.raises(error):
        rubric.render_fit(FS, rubric.Rubric.parse("A"), rubric.LayoutOptions(12.0), background=background)


# ---------------------------------------------------------------------------
# Per-span fonts and shadow colours

def with_font(text, font, bold=False):
    b = rubric.Rubric().span(text)
    b = b.bold() if bold else b
    return (b if font is None else b.font(font)).build()


@pytest.mark.parametrize("font,family", [
    ("minecraft:alt", rubric.FontFamily.Enchanting), ("alt", rubric.FontFamily.Enchanting),
    ("minecraft:illageralt", rubric.FontFamily.Illager), ("illageralt", rubric.FontFamily.Illager),
    ("minecraft:default", rubric.FontFamily.Minecraft), (None, rubric.FontFamily.Minecraft),
])
@pytest.mark.parametrize("size", [12.0, 24.0])
def test_a_span_in_a_family_font_draws_that_familys_coverage(font, family, size):
    # Every family sets its baseline at 0.75 × size, as layout does, and
    # these glyphs do not overlap: the white glyphs blended onto a clear
    # image are the family renderer's coverage, pixel for pixel.
    text, w, h = "Fire aspect", 160, 30
    want = rubric.render_family(FS, text, w, h, size, family).data()
    assert any(want)
    got = rubric.render(FS, with_font(text, font), w, h, rubric.LayoutOptions(size)).data()
    assert got == want
    assert FS.measure_rubric(with_font(text, font), size) == FS.measure_family(text, size, family)


@pytest.mark.parametrize("font,family", [("minecraft:alt", rubric.FontFamily.Enchanting),
                                         ("minecraft:illageralt", rubric.FontFamily.Illager)])
@pytest.mark.parametrize("size,shadow", [(12.0, True), (24.0, False)])
def test_bold_in_a_family_font_is_drawn_again_one_game_pixel_right(font, family, size, shadow):
    # The family fonts have one face; as the game does, bold draws each glyph
    # (and its shadow copy) a second time one game pixel to the right, and
    # its advance is one game pixel wider; a space is not.
    text, w, h, unit = "Fire aspect", 220, 32, int(size / 12)
    offset = f32(size * f32(0.083333336))
    draws, pen = [], 0.0
    for c in text:
        grid = Image(rubric.render_family(FS, c, w, h, size, family)).alpha()
        if c != " ":
            if shadow:
                draws += [(grid, int(f32(offset + pen)) + dx, 1, (63, 63, 63)) for dx in (0, unit)]
            draws += [(grid, int(pen) + dx, 0, WHITE) for dx in (0, unit)]
        pen = f32(pen + f32(FS.measure_family(c, size, family) + (unit if c != " " else 0)))
    bold = with_font(text, font, bold=True)
    got = Image(rubric.render(FS, bold, w, h, rubric.LayoutOptions(size).with_shadow(shadow)))
    assert grid_of(got) == expected(w, h, draws)
    assert FS.measure_rubric(bold, size) == pen
    assert got.ink()[2] + 1 <= rubric.measure_layout(FS, bold, rubric.LayoutOptions(size).with_shadow(shadow))[0]


@pytest.mark.parametrize("font", ["minecraft:uniform", "Minecraft:alt", "minecraft:ALT", " alt", "minecraft:",
                                  "", "mod:alt", "minecraft:alt.json"])
def test_any_other_font_falls_back_to_the_systems_set(font):
    options = rubric.LayoutOptions(16.0).with_shadow(True)
    for bold in (False, True):
        plain = rubric.render(FS, with_font("Cold fire", None, bold), 120, 24, options).data()
        assert rubric.render(FS, with_font("Cold fire", font, bold), 120, 24, options).data() == plain
        assert FS.measure_rubric(with_font("Cold fire", font, bold), 16.0) == \
            FS.measure_rubric(with_font("Cold fire", None, bold), 16.0)


def test_a_line_mixing_the_three_fonts_is_measured_as_it_is_drawn():
    # Each glyph's coverage from its span's family at the pen the glyphs
    # before it leave (the family glyphs start at their pen, so the pen
    # truncates to their first column), shadows included; measure_rubric,
    # measure_layout and render_fit agree with the drawing.
    size, w, h = 12.0, 200, 16
    pieces = [("Cold ", None, rubric.FontFamily.Minecraft, GOLD),
              ("fire ", "minecraft:alt", rubric.FontFamily.Enchanting, WHITE),
              ("spell", "minecraft:illageralt", rubric.FontFamily.Illager, GOLD)]
    b = rubric.Rubric().span("")
    for text, font, _, rgb in pieces:
        b = b.then(text).color("gold" if rgb == GOLD else "white")
        b = b.font(font) if font else b
    line = b.build()
    offset = f32(size * f32(0.083333336))
    draws, pen = [], 0.0
    for text, _, family, rgb in pieces:
        for c in text:  # each glyph's shadow copy right before it
            grid = Image(rubric.render_family(FS, c, w, h, size, family)).alpha()
            draws += [(grid, int(f32(offset + pen)), 1, tuple(v // 4 for v in rgb)), (grid, int(pen), 0, rgb)]
            pen = f32(pen + FS.measure_family(c, size, family))
    assert FS.measure_rubric(line, size) == pen != FS.measure("Cold fire spell", size)
    options = rubric.LayoutOptions(size).with_shadow(True)
    got = Image(rubric.render(FS, line, w, h, options))
    assert grid_of(got) == expected(w, h, draws)
    right, bottom = got.ink()[2:]
    mw, mh = rubric.measure_layout(FS, line, options)
    assert right + 1 <= mw <= right + 2 and bottom + 1 <= mh <= bottom + 2
    fit = Image(rubric.render_fit(FS, line, options))
    assert grid_of(fit) == [[got.px(x, y) for x in range(mw)] for y in range(mh)]


@pytest.mark.parametrize("size,shift", [(24.0, 2), (12.0, 1)])
@pytest.mark.parametrize("rgba", [(10, 200, 30, 255), (10, 200, 30, 128), (255, 255, 255, 1), (0, 0, 0, 0)])
def test_a_span_shadow_color_replaces_the_shadow_with_its_alpha(size, shift, rgba):
    # "AA" in gold: each shadow copy in the span's colour at its alpha, then
    # the glyph in gold over it; the next span's shadow is computed again.
    w, h = 40, 32
    a = coverage("A", size, w, h)
    step = int(size / 2)
    r = rubric.Rubric().span("AA").color("gold").shadow_color(rgba).then("A").color("gold").build()
    got = Image(rubric.render(FS, r, w, h, rubric.LayoutOptions(size).with_shadow(True)))
    draws = []
    for k in range(2):
        draws += [(a, k * step + shift, shift, rgba[:3], rgba[3]), (a, k * step, 0, GOLD)]
    draws += [(a, 2 * step + shift, shift, GOLD_SHADOW), (a, 2 * step, 0, GOLD)]
    assert grid_of(got) == expected(w, h, draws)
    # Without shadows it changes nothing.
    plain = rubric.LayoutOptions(size)
    assert rubric.render(FS, r, w, h, plain).data() == render("§6AAA", w, h, plain).data


@pytest.mark.parametrize("size", [12.0, 16.0])
def test_a_span_shadow_color_colours_the_shadows_bands(size):
    w, h = 48, 36
    rgba = (200, 40, 90, 100)
    r = rubric.Rubric().span("A A").color("gold").underlined().strikethrough().shadow_color(rgba).build()
    options = rubric.LayoutOptions(size).with_shadow(True).with_decorations(True)
    got = Image(rubric.render(FS, r, w, h, options))
    assert grid_of(got) == expected(w, h, decorated_a_space_a(size, w, h, True, True, (rgba[:3], rgba[3])))


def test_a_transparent_shadow_is_neither_drawn_nor_measured():
    hidden = rubric.Rubric().span("Hidden").underlined().shadow_color((255, 0, 0, 0)).build()
    shown = rubric.Rubric().span("Hidden").underlined().build()
    on = rubric.LayoutOptions(16.0).with_shadow(True).with_decorations(True)
    off = rubric.LayoutOptions(16.0).with_decorations(True)
    assert rubric.measure_layout(FS, hidden, on) == rubric.measure_layout(FS, shown, off) != \
        rubric.measure_layout(FS, shown, on)
    assert rubric.render_fit(FS, hidden, on).data() == rubric.render_fit(FS, shown, off).data()
