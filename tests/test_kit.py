"""Rows of the binding kit with defaults and keyword-only parameters bind as
Python functions of the same signatures do: same results, same TypeErrors,
same signatures. The rows live in a probe module (tests/kit_probe.cpp) built
from the kit alone; each native function returns what it received."""

import importlib.util
import inspect
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]


@pytest.fixture(scope="module")
def probe(tmp_path_factory):
    cxx = shutil.which("c++") or shutil.which("g++")
    if cxx is None:
        pytest.skip("building the probe module needs a C++ compiler")
    out = tmp_path_factory.mktemp("kit") / ("_kit_probe" + sysconfig.get_config_var("EXT_SUFFIX"))
    # Under the sanitizer pass (its runtime preloaded) the probe is built with
    # the sanitizers too, as the module is; the compiler itself runs without.
    env = dict(os.environ)
    sanitized = "libasan" in env.pop("LD_PRELOAD", "")
    flags = ["-fsanitize=address,undefined", "-fno-sanitize=null,nonnull-attribute,returns-nonnull-attribute",
             "-fno-sanitize-recover=all", "-g"] if sanitized else []
    kit_sources = sorted(str(p) for p in (ROOT / "bindings/python/src").glob("kit_*.cpp"))
    build = subprocess.run(
        [cxx, "-std=c++20", "-O1", "-shared", "-fPIC", "-Wall", "-Wextra", "-Werror", *flags,
         "-I" + sysconfig.get_paths()["include"], f"-I{ROOT / 'src'}", f"-I{ROOT / 'bindings/python/src'}",
         str(ROOT / "tests/kit_probe.cpp"), *kit_sources, "-o", str(out)],
        capture_output=True, text=True, env=env)
    assert build.returncode == 0, build.stderr
    sys.path.insert(0, str(out.parent))
    try:
        return importlib.import_module("_kit_probe")
    finally:
        sys.path.remove(str(out.parent))


# The Python twins of the probe's rows. The kit counts no `self` in its
# messages, so the method and the constructor are twinned by plain functions
# under the qualified names the kit uses.
def options(text, *, char="§", sep=", ", hex=True, name=None):
    return (text, char, sep, hex, name)


def mixed(a, b=7, *, c, d=-2.5):
    return (a, b, c, d)


def only(*, x):
    return x


def _named(fn, qualname):
    fn.__qualname__ = qualname
    return fn


def probe_new(a, *, b=True):
    return (a, (a, b))


def probe_get(*, twice=False):
    return (6 if twice else 3, False)


_named(probe_new, "Probe.__new__")
_named(probe_get, "Probe.get")

CALLS = {
    "options": [
        ((), {}), (("a",), {}), (("a", "b"), {}), (("a", "b", "c"), {"hex": False, "sep": "-"}),
        ((), {"text": "t", "char": "&"}), (("a",), {"text": "b"}), (("a",), {"zzz": 1}),
        (("a",), {"name": "n", "hex": False}), (("a",), {"name": None}), (("a", "b"), {"zzz": 1}),
    ],
    "mixed": [
        ((), {}), ((1,), {}), ((1, 2, 3), {}), ((1, 2, 3), {"c": 4}), ((1, 2, 3), {"c": 4, "d": 0.5}),
        ((1,), {"c": 2, "a": 3}), ((), {"c": 1}), ((1,), {"c": 2, "zzz": 1}), ((1,), {"c": 2}),
        ((1, 2), {"c": 3, "d": 0.25}), ((), {"b": 1, "a": 2, "c": 3}),
    ],
    "only": [((), {}), ((1,), {}), ((1,), {"x": 2}), ((), {"x": 5}), ((), {"x": 5, "y": 6})],
}


def outcome(fn, args, kwargs, describe=lambda value: value):
    try:
        return ("ok", describe(fn(*args, **kwargs)))
    except TypeError as e:
        return ("TypeError", str(e))


@pytest.mark.parametrize("name, args, kwargs",
                         [(name, a, k) for name, calls in CALLS.items() for a, k in calls])
def test_functions_bind_as_python_functions(probe, name, args, kwargs):
    assert outcome(getattr(probe, name), args, kwargs) == outcome(globals()[name], args, kwargs)


@pytest.mark.parametrize("args, kwargs", [
    ((3,), {}), ((3,), {"b": False}), ((), {"a": 3, "b": False}), ((), {}), ((3, False), {}),
    ((3, False), {"b": True}), ((), {"b": False}), ((3,), {"c": 1}),
])
def test_constructor_binds_as_a_python_function(probe, args, kwargs):
    def describe(p):
        return (p.a, p.get())

    assert outcome(probe.Probe, args, kwargs, describe) == outcome(probe_new, args, kwargs)


@pytest.mark.parametrize("args, kwargs", [
    ((), {}), ((), {"twice": True}), ((True,), {}), ((True,), {"twice": True}), ((), {"zzz": 1}),
])
def test_method_binds_as_a_python_function(probe, args, kwargs):
    p = probe.Probe(3, b=False)
    assert outcome(p.get, args, kwargs) == outcome(probe_get, args, kwargs)


def test_signatures_show_the_defaults(probe):
    # inspect reads text signatures as ASCII: the non-ASCII default is escaped.
    assert probe.options.__text_signature__ == "(text, *, char='\\xa7', sep=', ', hex=True, name=None)"
    for native, twin in [(probe.options, options), (probe.mixed, mixed), (probe.only, only),
                         (probe.Probe, probe_new), (probe.Probe(1).get, probe_get)]:
        assert inspect.signature(native) == inspect.signature(twin)


def test_argument_errors_name_the_keyword_only_parameter(probe):
    with pytest.raises(TypeError, match=r"^argument 'hex': 'int' object cannot be converted to 'bool'$"):
        probe.options("a", hex=1)
    with pytest.raises(TypeError, match=r"^argument 'name': 'int' object cannot be converted to 'str'$"):
        probe.options("a", name=1)
