"""Leak and load check: every entry point of the module, a million calls each.

    python bench/load_check.py [--calls N] [--warmup N] [--only NAME ...]

Each entry point is called with a rotating mix of arguments, failing calls
included (wrong types and counts, keyword clashes, out-of-range integers,
lone surrogates, malformed JSON, emptied builders, zero, NaN and infinite
sizes). After a warm-up the resident memory is read, the calls are made,
and it is read again: it must stay within 1 MB. The script prints one line
per entry point and exits non-zero if any grew more, if a call raised anything
but the stated errors, or if the module has an entry point that the table
below does not call (the entry points are those of the model of the surface
that the tests and the fuzz targets share, tests/surface_model.py).

To cover a new entry point, add a row to ENTRY_POINTS: its name as the model
gives it ("Class()" for a constructor, "Class.member" or "function") and the
calls to rotate through.
"""

import argparse
import gc
import io
import math
import os
import pickle
import sys
import time
import zipfile

import rubric

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import surface_model  # noqa: E402 - found through the path above
from helpers import resident_bytes  # noqa: E402

LIMIT = 1024 * 1024
S = "\u00a7"


class Call:
    """One way to call an entry point: fn(*args, **kwargs)."""

    def __init__(self, *args, **kwargs):
        self.args, self.kwargs = args, kwargs


# Errors a failing call may raise: the binding layer's (IndexError from a
# Rubric's spans), parse_json's, the MemoryError of an image too large to
# exist, and load_lang's OSError for a missing file.
EXPECTED = (TypeError, OverflowError, ValueError, RuntimeError, MemoryError, IndexError, OSError)

TEXTS = ["", "plain", f"{S}6Gold {S}lbold {S}r{S}oitalic", f"a{S}", f"{S}{S}a{S}", "\u00e9\u2603\U0001f600",
         f"{S}x{S}f{S}f{S}0{S}0{S}0{S}0hex", "\n\t\x7f", "word " * 200]
BAD_TEXTS = [5, None, b"bytes", "\ud800"]
JSONS = ['"Hello"', '{"text":"A","color":"gold","bold":true,"extra":["B",{"text":"C","color":"#00ff00"}]}',
         '["a",{"text":"b","color":"red"},"c"]', '{"translate":"k","extra":[' * 20 + '"x"' + "]}" * 20,
         "", "x", "{} x", '{"a":1,}', '"\\uD800"', "1e400", "[" * 128 + "]" * 128, f"{S}cHello"]
SNBTS = ["'Hello'", "{text:A,color:gold,bold:1b,extra:[B,{text:C,color:'#00ff00'}]}", "[{'':a},{text:b}]",
         "{translate:k,extra:[" * 20 + "x" + "]}" * 20, "", "{text:'x", "{a:1}}", "'\\N{NO SUCH}'", "[B;300]",
         "[" * 128 + "]" * 128]

COMPONENT = ('{"translate":"chat.type.text","with":[{"text":"Steve","clickEvent":{"action":"run_command","value":"/a"},'
             '"hover_event":{"action":"show_item","id":"stone"}},"\u00a7ahi"],"shadow_color":-1}')
LANG = {"chat.type.text": "<%s> %s"}
MARKDOWN = ("# News\n**Steve** <@1>: ||spoiler|| `code` [vote](https://example.org/vote) <t:1700000000:R>\n"
            "> quoted *text* in <#2> <:gg:123>")
NAMES = {"1": "Steve", "2": "general"}
DOUBLING = '"x"'
for _ in range(40):
    DOUBLING = '{"translate":"%1$s%1$s","with":[' + DOUBLING + "]}"



def zip_of(files):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return out.getvalue()


LANG_JAR = zip_of({"assets/minecraft/lang/en_us.json": '{"chat.type.text":"<%s> %s","n":1}',
                   "assets/minecraft/lang/de_de.lang": "chat.type.text=<%s> %s"})
SERVER_JAR = zip_of({"META-INF/versions/1.21/server-1.21.jar": LANG_JAR})
BAD_LANG_JAR = zip_of({"assets/minecraft/lang/en_us.json": '{"a":[1]}'})

