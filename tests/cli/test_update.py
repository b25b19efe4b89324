"""The update through the development executable against a scripted fleet server with its own signing
key: "-updtest <copy>" and its outcomes, the update link in the window (the payload, the helper
cmdline_recorder.exe, records the restart's command line), and the "-demoupdate" states of the link.
Updates go onto copies in scratch folders, never onto the build tree.
"""
import glob
import json
import os
import re
import shutil
import subprocess
import time
import unittest

from netserver import Reply, ScriptedServer
from test_fleet import BAD_SIGNATURE, MISMATCH, PING, Signer, ping_reply
from uidriver import IDOK, WM_COMMAND, Driver, take_snapshot
from winerun import DEV_EXE, ScratchDir, helper, wine_env, winpath

FILE = "/files/new.exe"
CMD_UPDATE = 200
UPDATE_STATE = "RoZaruzeUpdateState"  # the development build's mark of the update link's state + 1
UPD_AVAILABLE = 3
OLD = b"old executable"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def quote(arg):
    """An argument as the program's own quoting writes it (no quotes, backslashes or blanks here but
    a blank inside and a final backslash)."""
    if arg and not any(c in arg for c in ' \t"'):
        return arg
    trailing = len(arg) - len(arg.rstrip("\\"))
    return '"' + arg + "\\" * trailing + '"'


class UpdTest(unittest.TestCase):
    def setUp(self):
        self.signer = Signer()
        self.payload = os.urandom(300001)
        self.scratch = ScratchDir()
        self.dir = self.scratch.__enter__()
        self.tmp = os.path.join(self.dir, "tmp")
        self.ids = os.path.join(self.dir, "ids")
        self.app = os.path.join(self.dir, "app")
        for folder in (self.tmp, self.ids, self.app):
            os.makedirs(folder)
        self.target = os.path.join(self.app, "RoZaruzeClient.exe")
        with open(self.target, "wb") as f:
            f.write(OLD)

    def tearDown(self):
        self.scratch.__exit__(None, None, None)

    def updtest(self, server, key=None):
        cmd = ["wine", helper("launcher"), "TMP=" + winpath(self.tmp), "TEMP=" + winpath(self.tmp), "--", DEV_EXE,
               "-lang", "zh-TW", "-fleeturl", server.url, "-fleetkey", key or self.signer.key,
               "-fleetid", winpath(self.ids), "-updtest", winpath(self.target)]
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=wine_env(), timeout=120)
        return p.returncode, p.stdout.decode("utf-8")

    def leftovers(self):
        return ([n for n in os.listdir(self.app) if ".new-" in n],
                glob.glob(os.path.join(self.tmp, "fleet-update-*.tmp")))

    def test_a_signed_offer_replaces_the_target(self):
        with ScriptedServer({PING: [Reply(200, "{}")], FILE: [Reply(200, self.payload)]}) as server:
            server.routes[PING] = [ping_reply(self.signer.offer(server.url + FILE, self.payload, version="9.9.9"))]
            code, out = self.updtest(server)
            self.assertEqual((code, out), (0, "verdict=available ok=1 version=9.9.9 err=\r\n"))
            self.assertEqual([(q["method"], q["path"]) for q in server.requests], [("POST", PING), ("GET", FILE)])
        self.assertEqual(read(self.target), self.payload)
        self.assertEqual(read(self.target + ".old"), OLD)
        self.assertEqual(self.leftovers(), ([], []))

    def test_failures_leave_the_target_untouched(self):
        other = Signer()
        cases = [  # offer (signer, content, version), file replies, ping reply override, line
            ((other, self.payload, "9.9.9"), [Reply(200, self.payload)], None,
             "verdict=available ok=0 version=9.9.9 err=" + BAD_SIGNATURE),
            ((self.signer, self.payload, "9.9.9"), [Reply(200, b"other bytes")], None,
             "verdict=available ok=0 version=9.9.9 err=" + MISMATCH),
            ((self.signer, self.payload, "9.9.9"), [Reply(403)], None,
             "verdict=available ok=0 version=9.9.9 err=下載連結已過期，請再按一次〈檢查更新〉。"),
            (None, [], Reply(403, '{"error":"forbidden"}'),
             "verdict=unknown ok=0 version= err=無法連線更新伺服器：telemetry: server returned 403"),
            ((self.signer, self.payload, "2.0.0-dev"), [Reply(200, self.payload)], None,
             "verdict=uptodate ok=0 version= err="),
        ]
        for offer, replies, ping, line in cases:
            with self.subTest(line=line), ScriptedServer({PING: [Reply(200, "{}")], FILE: replies or [Reply(404)]}) \
                    as server:
                if offer:
                    signer, content, version = offer
                    server.routes[PING] = [ping_reply(signer.offer(server.url + FILE, content, version=version))]
                else:
                    server.routes[PING] = [ping]
                code, out = self.updtest(server)
                self.assertEqual((code, out), (1, line + "\r\n"))
                self.assertEqual(read(self.target), OLD)
                self.assertFalse(os.path.exists(self.target + ".old"))
                self.assertEqual(self.leftovers(), ([], []))


