/*
 * Tests the SMART inventory by running smart::Drives, Identify, Temperature and WriteJson against
 * FakeIo, a fake device layer whose numbered drive slots hold canned replies to the descriptor,
 * length, ATA SMART and NVMe log queries. The helpers below build byte-exact READ DATA, READ
 * THRESHOLDS and NVMe health log pages and wrap them in the fake's reply format. They also reduce
 * a resulting Drive to short strings of notes and summary values that the cases compare. The tests
 * cover the request bytes, which queries each bus type sends, how a failed read becomes an
 * errorCode with an "err" text, ATA and NVMe grading, and the JSON shape. The real-data tests read
 * pages and reference readings from a shared data directory and fail, rather than skip, when a
 * file is missing; the last test uses the real device path and skips only when no drive opens.
 */
#include "inventory/smart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "foundation/lang.h"
#include "foundation/text.h"
#include "support/fake_drives.h"
#include "support/paths.h"
#include "support/testjson.h"

using fakedev::answer;
using fakedev::FakeIo;

namespace {

const std::wstring kDrive0 = L"\\\\.\\PhysicalDrive0";

// One attribute row for dataPage: id, normalized value, worst, a raw counter of which only the low
// 48 bits reach the page, and flags, which default to 0.
struct AtaEntry {
    int id;
    int value;
    int worst;
    uint64_t raw;
    int flags = 0;
};

// A SMART READ DATA page: revision word, then 30 entries of 12 bytes.
std::string dataPage(const std::vector<AtaEntry>& entries) {
    // Byte 0 sets the revision to 0x10 and byte 1 stays zero. Entry i then starts at 2 + i * 12
    // (the third entry at byte 26), and slots that are not filled stay all-zero.
    std::string page(512, '\0');
    page[0] = 0x10;
    for (size_t i = 0; i < entries.size(); ++i) {
        size_t at = 2 + i * 12;
        // Slot layout: id, flags as two little-endian bytes, value, worst, six raw bytes with the
        // low byte first; byte 11 of the slot stays zero.
        page[at] = char(entries[i].id);
        page[at + 1] = char(entries[i].flags);
        page[at + 2] = char(entries[i].flags >> 8);
        page[at + 3] = char(entries[i].value);
        page[at + 4] = char(entries[i].worst);
        // Only the low six bytes of raw are written, so bits above 48 are dropped; 0xFFFFFFFFFFFF
        // is the largest raw that survives whole.
        for (int b = 0; b < 6; ++b) page[at + 5 + b] = char(entries[i].raw >> (8 * b));
    }
    return page;
}

// Uses the same 12-byte slots as the data page, with the id in the first byte and the threshold in
// the second. The order of the pairs sets the slot order, so a repeated id takes two slots.
std::string thresholdPage(const std::vector<std::pair<int, int>>& limits) {
    std::string page(512, '\0');
    page[0] = 0x10;
    for (size_t i = 0; i < limits.size(); ++i) {
        page[2 + i * 12] = char(limits[i].first);
        page[2 + i * 12 + 1] = char(limits[i].second);
    }
    return page;
}

// An NVMe SMART / Health Information log page.
struct NvmeLog {
    // The defaults describe a healthy log: 310 K reads as 37 °C, spare 100 is above its threshold
    // of 10, nothing is used and no critical bit is set, so logPage({}) grades good.
    int critical = 0;
    int kelvin = 310;
    int spare = 100;
    int spareThreshold = 10;
    int used = 0;
    uint64_t unitsRead = 0, unitsWritten = 0, powerCycles = 0, powerOnHours = 0, unsafeShutdowns = 0, mediaErrors = 0,
             errorLogEntries = 0;
};

std::string logPage(const NvmeLog& log) {
    std::string page(512, '\0');
    // Bytes 0-5 hold the critical warning bits, the temperature as a little-endian kelvin word,
    // the available spare, its threshold and the percentage used; each value is cut to its byte
    // width.
    page[0] = char(log.critical);
    page[1] = char(log.kelvin);
    page[2] = char(log.kelvin >> 8);
    page[3] = char(log.spare);
    page[4] = char(log.spareThreshold);
    page[5] = char(log.used);
    // Offsets of the 16-byte counters in the log. Only their low eight bytes are written and the
    // high halves stay zero; errorLogEntries at 176 is the last one, ending at byte 184 of the
    // log.
    const std::pair<size_t, uint64_t> counters[] = {{32, log.unitsRead},     {48, log.unitsWritten},
                                                    {112, log.powerCycles},  {128, log.powerOnHours},
                                                    {144, log.unsafeShutdowns}, {160, log.mediaErrors},
                                                    {176, log.errorLogEntries}};
    for (const auto& [at, value] : counters) page.replace(at, 8, fakedev::u64Bytes(value));
    return page;
}

// A drive that answers the descriptor query and nothing else (the health queries fail with 50).
fakedev::Device bareDrive(uint32_t busType, const std::string& serial = "SER") {
    // The descriptor has an empty vendor, product "Disk" and revision "1.0"; every other query on
    // this device is left unanswered.
    fakedev::Device d;
    d.descriptor = answer(fakedev::descriptor("", "Disk", "1.0", serial, busType));
    return d;
}

// Enumerates through the fake and expects exactly one drive. With none, it records the failure and
// returns a default Drive, so the caller's checks still run instead of indexing an empty vector.
smart::Drive onlyDrive(FakeIo& io) {
    std::vector<smart::Drive> drives = smart::Drives(io);
    EXPECT_EQ(drives.size(), 1u);
    return drives.empty() ? smart::Drive{} : drives[0];
}

// The one SATA drive answering these SMART pages (no thresholds page: READ THRESHOLDS fails).
smart::Drive ataDrive(const std::string& data, const std::string& thresholds = {}) {
    FakeIo io;
    // Bus type 11 is the one written as "SATA", and it sends the ATA SMART commands.
    io.drive(0) = bareDrive(11);
    io.drive(0).smartData = answer(fakedev::smartReply(data));
    // An empty thresholds string leaves READ THRESHOLDS unanswered, which takes the no_thresholds
    // path.
    if (!thresholds.empty()) io.drive(0).smartThresholds = answer(fakedev::smartReply(thresholds));
    return onlyDrive(io);
}

// The one NVMe drive answering this log page.
smart::Drive nvmeDrive(const std::string& logPage) {
    FakeIo io;
    // Bus type 17 is NVMe, which asks only for the log page.
    io.drive(0) = bareDrive(17);
    io.drive(0).nvme = answer(fakedev::nvmeReply(logPage));
    return onlyDrive(io);
}

// Serializes through the real writer, so the expected texts pin both the member order and the
// indentation.
std::string json(const std::vector<smart::Drive>& drives) {
    JsonWriter w;
    smart::WriteJson(w, drives);
    return w.text;
}

// "code(arg=value,...)" per note, kinds shown by their form: text in quotes, real with a point.
std::string describe(const smart::Values& values) {
    // Walks the values in the container's own order; the expected strings list names
    // alphabetically, e.g. "crcErrors=0u,lifeLeftPct=88". Kind 1 gets a "u" suffix so that signed
    // and unsigned values read differently. Kind 2 goes through std::to_string and shows six
    // decimals (1.5 becomes 1.500000), and any other kind is treated as text.
    std::string out;
    for (const auto& [name, v] : values) {
        if (!out.empty()) out += ",";
        out += name + "=";
        switch (v.kind) {
        case 0: out += std::to_string(v.intValue); break;
        case 1: out += std::to_string(v.uintValue) + "u"; break;
        case 2: out += std::to_string(v.realValue); break;
        default: out += "'" + v.textValue + "'"; break;
        }
    }
    return out;
}

// Joins the notes with single spaces, in the order the grader appended them. A note with no
// arguments is its bare code, e.g. "no_thresholds".
std::string notesOf(const smart::Drive& d) {
    std::string out;
    for (const smart::Note& n : d.notes) {
        if (!out.empty()) out += " ";
        out += n.code;
        if (n.args.empty()) continue;
        out += '(';
        out += describe(n.args);
        out += ')';
    }
    return out;
}

// True when any call, on any drive, used the SMART receive code; this tells whether the ATA path
// was tried at all, whatever its outcome.
bool sentSmart(const FakeIo& io) {
    for (const auto& c : io.calls)
        if (c.code == fakedev::kSmartReceive) return true;
    return false;
}

// A file of the shared test data; a missing file fails the test with its path (the data is always there).
std::string readData(const std::string& relative) {
    // After recording a failure it returns an empty string, so callers must check the size or
    // emptiness before using the bytes.
    std::wstring path = testpaths::testData(relative);
    std::string bytes;
    if (path.empty()) ADD_FAILURE() << "ROZARUZE_TESTDATA is not set; needed: " << relative;
    else if (!testpaths::readBytes(path, bytes)) ADD_FAILURE() << "test data not found: " << toUtf8(path);
    return bytes;
}

// A smartctl reading of the shared test data; a missing or unreadable file fails the test with its path.
bool loadReading(const std::string& relative, testjson::Value& reading) {
    // A false result means the failure is already recorded, so the caller only needs to skip the
    // case.
    std::wstring path = testpaths::testData(relative);
    if (path.empty()) {
        ADD_FAILURE() << "ROZARUZE_TESTDATA is not set; needed: " << relative;
        return false;
    }
    if (testjson::load(path, reading)) return true;
    ADD_FAILURE() << "test data not found or unreadable: " << toUtf8(path);
    return false;
}

}  // namespace

