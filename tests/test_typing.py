"""The shipped stubs describe the built module exactly."""

import os
import pathlib
import subprocess
import sys

import pytest

import rubric


def test_typing_marker_is_installed():
    # The stubs next to it are checked, and found, by stubtest below.
    assert (pathlib.Path(rubric.__file__).parent / "py.typed").is_file()


def test_stubtest_finds_no_difference(tmp_path):
    pytest.importorskip("mypy")
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", "rubric"], capture_output=True, text=True,
                            cwd=tmp_path, env={**os.environ, "MYPY_CACHE_DIR": str(tmp_path / "cache")})
    assert result.returncode == 0, result.stdout + result.stderr
