// The binding kit: how every class and function of the module crosses between
// Python and the core.
//
// A binding is one row: a text signature and a native callable.
//
//     // methods: static (no "$self"), instance, with keyword-only options
//     kit::def<"Rubric.parse(text)", &rubric::parse>()
//     kit::def<"Rubric.concat($self, other)", &rubric::concat>()
//     kit::def<"Color.to_hex($self)", &TextColor::to_hex>()          // member function
//     kit::def<"Rubric.spans($self)", &Rubric::spans>()              // data member, copied
//     kit::def<"Rubric.parse_legacy(text, *, char='§', hex=True)", &parse_legacy>()
//     // ints: std::uint8_t, std::uint32_t, std::uint64_t, std::int64_t; a fixed tuple: std::tuple<T...>
//     // bytes: std::span<const std::uint8_t>; a class or another kind:
//     // std::variant<std::reference_wrapper<const T>, U> (an instance of T, else loaded as U)
//     // getters: of a data member, a member function, a function or a lambda
//     kit::getter<&Span::text>("text")
//     kit::getter<&RenderResult::width>("width")
//     kit::getter<[](const Style& s) { return bool(s.bold); }>("bold")   // bitfield
//     // a constructor (tp_new and the class docstring), in a class's parts
//     kit::add_class<LayoutOptions>(m, {.constructor = kit::constructor<"LayoutOptions(size)", &make>()})
//     // a module function, added in the module body
//     kit::add_function<"strip_codes(text)", &rubric::strip_codes>(m)
//     // special methods, in a class's parts: .slots = {...}
//     kit::repr<&f>(), kit::str<&f>(), kit::len<&f>(), kit::to_int<&f>(),
//     kit::equality<&f>(), kit::unhashable(),
//     kit::subscript<&count, &item, &slice>(), kit::iter<&f>(), kit::plus<&f>(),
//     kit::buffer<&f>()   // read-only bytes in place: f returns a kit::ByteView<N>
//     // pickling, in a class's method table (see Pickling below)
//     kit::reduce<&state, &from_state>()
//
// Method rows go in a PyMethodDef table ending with kit::kEndMethods, getter
// rows in a PyGetSetDef table ending with kit::kEndGetSet; a class gets them
// as .methods and .getset of its parts (kit::add_class, below).
//
// The signature names the owner ("Rubric." for class members, nothing for
// module functions), the function and its parameters, with "$self" first for
// instance methods. A bare "*" starts the keyword-only parameters; a default
// is a Python literal after "=": a quoted string (no backslashes), True,
// False, None, an int or a float. From the signature the kit derives the
// method flags, the docstring (exactly the signature block, so
// `__text_signature__` and `inspect.signature` are right), the parameter
// names for keyword binding and every binding error message. (inspect reads
// text signatures as ASCII, so the docstring writes a non-ASCII character of a
// default as its Python escape: char='\xa7'.)
//
// The native callable is a function pointer, a member function pointer (self
// is the object: const members borrow it shared, others exclusively), a data
// member pointer (read under a shared borrow and copied out; a string is
// viewed) or a captureless lambda. Its parameter types pick the converters; a
// `const T&` first parameter borrows `self` shared, a `T&` exclusively; a
// parameter whose default is None is a std::optional<T> (None is nullopt).
// Its result type picks the result conversion. Static assertions check that
// signature and callable agree on the number of parameters and that every
// default parses.
//
// Rows whose parameters are all required and positional-or-keyword keep the
// module's own binding messages (the word "arguments" stays plural; too many
// positionals is checked first). Rows with defaults or keyword-only
// parameters bind as a Python function does, with CPython's messages and
// order of checks (keywords first, then too many positionals, then missing
// positional, then missing keyword-only arguments).
//
// Every wrapper is a fault trap: nothing C++ unwinds into the interpreter.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <concepts>
#include <functional>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "text/text_view.hpp"

