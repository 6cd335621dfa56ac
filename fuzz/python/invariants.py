"""atheris target: the module's promises on random well-typed input.

    python fuzz/python/invariants.py [libFuzzer options] [corpus dirs]

For random text (section-sign codes, JSON pieces, any code point):
count_visible_chars(t) == len(strip_codes(t)); the plain text of
Rubric.parse(t) is strip_codes(t) but for a final lone section sign;
parse_json(to_json(r)) gives back the spans of r; parse_json of any text is a
Rubric or ValueError "invalid JSON: ... at line L column C" inside the input.
A random span-builder chain builds exactly the spans of its steps, and an
emptied builder builds nothing. Measuring is finite for finite sizes, skips
code pairs, and render/render_family give width * height * 4 bytes.
"""

import math
import os
import sys

import atheris

# The model of the module's surface is shared with the tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))

with atheris.instrument_imports():
    import surface_model as model

import rubric

S = model.SECTION
PIECES = [S, S + "c", S + "L", S + "r", S + "k", S + S, S + " ", "a", "Zz", " ", "\n", "\t", "\x7f", "\u212a",
          "\U0001f600", "\u00e9", '"', "\\", '{"text":"', '","color":"', 'gold', '#1a2B3c', '","bold":true',
          ',"extra":[', "]", "}", "[", "{", ",", ":", "null", "1e309", "-0.5", "\\u00a7", "\\ud83d\\ude00",
          '"translate":"k"', "\\n", "\r\n"]
FLAGS = ("bold", "italic", "underlined", "strikethrough", "obfuscated")
FONT_SYSTEMS = (rubric.FontSystem.modern(), rubric.FontSystem.legacy())
FAMILIES = (rubric.FontFamily.Minecraft, rubric.FontFamily.Enchanting, rubric.FontFamily.Illager)
SIZES = (0.0, -0.0, 1.0, 8.0, 16.0, 1e-45, 1e6, -12.0, math.nan, math.inf, -math.inf)
NAMES = [name for name, _, _ in rubric.named_colors()]


def text(fdp):
    if fdp.ConsumeBool():
        return fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 60))
    return "".join(PIECES[fdp.ConsumeIntInRange(0, len(PIECES) - 1)] for _ in range(fdp.ConsumeIntInRange(0, 16)))


def color_text(fdp):
    choice = fdp.ConsumeIntInRange(0, 3)
    if choice == 0:
        name = NAMES[fdp.ConsumeIntInRange(0, 15)]
        return "".join(c.upper() if fdp.ConsumeBool() else c for c in name)
    if choice == 1:
        return "#" + "".join("0123456789abcdefABCDEFg"[fdp.ConsumeIntInRange(0, 22)]
                             for _ in range(fdp.ConsumeIntInRange(5, 7)))
    if choice == 2:
        return ["grey", "dark_grey", "GREY", "reset", "", "#", "ffaa00", "dar\u212a_red"][fdp.ConsumeIntInRange(0, 7)]
    return fdp.ConsumeUnicodeNoSurrogates(8)


def expected_color(s):
    if s.startswith("#"):
        digits = s[1:]
        if len(digits) == 6 and all(c in "0123456789abcdefABCDEF" for c in digits):
            return ("rgb", tuple(int(digits[i:i + 2], 16) for i in (0, 2, 4)))
        return None
    lowered = s.lower()
    lowered = {"grey": "gray", "dark_grey": "dark_gray"}.get(lowered, lowered)
    return ("named", lowered) if lowered in NAMES else None


def check_builder(fdp):
    start = rubric.Rubric.parse(text(fdp))
    first = text(fdp)
    spans = model.describe(start)
    current = [first, None, [False] * 5]
    b = start.span(first)
    for _ in range(fdp.ConsumeIntInRange(0, 12)):
        step = fdp.ConsumeIntInRange(0, 6)
        if step == 0:
            c = color_text(fdp)
            b = b.color(color=c) if fdp.ConsumeBool() else b.color(c)
            current[1] = expected_color(c) or current[1]
        elif step < 6:
            b = getattr(b, FLAGS[step - 1])()
            current[2][step - 1] = True
        else:
            t = text(fdp)
            spans.append((current[0], current[1], tuple(current[2])))
            current = [t, None, [False] * 5]
            b = b.then(t)
    if fdp.ConsumeBool():
        emptied, b = b, b.bold()
        current[2][0] = True
        model.require(emptied.build().spans() == [], "an emptied builder built spans")
        model.require(emptied.then("x").build().spans() == [], "an emptied builder's step built spans")
    spans.append((current[0], current[1], tuple(current[2])))
    built = b.build()
    model.require(model.describe(built) == spans, "the builder built other spans than its steps")
    model.require(b.build().spans() == [], "a builder built twice")
    model.require(model.describe(start) == spans[: len(start.spans())], "span() changed its Rubric")


def check_measure(fdp, t):
    fs = FONT_SYSTEMS[fdp.ConsumeIntInRange(0, 1)]
    size = SIZES[fdp.ConsumeIntInRange(0, len(SIZES) - 1)] if fdp.ConsumeBool() else fdp.ConsumeFloatInRange(-64, 64)
    width = fs.measure(t, size)
    family = fs.measure_family(t, size, FAMILIES[fdp.ConsumeIntInRange(0, 2)])
    if math.isfinite(size) and abs(size) < 1e6:
        model.require(math.isfinite(width) and math.isfinite(family), "a finite size measured to NaN or inf")
        if size >= 0:
            model.require(width >= 0 and family >= 0, "a positive size measured negative")
    model.require(fs.measure(S + "x" + t, size) == width or math.isnan(width), "a code pair was measured")
    model.require(fs.ascent_ratio() == 0.75, "the ascent ratio of the embedded fonts is not 0.75")


def check_render(fdp, r):
    fs = FONT_SYSTEMS[fdp.ConsumeIntInRange(0, 1)]
    w, h = fdp.ConsumeIntInRange(0, 24), fdp.ConsumeIntInRange(0, 24)
    size = SIZES[fdp.ConsumeIntInRange(0, len(SIZES) - 1)] if fdp.ConsumeBool() else fdp.ConsumeFloatInRange(0, 40)
    options = rubric.LayoutOptions(size)
    if fdp.ConsumeBool():
        options = options.with_max_width(fdp.ConsumeFloatInRange(-5, 100))
    if fdp.ConsumeBool():
        options = options.with_shadow(True).with_align(["left", "center", "right", "Center", ""][fdp.ConsumeIntInRange(0, 4)])
    if fdp.ConsumeBool():
        options = options.with_line_spacing(SIZES[fdp.ConsumeIntInRange(0, len(SIZES) - 1)])
    model.check_render_result(rubric.render(fs, r, w, h, options), w, h)
    if fdp.ConsumeBool():
        plain = r.plain_text()
        result = rubric.render_family(fs, plain, w, h, size, FAMILIES[fdp.ConsumeIntInRange(0, 2)])
        model.check_render_result(result, w, h, family=True)


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    t = text(fdp)
    r = model.check_text(t)
    model.check_json(t)
    what = fdp.ConsumeIntInRange(0, 3)
    if what == 0:
        check_builder(fdp)
    elif what == 1:
        check_measure(fdp, t)
    elif what == 2:
        check_render(fdp, r)
    else:
        model.check_json(r.to_json())


def main():
    atheris.instrument_all()
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
