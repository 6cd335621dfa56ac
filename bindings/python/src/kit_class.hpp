// Classes: the borrow counter, KIT_CLASS and Binding<T>, the instance
// layout, making and freeing instances, and the class record (constructor,
// method and getter tables, special-method slots) that add_class turns into
// an immutable type added to the module. The rows that fill a class record
// are in kit_rows.hpp, kit_buffer.hpp and kit_pickle.hpp.
//
// Relies on kit_module.hpp (add_object).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "kit_module.hpp"

namespace kit {

// ---------------------------------------------------------------------------
// Borrow counter: 0 free, n > 0 shared borrows, kExclusive one exclusive borrow.

class BorrowFlag {
public:
    bool acquire_shared() noexcept {
        std::intptr_t n = count_.load(std::memory_order_relaxed);
        do {
            if (n == kExclusive) return false;
        } while (!count_.compare_exchange_weak(n, n + 1, std::memory_order_acquire,
                                               std::memory_order_relaxed));
        return true;
    }
    void release_shared() noexcept { count_.fetch_sub(1, std::memory_order_release); }
    bool acquire_exclusive() noexcept {
        std::intptr_t free = 0;
        return count_.compare_exchange_strong(free, kExclusive, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    void release_exclusive() noexcept { count_.store(0, std::memory_order_release); }

private:
    static constexpr std::intptr_t kExclusive = -1;
    std::atomic<std::intptr_t> count_{0};
};
static_assert(sizeof(BorrowFlag) == sizeof(void*));

// Raise the refused-borrow RuntimeErrors; return false.
bool refuse_shared() noexcept;
bool refuse_exclusive() noexcept;

// ---------------------------------------------------------------------------
// Classes. A native type T becomes a Python class by declaring it:
//
//     KIT_CLASS(rubric::Span, "Span");
//
// The instance layout is the object header, the native value, then the
// borrow counter.

template <class T>
struct Binding;  // specialised by KIT_CLASS

template <class T>
concept Bound = requires { Binding<T>::name; };

#define KIT_CLASS(T, NAME)                                                  \
    template <>                                                             \
    struct kit::Binding<T> {                                                \
        static constexpr const char* name = NAME;                           \
        static constexpr const char* type_name = "builtins." NAME;          \
        static inline PyTypeObject* type = nullptr;                         \
    }

template <class T>
struct Instance {
    PyObject_HEAD
    T value;
    BorrowFlag borrow;
};

template <Bound T>
Instance<T>* instance_of(PyObject* o) noexcept {
    return reinterpret_cast<Instance<T>*>(o);
}

// The instance whose value `value` is: the value sits right after the
// object header, at the next multiple of its alignment.
template <Bound T>
PyObject* object_of(const T& value) noexcept {
    constexpr std::size_t offset = (sizeof(PyObject) + alignof(T) - 1) / alignof(T) * alignof(T);
    return reinterpret_cast<PyObject*>(const_cast<char*>(reinterpret_cast<const char*>(&value)) - offset);
}

template <Bound T>
bool is_instance(PyObject* o) noexcept {
    return Py_IS_TYPE(o, Binding<T>::type);
}

// Raises the RuntimeError of a call that would make an instance after the
// module (and with it the class) was freed; returns nullptr.
PyObject* module_gone() noexcept;

// A new Python instance holding `value`, or nullptr with an exception set.
template <Bound T>
PyObject* new_instance(T&& value) {
    PyTypeObject* type = Binding<T>::type;
    if (!type) return module_gone();  // a call from a finalizer after the module was freed
    // Our instances are not tracked by the garbage collector (they hold no
    // Python references), so plain object memory will do.
    PyObject* self = static_cast<PyObject*>(PyObject_Malloc(sizeof(Instance<T>)));
    if (!self) return PyErr_NoMemory();
    PyObject_Init(self, type);  // takes a reference to the type
    auto* inst = instance_of<T>(self);
    new (&inst->value) T(std::move(value));
    new (&inst->borrow) BorrowFlag();
    return self;
}

template <Bound T>
void dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    auto* inst = instance_of<T>(self);
    inst->borrow.~BorrowFlag();
    inst->value.~T();
    type->tp_free(self);
    Py_DECREF(type);
}

// tp_new of a class without a constructor.
PyObject* refuse_construction(const char* name) noexcept;

template <Bound T>
PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) noexcept {
    return refuse_construction(Binding<T>::name);
}

// A class's constructor: its text signature block (the class docstring) and
// its tp_new. Made by kit::constructor<"{Class}({params})", &fn>().
struct Constructor {
    const char* doc = nullptr;
    newfunc fn = nullptr;  // nullptr: "No constructor defined for {name}"
};

// What a class record holds besides its name and layout.
struct ClassParts {
    Constructor constructor{};
    PyMethodDef* methods = nullptr;   // null-terminated
    PyGetSetDef* getset = nullptr;    // null-terminated
    std::vector<PyType_Slot> slots{};  // special methods
};

PyTypeObject* create_type(const char* type_name, int basicsize, destructor dealloc, newfunc new_fn,
                          const ClassParts& parts) noexcept;
// Registers the static that holds a type object: it is released with the
// module, so that a module made afresh makes its types afresh. On failure the
// slot is emptied and MemoryError raised.
bool hold_type(PyTypeObject** slot) noexcept;
// Sets an attribute of a type that is still being set up (types are immutable).
bool set_type_attribute(PyTypeObject* type, const char* name, PyObject* value) noexcept;

// Creates the exception class `qualified_name` ("module.Name"), a subclass of
// `base` with the docstring `doc`, held in `*slot` until the module goes, and
// adds it to the module under its name.
bool add_exception(PyObject* module, const char* qualified_name, const char* doc, PyObject* base,
                   PyTypeObject** slot) noexcept;

// Creates the type object of T (once) and adds it to the module.
template <Bound T>
bool add_class(PyObject* module, ClassParts parts) {
    using B = Binding<T>;
    if (!B::type) {
        newfunc new_fn = parts.constructor.fn ? parts.constructor.fn : &no_constructor<T>;
        B::type = create_type(B::type_name, static_cast<int>(sizeof(Instance<T>)), &dealloc<T>,
                              new_fn, parts);
        if (!B::type || !hold_type(&B::type)) return false;
    }
    return add_object(module, B::name, reinterpret_cast<PyObject*>(B::type));
}

// Sets a class attribute holding a new instance of T, created once when the
// class is set up.
template <Bound T>
bool set_class_attribute(const char* name, T value) {
    PyObject* instance = new_instance<T>(std::move(value));
    if (!instance) return false;
    const bool ok = set_type_attribute(Binding<T>::type, name, instance);
    Py_DECREF(instance);
    return ok;
}

}  // namespace kit
