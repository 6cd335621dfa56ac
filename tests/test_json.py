"""JSON text components: reading into spans, syntax errors with positions, writing."""

import json
import pickle

import pytest

from helpers import check_parse_error
from rubric import Rubric

FLAG_NAMES = ("bold", "italic", "underlined", "strikethrough", "obfuscated")

# The smallest integer that rounds to infinity as a 64-bit float.
FLOAT_LIMIT = 2**1024 - 2**970


def colour_of(span):
    c = span.color
    if c is None:
        return None
    return c.name if c.is_named else c.to_hex()


def flags_of(span):
    return " ".join(name for name in FLAG_NAMES if getattr(span.style, name))


def spans(r):
    """Spans as (text, colour, set flags): colours by name, or "#RRGGBB" for RGB."""
    return [(s.text, colour_of(s), flags_of(s)) for s in r.spans()]


def read(text):
    return spans(Rubric.parse_json(text))


def build(*parts):
    """A Rubric from (text, colour or None, flags...) tuples, through the span builder."""
    b = None
    for text, colour, *flags in parts:
        b = Rubric().span(text) if b is None else b.then(text)
        if colour is not None:
            b = b.color(colour)
        for flag in flags:
            b = getattr(b, flag)()
    return b.build() if b is not None else Rubric()


# ---------------------------------------------------------------------------
# Reading

WORKED_EXAMPLE = (
    '{"text":"A","color":"gold","bold":true,"extra":["B",{"text":"C","color":"#00ff00",'
    '"bold":false},{"text":"§cD§lE"},{"text":"§oF"},{"translate":"item.sword"}]}'
)

