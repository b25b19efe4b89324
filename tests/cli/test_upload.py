"""Upload of a diagnostic file against a scripted server on 127.0.0.1, the receipt-code check, the
-uploadurl override.

The helper upload_client.exe calls upload::Run and prints each result; its pauses between attempts
are recorded, not slept. The cases that touch the shared prefix are in test_upload_prefix.py.
"""
import hashlib
import json
import os
import unittest

from netserver import Reply, ScriptedServer, StallingServer, closed_port
from winerun import DEV_EXE, RELEASE_EXE, ScratchDir, helper, run, run_window, wine, winpath

ALPHABET = "23456789ABCDEFGHJKMNPQRSTUVWXYZ"
UPLOADS = "/api/rozaruze/v1/uploads"
BASE_PATH = "/api/rozaruze/v1"
UNREADABLE = "伺服器的回應看不懂。"
UNREACHABLE = "連不上夸諾電腦的伺服器，請確認網路。"
TOO_LARGE = "診斷檔太大，不能上傳。"
ALL_PAUSES = [0, 5000, 15000, 45000]
LIMIT = 99614720


def naive_check(text):
    """The check character as the code alphabet's primitive computes it: foreign bytes skipped."""
    total, weight = 0, 0
    for c in text:
        if c in ALPHABET:
            weight += 1
            total += weight * ALPHABET.index(c)
    return ALPHABET[total % 31]


def write_qnd(path, size, seed=b"x"):
    """A file of `size` bytes starting with the QND1 magic; returns its SHA-256."""
    digest = hashlib.sha256()
    with open(path, "wb") as f:
        head = (b"QND1" + hashlib.sha256(seed).digest() * 4096)[:size]
        f.write(head)
        digest.update(head)
        rest = size - len(head)
        zeros = bytes(1 << 20)
        while rest > 0:
            piece = zeros[:min(rest, len(zeros))]
            f.write(piece)
            digest.update(piece)
            rest -= len(piece)
    return digest.hexdigest()


def upload(base, path, runs=1, attempt_ms=None):
    """Runs the helper (each attempt bounded by `attempt_ms` when given); returns (header facts, [results])."""
    bound = [] if attempt_ms is None else [str(attempt_ms)]
    p = wine(helper("upload_client"), base, winpath(path), str(runs), *bound, timeout=300)
    lines = [json.loads(line) for line in p.stdout.decode("utf-8").splitlines() if line.strip()]
    if p.returncode != 0 or len(lines) != runs + 1:
        raise AssertionError("upload_client ended %d: %r" % (p.returncode, p.stdout))
    return lines[0], lines[1:]


def check_request(test, server, index, facts, digest, size):
    """The request as the upload protocol has it: path, body, user agent and our headers in order."""
    r = server.requests[index]
    test.assertEqual((r["method"], r["path"]), ("POST", UPLOADS))
    test.assertEqual((r["length"], r["sha256"]), (size, digest))
    test.assertEqual(server.header("User-Agent", index), "RoZaruzeClient/" + facts["version"])
    test.assertEqual(server.header("Content-Type", index), "application/octet-stream")
    test.assertEqual(server.header("X-RoZaruze-App", index), facts["token"])
    test.assertEqual(server.header("X-RoZaruze-Version", index), facts["version"])
    test.assertEqual(server.header("X-RoZaruze-Device", index), facts["device"] or None)
    ours = [n for n in server.header_names(index)
            if n in ("Content-Type", "X-RoZaruze-App", "X-RoZaruze-Version", "X-RoZaruze-Device")]
    expected = ["Content-Type", "X-RoZaruze-App", "X-RoZaruze-Version"]
    test.assertEqual(ours, expected + (["X-RoZaruze-Device"] if facts["device"] else []))


