"""HTML, terminal and Discord outputs: exact results on real messages, and
every result read back by a small interpreter of its format and compared
with the spans it was written from."""

import html.parser
import json
import random
import re

import pytest

import rubric
from helpers import FLAGS, nearest_named

S = "\u00a7"
ZWSP = "\u200b"

NAMED = {name: rgb for name, _code, rgb in rubric.named_colors()}


def rgb_of(span):
    return None if span.color is None else span.color.rgb


def flags_of(span):
    return frozenset(f for f in FLAGS if getattr(span.style, f))


def chars_with(r, key):
    """(character, key(span)) for every character of the plain text."""
    return [(c, key(s)) for s in r.spans() for c in s.text]


# ---------------------------------------------------------------------------
# Texts: real messages, hostile ones and random spans.

REAL = [
    f"{S}eSteve{S}r: {S}6Gold {S}lbold{S}r, {S}9blue {S}oitalic{S}r and {S}c{S}nred",
    f"{S}bDiamond Sword\n{S}7Sharpness V\n{S}9+7 Attack Damage {S}8when held in the main hand",
    f"{S}a{S}lHypixel Network {S}c[1.8-1.20]\n{S}6{S}lSKYBLOCK {S}7- {S}b{S}lBED WARS",
    f"{S}4{S}kxx{S}r {S}c{S}lWARNING{S}r {S}4{S}kxx",
    f"{S}m--------{S}r {S}e*{S}r{S}m--------",
    "Plain text with *stars*, _under_scores_, ~~tildes~~ and `ticks`",
]
JSON_REAL = [
    '{"text":"","extra":[{"text":"Mine","color":"#3FA7E9","bold":true},'
    '{"text":"craft","color":"#E93F8A","italic":true}]}',
    '{"text":"A","color":"gold","extra":[{"text":"B","bold":true,"underlined":true,"strikethrough":true}]}',
]
HOSTILE = [
    "<script>alert(1)</script>",
    '"><img src=x onerror=alert(1)>',
    "</span><span style='color:red'>",
    "&amp; &lt; &#60; &#x3c; &",
    "<!-- comment --> <![CDATA[ x ]]> <?php ?>",
    "a\r\nb\rc\n\nd\u2028e\u2029f",
    "\x1b[31mred\x1b[0m \x9b31m \x07\x00\x7f\u0085",
    "**bold** *it* __u__ ~~s~~ ||spoiler|| `code` ```block```",
    "# header\n> quote\n- item\n1. one\n12. twelve\n-# subtext\n+ plus",
    "[link](https://example.org) <@123> \\escaped\\",
    "``` ```` `` `",
    "\u00a7",
]


def random_rubric(rng):
    pieces = ["a", "b c", " ", "\n", "<", ">", "&", '"', "'", "*", "_", "~", "|", "`", "\\", "#", "-", ".",
              "1", "\r", "\x1b", "\x9b", "\x00", "é", "☃", "\U0001F600", "  ", "x y", "\u2028",
              "@", "@every", "one", "here", "!", "80351110224678912"]
    b = rubric.Rubric().span("")
    for _ in range(rng.randrange(0, 8)):
        b = b.then("".join(rng.choice(pieces) for _ in range(rng.randrange(0, 5))))
        if rng.random() < 0.6:
            b = b.color(rng.choice([*NAMED, "#%06x" % rng.randrange(1 << 24)]))
        for flag in FLAGS:
            if rng.random() < 0.3:
                b = getattr(b, flag)()
    return b.build()


def samples():
    out = [rubric.Rubric.parse(t) for t in REAL + HOSTILE]
    out += [rubric.Rubric.parse_json(j) for j in JSON_REAL]
    rng = random.Random(18)
    out += [random_rubric(rng) for _ in range(300)]
    return out


SAMPLES = samples()


# ---------------------------------------------------------------------------
# HTML


