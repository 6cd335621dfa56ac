"""Span attributes from Python: the events, the builder steps, reprs,
pickled states and every copy of spans."""

import copy
import pickle

import pytest

import rubric
from helpers import describe, raises_exactly

S = "\u00a7"
R = rubric.Rubric
CLICK = rubric.ClickEvent("open_url", "https://example.com/a?b=1")
TIP = R.parse(f"{S}bTip {S}lbold")
HOVER = rubric.HoverEvent("show_text", TIP)
ITEM = rubric.HoverEvent("show_item", '{"id":"minecraft:diamond_sword","count":1}')
STYLE = "Style(bold=false, italic=false, underlined=false, strikethrough=false, obfuscated=false)"


def event(e):
    """An event as plain values, its Rubric value described."""
    if e is None:
        return None
    value = e.value
    return type(e).__name__, e.action, describe(value) if isinstance(value, R) else value


def attributes(span):
    return span.font, span.insertion, event(span.click), event(span.hover), span.shadow_color


NONE = (None, None, None, None, None)


def spans(r):
    """Everything each span holds, attributes included."""
    return [(d, attributes(s)) for d, s in zip(describe(r), r.spans())]


@pytest.mark.parametrize("chain,expected", [
    (lambda b: b, [NONE]),
    (lambda b: b.font("minecraft:alt"), [("minecraft:alt", None, None, None, None)]),
    (lambda b: b.insertion("/warp spawn"), [(None, "/warp spawn", None, None, None)]),
    (lambda b: b.click(CLICK), [(None, None, event(CLICK), None, None)]),
    (lambda b: b.hover(HOVER), [(None, None, None, event(HOVER), None)]),
    (lambda b: b.hover(ITEM), [(None, None, None, event(ITEM), None)]),
    (lambda b: b.shadow_color((255, 0, 0, 128)), [(None, None, None, None, (255, 0, 0, 128))]),
    (lambda b: b.shadow_color((0, 0, 0, 0)), [(None, None, None, None, (0, 0, 0, 0))]),
    (lambda b: b.font("a").font("b").shadow_color((1, 2, 3, 4)).shadow_color((5, 6, 7, 8)),
     [("b", None, None, None, (5, 6, 7, 8))]),
    # then() starts a span without them; the next span sets its own
    (lambda b: b.font("f").insertion("i").click(CLICK).hover(HOVER).shadow_color((9, 9, 9, 9)).then("b"),
     [("f", "i", event(CLICK), event(HOVER), (9, 9, 9, 9)), NONE]),
    (lambda b: b.then("b").click(CLICK).bold(), [NONE, (None, None, event(CLICK), None, None)]),
])
def test_builder_chains(chain, expected):
    built = chain(R().span("a").color("gold")).build()
    assert [attributes(s) for s in built.spans()] == expected
    assert describe(built)[0] == ("a", "gold", set())  # colour and style are not disturbed


def test_spans_from_the_readers_carry_none():
    for r in (R.parse(f"{S}cA{S}lB"), R.parse_json('{"text":"a","color":"#102030","extra":["b"]}'),
              R.parse_legacy("&6x", char="&"), R().span("x").bold().build()):
        assert [attributes(s) for s in r.spans()] == [NONE] * len(r.spans())


def test_plain_span_reprs_are_unchanged():
    r = R.parse(f"{S}cA{S}lB") + R().span("c").build()
    bold = STYLE.replace("bold=false", "bold=true")
    assert [repr(s) for s in r] == [
        f"Span(text='A', color=Some(\"Color(name='red')\"), style=\"{STYLE}\")",
        f"Span(text='B', color=Some(\"Color(name='red')\"), style=\"{bold}\")",
        f"Span(text='c', color=None, style=\"{STYLE}\")",
    ]


def test_reprs_of_events_and_of_spans_with_attributes():
    assert repr(CLICK) == "ClickEvent(action='open_url', value='https://example.com/a?b=1')"
    assert repr(HOVER) == "HoverEvent(action='show_text', value=Rubric('Tip bold'))"
    assert repr(ITEM) == "HoverEvent(action='show_item', value='{\"id\":\"minecraft:diamond_sword\",\"count\":1}')"
    r = R().span("a").shadow_color((1, 2, 3, 4)).insertion("ins").font("minecraft:alt").then("b").click(CLICK) \
        .hover(ITEM).build()
    assert repr(r[0]) == (f"Span(text='a', color=None, style=\"{STYLE}\", font='minecraft:alt', insertion='ins', "
                          "shadow_color=(1, 2, 3, 4))")
    assert repr(r[1]) == f"Span(text='b', color=None, style=\"{STYLE}\", click={CLICK!r}, hover={ITEM!r})"


