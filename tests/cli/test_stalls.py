"""A drive that never answers: the development build's "-crashtest hang:evidence.smart:300" makes the
disk health step sleep 300 s. The dashboard and the export go on without the disks once the step's 30 s
bound has passed; each must end within that bound and an allowance for the rest of its work on a loaded
machine, far sooner than the step would have returned."""
import io
import json
import os
import re
import time
import unittest
import zipfile

from test_export import launch, open_with_test_key
from uidriver import timed_snapshot
from winerun import DEV_EXE, ScratchDir, winpath

BOUND_SECONDS = 30  # the disk health step's bound (inventory/health.cpp)
STALL_SECONDS = 300
STALL = f"hang:evidence.smart:{STALL_SECONDS}"
# The rest of a run beside the bound: the other collection steps, the window's 2 s wait and the ends of
# the processes, slowed by a loaded machine (measured: 3 s alone, up to 23 s for twelve runs at once
# beside 60 busy loops).
ALLOWANCE_SECONDS = 45
CEILING_SECONDS = BOUND_SECONDS + ALLOWANCE_SECONDS


class StalledDrives(unittest.TestCase):
    def test_dashboard_shows_every_tile_without_the_disks(self):
        with ScratchDir() as d:
            trace = os.path.join(d, "live.txt")
            # A run still going well past the ceiling is ended: the step's own 300 s are never waited out.
            code, _, shot, _, took = timed_snapshot(DEV_EXE, "-lang", "zh-TW", "-crashtest", STALL, "-snapwait",
                                                    "2", "-livelog", winpath(trace), timeout=CEILING_SECONDS + 30)
            self.assertEqual(code, 0)
            self.assertIsNotNone(shot)
            self.assertLess(took, CEILING_SECONDS)
            with open(trace, "rb") as f:
                lines = [line.decode("utf-8") for line in f.read().split(b"\r\n")]
        fast = [line for line in lines if re.match(r"^[0-9]+s fast [*-]", line)]
        self.assertTrue(fast, lines)
        last = fast[-1]
        self.assertIn(" | 磁碟健康: 無法取得", last)
        self.assertNotIn("檢查中", last)
        self.assertRegex(last, r" \| 記憶體使用: \S+  [0-9]+%")

    def test_export_writes_null_for_the_disks(self):
        with ScratchDir() as d:
            target = os.path.join(d, "x.zip")
            began = time.monotonic()
            code, text = launch(d, "-lang", "zh-TW", "-crashtest", STALL, "-export", winpath(target), exe=DEV_EXE)
            took = time.monotonic() - began
            self.assertEqual((code, text.decode()), (0, "OK " + winpath(target) + "\r\n"))
            self.assertLess(took, CEILING_SECONDS)
            with open(target, "rb") as f:
                package = open_with_test_key(f.read())
            with zipfile.ZipFile(io.BytesIO(package)) as z:
                doc = json.loads(z.read("evidence.json"))
        self.assertIn("smart", doc)
        self.assertIsNone(doc["smart"])  # the step itself would have listed Wine's one unreadable drive
        self.assertIsInstance(doc["dumps"], dict)


if __name__ == "__main__":
    unittest.main()