class HtmlReader(html.parser.HTMLParser):
    """The visible text with the attributes of the span element around each
    character (an element holding others gives its link and title, the inner
    one the rest); any other element, attribute or nesting, or markup is
    recorded."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.chars = []
        self.stack = []  # (tag, the attributes its characters get)
        self.unexpected = []

    def handle_starttag(self, tag, attrs):
        allowed = ("class", "style", "title", "href") if tag == "a" else ("class", "style", "title")
        if tag == "br":
            self.chars.append(("\n", self.stack[-1][1] if self.stack else {}))
        elif tag in ("span", "a") and not self.stack and all(k in allowed for k, _ in attrs):
            self.stack.append((tag, {"tag": tag, **dict(attrs)}))
        elif (tag == "span" and len(self.stack) == 1 and set(self.stack[0][1]) <= {"tag", "href", "title"}
              and all(k in ("class", "style") for k, _ in attrs)):
            self.stack.append((tag, {**dict(attrs), **self.stack[0][1]}))
        else:
            self.unexpected.append(("start", tag, attrs))

    def handle_endtag(self, tag):
        if tag in ("span", "a") and self.stack and self.stack[-1][0] == tag:
            self.stack.pop()
        elif tag != "br":
            self.unexpected.append(("end", tag))

    def handle_data(self, data):
        self.chars += [(c, self.stack[-1][1] if self.stack else {}) for c in data]

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)

    def unknown_decl(self, data):
        self.unexpected.append(("decl", data))

    def handle_comment(self, data):
        self.unexpected.append(("comment", data))

    def handle_pi(self, data):
        self.unexpected.append(("pi", data))

    def handle_decl(self, decl):
        self.unexpected.append(("decl", decl))


def read_html(text):
    reader = HtmlReader()
    reader.feed(text)
    reader.close()
    assert not reader.unexpected and not reader.stack, (text, reader.unexpected)
    return reader.chars


def html_format(attrs, classes):
    """(rgb or None, flags, shadow rgb or None) that a span's attributes state."""
    names = attrs.get("class", "").split()
    style = dict(item.split(":", 1) for item in attrs.get("style", "").split(";") if item)
    rgb = None
    flags = set()
    if "color" in style:
        rgb = tuple(int(style["color"][i:i + 2], 16) for i in (1, 3, 5))
    for name in names:
        if name.replace("mc-", "").replace("-", "_") in NAMED:
            assert classes and rgb is None
            rgb = NAMED[name.replace("mc-", "").replace("-", "_")]
        elif name == "mc-obfuscated":
            flags.add("obfuscated")
        else:
            assert classes and name in ("mc-bold", "mc-italic", "mc-underlined", "mc-strikethrough"), name
            flags.add(name[3:])
    assert not classes or set(style) <= {"color", "text-shadow"}
    if style.get("font-weight") == "bold":
        flags.add("bold")
    if style.get("font-style") == "italic":
        flags.add("italic")
    decoration = style.get("text-decoration", "").split()
    flags |= {"underlined"} if "underline" in decoration else set()
    flags |= {"strikethrough"} if "line-through" in decoration else set()
    shadow = None
    if "text-shadow" in style:
        match = re.fullmatch(r"0\.125em 0\.125em 0 #([0-9a-f]{6})", style["text-shadow"])
        assert match, style
        shadow = tuple(int(match[1][i:i + 2], 16) for i in (0, 2, 4))
    return rgb, frozenset(flags), shadow


