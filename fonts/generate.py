"""Generate rubric's embedded pixel fonts.

Writes six files into the output directory:

    rubric-regular.ttc, rubric-bold.ttc, rubric-italic.ttc, rubric-bold-italic.ttc
        TrueType collections of two faces each, face 0 the legacy set and face 1 the
        modern set. Both faces hold the same glyphs and share every table but cmap
        and name.
    enchanting.ttf, illager.ttf
        the single-style family fonts.

Sources, all in this directory: our pixel art in art/*.txt for printable ASCII, the section
sign and the Latin-1 letters and for both family fonts; GNU Unifont 15.0.01 for every other
character (data/). Every outline is traced from a pixel bitmap: bold is the bitmap united
with itself shifted one pixel right, italic shears the upright outline, bold-italic the bold
one. The output depends on nothing but these sources, so two runs give identical bytes.
"""

import argparse
import io
import lzma
import math
import os
import struct
import sys
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

from fontTools.fontBuilder import FontBuilder
from fontTools.ttLib import TTCollection, TTFont, newTable
from fontTools.ttLib.tables._c_m_a_p import cmap_format_4, cmap_format_12
from fontTools.ttLib.tables._g_l_y_f import Glyph
from fontTools.ttLib.tables.O_S_2f_2 import intersectUnicodeRanges

HERE = Path(__file__).resolve().parent

# --- Sources ---------------------------------------------------------------------------
STANDARD_ART = HERE / "art" / "standard.txt"
FAMILY_ART = {"enchanting": HERE / "art" / "enchanting.txt", "illager": HERE / "art" / "illager.txt"}
UNIFONT_HEX = HERE / "data" / "unifont-15.0.01.hex.xz"         # plane 0, all of it
UNIFONT_COMBINING = HERE / "data" / "unifont-15.0.01-combining.txt"
LEGACY_TABLE = HERE / "data" / "legacy-unicode-5.2.txt"
# The modern set draws these characters in our art, at the game's advances (GAME_ADVANCES):
# drawn glyphs, base letters with marks (COMPOSE, MARKS), box drawing and block elements
# from the rules in BOX_DRAWING and BLOCK_ELEMENTS below.
GAME_ADVANCES = HERE / "data" / "game-advances.tsv"
MODERN_ART = [HERE / "art" / name for name in
              ("latin.txt", "greek.txt", "cyrillic.txt", "armenian.txt", "hebrew.txt", "georgian.txt",
               "runic.txt", "symbols.txt")]
MARKS = HERE / "art" / "marks.txt"
COMPOSE = HERE / "art" / "compose.txt"

# --- Metrics shared by all fonts ---------------------------------------------------------
UNITS_PER_EM = 1200
ASCENDER = 900
DESCENDER = -200
LINE_GAP = 0
# Fixed head dates (seconds since 1904-01-01): 2024-01-01 00:00 UTC, so that the bytes
# depend on the sources only.
TIMESTAMP = 3786912000
FONT_REVISION = 1.0
VENDOR_ID = "RBRC"

# --- Pixel art (art/*.txt) ---------------------------------------------------------------
ART_PIXEL = 100         # font units per design pixel: 12 pixels per em
ART_ROWS = 11           # rows per glyph block
ART_ROWS_BELOW = 2      # of which this many hang below the baseline
ART_SPACING = 100       # advance minus grid width: one pixel of spacing on the right

# --- Unifont ---------------------------------------------------------------------------
UNIFONT_PIXEL = 50      # font units per Unifont pixel: a 16-pixel cell is 800 units tall
UNIFONT_ROWS = 16
UNIFONT_ROWS_BELOW = 2  # the baseline lies two pixels above the bottom of the cell
UNIFONT_SPACING = 100   # a trimmed glyph advances by its ink width plus this

# --- Styles ----------------------------------------------------------------------------
ITALIC_SLANT = 0.25     # italic: x += y * ITALIC_SLANT, about the baseline
STYLES = ("regular", "bold", "italic", "bold-italic")
BOLD_STYLES = ("bold", "bold-italic")
ITALIC_STYLES = ("italic", "bold-italic")
STYLE_NAMES = {"regular": "Regular", "bold": "Bold", "italic": "Italic", "bold-italic": "Bold Italic"}

# --- Character sets --------------------------------------------------------------------
# The modern set maps everything we have: all of plane 0 from Unifont and the art (its
# upper-plane glyphs included). The legacy set maps these two ranges and, above U+00FF, the
# table in LEGACY_TABLE.
LEGACY_LOW_RANGES = ((0x0000, 0x0018), (0x0020, 0x00FE))
SET_NAMES = {"legacy": "Rubric Legacy", "modern": "Rubric Modern"}
FAMILY_NAMES = {"enchanting": "Rubric Enchanting", "illager": "Rubric Illager"}

# --- Output -------------------------------------------------------------------------------
FILE_NAMES = {
    "regular": "rubric-regular.ttc",
    "bold": "rubric-bold.ttc",
    "italic": "rubric-italic.ttc",
    "bold-italic": "rubric-bold-italic.ttc",
    "enchanting": "enchanting.ttf",
    "illager": "illager.ttf",
}

COPYRIGHT = (
    "Pixel art of the rubric project. Glyphs from GNU Unifont 15.0.01 by Roman Czyborra, "
    "Paul Hardy and contributors (GPL-2+ with the font embedding exception, or SIL OFL 1.1)."
)

# Glyph flags of the TrueType simple-glyph format.
ON_CURVE = 0x01
X_SHORT = 0x02
Y_SHORT = 0x04
REPEAT = 0x08
X_SAME_OR_POSITIVE = 0x10
Y_SAME_OR_POSITIVE = 0x20


class SourceError(Exception):
    """A source file that cannot be read as intended; the message says where and why."""


# --- Reading sources -----------------------------------------------------------------------

class ArtGlyph:
    """One block of an art file: code points, advance, set tag and bitmap rows."""

    def __init__(self, code_points, advance, tag, rows, where):
        self.code_points = code_points  # [] for notdef
        self.advance = advance
        self.tag = tag                  # None, "legacy" or "modern"
        self.rows = rows                # strings of '#' and '.', top row first
        self.where = where


def next_header(lines, index):
    """From lines[index] on, the next line that is neither blank nor a comment:
    (the index after it, its text without a '--' comment), or (len(lines), None)."""
    while index < len(lines):
        line = lines[index].split("--")[0].strip()
        index += 1
        if line and not line.startswith(";"):
            return index, line
    return index, None


