"""Program entry: exit codes, refusal lines, the .old clean-up, the -updated wait, and where system DLLs
come from."""
import os
import shutil
import subprocess
import time
import unittest

from netserver import Reply, ScriptedServer
from winerun import DEV_EXE, RELEASE_EXE, ScratchDir, helper, run, run_window, wine, wine_env, winpath

FLEETID_REFUSED = "-fleetid 只在開發版有效\r\n".encode("utf-8")
FLEETURL_REFUSED = ("-fleeturl 只在開發版有效，只接受本機位址，而且要帶 -fleetkey <32 bytes 的 base64 公鑰>"
                    "\r\n").encode("utf-8")

# The only DLLs the executables may import statically: Windows 10 and 11 load their KnownDLLs (the
# registry key Session Manager\KnownDLLs) and ntdll from System32 whatever folder the program runs
# from; comctl32 6 is bound through the manifest's side-by-side dependency.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll", "gdi32.dll",
    "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll",
    "nsi.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll",
    "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll",
}
SIDE_BY_SIDE_DLLS = {"comctl32.dll"}

# System DLLs outside KnownDLLs that the program reaches through its System32-only loader, each with a
# run that really loads it (a planted copy of a name no run asks for would prove nothing). version.dll is
# left out: Wine's own ole32 and shell32 import it and, unlike Windows, resolve it beside the program.
LOADER_RUNS = {
    "qnpacktest": ["bcrypt"],
    "upload": ["winhttp", "bcrypt", "pdh"],
    "window": ["uxtheme", "dwmapi", "wevtapi", "tbs", "cfgmgr32", "pdh"],
}
LOADER_DLLS = sorted({name for names in LOADER_RUNS.values() for name in names})
RECIPIENT_KEY = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"  # RFC 7748, section 6.1


def static_imports(exe):
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe],
                         stdout=subprocess.PIPE, check=True, text=True).stdout
    return {line.split(":", 1)[1].strip().lower() for line in out.splitlines()
            if line.strip().startswith("DLL Name:")}


class Executable(unittest.TestCase):
    def test_is_a_static_gui_pe32plus_with_manifest_and_version(self):
        for exe in (RELEASE_EXE, DEV_EXE):
            data = open(exe, "rb").read()
            pe = int.from_bytes(data[0x3C:0x40], "little")
            self.assertEqual(data[pe:pe + 4], b"PE\0\0")
            self.assertEqual(int.from_bytes(data[pe + 4:pe + 6], "little"), 0x8664)  # x86-64
            opt = pe + 24
            self.assertEqual(int.from_bytes(data[opt:opt + 2], "little"), 0x20B)  # PE32+
            self.assertEqual(int.from_bytes(data[opt + 68:opt + 70], "little"), 2)  # GUI subsystem
            for needle in (b'level="requireAdministrator"', b"PerMonitorV2", b"<activeCodePage",
                           b">UTF-8</activeCodePage>", b'name="Microsoft.Windows.Common-Controls"',
                           b'version="6.0.0.0"', b"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"):
                self.assertIn(needle, data, needle)
        release = open(RELEASE_EXE, "rb").read()
        self.assertIn("2.0.0".encode("utf-16-le") + b"\0\0", release)
        self.assertIn("ProductVersion".encode("utf-16-le"), release)
        self.assertNotIn("2.0.0-dev".encode("utf-16-le"), release)
        self.assertIn("2.0.0-dev".encode("utf-16-le"), open(DEV_EXE, "rb").read())

    def test_imports_only_known_dlls(self):
        for exe in (RELEASE_EXE, DEV_EXE):
            with self.subTest(exe=exe):
                dlls = static_imports(exe)
                self.assertIn("kernel32.dll", dlls)
                self.assertEqual(dlls - KNOWN_DLLS - SIDE_BY_SIDE_DLLS, set())


