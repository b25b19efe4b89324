// The makers' readers: their decoding on calls answered by the test, the reading's snapshot data in
// each language, the WMI method layer against Wine's own StdRegProv, and the interface scan on
// stand-in class objects (Wine's WMI has no class metadata and no method qualifiers).
#include "sensors/oem.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/lang.h"
#include "foundation/text.h"
#include "sensors/wmi.h"
#include "support/com.h"
#include "support/fake_wmi.h"

namespace {

using namespace sensors::oem;
using fakewmi::ClassObject;
using fakewmi::signature;

// The test thread calls WMI: COM as a multithreaded apartment, as the bounded workers have it.
const auto* const kCom = testcom::install();

// Fixture for tests that switch the readers' language. Each such test sets its own language, and
// TearDown puts language 0 back afterwards. Tests that do not derive from it, such as the Lenovo
// reader test, expect the language-0 names.
class Language : public ::testing::Test {
protected:
    // Without this reset, a test that runs later and sets no language would see whatever language
    // the previous test left behind.
    void TearDown() override { setLanguage(0, false); }
};

// Builds a VARIANT of any integer VARTYPE. It writes all 64 bits, so the narrower union member
// then holds the truncated value. For example, VT_I1 with 0xFB reads back as -5, and VT_I4 with
// 0xFFFFFFFE reads back as -2.
Variant variant(VARTYPE type, int64_t value) {
    Variant v;
    VARIANT* p = v.put();
    p->vt = type;
    p->llVal = value;  // the union's low bytes carry the smaller integer types
    return v;
}

// Builds a floating VARIANT. VT_R4 stores into fltVal and any other type stores into dblVal, so
// that the member matching vt holds the number.
Variant real(VARTYPE type, double value) {
    Variant v;
    VARIANT* p = v.put();
    p->vt = type;
    if (type == VT_R4)
        p->fltVal = static_cast<float>(value);
    else
        p->dblVal = value;
    return v;
}

// --- self-test and pure decoders ---------------------------------------------------------------------

TEST(OemDecoders, SelfTestPasses) { EXPECT_EQ(SelfTest(), ""); }

// Covers each VARIANT form variantToInt is expected to take or refuse. Text is accepted only as
// unsigned decimal digits. Floating values are cut towards zero. Every integer VARTYPE is sign- or
// zero-extended by its own width. VT_BOOL, VT_NULL and VT_EMPTY fail.
TEST(OemDecoders, VariantToInt) {
    struct Case {
        const char* name;
        Variant value;
        bool ok;
        int64_t number;
    };
    // 18446744073709551615 is 2^64 - 1, which fits 64 bits and lands in int64 as -1; one more is
    // rejected. 1e19 is above the int64 maximum of about 9.22e18, so it fails like NaN. 0x8000 is
    // -32768 as VT_I2 but 32768 as VT_UI2.
    Case cases[] = {
        {"digits", fakewmi::textVariant(L"42"), true, 42},
        {"leading zeros", fakewmi::textVariant(L"007"), true, 7},
        {"64-bit text", fakewmi::textVariant(L"18446744073709551615"), true, -1},
        {"past 64 bits", fakewmi::textVariant(L"18446744073709551616"), false, 0},
        {"signed text", fakewmi::textVariant(L"-42"), false, 0},
        {"trailing letter", fakewmi::textVariant(L"4x"), false, 0},
        {"empty text", fakewmi::textVariant(L""), false, 0},
        {"double cut", real(VT_R8, 3.9), true, 3},
        {"negative double cut towards zero", real(VT_R8, -3.9), true, -3},
        {"single", real(VT_R4, 2.5), true, 2},
        {"not a number", real(VT_R8, NAN), false, 0},
        {"beyond 64 bits", real(VT_R8, 1e19), false, 0},
        {"I1", variant(VT_I1, 0xFB), true, -5},
        {"UI1", variant(VT_UI1, 200), true, 200},
        {"I2", variant(VT_I2, 0x8000), true, -32768},
        {"UI2", variant(VT_UI2, 0x8000), true, 32768},
        {"I4", variant(VT_I4, 0xFFFFFFFE), true, -2},
        {"UI4", variant(VT_UI4, 0xFFFFFFFE), true, 4294967294},
        {"I8", variant(VT_I8, -7), true, -7},
        {"UI8", variant(VT_UI8, 1ll << 40), true, 1ll << 40},
        {"bool", variant(VT_BOOL, -1), false, 0},
        {"null", variant(VT_NULL, 0), false, 0},
        {"empty", Variant(), false, 0},
    };
    for (const Case& c : cases) {
        // 12345 is a sentinel. The output is compared only when the call reports success, so a
        // failing conversion may leave it as it likes.
        int64_t out = 12345;
        EXPECT_EQ(variantToInt(c.value.get(), out), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(out, c.number) << c.name;
        }
    }
}

// asusLTDecode is expected to take the low 16 bits as the value when bit 16 (0x10000) is set. So
// 0x10040 gives 64, and 0x1FFFF gives 0xFFFF. 0x40 and 0xFFFEFFFF lack that bit and are absent.
// 0xFFFFFFFE and -2 count as absent even though bit 16 is set. Bits above 32 do not matter:
// 0x7FFFFFFF00010020 still gives 0x20.
TEST(OemDecoders, AsusAnswers) {
    struct Case {
        int64_t raw;
        bool present;
        int value;
    } cases[] = {
        {0x10040, true, 64}, {0x10000, true, 0},   {0x1FFFF, true, 0xFFFF}, {0x40, false, 0},
        {0xFFFFFFFE, false, 0}, {-2, false, 0}, {0x7FFFFFFF00010020, true, 0x20}, {0xFFFEFFFF, false, 0},
    };
    for (const Case& c : cases) {
        int value = -1;
        EXPECT_EQ(asusLTDecode(c.raw, value), c.present) << std::hex << c.raw;
        if (c.present) {
            EXPECT_EQ(value, c.value) << std::hex << c.raw;
        }
    }
}

// Runs readAsus over a callback instead of WMI, with English names. The test records which devices
// are asked, and checks the decoding and the range limits for temperatures and fans.
TEST_F(Language, AsusReaderRangesAndNames) {
    setLanguage(1, false);
    // Fan answers are in hundreds of rpm. 0x10079 is 121, giving 12100 rpm, which is dropped.
    // 0x10000 gives 0 rpm, which is kept. 0x1007E is 126 degrees, which is dropped. operator[]
    // would yield 0 for an unlisted device, but every asked device is listed here.
    std::map<uint32_t, int64_t> answers = {
        {0x120094, 0x1007E},    // 126 degrees: dropped
        {0x120097, 0x10037},    // 55
        {0x110013, 0x10000},    // 0 rpm: taken
        {0x110014, 0xFFFFFFFE},  // absent
        {0x110031, 0x10079},    // 12100 rpm: dropped
    };
    std::vector<uint32_t> asked;
    Reading r;
    EXPECT_TRUE(readAsus(
        [&](uint32_t device, int64_t& raw) {
            asked.push_back(device);
            raw = answers[device];
            return true;
        },
        r));
    // The reader is expected to ask all five devices in this fixed order, whatever each one
    // answers.
    EXPECT_EQ(asked, (std::vector<uint32_t>{0x120094, 0x120097, 0x110013, 0x110014, 0x110031}));
    EXPECT_FALSE(r.hasCpuTemp);
    EXPECT_TRUE(r.hasGpuTemp);
    EXPECT_EQ(r.gpuTemp, 55);
    ASSERT_EQ(r.fans.size(), 1u);
    EXPECT_EQ(r.fans[0].name, "CPU fan");
    EXPECT_EQ(r.fans[0].value, 0);

    // In the second pass, the callback fails for devices not in the map, and those devices add
    // nothing. 0x10001 gives 1 degree, which is taken as the CPU temperature. 0x10015 gives 21 ×
    // 100 = 2100 rpm for the GPU fan. 0x10078 gives exactly 12000 rpm, which is kept, whereas
    // 12100 above was dropped.
    answers = {{0x120094, 0x10001}, {0x110014, 0x10015}, {0x110031, 0x10078}};
    Reading second;
    readAsus(
        [&](uint32_t device, int64_t& raw) {
            raw = answers.count(device) ? answers[device] : 0;
            return answers.count(device) > 0;
        },
        second);
    EXPECT_TRUE(second.hasCpuTemp);
    EXPECT_EQ(second.cpuTemp, 1);
    ASSERT_EQ(second.fans.size(), 2u);
    EXPECT_EQ(second.fans[0].name, "GPU fan");
    EXPECT_EQ(second.fans[0].value, 2100);
    EXPECT_EQ(second.fans[1].name, "Middle fan");
    EXPECT_EQ(second.fans[1].value, 12000);
}

// Integer calls answered from a table keyed by method and value; every call is recorded.
struct FakeCalls {
    // One recorded call: the method name, the in- and out-parameter names the reader passed, and
    // the integer input.
    struct Call {
        std::wstring method, in, out;
        int64_t value;
    };
    // Answers are keyed by method name and input value. A call whose pair is missing returns false
    // and leaves the answer untouched.
    std::map<std::pair<std::wstring, int64_t>, int64_t> answers;
    std::vector<Call> calls;