TEST(SmartJson, SynthesizedAtaPageGivesTheWholeSection) {
    FakeIo io;
    fakedev::Device& d = io.drive(0);
    // The padded product and serial come back trimmed, and the vendor "ATA" is joined to the
    // product with one space.
    d.descriptor = answer(fakedev::descriptor("ATA", "ST1000DM003-1ER162  ", "CC43", "  Z4Y1ABCD  ", 11));
    // 1000204886016 bytes divided by 2^30 is 931.5, and the JSON shows sizeGB 931, so the division
    // truncates.
    d.length = answer(fakedev::u64Bytes(1000204886016));
    // Attribute 3 at value 21 against threshold 21 makes the drive bad. The raw 17520 of attribute
    // 9 is the power-on hours, and 17520 / 8760 gives "~2.0 y". Attribute 241 holds 1953125000
    // sectors, which times 512 is exactly 10^12 bytes, 1.00 TB. Attribute 250 has no known name,
    // so it becomes "Attribute 250" with a bare raw text.
    d.smartData = answer(fakedev::smartReply(dataPage({
        {3, 21, 21, 0, 0x0003},                // at its threshold
        {9, 98, 98, 17520, 0x0032},
        {194, 30, 45, 0x14001E, 0x0022},       // raw bytes 1E 00 14 00 00 00
        {241, 100, 100, 1953125000, 0x0032},   // 10^12 bytes
        {190, 70, 55, 28, 0x0022},             // a later temperature row does not replace the first
        {250, 100, 100, 7, 0},
    })));
    // Attributes 241 and 190 have no threshold slot, so they are written with thresh 0; each
    // threshold is matched to its attribute by id.
    d.smartThresholds = answer(fakedev::smartReply(thresholdPage({{3, 21}, {9, 0}, {194, 0}, {250, 5}})));

    EXPECT_EQ(json(smart::Drives(io)), R"json({
  "count": 1,
  "drives": [
    {
      "index": 0,
      "model": "ATA ST1000DM003-1ER162",
      "serial": "Z4Y1ABCD",
      "firmware": "CC43",
      "bus": "SATA",
      "sizeGB": 931,
      "protocol": "ata",
      "health": "bad",
      "notes": [
        {
          "code": "attr_below_threshold",
          "args": {
            "attr": "Spin Up Time",
            "threshold": 21,
            "value": 21
          }
        }
      ],
      "summary": {
        "powerOnHours": 17520,
        "tempC": 30,
        "writtenTB": 1
      },
      "attrs": [
        {
          "id": 3,
          "name": "Spin Up Time",
          "value": 21,
          "worst": 21,
          "thresh": 21,
          "raw": 0,
          "rawStr": "0",
          "status": "bad",
          "key": false
        },
        {
          "id": 9,
          "name": "Power-On Hours",
          "value": 98,
          "worst": 98,
          "thresh": 0,
          "raw": 17520,
          "rawStr": "17520 h (~2.0 y)",
          "status": "ok",
          "key": true
        },
        {
          "id": 194,
          "name": "Temperature",
          "value": 30,
          "worst": 45,
          "thresh": 0,
          "raw": 1310750,
          "rawStr": "30 °C",
          "status": "ok",
          "key": true
        },
        {
          "id": 241,
          "name": "Total LBAs Written",
          "value": 100,
          "worst": 100,
          "thresh": 0,
          "raw": 1953125000,
          "rawStr": "1.00 TB",
          "status": "ok",
          "key": true
        },
        {
          "id": 190,
          "name": "Airflow Temperature",
          "value": 70,
          "worst": 55,
          "thresh": 0,
          "raw": 28,
          "rawStr": "28 °C",
          "status": "ok",
          "key": false
        },
        {
          "id": 250,
          "name": "Attribute 250",
          "value": 100,
          "worst": 100,
          "thresh": 5,
          "raw": 7,
          "rawStr": "7",
          "status": "ok",
          "key": false
        }
      ]
    }
  ]
})json");
}

// Drives without data still get model, serial, firmware, bus, sizeGB, protocol, health and an
// empty notes array, with protocol "-" and health "unknown" by default. errorCode appears only
// when it is set, and summary, attrs and errorArgs are left out while empty.
TEST(SmartJson, EmptyMembersAreLeftOutAndNotesAlwaysWritten) {
    smart::Drive usb;
    usb.index = 4;
    usb.bus = "USB";
    usb.errorCode = "usb_bridge";
    EXPECT_EQ(json({usb, smart::Drive{}}), R"({
  "count": 2,
  "drives": [
    {
      "index": 4,
      "model": "",
      "serial": "",
      "firmware": "",
      "bus": "USB",
      "sizeGB": 0,
      "protocol": "-",
      "health": "unknown",
      "notes": [],
      "errorCode": "usb_bridge"
    },
    {
      "index": 0,
      "model": "",
      "serial": "",
      "firmware": "",
      "bus": "",
      "sizeGB": 0,
      "protocol": "-",
      "health": "unknown",
      "notes": []
    }
  ]
})");
    // A note with no arguments gets no "args" member, and each value kind is written in its own
    // JSON form: a negative signed value, the largest uint64 kept exact, 0.25 as a real, and
    // quoted text. Only this tail is searched for, so the members before notes don't matter here.
    smart::Drive typed;
    typed.notes.push_back({"n", {}});
    typed.errorArgs["err"] = smart::stringValue("x");
    typed.summary = {{"a", smart::signedValue(-5)}, {"b", smart::unsignedValue(18446744073709551615ull)},
                     {"c", smart::realValue(0.25)}, {"d", smart::stringValue("t")}};
    std::string text = json({typed});
    EXPECT_NE(text.find(R"("notes": [
        {
          "code": "n"
        }
      ],
      "errorArgs": {
        "err": "x"
      },
      "summary": {
        "a": -5,
        "b": 18446744073709551615,
        "c": 0.25,
        "d": "t"
      }
    })"),
              std::string::npos)
        << text;
}

