"""What the tests, the atheris targets and the load check know about the
module's surface: one model shared by all three.

Every entry point is found by looking at the module itself (``__all__``, the
classes' members and their text signatures), so a function or method added to
the module is driven without an edit here. What a parameter should receive is
told by its name (``GOOD``), and the results are checked against the rules
the module promises (the ``check_*`` functions).
"""

import ast
import inspect
import math

import rubric

SECTION = "\u00a7"
# Exceptions that a call may raise on bad arguments: the binding layer's
# TypeError and OverflowError, UnicodeEncodeError for a str that UTF-8 cannot
# hold, RuntimeError for a refused borrow, and parse_json's ValueError.
BINDING_ERRORS = (TypeError, OverflowError, UnicodeEncodeError, RuntimeError)


class Entry:
    """One callable of the module: a function, a static method, an instance
    method, a getter or a constructor, with its parameter names."""

    def __init__(self, name, kind, owner, params, call, options=None):
        self.name = name      # "Rubric.parse", "render", "Span.text", ...
        self.kind = kind      # "function", "static", "method", "getter", "constructor"
        self.owner = owner    # the class, or None
        self.params = params  # positional parameter names, without self
        self.call = call      # call(receiver, *args, **kwargs)
        self.options = options or {}  # keyword-only parameters: their defaults

    def __repr__(self):
        return f"<{self.kind} {self.name}({', '.join(self.params)})>"


def _entries(signature):
    inner = (signature or "()").strip()[1:-1]
    return [p.strip() for p in inner.split(",") if p.strip()]


def _star(names):
    """Where the keyword-only parameters start: at a bare "*" or at "*args"."""
    return next((i for i, n in enumerate(names) if n.startswith("*") and not n.startswith("**")), None)


def _params(signature):
    """The required parameters that may be passed by position (keyword-only
    options with defaults follow a "*" or "*args" and are left to their own tests)."""
    names = _entries(signature)
    star = _star(names)
    if star is not None:
        names = names[:star]
    return [n for n in names if n not in ("$self", "$type", "/") and "=" not in n]


# Parameters for which None is a value (an optional), not a wrong type.
NONE_ACCEPTED = {("LayoutOptions.with_obfuscation", "seed"), ("Rubric.parse_component", "lang"),
                 ("Rubric.parse_snbt", "lang"), ("Rubric.parse_markdown", "mentions")}


def _options(signature):
    """The keyword-only parameters after a bare `*` or `*args`, with their defaults."""
    names = _entries(signature)
    star = _star(names)
    if star is None:
        return {}
    return {name: ast.literal_eval(default)
            for name, default in (n.split("=", 1) for n in names[star + 1:])}


def _surface():
    """(name, object) of every public name but the exceptions the module
    raises, which are no entry points."""
    return [(n, getattr(rubric, n)) for n in rubric.__all__
            if not (isinstance(getattr(rubric, n), type) and issubclass(getattr(rubric, n), BaseException))]


def classes():
    """The module's classes, in registration order."""
    return [obj for _, obj in _surface() if isinstance(obj, type)]


def entries():
    """Every entry point, in registration order."""
    out = []
    for name, obj in _surface():
        if not isinstance(obj, type):
            out.append(Entry(name, "function", None, _params(obj.__text_signature__),
                             lambda _self, *a, _f=obj, **k: _f(*a, **k)))
            continue
        cls = obj
        out.append(Entry(f"{name}()", "constructor", cls, _params(cls.__text_signature__),
                         lambda _self, *a, _c=cls, **k: _c(*a, **k)))
        for attr, member in vars(cls).items():
            if attr.startswith("__"):
                continue
            qual = f"{name}.{attr}"
            if isinstance(member, staticmethod):
                fn = getattr(cls, attr)
                out.append(Entry(qual, "static", cls, _params(fn.__text_signature__),
                                 lambda _self, *a, _f=fn, **k: _f(*a, **k), _options(fn.__text_signature__)))
            elif inspect.ismethoddescriptor(member) and callable(member):
                out.append(Entry(qual, "method", cls, _params(member.__text_signature__),
                                 lambda self, *a, _m=member, **k: _m(self, *a, **k),
                                 _options(member.__text_signature__)))
            elif inspect.isgetsetdescriptor(member):
                out.append(Entry(qual, "getter", cls, [],
                                 lambda self, _g=member: _g.__get__(self)))
        for special in ("__repr__", "__str__", "__len__", "__int__", "__eq__", "__ne__", "__lt__", "__getitem__",
                        "__add__", "__iter__", "__reduce__"):
            if special in vars(cls):
                slot = vars(cls)[special]
                params = ["value"] if special in ("__eq__", "__ne__", "__lt__", "__getitem__", "__add__") else []
                out.append(Entry(f"{name}.{special}", "special", cls, params,
                                 lambda self, *a, _s=slot, **k: _s(self, *a, **k)))
    return out


