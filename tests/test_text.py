"""Reading and writing legacy formatting codes, and the code utilities."""

import random
import re
import sys

import pytest

import rubric
from helpers import FLAGS, describe

READER_CASES = [
    ("", []),
    ("§", [("§", None, set())]),
    ("a§", [("a§", None, set())]),
    ("§c§", [("§", "red", set())]),
    ("Hello", [("Hello", None, set())]),
    ("§cRed§r plain", [("Red", "red", set()), (" plain", None, set())]),
    ("§C§LX", [("X", "red", {"bold"})]),
    ("§c§lX§RY", [("X", "red", {"bold"}), ("Y", None, set())]),
    ("§k§l§m§n§oX", [("X", None, set(FLAGS))]),
    ("§lA§cB", [("A", None, {"bold"}), ("B", "red", set())]),
    ("§l§cX", [("X", "red", set())]),
    ("§c§lX", [("X", "red", {"bold"})]),
    ("§l§oX", [("X", None, {"bold", "italic"})]),
    ("§zA", [("A", None, set())]),
    ("A§zB", [("A", None, set()), ("B", None, set())]),
    ("§la§lb", [("a", None, {"bold"}), ("b", None, {"bold"})]),
    ("§§a", [("a", None, set())]),
    ("&cX", [("&cX", None, set())]),
    ("§a§b§cX", [("X", "red", set())]),
    ("§aé☃", [("é☃", "green", set())]),
    ("a§ éb", [("a", None, set()), ("éb", None, set())]),
    ("a§éb", [("a", None, set()), ("b", None, set())]),  # a non-ASCII code character
    ("x§☃y§\U0001F600z", [("x", None, set()), ("y", None, set()), ("z", None, set())]),
    ("§x§f§f§0§0§0§0X", [("X", "black", set())]),
    ("a\x00b§c\x00", [("a\x00b", None, set()), ("\x00", "red", set())]),
    ("§6Gold §lbold", [("Gold ", "gold", set()), ("bold", "gold", {"bold"})]),
    ("\u00a0§c\u00a7", [("\u00a0", None, set()), ("§", "red", set())]),
]


@pytest.mark.parametrize("text,spans", READER_CASES)
def test_legacy_reader(text, spans):
    assert describe(rubric.Rubric.parse(text)) == spans


@pytest.mark.parametrize("text,_", READER_CASES)
def test_plain_text_relates_to_strip_codes(text, _):
    r = rubric.Rubric.parse(text)
    stripped = rubric.strip_codes(text)
    assert rubric.count_visible_chars(text) == len(stripped)
    lone_final_section = text.endswith("§") and (len(text) - len(text.rstrip("§"))) % 2 == 1
    assert r.plain_text() == (stripped + "§" if lone_final_section else stripped)
    assert str(r) == r.plain_text() and len(r) == len(r.plain_text())


def test_rubric_reading_methods():
    r = rubric.Rubric.parse("§lhi")
    assert (repr(r), str(r)) == ("Rubric('hi')", "hi")
    assert repr(rubric.Rubric.parse("it's\n\"x\"")) == "Rubric('it's\n\"x\"')"
    assert len(rubric.Rubric.parse("§aé☃")) == 2
    assert rubric.Rubric().is_empty() and not rubric.Rubric().spans()
    assert rubric.Rubric.parse("§c").is_empty() and not rubric.Rubric.parse("§c")
    assert not rubric.Rubric.parse("a").is_empty() and rubric.Rubric.parse("a")
    assert rubric.Rubric().span("").build().is_empty()


def test_concat_keeps_spans_apart_and_operands_unchanged():
    a = rubric.Rubric.parse("a")
    assert describe(a.concat(a)) == [("a", None, set()), ("a", None, set())]
    b = rubric.Rubric.parse("§cb§lc")
    joined = b.concat(a)
    assert [s.text for s in joined.spans()] == ["b", "c", "a"]
    assert [s.text for s in b.spans()] == ["b", "c"]
    assert describe(rubric.Rubric().concat(rubric.Rubric())) == []


SPAN_REPRS = [
    ("§c§lHi", "Span(text='Hi', color=Some(\"Color(name='red')\"), style=\"Style(bold=true, italic=false, "
     "underlined=false, strikethrough=false, obfuscated=false)\")"),
    ("x", "Span(text='x', color=None, style=\"Style(bold=false, italic=false, underlined=false, "
     "strikethrough=false, obfuscated=false)\")"),
    ("§k§m§n§oit's", "Span(text='it's', color=None, style=\"Style(bold=false, italic=true, "
     "underlined=true, strikethrough=true, obfuscated=true)\")"),
]