def read_art(path):
    """Read an art file into ArtGlyph blocks, checking every block's shape."""
    glyphs = []
    lines = Path(path).read_text(encoding="utf-8").splitlines()
    index, line = next_header(lines, 0)
    while line is not None:
        where = f"{path}:{index}"
        tokens = line.split()
        code_points = []
        while tokens and tokens[0].startswith("U+"):
            code_points.append(int(tokens.pop(0)[2:], 16))
        if tokens and tokens[0] == "notdef" and not code_points:
            tokens.pop(0)
        elif not code_points:
            raise SourceError(f"{where}: expected a header 'U+XXXX ADVANCE' or 'notdef ADVANCE', got {line!r}")
        if not tokens or not tokens[0].isdigit() or int(tokens[0]) % ART_PIXEL:
            raise SourceError(f"{where}: advance must be a multiple of {ART_PIXEL}, got {line!r}")
        advance = int(tokens.pop(0))
        tag = tokens.pop(0) if tokens else None
        if tag not in (None, "legacy", "modern") or tokens:
            raise SourceError(f"{where}: unexpected {' '.join([tag] + tokens)!r} after the advance")
        name = ", ".join(f"U+{cp:04X}" for cp in code_points) or "notdef"
        width = (advance - ART_SPACING) // ART_PIXEL
        rows = []
        if advance > 0:
            for row in range(ART_ROWS):
                if index >= len(lines):
                    raise SourceError(f"{where}: glyph {name} ends after {row} of {ART_ROWS} rows")
                cells = lines[index].split()[0] if lines[index].split() else ""
                index += 1
                if len(cells) != width or set(cells) - {"#", "."}:
                    bad = next((i for i, c in enumerate(cells) if c not in "#."), min(len(cells), width))
                    raise SourceError(
                        f"{path}:{index}: glyph {name}, row {row + 1}, column {bad + 1}: expected "
                        f"{width} pixels of '#' or '.' for advance {advance}, got {cells!r}")
                rows.append(cells)
        glyphs.append(ArtGlyph(code_points, advance, tag, rows, where))
        index, line = next_header(lines, index)
    return glyphs


def read_game_advances(path):
    """The game's advances: {code point: advance in font units}."""
    advances = {}
    for number, line in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        code, advance, _ = line.split("\t")
        if not code.startswith("U+") or not advance.isdigit():
            raise SourceError(f"{path}:{number}: expected 'U+XXXX<tab>ADVANCE<tab>NAME', got {line!r}")
        advances[int(code[2:], 16)] = int(advance) * ART_PIXEL
    return advances


def read_unifont_hex(lines):
    """Unifont .hex lines -> {code point: (cell width, [row bits, top row first])}."""
    glyphs = {}
    for line in lines:
        line = line.strip()
        if not line:
            continue
        code, digits = line.split(":")
        width = len(digits) // UNIFONT_ROWS * 4
        if width not in (8, 16) or len(digits) % UNIFONT_ROWS:
            raise SourceError(f"Unifont glyph U+{code}: {len(digits)} hex digits is not an 8- or 16-pixel cell")
        step = width // 4
        glyphs[int(code, 16)] = (width, [int(digits[i:i + step], 16) for i in range(0, len(digits), step)])
    return glyphs


def read_combining(path):
    """Unifont's combining list: {code point: horizontal offset in pixels}."""
    offsets = {}
    for line in Path(path).read_text(encoding="ascii").split():
        code, offset = line.split(":")
        offsets[int(code, 16)] = int(offset)
    return offsets


def read_ranges(path):
    """A table of 'XXXX' and 'XXXX..YYYY' lines -> set of code points."""
    code_points = set()
    for line in Path(path).read_text(encoding="ascii").splitlines():
        line = line.split("#")[0].strip()
        if line:
            first, _, last = line.partition("..")
            code_points.update(range(int(first, 16), int(last or first, 16) + 1))
    return code_points


# --- Bitmaps -----------------------------------------------------------------------------
# A bitmap is (pixel, x0, y0, rows): rows are ints, bottom row first, bit c of row k is the
# pixel whose lower left corner lies at ((x0 + c) * pixel, (y0 + k) * pixel) in font units.

def art_bitmap(rows):
    bits = []
    for cells in reversed(rows):
        bits.append(sum(1 << c for c, cell in enumerate(cells) if cell == "#"))
    return (ART_PIXEL, 0, -ART_ROWS_BELOW, bits)


def unifont_bitmap(width, hex_rows, combining_offset):
    """Unifont cell -> (bitmap, advance). Trimmed to its ink, unless blank or combining."""
    bits = []
    for value in reversed(hex_rows):
        # hex rows hold the leftmost pixel in the top bit; bitmaps hold it in bit 0
        bits.append(int(f"{value:0{width}b}"[::-1], 2))
    ink = 0
    for row in bits:
        ink |= row
    if combining_offset is not None:
        # marks take no room and sit over the previous character; Unifont gives offset 0 to
        # the marks of right-to-left scripts, which we also move back over the previous cell
        x0 = combining_offset if combining_offset < 0 else -width
        return (UNIFONT_PIXEL, x0, -UNIFONT_ROWS_BELOW, bits), 0
    if not ink:
        return (UNIFONT_PIXEL, 0, -UNIFONT_ROWS_BELOW, bits), width * UNIFONT_PIXEL
    left = (ink & -ink).bit_length() - 1
    right = ink.bit_length() - 1
    bits = [row >> left for row in bits]
    advance = (right - left + 1) * UNIFONT_PIXEL + UNIFONT_SPACING
    return (UNIFONT_PIXEL, 0, -UNIFONT_ROWS_BELOW, bits), advance


def embolden(bitmap):
    """The bitmap united with itself shifted one pixel to the right."""
    pixel, x0, y0, rows = bitmap
    return (pixel, x0, y0, [row | (row << 1) for row in rows])


# --- Tracing ------------------------------------------------------------------------------
# Directions in font coordinates (y up), in clockwise order, so that a right turn is +1.
DX = (1, 0, -1, 0)   # east, south, west, north
DY = (0, -1, 0, 1)


