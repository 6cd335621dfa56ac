// The converters' loads and the str results.
//
// Relies on the core's text views (the scan for surrogates).
#include "kit_convert.hpp"

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "text/text_view.hpp"

namespace kit {
namespace {

PyObject* qualified_type_name(PyObject* o) noexcept { return PyType_GetQualName(Py_TYPE(o)); }

}  // namespace

bool refuse_type(PyObject* o, const char* target) noexcept {
    PyObject* name = qualified_type_name(o);
    if (!name) return false;
    PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%s'", name, target);
    Py_DECREF(name);
    return false;
}

void wrap_argument_error(std::string_view name) noexcept {
    PyObject* cause = PyErr_GetRaisedException();
    if (!cause) return;
    if (!PyErr_GivenExceptionMatches(cause, PyExc_TypeError)) {
        PyErr_SetRaisedException(cause);
        return;
    }
    PyObject* wrapped = nullptr;
    PyObject* message =
        PyUnicode_FromFormat("argument '%.*s': %S", static_cast<int>(name.size()), name.data(), cause);
    if (message) {
        wrapped = PyObject_CallOneArg(PyExc_TypeError, message);
        Py_DECREF(message);
    }
    if (!wrapped) {  // keep whatever failed while wrapping
        Py_DECREF(cause);
        return;
    }
    PyException_SetCause(wrapped, cause);  // steals cause
    PyErr_SetRaisedException(wrapped);     // steals wrapped
}

bool load_text(PyObject* o, std::string_view& out) noexcept {
    if (!PyUnicode_Check(o)) return refuse_type(o, "str");
    Py_ssize_t len = 0;
    const char* text = PyUnicode_AsUTF8AndSize(o, &len);  // UnicodeEncodeError passes unchanged
    if (!text) return false;
    out = std::string_view(text, static_cast<std::size_t>(len));
    return true;
}

namespace {

template <rubric::FixedUnit U>
bool has_surrogate(const void* data, std::size_t n) noexcept {
    const std::span<const U> units(static_cast<const U*>(data), n);
    // Surrogates are exactly the code points whose bits above the lowest 11 read 0x1B.
    return rubric::find_unit_if(units, 0, [](U u) { return static_cast<U>(u >> 11) == U{0x1B}; }) < n;
}

}  // namespace

bool load_units(PyObject* o, rubric::TextView& out) noexcept {
    if (!PyUnicode_Check(o)) return refuse_type(o, "str");
    const void* data = PyUnicode_DATA(o);
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(o));
    bool surrogate = false;
    switch (PyUnicode_KIND(o)) {
        case PyUnicode_1BYTE_KIND:
            out = rubric::TextView(data, n, rubric::Encoding::Latin1);
            return true;
        case PyUnicode_2BYTE_KIND:
            surrogate = has_surrogate<char16_t>(data, n);
            out = rubric::TextView(data, n, rubric::Encoding::Ucs2);
            break;
        default:
            surrogate = has_surrogate<char32_t>(data, n);
            out = rubric::TextView(data, n, rubric::Encoding::Ucs4);
            break;
    }
    if (!surrogate) return true;
    // Let the interpreter's encoder raise its own error for the surrogate.
    Py_ssize_t len = 0;
    if (PyUnicode_AsUTF8AndSize(o, &len)) {
        PyErr_SetString(PyExc_SystemError, "a str with a surrogate encoded to UTF-8");
    }
    return false;
}

PyObject* text_to_python(const rubric::TextView& text) noexcept {
    const auto n = static_cast<Py_ssize_t>(text.size());
    switch (text.encoding()) {
        case rubric::Encoding::Latin1: return PyUnicode_FromKindAndData(PyUnicode_1BYTE_KIND, text.data(), n);
        case rubric::Encoding::Ucs2: return PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, text.data(), n);
        case rubric::Encoding::Ucs4: return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text.data(), n);
        case rubric::Encoding::Utf8: break;
    }
    return PyUnicode_DecodeUTF8(static_cast<const char*>(text.data()), n, nullptr);
}

