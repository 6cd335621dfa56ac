"""Legacy-code reading, stripping and call overhead, measured side by side.

    python bench/bench_text.py [--no-large]

Every call gets a new string object, made by concatenation outside the timed
region, so no call finds a cached UTF-8 copy of its input. Contenders run in
turn, one call each per round; each line prints the median of both and their
ratio, and the median page faults per call of each (fresh memory costs
both sides alike). `--no-large` skips the 100 MB rows.
"""

import gc
import random
import re
import resource
import statistics
import sys
import time

import rubric

SECTION = "§"
COLOR_CODES = "0123456789abcdef"
FORMAT_CODES = {"k": "obfuscated", "l": "bold", "m": "strikethrough", "n": "underlined", "o": "italic"}
WORDS = "the quick brown fox jumps over lazy dog hello world gg wp".split()
CHINESE = "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处理府研"

ACTIONS = {}
for _c in COLOR_CODES:
    ACTIONS[_c] = ACTIONS[_c.upper()] = ("color", _c)
for _c, _flag in FORMAT_CODES.items():
    ACTIONS[_c] = ACTIONS[_c.upper()] = ("flag", _flag)
ACTIONS["r"] = ACTIONS["R"] = ("reset", None)
NO_FLAGS = frozenset()


def loop_parse(text):
    """A reader of the same rules that walks the text character by character."""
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


def split_parse(text):
    """A reader of the same rules built on `text.split("§")`."""
    parts = text.split(SECTION)
    spans = []
    color, flags = None, NO_FLAGS
    current = parts[0]
    i, n = 1, len(parts)
    while i < n:
        part = parts[i]
        i += 1
        if part:
            code, rest = part[0], part[1:]
        elif i == n:  # a final lone §
            current += SECTION
            break
        else:  # "§§": the second § is the code, the next part is plain text
            code, rest = SECTION, parts[i]
            i += 1
        if current:
            spans.append((current, color, flags))
        current = rest
        action = ACTIONS.get(code)
        if action is None:
            continue
        kind, value = action
        if kind == "color":
            color, flags = value, NO_FLAGS
        elif kind == "reset":
            color, flags = None, NO_FLAGS
        else:
            flags = flags | {value}
    if current:
        spans.append((current, color, flags))
    return spans


def sparse_text(size, alphabet, rng):
    """`size` characters with one code per 1000 characters."""
    out, length = [], 0
    while length < size:
        body = "".join(rng.choice(alphabet) for _ in range(998))
        out.append(SECTION + rng.choice(COLOR_CODES + "lmnokr") + body)
        length += 1000
    return "".join(out)[:size]


def dense_text(size, rng):
    """`size` characters with a code every 2 to 8 characters, at random."""
    letters = " ".join(WORDS)
    out, length = [], 0
    while length < size:
        start = rng.randrange(len(letters) - 8)
        piece = SECTION + rng.choice(COLOR_CODES + "lmnokr") + letters[start:start + rng.randint(2, 8)]
        out.append(piece)
        length += len(piece)
    return "".join(out)[:size]


def fresh(text):
    """A new, equal string object: no cached UTF-8 copy, no shared identity."""
    return text[:1] + text[1:]


def page_faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


# Median page faults per call of each contender in the last median_times.
last_faults = []


def median_times(contenders, text, rounds):
    """Median seconds per call of each contender, in turn, on new strings."""
    times = [[] for _ in contenders]
    faults = [[] for _ in contenders]
    for _ in range(rounds):
        for k, fn in enumerate(contenders):
            arg = fresh(text)
            gc.disable()
            f0 = page_faults()
            t0 = time.perf_counter()
            fn(arg)
            t1 = time.perf_counter()
            faults[k].append(page_faults() - f0)
            gc.enable()
            del arg
            times[k].append(t1 - t0)
    last_faults[:] = [statistics.median(f) for f in faults]
    return [statistics.median(t) for t in times]


def row(label, ours, baseline, baseline_name, target):
    print(f"{label:<58} rubric {ours * 1e3:9.3f} ms   {baseline_name} {baseline * 1e3:9.3f} ms   "
          f"{baseline / ours:7.2f}x   (target {target})   page faults {last_faults[0]:.0f} / {last_faults[1]:.0f}")


def spans_and_text(text):
    for s in rubric.Rubric.parse(text).spans():
        s.text