    // The returned callable captures this. The FakeCalls must therefore stay in place, neither
    // moved nor destroyed, for as long as the callable is used. Each call is recorded before the
    // lookup, so failed calls show up in calls too.
    IntCall call() {
        return [this](const wchar_t* method, const wchar_t* in, int64_t value, const wchar_t* out, int64_t& answer) {
            calls.push_back({method, in, out, value});
            auto it = answers.find({method, value});
            if (it == answers.end()) return false;
            answer = it->second;
            return true;
        };
    }
    // The input values in call order; tests compare these against the query sequence a reader must
    // follow.
    std::vector<int64_t> values() const {
        std::vector<int64_t> out;
        for (const Call& c : calls) out.push_back(c.value);
        return out;
    }
};

// Lenovo's reader asks sensors 3 and 4 for temperatures and fans 0 and 1 for speeds. In the Lenovo
// wrapper test, sensor 3 answers the CPU and sensor 4 the GPU. Here sensor 4 answers 0 and gives
// no GPU temperature. Fan 1's 12001 rpm is over the 12000 limit that fan 0 meets exactly.
TEST(OemReaders, LenovoQueriesAndRanges) {
    FakeCalls fake;
    fake.answers = {{{L"Fan_GetCurrentSensorTemperature", 3}, 71},
                    {{L"Fan_GetCurrentSensorTemperature", 4}, 0},
                    {{L"Fan_GetCurrentFanSpeed", 0}, 12000},
                    {{L"Fan_GetCurrentFanSpeed", 1}, 12001}};
    Reading r;
    EXPECT_TRUE(readLenovo(fake.call(), r));
    // There are four calls. The temperature calls (0 and 1) and the fan calls (2 and 3) name their
    // own in- and out-parameters, which the test checks on the first call of each kind.
    ASSERT_EQ(fake.calls.size(), 4u);
    EXPECT_EQ(fake.calls[0].in, L"SensorID");
    EXPECT_EQ(fake.calls[0].out, L"CurrentSensorTemperature");
    EXPECT_EQ(fake.calls[2].in, L"FanID");
    EXPECT_EQ(fake.calls[2].out, L"CurrentFanSpeed");
    EXPECT_EQ(fake.values(), (std::vector<int64_t>{3, 4, 0, 1}));
    EXPECT_TRUE(r.hasCpuTemp);
    EXPECT_EQ(r.cpuTemp, 71);
    EXPECT_FALSE(r.hasGpuTemp);
    ASSERT_EQ(r.fans.size(), 1u);
    // This test sets no language, so the fan name is the language-0 text that Language's TearDown
    // restores.
    EXPECT_EQ(r.fans[0].name, "CPU 風扇");
    EXPECT_EQ(r.fans[0].value, 12000);

    FakeCalls none;
    Reading empty;
    EXPECT_TRUE(readLenovo(none.call(), empty));  // true with nothing: the probe decides it does not count
    EXPECT_FALSE(empty.hasCpuTemp || empty.hasGpuTemp || !empty.fans.empty());
}

// Acer's reader is expected to first ask input 0 for a support mask, then ask only the readings
// the mask allows. A mask of 0, including a failed support query, means asking all four.
TEST(OemReaders, AcerSupportMaskAndStatusByte) {
    // Each answer holds its value from bit 8 upwards and a status in the low byte. The GPU
    // temperature has status 1, so it is dropped. The GPU fan's 0x1FFFF rpm is above the fan
    // range.
    const int64_t cpu = 65 << 8, gpu = 58 << 8 | 0x01, cpuFan = 2400 << 8, gpuFan = int64_t(0x1FFFF) << 8;
    struct Case {
        const char* name;
        bool supportAnswers;
        int64_t support;
        std::vector<int64_t> asked;
        bool hasGpu;
    } cases[] = {
        // The support query fails: mask 0, every index is queried.
        {"no support answer", false, 0, {0, 257, 2561, 513, 1537}, false},
        {"mask 0", true, 0, {0, 257, 2561, 513, 1537}, false},
        // Bits 1 and 2 of the mask (bits 25 and 26 of the answer): only the CPU readings.
        {"cpu only", true, int64_t(0x6) << 24, {0, 257, 513}, false},
    };
    // Each case gets a fresh FakeCalls, so the recorded inputs belong to that case alone.
    for (const Case& c : cases) {
        FakeCalls fake;
        fake.answers = {{{L"GetGamingSysInfo", 257}, cpu},
                        {{L"GetGamingSysInfo", 2561}, gpu},
                        {{L"GetGamingSysInfo", 513}, cpuFan},
                        {{L"GetGamingSysInfo", 1537}, gpuFan}};
        // The support entry is added only when the case answers it. Otherwise the query for input
        // 0 fails, and the reader must behave as with mask 0.
        if (c.supportAnswers) fake.answers[{L"GetGamingSysInfo", 0}] = c.support;
        Reading r;
        EXPECT_TRUE(readAcer(fake.call(), r)) << c.name;
        EXPECT_EQ(fake.values(), c.asked) << c.name;
        // Acer's calls pass no parameter names: both strings reach the callback empty.
        for (const auto& call : fake.calls) EXPECT_TRUE(call.in.empty() && call.out.empty()) << c.name;
        EXPECT_TRUE(r.hasCpuTemp) << c.name;
        EXPECT_EQ(r.cpuTemp, 65) << c.name;
        EXPECT_FALSE(r.hasGpuTemp) << c.name;  // status byte 1: dropped
        ASSERT_EQ(r.fans.size(), 1u) << c.name;  // 0x1FFFF rpm is out of range
        EXPECT_EQ(r.fans[0].value, 2400) << c.name;
    }
    // acerQuery keeps bits 8 to 24 of the answer. 0xFF01FFFF00 shifted right by 8 is 0xFF01FFFF,
    // and masking 17 bits leaves 0x1FFFF.
    uint32_t value = 0;
    FakeCalls wide;
    wide.answers = {{{L"GetGamingSysInfo", 257}, int64_t(0xFF01FFFF00)}};
    // 257 is the only answered entry, so the query with arguments 0 and 1 succeeds only by asking
    // 257.
    EXPECT_TRUE(acerQuery(wide.call(), 0, 1, value));
    EXPECT_EQ(value, 0x1FFFFu);  // bits 8 to 24 only
}

// readMsi makes two buffer calls, Get_WMI then Get_Fan. Get_WMI's answer must be at least two
// bytes with 2 in the second byte. Get_Fan's answer needs 9 bytes and a status of 1 in byte 0 to
// yield fans. A too-short or zero-status fan answer still returns true, with no fans.
TEST_F(Language, MsiBufferCalls) {
    setLanguage(1, false);
    struct Case {
        const char* name;
        std::vector<uint8_t> wmi, fan;
        bool fanAnswers, result;
        size_t fans;
    } cases[] = {
        {"fans", {1, 2}, {1, 0, 228, 0, 0, 1, 0, 0, 0}, true, true, 2},
        {"wmi second byte not 2", {1, 1}, {1, 0, 228, 0, 0, 0, 0, 0, 0}, true, false, 0},
        {"wmi too short", {2}, {1, 0, 228, 0, 0, 0, 0, 0, 0}, true, false, 0},
        {"fan call fails", {1, 2}, {}, false, false, 0},
        {"fan status 0", {1, 2}, {0, 0, 228, 0, 0, 0, 0, 0, 0}, true, true, 0},
        {"fan answer of 8 bytes", {1, 2}, {1, 0, 228, 0, 0, 0, 0, 0}, true, true, 0},
        {"39 rpm slot out of range", {1, 2}, {1, 0, 0, 0, 39, 0, 0, 0, 0}, true, true, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> methods;
        Reading r;
        // The stale entry checks that a successful read replaces the fan list rather than
        // appending to it, since the expected sizes include 0.
        r.fans = {{"stale", 1}};
        bool result = readMsi(
            [&](const wchar_t* method, uint8_t first, std::vector<uint8_t>& answer) {
                methods.push_back(method);
                EXPECT_EQ(first, 0);
                if (methods.back() == L"Get_WMI") {
                    answer = c.wmi;
                    return true;
                }
                answer = c.fan;
                return c.fanAnswers;
            },
            r);
        EXPECT_EQ(result, c.result) << c.name;
        // Failing cases stop here, because which calls were made and what the list holds are
        // checked only on success.
        if (!c.result) continue;
        EXPECT_EQ(methods, (std::vector<std::wstring>{L"Get_WMI", L"Get_Fan"})) << c.name;
        EXPECT_EQ(r.fans.size(), c.fans) << c.name;
    }
    // Slot numbering keeps the gap of a skipped slot.
    std::vector<Named> fans = msiDecodeFans({1, 0, 0, 0, 0, 1, 0, 0, 200});
    // Slot 3 holds 1,0, which is raw 256, so 480000 / 256 = 1875. Slot 4 holds 0,200, so 480000 /
    // 200 = 2400. Slots 1 and 2 are zero and are skipped, yet the names still count them.
    ASSERT_EQ(fans.size(), 2u);
    EXPECT_EQ(fans[0].name, "Fan 3");
    EXPECT_EQ(fans[0].value, 1875);
    EXPECT_EQ(fans[1].name, "Fan 4");
    EXPECT_EQ(fans[1].value, 2400);
}

// HP BIOS calls answered by command type: a return code and data, or a failed call.
struct FakeBios {
    // A failed call is the default. A succeeding one gives a return code, and its data is passed
    // on only when the code is 0.
    struct Answer {
        bool ok = false;
        int64_t code = 0;
        std::vector<uint8_t> data;
    };
    // The key is the BIOS command type plus the first input byte. The first input byte is the fan
    // index in 0x11 queries, and 0 for an empty input.
    std::map<std::pair<uint32_t, uint8_t>, Answer> answers;  // type and first input byte
    // Each call's type and full input buffer, in order.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> calls;

    // code is set to -1 and data cleared before the lookup. A missing or failing answer therefore
    // leaves no data from an earlier call, and a nonzero code also arrives with empty data. The
    // callable captures this, like FakeCalls.
    BiosCall call() {
        return [this](uint32_t type, const std::vector<uint8_t>& input, int64_t& code, std::vector<uint8_t>& data) {
            calls.push_back({type, input});
            auto it = answers.find({type, input.empty() ? 0 : input[0]});
            code = -1;
            data.clear();
            if (it == answers.end() || !it->second.ok) return false;
            code = it->second.code;
            if (code == 0) data = it->second.data;
            return true;
        };
    }
    // Counts the recorded calls of one command type. Each bool comparison adds 0 or 1.
    int count(uint32_t type) const {
        int n = 0;
        for (const auto& c : calls) n += c.first == type;
        return n;
    }
};

// HP's reader asks type 0x10 for the fan count, then 0x11 per fan for its speed. It falls back to
// a fan table from type 0x2D when a 0x11 answer is unusable. Fan names follow the index.
TEST_F(Language, HpFanCountSpeedsAndTable) {
    setLanguage(1, false);
    // A reported count of 0 and one of 5 must both end in exactly two 0x11 queries, whereas 3
    // below is taken as given.
    for (uint8_t reported : {0, 5}) {
        FakeBios bios;
        bios.answers[{0x10, 0}] = {true, 0, {reported}};
        // Bytes 2 and 3 are the speed big-endian: 0x0834 is 2100 rpm.
        bios.answers[{0x11, 0}] = {true, 0, {0, 0, 0x08, 0x34}};
        bios.answers[{0x11, 1}] = {true, 0, {0, 0, 0, 0}};  // 0 rpm from 0x11 is taken
        bios.answers[{0x11, 2}] = {true, 0, {0, 0, 0, 1}};
        Reading r;
        EXPECT_TRUE(readHp(bios.call(), r));
        EXPECT_EQ(bios.count(0x11), 2) << int(reported);  // two fans
        // Both fans answered through 0x11, so no 0x2D table fetch is expected.
        EXPECT_EQ(bios.count(0x2D), 0) << int(reported);
        ASSERT_EQ(r.fans.size(), 2u);
        EXPECT_EQ(r.fans[0].name, "Fan 1");
        EXPECT_EQ(r.fans[0].value, 2100);
        EXPECT_EQ(r.fans[1].name, "Fan 2");
        EXPECT_EQ(r.fans[1].value, 0);
    }

    // Three fans: the first has no 0x11 answer and the table fetch fails; the second's fetch works and
    // is kept for the third; a table value of 0 is no speed.
    FakeBios bios;
    // Fan 0 answers code 5 and fan 1's call fails, so both need the table. Fan 2 answers only two
    // bytes, and the test expects it to use the table that was already fetched.
    bios.answers[{0x10, 0}] = {true, 0, {3}};
    bios.answers[{0x11, 0}] = {true, 5, {}};
    bios.answers[{0x11, 1}] = {false};
    bios.answers[{0x11, 2}] = {true, 0, {0, 0}};
    // Counts 0x2D fetches, which bypass FakeBios and so are not in bios.calls.
    int tableCalls = 0;
    BiosCall base = bios.call();
    // Wraps the FakeBios callable so that the first 0x2D fetch fails and later ones answer a
    // table. Every other type goes to FakeBios.
    BiosCall flaky = [&](uint32_t type, const std::vector<uint8_t>& input, int64_t& code, std::vector<uint8_t>& data) {
        if (type == 0x2D && ++tableCalls == 1) return false;
        if (type == 0x2D) {
            // The table fetch is expected to send 128 zero bytes.
            EXPECT_EQ(input, std::vector<uint8_t>(128, 0));
            code = 0;
            // Table entries are in hundreds of rpm. Index 1's 0x13 is 19, giving 1900 for "Fan 2".
            // Index 2's 0 counts as no speed, so "Fan 3" is missing. Index 0's 0x15 goes unused,
            // because fan 1's fetch failed.
            data = {0x15, 0x13, 0};
            return true;
        }
        return base(type, input, code, data);
    };
    Reading r;
    EXPECT_TRUE(readHp(flaky, r));
    // Two fetches: the failed one for fan 1, then the one for fan 2, which is kept for fan 3
    // rather than fetched again.
    EXPECT_EQ(tableCalls, 2);
    ASSERT_EQ(r.fans.size(), 1u);
    EXPECT_EQ(r.fans[0].name, "Fan 2");
    EXPECT_EQ(r.fans[0].value, 1900);
    // bios.calls holds only what reached FakeBios, so the 0x2D fetches are absent from it.
    ASSERT_GE(bios.calls.size(), 2u);
    // The count query and fan 0's speed query each send four zero bytes.
    EXPECT_EQ(bios.calls[0].second, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(bios.calls[1].second, (std::vector<uint8_t>{0, 0, 0, 0}));
}

// Dell's reader asks argument 2 for counts: fans in the low byte and sensors in the high byte. For
// item n it asks n × 256 + 3 for an id. A fan's speed is then asked at id × 256 + 5, and a
// sensor's temperature at id × 256 + 4. Fans take items 0–2 here and sensors take items 3–6.
TEST_F(Language, DellCountsIdsAndNames) {
    setLanguage(1, false);
    // Stores one Thermal_Information answer for the given argument.
    auto thermal = [](FakeCalls& fake, uint32_t argument, int64_t answer) {
        fake.answers[{L"Thermal_Information", argument}] = answer;
    };
    FakeCalls fake;
    // 0x0403: the low byte gives 3 fans and the high byte 4 sensors.
    thermal(fake, 2, 0x0403);  // 3 fans, 4 sensors
    thermal(fake, 0 * 256 + 3, 0x32);
    thermal(fake, 0x32 * 256 + 5, 2300);
    thermal(fake, 1 * 256 + 3, 0x33);
    thermal(fake, 0x33 * 256 + 5, 0xFFFFFFFF);  // failed: the fan is skipped
    thermal(fake, 2 * 256 + 3, 0x40);
    thermal(fake, 0x40 * 256 + 5, 1800);
    thermal(fake, 3 * 256 + 3, 0x101);  // byte 0: id 1, the CPU
    thermal(fake, 1 * 256 + 4, 77);
    thermal(fake, 4 * 256 + 3, 6);
    thermal(fake, 6 * 256 + 4, 60);
    thermal(fake, 5 * 256 + 3, 9);
    thermal(fake, 9 * 256 + 4, 45);
    thermal(fake, 6 * 256 + 3, 10);
    thermal(fake, 10 * 256 + 4, 126);
    Reading r;
    ASSERT_TRUE(readDell(fake.call(), r));
    // Every Dell call passes "arg" in and reads "argr" out.
    for (const auto& call : fake.calls) {
        EXPECT_EQ(call.in, L"arg");
        EXPECT_EQ(call.out, L"argr");
    }
    ASSERT_EQ(r.fans.size(), 2u);
    // Id 0x32 is named the CPU fan. Item 2's fan, with id 0x40, gets the positional name "Fan 3",
    // so its number counts the skipped item 1.
    EXPECT_EQ(r.fans[0].name, "CPU fan");
    EXPECT_EQ(r.fans[0].value, 2300);
    EXPECT_EQ(r.fans[1].name, "Fan 3");
    EXPECT_EQ(r.fans[1].value, 1800);
    EXPECT_TRUE(r.hasCpuTemp);
    EXPECT_EQ(r.cpuTemp, 77);
    // Sensor id 1 fills the CPU temperature and id 6 the GPU temperature, rather than becoming
    // entries in temps. Id 9 at item 5 is the third sensor, which gives "Sensor 3".
    EXPECT_TRUE(r.hasGpuTemp);
    EXPECT_EQ(r.gpuTemp, 60);
    ASSERT_EQ(r.temps.size(), 1u);  // ids 1 and 6 never appear here; 126 degrees is dropped
    EXPECT_EQ(r.temps[0].name, "Sensor 3");
    EXPECT_EQ(r.temps[0].value, 45);

    // A count of 9 in either byte, and either all-ones failure value, is refused after the single
    // count call, so no item is queried.
    for (int64_t counts : {int64_t(0x0009), int64_t(0x0900), int64_t(0xFFFFFFFE), int64_t(0xFFFFFFFF)}) {
        FakeCalls bad;
        thermal(bad, 2, counts);
        Reading none;
        EXPECT_FALSE(readDell(bad.call(), none)) << std::hex << counts;
        EXPECT_EQ(bad.calls.size(), 1u);
    }
    // With no count answer, the reader returns false.
    FakeCalls silent;
    Reading none;
    EXPECT_FALSE(readDell(silent.call(), none));
    // 8 fans and 8 sensors are accepted, and the read is true even though every item query then
    // fails.
    FakeCalls eight;
    thermal(eight, 2, 0x0808);
    EXPECT_TRUE(readDell(eight.call(), none));
}

// gbMethods picks the method to call. If any method has an id, only one with id 293 and a nonempty
// first in-parameter qualifies, and among those the last is taken. If none has an id, the first
// method with an in-parameter is taken.
TEST_F(Language, GigabyteMethodChoiceAndTemperatures) {
    struct Case {
        const char* name;
        std::vector<MethodInfo> methods;
        bool found;
        const wchar_t* chosen;
    } cases[] = {
        {"id 293 wins among ids", {{L"a", L"x", true, 1}, {L"b", L"", true, 293}, {L"c", L"y", true, 293}}, true, L"c"},
        {"ids but none 293 with input", {{L"a", L"x", true, 1}, {L"b", L"", true, 293}}, false, L""},
        {"no id: the first with input", {{L"a", L"", false, 0}, {L"b", L"x", false, 0}, {L"c", L"y", false, 0}},
         true, L"b"},
        {"no method with input", {{L"a", L"", false, 0}}, false, L""},
        {"none", {}, false, L""},
    };
    // chosen is compared only when a method was found.
    for (const Case& c : cases) {
        MethodInfo chosen;
        EXPECT_EQ(gbMethods(c.methods, chosen), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(chosen.name, c.chosen) << c.name;
        }
    }

    // gbTemp keeps the answer's low byte and accepts 1 to 125 degrees. 300 gives 44. 0x1FF gives
    // 0xFF and 0x180 gives 0x80, both refused, as are 0 and 126.
    struct Temp {
        int64_t answer;
        bool ok;
        double celsius;
    } temps[] = {{300, true, 44}, {0x1FF, false, 0}, {0xFF, false, 0}, {0, false, 0},
                 {125, true, 125}, {126, false, 0}, {1, true, 1},     {0x180, false, 0}};
    for (const Temp& t : temps) {
        double celsius = -1;
        EXPECT_EQ(gbTemp(t.answer, celsius), t.ok) << t.answer;
        if (t.ok) {
            EXPECT_EQ(celsius, t.celsius) << t.answer;
        }
    }

    setLanguage(1, false);
    FakeCalls fake;
    // Index 0's 0xFF and index 1's 0 are dropped. Indices 3 and 4 have no answer, so their calls
    // fail.
    fake.answers = {{{L"GetTemp", 0}, 0xFF}, {{L"GetTemp", 1}, 0}, {{L"GetTemp", 2}, 0x3C}, {{L"GetTemp", 5}, 300}};
    Reading r;
    // The method is handed in directly here. Its first in-parameter name is what the calls must
    // pass, which call 0 checks.
    EXPECT_TRUE(readGigabyte(fake.call(), {L"GetTemp", L"Index", true, 293}, r));
    // Six indices, 0 to 5, are asked whatever each one answers.
    EXPECT_EQ(fake.values(), (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(fake.calls[0].in, L"Index");
    ASSERT_EQ(r.temps.size(), 2u);
    // Names count from 1, so index 2 becomes "Temp 3" with 0x3C = 60, and index 5 becomes "Temp 6"
    // with 300 → 44.
    EXPECT_EQ(r.temps[0].name, "Temp 3");
    EXPECT_EQ(r.temps[0].value, 60);
    EXPECT_EQ(r.temps[1].name, "Temp 6");
    EXPECT_EQ(r.temps[1].value, 44);
    FakeCalls dropped;
    dropped.answers = {{{L"GetTemp", 0}, 0xFF}, {{L"GetTemp", 1}, 0}};
    Reading none;
    // False when no temperature survives the checks, even though calls were answered.
    EXPECT_FALSE(readGigabyte(dropped.call(), {L"GetTemp", L"Index", false, 0}, none));
}

// --- the reading as snapshot data --------------------------------------------------------------------

Reading lenovoReading() {
    // A reading with both temperatures and two fans, so that mergeOemReading produces all three
    // hardware entries.
    Reading r;
    r.key = "lenovo";
    r.displayName = "Lenovo Legion";
    r.hasCpuTemp = r.hasGpuTemp = true;
    r.cpuTemp = 62;
    r.gpuTemp = 55;
    r.fans = {{"CPU fan", 2100}, {"GPU fan", 1900}};
    return r;
}

// mergeOemReading turns a reading into snapshot entries. There is one hardware entry per part
// (CPU, EC for fans, GPU), in that order, each named in the current language. Sensors come as CPU
// temperature, fans, then GPU temperature. A sensor id is the hardware id plus "/Type/" plus the
// sensor name.
TEST_F(Language, OemEntriesInEachLanguage) {
    struct Expected {
        const char* cpu;
        const char* ec;
        const char* gpu;
        const char* cpuTemp;
        const char* gpuTemp;
    } languages[] = {
        {"CPU（Lenovo Legion ACPI-WMI）", "Lenovo Legion EC（ACPI-WMI）", "GPU（Lenovo Legion ACPI-WMI）", "CPU 溫度",
         "GPU 溫度"},
        {"CPU (Lenovo Legion ACPI-WMI)", "Lenovo Legion EC (ACPI-WMI)", "GPU (Lenovo Legion ACPI-WMI)",
         "CPU temperature", "GPU temperature"},
        {"CPU（Lenovo Legion ACPI-WMI）", "Lenovo Legion EC（ACPI-WMI）", "GPU（Lenovo Legion ACPI-WMI）", "CPU 温度",
         "GPU 温度"},
    };
    // Languages 0 and 2 write the hardware names with full-width parentheses, and language 1 with
    // ASCII ones.
    for (int language = 0; language < 3; ++language) {
        setLanguage(language, false);
        const Expected& e = languages[language];
        // An empty covered map means no category is taken yet, so every part of the reading is
        // emitted.
        sensors::Partial p = mergeOemReading(lenovoReading(), {});
        ASSERT_EQ(p.hardware.size(), 3u);
        const sensors::Hardware hardware[] = {{"/oem/lenovo/cpu", "Cpu", e.cpu, ""},
                                              {"/oem/lenovo/ec", "EmbeddedController", e.ec, ""},
                                              {"/oem/lenovo/gpu", "Gpu", e.gpu, ""}};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(p.hardware[i].Identifier, hardware[i].Identifier);
            EXPECT_EQ(p.hardware[i].HardwareType, hardware[i].HardwareType);
            EXPECT_EQ(p.hardware[i].Name, hardware[i].Name) << languageCode();
            EXPECT_EQ(p.hardware[i].Parent, "");
        }
        ASSERT_EQ(p.sensors.size(), 4u);
        const struct {
            std::string name, parent, type, id;
            double value;
        } sensors[] = {
            {e.cpuTemp, "/oem/lenovo/cpu", "Temperature", std::string("/oem/lenovo/cpu/Temperature/") + e.cpuTemp, 62},
            {"CPU fan", "/oem/lenovo/ec", "Fan", "/oem/lenovo/ec/Fan/CPU fan", 2100},
            {"GPU fan", "/oem/lenovo/ec", "Fan", "/oem/lenovo/ec/Fan/GPU fan", 1900},
            {e.gpuTemp, "/oem/lenovo/gpu", "Temperature", std::string("/oem/lenovo/gpu/Temperature/") + e.gpuTemp, 55},
        };
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(p.sensors[i].Name, sensors[i].name) << languageCode();
            EXPECT_EQ(p.sensors[i].Parent, sensors[i].parent);
            EXPECT_EQ(p.sensors[i].SensorType, sensors[i].type);
            EXPECT_EQ(p.sensors[i].Identifier, sensors[i].id);
            EXPECT_TRUE(p.sensors[i].hasValue);
            EXPECT_EQ(p.sensors[i].Value, sensors[i].value);
        }
        // Fans mark "board" as covered, and the temperatures mark "cpu" and "gpu".
        EXPECT_EQ(p.covered, (sensors::Covered{{"board", true}, {"cpu", true}, {"gpu", true}}));
    }
}

// Coverage passed in suppresses the categories already filled elsewhere, and the result's covered
// lists only what this reading added.
TEST_F(Language, OemCoverageRows) {
    setLanguage(1, false);
    Reading hp;
    hp.key = "hp";
    hp.displayName = "HP OMEN / Victus";
    hp.fans = {{"Fan 1", 2100}};
    // Fans alone give just the EC hardware, named after displayName.
    sensors::Partial ec = mergeOemReading(hp, {});
    ASSERT_EQ(ec.hardware.size(), 1u);
    EXPECT_EQ(ec.hardware[0].Identifier, "/oem/hp/ec");
    EXPECT_EQ(ec.hardware[0].Name, "HP OMEN / Victus EC (ACPI-WMI)");

    // Fans only with "board" covered: nothing at all.
    sensors::Partial none = mergeOemReading(hp, {{"board", true}});
    // With "board" covered and only fans in the reading, nothing remains, including coverage.
    EXPECT_TRUE(none.hardware.empty());
    EXPECT_TRUE(none.sensors.empty());
    EXPECT_TRUE(none.covered.empty());

    // A CPU temperature alone: one hardware with one sensor; a category is set only by its own row.
    Reading cpu;
    cpu.key = "asus";
    cpu.displayName = "ASUS";
    cpu.hasCpuTemp = true;
    cpu.cpuTemp = 70;
    // "gpu" is covered, but the reading has no GPU temperature anyway. The result's covered holds
    // only "cpu", not the "gpu" that was passed in.
    sensors::Partial one = mergeOemReading(cpu, {{"gpu", true}});
    ASSERT_EQ(one.hardware.size(), 1u);
    EXPECT_EQ(one.hardware[0].Identifier, "/oem/asus/cpu");
    ASSERT_EQ(one.sensors.size(), 1u);
    EXPECT_EQ(one.sensors[0].Identifier, "/oem/asus/cpu/Temperature/CPU temperature");
    EXPECT_EQ(one.covered, (sensors::Covered{{"cpu", true}}));

    // Every category covered: nothing.
    Reading all = lenovoReading();
    // Each part of the full reading is covered, so no hardware is emitted.
    EXPECT_TRUE(mergeOemReading(all, {{"cpu", true}, {"board", true}, {"gpu", true}}).hardware.empty());
}

// --- the method layer against Wine's StdRegProv ------------------------------------------------------

constexpr int64_t kHkeyCurrentUser = 0x80000001;
// These match the predefined HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE handle values, and are
// passed to StdRegProv as the hDefKey integer.
constexpr int64_t kHkeyLocalMachine = 0x80000002;

// Fixture that connects to root\default and binds StdRegProv before each test. A failed connection
// or bind stops the test in SetUp.
class StdRegProv : public ::testing::Test {
protected:
    void SetUp() override {
        services_ = sensors::connectWmi(L"root\\default");
        ASSERT_TRUE(services_);
        ASSERT_TRUE(bindClass(services_.get(), L"StdRegProv", bound_));
    }
    ComPtr<IWbemServices> services_;
    BoundClass bound_;
};

// callMethod1 fills one integer in-parameter, executes the method on the bound instance and reads
// one integer out. EnumKey on HKLM returns 0.
TEST_F(StdRegProv, BindsAndCallsOneIntegerMethod) {
    EXPECT_EQ(bound_.className, L"StdRegProv");
    // Binding records the class name, an instance path to call on and the class object.
    EXPECT_FALSE(bound_.instancePath.empty());
    EXPECT_TRUE(bound_.classObject);

    int64_t returned = -1;
    EXPECT_TRUE(callMethod1(bound_, L"EnumKey", L"hDefKey", kHkeyLocalMachine, L"ReturnValue", returned));
    EXPECT_EQ(returned, 0);
    // Unknown names fall back to the first non-system property (hDefKey in, ReturnValue out).
    returned = -1;
    EXPECT_TRUE(callMethod1(bound_, L"EnumKey", L"NoSuchParameter", kHkeyLocalMachine, L"NoSuchAnswer", returned));
    EXPECT_EQ(returned, 0);
    // An unknown method fails, rather than falling back like unknown parameter names.
    EXPECT_FALSE(callMethod1(bound_, L"NoSuchMethod", L"hDefKey", kHkeyLocalMachine, L"ReturnValue", returned));
}

TEST_F(StdRegProv, ParameterObjects) {
    ComPtr<IWbemClassObject> in;
    ASSERT_TRUE(getMethodIn(bound_, L"EnumKey", in));
    ASSERT_TRUE(in);
    // The in-parameter object lists EnumKey's parameters in declaration order.
    EXPECT_EQ(propertyNames(in.get()), (std::vector<std::wstring>{L"hDefKey", L"sSubKeyName"}));
    std::wstring name;
    EXPECT_TRUE(findProperty(in.get(), L"sSubKeyName", name));
    EXPECT_EQ(name, L"sSubKeyName");
    // An empty name finds the first non-system property.
    EXPECT_TRUE(findProperty(in.get(), L"", name));
    EXPECT_EQ(name, L"hDefKey");

    // A string property takes the decimal text; hDefKey (sint32 here, uint32 on Windows) an integer.
    ASSERT_TRUE(putInt(in.get(), L"sSubKeyName", 42));
    Variant text;
    // The value is read back directly to see the VARIANT type that putInt chose.
    ASSERT_TRUE(SUCCEEDED(in->Get(L"sSubKeyName", 0, text.put(), nullptr, nullptr)));
    ASSERT_EQ(text.get().vt, VT_BSTR);
    EXPECT_STREQ(text.get().bstrVal, L"42");
    ASSERT_TRUE(putInt(in.get(), L"hDefKey", kHkeyCurrentUser));
    int64_t value = 0;
    EXPECT_TRUE(getInt(in.get(), L"hDefKey", value));
    // Under Wine, hDefKey is sint32, so 0x80000001 may come back as a negative int64. Casting to
    // uint32 compares the bits.
    EXPECT_EQ(static_cast<uint32_t>(value), 0x80000001u);

    ComPtr<IWbemClassObject> missing;
    EXPECT_FALSE(getMethodIn(bound_, L"NoSuchMethod", missing));
    ComPtr<IWbemClassObject> spawned;
    // spawnClass gives a fresh instance of a class that exists, and fails for one that does not.
    EXPECT_TRUE(spawnClass(services_.get(), L"StdRegProv", spawned));
    EXPECT_FALSE(spawnClass(services_.get(), L"NoSuchClassAnywhere", spawned));
}

// Wine's StdRegProv has no GetBinaryValue; EnumValues answers the value types as an array of sint32,
// which comes back one low byte per element.
TEST_F(StdRegProv, ArraysComeBackAsLowBytes) {
    // The process id in the key keeps parallel test processes apart.
    const std::wstring subkey = L"Software\\RoZaruzeTests\\oem-" + std::to_wstring(GetCurrentProcessId());
    // Removes a key left behind by an earlier aborted run, so that the value list holds exactly
    // the four values set below.
    RegDeleteTreeW(HKEY_CURRENT_USER, subkey.c_str());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const BYTE bytes[] = {0x00, 0x7F, 0x80, 0xFF};
    // Four bytes cover L"x" and its terminator, two UTF-16 units.
    EXPECT_EQ(RegSetValueExW(key, L"text", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, L"blob", 0, REG_BINARY, bytes, sizeof bytes), ERROR_SUCCESS);
    // REG_DWORD takes the first four bytes of the same array.
    EXPECT_EQ(RegSetValueExW(key, L"number", 0, REG_DWORD, bytes, 4), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, L"odd", 0, 0x10B, bytes, sizeof bytes), ERROR_SUCCESS);  // a type above 255
    RegCloseKey(key);

    ComPtr<IWbemClassObject> in, out;
    // EnumValues is called through execMethod with a hand-filled in-parameter object instead of
    // callMethod1, since it needs a string parameter as well.
    ASSERT_TRUE(getMethodIn(bound_, L"EnumValues", in));
    ASSERT_TRUE(putInt(in.get(), L"hDefKey", kHkeyCurrentUser));
    Variant name = fakewmi::textVariant(subkey.c_str());
    ASSERT_TRUE(SUCCEEDED(in->Put(L"sSubKeyName", 0, const_cast<VARIANT*>(&name.get()), 0)));
    ASSERT_TRUE(execMethod(bound_, L"EnumValues", in.get(), out));
    int64_t returned = -1;
    EXPECT_TRUE(getInt(out.get(), L"ReturnValue", returned));
    EXPECT_EQ(returned, 0);
    // Prefilled with {9, 9} to show that getBytes replaces the list rather than appending to it.
    std::vector<uint8_t> types = {9, 9};
    EXPECT_TRUE(getBytes(out.get(), L"Types", types));
    std::sort(types.begin(), types.end());  // in the registry's order of the values
    // The type 0x10B comes back as its low byte 0x0B.
    EXPECT_EQ(types, (std::vector<uint8_t>{REG_SZ, REG_BINARY, REG_DWORD, 0x0B}));
    // Arrays of texts and properties that are no arrays fail and leave the list empty.
    EXPECT_FALSE(getBytes(out.get(), L"sNames", types));
    EXPECT_TRUE(types.empty());
    types = {1};
    // The list was refilled before this call, so its emptiness shows that this failure also clears
    // it.
    EXPECT_FALSE(getBytes(out.get(), L"ReturnValue", types));
    EXPECT_TRUE(types.empty());

    // Deletes the test's key whether or not the checks passed.
    RegDeleteTreeW(HKEY_CURRENT_USER, subkey.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\RoZaruzeTests");  // only when no other test holds a key
}

// Under Wine's root\WMI, the makers' classes have no instance and fail to bind, the same as a
// class that does not exist. MSSMBios_RawSMBiosTables has an instance and binds.
TEST(OemWmi, ClassesWithoutInstancesDoNotBind) {
    ComPtr<IWbemServices> services = sensors::connectWmi(L"root\\WMI");
    ASSERT_TRUE(services);
    for (const wchar_t* name : {L"ASUSHW", L"AsusAtkWmi_WMNB", L"NoSuchClassAnywhere"}) {
        BoundClass bound;
        EXPECT_FALSE(bindClass(services.get(), name, bound)) << toUtf8(name);
    }
    BoundClass smbios;
    EXPECT_TRUE(bindClass(services.get(), L"MSSMBios_RawSMBiosTables", smbios));
}

// getBytes is expected to accept arrays of 8-, 16- and 32-bit integers and of VARIANTs, taking
// each element's low byte. Floating and text arrays fail and leave the list empty.
TEST(OemWmi, BytesOfEveryArrayType) {
    ComPtr<ClassObject> object = ClassObject::make();
    object->property(L"a", CIM_UINT8 | CIM_FLAG_ARRAY);
    // A uint8 array written with putBytes reads back unchanged.
    ASSERT_TRUE(putBytes(object.get(), L"a", {1, 2, 255}));
    std::vector<uint8_t> out;
    ASSERT_TRUE(getBytes(object.get(), L"a", out));
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 255}));

