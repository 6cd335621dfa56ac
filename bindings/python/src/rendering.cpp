// Font families, font systems, layout options and rendering from Python:
// arguments read and checked, options mapped to the core's own types once
// (an alignment name to its Align when it is given), results wrapped. Every
// picture is drawn by the core (render/render.hpp, render/presets.hpp).
#include "rendering.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "layout/layout.hpp"
#include "render/png.hpp"
#include "render/presets.hpp"
#include "render/render.hpp"
#include "system/font_system.hpp"
#include "text_classes.hpp"

namespace rubric::bindings {

// What `render` is told about layout. The alignment's name is read once,
// by with_align (and by unpickling), into the layout's own enum; a name it
// does not know is Left, and pickles as "left".
struct LayoutOptions {
    float size = 0.0f;
    Align align = Align::Left;
    std::optional<float> max_width;
    float line_spacing = -1.0f;
    bool shadow = false;
    bool decorations = false;
    std::optional<std::uint64_t> obfuscation;

    LayoutParams to_params() const {
        LayoutParams p;
        p.max_width = max_width;
        p.size = size;
        p.line_spacing = line_spacing;
        p.shadow = shadow;
        p.align = align;
        p.decorations = decorations;
        p.obfuscation = obfuscation;
        return p;
    }
};

}  // namespace rubric::bindings

using rubric::FontFamily;
using rubric::FontSystem;
using rubric::RenderResult;
using rubric::bindings::LayoutOptions;

KIT_CLASS(FontFamily, "FontFamily");
KIT_CLASS(FontSystem, "FontSystem");
KIT_CLASS(LayoutOptions, "LayoutOptions");
KIT_CLASS(RenderResult, "RenderResult");

