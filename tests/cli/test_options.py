"""The option table: which options run as commands before the endpoint overrides, which are passed over,
and which are read only later (window, window-less export and upload, update test).

A terminating road: the endpoint overrides are read after every command, and an outside host is refused
in every build. A row `-fleeturl https://example.com <option> [values]` thus ends with the refusal line
and 2 when the option was passed over, and with the command's own result when it ran.
"""
import os
import re
import unittest
from concurrent.futures import ThreadPoolExecutor

from winerun import DEV_EXE, RELEASE_EXE, ScratchDir, run, winpath

FLEETURL_REFUSED = ("-fleeturl 只在開發版有效，只接受本機位址，而且要帶 -fleetkey <32 bytes 的 base64 公鑰>"
                    "\r\n").encode("utf-8")
OK_LINE = ("selftest OK（X25519、HKDF、AES-256-GCM、遮蔽、組件碼、感測器、OEM 解碼、回執碼、Ed25519、fleet、型號、"
           "閃退紀錄）\r\n").encode("utf-8")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
KEY = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"  # an X25519 public key (RFC 7748)
# RFC 8032 section 7.1, TEST 1: the empty message.
ED_VECTOR = ("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a  "
             "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd2"
             "5bf5f0595bbe24655141438e7a100b\n")
EXES = {"release": RELEASE_EXE, "dev": DEV_EXE}
REFUSED = "refused"

# Each row: the arguments after "-fleeturl https://example.com" ("{d}" is the row's own folder) and, per
# build, REFUSED (passed over) or what the command gives: (exit code, output check, files it writes).
# The output check is exact bytes, or a prefix given as ("prefix", bytes).
PASSED_OVER = [
    ["-wmiscan"], ["-probe"], ["-edtest", "{d}\\ed.txt"], ["-masktest", "{d}\\in.txt"],
    ["-savetest", "{d}\\in.bin"], ["-rulestest"], ["-qnpacktest", "{d}\\o.qnd", KEY],
    # Read after the overrides: never a command of their own.
    ["-updtest", "{d}\\t.exe"], ["-crashtest", "no.such.step"], ["-upload"], ["-export", "{d}\\x.zip"],
    ["-multi"], ["-noelevate"], ["-out", "{d}"], ["-theme", "dark"], ["-options"], ["-snapshot", "{d}\\s.bmp"],
    ["-demo", "1"], ["-demoupdate", "1"], ["-nodialog"], ["-updated", "0"],
]
RELEASE_ONLY_PASSED_OVER = [["-wmiscan", "{d}\\w.json"], ["-probe", "{d}\\p.txt"],
                            ["-edtest", "{d}\\ed.txt", "{d}\\ed-out.txt"]]
RUN = [
    (["-selftest"], (0, OK_LINE, [])),
    (["-masktest", "{d}\\in.txt", "{d}\\out.txt"], (0, b"", ["out.txt"])),
    (["-savetest", "{d}\\in.bin", "{d}\\out.zip"], (0, b"", ["out.zip"])),
    (["-ids"], (0, ("prefix", b"fingerprint="), [])),
    (["-qnpacktest", "{d}\\o.qnd", KEY, "0"], (0, b"", ["o.qnd"])),
    (["-rulestest", "{fixtures}\\rules-cases.json"], (0, ("prefix", b"["), [])),
    # A value is the next element whatever it looks like: the rules test of a file named "-multi".
    (["-rulestest", "-multi"], (2, b"", [])),
    (["-qnpacktest", "{d}\\o.qnd", KEY[:62], "5"], (2, b"", [])),
]
DEV_ONLY_RUN = [
    (["-wmiscan", "{d}\\w.json"], (0, b"", ["w.json"])),
    (["-probe", "{d}\\p.txt"], (0, b"", ["p.txt"])),
    (["-edtest", "{d}\\ed.txt", "{d}\\ed-out.txt"], (0, b"", ["ed-out.txt"])),
]
INPUTS = {"in.txt": b"C:\\Users\\someone\\file\r\n", "in.bin": bytes(range(256)) * 3, "ed.txt": ED_VECTOR.encode(),
          "t.exe": b"MZ not really a program"}


def expected_rows():
    rows = []
    for build in EXES:
        for args in PASSED_OVER + (RELEASE_ONLY_PASSED_OVER if build == "release" else []):
            rows.append((build, args, REFUSED))
        for args, result in RUN + (DEV_ONLY_RUN if build == "dev" else []):
            rows.append((build, args, result))
    return rows


def run_row(row):
    """Runs one row in a folder of its own; (exit code, output, files added or changed)."""
    build, args, _ = row
    with ScratchDir() as d:
        for name, data in INPUTS.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        real = [a.replace("{d}", winpath(d)).replace("{fixtures}", winpath(FIXTURES)) for a in args]
        code, out = run(EXES[build], "-fleeturl", "https://example.com", *real, timeout=300)
        changed = []
        for name in sorted(os.listdir(d)):
            with open(os.path.join(d, name), "rb") as f:
                if INPUTS.get(name) != f.read():
                    changed.append(name)
        return code, out, changed


