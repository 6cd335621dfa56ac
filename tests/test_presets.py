"""The tooltip and server-list entry presets, checked pixel by pixel against
geometry and colours derived here: a game pixel is `scale` image pixels and
text is drawn at size 12 × scale, its glyphs taken from `render_family` as in
test_render_game and its spans from `render`."""

from fractions import Fraction

import pytest

import rubric
from helpers import raises_exactly
from test_render import Image, blend, coverage
from test_render_game import expected, grid_of

FS = rubric.FontSystem.modern()
BG = (0x10, 0x00, 0x10, 0xF0)
TOP, BOTTOM = (0x50, 0x00, 0xFF), (0x28, 0x00, 0x7F)
CLEAR = (0, 0, 0, 0)


def tooltip(text, scale):
    return Image(rubric.render_tooltip(FS, rubric.Rubric.parse(text), scale=scale))


def border_color(row, rows):
    """The gradient on `row` of `rows`: each channel rounded to the nearest."""
    return tuple(int(Fraction(t * (rows - 1 - row) + b * row, rows - 1) + Fraction(1, 2))
                 for t, b in zip(TOP, BOTTOM))


def tooltip_frame(w, h, s):
    """The expected pixel of a w × h tooltip at (x, y), text aside."""
    def px(x, y):
        inside_x, inside_y = s <= x < w - s, s <= y < h - s
        if not (inside_x or inside_y):
            return CLEAR                                  # a corner
        if not (inside_x and inside_y):
            return BG                                     # the rim
        ring = x < 2 * s or x >= w - 2 * s or y < 2 * s or y >= h - 2 * s
        if not ring:
            return BG
        return blend(BG, border_color(y - s, h - 2 * s), 0x50, 255)
    return px


@pytest.mark.parametrize("scale", [1, 2])
@pytest.mark.parametrize("text,lines", [("A", 1), ("A\nA", 2), ("A\nA\nA", 3)])
def test_tooltip_frame_and_text_origin(scale, text, lines):
    s = scale
    img = tooltip(text, s)
    size = 12.0 * s
    ink_w, ink_h = rubric.measure_layout(FS, rubric.Rubric.parse("A"), rubric.LayoutOptions(size).with_shadow(True))
    # Lines 10 game pixels apart, 2 more after the first.
    tops = [0] + [12 * s + 10 * s * i for i in range(lines - 1)]
    assert (img.w, img.h) == (ink_w + 8 * s, tops[-1] + ink_h + 8 * s)

    frame = tooltip_frame(img.w, img.h, s)
    grid = coverage("A", size, img.w, img.h)
    draws = []
    for top in tops:
        draws += [(grid, 4 * s + s, 4 * s + top + s, (63, 63, 63)), (grid, 4 * s, 4 * s + top, (255, 255, 255))]
    # The text lies inside the border: its pixels are blended over the plain background.
    text = expected(img.w, img.h, draws, start=BG)
    for y in range(img.h):
        for x in range(img.w):
            inner = 2 * s <= x < img.w - 2 * s and 2 * s <= y < img.h - 2 * s
            want = text[y][x] if inner else frame(x, y)
            assert img.px(x, y) == want, (x, y)


def test_tooltip_of_nothing_is_the_frame_alone():
    img = tooltip("", 2)
    frame = tooltip_frame(16, 16, 2)
    assert (img.w, img.h) == (16, 16)
    assert grid_of(img) == [[frame(x, y) for x in range(16)] for y in range(16)]


def test_tooltip_colours_and_width_follow_the_widest_line():
    img = tooltip("§bA\n§6Much longer", 1)
    long_w, _ = rubric.measure_layout(FS, rubric.Rubric.parse("§6Much longer"), rubric.LayoutOptions(12).with_shadow(True))
    assert img.w == long_w + 8
    assert (85, 255, 255, 255) in {img.px(x, y) for x in range(img.w) for y in range(4, 16)}
    assert (255, 170, 0, 255) in {img.px(x, y) for x in range(img.w) for y in range(16, img.h)}


# ---------------------------------------------------------------------------
# Server-list entries

NO_ICON = bytes(64 * 64 * 4)


def entry(name="", motd="", scale=2, **kw):
    kw.setdefault("icon", NO_ICON)
    return Image(rubric.render_server_entry(FS, name, rubric.Rubric.parse(motd), scale=scale, **kw))


