"""Drive and firmware texts that are not UTF-8: the evidence members that carry them stay readable by a
strict JSON reader, and every code, the fingerprint and the hardware key still hash the raw bytes.

The helper odd_bytes_evidence.exe writes those members for a fake drive and an SMBIOS table (the bytes
are listed at the top of its source); the codes are recomputed here from the same bytes.
"""
import hashlib
import json
import unittest

from winerun import helper, wine

ALPHABET = "23456789ABCDEFGHJKMNPQRSTUVWXYZ"
R = "\ufffd"

UUID = b"03020100-0504-0706-0809-0A0B0C0D0E0F"  # bytes 00..0F, first three fields swapped
BOARD_SERIAL = b"\xff\xffA"
DISK_SERIAL = b"\xff\xfe\x801234"
CPU_TEXT = b"8|16|AM5\xed\xa0\x80"  # no processor name; cores, threads, socket
RAM_TEXT = b"M\xc0\xaf"


def hash_code(data, n):
    return "".join(ALPHABET[b % 31] for b in hashlib.sha256(data).digest()[:n])


def check_character(text):
    total, weight = 0, 0
    for c in text:
        if c in ALPHABET:
            weight += 1
            total = (total + weight * ALPHABET.index(c)) % 31
    return ALPHABET[total]


def component_code(name, text):
    return hash_code(name.encode() + b":" + text, 4)


class OddBytes(unittest.TestCase):
    def test_texts_are_replaced_in_json_and_hashed_raw(self):
        p = wine(helper("odd_bytes_evidence"), timeout=300)
        self.assertEqual(p.returncode, 0, p.stderr[-2000:])
        doc = json.loads(p.stdout.decode("utf-8"))  # strict: one invalid sequence fails the whole document

        self.assertEqual(doc["smart"]["count"], 1)
        drive = doc["smart"]["drives"][0]
        self.assertEqual(drive["model"], R + "Disk X1")
        self.assertEqual(drive["serial"], R * 3 + "1234")
        self.assertEqual(drive["firmware"], "1.0" + R)
        anchors = doc["hw_anchors"]
        self.assertEqual(anchors, {"board_serial": R * 2 + "A", "boot_disk_serial": R * 3 + "1234",
                                   "smbios_uuid": UUID.decode()})

        codes = doc["component_codes"]
        self.assertEqual(codes["board"], component_code("board", UUID + b"|" + BOARD_SERIAL))
        self.assertEqual(codes["cpu"], component_code("cpu", CPU_TEXT))
        self.assertEqual(codes["ram"], component_code("ram", RAM_TEXT))
        self.assertEqual(codes["disk"], component_code("disk", DISK_SERIAL))

        fingerprint = "HW-" + hash_code(UUID + b"|" + BOARD_SERIAL, 8)
        fingerprint += check_character(fingerprint)
        self.assertEqual(doc["fingerprint"], fingerprint)
        parts = [fingerprint[3:]] + [codes.get(k) or "0000" for k in ("board", "cpu", "ram", "disk", "gpu")]
        key = hash_code(b"quarnokey/v1:" + "|".join(parts).encode(), 24)
        key += check_character(key)
        self.assertEqual(doc["hardware_key"], "-".join(key[i:i + 5] for i in range(0, 25, 5)))


if __name__ == "__main__":
    unittest.main()
