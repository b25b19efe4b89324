// HWiNFO's section parser on images built here, each placed flush against a page that cannot be read,
// so any read past the image faults; and the records as snapshot data.
#include "sensors/hwinfo.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using sensors::HwinfoData;
using sensors::HwinfoLayout;

// The image's last byte sits right before a PAGE_NOACCESS page.
class Guarded {
public:
    // Reserves one page more than the image needs, makes the last page inaccessible, and places
    // the image so its last byte touches that page. With 4096-byte pages and size 1000: pages = 1,
    // 8192 bytes allocated, guard at offset 4096, data at offset 3096. With size 4096: pages = 2,
    // the guard is at 8192, and the data starts at 4096.
    Guarded(const uint8_t* bytes, size_t size) : size_(size) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        const size_t page = info.dwPageSize;
        const size_t pages = size / page + 1;
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, (pages + 1) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        // `ok_` is false if either the allocation or the protection change fails.
        ok_ = base_ && VirtualProtect(base_ + pages * page, page, PAGE_NOACCESS, &old);
        // With size 0, `data_` points at the start of the guard page, so even a one-byte read
        // faults.
        data_ = base_ + pages * page - size;
        // Nothing is copied for an empty image or a failed setup.
        if (ok_ && size) std::memcpy(data_, bytes, size);
    }
    explicit Guarded(const std::vector<uint8_t>& bytes) : Guarded(bytes.data(), bytes.size()) {}
    // `MEM_RELEASE` takes size 0 and frees the whole allocation from its base.
    ~Guarded() {
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    }
    // Copies are removed, since two owners would each release the same allocation.
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool ok() const { return ok_; }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_;
    bool ok_ = false;
};

// Parses the whole image, ending at the guard page.
bool parse(const std::vector<uint8_t>& image, HwinfoData& out) {
    Guarded g(image);
    EXPECT_TRUE(g.ok());
    return sensors::parseHwinfo(g.data(), g.size(), out);
}

// Exposes only the first `length` bytes, so a parser reading past `length` faults instead of
// reading the rest of the image.
bool parsePrefix(const std::vector<uint8_t>& image, size_t length, HwinfoData& out) {
    Guarded g(image.data(), length);
    return sensors::parseHwinfo(g.data(), g.size(), out);
}

// Reads only the header layout, from a guarded copy.
bool header(const std::vector<uint8_t>& image, HwinfoLayout& out) {
    Guarded g(image);
    return sensors::hwinfoHeader(g.data(), g.size(), out);
}

// An image built from the section layout, independently of makeHwinfoImage.
struct GroupNames {
    // Written at offsets 8, 136 and 264 of a group element, 128 bytes each; `utf8` only when the
    // element is at least 392 bytes.
    std::string name, user, utf8;
};
// The value goes at 284 in wide elements (460 bytes or more) and at 288 in narrower ones.
struct ReadingRow {
    uint32_t type = 1;
    uint32_t group = 0;
    uint32_t id = 0;
    std::string label, user, unit;
    double value = 0;
    std::string utf8Label, utf8Unit;
};
// The defaults give the wide layout: table at 20, groups from 48, 392-byte groups, 460-byte
// readings.
struct ImagePlan {
    const char* signature = "SiWH";
    uint32_t table = 20;
    uint32_t sensorOffset = 48;
    uint32_t groupSize = 392;
    uint32_t readingSize = 460;
    std::vector<GroupNames> groups;
    std::vector<ReadingRow> readings;
};

