"""The font generator in fonts/: runs it once and reads what it wrote with fontTools and
FreeType."""

import functools
import hashlib
import importlib.util
import lzma
import math
import os
import subprocess
import sys
from pathlib import Path

import freetype
import pytest
from fontTools.ttLib import TTFont

FONTS = Path(__file__).resolve().parents[1] / "fonts"
GENERATOR = FONTS / "generate.py"
STYLES = ("regular", "bold", "italic", "bold-italic")
SETS = {"legacy": 0, "modern": 1}
STANDARD = [(style, set_name) for style in STYLES for set_name in SETS]

# Printable ASCII advances of the regular legacy font; every other character is 600.
LEGACY_ASCII = {
    **dict.fromkeys("!,.:;i|", 200),
    **dict.fromkeys("'`l", 300),
    **dict.fromkeys(" It[]", 400),
    **dict.fromkeys('"()*<>fk{}', 500),
    **dict.fromkeys("@~", 700),
}
MODERN_ASCII = {**LEGACY_ASCII, **dict.fromkeys('"()*{}', 400), "'": 200}

PICTOGRAPHS = [0x1F30A, 0x1F327, 0x1F356, 0x1F3A3, 0x1F3F9, 0x1F514, 0x1F525,
               0x1F531, 0x1F5E1, 0x1F6E1, 0x1F9EA, 0x1FA93, 0x1FAA3]
MODERN_COVERAGE = (set(range(0x0000, 0xD800)) | set(range(0xF900, 0xFFFE))
                   | set(range(0x10330, 0x1034B)) | set(PICTOGRAPHS))

ENCHANTING = {
    **dict.fromkeys("ABDEFHKMQTUVWXZ", 600),
    **dict.fromkeys("IJ", 200),
    **dict.fromkeys("CS", 300),
    **dict.fromkeys("GLPY", 400),
    **dict.fromkeys("NOR", 500),
}
ILLAGER = {
    **dict.fromkeys("ABCDEFHIJKLMNOQRSTUVWYZ5", 600),
    **dict.fromkeys("PX", 500),
    **dict.fromkeys("G0", 700),
    **dict.fromkeys("!.?12346789", 400),
    "-": 300,
    ",": 200,
}

ON = 255


@pytest.fixture(scope="module")
def out_dir(tmp_path_factory):
    out = tmp_path_factory.mktemp("fonts")
    subprocess.run([sys.executable, str(GENERATOR), "--out", str(out)], check=True)
    return out


@pytest.fixture(scope="module")
def face(out_dir):
    """face(style, set) -> fontTools TTFont of a standard face, loaded once."""
    cache = {}

    def load(style, set_name):
        if (style, set_name) not in cache:
            cache[style, set_name] = TTFont(out_dir / f"rubric-{style}.ttc", fontNumber=SETS[set_name])
        return cache[style, set_name]
    return load


@pytest.fixture(scope="module")
def family(out_dir):
    return {name: TTFont(out_dir / f"{name}.ttf") for name in ("enchanting", "illager")}


@pytest.fixture(scope="module")
def ft_face(out_dir):
    """ft_face(file, index, size) -> FreeType face at a pixel size."""
    def load(file_name, index, size):
        result = freetype.Face(str(out_dir / file_name), index)
        result.set_pixel_sizes(0, size)
        return result
    return load


def all_faces(face, family):
    return [face(style, set_name) for style, set_name in STANDARD] + list(family.values())


def advance(font, code_point):
    return font["hmtx"][font.getBestCmap()[code_point]][0]


def raster(ft, code_point):
    """Unhinted FreeType bitmap: (left, top, rows of coverage bytes)."""
    ft.load_char(code_point, freetype.FT_LOAD_RENDER | freetype.FT_LOAD_NO_HINTING)
    bitmap = ft.glyph.bitmap
    data = bytes(bitmap.buffer)
    rows = [data[r * bitmap.pitch:r * bitmap.pitch + bitmap.width] for r in range(bitmap.rows)]
    return ft.glyph.bitmap_left, ft.glyph.bitmap_top, rows


def ranges(code_points):
    code_points = sorted(code_points)
    return 1 + sum(1 for a, b in zip(code_points, code_points[1:]) if b != a + 1)


