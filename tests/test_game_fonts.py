"""GameFonts: the game's fonts as provider stacks, measured in game pixels."""

import lzma
from itertools import dropwhile
import pathlib
import pickle

import pytest

import rubric
from helpers import describe

FONT_DATA = pathlib.Path(__file__).resolve().parent.parent / "fonts" / "data"
MODERN = rubric.GameFonts.modern()
LEGACY = rubric.GameFonts.legacy()


def game_advances():
    table = {}
    for line in (FONT_DATA / "game-advances.tsv").read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            code, pixels, _ = line.split("\t")
            table[chr(int(code[2:], 16))] = int(pixels)
    return table


def unifont_ink(ch):
    """The width of the ink of `ch`'s Unifont glyph, in Unifont pixels."""
    for line in lzma.decompress((FONT_DATA / "unifont-15.0.01.hex.xz").read_bytes()).decode().split():
        code, digits = line.split(":")
        if int(code, 16) == ord(ch):
            step = len(digits) // 16
            rows = [int(digits[i:i + step], 16) for i in range(0, len(digits), step)]
            cols = [c for c in range(step * 4) if any(r >> (step * 4 - 1 - c) & 1 for r in rows)]
            return cols[-1] - cols[0] + 1
    raise KeyError(ch)


def with_font(text, font, bold=False):
    b = rubric.Rubric().span(text).font(font)
    return (b.bold() if bold else b).build()


def test_width_is_the_game_advance_of_every_drawn_character():
    table = game_advances()
    assert len(table) == 2414
    assert {c: MODERN.width(c) for c in table} == table
    # Bold draws every bitmap glyph (and the space) one pixel wider.
    assert {c: MODERN.width("§l" + c) - 1 for c in table} == table
    del table["§"]  # in a str, a code
    assert MODERN.width("".join(table)) == sum(table.values())


