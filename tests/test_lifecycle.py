"""The module's life in a process: classes that cannot be altered, imports
from sub-interpreters, and a second interpreter run in an embedding program.

Whatever could crash the interpreter runs in a child process."""

import copy
import json
import os
import pathlib
import pickle
import shlex
import shutil
import subprocess
import sys
import sysconfig
import textwrap

import pytest

import rubric
import surface_model

CLASSES = surface_model.classes()


def run_python(code, **kwargs):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=120, **kwargs)


# ---------------------------------------------------------------------------
# Immutable classes.

def class_attributes():
    """(class, name) for every attribute a class defines, a few special
    methods it inherits, and a name it does not have."""
    out = []
    for cls in CLASSES:
        names = ["__new__", "__init__", "__repr__", "new_attribute"]
        names += [n for n in vars(cls) if not n.startswith("__")]
        out += [(cls, n) for n in dict.fromkeys(names)]
    return out


@pytest.mark.parametrize("cls,attr", class_attributes(), ids=lambda v: getattr(v, "__name__", v))
def test_no_class_attribute_can_be_set_or_deleted(cls, attr):
    before = vars(cls).get(attr)
    immutable = f"attribute of immutable type 'builtins.{cls.__name__}'$"
    with pytest.raises(TypeError, match=f"^cannot set '{attr}' {immutable}"):
        setattr(cls, attr, lambda *a: None)
    with pytest.raises(TypeError, match=immutable):
        delattr(cls, attr)
    assert vars(cls).get(attr) is before


def test_a_replaced_constructor_cannot_make_an_unconstructed_instance():
    # Before the classes were immutable this ended the interpreter with SIGSEGV.
    child = run_python("""
        import rubric
        try:
            rubric.FontSystem.__new__ = lambda cls: object.__new__(cls)
        except TypeError as e:
            print("refused:", e)
        try:
            print(rubric.FontSystem().measure("A", 16.0))
        except TypeError as e:
            print("refused:", e)
    """)
    assert (child.returncode, child.stdout) == (
        0, "refused: cannot set '__new__' attribute of immutable type 'builtins.FontSystem'\n"
           "refused: No constructor defined for FontSystem\n")


COPIES = [copy.copy, copy.deepcopy, lambda obj: pickle.loads(pickle.dumps(obj)),
          lambda obj: pickle.loads(pickle.dumps(obj, protocol=0))]
COPY_IDS = ["copy", "deepcopy", "pickle", "pickle-0"]


@pytest.mark.parametrize("make", [lambda obj: object.__new__(type(obj)), *COPIES],
                         ids=["object.__new__", *COPY_IDS])
@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_no_instance_without_its_constructor(cls, make):
    # Copies and pickles are made by the module itself (through __reduce__ and
    # rubric._rebuild) from a whole state; the builder has no state to copy.
    obj = surface_model.instance_of(cls)
    if make in COPIES and cls is not rubric.SpanBuilder:
        made = make(obj)
        assert type(made) is cls and surface_model.summary(made) == surface_model.summary(obj)
        return
    with pytest.raises(TypeError):
        make(obj)


@pytest.mark.parametrize("target", CLASSES, ids=lambda c: c.__name__)
def test_no_instance_changes_its_class(target):
    # Two classes of one layout size would let one native value be read as another.
    for cls in CLASSES:
        obj = surface_model.instance_of(cls)
        with pytest.raises(TypeError, match="^__class__ assignment only supported for mutable types"):
            obj.__class__ = target
        assert type(obj) is cls


# ---------------------------------------------------------------------------
# Sub-interpreters: 3.12's _xxsubinterpreters, 3.13's _interpreters.

SUBINTERPRETER_SCENARIO = """
    import json, sys
    try:
        import _interpreters as interpreters

        def create(isolated):
            return interpreters.create("isolated" if isolated else "legacy")

        def run(interp, code):
            failure = interpreters.run_string(interp, code)
            return None if failure is None else failure.msg
    except ImportError:
        import _xxsubinterpreters as interpreters

        def create(isolated):
            return interpreters.create(isolated=isolated)

        def run(interp, code):
            try:
                interpreters.run_string(interp, code)
            except interpreters.RunFailedError as e:
                return str(e).partition(": ")[2]
            return None

    USE = "import rubric; assert rubric.render(rubric.FontSystem.modern(), rubric.Rubric.parse('A'), 8, 8, " \\
          "rubric.LayoutOptions(8)).data() != bytes(256)"

    def main_import():
        sys.modules.pop("rubric", None)
        try:
            exec(USE, {})
        except ImportError as e:
            return str(e)
        return "imported"

    steps = []
    for step in sys.argv[1].split(","):
        kind, _, name = step.partition(":")
        if kind in ("isolated", "legacy"):
            globals()[name] = create(kind == "isolated")
            steps.append(run(globals()[name], USE) or "imported")
        elif kind == "destroy":
            interpreters.destroy(globals()[name])
            steps.append("destroyed")
        else:
            steps.append(main_import())
    print(json.dumps(steps))
"""

REFUSED = "module rubric does not support loading in subinterpreters"
OWNED = ("rubric does not support sub-interpreters: it can only be imported once per process, "
         "in the interpreter that first imported it")