@functools.cache
def unifont_glyphs():
    """Plane 0 Unifont data: {code point: (width, rows of '#'/'.')}."""
    lines = lzma.open(FONTS / "data" / "unifont-15.0.01.hex.xz", "rt").read().split()
    glyphs = {}
    for line in lines:
        code, digits = line.split(":")
        width = len(digits) // 4
        step = width // 4
        rows = [format(int(digits[i:i + step], 16), f"0{width}b") for i in range(0, len(digits), step)]
        glyphs[int(code, 16)] = (width, [row.replace("1", "#").replace("0", ".") for row in rows])
    return glyphs


@functools.cache
def game_advances():
    """fonts/data/game-advances.tsv: {code point: advance in font units}."""
    table = {}
    for line in (FONTS / "data" / "game-advances.tsv").read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            code, pixels, _ = line.split("\t")
            table[int(code[2:], 16)] = int(pixels) * 100
    return table


@functools.cache
def combining_offsets():
    pairs = (line.split(":") for line in (FONTS / "data" / "unifont-15.0.01-combining.txt").read_text().split())
    return {int(code, 16): int(offset) for code, offset in pairs}


def unifont_advance(code_point):
    """A Unifont glyph's upright advance: its ink and one pixel of spacing, its cell if blank,
    0 for a combining mark."""
    width, rows = unifont_glyphs()[code_point]
    if code_point in combining_offsets():
        return 0
    if "#" not in "".join(rows):
        return width * 50
    return len(ink_box(rows)[2][0]) * 50 + 100


def art_blocks(path):
    """The art file's blocks: [(header tokens, rows)]; eleven rows unless the advance is 0."""
    lines = [line for line in Path(path).read_text().splitlines() if line and not line.startswith(";")]
    blocks = []
    i = 0
    while i < len(lines):
        header = lines[i].split("--")[0].split()
        count = 11 if next(int(token) for token in header if token.isdigit()) else 0
        blocks.append((header, [line.split()[0] for line in lines[i + 1:i + 1 + count]]))
        i += 1 + count
    return blocks


def ink_box(rows):
    """Trim '#'/'.' rows to their ink: (first column, first row, trimmed rows)."""
    ink_rows = [r for r, row in enumerate(rows) if "#" in row]
    columns = [c for row in rows for c, cell in enumerate(row) if cell == "#"]
    left, right = min(columns), max(columns)
    return left, ink_rows[0], [row[left:right + 1] for row in rows[ink_rows[0]:ink_rows[-1] + 1]]


def as_pixels(rows):
    return [bytes(ON if cell == "#" else 0 for cell in row) for row in rows]


def signed_area(coordinates, end_points):
    area = 0
    start = 0
    for end in end_points:
        points = coordinates[start:end + 1]
        for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]):
            area += x0 * y1 - x1 * y0
        start = end + 1
    return -area / 2  # clockwise outer contours count positive


# --- Metrics and tables ---------------------------------------------------------------------

def test_every_face_has_the_shared_metrics(face, family):
    for font in all_faces(face, family):
        assert font["head"].unitsPerEm == 1200
        assert (font["hhea"].ascent, font["hhea"].descent, font["hhea"].lineGap) == (900, -200, 0)
        assert not font["OS/2"].fsSelection & (1 << 7)  # typographic metrics off
        assert font["post"].formatType == 3.0
        assert not {"GSUB", "GPOS", "kern", "vhea", "vmtx"} & set(font.keys())


def test_collections_share_all_tables_but_cmap_and_name(out_dir):
    data = (out_dir / "rubric-regular.ttc").read_bytes()
    offsets = [int.from_bytes(data[12 + 4 * i:16 + 4 * i], "big") for i in range(2)]
    directories = []
    for offset in offsets:
        count = int.from_bytes(data[offset + 4:offset + 6], "big")
        entries = [data[offset + 12 + 16 * i:offset + 28 + 16 * i] for i in range(count)]
        directories.append({entry[:4].decode(): entry[8:12] for entry in entries})
    assert directories[0].keys() == directories[1].keys()
    differing = {tag for tag in directories[0] if directories[0][tag] != directories[1][tag]}
    assert differing == {"cmap", "name"}


def test_left_side_bearing_is_the_glyph_xmin(face):
    for style in STYLES:
        font = face(style, "modern")
        glyf, hmtx = font["glyf"], font["hmtx"]
        names = font.getGlyphOrder()
        for name in names[:300] + names[300::97]:
            glyph = glyf[name]
            assert hmtx[name][1] == (glyph.xMin if glyph.numberOfContours else 0), (style, name)


# --- Coverage --------------------------------------------------------------------------------

