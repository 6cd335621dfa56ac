// Module members, the statics released with the module, and the module's
// initialisation and end.
//
// Relies on kit_errors.hpp (trap) and on kit_class.cpp for the class
// attributes cleared with the held slots (kit_internal.hpp).
#include "kit_module.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit_errors.hpp"
#include "kit_internal.hpp"

namespace kit {
namespace {

// The process statics that hold objects of the owning interpreter: the type
// objects, the fault exception, the interned parameter names. When the owner's
// module goes away (its interpreter ended, or CPython refused the import after
// the module was made) they are released, and a later import starts afresh.
struct HeldSlots {
    PyObject** slots;
    std::size_t count;
};
std::vector<HeldSlots> held;

}  // namespace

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

namespace {

// Empties every held slot; with `release` the references are dropped, else
// (after the interpreter has ended) only forgotten.
void clear_held(bool release) noexcept {
    clear_class_attributes(release);
    for (const HeldSlots& h : held)
        for (std::size_t i = 0; i < h.count; ++i) {
            if (release)
                Py_CLEAR(h.slots[i]);
            else
                h.slots[i] = nullptr;
        }
    held.clear();
}

}  // namespace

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
