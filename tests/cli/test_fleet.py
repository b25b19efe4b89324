"""Fleet ping, telemetry, install id and the signed update, against a scripted server on 127.0.0.1.

The helper fleet_client.exe reaches its server and signing key through the fleet module's test seam
(the release build's own key has no private half here); offers are signed by python3-cryptography.
The development executable's -fleeturl, -fleetkey and -fleetid are checked at the end.
"""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import unittest

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

from netserver import Reply, ScriptedServer, StallingServer, closed_port
from winerun import DEV_EXE, RELEASE_EXE, ScratchDir, helper, run, run_window, wine, wine_env, winpath

PING = "/api/fleet/v1/ping"
FILE = "/files/new.exe"
PRODUCT = "dodirezu-vozedu"
MISMATCH = "下載的檔案內容不符，已放棄安裝。"
BAD_SIGNATURE = "更新檔的簽章驗證失敗，已放棄安裝。"
FLEETURL_REFUSED = ("-fleeturl 只在開發版有效，只接受本機位址，而且要帶 -fleetkey <32 bytes 的 base64 公鑰>"
                    "\r\n").encode("utf-8")


def fleet(*args, env=(), unset=(), server=None, key="", timeout=120):
    """Runs the helper; returns its JSON lines."""
    cmd = [helper("fleet_client")]
    for pair in env:
        cmd += ["-env", pair]
    for name in unset:
        cmd += ["-unset", name]
    if server is not None:
        cmd += ["-server", server, key]
    p = wine(*cmd, *args, timeout=timeout)
    if p.returncode != 0:
        raise AssertionError("fleet_client ended %d: %r" % (p.returncode, p.stdout))
    return [json.loads(line) for line in p.stdout.decode("utf-8").splitlines() if line.strip()]


def id_env(d, program_data=True, app_data=True):
    """Environment pairs that keep the install id inside the scratch folder."""
    pairs = []
    for name, wanted in (("ProgramData", program_data), ("APPDATA", app_data)):
        if wanted:
            path = os.path.join(d, name)
            os.makedirs(path, exist_ok=True)
            pairs.append("%s=%s" % (name, winpath(path)))
    return pairs


