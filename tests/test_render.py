"""Layout and rendering, checked against the arithmetic derived by hand.

Glyph coverage comes from `render_family` in the Minecraft family, which
writes each glyph's coverage straight into the alpha channel; everything
`render` adds (positions, shadows, colours, blending) is recomputed here.
Sizes 12 and 24 make the ASCII design pixels whole device pixels.
"""

import pickle
import struct

import pytest

import rubric
from helpers import describe, raises_exactly, resident_bytes

F = rubric.FontFamily
FS = rubric.FontSystem.modern()


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def blend(px, rgb, alpha, cov):
    """Straight-alpha source-over in integers, every division rounding down."""
    if cov == 0 or cov * alpha < 255:
        return px
    sa = cov * alpha // 255
    k = (255 - sa) * px[3]
    oa = sa + k // 255
    return tuple(min(255, (sa * s + d * k // 255) // oa) for s, d in zip(rgb, px[:3])) + (oa,)


def test_blend_reference_matches_the_worked_pixels():
    twice = blend(blend((0, 0, 0, 0), (255, 255, 255), 255, 128), (255, 255, 255), 255, 128)
    assert twice == (255, 255, 255, 191)
    shadow_then_glyph = blend(blend((0, 0, 0, 0), (63, 63, 63), 255, 200), (255, 255, 255), 255, 100)
    assert shadow_then_glyph == (150, 150, 150, 221)


class Image:
    def __init__(self, result):
        self.w, self.h, self.data = result.width, result.height, result.data()
        assert len(self.data) == self.w * self.h * 4

    def px(self, x, y):
        i = (y * self.w + x) * 4
        return tuple(self.data[i:i + 4])

    def alpha(self):
        return [[self.data[(y * self.w + x) * 4 + 3] for x in range(self.w)] for y in range(self.h)]

    def ink(self, rows=None):
        """(left, top, right, bottom) of the pixels with alpha, within `rows`."""
        rows = range(self.h) if rows is None else rows
        pts = [(x, y) for y in rows for x in range(self.w) if self.data[(y * self.w + x) * 4 + 3]]
        if not pts:
            return None
        xs, ys = [p[0] for p in pts], [p[1] for p in pts]
        return min(xs), min(ys), max(xs), max(ys)


def render(text, w, h, options, fs=FS):
    return Image(rubric.render(fs, rubric.Rubric.parse(text), w, h, options))


def coverage(text, size, w, h):
    return Image(rubric.render_family(FS, text, w, h, size, F.Minecraft)).alpha()


def expected_image(w, h, draws):
    """Blends each (coverage grid, dx, dy, rgb) in order onto a clear image."""
    img = [[(0, 0, 0, 0)] * w for _ in range(h)]
    for grid, dx, dy, rgb in draws:
        for y in range(h):
            for x in range(w):
                sx, sy = x - dx, y - dy
                if 0 <= sx < w and 0 <= sy < h and grid[sy][sx]:
                    img[y][x] = blend(img[y][x], rgb, 255, grid[sy][sx])
    return img


def as_grid(image):
    return [[image.px(x, y) for x in range(image.w)] for y in range(image.h)]


@pytest.mark.parametrize("size,shift", [(24.0, 2), (16.0, 1), (12.0, 1)])
@pytest.mark.parametrize("code,rgb,shadow", [("f", (255, 255, 255), (63, 63, 63)),
                                              ("6", (255, 170, 0), (63, 42, 0)),
                                              ("9", (85, 85, 255), (21, 21, 63))])
def test_shadow_then_glyph_blended_exactly(size, shift, code, rgb, shadow):
    # The shadow sits size × 0.083333336 right and down: 2.0000001 at 24 and
    # 1.3333334 at 16, which truncate to whole-pixel shifts of 2 and 1. An A
    # advances size / 2, a whole number of pixels at these sizes, and each
    # glyph's shadow is drawn right before the glyph, over the earlier ones.
    w, h = 40, 32
    a = coverage("A", size, w, h)
    step = int(size / 2)
    got = render(f"§{code}AA", w, h, rubric.LayoutOptions(size).with_shadow(True))
    exp = expected_image(w, h, [(a, shift, shift, shadow), (a, 0, 0, rgb),
                                (a, step + shift, shift, shadow), (a, step, 0, rgb)])
    assert as_grid(got) == exp


def test_drawing_twice_saturates_and_accumulates_alpha():
    # With a line spacing of -size both lines share one baseline: the same
    # partial coverage is blended twice, so channels reach 256 and store 255.
    size, w, h = 16.0, 24, 20
    grid = coverage("A", size, w, h)
    assert any(0 < v < 255 for row in grid for v in row)
    got = render("A\nA", w, h, rubric.LayoutOptions(size).with_line_spacing(-size))
    white = (255, 255, 255)
    assert as_grid(got) == expected_image(w, h, [(grid, 0, 0, white), (grid, 0, 0, white)])


def test_render_family_writes_coverage_directly():
    img = Image(rubric.render_family(FS, "Hello §l!\n", 120, 24, 16.0, F.Minecraft))
    pixels = {img.px(x, y) for x in range(img.w) for y in range(img.h)}
    assert (0, 0, 0, 0) in pixels
    assert all(p == (0, 0, 0, 0) or (p[:3] == (255, 255, 255) and p[3] > 0) for p in pixels)
    assert any(0 < p[3] < 255 for p in pixels)
    # The line feed takes no room; the section sign and the letter after it are drawn.
    same = Image(rubric.render_family(FS, "Hello §l!", 120, 24, 16.0, F.Minecraft))
    assert same.data == img.data
    without_code = Image(rubric.render_family(FS, "Hello !", 120, 24, 16.0, F.Minecraft))
    assert without_code.data != img.data


def test_render_family_overwrites_instead_of_blending():
    # A combining mark has no advance: written twice at one pen position it
    # replaces its own pixels, where render blends the second copy over the first.
    size, w, h = 16.0, 24, 20
    once = rubric.render_family(FS, "A\u0301", w, h, size, F.Minecraft).data()
    assert rubric.render_family(FS, "A\u0301\u0301", w, h, size, F.Minecraft).data() == once
    opts = rubric.LayoutOptions(size)
    assert render("A\u0301\u0301", w, h, opts).data != render("A\u0301", w, h, opts).data


def test_families_use_their_own_fonts():
    minecraft, enchanting, illager = (Image(rubric.render_family(FS, "Hello world", 200, 24, 24.0, f)).data
                                      for f in (F.Minecraft, F.Enchanting, F.Illager))
    assert len({minecraft, enchanting, illager}) == 3
    assert all(any(d[3::4]) for d in (minecraft, enchanting, illager))
    # Both systems share the family fonts; the Minecraft family is each set's regular font.
    legacy = rubric.FontSystem.legacy()
    assert Image(rubric.render_family(legacy, "Hello world", 200, 24, 24.0, F.Enchanting)).data == enchanting
    assert render("Hello world", 200, 24, rubric.LayoutOptions(24.0)).data == minecraft


def band(img, line, size=12.0, spacing=-1.0):
    """The rows of text line `line` (0-based) at the default pitch."""
    top = int(line * (size + spacing))
    return range(top, min(img.h, top + int(size + spacing)))


ALIGN = [
    ("left", "AAAA\nAA", [0, 0]),
    ("center", "AAAA\nAA", [0, 6]),        # (24 - 12) × 0.5
    ("right", "AAAA\nAA", [0, 12]),
    ("Center", "AAAA\nAA", [0, 0]),        # names are exact and case-sensitive
    ("centre", "AAAA\nAA", [0, 0]),
    ("", "AAAA\nAA", [0, 0]),
    ("center", "AA\nAAAA\nA", [6, 0, 9]),  # centred within the widest line, not the image
]


@pytest.mark.parametrize("align,text,lefts", ALIGN)
def test_alignment_against_the_widest_line(align, text, lefts):
    img = render(text, 100, 40, rubric.LayoutOptions(12.0).with_align(align))
    assert [img.ink(band(img, i))[0] for i in range(len(lefts))] == lefts


WRAP = [
    # text, max_width, [(left, right) of the ink of each line]
    ("ab cd", 0.0, 4),
    ("ab cd", float("nan"), 1),
    ("ab cd", float("inf"), 1),
    ("ab cd", -5.0, 4),
    ("aaa", 18.0, 1),          # fills the width exactly: no break (strict comparison)
    ("aaaa", 18.0, 2),
    ("aaaaaaaa", 20.0, 3),     # 3 + 3 + 2: broken between characters
    ("aaa bbb", 30.0, 2),
    ("aaa bbb", 40.8, 1),
    ("a\tb\rc", 0.0, 3),       # tab and carriage return are dropped, not breaks
]


@pytest.mark.parametrize("text,max_width,lines", WRAP)
def test_wrapping(text, max_width, lines):
    img = render(text, 100, 80, rubric.LayoutOptions(12.0).with_max_width(max_width))
    inked = [i for i in range(7) if img.ink(band(img, i))]
    assert inked == list(range(lines))


def test_trailing_space_stays_on_its_line_and_counts_for_alignment():
    # "aaa " is 22.8 px and fits 30; "bbb" goes to the next line, right-aligned
    # against 22.8: its pen is 4.8, truncated to column 4.
    img = render("aaa bbb", 100, 40, rubric.LayoutOptions(12.0).with_max_width(30.0).with_align("right"))
    assert [img.ink(band(img, i))[0] for i in range(2)] == [0, 4]


def test_leading_spaces_and_spaces_after_line_feeds_survive():
    img = render(" a\n  b", 100, 40, rubric.LayoutOptions(12.0))
    assert [img.ink(band(img, i))[0] for i in range(2)] == [4, 9]  # 4.8 and 9.6, truncated
    # A space at the start of a line is placed even when nothing fits.
    narrow = render(" a", 100, 40, rubric.LayoutOptions(12.0).with_max_width(0.0))
    assert narrow.ink(band(narrow, 0)) is None and narrow.ink(band(narrow, 1))[0] == 0


def test_control_characters_take_no_room():
    opts = rubric.LayoutOptions(12.0)
    assert render("a\tb\x00c\x7f\x85d", 80, 20, opts).data == render("abcd", 80, 20, opts).data
    two = render("a\r\nb", 80, 30, opts)
    assert two.data == render("a\nb", 80, 30, opts).data and two.ink(band(two, 1))


def test_a_word_across_spans_is_not_broken_and_keeps_its_colours():
    img = render("§cab§9cd ef", 100, 40, rubric.LayoutOptions(12.0).with_max_width(30.0))
    assert img.ink(band(img, 0))[2] < 24 and img.ink(band(img, 1))
    colours = {img.px(x, y)[:3] for y in band(img, 0) for x in range(24) if img.px(x, y)[3] == 255}
    assert colours == {(255, 85, 85), (85, 85, 255)}


@pytest.mark.parametrize("spacing,pitch", [(-1.0, 11), (0.0, 12), (4.0, 16)])
def test_baselines_are_size_plus_spacing_apart(spacing, pitch):
    img = render("A\nA", 40, 60, rubric.LayoutOptions(12.0).with_line_spacing(spacing))
    first = img.ink(range(0, pitch))
    assert first[1] == 9 - 7  # first baseline at 0.75 × 12; capitals are 7 pixels tall
    assert img.ink(range(pitch, img.h))[1] == first[1] + pitch


def test_clipping_at_the_right_and_bottom_edges():
    opts = rubric.LayoutOptions(24.0).with_shadow(True)
    text = "§6Gold §lbold\n§bline two"
    big = render(text, 300, 60, opts)
    for w, h in [(37, 21), (5, 60), (300, 7), (1, 1)]:
        small = render(text, w, h, opts)
        assert as_grid(small) == [row[:w] for row in as_grid(big)[:h]]


def test_clipping_at_the_top_edge():
    # A second line 20 pixels up puts its baseline at 1: only the bottom row
    # of its A (row 8 of the first line's A) is inside the image.
    img = render("\nA", 20, 12, rubric.LayoutOptions(12.0).with_line_spacing(-20.0))
    a = render("A", 20, 12, rubric.LayoutOptions(12.0))
    assert [img.px(x, 0) for x in range(20)] == [a.px(x, 8) for x in range(20)]
    assert img.ink() == (a.ink()[0], 0, a.ink()[2], 0)


def test_clipping_at_the_left_edge():
    # An italic g leans left below the baseline; centred under a line two
    # characters wider it moves 6 pixels right and shows what was cut off.
    opts = rubric.LayoutOptions(12.0).with_align("center")
    alone = render("§og", 40, 14, opts)
    shifted = render("§og\n§oggg", 40, 14, opts)
    assert shifted.ink(range(11))[0] < 6
    for y in range(11):
        assert [alone.px(x, y) for x in range(30)] == [shifted.px(x + 6, y) for x in range(30)]


def test_repeated_glyphs_reuse_identical_bitmaps():
    # At 24 px every A starts on a whole pixel: each copy is the first one moved.
    img = render("AAAA", 100, 24, rubric.LayoutOptions(24.0))
    blocks = [[img.px(x + 12 * i, y) for y in range(24) for x in range(12)] for i in range(4)]
    assert blocks[0] == blocks[1] == blocks[2] == blocks[3]
    assert any(p[3] for p in blocks[0])


def test_glyphs_larger_than_the_image_are_drawn_part_by_part():
    # At 480 px an X is larger than a 64 × 64 image, which is then drawn from
    # the part of the glyph inside it; a 512 × 512 image takes the whole
    # bitmap. The overlapping pixels must be the same.
    text = "\n§cX\u00a7"
    opts = rubric.LayoutOptions(480.0).with_line_spacing(-700.0).with_shadow(True)
    small = render(text, 64, 64, opts)
    big = render(text, 512, 512, opts)
    assert small.ink() is not None
    assert as_grid(small) == [row[:64] for row in as_grid(big)[:64]]


def test_huge_sizes_stay_cheap():
    # A whole bitmap of this glyph would be terabytes; only the part inside
    # the image is made (its time is in bench/bench_render.py).
    before = resident_bytes()
    # The second baseline is at 250000: the image sees the left stem of the H.
    img = render("\n§lH", 64, 64, rubric.LayoutOptions(1e6).with_line_spacing(-1.5e6).with_shadow(True))
    assert {img.px(x, y) for x in range(64) for y in range(64)} == {(255, 255, 255, 255)}
    assert resident_bytes() - before < 64 * 1024 * 1024


def test_empty_texts_and_images():
    opts = rubric.LayoutOptions(16.0).with_shadow(True)
    assert render("", 32, 16, opts).data == bytes(32 * 16 * 4)
    assert render("§c§l", 32, 16, opts).data == bytes(32 * 16 * 4)
    assert describe(rubric.Rubric().span("").build()) == [("", None, set())]
    for w, h in [(0, 0), (0, 10), (10, 0)]:
        r = rubric.render(FS, rubric.Rubric.parse("Hi"), w, h, opts)
        assert (r.data(), r.to_bytes(), r.width, r.height) == (b"", b"", w, h)
        assert rubric.render_family(FS, "Hi", w, h, 16.0, F.Illager).data() == b""


TWO_LINES = "§aHello world\nsecond §lline"
BLANK = bytes(64 * 32 * 4)


def image_64x32(text, options):
    return rubric.render(FS, rubric.Rubric.parse(text), 64, 32, options).data()


@pytest.mark.parametrize("options,text,same_as", [
    # Sizes that cannot be drawn, or whose glyphs fall far outside the image: nothing.
    (rubric.LayoutOptions(float("nan")), TWO_LINES, None),
    (rubric.LayoutOptions(float("inf")), TWO_LINES, None),
    (rubric.LayoutOptions(-16.0), TWO_LINES, None),
    (rubric.LayoutOptions(0.0), TWO_LINES, None),
    (rubric.LayoutOptions(3.4e38).with_shadow(True), TWO_LINES, None),
    (rubric.LayoutOptions(1e-30).with_max_width(1e-45), TWO_LINES, None),
    # A line infinitely far up leaves the first line alone in the image.
    (rubric.LayoutOptions(16.0).with_line_spacing(float("-inf")), TWO_LINES, ("§aHello world", 16.0, None)),
    # The spacing between lines changes nothing in a single line.
    (rubric.LayoutOptions(16.0).with_line_spacing(float("nan")), "§aHello world", ("§aHello world", 16.0, None)),
    # No width fits anything: a break after every character, as for a width of 0.
    (rubric.LayoutOptions(16.0).with_max_width(float("-inf")), TWO_LINES, (TWO_LINES, 16.0, 0.0)),
])
def test_non_finite_and_extreme_options(options, text, same_as):
    got = image_64x32(text, options)
    if same_as is None:
        assert got == BLANK
        return
    other_text, size, max_width = same_as
    other = rubric.LayoutOptions(size)
    assert got == image_64x32(other_text, other if max_width is None else other.with_max_width(max_width))
    assert got != BLANK


@pytest.mark.parametrize("size", [float("nan"), float("inf"), -24.0, 0.0, 1e-30, 1e6])
def test_render_family_extreme_sizes_draw_nothing(size):
    # At 1e6 the image holds only the space before the H's stem, 125000 pixels in.
    assert rubric.render_family(FS, "Hello world", 64, 32, size, F.Minecraft).data() == BLANK


@pytest.mark.parametrize("width,height", [
    (2**32 - 1, 2**32 - 1),  # more bytes than 64 bits count
    (2**31, 2**31 + 1),
    (2**31, 2**30),          # exactly 2^63 bytes
    (2**31, 2**29),          # 2^62 bytes: countable, but no allocator gives them
])
def test_an_image_too_large_to_exist_is_a_memory_error(width, height, capfd):
    for call in (lambda: rubric.render(FS, rubric.Rubric.parse("x"), width, height, rubric.LayoutOptions(16.0)),
                 lambda: rubric.render_family(FS, "x", width, height, 16.0, F.Minecraft)):
        try:
            call()
        except Exception as error:  # a request loop's handler sees it
            assert type(error) is MemoryError
            assert type(pickle.loads(pickle.dumps(error))) is MemoryError  # a worker can send it back
        else:
            pytest.fail("no MemoryError")
    assert "faulted" not in capfd.readouterr().err  # no fault report


def test_layout_options_are_values():
    a = rubric.LayoutOptions(16)
    b = a.with_shadow(True)
    assert b is not a and type(b) is rubric.LayoutOptions
    # `a` keeps no shadow: its render equals one without the method call.
    text = rubric.Rubric.parse("Hi")
    plain = rubric.render(FS, text, 32, 16, rubric.LayoutOptions(16)).data()
    assert rubric.render(FS, text, 32, 16, a).data() == plain != rubric.render(FS, text, 32, 16, b).data()
    assert rubric.render(FS, text, 32, 16, b.with_shadow(False)).data() == plain
    assert rubric.LayoutOptions.__text_signature__ == "(size)"
    assert rubric.LayoutOptions.with_align.__text_signature__ == "($self, align)"
    assert repr(a).startswith("<builtins.LayoutOptions object at ")
    for attr in ("size", "align", "shadow", "max_width", "line_spacing"):
        assert not hasattr(a, attr)


@pytest.mark.parametrize("call,error,message", [
    (lambda: rubric.LayoutOptions(), TypeError, "LayoutOptions.__new__() missing 1 required positional argument: 'size'"),
    (lambda: rubric.LayoutOptions("16"), TypeError, "argument 'size': must be real number, not str"),
    (lambda: rubric.LayoutOptions(16).with_shadow(1), TypeError,
     "argument 'shadow': 'int' object cannot be converted to 'bool'"),
    (lambda: rubric.LayoutOptions(16).with_align(None), TypeError,
     "argument 'align': 'NoneType' object cannot be converted to 'str'"),
    (lambda: rubric.RenderResult(), TypeError, "No constructor defined for RenderResult"),
    (lambda: rubric.render(FS, "text", 1, 1, rubric.LayoutOptions(16)), TypeError,
     "argument 'text': 'str' object cannot be converted to 'Rubric'"),
    (lambda: rubric.render(FS, rubric.Rubric(), -1, 1, rubric.LayoutOptions(16)), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: rubric.render(FS, rubric.Rubric(), 2**32, 1, rubric.LayoutOptions(16)), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: rubric.render(FS, rubric.Rubric(), 1.0, 1, rubric.LayoutOptions(16)), TypeError,
     "argument 'width': 'float' object cannot be interpreted as an integer"),
    (lambda: rubric.render(FS, rubric.Rubric(), 2**70, 1, rubric.LayoutOptions(16)), OverflowError,
     "Python int too large to convert to C long"),
    (lambda: rubric.render(FS, rubric.Rubric(), 1, 1), TypeError,
     "render() missing 1 required positional argument: 'options'"),
    (lambda: rubric.render_family(FS, "a", 1, 1, 1.0, 1), TypeError,
     "argument 'family': 'int' object cannot be converted to 'FontFamily'"),
    (lambda: rubric.render_family(font_system=FS, text="a", width=1, height=1, size=1.0, family=F.Illager,
                                  extra=1), TypeError, "render_family() got an unexpected keyword argument 'extra'"),
])
def test_render_argument_errors(call, error, message):
    raises_exactly(call, error, message)


def test_numpy_bool_is_a_boolean():
    np = pytest.importorskip("numpy")
    text = rubric.Rubric.parse("Hi")
    shadowed = rubric.render(FS, text, 32, 16, rubric.LayoutOptions(16).with_shadow(True)).data()
    assert rubric.render(FS, text, 32, 16, rubric.LayoutOptions(16).with_shadow(np.bool_(True))).data() == shadowed
    with pytest.raises(TypeError, match="^argument 'shadow': 'int64' object cannot be converted to 'bool'$"):
        rubric.LayoutOptions(16).with_shadow(np.int64(1))


def test_typical_request():
    fs = rubric.FontSystem.modern()
    r = rubric.render(fs, rubric.Rubric.parse("§6Gold §lbold"), 256, 32, rubric.LayoutOptions(16).with_shadow(True))
    data = r.data()
    assert (len(data), r.width, r.height) == (32768, 256, 32)
    colours = {tuple(data[i:i + 3]) for i in range(0, len(data), 4) if data[i + 3] == 255}
    assert {(255, 170, 0), (63, 42, 0)} <= colours


def test_underline_strikethrough_and_obfuscation_draw_like_plain_text():
    opts = rubric.LayoutOptions(16.0).with_shadow(True)
    assert render("§nA§r§mB§r§kC", 64, 20, opts).data == render("ABC", 64, 20, opts).data
    assert render("§lA", 64, 20, opts).data != render("A", 64, 20, opts).data  # bold picks another font


@pytest.mark.parametrize("family", [F.Minecraft, F.Enchanting, F.Illager])
@pytest.mark.parametrize("size", [12.0, 16.0, 37.5])
def test_render_family_clipped_against_whole(family, size):
    # Drawing stops at the right edge: a text reaching far past it draws what
    # a wide image shows of it, however long it goes on.
    text = "Fire aspect II, Sharpness V " * 3
    wide = Image(rubric.render_family(FS, text, 2000, 48, size, family))
    assert wide.ink() is not None
    for w, h in [(37, 20), (5, 48), (300, 7), (1, 1)]:
        small = Image(rubric.render_family(FS, text * 200, w, h, size, family))
        assert as_grid(small) == [row[:w] for row in as_grid(wide)[:h]]


def test_renders_from_the_glyph_cache_draw_what_a_new_system_draws():
    # A glyph first met larger than the image is kept as a box only; a larger
    # image then keeps its whole bitmap, which the small image reuses.
    text = "\n§cX\u00a7 AB"
    opts = rubric.LayoutOptions(480.0).with_line_spacing(-700.0).with_shadow(True)
    fs = rubric.FontSystem.modern()
    renders = [render(text, w, w, opts, fs).data for w in (64, 512, 64, 512)]
    assert renders[0] == renders[2] == render(text, 64, 64, opts, rubric.FontSystem.modern()).data
    assert renders[1] == renders[3] == render(text, 512, 512, opts, rubric.FontSystem.modern()).data
    line = "§6<Steve> §fhey, who is up for the §lnether§r?!!"
    chat = rubric.LayoutOptions(16.0).with_shadow(True)
    assert render(line, 512, 32, chat, fs).data == render(line, 512, 32, chat, rubric.FontSystem.modern()).data