def split_spans_and_text(text):
    for s in split_parse(text):
        s[0]


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def main(argv):
    large = "--no-large" not in argv
    rng = random.Random(7)
    ascii_letters = "abcdefghijklmnopqrstuvwxyz     "
    sparse = sparse_text(1_000_000, ascii_letters, rng)
    chinese = sparse_text(1_000_000, CHINESE + "，。", rng)
    dense = dense_text(1_000_000, rng)
    for sample in (sparse, chinese, dense):
        expected = [(t, c, set(f)) for t, c, f in loop_parse(sample)]
        assert [(t, c, set(f)) for t, c, f in split_parse(sample)] == expected
        assert [s.text for s in rubric.Rubric.parse(sample).spans()] == [t for t, _, _ in expected]

    ours, base = median_times([rubric.Rubric.parse, split_parse], sparse, 41)
    row("Rubric.parse, 1 MB sparse", ours, base, "str.split reader", ">= 4x")
    ours, base = median_times([rubric.Rubric.parse, split_parse], chinese, 41)
    row("Rubric.parse, 1 M Chinese characters, sparse", ours, base, "str.split reader", ">= 3x")
    ours, base = median_times([rubric.Rubric.parse, loop_parse], dense, 7)
    row("Rubric.parse, 1 MB dense", ours, base, "loop reader", ">= 60x")
    ours, base = median_times([spans_and_text, split_spans_and_text], dense, 15)
    row("parse + spans() + every .text, 1 MB dense", ours, base, "str.split reader", ">= 6x")

    pattern = re.compile("§.?", re.S)
    for label, text in [("sparse 1 MB", sparse), ("1 M Chinese characters", chinese), ("dense 1 MB", dense)]:
        assert rubric.strip_codes(fresh(text)) == pattern.sub("", text)
        ours, base = median_times([rubric.strip_codes, lambda s: pattern.sub("", s)], text, 41)
        row(f"strip_codes, {label}", ours, base, "re.sub", ">= 2x" if "dense" not in label else "")
    ours, base = median_times([rubric.count_visible_chars, lambda s: len(pattern.sub("", s))], sparse, 41)
    row("count_visible_chars, sparse 1 MB", ours, base, "len(re.sub)", "")

    # Call overhead: how much slower than the baseline (the argument is a
    # literal: ASCII strings keep no separate UTF-8 copy).
    import timeit
    for label, ours_fn, base_fn, limit in [
        ('strip_codes("abc") vs "abc".replace("§", "")', lambda: rubric.strip_codes("abc"),
         lambda: "abc".replace("§", ""), "<= 1.3x slower"),
        ('Rubric.parse("§6Hi") vs "abc".replace("§", "")', lambda: rubric.Rubric.parse("§6Hi"),
         lambda: "abc".replace("§", ""), ""),
    ]:
        t_ours = min(timeit.repeat(ours_fn, number=200_000, repeat=7)) / 200_000
        t_base = min(timeit.repeat(base_fn, number=200_000, repeat=7)) / 200_000
        print(f"{label:<58} rubric {t_ours * 1e9:9.1f} ns   baseline {t_base * 1e9:9.1f} ns   "
              f"{t_ours / t_base:7.2f}x slower   (target {limit})")

    if not large:
        return
    # 100 MB and 1 MB in turn, so that both meet the same load.
    big = dense * 100
    big_times, small_times = [], []
    for _ in range(5):
        (t,) = median_times([rubric.Rubric.parse], big, 1)
        big_times.append(t)
        small_times.append(median_times([rubric.Rubric.parse], dense, 21)[0])
    ours_big, ours_small = statistics.median(big_times), statistics.median(small_times)
    print(f"{'Rubric.parse, 100 MB dense, cost per byte vs 1 MB':<58} 100 MB {ours_big * 1e3:9.1f} ms   "
          f"1 MB {ours_small * 1e3:9.3f} ms   {ours_big / (100 * ours_small):7.2f}x   (target <= 1.15x)")
    arg = fresh(big)
    gc.collect()
    before = resident_bytes()
    held = rubric.Rubric.parse(arg)
    after = resident_bytes()
    print(f"{'memory held by a Rubric of 100 MB dense, plus the input':<58} "
          f"+{(after - before) / 1e6:.0f} MB   (target <= +300 MB)")
    del held, arg


if __name__ == "__main__":
    main(sys.argv[1:])
