"""SNBT components: parse_snbt beside parse_component on the same content.

    python bench/bench_snbt.py

The component is bench_json's chat-like one (100 KB of JSON), written as
SNBT the way the game prints it (unquoted keys, quoted strings, booleans as
1b/0b). Both readers get a new string object on every call. The ratio is
parse_component time / parse_snbt time (above 1: SNBT reads faster).

The last row reads a 1 MB list inside the deepest nesting of {"": ...}
wrappers a component may have, against the same list bare: each wrapper is
read once, so the two take about the same time.
"""

import json

import bench_json
import rubric


def snbt_of(value):
    """A JSON value as SNBT: unquoted keys, strings in double quotes."""
    if isinstance(value, dict):
        return "{" + ",".join(f"{k}:{snbt_of(v)}" for k, v in value.items()) + "}"
    if isinstance(value, list):
        # Lists of mixed kinds: strings as text components, as to_snbt writes them.
        mixed = len({type(v) for v in value}) > 1
        return "[" + ",".join(snbt_of({"text": v} if mixed and isinstance(v, str) else v) for v in value) + "]"
    if isinstance(value, bool):
        return "1b" if value else "0b"
    if isinstance(value, str):
        return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
    return str(value)


def wrapped(inner, levels):
    """A component whose `x` is `inner` inside `levels` wrappers, each the element of a list."""
    for _ in range(levels):
        inner = '[{"":' + inner + "}]"
    return "{text:a,x:" + inner + "}"


def main():
    text = bench_json.component(bench_json.COMPONENT_BYTES)
    snbt = snbt_of(json.loads(text))
    parsed = rubric.Rubric.parse_component(text)
    assert rubric.Rubric.parse_snbt(snbt).to_json() == parsed.to_json(), "the two texts read differently"
    print(f"component: {len(text.encode())} bytes of JSON, {len(snbt.encode())} bytes of SNBT, "
          f"{len(parsed.spans())} spans")

    snbt_time = bench_json.best_fresh(rubric.Rubric.parse_snbt, snbt, 100)
    json_time = bench_json.best_fresh(rubric.Rubric.parse_component, text, 100)
    bench_json.row("parse_snbt vs parse_component, fresh string", snbt_time, json_time, "about 1x")
    print(f"parse_snbt, fresh string: {len(snbt.encode()) / snbt_time / 1e6:.0f} MB/s")
    bench_json.row("to_snbt vs to_component", bench_json.best(parsed.to_snbt, 100),
                   bench_json.best(parsed.to_component, 100), "about 1x")

    # 62 wrappers and their lists, the component and the list itself: 126 levels.
    numbers = "[" + ",".join(f"{i % 100}b" for i in range(270_000)) + "]"
    deep, bare = wrapped(numbers, 62), wrapped(numbers, 0)
    bench_json.row("parse_snbt, 1 MB list in 62 wrappers vs bare",
                   bench_json.best_fresh(rubric.Rubric.parse_snbt, deep, 20),
                   bench_json.best_fresh(rubric.Rubric.parse_snbt, bare, 20), "about 1x")


if __name__ == "__main__":
    main()