@pytest.mark.parametrize("classes", [False, True])
@pytest.mark.parametrize("shadow", [False, True])
def test_html_reads_back_to_the_spans(classes, shadow):
    for r in SAMPLES:
        out = r.to_html(classes=classes, shadow=shadow)
        assert not any(c in out for c in "\n\r\u2028\u2029")
        chars = read_html(out)
        assert "".join(c for c, _ in chars) == r.plain_text()
        expected = chars_with(r, lambda s: (rgb_of(s), flags_of(s)))
        for (c, attrs), (_, (rgb, flags)) in zip(chars, expected):
            got_rgb, got_flags, got_shadow = html_format(attrs, classes)
            assert (got_rgb, got_flags) == (rgb, flags), (out, c)
            if shadow:
                base = rgb or (255, 255, 255)
                assert got_shadow == tuple(v // 4 for v in base)
            else:
                assert got_shadow is None


def test_html_of_real_messages():
    cases = [
        (rubric.Rubric.parse(f"{S}6Gold {S}lbold{S}r plain"), {},
         '<span style="color:#ffaa00">Gold </span><span style="color:#ffaa00;font-weight:bold">bold</span> plain'),
        (rubric.Rubric.parse(f"{S}6Gold {S}lbold{S}r plain"), {"classes": True},
         '<span class="mc-gold">Gold </span><span class="mc-gold mc-bold">bold</span> plain'),
        (rubric.Rubric.parse(f"{S}bDiamond Sword\n{S}7Sharpness V"), {"classes": True},
         '<span class="mc-aqua">Diamond Sword<br></span><span class="mc-gray">Sharpness V</span>'),
        (rubric.Rubric.parse(f"{S}1a{S}8b"), {"classes": True},
         '<span class="mc-dark-blue">a</span><span class="mc-dark-gray">b</span>'),
        (rubric.Rubric.parse_json(JSON_REAL[0]), {"classes": True, "shadow": True},
         '<span class="mc-bold" style="color:#3fa7e9;text-shadow:0.125em 0.125em 0 #0f293a">Mine</span>'
         '<span class="mc-italic" style="color:#e93f8a;text-shadow:0.125em 0.125em 0 #3a0f22">craft</span>'),
        (rubric.Rubric.parse_json(JSON_REAL[1]), {},
         '<span style="color:#ffaa00">A</span><span style="color:#ffaa00;font-weight:bold;'
         'text-decoration:underline line-through">B</span>'),
        (rubric.Rubric.parse(f"{S}c{S}kxx{S}r <b>"), {},
         '<span class="mc-obfuscated" style="color:#ff5555">xx</span> &lt;b&gt;'),
        (rubric.Rubric.parse("plain"), {"shadow": True},
         '<span style="text-shadow:0.125em 0.125em 0 #3f3f3f">plain</span>'),
        (rubric.Rubric.parse(f"\"it's\"\r\n{S}l"), {}, "&quot;it&#39;s&quot;&#13;<br>"),
        (rubric.Rubric(), {}, ""),
    ]
    for r, options, expected in cases:
        assert r.to_html(**options) == expected


R = rubric.Rubric
Click, Hover = rubric.ClickEvent, rubric.HoverEvent

# (URL, whether it makes a link): the scheme must open the URL, in any case;
# a browser would skip the spaces and controls before one, or inside one.
URLS = [
    ("https://example.com/a?b=1&c=<2>", True), ("HTTP://EXAMPLE.COM", True), ("hTtPs:x", True),
    ('http://x/"><script>alert(1)</script>', True), ("http://a\nb\rc'd\te", True), ("http:", True),
    ("javascript:alert(1)", False), ("JavaScript:alert(1)", False), (" http://x", False), ("\thttp://x", False),
    ("\nhttps://x", False), ("\x00http://x", False), ("java\nscript:alert(1)", False), ("ht\ttp://x", False),
    ("data:text/html,<script>alert(1)</script>", False), ("//evil.example/x", False), ("ftp://x", False),
    ("https", False), ("httpx://x", False), ("", False), ("vbscript:msgbox(1)", False),
]
HOVER_TEXTS = ["<script>alert(1)</script>", '" onmouseover="alert(1)', "line one\nline two", "a\r\nb",
               "&amp; &#60; &", "'single'", f"{S}bTip {S}lbold", "", "\x1b[31m\x00"]


def link_and_title(span):
    """The href and title a span's events promise, None where there is none."""
    click, hover = span.click, span.hover
    href = click.value if click and click.action == "open_url" and dict(URLS).get(click.value) else None
    title = hover.value.plain_text() if hover and hover.action == "show_text" else ""
    return href, title or None


def event_rubric(rng):
    b = R().span("")
    for _ in range(rng.randrange(1, 6)):
        b = b.then(rng.choice(["a", "b c", "<", "&", '"', "\n", "\r", "x y", "☃"]) * rng.randrange(0, 3))
        if rng.random() < 0.3:
            b = b.color(rng.choice(list(NAMED)))
        if rng.random() < 0.2:
            b = b.bold()
        if rng.random() < 0.6:
            b = b.click(Click(rng.choice(["open_url", "open_url", "OPEN_URL", "run_command"]), rng.choice(URLS)[0]))
        if rng.random() < 0.5:
            hover = rng.choice(HOVER_TEXTS)
            b = b.hover(Hover("show_text", R.parse(hover)) if rng.random() < 0.8 else Hover("show_item", hover))
    return b.build()


EVENT_SAMPLES = [event_rubric(random.Random(seed)) for seed in range(300)]


@pytest.mark.parametrize("classes", [False, True])
def test_html_links_and_titles_read_back(classes):
    # The visible text stays the plain text; each character sits in a link
    # exactly when its span's click opens a web URL, with that URL, and
    # carries its span's hover text as the title, line feeds included.
    for r in EVENT_SAMPLES:
        out = r.to_html(classes=classes)
        assert "\n" not in out and "\r" not in out
        chars = read_html(out)
        assert "".join(c for c, _ in chars) == r.plain_text()
        expected = chars_with(r, link_and_title)
        for (c, attrs), (_, (href, title)) in zip(chars, expected):
            assert (attrs.get("href"), attrs.get("title")) == (href, title), (out, c)
            assert (attrs.get("tag") == "a") == (href is not None)


@pytest.mark.parametrize("url,link", URLS)
def test_html_links_only_http_and_https_urls(url, link):
    def html(click):
        b = R().span("before ").then("click me").color("aqua")
        return (b.click(click) if click else b).then(" after").build().to_html()

    out = html(Click("open_url", url))
    if link:
        chars = read_html(out)
        assert "".join(c for c, _ in chars) == "before click me after"
        assert [attrs.get("href") for _, attrs in chars] == [None] * 7 + [url] * 8 + [None] * 6
        assert out.count("<a ") == 1 and "\n" not in out
    else:
        assert out == html(None)  # the URL appears nowhere
    for action in ("OPEN_URL", "run_command", "suggest_command", "copy_to_clipboard"):
        assert html(Click(action, url)) == html(None)


@pytest.mark.parametrize("text", HOVER_TEXTS)
def test_html_title_is_the_hover_texts_plain_text(text):
    hover = R.parse(text)
    r = R().span("hover me").hover(Hover("show_text", hover)).build()
    out = r.to_html()
    assert "\n" not in out and "\r" not in out
    chars = read_html(out)
    assert "".join(c for c, _ in chars) == "hover me"
    assert {attrs.get("title") for _, attrs in chars} == {hover.plain_text() or None}
    # Other hovers show no text of their own.
    assert R().span("hover me").hover(Hover("show_item", text)).build().to_html() == "hover me"


def test_html_links_titles_and_shadow_colours_exactly():
    tip = R.parse(f"{S}bTip\n{S}7line 2")
    cases = [
        (R().span("Click here").color("aqua").underlined().click(Click("open_url", "https://example.com/?a=1&b=2")),
         {}, '<a href="https://example.com/?a=1&amp;b=2" style="color:#55ffff;text-decoration:underline">'
             'Click here</a>'),
        (R().span("site").click(Click("open_url", "HTTP://x.org/\"'")), {},
         '<a href="HTTP://x.org/&quot;&#39;">site</a>'),
        (R().span("x").click(Click("open_url", "javascript:alert(1)")), {}, "x"),
        (R().span("hover me").hover(Hover("show_text", tip)), {}, '<span title="Tip&#10;line 2">hover me</span>'),
        (R().span("both").color("gold").click(Click("open_url", "https://a.b")).hover(Hover("show_text", tip)),
         {"classes": True}, '<a href="https://a.b" class="mc-gold" title="Tip&#10;line 2">both</a>'),
        (R().span("s").shadow_color((1, 2, 3, 128)).then("t").color("gold"), {"shadow": True},
         '<span style="text-shadow:0.125em 0.125em 0 #01020380">s</span>'
         '<span style="color:#ffaa00;text-shadow:0.125em 0.125em 0 #3f2a00">t</span>'),
        (R().span("s").shadow_color((1, 2, 3, 128)), {}, "s"),
    ]
    for builder, options, expected in cases:
        assert builder.build().to_html(**options) == expected


TIP = {"action": "show_text", "contents": "tip"}
WEB = {"action": "open_url", "value": URLS[0][0]}


def under(members, *children):
    """A component of children under a parent with `members`, as JSON."""
    return json.dumps({"text": "", **members, "extra": list(children)})


LINK = "https://example.com/a?b=1&amp;c=&lt;2&gt;"


@pytest.mark.parametrize("text,options,expected", [
    # Spans with one link and title share the element that carries them.
    (under({"clickEvent": WEB, "hoverEvent": TIP}, "a", {"text": "b", "color": "red"}, {"text": "c", "bold": True}), {},
     f'<a href="{LINK}" title="tip">a<span style="color:#ff5555">b</span><span style="font-weight:bold">c</span></a>'),
    (under({"hoverEvent": TIP}, "a", "", {"text": "b", "color": "red"}), {"classes": True, "shadow": True},
     '<span title="tip"><span style="text-shadow:0.125em 0.125em 0 #3f3f3f">a</span>'
     '<span class="mc-red" style="text-shadow:0.125em 0.125em 0 #3f1515">b</span></span>'),
    # Other attributes do not part them; another title does, and so does a
    # span between them without one.
    (under({"clickEvent": WEB}, "a", {"text": "b", "insertion": "i"}, {"text": "c", "hoverEvent": TIP}), {},
     f'<a href="{LINK}">ab</a><a href="{LINK}" title="tip">c</a>'),
    (json.dumps(["", {"text": "a", "hoverEvent": TIP}, "b", {"text": "c", "hoverEvent": TIP}]), {},
     '<span title="tip">a</span>b<span title="tip">c</span>'),
])
def test_html_spans_sharing_a_link_and_title_share_one_element(text, options, expected):
    r = R.parse_component(text)
    out = r.to_html(**options)
    assert out == expected
    chars = read_html(out)
    assert "".join(c for c, _ in chars) == r.plain_text()
    for (c, attrs), (_, (href, title)) in zip(chars, chars_with(r, link_and_title)):
        assert (attrs.get("href"), attrs.get("title")) == (href, title), (out, c)


# ---------------------------------------------------------------------------
# Terminal escape sequences


def read_sgr(text):
    """(character, state) for every character after the sequences are
    applied; every escape must be a complete SGR sequence."""
    state = {"fg": None, "flags": frozenset()}
    out = []
    i = 0
    while i < len(text):
        if text[i] == "\x1b":
            m = re.match(r"\x1b\[([0-9;]*)m", text[i:])
            assert m, repr(text[i:i + 12])
            params = [int(p) for p in m[1].split(";")] if m[1] else [0]
            j = 0
            while j < len(params):
                p = params[j]
                if p == 0:
                    state = {"fg": None, "flags": frozenset()}
                elif p in (1, 3, 4, 9):
                    state["flags"] |= {{1: "bold", 3: "italic", 4: "underlined", 9: "strikethrough"}[p]}
                elif 30 <= p <= 37 or 90 <= p <= 97:
                    state["fg"] = ("16", p)
                elif p == 38 and params[j + 1] == 5:
                    state["fg"] = ("256", params[j + 2])
                    j += 2
                elif p == 38 and params[j + 1] == 2:
                    state["fg"] = ("rgb", tuple(params[j + 2:j + 5]))
                    j += 4
                else:
                    raise AssertionError(f"unexpected SGR parameter {p}")
                j += 1
            i += m.end()
        else:
            out.append((text[i], dict(state)))
            i += 1
    return out


def palette256():
    levels = (0, 95, 135, 175, 215, 255)
    cube = [(levels[i // 36], levels[i // 6 % 6], levels[i % 6]) for i in range(216)]
    return cube + [(8 + 10 * i,) * 3 for i in range(24)]


def nearest(rgb, palette):
    return min(range(len(palette)), key=lambda i: (sum((a - b) ** 2 for a, b in zip(rgb, palette[i])), i))


ANSI16 = dict(zip(NAMED, (30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97)))


def expected_fg(span, colors):
    c = span.color
    if c is None or colors == "none":
        return None
    if colors == "truecolor":
        return ("rgb", c.rgb)
    if colors == "256":
        return ("256", 16 + nearest(c.rgb, palette256()))
    return ("16", ANSI16[c.name if c.is_named else nearest_named(c.rgb)])


def sanitized(text):
    return "".join("\ufffd" if (ord(c) < 0x20 and c not in "\t\n") or 0x7f <= ord(c) <= 0x9f else c
                   for c in text)


@pytest.mark.parametrize("colors", ["truecolor", "256", "16", "none"])
def test_ansi_reads_back_to_the_spans(colors):
    for r in SAMPLES:
        out = r.to_ansi(colors=colors)
        chars = read_sgr(out)
        assert "".join(c for c, _ in chars) == sanitized(r.plain_text())
        expected = chars_with(r, lambda s: (expected_fg(s, colors), flags_of(s) - {"obfuscated"}))
        assert [(st["fg"], st["flags"]) for _, st in chars] == [e for _, e in expected]
        assert out.endswith("\x1b[0m") == ("\x1b" in out)


def test_ansi_of_real_messages():
    r = rubric.Rubric.parse(f"{S}6Gold {S}lbold{S}r plain {S}x")
    assert r.to_ansi() == "\x1b[0;38;2;255;170;0mGold \x1b[0;1;38;2;255;170;0mbold\x1b[0m plain \x1b[0m"
    assert r.to_ansi(colors="256") == "\x1b[0;38;5;214mGold \x1b[0;1;38;5;214mbold\x1b[0m plain \x1b[0m"
    assert r.to_ansi(colors="16") == "\x1b[0;33mGold \x1b[0;1;33mbold\x1b[0m plain \x1b[0m"
    assert r.to_ansi(colors="none") == "Gold \x1b[0;1mbold\x1b[0m plain \x1b[0m"
    j = rubric.Rubric.parse_json('{"text":"x","color":"#3FA7E9","italic":true,"strikethrough":true}')
    assert j.to_ansi(colors="16") == "\x1b[0;3;9;96mx\x1b[0m"  # nearest named: aqua (blue by RGB distance)
    assert rubric.Rubric.parse("no codes").to_ansi() == "no codes"
    assert rubric.Rubric.parse(f"{S}kobfuscated only").to_ansi() == "obfuscated only"
    assert rubric.Rubric.parse(f"\x1b[2J{S}cx\u009b").to_ansi() == "\ufffd[2J\x1b[0;38;2;255;85;85mx\ufffd\x1b[0m"


def test_ansi_256_is_the_nearest_entry_for_every_level():
    # Every pair of channel values along the levels' midpoints and a sweep of grays.
    palette = palette256()
    values = sorted({0, 1, 47, 48, 94, 95, 114, 115, 116, 134, 155, 156, 194, 195, 234, 235, 238, 255, 128, 7, 8})
    rng = random.Random(256)
    colors = [(v, v, v) for v in range(256)] + [(rng.choice(values), rng.choice(values), rng.choice(values))
                                                for _ in range(400)]
    for rgb in colors:
        r = rubric.Rubric.parse_json('{"text":"x","color":"#%02x%02x%02x"}' % rgb)
        assert r.to_ansi(colors="256") == f"\x1b[0;38;5;{16 + nearest(rgb, palette)}mx\x1b[0m", rgb


def test_ansi_rejects_other_color_modes():
    r = rubric.Rubric.parse("x")
    for bad in ("", "TRUECOLOR", "8", "24bit"):
        with pytest.raises(ValueError, match="^colors must be 'truecolor', '256', '16' or 'none'$"):
            r.to_ansi(colors=bad)
    with pytest.raises(TypeError):
        r.to_ansi(colors=256)
    with pytest.raises(TypeError):
        r.to_ansi("256")


# ---------------------------------------------------------------------------
# Discord markdown

MARKERS = {"||": "obfuscated", "~~": "strikethrough", "__": "underlined"}
# Whitespace as Discord's markdown reads it (JavaScript's \s).
DISCORD_SPACE = set("\t\n\v\f\r \u00a0\u1680\u2028\u2029\u202f\u205f\u3000\ufeff") | \
    {chr(c) for c in range(0x2000, 0x200B)}
LINK = re.compile(r"<(https?://[^ \t\r\n<>]+)>")
# What Discord reads as a mention: @everyone, @here, a user's or role's
# <@ID>, <@!ID> and <@&ID> (the `<` left out: a relay may write one before
# the text), a channel's <#ID>.
MENTION = re.compile(r"@(everyone|here|[!&]?[0-9]{17})|#[0-9]{17}")


def read_markdown(text):
    """(character, flags) after escapes and markers are read: a run of `*`
    of length 1 to 3 toggles italic (odd lengths) and bold (two or more);
    `||`, `~~` and `__` toggle their flag. Discord reads no `*` beside a
    space on its inner side, so no marker may have one there. No mention
    may be left in what it shows (zero-width spaces included)."""
    flags = set()
    out = []
    shown = []
    i = 0

    def toggle(changed, start, end):
        nonlocal flags
        if changed & flags:
            assert start > 0 and text[start - 1] not in DISCORD_SPACE, repr(text)
        if changed - flags:
            assert end < len(text) and text[end] not in DISCORD_SPACE, repr(text)
        flags ^= changed

    while i < len(text):
        c = text[i]
        link = LINK.match(text, i)
        if link:  # a URL in angle brackets: Discord shows the URL, as it stands
            out.extend((u, frozenset(flags)) for u in link.group(1))
            shown.append(link.group(1))
            i = link.end()
        elif c == "\\":
            assert text[i + 1] in "\\*_~`|<>#-+[]().", repr(text[i:i + 2])
            out.append((text[i + 1], frozenset(flags)))
            shown.append(text[i + 1])
            i += 2
        elif c == "*":
            n = len(text[i:]) - len(text[i:].lstrip("*"))
            assert n <= 3, repr(text)
            toggle(({"italic"} if n % 2 else set()) | ({"bold"} if n >= 2 else set()), i, i + n)
            i += n
        elif text[i:i + 2] in MARKERS:
            toggle({MARKERS[text[i:i + 2]]}, i, i + 2)
            i += 2
        elif c == ZWSP:
            shown.append(c)
            i += 1
        else:
            assert c not in "_~|`<>#[]()+" and (c != "-"), repr(text)
            out.append((c, frozenset(flags)))
            shown.append(c)
            i += 1
    assert not flags, repr(text)
    assert not MENTION.search("".join(shown)), repr(text)
    return out


def test_markdown_reads_back_to_the_spans():
    for r in SAMPLES:
        if ZWSP in r.plain_text():
            continue
        out = r.to_markdown()
        chars = read_markdown(out)
        assert "".join(c for c, _ in chars) == sanitized(r.plain_text())
        for (c, got), (_, want) in zip(chars, chars_with(r, flags_of)):
            if c not in DISCORD_SPACE:
                assert got == want, (out, c)


def test_markdown_of_real_messages():
    cases = [
        (f"{S}6Gold {S}lbold{S}r plain", "Gold **bold** plain"),
        (f"{S}lbold {S}obold italic{S}r plain", "**bold *bold italic*** plain"),
        (f"{S}l{S}oboth{S}r{S}lbold", "***both*bold**"),
        (f"{S}oit{S}r{S}lbold", "*it*\u200b**bold**"),
        (f"{S}n{S}munder strike {S}r{S}nunder", "~~__under strike__~~ __under__"),
        (f"{S}kspoiler{S}r and {S}mstruck", "||spoiler|| and ~~struck~~"),
        ("*stars* _under_ `tick` a|b ~x~ <@1> [l](u) \\", "\\*stars\\* \\_under\\_ \\`tick\\` a\\|b \\~x\\~ "
         "\\<@1\\> \\[l\\]\\(u\\) \\\\"),
        ("# h\n> q\n- i\n1. one\n 12. twelve\n3.5 x 4.5", "\\# h\n\\> q\n\\- i\n1\\. one\n 12\\. twelve\n3\\.5 x 4.5"),
        (f"{S}l  padded  {S}r.", "  **padded**  ."),
        (f"{S}l   ", "   "),
        (f"{S}l\u00a0bold\u3000{S}r.", "\u00a0**bold**\u3000."),
        ("", ""),
        # URLs in angle brackets, as they stand; the punctuation after them
        # outside.
        (f"{S}aVote at https://play.my-server.net/vote_now!", "Vote at <https://play.my-server.net/vote_now>!"),
        ("wiki https://en.wikipedia.org/wiki/Foo_(bar). or (http://a.b/*x*), then",
         "wiki <https://en.wikipedia.org/wiki/Foo_(bar)>. or \\(<http://a.b/*x*>\\), then"),
        (f"{S}lhttps://x.y/a_b{S}r http:// https:x <https://q.r>", "**<https://x.y/a_b>** http:// https:x \\<<https://q.r>\\>"),
    ]
    for text, expected in cases:
        assert rubric.Rubric.parse(text).to_markdown() == expected, text


USER, ROLE = "80351110224678912", "165511591545143296"


@pytest.mark.parametrize("text, plain, block", [
    ("@everyone and @here!", "@\u200beveryone and @\u200bhere!", "@\u200beveryone and @\u200bhere!"),
    (f"<@{USER}> <@!{USER}> <@&{ROLE}> <#{ROLE}>",
     f"\\<@\u200b{USER}\\> \\<@\u200b!{USER}\\> \\<@\u200b&{ROLE}\\> \\<\\#\u200b{ROLE}\\>",
     f"<@\u200b{USER}> <@\u200b!{USER}> <@\u200b&{ROLE}> <#\u200b{ROLE}>"),
    # Without the `<`, for a relay that writes one before the text.
    (f"@{USER}> @@here x@everyone.net", f"@\u200b{USER}\\> @@\u200bhere x@\u200beveryone.net",
     f"@\u200b{USER}> @@\u200bhere x@\u200beveryone.net"),
    # Split across spans: no marker between them (a colour), markers between
    # them, the `<` in another span.
    (f"{S}c@ev{S}9eryone", "@\u200beveryone", "\x1b[0;31m@\u200bev\x1b[0;34meryone\x1b[0m"),
    (f"@every{S}lone", "@\u200bevery**one**", "@\u200bevery\x1b[0;1mone\x1b[0m"),
    (f"<{S}l@&{ROLE[:9]}{S}o{ROLE[9:]}>", f"\\<**@\u200b&{ROLE[:9]}*{ROLE[9:]}\\>***",
     f"<\x1b[0;1m@\u200b&{ROLE}>\x1b[0m"),
    # A URL keeps its place, with the mention in it broken.
    ("see https://x.y/@everyone.", "see <https://x.y/@\u200beveryone>.", "see https://x.y/@\u200beveryone."),
    # Not mentions: another case, too few digits, after a zero-width space;
    # commands and guild links ping no one (and their `<` is escaped).
    (f"@Everyone @her @{USER[:16]} #1 @\u200bhere </cmd:{USER}> <id:customize> https://m.ap/@51.5,-0.1",
     f"@Everyone @her @{USER[:16]} \\#1 @\u200bhere \\</cmd:{USER}\\> \\<id:customize\\> <https://m.ap/@51.5,-0.1>",
     f"@Everyone @her @{USER[:16]} #1 @\u200bhere </cmd:{USER}> <id:customize> https://m.ap/@51.5,-0.1"),
    # Control characters as in to_ansi; a replaced one parts a mention.
    ("a\r\nb\x00c\x9bd\te @every\x07one", "a\ufffd\nb\ufffdc\ufffdd\te @every\ufffdone",
     "a\ufffd\nb\ufffdc\ufffdd\te @every\ufffdone"),
])
def test_markdown_breaks_mentions_and_controls(text, plain, block):
    r = rubric.Rubric.parse(text)
    assert r.to_markdown() == plain
    assert r.to_markdown(ansi=True) == f"```ansi\n{block}\n```"


# Discord's ansi blocks have eight colours (30 gray, 31 red, 32 green,
# 33 yellow, 34 blue, 35 pink, 36 cyan, 37 white); each named colour shows
# as the one that looks like it.
DISCORD = {"black": 30, "dark_blue": 34, "dark_green": 32, "dark_aqua": 36, "dark_red": 31, "dark_purple": 35,
           "gold": 33, "gray": 37, "dark_gray": 30, "blue": 34, "green": 32, "aqua": 36, "red": 31,
           "light_purple": 35, "yellow": 33, "white": 37}


def discord_fg(span):
    c = span.color
    if c is None:
        return None
    return ("16", DISCORD[c.name if c.is_named else nearest_named(c.rgb)])


def linked(*parts):
    """A component of (text, url) parts, url None for none; links are bold."""
    extra = [{"text": t} if u is None else
             {"text": t, "bold": True, "clickEvent": {"action": "open_url", "value": u}} for t, u in parts]
    return R.parse_component(json.dumps({"text": "", "extra": extra}))


@pytest.mark.parametrize("parts, plain", [
    ([("Vote ", None), ("here", "https://example.org/vote")], "Vote [**here**](<https://example.org/vote>)"),
    # One link over the spans that open the same URL; whitespace outside it.
    ([("a ", "http://x.y"), ("b ", "http://x.y"), ("c", None)], "[**a b**](<http://x.y>) c"),
    # The text is another URL or domain: the link shows where it goes.
    ([("https://good.com", "https://evil.com")], "**<https://good.com>** (<https://evil.com>)"),
    ([("see good.com", "https://evil.com/x")], "**see good.com** (<https://evil.com/x>)"),
    ([("1.2.3.4", "https://evil.com")], "**1.2.3.4** (<https://evil.com>)"),
    ([("evil。com", "https://good.com")], "**evil。com** (<https://good.com>)"),
    # Its own host (any case, with or without www.) may be masked.
    ([("Example.org", "https://www.example.ORG:443/a")], "[**Example.org**](<https://www.example.ORG:443/a>)"),
    # The text is the URL: it links itself.
    ([("https://x.y/a", "https://x.y/a")], "**<https://x.y/a>**"),
    # What would break out is percent-encoded; brackets in the text take
    # the link out of it; the scheme is written in lower case.
    ([("a [b]", "https://x.y/(a)>b c\\d\u00e9")], "**a \\[b\\]** (<https://x.y/%28a%29%3Eb%20c%5Cd%C3%A9>)"),
    ([("*hi*", "HTTPS://A.B/?q=1#f")], "[**\\*hi\\***](<https://A.B/?q=1#f>)"),
    ([("x", "https://a.b/@everyone/@here")], "[**x**](<https://a.b/%40everyone/%40here>)"),
    # Not web URLs, or no host: the text alone, as before.
    ([("Vote", "javascript:alert(1)"), (" ", None), ("Run", "http:x.y"), ("Empty", "https:///path")],
     "**Vote RunEmpty**"),
])
def test_markdown_links(parts, plain):
    r = linked(*parts)
    assert r.to_markdown() == plain
    assert "](" not in r.to_markdown(ansi=True)  # the ansi block holds no links


def test_markdown_ansi_block_reads_back_to_the_spans():
    for r in SAMPLES:
        out = r.to_markdown(ansi=True)
        if r.is_empty():
            assert out == ""
            continue
        assert out.startswith("```ansi\n") and out.endswith("\n```")
        body = out[len("```ansi\n"):-len("\n```")]
        assert "``" not in body
        chars = read_sgr(body)
        assert not MENTION.search("".join(c for c, _ in chars))
        assert "".join(c for c, _ in chars if c != ZWSP) == sanitized(r.plain_text()).replace(ZWSP, "")
        expected = chars_with(r, lambda s: (discord_fg(s), flags_of(s) & {"bold", "underlined"}))
        got = [(st["fg"], st["flags"]) for c, st in chars if c != ZWSP]
        assert got == [e for c, e in expected if c != ZWSP]
        assert body.endswith("\x1b[0m") == ("\x1b" in body)


@pytest.mark.parametrize("color, code", [
    # The colours plain RGB distance showed as pink, cyan, blue and gray.
    ("gray", 37), ("green", 32), ("aqua", 36), ("dark_blue", 34), ("dark_gray", 30), ("gold", 33),
    # RGB: first the nearest named colour (light_purple, gold, dark_green).
    ("#8A2BE2", 35), ("#FF4500", 33), ("#2E8B57", 32),
])
def test_markdown_ansi_block_colours_by_name(color, code):
    r = rubric.Rubric.parse_json('{"text":"x","color":"%s"}' % color)
    assert r.to_markdown(ansi=True) == f"```ansi\n\x1b[0;{code}mx\x1b[0m\n```"


def test_markdown_ansi_block_of_real_messages():
    r = rubric.Rubric.parse(f"{S}6Gold {S}l{S}nbold{S}r ```x``` {S}oit")
    assert r.to_markdown(ansi=True) == ("```ansi\n\x1b[0;33mGold \x1b[0;1;4;33mbold\x1b[0m "
                                        "`\u200b`\u200b`x`\u200b`\u200b` it\x1b[0m\n```")