class Request(unittest.TestCase):
    def test_posts_the_file_unchanged_with_the_headers_in_order(self):
        ok = Reply(201, json.dumps({"receipt_code": "QN-7K3M-9Q2C-G"}))
        with ScratchDir() as d, ScriptedServer({UPLOADS: [ok]}) as server:
            path = os.path.join(d, "diag.qnd")
            size = (5 << 20) // 2 + 3  # pieces of 1 MiB and a short last one
            digest = write_qnd(path, size)
            # The base with and without a final "/" gives the same path.
            for base in (server.url + BASE_PATH, server.url + BASE_PATH + "/"):
                facts, results = upload(base, path)
                self.assertEqual(results[0]["ok"], True)
                self.assertEqual(results[0]["code"], "QN-7K3M-9Q2C-G")
                self.assertEqual(results[0]["message"], "")
            self.assertEqual(len(server.requests), 2)
            for i in range(2):
                check_request(self, server, i, facts, digest, size)

    def test_size_limit_is_checked_before_any_traffic(self):
        with ScratchDir() as d, ScriptedServer({UPLOADS: [Reply(201, '{"receipt_code":"QN-7K3M-9Q2C-G"}')]}) \
                as server:
            path = os.path.join(d, "big.qnd")
            digest = write_qnd(path, LIMIT)
            _, results = upload(server.url + BASE_PATH, path)
            self.assertTrue(results[0]["ok"])
            self.assertEqual((server.requests[0]["length"], server.requests[0]["sha256"]), (LIMIT, digest))
            with open(path, "ab") as f:
                f.write(b"\0")
            _, results = upload(server.url + BASE_PATH, path)
            self.assertEqual((results[0]["ok"], results[0]["message"]), (False, "診斷檔太大，不能上傳。"))
            self.assertEqual(results[0]["pauses"], [])
            self.assertEqual(len(server.requests), 1)

    def test_unusable_files_are_refused_without_traffic(self):
        cases = [(b"QND", "診斷檔格式不對，請重新診斷。"), (b"PK\3\4 not a container", "診斷檔格式不對，請重新診斷。"),
                 (b"", "診斷檔格式不對，請重新診斷。"), (None, "找不到診斷檔，請重新診斷。")]
        with ScratchDir() as d, ScriptedServer({UPLOADS: [Reply(201)]}) as server:
            for content, message in cases:
                path = os.path.join(d, "f.qnd")
                if os.path.exists(path):
                    os.remove(path)
                if content is not None:
                    with open(path, "wb") as f:
                        f.write(content)
                _, results = upload(server.url + BASE_PATH, path)
                self.assertEqual((results[0]["ok"], results[0]["message"]), (False, message), content)
            self.assertEqual(server.requests, [])


