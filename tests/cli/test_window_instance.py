"""One window at a time: a second start without "-multi" hands over to the first window and ends with
0; the first start without "-multi" purges the leftover temporary diagnostic files."""
import os
import time
import unittest

from uidriver import Driver
from winerun import DEV_EXE, RELEASE_EXE, ScratchDir, run, winpath


class SingleInstance(unittest.TestCase):
    def leftovers(self, temp):
        folder = os.path.join(temp, "RoZaruzeDiag")
        os.makedirs(os.path.join(folder, "k.qnd"))
        for name in ("old.qnd", "a.txt"):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"x")
        return folder

    def start_first(self, d, multi):
        """The first window; returns (driver, snapshot path, diag folder). Its snapshot's wait only ends
        a hang: the tests close it."""
        temp = os.path.join(d, "temp")
        local = os.path.join(d, "local")
        os.makedirs(local)
        folder = self.leftovers(temp)
        path = os.path.join(d, "a.bmp")
        args = (["-multi"] if multi else []) + ["-snapshot", winpath(path), "-snapwait", "600"]
        env = {"LOCALAPPDATA": winpath(local), "TMP": winpath(temp), "TEMP": winpath(temp)}
        driver = Driver(DEV_EXE, *args, env=env)
        driver.wait_window()
        return driver, path, folder

    def test_second_start_hands_over_and_the_first_purges(self):
        with ScratchDir() as d:
            driver, a_bmp, folder = self.start_first(d, multi=False)
            with driver:
                b_bmp = os.path.join(d, "b.bmp")
                start = time.monotonic()
                code, out = run(RELEASE_EXE, "-snapshot", winpath(b_bmp), timeout=30)
                self.assertEqual((code, out), (0, b""))
                self.assertLess(time.monotonic() - start, 10)
                # The first window is still there and closes as usual.
                driver.close()
                code, _ = driver.wait_exit()
            self.assertEqual(code, 0)
            self.assertFalse(os.path.exists(a_bmp))
            self.assertFalse(os.path.exists(b_bmp))
            self.assertEqual(sorted(os.listdir(folder)), ["a.txt", "k.qnd"])

    def test_multi_neither_purges_nor_hands_over(self):
        with ScratchDir() as d:
            driver, a_bmp, folder = self.start_first(d, multi=True)
            with driver:
                self.assertEqual(sorted(os.listdir(folder)), ["a.txt", "k.qnd", "old.qnd"])
                driver.close()
                self.assertEqual(driver.wait_exit()[0], 0)
        with ScratchDir() as d:
            driver, a_bmp, folder = self.start_first(d, multi=False)
            with driver:
                b_bmp = os.path.join(d, "b.bmp")
                code, out = run(RELEASE_EXE, "-multi", "-snapshot", winpath(b_bmp), timeout=60)
                self.assertEqual((code, out), (0, b""))
                self.assertTrue(os.path.exists(b_bmp))
                driver.close()
                self.assertEqual(driver.wait_exit()[0], 0)


if __name__ == "__main__":
    unittest.main()