    struct Case {
        VARTYPE type;
        bool ok;
    } cases[] = {{VT_I1, true}, {VT_UI1, true}, {VT_I2, true}, {VT_UI2, true},  {VT_I4, true},
                 {VT_UI4, true}, {VT_VARIANT, true}, {VT_R8, false}, {VT_BSTR, false}};
    for (const Case& c : cases) {
        SAFEARRAY* array = SafeArrayCreateVector(c.type, 1, 2);  // bounds 1 and 2
        ASSERT_TRUE(array);
        // The indices run from 1 to 2 to match the array's lower bound of 1.
        for (LONG i = 1; i <= 2; ++i) {
            if (c.type == VT_VARIANT) {
                Variant element = fakewmi::intVariant(VT_I4, 0x1234 + i);
                // A VARIANT array gets VT_I4 elements, 0x1235 and 0x1236.
                SafeArrayPutElement(array, &i, const_cast<VARIANT*>(&element.get()));
            } else if (c.type == VT_BSTR) {
                // A text element "1" is not taken as a number: BSTR arrays are expected to fail.
                Bstr element(L"1");
                SafeArrayPutElement(array, &i, element.get());
            } else {
                // SafeArrayPutElement copies as many bytes as the element type holds from this
                // int64, which on little-endian Windows are its low bytes. The stored values are
                // therefore 0x1235 and 0x1236.
                int64_t element = 0x1234 + i;
                SafeArrayPutElement(array, &i, &element);
            }
        }
        Variant value;
        VARIANT* slot = value.put();
        slot->vt = VT_ARRAY | c.type;
        slot->parray = array;
        // Replaces the stored value of property "a" directly, keeping its declared CIM type.
        object->properties[0].value = std::make_shared<Variant>(std::move(value));
        // Prefilled so that a failing case must clear it.
        out = {7};
        EXPECT_EQ(getBytes(object.get(), L"a", out), c.ok) << c.type;
        if (c.ok) {
            EXPECT_EQ(out, (std::vector<uint8_t>{0x35, 0x36})) << c.type;  // the low byte of each element
        } else {
            EXPECT_TRUE(out.empty()) << c.type;
        }
    }
}

