// Types: creating a class's type object (or an exception class), holding
// it and its class attributes with the module, and the errors of refused
// borrows and constructions.
//
// Relies on kit_buffer.hpp (release_bytes, installed beside every buffer
// slot), kit_errors.hpp (trap) and kit_internal.hpp (hold_slots).
#include "kit_class.hpp"

#include <cstring>
#include <vector>

#include "kit_buffer.hpp"
#include "kit_errors.hpp"
#include "kit_internal.hpp"

namespace kit {
namespace {

// The class attributes set during setup. An attribute that is an instance of
// its own class (FontFamily.Minecraft) makes a cycle that the collector does
// not see, as instances are not tracked: the attributes are deleted before the
// types are released.
struct ClassAttribute {
    PyTypeObject* type;
    const char* name;
};
std::vector<ClassAttribute> class_attributes;

void delete_class_attributes() noexcept {
    PyObject* pending = PyErr_GetRaisedException();  // m_free may run with an error set
    for (const ClassAttribute& a : class_attributes) {
        PyObject* dict = PyType_GetDict(a.type);
        if (dict && PyDict_DelItemString(dict, a.name) < 0) PyErr_Clear();
        Py_XDECREF(dict);
        PyType_Modified(a.type);
    }
    PyErr_SetRaisedException(pending);
}

}  // namespace

void clear_class_attributes(bool release) noexcept {
    if (release) delete_class_attributes();
    class_attributes.clear();
}

bool refuse_shared() noexcept {
    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    return false;
}

bool refuse_exclusive() noexcept {
    PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    return false;
}

PyObject* module_gone() noexcept {
    PyErr_SetString(PyExc_RuntimeError, "rubric's module has been freed: its classes are gone");
    return nullptr;
}

PyObject* refuse_construction(const char* name) noexcept {
    PyErr_Format(PyExc_TypeError, "No constructor defined for %s", name);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Types.

PyTypeObject* create_type(const char* type_name, int basicsize, destructor dealloc, newfunc new_fn,
                          const ClassParts& parts) noexcept {
    std::vector<PyType_Slot> slots;
    try {
        slots.reserve(parts.slots.size() + 7);
        slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
        slots.push_back({Py_tp_new, reinterpret_cast<void*>(new_fn)});
        if (parts.constructor.doc) slots.push_back({Py_tp_doc, const_cast<char*>(parts.constructor.doc)});
        if (parts.methods) slots.push_back({Py_tp_methods, parts.methods});
        if (parts.getset) slots.push_back({Py_tp_getset, parts.getset});
        slots.insert(slots.end(), parts.slots.begin(), parts.slots.end());
        for (const PyType_Slot& s : parts.slots)
            if (s.slot == Py_bf_getbuffer) slots.push_back({Py_bf_releasebuffer, reinterpret_cast<void*>(&release_bytes)});
        slots.push_back({0, nullptr});
    } catch (...) {
        trap();
        return nullptr;
    }
    // No Py_TPFLAGS_BASETYPE (no subclassing), and no dict or weakref slot.
    // Immutable: no class attribute can be set or deleted, so no __new__ can
    // be put in front of the constructor to make an instance whose native
    // value was never constructed, and no instance can have its __class__
    // changed to a class of another layout.
    PyType_Spec spec{type_name, basicsize, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots.data()};
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

bool hold_type(PyTypeObject** slot) noexcept {
    if (hold_slots(reinterpret_cast<PyObject**>(slot), 1)) return true;
    Py_CLEAR(*slot);  // never left filled without being held
    return false;
}

bool add_exception(PyObject* module, const char* qualified_name, const char* doc, PyObject* base,
                   PyTypeObject** slot) noexcept {
    if (!*slot) {
        *slot = reinterpret_cast<PyTypeObject*>(PyErr_NewExceptionWithDoc(qualified_name, doc, base, nullptr));
        if (!*slot || !hold_type(slot)) return false;
    }
    const char* dot = std::strrchr(qualified_name, '.');
    return add_object(module, dot ? dot + 1 : qualified_name, reinterpret_cast<PyObject*>(*slot));
}

bool set_type_attribute(PyTypeObject* type, const char* name, PyObject* value) noexcept {
    // An immutable type refuses setattr; while the class is being set up its
    // dictionary is written directly and the attribute cache told.
    PyObject* dict = PyType_GetDict(type);
    if (!dict) return false;
    const int rc = PyDict_SetItemString(dict, name, value);
    Py_DECREF(dict);
    PyType_Modified(type);
    if (rc < 0) return false;
    try {
        class_attributes.push_back({type, name});
    } catch (...) {
        trap();
        return false;
    }
    return true;
}

}  // namespace kit
