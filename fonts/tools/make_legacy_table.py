"""Write the legacy set's code points above U+00FF: those assigned in Unicode 5.2 or
earlier, within the Basic Multilingual Plane, outside the private-use area and the
surrogates, with no noncharacter and nothing above U+FFFD.

Run once; the output is committed:

    python3 fonts/tools/make_legacy_table.py /usr/share/unicode/DerivedAge.txt \
        > fonts/data/legacy-unicode-5.2.txt
"""

import argparse
import re
import sys

MAX_AGE = (5, 2)
FIRST = 0x0100
LAST = 0xFFFD
EXCLUDED = [
    (0xD800, 0xDFFF),   # surrogates
    (0xE000, 0xF8FF),   # private use
    (0xFDD0, 0xFDEF),   # noncharacters
]
LINE = re.compile(r"^([0-9A-F]{4,6})(?:\.\.([0-9A-F]{4,6}))?\s*;\s*(\d+)\.(\d+)")


def assigned_code_points(lines):
    code_points = set()
    for line in lines:
        match = LINE.match(line)
        if not match:
            continue
        first = int(match.group(1), 16)
        last = int(match.group(2) or match.group(1), 16)
        if (int(match.group(3)), int(match.group(4))) <= MAX_AGE:
            code_points.update(range(first, last + 1))
    return code_points


def ranges(code_points):
    result = []
    for code_point in sorted(code_points):
        if result and result[-1][1] == code_point - 1:
            result[-1][1] = code_point
        else:
            result.append([code_point, code_point])
    return result


def main(args=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("derived_age", help="path of DerivedAge.txt")
    options = parser.parse_args(args)
    with open(options.derived_age, encoding="utf-8") as source:
        lines = source.readlines()
    version = next((line.strip("# \n") for line in lines if line.startswith("# DerivedAge-")), "?")
    code_points = {
        cp for cp in assigned_code_points(lines)
        if FIRST <= cp <= LAST and not any(lo <= cp <= hi for lo, hi in EXCLUDED)
    }
    table = ranges(code_points)
    out = sys.stdout
    out.write(f"# Code points U+0100..U+FFFD assigned in Unicode {MAX_AGE[0]}.{MAX_AGE[1]} or earlier,\n")
    out.write("# without private use, surrogates or noncharacters.\n")
    out.write(f"# Derived from {version} by fonts/tools/make_legacy_table.py.\n")
    out.write(f"# {len(code_points)} code points in {len(table)} ranges.\n")
    for first, last in table:
        out.write(f"{first:04X}..{last:04X}\n" if first != last else f"{first:04X}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