namespace rubric::bindings {
namespace {

// ---------------------------------------------------------------------------
// FontFamily: three members, compared with each other and with integers.

const char* family_name(FontFamily f) {
    switch (f) {
        case FontFamily::Minecraft: return "FontFamily.Minecraft";
        case FontFamily::Enchanting: return "FontFamily.Enchanting";
        case FontFamily::Illager: return "FontFamily.Illager";
    }
    return "FontFamily.Illager";
}

std::string family_repr(const FontFamily& f) { return family_name(f); }
int family_int(const FontFamily& f) { return static_cast<int>(f); }

std::optional<bool> family_equals(const FontFamily& f, PyObject* other) {
    if (kit::is_instance<FontFamily>(other)) return kit::instance_of<FontFamily>(other)->value == f;
    if (PyLong_Check(other)) {
        int overflow = 0;
        const long value = PyLong_AsLongAndOverflow(other, &overflow);
        return overflow == 0 && value == static_cast<long>(f);
    }
    return std::nullopt;
}

// A family unpickles to the very member it was: the class attribute that
// holds it, found among the class's values (no name to build per call).
std::tuple<int> family_state(const FontFamily& f) { return {static_cast<int>(f)}; }
PyObject* family_from_state(std::int64_t value) {
    PyObject* dict = PyType_GetDict(kit::Binding<FontFamily>::type);
    if (!dict) return nullptr;
    PyObject* member = nullptr;
    PyObject *key, *item;
    Py_ssize_t pos = 0;
    while (!member && PyDict_Next(dict, &pos, &key, &item))
        if (kit::is_instance<FontFamily>(item) && static_cast<int>(kit::instance_of<FontFamily>(item)->value) == value)
            member = Py_NewRef(item);
    Py_DECREF(dict);
    if (!member) throw kit::ValueError("invalid FontFamily state");
    return member;
}

PyMethodDef family_methods[] = {
    kit::reduce<&family_state, &family_from_state>(),
    kit::kEndMethods,
};

// ---------------------------------------------------------------------------
// FontSystem.

float system_measure_family(const FontSystem& fs, rubric::TextView text, float size, const FontFamily& f) {
    return fs.measure_text_family(text, f, size);
}
float system_ascent_ratio(const FontSystem& fs) { return fs.ascent_ratio(rubric::FontStyle::Regular); }

std::tuple<bool> system_state(const FontSystem& fs) { return {fs.is_legacy()}; }
FontSystem system_from_state(bool legacy) { return legacy ? FontSystem::legacy() : FontSystem::modern(); }

PyMethodDef system_methods[] = {
    kit::def<"FontSystem.modern()", &FontSystem::modern>(),
    kit::def<"FontSystem.legacy()", &FontSystem::legacy>(),
    kit::def<"FontSystem.measure($self, text, size)", &FontSystem::measure_text>(),
    kit::def<"FontSystem.measure_family($self, text, size, family)", &system_measure_family>(),
    kit::def<"FontSystem.ascent_ratio($self)", &system_ascent_ratio>(),
    kit::def<"FontSystem.measure_rubric($self, text, size)", &FontSystem::measure_rubric>(),
    kit::reduce<&system_state, &system_from_state>(),
    kit::kEndMethods,
};

// ---------------------------------------------------------------------------
// LayoutOptions: a value; every with_ method returns a changed copy.

LayoutOptions options_new(float size) {
    LayoutOptions options;
    options.size = size;
    return options;
}
LayoutOptions options_with_max_width(const LayoutOptions& o, float width) {
    LayoutOptions out = o;
    out.max_width = width;
    return out;
}
LayoutOptions options_with_shadow(const LayoutOptions& o, bool shadow) {
    LayoutOptions out = o;
    out.shadow = shadow;
    return out;
}
LayoutOptions options_with_align(const LayoutOptions& o, std::string_view align) {
    LayoutOptions out = o;
    out.align = align_from_name(align);
    return out;
}
LayoutOptions options_with_line_spacing(const LayoutOptions& o, float spacing) {
    LayoutOptions out = o;
    out.line_spacing = spacing;
    return out;
}

LayoutOptions options_with_decorations(const LayoutOptions& o, bool on) {
    LayoutOptions out = o;
    out.decorations = on;
    return out;
}
LayoutOptions options_with_obfuscation(const LayoutOptions& o, std::optional<std::uint64_t> seed) {
    LayoutOptions out = o;
    out.obfuscation = seed;
    return out;
}
std::tuple<float, std::string, std::optional<float>, float, bool, bool, std::optional<std::uint64_t>> options_state(
    const LayoutOptions& o) {
    return {o.size, std::string(align_name(o.align)), o.max_width, o.line_spacing, o.shadow, o.decorations,
            o.obfuscation};
}
LayoutOptions options_from_state(float size, std::string_view align, std::optional<float> max_width,
                                 float line_spacing, bool shadow, bool decorations,
                                 std::optional<std::uint64_t> obfuscation) {
    return {size, align_from_name(align), max_width, line_spacing, shadow, decorations, obfuscation};
}

PyMethodDef options_methods[] = {
    kit::def<"LayoutOptions.with_max_width($self, width)", &options_with_max_width>(),
    kit::def<"LayoutOptions.with_shadow($self, shadow)", &options_with_shadow>(),
    kit::def<"LayoutOptions.with_align($self, align)", &options_with_align>(),
    kit::def<"LayoutOptions.with_line_spacing($self, spacing)", &options_with_line_spacing>(),
    kit::def<"LayoutOptions.with_decorations($self, on)", &options_with_decorations>(),
    kit::def<"LayoutOptions.with_obfuscation($self, seed)", &options_with_obfuscation>(),
    kit::reduce<&options_state, &options_from_state>(),
    kit::kEndMethods,
};

// ---------------------------------------------------------------------------
// RenderResult.

PyObject* result_bytes(const RenderResult& r) {
    const auto pixels = r.pixels();
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(pixels.data()),
                                     static_cast<Py_ssize_t>(pixels.size()));
}
// The pixels in place, as rows × columns × RGBA.
kit::ByteView<3> result_view(const RenderResult& r) {
    return {r.pixels(), {static_cast<Py_ssize_t>(r.height()), static_cast<Py_ssize_t>(r.width()), 4}};
}

std::tuple<std::uint32_t, std::uint32_t, kit::Bytes> result_state(const RenderResult& r) {
    const auto pixels = r.pixels();
    return {r.width(), r.height(), kit::Bytes{{pixels.begin(), pixels.end()}}};
}
RenderResult result_from_state(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels) {
    // In 128 bits: the byte count of the largest sizes does not fit 64.
    if (pixels.size() != static_cast<unsigned __int128>(width) * height * 4)
        throw kit::ValueError("invalid RenderResult state");
    RenderResult r = RenderResult::allocate(width, height);
    std::copy(pixels.begin(), pixels.end(), r.pixels().begin());
    return r;
}


kit::Bytes result_png(const RenderResult& r, std::int64_t level) {
    if (level < 0 || level > 9)
        throw kit::ValueError("RenderResult.to_png(): compress_level must be between 0 and 9");
    if (!png_can_hold(r.width(), r.height()))
        throw kit::ValueError("RenderResult.to_png(): a PNG image is 1 to 2147483647 pixels on each side, not " +
                              std::to_string(r.width()) + " x " + std::to_string(r.height()));
    return {encode_png(r.pixels(), r.width(), r.height(), static_cast<int>(level))};
}

PyMethodDef result_methods[] = {
    kit::def<"RenderResult.data($self)", &result_bytes>(),
    kit::def<"RenderResult.to_bytes($self)", &result_bytes>(),
    kit::def<"RenderResult.to_png($self, *, compress_level=6)", &result_png>(),
    kit::reduce<&result_state, &result_from_state>(),
    kit::kEndMethods,
};

PyGetSetDef result_getset[] = {
    kit::getter<&RenderResult::width>("width"),
    kit::getter<&RenderResult::height>("height"),
    kit::kEndGetSet,
};

// ---------------------------------------------------------------------------
// The render entry points.

RenderResult render(const FontSystem& fonts, const Rubric& text, std::uint32_t width, std::uint32_t height,
                    const LayoutOptions& options) {
    RenderResult image = RenderResult::allocate(width, height);
    const LayoutParams params = options.to_params();
    SoftwareRenderer renderer(fonts, image.pixels(), width, height);
    TextRenderContext(fonts).render(renderer, text, params, 0.0f, 0.0f);
    return image;
}

RenderResult render_family(const FontSystem& fonts, rubric::TextView text, std::uint32_t width,
                           std::uint32_t height, float size, const FontFamily& family) {
    return rubric::render_family(fonts, text, width, height, size, family);
}

std::optional<rubric::Rgba> fill_of(const std::optional<RgbaTuple>& background) {
    if (!background) return std::nullopt;
    return std::make_from_tuple<rubric::Rgba>(*background);
}

// The image a fitting render made, or ValueError when it would have been too large.
RenderResult fitted_or_raise(std::optional<RenderResult> image, const char* function) {
    if (!image) throw kit::ValueError(std::string(function) + ": the image would exceed 2**28 pixels");
    return std::move(*image);
}

constexpr std::uint64_t kMaxFitPixels = std::uint64_t{1} << 28;

RenderResult render_family_fit(const FontSystem& fonts, rubric::TextView text, float size, const FontFamily& family,
                               std::uint32_t padding, std::optional<RgbaTuple> background) {
    return fitted_or_raise(
        rubric::render_family_fit(fonts, text, size, family, padding, fill_of(background), kMaxFitPixels),
        "render_family_fit");
}

std::tuple<std::uint64_t, std::uint64_t> measure_layout(const FontSystem& fonts, const Rubric& text,
                                                        const LayoutOptions& options) {
    const rubric::InkSize ink = rubric::measure_layout(fonts, text, options.to_params());
    return {ink.width, ink.height};
}

RenderResult render_fit(const FontSystem& fonts, const Rubric& text, const LayoutOptions& options,
                        std::uint32_t padding, std::optional<RgbaTuple> background) {
    return fitted_or_raise(
        rubric::render_fit(fonts, text, options.to_params(), padding, fill_of(background), kMaxFitPixels),
        "render_fit");
}

// ---------------------------------------------------------------------------
// Presets.

std::uint32_t preset_scale(std::uint32_t scale, const char* function) {
    if (scale == 0) throw kit::ValueError(std::string(function) + ": scale must be at least 1");
    return scale;
}

RenderResult render_tooltip(const FontSystem& fonts, const Rubric& text, std::uint32_t scale, std::uint32_t padding,
                            std::optional<RgbaTuple> background) {
    return fitted_or_raise(
        rubric::render_tooltip(fonts, text, preset_scale(scale, "render_tooltip"), padding, fill_of(background)),
        "render_tooltip");
}

using IconArg = std::variant<std::reference_wrapper<const RenderResult>, std::span<const std::uint8_t>>;

RenderResult render_server_entry(const FontSystem& fonts, RubricOrStr name, const Rubric& motd,
                                 std::optional<IconArg> icon,
                                 std::optional<std::tuple<std::uint64_t, std::uint64_t>> players,
                                 std::optional<std::uint64_t> ping_ms, std::uint32_t scale, std::uint32_t padding,
                                 std::optional<RgbaTuple> background) {
    preset_scale(scale, "render_server_entry");
    rubric::ServerEntry entry;
    if (const auto* r = std::get_if<0>(&name))
        entry.name = r->get();
    else  // a str is plain text
        entry.name = plain_rubric(std::get<1>(name));
    entry.motd = motd;
    if (icon) {
        std::span<const std::uint8_t> pixels;
        if (const auto* r = std::get_if<0>(&*icon)) {
            if (r->get().width() != 64 || r->get().height() != 64)
                throw kit::ValueError("render_server_entry: icon must be 64 x 64");
            pixels = r->get().pixels();
        } else {
            pixels = std::get<1>(*icon);
            if (pixels.size() != rubric::kServerIconBytes)
                throw kit::ValueError("render_server_entry: icon must be 16384 bytes of RGBA");
        }
        entry.icon = pixels;
    }
    if (players) std::tie(entry.online, entry.max) = *players;
    entry.ping_ms = ping_ms;
    return fitted_or_raise(rubric::render_server_entry(fonts, entry, scale, padding, fill_of(background)),
                           "render_server_entry");
}

}  // namespace