def test_modern_set_maps_exactly_its_repertoire(face):
    for style in STYLES:
        cmap = face(style, "modern").getBestCmap()
        assert set(cmap) == MODERN_COVERAGE
        assert len(cmap) == 57126
        assert ".notdef" not in cmap.values()


def test_legacy_set_follows_its_rules(face):
    modern = set(face("regular", "modern").getBestCmap())
    for style in STYLES:
        cmap = face(style, "legacy").getBestCmap()
        legacy = set(cmap)
        assert (len(legacy), ranges(legacy)) == (54356, 380)
        assert set(range(0x00, 0x19)) | set(range(0x20, 0xFF)) <= legacy
        assert not legacy & (set(range(0x19, 0x20)) | {0xFF})
        assert not legacy & set(range(0xD800, 0xF900))  # surrogates and private use
        assert not legacy & (set(range(0xFDD0, 0xFDF0)) | {0xFFFE, 0xFFFF})
        assert max(legacy) == 0xFFFD
        assert legacy < modern
        assert ".notdef" not in cmap.values()


@pytest.mark.parametrize("code_point, in_legacy", [
    (0x0524, True), (0x2E31, True), (0x20B8, True), (0xFA6B, True), (0x2603, True),  # up to 5.2
    (0x0526, False), (0x20B9, False), (0xA78D, False), (0x2E32, False), (0x20BA, False),  # later
])
def test_legacy_set_stops_at_unicode_5_2(face, code_point, in_legacy):
    assert (code_point in face("regular", "legacy").getBestCmap()) is in_legacy
    assert code_point in face("regular", "modern").getBestCmap()


@pytest.mark.parametrize("name, expected", [
    ("enchanting", set(" \u200c") | set(ENCHANTING) | {c.lower() for c in ENCHANTING}),
    ("illager", set(" \u200c") | set(ILLAGER) | {c.lower() for c in ILLAGER}),
])
def test_family_fonts_map_only_their_repertoire(family, name, expected):
    cmap = family[name].getBestCmap()
    assert set(cmap) == {ord(c) for c in expected}
    for letter in "ABCDEFGHIJKLMNOPQRSTUVWXYZ":
        assert cmap[ord(letter)] == cmap[ord(letter.lower())]


# --- Advances --------------------------------------------------------------------------------

@pytest.mark.parametrize("style, set_name", STANDARD)
def test_printable_ascii_and_section_sign_advances(face, style, set_name):
    font = face(style, set_name)
    table = LEGACY_ASCII if set_name == "legacy" else MODERN_ASCII
    bold = 100 if style in ("bold", "bold-italic") else 0
    actual = {chr(cp): advance(font, cp) for cp in range(0x20, 0x7F)}
    assert actual == {chr(cp): table.get(chr(cp), 600) + bold for cp in range(0x20, 0x7F)}
    assert advance(font, 0xA7) == 600 + bold


@pytest.mark.parametrize("style", STYLES)
def test_modern_set_has_the_games_advances(face, style):
    """Every character of the table advances as the game's does; bold adds one pixel, but
    not to characters that take no room."""
    font = face(style, "modern")
    bold = 100 if style in ("bold", "bold-italic") else 0
    table = game_advances()
    assert len(table) == 2414
    actual = {cp: advance(font, cp) for cp in table}
    assert actual == {cp: pixels + (bold if pixels else 0) for cp, pixels in table.items()}


def test_legacy_set_keeps_unifont_for_the_games_characters(face):
    """The table's characters beyond the shared art keep Unifont's glyphs and advances in the
    legacy set, in every style."""
    art = set(range(0x20, 0x7F)) | {0xA7} | set(range(0xC0, 0x100))
    table = [cp for cp in game_advances() if cp not in art]
    for style in STYLES:
        font = face(style, "legacy")
        cmap = font.getBestCmap()
        in_legacy = [cp for cp in table if cp in cmap]
        assert len(in_legacy) > 2000
        bold = style in ("bold", "bold-italic")
        actual = {cp: advance(font, cp) for cp in in_legacy}
        expected = {cp: unifont_advance(cp) + (50 if bold and unifont_advance(cp) else 0) for cp in in_legacy}
        assert actual == expected, style
        # fontTools names the glyphs of each face after its own cmap: compare glyph ids
        modern = face(style, "modern")
        assert not [cp for cp in in_legacy
                    if font.getGlyphID(cmap[cp]) == modern.getGlyphID(modern.getBestCmap()[cp])]


# j and × of the shared ASCII and Latin-1 art stop a pixel short of that
SHORT_INK = {ord("j"), 0xD7}