def trace(rows):
    """Outline a bitmap: a list of closed contours of (x, y) pixel corners.

    Every pixel edge between ink and paper becomes a directed unit edge with the ink on its
    right, so outer contours run clockwise and holes counter-clockwise. From the end of each
    edge the walk takes the next edge by turning right if it can, else going straight, else
    turning left; at a vertex where two pixels touch only diagonally that always separates
    them the same way, so contours touch at such corners but never cross. A contour ends
    when its first edge comes round again, and only corners where the direction changes
    are kept.
    """
    outgoing = {}
    height = len(rows)
    for k, row in enumerate(rows):
        if not row:
            continue
        above = rows[k + 1] if k + 1 < height else 0
        below = rows[k - 1] if k else 0
        edges = (
            (row & ~above, 0),          # top edges run east
            (row & ~(row >> 1), 1),     # right edges run south
            (row & ~below, 2),          # bottom edges run west
            (row & ~(row << 1), 3),     # left edges run north
        )
        for mask, direction in edges:
            c = 0
            while mask:
                if mask & 1:
                    if direction == 0:
                        start = (c, k + 1)
                    elif direction == 1:
                        start = (c + 1, k + 1)
                    elif direction == 2:
                        start = (c + 1, k)
                    else:
                        start = (c, k)
                    outgoing.setdefault(start, []).append(direction)
                mask >>= 1
                c += 1
    unused = {(start, d) for start, directions in outgoing.items() for d in directions}
    contours = []
    for first_start, first_directions in outgoing.items():
        for first_direction in first_directions:
            if (first_start, first_direction) not in unused:
                continue
            points = []
            start, direction = first_start, first_direction
            while True:
                unused.discard((start, direction))
                end = (start[0] + DX[direction], start[1] + DY[direction])
                choices = outgoing[end]
                for turn in (1, 0, 3):
                    following = (direction + turn) % 4
                    if following in choices:
                        break
                else:
                    raise AssertionError(f"trace: open contour at {end}")
                if following != direction:
                    points.append(end)
                if (end, following) == (first_start, first_direction):
                    break
                start, direction = end, following
            contours.append(points)
    return contours


# --- Glyph data -------------------------------------------------------------------------------

def encode_glyph(contours):
    """Contours of integer on-curve points -> bytes of a TrueType simple glyph."""
    if not contours:
        return b"", (0, 0, 0, 0), 0
    xs = [x for contour in contours for x, _ in contour]
    ys = [y for contour in contours for _, y in contour]
    bounds = (min(xs), min(ys), max(xs), max(ys))
    end_points = []
    total = 0
    for contour in contours:
        total += len(contour)
        end_points.append(total - 1)
    flags = []
    x_bytes = bytearray()
    y_bytes = bytearray()
    last_x = last_y = 0
    for x, y in zip(xs, ys):
        flag = ON_CURVE
        dx, dy = x - last_x, y - last_y
        last_x, last_y = x, y
        if dx == 0:
            flag |= X_SAME_OR_POSITIVE
        elif -255 <= dx <= 255:
            flag |= X_SHORT | (X_SAME_OR_POSITIVE if dx > 0 else 0)
            x_bytes.append(abs(dx))
        else:
            x_bytes += struct.pack(">h", dx)
        if dy == 0:
            flag |= Y_SAME_OR_POSITIVE
        elif -255 <= dy <= 255:
            flag |= Y_SHORT | (Y_SAME_OR_POSITIVE if dy > 0 else 0)
            y_bytes.append(abs(dy))
        else:
            y_bytes += struct.pack(">h", dy)
        flags.append(flag)
    flag_bytes = bytearray()
    i = 0
    while i < len(flags):
        run = 1
        while i + run < len(flags) and flags[i + run] == flags[i] and run < 256:
            run += 1
        if run > 1:
            flag_bytes += bytes((flags[i] | REPEAT, run - 1))
        else:
            flag_bytes.append(flags[i])
        i += run
    data = struct.pack(">hhhhh", len(contours), *bounds)
    data += struct.pack(f">{len(end_points)}H", *end_points)
    data += struct.pack(">H", 0)  # no instructions
    data += flag_bytes + x_bytes + y_bytes
    return data, bounds, total


def shear(contours):
    return [[(math.floor(x + y * ITALIC_SLANT + 0.5), y) for x, y in contour] for contour in contours]


def glyph_outlines(bitmap):
    """Bitmap -> contours in font units."""
    pixel, x0, y0, rows = bitmap
    return [[((x + x0) * pixel, (y + y0) * pixel) for x, y in contour] for contour in trace(rows)]


def build_glyphs(job):
    """Worker: (bitmaps, styles) -> per bitmap, for each style, the tuple
    (glyph bytes, bounds, points, contours)."""
    bitmaps, styles = job
    results = []
    for bitmap in bitmaps:
        upright = bold = None
        if any(style not in BOLD_STYLES for style in styles):
            upright = glyph_outlines(bitmap)
        if any(style in BOLD_STYLES for style in styles):
            bold = glyph_outlines(embolden(bitmap))
        per_style = []
        for style in styles:
            contours = bold if style in BOLD_STYLES else upright
            if style in ITALIC_STYLES:
                contours = shear(contours)
            data, bounds, points = encode_glyph(contours)
            per_style.append((data, bounds, points, len(contours)))
        results.append(per_style)
    return results


# --- Modern art ------------------------------------------------------------------------------
# The modern set draws the characters of GAME_ADVANCES in our art at the game's advances. A
# glyph here is a list of ART_ROWS strings of '#' and '.', one pixel narrower than its advance.

CAP_ROW = ART_ROWS - ART_ROWS_BELOW - 7   # top row of a capital (seven pixels tall)
BELOW_ROW = ART_ROWS - ART_ROWS_BELOW     # first row under the baseline


class Mark:
    """One drawing of a mark from MARKS: where it goes and its rows."""

    def __init__(self, name, place, rows, where, row=None):
        self.name = name
        self.place = place    # "above", "below", "before", "after" or "over"
        self.row = row        # the top row of an "over" mark
        self.rows = rows      # top row first; gaps to the base are part of the drawing
        self.width = len(rows[0])
        self.where = where


def read_marks(path):
    """MARKS: blocks 'mark NAME PLACE' followed by their rows, up to a blank line.

    A name may be drawn several times in different widths; composing picks the widest one
    that fits the glyph and matches its width's parity, else the narrowest.
    """
    marks = {}
    lines = Path(path).read_text(encoding="utf-8").splitlines()
    index, line = next_header(lines, 0)
    while line is not None:
        where = f"{path}:{index}"
        tokens = line.split()
        row = int(tokens.pop()) if len(tokens) == 4 and tokens[2] == "over" and tokens[3].isdigit() else None
        if len(tokens) != 3 or tokens[0] != "mark" or tokens[2] not in ("above", "below", "before", "after", "over"):
            raise SourceError(f"{where}: expected 'mark NAME above|below|before|after|over ROW', got {line!r}")
        rows = []
        while index < len(lines) and lines[index].strip():
            rows.append(lines[index].split()[0])
            index += 1
        if not rows or len({len(row) for row in rows}) != 1 or set("".join(rows)) - {"#", "."}:
            raise SourceError(f"{where}: mark {tokens[1]} needs rows of equal length of '#' and '.'")
        marks.setdefault(tokens[1], []).append(Mark(tokens[1], tokens[2], rows, where, row))
        index, line = next_header(lines, index)
    return marks