// Little-endian, byte by byte, independent of the host.
void put32(std::vector<uint8_t>& image, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Copies at most `width` bytes. A text as long as the field leaves no NUL inside it, since the
// image is only zero-filled.
void putText(std::vector<uint8_t>& image, size_t at, size_t width, const std::string& text) {
    std::memcpy(image.data() + at, text.data(), std::min(width, text.size()));
}
// Stores the double in host byte order.
void putDouble(std::vector<uint8_t>& image, size_t at, double v) { std::memcpy(image.data() + at, &v, 8); }

// The reading section starts right after the groups. `simplePlan` gives 48 + 392 × 2 = 832, and
// the image is 832 + 460 × 2 = 1752 bytes. At least 64 bytes are kept, so a table at 24 (ending at
// 48) always fits.
std::vector<uint8_t> build(const ImagePlan& s) {
    const size_t readings = s.sensorOffset + size_t(s.groupSize) * s.groups.size();
    std::vector<uint8_t> image(std::max<size_t>(64, readings + size_t(s.readingSize) * s.readings.size()), 0);
    std::memcpy(image.data(), s.signature, 4);
    // Table order: group offset, group size, group count, reading offset, reading size, reading
    // count.
    const uint32_t table[6] = {s.sensorOffset, s.groupSize, uint32_t(s.groups.size()), uint32_t(readings), s.readingSize,
                               uint32_t(s.readings.size())};
    for (int i = 0; i < 6; ++i) put32(image, s.table + 4 * i, table[i]);
    for (size_t i = 0; i < s.groups.size(); ++i) {
        size_t at = s.sensorOffset + s.groupSize * i;
        putText(image, at + 8, 128, s.groups[i].name);
        putText(image, at + 136, 128, s.groups[i].user);
        if (s.groupSize >= 392) putText(image, at + 264, 128, s.groups[i].utf8);
    }
    for (size_t j = 0; j < s.readings.size(); ++j) {
        const ReadingRow& r = s.readings[j];
        size_t at = readings + s.readingSize * j;
        put32(image, at, r.type);
        put32(image, at + 4, r.group);
        put32(image, at + 8, r.id);
        putText(image, at + 12, 128, r.label);
        putText(image, at + 140, 128, r.user);
        putText(image, at + 268, 16, r.unit);
        // Only a reading of 460 bytes or more gets the UTF-8 label at 316 and the UTF-8 unit at
        // 444..460.
        const bool wide = s.readingSize >= 460;
        putDouble(image, at + (wide ? 284 : 288), r.value);
        if (wide) {
            putText(image, at + 316, 128, r.utf8Label);
            putText(image, at + 444, 16, r.utf8Unit);
        }
    }
    return image;
}

ImagePlan simplePlan() {
    ImagePlan s;
    s.groups = {{"CPU [#0]: AMD Ryzen 5 5600", "", ""}, {"Nuvoton NCT6798D", "", ""}};
    s.readings = {{1, 0, 10, "CPU (Tctl/Tdie)", "", "C", 63.25, "", ""}, {3, 1, 11, "CPU Fan", "", "RPM", 1420, "", ""}};
    return s;
}

const std::vector<std::string> kFixtureGroups = {"CPU [#0]: AMD Ryzen 5 5600",
                                                 "ASUS ProArt B550-CREATOR (Nuvoton NCT6798D)",
                                                 "GPU [#0]: AMD Radeon RX 7900 XTX"};

// The type-4 reading is dropped by the parser (`OnlyKnownTypesOfListedGroupsMakeRecords`). The
// "torn read" temperature of 9999 is kept but out of range.
std::vector<uint8_t> fixture() {
    return sensors::makeHwinfoImage("SiWH", kFixtureGroups,
                                    {{1, 0, "CPU (Tctl/Tdie)", 63.5, "°C"},
                                     {6, 0, "Core 0 Clock", 4425, ""},
                                     {5, 0, "CPU Package Power", 76.3, ""},
                                     {7, 0, "Total CPU Usage", 99.8, ""},
                                     {1, 1, "CPU (PECI)", 61, ""},
                                     {3, 1, "CPU Fan", 1420, ""},
                                     {1, 2, "GPU Temperature", 71, ""},
                                     {4, 0, "CPU Core Current", 88, ""},
                                     {1, 0, "torn read", 9999, ""}});
}

TEST(HwinfoParse, SelfTestPasses) { EXPECT_EQ(sensors::hwinfoSelfTest(), ""); }

TEST(HwinfoParse, LengthMustCoverEverythingTheHeaderDeclares) {
    const std::vector<uint8_t> image = build(simplePlan());
    HwinfoLayout layout;
    ASSERT_TRUE(header(image, layout));
    // The built image ends exactly where the header's last reading ends.
    ASSERT_EQ(layout.needed(), image.size());
    HwinfoData data;
    EXPECT_TRUE(parsePrefix(image, image.size(), data));
    EXPECT_EQ(data.readings.size(), 2u);
    // One byte short fails and empties both lists, even though the earlier parse filled them.
    EXPECT_FALSE(parsePrefix(image, image.size() - 1, data));
    EXPECT_TRUE(data.sensors.empty() && data.readings.empty());  // cleared on failure
    // Shorter lengths, an empty image and a null pointer all fail.
    EXPECT_FALSE(parsePrefix(image, 63, data));
    EXPECT_FALSE(parsePrefix(image, 0, data));
    EXPECT_FALSE(sensors::parseHwinfo(nullptr, 100, data));

    // A fixture image padded up to its own length still parses; the region beyond `needed` is ignored.
    std::vector<uint8_t> padded = image;
    // The extra 0xFF bytes lie past `needed` and must not change the result.
    padded.resize(image.size() + 100, 0xFF);
    EXPECT_TRUE(parse(padded, data));
}

TEST(HwinfoParse, SignatureAndReadingSectionPosition) {
    HwinfoData data;
    // Both byte orders of the signature are accepted; a case change or a shortened signature is
    // not.
    for (const char* good : {"SiWH", "HWiS"}) {
        ImagePlan s = simplePlan();
        s.signature = good;
        EXPECT_TRUE(parse(build(s), data)) << good;
    }
    for (const char* bad : {"DEAD", "siwh", "HWIS", "SiW\0"}) {
        ImagePlan s = simplePlan();
        s.signature = bad;
        EXPECT_FALSE(parse(build(s), data)) << bad;
    }
    for (int shift : {-1, 1, 4}) {
        std::vector<uint8_t> image = build(simplePlan());
        // Byte 32 is field 3 of the table at 20. The reading offset must be exactly 48 + 392 × 2 =
        // 832; moving it by −1, +1 or +4 fails.
        put32(image, 20 + 12, static_cast<uint32_t>(48 + 392 * 2 + shift));
        EXPECT_FALSE(parse(image, data)) << shift;
    }
}

struct BoundCase {
    int field;  // index in the section table
    uint32_t value;
    bool accepted;
};

TEST(HwinfoParse, EveryHeaderBoundAtItsLimitAndOnePast) {
    // Accepted ranges: group offset 16..4096, group size 264..4096, group count 1..4096, reading
    // size 320..4096, reading count 1..65536.
    const std::vector<BoundCase> cases = {
        {0, 16, true},    {0, 15, false},    {0, 4096, true},  {0, 4097, false},   // sensor section offset
        {1, 264, true},   {1, 263, false},   {1, 4096, true},  {1, 4097, false},   // group size
        {2, 1, true},     {2, 0, false},     {2, 4096, true},  {2, 4097, false},   // group count
        {4, 320, true},   {4, 319, false},   {4, 4096, true},  {4, 4097, false},   // reading size
        {5, 1, true},     {5, 0, false},     {5, 65536, true}, {5, 65537, false},  // reading count
    };
    for (uint32_t table : {20u, 24u}) {
        for (const BoundCase& c : cases) {
            SCOPED_TRACE("table " + std::to_string(table) + " field " + std::to_string(c.field) + " value " +
                         std::to_string(c.value));
            uint32_t v[6] = {48, 392, 2, 0, 460, 2};
            v[c.field] = c.value;
            // Keeps the readings right behind the groups, so only the field under test can fail.
            v[3] = v[0] + v[1] * v[2];  // reading section right behind the groups
            // The 64-byte image holds only the table, so `hwinfoHeader` checks the table alone and
            // not whether the image covers `needed`.
            std::vector<uint8_t> image(64, 0);
            std::memcpy(image.data(), "SiWH", 4);
            for (int i = 0; i < 6; ++i) put32(image, table + 4 * i, v[i]);
            HwinfoLayout layout;
            ASSERT_EQ(header(image, layout), c.accepted);
            if (c.accepted) {
                EXPECT_EQ(layout.sensorOffset, v[0]);
                EXPECT_EQ(layout.sensorCount, v[2]);
                EXPECT_EQ(layout.readingOffset, v[3]);
                EXPECT_EQ(layout.readingCount, v[5]);
                // `needed` is the reading offset plus size × count, in 64 bits. With 65536
                // readings of 460 bytes: 48 + 392 × 2 + 30146560 = 30147392.
                EXPECT_EQ(layout.needed(), uint64_t(v[3]) + uint64_t(v[4]) * v[5]);
            }
        }
    }
}

TEST(HwinfoParse, TableAt24ParsesLikeTableAt20) {
    HwinfoData at20, at24;
    ImagePlan s = simplePlan();
    ASSERT_TRUE(parse(build(s), at20));
    s.table = 24;
    ASSERT_TRUE(parse(build(s), at24));
    ASSERT_EQ(at24.readings.size(), at20.readings.size());
    for (size_t i = 0; i < at20.readings.size(); ++i) {
        EXPECT_EQ(at24.readings[i].label, at20.readings[i].label);
        EXPECT_EQ(at24.readings[i].value, at20.readings[i].value);
    }

    // The table at 20 is tried first. (Both positions can never pass at once: the table at 24 would
    // take the group count as its group size, at least 264, and the reading offset, then beyond 4096,
    // as its group count.)
    std::vector<uint8_t> image = build(simplePlan());
    // Byte 44 is field 5 of a table at 24 but lies between the end of the table at 20 and the
    // first group, so the layout still comes from 20.
    put32(image, 44, 7);  // what the table at 24 would read as its reading count
    HwinfoLayout layout;
    ASSERT_TRUE(header(image, layout));
    EXPECT_EQ(layout.sensorOffset, 48u);
    EXPECT_EQ(layout.readingCount, 2u);
}

TEST(HwinfoParse, ValueOffsetAndUtf8FieldsFollowTheReadingSize) {
    struct SizeCase {
        uint32_t readingSize;
        bool wide;
    };
    // 460 is the first wide size: at 459 the value and the ASCII texts are used.
    for (const SizeCase& c : std::vector<SizeCase>{{320, false}, {400, false}, {459, false}, {460, true}, {600, true}}) {
        SCOPED_TRACE(c.readingSize);
        ImagePlan s = simplePlan();
        s.readingSize = c.readingSize;
        s.readings = {{1, 0, 1, "ascii label", "", "C", 47.123, "", ""}};
        std::vector<uint8_t> image = build(s);
        const size_t at = 48 + 392 * 2;
        // UTF-8 label and unit written at their places whatever the size (a narrow element may hold them as padding).
        if (c.readingSize >= 444) putText(image, at + 316, 128, "溫度 λ");
        if (c.readingSize >= 460) putText(image, at + 444, 16, "°C");
        HwinfoData data;
        ASSERT_TRUE(parse(image, data));
        ASSERT_EQ(data.readings.size(), 1u);
        EXPECT_EQ(data.readings[0].value, 47.123);
        EXPECT_EQ(data.readings[0].label, c.wide ? "溫度 λ" : "ascii label");
        EXPECT_EQ(data.readings[0].unit, c.wide ? "°C" : "C");
    }

    // Empty UTF-8 fields leave the ASCII ones; the user label replaces the built-in one.
    ImagePlan s = simplePlan();
    // With empty UTF-8 fields, a non-empty user label is preferred to the built-in one.
    s.readings = {{1, 0, 1, "built-in", "user label", "C", 40, "", ""}};
    HwinfoData data;
    ASSERT_TRUE(parse(build(s), data));
    EXPECT_EQ(data.readings[0].label, "user label");
    EXPECT_EQ(data.readings[0].unit, "C");
}

TEST(HwinfoParse, GroupNamesChooseUserThenUtf8) {
    ImagePlan s = simplePlan();
    // A valid UTF-8 name is preferred to the user name, which is preferred to the built-in name.
    // Invalid UTF-8 falls back to the next choice. Non-ASCII bytes in the ASCII field become '?'.
    s.groups = {{"built-in", "", ""}, {"built-in", "user", ""}, {"built-in", "user", "使用者 CPU"},
                {"built-in", "", "\xE4\xBD"},  // a cut sequence: the UTF-8 name is ignored whole
                {"na\x80me\xFF", "", ""}, {"", "", ""}};
    s.readings = {{1, 0, 1, "t", "", "C", 40, "", ""}};
    HwinfoData data;
    ASSERT_TRUE(parse(build(s), data));
    ASSERT_EQ(data.sensors.size(), 6u);  // every group, also one without a name
    EXPECT_EQ(data.sensors[0].name, "built-in");
    EXPECT_EQ(data.sensors[1].name, "user");
    EXPECT_EQ(data.sensors[2].name, "使用者 CPU");
    // The hardware type is derived from the chosen name.
    EXPECT_EQ(data.sensors[2].HardwareType, "Cpu");
    EXPECT_EQ(data.sensors[3].name, "built-in");
    EXPECT_EQ(data.sensors[4].name, "na?me?");
    EXPECT_EQ(data.sensors[5].name, "");

    // Groups of 264 bytes have no UTF-8 name.
    s.groupSize = 264;
    s.groups = {{"built-in", "", ""}};
    ASSERT_TRUE(parse(build(s), data));
    EXPECT_EQ(data.sensors[0].name, "built-in");
}

TEST(HwinfoParse, OnlyKnownTypesOfListedGroupsMakeRecords) {
    ImagePlan s = simplePlan();
    // Types 0, 4, 8 and 9 are dropped, as are a group index equal to the group count (2) and
    // 0xFFFFFFFF. Only the type-2 reading of group 1 survives.
    s.readings = {{0, 0, 1, "unknown 0", "", "", 1, "", ""},  {4, 0, 2, "current", "", "A", 88, "", ""},
                  {8, 0, 3, "type 8", "", "", 1, "", ""},     {9, 0, 4, "type 9", "", "", 1, "", ""},
                  {1, 2, 5, "group 2 of 2", "", "", 1, "", ""}, {1, 0xFFFFFFFF, 6, "huge group", "", "", 1, "", ""},
                  {2, 1, 7, "Vcore", "", "V", 1.2, "", ""}};
    HwinfoData data;
    ASSERT_TRUE(parse(build(s), data));
    ASSERT_EQ(data.readings.size(), 1u);
    EXPECT_EQ(data.readings[0].label, "Vcore");
    EXPECT_EQ(data.readings[0].SensorType, "Voltage");
    EXPECT_EQ(data.readings[0].readingId, 7u);
    // `sensorIndex` is the group index from the element; `readingId` is its id.
    EXPECT_EQ(data.readings[0].sensorIndex, 1u);

    s.readings = {{4, 0, 1, "current", "", "A", 88, "", ""}};
    // An image whose readings are all dropped fails to parse.
    EXPECT_FALSE(parse(build(s), data));  // no reading of a known type
}

TEST(HwinfoParse, ValidityFollowsEachTypesRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct ValueCase {
        uint32_t type;
        double value;
        bool valid;
    };
    // Temperature (type 1) must lie in −50..150. For type 2, −20 is valid and 20.5 is not. Fans
    // run 0..30000, power up to 2000, clocks up to 20000 and usage up to 100. NaN and infinities
    // are invalid in all of them.
    const std::vector<ValueCase> cases = {
        {1, 9999, false}, {1, nan, false},  {1, inf, false},    {1, -inf, false},  {1, -50, true},
        {1, -50.01, false}, {1, 150, true}, {1, 150.01, false}, {2, -20, true},    {2, 20.5, false},
        {3, 0, true},     {3, 30000, true}, {3, 30001, false},  {3, -1, false},    {5, 2000, true},
        {5, 2001, false}, {6, 20000, true}, {6, 20000.5, false}, {7, 100, true},   {7, 100.1, false},
    };
    ImagePlan s = simplePlan();
    s.readings.clear();
    for (const ValueCase& c : cases) s.readings.push_back({c.type, 0, 0, "r", "", "", c.value, "", ""});
    HwinfoData data;
    ASSERT_TRUE(parse(build(s), data));
    // Out-of-range readings stay in the list, only marked invalid.
    ASSERT_EQ(data.readings.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(data.readings[i].valid, cases[i].valid) << "type " << cases[i].type << " value " << cases[i].value;
}

TEST(HwinfoParse, FahrenheitTemperaturesBecomeCelsius) {
    ImagePlan s = simplePlan();
    // Fahrenheit temperatures convert as (F − 32) × 5 / 9: 140 → 60, 176 → 80, 212 → 100, 400 →
    // 204.444. The last one is invalid because it is above 150 °C. A non-temperature keeps its
    // unit and value.
    s.readings = {
        {1, 0, 1, "CPU Package", "", "\xB0" "F", 140, "", "°F"},  // 60 °C, graded by its Celsius value
        {1, 0, 2, "CPU (Tctl/Tdie)", "", "\xB0" "F", 176, "", "°F"},  // 80 °C, inside the range once converted
        {1, 0, 3, "ascii unit only", "", "F", 212, "", ""},             // the ASCII unit when the UTF-8 one is empty
        {1, 0, 4, "too hot in either unit", "", "F", 400, "", "°F"},
        {1, 0, 5, "Celsius", "", "C", 140, "", "°C"},
        {2, 1, 6, "not a temperature", "", "F", 1.5, "", "F"},
    };
    HwinfoData data;
    ASSERT_TRUE(parse(build(s), data));
    ASSERT_EQ(data.readings.size(), 6u);
    const struct {
        double value;
        bool valid;
        const char* unit;
    } expected[] = {{60, true, "°C"}, {80, true, "°C"}, {100, true, "°C"}, {204.444, false, "°C"}, {140, true, "°C"},
                    {1.5, true, "F"}};
    for (size_t i = 0; i < data.readings.size(); ++i) {
        SCOPED_TRACE(data.readings[i].label);
        EXPECT_NEAR(data.readings[i].value, expected[i].value, 0.001);
        EXPECT_EQ(data.readings[i].valid, expected[i].valid);
        EXPECT_EQ(data.readings[i].unit, expected[i].unit);
    }
}

// The full region size is returned only for committed pages that can be read without a guard
// fault. Write-copy and execute-read count as readable; no-access, execute-only, guard and zero
// protection do not.
TEST(HwinfoRegion, OnlyCommittedReadablePagesAreRead) {
    const struct {
        DWORD state;
        DWORD protect;
        size_t length;
    } cases[] = {
        {MEM_COMMIT, PAGE_READONLY, 4096},
        {MEM_COMMIT, PAGE_READWRITE, 4096},
        {MEM_COMMIT, PAGE_WRITECOPY, 4096},
        {MEM_COMMIT, PAGE_EXECUTE_READ, 4096},
        {MEM_COMMIT, PAGE_EXECUTE_READWRITE, 4096},
        {MEM_COMMIT, PAGE_READONLY | PAGE_NOCACHE, 4096},
        {MEM_RESERVE, 0, 0},  // a section reserved and never committed
        {MEM_RESERVE, PAGE_READONLY, 0},
        {MEM_FREE, PAGE_NOACCESS, 0},
        {MEM_COMMIT, PAGE_NOACCESS, 0},
        {MEM_COMMIT, PAGE_EXECUTE, 0},
        {MEM_COMMIT, PAGE_READONLY | PAGE_GUARD, 0},
        {MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD, 0},
        {MEM_COMMIT, 0, 0},
    };
    for (const auto& c : cases) {
        MEMORY_BASIC_INFORMATION region{};
        region.State = c.state;
        region.Protect = c.protect;
        region.RegionSize = 4096;
        EXPECT_EQ(sensors::readableRegionLength(region), c.length) << std::hex << c.state << " " << c.protect;
    }
}

TEST(HwinfoFields, AsciiAndStrictUtf8) {
    auto ascii = [](const std::string& bytes, size_t width) {
        return sensors::asciiField(reinterpret_cast<const uint8_t*>(bytes.data()), width);
    };
    auto utf8 = [](const std::string& bytes, size_t width) {
        return sensors::utf8Field(reinterpret_cast<const uint8_t*>(bytes.data()), width);
    };
    // Leading blanks are trimmed and control bytes (tab, 0x7F, 0x01) are dropped; the inner space
    // is kept. Reading stops at the NUL, so "tail" is never read.
    EXPECT_EQ(ascii(std::string("  ab\tc\x7F\x01 d\0tail", 14), 14), "abc d");
    // Each byte above 0x7F becomes one '?', so a two-byte sequence gives two.
    EXPECT_EQ(ascii("\xC3\xA9t\xE9", 4), "??t?");
    EXPECT_EQ(ascii("abcdef", 3), "abc");  // no NUL inside the width

    struct Utf8Case {
        std::string bytes;
        std::string text;
    };
    // Any ill-formed sequence empties the whole field: overlong forms, surrogates, code points
    // past U+10FFFF, cut or lead-less sequences, and invalid bytes. Valid text is trimmed and
    // stripped of control characters.
    const std::vector<Utf8Case> cases = {
        {"記憶體時序", "記憶體時序"},
        {"  °C\t", "°C"},
        {"a\x01" "b", "ab"},
        {"emoji \xF0\x9F\x98\x80", "emoji \xF0\x9F\x98\x80"},
        {"\xC0\x80", ""},              // overlong NUL
        {"\xE0\x80\xAF", ""},          // overlong slash
        {"\xED\xA0\x80", ""},          // surrogate
        {"\xF4\x90\x80\x80", ""},      // above U+10FFFF
        {"ok \xE4\xBD", ""},           // cut sequence
        {"\x80 stray", ""},            // continuation without a lead
        {"\xFF", ""},
        {"   ", ""},
    };
    for (const Utf8Case& c : cases) EXPECT_EQ(utf8(c.bytes, c.bytes.size()), c.text) << c.bytes;
}

TEST(HwinfoClassify, GroupNamesToHardwareTypes) {
    // Matching is by keyword and ignores case, as the upper-case GEFORCE case shows. A GPU keyword
    // is preferred to a CPU one, and an unmatched or empty name falls back to Motherboard.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"ASUS ProArt B550-CREATOR (Nuvoton NCT6798D)", "SuperIO"},
        {"GPU [#0]: AMD Radeon RX 7900 XTX", "GpuAmd"},
        {"GPU [#0]: NVIDIA GeForce RTX 4070", "GpuNvidia"},
        {"Graphics: GEFORCE mobile", "GpuNvidia"},
        {"GPU [#1]: Intel UHD Graphics 770", "GpuIntel"},
        {"記憶體時序", "Memory"},
        {"網路: I225-V", "Network"},
        {"CPU [#0]: AMD Ryzen 5 5600", "Cpu"},
        {"Intel Core i7-12700H: C-State Residency", "Cpu"},
        {"Radeon integrated in Ryzen APU (CPU)", "GpuAmd"},  // a GPU keyword beats a CPU keyword
        {"ITE IT8689E", "SuperIO"},
        {"S.M.A.R.T.: Samsung SSD 980 PRO", "Storage"},
        {"Drive: WDC WD40EFRX", "Storage"},
        {"DIMM Temperature Sensor", "Memory"},
        {"Ethernet: Realtek", "Network"},
        {"ASUS EC", "Motherboard"},
        {"", "Motherboard"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(sensors::classifyHwinfoSensor(name), type) << name;
}

HwinfoData groupsWithReadings(const std::vector<sensors::HwinfoSensor>& groups) {
    HwinfoData d;
    d.sensors = groups;
    // One valid reading per group: reading id 100 + i, value 40 + i.
    for (uint32_t i = 0; i < groups.size(); ++i) d.readings.push_back({i, 100 + i, "Temperature", "t", "C", 40.0 + i, true});
    return d;
}

std::string hardwareIds(const sensors::Partial& p) {
    std::string out;
    // Each identifier is followed by a space, the last one included.
    for (const auto& h : p.hardware) out += h.Identifier + " ";
    return out;
}

TEST(HwinfoBuild, SupplementTakesOnlyMissingCpuAndBoard) {
    const HwinfoData data = groupsWithReadings({{"cpu", "Cpu"},
                                                {"board", "Motherboard"},
                                                {"sio", "SuperIO"},
                                                {"mem", "Memory"},
                                                {"net", "Network"},
                                                {"disk", "Storage"},
                                                {"gpu", "GpuNvidia"},
                                                {"other", "Battery"},
                                                {"cpu 2", "Cpu"}});
    // In supplement mode only Cpu, Motherboard and SuperIO groups (indexes 0, 1, 2, 8) are kept.
    EXPECT_EQ(hardwareIds(sensors::buildHwinfo(data, {}, true)), "/hwinfo/0 /hwinfo/1 /hwinfo/2 /hwinfo/8 ");
    // "cpu" covered elsewhere drops both Cpu groups; "board" covered drops Motherboard and
    // SuperIO. A false entry and other keys change nothing.
    EXPECT_EQ(hardwareIds(sensors::buildHwinfo(data, {{"cpu", true}}, true)), "/hwinfo/1 /hwinfo/2 ");
    EXPECT_EQ(hardwareIds(sensors::buildHwinfo(data, {{"cpu", true}, {"board", true}}, true)), "");
    EXPECT_EQ(hardwareIds(sensors::buildHwinfo(data, {{"cpu", false}, {"gpu", true}}, true)), "/hwinfo/0 /hwinfo/1 /hwinfo/2 /hwinfo/8 ");
    // Outside supplement mode every group is kept.
    EXPECT_EQ(hardwareIds(sensors::buildHwinfo(data, {}, false)),
              "/hwinfo/0 /hwinfo/1 /hwinfo/2 /hwinfo/3 /hwinfo/4 /hwinfo/5 /hwinfo/6 /hwinfo/7 /hwinfo/8 ");

    sensors::Partial p = sensors::buildHwinfo(data, {{"board", true}}, true);
    EXPECT_EQ(hardwareIds(p), "/hwinfo/0 /hwinfo/8 ");
    // `covered` lists only what this result adds, here the CPU.
    EXPECT_EQ(p.covered, (sensors::Covered{{"cpu", true}}));
    ASSERT_EQ(p.sensors.size(), 2u);
    // Sensor identifiers are the group identifier plus the reading id, with the group as parent.
    EXPECT_EQ(p.sensors[0].Identifier, "/hwinfo/0/100");
    EXPECT_EQ(p.sensors[1].Identifier, "/hwinfo/8/108");
    EXPECT_EQ(p.sensors[1].Parent, "/hwinfo/8");
}

TEST(HwinfoBuild, GroupsWithoutReadingsAndInvalidValues) {
    HwinfoData data;
    data.sensors = {{"CPU", "Cpu"}, {"quiet", "Motherboard"}};
    data.readings = {{0, 5, "Temperature", "Tctl", "C", 9999, false}, {0, 6, "Load", "Total", "%", 50, true}};
    sensors::Partial p = sensors::buildHwinfo(data, {}, false);
    // A group without readings gets no hardware entry.
    EXPECT_EQ(hardwareIds(p), "/hwinfo/0 ");
    ASSERT_EQ(p.sensors.size(), 2u);
    EXPECT_FALSE(p.sensors[0].hasValue);
    // An invalid reading is kept, with no value and 0.
    EXPECT_EQ(p.sensors[0].Value, 0);
    EXPECT_TRUE(p.sensors[1].hasValue);
    EXPECT_EQ(p.hardware[0].Name, "CPU（HWiNFO）");
    EXPECT_EQ(p.hardware[0].Parent, "");
}

TEST(HwinfoBuild, FromHwinfoReplacesListsAndAddsTheFallbackCpu) {
    sensors::Snapshot empty;
    // With no data, a fallback CPU named by the third argument is added only when no top-level Cpu
    // is listed.
    sensors::fromHwinfo(empty, nullptr, "Intel Core i7");
    ASSERT_EQ(empty.hardware.size(), 1u);
    EXPECT_EQ(empty.hardware[0].Identifier, "/driverless/cpu");
    EXPECT_EQ(empty.hardware[0].HardwareType, "Cpu");
    EXPECT_EQ(empty.hardware[0].Name, "Intel Core i7");
    EXPECT_FALSE(empty.hwinfo);

    sensors::Snapshot nested;  // a nested CPU is no anchor
    // The Cpu has a parent, so it does not count, and the fallback is added.
    nested.hardware = {{"/mb", "Motherboard", "mb", ""}, {"/mb/cpu", "Cpu", "c", "/mb"}};
    sensors::fromHwinfo(nested, nullptr, "CPU");
    EXPECT_EQ(nested.hardware.size(), 3u);

    sensors::Snapshot listed;
    listed.hardware = {{"/intelcpu/0", "Cpu", "c", ""}};
    sensors::fromHwinfo(listed, nullptr, "CPU");
    EXPECT_EQ(listed.hardware.size(), 1u);

    // With data, a board-only HWiNFO still gets the fallback CPU; lhm fields stay.
    HwinfoData board;
    board.sensors = {{"Nuvoton", "SuperIO"}};
    board.readings = {{0, 1, "Fan", "Fan 1", "RPM", 900, true}};
    sensors::Snapshot s;
    s.hardware = {{"/old", "Cpu", "old", ""}};
    s.lhmAvailable = true;
    // The hardware list is replaced by the HWiNFO groups. The old Cpu goes, so the fallback is
    // added again. `lhmAvailable` is left untouched.
    sensors::fromHwinfo(s, &board, "x");
    ASSERT_EQ(s.hardware.size(), 2u);
    EXPECT_EQ(s.hardware[0].Identifier, "/hwinfo/0");
    EXPECT_EQ(s.hardware[1].Identifier, "/driverless/cpu");
    EXPECT_TRUE(s.hwinfo);
    EXPECT_TRUE(s.lhmAvailable);
}

TEST(HwinfoParse, SeededMutationsNeverFault) {
    const std::vector<uint8_t> base = fixture();
    const std::vector<uint8_t> narrow = build(simplePlan());
    // A fixed seed makes every round repeat the same mutations on each run.
    std::mt19937 random(20240611);
    const uint32_t interesting[] = {0, 1, 15, 16, 48, 263, 264, 319, 320, 392, 459, 460, 4095, 4096, 4097, 65536,
                                    0x7FFFFFFF, 0xFFFFFFFF};
    int parsed = 0;
    for (int round = 0; round < 3000; ++round) {
        // Every third round mutates the narrow two-group image, the others the nine-reading
        // fixture.
        std::vector<uint8_t> image = round % 3 == 0 ? narrow : base;
        int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e) {
            switch (random() % 3) {
                case 0: image[random() % image.size()] = static_cast<uint8_t>(random()); break;
                // Sets a random field of a table at 20 or 24 to one of the boundary values.
                case 1: put32(image, (random() % 2 ? 20 : 24) + 4 * (random() % 6), interesting[random() % 18]); break;
                default: {
                    // A table that passes but claims more than the image holds, or a type and a group index.
                    size_t at = 48 + 392 * 3 + 460 * (random() % 9);
                    if (at + 8 <= image.size()) put32(image, at + 4 * (random() % 2), interesting[random() % 18]);
                }
            }
        }
        // In one round in four the parser sees only a random prefix, from 0 up to the full length.
        size_t length = random() % 4 == 0 ? random() % (image.size() + 1) : image.size();
        HwinfoData data;
        Guarded g(image.data(), length);
        ASSERT_TRUE(g.ok());
        if (sensors::parseHwinfo(g.data(), g.size(), data)) {
            ++parsed;
            // Every accepted reading must point inside the group list.
            for (const auto& r : data.readings) ASSERT_LT(r.sensorIndex, data.sensors.size());
        }
    }
    // More than 100 successes show the mutations still reach the reading loop.
    EXPECT_GT(parsed, 100);  // the mutations still reach the reading loop
}

}  // namespace