// Drive 0 opens on the first try. Drive 2 refuses write access and opens read-only, and drive 31
// refuses both and opens with no access at all.
TEST(SmartDrives, EveryNumberIsTriedAndEveryHandleClosed) {
    FakeIo io;
    io.drive(0) = bareDrive(11);
    io.drive(2) = bareDrive(11);
    io.drive(2).writable = false;
    io.drive(31) = bareDrive(11);
    io.drive(31).readable = false;
    io.drive(31).writable = false;

    std::vector<smart::Drive> drives = smart::Drives(io);
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].index, 0);
    EXPECT_EQ(drives[1].index, 2);
    EXPECT_EQ(drives[2].index, 31);
    // Every opened handle is closed once Drives returns, including the handles of drives that
    // answer nothing.
    EXPECT_EQ(io.openHandles, 0);

    // Each missing number is tried with read-write, read-only and no access; drive 31 opens with none.
    std::vector<std::pair<std::wstring, DWORD>> attemptsOf31, attemptsOf3;
    for (const auto& open : io.opens) {
        if (open.first == L"\\\\.\\PhysicalDrive31") attemptsOf31.push_back(open);
        if (open.first == L"\\\\.\\PhysicalDrive3") attemptsOf3.push_back(open);
    }
    const std::vector<DWORD> order{GENERIC_READ | GENERIC_WRITE, GENERIC_READ, 0};
    ASSERT_EQ(attemptsOf31.size(), 3u);
    ASSERT_EQ(attemptsOf3.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(attemptsOf31[i].second, order[i]);
        EXPECT_EQ(attemptsOf3[i].second, order[i]);
    }
    // 29 absent numbers times three attempts, plus one attempt for drive 0, two for drive 2 and
    // three for drive 31; this also shows that exactly the 32 numbers 0-31 are tried.
    EXPECT_EQ(io.opens.size(), 29u * 3 + 1 + 2 + 3);
}

// Each case gives drive 6 one descriptor reply and reads only the identity. Identify still returns
// true for a short or failed reply, because the drive itself opened.
TEST(SmartDrives, IdentityFromTheDescriptor) {
    struct Case {
        const char* what;
        fakedev::Reply descriptor;
        const char *model, *serial, *firmware, *bus;
        int busType;
    };
    // 35 bytes is one short of the 36-byte fixed part of the descriptor, so no offset in it can be
    // read.
    std::string shortReply = fakedev::descriptor("V", "P", "R", "S", 11).substr(0, 35);
    std::string outside = fakedev::descriptor("", "Product", "", "", 17);
    // Offset 24 holds the serial offset and offset 20 the revision offset. One is set to exactly
    // the reply's end and the other far past it, and both give empty text.
    fakedev::putU32(outside, 24, uint32_t(outside.size()));  // serial offset at the end of the reply
    fakedev::putU32(outside, 20, 5000);
    // The serial offset 36 is pointed at the appended text, which has no NUL and is cut at the
    // reply's end; trimming the tab, space and carriage return leaves "SN 42".
    std::string unterminated = fakedev::descriptor("", "", "", "", 3) + "\tSN 42 \r";
    fakedev::putU32(unterminated, 24, 36);
    const Case cases[] = {
        {"vendor and product joined", answer(fakedev::descriptor("Samsung", "SSD 870", "1B6Q", "S6PE", 11)),
         "Samsung SSD 870", "S6PE", "1B6Q", "SATA", 11},
        {"empty vendor, no leading space", answer(fakedev::descriptor("", "WDC WD10EZEX", "01.01A01", "WD-1", 3)),
         "WDC WD10EZEX", "WD-1", "01.01A01", "ATA", 3},
        {"blanks and controls trimmed", answer(fakedev::descriptor(" \tNVMe \n", " Samsung 980 \v", "2B4Q  ", "  0025_38B1.  ", 17)),
         "NVMe Samsung 980", "0025_38B1.", "2B4Q", "NVMe", 17},
        {"vendor only", answer(fakedev::descriptor("Generic ", "", "", "", 7)), "Generic", "", "", "USB", 7},
        {"bus 0 has no name", answer(fakedev::descriptor("", "X", "", "", 0)), "X", "", "", "", 0},
        {"bus 20 has no name", answer(fakedev::descriptor("", "X", "", "", 20)), "X", "", "", "", 20},
        {"bus 19 is the last named", answer(fakedev::descriptor("", "X", "", "", 19)), "X", "", "", "UFS", 19},
        {"offsets at or past the reply give nothing", answer(outside), "Product", "", "", "NVMe", 17},
        {"a text without NUL ends with the reply", answer(unterminated), "", "SN 42", "", "ATA", 3},
        {"reply under 36 bytes sets nothing", answer(shortReply), "", "", "", "", 0},
        {"query fails", fakedev::Reply{}, "", "", "", "", 0},
    };
    for (const Case& c : cases) {
        FakeIo io;
        io.drive(6).descriptor = c.descriptor;
        smart::Drive d;
        ASSERT_TRUE(smart::Identify(6, d, io)) << c.what;
        EXPECT_EQ(d.index, 6) << c.what;
        EXPECT_EQ(d.model, c.model) << c.what;
        EXPECT_EQ(d.serial, c.serial) << c.what;
        EXPECT_EQ(d.firmware, c.firmware) << c.what;
        EXPECT_EQ(d.bus, c.bus) << c.what;
        EXPECT_EQ(d.busType, c.busType) << c.what;
        // Identify asks for nothing but the descriptor.
        ASSERT_EQ(io.calls.size(), 1u) << c.what;
        EXPECT_EQ(io.calls[0].code, DWORD(IOCTL_STORAGE_QUERY_PROPERTY));
        // The descriptor query input is 12 zero bytes: property id 0, a standard query and no
        // extra parameters. The temperature test uses this same input to recognize a descriptor
        // query.
        EXPECT_EQ(io.calls[0].input, std::string(12, '\0'));
        EXPECT_EQ(io.openHandles, 0);
    }
    // With no device at number 3 the open fails, so Identify returns false and leaves the Drive as
    // it was.
    FakeIo none;
    smart::Drive untouched;
    untouched.index = 9;
    EXPECT_FALSE(smart::Identify(3, untouched, none));
    EXPECT_EQ(untouched.index, 9);
}

// Drive 0 gives no descriptor answer, yet its length and SMART pages are still read. A raw 5 of 3
// counts as degrading and gives warn, even though the value of 100 is above the threshold of 10.
// 500107862016 / 2^30 is 465.76, truncated to 465.
TEST(SmartDrives, SizeAndHealthAreReadWhenTheDescriptorFails) {
    FakeIo io;
    io.drive(0).length = answer(fakedev::u64Bytes(500107862016));
    io.drive(0).smartData = answer(fakedev::smartReply(dataPage({{5, 100, 100, 3}})));
    io.drive(0).smartThresholds = answer(fakedev::smartReply(thresholdPage({{5, 10}})));
    smart::Drive d = onlyDrive(io);
    EXPECT_EQ(d.model, "");
    EXPECT_EQ(d.sizeBytes, 500107862016);
    EXPECT_EQ(d.sizeGB, 465);
    EXPECT_EQ(d.health, "warn");

    FakeIo shortLength;
    shortLength.drive(0) = bareDrive(11);
    // A 7-byte length reply, one byte short of a 64-bit size, leaves the size at 0 instead of
    // reading part of a value.
    shortLength.drive(0).length = answer(fakedev::u64Bytes(500107862016).substr(0, 7));
    d = onlyDrive(shortLength);
    EXPECT_EQ(d.sizeBytes, 0);
    EXPECT_EQ(d.sizeGB, 0);
}

