"""Rubric.parse_markdown: Discord's markdown read as Discord shows it, each
rule on the cases that tell Discord's rules from other markdown; spoilers,
mentions and the errors; everything to_markdown writes read back; hostile
text."""

import collections.abc
import random
import re

import pytest

import rubric
from helpers import FLAGS

R = rubric.Rubric
ZWSP = "\u200b"
# Whitespace as Discord's markdown reads it (JavaScript's \s).
SPACE = set("\t\n\v\f\r \u00a0\u1680\u2028\u2029\u202f\u205f\u3000\ufeff") | {chr(c) for c in range(0x2000, 0x200B)}
LETTERS = dict(zip("biuso", FLAGS))  # bold italic underlined strikethrough obfuscated


def read(text, **options):
    """The spans as (text, flag letters, click URL) and a "gray" mark, the
    runs of one format merged."""
    out = []
    for s in R.parse_markdown(text, **options).spans():
        letters = "".join(k for k, f in LETTERS.items() if getattr(s.style, f))
        if s.color is not None:
            letters += "+" + s.color.name
        item = (letters, s.click.value if s.click else None)
        if out and out[-1][1:] == item:
            out[-1] = (out[-1][0] + s.text, *item)
        else:
            out.append((s.text, *item))
    return [(t, f) if url is None else (t, f, url) for t, f, url in out]


