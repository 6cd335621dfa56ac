// Pickling: the reduce row (kit::reduce<&state, &from_state>()), which
// gives a class __reduce__, and the rebuild registry behind the module's
// _rebuild function, which finds each class's from_state by name.
//
// Relies on kit_errors.hpp (trap), kit_class.hpp, kit_convert.hpp (Arg,
// to_python) and kit_rows.hpp (call_self, Traits).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kit_class.hpp"
#include "kit_convert.hpp"
#include "kit_errors.hpp"
#include "kit_rows.hpp"

namespace kit {

// ---------------------------------------------------------------------------
// Pickling. An instance pickles as a call of the module's rebuild function
// with its class name and a state tuple, (rubric._rebuild, ("Span", state)),
// since the classes report the module "builtins" and pickle cannot find them
// by name. One row in a class's method table,
//
//     kit::reduce<&span_state, &span_from_state>(),
//
// gives it __reduce__ and registers `from_state` under the class name.
// `State(const T&)` returns a std::tuple of convertible values, and
// `FromState` takes those values as its parameters and returns the instance
// (or a PyObject*, for classes whose instances are fixed members). Trailing
// std::optional items are left out of the state while they are empty, and
// load as empty when a state leaves them out, so a state may grow new
// optional items and still read every state written before.

// Rebuilds from a state tuple of the right length; nullptr with an exception set.
using RebuildFn = PyObject* (*)(PyObject* state);
// Registers `fn` for the class `name` (at load time); returns true.
bool register_rebuild(const char* name, RebuildFn fn) noexcept;
// (rebuild function, (name, state)); steals `state`.
PyObject* reduce_value(const char* name, PyObject* state) noexcept;
// Raises TypeError for a state that is not a tuple of `least` to `most`
// items; false.
bool check_state(PyObject* state, std::size_t least, std::size_t most, const char* name) noexcept;
// The state without its trailing None items past the first `least`; steals
// `state`.
PyObject* trim_state(PyObject* state, std::size_t least) noexcept;
// Adds the rebuild function to the module as `_rebuild`, outside __all__.
bool add_rebuild_function(PyObject* module) noexcept;

template <auto State, auto FromState>
struct Pickling {
    using T = SelfType<State>;
    static constexpr std::size_t count = Traits<FromState>::count;
    // The items every state has: those before the trailing optional ones.
    static constexpr std::size_t least = []<std::size_t... I>(std::index_sequence<I...>) {
        constexpr bool optional[] = {is_optional<std::remove_cvref_t<ParamType<FromState, I>>>::value..., false};
        std::size_t n = count;
        while (n > 0 && optional[n - 1]) --n;
        return n;
    }(std::make_index_sequence<count>{});

    template <std::size_t... I>
    static PyObject* rebuild_from(PyObject* state, std::index_sequence<I...>) {
        using R = typename Traits<FromState>::Result;
        const auto given = static_cast<std::size_t>(PyTuple_GET_SIZE(state));
        std::optional<R> result;
        {
            std::tuple<Arg<ParamType<FromState, I>>...> args;
            if (!((I >= given || std::get<I>(args).load(PyTuple_GET_ITEM(state, I))) && ...)) return nullptr;
            result.emplace(std::invoke(FromState, std::get<I>(args).get()...));
        }
        return to_python(std::move(*result));
    }

    static PyObject* rebuild(PyObject* state) noexcept {
        try {
            if (!check_state(state, least, count, Binding<T>::name)) return nullptr;
            return rebuild_from(state, std::make_index_sequence<count>{});
        } catch (...) {
            return trap();
        }
    }

    // Runs when the module is loaded: _rebuild finds every pickled class.
    static inline const bool registered = register_rebuild(Binding<T>::name, &rebuild);

    static PyObject* reduce(PyObject* self, PyObject*) noexcept {
        try {
            (void)registered;
            PyObject* state = call_self<State>(self);
            if (state && least < count) state = trim_state(state, least);
            if (!state) return nullptr;
            return reduce_value(Binding<T>::name, state);
        } catch (...) {
            return trap();
        }
    }
};

template <auto State, auto FromState>
constexpr PyMethodDef reduce() {
    return PyMethodDef{"__reduce__", &Pickling<State, FromState>::reduce, METH_NOARGS,
                       "__reduce__($self)\n--\n\nHelper for pickle."};
}

}  // namespace kit