def id_unset(program_data=True, app_data=True):
    return [n for n, keep in (("ProgramData", program_data), ("APPDATA", app_data)) if not keep]


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Ping(unittest.TestCase):
    def test_body_headers_and_path_are_exact(self):
        with ScratchDir() as d, ScriptedServer({PING: [Reply(200, '{"interval_minutes":30}')]}) as server:
            first = fleet("ping", "1", "launch", env=id_env(d), server=server.url + "///")
            second = fleet("ping", "1", env=id_env(d), server=server.url)
            install_id = first[0]["install_id"]
            self.assertRegex(install_id, "^[0-9a-f]{32}$")
            self.assertEqual(second[0]["install_id"], install_id)  # read back by the next run
            stored = read(os.path.join(d, "ProgramData", PRODUCT, "install-id"))
            self.assertEqual(stored, install_id.encode() + b"\n")
            version = None
            for index, event in enumerate(("launch", "periodic")):
                r = server.requests[index]
                self.assertEqual((r["method"], r["path"]), ("POST", PING))
                ua = server.header("User-Agent", index)
                self.assertTrue(ua.startswith("RoZaruzeClient/"), ua)
                version = ua[len("RoZaruzeClient/"):]
                expected = json.dumps({"client": {"arch": "amd64", "os": "windows", "version": version},
                                       "event": event, "install_id": install_id, "product": PRODUCT},
                                      separators=(",", ":")).encode()
                self.assertEqual(r["body"], expected)
                self.assertEqual(server.header("Content-Type", index), "application/json")
                self.assertEqual(server.header("Accept", index), "application/json")
            self.assertIn(version, ("2.0.0", "2.0.0-dev"))
            self.assertEqual((first[0]["sent"], first[0]["interval"], first[0]["note"]), (True, 30, ""))

    def test_answers(self):
        def pad_to(size, interval):
            text = '{"interval_minutes":%d,"pad":"' % interval
            return text + "x" * (size - len(text) - 2) + '"}'

        offer = {"version": "1.0.0", "url": "http://127.0.0.1/x", "sha256": "ab", "signature": "cd",
                 "mandatory": True}
        # reply, sent, disabled, known, offered, answer's interval, process interval, verdict, note
        cases = [
            (Reply(200, '{"interval_minutes":30}'), True, False, False, False, 30, 30, 0, ""),
            (Reply(200, '{"interval_minutes":0,"update":null}'), True, False, True, False, 0, 30, 1, ""),
            (Reply(200, '{"interval_minutes":-5}'), True, False, False, False, -5, 30, 0, ""),
            (Reply(200, '{"interval_minutes":100000}'), True, False, False, False, 100000, 100000, 0, ""),
            (Reply(200, '{"interval_minutes":%s}' % ("9" * 400)), True, False, False, False, 2147483647,
             2147483647, 0, ""),
            (Reply(200, '{"interval_minutes":-%s}' % ("9" * 400)), True, False, False, False, -2147483648,
             2147483647, 0, ""),
            (Reply(200, '{"interval_minutes":1e3}'), True, False, False, False, 0, 2147483647, 0, ""),
            (Reply(200, pad_to(8192, 7)), True, False, False, False, 7, 7, 0, ""),
            (Reply(200, pad_to(8193, 8)), True, False, False, False, 0, 7, 0, ""),  # cut to 8192: no JSON
            (Reply(200, "not json"), True, False, False, False, 0, 7, 0, ""),
            (Reply(200, json.dumps({"update": offer})), True, False, True, True, 0, 7, 2, ""),
            (Reply(403, '{"error":"telemetry_disabled"}'), False, True, False, False, 0, 7, 0,
             "telemetry: disabled by server"),
            (Reply(403, '{"error":"forbidden"}'), False, False, False, False, 0, 7, 0,
             "telemetry: server returned 403"),
            (Reply(503), False, False, False, False, 0, 7, 0, "telemetry: server returned 503"),
        ]
        with ScratchDir() as d, ScriptedServer({PING: [c[0] for c in cases]}) as server:
            results = fleet("ping", str(len(cases)), env=id_env(d), server=server.url)
            self.assertEqual(len(server.requests), len(cases))
            for case, r in zip(cases, results):
                got = (r["sent"], r["disabled"], r["known"], r["offered"], r["interval"], r["process_interval"],
                       r["verdict"], r["note"])
                self.assertEqual(got, case[1:], case[0].body[:60])
            offered = results[10]
            self.assertEqual((offered["version"], offered["url"], offered["sha256"], offered["signature"],
                              offered["mandatory"]), tuple(offer.values()))
        results = fleet("ping", "1", env=id_env(d), server="http://127.0.0.1:%d" % closed_port())
        self.assertTrue(results[0]["note"].startswith("telemetry: send: "), results[0]["note"])
        self.assertFalse(results[0]["sent"])

    def test_an_offer_of_the_running_version_is_up_to_date(self):
        with ScratchDir() as d, ScriptedServer({PING: [Reply(200, '{"interval_minutes":5}')]}) as server:
            fleet("ping", "1", env=id_env(d), server=server.url)
            version = server.header("User-Agent")[len("RoZaruzeClient/"):]
        with ScratchDir() as d, ScriptedServer({PING: [Reply(200, json.dumps({"update": {"version": version}})),
                                                       Reply(200, json.dumps({"update": {"version": "0.9.0"}}))]}) \
                as server:
            same, older = fleet("ping", "2", env=id_env(d), server=server.url)
            self.assertEqual(same["verdict"], 1)
            self.assertEqual(older["verdict"], 2)  # a lower version still counts as an update


    def test_a_stalling_server_cannot_hold_a_ping_past_its_bound(self):
        # mode, sent, note: a silent server or one that never ends its headers is a failed send; a
        # trickled body is judged as far as it came
        cases = [("silent", False, "telemetry: send: "), ("trickle_head", False, "telemetry: send: "),
                 ("trickle", True, "")]
        for mode, sent, note in cases:
            # A byte every 0.3 s, far inside the 10 s per-call time-out, for 15 s per connection: only
            # the ping's own deadline ends it within its 3 s, the second ping as the first.
            with self.subTest(mode=mode), ScratchDir() as d, \
                    StallingServer(mode, status=200, every=0.3, lasting=15) as server:
                pings = fleet("-pingtime", "3000", "ping", "2", env=id_env(d), server=server.url, key="")
                for r in pings:
                    self.assertEqual((r["sent"], r["known"], r["note"][:len(note)]), (sent, False, note))
                    self.assertGreaterEqual(r["ms"], 3000 - 50, mode)
                    self.assertLess(r["ms"], 3000 + 2500, mode)
                self.assertEqual(server.connections, 2)