TEST(SmartDrives, SmartCommandBytes) {
    FakeIo io;
    io.drive(3) = bareDrive(11);
    io.drive(3).smartData = answer(fakedev::smartReply(dataPage({{9, 100, 100, 1}})));
    io.drive(4) = bareDrive(11);
    // Drive 4 gets the same page as drive 3, so that an odd and an even number can be compared.
    io.drive(4).smartData = io.drive(3).smartData;
    smart::Drives(io);

    auto smartInputs = [&](const std::wstring& path) {
        std::vector<std::string> out;
        for (const auto& c : io.callsTo(path))
            if (c.code == fakedev::kSmartReceive) out.push_back(c.input);
        return out;
    };
    std::string expected(544, '\0');
    // The buffer size 512 comes first as a little-endian dword. Then come the ATA registers:
    // features 0xD0 (READ DATA), sector count 1, sector number 1, cylinder low 0x4F and high 0xC2,
    // drive/head 0xB0 and command 0xB0. A zero byte follows, then the drive number 3 at byte 12,
    // and the rest of the 544 bytes is zero.
    const uint8_t head[] = {0x00, 0x02, 0x00, 0x00, 0xD0, 0x01, 0x01, 0x4F, 0xC2, 0xB0, 0xB0, 0x00, 0x03};
    expected.replace(0, sizeof head, reinterpret_cast<const char*>(head), sizeof head);
    std::vector<std::string> sent = smartInputs(L"\\\\.\\PhysicalDrive3");
    ASSERT_EQ(sent.size(), 2u);  // READ DATA, then READ THRESHOLDS
    EXPECT_EQ(sent[0], expected);
    // READ THRESHOLDS differs from READ DATA only in the features byte, 0xD1.
    expected[4] = char(0xD1);
    EXPECT_EQ(sent[1], expected);

    sent = smartInputs(L"\\\\.\\PhysicalDrive4");  // even drive: master select
    ASSERT_EQ(sent.size(), 2u);
    // Byte 9 is the drive/head register, 0xA0 here against 0xB0 for drive 3; byte 12 carries the
    // drive number 4.
    EXPECT_EQ(uint8_t(sent[0][9]), 0xA0);
    EXPECT_EQ(uint8_t(sent[0][12]), 4);
}

TEST(SmartDrives, NvmeQueryBytes) {
    FakeIo io;
    io.drive(1) = bareDrive(17);
    io.drive(1).nvme = answer(fakedev::nvmeReply(logPage({})));
    smart::Drives(io);
    std::vector<fakedev::Call> calls = io.callsTo(L"\\\\.\\PhysicalDrive1");
    ASSERT_EQ(calls.size(), 3u);  // descriptor, length, log page
    std::string expected(560, '\0');
    // The eight dwords of the protocol-specific property query: property id 50, a standard query,
    // protocol type 3, data type 2, request value 2 (log page 02), sub value 0, data offset 40 and
    // data length 512. The 560 bytes are a 48-byte header followed by room for the 512-byte log.
    const uint32_t fields[] = {50, 0, 3, 2, 2, 0, 40, 512};
    for (size_t i = 0; i < std::size(fields); ++i) fakedev::putU32(expected, i * 4, fields[i]);
    EXPECT_EQ(calls[2].code, DWORD(IOCTL_STORAGE_QUERY_PROPERTY));
    EXPECT_EQ(calls[2].input, expected);
}

// Each case sets the bus type and the three health replies, then checks which protocol wins, the
// error code and its "err" text. On bus 17 only the NVMe log is asked for. On other buses ATA
// SMART is sent first and the NVMe log is tried after it fails, as the SCSI-bridge case shows. A
// USB drive answering neither gets usb_bridge with no text, while the other buses get the text of
// the failed ATA read.
TEST(SmartHealth, RoadsWhenReadsFail) {
    std::string notSupported = winErrorText(ERROR_NOT_SUPPORTED);
    std::string goodPage = fakedev::smartReply(dataPage({{9, 100, 100, 1}}));
    struct Case {
        const char* what;
        int busType;
        fakedev::Reply data, thresholds, nvme;
        const char *protocol, *health, *errorCode;
        std::string err;  // "" when no "err" argument
        bool ataSent;
    };
    // Only the returned count is lowered to 527 and the payload stays whole, so the failure comes
    // from the length check, and its text names 527.
    fakedev::Reply shortSmart = answer(goodPage);
    shortSmart.returned = 527;
    fakedev::Reply nvme = answer(fakedev::nvmeReply(logPage({})));
    // This reply fails with error 5, and the system text for error 5 becomes the "err" argument.
    fakedev::Reply failsWith5{5};
    const fakedev::Reply none;  // fails with 50
    // A data page with no non-zero id counts as no data, even when thresholds are answered. An
    // all-zero NVMe log also counts as no data, but a single non-zero byte anywhere makes it a
    // log.
    const Case cases[] = {
        {"NVMe bus: log fails, ATA never tried", 17, answer(goodPage), none, none, "-", "unknown", "nvme_read_failed",
         notSupported, false},
        {"NVMe bus: log read", 17, none, none, nvme, "nvme", "good", "", "", false},
        {"USB bridge answering neither", 7, none, none, none, "-", "unknown", "usb_bridge", "", true},
        {"SATA answering neither: the ATA text", 11, failsWith5, none, none, "-", "unknown", "smart_read_failed",
         winErrorText(5), true},
        {"short SMART reply", 11, shortSmart, none, none, "-", "unknown", "smart_read_failed", "回傳長度不足 (527)", true},
        {"driver error byte", 11, answer(fakedev::smartReply(dataPage({}), 5)), none, none, "-", "unknown",
         "smart_read_failed", "驅動回報錯誤碼 5", true},
        {"SCSI bridge to an NVMe drive", 1, none, none, nvme, "nvme", "good", "", "", true},
        {"USB bridge passing SMART through", 7, answer(goodPage), answer(goodPage), none, "ata", "good", "", "", true},
        {"SATA answering a page with no attribute", 11, answer(fakedev::smartReply(dataPage({}))),
         answer(fakedev::smartReply(thresholdPage({{5, 10}}))), none, "-", "unknown", "smart_read_failed",
         "磁碟回應中沒有資料", true},
        {"SATA answering zeros to both", 11, answer(fakedev::smartReply(std::string(512, '\0'))), none,
         answer(fakedev::nvmeReply(std::string(512, '\0'))), "-", "unknown", "smart_read_failed",
         "磁碟回應中沒有資料", true},
        {"NVMe bus: an all-zero log", 17, none, none, answer(fakedev::nvmeReply(std::string(512, '\0'))), "-",
         "unknown", "nvme_read_failed", "磁碟回應中沒有資料", false},
        {"NVMe bus: one non-zero byte is a log", 17, none, none,
         answer(fakedev::nvmeReply(std::string(511, '\0') + "\x01")), "nvme", "good", "", "", false},
    };
    for (const Case& c : cases) {
        FakeIo io;
        io.drive(0) = bareDrive(c.busType);
        io.drive(0).smartData = c.data;
        io.drive(0).smartThresholds = c.thresholds;
        io.drive(0).nvme = c.nvme;
        smart::Drive d = onlyDrive(io);
        EXPECT_EQ(d.protocol, c.protocol) << c.what;
        EXPECT_EQ(d.health, c.health) << c.what;
        EXPECT_EQ(d.errorCode, c.errorCode) << c.what;
        if (c.err.empty()) {
            EXPECT_TRUE(d.errorArgs.empty()) << c.what;
        } else {
            ASSERT_EQ(d.errorArgs.size(), 1u) << c.what;
            EXPECT_EQ(d.errorArgs["err"].kind, 3) << c.what;
            EXPECT_EQ(d.errorArgs["err"].textValue, c.err) << c.what;
        }
        EXPECT_EQ(sentSmart(io), c.ataSent) << c.what;
        // A drive left unknown carries no notes, summary or attributes from a partly read reply.
        if (std::string(c.health) == "unknown") {
            EXPECT_TRUE(d.notes.empty() && d.summary.empty() && d.attrs.empty()) << c.what;
        }
    }
}

// Bus 7 with no answer at all: the bridge error has no text, so errorArgs is left out of the JSON
// entirely.
TEST(SmartHealth, UsbBridgeJsonHasNoErrorArgs) {
    FakeIo io;
    io.drive(0) = bareDrive(7);
    std::string text = json(smart::Drives(io));
    EXPECT_NE(text.find("\"errorCode\": \"usb_bridge\""), std::string::npos) << text;
    EXPECT_EQ(text.find("errorArgs"), std::string::npos) << text;
}