def instance_of(cls, text="\u00a7cHi \u00a7lthere"):
    """A fresh instance of one of the module's classes."""
    text = text.encode("utf-8", "replace").decode("utf-8")
    if cls is rubric.Rubric:
        return rubric.Rubric.parse(text)
    if cls is rubric.SpanBuilder:
        return rubric.Rubric.parse(text).span("x")
    if cls is rubric.Span:
        return rubric.Rubric.parse("\u00a7cx").spans()[0]
    if cls is rubric.Color:
        return rubric.Rubric.parse("\u00a7cx").spans()[0].color
    if cls is rubric.Style:
        return rubric.Rubric.parse("\u00a7lx").spans()[0].style
    if cls is rubric.FontFamily:
        return rubric.FontFamily.Enchanting
    if cls is rubric.FontSystem:
        return rubric.FontSystem.modern()
    if cls is rubric.GameFonts:
        return rubric.GameFonts.modern()
    if cls is rubric.LayoutOptions:
        return rubric.LayoutOptions(16.0).with_shadow(True)
    if cls is rubric.ClickEvent:
        return rubric.ClickEvent("open_url", "https://example.com")
    if cls is rubric.HoverEvent:
        return rubric.HoverEvent("show_text", rubric.Rubric.parse(text))
    if cls is rubric.RenderResult:
        return rubric.render(rubric.FontSystem.modern(), rubric.Rubric.parse(text), 8, 4,
                             rubric.LayoutOptions(8.0))
    raise LookupError(f"no instance recipe for {cls.__name__}")


# A well-typed value for each parameter name used by the module.
GOOD = {
    "text": lambda: "\u00a7aHello \u00a7lworld",
    "json": lambda: '{"text":"a","color":"gold"}',
    "other": lambda: rubric.Rubric.parse("b"),
    "color": lambda: "gold",
    "size": lambda: 12.0,
    "width": lambda: 8,
    "height": lambda: 4,
    "spacing": lambda: 1.0,
    "shadow": lambda: True,
    "align": lambda: "center",
    "family": lambda: rubric.FontFamily.Illager,
    "font_system": lambda: rubric.FontSystem.legacy(),
    "options": lambda: rubric.LayoutOptions(10.0),
    "value": lambda: 1,
    "on": lambda: True,
    "seed": lambda: 7,
    "padding": lambda: 2,
    "background": lambda: (0, 0, 0, 144),
    "r": lambda: 255,
    "g": lambda: 170,
    "b": lambda: 0,
    "name": lambda: "A \u00a7cServer",
    "motd": lambda: rubric.Rubric.parse("\u00a7aWelcome\nline two"),
    "action": lambda: "show_text",
    "event": lambda: rubric.ClickEvent("copy_to_clipboard", "x"),
}


