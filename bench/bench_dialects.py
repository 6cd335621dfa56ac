"""Legacy dialects against the game's own reader and writer, side by side.

    python bench/bench_dialects.py

Each line prints the time of the dialect call and of the plain call on the
same input in the same run, and the dialect's cost over the plain call. Every
call reads a new string object (a fresh copy made before timing), so no
cached UTF-8 form of a previous call is reused.
"""

import random
import timeit

import rubric

R = rubric.Rubric
SECTION = "§"
CODES = "0123456789abcdeflmnokr"


def chat_text(size, code=SECTION, seed=7):
    """About `size` characters of chat with a code every 8 characters."""
    rng = random.Random(seed)
    words = "the quick brown fox jumps over lazy dog hello world gg wp".split()
    out, length = [], 0
    while length < size:
        chunk = " ".join(rng.choice(words) for _ in range(2))[:6].ljust(6)
        piece = code + rng.choice(CODES) + chunk
        out.append(piece)
        length += len(piece)
    return "".join(out)


def hex_motd_text(size):
    """About `size` characters of gradient MOTD: a BungeeCord colour per two letters."""
    rng = random.Random(3)
    out, length = [], 0
    while length < size:
        piece = SECTION + "x" + "".join(SECTION + rng.choice("0123456789abcdef") for _ in range(6)) + "ab"
        out.append(piece)
        length += len(piece)
    return "".join(out)


def fresh(text, count):
    """`count` distinct string objects equal to `text`."""
    return [text[:1] + text[1:] for _ in range(count)]


def timed(fn, inputs, number, repeat=7):
    """Best time per call of fn(next input), each call on its own input."""
    supply = iter(inputs)
    return min(timeit.repeat(lambda: fn(next(supply)), number=number, repeat=repeat)) / number


def row(label, ours, plain, target):
    print(f"{label:<58} dialect {ours * 1e3:8.3f} ms   plain {plain * 1e3:8.3f} ms   "
          f"cost {ours / plain:5.2f}x   (target {target})")


def compare_readers(label, dialect_text, plain_text, options, number=5, repeat=7, target="<= 1.10x"):
    calls = number * repeat
    # Alternate the two so that neither gets the warmer machine.
    ours, plain = [], []
    for _ in range(3):
        ours.append(timed(lambda t: R.parse_legacy(t, **options), fresh(dialect_text, calls), number, repeat))
        plain.append(timed(R.parse, fresh(plain_text, calls), number, repeat))
    row(label, min(ours), min(plain), target)


def main():
    text = chat_text(1_000_000)
    assert [s.text for s in R.parse_legacy(text).spans()] == [s.text for s in R.parse(text).spans()]
    compare_readers("parse_legacy / parse, 1 MB chat", text, text, {})
    compare_readers("parse_legacy(hex=False) / parse, 1 MB chat", text, text, {"hex": False})
    ampersand = chat_text(1_000_000, code="&")
    compare_readers('parse_legacy(char="&") / parse of the § text, 1 MB chat', ampersand, text, {"char": "&"})
    compare_readers("parse_legacy(bedrock=True) / parse, 1 MB chat", text, text, {"bedrock": True})
    compare_readers("parse_legacy / parse, 1 MB chat with é and ☃", text.replace("o", "é").replace("x", "☃"),
                    text.replace("o", "é").replace("x", "☃"), {})
    motd = hex_motd_text(1_000_000)
    # Other work than parse's: hex sequences read, or looked at and refused.
    other = "none: other work"
    compare_readers("parse_legacy / parse, 1 MB hex MOTD (dialect reads RGB)", motd, motd, {}, number=3,
                    target=other)
    runs = (SECTION + "x" + SECTION + "f") * 250_000
    compare_readers("parse_legacy / parse, 1 MB of cut §x sequences", runs, runs, {}, number=3, target=other)
    runs = "&x&f&f&0&0&0" * 80_000
    compare_readers('parse_legacy(char="&") / parse of the § text, 1 MB of cut &x', runs,
                    runs.replace("&", SECTION), {"char": "&"}, number=3, target=other)

    # Writers: the input is a Rubric; each call makes a new string.
    for label, r in [("chat, 1 MB", R.parse(chat_text(1_000_000, seed=11))),
                     ("hex MOTD, 1 MB", R.parse_legacy(hex_motd_text(1_000_000)))]:
        for options in ({}, {"hex": "hash"}, {"char": "&"}, {"char": "☃"}):
            ours = min(timeit.repeat(lambda: r.to_legacy_lossless(**options), number=5, repeat=7)) / 5
            plain = min(timeit.repeat(r.to_legacy, number=5, repeat=7)) / 5
            # to_legacy writes nothing for an RGB colour: no like-for-like target there.
            row(f"to_legacy_lossless({', '.join(f'{k}={v!r}' for k, v in options.items())}) / to_legacy, {label}",
                ours, plain, "<= 1.20x" if "hex" not in label else "none: other work")

    # Call overhead on a short MOTD, new string per call.
    short = f"{SECTION}x{SECTION}f{SECTION}f{SECTION}5{SECTION}5{SECTION}5{SECTION}5Hi"
    n = 200_000
    ours_supply = iter(fresh(short, n * 7))
    plain_supply = iter(fresh(short, n * 7))
    t_ours = min(timeit.repeat(lambda: R.parse_legacy(next(ours_supply)), number=n, repeat=7)) / n
    t_plain = min(timeit.repeat(lambda: R.parse(next(plain_supply)), number=n, repeat=7)) / n
    print(f"{'parse_legacy / parse, a 16-character MOTD':<58} dialect {t_ours * 1e9:8.1f} ns   "
          f"plain {t_plain * 1e9:8.1f} ns   cost {t_ours / t_plain:5.2f}x")


if __name__ == "__main__":
    main()