class Retries(unittest.TestCase):
    def test_schedule_of_attempts(self):
        ok = Reply(201, '{"receipt_code":"QN-7K3M-9Q2C-G"}')
        cases = [
            # replies, requests made, ok, message, pauses
            ([Reply(503)] * 3 + [ok], 4, True, "", [0, 5000, 15000, 45000]),
            ([Reply(503)] * 4 + [ok], 4, False, "伺服器回應錯誤（503）。", [0, 5000, 15000, 45000]),
            ([Reply(500), Reply(404)], 2, False, "伺服器回應錯誤（404）。", [0, 5000]),
            ([Reply(404)], 1, False, "伺服器回應錯誤（404）。", [0]),
            ([Reply(502), Reply(400)], 2, False, "伺服器不接受這個診斷檔，請重新診斷。", [0, 5000]),
        ]
        with ScratchDir() as d:
            path = os.path.join(d, "diag.qnd")
            write_qnd(path, 4000)
            for replies, requests, good, message, pauses in cases:
                with ScriptedServer({UPLOADS: replies}) as server:
                    _, results = upload(server.url + BASE_PATH, path)
                    self.assertEqual(len(server.requests), requests)
                    self.assertEqual((results[0]["ok"], results[0]["message"], results[0]["pauses"]),
                                     (good, message, pauses))
            _, results = upload("http://127.0.0.1:%d%s" % (closed_port(), BASE_PATH), path)
            self.assertEqual((results[0]["ok"], results[0]["message"], results[0]["pauses"]),
                             (False, "連不上夸諾電腦的伺服器，請確認網路。", [0, 5000, 15000, 45000]))

    def test_status_messages(self):
        cases = [
            (Reply(400), "伺服器不接受這個診斷檔，請重新診斷。"),
            (Reply(401), "上傳被拒絕：請更新 RoZaruze 到最新版。"),
            (Reply(413), "診斷檔太大，不能上傳。"),
            (Reply(429), "短時間內上傳太多次，請稍後再試。"),
            (Reply(429, headers=[("Retry-After", "61")]), "短時間內上傳太多次，請約 2 分鐘後再試。"),
            (Reply(429, headers=[("Retry-After", "60")]), "短時間內上傳太多次，請約 1 分鐘後再試。"),
            (Reply(429, headers=[("Retry-After", "1")]), "短時間內上傳太多次，請約 1 分鐘後再試。"),
            (Reply(429, headers=[("Retry-After", "-120")]), "短時間內上傳太多次，請稍後再試。"),
            (Reply(429, headers=[("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT")]), "短時間內上傳太多次，請稍後再試。"),
            # wcstol saturates at 2147483647 seconds; the minutes are counted without overflow.
            (Reply(429, headers=[("Retry-After", "99999999999")]), "短時間內上傳太多次，請約 35791395 分鐘後再試。"),
            (Reply(418), "伺服器回應錯誤（418）。"),
            # a redirect cannot carry the file: it is not followed, and it is no reason to try again
            (Reply(301, headers=[("Location", "/elsewhere")]), "伺服器回應錯誤（301）。"),
            (Reply(307, headers=[("Location", "/elsewhere")]), "伺服器回應錯誤（307）。"),
        ]
        with ScratchDir() as d, ScriptedServer({UPLOADS: [reply for reply, _ in cases], "/elsewhere": [Reply(404)]}) \
                as server:
            path = os.path.join(d, "diag.qnd")
            write_qnd(path, 100)
            _, results = upload(server.url + BASE_PATH, path, runs=len(cases))
            for (reply, message), result in zip(cases, results):
                self.assertEqual((result["ok"], result["message"], result["pauses"]), (False, message, [0]),
                                 reply.headers or reply.status)
            self.assertEqual([r["path"] for r in server.requests], [UPLOADS] * len(cases))


def file_state(path):
    """What upload::Run must leave as it was: the bytes, the size and the time of the last write."""
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    st = os.stat(path)
    return digest, st.st_size, st.st_mtime_ns


class Stalls(unittest.TestCase):
    """Servers that stall or refuse the body early; each attempt gets a short bound through the helper."""

    def test_a_stalling_server_ends_each_attempt_at_its_bound(self):
        attempt_ms = 3000
        cases = [
            # mode, message, pauses: a server that never answers, or never ends its headers, is tried
            # again; a trickled body was a received answer (retrying would send the file again) and
            # reads as far as it came
            ("silent", UNREACHABLE, ALL_PAUSES),
            ("trickle_head", UNREACHABLE, ALL_PAUSES),
            ("trickle", UNREADABLE, [0]),
        ]
        with ScratchDir() as d:
            path = os.path.join(d, "diag.qnd")
            write_qnd(path, 200000)
            before = file_state(path)
            for mode, message, pauses in cases:
                # A byte every 0.3 s, far inside every per-call time-out, for 15 s per connection:
                # only the attempt's own deadline ends an attempt within its 3 s. The second run
                # starts while the first one's abandoned requests may still be held by WinHTTP.
                with self.subTest(mode=mode), StallingServer(mode, every=0.3, lasting=15) as server:
                    _, results = upload(server.url + BASE_PATH, path, runs=2, attempt_ms=attempt_ms)
                    for result in results:
                        bound = len(pauses) * attempt_ms
                        self.assertGreaterEqual(result["ms"], bound - 50, mode)
                        self.assertLess(result["ms"], bound + 2500, mode)
                        self.assertEqual((result["ok"], result["message"], result["pauses"]), (False, message, pauses))
                    self.assertEqual(server.connections, 2 * len(pauses))
                self.assertEqual(file_state(path), before)

    def test_an_answer_given_before_the_whole_body_is_heard(self):
        cases = [
            # status, message, pauses: a refusal is final, a server error is tried again
            (413, TOO_LARGE, [0]),
            (503, "伺服器回應錯誤（503）。", ALL_PAUSES),
        ]
        with ScratchDir() as d:
            path = os.path.join(d, "diag.qnd")
            write_qnd(path, 30 << 20)
            before = file_state(path)
            for status, message, pauses in cases:
                with self.subTest(status=status), StallingServer("early", status=status) as server:
                    _, results = upload(server.url + BASE_PATH, path, attempt_ms=10000)
                    self.assertEqual((results[0]["ok"], results[0]["message"], results[0]["pauses"]),
                                     (False, message, pauses))
                    self.assertEqual(server.connections, len(pauses))
                self.assertEqual(file_state(path), before)


