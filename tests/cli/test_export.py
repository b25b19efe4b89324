"""-export: the diagnostic file written by the real executable, run through the launcher with a fresh
LOCALAPPDATA (Wine ignores a Linux-side one) and PowerShell's answers from the stand-in; read back
with python's zipfile and json, and 7z."""
import hashlib
import io
import json
import os
import shutil
import subprocess
import unittest
import zipfile

from netserver import Reply, ScriptedServer
from uidriver import WM_COMMAND
from winerun import DEV_EXE, RELEASE_EXE, ScratchDir, helper, run, tools_module, winpath

qndopen = tools_module("qndopen")
TEST_KEY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "keys", "recipient-dev.private.hex")

USAGE = "用法：RoZaruzeClient.exe -export <輸出路徑.zip|.qnd> [-plain]\r\n".encode()
ROWS = ["schema_version", "device_id", "device_id_source", "hostname", "collected_at", "app_version", "trigger",
        "masking", "collector", "smart", "dumps", "bugchecks", "system", "device_errors", "disk_health",
        "health_checks", "crash_events", "recent_events", "local_rules_hit", "sensors", "sensor_env",
        "component_codes", "hardware_key", "factory_component_codes", "component_change"]
SCRIPTS = ["SystemInfo", "DeviceErrors", "DiskHealth", "HealthChecks", "CrashEvents", "RecentEvents"]


def rule(folder, name, text):
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        f.write(text)


def launch(scratch, *args, tz="Asia/Taipei", exe=RELEASE_EXE):
    """Runs the program with a fresh LOCALAPPDATA and TEMP and the stand-in's folder; (exit code, stdout)."""
    folders = {}
    for name in ("local", "temp", "ps"):
        folders[name] = os.path.join(scratch, name)
        os.makedirs(folders[name], exist_ok=True)
    return run(helper("launcher"), "LOCALAPPDATA=" + winpath(folders["local"]), "TEMP=" + winpath(folders["temp"]),
               "TMP=" + winpath(folders["temp"]), "ROZARUZE_PS_STANDIN=" + winpath(folders["ps"]), "--",
               winpath(exe), *args, env={"TZ": tz}, timeout=300)


def export(scratch, *args, tz="Asia/Taipei", exe=RELEASE_EXE):
    """Runs -lang zh-TW -export with args; returns (exit code, stdout bytes)."""
    return launch(scratch, "-lang", "zh-TW", "-export", *args, tz=tz, exe=exe)


def open_with_test_key(data):
    """The package inside a file the development build sealed."""
    plain, _ = qndopen.open_qnd(qndopen.unwrap(data), qndopen.load_private(TEST_KEY))
    return plain


def ordered(text):
    return json.loads(text, object_pairs_hook=lambda pairs: pairs)


