// Subscript keys: an index or a slice, resolved against the item count.
#include "kit_rows.hpp"

namespace kit {

Key read_key(PyObject* key, const char* class_name) noexcept {
    Key k;
    if (PySlice_Check(key)) {
        k.kind = Key::Sliced;
        k.slice = key;
    } else if (PyIndex_Check(key)) {
        k.index = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (k.index == -1 && PyErr_Occurred()) return k;
        k.kind = Key::Index;
    } else {
        PyErr_Format(PyExc_TypeError, "%s indices must be integers or slices, not %.200s", class_name,
                     Py_TYPE(key)->tp_name);
    }
    return k;
}

bool resolve_key(Key& key, std::size_t count, Slice& slice, const char* class_name) noexcept {
    const auto n = static_cast<Py_ssize_t>(count);
    if (key.kind == Key::Index) {
        if (key.index < 0) key.index += n;
        if (key.index < 0 || key.index >= n) {
            PyErr_Format(PyExc_IndexError, "%s index out of range", class_name);
            return false;
        }
        return true;
    }
    Py_ssize_t start, stop, step;
    if (PySlice_Unpack(key.slice, &start, &stop, &step) < 0) return false;
    const Py_ssize_t length = PySlice_AdjustIndices(n, &start, &stop, step);
    slice = {static_cast<std::size_t>(length > 0 ? start : 0), step, static_cast<std::size_t>(length)};
    return true;
}

}  // namespace kit
