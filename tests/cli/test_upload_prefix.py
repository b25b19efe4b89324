"""Upload cases that touch the shared Wine prefix: the device id seeded in its registry, and the
-upload command, which journals its run (the run log is gone after a normal end; the skip list may
be created) and leaves no temporary file. This test
holds the "registry" and "logs" locks (tests/CMakeLists.txt)."""
import glob
import os
import unittest

from netserver import Reply, ScriptedServer
from test_upload import BASE_PATH, UPLOADS, check_request, upload, write_qnd
from winerun import RELEASE_EXE, ScratchDir, helper, run, wine, winpath

DEVICE_KEY = r"HKLM\SOFTWARE\QuarnoPC"


def reg(*args):
    """wine reg (its output in a file: a Wine service it starts must not hold a pipe of ours)."""
    return wine("reg", *args, timeout=60)


def prefix_user_dir():
    users = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")
    return next(os.path.join(users, u) for u in os.listdir(users) if u not in ("Public", "public"))


class Device(unittest.TestCase):
    def test_device_id_from_the_registry_is_sent(self):
        key_existed = reg("query", DEVICE_KEY).returncode == 0
        before = reg("query", DEVICE_KEY, "/v", "DeviceId")
        self.assertEqual(reg("add", DEVICE_KEY, "/v", "DeviceId", "/t", "REG_SZ", "/d", "QPC-TEST-0042",
                             "/f").returncode, 0)
        try:
            with ScratchDir() as d, ScriptedServer({UPLOADS: [Reply(201, '{"receipt_code":"QN-DXBK-FVF3-4"}')]}) \
                    as server:
                path = os.path.join(d, "diag.qnd")
                digest = write_qnd(path, 1000)
                facts, results = upload(server.url + BASE_PATH, path)
                self.assertEqual(facts["device"], "QPC-TEST-0042")
                self.assertEqual(results[0]["code"], "QN-DXBK-FVF3-4")
                check_request(self, server, 0, facts, digest, 1000)
        finally:
            if before.returncode == 0:
                value = before.stdout.decode("utf-8", "replace").split("REG_SZ", 1)[1].strip()
                reg("add", DEVICE_KEY, "/v", "DeviceId", "/t", "REG_SZ", "/d", value, "/f")
            elif key_existed:
                reg("delete", DEVICE_KEY, "/v", "DeviceId", "/f")
            else:
                reg("delete", DEVICE_KEY, "/f")


class Command(unittest.TestCase):
    def test_upload_without_a_server_says_so_and_leaves_nothing(self):
        user = prefix_user_dir()
        logs = os.path.join(user, "AppData", "Local", "RoZaruze", "logs")
        diag = os.path.join(user, "Temp", "RoZaruzeDiag")
        def files():
            journal = {f for f in glob.glob(os.path.join(logs, "*")) if os.path.basename(f) != "skip.json"}
            return journal, set(glob.glob(os.path.join(diag, "*")))
        before = files()
        code, out = run(RELEASE_EXE, "-lang", "zh-TW", "-upload")
        self.assertEqual((code, out), (2, "上傳功能還沒開放。\r\n".encode("utf-8")))
        self.assertEqual(files(), before)
        self.assertEqual(run(RELEASE_EXE, "-lang", "en", "-upload"), (2, b"Uploading is not available yet.\r\n"))

    def test_upload_is_tested_before_export(self):
        # A fresh LOCALAPPDATA (the road journals its run) and TEMP (where the diagnostic file would be
        # written before an upload): neither the export's file nor a temporary file appears.
        with ScratchDir() as d:
            local, temp, out_dir = (os.path.join(d, n) for n in ("local", "temp", "out"))
            for folder in (local, temp, out_dir):
                os.makedirs(folder)
            target = os.path.join(out_dir, "x.zip")
            code, out = run(helper("launcher"), "LOCALAPPDATA=" + winpath(local), "TEMP=" + winpath(temp),
                            "TMP=" + winpath(temp), "--", winpath(RELEASE_EXE), "-lang", "zh-TW", "-upload",
                            "-export", winpath(target), timeout=300)
            self.assertEqual((code, out), (2, "上傳功能還沒開放。\r\n".encode("utf-8")))
            self.assertEqual(os.listdir(out_dir), [])
            self.assertEqual([n for _, _, names in os.walk(temp) for n in names], [])


if __name__ == "__main__":
    unittest.main()
