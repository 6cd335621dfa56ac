"""Allocation failures inside the module, FreeType's included, at every point
of a first font load, a first render and a first family render: each call
ends in its right result or MemoryError, and the next call draws the right
pixels.

A small preloaded library fails the n-th allocation made from the module's
own code or from FreeType's library (malloc, calloc, realloc and operator new
called from them; FreeType allocates through the module's memory functions),
so the interpreter's own allocations never fail. Each injection runs in a forked child, so that the
fonts a process keeps (the family fonts) are loaded afresh every time.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import rubric

SHIM = r"""
#include <dlfcn.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);

namespace {
std::atomic<long> left{-1};
char module[4096];

// Whether this allocation, made from `caller`, is the one to fail.
bool fails(void* caller) {
    if (left.load(std::memory_order_relaxed) < 0) return false;
    Dl_info info;
    if (!dladdr(caller, &info) || !info.dli_fname) return false;
    if (!std::strstr(info.dli_fname, module) && !std::strstr(info.dli_fname, "libfreetype")) return false;
    return left.fetch_sub(1, std::memory_order_relaxed) == 0;
}
}  // namespace

extern "C" {
// Fails the n-th allocation (n >= 0) from a file whose path contains `path`,
// or from FreeType's library, or none (n < 0). Returns how many were left of
// the previous arming.
long shim_arm(long n, const char* path) {
    std::strncpy(module, path, sizeof module - 1);
    return left.exchange(n);
}
void* malloc(std::size_t n) { return fails(__builtin_return_address(0)) ? nullptr : __libc_malloc(n); }
void* calloc(std::size_t n, std::size_t m) {
    return fails(__builtin_return_address(0)) ? nullptr : __libc_calloc(n, m);
}
void* realloc(void* p, std::size_t n) {
    return fails(__builtin_return_address(0)) ? nullptr : __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
}

void* operator new(std::size_t n) {
    if (fails(__builtin_return_address(0))) throw std::bad_alloc();
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (fails(__builtin_return_address(0))) throw std::bad_alloc();
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }
"""

# Run in an interpreter with the shim preloaded: sweeps each scenario and
# prints "scenario points bad" lines.
SWEEP = r"""
import ctypes, hashlib, os, sys
import rubric

shim = ctypes.CDLL(sys.argv[1])
shim.shim_arm.argtypes = [ctypes.c_long, ctypes.c_char_p]
shim.shim_arm.restype = ctypes.c_long
module = os.path.basename(rubric.__file__).encode()

def result(kind):
    fs = rubric.FontSystem.modern()
    if kind == "load":
        out = repr(fs.measure("§lA§r", 16.0)).encode()
    elif kind == "render":
        text = rubric.Rubric.parse("§6<Steve> §fhey §lnether§r!")
        out = rubric.render(fs, text, 96, 20, rubric.LayoutOptions(16.0).with_shadow(True)).data()
    else:
        out = rubric.render_family(fs, "Fire aspect II", 96, 16, 16.0, rubric.FontFamily.Enchanting).data()
    return hashlib.sha256(out).digest()

def injected(kind, n, expected):
    # 0: the right result or MemoryError, then the right result; 1: allocation n
    # was never reached; 2: anything else.
    code = 0
    shim.shim_arm(n, module)
    try:
        if result(kind) != expected:
            code = 2
    except MemoryError:
        pass
    except BaseException:
        code = 2
    reached = shim.shim_arm(-1, module) < 0
    if code == 0 and not reached:
        code = 1
    try:
        if result(kind) != expected:
            code = 2
    except BaseException:
        code = 2
    return code

def in_child(fn):
    pid = os.fork()
    if pid == 0:
        os._exit(fn())
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])

def reference(kind):
    # Computed in a child too: this process loads no font.
    read, write = os.pipe()
    def send():
        os.write(write, result(kind))
        return 0
    in_child(send)
    return os.read(read, 32)

for kind in ("load", "render", "family"):
    expected = reference(kind)
    points = bad = 0
    for n in range(100000):
        outcome = in_child(lambda: injected(kind, n, expected))
        if outcome == 1:
            break
        points += 1
        bad += outcome != 0
    print(kind, points, bad, flush=True)
"""


def build_shim(tmp_path):
    compiler = shutil.which("g++") or shutil.which("c++")
    if not compiler:
        pytest.skip("no C++ compiler to build the allocation shim")
    source = tmp_path / "shim.cpp"
    source.write_text(SHIM)
    shim = tmp_path / "shim.so"
    subprocess.run([compiler, "-O1", "-shared", "-fPIC", "-o", str(shim), str(source), "-ldl"], check=True)
    return shim


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer runtime owns malloc; the core tests inject failures there")
def test_every_allocation_failure_is_a_memory_error_and_the_next_call_draws(tmp_path):
    shim = build_shim(tmp_path)
    env = dict(os.environ, LD_PRELOAD=str(shim))
    out = subprocess.run([sys.executable, "-c", SWEEP, str(shim)], env=env, check=True, capture_output=True,
                         text=True, timeout=600).stdout
    results = {kind: (int(points), int(bad)) for kind, points, bad in (line.split() for line in out.splitlines())}
    assert set(results) == {"load", "render", "family"}
    for kind, (points, bad) in results.items():
        assert points > 10, (kind, points)
        assert bad == 0, (kind, points, bad)
