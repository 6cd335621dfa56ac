"""Preview sheets of the modern set's own glyphs: one PNG per Unicode block.

    python3 fonts/preview.py --out docs/glyphs            # builds the regular font first
    python3 fonts/preview.py --out docs/glyphs --fonts DIR   # or reads rubric-regular.ttc there

Each character of data/game-advances.tsv is drawn from the built modern regular face at 48
pixels per em, four device pixels per game pixel, in a cell of the grid with its code point
above it. A bar under the baseline spans the glyph's advance. The sheets are 1-bit PNGs.
Needs Pillow besides what generate.py needs.
"""

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

HERE = Path(__file__).resolve().parent
SCALE = 4                 # device pixels per game pixel
COLUMNS = 16
CELL_W = 12 * SCALE + 8   # the widest advance is ten game pixels
LABEL_H = 12
CELL_H = LABEL_H + 11 * SCALE + 8
BASELINE = LABEL_H + 9 * SCALE + 2   # nine game pixels above the baseline

# (first, last, file name) of the blocks the table touches; others go to "other".
BLOCKS = [
    (0x0020, 0x007F, "basic-latin"), (0x0080, 0x00FF, "latin-1"), (0x0100, 0x017F, "latin-extended-a"),
    (0x0180, 0x024F, "latin-extended-b"), (0x0250, 0x02AF, "ipa"), (0x02B0, 0x036F, "modifiers-and-marks"),
    (0x0370, 0x03FF, "greek"), (0x0400, 0x04FF, "cyrillic"), (0x0500, 0x052F, "cyrillic-supplement"),
    (0x0530, 0x058F, "armenian"), (0x0590, 0x05FF, "hebrew"), (0x10A0, 0x10FF, "georgian"),
    (0x16A0, 0x16FF, "runic"), (0x1D00, 0x1DBF, "phonetic-extensions"),
    (0x1E00, 0x1EFF, "latin-extended-additional"), (0x1F00, 0x1FFF, "greek-extended"),
    (0x2000, 0x206F, "punctuation"), (0x2070, 0x209F, "super-and-subscripts"), (0x20A0, 0x20CF, "currency"),
    (0x2100, 0x218F, "letterlike-and-number-forms"), (0x2190, 0x21FF, "arrows"),
    (0x2200, 0x22FF, "mathematical-operators"), (0x2300, 0x23FF, "miscellaneous-technical"),
    (0x2460, 0x24FF, "enclosed-alphanumerics"), (0x2500, 0x259F, "box-drawing-and-block-elements"),
    (0x25A0, 0x25FF, "geometric-shapes"), (0x2600, 0x26FF, "miscellaneous-symbols"),
    (0x2700, 0x27BF, "dingbats"), (0x2C60, 0x2C7F, "latin-extended-c"), (0x2D00, 0x2D2F, "georgian-supplement"),
    (0xA640, 0xA69F, "cyrillic-extended-b"), (0xA720, 0xA7FF, "latin-extended-d"),
    (0xFB00, 0xFB4F, "alphabetic-presentation-forms"),
]


def read_table(path):
    code_points = []
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            code_points.append(int(line.split("\t")[0][2:], 16))
    return code_points


def block_of(code_point):
    return next((name for first, last, name in BLOCKS if first <= code_point <= last), "other")


def sheet(font, code_points):
    rows = -(-len(code_points) // COLUMNS)
    image = Image.new("1", (COLUMNS * CELL_W + 1, rows * CELL_H + 1), 1)
    draw = ImageDraw.Draw(image)
    label_font = ImageFont.load_default()
    for index, code_point in enumerate(code_points):
        x0 = (index % COLUMNS) * CELL_W
        y0 = (index // COLUMNS) * CELL_H
        draw.rectangle([x0, y0, x0 + CELL_W, y0 + CELL_H], outline=0)
        draw.text((x0 + 3, y0 + 1), f"{code_point:04X}", font=label_font, fill=0)
        left = x0 + 4
        baseline = y0 + BASELINE
        draw.text((left, baseline), chr(code_point), font=font, fill=0, anchor="ls")
        advance = round(font.getlength(chr(code_point)))
        draw.line([left, baseline + 2 * SCALE + 3, left + max(advance - 1, 0), baseline + 2 * SCALE + 3], fill=0)
    return image


def main(args=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="directory for the PNG files")
    parser.add_argument("--fonts", help="directory holding rubric-regular.ttc (default: build it)")
    options = parser.parse_args(args)
    with tempfile.TemporaryDirectory() as scratch:
        fonts = Path(options.fonts) if options.fonts else Path(scratch)
        if not options.fonts:
            subprocess.run([sys.executable, str(HERE / "generate.py"), "--out", scratch, "--only", "regular"],
                           check=True)
        font = ImageFont.truetype(str(fonts / "rubric-regular.ttc"), 12 * SCALE, index=1,
                                  layout_engine=ImageFont.Layout.BASIC)
        blocks = {}
        for code_point in read_table(HERE / "data" / "game-advances.tsv"):
            blocks.setdefault(block_of(code_point), []).append(code_point)
        out = Path(options.out)
        out.mkdir(parents=True, exist_ok=True)
        for name, code_points in blocks.items():
            sheet(font, code_points).save(out / f"{name}.png", optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