class WindowUpdate(unittest.TestCase):
    def test_the_link_installs_and_restarts_with_this_runs_arguments(self):
        signer = Signer()
        payload = read(helper("cmdline_recorder"))
        with ScratchDir() as d:
            folders = {name: os.path.join(d, name) for name in ("local", "tmp", "ids", "app", "save here")}
            for folder in folders.values():
                os.makedirs(folder)
            copy = os.path.join(folders["app"], "RoZaruzeClient.exe")
            shutil.copy(DEV_EXE, copy)
            original = read(copy)
            with ScriptedServer({PING: [Reply(200, "{}")], FILE: [Reply(200, payload)]}) as server:
                server.routes[PING] = [ping_reply(signer.offer(server.url + FILE, payload, version="9.9.9"))]
                kept = ["-multi", "-lang", "zh-TW", "-out", winpath(folders["save here"]) + "\\",
                        "-fleeturl", server.url, "-fleetkey", signer.key, "-fleetid", winpath(folders["ids"])]
                env = {"LOCALAPPDATA": winpath(folders["local"]), "TMP": winpath(folders["tmp"]),
                       "TEMP": winpath(folders["tmp"]), "ROZARUZE_NO_TELEMETRY": ""}
                with Driver(copy, *kept[:3], "-UPDATED", "111", *kept[3:], env=env) as driver:
                    # "-UPDATED 111" makes the start wait up to 30 s on that process id, should one exist.
                    driver.wait_window(60000)
                    deadline = time.time() + 30
                    while not server.requests and time.time() < deadline:
                        time.sleep(0.2)
                    self.assertEqual(len(server.requests), 1, "no launch ping")
                    # The answer's offer has reached the window once its link is in the "available" state.
                    deadline = time.time() + 120
                    while driver.prop(UPDATE_STATE) != UPD_AVAILABLE + 1 and time.time() < deadline:
                        time.sleep(0.2)
                    self.assertEqual(driver.prop(UPDATE_STATE), UPD_AVAILABLE + 1, "no offer reached the window")
                    driver.post(WM_COMMAND, CMD_UPDATE, 0)
                    self.assertEqual(driver.dialog(60000), "夸諾醫生 Dr.Quarno")
                    self.assertIn("已更新到版本 9.9.9。\n\n按下「確定」後程式會重新啟動。", driver.dialog_texts())
                    driver.dialog_click(IDOK)
                    code, _ = driver.wait_exit()
                self.assertEqual(code, 0)
                events = [json.loads(q["body"])["event"] if q["method"] == "POST" else q["path"]
                          for q in server.requests]
                self.assertEqual(events, ["launch", "periodic", FILE])
            self.assertEqual(read(copy), payload)
            self.assertEqual(read(copy + ".old"), original)
            recorded = copy + ".cmdline"
            # The recorder writes its one line and ends it with a line feed.
            deadline = time.time() + 120
            while not (os.path.exists(recorded) and read(recorded).endswith(b"\n")) and time.time() < deadline:
                time.sleep(0.2)
            expected = " ".join(quote(a) for a in [winpath(copy)] + kept) + " -updated %d\n" % driver.pid
            self.assertEqual(read(recorded).decode("utf-8"), expected)


class DemoUpdate(unittest.TestCase):
    def test_link_report_of_each_state(self):
        words = {"available": True, "mandatory": True, "failed": True, "uptodate": True, "whatever": True,
                 "checking": False, "downloading": False, "done": False, "deferred": False}
        keep = {"available", "mandatory", "downloading", "deferred", "failed"}
        with ScratchDir() as d:
            report = os.path.join(d, "l.txt")
            for word, linked in words.items():
                with self.subTest(word=word):
                    if os.path.exists(report):
                        os.remove(report)
                    code, _, shot, _ = take_snapshot(DEV_EXE, "-lang", "zh-TW", "-demoupdate", word, "-linkcheck",
                                                     winpath(report),
                                                     keep_as="demoupdate-" + word if word in keep else None)
                    self.assertEqual(code, 0)
                    self.assertIsNotNone(shot)
                    lines = read(report).decode("ascii").splitlines()
                    links = [line for line in lines if re.match(r"link 1 ", line)]
                    self.assertEqual(len(links), 1 if linked else 0, lines)
                    if linked:
                        self.assertRegex(links[0], r" visible linkAt=1$")


if __name__ == "__main__":
    unittest.main()
