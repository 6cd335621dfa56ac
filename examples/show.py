"""Reads a legacy-coded text and prints its spans, its legacy form and its plain text.

    python examples/show.py "§6Gold §lbold§r and §9blue"
"""

import argparse

import rubric


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("text", nargs="?", default="§6Gold §lbold§r and §9blue §oitalic")
    args = parser.parse_args(argv)

    r = rubric.Rubric.parse(args.text)
    print(f"{len(r.spans())} span(s):")
    for span in r.spans():
        print("  ", repr(span))
    print("legacy:", r.to_legacy())
    print("plain: ", r.plain_text())


if __name__ == "__main__":
    main()