// putInt chooses the VARIANT by the property's CIM type. 64-bit integers and strings get decimal
// text, and every other known type gets VT_I4 holding the low 32 bits.
TEST(OemWmi, PutIntFollowsTheCimType) {
    ComPtr<ClassObject> object = ClassObject::make();
    // property returns the object, so the calls chain.
    object->property(L"s64", CIM_SINT64).property(L"u64", CIM_UINT64).property(L"text", CIM_STRING);
    object->property(L"u32", CIM_UINT32).property(L"u8", CIM_UINT8).property(L"flag", CIM_BOOLEAN);
    for (const wchar_t* name : {L"s64", L"u64", L"text"}) {
        ASSERT_TRUE(putInt(object.get(), name, -7));
        Variant v;
        object->Get(name, 0, v.put(), nullptr, nullptr);
        ASSERT_EQ(v.get().vt, VT_BSTR) << toUtf8(name);
        EXPECT_STREQ(v.get().bstrVal, L"-7");
    }
    // 0x1FFFFFFFF keeps 0xFFFFFFFF in 32 bits, which VT_I4 holds as -1. uint8 and boolean are
    // treated the same way.
    for (const wchar_t* name : {L"u32", L"u8", L"flag"}) {
        ASSERT_TRUE(putInt(object.get(), name, 0x1FFFFFFFF));
        Variant v;
        object->Get(name, 0, v.put(), nullptr, nullptr);
        ASSERT_EQ(v.get().vt, VT_I4) << toUtf8(name);
        EXPECT_EQ(v.get().lVal, -1);  // the low 32 bits
    }
    // A property whose type cannot be read gets the 32-bit integer too (and the stand-in refuses it).
    EXPECT_FALSE(putInt(object.get(), L"missing", 1));

    // An object with no properties has no first property to fall back on.
    ComPtr<ClassObject> empty = ClassObject::make();
    std::wstring name;
    EXPECT_FALSE(findProperty(empty.get(), L"", name));
}

