"""Components as the game reads them (Rubric.parse_component) and as each game
version reads them back (Rubric.to_component)."""

import collections.abc
import json
import random

import pytest

from rubric import ClickEvent, HoverEvent, Rubric
from test_json import build, spans

S = "\u00a7"

LANG = {
    "chat.type.text": "<%s> %s",
    "chat.type.announcement": "[%s] %s",
    "multiplayer.player.joined": "%s joined the game",
    "death.attack.player": "%1$s was slain by %2$s",
    "key.jump": "Jump",
    "coded": f"{S}cred %s{S} back",
    "percent": "100%% sure",
    "bad": "%d items",
    "stray": "50% off",
    "range": "%2$s only",
}

READS = [
    # Status-ping MOTDs: codes inside text format the rest of that string only.
    (f'{{"text":"{S}6{S}lHypixel {S}cNetwork\\n{S}r{S}bSkyBlock"}}',
     [("Hypixel ", "gold", "bold"), ("Network\n", "red", ""), ("SkyBlock", "aqua", "")]),
    (f'{{"text":"","extra":[{{"text":"Mine","color":"gold","bold":true}},"{S}eplex {S}rback"]}}',
     [("Mine", "gold", "bold"), ("plex ", "yellow", ""), ("back", None, "")]),
    (f'{{"text":"{S}lA","color":"red","extra":["B"]}}', [("A", "red", "bold"), ("B", "red", "")]),
    (f'{{"text":"x{S}cy{S}lz{S}rw{S}","italic":true}}',
     [("x", None, "italic"), ("y", "red", ""), ("z", "red", "bold"), ("w", None, "italic")]),
    (f'{{"text":"{S}qa{S}Lb"}}', [("a", None, ""), ("b", None, "bold")]),
    # A list's first element is the parent of the others.
    ('[{"text":"A","color":"red"},"B",{"text":"C","bold":true}]',
     [("A", "red", ""), ("B", "red", ""), ("C", "red", "bold")]),
    ('[1,true,null,"s"]', [("1", None, ""), ("true", None, ""), ("s", None, "")]),
    # Chat with nested translations.
    ('{"translate":"chat.type.text","with":[{"text":"Steve","color":"gold"},"hi"]}',
     [("<", None, ""), ("Steve", "gold", ""), ("> ", None, ""), ("hi", None, "")]),
    ('{"translate":"multiplayer.player.joined","color":"yellow","with":[{"text":"Alex","bold":true}]}',
     [("Alex", "yellow", "bold"), (" joined the game", "yellow", "")]),
    ('{"translate":"chat.type.announcement","italic":true,"with":["Server",'
     '{"translate":"death.attack.player","with":["A",{"text":"B","color":"red"}]}]}',
     [("[", None, "italic"), ("Server", None, "italic"), ("] ", None, "italic"), ("A", None, "italic"),
      (" was slain by ", None, "italic"), ("B", "red", "italic")]),
    ('{"translate":"coded","underlined":true,"with":["X"]}',
     [("red ", "red", ""), ("X", None, "underlined"), ("back", None, "underlined")]),
    ('{"translate":"percent"}', [("100", None, ""), ("%", None, ""), (" sure", None, "")]),
    # Malformed patterns as they stand; without a translation the fallback, else the key.
    ('{"translate":"bad","with":["3"]}', [("%d items", None, "")]),
    ('{"translate":"stray"}', [("50% off", None, "")]),
    ('{"translate":"range","with":["x"]}', [("%2$s only", None, "")]),
    ('{"translate":"nope","fallback":"Hi %s","with":["you"]}', [("Hi ", None, ""), ("you", None, "")]),
    ('{"translate":"nope","with":["you"]}', [("nope", None, "")]),
    # Keybind, score, selector, nbt and `type`.
    ('{"keybind":"key.jump"}', [("Jump", None, "")]),
    ('{"keybind":"key.sneak","color":"gray"}', [("key.sneak", "gray", "")]),
    ('{"score":{"name":"@s","objective":"kills","value":"12"}}', [("12", None, "")]),
    ('{"score":{"name":"@s","objective":"kills"},"extra":["!"]}', [("!", None, "")]),
    ('{"selector":"@a[distance=..5]"}', [("@a[distance=..5]", None, "")]),
    ('{"nbt":"Inventory[0]","entity":"@s"}', [("Inventory[0]", None, "")]),
    ('{"type":"keybind","text":"no","keybind":"key.jump"}', [("Jump", None, "")]),
    ('{"text":"t","translate":"key.jump"}', [("t", None, "")]),
    # What parse_json reads otherwise, met late in a component that starts as
    # parse_json reads it alike.
    ('{"text":"a","extra":["b",["c",{"text":"d","bold":false}],[{"text":"e","bold":true},"f"]]}',
     [("a", None, ""), ("b", None, ""), ("c", None, ""), ("d", None, ""), ("e", None, "bold"), ("f", None, "bold")]),
    ('{"text":"","bold":true,"extra":[[{"text":"a","bold":false},"b"],"c"]}',
     [("a", None, ""), ("b", None, ""), ("c", None, "bold")]),
    ('{"text":"p","extra":[{"text":"x","color":"red"},{"text":"\\u00a7ly"}]}',
     [("p", None, ""), ("x", "red", ""), ("y", None, "bold")]),
    ('{"text":"a","extra":[{"text":"b","color":"red"},{"text":5}]}', [("a", None, ""), ("b", "red", ""), ("5", None, "")]),
    # Flags as the game reads them: a number by its byte value (1.20.3's
    # codecs), the strings "true" and "false" in any case (earlier versions).
    ('[{"text":"a","bold":1},{"text":"b","bold":256},{"text":"c","bold":1.5},{"text":"d","bold":0.5},'
     '{"text":"e","bold":-1},{"text":"f","bold":"TRUE"},{"text":"g","bold":"yes"}]',
     [("a", None, "bold"), ("b", None, ""), ("c", None, "bold"), ("d", None, ""), ("e", None, "bold"),
      ("f", None, "bold"), ("g", None, "bold")]),  # "yes" is no flag: g inherits a's bold
    ('{"text":"","italic":true,"extra":[{"text":"a","italic":"False"},{"text":"b","italic":"no"},'
     '{"text":"c","italic":0},{"text":"d","italic":3e9}]}',
     [("a", None, ""), ("b", None, "italic"), ("c", None, ""), ("d", None, "italic")]),
    # A number or boolean given as text shows as its JSON text, as games
    # before 1.20.3 read it; null is no text. In each width of storage.
    ('[{"text":true}]', [("true", None, "")]),
    ('{"text":false,"extra":[{"text":null},{"text":1.50},true]}', [("false", None, ""), ("1.50", None, ""), ("true", None, "")]),
    ('[{"text":true},"\u00e9\u4e2d"]', [("true", None, ""), ("\u00e9\u4e2d", None, "")]),
    ('[{"text":true},"\U0001F600"]', [("true", None, ""), ("\U0001F600", None, "")]),
]


