"""Legacy-code reading, stripping and call overhead, measured side by side.

    python bench/bench_text.py

Each line prints the time of rubric and of a baseline doing the same job in
the same run, and their ratio.
"""

import random
import re
import timeit

import rubric

SECTION = "§"
COLOR_CODES = "0123456789abcdef"
FORMAT_CODES = {"k": "obfuscated", "l": "bold", "m": "strikethrough", "n": "underlined", "o": "italic"}


def python_parse(text):
    """A straightforward reader of the same rules: (text, colour code, flags) per span."""
    spans = []
    current = []
    color = None
    flags = set()
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c != SECTION:
            current.append(c)
            i += 1
            continue
        if i + 1 == n:
            current.append(c)
            break
        code = text[i + 1]
        i += 2
        if current:
            spans.append(("".join(current), color, frozenset(flags)))
            current = []
        if "A" <= code <= "Z":
            code = code.lower()
        if code in COLOR_CODES:
            color, flags = code, set()
        elif code == "r":
            color, flags = None, set()
        elif code in FORMAT_CODES:
            flags.add(FORMAT_CODES[code])
    if current:
        spans.append(("".join(current), color, frozenset(flags)))
    return spans


def chat_text(size):
    """About `size` characters of chat with a code every 8 characters."""
    rng = random.Random(7)
    words = "the quick brown fox jumps over lazy dog hello world gg wp".split()
    out, length = [], 0
    while length < size:
        chunk = " ".join(rng.choice(words) for _ in range(2))[:6].ljust(6)
        piece = SECTION + rng.choice(COLOR_CODES + "lmnokr") + chunk
        out.append(piece)
        length += len(piece)
    return "".join(out)


def best(fn, number, repeat=7):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def row(label, ours, baseline, target):
    ratio = baseline / ours
    print(f"{label:<44} rubric {ours * 1e6:10.3f} us   baseline {baseline * 1e6:10.3f} us   "
          f"ratio {ratio:7.2f}x   (target {target})")


def main():
    text = chat_text(1_000_000)
    assert [s.text for s in rubric.Rubric.parse(text).spans()] == [s[0] for s in python_parse(text)]
    row("Rubric.parse, 1 MB chat (vs Python reader)",
        best(lambda: rubric.Rubric.parse(text), 5), best(lambda: python_parse(text), 1, 3), ">= 30x")

    pattern = re.compile("§.?", re.S)
    assert rubric.strip_codes(text) == pattern.sub("", text)
    row("strip_codes, 1 MB chat (vs re.sub)",
        best(lambda: rubric.strip_codes(text), 10), best(lambda: pattern.sub("", text), 3), ">= 3x")
    row("count_visible_chars, 1 MB chat (vs len(re.sub))",
        best(lambda: rubric.count_visible_chars(text), 10),
        best(lambda: len(pattern.sub("", text)), 3), ">= 3x")

    # Call overhead: the ratio is rubric's time over the baseline's here.
    for label, ours, base, limit in [
        ('strip_codes("abc") / "abc".replace', lambda: rubric.strip_codes("abc"),
         lambda: "abc".replace("§", ""), "<= 2x"),
        ('Rubric.parse("§6Hi") / "abc".replace', lambda: rubric.Rubric.parse("§6Hi"),
         lambda: "abc".replace("§", ""), "<= 4x"),
    ]:
        t_ours, t_base = best(ours, 200_000), best(base, 200_000)
        print(f"{label:<44} rubric {t_ours * 1e9:8.1f} ns   baseline {t_base * 1e9:8.1f} ns   "
              f"cost {t_ours / t_base:7.2f}x   (target {limit})")


if __name__ == "__main__":
    main()
