// Rows: the wrappers that make a signature and a native callable into a
// method table row (def), a module function (add_function), a
// constructor, a getter, or a special-method slot (repr, str, len, to_int,
// equality, unhashable, plus, iter, subscript). Each wrapper borrows self,
// binds and converts the arguments, runs the callable, converts the result
// and traps every fault.
//
// Relies on kit_errors.hpp (trap), kit_module.hpp (add_function),
// kit_class.hpp, kit_signature.hpp, kit_bind.hpp and kit_convert.hpp.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kit_bind.hpp"
#include "kit_class.hpp"
#include "kit_convert.hpp"
#include "kit_errors.hpp"
#include "kit_module.hpp"
#include "kit_signature.hpp"

namespace kit {

// ---------------------------------------------------------------------------
// Wrappers.

// What a native callable takes and gives; member pointers take their object
// first (const for const members and data members), and are called through
// std::invoke.
template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
    static constexpr std::size_t count = sizeof...(A);
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (*)(const C&, A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (*)(const C&, A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...)> : FnTraits<R (*)(C&, A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (*)(C&, A...)> {};
// A data member is copied out, but for a string a view will do: the instance
// outlives the call, and nothing changes it before the result is made.
template <class M, class C>
    requires(!std::is_function_v<M>)
struct FnTraits<M C::*>
    : FnTraits<std::conditional_t<std::is_same_v<M, std::string>, std::string_view, M> (*)(const C&)> {};
// A captureless lambda, through its function pointer.
template <class F>
    requires std::is_class_v<F>
struct FnTraits<F> : FnTraits<decltype(+std::declval<F>())> {};

template <auto F>
using Traits = FnTraits<std::remove_cv_t<decltype(F)>>;
template <auto F, std::size_t I>
using ParamType = std::tuple_element_t<I, typename Traits<F>::Args>;

// Loads every argument in parameter order; a failed load re-raises its
// TypeError under the parameter's name and stops.
template <class Sig, class ArgTuple, std::size_t... I>
bool load_all(ArgTuple& args, PyObject* const* bound, std::index_sequence<I...>) noexcept {
    return ((std::get<I>(args).load(bound[I]) || (wrap_argument_error(Sig::params[I]), false)) && ...);
}

// Borrows self (when the signature has it), converts the bound arguments in
// parameter order, runs F, releases every borrow, then converts the result.
template <class Sig, auto F, std::size_t Skip, std::size_t... I>
PyObject* invoke_with(PyObject* self, PyObject* const* bound, std::index_sequence<I...> seq) {
    using R = typename Traits<F>::Result;
    static_assert(((Sig::defaults[I] != "None" || is_optional<std::remove_cvref_t<ParamType<F, I + Skip>>>::value ||
                    std::is_same_v<ParamType<F, I + Skip>, PyObject*>) && ...),
                  "a parameter whose default is None takes a std::optional");
    std::optional<R> result;
    {
        std::tuple<Arg<ParamType<F, I + Skip>>...> args;
        if constexpr (Skip == 1) {
            SelfBorrow<ParamType<F, 0>> me;
            if (!me.acquire(self)) return nullptr;
            if (!load_all<Sig>(args, bound, seq)) return nullptr;
            result.emplace(std::invoke(F, me.get(), std::get<I>(args).get()...));
        } else {
            (void)self;
            if (!load_all<Sig>(args, bound, seq)) return nullptr;
            result.emplace(std::invoke(F, std::get<I>(args).get()...));
        }
    }
    return to_python(std::move(*result));
}

template <class Sig, auto F>
PyObject* invoke(PyObject* self, PyObject* const* bound) {
    constexpr std::size_t skip = Sig::has_self ? 1 : 0;
    static_assert(Traits<F>::count == Sig::arity + skip,
                  "the text signature and the native function disagree on the parameters");
    return invoke_with<Sig, F, skip>(self, bound, std::make_index_sequence<Sig::arity>{});
}

template <class Sig, auto F>
PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    try {
        // The common call: every argument by position.
        if (Sig::positional == Sig::arity && !kwnames &&
            PyVectorcall_NARGS(nargs) == static_cast<Py_ssize_t>(Sig::arity))
            return invoke<Sig, F>(self, args);
        PyObject* bound[Sig::arity];
        if (!bind(params_of<Sig>(), args, nargs, kwnames, bound)) return nullptr;
        return invoke<Sig, F>(self, bound);
    } catch (...) {
        return trap();
    }
}

template <class Sig, auto F>
PyObject* noargs(PyObject* self, PyObject*) noexcept {
    try {
        return invoke<Sig, F>(self, nullptr);
    } catch (...) {
        return trap();
    }
}

// One method table row (or module function definition) from a signature and
// a native function.
template <Literal S, auto F>
constexpr PyMethodDef def() {
    using Sig = Signature<S>;
    int flags = Sig::arity == 0 ? METH_NOARGS : METH_FASTCALL | METH_KEYWORDS;
    if (Sig::is_static) flags |= METH_STATIC;
    PyCFunction fn;
    if constexpr (Sig::arity == 0)
        fn = &noargs<Sig, F>;
    else
        fn = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall<Sig, F>));
    return PyMethodDef{Sig::name_z.c_str(), fn, flags, Sig::doc_z.c_str()};
}

