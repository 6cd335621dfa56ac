"""Font systems, font families and measuring with the embedded fonts."""

import gc
import threading
from pathlib import Path

import pytest

import rubric
from helpers import raises_exactly, resident_bytes

F = rubric.FontFamily
FONT_DATA = Path(__file__).resolve().parents[1] / "fonts" / "data"

# Advances of printable ASCII in font units (1200 per em) of the legacy set's
# regular font; the modern set differs in seven characters.
LEGACY_ADVANCES = {c: 600 for c in map(chr, range(0x21, 0x7F))}
LEGACY_ADVANCES.update({c: 200 for c in "!,.:;i|"})
LEGACY_ADVANCES.update({c: 300 for c in "'`l"})
LEGACY_ADVANCES.update({c: 400 for c in "It[]"})
LEGACY_ADVANCES.update({c: 500 for c in '"()*<>fk{}'})
LEGACY_ADVANCES.update({c: 700 for c in "@~"})
MODERN_ADVANCES = dict(LEGACY_ADVANCES)
MODERN_ADVANCES.update({c: 400 for c in '"()*{}'})
MODERN_ADVANCES["'"] = 200

ENCHANTING_ADVANCES = {c: 600 for c in "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}
ENCHANTING_ADVANCES.update({c: 200 for c in "IJ"})
ENCHANTING_ADVANCES.update({c: 300 for c in "CS"})
ENCHANTING_ADVANCES.update({c: 400 for c in "GLPY"})
ENCHANTING_ADVANCES.update({c: 500 for c in "NOR"})
ILLAGER_ADVANCES = {c: 600 for c in "ABCDEFGHIJKLMNOPQRSTUVWXYZ5"}
ILLAGER_ADVANCES.update({c: 500 for c in "PX"})
ILLAGER_ADVANCES.update({c: 700 for c in "G0"})
ILLAGER_ADVANCES.update({c: 400 for c in "!.?12346789"})
ILLAGER_ADVANCES.update({"-": 300, ",": 200})

SETS = {"legacy": (rubric.FontSystem.legacy, LEGACY_ADVANCES),
        "modern": (rubric.FontSystem.modern, MODERN_ADVANCES)}


@pytest.fixture(scope="module", params=sorted(SETS))
def font_set(request):
    make, advances = SETS[request.param]
    return make(), advances


def test_printable_ascii_advances(font_set):
    fs, advances = font_set
    # 12 pixels per em make one pixel per design pixel: each advance is exact.
    assert {c: fs.measure(c, 12.0) * 100 for c in advances} == advances
    assert fs.measure("".join(advances), 12.0) == sum(advances.values()) / 100


def test_modern_set_measures_as_the_game():
    """The game's advances of fonts/data/game-advances.tsv, one game pixel per pixel at size
    12; SPACE and the section sign keep their own measuring rules."""
    table = {}
    for line in (FONT_DATA / "game-advances.tsv").read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            code, pixels, _ = line.split("\t")
            table[chr(int(code[2:], 16))] = float(pixels)
    fs = rubric.FontSystem.modern()
    assert len(table) == 2414
    del table[" "], table["\u00a7"]
    assert {c: fs.measure(c, 12.0) for c in table} == table
    assert fs.measure("".join(table), 12.0) == sum(table.values())


@pytest.mark.parametrize("family,advances,missing", [
    (F.Enchanting, ENCHANTING_ADVANCES, ["!", "0", ",", ".", "-", "?", "é", "§"]),
    (F.Illager, ILLAGER_ADVANCES, ["é", "§", "+", ":", "'", '"', "\u00c0"]),
])
def test_family_advances(family, advances, missing):
    fs = rubric.FontSystem.modern()
    both_cases = {**advances, **{c.lower(): a for c, a in advances.items()}}
    assert {c: fs.measure_family(c, 12.0, family) * 100 for c in both_cases} == both_cases
    assert fs.measure_family("\u200c", 12.0, family) == 0.0
    for c in missing:  # the missing-character box
        assert fs.measure_family(c, 12.0, family) == 6.0, c


EXACT_VALUES = [
    ("measure", ("", 16.0), 0.0),
    ("measure", (" ", 16.0), 6.400000095367432),
    ("measure", (" ", 10.0), 4.0),
    ("measure", ("A", 16.0), 8.0),
    ("measure", ("A", 10.0), 5.000000476837158),
    ("measure", ("Hello", 16.0), 32.0),
    ("measure", ("§lA", 16.0), 8.0),
    ("measure", ("§", 16.0), 0.0),
    ("measure", ("A§", 16.0), 8.0),
    ("measure", ("§§A", 16.0), 8.0),
    ("measure", ("§ A", 16.0), 8.0),
    ("measure", ("§\nA", 16.0), 8.0),
    ("measure", ("\n\tA\x7f\x85", 16.0), 8.0),
    ("measure", ("\ue000", 12.0), 6.0),
    ("measure", ("A", -16.0), -8.0),
    ("measure", (" ", -10.0), -4.0),
    ("measure", ("A b", 0.0), 0.0),
    ("measure", ("A", 16), 8.0),  # an int size
    ("measure_family", ("abc", 16.0, F.Enchanting), 20.0),
    ("measure_family", ("!", 16.0, F.Enchanting), 8.0),
    ("measure_family", ("§", 16.0, F.Minecraft), 8.0),
    ("measure_family", ("§lA", 12.0, F.Minecraft), 15.0),
    ("measure_family", (" ", 10.0, F.Minecraft), 4.0),
    ("measure_family", (" ", 10.0, F.Enchanting), 4.0),
    ("measure_family", (" ", 10.0, F.Illager), 4.0),
    ("measure_family", ("\n", 10.0, F.Illager), 0.0),
    ("ascent_ratio", (), 0.75),
]


@pytest.mark.parametrize("method,args,expected", EXACT_VALUES)
def test_exact_measurements(font_set, method, args, expected):
    fs, _ = font_set
    assert getattr(fs, method)(*args) == expected


def test_legacy_and_modern_coverage_differ():
    legacy, modern = rubric.FontSystem.legacy(), rubric.FontSystem.modern()
    # U+1F525 and U+D7FF are only in the modern set; elsewhere they are the box.
    for c in "\U0001f525\ud7ff":
        assert legacy.measure(c, 12.0) == 6.0 != modern.measure(c, 12.0), hex(ord(c))
    assert legacy.measure("\u0019\u0018", 12.0) == 0.0 == modern.measure("\u0019", 12.0)  # controls


def test_non_finite_sizes():
    fs = rubric.FontSystem.modern()
    nan = float("nan")
    assert fs.measure("A", nan) != fs.measure("A", nan)  # NaN
    assert fs.measure("A", float("inf")) == float("inf")
    assert fs.measure("", nan) == 0.0
    assert fs.measure("A", 1e39) == float("inf")  # narrowed to a 32-bit float


def test_font_family_members():
    assert [int(F.Minecraft), int(F.Enchanting), int(F.Illager)] == [0, 1, 2]
    assert [repr(F.Minecraft), str(F.Enchanting), repr(F.Illager)] == [
        "FontFamily.Minecraft", "FontFamily.Enchanting", "FontFamily.Illager"]
    assert F.Minecraft is F.Minecraft and F.Enchanting == 1 and F.Illager == 2
    assert F.Minecraft == F.Minecraft and F.Minecraft != F.Illager and not (F.Minecraft == 1)
    assert F.Minecraft != "Minecraft" and not (F.Minecraft == 2**80)
    for compare in (lambda: F.Minecraft < F.Illager, lambda: F.Minecraft >= 0):
        with pytest.raises(TypeError):
            compare()
    with pytest.raises(TypeError):
        hash(F.Minecraft)
    with pytest.raises(TypeError):
        {F.Minecraft}


@pytest.mark.parametrize("call,message", [
    (lambda: rubric.FontSystem(), "No constructor defined for FontSystem"),
    (lambda: F(), "No constructor defined for FontFamily"),
    (lambda: rubric.FontSystem.modern().measure_family("a", 1.0, 1),
     "argument 'family': 'int' object cannot be converted to 'FontFamily'"),
    (lambda: rubric.FontSystem.modern().measure("a", "big"), "argument 'size': must be real number, not str"),
    (lambda: rubric.FontSystem.modern().measure(rubric.Rubric(), 1.0),
     "argument 'text': 'Rubric' object cannot be converted to 'str'"),
    (lambda: rubric.FontSystem.modern().measure("a"),
     "FontSystem.measure() missing 1 required positional argument: 'size'"),
    (lambda: rubric.FontSystem.modern().measure_family(text="a"),
     "FontSystem.measure_family() missing 2 required positional arguments: 'size' and 'family'"),
    (lambda: rubric.FontSystem.modern().measure_family(),
     "FontSystem.measure_family() missing 3 required positional arguments: 'text', 'size', and 'family'"),
])
def test_font_errors(call, message):
    raises_exactly(call, TypeError, message)


def test_systems_are_independent_and_created_without_loading():
    a, b = rubric.FontSystem.legacy(), rubric.FontSystem.legacy()
    assert a is not b and a != b
    assert rubric.FontSystem.modern().measure(text="A", size=16.0) == 8.0
    assert a.measure_family(family=F.Minecraft, size=16.0, text="A") == 8.0


def test_creating_systems_and_measuring_spaces_loads_no_font():
    # A loaded standard font costs a few hundred kilobytes of tables; a
    # thousand systems that loaded one would add hundreds of megabytes.
    gc.collect()
    before = resident_bytes()
    systems = [rubric.FontSystem.modern() for _ in range(1000)]
    widths = {fs.measure("   ", 16.0) for fs in systems}
    growth = resident_bytes() - before
    assert len(widths) == 1 and 19.19 < widths.pop() < 19.21
    assert growth < 8 * 1024 * 1024, growth


def test_one_system_from_many_threads():
    fs = rubric.FontSystem.legacy()  # nothing loaded yet: the threads race to load
    results, errors = [], []

    def work():
        try:
            results.append((fs.measure("Hello", 16.0), fs.measure_family("abc", 16.0, F.Enchanting),
                            fs.ascent_ratio()))
        except BaseException as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors and set(results) == {(32.0, 20.0, 0.75)}