// --- the interface scan on stand-in class objects ----------------------------------------------------

TEST(OemScan, MethodsTypesAndIds) {
    using fakewmi::signature;
    // scanClass reports a class with at least one method. For each method it gives the name, in-
    // and out-parameters as "name type" and, when present, the method id.
    ComPtr<ClassObject> cls = ClassObject::make();
    // WMBD has an array in-parameter, an integer in-parameter and id 293, which makes it the
    // choice for gbMethods below.
    cls->method(L"WMBD", signature({{L"InData", CIM_UINT8 | CIM_FLAG_ARRAY}, {L"Index", CIM_UINT32}}),
                signature({{L"OutData", CIM_UINT8 | CIM_FLAG_ARRAY}}), 293);
    cls->method(L"Quiet", {}, {});
    // Mixed covers the CIM types that have a printed name and several that do not.
    cls->method(L"Mixed",
                signature({{L"a", CIM_SINT8},
                           {L"b", CIM_SINT16},
                           {L"c", CIM_SINT64},
                           {L"d", CIM_UINT16},
                           {L"e", CIM_UINT64},
                           {L"f", CIM_STRING | CIM_FLAG_ARRAY},
                           {L"g", CIM_BOOLEAN},
                           {L"h", CIM_OBJECT},
                           {L"i", CIM_REAL64},
                           {L"j", CIM_DATETIME},
                           {L"k", CIM_REFERENCE},
                           {L"l", CIM_CHAR16 | CIM_FLAG_ARRAY}}),
                signature({}), 7);
    std::vector<WmiInterface> found;
    // The arguments are the class object, the GUID text and the class name to report.
    scanClass(cls.get(), L"abc", L"GB_WMI", found);
    // The fake counts qualifier reads made while a method enumeration is open, and the scan makes
    // none.
    EXPECT_EQ(cls->qualifierReadsDuringEnumeration, 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].className, "GB_WMI");
    EXPECT_EQ(found[0].guid, "abc");
    ASSERT_EQ(found[0].methods.size(), 3u);
    const WmiMethod& m = found[0].methods[0];
    EXPECT_EQ(m.name, "WMBD");
    EXPECT_EQ(m.in, (std::vector<std::string>{"InData uint8[]", "Index uint32"}));
    EXPECT_EQ(m.out, (std::vector<std::string>{"OutData uint8[]"}));
    EXPECT_TRUE(m.hasId);
    EXPECT_EQ(m.wmiMethodId, 293);
    EXPECT_FALSE(found[0].methods[1].hasId);
    EXPECT_TRUE(found[0].methods[1].in.empty() && found[0].methods[1].out.empty());
    // real64, datetime, reference and char16 print as "?". An array still appends "[]", as in "l
    // ?[]".
    EXPECT_EQ(found[0].methods[2].in,
              (std::vector<std::string>{"a sint8", "b sint16", "c sint64", "d uint16", "e uint64", "f string[]",
                                        "g boolean", "h object", "i ?", "j ?", "k ?", "l ?[]"}));
    EXPECT_TRUE(found[0].methods[2].out.empty());

    // The GIGABYTE reader's view of the same class.
    std::vector<MethodInfo> methods = listMethods(cls.get());
    EXPECT_EQ(cls->qualifierReadsDuringEnumeration, 0);
    ASSERT_EQ(methods.size(), 3u);
    // firstIn is the name of the method's first in-parameter, and it is empty for a method without
    // one.
    EXPECT_EQ(methods[0].firstIn, L"InData");
    EXPECT_TRUE(methods[0].hasId);
    EXPECT_TRUE(methods[1].firstIn.empty());
    MethodInfo chosen;
    // WMBD is chosen because it has id 293 and an in-parameter.
    ASSERT_TRUE(gbMethods(methods, chosen));
    EXPECT_EQ(chosen.name, L"WMBD");
}

