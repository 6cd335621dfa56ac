"""SNBT components: Rubric.parse_snbt and Rubric.to_snbt.

The syntax itself (every number form, escape and error position) is tested
on the value tree in tests/core/test_snbt.cpp; here: real SNBT read to the
same spans as the same component in JSON, errors as Python sees them, lang,
the writer's versions, and the round trip over generated components.
"""

import json
import pathlib
import random
import subprocess
import sys

import pytest

import rubric
from helpers import check_parse_error, describe

R = rubric.Rubric
S = "\u00a7"


def spans(r):
    """Everything each span holds, hover texts included (Rubric has no ==)."""
    out = []
    for s in r.spans():
        hover = s.hover and (s.hover.action, spans(s.hover.value) if isinstance(s.hover.value, R) else s.hover.value)
        click = s.click and (s.click.action, s.click.value)
        out.append((describe_span(s), s.font, s.insertion, click, hover, s.shadow_color))
    return out


def describe_span(s):
    c = s.color
    return s.text, None if c is None else (c.name if c.is_named else c.rgb), str(s.style)

# The same component as SNBT (data-pack commands, logged chat packets, both
# generations of the syntax) and as JSON.
SAME_AS_JSON = [
    # tellraw in a 1.21.5 data pack.
    ("{text:'Click me',color:gold,bold:true,click_event:{action:run_command,command:'/say hi'},"
     "hover_event:{action:show_text,value:[{text:'Runs ',italic:1b},'/say hi']}}",
     '{"text":"Click me","color":"gold","bold":true,"click_event":{"action":"run_command","command":"/say hi"},'
     '"hover_event":{"action":"show_text","value":[{"text":"Runs ","italic":true},"/say hi"]}}'),
    # title with a score, before 1.21.5 (quoted keys, camelCase events).
    ('[{"text":"Round ","color":"yellow"},{"score":{"name":"Steve","objective":"round","value":"3"},'
     '"color":"gold","clickEvent":{"action":"open_url","value":"https://example.com"},'
     '"hoverEvent":{"action":"show_text","contents":{"text":"link"}}}]',
     '[{"text":"Round ","color":"yellow"},{"score":{"name":"Steve","objective":"round","value":"3"},'
     '"color":"gold","clickEvent":{"action":"open_url","value":"https://example.com"},'
     '"hoverEvent":{"action":"show_text","contents":{"text":"link"}}}]'),
    # A chat packet as a proxy logs it: mixed lists kept in {"": x} wrappers,
    # the sender's UUID as an int array.
    ('{translate:"chat.type.text",with:[{insertion:"Steve",click_event:{action:"suggest_command",'
     'command:"/tell Steve "},hover_event:{action:"show_entity",id:"minecraft:player",uuid:[I;1,2,3,4],'
     'name:"Steve"},text:"Steve"},{"":"hello"}]}',
     '{"translate":"chat.type.text","with":[{"insertion":"Steve","click_event":{"action":"suggest_command",'
     '"command":"/tell Steve "},"hover_event":{"action":"show_entity","id":"minecraft:player","uuid":[1,2,3,4],'
     '"name":"Steve"},"text":"Steve"},"hello"]}'),
    ('{text:"",extra:[{"":"a"},{text:"b",color:"red"},{"":"c"}]}',
     '{"text":"","extra":["a",{"text":"b","color":"red"},"c"]}'),
    # Booleans are any byte; shadow colours as floats, an int, a 1.21.5 hex int.
    ("{text:'b',bold:1b,italic:0b,underlined:2b,strikethrough:-1b}",
     '{"text":"b","bold":true,"italic":false,"underlined":true,"strikethrough":true}'),
    ("{text:'s',shadow_color:[1.0f,0.0f,0.0f,0.5f]}", '{"text":"s","shadow_color":[1.0,0.0,0.0,0.5]}'),
    ("{text:'s',shadow_color:0xFF000000}", '{"text":"s","shadow_color":-16777216}'),
    ("{text:'s',shadow_color:-16777216}", '{"text":"s","shadow_color":-16777216}'),
    # A bare string tag, codes inside text, 1.21.5 escapes.
    (f"'Hello {S}cred'", f'"Hello {S}cred"'),
    ('"\\N{SECTION SIGN}aGreen \\u2603 \\x41"', f'"{S}aGreen \u2603 A"'),
    ("{translate:'missing.key',fallback:'Fallback %s',with:[{text:x,bold:true}]}",
     '{"translate":"missing.key","fallback":"Fallback %s","with":[{"text":"x","bold":true}]}'),
    ("{keybind:key.jump,font:'minecraft:uniform'}", '{"keybind":"key.jump","font":"minecraft:uniform"}'),
    ("{text:A,extra:[B,{text:C,obfuscated:true}],insertion:ins}",
     '{"text":"A","extra":["B",{"text":"C","obfuscated":true}],"insertion":"ins"}'),
]


@pytest.mark.parametrize("snbt,json_text", SAME_AS_JSON)
def test_real_snbt_reads_as_the_same_component_in_json(snbt, json_text):
    assert spans(R.parse_snbt(snbt)) == spans(R.parse_component(json_text))


