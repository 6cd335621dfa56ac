#include "kit.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fault.hpp"

namespace kit {
namespace {

constexpr const char* kGenericFault = "native code faulted without a message";

constexpr const char* kFaultDoc =
    "Raised when native code called from Python faults (an internal invariant broke).\n\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so that it\n"
    "normally propagates to the top and ends the interpreter.";

PyObject* fault_exception = nullptr;  // created on the first fault, then kept

// The process statics that hold objects of the owning interpreter: the type
// objects, the fault exception, the interned parameter names. When the owner's
// module goes away (its interpreter ended, or CPython refused the import after
// the module was made) they are released, and a later import starts afresh.
struct HeldSlots {
    PyObject** slots;
    std::size_t count;
};
std::vector<HeldSlots> held;

// Registers slots[0..count) (once each) to be cleared with the module; false
// with MemoryError when it cannot.
bool hold_slots(PyObject** slots, std::size_t count) noexcept {
    for (const HeldSlots& h : held)
        if (h.slots == slots) return true;
    try {
        held.push_back({slots, count});
    } catch (...) {
        trap();
        return false;
    }
    return true;
}

// The class attributes set during setup. An attribute that is an instance of
// its own class (FontFamily.Minecraft) makes a cycle that the collector does
// not see, as instances are not tracked: the attributes are deleted before the
// types are released.
struct ClassAttribute {
    PyTypeObject* type;
    const char* name;
};
std::vector<ClassAttribute> class_attributes;

void delete_class_attributes() noexcept {
    PyObject* pending = PyErr_GetRaisedException();  // m_free may run with an error set
    for (const ClassAttribute& a : class_attributes) {
        PyObject* dict = PyType_GetDict(a.type);
        if (dict && PyDict_DelItemString(dict, a.name) < 0) PyErr_Clear();
        Py_XDECREF(dict);
        PyType_Modified(a.type);
    }
    PyErr_SetRaisedException(pending);
}

// Empties every held slot; with `release` the references are dropped, else
// (after the interpreter has ended) only forgotten.
void clear_held(bool release) noexcept {
    if (release) delete_class_attributes();
    class_attributes.clear();
    for (const HeldSlots& h : held)
        for (std::size_t i = 0; i < h.count; ++i) {
            if (release)
                Py_CLEAR(h.slots[i]);
            else
                h.slots[i] = nullptr;
        }
    held.clear();
}

void report_fault(const char* message, const std::source_location* where) noexcept {
    char name[64] = "";
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) name[0] = '\0';
    const unsigned long ident = PyThread_get_thread_ident();
    if (where)
        std::fprintf(stderr, "rubric: thread '%s' (%lu) faulted at %s:%u:%u:\n%s\n", name, ident,
                     where->file_name(), static_cast<unsigned>(where->line()),
                     static_cast<unsigned>(where->column()), message);
    else
        std::fprintf(stderr, "rubric: thread '%s' (%lu) faulted at an unknown location:\n%s\n", name,
                     ident, message);
    std::fflush(stderr);
}

PyObject* raise_fault(const char* message, const std::source_location* where) noexcept {
    report_fault(message, where);
    if (!fault_exception) {
        fault_exception =
            PyErr_NewExceptionWithDoc("rubric.FaultException", kFaultDoc, PyExc_BaseException, nullptr);
        if (!fault_exception || !hold_slots(&fault_exception, 1))
            Py_FatalError("rubric: cannot create FaultException");
    }
    PyObject* text = PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "replace");
    if (!text) Py_FatalError("rubric: cannot raise FaultException");
    PyErr_SetObject(fault_exception, text);
    Py_DECREF(text);
    return nullptr;
}

PyObject* qualified_type_name(PyObject* o) noexcept { return PyType_GetQualName(Py_TYPE(o)); }

}  // namespace