X = "https://x.org"
DISCORD = [
    # Emphasis, and what wins where several could start.
    ("**bold** *it* _it_ __u__ ~~s~~", [("bold", "b"), (" ", ""), ("it", "i"), (" ", ""), ("it", "i"), (" ", ""),
                                        ("u", "u"), (" ", ""), ("s", "s")]),
    ("***both***", [("both", "bi")]),
    ("__*x*__ **a *b* c**", [("x", "iu"), (" ", ""), ("a ", "b"), ("b", "bi"), (" c", "b")]),
    ("***both*bold**", [("both", "bi"), ("bold", "b")]),
    ("**__~~||x||~~__**", [("x", "buso")]),
    ("*it*\u200b**bold**", [("it", "i"), (ZWSP, ""), ("bold", "b")]),
    ("**unclosed *too __and this", [("**unclosed *too __and this", "")]),
    # `*` opens before a non-space; a lone `*` after a space is no closer
    # and ends the italic's chances; `**` inside is part of it.
    ("* a*", [("* a*", "")]),
    ("*a *b*", [("*a ", ""), ("b", "i")]),
    ("*a **b** c*", [("a ", "i"), ("b", "bi"), (" c", "i")]),
    # `_` needs a non-word character (or nothing) on its outer sides.
    ("snake_case_name a_b_ c", [("snake_case_name a_b_ c", "")]),
    ("(_a_) _b_!", [("(", ""), ("a", "i"), (") ", ""), ("b", "i"), ("!", "")]),
    # `~~` does not close before `_`; `~~` and `||` read no escapes.
    ("~~a~~_b_", [("~~a~~", ""), ("b", "i")]),
    ("~~a\\~~b~~", [("a\\", "s"), ("b~~", "")]),
    ("||a\\||b", [("a\\", "o"), ("b", "")]),
    # Code: markers dropped, nothing inside read.
    ("`**x**` and ``a`b`` and `` `c` ``", [("**x** and a`b and `c`", "")]),
    ("``a` b`", [("`a b`", "")]),  # no later ``, so one ` opens and the content starts with the other
    ("```py\nprint(**1**)\n```", [("print(**1**)", "")]),
    ("```\n\n<@1>\n\n```", [("<@1>", "")]),
    ("```py```", [("py", "")]),
    ("``````", [("``````", "")]),
    # Escapes: before anything but a letter, a digit or whitespace.
    ("\\*lit\\* \\_ \\a \\\\", [("*lit* _ \\a \\", "")]),
    # Links: underlined, with the URL as written.
    (f"[text]({X}) [**b** i](<{X}/a_(b)>)", [("text", "u", X), (" ", ""), ("b", "bu", f"{X}/a_(b)"),
                                              (" i", "u", f"{X}/a_(b)")]),
    (f"[t]({X}/a\\_b) [u]( {X} )", [("t", "u", f"{X}/a_b"), (" ", ""), ("u", "u", X)]),
    ("[t](javascript:alert(1)) [](https://x.org) [t](https://x.org/a b)",
     [("[t](javascript:alert(1)) [](", ""), ("https://x.org", "u", X), (") [t](", ""),
      ("https://x.org/a", "u", f"{X}/a"), (" b)", "")]),
    (f"<{X}/a_b> <HTTPS://X.ORG> <ftp://x.org>", [(f"{X}/a_b", "u", f"{X}/a_b"), (" ", ""),
                                                  ("HTTPS://X.ORG", "u", "HTTPS://X.ORG"), (" <ftp://x.org>", "")]),
    ("see https://en.wikipedia.org/wiki/Foo_(bar). (https://x.org/a).",
     [("see ", ""), ("https://en.wikipedia.org/wiki/Foo_(bar)", "u", "https://en.wikipedia.org/wiki/Foo_(bar)"),
      (". (", ""), ("https://x.org/a", "u", "https://x.org/a"), (").", "")]),
    ("HTTPS://x.org https://a xhttps://ab", [("HTTPS://x.org https://a x", ""), ("https://ab", "u", "https://ab")]),
    (f"[{X}](https://y.org)", [(X, "u", "https://y.org")]),
    # Lines: headings, subtext, lists, quotes.
    ("# Head\n## Two **b**\n#### four\n#no\n a # b", [("Head", "b"), ("\n", ""), ("Two b", "b"),
                                                      ("\n#### four\n#no\n a # b", "")]),
    ("-# small\n- item\n* star\n1. one", [("small", "+gray"), ("\n- item\n* star\n1. one", "")]),
    ("> quote **b\n> two**\nafter > not", [("quote ", ""), ("b\ntwo", "b"), ("\nafter > not", "")]),
    (">>> all\n# of this", [("all\n", ""), ("of this", "b")]),
    ("> > one level", [("> one level", "")]),
    # Discord's own: emoji, times, mentions, the shrug.
    ("<:smile:123> <a:dance:456> <:bad> <a:x:>", [(":smile: :dance: <:bad> <a:x:>", "")]),
    ("<t:1700000000> <t:1700000000:R> <t:-1:f> <T:0:t>",
     [("2023-11-14 22:13:20 UTC 2023-11-14 22:13:20 UTC 1969-12-31 23:59:59 UTC 1970-01-01 00:00:00 UTC", "")]),
    ("<t:8640000000000> <t:-8640000000000> <t:8640000000001> <t:1:x>",
     [("275760-09-13 00:00:00 UTC -271821-04-20 00:00:00 UTC <t:8640000000001> <t:1:x>", "")]),
    ("<@1> <@!2> <@&3> <#4> <@> <@x>", [("@unknown @unknown @unknown #unknown <@> <@x>", "")]),
    ("¯\\_(ツ)_/¯ @everyone @\u200bhere", [("¯\\_(ツ)_/¯ @everyone @\u200bhere", "")]),
]


@pytest.mark.parametrize("text,expected", DISCORD, ids=[t[:40] for t, _ in DISCORD])
def test_discord_rules(text, expected):
    assert read(text) == expected


SPOILER = "a ||b **c** [l](https://x.org)|| d"


@pytest.mark.parametrize("mode,expected", [
    ("obfuscate", [("a ", ""), ("b ", "o"), ("c", "bo"), (" ", "o"), ("l", "uo", X), (" d", "")]),
    ("hover", [("a ", ""), ("b ", "+gray"), ("c", "b+gray"), (" ", "+gray"), ("l", "u+gray", X), (" d", "")]),
    ("text", [("a b ", ""), ("c", "b"), (" ", ""), ("l", "u", X), (" d", "")]),
])
def test_spoilers(mode, expected):
    assert read(SPOILER, spoilers=mode) == expected
    spans = R.parse_markdown(SPOILER, spoilers=mode).spans()
    hidden = [s for s in spans if s.text in ("b ", "c", " ", "l")]
    if mode == "text":
        assert not any(s.hover for s in spans)
        return
    # Every span of the spoiler shows the same text when hovered: the
    # spoiler's spans with their flags, no click.
    tips = {tuple((t.text, t.style.bold, t.style.underlined, t.style.obfuscated, t.click)
                  for t in s.hover.value.spans()) for s in hidden}
    assert tips == {(("b ", False, False, False, None), ("c", True, False, False, None),
                     (" ", False, False, False, None), ("l", False, True, False, None))}
    assert all(s.hover.action == "show_text" for s in hidden)