READS = [
    (WORKED_EXAMPLE, [
        ("A", "gold", "bold"),
        ("B", "gold", "bold"),
        ("C", "#00FF00", ""),
        ("D", "red", "bold"),
        ("E", "red", "bold"),
        ("§oF", "gold", "bold"),
        ("item.sword", "gold", "bold"),
    ]),
    ('"Hello"', [("Hello", None, "")]),
    ('  \t\r\n"x"\r\n ', [("x", None, "")]),
    ('""', []), ("{}", []), ("[]", []), ("null", []), ("42", []), ("true", []),
    ('"§cHi"', [("Hi", "red", "")]),
    ('"§lHi"', [("§lHi", None, "")]),
    ('"§c"', [("§c", None, "")]),
    ('"\\u00a7cHi"', [("Hi", "red", "")]),
    ('{"color":"gold","bold":true,"text":"a§cb§rc"}',
     [("a", "gold", "bold"), ("b", "red", "bold"), ("c", "gold", "bold")]),
    ('{"text":"a","bold":"true"}', [("a", None, "")]),
    ('{"text":"a","bold":1}', [("a", None, "")]),
    ('{"text":"a","bold":true,"bold":null}', [("a", None, "")]),
    ('{"text":"a","italic":true,"underlined":true,"strikethrough":true,"obfuscated":true}',
     [("a", None, "italic underlined strikethrough obfuscated")]),
    ('{"text":"a","color":"GOLD"}', [("a", "gold", "")]),
    ('{"text":"a","color":"Grey"}', [("a", "gray", "")]),
    ('{"text":"a","color":"dark_grey"}', [("a", "dark_gray", "")]),
    ('{"text":"a","color":"#FFAA00"}', [("a", "#FFAA00", "")]),
    ('{"color":"red","extra":[{"text":"a","color":"#FFAA0"},{"text":"b","color":"#gold"},'
     '{"text":"c","color":"reset"},{"text":"d","color":"darkred"},{"text":"e","color":""},'
     '{"text":"f","color":5}]}',
     [("a", "red", ""), ("b", "red", ""), ("c", "red", ""), ("d", "red", ""),
      ("e", "red", ""), ("f", "red", "")]),
    ('{"bold":true,"extra":[{"text":"a","bold":false}]}', [("a", None, "")]),
    ('{"bold":true,"extra":["a"]}', [("a", None, "bold")]),
    ('{"bold":true,"color":"gold","extra":["§cX§oY"]}', [("X", "red", "bold"), ("Y", "red", "bold italic")]),
    ('["a",{"text":"b","color":"red"},"c"]', [("a", None, ""), ("b", "red", ""), ("c", None, "")]),
    ('[{"text":"a","color":"red","extra":["b"]},"c"]', [("a", "red", ""), ("b", "red", ""), ("c", None, "")]),
    ('[["a",["b"]],[],"c"]', [("a", None, ""), ("b", None, ""), ("c", None, "")]),
    ('{"translate":""}', [("", None, "")]),
    ('{"text":""}', []),
    ('{"translate":"§cx"}', [("§cx", None, "")]),
    ('{"text":"a","translate":"k","extra":["b"]}', [("a", None, ""), ("k", None, ""), ("b", None, "")]),
    ('{"extra":["b"],"translate":"k","text":"a"}', [("a", None, ""), ("k", None, ""), ("b", None, "")]),
    ('{"extra":["a"],"color":"blue","italic":true}', [("a", "blue", "italic")]),
    ('{"text":"a","text":"b"}', [("b", None, "")]),
    ('{"text":"a","text":5}', []),
    ('{"extra":["a"],"extra":["b"]}', [("b", None, "")]),
    ('{"extra":["a"],"extra":{"text":"b"}}', []),
    ('{"extra":"a"}', []),
    ('{"\\u0074ext":"a","b\\u006fld":true,"\\u0065xtra":["c"]}', [("a", None, "bold"), ("c", None, "bold")]),
    ('{"Text":"a","TEXT":"b","text ":"c"}', []),
    # Keys that begin like a name, or decode to one and then go on.
    ('{"text\\"":"a","tex":"b","texts":"c","bold\\u0000":true,"\\"bold":true,"strikethroug":true}', []),
    ('{"hoverEvent":{"text":"no","extra":["no"]},"with":["no"],"text":"yes"}', [("yes", None, "")]),
    ('{"text":{"text":"no"},"translate":["no"],"color":{"x":1}}', []),
    ('{"text":"a","extra":[1,null,true,{"translate":"k","with":["x"]}]}', [("a", None, ""), ("k", None, "")]),
    ('"é\\u00e9\\n\\t\\"\\\\\\/\\b\\f\\r"', [("éé\n\t\"\\/\b\f\r", None, "")]),
    ('"\\uD83D\\uDE00 \\ud83d\\ude00"', [("\U0001F600 \U0001F600", None, "")]),
    ('"a\\u0000b"', [("a\x00b", None, "")]),
    ('"\x7f"', [("\x7f", None, "")]),
]


@pytest.mark.parametrize("text,expected", READS)
def test_reads_components(text, expected):
    assert read(text) == expected


NUMBERS = [
    "0", "-0", "0.5", "-12.25e-3", "1E+2", "1e308", "1.7976931348623157e308", "4.9e-324",
    "1e-400", "0e999999999999", "1e-99999999999999", "0.0e99999999999", "-1e-2147483649",
    "123456789012345678901234567890", "-9223372036854775809", "18446744073709551616",
    str(FLOAT_LIMIT - 1), "0." + "0" * 400 + "1e400",
]


@pytest.mark.parametrize("number", NUMBERS)
def test_numbers_in_range_are_accepted(number):
    assert read(f'[{number},"x",{{"text":"y","bold":{number}}}]') == [("x", None, ""), ("y", None, "")]


def test_127_levels_are_read():
    assert read("[" * 127 + '"x"' + "]" * 127) == [("x", None, "")]
    assert read('{"extra":[' * 63 + '{"text":"x"}' + "]}" * 63) == [("x", None, "")]
    assert read('{"a":' * 127 + "1" + "}" * 127) == []


