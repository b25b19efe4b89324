"""The dashboard's tiles through the development executable: the level colours of demonstration health
states in both themes, the demonstration histories (sparklines), the link report with the live-paused
notice, and the live trace. Every snapshot is kept as PNG under build/release/snapshots/.

Under Wine the scan finds no CPU temperature, no graphics adapter and a memory load that moves, so the
pictures that are compared add "-demohealth ok" (memory 46 %, every volume 60 % free).
"""
import os
import re
import time
import unittest

from uidriver import Driver, take_snapshot
from winerun import DEV_EXE, ScratchDir, winpath

BAD_LIGHT = "#C42B1C"
WARN_LIGHT = "#9D5D00"
BAD_DARK = "#FF99A4"


def count(shot, colour):
    """How many pixels of the snapshot have the colour ("#RRGGBB")."""
    r, g, b = int(colour[1:3], 16), int(colour[3:5], 16), int(colour[5:7], 16)
    pixels = shot.data[shot.offset:]
    return sum(1 for i in range(0, len(pixels), 4) if pixels[i] == b and pixels[i + 1] == g and pixels[i + 2] == r)


def differing(a, b):
    """The (x, y) of every pixel whose colour differs between two snapshots of one size."""
    pa, pb = a.data[a.offset:], b.data[b.offset:]
    out = []
    for i in range(0, min(len(pa), len(pb)), 4):
        if pa[i:i + 3] != pb[i:i + 3]:
            out.append(((i // 4) % a.width, (i // 4) // a.width))
    return out


def snap(*args, keep_as=None):
    code, _, shot, _ = take_snapshot(DEV_EXE, "-lang", "zh-TW", *args, keep_as=keep_as)
    assert code == 0 and shot is not None, (args, code)
    return shot


class LevelColours(unittest.TestCase):
    def test_bad_colour_only_where_a_tile_is_bad(self):
        self.assertEqual(count(snap("-demohealth", "ok", keep_as="health-ok"), BAD_LIGHT), 0)
        # The hot CPU: its value, icon and word, and the summary card's icon.
        self.assertGreaterEqual(count(snap("-demohealth", "ok,warn", keep_as="health-ok-warn"), BAD_LIGHT), 50)
        dark = snap("-theme", "dark", "-demohealth", "ok,warn", keep_as="health-ok-warn-dark")
        self.assertGreaterEqual(count(dark, BAD_DARK), 50)
        self.assertEqual(count(dark, BAD_LIGHT), 0)


class Histories(unittest.TestCase):
    def test_demonstration_history_draws_the_memory_sparkline(self):
        plain = snap("-demohealth", "ok")
        drawn = snap("-demohealth", "ok", "-demohist", "1", keep_as="demohist")
        changed = differing(plain, drawn)
        self.assertGreaterEqual(len(changed), 200)
        # Only the memory tile has a gauge under Wine; it is the first column's.
        self.assertLess(max(x for x, _ in changed), plain.width // 4)

    def test_compact_window_has_no_sparklines(self):
        plain = snap("-demosize", "560x460", "-demohealth", "ok")
        drawn = snap("-demosize", "560x460", "-demohealth", "ok", "-demohist", "1")
        self.assertEqual((plain.width, plain.height), (560, 460))
        self.assertEqual(differing(plain, drawn), [])


class Pictures(unittest.TestCase):
    def test_demonstration_states_are_drawn(self):
        # Each state over the all-good picture: the tiles it changes and the level colour it adds (memory
        # at 91 % and the disks' early warnings; the battery worn 28 %; the graphics driver's problem bad).
        plain = snap("-demohealth", "ok")
        cases = [(("-demohealth", "ok,bad,smart,many,unread"), "health-bad-smart-many-unread", WARN_LIGHT),
                 (("-demohealth", "ok", "-demolaptop", "3"), "laptop", WARN_LIGHT),
                 (("-demohealth", "ok", "-demogpu", "problem"), "gpu-problem", BAD_LIGHT)]
        for args, name, colour in cases:
            with self.subTest(args=args):
                shot = snap(*args, keep_as=name)
                self.assertEqual((shot.width, shot.height), (720, 570))
                self.assertGreaterEqual(len(differing(plain, shot)), 200)
                self.assertGreaterEqual(count(shot, colour), count(plain, colour) + 50)


class LinkReport(unittest.TestCase):
    def test_resume_link_of_the_paused_notice(self):
        with ScratchDir() as d:
            report = os.path.join(d, "l.txt")
            snap("-demoliveskip", "1", "-linkcheck", winpath(report), keep_as="liveskip")
            with open(report, "rb") as f:
                lines = f.read().decode("ascii").split("\n")[1:-1]
        ids = set()
        for line in lines:
            m = re.fullmatch(r"link ([0-9]+) client [0-9]+,[0-9]+ visible linkAt=([0-9]+)", line)
            self.assertIsNotNone(m, line)
            self.assertEqual(m.group(1), m.group(2))
            ids.add(int(m.group(1)))
        self.assertIn(ids, ({1, 2, 3, 4, 5, 7, 8}, {1, 5, 6, 7, 8}))


class LiveTrace(unittest.TestCase):
    def test_live_trace_lines_while_the_snapshot_waits(self):
        def fast_lines(data):
            lines = data.split(b"\r\n")
            return [line.decode("utf-8") for line in lines[:-1] if re.match(rb"^[0-9]+s fast [*-]", line)]

        def trace_now(path):
            if not os.path.exists(path):
                return b""
            with open(path, "rb") as f:
                return f.read()

        with ScratchDir() as d:
            trace = os.path.join(d, "live.txt")
            local = os.path.join(d, "local")
            os.mkdir(local)
            # The snapshot's wait only ends a hang: the test closes the window once two fast samples
            # of the 2-s feed are in the trace.
            with Driver(DEV_EXE, "-multi", "-lang", "zh-TW", "-snapshot", winpath(os.path.join(d, "s.bmp")),
                        "-snapwait", "600", "-livelog", winpath(trace), env={"LOCALAPPDATA": winpath(local)}) as driver:
                driver.wait_window()
                end = time.monotonic() + 240
                while len(fast_lines(trace_now(trace))) < 2 and time.monotonic() < end:
                    time.sleep(0.3)
                driver.close()
                code, _ = driver.wait_exit()
            self.assertEqual(code, 0)
            data = trace_now(trace)
        self.assertEqual(data.split(b"\r\n")[-1], b"")
        fast = fast_lines(data)
        self.assertGreaterEqual(len(fast), 2, data)
        for line in fast:
            self.assertNotIn("\n", line)
            self.assertGreaterEqual(line.count(" | "), 5, line)
            self.assertIn(" | CPU 溫度: ", line)


if __name__ == "__main__":
    unittest.main()
