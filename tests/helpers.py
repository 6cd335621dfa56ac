"""Small helpers shared by the tests."""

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