def seven_zip_ok(path):
    seven = shutil.which("7z")
    if not seven:
        return True
    return subprocess.run([seven, "t", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class Usage(unittest.TestCase):
    def test_missing_path_and_uncreatable_target(self):
        with ScratchDir() as d:
            out = os.path.join(d, "out")
            os.makedirs(out)
            for args in ([], ["-plain"]):
                code, text = export(d, *args)
                self.assertEqual((code, text), (2, USAGE), args)
            self.assertEqual(os.listdir(out), [])
            target = winpath(os.path.join(d, "no", "such", "x.qnd"))
            code, text = export(d, target)
            self.assertEqual((code, text.decode()), (1, "無法建立檔案：" + target + "\r\n"))
            self.assertFalse(os.path.exists(os.path.join(d, "no")))


class TargetNames(unittest.TestCase):
    def test_trailing_dots_and_spaces_are_dropped_before_the_form_is_chosen(self):
        """Windows drops them from the name it creates: "x.zip." is a ZIP archive named x.zip, printed so."""
        with ScratchDir() as d:
            for given, created, zipped in (("dot.zip.", "dot.zip", True), ("space.zip ", "space.zip", True),
                                           ("both.qnd. ", "both.qnd", False)):
                with self.subTest(target=given):
                    code, text = export(d, winpath(os.path.join(d, given)), exe=DEV_EXE)
                    self.assertEqual((code, text.decode()), (0, "OK " + winpath(os.path.join(d, created)) + "\r\n"))
                    path = os.path.join(d, created)
                    with open(path, "rb") as f:
                        data = f.read()
                    if zipped:
                        with zipfile.ZipFile(path) as z:
                            self.assertEqual(z.namelist(), [created[:-4] + ".qnd"])
                    else:
                        self.assertEqual(data[:4], b"QND1")
                    open_with_test_key(data)
            self.assertEqual(sorted(n for n in os.listdir(d) if os.path.isfile(os.path.join(d, n))),
                             ["both.qnd", "dot.zip", "space.zip"])


class PlainPackage(unittest.TestCase):
    def test_plain_package_with_standin_sections(self):
        with ScratchDir() as d:
            ps = os.path.join(d, "ps")
            os.makedirs(ps)
            # Canned answers land unchanged, an overrun gives null, text that is no JSON gives null.
            rule(ps, "a-system.out", '{"os": {"Caption": "Windows 11 Pro", "Build": 22631}}')
            rule(ps, "a-system.rule", "name=SystemInfo\nstdout-file=a-system.out\n")
            rule(ps, "b-crash.out", json.dumps({"events": [
                {"Time": "2024-05-01T10:00:01Z", "ProviderName": "Display", "Id": 4101},
                {"Time": "2024-05-01T10:00:02Z", "ProviderName": "Display", "Id": 4101}]}))
            rule(ps, "b-crash.rule", "name=CrashEvents\nstdout-file=b-crash.out\n")
            rule(ps, "c-errors.rule", "name=DeviceErrors\nprint=[]\nsleep-ms=20000\n")
            rule(ps, "z-rest.rule", "print=not json\n")
            target = os.path.join(d, "p.zip")
            code, text = export(d, winpath(target), "-plain")
            self.assertEqual((code, text.decode()), (0, "OK " + winpath(target) + "\r\n"))
            self.assertTrue(seven_zip_ok(target))
            with zipfile.ZipFile(target) as z:
                self.assertIsNone(z.testzip())
                names = z.namelist()
                self.assertEqual(names[:2], ["evidence.json", "README.txt"])
                readme = z.read("README.txt")
                evidence = z.read("evidence.json").decode()

            self.assertEqual(readme.decode(), (
                "RoZaruze 診斷證據包\r\n===================\r\n\r\n"
                "內容：\r\n"
                "  evidence.json — 系統資訊、感測器、磁碟健康(SMART)、當機/事件紀錄、BugCheck 摘要\r\n"
                "  dumps/        — Windows 藍屏 minidump 原始檔（含記憶體片段，屬敏感資料）\r\n"
                "\r\n遮蔽狀態：帳號/路徑=未遮蔽、硬體序號=未遮蔽、主機名稱=未遮蔽\r\n"
                "\r\n※ 這份是【未加密】的證據包（技師端手動匯出）。客戶端產生的診斷檔是加密的 .qnd，只有技師版開得了。\r\n"
                "\r\n用途：上傳夸諾後台 / 交付分析，用於診斷當機與硬體問題。\r\n"
                "隱私：被遮蔽的欄位以 <USER> / <REDACTED> / <HOST> 取代；dump 檔可能含當機當下的記憶體內容，請僅交付信任對象。\r\n"))

            self.assertTrue(evidence.endswith("}\n"))
            pairs = ordered(evidence)
            keys = [k for k, _ in pairs]
            self.assertEqual(keys[:len(ROWS)], ROWS)
            self.assertTrue(set(keys[len(ROWS):]) <= {"hw_anchors", "app_incidents"}, keys)
            doc = json.loads(evidence)
            self.assertEqual(doc["schema_version"], "1.2")
            self.assertEqual(doc["trigger"], "client")
            self.assertEqual(doc["app_version"], "2.0.0")
            self.assertEqual(doc["masking"], {"accounts": False, "serials": False, "hostname": False})
            self.assertEqual(doc["collector"]["lang"], "zh-TW")
            self.assertTrue(doc["collected_at"].endswith("+08:00"), doc["collected_at"])
            self.assertEqual(doc["system"], {"os": {"Caption": "Windows 11 Pro", "Build": 22631}})
            self.assertIsNone(doc["device_errors"])
            for key in ("disk_health", "health_checks", "recent_events"):
                self.assertIsNone(doc[key], key)
            self.assertEqual(len(doc["crash_events"]["events"]), 2)
            self.assertEqual(doc["local_rules_hit"],
                             [{"rule": "gpu_tdr", "confidence": 0.5, "args": {"dumps": 0, "tdr_events": 2}}])

    def test_every_script_failing_and_utc(self):
        with ScratchDir() as d:
            ps = os.path.join(d, "ps")
            os.makedirs(ps)
            rule(ps, "z-all.rule", "print=not json\n")
            target = os.path.join(d, "u.qnd")
            code, _ = export(d, winpath(target), "-plain", tz="UTC")
            self.assertEqual(code, 0)
            with zipfile.ZipFile(target) as z:
                doc = json.loads(z.read("evidence.json"))
            self.assertTrue(doc["collected_at"].endswith("Z"), doc["collected_at"])
            for key in ("system", "device_errors", "disk_health", "health_checks", "crash_events", "recent_events",
                        "local_rules_hit"):
                self.assertIsNone(doc[key], key)


class SealedForms(unittest.TestCase):
    def test_zip_wrapped_for_the_built_in_key(self):
        key = bytes.fromhex(os.environ["ROZARUZE_RELEASE_RECIPIENT_KEY"])
        with ScratchDir() as d:
            target = os.path.join(d, "out.ZIP")
            code, text = export(d, winpath(target))
            self.assertEqual((code, text.decode()), (0, "OK " + winpath(target) + "\r\n"))
            self.assertTrue(seven_zip_ok(target))
            with zipfile.ZipFile(target) as z:
                self.assertEqual(z.namelist(), ["out.qnd"])
                self.assertIsNone(z.testzip())
                sealed = z.read("out.qnd")
            self.assertEqual(sealed[:4], b"QND1")
            self.assertEqual(sealed[8:12], hashlib.sha256(key).digest()[:4])

    def test_development_build_opens_with_the_test_key(self):
        with ScratchDir() as d:
            for name in ("out.qnd", "out.zip"):
                target = os.path.join(d, name)
                code, text = export(d, winpath(target), exe=DEV_EXE)
                self.assertEqual((code, text.decode()), (0, "OK " + winpath(target) + "\r\n"))
                with open(target, "rb") as f:
                    package = open_with_test_key(f.read())
                inner = os.path.join(d, name + ".package.zip")
                with open(inner, "wb") as f:
                    f.write(package)
                self.assertTrue(seven_zip_ok(inner))
                with zipfile.ZipFile(io.BytesIO(package)) as z:
                    self.assertEqual(z.namelist()[:2], ["evidence.json", "README.txt"])
                    doc = json.loads(z.read("evidence.json"))
                    self.assertEqual(doc["app_version"], "2.0.0-dev")
                    self.assertNotIn("未加密", z.read("README.txt").decode())


# What Linux sees of an exit by STATUS_ACCESS_VIOLATION (0xC0000005): Wine passes on its low byte.
ACCESS_VIOLATION_EXIT = 0xC0000005 & 0xFF


def crash_lines(scratch):
    """The CRASH records of the run logs left in the fresh LOCALAPPDATA."""
    logs = os.path.join(scratch, "local", "RoZaruze", "logs")
    lines = []
    for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
        if name.startswith("run-") and name.endswith(".log"):
            with open(os.path.join(logs, name), "rb") as f:
                lines += [line for line in f.read().splitlines() if b"\tCRASH\t" in line]
    return lines


class CrashOnTheWay(unittest.TestCase):
    def test_a_run_that_died_in_a_step_is_in_the_next_file(self):
        """The development build faults in the ASUS sensor step: the file the user already had at the
        target stays as it was, and nothing else is left. The next export skips that step, replaces the
        file and carries the report of the run that died."""
        for name in ("c.qnd", "c.zip"):
            with self.subTest(target=name), ScratchDir() as d:
                out = os.path.join(d, "out")
                os.makedirs(out)
                target = os.path.join(out, name)
                earlier = b"the user's earlier file " + name.encode()
                with open(target, "wb") as f:
                    f.write(earlier)
                args = ("-lang", "zh-TW", "-crashtest", "sensors.asus", "-export", winpath(target))
                code, text = launch(d, *args, exe=DEV_EXE)
                self.assertEqual((code, text), (ACCESS_VIOLATION_EXIT, b""))
                crashes = crash_lines(d)
                self.assertEqual(len(crashes), 1, crashes)
                self.assertIn(b"\tCRASH\t0xc0000005\t", crashes[0])
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), earlier)
                self.assertEqual(os.listdir(out), [name])

                code, text = launch(d, *args, exe=DEV_EXE)
                self.assertEqual((code, text.decode()), (0, "OK " + winpath(target) + "\r\n"))
                self.assertEqual(os.listdir(out), [name])
                with open(target, "rb") as f:
                    package = open_with_test_key(f.read())
                with zipfile.ZipFile(io.BytesIO(package)) as z:
                    reports = [n for n in z.namelist() if n.startswith("crash/crash-") and n.endswith(".txt")]
                    self.assertEqual(len(reports), 1, z.namelist())
                    self.assertIn(b"sensors.asus", z.read(reports[0]))
                    doc = json.loads(z.read("evidence.json"))
                self.assertIn("sensors.asus", json.dumps(doc["app_incidents"]))

    def test_a_thrown_sensor_collection_is_null_and_an_incident(self):
        with ScratchDir() as d:
            target = os.path.join(d, "t.zip")
            code, _ = launch(d, "-lang", "zh-TW", "-crashtest", "throw:evidence.sensors", "-export", winpath(target),
                             exe=DEV_EXE)
            self.assertEqual(code, 0)
            with open(target, "rb") as f:
                package = open_with_test_key(f.read())
            with zipfile.ZipFile(io.BytesIO(package)) as z:
                doc = json.loads(z.read("evidence.json"))
            self.assertIsNone(doc["sensors"])
            incidents = json.dumps(doc.get("app_incidents"))
            self.assertIn("evidence.sensors", incidents)
            self.assertIn("panic", incidents)


