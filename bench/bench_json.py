"""JSON text components: reading and writing, measured side by side.

    pip install -r bench/requirements.txt   # orjson, for this benchmark only
    python bench/bench_json.py

Each line prints the time of rubric and of a baseline doing the same job in
the same run, and their ratio (baseline time / rubric time; best of N runs).
The "fresh string" rows hand every call a new string object, so no call
reuses what an earlier one cached on its argument.
"""

import json
import random
import time
import timeit

import rubric

# Size of the benchmark component in bytes.
COMPONENT_BYTES = 100_000

SECTION = "§"
NAMES = [
    "black", "dark_blue", "dark_green", "dark_aqua", "dark_red", "dark_purple", "gold", "gray",
    "dark_gray", "blue", "green", "aqua", "red", "light_purple", "yellow", "white",
]
FLAGS = ("bold", "italic", "underlined", "strikethrough", "obfuscated")
CODE_FLAGS = {"k": "obfuscated", "l": "bold", "m": "strikethrough", "n": "underlined", "o": "italic"}
ALIASES = {"grey": "gray", "dark_grey": "dark_gray"}
HEX = set("0123456789abcdefABCDEF")


def component(size, codes=True):
    """A chat-like component of about `size` bytes: a long "extra" list of
    styled objects, some texts with a colour code unless `codes` is false."""
    rng = random.Random(11)
    words = "the quick brown fox jumps over lazy dog hello world gg wp é ✓".split()
    extra, length = [], 0
    while length < size:
        obj = {"text": " ".join(rng.choice(words) for _ in range(rng.randint(1, 3))) + " "}
        roll = rng.random()
        if roll < 0.5:
            obj["color"] = rng.choice(NAMES)
        elif roll < 0.8:
            obj["color"] = "#%06x" % rng.randrange(1 << 24)
        for flag in FLAGS:
            if rng.random() < 0.2:
                obj[flag] = rng.random() < 0.7
        if rng.random() < 0.05 and codes:
            obj["text"] = SECTION + rng.choice("0123456789abcdef") + obj["text"]
        if rng.random() < 0.05:
            obj["extra"] = [{"text": "!", "bold": True}, "?"]
        text = json.dumps(obj, ensure_ascii=False, separators=(",", ":"))
        extra.append(text)
        length += len(text.encode()) + 1
    return '{"text":"","color":"gray","extra":[' + ",".join(extra) + "]}"


# ---------------------------------------------------------------------------
# The baseline reader: json.loads, then a straightforward walk with the same
# inheritance rules. Colours are (kind, value) pairs; styles are 5-tuples.

def parse_color(s):
    if s.startswith("#"):
        h = s[1:]
        if len(h) == 6 and all(c in HEX for c in h):
            return ("rgb", (int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16)))
        return None
    name = s.lower()
    name = ALIASES.get(name, name)
    return ("named", name) if name in NAMES else None


def legacy_parse(text):
    """The legacy reader: (text, colour or None, style tuple) per span."""
    spans, current = [], []
    color, flags = None, set()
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
        code = text[i + 1].lower() if "A" <= text[i + 1] <= "Z" else text[i + 1]
        i += 2
        if current:
            spans.append(("".join(current), color, tuple(f in flags for f in FLAGS)))
            current = []
        if code in "0123456789abcdef":
            color, flags = ("named", NAMES[int(code, 16)]), set()
        elif code == "r":
            color, flags = None, set()
        elif code in CODE_FLAGS:
            flags.add(CODE_FLAGS[code])
    if current:
        spans.append(("".join(current), color, tuple(f in flags for f in FLAGS)))
    return spans


def push_text(text, color, style, out):
    if not text:
        return
    if SECTION in text:
        coded = legacy_parse(text)
        if any(t for t, _, _ in coded) and any(c is not None for _, c, _ in coded):
            for t, c, st in coded:
                out.append((t, c if c is not None else color, tuple(a or b for a, b in zip(st, style))))
            return
    out.append((text, color, style))


def extract(value, color, style, out):
    if isinstance(value, str):
        push_text(value, color, style, out)
    elif isinstance(value, list):
        for element in value:
            extract(element, color, style, out)
    elif isinstance(value, dict):
        c = value.get("color")
        if isinstance(c, str):
            parsed = parse_color(c)
            if parsed is not None:
                color = parsed
        style = tuple(value[f] if isinstance(value.get(f), bool) else s for f, s in zip(FLAGS, style))
        text = value.get("text")
        if isinstance(text, str):
            push_text(text, color, style, out)
        key = value.get("translate")
        if isinstance(key, str):
            out.append((key, color, style))
        children = value.get("extra")
        if isinstance(children, list):
            for child in children:
                extract(child, color, style, out)


def python_parse_json(text):
    out = []
    extract(json.loads(text), None, (False,) * 5, out)
    return out