class Telemetry(unittest.TestCase):
    def test_launch_then_periodic_until_the_server_disables_it(self):
        replies = [Reply(200, '{"interval_minutes":100000}'), Reply(200, "{}"),
                   Reply(403, '{"error":"telemetry_disabled"}'), Reply(200, "{}")]
        with ScratchDir() as d, ScriptedServer({PING: replies}) as server:
            lines = fleet("telemetry", "timeout", "2500", env=id_env(d), unset=["ROZARUZE_NO_TELEMETRY"],
                          server=server.url)
            events = [json.loads(r["body"])["event"] for r in server.requests]
            self.assertEqual(events, ["launch", "periodic", "periodic"])
        posted, summary = lines[:-1], lines[-1]
        self.assertEqual([(p["message"], p["wparam"], p["to_window"], p["sent"]) for p in posted],
                         [(19, 0, True, True)] * 2)
        self.assertEqual(posted[0]["interval"], 100000)
        # 100000 minutes is held to 30 days, 2592000000 ms: more than a signed 32-bit count
        self.assertEqual(summary["waits"], [2592000000, 2592000000])
        self.assertTrue(summary["enabled"])

    def test_the_stop_event_ends_the_thread(self):
        with ScratchDir() as d, ScriptedServer({PING: [Reply(200, "{}")]}) as server:
            lines = fleet("telemetry", "event", "2500", env=id_env(d), unset=["ROZARUZE_NO_TELEMETRY"],
                          server=server.url)
            self.assertEqual(len(server.requests), 1)
        self.assertEqual(len(lines), 2)
        self.assertEqual(lines[-1]["waits"], [360 * 60000])  # no interval given: 6 hours
        self.assertTrue(lines[-1]["signalled"])

    def test_only_the_value_1_opts_out(self):
        for value, enabled in (("1", False), ("11", True), ("true", True), ("", True)):
            with self.subTest(value=value), ScratchDir() as d, \
                    ScriptedServer({PING: [Reply(403, "telemetry_disabled")]}) as server:
                lines = fleet("telemetry", "timeout", "1500", env=id_env(d) + ["ROZARUZE_NO_TELEMETRY=" + value],
                              server=server.url)
                self.assertEqual((lines[-1]["enabled"], lines[-1]["opted_out"]), (enabled, not enabled))
                events = [json.loads(r["body"])["event"] for r in server.requests]
                self.assertEqual(events, ["launch"] if enabled else [])