class Recording(dict):
    """A mapping that records the keys looked up in it."""

    def __getitem__(self, key):
        self.asked.append(key)
        return super().__getitem__(key)


def test_mentions():
    names = {"1": "Steve", "3": "Mods", "4": "general", "5": "**not markdown**"}
    text = "<@1> <@!1> <@&3> <#4> <@2> <#2> <@5>"
    expected = [("@Steve @Steve @Mods #general @unknown #unknown @**not markdown**", "")]
    assert read(text, mentions=names) == expected
    lookups = Recording(names)
    lookups.asked = []
    assert read(text, mentions=lookups) == expected
    assert lookups.asked == ["1", "1", "3", "4", "2", "2", "5"]
    assert read("**<@1>**", mentions=names) == [("@Steve", "b")]


def test_errors():
    with pytest.raises(TypeError, match="^argument 'text': 'int' object cannot be converted to 'str'$"):
        R.parse_markdown(5)
    with pytest.raises(ValueError, match="^spoilers must be 'obfuscate', 'hover' or 'text'$"):
        R.parse_markdown("x", spoilers="hide")
    with pytest.raises(TypeError, match="^argument 'spoilers': 'int' object cannot be converted to 'str'$"):
        R.parse_markdown("x", spoilers=1)
    with pytest.raises(TypeError, match="^argument 'mentions': 'list' object cannot be converted to 'Mapping'$"):
        R.parse_markdown("x", mentions=["1"])
    with pytest.raises(TypeError, match="^mentions values must be str, not 'int'$"):
        R.parse_markdown("<@1>", mentions={"1": 5})

    class Broken(collections.abc.Mapping):
        def __getitem__(self, key):
            raise RuntimeError("lookup failed")

        def __iter__(self):
            return iter(())

        def __len__(self):
            return 0

    with pytest.raises(RuntimeError, match="^lookup failed$"):
        R.parse_markdown("a <#1> b", mentions=Broken())
    assert R.parse_markdown("no mention", mentions=Broken()).plain_text() == "no mention"


def test_signature_and_docstring():
    fn = R.parse_markdown
    assert fn.__text_signature__ == "(text, *, spoilers='obfuscate', mentions=None)"
    assert fn.__doc__.startswith("Reads Discord's markdown as Discord shows it")


# ---------------------------------------------------------------------------
# What to_markdown writes reads back: the text, the flags of every character
# that is not whitespace (the writer puts whitespace at a span's edges
# outside its markers), obfuscation as spoilers, and links: a URL in the text
# as the writer puts it in angle brackets, and open_url clicks once the
# writer writes them as links.

WRITES_LINKS = "](" in R().span("x").click(rubric.ClickEvent("open_url", X)).build().to_markdown()
PIECES = ["a", "b c", " ", "\n", "*", "**", "_", "__", "~", "~~", "|", "||", "`", "```", "\\", "#", "# ", "-#", "-",
          "> ", ">>> ", "<", ">", "[", "]", "(", ")", "1.", ".", "+", "é", "\U0001F600", "\u00a0", "x_y", "@everyone",
          "#general", "<@1>", "<t:1>", ":", "t:", "¯\\_(ツ)_/¯", ZWSP]
# URLs end with a space, so that the writer's URL (which ends there) is the
# piece less its space.
URLS = ["https://ex.org/a-b ", "http://x.y/(z) ", "https://ex.org/a_b "]
CLICKS = ["https://example.org/vote", "http://a.b/c?d=1"]


def random_spans(rng):
    """A Rubric of random spans, and per character the URL in its text."""
    b, urls = R().span(""), []
    for _ in range(rng.randrange(1, 7)):
        text = ""
        for _ in range(rng.randrange(0, 5)):
            piece = rng.choice(PIECES + URLS)
            urls += [piece[:-1]] * (len(piece) - 1) + [None] if piece in URLS else [None] * len(piece)
            text += piece
        b = b.then(text)
        for flag in FLAGS:
            if rng.random() < 0.3:
                b = getattr(b, flag)()
        if rng.random() < 0.15:
            b = b.click(rubric.ClickEvent("open_url", rng.choice(CLICKS)))
    return b.build(), urls