def test_event_values():
    assert (CLICK.action, CLICK.value) == ("open_url", "https://example.com/a?b=1")
    assert HOVER.action == "show_text" and describe(HOVER.value) == describe(TIP)
    assert ITEM.value == '{"id":"minecraft:diamond_sword","count":1}'
    # a str for show_text is the text of one unformatted span: codes are not read
    plain = rubric.HoverEvent("show_text", f"{S}cnot red")
    assert describe(plain.value) == [(f"{S}cnot red", None, set())]
    assert describe(rubric.HoverEvent("show_text", "").value) == [("", None, set())]
    # any action is taken as given
    assert rubric.ClickEvent("", "").action == "" and rubric.HoverEvent("show_entity", "{}").value == "{}"


@pytest.mark.parametrize("call,error,message", [
    (lambda: rubric.ClickEvent("open_url", 5), TypeError,
     "argument 'value': 'int' object cannot be converted to 'str'"),
    (lambda: rubric.ClickEvent(None, "x"), TypeError,
     "argument 'action': 'NoneType' object cannot be converted to 'str'"),
    (lambda: rubric.ClickEvent("open_url"), TypeError,
     "ClickEvent.__new__() missing 1 required positional argument: 'value'"),
    (lambda: rubric.HoverEvent("show_text", b"x"), TypeError,
     "argument 'value': 'bytes' object cannot be converted to 'str'"),
    (lambda: rubric.HoverEvent("show_item", TIP), TypeError,
     "argument 'value': a 'show_item' event holds JSON text (a str), not a Rubric"),
    (lambda: rubric.HoverEvent("show_text", "\ud800"), UnicodeEncodeError,
     "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"),
    (lambda: R().span("a").click(HOVER), TypeError,
     "argument 'event': 'HoverEvent' object cannot be converted to 'ClickEvent'"),
    (lambda: R().span("a").hover("tip"), TypeError,
     "argument 'event': 'str' object cannot be converted to 'HoverEvent'"),
    (lambda: R().span("a").font(None), TypeError, "argument 'name': 'NoneType' object cannot be converted to 'str'"),
    (lambda: R().span("a").insertion(1), TypeError, "argument 'text': 'int' object cannot be converted to 'str'"),
    (lambda: R().span("a").shadow_color((1, 2, 3)), TypeError, "argument 'color': expected a tuple of 4 items, got 3"),
    (lambda: R().span("a").shadow_color([1, 2, 3, 4]), TypeError,
     "argument 'color': 'list' object cannot be converted to 'tuple'"),
    (lambda: R().span("a").shadow_color((1, 2, 3, 1.0)), TypeError,
     "argument 'color': 'float' object cannot be interpreted as an integer"),
    # out of range as render_fit's background is
    (lambda: R().span("a").shadow_color((0, 0, 0, 256)), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: R().span("a").shadow_color((-1, 0, 0, 0)), OverflowError,
     "out of range integral type conversion attempted"),
])
def test_argument_errors(call, error, message):
    raises_exactly(call, error, message)


def test_a_failed_step_leaves_the_builder_untouched():
    b = R().span("a").font("f")
    with pytest.raises(OverflowError):
        b.shadow_color((0, 0, 0, 300))
    assert [attributes(s) for s in b.build().spans()] == [("f", None, None, None, None)]


def nested_hover(depth):
    """Hover text whose own spans hover, `depth` levels down."""
    text = R().span("leaf").font("minecraft:uniform").build()
    for level in range(depth):
        text = R().span(f"level {level}").hover(rubric.HoverEvent("show_text", text)).then("x").build()
    return text


def deep(r):
    """spans() with hover text followed all the way down."""
    return [(d, attributes(s)[:3], attributes(s)[4], deep(s.hover.value) if s.hover and s.hover.action == "show_text"
             else event(s.hover)) for d, s in zip(describe(r), r.spans())]


ATTRIBUTED = {
    "every attribute": R.parse(f"{S}6Gold ").span("link").underlined().click(CLICK).hover(HOVER).insertion("ins")
    .font("minecraft:alt").shadow_color((10, 20, 30, 40)).then(" item").hover(ITEM).then(" plain").build(),
    "nested hover": nested_hover(4),
    "wide text": R().span("\u4e2d\U0001F600").insertion("\u00e9\U0001F600").font("\u4e2d").build(),
}


@pytest.mark.parametrize("name", ATTRIBUTED)
def test_pickling_and_copies_keep_attributes(name):
    r = ATTRIBUTED[name]
    for back in [pickle.loads(pickle.dumps(r, p)) for p in range(pickle.HIGHEST_PROTOCOL + 1)] + \
            [copy.copy(r), copy.deepcopy(r)]:
        assert deep(back) == deep(r) and repr(back.spans()) == repr(r.spans())
    for s in r:
        back = pickle.loads(pickle.dumps(s))
        assert repr(back) == repr(s) and attributes(back) == attributes(s)
    for e in (CLICK, HOVER, ITEM):
        back = pickle.loads(pickle.dumps(e))
        assert type(back) is type(e) and event(back) == event(e) and back != e  # equality stays identity