// A value at or below a non-zero threshold is bad, unless the value is 0. Non-zero raw counts in
// 5, 184, 187 and 197 warn, 198 is bad and 199 warns. A below-threshold note replaces the
// degrading note for the same row, and a later warn does not lower a bad. Unreadable thresholds
// add no_thresholds as the last note, without changing health.
TEST(SmartHealth, AtaGrading) {
    struct Case {
        const char* what;
        std::vector<AtaEntry> entries;
        bool thresholdsRead;
        std::vector<std::pair<int, int>> limits;
        const char* health;
        const char* notes;
    };
    const Case cases[] = {
        {"value equal to threshold is bad", {{1, 50, 50, 0}}, true, {{1, 50}}, "bad",
         "attr_below_threshold(attr='Raw Read Error Rate',threshold=50,value=50)"},
        {"value above threshold", {{1, 51, 50, 0}}, true, {{1, 50}}, "good", ""},
        {"threshold 0 never trips", {{1, 0, 0, 0}}, true, {{1, 0}}, "good", ""},
        {"value 0 never trips", {{1, 0, 0, 0}}, true, {{1, 6}}, "good", ""},
        {"a later threshold entry replaces an earlier one", {{3, 40, 40, 0}}, true, {{3, 50}, {3, 21}}, "good", ""},
        {"degrading counters warn",
         {{5, 100, 100, 8}, {184, 100, 100, 1}, {187, 100, 100, 2}, {197, 100, 100, 3}},
         true,
         {},
         "warn",
         "attr_degrading(attr='Reallocated Sectors Count',value=8u) attr_degrading(attr='End-to-End Error',value=1u) "
         "attr_degrading(attr='Reported Uncorrectable Errors',value=2u) "
         "attr_degrading(attr='Current Pending Sector Count',value=3u)"},
        {"offline uncorrectable is bad", {{198, 100, 100, 2}}, true, {}, "bad", "offline_uncorrectable(count=2u)"},
        {"CRC errors warn", {{199, 200, 200, 108}}, true, {}, "warn", "crc_errors(count=108u)"},
        {"below threshold wins over degrading for the same row", {{5, 1, 1, 1975}}, true, {{5, 5}}, "bad",
         "attr_below_threshold(attr='Reallocated Sectors Count',threshold=5,value=1)"},
        {"warn after bad keeps bad", {{198, 100, 100, 1}, {199, 100, 100, 1}}, true, {}, "bad",
         "offline_uncorrectable(count=1u) crc_errors(count=1u)"},
        {"thresholds unreadable: no threshold note, last note", {{1, 1, 1, 0}, {5, 100, 100, 1}}, false, {}, "warn",
         "attr_degrading(attr='Reallocated Sectors Count',value=1u) no_thresholds"},
        {"thresholds unreadable on a clean drive", {{9, 100, 100, 5}}, false, {}, "good", "no_thresholds"},
        {"zero raw counters are fine", {{5, 100, 100, 0}, {198, 100, 100, 0}, {199, 100, 100, 0}}, true, {}, "good",
         ""},
    };
    for (const Case& c : cases) {
        // An empty string, not a zeroed page, makes the thresholds unreadable.
        smart::Drive d = ataDrive(dataPage(c.entries), c.thresholdsRead ? thresholdPage(c.limits) : std::string());
        EXPECT_EQ(d.protocol, "ata") << c.what;
        EXPECT_EQ(d.health, c.health) << c.what;
        EXPECT_EQ(notesOf(d), c.notes) << c.what;
        // Every row is kept in attrs, whatever its grade.
        EXPECT_EQ(d.attrs.size(), c.entries.size()) << c.what;
    }
}

TEST(SmartHealth, AtaSummaryAndRawTexts) {
    // The summary uses the first temperature row (190, raw 0x2A = 42) and the last life row (233,
    // value 88). Written comes from the last written row, 246: 3906250000 × 512 = 2e12 bytes, 2
    // TB. Read comes from 242: 2929687500 × 512 = 1.5e12 bytes. The 1000 sectors of 241 are 512000
    // bytes, printed as 0.00 TB.
    smart::Drive d = ataDrive(dataPage({
        {5, 100, 100, 0x7D000000000},  // vendor-packed raw value, taken whole
        {12, 100, 100, 1234},
        {190, 60, 50, 0x2A},
        {194, 30, 45, 0x1E},  // a later temperature row does not replace the first
        {197, 100, 100, 0},
        {198, 100, 100, 0},
        {199, 200, 200, 0},
        {231, 93, 93, 0},
        {233, 88, 88, 0},  // the later life row wins
        {241, 99, 99, 1000},
        {246, 99, 99, 3906250000},  // the later written row wins: 2 TB
        {242, 99, 99, 2929687500},
        {9, 100, 100, 0xFFFFFFFFFFFF},  // hours from the low 32 bits: the upper bytes may hold other counters
    }));
    // Reallocated is 0x7D0 × 2^32 = 8589934592000, and powerOnHours 4294967295 is the low 32 bits
    // of the 48-bit raw.
    EXPECT_EQ(describe(d.summary),
              "crcErrors=0u,lifeLeftPct=88,pending=0u,powerCycles=1234u,powerOnHours=4294967295u,readTB=1.500000,"
              "reallocated=8589934592000u,tempC=42,uncorrectable=0u,writtenTB=2.000000");
    // One text per row, in page order. The hours text divides by 8760, so 4294967295 h is about
    // 490293.07 years, shown with one decimal.
    const char* const rawTexts[] = {"8589934592000 count", "1234 count", "42 °C",       "30 °C",     "0 count",
                                    "0 count",             "0 count",    "93% left",    "88% left",  "0.00 TB",
                                    "2.00 TB",             "1.50 TB",    "4294967295 h (~490293.1 y)"};
    ASSERT_EQ(d.attrs.size(), std::size(rawTexts));
    for (size_t i = 0; i < std::size(rawTexts); ++i) EXPECT_EQ(d.attrs[i].rawStr, rawTexts[i]) << d.attrs[i].id;
    EXPECT_EQ(d.attrs.back().raw, 0xFFFFFFFFFFFFull);  // the raw field keeps all 48 bits

    // 1.775 TB: the text prints the double (just under 1.775) as 1.77; the summary adds a half
    // hundredth first and keeps 1.78.
    d = ataDrive(dataPage({{241, 100, 100, 3466796875}}));
    EXPECT_EQ(d.attrs[0].rawStr, "1.77 TB");
    EXPECT_DOUBLE_EQ(d.summary["writtenTB"].realValue, 1.78);
}