fs_modern = rubric.FontSystem.modern()
fs_legacy = rubric.FontSystem.legacy()
r_sample = rubric.Rubric.parse(TEXTS[2])
opts = rubric.LayoutOptions(16.0)
result_sample = rubric.render(fs_modern, r_sample, 32, 16, opts)
result_empty = rubric.render(fs_modern, r_sample, 0, 0, opts)
r_long = rubric.Rubric.parse(TEXTS[8])
# Markup, entities, escapes, markdown and control characters for the writers.
r_markup = rubric.Rubric.parse_json('{"text":"<b>&amp;\\"\' ","color":"#3fa7e9","extra":[{"text":"*bold* __u__ `x`",'
                                    '"bold":true,"underlined":true},{"text":"\\u001b[31m\\nobf||","obfuscated":true}]}')
span_sample = r_sample.spans()[0]
rgb_span = rubric.Rubric.parse_json('{"text":"x","color":"#123456"}').spans()[0]
click_sample = rubric.ClickEvent("open_url", "https://x")
hover_sample = rubric.HoverEvent("show_text", r_sample)
attributed_span = r_sample.span("x").font("f").insertion("i").click(click_sample).hover(hover_sample) \
    .shadow_color((1, 2, 3, 4)).build()[-1]
attributed = r_sample.span("x").color("#FA5050").font("f").click(click_sample).hover(hover_sample) \
    .shadow_color((1, 2, 3, 4)).then("y").hover(rubric.HoverEvent("show_entity", '{"id":"minecraft:pig","uuid":"u"}')) \
    .build()
FAMILIES = [rubric.FontFamily.Minecraft, rubric.FontFamily.Enchanting, rubric.FontFamily.Illager]


def round_trip(value):
    """Pickled and read back: __reduce__ and the module's rebuild function."""
    return pickle.loads(pickle.dumps(value))


def fresh_builder():
    return rubric.Rubric.parse(TEXTS[2]).span("x")


def emptied_builder():
    b = fresh_builder()
    b.bold()
    return b


def texts_and_bad(make):
    return [make(t) for t in TEXTS] + [make(t) for t in BAD_TEXTS]