def test_spans_of_a_data_pack_message():
    r = R.parse_snbt("{text:'',extra:[{text:'Gold ',color:gold},{text:'bold',bold:1b,color:'#00FF00'},"
                     "' plain']}")
    assert describe(r) == [("Gold ", "gold", set()), ("bold", (0, 255, 0), {"bold"}), (" plain", None, set())]


ERRORS = [
    ("", "EOF while parsing a value", 1, 0),
    ("{text:'abc", "EOF while parsing a string", 1, 10),
    ("{text:hello world}", "expected `,` or `}`", 1, 13),
    ('{\n  text: "\\q"\n}', "invalid escape", 2, 11),
    ("{text:'\u00e9\\N{NO SUCH NAME}'}", "unknown character name", 1, 12),
    ("[B;300]", "invalid array element", 1, 4),
    ("{a:1}}", "trailing characters", 1, 6),
    ("[" * 128 + "]" * 128, "recursion limit exceeded", 1, 128),
    ('{"text":"json with"\n"a":1}', "expected `,` or `}`", 2, 1),
]


@pytest.mark.parametrize("text,message,line,column", ERRORS)
def test_malformed_snbt_raises_with_line_and_column(text, message, line, column):
    with pytest.raises(ValueError) as e:
        R.parse_snbt(text)
    assert str(e.value) == f"invalid SNBT: {message} at line {line} column {column}"
    check_parse_error(R.parse_snbt, text, message, line, column)


def test_lang_translates_as_parse_component_does():
    lang = {"greet": "Hi %s, %s!", "key.jump": "Space"}
    snbt = "[{translate:greet,with:[Steve,{keybind:key.jump}]}]"
    assert R.parse_snbt(snbt, lang=lang).plain_text() == "Hi Steve, Space!"
    assert spans(R.parse_snbt(snbt, lang=lang)) == spans(R.parse_component(
        '[{"translate":"greet","with":["Steve",{"keybind":"key.jump"}]}]', lang=lang))
    assert R.parse_snbt(snbt).plain_text() == "greet"


def test_expansion_is_bounded_as_in_parse_component():
    nested = "'x'"
    for _ in range(60):
        nested = "{translate:'%1$s%1$s',with:[" + nested + "]}"
    with pytest.raises(ValueError, match="expands"):
        R.parse_snbt(nested)


def test_json_is_refused_where_it_is_not_snbt():
    with pytest.raises(ValueError, match="invalid SNBT"):
        R.parse_snbt('{"text":"a","bold":true} trailing')


WRITES = [
    ('{"text":"Hi","bold":true,"color":"#FF0000"}', "1.21.5", '{text:Hi,color:"#FF0000",bold:true}'),
    ('{"text":"it\'s \\"quoted\\""}', "1.21.5", '{text:"it\'s \\"quoted\\""}'),
    ('["A",{"text":"B","color":"red"}]', "1.20.3", None),
]


@pytest.mark.parametrize("json_text,version,expected", WRITES)
def test_to_snbt_writes_the_spans_readably(json_text, version, expected):
    r = R.parse_component(json_text)
    written = r.to_snbt(version=version)
    if expected is not None:
        assert written == expected
    assert spans(R.parse_snbt(written)) == spans(r)
    # What to_snbt writes is to_component's tree in the other syntax.
    assert spans(R.parse_snbt(written)) == spans(R.parse_component(r.to_component(version=version)))


@pytest.mark.parametrize("version", ["1.20.2", "1.16", "1.8", "1.21.99", "x", "", "1.20.3.1"])
def test_versions_before_snbt_components_are_refused(version):
    with pytest.raises(ValueError, match="version"):
        R.parse_component('"a"').to_snbt(version=version)


def test_default_version_is_the_1_21_5_shape():
    r = R.parse_component('{"text":"x","click_event":{"action":"open_url","url":"https://a.b"}}')
    assert r.to_snbt() == r.to_snbt(version="1.21.5")
    assert "click_event" in r.to_snbt() and "clickEvent" in r.to_snbt(version="1.20.3")


# ---------------------------------------------------------------------------
# The round trip over generated components: every span attribute the JSON
# reader takes, read from JSON, written as SNBT for each version, read back.

COLORS = ["red", "gold", "dark_gray", "#12ab3f", "#000000", None]
WORDS = ["a", "Hi ", "two words", "", "quote\"s", "it's", "back\\slash", "\u00e9\u2603", "\U0001F600",
         "true", "1b", "0x1F", f"{S}cred", "line\nbreak", "{x:1}", "[B;1]"]


