"""The translation tables against the sources and against the program's loader.

- Every Chinese string literal passed to tr, trN, trf or trCtx in the program's sources has an
  English and a Japanese entry (a trCtx key is the context, a NUL and the text).
- The English and the Japanese tables hold the same keys; a language's two tables do not overlap;
  no table repeats a key; every value is a non-empty string or two non-empty forms.
- Every rendering keeps the placeholders of its key in the same order (they are filled by position).
- The executable carries the tables as they are in the source tree, and every entry renders through
  the program's own loader (the helper lang_probe.exe) as the table says.
"""
import json
import os
import re
import unittest

from winerun import RELEASE_EXE, helper, wine

SOURCE_DIR = os.environ.get("ROZARUZE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
LAYERS = ("foundation", "sensors", "inventory", "diagfile", "net", "app")
TABLES = {201: "201-en.json", 202: "202-ja.json", 203: "203-en.json", 204: "204-ja.json"}
ENGLISH, JAPANESE = (201, 203), (202, 204)
TRANSLATORS = {"tr": 1, "trN": 1, "trf": 1, "trCtx": 2, "trUtf8": 1, "trfUtf8": 1,  # how many text arguments form the key
               "numberedLabel": 1, "beginSection": 1, "addRowTr": 1}
SKIPPED = {"addRowTr": 1}  # arguments before the key's texts (the specs page's row list)

CHINESE = re.compile("[\u2e80-\u2fff\u3000-\u303f\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\ufe30-\ufe4f\uff00-\uffef]")
PLACEHOLDER = re.compile(r"%(?:%|d|s|\.[0-9]*f)")
FULL_WIDTH = re.compile("[\u3000-\u303f\uff00-\uffef]")
COUNT_THEN_PLURAL = re.compile(r"%(?:d|s|\.[0-9]*f) [a-z]+s\b")


# --- C++ sources -----------------------------------------------------------------------------------

SIMPLE_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", "'": "'", '"': '"', "?": "?",
                  "a": "\a", "b": "\b", "f": "\f", "v": "\v"}


def decode_literal(body):
    """The text of a narrow string literal's body (the source is UTF-8)."""
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        e = body[i + 1]
        if e in "uU":
            n = 4 if e == "u" else 8
            out.append(chr(int(body[i + 2:i + 2 + n], 16)))
            i += 2 + n
        elif e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(chr(int(m.group(0), 16)))
            i += 2 + len(m.group(0))
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(chr(int(m.group(0), 8)))
            i += 1 + len(m.group(0))
        else:
            out.append(SIMPLE_ESCAPES.get(e, e))
            i += 2
    return "".join(out)


TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^()\\\s]{0,16})\((?P<rawbody>.*?)\)(?P=delim)")
  | (?P<string>(?:u8|u|U|L)?"(?P<body>(?:[^"\\\n]|\\.)*)")
  | (?P<char>(?:u8|u|U|L)?'(?:[^'\\\n]|\\.)*')
  | (?P<id>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<other>.)
