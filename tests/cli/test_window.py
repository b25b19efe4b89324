"""The window road through the real executables: the snapshot BMP and its frame pixels in both
themes, the development sizes and notices, and the window's controls and About box seen through the
UI driver. Every snapshot is kept as PNG under build/release/snapshots/.
"""
import os
import re
import shutil
import unittest

import bmp
from uidriver import WM_COMMAND, Driver, IDOK, logs_folder, take_snapshot
from winerun import DEV_EXE, RELEASE_EXE, ScratchDir, helper, run, winpath

CMD_ABOUT = 202

# Frame pixels of the 720 x 570 window at 96 dpi: background, footer line, summary card, start button.
FRAME = [((3, 285), "background"), ((5, 530), "border"), ((20, 50), "surface"), ((700, 502), "accent")]
LIGHT = {"background": "#F3F3F3", "border": "#E5E5E5", "surface": "#FFFFFF", "accent": "#005FB8"}
DARK = {"background": "#202020", "border": "#383838", "surface": "#2B2B2B", "accent": "#60CDFF"}
NOTICE_FILL = "#FFF4CE"


class Snapshot(unittest.TestCase):
    def check_frame(self, shot, palette):
        for (x, y), role in FRAME:
            self.assertEqual(shot.rgb(x, y), palette[role], (x, y, role))

    def test_release_snapshot_file_and_light_frame(self):
        code, out, shot, logs = take_snapshot(RELEASE_EXE, "-lang", "zh-TW", keep_as="zh-TW")
        self.assertEqual((code, out, logs), (0, b"", []))
        self.assertIsNotNone(shot)
        self.assertEqual(len(shot.data), 1641654)
        self.assertEqual((shot.magic, shot.file_size, shot.reserved, shot.offset, shot.header_size),
                         (b"BM", 1641654, 0, 54, 40))
        self.assertEqual((shot.width, shot.height_field, shot.planes, shot.bits), (720, -570, 1, 32))
        self.assertEqual(shot.tail, bytes(24))
        self.check_frame(shot, LIGHT)

    def test_themes(self):
        cases = [(("-theme", "DARK"), DARK, "dark"), (("-theme", "x"), LIGHT, None),
                 (("-lang", "en"), LIGHT, "en"), (("-lang", "ja"), LIGHT, "ja")]
        for args, palette, keep in cases:
            with self.subTest(args=args):
                code, out, shot, _ = take_snapshot(RELEASE_EXE, *args, keep_as=keep)
                self.assertEqual((code, out), (0, b""))
                self.check_frame(shot, palette)

    def test_a_snapshot_that_cannot_be_written_ends_with_1(self):
        with ScratchDir() as d:
            for exe in (RELEASE_EXE, DEV_EXE):
                with self.subTest(exe=os.path.basename(exe)):
                    path = os.path.join(d, "no such folder", "s.bmp")
                    with Driver(exe, "-multi", "-lang", "zh-TW", "-snapshot", winpath(path),
                                env={"LOCALAPPDATA": winpath(d)}) as driver:
                        code, out = driver.wait_exit()
                    self.assertEqual((code, out), (1, b""))
                    self.assertFalse(os.path.exists(path))

    def test_option_checkboxes(self):
        code, _, shot, _ = take_snapshot(RELEASE_EXE, "-lang", "zh-TW", "-options", keep_as="options")
        self.assertEqual(code, 0)
        self.check_frame(shot, LIGHT)


class ThemeLibraries(unittest.TestCase):
    def test_theme_libraries_beside_the_program_are_not_loaded(self):
        # The window reaches uxtheme, dwmapi and the common controls (which import uxtheme) only after
        # the program has limited the DLL search to System32.
        names = ["uxtheme", "dwmapi", "comctl32"]
        with ScratchDir() as d:
            exe = os.path.join(d, "RoZaruzeClient.exe")
            shutil.copy(RELEASE_EXE, exe)
            for name in names:
                shutil.copy(helper("planted", ".dll"), os.path.join(d, name + ".dll"))
            path = os.path.join(d, "s.bmp")
            code, out = run(exe, "-multi", "-theme", "dark", "-snapshot", winpath(path),
                            env={"WINEDLLOVERRIDES": "mscoree,mshtml=;" + ",".join(names) + "=n,b"}, timeout=60)
            self.assertEqual((code, out), (0, b""))
            self.assertTrue(os.path.exists(path))
            self.assertEqual([f for f in os.listdir(d) if f.endswith(".loaded")], [])


