"""Every entry point against hostile arguments: each bad input class gives its
stated error and nothing else, found by walking the module's own text
signatures so that no function or method is left out."""

import copy
import math
import pickle
import re
import subprocess
import sys
import threading

import pytest

import rubric
import surface_model

S = "\u00a7"


def callables_with_parameters():
    """(label, call(*args, **kwargs), parameter names) for every entry point
    that takes arguments; an instance method is called on a new receiver."""
    out = []
    for entry in surface_model.entries():
        if not entry.params or entry.kind not in ("function", "static", "method", "constructor"):
            continue
        if entry.kind == "method":
            call = lambda *a, _e=entry, **k: _e.call(surface_model.instance_of(_e.owner), *a, **k)
        else:
            call = lambda *a, _e=entry, **k: _e.call(None, *a, **k)
        out.append((entry.name, call, entry.params))
    return out


CALLABLES = callables_with_parameters()
IDS = [c[0] for c in CALLABLES]
# label -> (call, params, {keyword-only parameter: default}), for the entry
# points that have keyword-only parameters.
OPTIONS = {}
for _entry in surface_model.entries():
    if _entry.options:
        OPTIONS[_entry.name] = (
            (lambda *a, _e=_entry, **k: _e.call(surface_model.instance_of(_e.owner), *a, **k))
            if _entry.kind == "method" else (lambda *a, _e=_entry, **k: _e.call(None, *a, **k)),
            _entry.params, _entry.options)


def good_args(label, params):
    return [surface_model.good(label, p) for p in params]


def test_every_entry_point_with_parameters_is_covered():
    labels = set(IDS)
    assert labels == {"Rubric.parse", "Rubric.parse_json", "Rubric.concat", "Rubric.span", "SpanBuilder.color",
                      "SpanBuilder.then", "strip_codes", "count_visible_chars", "FontSystem.measure",
                      "FontSystem.measure_family", "LayoutOptions()", "LayoutOptions.with_max_width",
                      "LayoutOptions.with_shadow", "LayoutOptions.with_align", "LayoutOptions.with_line_spacing",
                      "render", "render_family", "FontSystem.measure_rubric", "LayoutOptions.with_decorations",
                      "LayoutOptions.with_obfuscation", "measure_layout", "render_fit",
                      "Rubric.parse_legacy", "Color.parse", "Color.from_rgb", "render_tooltip",
                      "render_server_entry", "SpanBuilder.font", "SpanBuilder.insertion", "SpanBuilder.click",
                      "SpanBuilder.hover", "SpanBuilder.shadow_color", "ClickEvent()", "HoverEvent()",
                      "Rubric.parse_component", "Rubric.parse_snbt", "render_family_fit", "GameFonts.width",
                      "GameFonts.wrap", "GameFonts.pad", "Rubric.parse_markdown"}


@pytest.mark.parametrize("label,fn,params", CALLABLES, ids=IDS)
def test_good_arguments_by_position_and_by_keyword(label, fn, params):
    # Keywords in reverse order: a keyword bound to the wrong parameter changes the result.
    args = good_args(label, params)
    by_position = surface_model.summary(fn(*args))
    assert surface_model.summary(fn(**dict(reversed(list(zip(params, args)))))) == by_position
    assert surface_model.summary(fn(*args[:1], **dict(zip(params[1:], args[1:])))) == by_position


@pytest.mark.parametrize("label,fn,params", CALLABLES, ids=IDS)
def test_wrong_type_in_each_position_names_the_argument(label, fn, params):
    for i, name in enumerate(params):
        for wrong in (object(), None, [1], b"x"):
            if wrong is None and (label, name) in surface_model.NONE_ACCEPTED:
                continue
            args = good_args(label, params)
            args[i] = wrong
            with pytest.raises(TypeError) as info:
                fn(*args)
            assert str(info.value).startswith(f"argument '{name}': "), (name, wrong, str(info.value))
            assert isinstance(info.value.__cause__, TypeError)


