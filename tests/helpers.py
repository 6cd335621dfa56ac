"""Small helpers shared by the tests."""

import os

import rubric

FLAGS = ("bold", "italic", "underlined", "strikethrough", "obfuscated")


def describe(r: rubric.Rubric):
    """Each span as (text, colour name or rgb tuple or None, set of flags)."""
    out = []
    for s in r.spans():
        c = s.color
        color = None if c is None else (c.name if c.is_named else c.rgb)
        out.append((s.text, color, {f for f in FLAGS if getattr(s.style, f)}))
    return out


def resident_bytes():
    """The resident memory of this process."""
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def check_parse_error(read, text, message, line, column):
    """`read(text)` raises rubric.ParseError with json.JSONDecodeError's
    attributes, in characters, at the position its message gives: pos is the
    character whose first byte the message's column names (or the end, where
    the text ran out; a line feed named is column 0 of the next line)."""
    try:
        read(text)
    except rubric.ParseError as error:
        e = error
    else:
        raise AssertionError(f"{text!r} was read")
    assert isinstance(e, ValueError) and (e.msg, e.doc) == (message, text)
    line_start = text.rfind("\n", 0, e.pos) + 1
    assert (e.lineno, e.colno) == (text.count("\n", 0, e.pos) + 1, e.pos - line_start + 1)
    before = len(text[line_start:e.pos].encode())
    if e.pos == len(text):
        assert (line, column) == (e.lineno, before)
    elif text[e.pos] == "\n":
        assert (line, column) == (e.lineno + 1, 0)
    else:
        assert (line, column) == (e.lineno, before + 1)

