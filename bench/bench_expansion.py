"""Hostile components against what they weigh: the time and the peak memory
of reading each of the shapes that tests/test_expansion.py bounds (arguments
used again and again around big attributes, hovers and unread members, many
siblings under a big insertion), beside parse_json on the same text.

    python bench/bench_expansion.py

Time: the best of several calls, each on a new string. Its bound is
20 x parse_json's time on the same text + 150 ns for each unit the
expansion limit counts; the units are taken as the bytes of the spans read
(12 a record, 24 more with attributes, the text in UTF-8), fewer than the
reader counts, so the bound shown is the stricter one; a refused text counts
the whole limit. Memory: the growth of a fresh process's peak resident size
over the call, against 2 x the limit + 16 MiB.
"""

import json
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from test_expansion import HOSTILE, PEAK, limit  # noqa: E402

from rubric import Rubric  # noqa: E402


def best(call, text, runs):
    times = []
    for _ in range(runs):
        fresh = (text + " ")[:-1]  # a new string object, equal to the text
        start = time.perf_counter()
        try:
            call(fresh)
        except ValueError:
            pass
        times.append(time.perf_counter() - start)
    return min(times)


def units(kind, text):
    read = Rubric.parse_component if kind == "json" else Rubric.parse_snbt
    try:
        spans = read(text).spans()
    except ValueError:
        return limit(text), "refused"
    return sum(12 + (24 if s.font or s.insertion or s.click or s.hover else 0) + len(s.text.encode())
               for s in spans), f"{len(spans)} spans"


def main():
    print(f"{'case':32s} {'input':>9s} {'result':>12s} {'read':>10s} {'parse_json':>10s} {'time/bound':>10s}"
          f" {'peak':>9s} {'peak/bound':>10s}")
    for name, (kind, text) in HOSTILE.items():
        read = Rubric.parse_component if kind == "json" else Rubric.parse_snbt
        json_text = text if kind == "json" else None
        counted, outcome = units(kind, text)
        took = best(read, text, 5)
        # parse_json reads the JSON shapes; an SNBT shape is weighed against
        # the JSON text of the same size.
        base = best(Rubric.parse_json, json_text or '"' + "x" * len(text) + '"', 5)
        bound = 20 * base + 150e-9 * counted
        run = subprocess.run([sys.executable, "-c", PEAK], input=json.dumps([kind, text]), capture_output=True,
                             text=True, check=True)
        growth = json.loads(run.stdout)[0]
        memory_bound = 2 * limit(text) + 16 * 2**20
        print(f"{name:32s} {len(text.encode()) / 1024:7.1f}KB {outcome:>12s} {took * 1e3:8.2f}ms {base * 1e3:8.3f}ms"
              f" {took / bound:10.2f} {growth / 2**20:7.1f}MB {growth / memory_bound:10.2f}")


if __name__ == "__main__":
    main()