@pytest.mark.parametrize("text,expected", SPAN_REPRS)
def test_span_and_style_reprs(text, expected):
    span = rubric.Rubric.parse(text).spans()[0]
    assert repr(span) == expected
    assert repr(span.style) == expected.split("style=")[1][1:-2]


def test_rgb_span_repr():
    span = rubric.Rubric().span("q").color("#010203").build().spans()[0]
    assert repr(span).startswith("Span(text='q', color=Some(\"Color(r=1, g=2, b=3)\"), style=")


WRITER_CASES = [
    ("", ""),
    ("§c§lHi§r there", "§c§lHi there"),
    ("§k§l§m§n§oX", "§l§o§n§m§kX"),
    ("§CX", "§cX"),
    ("§lA§rB", "§lAB"),
    ("a§", "a§"),
    ("§6Gold §lbold", "§6Gold §6§lbold"),
]


@pytest.mark.parametrize("text,legacy", WRITER_CASES)
def test_legacy_writer(text, legacy):
    assert rubric.Rubric.parse(text).to_legacy() == legacy


def test_writer_codes_for_empty_spans_and_rgb_colours():
    r = rubric.Rubric().span("").color("red").bold().then("x").color("#ff0000").italic().build()
    assert r.to_legacy() == "§c§l§ox"
    assert describe(rubric.Rubric.parse(rubric.Rubric.parse("§lA§rB").to_legacy())) == [("AB", None, {"bold"})]


STRIP_CASES = [
    ("", "", 0),
    ("§cHello §lWorld", "Hello World", 11),
    ("§zA", "A", 1),
    ("&cA", "&cA", 3),
    ("a§", "a", 1),
    ("§§a", "a", 1),
    ("a§§§", "a", 1),
    ("§aé☃", "é☃", 2),
    ("é§é☃\U0001F600", "é☃\U0001F600", 3),
    ("\x00§\x00\x00", "\x00\x00", 2),
    ("§", "", 0),
]


@pytest.mark.parametrize("text,stripped,count", STRIP_CASES)
def test_strip_and_count(text, stripped, count):
    assert rubric.strip_codes(text) == stripped
    assert rubric.count_visible_chars(text) == count


def test_every_code_point_as_code_and_text():
    chars = "".join(chr(c) for c in range(0x110000) if not 0xD800 <= c < 0xE000)
    text = "§" + "§".join(chars[i:i + 3] for i in range(0, len(chars), 3))
    r = rubric.Rubric.parse(text)
    assert rubric.count_visible_chars(text) == len(rubric.strip_codes(text)) == len(r)
    assert r.plain_text() == rubric.strip_codes(text)


def test_large_input():
    text = ("§6Gold §lbold§r plain " * 50_000) + "é" * 1_000_000
    r = rubric.Rubric.parse(text)
    spans = r.spans()
    assert len(spans) == 150_000 and spans[-1].text == " plain " + "é" * 1_000_000
    assert rubric.strip_codes(text) == r.plain_text()
    assert rubric.count_visible_chars(text) == len(r)


def test_hundred_megabyte_input():
    text = "§c" + "x" * 100_000_000 + "§l§"
    r = rubric.Rubric.parse(text)
    assert [len(s.text) for s in r.spans()] == [100_000_000, 1]
    assert rubric.count_visible_chars(text) == 100_000_000
    assert len(rubric.strip_codes(text)) == 100_000_000


# ---------------------------------------------------------------------------
# Text read in place from each of CPython's storage widths.

COLOR_NAMES = [name for name, _, _ in rubric.named_colors()]
FORMAT_FLAGS = dict(zip("klmno", ("obfuscated", "bold", "strikethrough", "underlined", "italic")))


def model_read(text):
    """The reading rules, one character at a time."""
    spans, current, color, flags = [], "", None, set()
    i = 0
    while i < len(text):
        c = text[i]
        if c != "§":
            current += c
            i += 1
            continue
        if i + 1 == len(text):
            current += c
            break
        code = text[i + 1]
        code = code.lower() if "A" <= code <= "Z" else code
        i += 2
        if current:
            spans.append((current, color, flags))
            current = ""
        if code in "0123456789abcdef":
            color, flags = COLOR_NAMES[int(code, 16)], set()
        elif code == "r":
            color, flags = None, set()
        elif code in FORMAT_FLAGS:
            flags = flags | {FORMAT_FLAGS[code]}
    if current:
        spans.append((current, color, flags))
    return spans