# ---------------------------------------------------------------------------
# The baseline writer: the same compact format from the Rubric's spans.

def escape(text):
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch < " ":
            out.append("\\u%04x" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


def python_span_to_json(span):
    parts = ['"text":"' + escape(span.text) + '"']
    c = span.color
    if c is not None:
        parts.append('"color":"' + (c.name if c.is_named else "#%02x%02x%02x" % c.rgb) + '"')
    st = span.style
    for flag in FLAGS:
        if getattr(st, flag):
            parts.append('"' + flag + '":true')
    return "{" + ",".join(parts) + "}"


def python_to_json(spans):
    if not spans:
        return '{"text":""}'
    if len(spans) == 1:
        return python_span_to_json(spans[0])
    return '[{"text":""},' + ",".join(python_span_to_json(s) for s in spans) + "]"


# ---------------------------------------------------------------------------

def as_tuples(r):
    return [
        (s.text,
         None if s.color is None else ("named", s.color.name) if s.color.is_named else ("rgb", s.color.rgb),
         tuple(getattr(s.style, f) for f in FLAGS))
        for s in r.spans()
    ]


def best(fn, number, repeat=7):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def best_fresh(fn, text, number, repeat=7):
    """Best time per call of fn(s) over `number` new copies s of `text`."""
    times = []
    for _ in range(repeat):
        copies = [text.encode().decode() for _ in range(number)]
        start = time.perf_counter()
        for s in copies:
            fn(s)
        times.append(time.perf_counter() - start)
    return min(times) / number


def best_fresh_interleaved(fns, text, number, rounds=8):
    """best_fresh of each function, in rounds that take turns, so that a busy
    moment of a shared machine does not fall on one side only."""
    best = [float("inf")] * len(fns)
    for _ in range(rounds):
        for i, fn in enumerate(fns):
            best[i] = min(best[i], best_fresh(fn, text, number, repeat=2))
    return best


def row(label, ours, baseline, target):
    print(f"{label:<52} rubric {ours * 1e6:9.1f} us   baseline {baseline * 1e6:9.1f} us   "
          f"ratio {baseline / ours:6.2f}x   (target {target})")


def main():
    text = component(COMPONENT_BYTES)
    parsed = rubric.Rubric.parse_json(text)
    assert as_tuples(parsed) == python_parse_json(text), "baseline reader disagrees"
    spans = parsed.spans()
    assert python_to_json(spans) == parsed.to_json(), "baseline writer disagrees"
    print(f"component: {len(text.encode())} bytes, {len(spans)} spans")

    ours = best(lambda: rubric.Rubric.parse_json(text), 200)
    row("parse_json vs json.loads", ours, best(lambda: json.loads(text), 200), ">= 2x")
    row("parse_json vs json.loads + Python walk", ours, best(lambda: python_parse_json(text), 20), ">= 10x")
    row("to_json vs Python writer", best(parsed.to_json, 200), best(lambda: python_to_json(spans), 10),
        ">= 10x")

    fresh = best_fresh(rubric.Rubric.parse_json, text, 100)
    try:
        import orjson
    except ImportError:
        print("parse_json, fresh string: install orjson to compare")
    else:
        row("parse_json vs orjson.loads alone, fresh string", fresh, best_fresh(orjson.loads, text, 100), ">= 3x")
    print(f"parse_json, fresh string: {len(text.encode()) / fresh / 1e6:.0f} MB/s   (target >= 700)")

    # The game's reader on a component that uses only what parse_json reads
    # (no codes inside text, no list with a parent), where both give the same spans.
    plain = component(COMPONENT_BYTES, codes=False)
    assert as_tuples(rubric.Rubric.parse_component(plain)) == as_tuples(rubric.Rubric.parse_json(plain)), \
        "the readers disagree"
    # Writing every attribute for a game version, against the specified
    # writer on the same spans; reading the attributes back from Python.
    chat = rubric.Rubric.parse_component(
        '{"text":"","extra":[' + ",".join(
            '{"text":"<Steve%d> ","color":"gold","clickEvent":{"action":"suggest_command","value":"/tell Steve%d "},'
            '"hoverEvent":{"action":"show_text","contents":"Steve%d"},"insertion":"Steve%d"},"hi there "' % (i, i, i, i)
            for i in range(200)) + ']}')
    print(f"attributed chat: {len(chat.spans())} spans")
    row("to_component (1.21.5) vs to_json, same spans", best(chat.to_component, 200), best(chat.to_json, 200),
        "none: it writes the events too")
    row("every span's .click and .hover vs its .text", best(lambda: [(s.click, s.hover) for s in chat], 200),
        best(lambda: [s.text for s in chat], 200), "none: two getters against one")

    row("parse_component vs parse_json, fresh string",
        *best_fresh_interleaved([rubric.Rubric.parse_component, rubric.Rubric.parse_json], plain, 50), ">= 0.83x")


if __name__ == "__main__":
    main()
