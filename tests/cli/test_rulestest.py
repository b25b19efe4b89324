"""-rulestest: the evidence rules over a file of cases, the findings printed as JSON."""
import json
import os
import unittest

from winerun import DEV_EXE, RELEASE_EXE, ScratchDir, run, winpath

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
# The cases hold local times without a zone: pinned, so the expected output holds everywhere.
TAIPEI = {"TZ": "Asia/Taipei"}


def rulestest(exe, path, env=TAIPEI):
    return run(exe, "-rulestest", winpath(path), env=env)


class CaseFile(unittest.TestCase):
    def test_every_rule_and_its_edge_cases_give_the_expected_findings(self):
        with open(os.path.join(FIXTURES, "rules-expected.json"), "rb") as f:
            expected = f.read()
        for exe in (RELEASE_EXE, DEV_EXE):
            with self.subTest(exe=exe):
                code, out = rulestest(exe, os.path.join(FIXTURES, "rules-cases.json"))
                self.assertEqual(code, 0)
                self.assertTrue(out.endswith(b"\r\n"))
                if out[:-2] != expected:
                    # Name the first differing case rather than printing two long documents.
                    with open(os.path.join(FIXTURES, "rules-cases.json"), encoding="utf-8") as f:
                        names = [c.get("name") if isinstance(c, dict) else c for c in json.load(f)]
                    got, want = json.loads(out), json.loads(expected)
                    self.assertEqual(len(got), len(want))
                    for name, g, w in zip(names, got, want):
                        self.assertEqual(g, w, name)
                    self.assertEqual(out[:-2], expected)

    def test_the_output_is_json_that_python_reads(self):
        code, out = rulestest(RELEASE_EXE, os.path.join(FIXTURES, "rules-cases.json"))
        self.assertEqual(code, 0)
        findings = json.loads(out.decode("utf-8"))
        self.assertTrue(all(f is None or (isinstance(f, list) and f) for f in findings))


class Files(unittest.TestCase):
    def test_small_files(self):
        cases = [
            # (file content, exit code, output)
            (b"[]", 0, b"[]\r\n"),
            (b"[{}]", 0, b"[\n  null\n]\r\n"),
            (b"\xef\xbb\xbf [ ] \n", 0, b"[]\r\n"),
            (b"{}", 2, b""),
            (b'{"dumps": {"dumps": []}}', 2, b""),
            (b"[", 2, b""),
            (b"[{}] x", 2, b""),
            (b"", 2, b""),
            (b"null", 2, b""),
        ]
        with ScratchDir() as d:
            path = os.path.join(d, "cases.json")
            for content, code, out in cases:
                with self.subTest(content=content):
                    with open(path, "wb") as f:
                        f.write(content)
                    self.assertEqual(rulestest(RELEASE_EXE, path), (code, out))

    def test_a_missing_file_or_one_over_64_mib_prints_nothing(self):
        with ScratchDir() as d:
            self.assertEqual(rulestest(RELEASE_EXE, os.path.join(d, "missing.json")), (2, b""))
            # A valid array padded with spaces: at the cap it is read, one byte over it is refused.
            path = os.path.join(d, "huge.json")
            for size, expected in ((64 << 20, (0, b"[]\r\n")), ((64 << 20) + 1, (2, b""))):
                with open(path, "wb") as f:
                    f.write(b"[]" + b" " * (size - 2))
                with self.subTest(size=size):
                    self.assertEqual(rulestest(RELEASE_EXE, path), expected)

    def test_a_large_file_is_read_whole(self):
        case = {"crash_events": {"events": [{"Time": "t%d" % i, "ProviderName": "Display", "Id": i}
                                            for i in range(3000)]}}
        with ScratchDir() as d:
            path = os.path.join(d, "big.json")
            with open(path, "w") as f:
                json.dump([case], f)
            self.assertGreater(os.path.getsize(path), 65536 * 2)
            code, out = rulestest(RELEASE_EXE, path)
        self.assertEqual(code, 0)
        self.assertEqual(json.loads(out), [[{"rule": "gpu_tdr", "confidence": 0.5,
                                             "args": {"dumps": 0, "tdr_events": 3000}}]])


if __name__ == "__main__":
    unittest.main()