def planted_run(exe, dlls, args, overrides, env=None):
    """Runs exe from a folder holding the marker DLL under the given names, with Wine's load trace on;
    "@DIR@" in an argument stands for that folder. Returns the exit code, the names whose planted copy
    was loaded, the folder's files with their sizes, and the names the trace shows loaded from System32."""
    with ScratchDir() as d:
        copy = os.path.join(d, "RoZaruzeClient.exe")
        shutil.copy(exe, copy)
        for name in dlls:
            shutil.copy(helper("planted", ".dll"), os.path.join(d, name + ".dll"))
        args = [a.replace("@DIR@", winpath(d)) for a in args]
        p = wine(copy, *args, env=dict(env or {}, WINEDLLOVERRIDES=overrides, WINEDEBUG="+loaddll"), timeout=240)
        text = p.stderr.decode("utf-8", "replace").lower()
        from_system32 = {name for name in dlls
                         if 'loaded l"c:\\\\windows\\\\system32\\\\%s.dll"' % name in text}
        files = {f: os.path.getsize(os.path.join(d, f)) for f in os.listdir(d)}
        loaded = sorted(f[:-len(".dll.loaded")] for f in files if f.endswith(".dll.loaded"))
        return p.returncode, loaded, files, from_system32


def native_first(dlls):
    # Wine prefers its builtin DLLs; "n,b" makes it take a native copy first wherever it searches.
    return "mscoree,mshtml=;" + ",".join(dlls) + "=n,b"


class SystemDlls(unittest.TestCase):
    """A DLL saved beside the (elevated) program under a system DLL's name is never loaded."""

    def test_planted_system_dlls_are_not_loaded(self):
        # Each run plants the names it loads; the trace proves each was asked for and came from System32.
        with ScratchDir() as out, ScriptedServer({
                "/api/uploads": [Reply(201, '{"receipt_code":"QN-7K3M-9Q2C-G"}')]}) as server:
            runs = {
                "qnpacktest": (("-qnpacktest", "@DIR@\\out.qnd", RECIPIENT_KEY, "1000"), 0),
                "upload": (("-upload", "-uploadurl", server.url + "/api", "-noelevate"), 0),
                "window": (("-multi", "-snapshot", "@DIR@\\s.bmp"), 0),
            }
            cases = [(RELEASE_EXE, name) for name in LOADER_RUNS] + [(DEV_EXE, "qnpacktest")]
            for exe, name in cases:
                dlls = LOADER_RUNS[name]
                args, want = runs[name]
                with self.subTest(exe=exe, run=name):
                    code, loaded, files, from_system32 = planted_run(
                        exe, dlls, args, native_first(dlls), env={"TMP": winpath(out), "TEMP": winpath(out)})
                    self.assertEqual(loaded, [])
                    self.assertEqual(from_system32, set(dlls))
                    self.assertEqual(code, want)
                    if name == "qnpacktest":
                        self.assertEqual(files.get("out.qnd"), 44 + 4 + 1000 + 16)
                    if name == "window":
                        self.assertIn("s.bmp", files)
            self.assertEqual(len(server.requests), 1)

    def test_the_loader_alone_takes_system32(self):
        # A helper that loads through the same loader without SetDefaultDllDirectories first: only the
        # loader's own flag keeps the planted copies out.
        with ScratchDir() as d:
            probe = os.path.join(d, "syslib_probe.exe")
            shutil.copy(helper("syslib_probe"), probe)
            for name in LOADER_DLLS:
                shutil.copy(helper("planted", ".dll"), os.path.join(d, name + ".dll"))
            p = wine(probe, *[n + ".dll" for n in LOADER_DLLS], env={"WINEDLLOVERRIDES": native_first(LOADER_DLLS)})
            self.assertEqual(p.returncode, 0)
            lines = p.stdout.decode("utf-8").split()
            got = dict(zip(lines[0::2], lines[1::2]))
            self.assertEqual(sorted(got), [n + ".dll" for n in LOADER_DLLS])
            for name, path in got.items():
                self.assertEqual(path.lower(), "c:\\windows\\system32\\" + name, name)
            self.assertEqual([f for f in os.listdir(d) if f.endswith(".loaded")], [])

    def test_missing_bcrypt_is_an_ordinary_failure(self):
        # "bcrypt=" tells Wine the DLL does not exist: the program starts and sealing fails cleanly.
        code, loaded, files, _ = planted_run(RELEASE_EXE, [], ("-qnpacktest", "@DIR@\\out.qnd", RECIPIENT_KEY,
                                                               "1000"), "mscoree,mshtml=;bcrypt=")
        self.assertEqual((code, loaded, files.get("out.qnd")), (1, [], 0))


