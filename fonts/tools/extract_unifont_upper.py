"""Convert the supplementary-plane glyphs the fonts need from unifont_upper.otf back to
Unifont's .hex bitmap format.

unifont_upper.otf draws every Unifont pixel as a 4 x 4 unit square on a 64-unit em, with the
cell top at y = 56 and the cell bottom at y = -8, so sampling the outline at each pixel centre
gives back the original bitmap exactly. Run once; the output is committed:

    python3 fonts/tools/extract_unifont_upper.py \
        /usr/share/fonts/opentype/unifont/unifont_upper.otf \
        > fonts/data/unifont_upper-15.0.01.hex
"""

import argparse
import sys

from fontTools.pens.pointInsidePen import PointInsidePen
from fontTools.ttLib import TTFont

# Code points taken from the upper-plane font: Gothic and thirteen pictographs.
CODE_POINTS = list(range(0x10330, 0x1034B)) + [
    0x1F30A, 0x1F327, 0x1F356, 0x1F3A3, 0x1F3F9, 0x1F514, 0x1F525,
    0x1F531, 0x1F5E1, 0x1F6E1, 0x1F9EA, 0x1FA93, 0x1FAA3,
]
UNITS_PER_EM = 64   # expected em of unifont_upper.otf
PIXEL = 4           # font units per Unifont pixel
CELL_TOP = 56       # y of the top edge of the 16-pixel cell
ROWS = 16


def glyph_to_hex(glyph_set, name):
    glyph = glyph_set[name]
    columns = glyph.width // PIXEL
    if columns not in (8, 16) or glyph.width % PIXEL:
        raise ValueError(f"glyph {name}: advance {glyph.width} is not an 8- or 16-pixel cell")
    digits = []
    for row in range(ROWS):
        bits = 0
        y = CELL_TOP - (row + 0.5) * PIXEL
        for column in range(columns):
            pen = PointInsidePen(glyph_set, ((column + 0.5) * PIXEL, y))
            glyph.draw(pen)
            bits = (bits << 1) | pen.getResult()
        digits.append(f"{bits:0{columns // 4}X}")
    return "".join(digits)


def main(args=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("otf", help="path of unifont_upper.otf")
    options = parser.parse_args(args)
    font = TTFont(options.otf)
    if font["head"].unitsPerEm != UNITS_PER_EM:
        raise SystemExit(f"{options.otf}: expected {UNITS_PER_EM} units per em")
    cmap = font.getBestCmap()
    glyph_set = font.getGlyphSet()
    for code_point in CODE_POINTS:
        if code_point not in cmap:
            raise SystemExit(f"{options.otf}: no glyph for U+{code_point:04X}")
        sys.stdout.write(f"{code_point:05X}:{glyph_to_hex(glyph_set, cmap[code_point])}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