bool register_rendering(PyObject* m) {
    return kit::add_class<FontFamily>(m, {.methods = family_methods,
                                          .slots = {kit::repr<&family_repr>(), kit::str<&family_repr>(),
                                                    kit::to_int<&family_int>(),
                                                    kit::equality<&family_equals>(), kit::unhashable()}}) &&
           kit::set_class_attribute<FontFamily>("Minecraft", FontFamily::Minecraft) &&
           kit::set_class_attribute<FontFamily>("Enchanting", FontFamily::Enchanting) &&
           kit::set_class_attribute<FontFamily>("Illager", FontFamily::Illager) &&
           kit::add_class<FontSystem>(m, {.methods = system_methods}) &&
           kit::add_class<LayoutOptions>(m, {.constructor = kit::constructor<"LayoutOptions(size)", &options_new>(),
                                             .methods = options_methods}) &&
           kit::add_class<RenderResult>(m, {.methods = result_methods,
                                            .getset = result_getset,
                                            .slots = {kit::buffer<&result_view>()}}) &&
           kit::add_function<"render(font_system, text, width, height, options)", &render>(m) &&
           kit::add_function<"render_family(font_system, text, width, height, size, family)", &render_family>(m) &&
           kit::add_function<"measure_layout(font_system, text, options)", &measure_layout>(m) &&
           kit::add_function<"render_fit(font_system, text, options, *, padding=0, background=None)",
                             &render_fit>(m) &&
           kit::add_function<"render_tooltip(font_system, text, *, scale=2, padding=0, background=None)",
                             &render_tooltip>(m) &&
           kit::add_function<"render_server_entry(font_system, name, motd, *, icon=None, players=None, "
                             "ping_ms=None, scale=2, padding=0, background=None)",
                             &render_server_entry>(m);
}

bool register_later_rendering(PyObject* m) {
    return kit::add_function<"render_family_fit(font_system, text, size, family, *, padding=0, background=None)",
                             &render_family_fit>(m);
}

}  // namespace rubric::bindings