class DevelopmentSizes(unittest.TestCase):
    def test_demosize_in_development_builds_only(self):
        code, _, shot, _ = take_snapshot(DEV_EXE, "-lang", "zh-TW", "-demosize", "560x460", keep_as="compact")
        self.assertEqual(code, 0)
        self.assertEqual((shot.width, shot.height), (560, 460))
        self.assertEqual(shot.rgb(5, 420), LIGHT["border"])
        self.assertEqual(shot.rgb(540, 394), LIGHT["accent"])
        self.assertEqual(shot.rgb(20, 48), NOTICE_FILL)  # the development notice

        code, _, shot, _ = take_snapshot(RELEASE_EXE, "-demosize", "560x460")
        self.assertEqual(code, 0)
        self.assertEqual((shot.width, shot.height), (720, 570))
        self.assertEqual(shot.rgb(20, 48), LIGHT["surface"])  # no notice: the summary card

    def test_crash_notice_below_the_development_notice(self):
        code, _, shot, _ = take_snapshot(DEV_EXE, "-lang", "zh-TW", "-democrash", "1", keep_as="democrash")
        self.assertEqual(code, 0)
        self.assertEqual(bmp.runs(shot.column(20, 44, shot.height), NOTICE_FILL), 2)
        code, _, shot, _ = take_snapshot(DEV_EXE, "-lang", "zh-TW")
        self.assertEqual(bmp.runs(shot.column(20, 44, shot.height), NOTICE_FILL), 1)


class LinkReport(unittest.TestCase):
    def test_link_report_in_development_builds(self):
        with ScratchDir() as d:
            report = os.path.join(d, "l.txt")
            code, _, shot, _ = take_snapshot(DEV_EXE, "-lang", "zh-TW", "-linkcheck", winpath(report))
            self.assertEqual(code, 0)
            with open(report, "rb") as f:
                lines = f.read().decode("ascii").split("\n")
            self.assertEqual(lines[-1], "")
            self.assertRegex(lines[0], r"^scrollY 0 clientH 570 tilesH [0-9]+ viewH [0-9]+ mini 0 "
                                       r"specBottom [0-9]+ devBoxH [1-9][0-9]*$")
            ids = []
            for line in lines[1:-1]:
                m = re.fullmatch(r"link ([0-9]+) client ([0-9]+),([0-9]+) (visible|hidden) linkAt=([0-9]+)", line)
                self.assertIsNotNone(m, line)
                ids.append(int(m.group(1)))
                self.assertEqual(m.group(4), "visible")
                self.assertEqual(m.group(5), m.group(1))  # a click on its centre hits the link itself
            self.assertIn(7, ids)  # minimise and close glyphs
            self.assertIn(8, ids)

            os.remove(report)
            code, _, _, _ = take_snapshot(RELEASE_EXE, "-linkcheck", winpath(report))
            self.assertEqual(code, 0)
            self.assertFalse(os.path.exists(report))


class Controls(unittest.TestCase):
    def test_controls_texts_and_about_box(self):
        with ScratchDir() as d:
            local = os.path.join(d, "local")
            os.mkdir(local)
            path = os.path.join(d, "s.bmp")
            # The snapshot's wait only ends a hang: the test closes the window itself.
            with Driver(DEV_EXE, "-multi", "-lang", "zh-TW", "-snapshot", winpath(path), "-snapwait", "600",
                        env={"LOCALAPPDATA": winpath(local)}) as driver:
                driver.wait_window()
                self.assertEqual(driver.title(), "夸諾醫生 Dr.Quarno")
                self.assertEqual(driver.text(108), "健康")
                self.assertEqual(driver.text(109), "電腦規格")
                self.assertEqual(driver.text(100), "開始診斷")
                self.assertEqual(driver.state(100), {"visible": "1", "enabled": "1", "checked": "0"})
                self.assertEqual(driver.state(101)["visible"], "0")
                self.assertEqual(driver.state(102)["visible"], "0")
                self.assertEqual(driver.items(104), ["繁體中文", "English", "日本語"])
                self.assertEqual(driver.selection(104), 0)

                driver.post(WM_COMMAND, CMD_ABOUT, 0)
                self.assertEqual(driver.dialog(), "關於")
                texts = "\n".join(driver.dialog_texts())
                self.assertIn("版本 2.0.0-dev", texts)
                self.assertRegex(texts, "金鑰 ID：[0-9a-f]{8}")
                driver.dialog_click(IDOK)
                driver.close()
                code, out = driver.wait_exit()
            self.assertEqual((code, out), (0, b""))
            self.assertFalse(os.path.exists(path))  # closed before the snapshot's wait ended
            self.assertEqual(os.listdir(logs_folder(local)) if os.path.isdir(logs_folder(local)) else [], [])

    def test_other_languages_title(self):
        for lang in ("en", "ja"):
            with self.subTest(lang=lang), ScratchDir() as d:
                with Driver(RELEASE_EXE, "-multi", "-lang", lang, "-snapshot", winpath(os.path.join(d, "s.bmp")),
                            env={"LOCALAPPDATA": winpath(d)}) as driver:
                    driver.wait_window()
                    title = driver.title()
                    code, _ = driver.wait_exit()
                self.assertEqual((title, code), ("Dr.Quarno", 0))


if __name__ == "__main__":
    unittest.main()
