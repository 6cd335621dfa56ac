"""Legacy dialects: another code character, hex colours, Bedrock's codes, and
the lossless writer."""

import random
import re

import pytest

import rubric
from helpers import FLAGS, describe, nearest_named
from surface_model import merged
from test_text import READER_CASES

R = rubric.Rubric
GOLD, GRAY, RED = "gold", "gray", "red"
MINECOIN = (0xDD, 0xD6, 0x05)

# (text, options, spans) as servers, plugins and configs write them.
REAL_INPUTS = [
    # Spigot/Paper MOTDs: BungeeCord's repeated form and the hash form.
    ("§x§f§f§5§5§5§5§lHypixel §r§7Network", {},
     [("Hypixel ", (255, 85, 85), {"bold"}), ("Network", GRAY, set())]),
    ("§x§F§F§0§0§0§0G§x§f§f§8§0§0§0r§X§f§F§f§F§0§0ad", {},
     [("G", (255, 0, 0), set()), ("r", (255, 128, 0), set()), ("ad", (255, 255, 0), set())]),
    ("§l§x§0§0§a§a§f§fSky§r §#FFAA00Block §ogames", {},
     [("Sky", (0, 0xAA, 0xFF), set()), (" ", None, set()), ("Block ", (255, 170, 0), set()),
      ("games", (255, 170, 0), {"italic"})]),
    ("§#12ab34x§l§#56CD78y", {}, [("x", (0x12, 0xAB, 0x34), set()), ("y", (0x56, 0xCD, 0x78), set())]),
    ("§x§f§f§0§0§0§0Red", {"hex": False}, [("Red", "black", set())]),
    ("§#ff0000Red", {"hex": False}, [("ff0000Red", None, set())]),
    # Plugin configs with `&`, stray ampersands and section signs as text.
    ("&6&lShop &8» &7Buy & sell", {"char": "&"},
     [("Shop ", GOLD, {"bold"}), ("» ", "dark_gray", set()), ("Buy & sell", GRAY, set())]),
    ("&#ff5555Warning&r: 50% off & more &", {"char": "&"},
     [("Warning", (255, 85, 85), set()), (": 50% off & more &", None, set())]),
    ("Survival & Creative &&cX", {"char": "&"}, [("Survival & Creative &", None, set()), ("X", RED, set())]),
    ("&x&a&b&c&d&e&fRGB", {"char": "&"}, [("RGB", (0xAB, 0xCD, 0xEF), set())]),
    ("§cnot a code &cbut this", {"char": "&"}, [("§cnot a code ", None, set()), ("but this", RED, set())]),
    ("&L&OUpper&R.", {"char": "&"}, [("Upper", None, {"bold", "italic"}), (".", None, set())]),
    ("&z&&", {"char": "&"}, [("&z&&", None, set())]),
    ("&", {"char": "&"}, [("&", None, set())]),
    ("&#ff0000Red", {"char": "&", "hex": False}, [("&#ff0000Red", None, set())]),
    ("&x&f&f&0&0&0&0Red", {"char": "&", "hex": False}, [("&x", None, set()), ("Red", "black", set())]),
    ("~aHi ~~l~", {"char": "~"}, [("Hi ~", "green", set()), ("~", "green", {"bold"})]),
    ("☃c☃☃l☃", {"char": "☃"}, [("☃", RED, set()), ("☃", RED, {"bold"})]),
    ("\U0001F600#abcdefA\U0001F600", {"char": "\U0001F600"}, [("A\U0001F600", (0xAB, 0xCD, 0xEF), set())]),
    # Bedrock MOTDs: extra colours, `m` and `n` are colours, colours keep the style.
    ("§l§aBedrock §gRealm", {"bedrock": True}, [("Bedrock ", "green", {"bold"}), ("Realm", MINECOIN, {"bold"})]),
    ("§mRedstone§n Copper", {"bedrock": True}, [("Redstone", (0x97, 0x16, 0x07), set()),
                                                (" Copper", (0xB4, 0x68, 0x4D), set())]),
    ("§o§k§bX§rY§wZ", {"bedrock": True}, [("X", "aqua", {"italic", "obfuscated"}), ("Y", None, set()),
                                         ("Z", None, set())]),
    ("§l§#ff0000Hex§T!", {"bedrock": True}, [("Hex", (255, 0, 0), {"bold"}), ("!", (0x21, 0x49, 0x7B), {"bold"})]),
    ("&gGold &mRed & more", {"char": "&", "bedrock": True},
     [("Gold ", MINECOIN, set()), ("Red & more", (0x97, 0x16, 0x07), set())]),
    ("§mstrike", {}, [("strike", None, {"strikethrough"})]),
]