ENTRY_POINTS = {
    "Rubric()": (rubric.Rubric, [Call(), Call(1), Call(x=1)]),
    "Rubric.parse": (rubric.Rubric.parse, texts_and_bad(Call) + [Call(text="a"), Call("a", text="b"), Call()]),
    "Rubric.parse_legacy": (rubric.Rubric.parse_legacy,
                            texts_and_bad(Call) + [Call("&6a&#ff0000b", char="&"), Call(f"{S}gX", bedrock=True),
                                                   Call(TEXTS[6], hex=False), Call("a", char="ab"),
                                                   Call("a", char=5), Call("a", char="\ud800"), Call("a", "&")]),
    "Rubric.to_legacy_lossless": (lambda r, *a, **k: r.to_legacy_lossless(*a, **k),
                                  [Call(r_sample), Call(r_sample, char="&", hex="hash"),
                                   Call(rubric.Rubric.parse_legacy(TEXTS[6]), hex="nearest"),
                                   Call(r_sample, hex="rgb"), Call(r_sample, char=""), Call(r_sample, "&")]),
    "Rubric.parse_json": (rubric.Rubric.parse_json, [Call(j) for j in JSONS] + [Call(5), Call(json="\ud800")]),
    "Rubric.parse_component": (rubric.Rubric.parse_component,
                               [Call(j) for j in JSONS] + [Call(COMPONENT, lang=LANG), Call(COMPONENT, lang=[1]),
                                                           Call(COMPONENT, lang={"chat.type.text": 5}),
                                                           Call(DOUBLING), Call(5), Call(text="\ud800")]),
    "Rubric.parse_markdown": (rubric.Rubric.parse_markdown,
                              texts_and_bad(Call) + [Call(MARKDOWN), Call(MARKDOWN, spoilers="hover", mentions=NAMES),
                                                     Call(MARKDOWN, spoilers="text"), Call(MARKDOWN, spoilers="x"),
                                                     Call(MARKDOWN, mentions=[1]), Call("<@1>", mentions={"1": 5}),
                                                     Call("*" * 2000), Call("[a](" * 500)]),
    "Rubric.to_component": (lambda r, *a, **k: r.to_component(*a, **k),
                            [Call(attributed), Call(attributed, version="1.8"), Call(attributed, version="1.21.4"),
                             Call(r_sample, version="1.7"), Call(r_sample, version=5)]),
    "Rubric.parse_snbt": (rubric.Rubric.parse_snbt, [Call(t) for t in SNBTS] + [Call(5), Call("\ud800"),
                                                                               Call("{translate:k}", lang={"k": "K"}),
                                                                               Call("'a'", lang={"a": 5})]),
    "Rubric.to_snbt": (lambda r, *a, **k: r.to_snbt(*a, **k),
                       [Call(attributed), Call(attributed, version="1.20.3"), Call(r_sample, version="1.16"),
                        Call(r_sample, version=5)]),
    "Rubric.plain_text": (lambda r: r.plain_text(), [Call(r_sample), Call(rubric.Rubric())]),
    "Rubric.to_legacy": (lambda r: r.to_legacy(), [Call(r_sample), Call(rubric.Rubric())]),
    "Rubric.to_json": (lambda r: r.to_json(), [Call(r_sample), Call(rubric.Rubric.parse("a"))]),
    "Rubric.spans": (lambda r: r.spans(), [Call(r_sample)]),
    "Rubric.is_empty": (lambda r: r.is_empty(), [Call(r_sample), Call(rubric.Rubric.parse(f"{S}c"))]),
    "Rubric.concat": (lambda r, *a, **k: r.concat(*a, **k),
                      [Call(r_sample, r_sample), Call(r_sample, "x"), Call(r_sample, other=r_sample),
                       Call(r_sample, r_sample, other=r_sample)]),
    "Rubric.span": (lambda r, *a, **k: r.span(*a, **k), [Call(r_sample, "x"), Call(r_sample, 5), Call(r_sample)]),
    "Rubric.__repr__": (repr, [Call(r_sample)]),
    "Rubric.__str__": (str, [Call(r_sample)]),
    "Rubric.__len__": (len, [Call(r_sample), Call(rubric.Rubric())]),
    "Rubric.__getitem__": (lambda r, k: r[k], [Call(r_sample, 0), Call(r_sample, -1), Call(r_long, slice(1, None)),
                                               Call(r_sample, slice(None, None, -2)), Call(r_sample, 99),
                                               Call(r_sample, 2**80), Call(r_sample, "x")]),
    "Rubric.__add__": (lambda a, b: a + b, [Call(r_sample, r_sample), Call(r_long, rubric.Rubric()),
                                            Call(r_sample, "x"), Call(r_sample, 5)]),
    "Rubric.__iter__": (lambda r: list(r), [Call(r_sample), Call(r_long), Call(rubric.Rubric())]),
    "Rubric.__reduce__": (round_trip, [Call(r_sample), Call(r_markup), Call(rubric.Rubric())]),
    "Rubric.to_html": (lambda r, **k: r.to_html(**k),
                       [Call(r_sample), Call(r_markup, classes=True), Call(r_markup, shadow=True),
                        Call(r_long, classes=True, shadow=True), Call(r_sample, classes=1), Call(r_sample, style=1)]),
    "Rubric.to_ansi": (lambda r, **k: r.to_ansi(**k),
                       [Call(r_markup, colors=c) for c in ("truecolor", "256", "16", "none")] +
                       [Call(r_long), Call(r_sample, colors="8"), Call(r_sample, colors=16)]),
    "Rubric.to_markdown": (lambda r, **k: r.to_markdown(**k),
                           [Call(r_markup), Call(r_markup, ansi=True), Call(r_long, ansi=True),
                            Call(rubric.Rubric()), Call(r_sample, ansi="yes")]),
    "SpanBuilder()": (rubric.SpanBuilder, [Call()]),
    # Builder steps empty their receiver, so each call gets a new builder
    # (or an already emptied one) from its factory.
    "SpanBuilder.color": (lambda make, *a: make().color(*a),
                          [Call(fresh_builder, "gold"), Call(fresh_builder, "#12ab34"), Call(fresh_builder, "nope"),
                           Call(emptied_builder, "red"), Call(fresh_builder, 5), Call(fresh_builder, color="aqua")]),
    "SpanBuilder.bold": (lambda make: make().bold(), [Call(fresh_builder), Call(emptied_builder)]),
    "SpanBuilder.italic": (lambda make: make().italic(), [Call(fresh_builder)]),
    "SpanBuilder.underlined": (lambda make: make().underlined(), [Call(fresh_builder)]),
    "SpanBuilder.strikethrough": (lambda make: make().strikethrough(), [Call(fresh_builder)]),
    "SpanBuilder.obfuscated": (lambda make: make().obfuscated(), [Call(fresh_builder)]),
    "SpanBuilder.then": (lambda make, *a: make().then(*a), [Call(fresh_builder, "next"), Call(fresh_builder, None)]),
    "SpanBuilder.build": (lambda make: make().build(), [Call(fresh_builder), Call(emptied_builder)]),
    "SpanBuilder.font": (lambda make, *a: make().font(*a), [Call(fresh_builder, "minecraft:alt"),
                                                             Call(fresh_builder, None)]),
    "SpanBuilder.insertion": (lambda make, *a: make().insertion(*a), [Call(fresh_builder, "/warp"),
                                                                       Call(emptied_builder, "x")]),
    "SpanBuilder.click": (lambda make, *a: make().click(*a), [Call(fresh_builder, click_sample),
                                                               Call(fresh_builder, hover_sample)]),
    "SpanBuilder.hover": (lambda make, *a: make().hover(*a), [Call(fresh_builder, hover_sample),
                                                               Call(fresh_builder, "tip")]),
    "SpanBuilder.shadow_color": (lambda make, *a: make().shadow_color(*a),
                                 [Call(fresh_builder, (1, 2, 3, 4)), Call(fresh_builder, (0, 0, 0, 256)),
                                  Call(fresh_builder, (1, 2, 3))]),
    "Span()": (rubric.Span, [Call()]),
    "Span.font": (lambda s: s.font, [Call(span_sample), Call(attributed_span)]),
    "Span.insertion": (lambda s: s.insertion, [Call(attributed_span)]),
    "Span.click": (lambda s: s.click, [Call(span_sample), Call(attributed_span)]),
    "Span.hover": (lambda s: s.hover, [Call(attributed_span)]),
    "Span.shadow_color": (lambda s: s.shadow_color, [Call(attributed_span)]),
    "ClickEvent()": (rubric.ClickEvent, [Call("open_url", "https://x"), Call("a", 5), Call("a")]),
    "ClickEvent.action": (lambda e: e.action, [Call(click_sample)]),
    "ClickEvent.value": (lambda e: e.value, [Call(click_sample)]),
    "ClickEvent.__repr__": (repr, [Call(click_sample)]),
    "HoverEvent()": (rubric.HoverEvent, [Call("show_text", r_sample), Call("show_text", "tip"),
                                         Call("show_item", "{}"), Call("show_item", r_sample), Call("a", None)]),
    "HoverEvent.action": (lambda e: e.action, [Call(hover_sample)]),
    "HoverEvent.value": (lambda e: e.value, [Call(hover_sample)]),
    "HoverEvent.__repr__": (repr, [Call(hover_sample)]),
    "ClickEvent.__reduce__": (lambda e: e.__reduce__(), [Call(click_sample)]),
    "HoverEvent.__reduce__": (lambda e: e.__reduce__(), [Call(hover_sample)]),
    "Span.text": (lambda s: s.text, [Call(span_sample)]),
    "Span.color": (lambda s: s.color, [Call(span_sample), Call(rgb_span)]),
    "Span.style": (lambda s: s.style, [Call(span_sample)]),
    "Span.__repr__": (repr, [Call(span_sample), Call(rgb_span)]),
    "Span.__reduce__": (round_trip, [Call(span_sample), Call(rgb_span)]),
    "Color()": (rubric.Color, [Call()]),
    "Color.to_hex": (lambda c: c.to_hex(), [Call(span_sample.color), Call(rgb_span.color)]),
    "Color.r": (lambda c: c.r, [Call(span_sample.color)]),
    "Color.g": (lambda c: c.g, [Call(span_sample.color)]),
    "Color.b": (lambda c: c.b, [Call(span_sample.color)]),
    "Color.rgb": (lambda c: c.rgb, [Call(span_sample.color)]),
    "Color.name": (lambda c: c.name, [Call(span_sample.color), Call(rgb_span.color)]),
    "Color.code": (lambda c: c.code, [Call(span_sample.color), Call(rgb_span.color)]),
    "Color.is_named": (lambda c: c.is_named, [Call(span_sample.color)]),
    "Color.__repr__": (repr, [Call(span_sample.color), Call(rgb_span.color)]),
    "Color.__reduce__": (round_trip, [Call(span_sample.color), Call(rgb_span.color)]),
    "Color.parse": (rubric.Color.parse, [Call("gold"), Call("#12ab34"), Call("GOLD"), Call("nope"), Call(""),
                                         Call("#12ab3"), Call(5), Call("\ud800"), Call(text="red")]),
    "Color.from_rgb": (rubric.Color.from_rgb, [Call(1, 2, 3), Call(255, 255, 255), Call(256, 0, 0), Call(-1, 0, 0),
                                               Call(2**80, 0, 0), Call("1", 2, 3), Call(1, 2), Call(r=1, g=2, b=3)]),
    "Style()": (rubric.Style, [Call()]),
    **{f"Style.{flag}": (lambda s, _f=flag: getattr(s, _f), [Call(span_sample.style)])
       for flag in ("bold", "italic", "underlined", "strikethrough", "obfuscated")},
    "Style.__repr__": (repr, [Call(span_sample.style)]),
    "Style.__reduce__": (round_trip, [Call(span_sample.style), Call(rgb_span.style)]),
    "strip_codes": (rubric.strip_codes, texts_and_bad(Call) + [Call(text="a"), Call()]),
    "count_visible_chars": (rubric.count_visible_chars, texts_and_bad(Call) + [Call(text="a"), Call("a", "b")]),
    "named_colors": (rubric.named_colors, [Call(), Call(1)]),
    "FontFamily()": (rubric.FontFamily, [Call()]),
    "FontFamily.__repr__": (repr, [Call(f) for f in FAMILIES]),
    "FontFamily.__str__": (str, [Call(f) for f in FAMILIES]),
    "FontFamily.__int__": (int, [Call(f) for f in FAMILIES]),
    "FontFamily.__eq__": (lambda f, o: f == o, [Call(FAMILIES[1], 1), Call(FAMILIES[1], FAMILIES[2]),
                                                Call(FAMILIES[0], 2**80), Call(FAMILIES[0], "x")]),
    "FontFamily.__ne__": (lambda f, o: f != o, [Call(FAMILIES[1], 1), Call(FAMILIES[0], FAMILIES[2])]),
    "FontFamily.__lt__": (lambda f, o: f < o, [Call(FAMILIES[1], 1), Call(FAMILIES[0], FAMILIES[2])]),
    "FontFamily.__reduce__": (round_trip, [Call(f) for f in FAMILIES]),
    "FontSystem()": (rubric.FontSystem, [Call()]),
    "FontSystem.modern": (rubric.FontSystem.modern, [Call()]),
    "FontSystem.legacy": (rubric.FontSystem.legacy, [Call()]),
    "FontSystem.measure": (lambda fs, *a, **k: fs.measure(*a, **k),
                           [Call(fs_modern, t, 16.0) for t in TEXTS] +
                           [Call(fs_legacy, "A", math.nan), Call(fs_modern, "A", -8), Call(fs_modern, 5, 16.0),
                            Call(fs_modern, "A", "16"), Call(fs_modern, text="A", size=1e30), Call(fs_modern, "A")]),
    "FontSystem.measure_family": (lambda fs, *a, **k: fs.measure_family(*a, **k),
                                  [Call(fs_modern, "abc", 16.0, f) for f in FAMILIES] +
                                  [Call(fs_modern, "abc", 16.0, 1), Call(fs_legacy, "\u00a7x", math.inf, FAMILIES[0])]),
    "FontSystem.ascent_ratio": (lambda fs: fs.ascent_ratio(), [Call(fs_modern), Call(fs_legacy)]),
    "FontSystem.measure_rubric": (lambda fs, *a, **k: fs.measure_rubric(*a, **k),
                                  [Call(fs_modern, r_sample, 16.0), Call(fs_legacy, r_long, 12.0),
                                   Call(fs_modern, r_markup, math.inf), Call(fs_modern, r_sample, math.nan),
                                   Call(fs_modern, "text", 16.0), Call(fs_modern, r_sample)]),
    "FontSystem.__reduce__": (round_trip, [Call(fs_modern), Call(fs_legacy)]),
    "LayoutOptions()": (rubric.LayoutOptions, [Call(16), Call(size=math.nan), Call(), Call("16"), Call(1, 2)]),
    "LayoutOptions.with_max_width": (lambda o, *a: o.with_max_width(*a), [Call(opts, 40.0), Call(opts, math.nan),
                                                                          Call(opts, None)]),
    "LayoutOptions.with_shadow": (lambda o, *a: o.with_shadow(*a), [Call(opts, True), Call(opts, 1)]),
    "LayoutOptions.with_align": (lambda o, *a: o.with_align(*a), [Call(opts, "center"), Call(opts, "Right"),
                                                                  Call(opts, 3)]),
    "LayoutOptions.with_line_spacing": (lambda o, *a: o.with_line_spacing(*a), [Call(opts, 0.0),
                                                                                Call(opts, -math.inf)]),
    "LayoutOptions.with_decorations": (lambda o, *a: o.with_decorations(*a), [Call(opts, True), Call(opts, False),
                                                                              Call(opts, "x"), Call(opts)]),
    "LayoutOptions.with_obfuscation": (lambda o, *a: o.with_obfuscation(*a),
                                       [Call(opts, 7), Call(opts, None), Call(opts, 2**64 - 1), Call(opts, -1),
                                        Call(opts, 2**64), Call(opts, "7")]),
    "LayoutOptions.__reduce__": (round_trip, [Call(opts), Call(opts.with_max_width(30).with_obfuscation(3))]),
    "RenderResult()": (rubric.RenderResult, [Call()]),
    "RenderResult.data": (lambda r: r.data(), [Call(result_sample)]),
    "RenderResult.to_bytes": (lambda r: r.to_bytes(), [Call(result_sample)]),
    "RenderResult.width": (lambda r: r.width, [Call(result_sample)]),
    "RenderResult.height": (lambda r: r.height, [Call(result_sample)]),
    "RenderResult.to_png": (lambda r, **k: r.to_png(**k),
                            [Call(result_sample), Call(result_sample, compress_level=0),
                             Call(result_sample, compress_level=9), Call(result_sample, compress_level=10),
                             Call(result_empty), Call(result_sample, compress_level="1")]),
    "RenderResult.__reduce__": (round_trip, [Call(result_sample), Call(result_empty)]),
    "render": (rubric.render,
               [Call(fs_modern, r_sample, 32, 16, opts), Call(fs_legacy, rubric.Rubric.parse(TEXTS[8]), 24, 24,
                                                              opts.with_max_width(30).with_shadow(True)),
                Call(fs_modern, r_sample, 0, 0, opts), Call(fs_modern, r_sample, 8, 8, rubric.LayoutOptions(1e30)),
                Call(fs_modern, r_sample, 2**32 - 1, 2**32 - 1, opts), Call(fs_modern, "text", 8, 8, opts),
                Call(fs_modern, r_sample, -1, 8, opts), Call(fs_modern, r_sample, 2**32, 8, opts),
                Call(font_system=fs_modern, text=r_sample, width=4, height=4, options=opts)]),
    "render_family": (rubric.render_family,
                      [Call(fs_modern, "abc \u00a7 x", 32, 16, 16.0, f) for f in FAMILIES] +
                      [Call(fs_legacy, "A", 8, 8, math.nan, FAMILIES[0]), Call(fs_modern, "A", 8, 8, 16.0, 0),
                       Call(fs_modern, "A", 2**32 - 1, 2**32 - 1, 16.0, FAMILIES[0]), Call(fs_modern, "A", 8, 8)]),
    "measure_layout": (rubric.measure_layout,
                       [Call(fs_modern, r_sample, opts),
                        Call(fs_legacy, r_long, opts.with_max_width(30).with_decorations(True)),
                        Call(fs_modern, r_markup, opts.with_obfuscation(5).with_shadow(True)),
                        Call(fs_modern, r_sample, rubric.LayoutOptions(1e30)), Call(fs_modern, "text", opts),
                        Call(fs_modern, r_sample)]),
    "render_fit": (rubric.render_fit,
                   [Call(fs_modern, r_sample, opts), Call(fs_modern, r_markup, opts.with_decorations(True), padding=4,
                                                         background=(0, 0, 0, 144)),
                    Call(fs_modern, r_sample, rubric.LayoutOptions(40000.0)),
                    Call(fs_modern, r_sample, opts, padding=-1),
                    Call(fs_modern, r_sample, opts, background=(1, 2, 3)),
                    Call(fs_modern, r_sample, opts, background=(256, 0, 0, 0)), Call(fs_modern, r_sample)]),
    "render_family_fit": (rubric.render_family_fit,
                          [Call(fs_modern, "abc \u00a7 x", 16.0, f) for f in FAMILIES] +
                          [Call(fs_modern, "Fire aspect", 12.0, FAMILIES[1], padding=4, background=(0, 0, 0, 144)),
                           Call(fs_legacy, "A", math.nan, FAMILIES[0]), Call(fs_modern, "A", 40000.0, FAMILIES[2]),
                           Call(fs_modern, "A", 16.0, 0), Call(fs_modern, "A", 16.0, FAMILIES[0], padding=2**32),
                           Call(fs_modern, "A", 16.0)]),
    "load_lang": (rubric.load_lang,
                  [Call(SERVER_JAR), Call(LANG_JAR, SERVER_JAR, language="DE_DE"), Call(), Call(BAD_LANG_JAR),
                   Call(LANG_JAR[:-5]), Call(LANG_JAR, language="fr_fr"), Call("/nonexistent/server.jar"),
                   Call(LANG_JAR, language=""), Call(5), Call(language=b"x"), Call(lang="en_us")]),
    "render_tooltip": (rubric.render_tooltip,
                       [Call(fs_modern, r_sample, scale=1), Call(fs_legacy, rubric.Rubric.parse(TEXTS[8])),
                        Call(fs_modern, r_sample, scale=0), Call(fs_modern, r_sample, scale=2**32 - 1),
                        Call(fs_modern, r_sample, scale=1, padding=4, background=(0, 0, 0, 144)),
                        Call(fs_modern, r_sample, padding=2**32 - 1), Call(fs_modern, "text")]),
    "render_server_entry": (rubric.render_server_entry,
                            [Call(fs_modern, "name", r_sample, players=(1, 2), ping_ms=5, scale=1),
                             Call(fs_modern, r_sample, r_sample, icon=bytes(16384)),
                             Call(fs_modern, "n", r_sample, icon=result_sample), Call(fs_modern, "n", r_sample, icon=b"x"),
                             Call(fs_modern, "n", r_sample, scale=2**32 - 1), Call(fs_modern, 1, r_sample),
                             Call(fs_modern, "n", r_sample, scale=1, padding=4, background=(16, 32, 48, 255))]),
}


