// Argument binding: a call's positional and keyword arguments matched to
// the parameters of a signature, defaults filled in, and every binding
// TypeError raised with its exact message and in its order of checks
// (the module's own for rows of required parameters, CPython's for rows
// with defaults or keyword-only parameters).
//
// Relies on kit_signature.hpp (params_of reads a Signature).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <string_view>

#include "kit_signature.hpp"

namespace kit {

// ---------------------------------------------------------------------------
// Argument binding: each parameter by position or keyword (keyword-only ones
// by keyword), a missing one taking its default.

struct Params {
    std::string_view qualified;     // "Rubric.parse"; messages use "{qualified}()"
    const std::string_view* names;
    const std::string_view* defaults;  // literals; "" for a required parameter
    std::size_t count;
    std::size_t positional;         // the leading parameters that may be passed by position
    bool pythonic;                  // Python function messages and order of checks
    PyObject** interned;            // filled on first keyword call
    PyObject** default_objects;     // filled on first use of a default
};

// Binds a vectorcall argument vector to `p`; fills out[0..count) with borrowed
// references. Raises the binding TypeErrors in their order of precedence.
bool bind(const Params& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          PyObject** out) noexcept;
// The same for a tp_new call (argument tuple and keyword dict).
bool bind_tuple(const Params& p, PyObject* args, PyObject* kwargs, PyObject** out) noexcept;

template <class Sig>
const Params& params_of() noexcept {
    static PyObject* interned[Sig::arity ? Sig::arity : 1] = {};
    static PyObject* default_objects[Sig::arity ? Sig::arity : 1] = {};
    static const Params p{Sig::qualified, Sig::params.data(), Sig::defaults.data(), Sig::arity,
                          Sig::positional, Sig::pythonic, interned, default_objects};
    return p;
}

}  // namespace kit
