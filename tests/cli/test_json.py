"""JSON writer output checked against python3's json module and an independent rendering of the layout.

The helper json_tool.exe runs the real JsonWriter from a script of operations (see its source).
"""
import codecs
import json
import math
import os
import random
import struct
import unittest

from winerun import helper, wine

TEST_PARSING = os.path.join(os.environ.get("ROZARUZE_TESTDATA", ""), "json", "test_parsing")


def run_tool(script):
    """Runs the writer over the script; returns the documents (bytes)."""
    p = wine(helper("json_tool"), input=script.encode("ascii"), timeout=300)
    if p.returncode != 0:
        raise AssertionError("json_tool exit %d" % p.returncode)
    docs = p.stdout.split(b"\0")
    assert docs[-1] == b""
    return docs[:-1]


def ops_for(value):
    """The writer operations for a python value (dict keys, lists, str, int, float, bool, None)."""
    if value is None:
        return ["z"]
    if value is True:
        return ["t"]
    if value is False:
        return ["f"]
    if isinstance(value, int):
        return ["i %d" % value] if value < 2 ** 63 else ["u %d" % value]
    if isinstance(value, float):
        return ["n " + struct.pack(">d", value).hex()]
    if isinstance(value, str):
        return ["s " + value.encode("utf-8").hex()]
    if isinstance(value, list):
        return ["["] + [op for item in value for op in ops_for(item)] + ["]"]
    out = ["{"]
    for k, v in value.items():
        out.append("k " + k.encode("utf-8").hex())
        out += ops_for(v)
    return out + ["}"]


def fixed_number(x):
    """Fixed-point with the fewest decimals (0 to 17) that read back exactly, else 17; null when not finite."""
    if not math.isfinite(x):
        return "null"
    for decimals in range(18):
        text = "%.*f" % (decimals, x)
        if float(text) == x:
            return text
    return "%.17f" % x


def quote(s):
    out = ['"']
    for ch in s:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ord(ch) < 0x20:
            out.append("\\u%04x" % ord(ch))
        else:
            out.append(ch)
    return "".join(out) + '"'


def layout(value, depth=0):
    """The layout rules written out independently: two spaces a level, empty containers closed at once."""
    pad = "  " * (depth + 1)
    if isinstance(value, dict):
        if not value:
            return "{}"
        items = [pad + quote(k) + ": " + layout(v, depth + 1) for k, v in value.items()]
        return "{\n" + ",\n".join(items) + "\n" + "  " * depth + "}"
    if isinstance(value, list):
        if not value:
            return "[]"
        return "[\n" + ",\n".join(pad + layout(v, depth + 1) for v in value) + "\n" + "  " * depth + "]"
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, float):
        return fixed_number(value)
    if isinstance(value, int):
        return str(value)
    return quote(value)


def random_text(rng):
    alphabet = ["a", "Z", " ", "\"", "\\", "/", "\t", "\n", "\r", "\x00", "\x01", "\x08", "\x0c", "\x1f",
                "\x7f", "é", "溫", "度", "、", "\u3000", "✓", "😀", "\u2028", "%"]
    return "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 12)))


def random_value(rng, depth=0):
    kind = rng.randrange(9 if depth < 5 else 6)
    if kind == 0:
        return None
    if kind == 1:
        return rng.random() < 0.5
    if kind == 2:
        return rng.choice([0, -1, 1, 2 ** 63 - 1, -2 ** 63, 2 ** 64 - 1, rng.randrange(-10 ** 12, 10 ** 12)])
    if kind == 3:
        return rng.choice([0.5, -37.25, 1e21, rng.randrange(-10 ** 6, 10 ** 6) / 100])
    if kind in (4, 5):
        return random_text(rng)
    if kind in (6, 7):
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(0, 5))]
    return {random_text(rng) + str(i): random_value(rng, depth + 1) for i in range(rng.randrange(0, 5))}


DOCUMENTS = [
    {},
    [],
    {"k": None},
    {"a": 1, "b": [1, 2]},
    {"empty": {}, "list": [], "nested": [{}, [], {"x": []}]},
    [True, False, None, 0, -9223372036854775808, 18446744073709551615, "", 37.5],
    {"schema_version": "1.2", "溫度": 45.5, "notes": ["a\tb", "line\nbreak", "quote \" back \\ slash"]},
    {"ctrl": "\x00\x01\x1f\x7f", "emoji": "😀", "ideographic": "\u3000↳ "},
    [[[[[]]]]],
    "top-level string",
    42,
]