@pytest.mark.parametrize("label,fn,params", CALLABLES, ids=IDS)
def test_counts_and_keywords(label, fn, params):
    args = good_args(label, params)
    full = re.escape((label[:-2] + ".__new__" if label.endswith("()") else label) + "()")
    n = len(params)
    # Rows with keyword-only parameters bind with CPython's messages, which say
    # "1 positional argument"; the module's own keep the plural.
    noun = "argument" if n == 1 and label in OPTIONS else "arguments"
    with pytest.raises(TypeError, match=f"^{full} takes {n} positional {noun} but {n + 1} were given$"):
        fn(*args, 1)
    with pytest.raises(TypeError, match=f"^{full} missing 1 required positional argument: '{params[-1]}'$"):
        fn(*args[:-1])
    with pytest.raises(TypeError, match=f"^{full} got an unexpected keyword argument 'nope'$"):
        fn(*args[:-1], nope=1)
    with pytest.raises(TypeError, match=f"^{full} got multiple values for argument '{params[0]}'$"):
        fn(*args, **{params[0]: args[0]})


@pytest.mark.parametrize("label,fn,params", CALLABLES, ids=IDS)
def test_lone_surrogates_in_every_text_parameter(label, fn, params):
    text_params = [i for i, p in enumerate(params) if isinstance(good_args(label, params)[i], str)]
    for i in text_params:
        for bad in ("\ud800", "a\udfffb", "\udc00" * 3):
            args = good_args(label, params)
            args[i] = bad
            with pytest.raises(UnicodeEncodeError):
                fn(*args)


def test_keyword_options_are_found():
    assert set(OPTIONS) == {"Rubric.parse_legacy", "Rubric.to_legacy_lossless", "Rubric.to_html", "Rubric.to_ansi",
                            "Rubric.to_markdown", "RenderResult.to_png", "Rubric.parse_component",
                            "Rubric.to_component", "Rubric.parse_snbt", "Rubric.to_snbt", "GameFonts.pad",
                            "Rubric.parse_markdown"}
    # The surface fuzzer draws each option's values from the model's table.
    assert all(name in ("char", "lang") or (label, name) in surface_model.OPTION_VALUES
               for label, (_, _, options) in OPTIONS.items() for name in options)


@pytest.mark.parametrize("label", sorted(OPTIONS))
def test_keyword_options_bad_types_and_surrogates(label):
    fn, params, options = OPTIONS[label]
    args = good_args(label, params)
    # The stated defaults are the ones used when the option is left out.
    assert surface_model.summary(fn(*args, **options)) == surface_model.summary(fn(*args))
    for name, default in options.items():
        with pytest.raises(TypeError, match=f"^{re.escape(label)}\\(\\) takes {len(args)} positional"):
            fn(*args, default)
        for wrong in (object(), None, [1], b"x", 1.5):
            if wrong is None and (label, name) in surface_model.NONE_ACCEPTED:
                continue
            with pytest.raises(TypeError) as info:
                fn(*args, **{name: wrong})
            assert str(info.value).startswith(f"argument '{name}': "), (name, wrong, str(info.value))
        if isinstance(default, str):
            for bad in ("\ud800", "\udfff"):
                with pytest.raises(UnicodeEncodeError):
                    fn(*args, **{name: bad})


@pytest.mark.parametrize("value,error", [(-1, OverflowError), (2**32, OverflowError), (2**64, OverflowError),
                                         (-(2**70), OverflowError), (1.0, TypeError), ("8", TypeError),
                                         (True, None), (2**32 - 1, None)])
@pytest.mark.parametrize("entry", ["render", "render_family"])
@pytest.mark.parametrize("which", ["width", "height"])
def test_image_sizes_out_of_range(entry, which, value, error):
    label, fn, params = next(c for c in CALLABLES if c[0] == entry)
    args = good_args(label, params)
    args[params.index(which)] = value
    other = "height" if which == "width" else "width"
    if error is None:
        args[params.index(other)] = 0  # a valid but empty image
        result = fn(*args)
        assert result.data() == b""
        return
    with pytest.raises(error):
        fn(*args)


