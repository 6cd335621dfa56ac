"""GameFonts: the first measure, width of a chat line, wrap and pad as the text grows.

    python bench/bench_game_fonts.py
"""

import subprocess
import sys

import rubric
from bench_fonts import best

CHAT = ("§eSteve§r: the quick brown fox jumps over the lazy dog, §lthen§r it naps under the old oak tree "
        "by the river")
assert len(rubric.strip_codes(CHAT)) >= 100

FIRST = """
import time, rubric
fonts = rubric.GameFonts.modern()
start = time.perf_counter()
fonts.width("A")
print(time.perf_counter() - start)
"""


def first_measure_ms():
    """The first width() in a fresh process: the default font's tables built."""
    runs = [float(subprocess.run([sys.executable, "-c", FIRST], capture_output=True, text=True, check=True).stdout)
            for _ in range(7)]
    return min(runs) * 1e3, sorted(runs)[len(runs) // 2] * 1e3


def main():
    best_ms, median_ms = first_measure_ms()
    print(f"first width() in a new process, tables built: best {best_ms:.3f} ms, median {median_ms:.3f} ms"
          f"   (target <= 1 ms)")
    fonts = rubric.GameFonts.modern()
    line = rubric.Rubric.parse(CHAT)
    print(f"width of a {len(str(line))}-character chat line: str {best(lambda: fonts.width(CHAT), 200_000) * 1e6:.3f} µs, "
          f"Rubric {best(lambda: fonts.width(line), 200_000) * 1e6:.3f} µs   (target <= 0.3 µs)")
    for name, fn in (("wrap at 320", lambda t, w: fonts.wrap(t, 320)), ("pad, centred", lambda t, w: fonts.pad(t, w))):
        per_char = []
        for copies in (1, 10, 100):
            text = rubric.Rubric.parse(" ".join([CHAT] * copies))
            field = fonts.width(text) + 271
            per_char.append(best(lambda: fn(text, field), max(1, 20_000 // copies)) / len(str(text)) * 1e9)
        print(f"{name}: " + ", ".join(f"{ns:.1f}" for ns in per_char) + " ns per character at 1x, 10x, 100x"
              "   (linear: about equal)")


if __name__ == "__main__":
    main()