namespace kit {

// ---------------------------------------------------------------------------
// Python exceptions raised on purpose by a native body. The trap turns them
// into the Python exception of the same kind; anything else is a fault.

class PythonError : public std::runtime_error {
public:
    PythonError(PyObject* type, const std::string& message) : std::runtime_error(message), type_(type) {}
    PyObject* type() const noexcept { return type_; }

private:
    PyObject* type_;
};

struct ValueError : PythonError {
    explicit ValueError(const std::string& message) : PythonError(PyExc_ValueError, message) {}
};
struct TypeError : PythonError {
    explicit TypeError(const std::string& message) : PythonError(PyExc_TypeError, message) {}
};

// Thrown by a native body when a call into Python failed: the exception that
// call set passes on unchanged.
struct PythonErrorSet {};

// Called from a catch block: sets the Python exception for the exception in
// flight (FaultException after a report for faults, MemoryError for failed
// allocations) and returns nullptr.
PyObject* trap() noexcept;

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

// Adds `object` to the module under `name`, appending the name to __all__.
bool add_object(PyObject* module, const char* name, PyObject* object) noexcept;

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

// Adds a module function created from `def`, bound to the module.
bool add_function(PyObject* module, PyMethodDef* def) noexcept;

// ---------------------------------------------------------------------------
// Signatures, parsed at compile time.

template <std::size_t N>
struct Literal {
    char text[N]{};
    constexpr Literal(const char (&s)[N]) { std::copy_n(s, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// A null-terminated copy of a compile-time string.
template <std::size_t N>
struct Zstring {
    char text[N + 1]{};
    constexpr Zstring(std::initializer_list<std::string_view> parts) {
        std::size_t at = 0;
        for (std::string_view p : parts)
            for (char c : p) text[at++] = c;
    }
    constexpr const char* c_str() const { return text; }
};

constexpr std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The first comma outside quotes, or npos.
constexpr std::size_t next_comma(std::string_view s) {
    char quote = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ',') {
            return i;
        }
    }
    return std::string_view::npos;
}

// The comma-separated entries of a parameter list, trimmed.
template <std::size_t N>
constexpr std::array<std::string_view, N> split_entries(std::string_view rest) {
    std::array<std::string_view, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        const std::size_t comma = next_comma(rest);
        out[i] = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return out;
}

constexpr std::size_t count_entries(std::string_view list) {
    if (list.empty()) return 0;
    std::size_t n = 1;
    for (std::size_t comma = next_comma(list); comma != std::string_view::npos; comma = next_comma(list)) {
        list.remove_prefix(comma + 1);
        ++n;
    }
    return n;
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The literals a default may be: a quoted string without backslashes or its
// own quote inside, True, False, None, or a decimal int or float.
constexpr bool valid_default(std::string_view v) {
    if (v == "None" || v == "True" || v == "False") return true;
    if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"')) {
        if (v.back() != v.front()) return false;
        const std::string_view inner = v.substr(1, v.size() - 2);
        return inner.find('\\') == std::string_view::npos && inner.find(v.front()) == std::string_view::npos;
    }
    std::size_t i = 0;
    if (i < v.size() && v[i] == '-') ++i;
    const std::size_t first_digit = i;
    while (i < v.size() && is_digit(v[i])) ++i;
    if (i == first_digit) return false;
    if (i < v.size() && v[i] == '.') {
        ++i;
        while (i < v.size() && is_digit(v[i])) ++i;
    }
    if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
        ++i;
        if (i < v.size() && (v[i] == '-' || v[i] == '+')) ++i;
        const std::size_t exponent = i;
        while (i < v.size() && is_digit(v[i])) ++i;
        if (i == exponent) return false;
    }
    return i == v.size();
}

// Python's inspect reads a text signature as ASCII, so the docstring writes
// each non-ASCII character (in a string default) as its escape: \xNN, \uNNNN
// or \UNNNNNNNN. Calls emit(char) for every character of the result.
template <class Emit>
constexpr void escape_non_ascii(std::string_view utf8, Emit emit) {
    constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            emit(utf8[i++]);
            continue;
        }
        const std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        char32_t c = lead & (0x7F >> n);
        for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        const int digits = c < 0x100 ? 2 : c < 0x10000 ? 4 : 8;
        emit('\\');
        emit(digits == 2 ? 'x' : digits == 4 ? 'u' : 'U');
        for (int d = digits - 1; d >= 0; --d) emit(kHex[(c >> (4 * d)) & 15]);
    }
}

constexpr std::size_t escaped_size(std::string_view utf8) {
    std::size_t n = 0;
    escape_non_ascii(utf8, [&](char) { ++n; });
    return n;
}