@pytest.mark.parametrize("text,expected", READS)
def test_components_read_by_the_game_rules(text, expected):
    assert spans(Rubric.parse_component(text, lang=LANG)) == expected


AS_PARSE_JSON = [
    '{"text":"A","color":"gold","bold":true,"extra":["B",{"text":"C","color":"#00ff00","bold":false}]}',
    '{"text":"","extra":[{"text":"a","color":"GREY"},{"text":"b","color":"nope","italic":true,"italic":false}]}',
    '["a",["b",{"text":"c"}],{"extra":["d"]}]',
    '{"translate":"item.sword","color":"red","extra":[{"text":"\\u00e9\\ud83d\\ude00","obfuscated":true}]}',
    '  {"text" : "x" , "color" : "#123456" }  ',
]


@pytest.mark.parametrize("text", AS_PARSE_JSON)
def test_what_parse_json_reads_reads_alike(text):
    assert spans(Rubric.parse_component(text)) == spans(Rubric.parse_json(text))


@pytest.mark.parametrize("text", ['{"text":"a",}', '["a" "b"]', "", '{"text":"\\ud800"}', "1e999", "[" * 128,
                                  '{"a":1}x', '{"text":tru}', '"\\x"', "[-]", '{"a" 1}'])
def test_syntax_errors_are_parse_json_s(text):
    with pytest.raises(ValueError) as ours:
        Rubric.parse_component(text)
    with pytest.raises(ValueError) as theirs:
        Rubric.parse_json(text)
    assert str(ours.value) == str(theirs.value)