ACCOUNT = "Qzorwell"
SECRETS = ("qzorwell", "marisol7", "sn-qz-7741")
MASK_SERIALS = 106


def plant_secrets(local, ps):
    """A crash report of an earlier run and a SystemInfo answer holding the account name in several
    cases, another profile path and a serial number."""
    logs = os.path.join(local, "RoZaruze", "logs")
    os.makedirs(logs, exist_ok=True)
    with open(os.path.join(logs, "crash-20260101-000000-1.txt"), "wb") as f:
        f.write(b"RoZaruzeClient crash report\r\nexe: C:\\Users\\Qzorwell\\Downloads\\RoZaruzeClient.exe\r\n"
                b"user: QZORWELL (qzorwell@example.com)\r\nlog: C:/Users/Marisol7/AppData/Local/x.log\r\n")
    rule(ps, "a-system.out", json.dumps({"os": {"Caption": "Windows 11 Pro"}, "profile": "C:\\Users\\Marisol7\\Desktop",
                                         "owner": "qzorwell", "label": "Backup-QZORWELL",
                                         "bios": {"SerialNumber": "SN-QZ-7741"}}))
    rule(ps, "a-system.rule", "name=SystemInfo\nstdout-file=a-system.out\n")


class MaskedThroughTheWindow(unittest.TestCase):
    def test_the_options_mask_every_entry_of_the_saved_file(self):
        """The window's options with both masks on: no entry of the saved package holds the account
        name in any case, another profile path or the serial number."""
        from test_window_actions import INCLUDE_DUMPS, MASK_ACCOUNTS, SAVE, Run, diagnose, package_of, wait_for
        with ScratchDir() as d:
            run = Run(d)
            run.env["USERNAME"] = ACCOUNT
            plant_secrets(run.local, run.ps)
            with run.window("-nodialog", "-options", "-out", winpath(run.out)) as driver:
                driver.wait_window()
                driver.set_check(MASK_ACCOUNTS, True)
                driver.set_check(MASK_SERIALS, True)
                driver.set_check(INCLUDE_DUMPS, False)
                diagnose(self, driver, run)
                driver.send(WM_COMMAND, SAVE)
                # The save runs on a worker: its button turns into "open the file's folder" when it is done.
                wait_for(lambda: driver.text(SAVE) == "開啟檔案位置", 120, "the save")
                saved = run.saved()
                self.assertEqual(len(saved), 1, saved)
                _, _, package = package_of(os.path.join(run.out, saved[0]))
                names = package.namelist()
                self.assertIn("crash/crash-20260101-000000-1.txt", names)
                doc = json.loads(package.read("evidence.json"))
                self.assertEqual(doc["system"]["bios"]["SerialNumber"], "<REDACTED>")
                self.assertEqual(doc["masking"], {"accounts": True, "serials": True, "hostname": False})
                for name in names:
                    data = package.read(name).lower()
                    for secret in SECRETS:
                        self.assertNotIn(secret.encode(), data, name)
                driver.end_explorer()
                driver.close()
                self.assertEqual(driver.wait_exit()[0], 0)


class Upload(unittest.TestCase):
    def test_upload_seals_sends_and_deletes(self):
        uploads = "/api/rozaruze/v1/uploads"
        with ScratchDir() as d, ScriptedServer({uploads: [Reply(201, '{"receipt_code": "QN-7K3M-9Q2C-G"}')]}) as server:
            code, text = launch(d, "-lang", "zh-TW", "-upload", "-uploadurl", server.url + "/api/rozaruze/v1")
            self.assertEqual((code, text), (0, b"QN-7K3M-9Q2C-G\r\n"))
            self.assertEqual(len(server.requests), 1)
            self.assertEqual(server.requests[0]["body"][:4], b"QND1")
            left = os.path.join(d, "temp", "RoZaruzeDiag")
            self.assertTrue(os.path.isdir(left))
            self.assertEqual([n for n in os.listdir(left) if n.endswith(".qnd")], [])


if __name__ == "__main__":
    unittest.main()