def generated_component(rng, shadow, depth=0):
    c = {"text": rng.choice(WORDS)}
    if color := rng.choice(COLORS):
        c["color"] = color
    for flag in ("bold", "italic", "underlined", "strikethrough", "obfuscated"):
        if rng.random() < 0.3:
            c[flag] = rng.random() < 0.6
    if rng.random() < 0.2:
        c["insertion"] = rng.choice(WORDS)
    if rng.random() < 0.2:
        c["font"] = rng.choice(["minecraft:uniform", "minecraft:alt"])
    if rng.random() < 0.2:
        c["click_event"] = rng.choice([{"action": "open_url", "url": "https://example.com/" + rng.choice("ab")},
                                       {"action": "run_command", "command": "/say " + rng.choice(WORDS)},
                                       {"action": "copy_to_clipboard", "value": rng.choice(WORDS)}])
    if rng.random() < 0.2 and depth < 2:
        c["hover_event"] = {"action": "show_text", "value": generated_component(rng, shadow, depth + 1)}
    if shadow and rng.random() < 0.2:
        c["shadow_color"] = rng.randrange(-(1 << 31), 1 << 31)
    if rng.random() < 0.3 and depth < 2:
        c["extra"] = [generated_component(rng, shadow, depth + 1) for _ in range(rng.randint(1, 3))]
    return c


@pytest.mark.parametrize("version", ["1.20.3", "1.20.5", "1.21", "1.21.4", "1.21.5"])
def test_parse_snbt_reads_back_what_to_snbt_writes(version):
    rng = random.Random(version)
    for _ in range(150):
        # Shadow colours are written from 1.21.4 on, as to_component writes them.
        shadow = tuple(map(int, version.split("."))) >= (1, 21, 4)
        r = R.parse_component(json.dumps([generated_component(rng, shadow) for _ in range(rng.randint(1, 3))]))
        written = r.to_snbt(version=version)
        assert spans(R.parse_snbt(written)) == spans(r), written


def test_readme_example_runs():
    readme = (pathlib.Path(__file__).parent.parent / "README.md").read_text()
    start = readme.index("```python\nr = rubric.Rubric.parse_snbt(")
    example = readme[start + len("```python\n"):readme.index("```", start + 10)]
    result = subprocess.run([sys.executable, "-c", "import rubric\n" + example], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


def test_numbers_past_an_int_stay_numbers_through_snbt():
    # Timestamps and ids in item data: a long tag, and JSON integers past the
    # range of an int, are written as long tags and read back as numbers.
    snbt = R.parse_snbt('{text:x,hover_event:{action:show_item,id:stone,components:'
                        '{"minecraft:custom_data":{created:1717171717171L,small:5,neg:-2147483649L}}}}')
    assert '"created":1717171717171' in snbt[0].hover.value
    component = R.parse_component('{"text":"x","hover_event":{"action":"show_item","id":"stone","components":'
                                  '{"minecraft:custom_data":{"created":1717171717171,"small":5,"neg":-2147483649}}}}')
    for r in (snbt, component):
        written = r.to_snbt()
        assert "created:1717171717171L" in written and "neg:-2147483649L" in written and "small:5," in written
        assert R.parse_snbt(written)[0].hover.value == r[0].hover.value


@pytest.mark.parametrize("number,shown", [
    ("2.0d", "2.0"), ("1e5", "100000.0"), ("1234567.0d", "1234567.0"), ("12345678.0d", "1.2345678E7"),
    ("0.001d", "0.001"), ("1.0E-4d", "1.0E-4"), ("-0.0d", "-0.0"), ("0.1f", "0.1"), ("1e10f", "1.0E10"),
    ("1.5f", "1.5"), ("1e400d", "Infinity"), ("-3.4028236e38f", "-Infinity"), ("7b", "7"), ("-12L", "-12"),
    # Subnormals, where two digits are closer than the one that would do.
    ("4.9e-324d", "4.9E-324"), ("1.4e-45f", "1.4E-45"), ("1e-323d", "9.9E-324"), ("2.8e-45f", "2.8E-45"),
    ("1e23d", "1.0E23"), ("3e-5f", "3.0E-5"),
])
def test_numbers_show_as_the_game_writes_them(number, shown):
    # Floats and doubles as Java's toString writes them, in a translation's
    # arguments and as text.
    assert R.parse_snbt("{translate:'%s',with:[" + number + "]}").plain_text() == shown
    assert R.parse_snbt("[" + number + "]").plain_text() == shown


def test_lists_of_several_number_kinds_are_written_in_one_kind_before_1_21_5():
    # Those versions read lists of one kind only: a double when any number
    # has a fraction, else the widest integer kind; 1.21.5 reads them mixed.
    r = R.parse_component('{"text":"x","hover_event":{"action":"show_item","id":"stone","components":{"c":'
                          '{"floats":[1,2.5],"longs":[1,3000000000],"bytes":[true,5]}}}}')
    assert "floats:[1d,2.5d],longs:[1L,3000000000L],bytes:[1,5]" in r.to_snbt(version="1.21.4")
    assert "floats:[1,2.5d],longs:[1,3000000000L],bytes:[true,5]" in r.to_snbt()
    for version in ("1.21.4", "1.21.5"):
        assert json.loads(R.parse_snbt(r.to_snbt(version=version))[0].hover.value)["components"]["c"]["floats"] == [1, 2.5]
