"""The Python conventions: pickling and copying every class, Rubric as a
sequence of its spans, colours from text and channels, and the pixels of a
render through the buffer protocol."""

import concurrent.futures
import copy
import ctypes
import gc
import multiprocessing
import pickle

import numpy as np
import pytest
from PIL import Image

import rubric
from helpers import describe

S = "\u00a7"
CODES = "lonmk"  # bold, italic, underlined, strikethrough, obfuscated


def every_style():
    """A Rubric with one span for each of the 32 combinations of flags."""
    text = "".join(f"{S}r" + "".join(f"{S}{CODES[i]}" for i in range(5) if bits >> i & 1) + f"s{bits}"
                   for bits in range(32))
    return rubric.Rubric.parse(text)


CLICK = rubric.ClickEvent("suggest_command", "/msg ")
HOVER = rubric.HoverEvent("show_text", rubric.Rubric().span("tip").click(CLICK).build())
ITEM = rubric.HoverEvent("show_item", '{"id":"minecraft:stone"}')


def rubrics():
    return {
        "empty": rubric.Rubric(),
        "named colours and styles": rubric.Rubric.parse("".join(f"{S}{c}{c}" for c in "0123456789abcdef") +
                                                        f"{S}l{S}obold italic"),
        "every style": every_style(),
        "rgb colours": rubric.Rubric.parse_json('{"text":"a","color":"#0a0B0c","extra":[{"text":"b",'
                                                '"color":"#FFAA00","bold":true},{"text":"c"}]}'),
        "wide text": rubric.Rubric.parse(f"\u4e2d\u6587 {S}c\U0001F600 {S}k\u00e9\u0301\n\t{S}"),
        "wide json": rubric.Rubric.parse_json('{"text":"\u00e9\u4e2d","extra":[{"text":"\U0001F600x","bold":true}]}'),
        "empty spans": rubric.Rubric().span("").bold().then("").color("gold").then("x").build(),
        "built": rubric.Rubric.parse(f"{S}6a").span("b").color("#123456").underlined().then("c").build(),
        "attributes": rubric.Rubric().span("a").font("minecraft:alt").insertion("i").click(CLICK).then("b")
        .hover(HOVER).shadow_color((1, 2, 3, 4)).then("c").hover(ITEM).build(),
    }


def describe_color(c):
    return None if c is None else (c.name, c.code, c.rgb, c.is_named, c.to_hex())


def describe_style(s):
    return tuple(getattr(s, f) for f in ("bold", "italic", "underlined", "strikethrough", "obfuscated"))


def describe_event(e):
    if e is None:
        return None
    return type(e).__name__, e.action, content(e.value) if isinstance(e.value, rubric.Rubric) else e.value


def describe_span(s):
    return (s.text, describe_color(s.color), describe_style(s.style), s.font, s.insertion, describe_event(s.click),
            describe_event(s.hover), s.shadow_color)


def colors():
    named = [s.color for s in rubric.Rubric.parse("".join(f"{S}{c}x" for c in "0123456789abcdef")).spans()]
    return named + [rubric.Color.from_rgb(*rgb) for rgb in ((0, 0, 0), (255, 255, 255), (255, 170, 0), (1, 2, 3))]


FS = rubric.FontSystem.modern()
WRAPPED = rubric.Rubric.parse(f"{S}cthe quick {S}nbrown fox{S}r jumps {S}kover{S}r the lazy dog")


def options_variants():
    """Options that differ in one setting each; each changes the render below."""
    base = rubric.LayoutOptions(12.0)
    return {
        "size": rubric.LayoutOptions(9.5),
        "max width": base.with_max_width(70.0),
        "align": base.with_max_width(70.0).with_align("center"),
        "line spacing": base.with_max_width(70.0).with_line_spacing(7.0),
        "shadow": base.with_shadow(True),
        "decorations": base.with_decorations(True),
        "obfuscation": base.with_obfuscation(7),
        "everything": base.with_max_width(80.0).with_align("right").with_line_spacing(3.5).with_shadow(True)
        .with_decorations(True).with_obfuscation(12345),
    }


def render_with(options):
    return rubric.render(FS, WRAPPED, 96, 64, options).data()


def content(obj):
    """What a round trip must keep, for any of the module's objects."""
    if isinstance(obj, rubric.Rubric):
        return [describe_span(s) for s in obj.spans()], obj.to_json(), len(obj)
    if isinstance(obj, rubric.Span):
        return describe_span(obj)
    if isinstance(obj, rubric.Style):
        return describe_style(obj)
    if isinstance(obj, rubric.Color):
        return describe_color(obj)
    if isinstance(obj, rubric.LayoutOptions):
        return render_with(obj)
    if isinstance(obj, rubric.FontSystem):
        return obj.measure("Wide \u0416 text", 16.0), obj.ascent_ratio()  # the sets differ there
    if isinstance(obj, rubric.FontFamily):
        return int(obj)
    if isinstance(obj, rubric.RenderResult):
        return obj.width, obj.height, obj.data()
    if isinstance(obj, (rubric.ClickEvent, rubric.HoverEvent)):
        return describe_event(obj)
    raise AssertionError(type(obj))


