"""Font loading and measuring, measured side by side with plain-Python baselines.

    python bench/bench_fonts.py
"""

import time
import timeit

import rubric

LINE = "The quick brown fox jumps over the lazy dog, said Steve (42)!"[:60]


def first_measure_ms():
    """The first measure("A", 16) of a new system: the font load included."""
    times = []
    for _ in range(20):
        fs = rubric.FontSystem.modern()
        start = time.perf_counter()
        fs.measure("A", 16.0)
        times.append(time.perf_counter() - start)
    return min(times) * 1e3, sorted(times)[len(times) // 2] * 1e3


def python_measure(text, size, widths):
    """A straightforward measurer: per-character widths from a dict."""
    total = 0.0
    skip = False
    for c in text:
        if skip:
            skip = False
        elif c == "§":
            skip = True
        elif c == " ":
            total += size * 0.4
        elif ord(c) >= 0x20 and not 0x7F <= ord(c) <= 0x9F:
            total += widths.get(c, 6.0) * size / 12.0
    return total


def best(fn, number, repeat=7):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def main():
    best_ms, median_ms = first_measure_ms()
    print(f"first measure('A', 16) on a new system, font load included: "
          f"best {best_ms:.3f} ms, median {median_ms:.3f} ms   (target <= 1 ms)")

    fs = rubric.FontSystem.modern()
    widths = {c: fs.measure(c, 12.0) for c in map(chr, range(0x21, 0x7F))}
    ours = best(lambda: fs.measure(LINE, 16.0), 100_000)
    base = best(lambda: python_measure(LINE, 16.0, widths), 10_000)
    print(f"measure of a 60-character line: rubric {ours * 1e9:.0f} ns, dict loop {base * 1e9:.0f} ns, "
          f"ratio {base / ours:.1f}x   (target >= 10x)")


if __name__ == "__main__":
    main()
