"""pytest plugin for scripts/sanitize.sh: LeakSanitizer looks away from the
third-party code that keeps allocations it never frees.

- The packages the tests import that hold such allocations from their import
  on (numpy's extension modules build tuples and type objects at import that
  no longer have an owner when the interpreter exits) are imported here with
  LSan told to ignore what is allocated meanwhile.
- Tests that drive a Dask cluster (tests/test_dask.py) are left out of the
  sanitizer pass: distributed's threads allocate objects and strings in the
  client process that outlive it, and LSan can only look away from the
  thread that asks it to. The rubric calls in that pipeline are ones the rest
  of the suite makes with LSan watching (the objects crossing processes are
  pickled by tests/test_conventions.py's process pool too), and
  tests/test_reference_leaks.py counts their objects. Dask itself is imported
  with the packages above, since collecting that file imports it.

rubric is not imported here: everything it allocates elsewhere stays checked.
"""

import ctypes
import importlib

THIRD_PARTY = ("numpy", "dask.bag", "distributed")
LEFT_OUT_MODULES = ("test_dask",)


def lsan_switches():
    """(disable, enable) of the sanitizer runtime, or None without it."""
    runtime = ctypes.CDLL(None)
    try:
        return runtime.__lsan_disable, runtime.__lsan_enable
    except AttributeError:  # not running under the sanitizer runtime
        return None


def pytest_configure(config):
    switches = lsan_switches()
    if switches is None:
        return
    disable, enable = switches
    disable()
    try:
        for name in THIRD_PARTY:
            try:
                importlib.import_module(name)
            except ImportError:
                pass
    finally:
        enable()


def pytest_collection_modifyitems(config, items):
    if lsan_switches() is None:
        return
    left_out = [item for item in items if item.module.__name__ in LEFT_OUT_MODULES]
    if left_out:
        config.hook.pytest_deselected(items=left_out)
        items[:] = [item for item in items if item not in left_out]