inline constexpr PyMethodDef kEndMethods{nullptr, nullptr, 0, nullptr};
inline constexpr PyGetSetDef kEndGetSet{nullptr, nullptr, nullptr, nullptr, nullptr};

// A module function's definition; static, as the function object keeps it.
template <Literal S, auto F>
inline PyMethodDef function_def = def<S, F>();

// Adds the module function of one row, bound to the module.
template <Literal S, auto F>
bool add_function(PyObject* module) noexcept {
    static_assert(!Signature<S>::in_class, "a module function's signature names no class");
    return add_function(module, &function_def<S, F>);
}

// The constructor, as tp_new. S is "{Class}({params})"; binding messages
// name it "{Class}.__new__()".
template <Literal S>
struct ConstructorSignature : Signature<S> {
    using Base = Signature<S>;
    static_assert(!Base::in_class && !Base::has_self, "a constructor's signature is \"{Class}({params})\"");
    static constexpr std::string_view class_name = Base::qualified;
    static constexpr std::string_view new_suffix = ".__new__";
    static constexpr Zstring<class_name.size() + new_suffix.size()> qualified_z{class_name, new_suffix};
    static constexpr std::string_view qualified{qualified_z.c_str(), class_name.size() + new_suffix.size()};
    // The class docstring: "{Class}({params})\n--\n\n", in ASCII.
    static constexpr Zstring<class_name.size() + Base::ascii_list.view().size() + 2 +
                             Base::signature_block_tail.size()>
        doc_z{class_name, "(", Base::ascii_list.view(), ")", Base::signature_block_tail};
};

template <Literal S, auto F>
PyObject* construct(PyTypeObject*, PyObject* args, PyObject* kwargs) noexcept {
    using Sig = ConstructorSignature<S>;
    try {
        PyObject* bound[Sig::arity ? Sig::arity : 1];
        if (!bind_tuple(params_of<Sig>(), args, kwargs, bound)) return nullptr;
        return invoke<Sig, F>(nullptr, bound);
    } catch (...) {
        return trap();
    }
}

// A class's constructor row, for ClassParts::constructor.
template <Literal S, auto F>
constexpr Constructor constructor() {
    return {ConstructorSignature<S>::doc_z.c_str(), &construct<S, F>};
}

// Getters and special methods: self only, borrowed shared.
template <auto F>
PyObject* call_self(PyObject* self) {
    using R = typename Traits<F>::Result;
    static_assert(Traits<F>::count == 1, "a getter or special method takes self only");
    std::optional<R> result;
    {
        SelfBorrow<ParamType<F, 0>> me;
        if (!me.acquire(self)) return nullptr;
        result.emplace(std::invoke(F, me.get()));
    }
    return to_python(std::move(*result));
}

template <auto F>
PyObject* getter_fn(PyObject* self, void*) noexcept {
    try {
        return call_self<F>(self);
    } catch (...) {
        return trap();
    }
}

template <auto F>
constexpr PyGetSetDef getter(const char* name) {
    return PyGetSetDef{name, &getter_fn<F>, nullptr, nullptr, nullptr};
}

template <auto F>
PyObject* unary_fn(PyObject* self) noexcept {
    try {
        return call_self<F>(self);
    } catch (...) {
        return trap();
    }
}

// __len__: raises OverflowError without a message above the largest Py_ssize_t.
template <auto F>
Py_ssize_t length_fn(PyObject* self) noexcept {
    try {
        SelfBorrow<ParamType<F, 0>> me;
        if (!me.acquire(self)) return -1;
        const std::uint64_t n = std::invoke(F, me.get());
        if (n > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) {
            PyErr_SetNone(PyExc_OverflowError);
            return -1;
        }
        return static_cast<Py_ssize_t>(n);
    } catch (...) {
        trap();
        return -1;
    }
}

template <auto F>
PyType_Slot repr() {
    return {Py_tp_repr, reinterpret_cast<void*>(&unary_fn<F>)};
}
template <auto F>
PyType_Slot str() {
    return {Py_tp_str, reinterpret_cast<void*>(&unary_fn<F>)};
}
template <auto F>
PyType_Slot len() {
    return {Py_sq_length, reinterpret_cast<void*>(&length_fn<F>)};
}
template <auto F>
PyType_Slot to_int() {
    return {Py_nb_int, reinterpret_cast<void*>(&unary_fn<F>)};
}