template <std::size_t N>
struct Escaped {
    char text[N + 1]{};
    constexpr explicit Escaped(std::string_view utf8) {
        std::size_t at = 0;
        escape_non_ascii(utf8, [&](char c) { text[at++] = c; });
    }
    constexpr std::string_view view() const { return {text, N}; }
};

// True when every non-ASCII byte is inside quotes.
constexpr bool ascii_outside_quotes(std::string_view s) {
    char quote = 0;
    for (char c : s) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

template <Literal S>
struct Signature {
    static constexpr std::string_view text = S.view();
    static constexpr std::size_t open = text.find('(');
    static_assert(open != std::string_view::npos && text.back() == ')', "signature needs a parameter list");
    static constexpr std::string_view qualified = text.substr(0, open);       // "Rubric.parse"
    static constexpr std::size_t dot = qualified.rfind('.');
    static constexpr bool in_class = dot != std::string_view::npos;
    static constexpr std::string_view name = in_class ? qualified.substr(dot + 1) : qualified;
    static constexpr std::string_view list = text.substr(open + 1, text.size() - open - 2);
    static constexpr bool has_self = list.starts_with("$self");
    static constexpr bool is_static = in_class && !has_self;
    // The parameters that callers pass: the list without "$self".
    static constexpr std::string_view param_list = [] {
        if (!has_self) return list;
        const std::size_t comma = list.find(',');
        return comma == std::string_view::npos ? std::string_view{} : trim(list.substr(comma + 1));
    }();
    // Every entry, the bare "*" included.
    static constexpr std::size_t entry_count = count_entries(param_list);
    static constexpr auto entries = split_entries<entry_count>(param_list);
    static constexpr std::size_t star = [] {
        for (std::size_t i = 0; i < entry_count; ++i)
            if (entries[i] == "*") return i;
        return entry_count;
    }();
    static constexpr bool has_star = star < entry_count;
    static_assert(!has_star || star + 1 < entry_count, "a bare '*' needs keyword-only parameters after it");
    static constexpr std::size_t arity = entry_count - (has_star ? 1 : 0);
    // The first `positional` parameters may be passed by position.
    static constexpr std::size_t positional = star < arity ? star : arity;
    // Each parameter's name and its default's literal ("" when required).
    static constexpr auto split_params = [] {
        std::array<std::string_view, arity> names{}, defaults{};
        std::size_t at = 0;
        for (std::size_t i = 0; i < entry_count; ++i) {
            if (i == star) continue;
            const std::string_view e = entries[i];
            const std::size_t eq = e.find('=');
            names[at] = trim(e.substr(0, eq));
            defaults[at] = eq == std::string_view::npos ? std::string_view{} : trim(e.substr(eq + 1));
            ++at;
        }
        return std::pair{names, defaults};
    }();
    static constexpr auto params = split_params.first;
    static constexpr auto defaults = split_params.second;
    static_assert([] {
        for (std::size_t i = 0; i < arity; ++i) {
            if (params[i].empty() || params[i].find_first_of("*/") != std::string_view::npos) return false;
            if (!defaults[i].empty() && !valid_default(defaults[i])) return false;
            // As in Python: after a positional default, every positional has one.
            if (i > 0 && i < positional && defaults[i].empty() && !defaults[i - 1].empty()) return false;
        }
        return true;
    }(), "each parameter is a name, optionally '=' and a literal default; positional defaults come last");
    // Rows with a default or a keyword-only parameter bind as Python functions do.
    static constexpr bool pythonic = has_star || [] {
        for (std::string_view d : defaults)
            if (!d.empty()) return true;
        return false;
    }();
    static_assert(ascii_outside_quotes(text), "names in a signature are ASCII");
    // The method name, and the docstring: "{name}({list})\n--\n\n", in ASCII.
    static constexpr Zstring<name.size()> name_z{name};
    static constexpr std::string_view signature_block_tail = "\n--\n\n";
    static constexpr Escaped<escaped_size(list)> ascii_list{list};
    static constexpr Zstring<name.size() + ascii_list.view().size() + 2 + signature_block_tail.size()> doc_z{
        name, "(", ascii_list.view(), ")", signature_block_tail};
};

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

// ---------------------------------------------------------------------------
// Module initialisation: the owner-interpreter check, the cached module
// object, and the module body run once.

using ModuleBody = bool (*)(PyObject* module);
PyObject* init_module(PyModuleDef* def, ModuleBody body) noexcept;

}  // namespace kit
