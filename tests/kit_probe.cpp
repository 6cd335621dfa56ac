// A small extension module built by tests/test_kit.py from the binding kit
// alone: rows with defaults and keyword-only parameters, whose binding the
// test compares with Python functions of the same signatures. Each function
// returns what it received.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kit.hpp"

namespace {

// Signature parsing, checked as the probe compiles.
using Options = kit::Signature<"options(text, *, char='§', sep=', ', hex=True, name=None)">;
// Only `text` comes before the `*`, so one of the five parameters can be passed by position.
static_assert(Options::arity == 5 && Options::positional == 1 && Options::pythonic);
static_assert(Options::params[2] == "sep" && Options::defaults[2] == "', '");
// `defaults` runs parallel to `params`: a required parameter has an empty entry, and `None` is
// kept as its source text.
static_assert(Options::defaults[0].empty() && Options::defaults[4] == "None");
static_assert(!kit::Signature<"strip(text)">::pythonic);
static_assert(kit::Signature<"f(a='\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80')">::ascii_list.view() == "a='\\xe9\\u20ac\\U0001f600'");
static_assert(kit::valid_default("-1.5e3") && kit::valid_default("\"a'b\"") && kit::valid_default("0"));
// In `'a\'` the backslash escapes the last quote, so the literal never closes; `'a'b'` closes
// early and leaves text over.
static_assert(kit::valid_default("1.") && !kit::valid_default("'a\\'") && !kit::valid_default("'a'b'"));
static_assert(!kit::valid_default("true") && !kit::valid_default("1e") && !kit::valid_default("'x"));

struct Probe {
    std::uint32_t a = 0;
    bool b = false;
    // Doubling wraps modulo 2^32, so an `a` of 0x80000000 gives 0.
    std::tuple<std::uint32_t, bool> get(bool twice) const { return {twice ? 2 * a : a, b}; }
};

}  // namespace

KIT_CLASS(Probe, "Probe");

namespace {

// The result holds views of the arguments' text, not copies, so that text must outlive it.
std::tuple<std::string_view, std::string_view, std::string_view, bool, std::optional<std::string_view>> options(
    std::string_view text, std::string_view ch, std::string_view sep, bool hex, std::optional<std::string_view> name) {
    return {text, ch, sep, hex, name};
}

// The defaults live only in the signature registered below: `mixed(1, c=3)` gives (1, 7, 3, -2.5),
// and -2.5 is exact as a float.
std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, float> mixed(std::uint32_t a, std::uint32_t b,
                                                                     std::uint32_t c, float d) {
    return {a, b, c, d};
}

std::uint32_t only(std::uint32_t x) { return x; }

// `Probe(4)` gets `b` true from the signature's default, not the member's false.
Probe make_probe(std::uint32_t a, bool b) { return {a, b}; }

PyMethodDef probe_methods[] = {
    kit::def<"Probe.get($self, *, twice=False)", &Probe::get>(),
    kit::kEndMethods,
};

PyGetSetDef probe_getset[] = {
    kit::getter<&Probe::a>("a"),
    kit::kEndGetSet,
};

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_kit_probe", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// Python looks up `PyInit_` plus the module name, whose own leading underscore makes the double
// one.
PyMODINIT_FUNC PyInit__kit_probe() {
    PyObject* m = PyModule_Create(&module_def);
    if (!m) return nullptr;
    const bool ok =
        kit::add_function<"options(text, *, char='§', sep=', ', hex=True, name=None)", &options>(m) &&
        kit::add_function<"mixed(a, b=7, *, c, d=-2.5)", &mixed>(m) &&
        kit::add_function<"only(*, x)", &only>(m) &&
        kit::add_class<Probe>(m, {.constructor = kit::constructor<"Probe(a, *, b=True)", &make_probe>(),
                                  .methods = probe_methods,
                                  .getset = probe_getset});
    // Drops the half-filled module and nulls `m`, so the return below reports failure.
    if (!ok) Py_CLEAR(m);
    return m;
}