TEST(OemScan, SystemPrefixesAndClassesWithoutMethods) {
    // Each of these has a method with a parameter and is still skipped, by its name's prefix
    // alone.
    const wchar_t* skipped[] = {L"MSI_ACPI", L"MSAcpi_ThermalZone", L"WmiMonitorID", L"KernelTrace", L"ProcessorX",
                                L"IdleY", L"NtZ", L"PowerW", L"SystemV", L"HdU"};
    for (const wchar_t* name : skipped) {
        ComPtr<ClassObject> cls = ClassObject::make();
        cls->method(L"M", fakewmi::signature({{L"x", CIM_UINT32}}), {});
        std::vector<WmiInterface> found;
        scanClass(cls.get(), L"g", name, found);
        EXPECT_TRUE(found.empty()) << toUtf8(name);
    }
    // The prefix match is case-sensitive: "msi_lower" and "WMI_upper" are kept, while "MSI_ACPI"
    // and "WmiMonitorID" are skipped. "Ms" is too short to match.
    const wchar_t* kept[] = {L"msi_lower", L"Ms", L"ASUSHW", L"WMI_upper", L"hpqBIntM"};
    for (const wchar_t* name : kept) {
        ComPtr<ClassObject> cls = ClassObject::make();
        // A method without parameters is enough to report a class.
        cls->method(L"M", {}, {});
        std::vector<WmiInterface> found;
        scanClass(cls.get(), L"g", name, found);
        EXPECT_EQ(found.size(), 1u) << toUtf8(name);
    }
    // A class with no methods is not reported.
    ComPtr<ClassObject> empty = ClassObject::make();
    std::vector<WmiInterface> found;
    scanClass(empty.get(), L"g", L"NoMethods", found);
    EXPECT_TRUE(found.empty());
}

TEST(OemScan, GuidClassesFromTheMetadata) {
    // Builds a class object with an optional name and an optional text GUID qualifier.
    auto cls = [](const wchar_t* name, const wchar_t* guid) {
        ComPtr<ClassObject> c = ClassObject::make();
        if (name) c->className(name);
        if (guid) c->guid(guid);
        return c;
    };
    // The enumeration hands out objects in batches and records each requested batch size.
    ComPtr<fakewmi::ClassEnum> classes = fakewmi::ClassEnum::make();
    classes->objects.push_back(cls(L"NoGuid", nullptr));
    // Class names are trimmed. GUIDs are trimmed, lose their braces and are lowercased, so "
    // {ABC-1} " becomes "abc-1".
    classes->objects.push_back(cls(L"First  ", L" {ABC-1} "));
    classes->objects.push_back(cls(L"Second", L"abc-1"));  // same GUID: the first keeps it
    classes->objects.push_back(cls(nullptr, L"def-2"));   // no class name
    classes->objects.push_back(cls(L"   ", L"def-3"));     // blank class name
    classes->objects.push_back(cls(L"NoGuidText", L"{}"));  // empty after normalising
    // A GUID qualifier that is an integer rather than text gives no entry.
    ComPtr<ClassObject> numeric = cls(L"NumericGuid", nullptr);
    numeric->qualifiers[L"guid"] = std::make_shared<Variant>(fakewmi::intVariant(VT_I4, 5));
    classes->objects.push_back(std::move(numeric));
    // Seventy more classes push the count past one batch of 64.
    for (int i = 0; i < 70; ++i)
        classes->objects.push_back(cls((L"Bulk" + std::to_wstring(i)).c_str(), (L"bulk-" + std::to_wstring(i)).c_str()));

    std::map<std::wstring, std::wstring> map;
    collectGuidClasses(classes.get(), map);
    // The 70 bulk classes plus "First" give 71. The duplicate GUID, the missing and blank names,
    // "{}" and the numeric GUID add nothing.
    EXPECT_EQ(map.size(), 71u);
    EXPECT_EQ(map[L"abc-1"], L"First");
    EXPECT_EQ(map[L"bulk-69"], L"Bulk69");
    EXPECT_EQ(classes->requests, (std::vector<ULONG>{64, 64}));  // 77 classes: 64, then the last 13

    // A failing fetch ends the walk with what was read.
    ComPtr<fakewmi::ClassEnum> failing = fakewmi::ClassEnum::make();
    for (int i = 0; i < 70; ++i)
        failing->objects.push_back(cls((L"C" + std::to_wstring(i)).c_str(), (L"g-" + std::to_wstring(i)).c_str()));
    // Every fetch after the first 64 objects fails.
    failing->failAfter = 64;
    std::map<std::wstring, std::wstring> partial;
    collectGuidClasses(failing.get(), partial);
    // The 64 classes read before the failure stay in the map.
    EXPECT_EQ(partial.size(), 64u);
    EXPECT_EQ(failing->requests.size(), 2u);

    // An empty enumeration asks once.
    ComPtr<fakewmi::ClassEnum> none = fakewmi::ClassEnum::make();
    // With nothing to enumerate, the first request returns empty and ends the walk.
    std::map<std::wstring, std::wstring> nothing;
    collectGuidClasses(none.get(), nothing);
    EXPECT_TRUE(nothing.empty());
    EXPECT_EQ(none->requests.size(), 1u);
}

// scanReportText writes the interfaces as indented JSON followed by the chip id text. Interfaces
// are sorted by class name in byte order, so "B" comes before "a" and "a" before "b".
TEST(OemScan, ReportText) {
    auto iface = [](const char* name) {
        WmiInterface i;
        i.className = name;
        i.guid = std::string("guid-") + name;
        return i;
    };
    // The list is given out of order to check the sorting.
    std::vector<WmiInterface> list = {iface("b"), iface("B"), iface("a")};
    // Fields are name, in, out, hasId and the id.
    list[0].methods.push_back({"M1", {"InData uint8[]"}, {"OutData uint32"}, true, 293});
    list[1].methods.push_back({"", {}, {}, false, 0});
    list[2].methods.push_back({"Get", {}, {"ReturnValue uint32"}, false, 0});
    list[2].methods.push_back({"Set", {"v sint64"}, {}, true, -1});

    // A method shows "wmi_method_id" only when hasId is set, even for -1. "in" and "out" are left
    // out when empty, and the keys go name, id, in, out.
    const std::string expected =
        "{\n"
        "  \"count\": 3,\n"
        "  \"interfaces\": [\n"
        "    {\n"
        "      \"class\": \"B\",\n"
        "      \"guid\": \"guid-B\",\n"
        "      \"methods\": [\n"
        "        {\n"
        "          \"name\": \"\"\n"
        "        }\n"
        "      ]\n"
        "    },\n"
        "    {\n"
        "      \"class\": \"a\",\n"
        "      \"guid\": \"guid-a\",\n"
        "      \"methods\": [\n"
        "        {\n"
        "          \"name\": \"Get\",\n"
        "          \"out\": [\n"
        "            \"ReturnValue uint32\"\n"
        "          ]\n"
        "        },\n"
        "        {\n"
        "          \"name\": \"Set\",\n"
        "          \"wmi_method_id\": -1,\n"
        "          \"in\": [\n"
        "            \"v sint64\"\n"
        "          ]\n"
        "        }\n"
        "      ]\n"
        "    },\n"
        "    {\n"
        "      \"class\": \"b\",\n"
        "      \"guid\": \"guid-b\",\n"
        "      \"methods\": [\n"
        "        {\n"
        "          \"name\": \"M1\",\n"
        "          \"wmi_method_id\": 293,\n"
        "          \"in\": [\n"
        "            \"InData uint8[]\"\n"
        "          ],\n"
        "          \"out\": [\n"
        "            \"OutData uint32\"\n"
        "          ]\n"
        "        }\n"
        "      ]\n"
        "    }\n"
        "  ],\n"
        "  \"asushw_chip_generic\": \"0xD42B\"\n"
        "}";
    // Register 0x20 gives the first byte of the id and the other read gives the second. 0x1D4
    // keeps only D4, and 0x2B gives 2B, so the id is 0xD42B.
    auto registers = [](int index, int64_t& value) {
        value = index == 0x20 ? 0x1D4 : 0x2B;  // only the low byte counts
        return true;
    };
    EXPECT_EQ(scanReportText(list, chipIdText(registers)), expected);

    // An empty register callable gives a fixed text rather than a number.
    EXPECT_EQ(chipIdText({}), "（沒有 ASUSHW）");
    // Only register 0x20 reads successfully, so the result is the failure text: both reads must
    // succeed.
    EXPECT_EQ(chipIdText([](int index, int64_t& value) {
                  value = 0xD4;
                  return index == 0x20;
              }),
              "（讀取失敗）");
    // Each byte is printed as two upper-case hex digits, zero-padded, so 5 and 5 give "0x0505".
    EXPECT_EQ(chipIdText([](int, int64_t& value) {
                  value = 5;
                  return true;
              }),
              "0x0505");
}

// Under Wine the scan finds nothing, so the interfaces array prints as [] on one line.
TEST(OemScan, ReportUnderWine) {
    // Wine has no class metadata and no ASUSHW instance.
    EXPECT_EQ(WmiScanReport(), "{\n  \"count\": 0,\n  \"interfaces\": [],\n  \"asushw_chip_generic\": \"（沒有 ASUSHW）\"\n}");
}

// --- the gate -----------------------------------------------------------------------------------------

// --- the readers over a bound class, against a fake root\WMI ---------------------------------------------

using fakewmi::Services;
using Call = Services::Call;

// One maker's class in a fake namespace: its definition, one instance, and every call it was asked.
struct FakeMaker {
    // The fake namespace that the maker's class is bound and called through. It records each call
    // and write.
    ComPtr<Services> services = Services::make();
    // The class definition: its methods and their signatures, which each test adds.
    ComPtr<ClassObject> definition = ClassObject::make();
    std::wstring className;
    // The instance path that the fake instance reports through __PATH and that every call must
    // target.
    std::wstring path;

