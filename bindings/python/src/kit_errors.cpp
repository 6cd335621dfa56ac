// The fault trap: trap() turns the exception in flight into a Python
// exception; a fault is reported on stderr (thread, place, message) and
// raised as rubric.FaultException.
//
// Relies on the core's Fault (fault.hpp) and on kit_internal.hpp:
// FaultException, made on the first fault, is held with the module.
#include "kit_errors.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "fault.hpp"
#include "kit_internal.hpp"

namespace kit {
namespace {

constexpr const char* kGenericFault = "native code faulted without a message";

constexpr const char* kFaultDoc =
    "Raised when native code called from Python faults (an internal invariant broke).\n\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so that it\n"
    "normally propagates to the top and ends the interpreter.";

PyObject* fault_exception = nullptr;  // created on the first fault, then kept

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

}  // namespace kit