def objects():
    out = dict(rubrics())
    r = out["built"]
    out.update({f"span {i}": s for i, s in enumerate(r.spans())})
    out.update({f"attributed span {i}": s for i, s in enumerate(out["attributes"].spans())})
    out.update({"click": CLICK, "hover text": HOVER, "hover item": ITEM})
    out.update({f"style {i}": s.style for i, s in enumerate(every_style().spans())})
    out.update({f"color {describe_color(c)[4]} {c.is_named}": c for c in colors()})
    out.update({f"options {k}": o for k, o in options_variants().items()})
    out.update({"fonts legacy": rubric.FontSystem.legacy(), "fonts modern": rubric.FontSystem.modern()})
    out.update({f"family {int(f)}": f for f in (rubric.FontFamily.Minecraft, rubric.FontFamily.Enchanting,
                                                rubric.FontFamily.Illager)})
    out.update({
        "image": rubric.render(FS, WRAPPED, 40, 12, rubric.LayoutOptions(10).with_shadow(True)),
        "image 1x1": rubric.render_family(FS, "x", 1, 1, 30.0, rubric.FontFamily.Illager),
        "image empty": rubric.render(FS, WRAPPED, 0, 7, rubric.LayoutOptions(10)),
    })
    return out


OBJECTS = objects()


def round_trips(obj):
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        yield f"pickle {protocol}", pickle.loads(pickle.dumps(obj, protocol))
    yield "copy", copy.copy(obj)
    yield "deepcopy", copy.deepcopy(obj)


@pytest.mark.parametrize("name", OBJECTS)
def test_round_trips_keep_the_content_and_identity_equality(name):
    obj = OBJECTS[name]
    for how, back in round_trips(obj):
        assert type(back) is type(obj), how
        assert content(back) == content(obj), how
        if isinstance(obj, rubric.FontFamily):
            assert back is obj, how  # the very member, not an equal copy
        else:
            assert back is not obj and back != obj and back == back, how  # equality stays identity


def test_the_checks_above_can_tell_the_objects_apart():
    for kind in (rubric.Rubric, rubric.Span, rubric.Style, rubric.Color, rubric.LayoutOptions, rubric.FontSystem,
                 rubric.RenderResult, rubric.HoverEvent):
        values = [content(o) for o in OBJECTS.values() if type(o) is kind]
        assert len(values) > 1 and all(values.count(v) == 1 for v in values), kind


def test_the_classes_pickle_through_the_module_rebuild_function():
    for obj in OBJECTS.values():
        if isinstance(obj, rubric.FontFamily):
            continue
        fn, (name, state) = obj.__reduce__()
        assert fn is rubric._rebuild and name == type(obj).__name__ and isinstance(state, tuple)
    assert type(rubric.Rubric()).__module__ == "builtins" and "_rebuild" not in rubric.__all__


def record(length, color=bytes(4), style=0):
    """One span's record in a pickled Rubric: its length in code points, colour and style bits."""
    return length.to_bytes(6, "little") + color + bytes([style])


@pytest.mark.parametrize("name,state,error", [
    ("Nope", (), "^_rebuild\\(\\): no class named 'Nope'$"),
    ("Style", (32,), "^invalid Style state$"),
    ("Style", (-1,), "^invalid Style state$"),
    ("Color", (b"\x01\x10\x00\x00",), "^invalid Color state$"),
    ("Color", (b"\x00\x00\x00\x00",), "^invalid Color state$"),
    ("Color", (b"\x02\x00\x00",), "^invalid Color state$"),
    ("Rubric", ("ab", record(1)), "^invalid Rubric state$"),  # text left over
    ("Rubric", ("ab", record(3)), "^invalid Rubric state$"),  # past the end
    ("Rubric", ("ab", record(1) + record(2**48 - 1)), "^invalid Rubric state$"),  # far past it
    ("Rubric", ("\U0001F600\u00e9", record(1) + record(2)), "^invalid Rubric state$"),  # counted in code points
    ("Rubric", ("a", record(1)[:-1]), "^invalid Rubric state$"),
    ("Rubric", ("a", record(1, color=b"\x01\x10\x00\x00")), "^invalid Color state$"),
    ("Rubric", ("a", record(1, style=32)), "^invalid Style state$"),
    ("Span", ("", b""), "^invalid Span state$"),
    ("Span", ("ab", record(1) + record(1)), "^invalid Span state$"),
    ("FontFamily", (3,), "^invalid FontFamily state$"),
    ("RenderResult", (2, 2, bytes(15)), "^invalid RenderResult state$"),
    ("RenderResult", (2**31, 2**31, b""), "^invalid RenderResult state$"),  # 2^64 bytes, not 0
])
def test_damaged_states_are_refused(name, state, error):
    with pytest.raises(ValueError, match=error):
        rubric._rebuild(name, state)