SIZES = [0.0, -0.0, -12.0, 1e-45, 1e30, 3.4e38, math.nan, math.inf, -math.inf]


@pytest.mark.parametrize("size", SIZES)
def test_odd_sizes_everywhere(size):
    fs = rubric.FontSystem.modern()
    text = rubric.Rubric.parse(f"{S}cAb c{S}l\u4e2d\n\tx")
    for m in (fs.measure("Ab c", size), fs.measure_family("Ab", size, rubric.FontFamily.Enchanting)):
        assert isinstance(m, float)
        if size == 0.0:
            assert m == 0.0
        if math.isnan(size):
            assert math.isnan(m)
    options = [rubric.LayoutOptions(size), rubric.LayoutOptions(16).with_max_width(size),
               rubric.LayoutOptions(16).with_line_spacing(size).with_shadow(True).with_align("right")]
    for o in options:
        r = rubric.render(fs, text, 17, 9, o)
        assert len(r.data()) == 17 * 9 * 4 and r.data() == r.to_bytes()
    r = rubric.render_family(fs, "Ab \u00a7", 17, 9, size, rubric.FontFamily.Minecraft)
    data = r.data()
    assert len(data) == 17 * 9 * 4
    assert all(data[i:i + 3] == b"\xff\xff\xff" or data[i:i + 4] == b"\0\0\0\0" for i in range(0, len(data), 4))


def test_empty_and_huge_strings():
    huge = (f"{S}cword {S}lbold\n" * 40_000) + S
    for t in ("", S, huge):
        stripped = rubric.strip_codes(t)
        assert rubric.count_visible_chars(t) == len(stripped)
        r = rubric.Rubric.parse(t)
        assert r.plain_text() == (stripped + S if t.endswith(S) and t else stripped)
        assert rubric.Rubric.parse(r.to_legacy()).plain_text() == r.plain_text()
        assert [s.text for s in rubric.Rubric.parse_json(r.to_json()).spans()] == [s.text for s in r.spans()]
    assert rubric.FontSystem.modern().measure(huge, 8.0) > 0


