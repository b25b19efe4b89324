"""The window's main road through the real executables and the UI driver: the start button writes the
sealed diagnostic file in the background, the save button wraps it into a ZIP archive in the save
folder, the upload button sends it after a confirmation and then copies the receipt code; the
development demonstration states; the temporary folder refused when it is a link.

Each run has its own LOCALAPPDATA, TMP and TEMP (so its "RoZaruzeDiag" is its own) and PowerShell's
answers from the stand-in, where "DeviceErrors" sleeps 8 s of its 12 so that the diagnosis can be
watched while it runs. Snapshots are kept as PNG under build/release/snapshots/.
"""
import glob
import hashlib
import io
import os
import sys
import time
import unittest
import zipfile

import bmp
from netserver import Reply, ScriptedServer
from uidriver import (IDCANCEL, IDNO, IDOK, IDYES, WM_COMMAND, Driver, DriverError, logs_folder, snapshot_dir,
                      take_snapshot)
from winerun import DEV_EXE, RELEASE_EXE, ScratchDir, helper, run, tools_module, winpath

qndopen = tools_module("qndopen")
TEST_KEY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "keys", "recipient-dev.private.hex")

START, SAVE, UPLOAD, PROGRESS = 100, 101, 102, 103
MASK_ACCOUNTS, INCLUDE_DUMPS = 105, 107
FILE_NAME = 0x47C  # the Save As dialog's file name field (cmb13)
TITLE = "夸諾醫生 Dr.Quarno"
UPLOADS = "/api/uploads"
RECEIPT = "QN-7K3M-9Q2C-G"
CONFIRM = "診斷檔含系統紀錄與當機記憶體片段，已加密，僅夸諾電腦可讀取。\n\n要上傳到夸諾電腦嗎？"
SEND_BY_LINE = "\n\n請改按「存在電腦」，再用 LINE 或 Email 把檔案傳給夸諾電腦。"


