#!/usr/bin/env python3
"""Write game-fonts.bin: the metrics of rubric's game font model (src/system/game_fonts.hpp).

    python3 fonts/bitmaps.py --out DIR

Reads the same sources as generate.py (the pixel art, the game's advance table, Unifont and
the legacy coverage table) and keeps, per glyph, only what measuring needs: a bitmap glyph's
ink extent in texels and a Unifont glyph's advance in half game pixels. Standard library
only; two runs give identical bytes.

Layout, little-endian:

    "RGF1"
    65,536 bytes   Unifont: each plane-0 code point's advance in half game pixels, 0 for none:
                   ink width + 2 (the ink's columns at half scale, plus one game pixel), a
                   blank glyph its cell width (it stands as wide as its cell)
    8,192 bytes    the code points the modern set maps, one bit each (bit c % 8 of byte c / 8)
    8,192 bytes    the same for the legacy set
    4 tables       bitmap glyphs of the modern default font, the legacy default font, the
                   enchanting and the illager alphabet: a u32 count, then one u32 per glyph,
                   code point | ink extent << 24, in code point order
"""

import argparse
import lzma
import struct
from pathlib import Path

HERE = Path(__file__).resolve().parent
ART_PIXEL = 100  # font units per art pixel (= game pixel)
ART_ROWS = 11
UNIFONT_ROWS = 16
SPACE, ZWNJ = 0x20, 0x200C  # the space provider's two characters


class SourceError(Exception):
    pass


def read_art(path):
    """An art file -> [(code points, advance in pixels, set tag or None, rows)]."""
    blocks = []
    lines = path.read_text(encoding="utf-8").splitlines()
    i = 0
    while i < len(lines):
        line = lines[i].split("--")[0].strip()
        i += 1
        if not line or line.startswith(";"):
            continue
        tokens = line.split()
        code_points = []
        while tokens and tokens[0].startswith("U+"):
            code_points.append(int(tokens.pop(0)[2:], 16))
        if not code_points and tokens[:1] == ["notdef"]:
            tokens.pop(0)
        advance = int(tokens.pop(0)) // ART_PIXEL
        tag = tokens[0] if tokens else None
        rows = []
        if advance > 0:
            rows = [lines[i + k].split()[0] for k in range(ART_ROWS)]
            i += ART_ROWS
        if any(len(row) != advance - 1 for row in rows):
            raise SourceError(f"{path}: glyph {code_points}: rows are not {advance - 1} pixels wide")
        blocks.append((code_points, advance, tag, rows))
    return blocks


def ink_extent(rows):
    """The rightmost inked column + 1 (0 for a blank glyph)."""
    return max((row.rindex("#") + 1 for row in rows if "#" in row), default=0)


def art_extents(blocks, wanted_set):
    """{code point: stated ink extent} of the blocks in `wanted_set` ("legacy" or "modern").

    A glyph states its grid's width (its advance less the pixel of spacing): the art ends its
    ink one pixel before the advance, and where a glyph's ink stops short of that (`j`, `×`)
    the glyph still stands as wide as the advance says.
    """
    extents = {}
    for code_points, advance, tag, rows in blocks:
        if tag not in (None, wanted_set) or not code_points:
            continue
        if ink_extent(rows) > max(advance - 1, 0):
            raise SourceError(f"glyph {code_points}: ink beyond its grid")
        for cp in code_points:
            extents[cp] = max(advance - 1, 0)
    return extents


def read_game_advances(path):
    advances = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            code, advance, _ = line.split("\t")
            advances[int(code[2:], 16)] = int(advance)
    return advances


def read_ranges(path):
    code_points = set()
    for line in path.read_text(encoding="ascii").splitlines():
        line = line.split("#")[0].strip()
        if line:
            first, _, last = line.partition("..")
            code_points.update(range(int(first, 16), int(last or first, 16) + 1))
    return code_points


def unifont_advances(path):
    """65,536 bytes: each code point's advance in half game pixels (0: no glyph)."""
    table = bytearray(0x10000)
    for line in lzma.decompress(path.read_bytes()).decode("ascii").split():
        code, digits = line.split(":")
        width = len(digits) // UNIFONT_ROWS * 4
        step = width // 4
        columns = 0  # every row's ink, or'd together
        for k in range(0, len(digits), step):
            columns |= int(digits[k:k + step], 16)
        if columns:
            left = width - columns.bit_length()  # bit width-1 is the leftmost column
            right = width - 1 - ((columns & -columns).bit_length() - 1)
            table[int(code, 16)] = right - left + 1 + 2
        else:
            table[int(code, 16)] = width
    return table


def bitset(code_points):
    bits = bytearray(0x2000)
    for cp in code_points:
        if cp < 0x10000:
            bits[cp >> 3] |= 1 << (cp & 7)
    return bits


def glyph_table(extents):
    """The u32 count and the packed glyphs, without the space provider's characters."""
    items = sorted((cp, e) for cp, e in extents.items() if cp not in (SPACE, ZWNJ))
    if any(e > 0xFF or cp > 0xFFFFFF for cp, e in items):
        raise SourceError("a bitmap glyph does not fit the table")
    return struct.pack(f"<I{len(items)}I", len(items), *(cp | e << 24 for cp, e in items))


def build():
    standard = read_art(HERE / "art" / "standard.txt")
    advances = read_game_advances(HERE / "data" / "game-advances.tsv")
    # The modern default font draws every character of the table from the art, at the
    # table's advance; the drawn blocks are checked to stay within it.
    modern_art = {}
    for name in ("standard", "latin", "greek", "cyrillic", "armenian", "hebrew", "georgian", "runic",
                 "symbols"):
        blocks = standard if name == "standard" else read_art(HERE / "art" / f"{name}.txt")
        modern_art.update(art_extents(blocks, "modern"))
    for cp, extent in modern_art.items():
        if cp in advances and extent > max(advances[cp] - 1, 0):
            raise SourceError(f"U+{cp:04X}: the art is wider than the game's advance")
    modern = {cp: advance - 1 for cp, advance in advances.items() if advance > 0}
    legacy = art_extents(standard, "legacy")

    modern_set = set(range(0xD800)) | set(range(0xF900, 0xFFFE))
    legacy_set = (set(range(0x19)) | set(range(0x20, 0xFF))
                  | read_ranges(HERE / "data" / "legacy-unicode-5.2.txt"))
    out = bytearray(b"RGF1")
    out += unifont_advances(HERE / "data" / "unifont-15.0.01.hex.xz")
    out += bitset(modern_set) + bitset(legacy_set)
    for extents in (modern, legacy, art_extents(read_art(HERE / "art" / "enchanting.txt"), "modern"),
                    art_extents(read_art(HERE / "art" / "illager.txt"), "modern")):
        out += glyph_table(extents)
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, type=Path)
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "game-fonts.bin").write_bytes(build())


if __name__ == "__main__":
    main()
