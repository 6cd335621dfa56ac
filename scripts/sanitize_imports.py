"""pytest plugin for scripts/sanitize.sh: imports the third-party packages
that the tests use and that keep allocations they never free (numpy's
extension modules build tuples and type objects at import that no longer have
an owner when the interpreter exits), with LeakSanitizer told to ignore what
is allocated meanwhile. rubric is not imported here: everything it allocates
stays checked.
"""

import ctypes
import importlib

THIRD_PARTY = ("numpy",)


def pytest_configure(config):
    runtime = ctypes.CDLL(None)
    try:
        disable, enable = runtime.__lsan_disable, runtime.__lsan_enable
    except AttributeError:  # not running under the sanitizer runtime
        return
    disable()
    try:
        for name in THIRD_PARTY:
            try:
                importlib.import_module(name)
            except ImportError:
                pass
    finally:
        enable()