def pasted(w, h, image, left, top):
    """A clear w × h image with `image` copied in at (left, top)."""
    out = [[CLEAR] * w for _ in range(h)]
    for y in range(image.h):
        for x in range(image.w):
            out[top + y][left + x] = image.px(x, y)
    return out


@pytest.mark.parametrize("scale", [1, 2, 3])
def test_entry_size_and_icon_box(scale):
    s = scale
    icon = bytes(v for y in range(64) for x in range(64) for v in (x * 4, y * 4, 128, 255))
    img = entry(icon=icon, scale=s)
    assert (img.w, img.h) == (305 * s, 32 * s)
    side = 32 * s
    for y in range(img.h):
        for x in range(img.w):
            if x >= side or y >= side:
                assert img.px(x, y) == CLEAR, (x, y)
            elif s == 1:  # 2 × 2 icon pixels averaged: 4·2x, 4·(2x + 1) twice each
                assert img.px(x, y) == (8 * x + 2, 8 * y + 2, 128, 255), (x, y)
            else:         # the nearest icon pixel
                assert img.px(x, y) == (x * 64 // side * 4, y * 64 // side * 4, 128, 255), (x, y)


def test_entry_icon_from_a_render_result_and_the_default():
    art = rubric.render(FS, rubric.Rubric.parse("§aicon"), 64, 64, rubric.LayoutOptions(24))
    img = entry(icon=art)
    assert [img.data[(y * img.w) * 4:(y * img.w + 64) * 4] for y in range(64)] == \
        [art.data()[y * 256:(y + 1) * 256] for y in range(64)]
    default = entry(icon=None)
    unnamed = Image(rubric.render_server_entry(FS, "", rubric.Rubric()))
    assert default.data == unnamed.data
    # Our own art fills the box but for its rounded corners.
    assert default.ink() == (0, 0, 63, 63)
    assert default.px(0, 0) == CLEAR and default.px(32, 32)[3] == 255


@pytest.mark.parametrize("scale", [1, 2])
@pytest.mark.parametrize("name,rgb", [("A", (255, 255, 255)), ("§cA", (255, 85, 85))])
def test_entry_name_origin(scale, name, rgb):
    s = scale
    img = entry(name=rubric.Rubric.parse(name), scale=s)
    grid = coverage("A", 12.0 * s, img.w, img.h)
    assert grid_of(img) == expected(img.w, img.h, [(grid, 35 * s, s, rgb)])


def test_entry_name_as_str_is_plain_text():
    plain = rubric.Rubric().span("§cA").build()
    assert grid_of(entry(name="§cA")) == grid_of(entry(name=plain))


@pytest.mark.parametrize("scale", [1, 2])
@pytest.mark.parametrize("motd,rgbs", [("A\nA\nA", [(128, 128, 128)] * 2), ("§eA\nA", [(255, 255, 85)] * 2),
                                       ("A\n§9A", [(128, 128, 128), (85, 85, 255)])])
def test_entry_motd_two_lines_at_their_origins(scale, motd, rgbs):
    s = scale
    img = entry(motd=motd, scale=s)
    grid = coverage("A", 12.0 * s, img.w, img.h)
    draws = [(grid, 35 * s, top * s, rgb) for top, rgb in zip((12, 21), rgbs)]
    assert grid_of(img) == expected(img.w, img.h, draws)


def test_entry_motd_wraps_to_the_width_less_34():
    s = 2
    motd = "§7" + " ".join(["word"] * 40)
    img = entry(motd=motd, scale=s)
    options = rubric.LayoutOptions(12.0 * s).with_max_width(271.0 * s).with_line_spacing(-3.0 * s)
    # Two lines of it; a third would start below the entry.
    plain = Image(rubric.render(FS, rubric.Rubric.parse(motd), 270 * s, 20 * s, options))
    assert grid_of(img) == pasted(img.w, img.h, plain, 35 * s, 12 * s)


@pytest.mark.parametrize("scale", [1, 2])
@pytest.mark.parametrize("online,most", [(1, 20), (12345, 99999), (0, 0)])
def test_entry_player_count_ends_17_from_the_right(scale, online, most):
    s = scale
    img = entry(players=(online, most), scale=s)
    count = rubric.Rubric.parse(f"§7{online}§8/§7{most}")
    width = FS.measure_rubric(count, 12.0 * s)
    assert width == int(width)
    drawn = Image(rubric.render(FS, count, int(width), 12 * s, rubric.LayoutOptions(12.0 * s)))
    assert grid_of(img) == pasted(img.w, img.h, drawn, 288 * s - int(width), s)


LIT = (0x4C, 0xE0, 0x3C, 0xFF)


@pytest.mark.parametrize("scale", [1, 2])
@pytest.mark.parametrize("ping,bars", [(0, 5), (149, 5), (150, 4), (299, 4), (300, 3), (599, 3), (600, 2),
                                       (999, 2), (1000, 1), (10 ** 9, 1)])
def test_entry_signal_bars_per_ping(scale, ping, bars):
    s = scale
    img = entry(ping_ms=ping, scale=s)
    assert img.ink() == (295 * s, 0, 305 * s - 1, 8 * s - 1)      # the 10 × 8 box at the top right
    lit = [img.px(295 * s + 2 * i * s, 8 * s - 1) == LIT for i in range(5)]
    assert lit == [True] * bars + [False] * (5 - bars)
    # Bars stand on the bottom, 4 to 8 game pixels high.
    heights = [sum(img.px(295 * s + 2 * i * s, y)[3] > 0 for y in range(8 * s)) for i in range(5)]
    assert heights == [(4 + i) * s for i in range(5)]


def test_entry_without_ping_or_players_draws_neither():
    assert entry().ink() is None


PRESETS = [
    lambda **kw: rubric.render_tooltip(FS, rubric.Rubric.parse("§bDiamond Sword\n§7Sharpness V"), scale=1, **kw),
    lambda **kw: rubric.render_tooltip(FS, rubric.Rubric.parse("§cA"), scale=2, **kw),
    lambda **kw: rubric.render_server_entry(FS, "A Server", rubric.Rubric.parse("§aWelcome!"), players=(1, 20),
                                            ping_ms=200, scale=1, **kw),
]


@pytest.mark.parametrize("draw", PRESETS)
@pytest.mark.parametrize("padding,background", [(4, None), (0, (10, 40, 200, 128)), (3, (0, 0, 0, 0x90)),
                                                (1, (255, 255, 255, 255))])
def test_presets_inside_a_margin_over_a_background(draw, padding, background):
    from test_render_game import framed_grid
    plain = Image(draw())
    framed = Image(draw(padding=padding, background=background))
    assert (framed.w, framed.h) == (plain.w + 2 * padding, plain.h + 2 * padding)
    assert grid_of(framed) == framed_grid(plain, padding, background)


@pytest.mark.parametrize("call,message", [
    (lambda: rubric.render_tooltip(FS, rubric.Rubric(), scale=0), "render_tooltip: scale must be at least 1"),
    (lambda: rubric.render_server_entry(FS, "", rubric.Rubric(), scale=0),
     "render_server_entry: scale must be at least 1"),
    (lambda: rubric.render_server_entry(FS, "", rubric.Rubric(), icon=bytes(100)),
     "render_server_entry: icon must be 16384 bytes of RGBA"),
    (lambda: rubric.render_server_entry(FS, "", rubric.Rubric(),
                                        icon=rubric.render(FS, rubric.Rubric(), 32, 32, rubric.LayoutOptions(8))),
     "render_server_entry: icon must be 64 x 64"),
    (lambda: rubric.render_tooltip(FS, rubric.Rubric.parse("x"), scale=100000),
     "render_tooltip: the image would exceed 2**28 pixels"),
    (lambda: rubric.render_server_entry(FS, "", rubric.Rubric(), scale=2000),
     "render_server_entry: the image would exceed 2**28 pixels"),
    # The margin counts: 610 × 64 with 8,100 pixels on each side is more than 2**28 pixels.
    (lambda: rubric.render_server_entry(FS, "", rubric.Rubric(), padding=8100),
     "render_server_entry: the image would exceed 2**28 pixels"),
    (lambda: rubric.render_tooltip(FS, rubric.Rubric.parse("x"), padding=2**32 - 1),
     "render_tooltip: the image would exceed 2**28 pixels"),
])
def test_preset_value_errors(call, message):
    raises_exactly(call, ValueError, message)


def test_preset_argument_types():
    with pytest.raises(TypeError, match="argument 'name'"):
        rubric.render_server_entry(FS, 5, rubric.Rubric())
    with pytest.raises(TypeError, match="argument 'icon'"):
        rubric.render_server_entry(FS, "", rubric.Rubric(), icon="x" * 16384)
    with pytest.raises(TypeError, match="argument 'players'"):
        rubric.render_server_entry(FS, "", rubric.Rubric(), players=(1, 2, 3))
    with pytest.raises(TypeError):
        rubric.render_tooltip(FS, rubric.Rubric(), 2)  # scale is keyword-only