def doubling(levels, innermost='"x"'):
    for _ in range(levels):
        innermost = '{"translate":"%1$s%1$s","with":[' + innermost + "]}"
    return innermost


@pytest.mark.parametrize("innermost", ['"x"', '""'])
def test_expansion_is_bounded(innermost):
    with pytest.raises(ValueError, match=r"^component expands to more than 1048576 bytes or spans$"):
        Rubric.parse_component(doubling(60, innermost))
    assert len(Rubric.parse_component(doubling(12)).spans()) == 4096


class CountingLang(collections.abc.Mapping):
    """A language file that records which keys were looked up and refuses to be copied."""

    def __init__(self, data):
        self.data, self.asked = data, []

    def __getitem__(self, key):
        self.asked.append(key)
        return self.data[key]

    def __len__(self):
        raise AssertionError("the whole mapping was read")

    def __iter__(self):
        raise AssertionError("the whole mapping was read")


def test_lang_is_looked_up_key_by_key():
    lang = CountingLang(dict(LANG, **{f"filler.{i}": "x" for i in range(7000)}))
    text = '{"translate":"chat.type.text","with":[{"keybind":"key.jump"},{"translate":"missing"}]}'
    assert Rubric.parse_component(text, lang=lang).plain_text() == "<Jump> missing"
    assert lang.asked == ["chat.type.text", "key.jump", "missing"]


def test_lang_may_read_components_itself():
    class Nested(collections.abc.Mapping):
        def __getitem__(self, key):
            return Rubric.parse_component('{"translate":"inner","fallback":"%s!","with":["' + key + '"]}').plain_text()

        __len__ = __iter__ = None

    r = Rubric.parse_component('["a",{"translate":"k1"},{"translate":"k2"}]', lang=Nested())
    assert r.plain_text() == "ak1!k2!"


def test_lang_errors():
    with pytest.raises(TypeError, match="^lang values must be str, not 'int'$"):
        Rubric.parse_component('{"translate":"a"}', lang={"a": 5})
    with pytest.raises(TypeError, match="^argument 'lang': 'list' object cannot be converted to 'Mapping'$"):
        Rubric.parse_component('{"translate":"a"}', lang=["a"])

    class Broken(collections.abc.Mapping):
        def __getitem__(self, key):
            raise ZeroDivisionError(key)

        __len__ = __iter__ = None

    with pytest.raises(ZeroDivisionError, match="^a$"):
        Rubric.parse_component('{"translate":"a"}', lang=Broken())
    # No translate, no lookup: the broken mapping is never asked.
    assert Rubric.parse_component('"x"', lang=Broken()).plain_text() == "x"


def attributes(r, shadows=True):
    """Spans with their attributes: (text, colour, flags, font, insertion,
    click, hover, shadow colour); a show_text hover as its own such list."""
    out = []
    for (text, colour, flags), s in zip(spans(r), r.spans()):
        click = s.click and (s.click.action, s.click.value)
        hover = s.hover and (s.hover.action, attributes(s.hover.value, shadows)
                             if isinstance(s.hover.value, Rubric) else s.hover.value)
        out.append((text, colour, flags, s.font, s.insertion, click, hover, s.shadow_color if shadows else None))
    return out


UUID = "0b8e7a8f-1d8d-4b5f-8a7e-1c2d3e4f5a6b"
STEVE = f'{{"id":"minecraft:player","uuid":"{UUID}","name":{{"text":"Steve"}}}}'
SWORD = '{"id":"minecraft:diamond_sword","components":{"minecraft:damage":5}}'