def differing(a, b):
    """The (x, y) of every pixel whose colour differs between two snapshots of one size."""
    pa, pb = a.data[a.offset:], b.data[b.offset:]
    return [((i // 4) % a.width, (i // 4) // a.width) for i in range(0, min(len(pa), len(pb)), 4)
            if pa[i:i + 3] != pb[i:i + 3]]


def wait_for(check, timeout=240, what="condition"):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.3)
    raise AssertionError("timed out waiting for " + what)


class Run:
    """The folders of one window run: LOCALAPPDATA, TMP/TEMP, the stand-in's folder, the save folder."""

    def __init__(self, root):
        for name in ("local", "temp", "ps", "out"):
            path = os.path.join(root, name)
            os.makedirs(path)
            setattr(self, name, path)
        with open(os.path.join(self.ps, "a-slow.rule"), "w") as f:
            f.write("name=DeviceErrors\nsleep-ms=8000\n")
        self.env = {"LOCALAPPDATA": winpath(self.local), "TMP": winpath(self.temp), "TEMP": winpath(self.temp),
                    "ROZARUZE_PS_STANDIN": winpath(self.ps)}

    def window(self, *args, exe=DEV_EXE):
        try:
            return Driver(exe, "-multi", "-lang", "zh-TW", *args, env=self.env, timeout=300)
        except DriverError as error:
            # Wine now and then fails a process start under heavy load (CreateProcessW gives
            # ERROR_INTERNAL_ERROR; rare: it did not fire in a whole loaded suite run); the program
            # never ran, so starting it once more tests the same thing. Said on standard error, so
            # that a run shows how often it fires.
            if not str(error).startswith("error start"):
                raise
            print(f"Run.window: {error}; starting it once more", file=sys.stderr)
            time.sleep(2)
            return Driver(exe, "-multi", "-lang", "zh-TW", *args, env=self.env, timeout=300)

    def temp_files(self, pid):
        return glob.glob(os.path.join(self.temp, "RoZaruzeDiag", f"{pid}-*.qnd"))

    def saved(self):
        return sorted(os.listdir(self.out))


def still_running(driver, ms=1500):
    try:
        driver.ask(f"wait-exit {ms}")
    except DriverError:
        return True
    return False


def next_box(driver, timeout=60):
    """The program's message box (caption, text)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            return driver.message_box(2000)
        except DriverError:
            pass
    raise AssertionError("no message box")


def answer(driver, button):
    """Presses the button of the message box the driver last found and waits until that box has
    gone (another box may already stand in its place)."""
    box = driver.message_box(0)
    driver.dialog_click(button)

    def gone():
        try:
            return driver.message_box(0) != box
        except DriverError:
            return True
    wait_for(gone, 30, "the box to close")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def package_of(zip_path):
    """(entry name, sealed bytes, the package opened with the development build's test key)."""
    with zipfile.ZipFile(zip_path) as z:
        names = z.namelist()
        assert len(names) == 1, names
        info = z.getinfo(names[0])
        assert info.compress_type == zipfile.ZIP_STORED
        sealed = z.read(names[0])
    plain, _ = qndopen.open_qnd(sealed, qndopen.load_private(TEST_KEY))
    return names[0], sealed, zipfile.ZipFile(io.BytesIO(plain))


def diagnose(test, driver, run):
    """Presses start and waits for the file; returns the temporary file's path."""
    driver.send(WM_COMMAND, START)
    test.assertEqual(driver.text(START), "診斷中…")
    test.assertEqual(driver.state(START)["enabled"], "0")
    test.assertEqual(driver.state(PROGRESS)["visible"], "1")
    wait_for(lambda: driver.state(SAVE)["visible"] == "1", what="the file")
    files = run.temp_files(driver.pid)
    test.assertEqual(len(files), 1, files)
    return files[0]


class Diagnosis(unittest.TestCase):
    def test_diagnose_save_upload_and_copy_the_receipt(self):
        replies = {UPLOADS: [Reply(201, '{"receipt_code": "%s"}' % RECEIPT, delay=5)]}
        hold = f"rozaruze-test-save-hold-{os.getpid()}-{time.monotonic_ns()}"
        with ScratchDir() as d, ScriptedServer(replies, lifetime=600) as server:
            run = Run(d)
            with run.window("-nodialog", "-out", winpath(run.out), "-uploadurl", server.url + "/api",
                            "-holdsave", hold) as driver:
                driver.wait_window()
                driver.send(WM_COMMAND, START)
                self.assertEqual(driver.text(START), "診斷中…")
                self.assertEqual(driver.state(START)["enabled"], "0")
                self.assertEqual(driver.state(PROGRESS)["visible"], "1")
                driver.close()
                self.assertTrue(still_running(driver))  # closing is refused while the diagnosis runs
                wait_for(lambda: driver.state(SAVE)["visible"] == "1", what="the file")
                self.assertEqual(driver.state(START)["visible"], "0")
                self.assertEqual(driver.state(PROGRESS)["visible"], "0")
                self.assertEqual((driver.text(SAVE), driver.text(UPLOAD)), ("存在電腦", "上傳到夸諾"))
                self.assertEqual(driver.state(SAVE)["enabled"], "1")
                self.assertEqual(driver.state(UPLOAD)["enabled"], "1")
                files = run.temp_files(driver.pid)
                self.assertEqual(len(files), 1, files)
                with open(files[0], "rb") as f:
                    temp_bytes = f.read()
                self.assertEqual(temp_bytes[:4], b"QND1")

                # Save: the copy runs on a worker, held here until the test lets go. Meanwhile the window
                # answers at once, shows the busy state and refuses to close.
                names = {driver.default_name(0)}
                driver.post(WM_COMMAND, SAVE)
                driver.event_wait(hold + "-held", 120000)
                names.add(driver.default_name(0))  # the name was chosen between the two
                answered, elapsed = driver.answers(1000)
                self.assertTrue(answered, f"the window did not answer within 1 s while saving ({elapsed} ms)")
                self.assertEqual(driver.state(SAVE)["enabled"], "0")
                self.assertEqual(driver.state(UPLOAD)["enabled"], "0")
                self.assertEqual(driver.state(PROGRESS)["visible"], "1")
                driver.close()
                self.assertTrue(still_running(driver))
                self.assertEqual(run.saved(), [])
                self.assertEqual(driver.text(SAVE), "存在電腦")
                driver.event_set(hold)
                wait_for(lambda: driver.text(SAVE) == "開啟檔案位置", 120, "the save")
                self.assertEqual(driver.state(SAVE)["enabled"], "1")
                self.assertEqual(driver.state(UPLOAD)["enabled"], "1")
                self.assertEqual(driver.state(PROGRESS)["visible"], "0")
                # One ZIP named by the default name, its one stored entry the temporary file.
                saved = run.saved()
                self.assertEqual(len(saved), 1, saved)
                self.assertIn(saved[0], names)
                entry, sealed, package = package_of(os.path.join(run.out, saved[0]))
                self.assertEqual(entry, saved[0][:-4] + ".qnd")
                self.assertEqual(sealed, temp_bytes)
                readme = package.read("README.txt").decode()
                self.assertIn("  dumps/", readme)
                self.assertEqual(readme.count("未遮蔽"), 3)
                self.assertEqual(driver.text(SAVE), "開啟檔案位置")
                # A second click shows the file in Explorer and writes nothing.
                driver.send(WM_COMMAND, SAVE)
                self.assertEqual(run.saved(), saved)
                self.assertGreaterEqual(driver.end_explorer(), 1)

                # Upload: "No" sends nothing.
                driver.post(WM_COMMAND, UPLOAD)
                box = next_box(driver)
                self.assertEqual(box, (TITLE, CONFIRM))
                answer(driver, IDNO)
                time.sleep(1.5)
                self.assertEqual(server.requests, [])
                self.assertEqual(driver.text(UPLOAD), "上傳到夸諾")

                # "Yes": the file goes as it is; closing is refused while the server holds the answer.
                driver.post(WM_COMMAND, UPLOAD)
                box = next_box(driver)
                self.assertEqual(box, (TITLE, CONFIRM))
                answer(driver, IDYES)
                wait_for(lambda: server.requests, 60, "the upload")
                self.assertEqual(driver.text(UPLOAD), "上傳中…")
                self.assertEqual(driver.state(UPLOAD)["enabled"], "0")
                self.assertEqual(driver.state(SAVE)["enabled"], "0")
                driver.close()
                self.assertTrue(still_running(driver))
                wait_for(lambda: driver.text(UPLOAD) == "複製回執碼", 60, "the receipt")
                request = server.requests[0]
                self.assertEqual(request["method"], "POST")
                self.assertEqual((request["length"], request["sha256"]),
                                 (len(temp_bytes), hashlib.sha256(temp_bytes).hexdigest()))
                self.assertEqual(driver.state(UPLOAD)["enabled"], "1")

                # A second click copies the code.
                driver.send(WM_COMMAND, UPLOAD)
                self.assertEqual(driver.clipboard(), RECEIPT)
                self.assertEqual(len(server.requests), 1)

                driver.close()
                code, out = driver.wait_exit()
            self.assertEqual((code, out), (0, b""))
            self.assertEqual(glob.glob(os.path.join(run.temp, "RoZaruzeDiag", "*.qnd")), [])
            logs = logs_folder(run.local)
            self.assertEqual([n for n in os.listdir(logs) if n.startswith("run-")] if os.path.isdir(logs) else [], [])

    def test_options_and_a_numbered_name(self):
        with ScratchDir() as d:
            run = Run(d)
            with run.window("-nodialog", "-options", "-out", winpath(run.out)) as driver:
                driver.wait_window()
                driver.set_check(MASK_ACCOUNTS, True)
                driver.set_check(INCLUDE_DUMPS, False)
                diagnose(self, driver, run)
                # This minute's and the next minute's names are taken: the save gets " (2)".
                taken = [driver.default_name(0), driver.default_name(1)]
                for name in taken:
                    with open(os.path.join(run.out, name), "wb") as f:
                        f.write(b"mine")
                driver.send(WM_COMMAND, SAVE)
                wait_for(lambda: driver.text(SAVE) == "開啟檔案位置", 120, "the save")
                new = [n for n in run.saved() if n not in taken]
                self.assertEqual(len(new), 1, run.saved())
                self.assertIn(new[0], [n[:-4] + " (2).zip" for n in taken])
                for name in taken:
                    with open(os.path.join(run.out, name), "rb") as f:
                        self.assertEqual(f.read(), b"mine")
                _, _, package = package_of(os.path.join(run.out, new[0]))
                readme = package.read("README.txt").decode()
                self.assertIn("帳號/路徑=已遮蔽、硬體序號=未遮蔽", readme)
                self.assertNotIn("dumps/", readme)
                self.assertFalse(any(n.startswith("dumps/") for n in package.namelist()))
                driver.end_explorer()
                driver.close()
                self.assertEqual(driver.wait_exit()[0], 0)

    def test_no_free_name_and_a_file_deleted_behind_the_window(self):
        with ScratchDir() as d, ScriptedServer({UPLOADS: [Reply(500)]}, lifetime=600) as server:
            run = Run(d)
            with run.window("-nodialog", "-out", winpath(run.out), "-uploadurl", server.url + "/api") as driver:
                driver.wait_window()
                temp_file = diagnose(self, driver, run)
                # Every form of this and the next minute's name exists: nothing is replaced.
                plain = [driver.default_name(0), driver.default_name(1)]
                for name in plain:
                    stem = name[:-4]
                    for form in [name] + [f"{stem} ({n}).zip" for n in range(2, 100)]:
                        with open(os.path.join(run.out, form), "wb") as f:
                            f.write(b"mine")
                before = run.saved()
                driver.post(WM_COMMAND, SAVE)
                box = next_box(driver)
                self.assertIn(box, [(TITLE, "無法建立檔案：" + winpath(os.path.join(run.out, n))) for n in plain])
                answer(driver, IDOK)
                self.assertEqual(run.saved(), before)
                self.assertTrue(all(read(os.path.join(run.out, n)) == b"mine" for n in before))
                wait_for(lambda: driver.text(SAVE) == "存在電腦", 10)
                self.assertEqual(driver.state(UPLOAD)["visible"], "1")

                # The temporary file deleted behind the window: the upload fails and the start returns.
                os.remove(temp_file)
                driver.post(WM_COMMAND, UPLOAD)
                box = next_box(driver)
                self.assertEqual(box, (TITLE, CONFIRM))
                answer(driver, IDYES)
                box = next_box(driver)
                self.assertEqual(box, (TITLE, "上傳失敗：找不到診斷檔，請重新診斷。" + SEND_BY_LINE))
                answer(driver, IDOK)
                wait_for(lambda: driver.state(START)["visible"] == "1", 10)
                self.assertEqual(driver.text(START), "開始診斷")
                self.assertEqual(driver.state(START)["enabled"], "1")
                self.assertEqual(driver.state(SAVE)["visible"], "0")
                self.assertEqual(server.requests, [])
                driver.close()
                self.assertEqual(driver.wait_exit()[0], 0)


class SaveAsDialog(unittest.TestCase):
    def test_cancel_saves_nothing_and_another_extension_gets_zip_and_a_free_name(self):
        with ScratchDir() as d:
            run = Run(d)
            with open(os.path.join(run.out, "report.txt.zip"), "wb") as f:
                f.write(b"mine")
            with run.window("-out", winpath(run.out), exe=RELEASE_EXE) as driver:
                driver.wait_window()
                diagnose(self, driver, run)
                driver.post(WM_COMMAND, SAVE)
                self.assertEqual(next_box(driver)[0], "選擇診斷檔的儲存位置")
                driver.dialog_set_edit(FILE_NAME, "x")
                answer(driver, IDCANCEL)
                self.assertEqual(run.saved(), ["report.txt.zip"])
                self.assertEqual(driver.text(SAVE), "存在電腦")

                driver.post(WM_COMMAND, SAVE)
                next_box(driver)
                driver.dialog_set_edit(FILE_NAME, "report.txt")
                answer(driver, IDOK)
                wait_for(lambda: driver.text(SAVE) == "開啟檔案位置", 30, "the save")
                self.assertEqual(run.saved(), ["report.txt (2).zip", "report.txt.zip"])
                self.assertEqual(read(os.path.join(run.out, "report.txt.zip")), b"mine")
                with zipfile.ZipFile(os.path.join(run.out, "report.txt (2).zip")) as z:
                    self.assertEqual(z.namelist(), ["report.txt (2).qnd"])
                driver.end_explorer()
                driver.close()
                self.assertEqual(driver.wait_exit()[0], 0)


class Demonstration(unittest.TestCase):
    def snapshot_run(self, word, check):
        """Dev "-demo <word>" with a snapshot after 4 s; the check holds before it closes."""
        with ScratchDir() as d:
            run = Run(d)
            path = os.path.join(d, "s.bmp")
            with run.window("-demo", word, "-snapshot", winpath(path), "-snapwait", "4") as driver:
                driver.wait_window()
                wait_for(lambda: check(driver), 60, word)
                code, out = driver.wait_exit()
            self.assertEqual((code, out), (0, b""))
            bmp.Snapshot(path).save_png(os.path.join(snapshot_dir(), "demo-" + word + ".png"))

    def test_demo_states_in_snapshots(self):
        def running(driver):
            return (driver.text(START) == "診斷中…" and driver.state(START)["enabled"] == "0" and
                    driver.state(PROGRESS)["visible"] == "1")

        def done(driver):
            return (driver.state(START)["visible"] == "0" and driver.text(SAVE) == "存在電腦" and
                    driver.text(UPLOAD) == "上傳到夸諾" and driver.state(SAVE)["visible"] == "1" and
                    driver.state(UPLOAD)["visible"] == "1")

        def saved(driver):
            return driver.state(SAVE)["visible"] == "1" and driver.text(SAVE) == "開啟檔案位置"

        def uploaded(driver):
            return driver.state(UPLOAD)["visible"] == "1" and driver.text(UPLOAD) == "複製回執碼"

        for word, check in (("running", running), ("done", done), ("saved", saved), ("uploaded", uploaded)):
            with self.subTest(word=word):
                self.snapshot_run(word, check)

    def test_demo_receipt_is_copied_and_upload_unavailable_without_a_server(self):
        with ScratchDir() as d:
            run = Run(d)
            with run.window("-demo", "uploaded") as driver:
                driver.wait_window()
                wait_for(lambda: driver.text(UPLOAD) == "複製回執碼", 60, "the demonstration")
                driver.send(WM_COMMAND, UPLOAD)
                self.assertEqual(driver.clipboard(), RECEIPT)
                driver.close()
                self.assertEqual(driver.wait_exit()[0], 0)
            with run.window("-demo", "done") as driver:
                driver.wait_window()
                wait_for(lambda: driver.state(UPLOAD)["visible"] == "1", 60, "the demonstration")
                driver.post(WM_COMMAND, UPLOAD)
                self.assertEqual(next_box(driver), (TITLE, "上傳到夸諾的功能還沒開放。\n\n請先按「存在電腦」，再用 LINE 或 Email 把檔案傳給夸諾電腦。"))
                answer(driver, IDOK)
                time.sleep(1)
                self.assertEqual(driver.text(UPLOAD), "上傳到夸諾")
                self.assertEqual(driver.state(SAVE)["visible"], "1")
                driver.close()
                self.assertEqual(driver.wait_exit()[0], 0)

    def test_release_ignores_the_demonstration(self):
        # The snapshot is taken once the scan has arrived and the demonstration would have been
        # applied: the action bar and footer (from y 480 on) are those of a run without it. The
        # development build's picture shows that the comparison sees the demonstration.
        def bottom_rows_differing(a, b):
            return [(x, y) for x, y in differing(a, b) if y >= 480]

        pictures = {}
        for name, exe, args in (("plain", RELEASE_EXE, ()), ("release", RELEASE_EXE, ("-demo", "uploaded")),
                                ("dev plain", DEV_EXE, ()), ("dev", DEV_EXE, ("-demo", "uploaded"))):
            code, out, shot, logs = take_snapshot(exe, "-lang", "zh-TW", *args)
            self.assertEqual((code, out), (0, b""), name)
            self.assertEqual([n for n in logs if n.startswith("run-")], [], name)
            pictures[name] = shot
        self.assertEqual(bottom_rows_differing(pictures["plain"], pictures["release"]), [])
        self.assertGreater(len(bottom_rows_differing(pictures["dev plain"], pictures["dev"])), 100)


class TemporaryFolder(unittest.TestCase):
    def test_a_linked_folder_is_refused_and_not_purged(self):
        with ScratchDir() as d:
            temp = os.path.join(d, "temp")
            elsewhere = os.path.join(d, "elsewhere")
            os.makedirs(temp)
            os.makedirs(elsewhere)
            with open(os.path.join(elsewhere, "x.qnd"), "wb") as f:
                f.write(b"keep")
            os.symlink(elsewhere, os.path.join(temp, "RoZaruzeDiag"))
            code, out = run(helper("temp_diag"), winpath(temp))
            self.assertEqual((code, out), (0, b"dir=\npath=\npurged\n"))
            self.assertEqual(os.listdir(elsewhere), ["x.qnd"])

            # The same under a real folder: named, and its leftovers purged.
            os.remove(os.path.join(temp, "RoZaruzeDiag"))
            os.makedirs(os.path.join(temp, "RoZaruzeDiag"))
            with open(os.path.join(temp, "RoZaruzeDiag", "y.qnd"), "wb") as f:
                f.write(b"old")
            code, out = run(helper("temp_diag"), winpath(temp))
            lines = out.decode().split("\n")
            folder = winpath(temp) + "\\RoZaruzeDiag\\"
            self.assertEqual((code, lines[0], lines[2]), (0, "dir=" + folder, "purged"))
            self.assertRegex(lines[1], r"^path=" + folder.replace("\\", "\\\\") + r"\d+-.+-\d{8}-\d{4}\.qnd$")
            self.assertEqual(os.listdir(os.path.join(temp, "RoZaruzeDiag")), [])


if __name__ == "__main__":
    unittest.main()
