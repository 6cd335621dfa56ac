// Conversion: Arg<T>, the converter that loads one argument as T (and
// keeps what it borrows until destroyed), the borrows of class instances
// (Borrow, SelfBorrow), and to_python, a new Python object for a native
// result. The TypeErrors of a refused argument name the Python type and
// the target: "'{type}' object cannot be converted to '{target}'".
//
// Relies on kit_class.hpp (instances, their borrow counters, new_instance)
// and the core's text views.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kit_class.hpp"
#include "text/text_view.hpp"

namespace kit {

// ---------------------------------------------------------------------------
// Argument conversion. Each converter loads one argument and keeps what it
// needs (for class arguments, a shared borrow) until it is destroyed.

// Raises TypeError "'{type}' object cannot be converted to '{target}'"; returns false.
bool refuse_type(PyObject* o, const char* target) noexcept;
// Re-raises a pending TypeError as "argument '{name}': {message}" with the
// original as its cause; other errors pass unchanged.
void wrap_argument_error(std::string_view name) noexcept;

bool load_text(PyObject* o, std::string_view& out) noexcept;
bool load_float(PyObject* o, float& out) noexcept;
bool load_u32(PyObject* o, std::uint32_t& out) noexcept;
bool load_u64(PyObject* o, std::uint64_t& out) noexcept;
bool load_u8(PyObject* o, std::uint8_t& out) noexcept;
bool load_bool(PyObject* o, bool& out) noexcept;
// A view of a bytes object's contents, valid while the object lives.
bool load_bytes(PyObject* o, std::span<const std::uint8_t>& out) noexcept;
// Raises TypeError unless `o` is a tuple of `size` items; returns false then.
bool check_tuple(PyObject* o, std::size_t size) noexcept;
// Any integer (or object with __index__); values beyond 64 bits saturate.
bool load_i64(PyObject* o, std::int64_t& out) noexcept;

template <class T>
struct Arg;

template <>
struct Arg<std::string_view> {
    std::string_view value;
    bool load(PyObject* o) noexcept { return load_text(o, value); }
    std::string_view get() const noexcept { return value; }
};

template <>
struct Arg<std::string> : Arg<std::string_view> {
    std::string get() const { return std::string(value); }
};

// A str read in place: a view of its own storage (one Latin-1, UCS-2 or
// UCS-4 unit per code point), with no UTF-8 copy made or cached. A lone
// surrogate raises the interpreter's UnicodeEncodeError, as encoding would.
bool load_units(PyObject* o, rubric::TextView& out) noexcept;

template <>
struct Arg<rubric::TextView> {
    rubric::TextView value;
    bool load(PyObject* o) noexcept { return load_units(o, value); }
    rubric::TextView get() const noexcept { return value; }
};

// The same view, with the str it was read from (borrowed for the call).
struct Str {
    PyObject* object = nullptr;
    rubric::TextView text;
};

template <>
struct Arg<Str> {
    Str value;
    bool load(PyObject* o) noexcept {
        value.object = o;
        return load_units(o, value.text);
    }
    Str get() const noexcept { return value; }
};

// A mapping (a dict, or any collections.abc.Mapping), borrowed for the call,
// for a body that looks keys up in it.
struct Mapping {
    PyObject* object = nullptr;
};
bool load_mapping(PyObject* o, Mapping& out) noexcept;

template <>
struct Arg<Mapping> {
    Mapping value;
    bool load(PyObject* o) noexcept { return load_mapping(o, value); }
    Mapping get() const noexcept { return value; }
};

// A new str holding the text's code points, in the narrowest width that
// holds them.
PyObject* text_to_python(const rubric::TextView& text) noexcept;

template <>
struct Arg<float> {
    float value = 0;
    bool load(PyObject* o) noexcept { return load_float(o, value); }
    float get() const noexcept { return value; }
};

template <>
struct Arg<std::uint32_t> {
    std::uint32_t value = 0;
    bool load(PyObject* o) noexcept { return load_u32(o, value); }
    std::uint32_t get() const noexcept { return value; }
};

template <>
struct Arg<std::uint64_t> {
    std::uint64_t value = 0;
    bool load(PyObject* o) noexcept { return load_u64(o, value); }
    std::uint64_t get() const noexcept { return value; }
};

template <>
struct Arg<std::uint8_t> {
    std::uint8_t value = 0;
    bool load(PyObject* o) noexcept { return load_u8(o, value); }
    std::uint8_t get() const noexcept { return value; }
};

// A tuple of exactly as many items as T..., each loaded as its T.
template <class... T>
struct Arg<std::tuple<T...>> {
    std::tuple<Arg<T>...> items;
    bool load(PyObject* o) noexcept {
        if (!check_tuple(o, sizeof...(T))) return false;
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (std::get<I>(items).load(PyTuple_GET_ITEM(o, I)) && ...);
        }(std::index_sequence_for<T...>{});
    }
    std::tuple<T...> get() const {
        return std::apply([](const auto&... a) { return std::tuple<T...>(a.get()...); }, items);
    }
};

