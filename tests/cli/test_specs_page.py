"""The PC specs page through the development executable: the page opened by "-demopage spec" in one
column and in two, its measures in the link report, the checking line before the scan, and the
scroll offset of "-demoscroll". The pictures are kept as PNG under build/release/snapshots/.
"""
import os
import re
import unittest

from uidriver import take_snapshot
from winerun import DEV_EXE, ScratchDir, winpath

SURFACE = "#FFFFFF"
BACKGROUND = "#F3F3F3"


def snapshot_with_report(*args, keep_as=None):
    """(snapshot, the link report's measures as a dict) of a development run."""
    with ScratchDir() as d:
        report = os.path.join(d, "l.txt")
        code, _, shot, _ = take_snapshot(DEV_EXE, "-lang", "zh-TW", *args, "-linkcheck", winpath(report),
                                         keep_as=keep_as)
        assert code == 0, code
        with open(report, "rb") as f:
            text = f.read().decode("ascii")
    first = text.split("\n")[0]
    words = first.split(" ")
    return shot, text, {words[i]: int(words[i + 1]) for i in range(0, len(words) - 1, 2)}


def count(shot, colour):
    return sum(1 for y in range(shot.height) for x in range(shot.width) if shot.rgb(x, y) == colour)


CARD = {"#FFFFFF", "#E5E5E5", "#EAEAEA"}  # surface, border, the line between two rows
ROW_LINE = "#EAEAEA"


def card_widths(shot, x):
    """(left, right) of every card crossing column x, measured along the lines between its rows
    (where no text is drawn); right is exclusive."""
    found = set()
    for y in range(shot.height):
        if shot.rgb(x, y) != ROW_LINE:
            continue
        left = right = x
        while left > 0 and shot.rgb(left - 1, y) in CARD:
            left -= 1
        while right < shot.width and shot.rgb(right, y) in CARD:
            right += 1
        found.add((left, right))
    return found


class SpecsPage(unittest.TestCase):
    def test_page_against_its_checking_line(self):
        pending, text, measures = snapshot_with_report("-demohealth", "pending", "-demopage", "spec")
        self.assertTrue(text.startswith("scrollY 0 clientH 570 tilesH 24 "), text.split("\n")[0])
        page, _, measures = snapshot_with_report("-demopage", "spec")
        self.assertGreater(measures["tilesH"], 24)
        self.assertGreaterEqual(count(page, SURFACE) - count(pending, SURFACE), 10000)

    def test_one_column_and_two(self):
        # 720 wide: one column across the content (696 pixels, less the scroll bar and its gap).
        shot, _, measures = snapshot_with_report("-demopage", "spec", keep_as="specs")
        self.assertEqual(measures["mini"], 0)
        widths = card_widths(shot, 20)
        self.assertEqual(len(widths), 1, widths)
        left, right = widths.pop()
        self.assertEqual(left, 12)
        self.assertTrue(670 <= right - left <= 696, right - left)

        # 1000 wide: two columns of (976 - 14) / 2 pixels (less half of the scroll bar), 14 apart.
        wide, _, measures = snapshot_with_report("-demopage", "spec", "-demosize", "1000x700", keep_as="specs-wide")
        self.assertEqual((wide.width, wide.height), (1000, 700))
        widths = card_widths(wide, 20)
        self.assertEqual(len(widths), 1, widths)
        left, right = widths.pop()
        self.assertEqual(left, 12)
        self.assertTrue(460 <= right - left <= 481, right - left)
        second = card_widths(wide, right + 14 + 8)
        self.assertEqual(second, {(right + 14, right + 14 + right - left)})

    def test_demoscroll_moves_the_page_within_its_content(self):
        _, _, top = snapshot_with_report("-demopage", "spec")
        self.assertGreater(top["tilesH"], top["viewH"])  # the page scrolls at 720 x 570
        _, _, some = snapshot_with_report("-demopage", "spec", "-demoscroll", "50")
        self.assertEqual(some["scrollY"], 50)
        _, _, end = snapshot_with_report("-demopage", "spec", "-demoscroll", "100000", keep_as="specs-end")
        self.assertEqual(end["scrollY"], end["tilesH"] - end["viewH"])
        _, _, back = snapshot_with_report("-demopage", "spec", "-demoscroll", "-20")
        self.assertEqual(back["scrollY"], 0)

    def test_other_words_leave_the_dashboard(self):
        _, _, page = snapshot_with_report("-demopage", "spec")
        _, _, other = snapshot_with_report("-demopage", "specs")
        _, _, dashboard = snapshot_with_report()
        self.assertNotEqual(other["tilesH"], page["tilesH"])
        self.assertEqual(other["tilesH"], dashboard["tilesH"])


if __name__ == "__main__":
    unittest.main()