    // Registers the definition under the class name. It adds one instance to the rows answered for
    // "SELECT * FROM <class>", which is what binding finds.
    explicit FakeMaker(const wchar_t* name) : className(name) {
        definition->className(name);
        path = L"\\\\.\\root\\WMI:" + className + L".InstanceName=\"ACPI\\\\PNP0C14\\\\0_0\"";
        ComPtr<ClassObject> instance = ClassObject::make();
        instance->system[L"__PATH"] = std::make_shared<Variant>(fakewmi::textVariant(path.c_str()));
        services->classes[className] = fakewmi::share(definition);
        services->rows[L"SELECT * FROM " + className].push_back(std::move(instance));
    }

    // "method param=value ..." of each call in order, the in-parameters as integers.
    std::vector<std::string> calls() const {
        // Each call becomes one line: its method, then each in-parameter as name=integer, or "?"
        // when the value does not convert.
        std::vector<std::string> out;
        for (const Call& c : services->calls) {
            std::string line = toUtf8(c.method);
            for (const ClassObject::Property& p : c.in) {
                int64_t value = 0;
                line += " " + toUtf8(p.name) + "=" + (variantToInt(p.value->get(), value) ? std::to_string(value) : "?");
            }
            out.push_back(line);
            // Checks that each call targeted the bound instance and not the class.
            EXPECT_EQ(c.path, path) << line;  // every call on the bound instance
        }
        return out;
    }
};

// Builds an out-parameter object holding a single typed property, as a method answer.
ComPtr<ClassObject> outParams(const wchar_t* name, CIMTYPE type, Variant value) {
    ComPtr<ClassObject> out = ClassObject::make();
    out->properties.push_back({name, type, std::make_shared<Variant>(std::move(value))});
    return out;
}

// Converts an in-parameter and fails the test when it is not an integer. The -1 it then returns is
// a marker for that case.
int64_t intOf(const VARIANT& value) {
    int64_t out = -1;
    EXPECT_TRUE(variantToInt(value, out));
    return out;
}

// A VT_I4 VARIANT, the form the fake answers use for uint32 values.
Variant int32(LONG value) { return fakewmi::intVariant(VT_I4, value); }

// Reads through the maker's own reader over the bound class; false when the class does not bind.
template <class Reader>
bool readThrough(FakeMaker& maker, Reader read, Reading& out) {
    // Binding goes through the fake namespace the same way the readers bind on a machine.
    BoundClass bound;
    if (!bindClass(maker.services.get(), maker.className, bound)) return false;
    return read(bound, out);
}

// Only the makers' query methods are ever called, and nothing is written to the namespace.
void expectOnlyReads(const FakeMaker& maker) {
    // Only the query methods are listed. The setters that the fake definitions also declare, such
    // as DEVS, Fan_Set_FullSpeed and SetGamingFanSpeed, would fail this check if a reader called
    // them.
    static const std::set<std::wstring> kReads = {
        L"DSTS", L"Fan_GetCurrentSensorTemperature", L"Fan_GetCurrentFanSpeed", L"GetGamingSysInfo", L"Get_WMI",
        L"Get_Fan", L"hpqBIOSInt128", L"Thermal_Information", L"GetTemperature"};
    for (const Call& c : maker.services->calls) EXPECT_TRUE(kReads.count(c.method)) << toUtf8(c.method);
    // writes counts changes made to the namespace itself, which must stay at zero.
    EXPECT_EQ(maker.services->writes, 0);
}

// The ASUS reader over the bound class. It calls DSTS once per device with Device_ID as a VT_I4,
// and it never calls DEVS.
TEST_F(Language, AsusWrapperReusesOneInParameterObject) {
    setLanguage(1, false);
    FakeMaker asus(L"AsusAtkWmi_WMNB");
    asus.definition->method(L"DSTS", signature({{L"Device_ID", CIM_UINT32}}), signature({{L"device_status", CIM_UINT32}}))
        .method(L"DEVS", signature({{L"Device_ID", CIM_UINT32}, {L"Control_status", CIM_UINT32}}),
                signature({{L"result", CIM_UINT32}}));
    // Device 0x120094 answers 0x10040, which is 64 degrees. 0x110013 answers 0x10015, which is 21
    // × 100 = 2100 rpm. Every other device answers 0xFFFFFFFE, which counts as absent.
    asus.services->answer = [](const Call& c) {
        const std::map<int64_t, LONG> status = {{0x120094, 0x10040}, {0x110013, 0x10015}};
        auto found = status.find(intOf(c[L"Device_ID"]));
        return outParams(L"device_status", CIM_UINT32, int32(found == status.end() ? LONG(0xFFFFFFFE) : found->second));
    };
    Reading r;
    ASSERT_TRUE(readThrough(asus, [](const BoundClass& b, Reading& out) { return readAsus(b, out); }, r));
    // The same five devices in the same order as the callback test, printed in decimal: 1179796 is
    // 0x120094.
    EXPECT_EQ(asus.calls(), (std::vector<std::string>{"DSTS Device_ID=1179796", "DSTS Device_ID=1179799",
                                                       "DSTS Device_ID=1114131", "DSTS Device_ID=1114132",
                                                       "DSTS Device_ID=1114161"}));
    // Device_ID is declared uint32 but goes out as VT_I4, which is what putInt chooses for a
    // 32-bit type.
    for (const Call& c : asus.services->calls) EXPECT_EQ(c[L"Device_ID"].vt, VT_I4);
    EXPECT_TRUE(r.hasCpuTemp);
    EXPECT_EQ(r.cpuTemp, 64);
    EXPECT_FALSE(r.hasGpuTemp);
    ASSERT_EQ(r.fans.size(), 1u);
    EXPECT_EQ(r.fans[0].name, "CPU fan");
    EXPECT_EQ(r.fans[0].value, 2100);
    expectOnlyReads(asus);
}

TEST(OemWrappers, IntegerCallsOfLenovoAcerAndDell) {
    FakeMaker lenovo(L"LENOVO_FAN_METHOD");
    lenovo.definition
        ->method(L"Fan_GetCurrentSensorTemperature", signature({{L"SensorID", CIM_UINT32}}),
                 signature({{L"CurrentSensorTemperature", CIM_UINT32}}))
        .method(L"Fan_GetCurrentFanSpeed", signature({{L"FanID", CIM_UINT32}}), signature({{L"CurrentFanSpeed", CIM_UINT32}}))
        .method(L"Fan_Set_FullSpeed", signature({{L"Status", CIM_UINT32}}), {});
    // Sensor 3 answers 55 and the other sensor 48. Fan 0 answers 2400 and the other fan 2300.
    lenovo.services->answer = [](const Call& c) {
        if (c.method == L"Fan_GetCurrentSensorTemperature")
            return outParams(L"CurrentSensorTemperature", CIM_UINT32, int32(intOf(c[L"SensorID"]) == 3 ? 55 : 48));
        return outParams(L"CurrentFanSpeed", CIM_UINT32, int32(intOf(c[L"FanID"]) == 0 ? 2400 : 2300));
    };
    Reading r;
    ASSERT_TRUE(readThrough(lenovo, [](const BoundClass& b, Reading& out) { return readLenovo(b, out); }, r));
    EXPECT_EQ(lenovo.calls(), (std::vector<std::string>{"Fan_GetCurrentSensorTemperature SensorID=3",
                                                         "Fan_GetCurrentSensorTemperature SensorID=4",
                                                         "Fan_GetCurrentFanSpeed FanID=0", "Fan_GetCurrentFanSpeed FanID=1"}));
    EXPECT_EQ(r.cpuTemp, 55);
    EXPECT_EQ(r.gpuTemp, 48);
    ASSERT_EQ(r.fans.size(), 2u);
    EXPECT_EQ(r.fans[1].value, 2300);
    expectOnlyReads(lenovo);

    // Acer's 64-bit parameters travel as decimal text, both ways.
    FakeMaker acer(L"AcerGamingFunction");
    // Both methods take and give uint64, so putInt sends text and the answers come back as text.
    acer.definition
        ->method(L"GetGamingSysInfo", signature({{L"gmInput", CIM_UINT64}}), signature({{L"gmOutput", CIM_UINT64}}))
        .method(L"SetGamingFanSpeed", signature({{L"gmInput", CIM_UINT64}}), signature({{L"gmOutput", CIM_UINT64}}));
    // An input without an entry gets a null out-object, which makes that call fail.
    acer.services->answer = [](const Call& c) {
        EXPECT_EQ(c[L"gmInput"].vt, VT_BSTR);
        // 100663296 is 6 << 24, the support mask 0b110. 15360 is 60 << 8, which is 60 degrees.
        // 768000 is 3000 << 8, which is 3000 rpm.
        const std::map<int64_t, const wchar_t*> answers = {{0, L"100663296"}, {257, L"15360"}, {513, L"768000"}};
        auto found = answers.find(intOf(c[L"gmInput"]));
        return found == answers.end() ? ComPtr<ClassObject>()
                                      : outParams(L"gmOutput", CIM_UINT64, fakewmi::textVariant(found->second));
    };
    r = Reading();
    ASSERT_TRUE(readThrough(acer, [](const BoundClass& b, Reading& out) { return readAcer(b, out); }, r));
    // With mask 0b110, only the support query and the two CPU queries are made.
    EXPECT_EQ(acer.calls(), (std::vector<std::string>{"GetGamingSysInfo gmInput=0", "GetGamingSysInfo gmInput=257",
                                                       "GetGamingSysInfo gmInput=513"}));
    EXPECT_EQ(r.cpuTemp, 60);  // support mask 0b110: CPU temperature and CPU fan only
    ASSERT_EQ(r.fans.size(), 1u);
    EXPECT_EQ(r.fans[0].value, 3000);
    expectOnlyReads(acer);

    FakeMaker dell(L"AWCCWmiMethodFunction");
    dell.definition->method(L"Thermal_Information", signature({{L"arg", CIM_UINT32}}), signature({{L"argr", CIM_UINT32}}))
        .method(L"Thermal_Control", signature({{L"arg", CIM_UINT32}}), signature({{L"argr", CIM_UINT32}}));
    dell.services->answer = [](const Call& c) {
        // 0x0101 means 1 fan and 1 sensor. Item 0's id 0x32 gives speed 2500 at 0x3205. Item 1's
        // id 1 is the CPU sensor, whose temperature at 0x0104 is 70.
        const std::map<int64_t, LONG> answers = {{2, 0x0101}, {3, 0x32}, {0x3205, 2500}, {0x0103, 1}, {0x0104, 70}};
        auto found = answers.find(intOf(c[L"arg"]));
        return outParams(L"argr", CIM_UINT32, int32(found == answers.end() ? -1 : found->second));
    };
    r = Reading();
    ASSERT_TRUE(readThrough(dell, [](const BoundClass& b, Reading& out) { return readDell(b, out); }, r));
    // 12805 is 0x3205, 259 is 0x0103 and 260 is 0x0104.
    EXPECT_EQ(dell.calls(), (std::vector<std::string>{"Thermal_Information arg=2", "Thermal_Information arg=3",
                                                       "Thermal_Information arg=12805", "Thermal_Information arg=259",
                                                       "Thermal_Information arg=260"}));
    EXPECT_EQ(r.cpuTemp, 70);
    ASSERT_EQ(r.fans.size(), 1u);
    EXPECT_EQ(r.fans[0].value, 2500);
    expectOnlyReads(dell);
}