@pytest.mark.parametrize("ch", ["一", "中", "龍", "가", "한", "あ", "ア", "ॐ"])
def test_unifont_glyphs_stand_at_half_scale(ch):
    ink = unifont_ink(ch)
    # ink / 2 + 1 each: two glyphs make a whole number, and bold adds half a pixel.
    assert MODERN.width(ch * 2) == ink + 2 == LEGACY.width(ch * 2)
    assert MODERN.width("§l" + ch * 2) == ink + 3
    assert MODERN.width(ch) == -(-(ink + 2) // 2)  # the sum rounds up


@pytest.mark.parametrize("text,expected", [
    (with_font("A a", "minecraft:alt"), 6 + 4 + 6),       # the enchanting art, space 4
    (with_font("A a", "alt"), 6 + 4 + 6),                 # no namespace is minecraft's
    (with_font("A a", "minecraft:alt", bold=True), 7 + 5 + 7),
    (with_font("A!", "minecraft:illageralt"), 6 + 4),     # the illager art
    (with_font("é", "minecraft:alt"), 6),                 # not in the alphabet: the missing glyph
    (with_font("ab c", "example:custom"), 6 * 4),         # an unknown id has no providers
    (with_font("  ", "minecraft:uniform"), 8),            # Unifont's blank space cell
    (with_font("AA", "minecraft:uniform"), unifont_ink("A") + 2),
    (with_font("ab", "minecraft:default"), 12),
    (rubric.Rubric.parse("ab") + with_font("ab", "minecraft:alt"), 12 + 12),
])
def test_each_span_measures_in_its_font(text, expected):
    assert MODERN.width(text) == expected


@pytest.mark.parametrize("text,modern,legacy", [
    ('"', 4, 5),          # drawn narrower in the modern set
    ("()", 8, 10),
    ("\u0401", 6, LEGACY.width("\u0401")),  # Unifont in the legacy set
    ("\U0001F525", 7, 6),  # the game's art; the legacy set has no glyph for it
    ("\u200c", 0, 0),
])
def test_sets(text, modern, legacy):
    assert (MODERN.width(text), LEGACY.width(text)) == (modern, legacy)
    assert LEGACY.width("\u0401") == -(-(unifont_ink("\u0401") + 2) // 2)


BOOK, SIGN, CHAT, MOTD = 114, 90, 320, 271
CHAT_LINE = ("§cThis message from the server is long enough to run past the end of the chat box, "
             "which is 320 pixels wide")


@pytest.mark.parametrize("text,width,lines", [
    # the 19 = 16 + 4 + 25 + 4 + 30 + 4 + 17 = 100; " jumps" would make it 134
    ("the quick brown fox jumps over the lazy dog", BOOK, ["the quick brown fox", "jumps over the lazy", "dog"]),
    ("Welcome to the best server", SIGN, ["Welcome to the", "best server"]),
    ("Supercalifragilistic", SIGN, ["Supercalifragilisti", "c"]),  # 95 > 90: inside the word
    ("§6Diamond Sword of Doom", BOOK, ["Diamond Sword of", "Doom"]),
    (CHAT_LINE, CHAT, ["This message from the server is long enough to run past the",   # 312 + " end" > 320
                       "end of the chat box, which is 320 pixels wide"]),
    ("§aWelcome!\n§7Survival  and more", MOTD, ["Welcome!", "Survival  and more"]),
    ("a\n\nb\n", CHAT, ["a", "", "b", ""]),
    ("iiiii", 0, ["i"] * 5),          # every line keeps one character
    ("", CHAT, [""]),
])
def test_wrap(text, width, lines):
    got = MODERN.wrap(text, width)
    assert [str(line) for line in got] == lines
    assert all(MODERN.width(line) <= width for line in got if len(str(line)) > 1)


def test_wrapped_lines_keep_their_formatting():
    second = MODERN.wrap(CHAT_LINE, CHAT)[1]
    assert describe(second) == [("end of the chat box, which is 320 pixels wide", "red", set())]
    alt = MODERN.wrap(with_font("ab cd", "minecraft:alt", bold=True), 20)
    assert [(s.text, s.font, s.style.bold) for line in alt for s in line.spans()] == [
        ("ab", "minecraft:alt", True), ("cd", "minecraft:alt", True)]


def spaces(r):
    """The pad's spans as (plain spaces, bold spaces) before and after the text."""
    spans = r.spans()
    blank = [s.text.strip() == "" and s.color is None for s in spans]
    lead = len(blank) - len(list(dropwhile(bool, blank)))
    trail = len(blank) - lead - len(list(dropwhile(bool, reversed(blank[lead:]))))

    def run(part):
        return sum(len(s.text) for s in part if not s.style.bold), sum(len(s.text) for s in part if s.style.bold)
    return run(spans[:lead]), run(spans[len(spans) - trail:])


@pytest.mark.parametrize("text,width,align,before,after", [
    # 52 wide in 271: 109 before (26 × 4 + 5), 110 after (25 × 4 + 2 × 5)
    ("§6My Server", MOTD, "center", (26, 1), (25, 2)),
    ("§6My Server", CHAT, "right", (67, 0), (0, 0)),     # 268 = 67 × 4
    ("§ehi", SIGN, "left", (0, 0), (18, 2)),            # 82 = 18 × 4 + 2 × 5
    ("§ehi", 19, "left", (0, 0), (0, 2)),               # 11 cannot be filled: 10
    ("§ehi", 11, "center", (0, 0), (0, 0)),             # 1 and 2: nothing fits
    ("§ehi", 5, "center", (0, 0), (0, 0)),              # wider than the field
])
def test_pad(text, width, align, before, after):
    padded = MODERN.pad(text, width, align=align)
    assert spaces(padded) == (before, after)
    assert str(padded).strip() == rubric.strip_codes(text)
    used = MODERN.width(text)
    assert MODERN.width(padded) == used + 4 * (before[0] + after[0]) + 5 * (before[1] + after[1])


def test_pad_align_is_checked():
    with pytest.raises(ValueError, match="align must be 'left', 'center' or 'right', not 'middle'"):
        MODERN.pad("x", 10, align="middle")


def test_values():
    assert repr(MODERN) == "GameFonts.modern()" and repr(LEGACY) == "GameFonts.legacy()"
    assert repr(pickle.loads(pickle.dumps(LEGACY))) == "GameFonts.legacy()"
    assert "GameFonts" in rubric.__all__[14:]  # appended after the first names


def test_pad_refuses_fields_wider_than_the_game_draws():
    padded = MODERN.pad("x", 65536)
    assert MODERN.width(padded) <= 65536 and len(padded.plain_text()) < 65536 // 4 + 2
    with pytest.raises(ValueError, match=r"^GameFonts.pad\(\): width must be at most 65536$"):
        MODERN.pad("x", 65537)
