"""UI language choice at start-up: the last "-lang", then the stored choice, then the preferred UI
languages (which follow LC_ALL under Wine); and the stored choice written by setLanguage.

The helper lang_probe.exe chooses the language exactly as the program does and prints the code.
These tests change HKCU\\Software\\QuarnoPC\\RoZaruze "Language" in the shared prefix (under the
registry lock) and restore it afterwards.
"""
import unittest

from winerun import helper, wine

PARENT = r"HKCU\Software\QuarnoPC"
KEY = PARENT + r"\RoZaruze"


def reg(*args):
    p = wine("reg", *args, timeout=60)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def key_exists(key):
    return reg("query", key)[0] == 0


def stored_value():
    """(type, data) of the "Language" value, or None."""
    code, out = reg("query", KEY, "/v", "Language")
    if code != 0:
        return None
    for line in out.splitlines():
        parts = line.split(None, 2)
        if parts and parts[0] == "Language":
            return parts[1], parts[2] if len(parts) > 2 else ""
    return None


def store(data, kind="REG_SZ"):
    if data is None:
        reg("delete", KEY, "/v", "Language", "/f")
    else:
        code, _ = reg("add", KEY, "/v", "Language", "/t", kind, "/d", data, "/f")
        assert code == 0


def probe(*args, lc_all="en_US.UTF-8"):
    """The codes lang_probe prints: the chosen language, then one line per -persist."""
    p = wine(helper("lang_probe"), *args, env={"LC_ALL": lc_all}, timeout=60)
    assert p.returncode == 0, p.returncode
    return p.stdout.decode("utf-8").split()


class LanguageChoice(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.had_parent = key_exists(PARENT)
        cls.had_key = key_exists(KEY)
        cls.saved = stored_value()

    @classmethod
    def tearDownClass(cls):
        if cls.saved:
            store(cls.saved[1], cls.saved[0])
        else:
            store(None)
        if not cls.had_key:
            reg("delete", KEY, "/f")
        if not cls.had_parent:
            reg("delete", PARENT, "/f")

    def test_last_lang_argument_wins_over_the_stored_choice(self):
        store("en")
        cases = [
            (("-lang", "ja"), "ja"),
            (("-lang", "ja", "-LANG", "zh-TW"), "zh-TW"),
            (("-lang", "zh-TW", "-lang", "en"), "en"),
            (("-lang", "ja", "-lang", "zh-Hant-HK"), "zh-TW"),
            (("-lang", "zh-CN"), "en"),  # Simplified Chinese does not map: the stored choice decides
            (("-lang", "fr"), "en"),
            (("-lang",), "en"),
            (("-Lang", "ja", "-lang"), "ja"),
        ]
        for args, code in cases:
            with self.subTest(args=args):
                self.assertEqual(probe(*args, lc_all="ja_JP.UTF-8"), [code])

    def test_stored_choice_then_preferred_languages(self):
        cases = [
            ("en_US", "REG_SZ", "en"),
            ("zh-TW", "REG_SZ", "zh-TW"),
            ("ja", "REG_SZ", "ja"),
            ("zh-CN", "REG_SZ", "en"),  # falls through to the preferred languages
            ("en-" + "x" * 70, "REG_SZ", "zh-TW"),  # longer than the 126-byte buffer: counts as none
            ("1", "REG_DWORD", "zh-TW"),  # not a string
            (None, None, "zh-TW"),
        ]
        for data, kind, code in cases:
            with self.subTest(data=data, kind=kind):
                store(data, kind)
                self.assertEqual(probe(lc_all="zh_TW.UTF-8" if code == "zh-TW" else "en_US.UTF-8"), [code])
        store("zh-CN")
        self.assertEqual(probe("-lang", "zh-CN", lc_all="ja_JP.UTF-8"), ["ja"])

    def test_preferred_languages_follow_the_user_locale(self):
        store(None)
        cases = [
            ("zh_TW.UTF-8", "zh-TW"),
            ("zh_HK.UTF-8", "zh-TW"),
            ("zh_CN.UTF-8", "zh-TW"),  # Simplified Chinese alone maps to nothing
            ("ja_JP.UTF-8", "ja"),
            ("en_GB.UTF-8", "en"),
            ("fr_FR.UTF-8", "zh-TW"),  # nothing maps: Traditional Chinese
        ]
        for lc_all, code in cases:
            with self.subTest(lc_all=lc_all):
                self.assertEqual(probe(lc_all=lc_all), [code])

    def test_picked_language_is_stored_and_used_at_the_next_start(self):
        store(None)
        self.assertEqual(probe("-persist", "2"), ["en", "ja"])
        self.assertEqual(stored_value(), ("REG_SZ", "ja"))
        self.assertEqual(probe(), ["ja"])
        self.assertEqual(probe("-lang", "en"), ["en"])
        self.assertEqual(probe("-persist", "0"), ["ja", "zh-TW"])
        self.assertEqual(stored_value(), ("REG_SZ", "zh-TW"))
        self.assertEqual(probe("-persist", "7"), ["zh-TW", "zh-TW"])  # no such language: nothing changes
        self.assertEqual(stored_value(), ("REG_SZ", "zh-TW"))


if __name__ == "__main__":
    unittest.main()