// Temperature is the kelvin word minus 273: 320 gives 47, the default 310 gives 37 and 0 gives
// -273. lifeLeftPct is 100 minus the percentage used, floored at 0, so 255 gives 0. Use of 80 or
// more warns, and from 100 the note becomes exhausted. Critical bits 0-5 each add a note in bit
// order, while bits 6 and 7 are ignored. A spare strictly below its threshold is bad.
TEST(SmartHealth, NvmeGrading) {
    struct Case {
        const char* what;
        NvmeLog log;
        const char* health;
        const char* notes;
        int tempC;
        int lifeLeft;
    };
    // Builds a default log and applies one change, so each case differs from the healthy log only
    // in what it names.
    auto with = [](auto change) {
        NvmeLog log;
        change(log);
        return log;
    };
    const Case cases[] = {
        {"healthy", with([](NvmeLog& l) { l.kelvin = 320; }), "good", "", 47, 100},
        {"temperature word 0", with([](NvmeLog& l) { l.kelvin = 0; }), "good", "", -273, 100},
        {"used 100", with([](NvmeLog& l) { l.used = 100; }), "warn", "life_used_exhausted(used=100)", 37, 0},
        {"used 255", with([](NvmeLog& l) { l.used = 255; }), "warn", "life_used_exhausted(used=255)", 37, 0},
        {"used 80", with([](NvmeLog& l) { l.used = 80; }), "warn", "life_used_near(used=80)", 37, 20},
        {"used 79", with([](NvmeLog& l) { l.used = 79; }), "good", "", 37, 21},
        {"critical 0x05", with([](NvmeLog& l) { l.critical = 0x05; }), "bad",
         "critical_warning(kind='spare_low') critical_warning(kind='nvm_degraded')", 37, 100},
        {"critical 0xC0 is ignored", with([](NvmeLog& l) { l.critical = 0xC0; }), "good", "", 37, 100},
        {"every critical bit", with([](NvmeLog& l) { l.critical = 0xFF; }), "bad",
         "critical_warning(kind='spare_low') critical_warning(kind='temp_out_of_range') "
         "critical_warning(kind='nvm_degraded') critical_warning(kind='media_readonly') "
         "critical_warning(kind='volatile_backup_failed') critical_warning(kind='pmr_readonly')",
         37, 100},
        {"spare threshold 0", with([](NvmeLog& l) { l.spare = 0, l.spareThreshold = 0; }), "good", "", 37, 100},
        {"spare below threshold", with([](NvmeLog& l) { l.spare = 4, l.spareThreshold = 5; }), "bad",
         "spare_below_threshold(spare=4,threshold=5)", 37, 100},
        {"spare at threshold", with([](NvmeLog& l) { l.spare = 5, l.spareThreshold = 5; }), "good", "", 37, 100},
        {"media errors", with([](NvmeLog& l) { l.mediaErrors = 7; }), "warn", "media_errors(count=7u)", 37, 100},
        {"notes in order, bad stays bad",
         with([](NvmeLog& l) { l.critical = 0x02, l.spare = 1, l.spareThreshold = 10, l.used = 90, l.mediaErrors = 1; }),
         "bad",
         "critical_warning(kind='temp_out_of_range') spare_below_threshold(spare=1,threshold=10) "
         "life_used_near(used=90) media_errors(count=1u)",
         37, 10},
    };
    for (const Case& c : cases) {
        smart::Drive d = nvmeDrive(logPage(c.log));
        EXPECT_EQ(d.protocol, "nvme") << c.what;
        EXPECT_EQ(d.health, c.health) << c.what;
        EXPECT_EQ(notesOf(d), c.notes) << c.what;
        // tempC is of kind 0 (signed) in every case, which is what lets -273 through.
        EXPECT_EQ(d.summary["tempC"].kind, 0) << c.what;
        EXPECT_EQ(d.summary["tempC"].intValue, c.tempC) << c.what;
        EXPECT_EQ(d.summary["lifeLeftPct"].intValue, c.lifeLeft) << c.what;
        // An NVMe log fills only the summary and leaves attrs empty.
        EXPECT_TRUE(d.attrs.empty()) << c.what;
    }
}

TEST(SmartHealth, NvmeSummaryHasExactlyItsThirteenEntries) {
    NvmeLog log;
    log.critical = 0;
    log.kelvin = 308;
    log.spare = 99;
    log.spareThreshold = 10;
    log.used = 3;
    log.unitsRead = 17176794;
    log.unitsWritten = 65602088;
    log.powerCycles = 25;
    log.powerOnHours = 12798;
    log.unsafeShutdowns = 10;
    log.mediaErrors = 0;
    log.errorLogEntries = 0xFFFFFFFFFFFFFFFFull;  // the low 64 bits of the 128-bit counter
    std::string page = logPage(log);
    page[56] = 1;  // the high half of data units written is not read
    smart::Drive d = nvmeDrive(page);
    // Exactly thirteen names, in alphabetical order. 308 K gives 35 °C, and 3 used gives
    // lifeLeftPct 97. The 17176794 read units × 512000 bytes are 8.7945e12, rounded to 8.79 TB;
    // the 65602088 written units are 33.588e12, rounded to 33.59 TB.
    EXPECT_EQ(describe(d.summary),
              "criticalWarning=0,errorLogEntries=18446744073709551615u,lifeLeftPct=97,mediaErrors=0u,percentUsed=3,"
              "powerCycles=25u,powerOnHours=12798u,readTB=8.790000,spare=99,spareThreshold=10,tempC=35,"
              "unsafeShutdowns=10u,writtenTB=33.590000");
}

TEST(SmartHealth, ShortNvmeReplyIsAnErrorNotZeros) {
    // The last field read ends at byte 231 of the reply: 232 bytes are needed.
    struct Case {
        long returned;
        bool read;
    };
    // 232 is the 48-byte query header plus the 184 log bytes up to the end of the error-log
    // counter at offset 176. One byte less is a failed read, and 0 is treated the same; the
    // returned count is named in the error text.
    const Case cases[] = {{0, false}, {64, false}, {231, false}, {232, true}, {560, true}};
    for (const Case& c : cases) {
        FakeIo io;
        io.drive(0) = bareDrive(17);
        NvmeLog log;
        log.mediaErrors = 3;
        io.drive(0).nvme = answer(fakedev::nvmeReply(logPage(log)));
        // Only the reported length changes; the buffer still holds the full log with three media
        // errors, so any failure comes from the length check alone.
        io.drive(0).nvme.returned = c.returned;
        smart::Drive d = onlyDrive(io);
        if (c.read) {
            EXPECT_EQ(d.health, "warn") << c.returned;
            EXPECT_EQ(notesOf(d), "media_errors(count=3u)") << c.returned;
        } else {
            EXPECT_EQ(d.protocol, "-") << c.returned;
            EXPECT_EQ(d.health, "unknown") << c.returned;
            EXPECT_EQ(d.errorCode, "nvme_read_failed") << c.returned;
            EXPECT_EQ(d.errorArgs["err"].textValue, "回傳長度不足 (" + std::to_string(c.returned) + ")");
            EXPECT_TRUE(d.summary.empty());
        }
    }
}

// Three failing drives, one per text: an NVMe reply of 231 bytes, a SMART reply with driver error
// byte 4, and a SMART page without attributes. Language 0 gives the texts the other tests expect,
// which is why it is set last.
TEST(SmartHealth, ErrorTextsFollowTheUiLanguage) {
    FakeIo io;
    io.drive(0) = bareDrive(17);
    io.drive(0).nvme = answer(fakedev::nvmeReply(logPage({})));
    io.drive(0).nvme.returned = 231;
    io.drive(1) = bareDrive(11);
    io.drive(1).smartData = answer(fakedev::smartReply(dataPage({}), 4));
    io.drive(2) = bareDrive(11);
    io.drive(2).smartData = answer(fakedev::smartReply(dataPage({})));
    const std::pair<int, std::vector<std::string>> languages[] = {
        {1, {"returned length too short (231)", "driver reported error code 4", "the drive answered with no data"}},
        {2, {"返された長さが足りません (231)", "ドライバーがエラー コード 4 を報告しました",
             "ドライブの応答にデータがありません"}},
        {0, {"回傳長度不足 (231)", "驅動回報錯誤碼 4", "磁碟回應中沒有資料"}},
    };
    for (const auto& [language, texts] : languages) {
        setLanguage(language, false);
        // Each language gets a fresh enumeration, because the err texts are stored in the Drive
        // values when the drives are read.
        std::vector<smart::Drive> drives = smart::Drives(io);
        ASSERT_EQ(drives.size(), 3u);
        for (size_t i = 0; i < drives.size(); ++i) EXPECT_EQ(drives[i].errorArgs["err"].textValue, texts[i]) << i;
    }
}