def ink_rows(rows):
    inked = [r for r, row in enumerate(rows) if "#" in row]
    return (inked[0], inked[-1]) if inked else (None, None)


def squash(rows, drop=None):
    """The base drawn one row shorter under a mark: drops the first row of its topmost run of
    equal rows (or the row `drop`, counted from its top ink row), keeping the bottom in place."""
    top, bottom = ink_rows(rows)
    if drop is None:
        drop = next((r - top for r in range(top, bottom) if rows[r] == rows[r + 1]), None)
        if drop is None:
            return None
    kept = rows[top:top + drop] + rows[top + drop + 1:bottom + 1]
    blank = "." * len(rows[0])
    return [blank] * (top + 1) + kept + rows[bottom + 1:]


def pick_mark(variants, width, room=None):
    """The drawing of a mark for a grid `width` pixels wide with `room` rows free above."""
    short = [m for m in variants if room is None or m.place != "above" or len(m.rows) <= room]
    variants = short or variants
    fitting = [m for m in variants if m.width <= width and m.width % 2 == width % 2]
    if fitting:
        return max(fitting, key=lambda m: m.width)
    return min(variants, key=lambda m: m.width)


def turn(rows, middle, where):
    """The rows rotated half a turn about the middle of row `middle`."""
    turned = ["." * len(rows[0])] * ART_ROWS
    for r, row in enumerate(rows):
        if "#" in row:
            target = 2 * middle - r
            if not 0 <= target < ART_ROWS:
                raise SourceError(f"{where}: the turned letter leaves the {ART_ROWS} rows")
            turned[target] = row[::-1]
    return turned


def transform(rows, name, where):
    """The base turned ("turned", "turnedcap"), cut to a small capital ("small") or
    mirrored ("reversed")."""
    if name == "turned":
        return turn(rows, 6, where)
    if name == "turnedcap":
        return turn(rows, 5, where)
    if name == "small":
        # a capital cut to the x-height: squashed twice
        rows = squash(rows)
        rows = rows and squash(rows)
        if rows is None:
            raise SourceError(f"{where}: the capital has no two repeated rows to drop")
        return rows
    return [row[::-1] for row in rows]


def compose(base, mark_names, marks, width, drop, where):
    """compose_on_grid, centring what is centred to the left, or to the right where that
    leaves the glyph without ink in its last column. A leading "turned", "turnedcap",
    "reversed" or "small" first rotates the base half a turn about the middle of the
    x-height (row 6) or of the capitals (row 5), mirrors it, or cuts a capital down to a
    small capital by squashing it twice."""
    while mark_names and mark_names[0] in ("turned", "turnedcap", "reversed", "small"):
        base = transform(base, mark_names[0], where)
        mark_names = mark_names[1:]
    rows = compose_on_grid(base, mark_names, marks, width, drop, where, 0)
    if not any(row[-1] == "#" for row in rows):
        rows = compose_on_grid(base, mark_names, marks, width, drop, where, 1)
    return rows


