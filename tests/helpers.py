"""Small helpers shared by the tests."""

import os
import struct

import pytest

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


def _f32(x):
    # Python's double arithmetic rounded to single precision after each
    # operation gives Java's float result for + - * /: a double holds more
    # than twice a float's digits, so the second rounding changes nothing.
    return struct.unpack("f", struct.pack("f", x))[0]


def _hsv(rgb):
    r, g, b = (_f32(c / 255) for c in rgb)
    low, high = min(r, g, b), max(r, g, b)
    delta = _f32(high - low)
    s = _f32(delta / high) if high else 0.0
    if s == 0:
        return 0.0, s, high
    if r == high:
        h = _f32(_f32(g - b) / delta)
    elif g == high:
        h = _f32(2 + _f32(_f32(b - r) / delta))
    else:
        h = _f32(4 + _f32(_f32(r - g) / delta))
    h = _f32(h * 60)
    if h < 0:
        h = _f32(h + 360)
    return _f32(h / 360), s, high


def nearest_named(rgb):
    """The named colour Adventure down-samples an RGB colour to: least
    (3·dh)² + ds² + dv² in HSV, hue around the circle, in float arithmetic;
    the first listed on a tie."""
    x = _hsv(rgb)
    best, best_distance = None, None
    for name, _code, value in rubric.named_colors():
        n = _hsv(value)
        dh = abs(_f32(x[0] - n[0]))
        hue = _f32(3 * min(dh, _f32(1 - dh)))
        ds, dv = _f32(x[1] - n[1]), _f32(x[2] - n[2])
        distance = _f32(_f32(_f32(hue * hue) + _f32(ds * ds)) + _f32(dv * dv))
        if best is None or distance < best_distance:
            best, best_distance = name, distance
    return best


def raises_exactly(call, error, message):
    """call() raises `error` itself (not a subclass) with exactly `message`:
    the body of the tables of (call, message) rows."""
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error and str(info.value) == message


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