TEST(SmartTemperature, ReadsOnlyWhatItShould) {
    // Drive 2 answers both an ATA page whose temperature raw is 0x26 (38 °C) and an NVMe log at
    // 320 K (47 °C); the protocol argument picks which one is read. A power of 1 is active, 0 is
    // standby and -1 is a failing power query.
    std::string page = fakedev::smartReply(dataPage({{194, 30, 40, 0x26}}));
    struct Case {
        const char* what;
        const char* protocol;
        int power;
        bool nvmeBus;
        bool result;
        int temperature;
        bool smartSent;
        int powerQueries;
    };
    const Case cases[] = {
        {"ATA, active", "ata", 1, false, true, 38, true, 1},
        {"ATA in standby: nothing sent", "ata", 0, false, false, -1, false, 1},
        {"ATA, power query fails: read anyway", "ata", -1, false, true, 38, true, 1},
        {"NVMe never asks the power state", "nvme", 0, true, true, 47, false, 0},
        {"protocol '-' opens nothing", "-", 1, false, false, -1, false, 0},
        {"protocol is exact", "ATA", 1, false, false, -1, false, 0},
    };
    for (const Case& c : cases) {
        FakeIo io;
        io.drive(2) = bareDrive(c.nvmeBus ? 17 : 11);
        io.drive(2).power = c.power;
        io.drive(2).smartData = answer(page);
        NvmeLog log;
        log.kelvin = 320;
        io.drive(2).nvme = answer(fakedev::nvmeReply(logPage(log)));
        int temperature = -1;
        // temperature is written only on success, so every failing case expects the -1 that was
        // set before the call.
        EXPECT_EQ(smart::Temperature(2, c.protocol, temperature, io), c.result) << c.what;
        EXPECT_EQ(temperature, c.temperature) << c.what;
        EXPECT_EQ(sentSmart(io), c.smartSent) << c.what;
        EXPECT_EQ(io.powerQueries, c.powerQueries) << c.what;
        EXPECT_EQ(io.openHandles, 0) << c.what;
        // An unknown protocol, including the differently cased "ATA", returns false before any
        // device is opened.
        if (std::string(c.protocol) == "-" || std::string(c.protocol) == "ATA") {
            EXPECT_TRUE(io.opens.empty()) << c.what;
        }
        // The identity is never asked for.
        for (const auto& call : io.calls) EXPECT_NE(call.input, std::string(12, '\0')) << c.what;
    }
    FakeIo io;
    int temperature = -1;
    EXPECT_FALSE(smart::Temperature(5, "ata", temperature, io));  // does not open
    io.drive(0) = bareDrive(11);
    io.drive(0).smartData = answer(fakedev::smartReply(dataPage({{9, 100, 100, 5}})));
    EXPECT_FALSE(smart::Temperature(0, "ata", temperature, io));  // no temperature row
    EXPECT_EQ(temperature, -1);
}

// Real SMART pages of 19 drives, graded by the rules here. The expected verdicts were worked out
// independently from the raw pages; the drives' own SMART status is not the oracle.
TEST(SmartRealData, AtaPagesOfRealDrives) {
    // Each drive folder holds a 512-byte READ DATA page and a 512-byte READ THRESHOLDS page;
    // reason is printed only when health differs, to explain the expected verdict.
    struct Case {
        const char* drive;
        const char* health;
        const char* notes;
        int tempC;  // -1: no temperature attribute
        uint64_t powerOnHours;
        const char* reason;
    };
    const Case cases[] = {
        {"FUJITSU_MHY2120BH--0084000D", "warn", "attr_degrading(attr='Reallocated Sectors Count',value=8589934592000u)",
         28, 2208, "Fujitsu packs a constant into raw 5; the rule reads it whole"},
        {"FUJITSU_MHY2120BH--0085000B", "bad",
         "attr_degrading(attr='Reallocated Sectors Count',value=8589934592000u) "
         "attr_degrading(attr='Current Pending Sector Count',value=120173136838658u) "
         "offline_uncorrectable(count=54670830665731u) crc_errors(count=7657686u)",
         34, 129691, "packed raws in 197/198/199 are non-zero"},
        {"FUJITSU_MHY2250BH--0085000B", "bad",
         "attr_degrading(attr='Reallocated Sectors Count',value=8589934592000u) "
         "attr_degrading(attr='Current Pending Sector Count',value=43727574728707u) "
         "offline_uncorrectable(count=176661614690307u) crc_errors(count=24048382u)",
         39, 598640, "as above"},
        {"FUJITSU_MHZ2160BH_G1--0084000A", "warn",
         "attr_degrading(attr='Reallocated Sectors Count',value=8589934592000u)", 39, 929, "packed raw 5"},
        {"INTEL_SSDSA2CW120G3--4PC10302", "good", "", -1, 45, "no counters set, no temperature row"},
        {"INTEL_SSDSA2MH080G1GC--045C8820", "good", "", -1, 2309, "clean early SSD"},
        {"MCCOE64GEMPP--2.9.09", "warn", "attr_degrading(attr='Reallocated Sectors Count',value=2379776u)", 0, 1,
         "raw 5 is 2379776; temperature row reads 0"},
        {"Maxtor_96147H8--BAC51KJ0", "warn",
         "attr_degrading(attr='Reallocated Sectors Count',value=69u) "
         "attr_degrading(attr='Current Pending Sector Count',value=2u) crc_errors(count=22047u)",
         -1, 121017, "reallocated, pending and CRC errors"},
        {"Maxtor_96147H8--BAC51KJ0--2", "bad",
         "attr_degrading(attr='Reallocated Sectors Count',value=69u) "
         "attr_below_threshold(attr='Spin Retry Count',threshold=223,value=212) "
         "attr_degrading(attr='Current Pending Sector Count',value=2u) crc_errors(count=29259u)",
         -1, 135764, "the SMART-failed drive: attribute 10 at 212 under 223"},
        {"SAMSUNG_HD501LJ--CR100-12", "warn",
         "attr_degrading(attr='Reallocated Sectors Count',value=1u) "
         "attr_degrading(attr='Reported Uncorrectable Errors',value=65536u) "
         "attr_degrading(attr='Current Pending Sector Count',value=1u)",
         47, 7326, "one reallocated and one pending sector"},
        {"SAMSUNG_MMCQE28G8MUP--0VA_VAM08L1Q", "good", "", -1, 2417, "unusual attribute set, nothing set"},
        {"SAMSUNG_MP0804H--UE100-14", "good", "", 48, 557429, "clean"},
        {"ST320410A--3.39", "warn",
         "attr_degrading(attr='Reallocated Sectors Count',value=5u) crc_errors(count=177u)", 40, 30387,
         "five reallocated sectors"},
        {"ST9100821AS--3.CME", "bad", "attr_below_threshold(attr='Start/Stop Count',threshold=20,value=1)", 34,
         4377, "old-age attribute 4 under its threshold on a drive reporting good; raw 9 packs more above the hours"},
        {"ST9160821AS--3.CLH", "bad",
         "attr_degrading(attr='Current Pending Sector Count',value=1u) offline_uncorrectable(count=1u)", 38,
         556, "pending and offline-uncorrectable sector; raw 9 packs more above the hours"},
        {"TOSHIBA_MK1651GSY--38IGT0G5T", "warn",
         "attr_degrading(attr='Reallocated Sectors Count',value=1u) crc_errors(count=42899987u)", 41, 378645,
         "reallocated sector and CRC errors"},
        {"WDC_WD2500JB--00REA0-20.00K20", "warn", "attr_degrading(attr='Current Pending Sector Count',value=1u)", 17,
         2379, "one pending sector"},
        {"WDC_WD2500JS-75NCB3--10.02E04", "good", "", 38, 6626, "clean"},
        {"WDC_WD5000AAKS--00TMA0-12.01C01", "warn",
         "attr_degrading(attr='Reallocated Sectors Count',value=63u) "
         "attr_degrading(attr='Current Pending Sector Count',value=529u)",
         40, 14992, "63 reallocated, 529 pending"},
    };
    for (const Case& c : cases) {
        // Paths are relative to the shared data directory.
        std::string folder = std::string("disk-health/ata-libatasmart/") + c.drive + "/";
        std::string data = readData(folder + "smart_read_data.bin");
        std::string thresholds = readData(folder + "smart_read_thresholds.bin");
        // A missing file comes back empty, so these asserts stop the case before a zero-length
        // page is graded.
        ASSERT_EQ(data.size(), 512u) << c.drive;
        ASSERT_EQ(thresholds.size(), 512u) << c.drive;
        smart::Drive d = ataDrive(data, thresholds);
        EXPECT_EQ(d.health, c.health) << c.drive << ": " << c.reason;
        EXPECT_EQ(notesOf(d), c.notes) << c.drive;
        // A drive without a temperature row has no tempC in the summary, counted here as -1, while
        // a row that reads 0 stays 0.
        EXPECT_EQ(d.summary.count("tempC") ? d.summary["tempC"].intValue : -1, c.tempC) << c.drive;
        EXPECT_EQ(d.summary["powerOnHours"].uintValue, c.powerOnHours) << c.drive;
    }
}