""", re.S | re.X)


def tokens(text):
    """(kind, value, line) for identifiers, string literals (decoded) and single punctuation characters."""
    line = 1
    for m in TOKEN.finditer(text):
        if m.group("id") is not None:
            yield "id", m.group("id"), line
        elif m.group("string") is not None:
            yield "str", decode_literal(m.group("body")), line
        elif m.group("raw") is not None:
            yield "str", m.group("rawbody"), line
        elif m.group("other") is not None:
            yield "punct", m.group("other"), line
        line += m.group(0).count("\n")


def skip_arguments(toks, j, count):
    """The token index after `count` arguments starting at j (each ended by a comma outside brackets)."""
    for _ in range(count):
        depth = 0
        while j < len(toks) and not (depth == 0 and toks[j][1] == ","):
            depth += {"(": 1, "[": 1, "{": 1, ")": -1, "]": -1, "}": -1}.get(toks[j][1], 0) if toks[j][0] == "punct" else 0
            j += 1
        j += 1
    return j


def translation_calls(text):
    """(function, key, line) for each call of a translation function whose text arguments are literals."""
    toks = list(tokens(text))
    for i, (kind, value, line) in enumerate(toks):
        if kind != "id" or value not in TRANSLATORS:
            continue
        if i > 0 and toks[i - 1][1] in (".", ">"):
            continue  # a member of something else
        if i + 1 >= len(toks) or toks[i + 1][1] != "(":
            continue
        parts, j = [], skip_arguments(toks, i + 2, SKIPPED.get(value, 0))
        for n in range(TRANSLATORS[value]):
            if j >= len(toks) or toks[j][0] != "str":
                break
            literal = ""
            while j < len(toks) and toks[j][0] == "str":  # adjacent literals are one
                literal += toks[j][1]
                j += 1
            parts.append(literal)
            if n + 1 < TRANSLATORS[value]:
                if j >= len(toks) or toks[j][1] != ",":
                    break
                j += 1
        if len(parts) == TRANSLATORS[value]:
            yield value, "\0".join(parts), line


def source_files(root):
    for layer in LAYERS:
        folder = os.path.join(root, layer)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if name.endswith((".cpp", ".h")):
                yield os.path.join(folder, name)


def source_keys(root):
    """{key: [place, ...]} of the Chinese texts the sources translate."""
    keys = {}
    for path in source_files(root):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for function, key, line in translation_calls(text):
            if CHINESE.search(key):
                keys.setdefault(key, []).append("%s:%d %s" % (os.path.relpath(path, root), line, function))
    return keys


# --- tables ----------------------------------------------------------------------------------------

def load_table(path):
    """The table as a dict; raises ValueError on a repeated key."""
    def no_repeats(pairs):
        seen = {}
        for k, v in pairs:
            if k in seen:
                raise ValueError("repeated key %r" % k)
            seen[k] = v
        return seen
    with open(path, encoding="utf-8") as f:
        return json.loads(f.read(), object_pairs_hook=no_repeats)


def table_path(root, resource_id):
    return os.path.join(root, "resources", "lang", TABLES[resource_id])


def placeholders(text):
    return PLACEHOLDER.findall(text)


def problems(tables, keys):
    """Every fault of the tables (dict id -> table) against the source keys; empty when all is well."""
    found = []
    for ids in (ENGLISH, JAPANESE):
        first, second = (set(tables[i]) for i in ids)
        for key in sorted(first & second):
            found.append("%r is in both %d and %d" % (key, ids[0], ids[1]))
    english = set(tables[ENGLISH[0]]) | set(tables[ENGLISH[1]])
    japanese = set(tables[JAPANESE[0]]) | set(tables[JAPANESE[1]])
    for key in sorted(english - japanese):
        found.append("%r has English but no Japanese" % key)
    for key in sorted(japanese - english):
        found.append("%r has Japanese but no English" % key)
    for key, places in sorted(keys.items()):
        for name, have in (("English", english), ("Japanese", japanese)):
            if key not in have:
                found.append("%r (%s) has no %s entry" % (key, ", ".join(places), name))
    for resource_id, table in sorted(tables.items()):
        for key, value in table.items():
            forms = value if isinstance(value, list) else [value]
            if isinstance(value, list) and len(value) != 2:
                found.append("%d: %r needs one form or two (singular, plural)" % (resource_id, key))
            for form in forms:
                if not isinstance(form, str) or not form:
                    found.append("%d: %r has an empty or non-text rendering" % (resource_id, key))
                elif placeholders(form) != placeholders(key.split("\0")[-1]):
                    found.append("%d: %r renders as %r: placeholders %s, not %s" % (
                        resource_id, key, form, placeholders(form), placeholders(key.split("\0")[-1])))
    return found


def fill(pattern, count):
    """The program's placeholder filling with the one argument trN passes."""
    args = [str(count)]
    return PLACEHOLDER.sub(lambda m: "%" if m.group(0) == "%%" else (args.pop(0) if args else m.group(0)), pattern)


# --- tests -----------------------------------------------------------------------------------------

class Checker(unittest.TestCase):
    """The coverage check itself finds what it should."""

    SAMPLE = r'''
        // tr("註解裡的文字") is no call
        /* trN("區塊註解 %d", 1) */
        auto a = tr("已翻譯");
        auto b = trN("未翻譯 %d 筆", n);
        auto c = trCtx("清單分隔", "、");
        auto d = trf("第一段" "第二段 %s", {x});
        auto e = tr(variable);
        auto f = str("不是翻譯");
        auto g = obj.tr("成員函式");
        auto h = tr("ASCII only");
        auto i = tr("\u3000↳ ");
        const char* j = "tr(\"字串裡的呼叫\")";
        auto k = trCtx("接續", u8"\u3000↳ ");
        auto l = tr(R"(原始字串)");
    '''

    def test_finds_exactly_the_chinese_literal_calls(self):
        found = [(f, k) for f, k, _ in translation_calls(self.SAMPLE) if CHINESE.search(k)]
        self.assertEqual(found, [
            ("tr", "已翻譯"),
            ("trN", "未翻譯 %d 筆"),
            ("trCtx", "清單分隔\0、"),
            ("trf", "第一段第二段 %s"),
            ("tr", "\u3000↳ "),
            ("trCtx", "接續\0\u3000↳ "),
            ("tr", "原始字串"),
        ])

    def test_reports_missing_entries_key_set_and_placeholder_faults(self):
        tables = {
            201: {"已翻譯": "Translated", "%s 在 %d": "%d at %s", "%d%%": "%d", "只有英文": "English only"},
            202: {"已翻譯": "翻訳済み", "%s 在 %d": "%s は %d", "%d%%": "%d%%", "只有日文": "日本語のみ"},
            203: {"已翻譯": "again", "清單分隔\0、": ", ", "%d 項": ["%d item", "items"]},
            204: {"清單分隔\0、": "", "%d 項": "%d 項目"},
        }
        keys = {"已翻譯": ["a.cpp:1 tr"], "未翻譯 %d 筆": ["a.cpp:2 trN"]}
        report = "\n".join(problems(tables, keys))
        for needle in ("'已翻譯' is in both 201 and 203",
                       "'只有英文' has English but no Japanese",
                       "'只有日文' has Japanese but no English",
                       "'未翻譯 %d 筆' (a.cpp:2 trN) has no English entry",
                       "'未翻譯 %d 筆' (a.cpp:2 trN) has no Japanese entry",
                       "201: '%s 在 %d' renders as '%d at %s'",
                       "201: '%d%%' renders as '%d'",
                       "203: '%d 項' renders as 'items'",
                       "204: '清單分隔\\x00、' has an empty"):
            self.assertIn(needle, report)
        self.assertEqual(len(problems(tables, keys)), 9, report)