class OptionTable(unittest.TestCase):
    def test_each_option_runs_or_is_passed_over_at_its_step(self):
        rows = expected_rows()
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(run_row, rows))
        for (build, args, want), (code, out, changed) in zip(rows, results):
            with self.subTest(build=build, args=" ".join(args)):
                if want == REFUSED:
                    self.assertEqual((code, out, changed), (2, FLEETURL_REFUSED, []))
                    continue
                want_code, want_out, want_files = want
                self.assertEqual(code, want_code, out[:300])
                if isinstance(want_out, tuple):
                    self.assertTrue(out.startswith(want_out[1]), out[:200])
                    self.assertNotIn(FLEETURL_REFUSED, out)
                else:
                    self.assertEqual(out, want_out)
                self.assertEqual(changed, want_files)


class LaterRoads(unittest.TestCase):
    """Options read after the overrides, ended by a snapshot window run. (The upload road, tested before
    the export, journals its run: test_upload_prefix.py.)"""

    def test_update_test_is_passed_over_in_release(self):
        with ScratchDir() as d:
            target = os.path.join(d, "t.exe")
            with open(target, "wb") as f:
                f.write(INPUTS["t.exe"])
            shot = os.path.join(d, "s.bmp")
            code, out = run(RELEASE_EXE, "-multi", "-snapshot", winpath(shot), "-updtest", winpath(target),
                            timeout=300)
            self.assertEqual((code, out), (0, b""))
            self.assertTrue(os.path.exists(shot))
            with open(target, "rb") as f:
                self.assertEqual(f.read(), INPUTS["t.exe"])

    def test_a_command_short_of_values_opens_the_window(self):
        # "-masktest" with one value is passed over: the window road runs (and paints its snapshot).
        for build, exe in EXES.items():
            with self.subTest(build=build), ScratchDir() as d:
                source = os.path.join(d, "in.txt")
                with open(source, "wb") as f:
                    f.write(INPUTS["in.txt"])
                shot = os.path.join(d, "s.bmp")
                code, out = run(exe, "-multi", "-snapshot", winpath(shot), "-masktest", winpath(source), timeout=300)
                self.assertEqual((code, out), (0, b""))
                self.assertTrue(os.path.exists(shot))
                self.assertEqual(sorted(os.listdir(d)), ["in.txt", "s.bmp"])

README = os.path.join(os.environ.get("ROZARUZE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                      "README.md")
EVERY_BUILD = ["-selftest", "-masktest", "-savetest", "-rulestest", "-ids", "-qnpacktest", "-uploadurl", "-upload",
               "-export", "-out", "-noelevate", "-multi", "-updated", "-lang", "-theme", "-options", "-snapshot"]
DEVELOPMENT = ["-wmiscan", "-probe", "-edtest", "-fleeturl", "-fleetkey", "-fleetid", "-updtest", "-crashtest",
               "-demo", "-demoupdate", "-demohealth", "-democrash", "-demosize", "-demolaptop", "-demoliveskip",
               "-demolive", "-demohist", "-demopage", "-demogpu", "-demoscroll", "-nodialog", "-holdsave", "-snapwait",
               "-linkcheck", "-livelog"]


def readme_section(text, title):
    start = text.index("## " + title + "\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


class Readme(unittest.TestCase):
    """The user's reference: every option with its build, and what this platform cannot give."""

    def test_every_option_is_listed_with_its_build(self):
        with open(README, encoding="utf-8") as f:
            table = readme_section(f.read(), "Command line")
        gates = {}
        for row in table.splitlines():
            cells = [c.strip() for c in re.split(r"(?<!\\)\|", row)[1:-1]]
            if len(cells) < 3 or not cells[0].startswith("`-"):
                continue
            for option in re.findall(r"(?<![\w-])-[a-z]+", " ".join(re.findall(r"`([^`]*)`", cells[0]))):
                gates.setdefault(option, cells[1])
        for option in EVERY_BUILD + DEVELOPMENT:
            with self.subTest(option=option):
                self.assertIn(option, gates)
                gate = "every" if option in EVERY_BUILD else "development"
                self.assertTrue(gates[option].startswith(gate), gates[option])

    def test_platform_limits_name_their_interfaces(self):
        with open(README, encoding="utf-8") as f:
            section = readme_section(f.read(), "What this build cannot do on Linux and Wine")
        for needle in ("LibreHardwareMonitor", "HWiNFO", "ACPI-WMI", "thermal zones", "performance counters",
                       "SMART", "NVMe", "smart_read_failed", "D3DKMT", "PCI Express link", "Firmware type", "TPM",
                       "Secure Boot", "EvtQuery", "PowerShell", "stand-in", "Windows Error Reporting",
                       "kernel dumps", "meta_class", "elevation", "Dark title bar", "high contrast", "https",
                       "127.0.0.1", "[::1]"):
            with self.subTest(needle=needle):
                self.assertIn(needle, section)


if __name__ == "__main__":
    unittest.main()
