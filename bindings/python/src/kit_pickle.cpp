// The rebuild registry, the module's _rebuild function, and the state
// tuples' checks.
//
// Relies on kit_convert.hpp (load_text, for the class name) and
// kit_internal.hpp: the rebuild function is held with the module.
#include "kit_pickle.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "kit_internal.hpp"

namespace kit {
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
