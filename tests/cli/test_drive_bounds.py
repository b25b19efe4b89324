"""Export steps that open every physical drive, "evidence.component_codes" (the disk part of the codes)
and "evidence.hw_anchors" (the boot disk's serial), run under the disk read's 30 s bound and one call
on the drives at a time. The development build's "-crashtest hang:<step>:<seconds>" stalls one far
past the bound: the export goes on once the bound has passed, with the four component-code keys null
and no "hw_anchors", never a key made without the disks."""
import json
import os
import threading
import time
import unittest
import zipfile

from test_export import launch
from winerun import DEV_EXE, ScratchDir, winpath

BOUND = 30
GATE_WAIT = 3
STALL = 240  # an export that waited for the stalled step could not end before it
CODE_KEYS = ["component_codes", "hardware_key", "factory_component_codes", "component_change"]


def stalled_export(step, results):
    """A plain export with `step` stalled; stores (exit code, stdout, seconds, evidence) under the step."""
    with ScratchDir() as d:
        target = os.path.join(d, "p.zip")
        began = time.monotonic()
        code, text = launch(d, "-lang", "zh-TW", "-crashtest", "hang:%s:%d" % (step, STALL), "-export",
                            winpath(target), "-plain", exe=DEV_EXE)
        took = time.monotonic() - began
        doc = None
        if code == 0:
            with zipfile.ZipFile(target) as z:
                doc = json.loads(z.read("evidence.json"))
        results[step] = (code, text.decode(), took, doc)


class StalledDriveSteps(unittest.TestCase):
    def test_each_drive_step_ends_at_the_bound(self):
        # The two exports run side by side, each in its own process, so the test costs one bound.
        results = {}
        steps = ["evidence.component_codes", "evidence.hw_anchors"]
        threads = [threading.Thread(target=stalled_export, args=(step, results)) for step in steps]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        for step in steps:
            code, text, took, doc = results[step]
            with self.subTest(step=step):
                self.assertEqual(code, 0, text)
                self.assertTrue(text.startswith("OK "), text)
                self.assertGreaterEqual(took, BOUND)  # the stall did hold the step
                self.assertLess(took, STALL / 2)      # it did not hold the export
                self.assertNotIn("hw_anchors", doc)
                self.assertIsInstance(doc["smart"], dict)  # the disk read before them is untouched

        # The stalled codes step still held the drives when the anchors came: they gave up after the
        # gate's short wait.
        _, _, took, codes = results["evidence.component_codes"]
        for key in CODE_KEYS:
            self.assertIn(key, codes)
            self.assertIsNone(codes[key], key)
        self.assertGreaterEqual(took, BOUND + GATE_WAIT - 0.5)

        anchors = results["evidence.hw_anchors"][3]
        self.assertIsInstance(anchors["component_codes"], dict)
        self.assertEqual(anchors["component_codes"]["cc_version"], "cc1")
        self.assertTrue(anchors["hardware_key"])


if __name__ == "__main__":
    unittest.main()