def test_states():
    plain = R.parse(f"{S}ab")
    # a Rubric without attributes keeps its two-item state, byte for byte
    assert plain.__reduce__()[1] == ("Rubric", ("b", b"\x01\x00\x00\x00\x00\x00\x01\x0a\x00\x00\x00"))
    r = R().span("a").then("b").font("f").hover(HOVER).shadow_color((1, 2, 3, 4)).build()
    _, (name, state) = r.__reduce__()
    assert name == "Rubric" and len(state) == 3
    (index, font, insertion, click, hover, shadow), = state[2]
    assert (index, font, insertion, click, shadow) == (1, "f", None, None, (1, 2, 3, 4))
    assert hover[0] == "show_text" and describe(hover[1]) == describe(TIP)
    assert CLICK.__reduce__()[1] == ("ClickEvent", ("open_url", "https://example.com/a?b=1"))
    assert ITEM.__reduce__()[1] == ("HoverEvent", ("show_item", ITEM.value))
    # a state written by hand, with a str where show_text's Rubric goes
    back = rubric._rebuild("Rubric", ("xy", record(1) + record(1), [(0, None, "i", ("run_command", "/x"),
                                                                     ("show_text", "tip"), None)]))
    assert [attributes(s) for s in back.spans()] == [
        (None, "i", ("ClickEvent", "run_command", "/x"), ("HoverEvent", "show_text", [("tip", None, set())]), None),
        NONE]


def record(length):
    return length.to_bytes(6, "little") + bytes(5)


ENTRY = (0, "f", None, None, None, None)


@pytest.mark.parametrize("name,state,error", [
    ("Rubric", ("a", record(1), [ENTRY, ENTRY]), ValueError),  # the same span twice
    ("Rubric", ("ab", record(1) + record(1), [(1,) + ENTRY[1:], ENTRY]), ValueError),  # out of order
    ("Rubric", ("a", record(1), [(1,) + ENTRY[1:]]), ValueError),  # no such span
    ("Rubric", ("a", record(1), [(-1,) + ENTRY[1:]]), ValueError),
    ("Rubric", ("a", record(1), [(0, None, None, None, None, None)]), ValueError),  # an entry with nothing
    ("Rubric", ("a", record(1), [(0, None, None, None, None, (0, 0, 256, 0))]), ValueError),
    ("Rubric", ("a", record(1), [(0, None, None, None, ("show_item", TIP), None)]), TypeError),
    ("Rubric", ("a", record(1), (ENTRY,)), TypeError),  # a tuple where the list goes
    ("Rubric", ("a", record(1), [ENTRY[:5]]), TypeError),
    ("Rubric", ("a", record(1), [ENTRY], None), TypeError),  # too many items
    ("Span", ("a", record(1), [(1,) + ENTRY[1:]]), ValueError),
    ("ClickEvent", ("open_url",), TypeError),
    ("HoverEvent", ("show_entity", TIP), TypeError),
])
def test_damaged_attribute_states_are_refused(name, state, error):
    with pytest.raises(error):
        rubric._rebuild(name, state)


def test_the_attributes_are_the_only_item_a_state_may_leave_out():
    with pytest.raises(TypeError, match=r"^_rebuild\(\): the state of Rubric is a tuple of 2 to 3 items, not \('a',\)$"):
        rubric._rebuild("Rubric", ("a",))
    with pytest.raises(TypeError, match=r"^_rebuild\(\): the state of ClickEvent is a tuple of 2 items, not \(\)$"):
        rubric._rebuild("ClickEvent", ())


def test_a_state_list_changed_while_it_is_read():
    entries = []

    class Index:
        def __index__(self):
            entries.clear()  # drops the list's references while its items are read
            return 0

    entries.append((Index(), "f" * 40, None, None, ("show_text", R.parse(f"{S}cx")), None))
    back = rubric._rebuild("Rubric", ("a", record(1), entries))
    assert entries == [] and back[0].font == "f" * 40 and describe(back[0].hover.value) == [("x", "red", set())]


def test_copies_of_spans_keep_their_attributes():
    r = ATTRIBUTED["every attribute"]
    link = attributes(r[1])
    assert link[0] == "minecraft:alt"
    for copied, at in [(r[1:2], 0), (r[::-1], 2), (r + r, 1), (r + r, 5), (r.concat(R.parse("x")), 1),
                       (R.parse("x").concat(r), 2), (r.span("more").build(), 1), (r[:], 1)]:
        assert attributes(copied[at]) == link
        assert repr(copied[at]) == repr(r[1])
    assert [attributes(s) for s in r.span("more").build()][-1] == NONE
    assert attributes(list(r)[2]) == attributes(r.spans()[2]) == attributes(r[-2])
