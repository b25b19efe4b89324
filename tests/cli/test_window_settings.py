"""The window road with what the prefix's registry holds: a display of 144 dpi, the run log with its
Windows Error Reporting key, and the completion of an earlier run's crash report.

These tests change or read the shared prefix's registry (CTest resource locks "display" and "registry").
"""
import os
import time
import unittest

from uidriver import WM_ENDSESSION, Driver, logs_folder, take_snapshot
from winerun import RELEASE_EXE, ScratchDir, wine, winpath

DESKTOP_KEY = r"HKCU\Control Panel\Desktop"
LOCAL_DUMPS_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\Windows Error Reporting\LocalDumps\RoZaruzeClient.exe"


def reg(*args):
    return wine("reg", *args, timeout=60).returncode


def key_exists(key):
    return reg("query", key) == 0


def wait_until(condition, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.2)
    return condition()


def files(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


class HighDpi(unittest.TestCase):
    def test_144_dpi_gives_the_compact_window(self):
        self.assertEqual(reg("add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f"), 0)
        try:
            code, out, shot, _ = take_snapshot(RELEASE_EXE, "-lang", "zh-TW", keep_as="dpi144")
        finally:
            reg("delete", DESKTOP_KEY, "/v", "LogPixels", "/f")
        self.assertEqual((code, out), (0, b""))
        self.assertEqual((shot.width, shot.height), (840, 690))
        self.assertEqual(len(shot.data), 2318454)
        self.assertEqual(shot.rgb(7, 630), "#E5E5E5")  # the footer line, 60 px above the bottom
        self.assertEqual(shot.rgb(810, 588), "#005FB8")  # the start button


class RunLog(unittest.TestCase):
    def test_run_log_lives_with_the_window(self):
        with ScratchDir() as d:
            local = os.path.join(d, "local")
            os.mkdir(local)
            logs = logs_folder(local)
            with Driver(RELEASE_EXE, "-multi", "-lang", "zh-TW", env={"LOCALAPPDATA": winpath(local)}) as driver:
                driver.wait_window()
                run_log = os.path.join(logs, f"run-{driver.pid}.log")
                self.assertTrue(wait_until(lambda: os.path.exists(run_log)))
                with open(run_log, encoding="utf-8") as f:
                    self.assertIn("\tSTART\t", f.read())
                self.assertTrue(key_exists(LOCAL_DUMPS_KEY))
                # The end of the session closes the run log at once, while the process still lives.
                driver.send(WM_ENDSESSION, 1, 0)
                self.assertFalse(os.path.exists(run_log))
                self.assertEqual(driver.text(100), "開始診斷")
                driver.close()
                code, out = driver.wait_exit()
            self.assertEqual((code, out), (0, b""))
            # No run log or standard-error log is left; the skip list is written at every start.
            self.assertEqual(files(logs), ["skip.json"])
            self.assertFalse(key_exists(LOCAL_DUMPS_KEY))

    def test_demonstration_runs_keep_no_run_log(self):
        for option in ("-demo", "-demoupdate"):
            with self.subTest(option=option), ScratchDir() as d:
                with Driver(RELEASE_EXE, "-multi", option, "x", env={"LOCALAPPDATA": winpath(d)}) as driver:
                    driver.wait_window()
                    self.assertEqual(files(logs_folder(d)), [])
                    driver.close()
                    code, _ = driver.wait_exit()
                self.assertEqual(code, 0)
                self.assertEqual(files(logs_folder(d)), [])

    def test_earlier_dead_run_gets_its_events_while_the_window_is_open(self):
        with ScratchDir() as d:
            local = os.path.join(d, "local")
            logs = logs_folder(local)
            os.makedirs(logs)
            # A run that started and never wrote its end; its pid is one Windows never hands out.
            with open(os.path.join(logs, "run-4001.log"), "w", encoding="utf-8", newline="\n") as f:
                f.write("2026-01-05T09:30:00.000+00:00\tSTART\tRoZaruzeClient\t2.0.0\n")
            stand_in = os.path.join(d, "ps")
            os.mkdir(stand_in)
            with open(os.path.join(stand_in, "events.rule"), "w", encoding="utf-8") as f:
                f.write("contains=Get-WinEvent\nprint=CANNED-APPLICATION-ERROR-EVENT\\n\n")
            env = {"LOCALAPPDATA": winpath(local), "ROZARUZE_PS_STANDIN": winpath(stand_in)}
            with Driver(RELEASE_EXE, "-multi", env=env) as driver:
                driver.wait_window()

                def completed():
                    for name in files(logs):
                        if name.startswith("crash-") and name.endswith(".txt"):
                            with open(os.path.join(logs, name), "rb") as f:
                                if b"CANNED-APPLICATION-ERROR-EVENT" in f.read():
                                    return True
                    return False

                self.assertTrue(wait_until(completed, 60), files(logs))
                self.assertFalse(os.path.exists(os.path.join(logs, "run-4001.log")))
                driver.close()
                code, _ = driver.wait_exit()
            self.assertEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
