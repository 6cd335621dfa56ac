// The buffer row: kit::buffer<&f>() exports the bytes f returns (a
// ByteView<N>) as a read-only buffer into the instance, without a copy,
// keeping the instance borrowed shared while any export lives.
//
// Relies on kit_errors.hpp (trap), kit_class.hpp (the instance and its
// borrow counter) and kit_rows.hpp (SelfType). kit_class.cpp installs
// release_bytes beside every buffer slot.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "kit_class.hpp"
#include "kit_errors.hpp"
#include "kit_rows.hpp"

namespace kit {

// The buffer protocol: a read-only, C-contiguous buffer of bytes (format
// "B") with the shape F gives, pointing into the instance without a copy.
// Each export keeps the instance alive and borrowed shared until released.
inline constexpr std::size_t kMaxBufferDims = 8;

template <std::size_t N>
struct ByteView {
    static_assert(N >= 1 && N <= kMaxBufferDims);
    std::span<const std::uint8_t> bytes;
    std::array<Py_ssize_t, N> shape;
};

// Fills `view` for `flags`. It takes over the shared borrow of `borrow` that
// the caller holds, releasing it at once when it fails (-1 with BufferError).
int export_bytes(PyObject* self, Py_buffer* view, int flags, BorrowFlag& borrow, std::span<const std::uint8_t> bytes,
                 const Py_ssize_t* shape, int ndim) noexcept;
// Undoes export_bytes; create_type installs it beside every buffer slot.
void release_bytes(PyObject* self, Py_buffer* view) noexcept;

template <auto F>
int buffer_fn(PyObject* self, Py_buffer* view, int flags) noexcept {
    using T = SelfType<F>;
    try {
        view->obj = nullptr;
        auto* inst = instance_of<T>(self);
        if (!inst->borrow.acquire_shared()) {
            refuse_shared();
            return -1;
        }
        const auto bytes = std::invoke(F, inst->value);
        return export_bytes(self, view, flags, inst->borrow, bytes.bytes, bytes.shape.data(),
                            static_cast<int>(bytes.shape.size()));
    } catch (...) {
        trap();
        return -1;
    }
}

template <auto F>
PyType_Slot buffer() {
    return {Py_bf_getbuffer, reinterpret_cast<void*>(&buffer_fn<F>)};
}

}  // namespace kit
