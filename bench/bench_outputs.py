"""HTML, terminal and Discord outputs, each against the plain Python loop over
spans() that writes the same text, measured side by side.

    python bench/bench_outputs.py

Each line prints the time of rubric and of the baseline in the same run and
their ratio (baseline time / rubric time; best of N runs). Every baseline's
output is checked to equal rubric's first.
"""

import re
import timeit

import rubric
from bench_json import best, component, row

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


def main():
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