# Where a parameter name means something else for one entry point.
GOOD_FOR = {
    ("render", "text"): lambda: rubric.Rubric.parse("\u00a7cRed \u00a7lbold\nline two"),
    ("render_fit", "text"): lambda: rubric.Rubric.parse("\u00a7cRed \u00a7n\u00a7kbold"),
    ("render_tooltip", "text"): lambda: rubric.Rubric.parse("\u00a7bSword\n\u00a79Sharpness"),
    ("measure_layout", "text"): lambda: rubric.Rubric.parse("\u00a7cRed \u00a7n\u00a7kbold"),
    ("FontSystem.measure_rubric", "text"): lambda: rubric.Rubric.parse("\u00a7cRed \u00a7lbold"),
    ("LayoutOptions.with_max_width", "width"): lambda: 40.0,
    ("GameFonts.wrap", "width"): lambda: 40,
    ("ClickEvent()", "action"): lambda: "run_command",
    ("ClickEvent()", "value"): lambda: "/say hi",
    ("HoverEvent()", "value"): lambda: rubric.Rubric.parse("\u00a7bTip"),
    ("SpanBuilder.font", "name"): lambda: "minecraft:alt",
    ("SpanBuilder.hover", "event"): lambda: rubric.HoverEvent("show_item", '{"id":"minecraft:stone"}'),
    ("SpanBuilder.shadow_color", "color"): lambda: (255, 0, 0, 128),
    ("Rubric.parse_component", "text"): lambda: '{"translate":"chat.type.text","with":["Steve","\u00a7ahi"]}',
    ("Rubric.parse_snbt", "text"): lambda: "{translate:'chat.type.text',with:[Steve,'\u00a7ahi',{text:x,bold:1b}]}",
    ("Rubric.parse_markdown", "text"): lambda: "**gg** <@1> ||spoiler|| [vote](https://example.org/vote)",
}


def good(entry_name, param):
    return GOOD_FOR.get((entry_name, param), GOOD[param])()


def summary(value):
    """What a result says, as plain values that compare by content: the
    module's objects compare by identity, so two equal results are told apart
    only by what they hold (a SpanBuilder is built, LayoutOptions render)."""
    if isinstance(value, rubric.Rubric):
        return ("Rubric", describe(value))
    if isinstance(value, rubric.SpanBuilder):
        built = value.build()
        return ("SpanBuilder", describe(built), [attributes(s) for s in built.spans()])
    if isinstance(value, rubric.Span):
        return ("Span", value.text, summary(value.color), summary(value.style), attributes(value))
    if isinstance(value, (rubric.ClickEvent, rubric.HoverEvent)):
        return (type(value).__name__, value.action, summary(value.value))
    if isinstance(value, rubric.Color):
        return ("Color", value.rgb, value.name, value.code)
    if isinstance(value, rubric.Style):
        return ("Style", value.bold, value.italic, value.underlined, value.strikethrough, value.obfuscated)
    if isinstance(value, rubric.FontFamily):
        return ("FontFamily", int(value))
    if isinstance(value, rubric.RenderResult):
        return ("RenderResult", value.width, value.height, value.data())
    if isinstance(value, rubric.LayoutOptions):
        sample = rubric.Rubric.parse("\u00a7cAb cd\n\u00a7lef gh ij")
        return ("LayoutOptions", rubric.render(rubric.FontSystem.modern(), sample, 40, 40, value).data())
    if isinstance(value, rubric.FontSystem):
        return ("FontSystem", value.measure("\U00010330\ud7ff", 12.0))  # only the modern set has these
    if isinstance(value, rubric.GameFonts):
        return ("GameFonts", value.width("\U0001F525"))  # the modern set's art; missing in the legacy set
    if isinstance(value, float):
        return ("float", repr(value))  # NaN equals itself
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, [summary(v) for v in value])
    return value


def attributes(span):
    """A span's attributes as plain values."""
    return (span.font, span.insertion, summary(span.click), summary(span.hover), span.shadow_color)


def lone_final_section(text):
    """Whether the legacy reader keeps a final lone section sign of `text`."""
    i, n = 0, len(text)
    while i < n:
        if text[i] == SECTION:
            if i + 1 == n:
                return True
            i += 2
        else:
            i += 1
    return False


def describe(r):
    out = []
    for s in r.spans():
        c = s.color
        color = None if c is None else ("named", c.name) if c.is_named else ("rgb", c.rgb)
        st = s.style
        out.append((s.text, color, (st.bold, st.italic, st.underlined, st.strikethrough, st.obfuscated)))
    return out