# Incomplete and malformed hex sequences: `{c}x` / `{c}#` is read as with
# hex=False (with `§` an unrecognised pair, dropped; with another character
# text), and reading goes on right after it.
FALLBACKS = [
    ("§x§f§f§0§0§0Five", {}, [("Five", "black", set())]),
    ("§x§f§f§0§0§0§gBad", {}, [("Bad", "black", set())]),
    ("§x§f§f§0§0§0§", {}, [("§", "black", set())]),
    ("§x&f&f&0&0&0&0X", {}, [("&f&f&0&0&0&0X", None, set())]),
    ("§x §f§f§0§0§0§0X", {}, [(" ", None, set()), ("X", "black", set())]),
    ("§#ff00zz", {}, [("ff00zz", None, set())]),
    ("§#GG0000X", {}, [("GG0000X", None, set())]),
    ("a§#ff00", {}, [("a", None, set()), ("ff00", None, set())]),
    ("§#ff000é", {}, [("ff000é", None, set())]),
    ("&#ff00zzText", {"char": "&"}, [("&#ff00zzText", None, set())]),
    ("&x&f&f&0&0&0Short", {"char": "&"}, [("&x", None, set()), ("Short", "black", set())]),
    ("&x&f&f&0&0&0&zBad", {"char": "&"}, [("&x", None, set()), ("&zBad", "black", set())]),
    ("&x&f&f&0&0&0", {"char": "&"}, [("&x", None, set())]),
    ("&#&ff0000", {"char": "&"}, [("&#", None, set()), ("f0000", "white", set())]),
    ("§x§f§f§0§0§0Five", {"bedrock": True}, [("Five", "black", set())]),
]


# Complete sequences next to codes and ends.
AROUND_COMPLETE = [
    ("§x§f§f§0§0§0§0", {}, []),
    ("§#ff0000", {}, []),
    ("§x§f§f§0§0§0§0§0X", {}, [("X", "black", set())]),
    ("§x§f§x§1§2§3§4§5§6X", {}, [("X", (0x12, 0x34, 0x56), set())]),
    ("&x&f&x&1&2&3&4&5&6X", {"char": "&"}, [("&x", None, set()), ("X", (0x12, 0x34, 0x56), set())]),
    ("&#ff0000&#00ff00", {"char": "&"}, []),
    ("&#ff0000&", {"char": "&"}, [("&", (255, 0, 0), set())]),
]


@pytest.mark.parametrize("text,options,spans", REAL_INPUTS + FALLBACKS + AROUND_COMPLETE)
def test_dialect_reader(text, options, spans):
    assert describe(R.parse_legacy(text, **options)) == spans


COMPLETE_HEX = re.compile(r"§[xX](§[0-9a-fA-F]){6}|§#[0-9a-fA-F]{6}")


@pytest.mark.parametrize("text,options,_", FALLBACKS)
def test_incomplete_hex_reads_as_without_hex(text, options, _):
    assert describe(R.parse_legacy(text, **options)) == describe(R.parse_legacy(text, **options, hex=False))


def random_texts(alphabet, count, seed):
    rng = random.Random(seed)
    return ["".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 24))) for _ in range(count)]


CODE_ALPHABET = ["§", "§", "&", "x", "X", "#", "0", "f", "F", "a", "l", "m", "r", "z", "g", " ", "é", "☃", "\U0001F600"]


def test_defaults_equal_parse_without_hex_sequences():
    texts = [t for t, _ in READER_CASES] + random_texts(CODE_ALPHABET, 3000, seed=14)
    checked = 0
    for t in texts:
        assert describe(R.parse_legacy(t, hex=False)) == describe(R.parse(t)), t
        if not COMPLETE_HEX.search(t):
            assert describe(R.parse_legacy(t)) == describe(R.parse(t)), t
            checked += 1
    assert checked > 2000


BEDROCK_COLORS = {
    "g": MINECOIN, "h": (0xE3, 0xD4, 0xD1), "i": (0xCE, 0xCA, 0xCA), "j": (0x44, 0x3A, 0x3B),
    "m": (0x97, 0x16, 0x07), "n": (0xB4, 0x68, 0x4D), "p": (0xDE, 0xB1, 0x2D), "q": (0x47, 0xA0, 0x36),
    "s": (0x2C, 0xBA, 0xA8), "t": (0x21, 0x49, 0x7B), "u": (0x9A, 0x5C, 0xC6), "v": (0xEB, 0x71, 0x14),
}