TEN_MB = 10 * 1024 * 1024


def test_ten_megabyte_string():
    body = "x\u00e9" * (TEN_MB // 3)
    assert read('"' + body + '"') == [(body, None, "")]


def test_ten_megabyte_string_with_escapes():
    body = ('\\"' + "a" * 98) * (TEN_MB // 100)
    assert read('{"text":"' + body + '","bold":true}') == [(body.replace('\\"', '"'), None, "bold")]


def test_ten_megabyte_string_with_codes():
    body = "\U0001F600" * (TEN_MB // 4)
    assert read('{"color":"#123456","text":"§c' + body + '§lz"}') == [(body, "red", ""), ("z", "red", "bold")]


def test_lone_surrogate_in_argument_raises_unicode_error():
    with pytest.raises(UnicodeEncodeError):
        Rubric.parse_json('"\ud800"')


# ---------------------------------------------------------------------------
# Syntax errors: (input, message, line, column). The column counts bytes.

ERRORS = [
    # The text runs out: always one of the four EOF messages, at the end.
    ("", "EOF while parsing a value", 1, 0),
    ("   ", "EOF while parsing a value", 1, 3),
    ("\n\n", "EOF while parsing a value", 3, 0),
    ("tru", "EOF while parsing a value", 1, 3),
    ("-", "EOF while parsing a value", 1, 1),
    ("1.", "EOF while parsing a value", 1, 2),
    ("1e", "EOF while parsing a value", 1, 2),
    ("1e+", "EOF while parsing a value", 1, 3),
    ("[1,", "EOF while parsing a value", 1, 3),
    ('{"a":', "EOF while parsing a value", 1, 5),
    ('{"a":1,', "EOF while parsing a value", 1, 7),
    ("[\n  nul", "EOF while parsing a value", 2, 5),
    ("[1,\n", "EOF while parsing a value", 2, 0),
    ("[", "EOF while parsing a list", 1, 1),
    ("[1", "EOF while parsing a list", 1, 2),
    ("[1 ", "EOF while parsing a list", 1, 3),
    ('["é"', "EOF while parsing a list", 1, 5),
    ("[[]\n", "EOF while parsing a list", 2, 0),
    ("[1.5e3", "EOF while parsing a list", 1, 6),
    ("[" * 127, "EOF while parsing a list", 1, 127),
    ("{", "EOF while parsing an object", 1, 1),
    ('{"a"', "EOF while parsing an object", 1, 4),
    ('{"a" ', "EOF while parsing an object", 1, 5),
    ('{"a":1', "EOF while parsing an object", 1, 6),
    ('{\n"é":[]', "EOF while parsing an object", 2, 7),
    ('"', "EOF while parsing a string", 1, 1),
    ('"abc', "EOF while parsing a string", 1, 4),
    ('"a\\', "EOF while parsing a string", 1, 3),
    ('{"te', "EOF while parsing a string", 1, 4),
    ('{"text', "EOF while parsing a string", 1, 6),
    ('{"text"', "EOF while parsing an object", 1, 7),
    ('"\\u12', "EOF while parsing a string", 1, 5),
    ('"\\u12"', "EOF while parsing a string", 1, 6),
    ('"\\uZZ"', "EOF while parsing a string", 1, 6),
    ('"\\uD83D', "EOF while parsing a string", 1, 7),
    ('"\\uD83D\\', "EOF while parsing a string", 1, 8),
    ('"\\uD83D\\uDE0', "EOF while parsing a string", 1, 12),
    ('[\n"é\\uD83D\\uDE00', "EOF while parsing a string", 2, 15),
    # At the offending byte.
    ('{"a" 1}', "expected `:`", 1, 6),
    ('{"a",1}', "expected `:`", 1, 5),
    ('{\n  "text"\n  "x"}', "expected `:`", 3, 3),
    ('{"é"}', "expected `:`", 1, 6),
    ("[1 2]", "expected `,` or `]`", 1, 4),
    ("[1}", "expected `,` or `]`", 1, 3),
    ('["a" "b"]', "expected `,` or `]`", 1, 6),
    ("[true\n false]", "expected `,` or `]`", 2, 2),
    ("[1é]", "expected `,` or `]`", 1, 3),
    ('{"a":1 "b":2}', "expected `,` or `}`", 1, 8),
    ('{"a":1]', "expected `,` or `}`", 1, 7),
    ('{"a":[]\n\t:', "expected `,` or `}`", 2, 2),
    ("x", "expected value", 1, 1),
    ("[,]", "expected value", 1, 2),
    ("]", "expected value", 1, 1),
    ('{"a":}', "expected value", 1, 6),
    ('{"a":,', "expected value", 1, 6),
    ('{"a":]', "expected value", 1, 6),
    ("[1,}", "expected value", 1, 4),
    ("[1,,]", "expected value", 1, 4),
    ("\n\n  @", "expected value", 3, 3),
    ("é", "expected value", 1, 1),
    ("+1", "expected value", 1, 1),
    (".5", "expected value", 1, 1),
    ("[\x0c]", "expected value", 1, 2),
    ("\ufeff1", "expected value", 1, 1),
    ("\xa01", "expected value", 1, 1),
    ("NaN", "expected value", 1, 1),
    ("\x00", "expected value", 1, 1),
    ("{1:2}", "key must be a string", 1, 2),
    ("{,}", "key must be a string", 1, 2),
    ('{"a":1,2}', "key must be a string", 1, 8),
    ('{"a":1,]', "key must be a string", 1, 8),
    ("{'a':1}", "key must be a string", 1, 2),
    ("{\n\n  x", "key must be a string", 3, 3),
    ("[1,]", "trailing comma", 1, 4),
    ("[1, ]", "trailing comma", 1, 5),
    ('{"a":1,}', "trailing comma", 1, 8),
    ("[[],\n]", "trailing comma", 2, 1),
    ('{"a":[1,]}', "trailing comma", 1, 9),
    ("{} x", "trailing characters", 1, 4),
    ('{"text":"a"} x', "trailing characters", 1, 14),
    ('"a" é', "trailing characters", 1, 5),
    ("trueX", "trailing characters", 1, 5),
    ("1 2", "trailing characters", 1, 3),
    ("[]]", "trailing characters", 1, 3),
    ('"a"\n\n  }', "trailing characters", 3, 3),
    ("1.5.3", "trailing characters", 1, 4),
    ("-0-", "trailing characters", 1, 3),
    ("1e5e", "trailing characters", 1, 4),
    ('"a"\x00', "trailing characters", 1, 4),
    # At the 128th opening bracket, before anything after it is read.
    ("[" * 128, "recursion limit exceeded", 1, 128),
    ("[" * 128 + "]" * 128, "recursion limit exceeded", 1, 128),
    ("[" * 127 + "{", "recursion limit exceeded", 1, 128),
    ('{"a":' * 128, "recursion limit exceeded", 1, 5 * 127 + 1),
    ('[{"extra":' * 64, "recursion limit exceeded", 1, 10 * 63 + 2),
    ("\n" + "[" * 200, "recursion limit exceeded", 2, 128),
    ("[" * 100_000, "recursion limit exceeded", 1, 128),
    # At the first wrong byte.
    ("tru e", "expected ident", 1, 4),
    ("nulx", "expected ident", 1, 4),
    ("fals3", "expected ident", 1, 5),
    ("[tRue]", "expected ident", 1, 3),
    ("tx", "expected ident", 1, 2),
    ('{"a":nule}', "expected ident", 1, 9),
    ("[\n  nulé]", "expected ident", 2, 6),
    ('"\\x"', "invalid escape", 1, 3),
    ('"\\U0041"', "invalid escape", 1, 3),
    ('"\\u12G4"', "invalid escape", 1, 6),
    ('"\\uZZZZ"', "invalid escape", 1, 4),
    ('"ab\\\x01"', "invalid escape", 1, 5),
    ('"\\uD83D\\uDZ00"', "invalid escape", 1, 11),
    ('[\n"\\a"]', "invalid escape", 2, 3),
    ('"é\\é"', "invalid escape", 1, 5),
    ('"\x01"', "control character (\\u0000-\\u001F) found while parsing a string", 1, 2),
    ('"\t"', "control character (\\u0000-\\u001F) found while parsing a string", 1, 2),
    ('"a\nb"', "control character (\\u0000-\\u001F) found while parsing a string", 2, 0),
    ('"\x7f\x1f"', "control character (\\u0000-\\u001F) found while parsing a string", 1, 3),
    ('"a\x00"', "control character (\\u0000-\\u001F) found while parsing a string", 1, 3),
    ('{"a\x00":1}', "control character (\\u0000-\\u001F) found while parsing a string", 1, 4),
    ('["ok",\n "é\x1f"]', "control character (\\u0000-\\u001F) found while parsing a string", 2, 5),
    ('{"x":{"unused":"\r"}}', "control character (\\u0000-\\u001F) found while parsing a string", 1, 17),
    ("01", "invalid number", 1, 2),
    ("-01", "invalid number", 1, 3),
    ("[00]", "invalid number", 1, 3),
    ("- 1", "invalid number", 1, 2),
    ("-a", "invalid number", 1, 2),
    ("-é", "invalid number", 1, 2),
    ("1.e5", "invalid number", 1, 3),
    ("1.]", "invalid number", 1, 3),
    ("1ex", "invalid number", 1, 3),
    ("1e+x", "invalid number", 1, 4),
    ("1E-+5", "invalid number", 1, 4),
    ('{\n"a": 1.5e }', "invalid number", 2, 10),
    # At the last byte read.
    ("1e400", "number out of range", 1, 5),
    ("1e400 x", "number out of range", 1, 5),
    ("[\n-1e309]", "number out of range", 2, 6),
    ("1" + "0" * 309, "number out of range", 1, 310),
    ("1.7976931348623159e308", "number out of range", 1, 22),
    (str(FLOAT_LIMIT), "number out of range", 1, 309),
    ("0.1e2147483648", "number out of range", 1, 14),
    ("1e21474836480000", "number out of range", 1, 12),
    ("-1e9999999999", "number out of range", 1, 13),
    ('{"bold":1e+400}', "number out of range", 1, 14),
    ('"\\uDC00"', "lone leading surrogate in hex escape", 1, 7),
    ('[\n"x\\udfff"]', "lone leading surrogate in hex escape", 2, 8),
    ('"\\uD800\\u0041"', "lone leading surrogate in hex escape", 1, 13),
    ('"\\uD800\\uD800"', "lone leading surrogate in hex escape", 1, 13),
    ('"\\uDBFF\\uE000"', "lone leading surrogate in hex escape", 1, 13),
    ('"\\uD800"', "unexpected end of hex escape", 1, 8),
    ('"\\uD800x"', "unexpected end of hex escape", 1, 8),
    ('"\\uD800\\n"', "unexpected end of hex escape", 1, 9),
    ('"\\uD800\x01"', "unexpected end of hex escape", 1, 8),
    ('"\\uDBFFé"', "unexpected end of hex escape", 1, 8),
    ('[\n"\\ud83d "]', "unexpected end of hex escape", 2, 8),
    # Before these errors, characters stored one (§ é ÿ), two (✓) or four (😀)
    # bytes each in the str: the columns still count UTF-8 bytes.
    ('{"text":"§aé"} x', "trailing characters", 1, 18),
    ('["ÿ", §]', "expected value", 1, 8),
    ('["§é', "EOF while parsing a string", 1, 6),
    ('["✓",\n "✓✓" tru]', "expected `,` or `]`", 2, 11),
    ('{"é":1,"✓":[1 2]}', "expected `,` or `]`", 1, 18),
    ('{"text":"😀"\n,"a":😀}', "expected value", 2, 6),
    ('["😀é✓', "EOF while parsing a string", 1, 11),
    # Four hex digits need four bytes: fewer than four characters may hold them.
    ('"\\u1é', "EOF while parsing a string", 1, 6),
    ('"\\u1é"', "invalid escape", 1, 5),
    ('"\\u✓', "EOF while parsing a string", 1, 6),
    ('"\\u✓"', "invalid escape", 1, 4),
    ('"\\u😀', "invalid escape", 1, 4),
    ('["\\uD800\\u1😀', "invalid escape", 1, 12),
]


@pytest.mark.parametrize("text,message,line,column", ERRORS)
def test_syntax_error_message_and_position(text, message, line, column):
    with pytest.raises(ValueError) as info:
        Rubric.parse_json(text)
    assert str(info.value) == f"invalid JSON: {message} at line {line} column {column}"


@pytest.mark.parametrize("pad", ["", "ÿ", "✓", "😀"])
def test_spans_are_the_same_however_the_str_is_stored(pad):
    # The padding member is dropped; only its character decides how many
    # bytes each character of the str takes.
    text = (
        '{"text":"a\\u2713é","color":"#FF0000","extra":["\\ud83d\\ude00§cx",'
        '{"text":"ÿ\\"","bold":true,"color":"Gold"},{"translate":"\\u00ff✓","color":"blac\\u212A"}],'
        '"pad":"%s"}' % pad
    )
    assert read(text) == [
        ("a✓é", "#FF0000", ""),
        ("😀", "#FF0000", ""),
        ("x", "red", ""),
        ('ÿ"', "gold", "bold"),
        ("ÿ✓", "black", ""),
    ]


COLOUR_VALUES = [
    ("gold", "gold"), ("gold ", None), ("GOLD", "gold"), ("#ABCDEF", "#ABCDEF"), ("#ABCDEF0", None),
    ("#abcdef", "#ABCDEF"), ("red", "red"), ("re", None), ("", None), ("dark_grey", "dark_gray"),
    ("light_purple", "light_purple"), ("light_purple_", None), ("ÿellow", None),
]
# Characters that are not ASCII but end in the byte of a letter.
WIDE_COLOUR_VALUES = {
    "latin-1": [],
    "ucs-2": [("Ţlue", None), ("\uff42lue", None), ("blac\u212a", "black"), ("\u212aold", None)],
    "ucs-4": [("\U00010062lue", None), ("blac\u212a", "black")],
}


@pytest.mark.parametrize("width", WIDE_COLOUR_VALUES)
def test_colour_values_read_alike_however_often_they_come(width):
    values = (COLOUR_VALUES + WIDE_COLOUR_VALUES[width]) * 3
    extra = [{"text": str(i), "color": value} for i, (value, _) in enumerate(values)]
    text = json.dumps({"text": "", "color": "blue", "extra": extra}, ensure_ascii=False)
    assert read(text) == [(str(i), colour or "blue", "") for i, (_, colour) in enumerate(values)]


def test_every_prefix_of_a_valid_text_ends_in_an_eof_error_at_its_end():
    text = (
        '{"text":"a\\u00e9\\uD83D\\uDE00","bold":false,"n":[-1.5e+3,0,true,null],'
        '"extra":[{"translate":"k"}]}'
    )
    Rubric.parse_json(text)
    data = text.encode()
    for k in range(len(data)):
        prefix = data[:k].decode()
        with pytest.raises(ValueError) as info:
            Rubric.parse_json(prefix)
        message = str(info.value)
        assert message.startswith("invalid JSON: EOF while parsing "), prefix
        assert message.endswith(f" at line 1 column {k}"), prefix


# ---------------------------------------------------------------------------
# Writing

def test_writer_worked_example():
    r = build(("A", "gold", "bold"), ('B "q"', "#123456", "italic"), ("C\nD", None))
    assert r.to_json() == (
        '[{"text":""},{"text":"A","color":"gold","bold":true},'
        '{"text":"B \\"q\\"","color":"#123456","italic":true},{"text":"C\\nD"}]'
    )
    assert build(("A", "gold", "bold")).to_json() == '{"text":"A","color":"gold","bold":true}'


@pytest.mark.parametrize("rubric_value,expected", [
    (Rubric(), '{"text":""}'),
    (build(("", None)), '{"text":""}'),
    (build(("x", "dark_red", *FLAG_NAMES)),
     '{"text":"x","color":"dark_red","bold":true,"italic":true,"underlined":true,'
     '"strikethrough":true,"obfuscated":true}'),
    (build(("x", "#FFAA00")), '{"text":"x","color":"#ffaa00"}'),
    (build(("x", "gold")), '{"text":"x","color":"gold"}'),
    (build(("x", None, "obfuscated", "bold")), '{"text":"x","bold":true,"obfuscated":true}'),
    (build(("a\\nb", None)), '{"text":"a\\\\nb"}'),
    (build(("\t\x00\x1f\x7f\u00e9\U0001F600/", None)), '{"text":"\\u0009\\u0000\\u001f\x7f\u00e9\U0001F600/"}'),
    (build(("", None), ("", None)), '[{"text":""},{"text":""},{"text":""}]'),
    (Rubric.parse("§cA§lB"), '[{"text":""},{"text":"A","color":"red"},{"text":"B","color":"red","bold":true}]'),
])
def test_writes_components(rubric_value, expected):
    assert rubric_value.to_json() == expected


ROUND_TRIPS = [
    [('say "hi"', "gold", "bold"), ("back\\slash \\n", "#0a0b0c", "italic")],
    [("line\nfeed\r\n", None, "underlined", "strikethrough"), ("\ttab", "dark_aqua", "obfuscated")],
    [("".join(map(chr, range(0x20))) + "\x7f", "#ffffff", *FLAG_NAMES)],
    [("\\\"\\u0041\"\\", None), ("é\U0001F600\u2028", "light_purple")],
    [("\x00", None), ("a\x00b", "black")],
]


@pytest.mark.parametrize("parts", ROUND_TRIPS)
def test_written_text_reads_back_to_the_same_spans(parts):
    original = build(*parts)
    assert spans(Rubric.parse_json(original.to_json())) == spans(original)


def test_round_trip_keeps_named_and_rgb_apart():
    original = build(("a", "#FF5555"), ("b", "red"))
    back = Rubric.parse_json(original.to_json()).spans()
    assert [s.color.is_named for s in back] == [False, True]
    assert [s.color.rgb for s in back] == [(255, 85, 85), (255, 85, 85)]


def test_empty_spans_disappear_and_coded_text_splits_on_the_way_back():
    original = build(("", "red"), ("§ax§lb", None), ("y", None))
    assert read(original.to_json()) == [("x", "green", ""), ("b", "green", "bold"), ("y", None, "")]


@pytest.mark.parametrize("text,message,line,column", ERRORS)
def test_parse_error_attributes_name_the_message_s_position(text, message, line, column):
    check_parse_error(Rubric.parse_json, text, message, line, column)
    check_parse_error(Rubric.parse_component, text, message, line, column)


def test_parse_error_pickles_with_its_attributes():
    try:
        Rubric.parse_json('[\n  "é", x]')
    except ValueError as error:
        copy = pickle.loads(pickle.dumps(error))
        assert type(copy) is type(error) and str(copy) == str(error) == "invalid JSON: expected value at line 2 column 9"
        assert (copy.msg, copy.doc, copy.pos, copy.lineno, copy.colno) == ("expected value", '[\n  "é", x]', 9, 2, 8)