class ReceiptCode(unittest.TestCase):
    def test_only_a_well_formed_code_with_its_check_character_is_accepted(self):
        good = ["QN-7K3M-9Q2C-G", "QN-DXBK-FVF3-4"]
        # Each bad code carries the check character that skipping foreign bytes would give it,
        # so only the per-position alphabet test can refuse it.
        stems = ["QN-7k3M-9Q2C-", "QN-7K3M-9QIC-", "QN-7K3M-9QLC-", "QN-7K3M-9QOC-", "QN-7K3M-9Q0C-",
                 "QN-7K3M-9Q1C-", "QN-7K3M-9Q\0C-", "QN-7K-M-9Q2C-", "QN-7K3M-9Q-C-", "QN-7K3M-9Q C-"]
        bad = [stem + naive_check(stem) for stem in stems]
        bad += ["QN-7K3M-9Q2C-H", "QN-7K3M-Q92C-G", "qn-7K3M-9Q2C-G", "QN-7K3M-9Q2C-g", "QN-7K3M-9Q2CG",
                "QN-7K3M-9Q2C-GG", "QN-7K3M9-Q2C-G", "QN7-K3M-9Q2C-G", "XN-7K3M-9Q2C-G", "QN-7K3M-9Q2C-\0"]
        replies = [(200, json.dumps({"receipt_code": code}), True) for code in good]
        replies += [(201, json.dumps({"receipt_code": code}), False) for code in bad]
        replies += [(201, '{"receipt_code": 12345}', False), (201, "{not json", False), (200, "", False),
                    (201, '{"code":"QN-7K3M-9Q2C-G"}', False), (201, '["QN-7K3M-9Q2C-G"]', False),
                    (201, '{"receipt_code":null}', False)]
        with ScratchDir() as d, ScriptedServer({UPLOADS: [Reply(s, b) for s, b, _ in replies]}) as server:
            path = os.path.join(d, "diag.qnd")
            write_qnd(path, 64)
            _, results = upload(server.url + BASE_PATH, path, runs=len(replies))
            for (status, body, accepted), result in zip(replies, results):
                if accepted:
                    self.assertEqual((result["ok"], result["code"]), (True, json.loads(body)["receipt_code"]))
                else:
                    self.assertEqual((result["ok"], result["code"], result["message"]), (False, "", UNREADABLE),
                                     body)


class Command(unittest.TestCase):
    def test_uploadurl_accepts_only_local_hosts_in_both_builds(self):
        refused = "-uploadurl 只接受本機位址（localhost、127.0.0.1、[::1]）\r\n".encode("utf-8")
        for exe in (RELEASE_EXE, DEV_EXE):
            for url in ("https://example.com/x", "http://127.0.0.2/x", "http://localhost.example.com/x",
                        "not a url"):
                self.assertEqual(run(exe, "-uploadurl", url, "-noelevate"), (2, refused), (exe, url))
            for url in ("http://LOCALHOST:8080/x", "http://127.0.0.1:9"):
                # accepted: nothing printed, and the window road runs
                self.assertEqual(run_window(exe, "-uploadurl", url, "-noelevate"), (0, b"", True), (exe, url))


if __name__ == "__main__":
    unittest.main()
