// The kit's errors: the Python exceptions a native body raises on purpose
// (kit::ValueError, kit::TypeError, or a PythonError of any type), the
// marker for an exception that is set already (PythonErrorSet), and trap(),
// the fault trap every wrapper's catch block ends in.
//
// Relies on the C API alone.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdexcept>
#include <string>

namespace kit {

// ---------------------------------------------------------------------------
// Python exceptions raised on purpose by a native body. The trap turns them
// into the Python exception of the same kind; anything else is a fault.

class PythonError : public std::runtime_error {
public:
    PythonError(PyObject* type, const std::string& message) : std::runtime_error(message), type_(type) {}
    PyObject* type() const noexcept { return type_; }

private:
    PyObject* type_;
};

struct ValueError : PythonError {
    explicit ValueError(const std::string& message) : PythonError(PyExc_ValueError, message) {}
};
struct TypeError : PythonError {
    explicit TypeError(const std::string& message) : PythonError(PyExc_TypeError, message) {}
};

// Thrown by a native body when a call into Python failed: the exception that
// call set passes on unchanged.
struct PythonErrorSet {};

// Called from a catch block: sets the Python exception for the exception in
// flight (FaultException after a report for faults, MemoryError for failed
// allocations) and returns nullptr.
PyObject* trap() noexcept;

}  // namespace kit