namespace {

// The attribute table of a smartctl JSON reading as READ DATA and READ THRESHOLDS pages.
void pagesFromSmartctl(const testjson::Value& table, std::string& data, std::string& thresholds) {
    // Each table row becomes one data entry and one threshold pair, in row order, so attrs can be
    // compared index by index with the table.
    std::vector<AtaEntry> entries;
    std::vector<std::pair<int, int>> limits;
    for (const auto& row : table.items) {
        // The raw value arrives as a JSON number, read as a double and converted to uint64; flags
        // come from the row's "flags" value.
        entries.push_back({row["id"].integer(), row["value"].integer(), row["worst"].integer(),
                           uint64_t(row["raw"]["value"].number), row["flags"]["value"].integer()});
        limits.emplace_back(row["id"].integer(), row["thresh"].integer());
    }
    data = dataPage(entries);
    thresholds = thresholdPage(limits);
}

}  // namespace

// smartctl's readings of six more ATA drives: its decoding of every attribute row is the oracle for
// ours, and the verdict follows the rules here (a failed USB-bridged drive, CRC errors on an SSD).
TEST(SmartRealData, SmartctlReadingsOfAtaDrives) {
    struct Case {
        const char* file;
        const char* health;
        const char* notes;
    };
    const Case cases[] = {
        {"smart-ata.json", "good", ""},
        {"smart-ata2.json", "good", ""},
        {"smart-ata-full.json", "good", ""},
        {"smart-ata-failed-scrutiny.json", "warn", "crc_errors(count=108u)"},
        {"smart-fail2.json", "bad",
         "attr_below_threshold(attr='Reallocated Sectors Count',threshold=5,value=1) "
         "attr_degrading(attr='Current Pending Sector Count',value=8u)"},
        {"smart-sat.json", "good", ""},
    };
    for (const Case& c : cases) {
        testjson::Value reading;
        // A failed load has already recorded its failure, so the case is only skipped.
        if (!loadReading(std::string("disk-health/smartctl-json-scrutiny/") + c.file, reading)) continue;
        const testjson::Value& table = reading["ata_smart_attributes"]["table"];
        std::string data, thresholds;
        pagesFromSmartctl(table, data, thresholds);
        smart::Drive d = ataDrive(data, thresholds);
        EXPECT_EQ(d.health, c.health) << c.file;
        EXPECT_EQ(notesOf(d), c.notes) << c.file;
        // An equal count shows that no row was dropped or added. Each row is then checked field by
        // field, with raw compared as the whole value from the reading.
        ASSERT_EQ(d.attrs.size(), table.items.size()) << c.file;
        for (size_t i = 0; i < d.attrs.size(); ++i) {
            const testjson::Value& row = table.items[i];
            EXPECT_EQ(d.attrs[i].id, row["id"].integer()) << c.file;
            EXPECT_EQ(d.attrs[i].value, row["value"].integer()) << c.file;
            EXPECT_EQ(d.attrs[i].worst, row["worst"].integer()) << c.file;
            EXPECT_EQ(d.attrs[i].thresh, row["thresh"].integer()) << c.file;
            EXPECT_EQ(d.attrs[i].raw, uint64_t(row["raw"]["value"].number)) << c.file << " id " << d.attrs[i].id;
        }
        // The reading's current temperature must match the temperature the summary chose.
        EXPECT_EQ(d.summary["tempC"].intValue, reading["temperature"]["current"].integer()) << c.file;
        // Only some readings carry a power-on time, so the hours check is conditional.
        if (reading.has("power_on_time")) {
            EXPECT_EQ(d.summary["powerOnHours"].uintValue, uint64_t(reading["power_on_time"]["hours"].number)) << c.file;
        }
    }
}

// Three NVMe health logs: the rebuilt log pages graded through the real query path, each checked
// against smartctl's reading it was made from.
TEST(SmartRealData, NvmeHealthLogs) {
    struct Case {
        const char* name;
        const char* health;
        const char* notes;
    };
    const Case cases[] = {
        {"smart-nvme", "good", ""},
        {"smart-nvme2", "good", ""},
        {"smart-nvme-failed", "warn", "media_errors(count=7u)"},
    };
    for (const Case& c : cases) {
        // The log pages come from one data folder, and the readings they were built from come from
        // another.
        std::string page = readData(std::string("disk-health/nvme-derived/") + c.name + ".nvme-log02.bin");
        testjson::Value reading;
        // If either input is missing, the case is skipped after its failure is recorded.
        if (!loadReading(std::string("disk-health/smartctl-json-scrutiny/") + c.name + ".json", reading) ||
            page.empty())
            continue;
        const testjson::Value& log = reading["nvme_smart_health_information_log"];
        smart::Drive d = nvmeDrive(page);
        EXPECT_EQ(d.health, c.health) << c.name;
        EXPECT_EQ(notesOf(d), c.notes) << c.name;
        // One unit is 512000 bytes. The value is converted to TB and rounded to hundredths by
        // adding a half and truncating, which is the rounding the summary must match; for example,
        // 65602088 units give 33.59.
        auto written = [](double units) { return double(int64_t(units * 512000 / 1e12 * 100 + 0.5)) / 100; };
        EXPECT_EQ(d.summary["tempC"].intValue, log["temperature"].integer()) << c.name;
        EXPECT_EQ(d.summary["percentUsed"].intValue, log["percentage_used"].integer()) << c.name;
        EXPECT_EQ(d.summary["lifeLeftPct"].intValue, 100 - log["percentage_used"].integer()) << c.name;
        EXPECT_EQ(d.summary["spare"].intValue, log["available_spare"].integer()) << c.name;
        EXPECT_EQ(d.summary["spareThreshold"].intValue, log["available_spare_threshold"].integer()) << c.name;
        EXPECT_EQ(d.summary["criticalWarning"].intValue, log["critical_warning"].integer()) << c.name;
        EXPECT_EQ(d.summary["powerOnHours"].uintValue, uint64_t(log["power_on_hours"].number)) << c.name;
        EXPECT_EQ(d.summary["powerCycles"].uintValue, uint64_t(log["power_cycles"].number)) << c.name;
        EXPECT_EQ(d.summary["unsafeShutdowns"].uintValue, uint64_t(log["unsafe_shutdowns"].number)) << c.name;
        EXPECT_EQ(d.summary["mediaErrors"].uintValue, uint64_t(log["media_errors"].number)) << c.name;
        EXPECT_EQ(d.summary["errorLogEntries"].uintValue, uint64_t(log["num_err_log_entries"].number)) << c.name;
        EXPECT_DOUBLE_EQ(d.summary["writtenTB"].realValue, written(log["data_units_written"].number)) << c.name;
        EXPECT_DOUBLE_EQ(d.summary["readTB"].realValue, written(log["data_units_read"].number)) << c.name;
    }
}

// Under Wine only PhysicalDrive0 opens (for root); its SMART and NVMe queries fail with error 50.
TEST(SmartSystem, TheRealDevicePathGivesOneUnreadableDrive) {
    // Called without a FakeIo, so the real device path is used.
    std::vector<smart::Drive> drives = smart::Drives();
    // Skipped rather than failed when no drive can be opened here.
    if (drives.empty()) GTEST_SKIP() << "no physical drive opens for this user";
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].index, 0);
    EXPECT_EQ(drives[0].protocol, "-");
    EXPECT_EQ(drives[0].health, "unknown");
    EXPECT_EQ(drives[0].errorCode, "smart_read_failed");
    EXPECT_EQ(drives[0].errorArgs["err"].textValue, winErrorText(ERROR_NOT_SUPPORTED));
    smart::Drive identity;
    // Identify opens drive 0 again and must read the same serial as the enumeration.
    EXPECT_TRUE(smart::Identify(0, identity));
    EXPECT_EQ(identity.serial, drives[0].serial);
    // Number 1 does not open, so Identify returns false.
    EXPECT_FALSE(smart::Identify(1, identity));
    int temperature = 0;
    // The NVMe read fails on this drive, so no temperature is returned.
    EXPECT_FALSE(smart::Temperature(0, "nvme", temperature));
}