TEST(OemWrappers, MsiBufferCallsSendThirtyTwoBytes) {
    FakeMaker msi(L"MSI_ACPI");
    msi.definition
        ->method(L"Get_WMI", signature({{L"Data", CIM_UINT8 | CIM_FLAG_ARRAY}}), signature({{L"Data", CIM_UINT8 | CIM_FLAG_ARRAY}}))
        .method(L"Get_Fan", signature({{L"Data", CIM_UINT8 | CIM_FLAG_ARRAY}}), signature({{L"Data", CIM_UINT8 | CIM_FLAG_ARRAY}}))
        .method(L"Set_Fan", signature({{L"Data", CIM_UINT8 | CIM_FLAG_ARRAY}}), signature({{L"Data", CIM_UINT8 | CIM_FLAG_ARRAY}}));
    msi.services->answer = [](const Call& c) {
        // Each answer is a 32-byte buffer, zero except for the bytes the reader needs.
        std::vector<uint8_t> bytes(32, 0);
        if (c.method == L"Get_WMI") bytes[0] = 1, bytes[1] = 2;
        if (c.method == L"Get_Fan") bytes[0] = 1, bytes[2] = 228, bytes[5] = 1;  // fans 1 and 3: 480000 / 228, / 256
        return outParams(L"Data", CIM_UINT8 | CIM_FLAG_ARRAY, fakewmi::bytesVariant(bytes));
    };
    Reading r;
    ASSERT_TRUE(readThrough(msi, [](const BoundClass& b, Reading& out) { return readMsi(b, out); }, r));
    ASSERT_EQ(msi.services->calls.size(), 2u);
    EXPECT_EQ(msi.services->calls[0].method, L"Get_WMI");
    EXPECT_EQ(msi.services->calls[1].method, L"Get_Fan");
    // Each call sends a 32-byte zero buffer as Data.
    for (const Call& c : msi.services->calls) EXPECT_EQ(fakewmi::bytesOf(c[L"Data"]), std::vector<uint8_t>(32, 0));
    ASSERT_EQ(r.fans.size(), 2u);
    // 480000 / 228 is about 2105.26.
    EXPECT_NEAR(r.fans[0].value, 2105.26, 0.01);
    EXPECT_NEAR(r.fans[1].value, 1875, 0.01);
    expectOnlyReads(msi);
}

TEST(OemWrappers, HpBiosCallsCarryTheReadCommandInA128ByteBuffer) {
    FakeMaker hp(L"hpqBIntM");
    hp.definition->method(L"hpqBIOSInt128", signature({{L"InData", CIM_OBJECT}}), signature({{L"OutData", CIM_OBJECT}}));
    // The reader builds its request from this class: a command, a command type, a size, a
    // four-byte sign and a byte buffer.
    ComPtr<ClassObject> request = ClassObject::make();
    request->property(L"Command", CIM_UINT32).property(L"CommandType", CIM_UINT32).property(L"Size", CIM_UINT32);
    request->property(L"Sign", CIM_UINT8 | CIM_FLAG_ARRAY).property(L"hpqBData", CIM_UINT8 | CIM_FLAG_ARRAY);
    hp.services->classes[L"hpqBDataIn"] = std::move(request);
    // Answers by command type and by the first byte of hpqBData. The answer goes out as an
    // embedded object holding a return code and data.
    hp.services->answer = [](const Call& c) {
        ClassObject* in = fakewmi::objectOf(c[L"InData"]);
        if (!in) return ComPtr<ClassObject>();
        Variant type, data;
        in->Get(L"CommandType", 0, type.put(), nullptr, nullptr);
        in->Get(L"hpqBData", 0, data.put(), nullptr, nullptr);
        const int64_t command = intOf(type.get());
        const std::vector<uint8_t> input = fakewmi::bytesOf(data.get());
        LONG code = 0;
        std::vector<uint8_t> out;
        // The count query answers two fans.
        if (command == 0x10) out = {2};
        if (command == 0x11 && !input.empty() && input[0] == 0) out = {0, 0, 0x08, 0x34};
        if (command == 0x11 && !input.empty() && input[0] == 1) code = 1;  // the second fan: from the table
        // The fan table: 0x15 for fan 1 and 0x13 = 19 for fan 2.
        if (command == 0x2D) out = {0x15, 0x13};
        ComPtr<ClassObject> outData = ClassObject::make();
        outData->properties.push_back({L"rwReturnCode", CIM_UINT32, std::make_shared<Variant>(int32(code))});
        outData->properties.push_back({L"Data", CIM_UINT8 | CIM_FLAG_ARRAY,
                                       std::make_shared<Variant>(fakewmi::bytesVariant(out))});
        return outParams(L"OutData", CIM_OBJECT, fakewmi::objectVariant(outData));
    };
    Reading r;
    ASSERT_TRUE(readThrough(hp, [](const BoundClass& b, Reading& out) { return readHp(b, out); }, r));

    struct Sent {
        int64_t commandType, size;
        uint8_t first;
    };
    // Size is 4 for the count and speed queries and 128 for the table fetch. The first byte
    // carries the fan index.
    const std::vector<Sent> expected = {{0x10, 4, 0}, {0x11, 4, 0}, {0x11, 4, 1}, {0x2D, 128, 0}};
    ASSERT_EQ(hp.services->calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const Call& c = hp.services->calls[i];
        EXPECT_EQ(c.method, L"hpqBIOSInt128");
        ClassObject* in = fakewmi::objectOf(c[L"InData"]);
        ASSERT_NE(in, nullptr);
        auto value = [in](const wchar_t* name) {
            Variant v;
            EXPECT_TRUE(SUCCEEDED(in->Get(name, 0, v.put(), nullptr, nullptr))) << toUtf8(name);
            return v;
        };
        EXPECT_EQ(intOf(value(L"Command").get()), 0x20008);  // the read command, never the write one
        EXPECT_EQ(intOf(value(L"CommandType").get()), expected[i].commandType);
        EXPECT_EQ(intOf(value(L"Size").get()), expected[i].size);
        // Each request carries the four bytes 'S', 'E', 'C', 'U' as its sign.
        EXPECT_EQ(fakewmi::bytesOf(value(L"Sign").get()), (std::vector<uint8_t>{'S', 'E', 'C', 'U'}));
        // hpqBData is 128 bytes in every request, whatever Size says.
        std::vector<uint8_t> buffer(128, 0);
        buffer[0] = expected[i].first;
        EXPECT_EQ(fakewmi::bytesOf(value(L"hpqBData").get()), buffer);
    }
    ASSERT_EQ(r.fans.size(), 2u);
    EXPECT_EQ(r.fans[0].value, 2100);
    // Fan 2 comes from the table: 19 × 100 = 1900.
    EXPECT_EQ(r.fans[1].value, 1900);
    expectOnlyReads(hp);
}

TEST(OemWrappers, GigabyteCallsOnlyTheMethodWithId293) {
    FakeMaker gb(L"GB_WMIACPI_Get");
    // Of the three methods, only GetTemperature has id 293 and an in-parameter, so it is the one
    // chosen.
    gb.definition
        ->method(L"SetFanSpeed", signature({{L"Value", CIM_UINT32}}), signature({{L"Result", CIM_UINT32}}), 290)
        .method(L"GetTemperature", signature({{L"Index", CIM_UINT32}}), signature({{L"Value", CIM_UINT32}}), 293)
        .method(L"GetFanRpm", signature({{L"Index", CIM_UINT32}}), signature({{L"Value", CIM_UINT32}}), 294);
    gb.services->answer = [](const Call& c) {
        const int64_t index = intOf(c[L"Index"]);
        // Index i answers 0x100 + 40 + i, whose low byte is 40 + i. Index 5 answers 0xFF, which is
        // dropped.
        return outParams(L"Value", CIM_UINT32, int32(index == 5 ? 0xFF : 0x100 + 40 + LONG(index)));
    };
    Reading r;
    ASSERT_TRUE(readThrough(gb, [](const BoundClass& b, Reading& out) { return readGigabyte(b, out); }, r));
    std::vector<std::string> expected;
    for (int i = 0; i < 6; ++i) expected.push_back("GetTemperature Index=" + std::to_string(i));
    // Only GetTemperature is called, at indices 0 to 5, so neither the fan-speed setter nor the
    // fan reader is called.
    EXPECT_EQ(gb.calls(), expected);
    ASSERT_EQ(r.temps.size(), 5u);  // the sixth answers -1 in its low byte
    EXPECT_EQ(r.temps[0].value, 40);
    // The fifth entry is index 4: 40 + 4 = 44.
    EXPECT_EQ(r.temps[4].value, 44);
    expectOnlyReads(gb);
}

// The gate admits one holder. gateAcquire waits until the given deadline and returns whether it
// got the gate, and gateRelease frees it. The test leaves the gate free at the end.
TEST(OemGate, OneHolderAtATime) {
    using Clock = std::chrono::steady_clock;
    // A deadline of now still succeeds, because the gate is free.
    ASSERT_TRUE(gateAcquire(Clock::now()));
    const auto start = Clock::now();
    EXPECT_FALSE(gateAcquire(start + std::chrono::milliseconds(300)));
    const auto waited = Clock::now() - start;
    // The 10 ms slack allows for timer granularity in the wait.
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_LT(waited, std::chrono::seconds(5));  // the deadline with room; the holder never lets go

    // A release wakes a waiter, which takes the gate before its deadline.
    std::thread releaser([] {
        // The release comes 200 ms in, well before the waiter's five-second deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gateRelease();
    });
    // The waiter takes the gate that the other thread released.
    EXPECT_TRUE(gateAcquire(Clock::now() + std::chrono::seconds(5)));
    releaser.join();
    gateRelease();
    // Taking the gate at once with a deadline of now shows that the previous release freed it.
    EXPECT_TRUE(gateAcquire(Clock::now()));
    // Leaves the gate free for later tests in the process.
    gateRelease();
}

}  // namespace