class Writer(unittest.TestCase):
    def check_documents(self, documents):
        script = []
        for doc in documents:
            script += ops_for(doc) + ["."]
        outputs = run_tool("\n".join(script) + "\n")
        self.assertEqual(len(outputs), len(documents))
        for doc, out in zip(documents, outputs):
            text = out.decode("utf-8")
            self.assertEqual(text, layout(doc), doc)
            self.assertEqual(json.loads(text), doc)
            plain = not any(isinstance(v, float) or (isinstance(v, str) and ("\b" in v or "\f" in v))
                            for v in walk(doc))
            if plain:
                # python's own pretty-printer writes the same layout (it has no floats' fixed form and
                # names \b and \f, which the writer writes as \u escapes).
                self.assertEqual(text, json.dumps(doc, indent=2, ensure_ascii=False), doc)

    def test_documents_are_laid_out_exactly_and_read_back(self):
        self.check_documents(DOCUMENTS)

    def test_random_documents(self):
        rng = random.Random(20240517)
        self.check_documents([random_value(rng) for _ in range(400)])

    def test_numbers(self):
        fixed = [2.0, 0.1, 37.5, -0.0, 1e-20, 5e-324, 1e21, 1e300, 1.7976931348623157e308, 2.0 ** -30,
                 float("nan"), float("inf"), float("-inf")]
        rng = random.Random(99)
        randoms = []
        while len(randoms) < 20000:
            if len(randoms) % 2:
                x = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
            else:
                x = rng.randrange(-10 ** 7, 10 ** 7) / 10 ** rng.randrange(0, 12)
            if math.isfinite(x):
                randoms.append(x)
        values = fixed + randoms
        outputs = [o.decode("ascii") for o in run_tool("\n".join(ops_for(v)[0] + "\n." for v in values) + "\n")]
        self.assertEqual(outputs[:13], ["2", "0.1", "37.5", "-0", "0.00000000000000000", "0.00000000000000000",
                                        "1" + "0" * 21, "%.0f" % 1e300, "%.0f" % 1.7976931348623157e308,
                                        "0.00000000093132257", "null", "null", "null"])
        self.assertEqual(len(outputs[7]), 301)
        exact = 0
        for x, out in zip(values, outputs):
            self.assertEqual(out, fixed_number(x), repr(x))
            if out != "null":
                y = json.loads(out)
                if float(out) == x:
                    exact += 1
                else:
                    self.assertEqual(len(out.split(".")[1]), 17, out)
                self.assertIsInstance(y, (int, float))
        self.assertGreater(exact, 10000)


# Python's own strict decoder decides what is well-formed; resuming one byte after each error gives
# one U+FFFD per byte that starts no sequence.
codecs.register_error("one_per_byte", lambda error: ("\ufffd", error.start + 1))


def random_bytes(rng):
    pieces = [b"a", b"\"", b"\\", b"\n", b"\x00", "é".encode(), "溫".encode(), "😀".encode(), b"\x80", b"\xbf",
              b"\xc0", b"\xc1", b"\xc3", b"\xe0", b"\xe2\x82", b"\xed\xa0\x80", b"\xef", b"\xf0\x9f", b"\xf4\x90",
              b"\xf5", b"\xfe", b"\xff"]
    data = b"".join(rng.choice(pieces) for _ in range(rng.randrange(0, 10)))
    if rng.random() < 0.3:
        data += bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 6)))
    return data


class InvalidUtf8(unittest.TestCase):
    def test_strings_of_any_bytes_give_valid_utf8_with_one_replacement_per_bad_byte(self):
        rng = random.Random(7748)
        samples = [b"\xff\xfe\x80" + b"1234", b"\xb5", b"\xe2\x82", b"\xc0\xaf"] + [random_bytes(rng) for _ in range(3000)]
        script = []
        for data in samples:
            script += ["{", "k " + data.hex(), "s " + data.hex(), "}", "."]
        outputs = run_tool("\n".join(script) + "\n")
        self.assertEqual(len(outputs), len(samples))
        for data, out in zip(samples, outputs):
            expected = data.decode("utf-8", "one_per_byte")
            text = out.decode("utf-8")  # strict: raises on any invalid sequence
            self.assertEqual(json.loads(text), {expected: expected}, data)
            self.assertEqual(text, layout({expected: expected}), data)


class ParsedAndRewritten(unittest.TestCase):
    def test_every_valid_suite_file_rewrites_to_the_same_value(self):
        self.assertTrue(os.path.isdir(TEST_PARSING), "JSONTestSuite not found under ROZARUZE_TESTDATA")
        names, texts = [], []
        for name in sorted(os.listdir(TEST_PARSING)):
            if not name.startswith("y_"):
                continue
            with open(os.path.join(TEST_PARSING, name), "rb") as f:
                data = f.read()
            try:
                value = json.loads(data.decode("utf-8"))
                json.dumps(value, ensure_ascii=False).encode("utf-8")
            except (UnicodeError, ValueError):
                continue  # lone surrogates: read as U+FFFD here, kept by python
            names.append((name, value))
            texts.append("v " + data.hex() + "\n.")
        outputs = run_tool("\n".join(texts) + "\n")
        self.assertGreater(len(names), 80)
        for (name, value), out in zip(names, outputs):
            self.assertNotEqual(out, b"!", name)
            self.assertEqual(json.loads(out.decode("utf-8")), value, name)


def walk(value):
    yield value
    if isinstance(value, dict):
        for k, v in value.items():
            yield k
            yield from walk(v)
    elif isinstance(value, list):
        for v in value:
            yield from walk(v)


if __name__ == "__main__":
    unittest.main()