PyObject* trap() noexcept {
    try {
        throw;
    } catch (const PythonErrorSet&) {
        // The exception is set already.
    } catch (const PythonError& e) {
        PyErr_SetString(e.type(), e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const rubric::Fault& f) {
        raise_fault(*f.what() ? f.what() : kGenericFault, &f.where());
    } catch (const std::exception& e) {
        raise_fault(*e.what() ? e.what() : kGenericFault, nullptr);
    } catch (...) {
        raise_fault(kGenericFault, nullptr);
    }
    return nullptr;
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

bool refuse_shared() noexcept {
    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    return false;
}

bool refuse_exclusive() noexcept {
    PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    return false;
}

PyObject* module_gone() noexcept {
    PyErr_SetString(PyExc_RuntimeError, "rubric's module has been freed: its classes are gone");
    return nullptr;
}

PyObject* refuse_construction(const char* name) noexcept {
    PyErr_Format(PyExc_TypeError, "No constructor defined for %s", name);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Types and module members.

PyTypeObject* create_type(const char* type_name, int basicsize, destructor dealloc, newfunc new_fn,
                          const ClassParts& parts) noexcept {
    std::vector<PyType_Slot> slots;
    try {
        slots.reserve(parts.slots.size() + 7);
        slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
        slots.push_back({Py_tp_new, reinterpret_cast<void*>(new_fn)});
        if (parts.constructor.doc) slots.push_back({Py_tp_doc, const_cast<char*>(parts.constructor.doc)});
        if (parts.methods) slots.push_back({Py_tp_methods, parts.methods});
        if (parts.getset) slots.push_back({Py_tp_getset, parts.getset});
        slots.insert(slots.end(), parts.slots.begin(), parts.slots.end());
        for (const PyType_Slot& s : parts.slots)
            if (s.slot == Py_bf_getbuffer) slots.push_back({Py_bf_releasebuffer, reinterpret_cast<void*>(&release_bytes)});
        slots.push_back({0, nullptr});
    } catch (...) {
        trap();
        return nullptr;
    }
    // No Py_TPFLAGS_BASETYPE (no subclassing), and no dict or weakref slot.
    // Immutable: no class attribute can be set or deleted, so no __new__ can
    // be put in front of the constructor to make an instance whose native
    // value was never constructed, and no instance can have its __class__
    // changed to a class of another layout.
    PyType_Spec spec{type_name, basicsize, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots.data()};
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

bool hold_type(PyTypeObject** slot) noexcept {
    if (hold_slots(reinterpret_cast<PyObject**>(slot), 1)) return true;
    Py_CLEAR(*slot);  // never left filled without being held
    return false;
}

bool set_type_attribute(PyTypeObject* type, const char* name, PyObject* value) noexcept {
    // An immutable type refuses setattr; while the class is being set up its
    // dictionary is written directly and the attribute cache told.
    PyObject* dict = PyType_GetDict(type);
    if (!dict) return false;
    const int rc = PyDict_SetItemString(dict, name, value);
    Py_DECREF(dict);
    PyType_Modified(type);
    if (rc < 0) return false;
    try {
        class_attributes.push_back({type, name});
    } catch (...) {
        trap();
        return false;
    }
    return true;
}

bool add_object(PyObject* module, const char* name, PyObject* object) noexcept {
    PyObject* dict = PyModule_GetDict(module);  // borrowed
    PyObject* key = PyUnicode_InternFromString(name);
    if (!key) return false;
    bool ok = false;
    PyObject* all = PyDict_GetItemString(dict, "__all__");  // borrowed
    if (all) {
        Py_INCREF(all);
    } else {
        all = PyList_New(0);
        if (all && PyDict_SetItemString(dict, "__all__", all) < 0) Py_CLEAR(all);
    }
    if (all && PyList_Append(all, key) == 0 && PyDict_SetItem(dict, key, object) == 0) ok = true;
    Py_XDECREF(all);
    Py_DECREF(key);
    return ok;
}

bool add_function(PyObject* module, PyMethodDef* def) noexcept {
    PyObject* module_name = PyModule_GetNameObject(module);
    if (!module_name) return false;
    PyObject* fn = PyCFunction_NewEx(def, module, module_name);
    Py_DECREF(module_name);
    if (!fn) return false;
    const bool ok = add_object(module, def->ml_name, fn);
    Py_DECREF(fn);
    return ok;
}

// ---------------------------------------------------------------------------
// Argument binding.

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

// ---------------------------------------------------------------------------
// Argument conversion.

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

// ---------------------------------------------------------------------------
// Module initialisation.

namespace {

// The interpreter that owns the module (-1: none) and its module object, a
// borrowed pointer: the interpreter's own module list keeps it alive, and its
// deallocation (free_module) ends the ownership.
std::atomic<std::int64_t> owner_interpreter{-1};
PyObject* module_object = nullptr;
bool exit_hook_set = false;

void end_ownership(bool release) noexcept {
    clear_held(release);
    module_object = nullptr;
    owner_interpreter.store(-1);
}

// m_free: the owner's module is deallocated, when its interpreter ends or
// when CPython drops a module it made but refused to import.
void free_module(void* module) noexcept {
    if (module == module_object) end_ownership(true);
}

// After Py_Finalize: whatever the statics still point at belongs to a runtime
// that is gone. Forget it so that an import after Py_Initialize starts afresh.
void forget_runtime() noexcept {
    exit_hook_set = false;
    end_ownership(false);
}

#if PY_VERSION_HEX < 0x030D0000
// CPython 3.12 checks whether an isolated sub-interpreter may import a
// single-phase module only after the module's init function has run (3.13
// checks first). Asking the same question first keeps the refused interpreter
// from ever owning the module. Exported by 3.12, declared in its internal headers.
extern "C" int _PyImport_CheckSubinterpIncompatibleExtensionAllowed(const char* name);
#endif

}  // namespace

PyObject* init_module(PyModuleDef* def, ModuleBody body) noexcept {
    try {
        PyInterpreterState* interp = PyInterpreterState_Get();
        const std::int64_t id = PyInterpreterState_GetID(interp);
        if (id == -1) return nullptr;
#if PY_VERSION_HEX < 0x030D0000
        if (_PyImport_CheckSubinterpIncompatibleExtensionAllowed(def->m_name) < 0) return nullptr;
#endif
        std::int64_t expected = -1;
        if (!owner_interpreter.compare_exchange_strong(expected, id) && expected != id) {
            PyErr_SetString(PyExc_ImportError,
                            "rubric does not support sub-interpreters: it can only be imported "
                            "once per process, in the interpreter that first imported it");
            return nullptr;
        }
        if (module_object) return Py_NewRef(module_object);
        if (!exit_hook_set) {
            if (Py_AtExit(&forget_runtime) < 0) {
                owner_interpreter.store(-1);
                PyErr_SetString(PyExc_ImportError, "rubric: cannot register its exit function");
                return nullptr;
            }
            exit_hook_set = true;
        }
        def->m_free = &free_module;
        PyObject* module = PyModule_Create2(def, 1013);
        if (!module) {
            end_ownership(true);
            return nullptr;
        }
        module_object = module;
        if (!body(module)) {
            Py_DECREF(module);  // free_module ends the ownership
            end_ownership(true);
            return nullptr;
        }
        return module;
    } catch (...) {
        return trap();
    }
}

}  // namespace kit

// ---------------------------------------------------------------------------
// Subscripts, buffers and pickling.

namespace kit {

Key read_key(PyObject* key, const char* class_name) noexcept {
    Key k;
    if (PySlice_Check(key)) {
        k.kind = Key::Sliced;
        k.slice = key;
    } else if (PyIndex_Check(key)) {
        k.index = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (k.index == -1 && PyErr_Occurred()) return k;
        k.kind = Key::Index;
    } else {
        PyErr_Format(PyExc_TypeError, "%s indices must be integers or slices, not %.200s", class_name,
                     Py_TYPE(key)->tp_name);
    }
    return k;
}

bool resolve_key(Key& key, std::size_t count, Slice& slice, const char* class_name) noexcept {
    const auto n = static_cast<Py_ssize_t>(count);
    if (key.kind == Key::Index) {
        if (key.index < 0) key.index += n;
        if (key.index < 0 || key.index >= n) {
            PyErr_Format(PyExc_IndexError, "%s index out of range", class_name);
            return false;
        }
        return true;
    }
    Py_ssize_t start, stop, step;
    if (PySlice_Unpack(key.slice, &start, &stop, &step) < 0) return false;
    const Py_ssize_t length = PySlice_AdjustIndices(n, &start, &stop, step);
    slice = {static_cast<std::size_t>(length > 0 ? start : 0), step, static_cast<std::size_t>(length)};
    return true;
}

namespace {

// What one export holds: its borrow, the shape, then the strides.
struct Export {
    BorrowFlag* borrow;
    Py_ssize_t dims[2 * kMaxBufferDims];
};

}  // namespace

int export_bytes(PyObject* self, Py_buffer* view, int flags, BorrowFlag& borrow, std::span<const std::uint8_t> bytes,
                 const Py_ssize_t* shape, int ndim) noexcept {
    const auto fail = [&](const char* message) {
        borrow.release_shared();
        PyErr_SetString(PyExc_BufferError, message);
        return -1;
    };
    if (flags & PyBUF_WRITABLE) return fail("Object is not writable.");
    // Row-major bytes are also column-major when at most one side exceeds 1.
    int long_sides = 0;
    for (int i = 0; i < ndim; ++i) long_sides += shape[i] > 1;
    if ((flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS && long_sides > 1)
        return fail("buffer is not Fortran contiguous");
    auto* e = new (std::nothrow) Export;
    if (!e) {
        borrow.release_shared();
        PyErr_NoMemory();
        return -1;
    }
    e->borrow = &borrow;
    Py_ssize_t stride = 1;
    for (int i = ndim - 1; i >= 0; --i) {
        e->dims[i] = shape[i];
        e->dims[ndim + i] = stride;
        stride *= shape[i];
    }
    static std::uint8_t empty = 0;  // where an empty buffer points
    view->buf = bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
    view->obj = Py_NewRef(self);
    view->len = static_cast<Py_ssize_t>(bytes.size());
    view->itemsize = 1;
    view->readonly = 1;
    view->format = (flags & PyBUF_FORMAT) ? const_cast<char*>("B") : nullptr;
    const bool nd = (flags & PyBUF_ND) == PyBUF_ND;
    view->ndim = nd ? ndim : 1;
    view->shape = nd ? e->dims : nullptr;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? e->dims + ndim : nullptr;
    view->suboffsets = nullptr;
    view->internal = e;
    return 0;
}

void release_bytes(PyObject*, Py_buffer* view) noexcept {
    auto* e = static_cast<Export*>(view->internal);
    e->borrow->release_shared();
    delete e;
}

namespace {

struct RebuildEntry {
    const char* name;
    RebuildFn fn;
};

// Filled while the module's shared object is loaded, before any thread runs.
std::vector<RebuildEntry>& rebuild_table() {
    static std::vector<RebuildEntry> table;
    return table;
}

PyObject* rebuild_function = nullptr;  // the module's _rebuild, released with the module

PyObject* rebuild(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    if (nargs != 2) {
        PyErr_Format(PyExc_TypeError, "_rebuild() takes 2 positional arguments but %zd %s given", nargs,
                     nargs == 1 ? "was" : "were");
        return nullptr;
    }
    std::string_view name;
    if (!load_text(args[0], name)) return nullptr;
    for (const RebuildEntry& e : rebuild_table())
        if (name == e.name) return e.fn(args[1]);
    PyErr_Format(PyExc_ValueError, "_rebuild(): no class named %R", args[0]);
    return nullptr;
}

PyMethodDef rebuild_def = {
    "_rebuild", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&rebuild)), METH_FASTCALL,
    "_rebuild(name, state, /)\n--\n\n"
    "Rebuilds a pickled instance of the class `name` from its state (what its\n"
    "__reduce__ returns). An implementation detail of pickling and copying."};

}  // namespace

bool register_rebuild(const char* name, RebuildFn fn) noexcept {
    try {
        rebuild_table().push_back({name, fn});
    } catch (...) {
        std::fprintf(stderr, "rubric: cannot register the rebuild of %s\n", name);
        std::abort();
    }
    return true;
}

PyObject* reduce_value(const char* name, PyObject* state) noexcept {
    PyObject* out = nullptr;
    PyObject* args = nullptr;
    PyObject* class_name = PyUnicode_FromString(name);
    if (!rebuild_function) PyErr_SetString(PyExc_SystemError, "rubric: the rebuild function is missing");
    else if (class_name) args = PyTuple_Pack(2, class_name, state);
    if (args) out = PyTuple_Pack(2, rebuild_function, args);
    Py_XDECREF(args);
    Py_XDECREF(class_name);
    Py_DECREF(state);
    return out;
}

bool check_state(PyObject* state, std::size_t least, std::size_t most, const char* name) noexcept {
    if (PyTuple_Check(state)) {
        const auto n = static_cast<std::size_t>(PyTuple_GET_SIZE(state));
        if (n >= least && n <= most) return true;
    }
    if (least == most)
        PyErr_Format(PyExc_TypeError, "_rebuild(): the state of %s is a tuple of %zu items, not %R", name, most,
                     state);
    else
        PyErr_Format(PyExc_TypeError, "_rebuild(): the state of %s is a tuple of %zu to %zu items, not %R", name,
                     least, most, state);
    return false;
}

PyObject* trim_state(PyObject* state, std::size_t least) noexcept {
    Py_ssize_t n = PyTuple_GET_SIZE(state);
    while (n > static_cast<Py_ssize_t>(least) && PyTuple_GET_ITEM(state, n - 1) == Py_None) --n;
    if (n == PyTuple_GET_SIZE(state)) return state;
    PyObject* trimmed = PyTuple_GetSlice(state, 0, n);
    Py_DECREF(state);
    return trimmed;
}

bool add_rebuild_function(PyObject* module) noexcept {
    if (!hold_slots(&rebuild_function, 1)) return false;
    PyObject* module_name = PyModule_GetNameObject(module);
    if (!module_name) return false;
    // Not bound to the module: the reference kept here must not keep the
    // module alive (its deallocation ends the interpreter's ownership). Pickle
    // finds it by name all the same: rubric._rebuild.
    PyObject* fn = PyCFunction_NewEx(&rebuild_def, nullptr, module_name);
    Py_DECREF(module_name);
    if (!fn || PyModule_AddObjectRef(module, rebuild_def.ml_name, fn) < 0) {
        Py_XDECREF(fn);
        return false;
    }
    rebuild_function = fn;
    return true;
}

}  // namespace kit