def test_a_span_pickles_without_the_rest_of_its_rubric():
    r = rubric.Rubric.parse(f"{S}a" + "x" * 1000 + f"{S}b{S}lsh\u00f6rt")
    fn, (name, (text, records)) = r[1].__reduce__()
    assert (name, text, len(records)) == ("Span", "sh\u00f6rt", 11)
    back = pickle.loads(pickle.dumps(r[1]))
    assert describe_span(back) == describe_span(r[1]) and back.text == "sh\u00f6rt"


def test_states_of_the_wrong_shape_are_refused():
    with pytest.raises(TypeError, match="^_rebuild\\(\\): the state of Style is a tuple of 1 items, not \\(1, 2\\)$"):
        rubric._rebuild("Style", (1, 2))
    with pytest.raises(TypeError):
        rubric._rebuild("Rubric", ("a", 5))
    with pytest.raises(TypeError):
        rubric._rebuild("Style")


def describe_in_worker(obj):
    return content(obj)


def render_in_worker(fonts, text, options):
    return rubric.render(fonts, text, 96, 64, options)


def test_objects_cross_a_process_pool():
    names = [n for n in OBJECTS if not n.startswith("style ")]
    spawn = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=spawn) as pool:
        described = list(pool.map(describe_in_worker, [OBJECTS[n] for n in names]))
        options = options_variants()["everything"]
        image = pool.submit(render_in_worker, rubric.FontSystem.legacy(), WRAPPED, options).result()
    assert described == [content(OBJECTS[n]) for n in names]
    assert image.data() == rubric.render(rubric.FontSystem.legacy(), WRAPPED, 96, 64, options).data()


# ---------------------------------------------------------------------------
# Rubric as a sequence.

SEQUENCE = rubric.Rubric.parse(f"{S}ca{S}lb{S}9c{S}rd{S}oe\u4e2d")


def test_iteration_gives_the_spans_in_order():
    for r in rubrics().values():
        assert [describe_span(s) for s in r] == [describe_span(s) for s in r.spans()]
        assert all(isinstance(s, rubric.Span) for s in r)


@pytest.mark.parametrize("index", [0, 1, 4, -1, -5])
def test_indexing_counts_spans_from_either_end(index):
    assert describe_span(SEQUENCE[index]) == describe_span(SEQUENCE.spans()[index])


@pytest.mark.parametrize("index,message", [(5, "Rubric index out of range"), (-6, "Rubric index out of range"),
                                           (2**63 - 1, "Rubric index out of range"),
                                           (2**100, "cannot fit 'int' into an index-sized integer"),
                                           (-(2**100), "cannot fit 'int' into an index-sized integer")])
def test_indexing_past_either_end(index, message):
    with pytest.raises(IndexError, match=f"^{message}$"):  # as a list says it
        SEQUENCE[index]
    with pytest.raises(IndexError, match=f"^{message.replace('Rubric', 'list')}$"):
        SEQUENCE.spans()[index]


@pytest.mark.parametrize("key", [slice(None), slice(1, 3), slice(-2, None), slice(None, None, 2),
                                 slice(None, None, -1), slice(4, 0, -2), slice(3, 1), slice(10, 20),
                                 slice(-100, 100), slice(2**100, None)])
def test_slices_are_rubrics_of_those_spans(key):
    part = SEQUENCE[key]
    assert isinstance(part, rubric.Rubric)
    assert describe(part) == [describe(SEQUENCE)[i] for i in range(*key.indices(len(SEQUENCE.spans())))]


def test_subscripts_of_other_kinds():
    assert describe_span(SEQUENCE[np.int64(1)]) == describe_span(SEQUENCE.spans()[1])
    for key in ("0", 1.0, None):
        with pytest.raises(TypeError, match="^Rubric indices must be integers or slices, not "):
            SEQUENCE[key]
    with pytest.raises(ValueError, match="slice step cannot be zero"):
        SEQUENCE[::0]