def expected_round_trip(spans):
    """The spans that reading `to_json` output gives back: empty texts are
    dropped, and a text whose legacy codes give a colour and some text is
    split by them, inheriting the span's colour and flags."""
    out = []
    for text, color, flags in spans:
        if not text:
            continue
        coded = describe(rubric.Rubric.parse(text))
        if any(t for t, _, _ in coded) and any(c is not None for _, c, _ in coded):
            for t, c, f in coded:
                out.append((t, c if c is not None else color, tuple(a or b for a, b in zip(f, flags))))
        else:
            out.append((text, color, flags))
    return out


def merged(spans):
    """(text, colour, flags) spans with empty texts dropped and neighbours of
    equal formatting merged: what the lossless writer promises to keep."""
    out = []
    for text, color, flags in spans:
        if not text:
            continue
        if out and out[-1][1:] == (color, flags):
            out[-1] = (out[-1][0] + text, color, flags)
        else:
            out.append((text, color, flags))
    return out


# Valid values of the keyword-only options, by entry point and name; any
# single character is a valid `char`.
OPTION_VALUES = {
    ("Rubric.parse_legacy", "char"): [SECTION, "&", "~", "x", "#", "\u00e9", "\U0001F600"],
    ("Rubric.parse_legacy", "hex"): [True, False],
    ("Rubric.parse_legacy", "bedrock"): [True, False],
    ("Rubric.to_legacy_lossless", "char"): [SECTION, "&", "~", "x", "#", "\u00e9", "\U0001F600"],
    ("Rubric.to_legacy_lossless", "hex"): ["bungee", "hash", "nearest"],
    ("RenderResult.to_png", "compress_level"): list(range(10)),
    ("Rubric.to_html", "classes"): [False, True],
    ("Rubric.to_html", "shadow"): [False, True],
    ("Rubric.to_ansi", "colors"): ["truecolor", "256", "16", "none"],
    ("Rubric.to_markdown", "ansi"): [False, True],
    ("Rubric.parse_component", "lang"): [None, {}, {"chat.type.text": "<%s> %s", "key.jump": "Jump"}],
    ("Rubric.to_component", "version"): ["1.8", "1.12.2", "1.16", "1.20.4", "1.21.4", "1.21.5", "1.21.11"],
    ("Rubric.parse_snbt", "lang"): [None, {}, {"chat.type.text": "<%s> %s", "key.jump": "Jump"}],
    ("Rubric.to_snbt", "version"): ["1.20.3", "1.20.4", "1.21.4", "1.21.5", "1.21.11"],
    ("GameFonts.pad", "align"): ["left", "center", "right"],
    ("Rubric.parse_markdown", "spoilers"): ["obfuscate", "hover", "text"],
    ("Rubric.parse_markdown", "mentions"): [None, {}, {"1": "Steve", "2": "general"}],
}


def option_ok(entry_name, name, value):
    if name == "char":
        return isinstance(value, str) and len(value) == 1 and encodable(value)
    if name in ("lang", "mentions"):
        return value is None or (isinstance(value, dict) and all(isinstance(v, str) for v in value.values()))
    valid = OPTION_VALUES[(entry_name, name)]
    return type(value) is type(valid[0]) and value in valid


def check_dialect(text, char=SECTION, hex=True, bedrock=False):
    """The dialect reader's invariants for one well-formed str and options."""
    r = rubric.Rubric.parse_legacy(text, char=char, hex=hex, bedrock=bedrock)
    spans = describe(r)
    require(all(t for t, _, _ in spans), "parse_legacy made an empty span")
    if char == SECTION and not bedrock and not hex:
        require(spans == describe(rubric.Rubric.parse(text)), "parse_legacy(hex=False) != parse")
    if not any(char in t for t, _, _ in spans):
        for form in ("bungee", "hash"):
            back = rubric.Rubric.parse_legacy(r.to_legacy_lossless(char=char, hex=form), char=char)
            require(merged(describe(back)) == merged(spans), "to_legacy_lossless does not read back")
    return r


def encodable(value):
    try:
        value.encode("utf-8")
        return True
    except UnicodeEncodeError:
        return False


class Broken(AssertionError):
    """An invariant of the module does not hold."""


