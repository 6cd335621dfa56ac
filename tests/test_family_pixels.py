"""render_family and render_family_fit against the pixels they drew before
they became a one-span render: digests of every image over a grid of texts,
families and sizes, kept in family_pixels.json.

The sizes include those where the family baseline, (size / 1200) * 900 in
32-bit floats, lies one unit in the last place off 0.75 * size (5, 39, 156,
157, 160, 312, 316, 320, 624, 628, 640, ...): one unit below a whole pixel
moves every glyph's first ink row up by one, so they catch a baseline
computed as the layout computes it. The texts hold descenders, ink above the
ascent, controls and a line feed (skipped), spaces and glyphs the fonts lack.

The digests were written by running this file as a script against the
renderer as it was, before the family line went through the layout:
    python tests/test_family_pixels.py   # rewrites family_pixels.json
"""

import hashlib
import json
import pathlib

import pytest

import rubric

F = rubric.FontFamily
FIXTURE = pathlib.Path(__file__).with_name("family_pixels.json")

TEXTS = ["the quick brown fox", "gypjq|Q", "\u00c9\u00e0\u0416\u00df^", "A\n\x01b\x7f\u0085 c\t\u00a7l",
         "  x  ", "\U0001f600\u4e00~"]
SIZES = [0.5, 1.0, 5.0, 7.25, 8.0, 10.0, 12.0, 16.0, 16.3, 20.0, 24.0, 33.3, 39.0, 40.0, 78.0, 80.0, 100.0,
         156.0, 157.0, 160.0, 312.0, 316.0, 320.0, 624.0, 628.0, 640.0, 1e5, 3e38]
# The Minecraft family is each set's own regular font; the other two are shared.
SYSTEMS = {"modern": rubric.FontSystem.modern(), "legacy": rubric.FontSystem.legacy()}
CASES = [("modern", F.Minecraft), ("legacy", F.Minecraft), ("modern", F.Enchanting), ("modern", F.Illager)]


def digest(image):
    h = hashlib.sha256(f"{image.width}x{image.height}:".encode())
    h.update(memoryview(image))
    return h.hexdigest()[:16]


def canvas(size):
    """An image about three glyphs wide, as tall as a line with its descenders."""
    return min(int(size * 3) + 3, 700), min(int(size * 1.25) + 2, 800)


def draws(system, family, text):
    """By size: the digest of render_family into its canvas, and of render_family_fit (or its error)."""
    fs = SYSTEMS[system]
    out = {}
    for size in SIZES:
        line = digest(rubric.render_family(fs, text, *canvas(size), size, family))
        try:
            fit = digest(rubric.render_family_fit(fs, text, size, family))
        except ValueError as e:
            fit = str(e)
        out[repr(size)] = [line, fit]
    return out


def key(system, family, text):
    return f"{system} {family} {ascii(text)}"


@pytest.mark.parametrize("text", TEXTS)
@pytest.mark.parametrize("system,family", CASES)
def test_family_pixels_are_those_drawn_before(system, family, text):
    expected = json.loads(FIXTURE.read_text())[key(system, family, text)]
    got = draws(system, family, text)
    assert {size: g for size, g in got.items() if g != expected[size]} == {}


if __name__ == "__main__":
    table = {key(s, f, t): draws(s, f, t) for s, f in CASES for t in TEXTS}
    FIXTURE.write_text("{\n" + ",\n".join(f"{json.dumps(k)}: {json.dumps(v)}" for k, v in table.items()) + "\n}\n")