@pytest.mark.parametrize("depth", [1, 126, 127, 128, 5000])
def test_nesting_at_and_past_the_limit(depth):
    for text in ("[" * depth + '"x"' + "]" * depth, '{"extra":[' * (depth // 2) + '"x"' + "]}" * (depth // 2)):
        levels = text.count("[") + text.count("{")
        if levels <= 127:
            assert rubric.Rubric.parse_json(text).plain_text() == "x"
        else:
            openers = [i for i, c in enumerate(text) if c in "[{"]
            column = openers[127] + 1  # just past the 128th opening bracket
            with pytest.raises(ValueError, match=f"^invalid JSON: recursion limit exceeded at line 1 column {column}$"):
                rubric.Rubric.parse_json(text)


def hover_chain(levels):
    r = rubric.Rubric.parse("x")
    for _ in range(levels):
        r = rubric.Rubric().span("h").hover(rubric.HoverEvent("show_text", r)).build()
    return r


def test_hovers_nest_at_most_127_deep():
    deepest = hover_chain(127)
    with pytest.raises(ValueError, match="^show_text hovers nest deeper than 127 levels$"):
        rubric.HoverEvent("show_text", deepest)
    # Every walk over the deepest chain that can be built stays on the stack.
    for version in ("1.8", "1.16", "1.21.5"):
        deepest.to_component(version=version), deepest.to_snbt(version="1.21.5")
    deepest.to_html(), deepest.to_markdown(), deepest.to_ansi(), deepest.to_json(), repr(deepest)
    for copied in (pickle.loads(pickle.dumps(deepest)), copy.copy(deepest)):
        assert copied.to_component() == deepest.to_component()
    fonts = rubric.FontSystem.modern()
    rubric.render_fit(fonts, deepest, rubric.LayoutOptions(16.0))


class CraftedHover:
    """Pickles as the show_text hover of `text`, whatever its depth."""

    def __init__(self, text):
        self.text = text

    def __reduce__(self):
        return rubric.HoverEvent("show_text", rubric.Rubric()).__reduce__()[0], ("HoverEvent", ("show_text", self.text))


def test_unpickling_refuses_deeper_hovers():
    data = pickle.dumps(CraftedHover(hover_chain(126)))
    assert pickle.loads(data).action == "show_text"
    data = pickle.dumps(CraftedHover(hover_chain(127)))
    with pytest.raises(ValueError, match="^show_text hovers nest deeper than 127 levels$"):
        pickle.loads(data)


# In a fresh process: the text made from the expression argv[1] (N numbers),
# then the calls in argv[2]; prints the peak resident growth over the text's size.
NUMBERS_PEAK = """
import resource, sys, rubric
R, N = rubric.Rubric, 10_000_000
text = eval(sys.argv[1])
try:  # the peak so far was the making of the text: count from here
    open("/proc/self/clear_refs", "w").write("5")
except OSError:
    pass
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
exec(sys.argv[2])
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024 / len(text))
"""


@pytest.mark.parametrize("text,calls", [
    # NBT arrays and lists, and JSON lists of numbers, 20 to 40 MB of text.
    ("'{text:a,x:[B;' + '1,' * N + '1]}'", "R.parse_snbt(text)"),
    ("'{text:a,x:[' + '300,' * (N // 2) + '70000]}'", "R.parse_snbt(text)"),
    ("'{\"text\":\"a\",\"x\":[' + '1,' * N + '1]}'", "R.parse_component(text)"),
    ("'{\"text\":\"a\",\"x\":[' + '0.5,' * N + '1.0]}'", "R.parse_component(text)"),
    # In hover contents, which are kept as JSON text and written back.
    ("'{\"text\":\"a\",\"hover_event\":{\"action\":\"show_item\",\"id\":\"stone\",\"components\":{\"x\":['"
     " + '1,' * N + '1]}}}'", "r = R.parse_component(text); r.to_component(); r.to_snbt()"),
    ("'{text:a,hover_event:{action:show_item,id:stone,components:{x:[I;' + '1,' * N + '1]}}}'",
     "r = R.parse_snbt(text); r.to_snbt(); r.to_component()"),
], ids=["byte array", "int list", "json ints", "json doubles", "json hover", "snbt hover"])
def test_lists_of_numbers_take_a_few_times_their_text(text, calls):
    growth = float(subprocess.run([sys.executable, "-c", NUMBERS_PEAK, text, calls], check=True,
                                  capture_output=True, text=True).stdout)
    assert growth <= 8, f"peak resident memory grew by {growth:.1f} times the text"


def test_reused_and_emptied_builders():
    b = rubric.Rubric.parse(f"{S}ca").span("b")
    b2 = b.color("gold")
    for step in (lambda x: x.bold(), lambda x: x.then("c"), lambda x: x.color("red"), lambda x: x.italic()):
        emptied = step(b)  # b was emptied by the first step
        assert emptied.build().spans() == [] and b.build().spans() == []
    built = b2.build()
    assert [s.text for s in built.spans()] == ["a", "b"]
    assert b2.build().spans() == [] and b2.then("x").build().spans() == []
    with pytest.raises(TypeError, match="^argument 'color': "):
        b.color(5)  # conversion fails before the (empty) builder is looked at


def test_one_font_system_from_many_threads():
    fs = rubric.FontSystem.legacy()  # nothing loaded yet: the threads race for the first load
    text = rubric.Rubric.parse(f"{S}6Gold {S}lbold {S}oitalic {S}l{S}oboth")
    results, errors = [], []

    def work():
        try:
            for _ in range(20):
                results.append((fs.measure("Hello \u4e2d", 16.0),
                                rubric.render(fs, text, 64, 16, rubric.LayoutOptions(12).with_shadow(True)).data(),
                                rubric.render_family(fs, "abc", 32, 16, 16.0, rubric.FontFamily.Enchanting).data()))
        except BaseException as e:  # noqa: B036 - a fault would be a BaseException
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert len(results) == 160 and len(set(results)) == 1
