"""HTML, terminal and Discord outputs, each against the plain Python loop over
spans() that writes the same text, measured side by side; and the Discord
markdown reader on a chat log and on hostile text.

    python bench/bench_outputs.py

Each line prints the time of rubric and of the baseline in the same run and
their ratio (baseline time / rubric time; best of N runs). Every baseline's
output is checked to equal rubric's first. The reader's lines print its
throughput, and its time on hostile text of 300 KB and of 3 MB (linear time
makes the second ten times the first; both sizes are past the caches, whose
edge would make the larger one look dearer).
"""

import random
import re
import timeit

import rubric
from bench_json import best, best_fresh, component, row

ENTITIES = str.maketrans({"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;", "\r": "&#13;",
                          "\n": "<br>"})


def python_html(r):
    out = []
    for s in r.spans():
        text = s.text
        if not text:
            continue
        st, c = s.style, s.color
        style = []
        if c is not None:
            style.append("color:#%02x%02x%02x" % c.rgb)
        if st.bold:
            style.append("font-weight:bold")
        if st.italic:
            style.append("font-style:italic")
        decoration = " ".join(d for d, on in (("underline", st.underlined), ("line-through", st.strikethrough)) if on)
        if decoration:
            style.append("text-decoration:" + decoration)
        attrs = ' class="mc-obfuscated"' if st.obfuscated else ""
        if style:
            attrs += ' style="' + ";".join(style) + '"'
        text = text.translate(ENTITIES)
        out.append(f"<span{attrs}>{text}</span>" if attrs else text)
    return "".join(out)


CONTROLS = str.maketrans({c: "\ufffd" for c in [*range(0x20), *range(0x7f, 0xa0)] if c not in (9, 10)})


def python_ansi(r):
    out, current, wrote = [], "", False
    for s in r.spans():
        text = s.text
        if not text:
            continue
        st, c = s.style, s.color
        params = [p for p, on in (("1", st.bold), ("3", st.italic), ("4", st.underlined), ("9", st.strikethrough))
                  if on]
        if c is not None:
            params.append("38;2;%d;%d;%d" % c.rgb)
        sequence = "\x1b[" + ";".join(["0", *params]) + "m" if params else "\x1b[0m"
        if sequence != current:
            out.append(sequence)
            current, wrote = sequence, True
        out.append(text.translate(CONTROLS))
    if wrote:
        out.append("\x1b[0m")
    return "".join(out)


MARKERS = (("||", "obfuscated"), ("~~", "strikethrough"), ("__", "underlined"), ("**", "bold"), ("*", "italic"))
ESCAPES = str.maketrans({c: "\\" + c for c in "\\*_~`|<>#-+[]()"})
MENTION = re.compile(r"@(?=everyone|here|[!&]?[0-9]{17})|#(?=[0-9]{17})")


def python_markdown(r):
    """Discord markdown without the ordered-list rule (the texts here hold no
    line that starts with digits and a dot), mentions broken span by span
    (none is split across spans here)."""
    out, open_, pending = [], [], ""
    for s in r.spans():
        text = MENTION.sub("\\g<0>\u200b", s.text.translate(CONTROLS))
        if not text:
            continue
        core = text.strip(" \t\n\r")
        if not core:
            pending += text
            continue
        st = s.style
        keep = 0
        while keep < len(open_) and getattr(st, open_[keep][1]):
            keep += 1
        closed = ""
        while len(open_) > keep:
            closed = open_.pop()[0]
            out.append(closed)
        lead = text[:len(text) - len(text.lstrip(" \t\n\r"))]
        out.append(pending + lead)
        first = True
        for marker in MARKERS:
            if getattr(st, marker[1]) and marker not in open_:
                if first and closed and closed[0] == marker[0][0] and not (pending + lead):
                    out.append("\u200b")
                first = False
                out.append(marker[0])
                open_.append(marker)
        out.append(core.translate(ESCAPES))
        pending = text[len(text.rstrip(" \t\n\r")):]
    out += [m for m, _ in reversed(open_)]
    out.append(pending)
    return "".join(out)


