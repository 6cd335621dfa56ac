"""Named and RGB colours as Python sees them."""

import pytest

import rubric

NAMED = [
    ("black", "0", (0, 0, 0)), ("dark_blue", "1", (0, 0, 170)), ("dark_green", "2", (0, 170, 0)),
    ("dark_aqua", "3", (0, 170, 170)), ("dark_red", "4", (170, 0, 0)),
    ("dark_purple", "5", (170, 0, 170)), ("gold", "6", (255, 170, 0)), ("gray", "7", (170, 170, 170)),
    ("dark_gray", "8", (85, 85, 85)), ("blue", "9", (85, 85, 255)), ("green", "a", (85, 255, 85)),
    ("aqua", "b", (85, 255, 255)), ("red", "c", (255, 85, 85)), ("light_purple", "d", (255, 85, 255)),
    ("yellow", "e", (255, 255, 85)), ("white", "f", (255, 255, 255)),
]


def color_of(builder_color):
    """The colour a span builder gives for a colour string (None when ignored)."""
    return rubric.Rubric().span("x").color(builder_color).build().spans()[0].color


def test_named_colors_table():
    table = rubric.named_colors()
    assert table == NAMED
    assert all(type(row) is tuple and type(row[2]) is tuple for row in table)
    assert rubric.named_colors() is not table


@pytest.mark.parametrize("name,code,rgb", NAMED)
def test_named_color_objects(name, code, rgb):
    c = rubric.Rubric.parse(f"§{code}x").spans()[0].color
    assert (c.name, c.code, c.rgb, (c.r, c.g, c.b), c.is_named) == (name, code, rgb, rgb, True)
    assert repr(c) == f"Color(name='{name}')"
    assert c.to_hex() == "#%02X%02X%02X" % rgb


def test_rgb_color_object():
    c = color_of("#123456")
    assert (c.rgb, c.name, c.code, c.is_named) == ((18, 52, 86), None, None, False)
    assert repr(c) == "Color(r=18, g=52, b=86)"
    assert c.to_hex() == "#123456"
    assert color_of("#abcdef").to_hex() == "#ABCDEF"
    assert color_of("#000000").to_hex() == "#000000"


@pytest.mark.parametrize("text,expected", [
    ("red", "red"), ("Dark_Blue", "dark_blue"), ("GOLD", "gold"), ("gOlD", "gold"),
    ("GREY", "gray"), ("grey", "gray"), ("dark_grey", "dark_gray"), ("Dark_Grey", "dark_gray"),
    ("blac\u212a", "black"),
    ("dar\u212a_red", "dark_red"),
])
def test_color_names_are_case_insensitive(text, expected):
    assert color_of(text).name == expected


@pytest.mark.parametrize("text", [
    "darkgray", " gold", "gold ", "", "dark-red", "darkred", "reset", "#red", "FFAA00", "#FFAA0",
    "#FFAA000", "#GGGGGG", "#", "#ffaa0\u00e9", "\u0130", "g\u00f6ld", "blacK\u0307",
])
def test_unrecognised_color_strings(text):
    assert color_of(text) is None


def test_hex_is_rgb_not_named():
    c = color_of("#55ff55")
    assert (c.is_named, c.rgb, c.name) == (False, (85, 255, 85), None)
    assert color_of("#FfAa00").rgb == (255, 170, 0)
