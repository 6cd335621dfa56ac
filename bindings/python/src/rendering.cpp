// Font families and font systems: measuring from Python.
#include "rendering.hpp"

#include <optional>
#include <string>

#include "system/font_system.hpp"

using rubric::FontFamily;
using rubric::FontSystem;

KIT_CLASS(FontFamily, "FontFamily");
KIT_CLASS(FontSystem, "FontSystem");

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

// ---------------------------------------------------------------------------
// FontSystem.

FontSystem system_legacy() { return FontSystem::legacy(); }
FontSystem system_modern() { return FontSystem::modern(); }
float system_measure(const FontSystem& fs, std::string_view text, float size) {
    return fs.measure_text(text, size);
}
float system_measure_family(const FontSystem& fs, std::string_view text, float size, const FontFamily& f) {
    return fs.measure_text_family(text, f, size);
}
float system_ascent_ratio(const FontSystem& fs) { return fs.ascent_ratio(rubric::FontStyle::Regular); }

PyMethodDef system_methods[] = {
    kit::def<"FontSystem.modern()", &system_modern>(),
    kit::def<"FontSystem.legacy()", &system_legacy>(),
    kit::def<"FontSystem.measure($self, text, size)", &system_measure>(),
    kit::def<"FontSystem.measure_family($self, text, size, family)", &system_measure_family>(),
    kit::def<"FontSystem.ascent_ratio($self)", &system_ascent_ratio>(),
    kit::kEndMethods,
};

}  // namespace

bool register_rendering(PyObject* m) {
    return kit::add_class<FontFamily>(m, {.slots = {kit::repr<&family_repr>(), kit::str<&family_repr>(),
                                                    kit::to_int<&family_int>(),
                                                    kit::equality<&family_equals>(), kit::unhashable()}}) &&
           kit::set_class_attribute<FontFamily>("Minecraft", FontFamily::Minecraft) &&
           kit::set_class_attribute<FontFamily>("Enchanting", FontFamily::Enchanting) &&
           kit::set_class_attribute<FontFamily>("Illager", FontFamily::Illager) &&
           kit::add_class<FontSystem>(m, {.methods = system_methods});
}

}  // namespace rubric::bindings
