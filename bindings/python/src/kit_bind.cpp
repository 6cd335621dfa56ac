// Argument binding and its TypeErrors.
//
// Relies on kit_errors.hpp (trap) and kit_internal.hpp: the interned
// parameter names and the default objects are held with the module.
#include "kit_bind.hpp"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "kit_errors.hpp"
#include "kit_internal.hpp"

namespace kit {
namespace {

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
std::string join_names(const std::vector<std::string_view>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() > 2) out += ",";
            out += " ";
            if (i + 1 == names.size()) out += "and ";
        }
        out += "'";
        out += names[i];
        out += "'";
    }
    return out;
}

int keyword_index(const Params& p, PyObject* key) noexcept {
    for (std::size_t i = 0; i < p.count; ++i)
        if (p.interned[i] == key) return static_cast<int>(i);
    Py_ssize_t len = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &len);
    if (!text) {  // not encodable: it cannot name a parameter
        PyErr_Clear();
        return -1;
    }
    const std::string_view name(text, static_cast<std::size_t>(len));
    for (std::size_t i = 0; i < p.count; ++i)
        if (name == p.names[i]) return static_cast<int>(i);
    return -1;
}

bool intern_names(const Params& p) noexcept {
    if (p.count == 0 || p.interned[0]) return true;
    if (!hold_slots(p.interned, p.count)) return false;
    for (std::size_t i = 0; i < p.count; ++i) {
        p.interned[i] =
            PyUnicode_FromStringAndSize(p.names[i].data(), static_cast<Py_ssize_t>(p.names[i].size()));
        if (!p.interned[i]) return false;
        PyUnicode_InternInPlace(&p.interned[i]);
    }
    return true;
}

bool bind_keyword(const Params& p, PyObject* key, PyObject* value, PyObject** out) noexcept {
    const int i = keyword_index(p, key);
    const int qlen = static_cast<int>(p.qualified.size());
    if (i < 0) {
        PyErr_Format(PyExc_TypeError, "%.*s() got an unexpected keyword argument '%U'", qlen,
                     p.qualified.data(), key);
        return false;
    }
    if (out[i]) {
        PyErr_Format(PyExc_TypeError, "%.*s() got multiple values for argument '%.*s'", qlen,
                     p.qualified.data(), static_cast<int>(p.names[i].size()), p.names[i].data());
        return false;
    }
    out[i] = value;
    return true;
}

// Raises "missing ... required {kind} argument(s)" for the parameters in
// [from, to) that have neither an argument nor a default.
bool check_missing(const Params& p, PyObject** out, std::size_t from, std::size_t to,
                   const char* kind) noexcept {
    std::size_t missing = 0;
    for (std::size_t i = from; i < to; ++i) missing += !out[i] && p.defaults[i].empty();
    if (missing == 0) return true;
    try {
        std::vector<std::string_view> names;
        for (std::size_t i = from; i < to; ++i)
            if (!out[i] && p.defaults[i].empty()) names.push_back(p.names[i]);
        const std::string list = join_names(names);
        PyErr_Format(PyExc_TypeError, "%.*s() missing %zu required %s %s: %s",
                     static_cast<int>(p.qualified.size()), p.qualified.data(), missing, kind,
                     missing == 1 ? "argument" : "arguments", list.c_str());
    } catch (...) {
        trap();
    }
    return false;
}

// The module's own message, checked before the keywords.
bool check_positional_count(const Params& p, Py_ssize_t nargs) noexcept {
    if (static_cast<std::size_t>(nargs) <= p.count) return true;
    PyErr_Format(PyExc_TypeError, "%.*s() takes %zu positional arguments but %zd %s given",
                 static_cast<int>(p.qualified.size()), p.qualified.data(), p.count, nargs,
                 nargs == 1 ? "was" : "were");
    return false;
}