// == and != from F(self, other) -> std::optional<bool>, where an empty
// result means NotImplemented; ordering is always NotImplemented.
template <auto F>
PyObject* equality_fn(PyObject* self, PyObject* other, int op) noexcept {
    try {
        if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
        std::optional<bool> equal;
        {
            SelfBorrow<ParamType<F, 0>> me;
            if (!me.acquire(self)) return nullptr;
            equal = std::invoke(F, me.get(), other);
        }
        if (!equal) Py_RETURN_NOTIMPLEMENTED;
        return to_python(*equal == (op == Py_EQ));
    } catch (...) {
        return trap();
    }
}

template <auto F>
PyType_Slot equality() {
    return {Py_tp_richcompare, reinterpret_cast<void*>(&equality_fn<F>)};
}

// Instances that define equality but no hash are unhashable.
inline PyType_Slot unhashable() { return {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)}; }

// The class a native function's first parameter borrows.
template <auto F>
using SelfType = std::remove_cvref_t<ParamType<F, 0>>;

// a + b from F(const T&, const T&) when both operands are instances of T;
// NotImplemented otherwise.
template <auto F>
PyObject* plus_fn(PyObject* a, PyObject* b) noexcept {
    using T = SelfType<F>;
    try {
        if (!is_instance<T>(a) || !is_instance<T>(b)) Py_RETURN_NOTIMPLEMENTED;
        using R = typename Traits<F>::Result;
        std::optional<R> result;
        {
            Borrow<T, false> left, right;
            if (!left.acquire(a) || !right.acquire(b)) return nullptr;
            result.emplace(std::invoke(F, left.get(), right.get()));
        }
        return to_python(std::move(*result));
    } catch (...) {
        return trap();
    }
}

template <auto F>
PyType_Slot plus() {
    return {Py_nb_add, reinterpret_cast<void*>(&plus_fn<F>)};
}

// iter(self): an iterator over what F(self) converts to (a list, usually).
template <auto F>
PyObject* iter_fn(PyObject* self) noexcept {
    try {
        PyObject* items = call_self<F>(self);
        if (!items) return nullptr;
        PyObject* it = PyObject_GetIter(items);
        Py_DECREF(items);
        return it;
    } catch (...) {
        return trap();
    }
}

template <auto F>
PyType_Slot iter() {
    return {Py_tp_iter, reinterpret_cast<void*>(&iter_fn<F>)};
}

// Subscripts: self[i] with negative i counting from the end, and self[a:b:c].
// `Count(self)` is the number of items, `Item(self, i)` the item at a valid
// index, `Sliced(self, slice)` the value that the items of `slice` make.
struct Slice {
    std::size_t start;
    Py_ssize_t step;
    std::size_t length;
    // The index of the slice's k-th item.
    std::size_t at(std::size_t k) const noexcept {
        return static_cast<std::size_t>(static_cast<Py_ssize_t>(start) + static_cast<Py_ssize_t>(k) * step);
    }
};

// What a subscript asks for: an index in [0, count), a slice, or neither
// (with an exception set). An integer key may run Python code (__index__),
// so keys are read before self is borrowed.
struct Key {
    enum Kind { Index, Sliced, Failed } kind = Failed;
    Py_ssize_t index = 0;
    PyObject* slice = nullptr;
};
Key read_key(PyObject* key, const char* class_name) noexcept;
// Resolves a key against the count: an index in range, or an adjusted slice.
// Raises IndexError "{class} index out of range"; false then.
bool resolve_key(Key& key, std::size_t count, Slice& slice, const char* class_name) noexcept;

template <auto Count, auto Item, auto Sliced>
PyObject* subscript_fn(PyObject* self, PyObject* key) noexcept {
    using T = SelfType<Count>;
    try {
        Key k = read_key(key, Binding<T>::name);
        if (k.kind == Key::Failed) return nullptr;
        Borrow<T, false> me;
        if (!me.acquire(self)) return nullptr;
        Slice slice{};
        if (!resolve_key(k, std::invoke(Count, me.get()), slice, Binding<T>::name)) return nullptr;
        if (k.kind == Key::Index) return to_python(std::invoke(Item, me.get(), static_cast<std::size_t>(k.index)));
        return to_python(std::invoke(Sliced, me.get(), slice));
    } catch (...) {
        return trap();
    }
}

template <auto Count, auto Item, auto Sliced>
PyType_Slot subscript() {
    return {Py_mp_subscript, reinterpret_cast<void*>(&subscript_fn<Count, Item, Sliced>)};
}

}  // namespace kit