class Refusals(unittest.TestCase):
    def test_fleet_overrides_are_refused_outside_development_builds(self):
        cases = [
            (("-FleetId", "x"), FLEETID_REFUSED),
            (("-fleetid", "C:\\ids"), FLEETID_REFUSED),
            (("-fleeturl", "http://127.0.0.1:9", "-fleetkey", "AAAA"), FLEETURL_REFUSED),
            (("-FLEETURL", "https://example.com"), FLEETURL_REFUSED),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                code, out = run(RELEASE_EXE, *args)
                self.assertEqual(code, 2)
                self.assertEqual(out, line)

    def test_option_without_value_counts_as_absent(self):
        # "-fleetid" as the last argument, or with an empty value: no refusal; the window road runs.
        self.assertEqual(run_window(RELEASE_EXE, "-noelevate", "-fleetid"), (0, b"", True))
        self.assertEqual(run_window(RELEASE_EXE, "-fleetid", ""), (0, b"", True))

    def test_development_commands_are_passed_over_in_release(self):
        self.assertEqual(run_window(RELEASE_EXE, "-wmiscan", "out.txt", "-noelevate"), (0, b"", True))

    def test_crash_test_setting_lets_the_start_go_on(self):
        # Development builds arm it for a step that no road runs; release builds pass it over.
        for exe in (DEV_EXE, RELEASE_EXE):
            for value in ("no.such.step", "throw:no.such.step", "hang:no.such.step", ""):
                with self.subTest(exe=os.path.basename(os.path.dirname(exe)), value=value):
                    self.assertEqual(run_window(exe, "-crashtest", value, "-noelevate"), (0, b"", True))


class StartUp(unittest.TestCase):
    def test_old_executable_beside_the_program_is_deleted(self):
        with ScratchDir() as d:
            exe = os.path.join(d, "RoZaruzeClient.exe")
            shutil.copy(RELEASE_EXE, exe)
            old = exe + ".old"
            for args in (("-fleetid", "x"), ("-multi", "-snapshot", winpath(os.path.join(d, "s.bmp")))):
                with open(old, "wb") as f:
                    f.write(b"previous version")
                run(exe, *args)
                self.assertFalse(os.path.exists(old), args)

    def test_updated_waits_for_the_old_process_until_it_ends(self):
        # The old process lives 4 s: the wait ends with it, far before the 30 s limit.
        sleeper = subprocess.Popen(["wine", helper("pid_sleeper"), "4000"], stdout=subprocess.PIPE,
                                   env=wine_env())
        try:
            pid = sleeper.stdout.readline().decode().strip()
            self.assertTrue(pid.isdigit())
            start = time.monotonic()
            code, _ = run(RELEASE_EXE, "-updated", pid, "-fleetid", "x")
            waited = time.monotonic() - start
            self.assertEqual(code, 2)
            self.assertGreater(waited, 2.0)
            self.assertLess(waited, 15.0)
        finally:
            sleeper.wait(timeout=30)

    def test_updated_without_a_live_process_does_not_wait(self):
        # A process that has already ended (its id held so that no new process gets it meanwhile),
        # besides ids that are no number or name no process.
        holder = subprocess.Popen(["wine", helper("pid_sleeper"), "ended", "60000"], stdout=subprocess.PIPE,
                                  env=wine_env())
        try:
            ended = holder.stdout.readline().decode().strip()
            self.assertTrue(ended.isdigit())
            for value in (ended, "0", "notanumber", "4294967295", "99999"):
                with self.subTest(value=value):
                    start = time.monotonic()
                    code, _ = run(RELEASE_EXE, "-updated", value, "-fleetid", "x")
                    self.assertEqual(code, 2)
                    self.assertLess(time.monotonic() - start, 10.0)
        finally:
            holder.kill()
            holder.wait(timeout=30)


if __name__ == "__main__":
    unittest.main()