@pytest.mark.parametrize("style", ["regular", "bold"])
def test_modern_glyphs_of_the_table_sit_on_the_game_pixel_grid(face, style):
    """Upright outlines of the table's characters have every point on the 100-unit grid,
    stay within the ascender and descender, and end their ink one pixel before the advance."""
    font = face(style, "modern")
    glyf, cmap = font["glyf"], font.getBestCmap()
    off_grid, too_tall, short, long = [], [], [], []
    for code_point in game_advances():
        glyph = glyf[cmap[code_point]]
        if not glyph.numberOfContours:
            continue
        coordinates = list(glyph.coordinates)
        if any(x % 100 or y % 100 for x, y in coordinates):
            off_grid.append(code_point)
        if glyph.yMax > 900 or glyph.yMin < -200:
            too_tall.append(code_point)
        end = advance(font, code_point) - 100
        if glyph.xMax < end and code_point not in SHORT_INK:
            short.append(code_point)
        if glyph.xMax > end:
            long.append(code_point)
    assert (off_grid, too_tall, short, long) == ([], [], [], [])


@pytest.mark.parametrize("name, table", [("enchanting", ENCHANTING), ("illager", ILLAGER)])
def test_family_advances(family, name, table):
    font = family[name]
    for char, expected in table.items():
        assert advance(font, ord(char)) == expected, char
        assert advance(font, ord(char.lower())) == expected, char
    assert advance(font, 0x200C) == 0
    glyf = font["glyf"]
    cmap = font.getBestCmap()
    assert glyf[cmap[0x20]].numberOfContours == 0
    assert glyf[cmap[0x200C]].numberOfContours == 0


def test_missing_glyph_is_a_hollow_box(face, family):
    for font in all_faces(face, family):
        bold = font["OS/2"].usWeightClass == 700
        assert font["hmtx"][".notdef"][0] == (700 if bold else 600)
        assert font["glyf"][".notdef"].numberOfContours == 2
        assert 0xE000 not in font.getBestCmap()


@pytest.mark.parametrize("code_point", [0x0710, 0x4E00, 0x3042, 0x2618, 0x00A0, 0x3000, 0x0301, 0x05B4,
                                        0x0E01, 0x1100])
def test_unifont_glyphs_are_trimmed_to_their_ink(face, code_point):
    expected = unifont_advance(code_point)
    for style in STYLES:
        bold = 50 if expected and style in ("bold", "bold-italic") else 0
        assert advance(face(style, "modern"), code_point) == expected + bold, style


# --- Outlines --------------------------------------------------------------------------------

@pytest.mark.parametrize("upright, slanted", [("regular", "italic"), ("bold", "bold-italic")])
def test_italic_shears_the_upright_outline(face, upright, slanted):
    straight, sheared = face(upright, "modern"), face(slanted, "modern")
    cmap = straight.getBestCmap()
    for code_point in [0x41, 0x67, 0xA7, 0xC5, 0x0416, 0x4E00, 0x0301, 0x1F525]:
        a = straight["glyf"][cmap[code_point]]
        b = sheared["glyf"][cmap[code_point]]
        assert b.endPtsOfContours == a.endPtsOfContours
        assert list(b.coordinates) == [(math.floor(x + y / 4 + 0.5), y) for x, y in a.coordinates]
        assert advance(sheared, code_point) == advance(straight, code_point)


def test_bold_contours_do_not_overlap(face, ft_face):
    """Overlapping contours would add up to more area than the ink they cover."""
    font = face("bold", "modern")
    ft = ft_face("rubric-bold.ttc", 1, 24)
    cmap = font.getBestCmap()
    for code_point in list(range(0x21, 0x7F)) + list(range(0x400, 0x500)) + list(range(0x4E00, 0x4F00)):
        glyph = font["glyf"][cmap[code_point]]
        _, _, rows = raster(ft, code_point)
        inked = sum(row.count(ON) for row in rows)
        area = signed_area(list(glyph.coordinates), glyph.endPtsOfContours)
        assert area == inked * 50 * 50, hex(code_point)


# --- Rasterizing -------------------------------------------------------------------------------

@pytest.mark.parametrize("style", ["regular", "bold"])
def test_unifont_glyphs_rasterize_crisply_at_24_pixels(ft_face, style):
    ft = ft_face(f"rubric-{style}.ttc", SETS["modern"], 24)
    blurred = []
    for code_point in sorted(MODERN_COVERAGE):
        _, _, rows = raster(ft, code_point)
        if any(row.strip(b"\0\xff") for row in rows):
            blurred.append(code_point)
    assert blurred == []