EVENTS = [
    # Chat as servers send it: the sender's name carries insertion, click and hover.
    ('{"translate":"chat.type.text","with":[{"text":"Steve","insertion":"Steve",'
     '"clickEvent":{"action":"suggest_command","value":"/tell Steve "},'
     '"hoverEvent":{"action":"show_entity","contents":{"type":"player","id":"' + UUID.upper() + '",'
     '"name":{"text":"Steve"}}}},"hi"]}',
     [("<", None, "", None, None, None, None, None),
      ("Steve", None, "", None, "Steve", ("suggest_command", "/tell Steve "), ("show_entity", STEVE), None),
      ("> ", None, "", None, None, None, None, None), ("hi", None, "", None, None, None, None, None)]),
    # The 1.21.5 shapes of the same events give the same attributes.
    ('{"text":"Steve","hover_event":{"action":"show_entity","id":"minecraft:player","uuid":"' + UUID + '",'
     '"name":{"text":"Steve"}},"click_event":{"action":"suggest_command","command":"/tell Steve "}}',
     [("Steve", None, "", None, None, ("suggest_command", "/tell Steve "), ("show_entity", STEVE), None)]),
    ('{"text":"i","hoverEvent":{"action":"show_item","contents":{"id":"diamond_sword","count":1,'
     '"components":{"minecraft:damage":5}}}}', [("i", None, "", None, None, None, ("show_item", SWORD), None)]),
    ('{"text":"i","hover_event":{"action":"show_item","id":"minecraft:diamond_sword",'
     '"components":{"minecraft:damage":5}}}', [("i", None, "", None, None, None, ("show_item", SWORD), None)]),
    # Children inherit events, font and shadow colour; a child's own replace them.
    ('{"text":"a","color":"gold","font":"minecraft:alt","shadow_color":-16777216,'
     '"click_event":{"action":"open_url","url":"https://example.com"},'
     '"hover_event":{"action":"show_text","value":{"text":"tip","bold":true}},'
     '"extra":["b",{"text":"c","font":"uniform","click_event":{"action":"change_page","page":3}}]}',
     [("a", "gold", "", "minecraft:alt", None, ("open_url", "https://example.com"),
       ("show_text", [("tip", None, "bold", None, None, None, None, None)]), (0, 0, 0, 255)),
      ("b", "gold", "", "minecraft:alt", None, ("open_url", "https://example.com"),
       ("show_text", [("tip", None, "bold", None, None, None, None, None)]), (0, 0, 0, 255)),
      ("c", "gold", "", "uniform", None, ("change_page", "3"),
       ("show_text", [("tip", None, "bold", None, None, None, None, None)]), (0, 0, 0, 255))]),
    ('{"text":"s","shadow_color":[1.0,0.5,0,0.25],"hoverEvent":{"action":"show_text","value":"old"}}',
     [("s", None, "", None, None, None, ("show_text", [("old", None, "", None, None, None, None, None)]),
       (255, 127, 0, 63))]),
    # Before 1.16 an item or entity is SNBT in `value` (a string or a component's text).
    ('{"text":"s","hoverEvent":{"action":"show_item","value":"{id:stone,Count:3b,tag:{Damage:2}}"}}',
     [("s", None, "", None, None, None, ("show_item", '{"id":"minecraft:stone","count":3,"tag":"{Damage:2}"}'), None)]),
    ('{"text":"s","hoverEvent":{"action":"show_item","value":[{"text":"{id:\\"minecraft:stone\\",Count:1b}"}]}}',
     [("s", None, "", None, None, None, ("show_item", '{"id":"minecraft:stone"}'), None)]),
    ('{"text":"e","hoverEvent":{"action":"show_entity","value":"{type:pig,id:\\"' + UUID.upper() + '\\",'
     'name:\\"{\\\\\\"text\\\\\\":\\\\\\"Bob\\\\\\"}\\"}"}}',
     [("e", None, "", None, None, None, ("show_entity", '{"id":"minecraft:pig","uuid":"' + UUID + '","name":{"text":"Bob"}}'),
       None)]),
    ('{"text":"s","hoverEvent":{"action":"show_item","value":"not {SNBT"}}',
     [("s", None, "", None, None, None, ("show_item", "not {SNBT"), None)]),
]


@pytest.mark.parametrize("text,expected", EVENTS)
def test_events_fonts_and_shadows(text, expected):
    assert attributes(Rubric.parse_component(text, lang=LANG)) == expected


# ---------------------------------------------------------------------------
# Writing