@pytest.mark.parametrize("code", "0123456789abcdefghijklmnopqrstuvwxyz")
def test_bedrock_code_table(code):
    java = describe(R.parse(f"§l§o§k§{code}X"))[0]
    got = describe(R.parse_legacy(f"§l§o§k§{code}X", bedrock=True))
    assert got == describe(R.parse_legacy(f"§l§o§k§{code.upper()}X", bedrock=True))
    kept = {"bold", "italic", "obfuscated"}
    if code in BEDROCK_COLORS:
        assert got == [("X", BEDROCK_COLORS[code], kept)]
    elif code in "0123456789abcdef":
        assert got == [("X", java[1], kept)]  # the named colour, style kept
    elif code == "r":
        assert got == [("X", None, set())]
    else:  # k, l, o and every other letter: as in Java's table
        assert got == [java]


# ---------------------------------------------------------------------------
# The lossless writer.

def rgb(text, r, g, b):
    return R().span(text).color(f"#{r:02x}{g:02x}{b:02x}")


WRITER_CASES = [
    (R.parse("§6Gold §lbold§r plain"), {}, "§6Gold §lbold§r plain"),
    (R.parse("§c§lA§oB§rC"), {}, "§c§lA§oB§rC"),
    (R.parse("§lA§rB"), {}, "§lA§rB"),
    (R.parse("§c§lA§r§cB"), {}, "§c§lA§r§cB"),
    (R.parse("§cA§9§lB§9C"), {}, "§cA§9§lB§r§9C"),
    (R.parse("§la§lb"), {}, "§lab"),
    (R.parse("§k§l§m§n§oX§rY"), {}, "§l§o§n§m§kX§rY"),
    (R.parse("§k§l§m§n§oX§rY"), {"char": "&"}, "&l&o&n&m&kX&rY"),
    (R.parse("§CX"), {"char": "☃"}, "☃cX"),
    (R(), {}, ""),
    (R().span("").color("red").bold().build(), {}, "§c§l"),
    (rgb("X", 255, 128, 0).build(), {}, "§x§f§f§8§0§0§0X"),
    (rgb("X", 255, 128, 0).build(), {"hex": "hash"}, "§#ff8000X"),
    (rgb("X", 255, 128, 0).build(), {"hex": "nearest"}, "§6X"),
    (rgb("X", 0xAB, 0xCD, 0xEF).bold().build(), {"char": "&"}, "&x&a&b&c&d&e&f&lX"),
    (R.parse("§cA").concat(rgb("B", 255, 85, 85).build()), {}, "§cA§x§f§f§5§5§5§5B"),
    (R.parse("§cA").concat(rgb("B", 255, 85, 85).build()), {"hex": "nearest"}, "§cAB"),
    (rgb("A", 1, 2, 3).build().concat(R.parse("B")), {"hex": "hash"}, "§#010203A§rB"),
]


@pytest.mark.parametrize("r,options,expected", WRITER_CASES)
def test_lossless_writer(r, options, expected):
    assert r.to_legacy_lossless(**options) == expected


# The nearest named colour by Adventure's rule (HSV, hue weighted three
# times), where plain RGB distance says otherwise (in the comments), and the
# ties its float arithmetic decides: #ff0000 and #0000ff lie exactly between
# the dark and the light colour, and in double precision would go light;
# #000102 would go dark blue.
NEAREST = [
    ((0, 0, 0), "black"), ((255, 255, 255), "white"), ((250, 80, 90), "red"),
    ((128, 128, 128), "gray"), ((127, 127, 127), "dark_gray"), ((42, 42, 42), "black"), ((43, 43, 43), "dark_gray"),
    ((0x8A, 0x2B, 0xE2), "light_purple"),  # blue
    ((0xFF, 0x45, 0x00), "gold"),  # red
    ((0x2E, 0x8B, 0x57), "dark_green"),  # dark_gray
    ((0, 0, 85), "dark_blue"),  # black
    ((85, 85, 170), "blue"),  # dark_gray
    ((255, 0, 0), "dark_red"), ((0, 0, 255), "dark_blue"), ((0, 1, 2), "dark_aqua"),
    ((255, 128, 0), "gold"), (MINECOIN, "gold"),
    ((0x2C, 0xBA, 0xA8), "dark_aqua"), ((100, 200, 255), "aqua"), ((128, 0, 128), "dark_purple"),
    ((255, 255, 100), "yellow"), ((90, 255, 90), "green"), ((0, 0, 171), "dark_blue"),
]