class InstallId(unittest.TestCase):
    def test_programdata_then_appdata_then_memory(self):
        with ScratchDir() as d:
            ids = fleet("installid", "2", env=id_env(d))
            self.assertEqual(ids[0], ids[1])
            self.assertEqual(read(os.path.join(d, "ProgramData", PRODUCT, "install-id")), ids[0]["id"].encode() + b"\n")
            self.assertFalse(os.path.exists(os.path.join(d, "APPDATA", PRODUCT)))
        with ScratchDir() as d:
            ids = fleet("installid", "2", env=id_env(d, program_data=False), unset=id_unset(program_data=False))
            self.assertEqual(ids[0], ids[1])
            self.assertEqual(read(os.path.join(d, "APPDATA", PRODUCT, "install-id")), ids[0]["id"].encode() + b"\n")
        with ScratchDir() as d:
            ids = fleet("installid", "2", unset=id_unset(False, False))
            self.assertNotEqual(ids[0], ids[1])
            for i in ids:
                self.assertRegex(i["id"], "^[0-9a-f]{32}$")
        with ScratchDir() as d:
            # ProgramData names a file: its folder cannot be made, so APPDATA keeps the id
            blocker = os.path.join(d, "blocker")
            open(blocker, "wb").close()
            os.makedirs(os.path.join(d, "APPDATA"))
            ids = fleet("installid", "2", env=["ProgramData=" + winpath(blocker),
                                               "APPDATA=" + winpath(os.path.join(d, "APPDATA"))])
            self.assertEqual(ids[0], ids[1])
            self.assertEqual(read(os.path.join(d, "APPDATA", PRODUCT, "install-id")), ids[0]["id"].encode() + b"\n")

    def test_stored_ids_are_trimmed_checked_and_replaced(self):
        cases = [  # file content, id expected (None: a new one replaces it)
            (b"  my-Old_id-0042 \t\r\n", "my-Old_id-0042"),
            (b"A" * 64 + b"\n", "A" * 64),
            (b"A" * 65 + b"\n", None),
            (b"seven77\n", None),
            (b"has space 12345\n", None),
            (b"", None),
        ]
        for content, expected in cases:
            with self.subTest(content=content), ScratchDir() as d:
                folder = os.path.join(d, "ProgramData", PRODUCT)
                os.makedirs(folder)
                with open(os.path.join(folder, "install-id"), "wb") as f:
                    f.write(content)
                with open(os.path.join(folder, "install-id.tmp"), "wb") as f:
                    f.write(b"leftover")
                got = fleet("installid", "1", env=id_env(d))[0]["id"]
                if expected is not None:
                    self.assertEqual(got, expected)
                    self.assertEqual(read(os.path.join(folder, "install-id")), content)
                else:
                    self.assertRegex(got, "^[0-9a-f]{32}$")
                    self.assertEqual(read(os.path.join(folder, "install-id")), got.encode() + b"\n")
                    self.assertFalse(os.path.exists(os.path.join(folder, "install-id.tmp")))

    def test_a_planted_folder_link_is_not_followed(self):
        with ScratchDir() as d:
            elsewhere = os.path.join(d, "elsewhere")
            os.makedirs(elsewhere)
            with open(os.path.join(elsewhere, "install-id"), "wb") as f:
                f.write(b"planted-id-1234\n")
            os.makedirs(os.path.join(d, "ProgramData"))
            os.symlink(elsewhere, os.path.join(d, "ProgramData", PRODUCT))
            os.makedirs(os.path.join(d, "APPDATA"))
            got = fleet("installid", "1", env=id_env(d))[0]["id"]
            self.assertNotEqual(got, "planted-id-1234")
            self.assertEqual(sorted(os.listdir(elsewhere)), ["install-id"])
            self.assertEqual(read(os.path.join(elsewhere, "install-id")), b"planted-id-1234\n")
            self.assertEqual(read(os.path.join(d, "APPDATA", PRODUCT, "install-id")), got.encode() + b"\n")
            # the same link as the APPDATA folder too: the id then lives only in memory
            shutil.rmtree(os.path.join(d, "APPDATA"))
            os.makedirs(os.path.join(d, "APPDATA"))
            os.symlink(elsewhere, os.path.join(d, "APPDATA", PRODUCT))
            ids = fleet("installid", "2", env=id_env(d))
            self.assertNotEqual(ids[0], ids[1])
            self.assertEqual(sorted(os.listdir(elsewhere)), ["install-id"])


class Signer:
    def __init__(self):
        self.private = Ed25519PrivateKey.generate()
        self.key = base64.b64encode(self.private.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)).decode()

    def offer(self, url, content, version="9.1.0", sha=None, signed_sha=None, signed_version=None, signature=None):
        sha = hashlib.sha256(content).hexdigest() if sha is None else sha
        signed = "%s|%s|%s" % (PRODUCT, signed_version or version, (signed_sha or sha).lower())
        sig = base64.b64encode(self.private.sign(signed.encode())).decode() if signature is None else signature
        return {"version": version, "url": url, "sha256": sha, "signature": sig, "mandatory": False}


def ping_reply(offer):
    return Reply(200, json.dumps({"interval_minutes": 60, "update": offer}))


