"""Runs the real executables under Wine for the command-level tests, and, as a script, every unit test:

    python3 winerun.py <program.exe> [arguments...]

runs the program under Wine with Wine's standard output and error in a file, copied to this script's
own output as it grows, and ends with the program's exit code once the program has ended.

Why a file: Wine hands every process it starts (a console host a CREATE_NO_WINDOW child brings up, a
service) Wine's own Unix standard error, whatever Windows handles the process gets. A console host
that outlives its client then holds a pipe of the caller (CTest's, a test's) open for minutes, and the
caller, waiting for the pipe to close, hangs until its time limit. A file is never waited on.

The environment comes from CTest (tests/CMakeLists.txt): WINEPREFIX, ROZARUZE_RELEASE_EXE,
ROZARUZE_DEV_EXE, ROZARUZE_HELPERS, ROZARUZE_TESTDATA.
"""
import os
import shutil
import subprocess
import sys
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


def wine(*args, env=None, timeout=120, stdin=subprocess.DEVNULL, input=None):
    """Runs `wine args...` with its output in files (see above) and waits for the program alone;
    `input` (bytes), when given, is its standard input. Returns a CompletedProcess with the stdout
    and stderr bytes. TimeoutExpired after `timeout` seconds, the program ended."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, tempfile.TemporaryFile() as given:
        if input is not None:
            given.write(input)
            given.seek(0)
            stdin = given
        p = subprocess.Popen(["wine", *args], stdin=stdin, stdout=out, stderr=err, env=wine_env(env))
        try:
            code = p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(p.args, code, out.read(), err.read())


def run(exe, *args, env=None, timeout=120, stdin=subprocess.DEVNULL):
    """Runs exe with args under Wine; returns (exit code, stdout bytes)."""
    for attempt in range(2):
        p = wine(exe, *args, env=env, timeout=timeout, stdin=stdin)
        # Under heavy load Wine now and then fails to start a process and says so itself on
        # standard error (the program never ran); starting it once more tests the same thing.
        # Wine fault answered: a process start that fails inside Wine before the program runs (exit 1,
        # nothing written, Wine's own complaint on standard error). Seen under heavy load only, too
        # rarely to have been counted; the line printed below puts each time it fires in the test's log.
        if not (p.returncode == 1 and p.stdout == b"" and b"wine" in p.stderr.lower()) or attempt:
            return p.returncode, p.stdout
        print("winerun: Wine did not start %s (%r); once more" % (os.path.basename(exe), p.stderr[-200:]),
              file=sys.stderr)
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


def _run_program(args):
    """The script's road: the program's output is copied from its file as it grows, so a hang still
    shows what came before it."""
    with tempfile.TemporaryFile() as log:
        p = subprocess.Popen(["wine", *args], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        copied = 0
        while True:
            ended = p.poll() is not None
            log.seek(copied)
            piece = log.read()
            if piece:
                sys.stdout.buffer.write(piece)
                sys.stdout.buffer.flush()
                copied += len(piece)
            if ended:
                return p.returncode
            time.sleep(0.2)


if __name__ == "__main__":
    sys.exit(_run_program(sys.argv[1:]) if len(sys.argv) > 1 else 2)