# The reader runs over the str's own units; Latin-1, UCS-2 and UCS-4 text
# reads as its form with every non-ASCII character escaped (plain ASCII text).
WIDE = ["\u00e9", "\u2713", "\U0001f600"]
WIDE_TEXTS = [t for t, _ in EVENTS] + AS_PARSE_JSON + [
    '{"text":"<w>\\n<w>","color":"red","extra":[{"text":"<w>","hoverEvent":{"action":"show_text","value":"<w>x"}}]}',
    '{"translate":"<w>%s","with":["<w>",1.5,{"text":"\\u00e9<w>","color":"#00ff00"}],"insertion":"<w>"}',
    '{"text":"\u00a7c<w>a\u00a7lb","font":"<w>"}',
    '{"<w>":"x","text":"y","t\\u0065xt":"z","score":{"value":"<w>"}}',
    '{"text":"x","clickEvent":{"action":"open_url","value":"<w>"},"shadow_color":-1e3}',
]


@pytest.mark.parametrize("wide", WIDE)
@pytest.mark.parametrize("text", WIDE_TEXTS)
def test_every_width_reads_alike(text, wide):
    text = text.replace('"text":"', '"text":"<w>').replace("<w>", wide)
    escaped = "".join(c if c < "\x80" else json.dumps(c)[1:-1] for c in text)
    assert attributes(Rubric.parse_component(text, lang=LANG)) == \
        attributes(Rubric.parse_component(escaped, lang=LANG))


@pytest.mark.parametrize("wide", WIDE)
@pytest.mark.parametrize("text", ['{"text":"<w>",}', '["<w>"\n "<w>" x]', '{"text":"<w>\\u12"}',
                                  '{"<w>":1,"a":<w>}', '"<w>\\ud800\\u<w>"', '[1,"<w>"]]', '"<w>'])
def test_every_width_errs_as_parse_json(text, wide):
    text = text.replace("<w>", wide)
    with pytest.raises(ValueError) as ours:
        Rubric.parse_component(text)
    with pytest.raises(ValueError) as theirs:
        Rubric.parse_json(text)
    assert str(ours.value) == str(theirs.value)


# #FF4500 is gold before 1.16, as Paper sends it (red by RGB distance).
RGB_SPAN = build(("x", "#FA5050", "bold"), ("y", "aqua"), ("z", "#FF4500"))


@pytest.mark.parametrize("version,expected", [
    ("1.8", '[{"text":""},{"text":"x","color":"red","bold":true},{"text":"y","color":"aqua"},'
            '{"text":"z","color":"gold"}]'),
    ("1.15.2", '[{"text":""},{"text":"x","color":"red","bold":true},{"text":"y","color":"aqua"},'
               '{"text":"z","color":"gold"}]'),
    ("1.16", '[{"text":""},{"text":"x","color":"#FA5050","bold":true},{"text":"y","color":"aqua"},'
             '{"text":"z","color":"#FF4500"}]'),
    ("1.21.5", '[{"text":""},{"text":"x","color":"#FA5050","bold":true},{"text":"y","color":"aqua"},'
               '{"text":"z","color":"#FF4500"}]'),
])
def test_colours_by_version(version, expected):
    assert RGB_SPAN.to_component(version=version) == expected


@pytest.mark.parametrize("version", ["1.7.10", "1.21.12", "1.22", "2.0", "", "1", "1.21.5.1", "1.x", " 1.16", "26.1"])
def test_unknown_versions(version):
    with pytest.raises(ValueError, match=f"^version must be a game version from 1.8 to 1.21.11, not '{version}'$"):
        RGB_SPAN.to_component(version=version)


def random_rubric(rng):
    texts = ["a", "Hello", "\u4e2d\u6587", "\U0001F600!", 'quote" back\\slash', "tab\tnl\n", "50%", "%s"]
    parts = []
    for _ in range(rng.randint(0, 5)):
        colour = rng.choice([None, rng.choice(["red", "gold", "dark_gray"]), "#%06X" % rng.randrange(1 << 24)])
        flags = [f for f in ("bold", "italic", "underlined", "strikethrough", "obfuscated") if rng.random() < 0.3]
        parts.append((rng.choice(texts), colour, *flags))
    return build(*parts)