template <>
struct Arg<bool> {
    bool value = false;
    bool load(PyObject* o) noexcept { return load_bool(o, value); }
    bool get() const noexcept { return value; }
};

template <>
struct Arg<std::span<const std::uint8_t>> {
    std::span<const std::uint8_t> value;
    bool load(PyObject* o) noexcept { return load_bytes(o, value); }
    std::span<const std::uint8_t> get() const noexcept { return value; }
};

// An optional value: None is nullopt, anything else loads as T.
template <class T>
struct Arg<std::optional<T>> {
    Arg<T> inner;
    bool present = false;
    bool load(PyObject* o) noexcept {
        if (o == Py_None) return true;
        present = true;
        return inner.load(o);
    }
    std::optional<T> get() const {
        if (!present) return std::nullopt;
        return inner.get();
    }
};

// A list of any length, each item loaded as T (the counterpart of a
// std::vector result). The items are read from a copy of the list, kept
// until the converter is destroyed: loading an item may run Python code that
// changes the list, and what the items borrow must outlive the call.
template <class T>
struct Arg<std::vector<T>> {
    PyObject* held = nullptr;  // declared first, released last
    std::unique_ptr<Arg<T>[]> items;
    std::size_t count = 0;

    Arg() = default;
    Arg(const Arg&) = delete;
    Arg& operator=(const Arg&) = delete;
    ~Arg() {
        items.reset();
        Py_XDECREF(held);
    }
    bool load(PyObject* o) noexcept {
        if (!PyList_Check(o)) return refuse_type(o, "list");
        held = PyList_GetSlice(o, 0, PyList_GET_SIZE(o));
        if (!held) return false;
        const auto n = static_cast<std::size_t>(PyList_GET_SIZE(held));
        items.reset(new (std::nothrow) Arg<T>[n ? n : 1]);
        if (!items) return PyErr_NoMemory(), false;
        for (; count < n; ++count)
            if (!items[count].load(PyList_GET_ITEM(held, static_cast<Py_ssize_t>(count)))) return false;
        return true;
    }
    std::vector<T> get() const {
        std::vector<T> out;
        out.reserve(count);
        for (std::size_t i = 0; i < count; ++i) out.push_back(items[i].get());
        return out;
    }
};

template <>
struct Arg<std::int64_t> {
    std::int64_t value = 0;
    bool load(PyObject* o) noexcept { return load_i64(o, value); }
    std::int64_t get() const noexcept { return value; }
};

// A borrow of an instance of T, held until destroyed: shared (reading) or
// exclusive (the SpanBuilder steps). A refused borrow raises its RuntimeError.
template <Bound T, bool Exclusive>
struct Borrow {
    Instance<T>* inst = nullptr;
    bool acquire(PyObject* o) noexcept {
        if (!is_instance<T>(o)) return refuse_type(o, Binding<T>::name);
        BorrowFlag& flag = instance_of<T>(o)->borrow;
        if constexpr (Exclusive) {
            if (!flag.acquire_exclusive()) return refuse_exclusive();
        } else {
            if (!flag.acquire_shared()) return refuse_shared();
        }
        inst = instance_of<T>(o);
        return true;
    }
    std::conditional_t<Exclusive, T&, const T&> get() const noexcept { return inst->value; }
    ~Borrow() {
        if (!inst) return;
        if constexpr (Exclusive)
            inst->borrow.release_exclusive();
        else
            inst->borrow.release_shared();
    }
};

