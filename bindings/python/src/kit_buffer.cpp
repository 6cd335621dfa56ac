// Buffer exports: filling a Py_buffer for the requested flags, and its
// release.
#include "kit_buffer.hpp"

#include <new>

namespace kit {
namespace {

// What one export holds: its borrow, the shape, then the strides.
struct Export {
    BorrowFlag* borrow;
    Py_ssize_t dims[2 * kMaxBufferDims];
};

}  // namespace

int export_bytes(PyObject* self, Py_buffer* view, int flags, BorrowFlag& borrow, std::span<const std::uint8_t> bytes,
                 const Py_ssize_t* shape, int ndim) noexcept {
    const auto fail = [&](const char* message) {
        borrow.release_shared();
        PyErr_SetString(PyExc_BufferError, message);
        return -1;
    };
    if (flags & PyBUF_WRITABLE) return fail("Object is not writable.");
    // Row-major bytes are also column-major when at most one side exceeds 1.
    int long_sides = 0;
    for (int i = 0; i < ndim; ++i) long_sides += shape[i] > 1;
    if ((flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS && long_sides > 1)
        return fail("buffer is not Fortran contiguous");
    auto* e = new (std::nothrow) Export;
    if (!e) {
        borrow.release_shared();
        PyErr_NoMemory();
        return -1;
    }
    e->borrow = &borrow;
    Py_ssize_t stride = 1;
    for (int i = ndim - 1; i >= 0; --i) {
        e->dims[i] = shape[i];
        e->dims[ndim + i] = stride;
        stride *= shape[i];
    }
    static std::uint8_t empty = 0;  // where an empty buffer points
    view->buf = bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
    view->obj = Py_NewRef(self);
    view->len = static_cast<Py_ssize_t>(bytes.size());
    view->itemsize = 1;
    view->readonly = 1;
    view->format = (flags & PyBUF_FORMAT) ? const_cast<char*>("B") : nullptr;
    const bool nd = (flags & PyBUF_ND) == PyBUF_ND;
    view->ndim = nd ? ndim : 1;
    view->shape = nd ? e->dims : nullptr;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? e->dims + ndim : nullptr;
    view->suboffsets = nullptr;
    view->internal = e;
    return 0;
}

void release_bytes(PyObject*, Py_buffer* view) noexcept {
    auto* e = static_cast<Export*>(view->internal);
    e->borrow->release_shared();
    delete e;
}

}  // namespace kit