def canonical_copy(text):
    """A new str equal to `text`, made by CPython's decoder, with no cached UTF-8."""
    return text.encode("utf-32-le").decode("utf-32-le")


WIDTH_ALPHABETS = [
    ("latin-1", "ab lé\n\x7f"),
    ("ucs-2", "a cLé中\uffff"),
    ("ucs-4", "a\U0001F600中kO\U0010ffff"),
]


@pytest.mark.parametrize("length", [9, 5000, 20000])
@pytest.mark.parametrize("name,alphabet", WIDTH_ALPHABETS, ids=[w[0] for w in WIDTH_ALPHABETS])
def test_reader_and_utilities_in_every_storage_width(name, alphabet, length):
    rng = random.Random(length)
    for one_in in (2, 5, 300):  # codes dense to sparse
        text = "".join("§" if rng.randrange(one_in) == 0 else rng.choice(alphabet) for _ in range(length))
        for sample in (text, text + "§"):
            expected = re.sub("§.?", "", sample, flags=re.S)
            stripped = rubric.strip_codes(sample)
            assert describe(rubric.Rubric.parse(sample)) == model_read(sample)
            assert stripped == expected and rubric.count_visible_chars(sample) == len(expected)
            # Results are in the narrowest width that holds them, as CPython's own are.
            assert sys.getsizeof(stripped) == sys.getsizeof(canonical_copy(expected))
            assert stripped.isascii() == expected.isascii()


def test_strip_codes_returns_an_exact_str_without_codes_itself():
    for text in ["", "abc", "é中\U0001F600", "&cno codes"]:
        assert rubric.strip_codes(text) is text

    class Sub(str):
        pass

    for text in ["abc", "a§cb"]:
        out = rubric.strip_codes(Sub(text))
        assert type(out) is str and out == text.replace("§c", "")


@pytest.mark.parametrize("text,widest", [("x§\U0001F600y", "y"), ("中§中é", "é"), ("ab§é", "ab"), ("§中", "")])
def test_strip_codes_narrows_when_the_widest_characters_were_codes(text, widest):
    out = rubric.strip_codes(text)
    assert out.endswith(widest) and sys.getsizeof(out) == sys.getsizeof(canonical_copy(out))
    assert out.isascii() == all(ord(c) < 128 for c in out)


def test_span_texts_are_made_once_and_spans_outlive_their_rubric():
    r = rubric.Rubric.parse("§cred§lbold §9中\U0001F600")
    spans = r.spans()
    assert all(s.text is s.text for s in spans)
    del r
    assert [s.text for s in spans] == ["red", "bold ", "中\U0001F600"]
    assert [s.color.name for s in spans] == ["red", "red", "blue"] and spans[1].style.bold


@pytest.mark.parametrize("text", ["中" * 100 + "\ud800", "\U0001F600" * 70 + "\udfff" + "x" * 70,
                                  "\udc00" + "a" * 200, "§c" * 64 + "\udbff§"])
def test_lone_surrogates_in_long_text_raise_the_encoders_own_error(text):
    with pytest.raises(UnicodeEncodeError) as expected:
        text.encode("utf-8")
    fonts = rubric.FontSystem.legacy()
    for fn in (rubric.Rubric.parse, rubric.strip_codes, rubric.count_visible_chars,
               lambda t: fonts.measure(t, 16.0)):
        with pytest.raises(UnicodeEncodeError) as got:
            fn(text)
        assert str(got.value) == str(expected.value)
        assert (got.value.start, got.value.end) == (expected.value.start, expected.value.end)


def test_reading_leaves_no_utf8_copy_of_the_argument():
    fonts = rubric.FontSystem.legacy()
    for text in ["§cé" * 1000, "§c中" * 1000, "§c\U0001F600" * 1000]:
        before = sys.getsizeof(text)
        rubric.Rubric.parse(text), rubric.strip_codes(text), rubric.count_visible_chars(text)
        fonts.measure(text, 16.0)
        assert sys.getsizeof(text) == before