def run(fn, calls, n):
    k = len(calls)
    for i in range(n):
        c = calls[i % k]
        try:
            fn(*c.args, **c.kwargs)
        except EXPECTED:
            pass


def missing_entry_points():
    """Entry points of the module that ENTRY_POINTS does not call."""
    return [e.name for e in surface_model.entries() if e.name not in ENTRY_POINTS]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=1_000_000, help="calls per entry point after warm-up")
    parser.add_argument("--warmup", type=int, default=50_000, help="calls per entry point before measuring")
    parser.add_argument("--only", nargs="*", help="entry point names to check")
    args = parser.parse_args()

    missing = missing_entry_points()
    if missing:
        print("entry points not in the table:", ", ".join(missing))
    names = args.only or list(ENTRY_POINTS)
    start = resident_bytes()
    print(f"resident at start: {start / 2**20:.1f} MB; {args.calls} calls per entry point "
          f"after {args.warmup} warm-up calls")
    print(f"{'entry point':34} {'before warm-up':>15} {'after warm-up':>14} {'after calls':>12} {'growth':>10} {'s':>6}")
    failed = []
    for name in names:
        fn, calls = ENTRY_POINTS[name]
        gc.collect()
        cold = resident_bytes()
        run(fn, calls, args.warmup)
        gc.collect()
        warm = resident_bytes()
        t0 = time.perf_counter()
        run(fn, calls, args.calls)
        elapsed = time.perf_counter() - t0
        gc.collect()
        end = resident_bytes()
        growth = end - warm
        flag = "" if growth <= LIMIT else "  GREW"
        if growth > LIMIT:
            failed.append(name)
        print(f"{name:34} {cold / 2**20:12.1f} MB {warm / 2**20:11.1f} MB {end / 2**20:9.1f} MB "
              f"{growth / 1024:7.0f} kB {elapsed:6.1f}{flag}", flush=True)
    total = resident_bytes()
    print(f"resident at end: {total / 2**20:.1f} MB")
    if failed or missing:
        print("FAILED:", ", ".join(failed + missing))
        return 1
    print("memory stayed flat")
    return 0


if __name__ == "__main__":
    sys.exit(main())