def written_chars(r, urls):
    """(character, flags, URL) of every character as the markdown holds it."""
    out = []
    for s in r.spans():
        flags = {f for f in FLAGS if getattr(s.style, f)}
        click = s.click.value if WRITES_LINKS and s.click and s.click.action == "open_url" else None
        for c in s.text:
            url = click or urls[len(out)]
            out.append((c, frozenset(flags | {"underlined"} if url else flags), url))
    return out


def read_chars(r):
    return [(c, frozenset(f for f in FLAGS if getattr(s.style, f)), s.click.value if s.click else None)
            for s in r.spans() for c in s.text]


URL_IN_BRACKETS = re.compile(r"<(https?://[^ <>]*)>")


def writer_limit(md):
    """What Discord's own rules read otherwise in what to_markdown writes
    today, or None: an escaped `~` or `|` just before a `~~` or `||` (those
    two rules read no escapes), a `~~` closed just before `_` (which keeps it
    open), a URL in angle brackets that holds a marker's character inside
    markers (Discord's closers do not stop at the brackets); and a click that
    markdown cannot hold as a link, written beside its text as `text (<url>)`
    because the text names another place."""
    if any(f" (<{url}>)" in md for url in CLICKS):
        return "a click shown beside its text"
    open_flags = set()
    i = 0
    while i < len(md):
        if md[i] == "\\":
            if md[i + 1:i + 2] in ("~", "|") and md[i + 2:i + 4] == md[i + 1] * 2:
                return "an escape before ~~ or ||"
            i += 2
            continue
        url = URL_IN_BRACKETS.match(md, i)
        if url:
            if open_flags and set(url.group(1)) & set("*_~|"):
                return "a marker's character in a URL"
            i = url.end()
            continue
        for marker, flags in (("||", {"o"}), ("~~", {"s"}), ("__", {"u"}), ("***", {"b", "i"}), ("**", {"b"}),
                              ("*", {"i"})):
            if md.startswith(marker, i):
                if marker == "~~" and "s" in open_flags and md[i + 2:i + 3] == "_":
                    return "~~ closed before _"
                open_flags ^= flags
                i += len(marker)
                break
        else:
            i += 1
    return None


def test_to_markdown_reads_back():
    rng = random.Random(7)
    checked, limits = 0, collections.Counter()
    for _ in range(3000):
        r, urls = random_spans(rng)
        md = r.to_markdown()
        if limit := writer_limit(md):
            limits[limit] += 1
            continue
        want = [x for x in written_chars(r, urls) if x[0] != ZWSP]
        got = [x for x in read_chars(R.parse_markdown(md)) if x[0] != ZWSP]
        assert "".join(c for c, *_ in got) == "".join(c for c, *_ in want), md
        for w, g in zip(want, got):
            if w[0] not in SPACE:
                assert g == w, (md, w, g)
        checked += 1
    assert checked > 2000, limits


# ---------------------------------------------------------------------------
# Hostile text: runs of markers, openers without closers and nests deeper
# than the reader follows give text (the work stays linear:
# tests/core/test_markdown_reader.cpp counts it; the time is in
# bench/bench_outputs.py).

@pytest.mark.parametrize("text", [
    "~~" * 50_000, "[" * 100_000, "`" * 100_000, "_" * 99_999, "<" * 100_000,
    "**a" * 30_000, "[a](" * 30_000, "||" * 50_000 + "|", "\\" * 100_001,
    "**__" * 20_000 + "x" + "__**" * 20_000, "> a\n" * 20_000,
])
def test_hostile_text_reads(text):
    assert set(R.parse_markdown(text).plain_text()) <= set(text)


def test_nesting_is_bounded():
    # A run of `*` nests as deep as it is long (each level takes one or two
    # from each end); below the deepest level the reader follows, the rest
    # of the run is text.
    for n in (80, 100_000):
        text = R.parse_markdown("*" * n).plain_text()
        assert set(text) == {"*"} and n - len(text) <= 4 * 32
    assert read("**__~~||*x*||~~__**") == [("x", "biuso")]
