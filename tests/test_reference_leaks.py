"""No call leaks a Python object: tracemalloc counts the blocks still held,
allocated by calls made from this file, after many repetitions of each call.

This catches a missing reference release in the bindings object by object,
including the str results that the sanitizer pass cannot tell apart from the
interpreter's own interned strings."""

import ctypes
import gc
import math
import tracemalloc

import pytest

import rubric

S = "\u00a7"
FS = rubric.FontSystem.modern()
R = rubric.Rubric.parse(f"{S}6Gold {S}lbold {S}r{S}oit")
RGB = rubric.Rubric.parse_json('{"text":"x","color":"#123456"}').spans()[0]
OPTS = rubric.LayoutOptions(12.0)
IMAGE = rubric.render(FS, R, 8, 4, OPTS)
CLICK = rubric.ClickEvent("open_url", "https://x")
HOVER = rubric.HoverEvent("show_text", R)
ATTRIBUTED = R.span("x").font("f").insertion("i").click(CLICK).hover(HOVER).shadow_color((1, 2, 3, 4)).build()


def failing(call, *errors):
    def run():
        try:
            call()
        except errors:
            pass
    return run


CALLS = {
    "Rubric()": lambda: rubric.Rubric(),
    "parse": lambda: rubric.Rubric.parse(f"{S}cHi {S}lthere{S}"),
    "parse_json": lambda: rubric.Rubric.parse_json('{"text":"a","extra":["b",{"text":"c","color":"red"}]}'),
    "parse_json error": failing(lambda: rubric.Rubric.parse_json('{"a":1,}'), ValueError),
    "parse wrong type": failing(lambda: rubric.Rubric.parse(5), TypeError),
    "parse surrogate": failing(lambda: rubric.Rubric.parse("\ud800"), UnicodeEncodeError),
    "parse keyword clash": failing(lambda: rubric.Rubric.parse("a", text="b"), TypeError),
    "parse unknown keyword": failing(lambda: rubric.Rubric.parse(nope="b"), TypeError),
    "plain_text": lambda: R.plain_text(),
    "to_legacy": lambda: R.to_legacy(),
    "to_json": lambda: R.to_json(),
    "spans": lambda: R.spans(),
    "concat": lambda: R.concat(R),
    "repr/str/len": lambda: (repr(R), str(R), len(R)),
    "builder chain": lambda: R.span("x").color("gold").bold().italic().underlined().strikethrough()
    .obfuscated().then("y").build(),
    "emptied builder": lambda: (lambda b: (b.bold(), b.color("red"), b.then("z"), b.build()))(R.span("x")),
    "span getters": lambda: [(s.text, s.color, s.style, repr(s)) for s in R.spans()],
    "color getters": lambda: (lambda c: (c.r, c.rgb, c.name, c.code, c.is_named, c.to_hex(), repr(c)))(RGB.color),
    "style getters": lambda: (lambda st: (st.bold, st.obfuscated, repr(st)))(RGB.style),
    "strip_codes": lambda: rubric.strip_codes(f"{S}cHello {S}lWorld"),
    "count_visible_chars": lambda: rubric.count_visible_chars(f"{S}aé☃"),
    "named_colors": lambda: rubric.named_colors(),
    "font family": lambda: (repr(rubric.FontFamily.Enchanting), int(rubric.FontFamily.Illager),
                            rubric.FontFamily.Minecraft == 0),
    "font systems": lambda: (rubric.FontSystem.modern(), rubric.FontSystem.legacy()),
    "measure": lambda: (FS.measure("Hello", 16.0), FS.measure_family("abc", 8, rubric.FontFamily.Enchanting),
                        FS.ascent_ratio()),
    "measure wrong size": failing(lambda: FS.measure("a", "16"), TypeError),
    "layout options": lambda: rubric.LayoutOptions(16).with_max_width(40).with_shadow(True).with_align("center")
    .with_line_spacing(math.nan),
    "render": lambda: rubric.render(FS, R, 16, 8, OPTS.with_shadow(True)),
    "render result": lambda: (IMAGE.data(), IMAGE.to_bytes(), IMAGE.width, IMAGE.height),
    "render_family": lambda: rubric.render_family(FS, "abc", 16, 8, 12.0, rubric.FontFamily.Illager),
    "render out of range": failing(lambda: rubric.render(FS, R, -1, 8, OPTS), OverflowError),
    # What pickling calls of the module (the pickle module's own work aside):
    # __reduce__, then the rebuild function it names.
    "reduce and rebuild": lambda: [(lambda fn, args: fn(*args))(*o.__reduce__())
                                   for o in (R, RGB, RGB.color, RGB.style, OPTS, FS, rubric.FontFamily.Illager, IMAGE)],
    "rebuild refused": failing(lambda: rubric._rebuild("Rubric", ("ab", b"\x09")), ValueError),
    "rebuild unknown": failing(lambda: rubric._rebuild("Nope", ()), ValueError),
    "rebuild wrong shape": failing(lambda: rubric._rebuild("Style", (1, 2)), TypeError),
    "sequence": lambda: (list(R), R[0], R[-1], R[1:], R[::-2], R + R),
    "sequence errors": failing(lambda: (failing(lambda: R[9], IndexError)(), R["x"]), TypeError),
    "plus other": failing(lambda: R + 1, TypeError),
    "colours": lambda: (rubric.Color.parse("gold"), rubric.Color.parse("#A0B0C0"), rubric.Color.parse("no"),
                        rubric.Color.from_rgb(1, 2, 3)),
    "colour out of range": failing(lambda: rubric.Color.from_rgb(1, 256, 3), ValueError),
    "buffer views": lambda: (memoryview(IMAGE).tobytes(), memoryview(IMAGE)[1, 2, 3]),
    "writable view refused": failing(lambda: ctypes.c_char.from_buffer(IMAGE), TypeError, BufferError),
    "to_png": lambda: (IMAGE.to_png(), IMAGE.to_png(compress_level=0)),
    "events": lambda: (rubric.ClickEvent("a", "b"), rubric.HoverEvent("show_text", "t"),
                       rubric.HoverEvent("show_item", "{}"), repr(CLICK), repr(HOVER), HOVER.value, CLICK.value),
    "event refused": failing(lambda: rubric.HoverEvent("show_item", R), TypeError),
    "attribute getters": lambda: [(s.font, s.insertion, s.click, s.hover, s.shadow_color, repr(s))
                                  for s in ATTRIBUTED.spans()],
    "attributes reduce and rebuild": lambda: [(lambda fn, args: fn(*args))(*o.__reduce__())
                                              for o in (ATTRIBUTED, ATTRIBUTED[3], CLICK, HOVER)],
    "attributes rebuild refused": failing(lambda: rubric._rebuild("Rubric", ("a", bytes(6), [(0, "f", None, None,
                                                                                              None, (0, 0, 0, 999))])),
                                          ValueError),
    "shadow refused": failing(lambda: R.span("x").shadow_color((0, 0, 0, 256)), OverflowError),
    "to_png refused": failing(lambda: IMAGE.to_png(compress_level=10), ValueError),
}


@pytest.fixture(scope="module", autouse=True)
def frozen_collector():
    # Each gc.collect() below would walk every object alive, and the modules
    # tested before keep many (the font generator's tests alone some 144,000).
    # Frozen, they are left out of collections; what the calls allocate is
    # still collected, and still counted when it outlives them.
    gc.collect()
    gc.freeze()
    yield
    gc.unfreeze()


@pytest.mark.parametrize("name", list(CALLS))
def test_no_object_outlives_its_call(name):
    call = CALLS[name]
    for _ in range(200):  # first uses: caches, interned names, loaded fonts
        call()
    gc.collect()
    tracemalloc.start(1)
    try:
        mine = [tracemalloc.Filter(True, __file__)]
        before = tracemalloc.take_snapshot().filter_traces(mine)
        for _ in range(3000):
            call()
        gc.collect()
        after = tracemalloc.take_snapshot().filter_traces(mine)
    finally:
        tracemalloc.stop()
    held = sum(d.count_diff for d in after.compare_to(before, "lineno") if d.count_diff > 0)
    assert held < 100, f"{held} blocks are still held after 3000 calls of {name}"