def test_plus_concatenates():
    a, b = rubrics()["built"], rubrics()["rgb colours"]
    assert describe(a + b) == describe(a.concat(b)) == describe(a) + describe(b)
    assert describe(sum([a, b, a], rubric.Rubric())) == describe(a) + describe(b) + describe(a)
    total = rubric.Rubric()
    for part in (a, b, a):
        total += part
    assert describe(total) == describe(a) + describe(b) + describe(a)
    for other in ("x", 1, None, a.spans()[0]):
        with pytest.raises(TypeError):
            a + other
        with pytest.raises(TypeError):
            other + a


def test_len_still_counts_code_points_not_spans():
    assert len(SEQUENCE) == len(SEQUENCE.plain_text()) == 6
    assert len(list(SEQUENCE)) == len(SEQUENCE.spans()) == 5
    assert SEQUENCE[len(SEQUENCE.spans()) - 1].text == "e\u4e2d"


# ---------------------------------------------------------------------------
# Colours.

@pytest.mark.parametrize("text,expected", [
    ("gold", ("gold", "6", (255, 170, 0), True)),
    ("GOLD", ("gold", "6", (255, 170, 0), True)),
    ("grey", ("gray", "7", (170, 170, 170), True)),
    ("dark_grey", ("dark_gray", "8", (85, 85, 85), True)),
    ("#FFAA00", (None, None, (255, 170, 0), False)),
    ("#0a0B0c", (None, None, (10, 11, 12), False)),
    ("FFAA00", None), ("#FFF", None), ("#GGGGGG", None), ("#FFAA000", None), ("", None), ("bold", None),
    (" gold", None),
])
def test_color_parse_reads_names_and_hex_as_the_readers_do(text, expected):
    c = rubric.Color.parse(text)
    assert (None if c is None else (c.name, c.code, c.rgb, c.is_named)) == expected
    built = rubric.Rubric().span("x").color(text).build().spans()[0].color
    assert describe_color(built) == describe_color(c)


def test_color_from_rgb():
    for rgb in ((0, 0, 0), (255, 255, 255), (255, 170, 0), (True, 2, 3)):
        c = rubric.Color.from_rgb(*rgb)
        assert c.rgb == tuple(int(v) for v in rgb) and not c.is_named and c.name is None
    assert rubric.Color.from_rgb(r=1, g=2, b=3).to_hex() == "#010203"


@pytest.mark.parametrize("value", [-1, 256, 2**64, -(2**70)])
@pytest.mark.parametrize("position", [0, 1, 2])
def test_color_from_rgb_refuses_channels_outside_a_byte(value, position):
    rgb = [10, 20, 30]
    rgb[position] = value
    with pytest.raises(ValueError, match=f"^Color.from_rgb\\(\\): {'rgb'[position]} must be between 0 and 255$"):
        rubric.Color.from_rgb(*rgb)


# ---------------------------------------------------------------------------
# The buffer protocol.

def sample_render():
    return rubric.render(FS, WRAPPED, 48, 20, rubric.LayoutOptions(12).with_shadow(True))


def test_memoryview_is_read_only_bytes_shaped_height_width_4():
    result = sample_render()
    m = memoryview(result)
    assert (m.shape, m.strides, m.format, m.itemsize, m.ndim) == ((20, 48, 4), (192, 4, 1), "B", 1, 3)
    assert m.readonly and m.c_contiguous and m.nbytes == 48 * 20 * 4 and m.obj is result
    assert m.tobytes() == result.data() and any(result.data())
    with pytest.raises(TypeError):
        m[0, 0, 0] = 1
    with pytest.raises((TypeError, BufferError)):
        ctypes.c_char.from_buffer(result)  # asks for a writable buffer


def test_numpy_and_pillow_read_the_pixels_without_a_copy():
    result = sample_render()
    a = np.asarray(result)
    assert a.shape == (20, 48, 4) and a.dtype == np.uint8 and not a.flags.writeable
    assert np.shares_memory(a, np.asarray(result))  # both look at the result's own pixels
    assert a.tobytes() == result.data()
    image = Image.frombuffer("RGBA", (result.width, result.height), result, "raw", "RGBA", 0, 1)
    assert image.tobytes() == result.data()


def test_views_keep_the_result_alive():
    result = sample_render()
    expected = result.data()
    m, a = memoryview(result), np.asarray(result)
    del result
    gc.collect()
    rubric.render(FS, WRAPPED, 48, 20, rubric.LayoutOptions(30))  # reuse freed memory, if any was freed
    assert m.tobytes() == expected and a.tobytes() == expected
    m.release()
    assert a.tobytes() == expected


def test_empty_images_export_empty_buffers():
    for w, h in ((0, 0), (0, 5), (5, 0)):
        result = rubric.render(FS, WRAPPED, w, h, rubric.LayoutOptions(12))
        m = memoryview(result)
        assert m.shape == (h, w, 4) and m.nbytes == 0 and m.tobytes() == b""
        assert np.asarray(result).shape == (h, w, 4)
