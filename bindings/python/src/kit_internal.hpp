// What the kit's own sources share and its users never include: the
// statics that hold objects of the owning interpreter (type objects, the
// fault exception, interned parameter names, default objects, the rebuild
// function, class attributes), released with the module.
//
// Relies on the C API alone.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

namespace kit {

// Registers slots[0..count) (once each) to be cleared with the module; false
// with MemoryError when it cannot. (kit_module.cpp)
bool hold_slots(PyObject** slots, std::size_t count) noexcept;

// Deletes (with `release`) and forgets the class attributes set during
// setup; run as the held slots are cleared. (kit_class.cpp)
void clear_class_attributes(bool release) noexcept;

}  // namespace kit