class Tables(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tables = {i: load_table(table_path(SOURCE_DIR, i)) for i in TABLES}

    def test_tables_cover_the_sources_and_keep_placeholders(self):
        keys = source_keys(SOURCE_DIR)
        self.assertEqual(problems(self.tables, keys), [])

    def test_fixed_renderings_are_present(self):
        english = {**self.tables[201], **self.tables[203]}
        self.assertEqual(english["發現 %d 項異常"], ["Found %d problem", "Found %d problems"])
        self.assertEqual(english["清單分隔\0、"], ", ")
        self.assertEqual(english["、"], ", ")
        self.assertEqual(sum(1 for k in english if "\0" in k), 14)
        self.assertEqual(sum(1 for v in english.values() if isinstance(v, list)), 17)
        japanese = {**self.tables[202], **self.tables[204]}
        self.assertFalse([k for k, v in japanese.items() if isinstance(v, list)])

    def test_each_language_keeps_its_own_punctuation(self):
        """English has no full-width punctuation or ideographic space; Japanese quotes names in 「」."""
        english = {**self.tables[201], **self.tables[203]}
        for key, value in english.items():
            for form in value if isinstance(value, list) else [value]:
                self.assertIsNone(FULL_WIDTH.search(form), "%r renders as %r" % (key, form))
        japanese = {**self.tables[202], **self.tables[204]}
        for key, value in japanese.items():
            self.assertIsNone(re.search("[〈〉]", value), "%r renders as %r" % (key, value))

    def test_english_counts_in_one_form_are_not_followed_by_a_plural(self):
        """A number filled into a one-form text can be 1: "about 1 minutes" needs a trN pair or a rewording."""
        english = {**self.tables[201], **self.tables[203]}
        for key, value in english.items():
            if isinstance(value, str):
                self.assertIsNone(COUNT_THEN_PLURAL.search(value), "%r renders as %r" % (key, value))

    def test_japanese_live_readings_have_one_name(self):
        """The live sensor readings are ライブ更新, never 自動更新 (which reads as a software update)."""
        japanese = {**self.tables[202], **self.tables[204]}
        live = [key for key in japanese if "自動更新" in key or "即時更新" in key]
        self.assertEqual(len(live), 3)
        for key in live:
            self.assertIn("ライブ更新", japanese[key], key)
        self.assertFalse([key for key, value in japanese.items() if "自動更新" in value])

    def test_executable_carries_the_tables(self):
        with open(RELEASE_EXE, "rb") as f:
            exe = f.read()
        for resource_id in TABLES:
            with open(table_path(SOURCE_DIR, resource_id), "rb") as f:
                self.assertTrue(f.read() in exe, "the executable lacks %s as it is now" % TABLES[resource_id])

    def test_every_entry_renders_through_the_loader(self):
        for lang, ids in (("en", ENGLISH), ("ja", JAPANESE), ("zh-TW", ENGLISH)):
            with self.subTest(lang=lang):
                requests, expected = [], []
                for resource_id in ids:
                    for key, value in self.tables[resource_id].items():
                        forms = value if isinstance(value, list) else [value]
                        if lang == "zh-TW":
                            forms = [key.split("\0")[-1]]
                        hexkey = key.encode("utf-8").hex()
                        if "\0" in key:
                            requests.append("c " + hexkey)
                            expected.append(forms[0])
                        elif placeholders(key):
                            for count in (0, 1, 2):
                                requests.append("n %d %s" % (count, hexkey))
                                expected.append(fill(forms[0] if count == 1 or len(forms) == 1 else forms[1], count))
                        else:
                            requests.append("t " + hexkey)
                            expected.append(forms[0])
                p = wine(helper("lang_probe"), "-lang", lang, "-render", input="\n".join(requests).encode("ascii"),
                         timeout=120)
                lines = p.stdout.decode("ascii").split("\n")
                self.assertEqual(lines[0], lang)
                rendered = [bytes.fromhex(h).decode("utf-8") for h in lines[1:1 + len(requests)]]
                self.assertEqual(rendered, expected)


if __name__ == "__main__":
    unittest.main()