# Hover contents in the form the reader gives them, by action.
HOVERS = {
    "show_item": ['{"id":"minecraft:stone"}', '{"id":"minecraft:stone","count":5,"components":{"a":[1,2.5]}}',
                  "legacy text, kept"],
    "show_entity": [f'{{"id":"minecraft:pig","uuid":"{UUID}","name":{{"text":"P"}}}}', '{"id":"minecraft:pig"}'],
    "show_achievement": ['{"x":[1,{"y":null}]}', "achievement.openInventory"],
}


def random_attributed(rng, depth=0):
    """Spans through the span builder, with every kind of attribute."""
    texts = ["a", "Hello", "\u4e2d\u6587", "\U0001F600!", 'quote" back\\slash', "tab\tnl\n", "50%", "%s"]
    b = None
    for _ in range(rng.randint(1, 4)):
        text = rng.choice(texts)
        b = Rubric().span(text) if b is None else b.then(text)
        if rng.random() < 0.6:
            b = b.color(rng.choice(["red", "dark_gray", "#%06X" % rng.randrange(1 << 24)]))
        for flag in ("bold", "italic", "underlined", "strikethrough", "obfuscated"):
            if rng.random() < 0.3:
                b = getattr(b, flag)()
        if rng.random() < 0.5:
            b = b.font(rng.choice(["minecraft:alt", "uniform"]))
        if rng.random() < 0.3:
            b = b.insertion(rng.choice(texts))
        if rng.random() < 0.5:
            b = b.shadow_color(tuple(rng.randrange(256) for _ in range(4)))
        if rng.random() < 0.5:
            b = b.click(ClickEvent(rng.choice(["open_url", "run_command", "change_page", "copy_to_clipboard", "custom"]),
                                   rng.choice(["https://example.com/?a=\"1\"", "/help", "7", "07"])))
        if rng.random() < 0.5:
            if depth < 2 and rng.random() < 0.4:
                b = b.hover(HoverEvent("show_text", random_attributed(rng, depth + 1)))
            else:
                action = rng.choice(sorted(HOVERS))
                b = b.hover(HoverEvent(action, rng.choice(HOVERS[action])))
    return b.build()


def test_written_components_read_back():
    rng = random.Random(15)
    versions = ("1.16", "1.20.4", "1.21.4", "1.21.5", "1.21.11")
    for _ in range(300):
        r = random_rubric(rng)
        for version in versions:
            assert spans(Rubric.parse_component(r.to_component(version=version))) == spans(r), version
    for _ in range(300):
        r = random_attributed(rng)
        for version in versions:
            # Shadow colours are written from 1.21.4 on.
            shadows = version not in ("1.16", "1.20.4")
            back = Rubric.parse_component(r.to_component(version=version))
            assert attributes(back, shadows) == attributes(r, shadows), (version, r.to_component(version=version))
    assert Rubric().to_component() == '{"text":""}'


def test_event_shapes_by_version():
    r = (Rubric().span("x").click(ClickEvent("change_page", "2")).shadow_color((1, 2, 3, 255))
         .hover(HoverEvent("show_entity", '{"id":"minecraft:pig","uuid":"u"}')).build())
    assert r.to_component(version="1.16") == (
        '{"text":"x","clickEvent":{"action":"change_page","value":"2"},'
        '"hoverEvent":{"action":"show_entity","contents":{"type":"minecraft:pig","id":"u"}}}')
    assert r.to_component(version="1.21.4") == (
        '{"text":"x","shadow_color":-16711165,"clickEvent":{"action":"change_page","value":"2"},'
        '"hoverEvent":{"action":"show_entity","contents":{"type":"minecraft:pig","id":"u"}}}')
    assert r.to_component() == (
        '{"text":"x","shadow_color":-16711165,"click_event":{"action":"change_page","page":2},'
        '"hover_event":{"action":"show_entity","id":"minecraft:pig","uuid":"u"}}')


