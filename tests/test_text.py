"""Reading and writing legacy formatting codes, and the code utilities."""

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
