"""Stored ZIP archives from ZipWriter and ZipShell, checked by independent readers.

The helper zip_samples.exe writes the archives from sources made here; python's zipfile,
Info-ZIP unzip and 7-Zip must each accept them and give back exactly those bytes.
"""
import hashlib
import os
import subprocess
import sys
import unittest
import zipfile

from winerun import ScratchDir, helper, run, winpath

TEXT = "診斷報告 evidence {\"ok\": true}\n".encode("utf-8") * 40
BIG = bytes((i * 7919 + (i >> 11)) & 0xFF for i in range(2 * 1048576 + 777))

WRITER_ENTRIES = {  # name: (contents, flag bits expected beyond the method)
    "evidence.json": (TEXT, 0),
    "empty.txt": (b"", 0),
    "報告/診斷說明.txt": (TEXT, 0x0800),
    "crash/big.bin": (BIG, 0x0008),
    "crash/empty.dmp": (b"", 0x0008),
    "當機/大檔案.dmp": (BIG, 0x0808),
}
ARCHIVES = {
    "writer.zip": WRITER_ENTRIES,
    "shell.zip": {"診斷檔.qnd": (BIG, 0x0800)},
    "shell-empty.zip": {"empty.qnd": (b"", 0)},
}
UTF8_ENV = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")


def digest(data):
    # Compared as digests: a failing comparison of megabytes would take unittest ages to print.
    return hashlib.sha256(data).hexdigest()


def tree(root):
    """Every regular file under root as {relative name with "/": digest}."""
    out = {}
    for base, _, files in os.walk(root):
        for f in files:
            path = os.path.join(base, f)
            with open(path, "rb") as fh:
                out[os.path.relpath(path, root).replace(os.sep, "/")] = digest(fh.read())
    return out


class ZipArchives(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = ScratchDir()
        cls.dir = cls.scratch.__enter__()
        for name, data in (("text.bin", TEXT), ("big.bin", BIG), ("empty.bin", b"")):
            with open(os.path.join(cls.dir, name), "wb") as f:
                f.write(data)
        code, out = run(helper("zip_samples"), winpath(cls.dir))
        cls.helper_result = (code, out)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.__exit__(None, None, None)

    def test_helper_saw_every_expected_result(self):
        self.assertEqual(self.helper_result, (0, b""))

    def test_python_zipfile_reads_the_same_entries_flags_and_bytes(self):
        for archive, entries in ARCHIVES.items():
            with self.subTest(archive=archive):
                path = os.path.join(self.dir, archive)
                check = subprocess.run([sys.executable, "-m", "zipfile", "-t", path], capture_output=True)
                self.assertEqual(check.returncode, 0, check.stderr)
                with zipfile.ZipFile(path) as z:
                    self.assertIsNone(z.testzip())
                    infos = z.infolist()
                    self.assertEqual([i.filename for i in infos], list(entries))
                    for info in infos:
                        data, flags = entries[info.filename]
                        self.assertEqual(info.compress_type, zipfile.ZIP_STORED)
                        self.assertEqual(info.flag_bits, flags, info.filename)
                        self.assertEqual(digest(z.read(info)), digest(data), info.filename)

    def test_7z_accepts_and_extracts_the_same_names_and_bytes(self):
        for archive, entries in ARCHIVES.items():
            with self.subTest(archive=archive):
                path = os.path.join(self.dir, archive)
                check = subprocess.run(["7z", "t", path], capture_output=True, stdin=subprocess.DEVNULL, env=UTF8_ENV)
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                with ScratchDir() as out:
                    done = subprocess.run(["7z", "x", "-y", "-o" + out, path], capture_output=True,
                                          stdin=subprocess.DEVNULL, env=UTF8_ENV)
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    self.assertEqual(tree(out), {name: digest(data) for name, (data, _) in entries.items()})

    def test_unzip_accepts_and_extracts_the_same_bytes(self):
        # Info-ZIP unzip 6.0 reads names of entries made on "MS-DOS" (version made by 20) as
        # code page 437 whatever the UTF-8 flag says, so its names are not compared: the bytes of
        # every entry, in order, are.
        for archive, entries in ARCHIVES.items():
            with self.subTest(archive=archive):
                path = os.path.join(self.dir, archive)
                check = subprocess.run(["unzip", "-t", path], capture_output=True, stdin=subprocess.DEVNULL,
                                       env=UTF8_ENV)
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                self.assertIn(b"No errors detected", check.stdout)
                self.assertEqual(check.stdout.count(b"  OK"), len(entries))
                piped = subprocess.run(["unzip", "-p", path], capture_output=True, stdin=subprocess.DEVNULL,
                                       env=UTF8_ENV)
                self.assertEqual(piped.returncode, 0, piped.stderr)
                self.assertEqual(digest(piped.stdout), digest(b"".join(data for data, _ in entries.values())))

if __name__ == "__main__":
    unittest.main()