@pytest.mark.parametrize("hover,value", [
    (HoverEvent("show_item", '{"id":"minecraft:stone","count":3,"tag":"{display:{Name:\'{\\"text\\":\\"Rock\\"}\'}}"}'),
     r'{id:\"minecraft:stone\",Count:3b,tag:{display:{Name:\"{\\\"text\\\":\\\"Rock\\\"}\"}}}'),
    (HoverEvent("show_item", '{"id":"minecraft:diamond_sword","components":{"minecraft:damage":5}}'),
     r'{id:\"minecraft:diamond_sword\",Count:1b}'),
    (HoverEvent("show_entity", '{"id":"minecraft:pig","uuid":"' + UUID + '","name":{"text":"Bob"}}'),
     r'{type:\"minecraft:pig\",id:\"' + UUID + r'\",name:\"{\\\"text\\\":\\\"Bob\\\"}\"}'),
])
def test_items_and_entities_before_1_16_are_snbt_in_value(hover, value):
    # Those games read an item's or entity's `value` as SNBT, its count a byte
    # that must be there and its name JSON text; the reader makes the same
    # contents of it again (less what those games cannot hold).
    r = Rubric().span("x").hover(hover).build()
    written = r.to_component(version="1.12")
    assert written == '{"text":"x","hoverEvent":{"action":"' + hover.action + '","value":"' + value + '"}}'
    back = Rubric.parse_component(written)[0].hover.value
    assert back == hover.value or "components" in hover.value


# Components whose attributes a writer could repeat on every span: parents
# holding them over many children, in the shapes that defeat grouping by
# whole attribute sets.
BIG = "x" * 5000
TIP = {"action": "show_text", "contents": {"text": "tip " * 500, "color": "gold"}}
CLICK = {"action": "open_url", "value": "https://example.com/" + "p" * 1000}


def few_formatted(n):
    return [{"text": "c%d" % i, "color": "red"} if i % 3 == 0 else {"text": "b", "bold": True} if i % 5 == 0
            else "t%d" % i for i in range(n)]


def nested_overrides(depth):
    # Each level's value comes back around a child that overrides it.
    if depth == 0:
        return "z"
    return {"text": "", "insertion": BIG + str(depth % 2), "extra": ["a"] * 20 + [nested_overrides(depth - 1)] + ["b"] * 20}


def hover_chain(depth):
    # Spans holding runs of four attributes inside one another, one of them
    # hovered by the same again: grouped at every level, such a text would
    # nest ten deeper a level, past the depth the readers take.
    fields = [("font", "f"), ("insertion", "i"), ("clickEvent", {"action": "run_command", "value": "/c"}),
              ("shadow_color", 1)]
    spans = [dict({"text": "s%d" % k}, **dict(fields[:min(k, 8 - k)])) for k in range(9)]
    if depth:
        spans[4]["hoverEvent"] = {"action": "show_text", "contents": hover_chain(depth - 1)}
    return ["", *spans]


SHARED_SHAPES = {
    "children under a big insertion and hover": {"text": "", "insertion": BIG, "hoverEvent": TIP, "extra": few_formatted(1000)},
    "a list whose head holds them": [{"text": "", "insertion": BIG, "clickEvent": CLICK}, *few_formatted(1000)],
    "nested parents each adding one": {"text": "p", "insertion": BIG, "extra": few_formatted(100) + [
        {"text": "q", "font": "uniform", "extra": few_formatted(100) + [
            {"text": "r", "clickEvent": CLICK, "extra": few_formatted(100) + [
                {"text": "s", "hoverEvent": TIP, "extra": few_formatted(100) + [
                    {"text": "t", "shadow_color": -1, "extra": few_formatted(100)}] + few_formatted(100)}]}]}]},
    "alternating sets": {"text": "", "insertion": BIG, "hoverEvent": TIP,
                         "extra": [{"text": "f", "font": "uniform"} if i % 2 else "n" for i in range(1000)]},
    "children overriding it": {"text": "", "insertion": BIG, "clickEvent": CLICK,
                               "extra": [{"text": "o", "insertion": "own"} if i % 2 else "n" for i in range(1000)]},
    "overrides nested deep": nested_overrides(20),
    "a shared hover whose text shares one": {"text": "", "hoverEvent": {
        "action": "show_text", "contents": {"text": "", "insertion": BIG, "extra": few_formatted(100)}},
        "extra": few_formatted(100)},
    "a hover across a change of insertion": [{"text": "", "insertion": "i"}, "a", {
        "text": "b", "hoverEvent": {"action": "show_text", "contents": ["", *["h"] * 3000]},
        "extra": [{"text": "c", "insertion": "j"}]}],
    "a long font over runs of a long insertion": {"text": "", "font": "minecraft:alt", "extra": [[
        {"text": "a", "font": "uniform", "insertion": BIG}, [{"text": "b", "font": "minecraft:alt", "insertion": "b"}, *[[
            {"text": "c", "font": BIG + "f", "insertion": "a", "clickEvent": CLICK},
            [{"text": "", "insertion": BIG}, *["d"] * 30], "e"]] * 30, "f", "g"]]]},
    "hovers nested to the readers' depth": hover_chain(39),
    "such hovers on one of them": {"text": "", "insertion": BIG, "extra": few_formatted(1000) + [
        {"text": "d", "hoverEvent": {"action": "show_text", "contents": hover_chain(39)}}]},
    "such hovers over them": {"text": "", "hoverEvent": {"action": "show_text", "contents": hover_chain(39)},
                              "extra": [{"text": "", "insertion": BIG, "extra": few_formatted(100)}, "last"]},
}


