"""-selftest: the module self-tests of the real executables, in every language and time zone, and where
the option stands among the other commands."""
import os
import unittest
from concurrent.futures import ThreadPoolExecutor

from winerun import DEV_EXE, RELEASE_EXE, ScratchDir, helper, run, winpath

OK_LINE = ("selftest OK（X25519、HKDF、AES-256-GCM、遮蔽、組件碼、感測器、OEM 解碼、回執碼、Ed25519、fleet、型號、"
           "閃退紀錄）\r\n").encode("utf-8")
EXES = {"release": RELEASE_EXE, "dev": DEV_EXE}
LANGUAGES = ["zh-TW", "en", "ja"]
ZONES = ["UTC", "Asia/Taipei", "America/New_York"]  # Wine takes the zone from the Unix TZ


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(root, name), folder)
                  for root, _, names in os.walk(folder) for name in names)


class SelfTest(unittest.TestCase):
    def test_passes_with_the_same_line_in_every_language_and_zone(self):
        cases = [(build, lang, tz) for build in EXES for lang in LANGUAGES for tz in ZONES]

        def one(case):
            build, lang, tz = case
            return run(EXES[build], "-lang", lang, "-selftest", env={"TZ": tz}, timeout=300)

        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(one, cases))
        for case, result in zip(cases, results):
            with self.subTest(case=case):
                self.assertEqual(result, (0, OK_LINE))

    def test_option_is_matched_ignoring_case(self):
        for build, exe in EXES.items():
            for option in ("-SelfTest", "-SELFTEST"):
                with self.subTest(build=build, option=option):
                    self.assertEqual(run(exe, option, timeout=300), (0, OK_LINE))

    def test_keeps_no_run_log(self):
        # A fresh logs folder: a run that journals leaves a run log or at least the logs folder.
        with ScratchDir() as d:
            local = os.path.join(d, "local")
            temp = os.path.join(d, "temp")
            os.makedirs(local)
            os.makedirs(temp)
            code, out = run(helper("launcher"), "LOCALAPPDATA=" + winpath(local), "TEMP=" + winpath(temp),
                            "TMP=" + winpath(temp), "--", winpath(RELEASE_EXE), "-selftest", timeout=300)
            self.assertEqual((code, out), (0, OK_LINE))
            self.assertEqual(files_under(local), [])
            self.assertEqual(files_under(temp), [])


class DispatchOrder(unittest.TestCase):
    def test_runs_before_every_other_command(self):
        self.assertEqual(run(RELEASE_EXE, "-ids", "-selftest", timeout=300), (0, OK_LINE))
        with ScratchDir() as d:
            report = os.path.join(d, "w.json")
            masked = os.path.join(d, "out.txt")
            with open(os.path.join(d, "in.txt"), "w") as f:
                f.write("C:\\Users\\someone\\x\n")
            self.assertEqual(run(DEV_EXE, "-wmiscan", winpath(report), "-selftest", timeout=300), (0, OK_LINE))
            self.assertFalse(os.path.exists(report))
            self.assertEqual(run(RELEASE_EXE, "-masktest", winpath(os.path.join(d, "in.txt")), winpath(masked),
                                 "-selftest", timeout=300), (0, OK_LINE))
            self.assertFalse(os.path.exists(masked))

    def test_a_value_that_reads_selftest_still_runs_it(self):
        # "-rulestest -selftest": the rules test would take "-selftest" as its file, but the self-tests
        # are tested first.
        self.assertEqual(run(RELEASE_EXE, "-rulestest", "-selftest", timeout=300), (0, OK_LINE))


if __name__ == "__main__":
    unittest.main()