def require(condition, message):
    if not condition:
        raise Broken(message)


def check_text(text):
    """The text invariants for one well-formed str."""
    stripped = rubric.strip_codes(text)
    require(rubric.count_visible_chars(text) == len(stripped), "count_visible_chars != len(strip_codes)")
    r = rubric.Rubric.parse(text)
    plain = r.plain_text()
    require(plain == (stripped + SECTION if lone_final_section(text) else stripped),
            "plain text of parse != strip_codes")
    require(str(r) == plain and len(r) == len(plain) and repr(r) == f"Rubric('{plain}')",
            "str/len/repr disagree with the plain text")
    require(rubric.Rubric.parse(r.to_legacy()).plain_text() == plain, "to_legacy does not keep the plain text")
    spans = describe(r)
    back = rubric.Rubric.parse_json(r.to_json())
    require(describe(back) == expected_round_trip(spans), "parse_json(to_json(r)) lost or changed spans")
    return r


def check_json(text):
    """parse_json on any str: a Rubric that round-trips, or the one ValueError."""
    try:
        r = rubric.Rubric.parse_json(text)
    except ValueError as e:
        message = str(e)
        require(message.startswith("invalid JSON: "), f"ValueError without the prefix: {message!r}")
        head, sep, position = message.rpartition(" at line ")
        require(sep and head, f"no position in {message!r}")
        line, sep, column = position.partition(" column ")
        require(sep and line.isdigit() and column.isdigit(), f"bad position in {message!r}")
        data = text.encode("utf-8")
        lines = data.split(b"\n")
        require(1 <= int(line) <= len(lines) and int(column) <= len(lines[int(line) - 1]),
                f"position outside the input in {message!r}")
        return None
    spans = describe(r)
    back = rubric.Rubric.parse_json(r.to_json())
    require(describe(back) == expected_round_trip(spans), "parse_json(to_json(r)) lost or changed spans")
    return r


def check_component(text):
    """parse_component on any str: parse_json's error exactly when parse_json
    fails, else spans that read back from what to_component writes."""
    try:
        expected = rubric.Rubric.parse_json(text).plain_text() is not None
    except ValueError as e:
        expected = str(e)
    try:
        r = rubric.Rubric.parse_component(text)
    except ValueError as e:
        require(str(e) == expected or (expected is True and str(e).startswith("component expands to more than ")),
                f"parse_component raised {str(e)!r} where parse_json gives {expected!r}")
        return None
    require(expected is True, "parse_component read a text that parse_json refuses")
    # Its spans hold no code and no empty text, so they read back.
    back = rubric.Rubric.parse_component(r.to_component())
    require(describe(back) == describe(r), "parse_component(to_component(r)) changed the spans")
    return r


def check_snbt(text):
    """parse_snbt on any str: an SNBT error with a position, or spans that read
    back from what to_snbt writes, as they do from what to_component writes."""
    try:
        r = rubric.Rubric.parse_snbt(text)
    except ValueError as e:
        message = str(e)
        require(message.startswith("component expands to more than ") or
                (message.startswith("invalid SNBT: ") and " at line " in message and " column " in message),
                f"parse_snbt raised {message!r}")
        return None
    back = rubric.Rubric.parse_snbt(r.to_snbt())
    require(describe(back) == describe(r), "parse_snbt(to_snbt(r)) changed the spans")
    require(describe(rubric.Rubric.parse_snbt(r.to_snbt(version="1.20.3"))) == describe(r),
            "parse_snbt(to_snbt(r, version='1.20.3')) changed the spans")
    return r


def check_render_result(result, width, height, family=False):
    data = result.data()
    require(len(data) == width * height * 4, "len(data()) != width * height * 4")
    require(data == result.to_bytes(), "data() and to_bytes() differ")
    require(result.width == width and result.height == height, "the result has another size")
    if family:
        for i in range(0, len(data), 4):
            px = data[i:i + 4]
            require(px == b"\0\0\0\0" or px[:3] == b"\xff\xff\xff", "render_family drew a non-white pixel")


def finite_float(x):
    return isinstance(x, float) and math.isfinite(x)