class Update(unittest.TestCase):
    def setUp(self):
        self.signer = Signer()
        self.content = os.urandom(700001)
        self.scratch = ScratchDir()
        self.dir = self.scratch.__enter__()
        self.tmp = os.path.join(self.dir, "tmp")
        os.makedirs(self.tmp)
        self.target = os.path.join(self.dir, "RoZaruzeClient.exe")
        with open(self.target, "wb") as f:
            f.write(b"old executable")

    def tearDown(self):
        self.scratch.__exit__(None, None, None)

    def update(self, server, *options):
        return fleet("update", winpath(self.target), *options, env=id_env(self.dir) + ["TMP=" + winpath(self.tmp)],
                     server=server.url, key=self.signer.key)

    def leftovers(self):
        staged = [n for n in os.listdir(self.dir) if ".new-" in n]
        return staged, os.listdir(self.tmp)

    def test_a_signed_offer_is_downloaded_checked_and_installed(self):
        with ScriptedServer({PING: [Reply(200, "{}")], FILE: [Reply(200, self.content)]}) as server:
            sha = hashlib.sha256(self.content).hexdigest()
            # upper-case digest (signed over its lower-case form), blanks around digest and signature
            offer = self.signer.offer(server.url + FILE, self.content, sha=" " + sha.upper() + "\n")
            offer["signature"] = "  " + offer["signature"] + "\n"
            server.routes[PING] = [ping_reply(offer)]
            (r,) = self.update(server)
            self.assertEqual((r["verdict"], r["download_ok"], r["install_ok"], r["install_error"]), (2, True, True, ""))
            progress = r["progress"]
            self.assertTrue(0 < len(progress) <= 101)
            self.assertEqual(progress[-1], 100)
            self.assertTrue(all(a < b for a, b in zip(progress, progress[1:])), progress)
            self.assertEqual(read(self.target), self.content)
            self.assertEqual(read(self.target + ".old"), b"old executable")
            self.assertEqual(self.leftovers(), ([], []))
            self.assertEqual([(q["method"], q["path"]) for q in server.requests], [("POST", PING), ("GET", FILE)])

    def test_a_running_executable_is_replaced(self):
        shutil.copy(helper("pid_sleeper"), self.target)
        original = read(self.target)
        sleeper = subprocess.Popen(["wine", self.target, "8000"], stdout=subprocess.PIPE, env=wine_env())
        try:
            self.assertTrue(sleeper.stdout.readline().strip().isdigit())
            with ScriptedServer({PING: [Reply(200, "{}")], FILE: [Reply(200, self.content)]}) as server:
                server.routes[PING] = [ping_reply(self.signer.offer(server.url + FILE, self.content))]
                (r,) = self.update(server)
            self.assertTrue(r["install_ok"], r)
            self.assertEqual(read(self.target), self.content)
            self.assertEqual(read(self.target + ".old"), original)
            self.assertEqual(self.leftovers(), ([], []))
        finally:
            sleeper.wait(timeout=60)
            sleeper.stdout.close()

    def test_a_missing_target_is_placed_without_a_backup(self):
        os.remove(self.target)
        with ScriptedServer({PING: [Reply(200, "{}")], FILE: [Reply(200, self.content)]}) as server:
            server.routes[PING] = [ping_reply(self.signer.offer(server.url + FILE, self.content))]
            (r,) = self.update(server)
        self.assertTrue(r["install_ok"], r)
        self.assertEqual(read(self.target), self.content)
        self.assertFalse(os.path.exists(self.target + ".old"))

    def test_offers_that_fail_their_checks_make_no_request(self):
        other = Signer()
        with ScriptedServer({PING: [Reply(200, "{}")], FILE: [Reply(200, self.content)]}) as server:
            url = server.url + FILE
            sha = hashlib.sha256(self.content).hexdigest()
            good = self.signer.offer(url, self.content)
            short_signature = base64.b64encode(base64.b64decode(good["signature"])[:63]).decode()
            cases = [
                (self.signer.offer(url, self.content, signed_version="9.1.1"), BAD_SIGNATURE),
                (other.offer(url, self.content), BAD_SIGNATURE),
                (self.signer.offer(url, self.content, signature=short_signature), BAD_SIGNATURE),
                (self.signer.offer(url, self.content, signature="not base64!"), BAD_SIGNATURE),
                (self.signer.offer(url, self.content, sha=sha[:63]), MISMATCH),
                (self.signer.offer(url, self.content, sha=sha[:63] + "g"), MISMATCH),
            ]
            server.routes[PING] = [ping_reply(offer) for offer, _ in cases]
            results = self.update(server, "-rounds", str(len(cases)))
            for (offer, message), r in zip(cases, results):
                self.assertEqual((r["download_ok"], r["download_message"], r["progress"]), (False, message, []), offer)
            self.assertEqual([q["method"] for q in server.requests], ["POST"] * len(cases))
        self.assertEqual(read(self.target), b"old executable")

    def test_refused_or_wrong_downloads_leave_the_target_untouched(self):
        cases = [
            ([Reply(403)], [], "下載連結已過期，請再按一次〈檢查更新〉。"),
            ([Reply(410)], [], "這個版本已經撤回，請再按一次〈檢查更新〉。"),
            ([Reply(404)], [], "無法下載更新：update: server returned 404"),
            ([Reply(200, b"something else")], [], MISMATCH),
            ([Reply(200, self.content[:-1])], [], MISMATCH),
            ([Reply(200, self.content)], ["-limit", "1000", "900000"], MISMATCH),
            ([Reply(200, self.content, delay=0.6)], ["-limit", "2147483648", "100"],
             "無法下載更新：update: download timed out"),
        ]
        for replies, options, message in cases:
            with self.subTest(options=options, status=replies[0].status), \
                    ScriptedServer({PING: [Reply(200, "{}")], FILE: replies}) as server:
                server.routes[PING] = [ping_reply(self.signer.offer(server.url + FILE, self.content))]
                (r,) = self.update(server, *options)
                self.assertEqual((r["download_ok"], r["download_message"], r["temp"]), (False, message, ""))
                self.assertNotIn("install_ok", r)
                self.assertEqual(read(self.target), b"old executable")
                self.assertEqual(self.leftovers(), ([], []))
        with ScriptedServer({PING: [Reply(200, "{}")]}) as server:
            server.routes[PING] = [ping_reply(self.signer.offer("http://127.0.0.1:%d/x" % closed_port(),
                                                                self.content))]
            (r,) = self.update(server)
            self.assertTrue(r["download_message"].startswith("無法下載更新：update: download failed: "), r)

    def test_a_download_without_length_reports_no_progress(self):
        with ScriptedServer({PING: [Reply(200, "{}")], FILE: [Reply(200, self.content, length=None)]}) as server:
            server.routes[PING] = [ping_reply(self.signer.offer(server.url + FILE, self.content))]
            (r,) = self.update(server)
        self.assertEqual((r["download_ok"], r["progress"], r["install_ok"]), (True, [], True))

    def test_a_download_changed_on_disk_is_refused_at_staging(self):
        with ScriptedServer({PING: [Reply(200, "{}")], FILE: [Reply(200, self.content)]}) as server:
            server.routes[PING] = [ping_reply(self.signer.offer(server.url + FILE, self.content))]
            (r,) = self.update(server, "-alter")
        self.assertEqual((r["download_ok"], r["install_ok"], r["install_error"]),
                         (True, False, "update: staged file does not match the signed digest"))
        self.assertEqual(read(self.target), b"old executable")
        self.assertFalse(os.path.exists(self.target + ".old"))
        self.assertEqual(self.leftovers(), ([], []))  # staged file and download both deleted

    def test_failed_swaps_roll_back_or_name_the_backup(self):
        with ScriptedServer({PING: [Reply(200, "{}")], FILE: [Reply(200, self.content)]}) as server:
            server.routes[PING] = [ping_reply(self.signer.offer(server.url + FILE, self.content))]
            (r,) = self.update(server, "-failswap")
            self.assertFalse(r["install_ok"])
            self.assertTrue(r["install_error"].startswith("update: cannot put new executable in place: "), r)
            self.assertEqual(read(self.target), b"old executable")
            self.assertFalse(os.path.exists(self.target + ".old"))
            self.assertEqual(self.leftovers(), ([], []))

            (r,) = self.update(server, "-failboth")
            self.assertFalse(r["install_ok"])
            backup = winpath(self.target) + ".old"
            self.assertTrue(r["install_error"].startswith("update: install failed ("), r)
            self.assertTrue(r["install_error"].endswith(") AND rollback failed: the old executable is at " + backup), r)
            self.assertFalse(os.path.exists(self.target))
            self.assertEqual(read(self.target + ".old"), b"old executable")
            staged, temp = self.leftovers()
            self.assertEqual((len(staged), temp), (1, []))
            self.assertEqual(read(os.path.join(self.dir, staged[0])), self.content)


