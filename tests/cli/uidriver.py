"""The program's window driven through the helper ui_driver.exe (tests/helpers/ui_driver.cpp).

The driver starts the program as its Windows child, so the test's LOCALAPPDATA, TMP, TEMP and
ROZARUZE_PS_STANDIN reach it (Wine ignores some of them when set on the Linux side).
"""
import os
import subprocess
import sys
import tempfile
import time

import bmp
from winerun import RELEASE_EXE, ScratchDir, helper, wine_env, winpath

WM_COMMAND = 0x0111
WM_SYSCOMMAND = 0x0112
WM_ENDSESSION = 0x0016
SC_CLOSE = 0xF060
IDOK = 1
IDCANCEL = 2
IDYES = 6
IDNO = 7


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append({"t": "\t", "r": "\r", "n": "\n", "\\": "\\"}.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


class DriverError(Exception):
    pass


class Driver:
    """One run of the program under the driver; use as a context manager."""

    def __init__(self, exe, *args, env=None, timeout=120):
        settings = []
        for name, value in (env or {}).items():
            settings += ["--env", f"{name}={value}"]
        # Wine's own messages are kept for a failing test to show.
        self.errors = tempfile.TemporaryFile()
        # The program's Wine writes on this standard error too. Wine's diagnostics for the user stay on
        # whatever else is off: the one that ends a process whose thread cannot reach the X server
        # ends it with 1, the program's own failure code, and says so only there.
        wine_settings = wine_env()
        wine_settings["WINEDEBUG"] = wine_settings.get("WINEDEBUG", "-all") + ",err+winediag"
        self.proc = subprocess.Popen(["wine", helper("ui_driver"), *settings, "--", exe, *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.errors,
                                     env=wine_settings)
        self.timeout = timeout
        try:
            first = self._line()
        except DriverError:
            first = "error the driver ended"
        if not first.startswith("started "):
            self.proc.stdin.close()
            self.proc.wait(timeout=60)
            self.proc.stdout.close()
            self.errors.close()
            raise DriverError(first)
        self.pid = int(first.split()[1])

    def _line(self):
        line = self.proc.stdout.readline().decode("utf-8")
        if not line:
            raise DriverError("the driver ended")
        return line.rstrip("\n")

    def ask(self, command):
        """Sends one command; returns the reply after "ok" (raises on "error")."""
        self.proc.stdin.write((command + "\n").encode("utf-8"))
        self.proc.stdin.flush()
        reply = self._line()
        if reply == "ok":
            return ""
        if reply.startswith("ok "):
            return reply[3:]
        raise DriverError(f"{command}: {reply}")

    def wait_window(self, ms=30000):
        return self.ask(f"wait-window {ms}")

    def text(self, control_id):
        return unescape(self.ask(f"text {control_id}"))

    def title(self):
        return unescape(self.ask("title"))

    def state(self, control_id):
        return dict(kv.split("=") for kv in self.ask(f"state {control_id}").split())

    def items(self, control_id):
        parts = self.ask(f"items {control_id}").split("\t")
        return [unescape(p) for p in parts[1:]]

    def selection(self, control_id):
        return int(self.ask(f"selection {control_id}"))

    def send(self, msg, wparam=0, lparam=0):
        return int(self.ask(f"send {msg} {wparam} {lparam}"))

    def post(self, msg, wparam=0, lparam=0):
        self.ask(f"post {msg} {wparam} {lparam}")

    def dialog(self, ms=10000):
        return unescape(self.ask(f"dialog {ms}"))

    def dialog_texts(self):
        return [unescape(t) for t in self.ask("dialog-texts").split("\t")[1:]]

    def dialog_click(self, control_id):
        self.ask(f"dialog-click {control_id}")

    def close(self):
        self.post(WM_SYSCOMMAND, SC_CLOSE, 0)

    def message_box(self, ms=10000):
        """(caption, message text) of the program's message box, which dialog_click then answers."""
        caption, _, text = self.ask(f"message-box {ms}").partition("\t")
        return unescape(caption), unescape(text)

    def set_check(self, control_id, checked):
        self.ask(f"set-check {control_id} {1 if checked else 0}")

    def clipboard(self):
        return unescape(self.ask("clipboard"))

    def default_name(self, minutes=0):
        """exporter::DefaultFileName for this computer, the local time moved by minutes."""
        return unescape(self.ask(f"default-name {minutes}"))

    def dialog_set_edit(self, control_id, text):
        """Types a text (no spaces) into the dialog's edit field; returns what it held before."""
        return unescape(self.ask(f"dialog-set-edit {control_id} {text}"))

    def end_explorer(self):
        """Ends the Explorer windows the program opened (its own child processes); their count."""
        return int(self.ask("end-explorer"))

    def answers(self, ms):
        """(whether the window answered a message within ms, the milliseconds it took)."""
        answered, elapsed = self.ask(f"answers {ms}").split()
        return answered == "1", int(elapsed)

    def prop(self, name):
        """The main window's property of that name as a number (0 when it has none)."""
        return int(self.ask(f"prop {name}"))

    def event_wait(self, name, ms):
        """Waits for the named event; raises DriverError when it is not set in time."""
        self.ask(f"event-wait {name} {ms}")

    def event_set(self, name):
        self.ask(f"event-set {name}")

    def wait_exit(self, ms=None):
        """(exit code, the program's standard output as bytes)."""
        reply = self.ask(f"wait-exit {ms if ms is not None else self.timeout * 1000}")
        code, _, output = reply.partition(" ")
        return int(code), bytes.fromhex(output)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            try:
                # A test that failed half-way leaves the program running: end it.
                self.ask("wait-exit 0")
            except DriverError:
                try:
                    self.ask("kill")
                except DriverError:
                    pass
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=90)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        if not self.proc.stdin.closed:
            self.proc.stdin.close()
        self.errors.close()

    def wine_messages(self):
        """What Wine wrote on standard error so far, less its note on the missing 32-bit part."""
        self.errors.seek(0)
        lines = self.errors.read().decode("utf-8", "replace").splitlines()
        return "\n".join(line for line in lines if not any(
            word in line for word in ("wine32", "multiarch", "dpkg --add-architecture", "wine32:i386")))


def logs_folder(local_app_data):
    return os.path.join(local_app_data, "RoZaruze", "logs")


def snapshot_dir():
    """build/release/snapshots: every snapshot the window tests take, as PNG, for people to look at."""
    return os.path.join(os.path.dirname(RELEASE_EXE), "snapshots")


# The program's own exit codes (app/cmdline.h); a crash ends it with an NTSTATUS of 0xC0000000 or more.
PROGRAM_EXIT_CODES = (0, 1, 2)


def take_snapshot(exe, *args, keep_as=None, env=None):
    """Runs the window with "-multi", the arguments and "-snapshot" under a fresh LOCALAPPDATA.

    Returns (exit code, output, the snapshot or None, the files left in the logs folder).
    """
    return timed_snapshot(exe, *args, keep_as=keep_as, env=env)[:4]


def wine_ended(code, said):
    """Whether Wine, not the program, ended a run: a small code the program never returns, or 1 (the
    program's own failure code, which it ends with silently) beside Wine's complaint on standard error.
    Under heavy load Wine now and then ends a process so (a client that loses the Wine server or the X
    server); the program did not end through its own road. A crash (NTSTATUS of 0xC0000000 or more)
    is the program's."""
    if code >= 0xC0000000:
        return False
    return code not in PROGRAM_EXIT_CODES or (code == 1 and bool(said))


def timed_snapshot(exe, *args, keep_as=None, env=None, timeout=120):
    """take_snapshot's result and the seconds of the run it comes from. A run that Wine ended
    (wine_ended) is started once more, said on standard error; rare: it did not fire in a whole loaded
    suite run. The program gets `timeout` seconds to end."""
    for attempt in range(2):
        began = time.monotonic()
        result = _snapshot_once(exe, args, keep_as, env, timeout)
        seconds = time.monotonic() - began
        code, said = result[0], result[4]
        if attempt or not wine_ended(code, said):
            return result[:4] + (seconds,)
        print(f"take_snapshot: exit code {code} came from Wine, not the program; Wine said: {said or '(nothing)'}; "
              "running it once more", file=sys.stderr)
        time.sleep(2)


def _snapshot_once(exe, args, keep_as, env, timeout):
    with ScratchDir() as d:
        local = os.path.join(d, "local")
        os.mkdir(local)
        path = os.path.join(d, "s.bmp")
        settings = {"LOCALAPPDATA": winpath(local)}
        settings.update(env or {})
        with Driver(exe, "-multi", *args, "-snapshot", winpath(path), env=settings, timeout=timeout) as driver:
            code, out = driver.wait_exit()
            said = driver.wine_messages()
        shot = bmp.Snapshot(path) if os.path.exists(path) else None
        if shot and keep_as:
            shot.save_png(os.path.join(snapshot_dir(), keep_as + ".png"))
        logs = logs_folder(local)
        left = sorted(os.listdir(logs)) if os.path.isdir(logs) else []
        return code, out, shot, left, said
