"""How the module presents itself and how every call binds its arguments."""

import inspect
import tomllib
import weakref
from pathlib import Path

import pytest

import rubric
from helpers import raises_exactly

TEXT_NAMES = [
    "Rubric", "SpanBuilder", "Span", "Color", "Style",
    "strip_codes", "count_visible_chars", "named_colors",
]


def test_module_contents_in_registration_order():
    assert rubric.__all__[: len(TEXT_NAMES)] == TEXT_NAMES
    assert all(hasattr(rubric, name) for name in rubric.__all__)
    assert rubric.__doc__ == ""
    assert not hasattr(rubric, "FaultException")


def test_version_is_the_one_in_pyproject():
    pyproject = tomllib.loads((Path(__file__).resolve().parents[1] / "pyproject.toml").read_text())
    assert rubric.__version__ == pyproject["project"]["version"]
    assert "__version__" not in rubric.__all__


@pytest.mark.parametrize("name", ["Rubric", "SpanBuilder", "Span", "Color", "Style"])
def test_class_naming_and_instance_rules(name):
    cls = getattr(rubric, name)
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == name
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert "__dict__" not in dir(cls)


@pytest.mark.parametrize("name", ["strip_codes", "count_visible_chars", "named_colors", "load_lang"])
def test_function_naming(name):
    fn = getattr(rubric, name)
    assert fn.__module__ == "rubric"
    assert fn.__self__ is rubric


def test_instances_have_no_dict_no_weakref_and_read_only_attributes():
    r = rubric.Rubric.parse("§cHi")
    span = r.spans()[0]
    with pytest.raises(TypeError):
        weakref.ref(r)
    for obj, attr in [(span, "text"), (span, "other"), (span.style, "bold"), (r, "x")]:
        with pytest.raises(AttributeError):
            setattr(obj, attr, 1)


def test_identity_equality_and_hashing():
    a, b = rubric.Rubric.parse("x"), rubric.Rubric.parse("x")
    assert a != b and a == a
    assert hash(a) != hash(b)
    span = a.spans()[0]
    assert span.style is not span.style
    assert a.spans()[0] is not a.spans()[0]


@pytest.mark.parametrize("name", ["Span", "Color", "Style", "SpanBuilder"])
def test_classes_without_constructor(name):
    with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
        getattr(rubric, name)()


SIGNATURES = [
    (rubric.Rubric, "()"),
    (rubric.Rubric.parse, "(text)"),
    (rubric.Rubric.parse_json, "(json)"),
    (rubric.Rubric.plain_text, "($self)"),
    (rubric.Rubric.concat, "($self, other)"),
    (rubric.Rubric.span, "($self, text)"),
    (rubric.SpanBuilder.color, "($self, color)"),
    (rubric.SpanBuilder.build, "($self)"),
    (rubric.Color.to_hex, "($self)"),
    (rubric.strip_codes, "(text)"),
    (rubric.count_visible_chars, "(text)"),
    (rubric.named_colors, "()"),
    (rubric.load_lang, "(*sources, language='en_us')"),
]


@pytest.mark.parametrize("obj,signature", SIGNATURES)
def test_text_signatures(obj, signature):
    assert obj.__text_signature__ == signature
    inspect.signature(obj)  # parseable


def test_docstring_is_the_signature_block():
    assert rubric.Rubric.parse.__doc__ is None  # the body after the block is empty
    assert rubric.Rubric.__doc__ == ""


BINDING_ERRORS = [
    (lambda: rubric.Rubric(1), "Rubric.__new__() takes 0 positional arguments but 1 was given"),
    (lambda: rubric.Rubric(1, 2), "Rubric.__new__() takes 0 positional arguments but 2 were given"),
    (lambda: rubric.Rubric(x=1), "Rubric.__new__() got an unexpected keyword argument 'x'"),
    (lambda: rubric.Rubric.parse(), "Rubric.parse() missing 1 required positional argument: 'text'"),
    (lambda: rubric.Rubric.parse("a", "b"),
     "Rubric.parse() takes 1 positional arguments but 2 were given"),
    (lambda: rubric.Rubric.parse("a", text="b"),
     "Rubric.parse() got multiple values for argument 'text'"),
    (lambda: rubric.Rubric.parse(txt="b"), "Rubric.parse() got an unexpected keyword argument 'txt'"),
    # Keywords are checked in the order given, before missing parameters.
    (lambda: rubric.Rubric.parse(zz=1, text="a"),
     "Rubric.parse() got an unexpected keyword argument 'zz'"),
    (lambda: rubric.Rubric().concat(), "Rubric.concat() missing 1 required positional argument: 'other'"),
    (lambda: rubric.strip_codes(), "strip_codes() missing 1 required positional argument: 'text'"),
    (lambda: rubric.strip_codes("a", "b"), "strip_codes() takes 1 positional arguments but 2 were given"),
    (lambda: rubric.strip_codes(5), "argument 'text': 'int' object cannot be converted to 'str'"),
    (lambda: rubric.strip_codes(text=b"x"), "argument 'text': 'bytes' object cannot be converted to 'str'"),
    (lambda: rubric.Rubric().concat("x"), "argument 'other': 'str' object cannot be converted to 'Rubric'"),
    (lambda: rubric.Rubric().concat(other=rubric.Rubric.parse("a").spans),
     "argument 'other': 'builtin_function_or_method' object cannot be converted to 'Rubric'"),
    (lambda: rubric.Rubric().span(None), "argument 'text': 'NoneType' object cannot be converted to 'str'"),
]


@pytest.mark.parametrize("call,message", BINDING_ERRORS)
def test_binding_errors(call, message):
    raises_exactly(call, TypeError, message)


def test_conversion_error_keeps_the_original_as_cause():
    with pytest.raises(TypeError) as info:
        rubric.Rubric.parse(5)
    cause = info.value.__cause__
    assert type(cause) is TypeError
    assert str(cause) == "'int' object cannot be converted to 'str'"


def test_methods_without_parameters_refuse_arguments():
    with pytest.raises(TypeError, match="takes no arguments"):
        rubric.Rubric().plain_text(1)
    with pytest.raises(TypeError):
        rubric.named_colors(1)


def test_keywords_and_static_methods_on_instances():
    assert rubric.Rubric.parse(text="§ca").plain_text() == "a"
    assert rubric.Rubric().parse("b").plain_text() == "b"
    assert rubric.Rubric().concat(other=rubric.Rubric.parse("c")).plain_text() == "c"
    assert rubric.strip_codes(text="§ax") == "x"


class Text(str):
    pass


def test_text_arguments():
    assert rubric.strip_codes(Text("§cA")) == "A"
    with pytest.raises(UnicodeEncodeError):
        rubric.Rubric.parse("a\ud800")
    with pytest.raises(UnicodeEncodeError):
        rubric.strip_codes("\udfff")


def test_import_from_a_sub_interpreter_fails(capfd):
    testcapi = pytest.importorskip("_testcapi")
    assert testcapi.run_in_subinterp("import rubric") == -1
    assert "does not support sub-interpreters" in capfd.readouterr().err
    assert rubric.Rubric.parse("§cstill works").plain_text() == "still works"
