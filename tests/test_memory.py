"""Repeated calls, failing ones included, must not leak."""

import gc
import subprocess
import sys

import pytest

import rubric
from helpers import resident_bytes


def call_everything(i):
    text = f"§{i % 16:x}chat §lline {i} §r§oend§"
    r = rubric.Rubric.parse(text)
    r.plain_text(), r.to_legacy(), r.is_empty(), repr(r), str(r), len(r)
    for s in r.spans():
        repr(s), s.text, s.style.bold, s.style.italic, repr(s.style)
        c = s.color
        if c is not None:
            c.r, c.rgb, c.name, c.code, c.is_named, c.to_hex(), repr(c)
    r.concat(r).span("x").color("#12ab34").bold().italic().underlined().strikethrough() \
        .obfuscated().then("y").color("gold").build()
    rubric.strip_codes(text), rubric.count_visible_chars(text), rubric.named_colors()
    for bad in (lambda: rubric.Rubric.parse(5), lambda: rubric.Rubric.parse(),
                lambda: rubric.Rubric.parse("a", text="b"), lambda: rubric.Rubric(1),
                lambda: rubric.Span(), lambda: r.concat("x"), lambda: rubric.strip_codes("\ud800"),
                lambda: rubric.Rubric().span("a").color(None)):
        try:
            bad()
        except (TypeError, UnicodeEncodeError):
            pass


def test_memory_stays_flat():
    for i in range(20_000):
        call_everything(i)
    gc.collect()
    before = resident_bytes()
    for i in range(100_000):
        call_everything(i)
    gc.collect()
    growth = resident_bytes() - before
    assert growth < 2 * 1024 * 1024, f"resident memory grew by {growth} bytes"


PEAK = """
import resource, rubric
fs = rubric.FontSystem.modern()
fs.measure("a", 16)
text = rubric.Rubric.parse({text})
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
rubric.render(fs, text, {w}, {h}, rubric.LayoutOptions({size}){more})
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024)
"""


@pytest.mark.parametrize("text,w,h,size,more,bound", [
    # Glyphs outside the image are neither rasterized nor kept.
    ("''.join(map(chr, range(0x4E00, 0x4E00 + 5000)))", 1024, 1024, 1024, "", 300 << 20),
    # Placement is streamed into drawing: what is kept is a few bytes a line.
    ("'chat line, with words! ' * 200000", 16, 16, 16, "", 40 * 4_600_000),
    ("'chat line, with words! ' * 200000", 16, 16, 16, ".with_max_width(1)", 40 * 4_600_000),
])
def test_render_memory_is_bounded_by_the_image(text, w, h, size, more, bound):
    code = PEAK.format(text=text, w=w, h=h, size=size, more=more)
    growth = int(subprocess.run([sys.executable, "-c", code], check=True, capture_output=True,
                                text=True).stdout)
    assert growth < bound, f"peak resident memory grew by {growth} bytes"
