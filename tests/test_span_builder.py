"""Composing a Rubric span by span."""

import pytest

import rubric
from helpers import describe


def test_worked_example():
    r = rubric.Rubric().span("Hello ").color("gold").bold().then("world").italic().build()
    assert describe(r) == [("Hello ", "gold", {"bold"}), ("world", None, {"italic"})]


@pytest.mark.parametrize("chain,expected", [
    (lambda b: b, [("a", None, set())]),
    (lambda b: b.then("").then("b"), [("a", None, set()), ("", None, set()), ("b", None, set())]),
    (lambda b: b.color("red").bold().then("b"), [("a", "red", {"bold"}), ("b", None, set())]),
    (lambda b: b.color("#FFAA00"), [("a", (255, 170, 0), set())]),
    (lambda b: b.color("GOLD"), [("a", "gold", set())]),
    (lambda b: b.color("FFAA00"), [("a", None, set())]),
    (lambda b: b.color("nope"), [("a", None, set())]),
    (lambda b: b.color("red").color("nope"), [("a", "red", set())]),
    (lambda b: b.color("red").color("blue"), [("a", "blue", set())]),
    (lambda b: b.underlined().strikethrough().obfuscated().italic().bold().bold(),
     [("a", None, {"bold", "italic", "underlined", "strikethrough", "obfuscated"})]),
])
def test_chains(chain, expected):
    assert describe(chain(rubric.Rubric().span("a")).build()) == expected


def test_empty_text_span_and_starting_spans():
    assert describe(rubric.Rubric().span("").build()) == [("", None, set())]
    r = rubric.Rubric.parse("§cA§lB")
    built = r.span("x").build()
    assert [s.text for s in built.spans()] == ["A", "B", "x"]
    assert describe(built)[:2] == describe(r)
    assert len(r.spans()) == 2


def test_a_step_empties_its_receiver():
    b = rubric.Rubric().span("a")
    b2 = b.bold()
    assert b.build().spans() == []
    empty = b.then("c")
    assert type(empty) is rubric.SpanBuilder and empty.build().spans() == []
    assert describe(b2.build()) == [("a", None, {"bold"})]
    assert b2.build().spans() == []


def test_wrong_argument_types_leave_the_builder_untouched():
    b = rubric.Rubric().span("a")
    with pytest.raises(TypeError, match="^argument 'color': 'int' object cannot be converted to 'str'$"):
        b.color(5)
    with pytest.raises(TypeError, match="^argument 'text': "):
        b.then(None)
    assert describe(b.build()) == [("a", None, set())]
    with pytest.raises(TypeError, match="^argument 'color': "):
        b.color(5)  # also on an emptied builder
    assert describe(rubric.Rubric().span("a").color(color="red").then(text="b").build())[0][1] == "red"