def test_unifont_glyphs_rasterize_to_their_bitmaps(ft_face):
    """One Unifont pixel is one device pixel at 24 pixels per em: the raster is the bitmap,
    trimmed to its ink, left bearing 0, with the baseline two pixels above the cell bottom;
    marks sit over the previous cell."""
    ft = ft_face("rubric-regular.ttc", SETS["modern"], 24)
    combining = combining_offsets()
    mismatched = []
    for code_point, (width, rows) in unifont_glyphs().items():
        if 0x20 <= code_point <= 0x7E or code_point == 0xA7 or 0xC0 <= code_point <= 0xFF:
            continue  # drawn in our own art
        if code_point in game_advances():
            continue  # drawn in our own art in the modern set
        if "#" not in "".join(rows):
            continue
        left, top, ink = ink_box(rows)
        offset = combining.get(code_point)
        expected_left = 0 if offset is None else left + (offset if offset < 0 else -width)
        if raster(ft, code_point) != (expected_left, 14 - top, as_pixels(ink)):
            mismatched.append(code_point)
    assert mismatched == []


def test_art_glyphs_rasterize_to_their_drawings_at_12_pixels(ft_face):
    """At 12 pixels per em one design pixel is one device pixel, and bold is the drawing
    united with itself shifted one pixel right."""
    blocks = [(header, rows) for header, rows in art_blocks(FONTS / "art" / "standard.txt")
              if header[0].startswith("U+") and "#" in "".join(rows)]
    checked = 0
    for set_name, index in SETS.items():
        regular = ft_face("rubric-regular.ttc", index, 12)
        bold = ft_face("rubric-bold.ttc", index, 12)
        for header, rows in blocks:
            if len(header) > 2 and header[2] != set_name:
                continue
            code_point = int(header[0][2:], 16)
            if set_name == "legacy" and code_point == 0xFF:
                continue  # not in the legacy set
            left, top, ink = ink_box(rows)
            assert raster(regular, code_point) == (left, 9 - top, as_pixels(ink)), header
            wide = ["".join("#" if "#" in (row[c - 1:c + 1] if c else row[:1]) else "." for c in range(len(row) + 1))
                    for row in rows]
            left, top, ink = ink_box(wide)
            assert raster(bold, code_point) == (left, 9 - top, as_pixels(ink)), header
            checked += 1
    assert checked >= 2 * (0x7E - 0x20)  # at least the inked printable ASCII of both sets


# --- Generator --------------------------------------------------------------------------------

def test_a_second_run_writes_identical_bytes(out_dir, tmp_path):
    """Another worker count (so other chunks of glyphs per worker) and hash seed, same bytes."""
    env = {**os.environ, "PYTHONHASHSEED": "12345"}
    jobs = str((os.cpu_count() or 1) + 1)
    subprocess.run([sys.executable, str(GENERATOR), "--out", str(tmp_path), "--jobs", jobs,
                    "--only", "regular", "enchanting", "illager"], check=True, env=env)
    for name in ("rubric-regular.ttc", "enchanting.ttf", "illager.ttf"):
        first = hashlib.sha256((out_dir / name).read_bytes()).hexdigest()
        second = hashlib.sha256((tmp_path / name).read_bytes()).hexdigest()
        assert first == second, name
    assert sorted(p.name for p in tmp_path.iterdir()) == ["enchanting.ttf", "illager.ttf", "rubric-regular.ttc"]


@pytest.fixture(scope="module")
def generator():
    spec = importlib.util.spec_from_file_location("rubric_font_generator", GENERATOR)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("text, message", [
    ("U+0041 600\n" + ".....\n" * 2 + "..#x.\n" + ".....\n" * 8,
     r"glyph U\+0041, row 3, column 4: expected 5 pixels"),
    ("U+0041 600\n" + ".....\n" * 4 + "......\n" + ".....\n" * 6,
     r"glyph U\+0041, row 5, column 6: expected 5 pixels"),
    ("U+0041 650\n", r"advance must be a multiple of 100"),
    ("U+0041 600\n.....\n", r"glyph U\+0041 ends after 1 of 11 rows"),
    ("A 600\n", r"expected a header"),
])
def test_art_reader_names_the_fault(generator, tmp_path, text, message):
    path = tmp_path / "art.txt"
    path.write_text(text)
    with pytest.raises(generator.SourceError, match=message):
        generator.read_art(path)