@pytest.mark.parametrize("color,name", NEAREST)
def test_nearest_named_colour(color, name):
    assert nearest_named(color) == name
    written = rgb("X", *color).build().to_legacy_lossless(hex="nearest")
    assert describe(R.parse(written)) == [("X", name, set())]


@pytest.mark.parametrize("bad", ["", "ab", "§§", "&&", "e\u0301"])
def test_char_must_be_one_character(bad):
    message = f"^char must be a single character, not a string of length {len(bad)}$"
    with pytest.raises(ValueError, match=message):
        R.parse_legacy("x", char=bad)
    with pytest.raises(ValueError, match=message):
        R.parse("x").to_legacy_lossless(char=bad)


@pytest.mark.parametrize("bad", ["", "Bungee", "rgb", "bungee "])
def test_hex_form_must_be_named(bad):
    with pytest.raises(ValueError, match="^hex must be 'bungee', 'hash' or 'nearest'$"):
        R.parse("x").to_legacy_lossless(hex=bad)


# ---------------------------------------------------------------------------
# Round trips over generated spans.

COLORS = [None, "red", "gold", "black", "white", "#ff5555", "#123456", "#000000", "#abcdef"]
CODE_CHARS = ["§", "&", "~", "x", "#", "a", "é", "☃", "\U0001F600"]
TEXT_PIECES = ["a", "b", "x", "#", "&", "§", "0", "f", " ", "é", "☃", "\U0001F600", "\n", ""]


def random_rubric(rng, code_char):
    pieces = [p for p in TEXT_PIECES if code_char not in p]
    builder = None
    for _ in range(rng.randrange(0, 7)):
        text = "".join(rng.choice(pieces) for _ in range(rng.randrange(0, 4)))
        builder = R().span(text) if builder is None else builder.then(text)
        if color := rng.choice(COLORS):
            builder = builder.color(color)
        for flag in FLAGS:
            if rng.random() < 0.3:
                builder = getattr(builder, flag)()
    return R() if builder is None else builder.build()


def nearest_of(spans):
    return [(t, nearest_named(c) if isinstance(c, tuple) else c, f) for t, c, f in spans]


@pytest.mark.parametrize("code_char", CODE_CHARS)
def test_lossless_round_trip(code_char):
    rng = random.Random(f"round trip {code_char}")
    for _ in range(400):
        r = random_rubric(rng, code_char)
        want = merged(describe(r))
        for hex_form in ("bungee", "hash"):
            written = r.to_legacy_lossless(char=code_char, hex=hex_form)
            assert merged(describe(R.parse_legacy(written, char=code_char))) == want, (written, hex_form)
        written = r.to_legacy_lossless(char=code_char, hex="nearest")
        assert merged(describe(R.parse_legacy(written, char=code_char))) == merged(nearest_of(want)), written
        if code_char == "§":  # named colours only: the game's own reader agrees
            assert merged(describe(R.parse(written))) == merged(nearest_of(want))


def test_round_trip_of_the_readme_example():
    r = R.parse("§6Gold §lbold§r plain")
    assert describe(R.parse(r.to_legacy())) != describe(r)
    assert describe(R.parse_legacy(r.to_legacy_lossless())) == describe(r)


# ---------------------------------------------------------------------------
# Hostile input: every text is read, long runs of near-codes in one pass.

@pytest.mark.parametrize("unit,options,spans", [
    ("§x§f§f§0§0§0", {}, 1),
    ("&x&f&f&0&0&0", {"char": "&"}, 2),
    ("§#ff00", {}, 1),
    ("&#ff00", {"char": "&"}, 1),
    ("&", {"char": "&"}, 1),
    ("§", {}, 1),
])
def test_long_runs_of_incomplete_sequences(unit, options, spans):
    text = unit * 100_000 + "!end"
    r = R.parse_legacy(text, **options)
    assert R.parse_legacy(text, **options, hex=False).plain_text() == r.plain_text()
    assert len(r.spans()) <= spans * 100_000 + 1
    assert r.plain_text().endswith("!end")


def test_every_text_is_accepted():
    for t in random_texts([chr(c) for c in range(0x20, 0x80)] + ["§", "é", "\x00", "\U0010FFFF"], 500, seed=3):
        for options in ({}, {"char": "&"}, {"bedrock": True}, {"char": "\x00", "hex": False}):
            r = R.parse_legacy(t, **options)
            assert all(s.text for s in r.spans())
            assert merged(describe(R.parse_legacy(r.to_legacy_lossless(char="\ufffe"), char="\ufffe"))) == \
                merged(describe(r))