@pytest.mark.parametrize("shape", SHARED_SHAPES.values(), ids=SHARED_SHAPES.keys())
def test_shared_attributes_are_written_once(shape):
    text = json.dumps(shape, separators=(",", ":"))
    r = Rubric.parse_component(text)
    bound = 4 * len(text) + 2 * len(r.plain_text().encode()) + 1024
    for version in ("1.8", "1.16", "1.20.3", "1.21.5"):
        written = r.to_component(version=version)
        assert len(written) <= bound, version
        if version != "1.8":
            shadows = version == "1.21.5"
            assert attributes(Rubric.parse_component(written), shadows) == attributes(r, shadows), version
        if version in ("1.20.3", "1.21.5"):
            snbt = r.to_snbt(version=version)
            assert len(snbt) <= bound, version
            assert attributes(Rubric.parse_snbt(snbt), shadows) == attributes(r, shadows), version


@pytest.mark.parametrize("levels", [6, 12])
def test_an_argument_used_again_is_written_within_the_limit(levels):
    # Each use of the argument stands between other text, so a writer states
    # its attributes again: the reader counts them, and refuses a component
    # whose writing would pass the expansion limit.
    text = '{"text":"x","insertion":"%s"}' % ("i" * 5000)
    for _ in range(levels):
        text = '{"translate":"%%1$s - %%1$s","with":[%s]}' % text
    limit = max(1 << 20, 32 * len(text))
    try:
        r = Rubric.parse_component(text)
    except ValueError as e:
        assert levels == 12 and str(e) == f"component expands to more than {limit} bytes or spans"
        return
    assert levels == 6
    for written in (r.to_component(), r.to_component(version="1.16"), r.to_snbt(), r.to_html()):
        assert len(written) <= limit


@pytest.mark.parametrize("text,expected", [
    # One set over every span: the tree is the group.
    ('{"text":"","insertion":"i","extra":["a",{"text":"b","color":"red"},{"text":"c","bold":true}]}',
     '{"text":"","insertion":"i","extra":[{"text":"a"},{"text":"b","color":"red"},{"text":"c","bold":true}]}'),
    # A group among spans of their own; colour and flags stay on each span.
    ('[{"text":"a","color":"gold"},{"text":"b","insertion":"i","extra":["c"]},"d"]',
     '[{"text":""},{"text":"a","color":"gold"},{"text":"","insertion":"i","extra":[{"text":"b","color":"gold"},'
     '{"text":"c","color":"gold"}]},{"text":"d","color":"gold"}]'),
    # A value that comes back around an override is stated once; the font
    # of a lone span stays on it.
    ('{"text":"","insertion":"i","extra":["a",{"text":"b","insertion":"j"},{"text":"c","font":"uniform"}]}',
     '{"text":"","insertion":"i","extra":[{"text":"a"},{"text":"b","insertion":"j"},{"text":"c","font":"uniform"}]}'),
])
def test_spans_sharing_attributes_sit_in_a_group(text, expected):
    assert Rubric.parse_component(text).to_component() == expected
