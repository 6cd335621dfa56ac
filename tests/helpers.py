"""Small helpers shared by the tests."""

import os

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