bool load_bytes(PyObject* o, std::span<const std::uint8_t>& out) noexcept {
    if (!PyBytes_Check(o)) return refuse_type(o, "bytes");
    out = {reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(o)), static_cast<std::size_t>(PyBytes_GET_SIZE(o))};
    return true;
}

bool load_float(PyObject* o, float& out) noexcept {
    double value;
    if (PyFloat_CheckExact(o)) {
        value = PyFloat_AS_DOUBLE(o);
    } else {
        value = PyFloat_AsDouble(o);
        if (value == -1.0 && PyErr_Occurred()) return false;
    }
    out = static_cast<float>(value);
    return true;
}

bool load_u32(PyObject* o, std::uint32_t& out) noexcept {
    const long value = PyLong_AsLong(o);
    if (value == -1 && PyErr_Occurred()) return false;
    if (value < 0 || value > 0xFFFFFFFFL) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out = static_cast<std::uint32_t>(value);
    return true;
}

bool load_u8(PyObject* o, std::uint8_t& out) noexcept {
    std::uint32_t value = 0;
    if (!load_u32(o, value)) return false;
    if (value > 0xFF) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out = static_cast<std::uint8_t>(value);
    return true;
}

bool load_u64(PyObject* o, std::uint64_t& out) noexcept {
    PyObject* index = PyNumber_Index(o);
    if (!index) return false;
    const unsigned long long value = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out = value;
    return true;
}

bool check_tuple(PyObject* o, std::size_t size) noexcept {
    if (!PyTuple_Check(o)) return refuse_type(o, "tuple");
    if (static_cast<std::size_t>(PyTuple_GET_SIZE(o)) == size) return true;
    PyErr_Format(PyExc_TypeError, "expected a tuple of %zu items, got %zd", size, PyTuple_GET_SIZE(o));
    return false;
}

namespace {

// Whether `type` is NumPy's boolean scalar type. Only a NumPy already imported
// can have made one, so the type is looked up in sys.modules, never imported;
// the name is checked first so that other types cost no lookup.
bool is_numpy_bool(PyTypeObject* type) noexcept {
    const char* type_name = type->tp_name;
    if (std::strcmp(type_name, "numpy.bool") != 0 && std::strcmp(type_name, "numpy.bool_") != 0) return false;
    PyObject* name = PyUnicode_FromString("numpy");
    if (!name) {
        PyErr_Clear();
        return false;
    }
    PyObject* numpy = PyImport_GetModule(name);
    Py_DECREF(name);
    if (!numpy) {  // not imported (or sys.modules unreadable)
        PyErr_Clear();
        return false;
    }
    // "bool_" names the type in NumPy 1 and 2 alike.
    PyObject* bool_type = PyObject_GetAttrString(numpy, "bool_");
    Py_DECREF(numpy);
    if (!bool_type) PyErr_Clear();
    const bool same = bool_type == reinterpret_cast<PyObject*>(type);
    Py_XDECREF(bool_type);
    return same;
}

}  // namespace

bool load_i64(PyObject* o, std::int64_t& out) noexcept {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (value == -1 && PyErr_Occurred()) return false;
    out = overflow > 0 ? INT64_MAX : overflow < 0 ? INT64_MIN : value;
    return true;
}

bool load_bool(PyObject* o, bool& out) noexcept {
    if (o == Py_True || o == Py_False) {
        out = o == Py_True;
        return true;
    }
    if (is_numpy_bool(Py_TYPE(o))) {
        const int truth = PyObject_IsTrue(o);
        if (truth < 0) return false;
        out = truth != 0;
        return true;
    }
    return refuse_type(o, "bool");
}

bool load_mapping(PyObject* o, Mapping& out) noexcept {
    int is_mapping = PyDict_Check(o);
    if (!is_mapping) {
        PyObject* abc = PyImport_ImportModule("collections.abc");
        PyObject* mapping = abc ? PyObject_GetAttrString(abc, "Mapping") : nullptr;
        Py_XDECREF(abc);
        if (!mapping) return false;
        is_mapping = PyObject_IsInstance(o, mapping);
        Py_DECREF(mapping);
        if (is_mapping < 0) return false;
    }
    if (!is_mapping) return refuse_type(o, "Mapping");
    out.object = o;
    return true;
}

}  // namespace kit
