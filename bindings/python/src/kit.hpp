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
//     // pickling, in a class's method table (see kit_pickle.hpp)
//     kit::reduce<&state, &from_state>()
//
// Method rows go in a PyMethodDef table ending with kit::kEndMethods, getter
// rows in a PyGetSetDef table ending with kit::kEndGetSet; a class gets them
// as .methods and .getset of its parts (kit::add_class, in kit_class.hpp).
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
//
// The kit's parts, in the order they rely on each other (each includes the
// parts it relies on; users include this header):
//   kit_errors.hpp     the exceptions a body raises, PythonErrorSet, trap()
//   kit_module.hpp     module members, init_module
//   kit_class.hpp      KIT_CLASS, instances and their borrows, add_class
//   kit_signature.hpp  text signatures, parsed at compile time
//   kit_bind.hpp       arguments bound to parameters, the binding TypeErrors
//   kit_convert.hpp    Arg<T> converters, to_python
//   kit_rows.hpp       def, getter, constructor, add_function, special methods
//   kit_buffer.hpp     the buffer row
//   kit_pickle.hpp     the reduce row and the rebuild registry
// kit_internal.hpp is shared by the parts' sources alone.
#pragma once

#include "kit_errors.hpp"
#include "kit_module.hpp"
#include "kit_class.hpp"
#include "kit_signature.hpp"
#include "kit_bind.hpp"
#include "kit_convert.hpp"
#include "kit_rows.hpp"
#include "kit_buffer.hpp"
#include "kit_pickle.hpp"