# (steps, results on 3.12, results on 3.13 where they differ). CPython 3.13
# runs a single-phase module's init for a legacy sub-interpreter in the main
# interpreter, which then owns the module; 3.12 runs it in the sub-interpreter.
SUBINTERPRETER_CASES = [
    # A refused import leaves nothing behind (3.12 refuses after the module was made).
    ("isolated:a,main", [REFUSED, "imported"], None),
    ("isolated:a,destroy:a,main", [REFUSED, "destroyed", "imported"], None),
    # A legacy sub-interpreter owns the module until it is destroyed.
    ("legacy:a,main,legacy:b,destroy:a,main,legacy:c",
     ["imported", OWNED, OWNED, "destroyed", "imported", OWNED],
     [OWNED, "imported", OWNED, "destroyed", "imported", OWNED]),
    ("isolated:a,legacy:b,main,destroy:b,isolated:c,main",
     [REFUSED, "imported", OWNED, "destroyed", REFUSED, "imported"],
     [REFUSED, OWNED, "imported", "destroyed", REFUSED, "imported"]),
    ("main,isolated:a,legacy:b,main", ["imported", REFUSED, OWNED, "imported"], None),
]


@pytest.mark.parametrize("steps,on_312,on_313", SUBINTERPRETER_CASES)
def test_sub_interpreters(steps, on_312, on_313):
    child = subprocess.run([sys.executable, "-c", textwrap.dedent(SUBINTERPRETER_SCENARIO), steps],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    expected = on_312 if sys.version_info < (3, 13) or on_313 is None else on_313
    assert json.loads(child.stdout) == expected


# ---------------------------------------------------------------------------
# Embedding: Py_Initialize, import, Py_Finalize, twice in one process.

EMBEDDING_PROGRAM = r"""
#include <Python.h>

// Runs the script of argv[1] in two interpreters, one after the other.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    for (int run = 0; run < 2; ++run) {
        Py_Initialize();
        const int failed = PyRun_SimpleString(argv[1]);
        if (Py_FinalizeEx() < 0 || failed) return 10 + run;
    }
    return 0;
}
"""

# Class attributes, keyword binding (its interned names) and the types of
# results: each must belong to the interpreter that runs the script.
EMBEDDED_SCRIPT = """
import rubric
fs = rubric.FontSystem.modern()
image = rubric.render(font_system=fs, text=rubric.Rubric.parse("A"), width=8, height=8,
                      options=rubric.LayoutOptions(size=8).with_shadow(True))
print(rubric.Rubric.parse(text="\u00a7cHi").concat(other=rubric.Rubric.parse("!")).plain_text(),
      rubric.FontFamily.Minecraft, fs.measure("A", size=16.0), type(image) is rubric.RenderResult,
      any(image.data()), flush=True)
"""


def without_sanitizer(env):
    """The environment without a preloaded sanitizer runtime (the sanitizer
    pass preloads it into every child), for the compiler."""
    return {k: v for k, v in env.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS")}


def compile_embedding_program(tmp_path):
    """The program's path, or None without a C compiler."""
    cc = shlex.split(sysconfig.get_config_var("CC") or "cc")
    if not shutil.which(cc[0]):
        cc = [shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")]
    if cc[0] is None:
        return None
    source, program = tmp_path / "embed.c", tmp_path / "embed"
    source.write_text(EMBEDDING_PROGRAM)
    libdir = sysconfig.get_config_var("LIBDIR")
    version = sysconfig.get_config_var("LDVERSION")
    build = subprocess.run([*cc, str(source), "-o", str(program), f"-I{sysconfig.get_paths()['include']}",
                            f"-L{libdir}", f"-Wl,-rpath,{libdir}", f"-lpython{version}",
                            *sysconfig.get_config_var("LIBS").split(), *sysconfig.get_config_var("SYSLIBS").split()],
                           capture_output=True, text=True, env=without_sanitizer(os.environ))
    assert build.returncode == 0, build.stderr
    return program


def test_a_second_interpreter_in_one_process_imports_afresh(tmp_path):
    # Before, the second run's import returned the first run's module, its
    # attributes set to None by Py_Finalize.
    program = compile_embedding_program(tmp_path)
    if program is None:
        pytest.skip("no C compiler")
    site = pathlib.Path(rubric.__file__).parent.parent
    child = subprocess.run([str(program), EMBEDDED_SCRIPT], capture_output=True, text=True, timeout=120,
                           env={**os.environ, "PYTHONPATH": str(site)})
    assert (child.returncode, child.stdout) == (0, "Hi! FontFamily.Minecraft 8.0 True True\n" * 2), child.stderr


# ---------------------------------------------------------------------------
# Booleans: Python's, and NumPy's own bool type only.

def test_only_numpys_own_bool_type_passes_for_a_bool():
    child = run_python("""
        import sys, rubric
        results = []
        for name in ("numpy.bool", "numpy.bool_"):
            impostor = type(name, (), {"__bool__": lambda self: True})()
            try:
                rubric.LayoutOptions(16).with_shadow(impostor)
                results.append("accepted")
            except TypeError as e:
                results.append(str(e))
        print(results, "numpy" in sys.modules)
    """)
    assert child.returncode == 0, child.stderr
    assert child.stdout == ("[\"argument 'shadow': 'numpy.bool' object cannot be converted to 'bool'\", "
                            "\"argument 'shadow': 'numpy.bool_' object cannot be converted to 'bool'\"] False\n")
