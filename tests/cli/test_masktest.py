"""-masktest: account, serial and host masking of a file, run with a USERNAME set by a Windows parent
(Wine ignores a Linux-side one) and the host name the program reads."""
import os
import subprocess
import unittest

from winerun import RELEASE_EXE, ScratchDir, helper, run, winpath

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
ACCOUNT = "qnacct"


def read(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def host_name():
    code, out = run(helper("launcher"), "--hostname")
    assert code == 0 and out, (code, out)
    return out.decode("utf-8")


def masktest(src, dst, username=ACCOUNT):
    """Runs -masktest through the launcher; returns (exit code, output bytes or None)."""
    if os.path.isfile(dst):
        os.remove(dst)
    code, _ = run(helper("launcher"), "USERNAME=" + username, "--", winpath(RELEASE_EXE),
                  "-masktest", winpath(src), winpath(dst))
    if not os.path.isfile(dst):
        return code, None
    with open(dst, "rb") as f:
        return code, f.read()


def mixed_case(text):
    return "".join(c.upper() if i % 2 else c.lower() for i, c in enumerate(text))


class Fixture(unittest.TestCase):
    def test_paths_serials_and_host_equal_the_expected_file(self):
        host = host_name()
        template = read("mask-input.txt")
        if len(host.encode()) >= 3 and host.lower().encode() in template.lower():
            self.skipTest("the host name %r occurs in the fixture's own text" % host)
        fill = {"{HOST_MIXED}": mixed_case(host), "{HOST_LOWER}": host.lower(), "{HOST_UPPER}": host.upper()}
        data = template
        for key, value in fill.items():
            data = data.replace(key.encode(), value.encode())
        masked = "<HOST>" if len(host.encode()) >= 3 else None
        expected = read("mask-expected.txt")
        if masked:
            expected = expected.replace(b"{HOST_MASKED}", masked.encode())
        else:
            # Too short to mask: each occurrence stays as the input wrote it.
            for key in ("{HOST_MIXED}", "{HOST_LOWER}", "{HOST_UPPER}"):
                expected = expected.replace(b"{HOST_MASKED}", fill[key].encode(), 1)
        with ScratchDir() as d:
            src, dst = os.path.join(d, "in.txt"), os.path.join(d, "out.txt")
            with open(src, "wb") as f:
                f.write(data)
            code, out = masktest(src, dst)
        self.assertEqual(code, 0)
        self.assertEqual(out.decode("utf-8").splitlines(), expected.decode("utf-8").splitlines())
        self.assertEqual(out, expected)

    def test_the_name_in_another_case_against_chinese_or_japanese_text(self):
        # No space between a Latin name and ideographs or kana: still the name. A longer Latin word
        # or the name with a digit is another word.
        text = "使用者QNACCT登入 ユーザーQnAcctのプロファイル 使用者 QNACCT 登入 使用者QNACCTx登入 使用者QNACCT2登入\n"
        with ScratchDir() as d:
            src, dst = os.path.join(d, "in.txt"), os.path.join(d, "out.txt")
            with open(src, "wb") as f:
                f.write(text.encode("utf-8"))
            code, out = masktest(src, dst)
        self.assertEqual(code, 0)
        self.assertEqual(out.decode("utf-8"), "使用者<USER>登入 ユーザー<USER>のプロファイル 使用者 <USER> 登入 "
                                              "使用者QNACCTx登入 使用者QNACCT2登入\n")

    def test_account_names_under_three_bytes_or_unset_mask_only_paths(self):
        with ScratchDir() as d:
            src, dst = os.path.join(d, "in.txt"), os.path.join(d, "out.txt")
            with open(src, "wb") as f:
                f.write(b"qn at C:\\Users\\qn\\x; qn")
            for username in ("qn", ""):
                with self.subTest(username=username):
                    self.assertEqual(masktest(src, dst, username), (0, b"qn at C:\\Users\\<USER>\\x; qn"))


class Failures(unittest.TestCase):
    def test_unreadable_input_or_unwritable_output_end_with_2(self):
        with ScratchDir() as d:
            src = os.path.join(d, "in.txt")
            with open(src, "wb") as f:
                f.write(b"x")
            self.assertEqual(masktest(os.path.join(d, "missing.txt"), os.path.join(d, "out.txt")), (2, None))
            self.assertEqual(masktest(src, os.path.join(d, "no", "such", "out.txt")), (2, None))
            self.assertEqual(masktest(src, d), (2, None))

    def test_an_empty_file_gives_an_empty_file(self):
        with ScratchDir() as d:
            src, dst = os.path.join(d, "in.txt"), os.path.join(d, "out.txt")
            open(src, "wb").close()
            self.assertEqual(masktest(src, dst), (0, b""))


if __name__ == "__main__":
    unittest.main()
