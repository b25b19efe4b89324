"""Runs the real executables under Wine for the command-level tests.

The environment comes from CTest (tests/CMakeLists.txt): WINEPREFIX, ROZARUZE_RELEASE_EXE,
ROZARUZE_DEV_EXE, ROZARUZE_HELPERS, ROZARUZE_TESTDATA.
"""
import os
import shutil
import subprocess
import tempfile
import time

RELEASE_EXE = os.environ.get("ROZARUZE_RELEASE_EXE", "")
DEV_EXE = os.environ.get("ROZARUZE_DEV_EXE", "")
HELPERS = os.environ.get("ROZARUZE_HELPERS", "")


def wine_env(extra=None):
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"):
        env.pop(k, None)
    if extra:
        env.update(extra)
    return env


def run(exe, *args, env=None, timeout=120, stdin=subprocess.DEVNULL):
    """Runs exe with args under Wine; returns (exit code, stdout bytes)."""
    for attempt in range(2):
        p = subprocess.run(["wine", exe, *args], stdin=stdin, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=wine_env(env), timeout=timeout)
        # Under heavy load Wine now and then fails to start a process and says so itself on
        # standard error (the program never ran); starting it once more tests the same thing.
        if not (p.returncode == 1 and p.stdout == b"" and b"wine" in p.stderr.lower()) or attempt:
            return p.returncode, p.stdout
        time.sleep(2)


def run_window(exe, *args, env=None, timeout=120):
    """Runs the window road with "-multi -snapshot <file>" before the arguments (an option takes the
    next element as its value); returns (exit code, stdout bytes, whether the snapshot was written)."""
    with ScratchDir() as d:
        path = os.path.join(d, "s.bmp")
        code, out = run(exe, "-multi", "-snapshot", winpath(path), *args, env=env, timeout=timeout)
        return code, out, os.path.exists(path)


def winpath(path):
    """A Linux path as the Windows programs see it (drive Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def tools_module(name):
    """A python module of the project's tools/ folder (the QND1 opener)."""
    import importlib
    import sys
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
    if folder not in sys.path:
        sys.path.insert(0, folder)
    return importlib.import_module(name)


def helper(name, extension=".exe"):
    return os.path.join(HELPERS, name + extension)


class ScratchDir:
    """A temporary folder on the Linux side, removed afterwards."""

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="rozaruze-cli-")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
