// The module: adding objects and functions to it (each name appended to
// __all__), and its initialisation, which checks the owning interpreter,
// keeps the module object and runs the module body once.
//
// Relies on the C API alone.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace kit {

// Adds `object` to the module under `name`, appending the name to __all__.
bool add_object(PyObject* module, const char* name, PyObject* object) noexcept;

// Adds a module function created from `def`, bound to the module.
bool add_function(PyObject* module, PyMethodDef* def) noexcept;

// ---------------------------------------------------------------------------
// Module initialisation: the owner-interpreter check, the cached module
// object, and the module body run once.

using ModuleBody = bool (*)(PyObject* module);
PyObject* init_module(PyModuleDef* def, ModuleBody body) noexcept;

}  // namespace kit