def compose_on_grid(base, mark_names, marks, width, drop, where, bias):
    """A base glyph (its rows) with marks, on a grid `width` pixels wide: above and below
    marks stack outwards from the base's ink (below: from the baseline), centred; an over
    mark lies across the base at its own row, centred; a before mark stands at the left
    edge and an after mark at the right edge, level with the base's top ink row, the base
    against the other edge. A base reaching the cap height is squashed under marks above.
    `bias` 1 rounds centring to the right."""
    chosen = []
    for name in mark_names:
        if name not in marks:
            raise SourceError(f"{where}: no mark {name!r} in {MARKS.name}")
        chosen.append(pick_mark(marks[name], width))
    base_width = len(base[0])
    top, bottom = ink_rows(base)
    above = sum(len(m.rows) for m in chosen if m.place == "above")
    if above and (top <= CAP_ROW or top - above < 0 or drop is not None):
        base = squash(base, drop)
        if base is None:
            raise SourceError(f"{where}: the base has no repeated row to drop under its marks")
        top, bottom = ink_rows(base)
    if above > top:
        # a shorter drawing of the marks, where there is one
        room = top
        for i, name in enumerate(mark_names):
            if chosen[i].place == "above":
                chosen[i] = pick_mark(marks[name], width, room)
                room -= len(chosen[i].rows)
    sides = {m.place for m in chosen} & {"before", "after"}
    if sides == {"before"}:
        base_left = width - base_width
    elif sides == {"after"}:
        base_left = 0
    else:
        base_left = (width - base_width + bias) // 2
    grid = [["."] * width for _ in range(ART_ROWS)]

    def stamp(rows, row, column, what):
        if row < 0 or row + len(rows) > ART_ROWS or column < 0 or column + len(rows[0]) > width:
            raise SourceError(f"{where}: {what} does not fit a {width}-pixel grid in {ART_ROWS} rows")
        for r, cells in enumerate(rows):
            for c, cell in enumerate(cells):
                if cell == "#":
                    grid[row + r][column + c] = "#"

    if base_left < 0:
        raise SourceError(f"{where}: the base is wider than the {width}-pixel grid")
    stamp(base, 0, base_left, "the base")
    # marks below hang under the baseline, whatever a descender does there
    upper, lower = top, min(bottom + 1, BELOW_ROW)
    for mark in chosen:
        if mark.place == "above":
            upper -= len(mark.rows)
            stamp(mark.rows, upper, (width - mark.width + bias) // 2, f"mark {mark.name}")
        elif mark.place == "below":
            stamp(mark.rows, lower, (width - mark.width + bias) // 2, f"mark {mark.name}")
            lower += len(mark.rows)
        elif mark.place == "over":
            stamp(mark.rows, mark.row, (width - mark.width + bias) // 2, f"mark {mark.name}")
        elif mark.place == "before":
            if mark.width >= base_left + 1 and any(base[r][c] == "#" for r in range(ART_ROWS)
                                                    for c in range(min(base_width, mark.width - base_left))):
                raise SourceError(f"{where}: mark {mark.name} runs into the base")
            stamp(mark.rows, top, 0, f"mark {mark.name}")
        else:
            stamp(mark.rows, top, width - mark.width, f"mark {mark.name}")
    return ["".join(row) for row in grid]


def join_glyphs(pieces, width, where):
    """Glyphs side by side on a grid `width` pixels wide: the room left over (or missing)
    goes between them, as even as can be, the first gaps taking what does not divide, so a
    negative gap lets neighbours overlap."""
    spare = width - sum(len(rows[0]) for rows in pieces)
    gaps = len(pieces) - 1
    grid = [["."] * width for _ in range(ART_ROWS)]
    column = 0
    for index, rows in enumerate(pieces):
        for r, cells in enumerate(rows):
            for c, cell in enumerate(cells):
                if cell == "#":
                    if not 0 <= column + c < width:
                        raise SourceError(f"{where}: the letters do not fit a {width}-pixel grid")
                    grid[r][column + c] = "#"
        column += len(rows[0])
        if index < gaps:
            column += spare // gaps + (1 if index < spare % gaps else 0)
    return ["".join(row) for row in grid]


def read_compose(path):
    """COMPOSE lines 'U+XXXX BASE [+U+NEXT...] [MARK...] [drop=N]', BASE and NEXT code
    points: (code point, base, [next...], [mark name...], drop, where)."""
    entries = []
    for number, line in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        line = line.split("--")[0].strip()
        if not line or line.startswith(";"):
            continue
        tokens = line.split()
        where = f"{path}:{number}"
        drop = None
        if tokens[-1].startswith("drop="):
            drop = int(tokens.pop()[5:])
        if len(tokens) < 2 or not tokens[0].startswith("U+") or not tokens[1].startswith("U+"):
            raise SourceError(f"{where}: expected 'U+XXXX U+BASE [MARK...]', got {line!r}")
        joined = []
        while len(tokens) > 2 and tokens[2].startswith("+U+"):
            joined.append(int(tokens.pop(2)[3:], 16))
        entries.append((int(tokens[0][2:], 16), int(tokens[1][2:], 16), joined, tokens[2:], drop, where))
    return entries


# Box drawing: each character's arms (up, down, left, right), 0 none, 1 single, 2 double.
# A single vertical line runs in column 4, a double one in columns 4 and 6; horizontal lines
# run in row 5 (single) or rows 4 and 6 (double). Arms reach the edges of the cell: the top
# and bottom of the eleven rows, column 0 and the last column of the grid. The advance is
# the table's: 9 with an arm to the right, else 8 with a double vertical, else 6.
BOX_DRAWING = {
    0x2500: "0011", 0x2502: "1100", 0x250C: "0101", 0x2510: "0110", 0x2514: "1001",
    0x2518: "1010", 0x251C: "1101", 0x2524: "1110", 0x252C: "0111", 0x2534: "1011",
    0x253C: "1111", 0x2550: "0022", 0x2551: "2200", 0x2552: "0102", 0x2553: "0201",
    0x2554: "0202", 0x2555: "0120", 0x2556: "0210", 0x2557: "0220", 0x2558: "1002",
    0x2559: "2001", 0x255A: "2002", 0x255B: "1020", 0x255C: "2010", 0x255D: "2020",
    0x255E: "1102", 0x255F: "2201", 0x2560: "2202", 0x2561: "1120", 0x2562: "2210",
    0x2563: "2220", 0x2564: "0122", 0x2565: "0211", 0x2566: "0222", 0x2567: "1022",
    0x2568: "2011", 0x2569: "2022", 0x256A: "1122", 0x256B: "2211", 0x256C: "2222",
}


def box_drawing(arms, width):
    """One box-drawing glyph from its arms.

    A double arm is first laid as a band three pixels wide from the far line of the
    crossing to the edge, then its middle is cleared from the centre outwards, which
    leaves the two lines with their corners. A single arm is drawn last, up to the centre
    line, or, when it meets a double line running through, up to the near line of it."""
    up, down, left, right = (int(a) for a in arms)
    grid = [[0] * width for _ in range(ART_ROWS)]
    vertical = 2 if 2 in (up, down) else 1 if (up or down) else 0
    horizontal = 2 if 2 in (left, right) else 1 if (left or right) else 0
    cx = 5 if vertical == 2 else 4
    cy = 5
    last_row, last_column = ART_ROWS - 1, width - 1

    def fill(rows, columns, value=1):
        for r in rows:
            for c in columns:
                grid[r][c] = value

    def span(a, b):
        return range(min(a, b), max(a, b) + 1)

    # extent of the crossing lines, for bands to start from: (far side before, far side after)
    v_lo, v_hi = (cx - 1, cx + 1) if vertical == 2 else (cx, cx)
    h_lo, h_hi = (cy - 1, cy + 1) if horizontal == 2 else (cy, cy)
    if up == 2:
        fill(span(0, h_hi), span(cx - 1, cx + 1))
    if down == 2:
        fill(span(h_lo, last_row), span(cx - 1, cx + 1))
    if left == 2:
        fill(span(cy - 1, cy + 1), span(0, v_hi))
    if right == 2:
        fill(span(cy - 1, cy + 1), span(v_lo, last_column))
    if up == 2:
        fill(span(0, cy), [cx], 0)
    if down == 2:
        fill(span(cy, last_row), [cx], 0)
    if left == 2:
        fill([cy], span(0, cx), 0)
    if right == 2:
        fill([cy], span(cx, last_column), 0)
    through_h = horizontal == 2 and left and right
    through_v = vertical == 2 and up and down
    if up == 1:
        fill(span(0, cy - 1 if through_h else h_hi if horizontal == 2 else cy), [cx])
    if down == 1:
        fill(span(cy + 1 if through_h else h_lo if horizontal == 2 else cy, last_row), [cx])
    if left == 1:
        fill([cy], span(0, cx - 1 if through_v else v_hi if vertical == 2 else cx))
    if right == 1:
        fill([cy], span(cx + 1 if through_v else v_lo if vertical == 2 else cx, last_column))
    return ["".join("#" if cell else "." for cell in row) for row in grid]


# Block elements: the cell is the full eleven rows by the grid's width. Halves split at the
# row under the x-height's middle (rows 0-5 above, 6-10 below) and at the grid's middle
# column; the shades are ink on every fourth pixel (light), every second (medium) or all but
# every fourth (dark), in a diagonal pattern.
BLOCK_ELEMENTS = {
    0x2580: lambda r, c, w: r <= 5,
    0x2584: lambda r, c, w: r >= 6,
    0x2588: lambda r, c, w: True,
    0x258C: lambda r, c, w: True,          # left half: the whole of a half-width grid
    0x2590: lambda r, c, w: c >= w // 2,
    0x2591: lambda r, c, w: (c + 2 * r) % 4 == 0,
    0x2592: lambda r, c, w: (c + r) % 2 == 1,
    0x2593: lambda r, c, w: (c + 2 * r) % 4 != 2,
}


def block_element(rule, width):
    return ["".join("#" if rule(r, c, width) else "." for c in range(width)) for r in range(ART_ROWS)]


def load_modern_art(standard, advances):
    """The modern set's own glyphs beyond standard.txt: {code point: (rows, advance)}.

    `standard` maps the code points of standard.txt to their modern rows; composed glyphs
    may build on those and on each other. Every glyph must have the game's advance and ink
    in its last column (the pixel of spacing after it is the advance's)."""
    glyphs = {}
    where_of = {}

    def add(code_point, rows, advance, where):
        if code_point in glyphs or code_point in standard:
            raise SourceError(f"{where}: U+{code_point:04X} is drawn twice")
        expected = advances.get(code_point)
        if expected is None:
            raise SourceError(f"{where}: U+{code_point:04X} is not in {GAME_ADVANCES.name}")
        if advance != expected:
            raise SourceError(f"{where}: U+{code_point:04X} advances {advance}, the game {expected}")
        if rows and "#" in "".join(rows) and not any(row[-1] == "#" for row in rows):
            raise SourceError(f"{where}: U+{code_point:04X} has no ink in its last column")
        glyphs[code_point] = (rows, advance)
        where_of[code_point] = where

    for path in MODERN_ART:
        if not path.exists():
            continue
        for glyph in read_art(path):
            if len(glyph.code_points) != 1 or glyph.tag:
                raise SourceError(f"{glyph.where}: a modern glyph has one code point and no set tag")
            add(glyph.code_points[0], glyph.rows, glyph.advance, glyph.where)
    for code_point, arms in BOX_DRAWING.items():
        width = advances[code_point] // ART_PIXEL - 1
        add(code_point, box_drawing(arms, width), advances[code_point], f"BOX_DRAWING U+{code_point:04X}")
    for code_point, rule in BLOCK_ELEMENTS.items():
        width = advances[code_point] // ART_PIXEL - 1
        add(code_point, block_element(rule, width), advances[code_point], f"BLOCK_ELEMENTS U+{code_point:04X}")
    marks = read_marks(MARKS)
    for code_point, base, joined, names, drop, where in read_compose(COMPOSE):
        pieces = []
        for part in [base] + joined:
            rows = glyphs[part][0] if part in glyphs else standard.get(part)
            if not rows:
                raise SourceError(f"{where}: U+{part:04X} is not drawn (yet)")
            pieces.append(rows)
        if code_point not in advances:
            raise SourceError(f"{where}: U+{code_point:04X} is not in {GAME_ADVANCES.name}")
        width = advances[code_point] // ART_PIXEL - 1
        if joined:
            rows = join_glyphs(pieces, width, where)
            if names:
                raise SourceError(f"{where}: marks go on single letters")
        else:
            rows = compose(pieces[0], names, marks, width, drop, where)
        add(code_point, rows, advances[code_point], where)
    return glyphs


# --- The glyph set ------------------------------------------------------------------------------

class GlyphSet:
    """All glyphs of the standard fonts in order, with both sets' character maps."""

    def __init__(self):
        self.names = []         # glyph order
        self.bitmaps = []
        self.advances = []      # upright advance in font units
        self.bold_gain = []     # what bold adds to the advance
        self.cmaps = {"legacy": {}, "modern": {}}

    def add(self, name, bitmap, advance, bold_gain, legacy=(), modern=()):
        self.names.append(name)
        self.bitmaps.append(bitmap)
        self.advances.append(advance)
        self.bold_gain.append(bold_gain if advance else 0)
        for code_point in legacy:
            self.cmaps["legacy"][code_point] = name
        for code_point in modern:
            self.cmaps["modern"][code_point] = name


def glyph_name(code_point, tag=None):
    base = f"uni{code_point:04X}" if code_point <= 0xFFFF else f"u{code_point:05X}"
    return f"{base}.{tag}" if tag else base


def load_standard_glyphs():
    """Collect the glyphs of the standard fonts from the art and Unifont, in code point order."""
    art = read_art(STANDARD_ART)
    unifont = read_unifont_hex(lzma.open(UNIFONT_HEX, "rt", encoding="ascii"))
    combining = read_combining(UNIFONT_COMBINING)
    legacy = read_ranges(LEGACY_TABLE)
    for first, last in LEGACY_LOW_RANGES:
        legacy.update(range(first, last + 1))

    drawn = {}
    notdef = None
    for glyph in art:
        if not glyph.code_points:
            notdef = glyph
            continue
        if len(glyph.code_points) != 1:
            raise SourceError(f"{glyph.where}: a standard glyph has exactly one code point")
        (code_point,) = glyph.code_points
        drawn.setdefault(code_point, []).append(glyph)
    if notdef is None:
        raise SourceError(f"{STANDARD_ART}: no notdef block")

    advances = read_game_advances(GAME_ADVANCES)
    standard = {cp: next(v.rows for v in variants if v.tag in (None, "modern"))
                for cp, variants in drawn.items() if any(v.tag in (None, "modern") for v in variants)}
    modern_art = load_modern_art(standard, advances)
    for code_point, variants in drawn.items():
        for variant in variants:
            if variant.tag in (None, "modern") and code_point in advances \
                    and variant.advance != advances[code_point] and code_point not in (0x20, 0xA7):
                raise SourceError(f"{variant.where}: U+{code_point:04X} advances {variant.advance}, "
                                  f"the game {advances[code_point]}")

    glyphs = GlyphSet()
    glyphs.add(".notdef", art_bitmap(notdef.rows), notdef.advance, ART_PIXEL)
    for code_point in sorted(set(unifont) | set(modern_art) | set(drawn)):
        in_legacy = code_point in legacy
        if code_point in modern_art and code_point not in drawn:
            # the legacy set keeps Unifont's glyph; the modern set draws its own
            if in_legacy:
                width, hex_rows = unifont[code_point]
                bitmap, advance = unifont_bitmap(width, hex_rows, combining.get(code_point))
                glyphs.add(glyph_name(code_point, "legacy"), bitmap, advance, UNIFONT_PIXEL, legacy=[code_point])
            rows, advance = modern_art[code_point]
            glyphs.add(glyph_name(code_point, "modern"), art_bitmap(rows), advance, ART_PIXEL,
                       modern=[code_point])
            continue
        if code_point in drawn:
            variants = drawn[code_point]
            tags = sorted(v.tag or "" for v in variants)
            if tags not in ([""], ["legacy", "modern"]) and not (tags == ["legacy"] and code_point in modern_art):
                raise SourceError(f"{variants[0].where}: U+{code_point:04X} needs one block for both "
                                  f"sets, one 'legacy' and one 'modern' block, or a 'legacy' block "
                                  f"and a modern glyph of its own")
            for variant in variants:
                sets_legacy = in_legacy and variant.tag in (None, "legacy")
                sets_modern = variant.tag in (None, "modern")
                glyphs.add(glyph_name(code_point, variant.tag), art_bitmap(variant.rows), variant.advance,
                           ART_PIXEL, legacy=[code_point] if sets_legacy else [],
                           modern=[code_point] if sets_modern else [])
            if code_point in modern_art:
                rows, advance = modern_art[code_point]
                glyphs.add(glyph_name(code_point, "modern"), art_bitmap(rows), advance, ART_PIXEL,
                           modern=[code_point])
            continue
        width, hex_rows = unifont[code_point]
        bitmap, advance = unifont_bitmap(width, hex_rows, combining.get(code_point))
        glyphs.add(glyph_name(code_point), bitmap, advance, UNIFONT_PIXEL,
                   legacy=[code_point] if in_legacy else [], modern=[code_point])
    return glyphs


# --- Tables --------------------------------------------------------------------------------------
# build_font sets a face up through fontTools' FontBuilder, in its order: glyph order, head,
# cmap, glyf (with loca), maxp, hmtx, hhea, name, OS/2, post. The glyph data arrive compiled,
# with their bounds and point counts, and fontTools is told not to recalculate anything from
# the outlines: head, maxp and hhea take their summaries from that data here. cmap and glyf
# are made by hand, as FontBuilder would give other bytes: its setupCharacterMap adds a
# Unicode-platform (0, 3) copy of the BMP subtable, and its setupGlyf looks into every
# glyph's outline (for cubic curves), which compiled glyph data only have once decompiled,
# and fontTools compiles some decompiled glyphs to other bytes than encode_glyph does.

def setup_glyf(font, names, glyph_data):
    glyf = newTable("glyf")
    glyf.glyphs = {name: Glyph(data) for name, (data, _, _, _) in zip(names, glyph_data)}
    glyf.glyphOrder = names
    font["glyf"] = glyf
    font["loca"] = newTable("loca")


def setup_cmap(font, mapping):
    cmap = newTable("cmap")
    cmap.tableVersion = 0
    bmp = {cp: name for cp, name in mapping.items() if cp <= 0xFFFF}
    subtables = []
    low = cmap_format_4(4)
    low.platformID, low.platEncID, low.language = 3, 1, 0
    low.cmap = bmp
    subtables.append(low)
    if len(bmp) != len(mapping):
        full = cmap_format_12(12)
        full.platformID, full.platEncID, full.language = 3, 10, 0
        full.cmap = dict(mapping)
        subtables.append(full)
    cmap.tables = subtables
    font["cmap"] = cmap


def inked_bounds(glyph_data):
    boxes = [bounds for data, bounds, _, _ in glyph_data if data]
    return (min(b[0] for b in boxes), min(b[1] for b in boxes),
            max(b[2] for b in boxes), max(b[3] for b in boxes))


def setup_head(builder, glyph_data, bold, italic):
    x_min, y_min, x_max, y_max = inked_bounds(glyph_data)
    builder.setupHead(
        fontRevision=FONT_REVISION, flags=0x0001,  # baseline at y = 0
        unitsPerEm=UNITS_PER_EM, created=TIMESTAMP, modified=TIMESTAMP,
        xMin=x_min, yMin=y_min, xMax=x_max, yMax=y_max,
        macStyle=(1 if bold else 0) | (2 if italic else 0), lowestRecPPEM=8, indexToLocFormat=1)


def setup_maxp(builder, glyph_data):
    # FontBuilder starts with maxp's defaults; fontTools counts the glyphs as it compiles
    maxp = builder.font["maxp"]
    maxp.maxPoints = max(points for _, _, points, _ in glyph_data)
    maxp.maxContours = max(contours for _, _, _, contours in glyph_data)


def setup_hmtx(builder, names, advances, glyph_data):
    # the left side bearing is the glyph's xMin, as FreeType expects
    builder.setupHorizontalMetrics({name: (advance, bounds[0] if data else 0)
                                    for name, advance, (data, bounds, _, _) in zip(names, advances, glyph_data)})


def setup_hhea(builder, advances, glyph_data, italic):
    inked = [(advance, bounds) for advance, (data, bounds, _, _) in zip(advances, glyph_data) if data]
    builder.setupHorizontalHeader(
        ascent=ASCENDER, descent=DESCENDER, lineGap=LINE_GAP,
        advanceWidthMax=max(advances),
        minLeftSideBearing=min(bounds[0] for _, bounds in inked),
        minRightSideBearing=min(advance - bounds[2] for advance, bounds in inked),
        xMaxExtent=max(bounds[2] for _, bounds in inked),
        caretSlopeRise=4 if italic else 1, caretSlopeRun=1 if italic else 0,
        numberOfHMetrics=len(advances))


def setup_name(builder, family, style):
    subfamily = STYLE_NAMES[style]
    postscript = family.replace(" ", "") + "-" + subfamily.replace(" ", "")
    builder.setupNameTable({
        "copyright": COPYRIGHT,
        "familyName": family,
        "styleName": subfamily,
        "uniqueFontIdentifier": f"{postscript};{FONT_REVISION:.3f}",
        "fullName": f"{family} {subfamily}" if style != "regular" else family,
        "version": f"Version {FONT_REVISION:.3f}",
        "psName": postscript,
    }, mac=False)


def unicode_ranges(code_points):
    """The OS/2 ulUnicodeRange fields of the Unicode blocks that code_points touch."""
    bits = intersectUnicodeRanges(code_points)
    return {f"ulUnicodeRange{i + 1}": sum(1 << (b - 32 * i) for b in bits if b // 32 == i) for i in range(4)}


def setup_os2(builder, code_points, bold, italic):
    # xAvgCharWidth is FontBuilder's: the mean of the nonzero advances in hmtx
    builder.setupOS2(
        version=4,
        usWeightClass=700 if bold else 400,
        fsType=0,  # installable embedding
        ySubscriptXSize=UNITS_PER_EM // 2, ySubscriptYSize=UNITS_PER_EM // 2, ySubscriptYOffset=100,
        ySuperscriptXSize=UNITS_PER_EM // 2, ySuperscriptYSize=UNITS_PER_EM // 2, ySuperscriptYOffset=400,
        yStrikeoutSize=ART_PIXEL, yStrikeoutPosition=300,
        **unicode_ranges(code_points),
        achVendID=VENDOR_ID,
        # regular 0x40, bold 0x20, italic 0x01; bit 7 (use typographic metrics) stays off
        fsSelection=(0x20 if bold else 0) | (0x01 if italic else 0) or 0x40,
        usFirstCharIndex=min(code_points), usLastCharIndex=min(max(code_points), 0xFFFF),
        sTypoAscender=ASCENDER, sTypoDescender=DESCENDER, sTypoLineGap=LINE_GAP,
        usWinAscent=ASCENDER, usWinDescent=-DESCENDER,
        ulCodePageRange1=1,  # Latin 1
        sxHeight=500, sCapHeight=700)


def setup_post(builder, italic):
    builder.setupPost(
        keepGlyphNames=False,  # format 3: glyph names would cost about half a megabyte
        italicAngle=-math.degrees(math.atan(ITALIC_SLANT)) if italic else 0.0,
        underlinePosition=-ART_PIXEL, underlineThickness=ART_PIXEL)


def build_font(names, advances, glyph_data, mapping, family, style, os2_code_points=None):
    """Assemble one face from traced glyphs and a character map."""
    bold = style in BOLD_STYLES
    italic = style in ITALIC_STYLES
    builder = FontBuilder(UNITS_PER_EM)
    builder.font.recalcBBoxes = False
    builder.setupGlyphOrder(names)
    setup_head(builder, glyph_data, bold, italic)
    setup_cmap(builder.font, mapping)
    setup_glyf(builder.font, names, glyph_data)
    setup_maxp(builder, glyph_data)
    setup_hmtx(builder, names, advances, glyph_data)
    setup_hhea(builder, advances, glyph_data, italic)
    setup_name(builder, family, style)
    setup_os2(builder, sorted(os2_code_points or mapping), bold, italic)
    setup_post(builder, italic)
    return builder.font


def write_collection(path, names, advances, glyph_data, cmaps, style):
    """Write one style as a collection: face 0 legacy, face 1 modern.

    The modern face is the compiled legacy face with its own cmap and name, so every
    other table is byte for byte the same and stored once. OS/2 summarizes both sets'
    code points for the same reason.
    """
    both = set(cmaps["legacy"]) | set(cmaps["modern"])
    legacy = build_font(names, advances, glyph_data, cmaps["legacy"], SET_NAMES["legacy"], style, both)
    compiled = io.BytesIO()
    legacy.save(compiled)
    faces = [TTFont(io.BytesIO(compiled.getvalue()), recalcBBoxes=False, recalcTimestamp=False)
             for _ in SET_NAMES]
    faces[1].setGlyphOrder(names)  # post format 3 keeps no names to map the new cmap by
    setup_cmap(faces[1], cmaps["modern"])
    setup_name(FontBuilder(font=faces[1]), SET_NAMES["modern"], style)
    collection = TTCollection()
    collection.fonts = faces
    collection.save(path + ".partial", shareTables=True)


def build_standard_style(args):
    path, style, names, advances, glyph_data, cmaps = args
    write_collection(path, names, advances, glyph_data, cmaps, style)
    return path


def build_family(args):
    """Worker: one family font from its art file."""
    path, family = args
    art = read_art(FAMILY_ART[family])
    names, advances, glyph_data, mapping = [], [], [], {}
    for glyph in art:
        if glyph.code_points:
            name = glyph_name(glyph.code_points[0])
            for code_point in glyph.code_points:
                if code_point in mapping:
                    raise SourceError(f"{glyph.where}: U+{code_point:04X} drawn twice")
                mapping[code_point] = name
        elif names:
            raise SourceError(f"{glyph.where}: notdef must be the first block")
        else:
            name = ".notdef"
        names.append(name)
        advances.append(glyph.advance)
        glyph_data.append(build_glyphs(([art_bitmap(glyph.rows)], ("regular",)))[0][0])
    if names[:1] != [".notdef"]:
        raise SourceError(f"{FAMILY_ART[family]}: the first block must be notdef")
    font = build_font(names, advances, glyph_data, mapping, FAMILY_NAMES[family], "regular")
    font.save(path + ".partial")
    return path


# --- Driver ----------------------------------------------------------------------------------

def generate(out_dir, workers=None, only=None):
    """Write the font files into out_dir: all six, or those named in only (see FILE_NAMES)."""
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    wanted = [name for name in FILE_NAMES if only is None or name in only]
    styles = [name for name in wanted if name in STYLES]
    families = [name for name in wanted if name in FAMILY_ART]
    if not workers:
        # the cores this process may run on, which can be fewer than the machine has
        workers = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    with ProcessPoolExecutor(max_workers=workers) as pool:
        pending = [pool.submit(build_family, (str(out_dir / FILE_NAMES[family]), family))
                   for family in families]
        if styles:
            glyphs = load_standard_glyphs()
            count = len(glyphs.bitmaps)
            chunk = max(1, -(-count // (workers * 4)))
            traced = []
            jobs = [(glyphs.bitmaps[i:i + chunk], tuple(styles)) for i in range(0, count, chunk)]
            for part in pool.map(build_glyphs, jobs):
                traced.extend(part)
            bold_advances = [a + g for a, g in zip(glyphs.advances, glyphs.bold_gain)]
            for index, style in enumerate(styles):
                advances = bold_advances if style in BOLD_STYLES else glyphs.advances
                data = [per_style[index] for per_style in traced]
                pending.append(pool.submit(build_standard_style, (
                    str(out_dir / FILE_NAMES[style]), style, glyphs.names, advances, data, glyphs.cmaps)))
        written = [future.result() for future in pending]
    for path in written:
        os.replace(path + ".partial", path)
    return written


def main(args=None):
    parser = argparse.ArgumentParser(description="Generate rubric's embedded pixel fonts.")
    parser.add_argument("--out", required=True, help="directory to write the six font files into")
    parser.add_argument("--jobs", type=int, default=None, help="worker processes (default: all cores)")
    parser.add_argument("--only", nargs="+", choices=list(FILE_NAMES), metavar="FONT",
                        help=f"write only these fonts, of: {', '.join(FILE_NAMES)}")
    options = parser.parse_args(args)
    try:
        generate(options.out, options.jobs, options.only)
    except SourceError as error:
        print(f"generate.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
