"""Render cost against the image rather than the text: peak memory and time
of renders whose text reaches far outside a small image, and the glyph cache.

    python bench/bench_bounds.py

Each memory case runs in a fresh interpreter: its figure is the growth of the
process's peak resident size over the render call alone, the text already
built. Timings are the best of several runs in this process.

Figures from one run each on the development machine, before and after
rendering was bounded by the image (only glyphs whose box may meet the image
are loaded, placement is streamed into drawing, the family renderer stops at
the right edge, glyphs are kept per font system within a byte budget):

| case | before | after | target |
|---|---|---|---|
| 5,000 distinct CJK characters, size 1024, into 1024 x 1024: peak growth | 2,009 MB | 4 MB | < 300 MB |
| 10,000,009-character line into 16 x 16: peak growth per character | 52.7 B | 0.0 B | <= 20 B |
| the same line wrapped at every character: peak growth per character | 54.6 B | 13.1 B | <= 20 B |
| 4,000,032 characters into 64 x 16: `render` | 348 ms | 147 ms | |
| the same: `render_family`, and against `render` | 4,774 ms (13.7x) | < 0.01 ms (0.000x) | <= 3x |
| chat line, size 16, shadows, 512 x 32, new system: first render | 61.4 us | 56.9 us | |
| the same: second render, and first against second | 59.0 us (1.04x) | 23.5 us (2.42x) | >= 2x |
"""

import subprocess
import sys
import time
import timeit

import rubric

CASES = {
    # 5,000 distinct CJK characters at size 1024 into 1024 x 1024.
    "cjk": ("text = rubric.Rubric.parse(''.join(map(chr, range(0x4E00, 0x4E00 + 5000))))\n"
            "call = lambda: rubric.render(fs, text, 1024, 1024, rubric.LayoutOptions(1024))"),
    # A line of ten million characters into 16 x 16.
    "long": ("text = rubric.Rubric.parse('chat line, with words! ' * 434783)\n"
             "call = lambda: rubric.render(fs, text, 16, 16, rubric.LayoutOptions(16))"),
    # The same line, wrapped at every word.
    "wrapped": ("text = rubric.Rubric.parse('chat line, with words! ' * 434783)\n"
                "call = lambda: rubric.render(fs, text, 16, 16, rubric.LayoutOptions(16).with_max_width(1))"),
}

CHILD = """
import resource, sys
import rubric
fs = rubric.FontSystem.modern()
fs.measure('a', 16)
{setup}
n = len(text.plain_text())
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
call()
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(n, (after - before) * 1024)
"""


def peak_growth(case):
    out = subprocess.run([sys.executable, "-c", CHILD.format(setup=CASES[case])], check=True,
                         capture_output=True, text=True).stdout.split()
    return int(out[0]), int(out[1])


def best(fn, number=1, repeat=5):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def cache_ratio(line, options, rounds=200):
    """First and second render of `line` on new font systems whose fonts are
    already loaded (by a render of other characters in the same styles)."""
    firsts, seconds = [], []
    for _ in range(rounds):
        fs = rubric.FontSystem.modern()
        rubric.render(fs, rubric.Rubric.parse("§6\u00e9§f\u00e9§l\u00e9"), 8, 8, options)
        text = rubric.Rubric.parse(line + "")  # a new string each round
        start = time.perf_counter()
        rubric.render(fs, text, 512, 32, options)
        middle = time.perf_counter()
        rubric.render(fs, text, 512, 32, options)
        end = time.perf_counter()
        firsts.append(middle - start)
        seconds.append(end - middle)
    firsts.sort()
    seconds.sort()
    return firsts[rounds // 2], seconds[rounds // 2]


def main():
    n, growth = peak_growth("cjk")
    print(f"render {n} distinct CJK characters, size 1024, into 1024x1024: peak grows {growth / 2**20:.0f} MB"
          "   (target < 300 MB)")
    for case in ("long", "wrapped"):
        n, growth = peak_growth(case)
        print(f"render {n} characters ({case}) into 16x16: peak grows {growth / 2**20:.0f} MB = "
              f"{growth / n:.1f} bytes per character   (target <= 20)")

    fs = rubric.FontSystem.modern()
    plain = "the quick brown fox jumps over it " * 117648  # 4 M characters
    text = rubric.Rubric.parse(plain)
    t_render = best(lambda: rubric.render(fs, text, 64, 16, rubric.LayoutOptions(16)), 1, 3)
    t_family = best(lambda: rubric.render_family(fs, plain + "", 64, 16, 16, rubric.FontFamily.Minecraft), 1, 3)
    print(f"{len(plain)} characters into 64x16: render {t_render * 1e3:.0f} ms, render_family "
          f"{t_family * 1e3:.2f} ms ({t_family / t_render:.3f}x render)   (target <= 3x)")

    line = "§6<Steve> §fhey, who is up for the §lnether§r?!!"
    first, second = cache_ratio(line, rubric.LayoutOptions(16).with_shadow(True))
    print(f"chat line at 16 with shadows into 512x32 on a new system: first render {first * 1e6:.1f} us, "
          f"second {second * 1e6:.1f} us ({first / second:.2f}x)   (target >= 2x)")


if __name__ == "__main__":
    main()