// A class argument is borrowed shared for the duration of the call.
template <Bound T>
struct Arg<const T&> : Borrow<T, false> {
    bool load(PyObject* o) noexcept { return this->acquire(o); }
};

// An instance of T, borrowed shared, or else anything that loads as U.
template <Bound T, class U>
struct Arg<std::variant<std::reference_wrapper<const T>, U>> : Borrow<T, false> {
    Arg<U> other;
    bool load(PyObject* o) noexcept { return is_instance<T>(o) ? this->acquire(o) : other.load(o); }
    std::variant<std::reference_wrapper<const T>, U> get() const {
        if (this->inst) return std::cref(this->inst->value);
        return other.get();
    }
};

// The borrow of `self`: shared for `const T&`, exclusive for `T&`.
template <class Self>
struct SelfBorrow;
template <Bound T>
struct SelfBorrow<const T&> : Borrow<T, false> {};
template <Bound T>
struct SelfBorrow<T&> : Borrow<T, true> {};

// ---------------------------------------------------------------------------
// Result conversion: a new Python object for a native value.

// A result that becomes a `bytes` object.
struct Bytes {
    std::vector<std::uint8_t> data;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_tuple : std::false_type {};
template <class... T>
struct is_tuple<std::tuple<T...>> : std::true_type {};

// Steals `item`; false when it is nullptr (the tuple keeps a null slot, which
// its deallocation skips).
inline bool set_tuple_item(PyObject* tuple, std::size_t i, PyObject* item) noexcept {
    if (!item) return false;
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), item);
    return true;
}

template <class T>
PyObject* to_python(T&& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, PyObject*>) {
        return value;  // already a new reference
    } else if constexpr (std::is_same_v<V, bool>) {
        return Py_NewRef(value ? Py_True : Py_False);
    } else if constexpr (std::is_floating_point_v<V>) {
        return PyFloat_FromDouble(static_cast<double>(value));
    } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
        return PyLong_FromLongLong(static_cast<long long>(value));
    } else if constexpr (std::is_integral_v<V>) {
        return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value));
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        const std::string_view s = value;
        return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
    } else if constexpr (std::is_same_v<V, Bytes>) {
        return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(value.data.data()),
                                         static_cast<Py_ssize_t>(value.data.size()));
    } else if constexpr (std::is_same_v<V, rubric::TextView>) {
        return text_to_python(value);
    } else if constexpr (std::is_same_v<V, rubric::TextBuffer>) {
        return text_to_python(value.view());
    } else if constexpr (is_variant<V>::value) {
        return std::visit([](auto&& alternative) { return to_python(std::move(alternative)); }, std::move(value));
    } else if constexpr (is_optional<V>::value) {
        if (!value) return Py_NewRef(Py_None);
        return to_python(std::move(*value));
    } else if constexpr (is_vector<V>::value) {
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(value.size()));
        if (!list) return nullptr;
        for (std::size_t i = 0; i < value.size(); ++i) {
            PyObject* item = to_python(std::move(value[i]));
            if (!item) {
                Py_DECREF(list);
                return nullptr;
            }
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
        }
        return list;
    } else if constexpr (is_tuple<V>::value) {
        constexpr std::size_t n = std::tuple_size_v<V>;
        PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(n));
        if (!tuple) return nullptr;
        bool ok = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((ok = ok && set_tuple_item(tuple, I, to_python(std::move(std::get<I>(value))))), ...);
        }(std::make_index_sequence<n>{});
        if (!ok) {
            Py_DECREF(tuple);
            return nullptr;
        }
        return tuple;
    } else if constexpr (Bound<V>) {
        V copy_or_moved(std::forward<T>(value));
        return new_instance<V>(std::move(copy_or_moved));
    } else {
        static_assert(sizeof(V) == 0, "no conversion to Python for this result type");
    }
}

}  // namespace kit