def chat_log(size):
    """About `size` bytes of Discord messages, one a line: words with
    emphasis, mentions, emoji, times, links, code, spoilers, quotes and
    headings, some of them unclosed."""
    rng = random.Random(5)
    words = "the quick brown fox jumps over lazy dog gg wp anyone on? é ✓ lol".split()
    pieces = [
        lambda w: w, lambda w: w, lambda w: w, lambda w: w, lambda w: f"**{w}**", lambda w: f"*{w}*",
        lambda w: f"_{w}_", lambda w: f"__{w}__", lambda w: f"~~{w}~~", lambda w: f"||{w}||",
        lambda w: f"`{w}`", lambda w: f"<@{rng.randrange(10**17, 10**18)}>", lambda w: f"<#{rng.randrange(10**17, 10**18)}>",
        lambda w: f"<:{w}:{rng.randrange(10**17, 10**18)}>", lambda w: f"<t:{rng.randrange(10**9, 2 * 10**9)}:R>",
        lambda w: f"https://example.org/{w}", lambda w: f"[{w}](https://example.org/{w})", lambda w: f"**{w}",
        lambda w: f"{w}_{w}", lambda w: f"\\*{w}\\*",
    ]
    starts = ["", "", "", "", "> ", "# ", "- ", "1. "]
    lines, length = [], 0
    while length < size:
        line = rng.choice(starts) + " ".join(rng.choice(pieces)(rng.choice(words)) for _ in range(rng.randint(2, 14)))
        if rng.random() < 0.03:
            line = "```py\n" + line + "\n```"
        lines.append(line)
        length += len(line.encode()) + 1
    return "\n".join(lines)


def markdown_rows():
    log = chat_log(1_000_000)
    size = len(log.encode())
    r = rubric.Rubric.parse_markdown(log)
    print(f"chat log: {size} bytes, {len(r.spans())} spans")
    t = best_fresh(rubric.Rubric.parse_markdown, log, 5)
    print(f"{'parse_markdown, 1 MB chat log (a new str each call)':<52} rubric {t * 1e3:9.2f} ms   "
          f"{size / t / 1e6:7.1f} MB/s   (target >= 50 MB/s)")
    for piece in ("*", "~~", "[", "`", "**a", "[a](", "*a *", "<https://", "||a"):
        small, large = (piece * (n // len(piece)) for n in (300_000, 3_000_000))
        ts, tl = best(lambda: rubric.Rubric.parse_markdown(small), 1), best(lambda: rubric.Rubric.parse_markdown(large), 1)
        print(f"{'parse_markdown of ' + repr(piece) + ' repeated, 300 KB / 3 MB':<52} {ts * 1e3:8.2f} ms / "
              f"{tl * 1e3:8.2f} ms   ({tl / ts:5.1f}x for 10x the text)")


def main():
    markdown_rows()
    text = component(100_000)
    r = rubric.Rubric.parse_json(text)
    assert python_html(r) == r.to_html(), "baseline HTML writer disagrees"
    assert python_ansi(r) == r.to_ansi(), "baseline SGR writer disagrees"
    assert python_markdown(r) == r.to_markdown(), "baseline markdown writer disagrees"
    print(f"component: {len(text.encode())} bytes, {len(r.spans())} spans")
    row("to_html vs a Python loop over spans()", best(r.to_html, 100), best(lambda: python_html(r), 10), ">= 10x")
    row("to_ansi vs a Python loop over spans()", best(r.to_ansi, 100), best(lambda: python_ansi(r), 10), ">= 10x")
    row("to_markdown vs a Python loop over spans()", best(r.to_markdown, 100), best(lambda: python_markdown(r), 10),
        ">= 10x")
    small = rubric.Rubric.parse("\u00a76Gold \u00a7lbold\u00a7r plain")
    row("to_html of a three-span chat line", best(small.to_html, 20000), best(lambda: python_html(small), 2000),
        ">= 10x")


if __name__ == "__main__":
    main()