// A Python function's message, checked after the keywords: it counts the
// keyword-only arguments given.
bool refuse_positional_count(const Params& p, Py_ssize_t nargs, PyObject** out) noexcept {
    std::size_t least = p.positional;
    while (least > 0 && !p.defaults[least - 1].empty()) --least;
    std::size_t kwonly_given = 0;
    for (std::size_t i = p.positional; i < p.count; ++i) kwonly_given += out[i] != nullptr;
    char takes[96];
    if (least < p.positional)
        std::snprintf(takes, sizeof takes, "from %zu to %zu positional arguments", least, p.positional);
    else
        std::snprintf(takes, sizeof takes, "%zu positional argument%s", p.positional,
                      p.positional == 1 ? "" : "s");
    const int qlen = static_cast<int>(p.qualified.size());
    if (kwonly_given)
        PyErr_Format(PyExc_TypeError,
                     "%.*s() takes %s but %zd positional argument%s (and %zu keyword-only argument%s) were given",
                     qlen, p.qualified.data(), takes, nargs, nargs == 1 ? "" : "s", kwonly_given,
                     kwonly_given == 1 ? "" : "s");
    else
        PyErr_Format(PyExc_TypeError, "%.*s() takes %s but %zd %s given", qlen, p.qualified.data(), takes,
                     nargs, nargs == 1 ? "was" : "were");
    return false;
}

// The Python object of a default's literal (checked when the row compiled).
PyObject* default_object(std::string_view literal) noexcept {
    if (literal == "None") return Py_NewRef(Py_None);
    if (literal == "True") return Py_NewRef(Py_True);
    if (literal == "False") return Py_NewRef(Py_False);
    if (literal.front() == '\'' || literal.front() == '"')
        return PyUnicode_DecodeUTF8(literal.data() + 1, static_cast<Py_ssize_t>(literal.size() - 2), nullptr);
    PyObject* text = PyUnicode_FromStringAndSize(literal.data(), static_cast<Py_ssize_t>(literal.size()));
    if (!text) return nullptr;
    PyObject* value = literal.find_first_of(".eE") == std::string_view::npos ? PyLong_FromUnicodeObject(text, 10)
                                                                            : PyFloat_FromString(text);
    Py_DECREF(text);
    return value;
}

// After the positionals and keywords: too many positionals (Python function
// rows), then missing positional, then missing keyword-only arguments; then
// the defaults fill what is left.
bool finish(const Params& p, Py_ssize_t nargs, PyObject** out) noexcept {
    if (p.pythonic && static_cast<std::size_t>(nargs) > p.positional) return refuse_positional_count(p, nargs, out);
    if (!check_missing(p, out, 0, p.positional, "positional")) return false;
    if (!p.pythonic) return true;  // every parameter is required, and each was given
    if (!check_missing(p, out, p.positional, p.count, "keyword-only")) return false;
    for (std::size_t i = 0; i < p.count; ++i) {
        if (out[i]) continue;
        if (!p.default_objects[i]) {
            if (!hold_slots(p.default_objects, p.count)) return false;
            if (!(p.default_objects[i] = default_object(p.defaults[i]))) return false;
        }
        out[i] = p.default_objects[i];
    }
    return true;
}

}  // namespace

bool bind(const Params& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          PyObject** out) noexcept {
    nargs = PyVectorcall_NARGS(nargs);
    if (!p.pythonic && !check_positional_count(p, nargs)) return false;
    for (std::size_t i = 0; i < p.count; ++i)
        out[i] = i < p.positional && static_cast<Py_ssize_t>(i) < nargs ? args[i] : nullptr;
    if (kwnames) {
        if (!intern_names(p)) return false;
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k)
            if (!bind_keyword(p, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], out)) return false;
    }
    return finish(p, nargs, out);
}

bool bind_tuple(const Params& p, PyObject* args, PyObject* kwargs, PyObject** out) noexcept {
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (!p.pythonic && !check_positional_count(p, nargs)) return false;
    for (std::size_t i = 0; i < p.count; ++i)
        out[i] = i < p.positional && static_cast<Py_ssize_t>(i) < nargs ? PyTuple_GET_ITEM(args, i) : nullptr;
    if (kwargs) {
        if (!intern_names(p)) return false;
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value))
            if (!bind_keyword(p, key, value, out)) return false;
    }
    return finish(p, nargs, out);
}

}  // namespace kit