class DevelopmentOverrides(unittest.TestCase):
    def test_fleet_overrides_of_the_development_build(self):
        key32 = base64.b64encode(bytes(range(32))).decode()
        key31 = base64.b64encode(bytes(range(31))).decode()
        with ScratchDir() as d:
            accepted = [("-fleeturl", "http://127.0.0.1:9", "-fleetkey", key32),
                        ("-fleeturl", "http://LocalHost:8080/", "-fleetkey", key32),
                        ("-fleetid", winpath(d))]
            for args in accepted:
                self.assertEqual(run_window(DEV_EXE, *args, "-noelevate"), (0, b"", True), args)
            refused = [("-fleeturl", "https://example.com", "-fleetkey", key32),
                       ("-fleeturl", "http://127.0.0.1:9"),
                       ("-fleeturl", "http://127.0.0.1:9", "-fleetkey", key31),
                       ("-fleeturl", "http://127.0.0.1:9", "-fleetkey", "not base64")]
            for args in refused:
                self.assertEqual(run(DEV_EXE, *args, "-noelevate"), (2, FLEETURL_REFUSED), args)
            for args in accepted:
                code, out = run(RELEASE_EXE, *args, "-noelevate")
                self.assertEqual(code, 2)
                self.assertTrue(out.startswith(b"-fleet"), out)


if __name__ == "__main__":
    unittest.main()
