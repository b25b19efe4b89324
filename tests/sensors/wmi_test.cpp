// The WMI sensor sources: conversions on VARIANTs built here, the ASUS decoding on a register bank
// standing in for the chip, the clock and battery rules on injected measurements and rows, and the
// failure roads that Wine's WMI really takes (its root\WMI has none of these classes' instances).
#include "sensors/wmi.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/lang.h"
#include "support/com.h"
#include "support/fake_wmi.h"

namespace {

using sensors::AsusHw;
using sensors::Covered;
using sensors::Partial;

// The test thread calls WMI: COM as a multithreaded apartment, as the bounded workers have it.
const auto* const kCom = testcom::install();

// Fixture for tests that switch the text language; it puts language 0 back after each test so
// later tests see the default names.
class Language : public ::testing::Test {
protected:
    void TearDown() override { setLanguage(0, false); }
};

// Builds a VARIANT whose type tag is chosen apart from its 32-bit payload, so the same bits can be
// offered as VT_I4, VT_UI4 or an unaccepted tag such as VT_I2.
Variant int32(VARTYPE type, int32_t value) {
    Variant v;
    VARIANT* p = v.put();
    p->vt = type;
    p->lVal = value;
    return v;
}

// Sets the 64-bit payload under the given tag, VT_I8 or VT_UI8 in these tests.
Variant int64(VARTYPE type, int64_t value) {
    Variant v;
    VARIANT* p = v.put();
    p->vt = type;
    p->llVal = value;
    return v;
}

Variant real(double value) {
    Variant v;
    VARIANT* p = v.put();
    p->vt = VT_R8;
    p->dblVal = value;
    return v;
}

// Builds a VT_BSTR VARIANT whose string is allocated with SysAllocString.
Variant text(const wchar_t* value) {
    Variant v;
    VARIANT* p = v.put();
    p->vt = VT_BSTR;
    p->bstrVal = SysAllocString(value);
    return v;
}

TEST(ThermalZones, DecikelvinConversion) {
    struct Case {
        const char* name;
        Variant value;
        bool ok;
        double celsius;
    };
    // The accepted range is pinned at both ends: 2781 (4.95 °C) is rejected, 3981 (124.95 °C) is
    // accepted and rounds to 125.0, and 3982 (125.05 °C) is rejected. 3000 gives 300.0 − 273.15 =
    // 26.85, which rounds to 26.9. Only the integer and VT_R8 tags are read; a digit string, VT_I2
    // and an empty VARIANT fail.
    Case cases[] = {
        {"I4 3232 rounds up from 50.05", int32(VT_I4, 3232), true, 50.1},
        {"UI4", int32(VT_UI4, 3232), true, 50.1},
        {"I8", int64(VT_I8, 3232), true, 50.1},
        {"UI8", int64(VT_UI8, 3232), true, 50.1},
        {"R8", real(3232), true, 50.1},
        {"0 degrees", int32(VT_I4, 2731), false, 0},
        {"4.95 degrees", int32(VT_I4, 2781), false, 0},
        {"125.05 degrees", int32(VT_I4, 3982), false, 0},
        {"124.95 degrees", int32(VT_I4, 3981), true, 125.0},
        {"3000", int32(VT_I4, 3000), true, 26.9},
        {"negative", int32(VT_I4, -3232), false, 0},
        {"digits as a string", text(L"3232"), false, 0},
        {"I2", int32(VT_I2, 3232), false, 0},
        {"empty", Variant(), false, 0},
    };
    for (const Case& c : cases) {
        double celsius = -1;
        EXPECT_EQ(sensors::decikelvinToC(c.value.get(), celsius), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(celsius, c.celsius) << c.name;  // exactly the double of the one-decimal value
        }
    }
}

TEST_F(Language, ZoneNamesAndTheirDefault) {
    struct Case {
        Variant name;
        int row;
        const char* expected;
    };
    // Names lose an "ACPI\ThermalZone\" prefix (with either slash) and an "_N" suffix, and spaces
    // around them are dropped. A name left empty, a non-string or an empty VARIANT gives the
    // default, numbered row + 1 (row 2 gives 3).
    Case cases[] = {
        {text(L"ACPI\\ThermalZone\\TZ00_0"), 0, "TZ00"},
        {text(L"ACPI\\ThermalZone\\THM_0"), 0, "THM"},
        {text(L"_TZ0"), 0, "_TZ0"},
        {text(L"ACPI/ThermalZone/CPUZ_1"), 0, "CPUZ"},
        {text(L"\\_SB_.TZ_A_0"), 0, "_SB_.TZ_A"},
        {text(L"  TZ01 _0"), 0, "TZ01"},
        {text(L"熱區甲_0"), 0, "熱區甲"},
        {text(L""), 2, "熱區 3"},
        {text(L"ACPI\\ThermalZone\\"), 0, "熱區 1"},
        {text(L" _0"), 4, "熱區 5"},
        {Variant(), 1, "熱區 2"},
        {int32(VT_I4, 7), 0, "熱區 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(sensors::zoneName(c.name.get(), c.row), c.expected) << c.expected;

    // Language 1 changes only the default name; a name read from the zone is kept as is.
    setLanguage(1, false);
    EXPECT_EQ(sensors::zoneName(text(L"").get(), 2), "Zone 3");
    EXPECT_EQ(sensors::zoneName(text(L"ACPI\\ThermalZone\\TZ00_0").get(), 2), "TZ00");
}

TEST_F(Language, ThermalZoneSourceNumbersAcceptedZones) {
    std::vector<sensors::ThermalZone> zones;
    sensors::addThermalZone(zones, int32(VT_I4, 3232).get(), text(L"ACPI\\ThermalZone\\TZ00_0").get(), 0);
    // 2731 is 0 °C, below the accepted range, so no zone is added for row 1.
    sensors::addThermalZone(zones, int32(VT_I4, 2731).get(), text(L"ACPI\\ThermalZone\\TZ01_0").get(), 1);  // rejected
    // An empty name VARIANT makes the zone take its default name now, in language 0, with row 2
    // giving "熱區 3".
    sensors::addThermalZone(zones, int32(VT_UI4, 3132).get(), Variant().get(), 2);
    ASSERT_EQ(zones.size(), 2u);

    setLanguage(1, false);
    int reads = 0;
    // The reader is passed as a callable so the zones are injected; the test counts how often it
    // is called.
    Partial p = sensors::buildAcpitz({}, [&] {
        ++reads;
        return zones;
    });
    EXPECT_EQ(reads, 1);
    ASSERT_EQ(p.hardware.size(), 1u);
    EXPECT_EQ(p.hardware[0].Identifier, "/acpitz");
    EXPECT_EQ(p.hardware[0].HardwareType, "Motherboard");
    EXPECT_EQ(p.hardware[0].Name, "ACPI thermal zones");
    ASSERT_EQ(p.sensors.size(), 2u);
    // Sensor indices follow the position among accepted zones, not the row, so the zone from row 2
    // is temperature/1.
    EXPECT_EQ(p.sensors[0].Identifier, "/acpitz/temperature/0");
    EXPECT_EQ(p.sensors[0].Name, "TZ00");
    EXPECT_EQ(p.sensors[0].Value, 50.1);
    EXPECT_EQ(p.sensors[1].Identifier, "/acpitz/temperature/1");
    EXPECT_EQ(p.sensors[1].Name, "熱區 3");  // named in the language current when the zone was read
    EXPECT_EQ(p.sensors[1].Parent, "/acpitz");
    EXPECT_EQ(p.sensors[1].SensorType, "Temperature");
    EXPECT_EQ(p.covered, (Covered{{"board", true}}));

    setLanguage(0, false);
    // The hardware name is chosen when the source is built, so switching back to language 0
    // renames it while the zone names stay as stored.
    EXPECT_EQ(sensors::buildAcpitz({}, [&] { return zones; }).hardware[0].Name, "ACPI 熱區");

    reads = 0;
    // With "board" already covered the source returns nothing and never calls the reader.
    EXPECT_TRUE(sensors::buildAcpitz({{"board", true}}, [&] {
                    ++reads;
                    return zones;
                }).hardware.empty());
    EXPECT_EQ(reads, 0);
    // No zones give no hardware, and no "board" entry is added to the coverage.
    Partial none = sensors::buildAcpitz({{"cpu", true}}, [] { return std::vector<sensors::ThermalZone>(); });
    EXPECT_TRUE(none.hardware.empty() && none.sensors.empty() && none.covered.empty());
}

TEST(Asus, ChipNames) {
    // A chip id outside the table gives nullptr; 0xD5D4 sits just above the listed 0xD42B and is
    // not in it.
    const std::vector<std::pair<uint16_t, const char*>> cases = {
        {0xD802, "NCT6799D"}, {0xC300, "NCT6779D"}, {0xC5FF, "NCT6791D"}, {0xC812, "NCT6793D"}, {0xC900, "NCT6795D"},
        {0xD100, "NCT6796D"}, {0xD300, "NCT6797D"}, {0xD42B, "NCT6798D"}, {0xAB00, nullptr},    {0x0000, nullptr},
        {0xD5D4, nullptr},
    };
    for (const auto& [id, name] : cases) {
        const char* got = sensors::superIoName(id);
        if (name)
            EXPECT_STREQ(got, name) << std::hex << id;
        else
            EXPECT_EQ(got, nullptr) << std::hex << id;
    }
}

// Registers of a Super I/O chip: banked registers (method 21) and configuration registers (method 19).
struct RegisterBank {
    // Keyed by (bank, register), which the reader receives as its first and second bytes.
    std::map<std::pair<int, int>, uint8_t> banked;
    std::map<std::pair<int, int>, uint8_t> config;  // (index, LDN)
    // For these keys the first read answers and every later read fails, so a value pass fails
    // after discovery succeeded.
    std::set<std::pair<int, int>> failSecondRead;   // banked registers that answer once only
    std::map<std::pair<int, int>, int> readsOf;
    int reads = 0;

    // The callable holds this bank's address, so the bank must stay in place while `hw` is used;
    // tests change the maps after connecting and the next read sees the change.
    AsusHw connection() {
        AsusHw hw;
        hw.registers = [this](int method, uint8_t first, uint8_t second, uint8_t& out) {
            ++reads;
            const auto key = std::make_pair(int(first), int(second));
            const auto& table = method == 21 ? banked : config;
            // `readsOf` counts only keys listed in `failSecondRead`; other registers can be read
            // any number of times.
            if (method == 21 && failSecondRead.count(key) && ++readsOf[key] > 1) return false;
            auto found = table.find(key);
            if (found == table.end()) return false;
            out = found->second;
            return true;
        };
        return hw;
    }
};

// Every channel and fan of the table answers; 0xCC holds a value that is no fan here.
RegisterBank fullBoard() {
    RegisterBank bank;
    // Configuration registers 0x20 and 0x21 of logical device 11 give the chip id bytes 0xD4 and
    // 0x2B, read as 0xD42B, which names NCT6798D.
    bank.config = {{{0x20, 11}, 0xD4}, {{0x21, 11}, 0x2B}};
    // Fans take a high and low byte pair from 0xC0 upward: 0x05DC is 1500, 0x0320 is 800, 0x7530
    // is 30000 and 0x0400 at 0xCE is 1024.
    bank.banked = {{{4, 0x09}, 72},   {{4, 0x0A}, 0xA0},  {{0, 0x27}, 35},   {{1, 0x50}, 40},  {{2, 0x50}, 41},
                   {{6, 0x2B}, 42},   {{6, 0x2C}, 43},    {{6, 0x2D}, 44},   {{4, 0xC0}, 0x05}, {{4, 0xC1}, 0xDC},
                   {{4, 0xC2}, 0x03}, {{4, 0xC3}, 0x20},  {{4, 0xC4}, 0x02}, {{4, 0xC5}, 0x00}, {{4, 0xC6}, 0x01},
                   {{4, 0xC7}, 0x00}, {{4, 0xC8}, 0x00},  {{4, 0xC9}, 0x01}, {{4, 0xCA}, 0x75}, {{4, 0xCB}, 0x30},
                   {{4, 0xCC}, 0x09}, {{4, 0xCD}, 0x99},  {{4, 0xCE}, 0x04}, {{4, 0xCF}, 0x00}};
    return bank;
}

TEST(Asus, RegisterDecoding) {
    RegisterBank bank = fullBoard();
    AsusHw hw = bank.connection();
    const auto& cpu = sensors::asusTempChannels[0];
    double celsius = 0;
    ASSERT_TRUE(sensors::asusTemp(hw, cpu, celsius));
    // High byte 72 plus the top three bits of 0xA0 read as eighths: 0xA0 >> 5 = 5, 5 × 0.125 =
    // 0.625.
    EXPECT_EQ(celsius, 72.625);

    bank.banked.erase({4, 0x0A});  // the eighths cannot be read: whole degrees
    ASSERT_TRUE(sensors::asusTemp(hw, cpu, celsius));
    EXPECT_EQ(celsius, 72);
    // 0xFF has all three eighth bits set, giving 72.875; the lower five bits are ignored.
    bank.banked[{4, 0x0A}] = 0xFF;
    ASSERT_TRUE(sensors::asusTemp(hw, cpu, celsius));
    EXPECT_EQ(celsius, 72.875);

    // A high byte of 0, 127 or 255 is refused, while 1 and 126 are accepted below.
    for (uint8_t out : {uint8_t(0), uint8_t(127), uint8_t(255)}) {
        bank.banked[{4, 0x09}] = out;
        EXPECT_FALSE(sensors::asusTemp(hw, cpu, celsius)) << int(out);
    }
    for (uint8_t in : {uint8_t(1), uint8_t(126)}) {
        bank.banked[{4, 0x09}] = in;
        bank.banked[{4, 0x0A}] = 0;
        ASSERT_TRUE(sensors::asusTemp(hw, cpu, celsius));
        EXPECT_EQ(celsius, in);
    }

    const auto& systin = sensors::asusTempChannels[1];
    bank.reads = 0;
    ASSERT_TRUE(sensors::asusTemp(hw, systin, celsius));
    EXPECT_EQ(celsius, 35);
    // SYSTIN reads one register, so one read, with no fraction register.
    EXPECT_EQ(bank.reads, 1);  // whole degrees only
    bank.banked[{0, 0x27}] = 127;
    EXPECT_FALSE(sensors::asusTemp(hw, systin, celsius));

    int rpm = 0;
    ASSERT_TRUE(sensors::asusFanRpm(hw, 0xC0, rpm));
    EXPECT_EQ(rpm, 1500);
    ASSERT_TRUE(sensors::asusFanRpm(hw, 0xCA, rpm));
    EXPECT_EQ(rpm, 30000);
    // 0x7531 is 30001 RPM, just above the highest accepted 30000.
    bank.banked[{4, 0xCB}] = 0x31;
    EXPECT_FALSE(sensors::asusFanRpm(hw, 0xCA, rpm));
    // A zero count is refused as no reading.
    bank.banked[{4, 0xC0}] = 0;
    bank.banked[{4, 0xC1}] = 0;
    EXPECT_FALSE(sensors::asusFanRpm(hw, 0xC0, rpm));
    // Fan 2's low byte no longer answers, so that fan fails.
    bank.banked.erase({4, 0xC3});
    EXPECT_FALSE(sensors::asusFanRpm(hw, 0xC2, rpm));

    EXPECT_STREQ(sensors::asusChipName(hw), "NCT6798D");
    // A high byte that forms an unknown id gives no name.
    bank.config[{0x20, 11}] = 0xAB;
    EXPECT_EQ(sensors::asusChipName(hw), nullptr);
    // When the second id byte cannot be read there is no name, even with the known high byte
    // restored.
    bank.config.erase({0x21, 11});
    bank.config[{0x20, 11}] = 0xD4;
    EXPECT_EQ(sensors::asusChipName(hw), nullptr);
}

// Flattens a Partial into one line per hardware, sensor and coverage entry; values use
// std::to_string, so six decimals.
std::string describe(const Partial& p) {
    std::string out;
    for (const auto& h : p.hardware) out += "hw " + h.Identifier + " | " + h.HardwareType + " | " + h.Name + "\n";
    for (const auto& s : p.sensors)
        out += "s " + s.Identifier + " | " + s.Name + " | " + s.Parent + " | " + s.SensorType + " | " +
               std::to_string(s.Value) + "\n";
    for (const auto& [category, live] : p.covered) out += category + (live ? "+\n" : "-\n");
    return out;
}

// The 0xCC pair makes no fan, so the list jumps from 風扇 6 to 風扇 8.
const char kFullAsus[] =
    "hw /asuswmi/cpu | Cpu | CPU 封裝溫度（ASUS ACPI）\n"
    "hw /asuswmi/sio | SuperIO | 主機板 NCT6798D（ASUS ACPI）\n"
    "s /asuswmi/cpu/Temperature/CPU 封裝 (TSI0) | CPU 封裝 (TSI0) | /asuswmi/cpu | Temperature | 72.625000\n"
    "s /asuswmi/sio/Temperature/主機板 (SYSTIN) | 主機板 (SYSTIN) | /asuswmi/sio | Temperature | 35.000000\n"
    "s /asuswmi/sio/Temperature/CPU 插槽 (CPUTIN) | CPU 插槽 (CPUTIN) | /asuswmi/sio | Temperature | 40.000000\n"
    "s /asuswmi/sio/Temperature/AUXTIN0 | AUXTIN0 | /asuswmi/sio | Temperature | 41.000000\n"
    "s /asuswmi/sio/Temperature/AUXTIN1 | AUXTIN1 | /asuswmi/sio | Temperature | 42.000000\n"
    "s /asuswmi/sio/Temperature/AUXTIN2 | AUXTIN2 | /asuswmi/sio | Temperature | 43.000000\n"
    "s /asuswmi/sio/Temperature/AUXTIN3 | AUXTIN3 | /asuswmi/sio | Temperature | 44.000000\n"
    "s /asuswmi/sio/Fan/風扇 1 | 風扇 1 | /asuswmi/sio | Fan | 1500.000000\n"
    "s /asuswmi/sio/Fan/風扇 2 | 風扇 2 | /asuswmi/sio | Fan | 800.000000\n"
    "s /asuswmi/sio/Fan/風扇 3 | 風扇 3 | /asuswmi/sio | Fan | 512.000000\n"
    "s /asuswmi/sio/Fan/風扇 4 | 風扇 4 | /asuswmi/sio | Fan | 256.000000\n"
    "s /asuswmi/sio/Fan/風扇 5 | 風扇 5 | /asuswmi/sio | Fan | 1.000000\n"
    "s /asuswmi/sio/Fan/風扇 6 | 風扇 6 | /asuswmi/sio | Fan | 30000.000000\n"
    "s /asuswmi/sio/Fan/風扇 8 | 風扇 8 | /asuswmi/sio | Fan | 1024.000000\n"
    "board+\n"
    "cpu+\n";

TEST(Asus, SourceOnAFullBoardReadsEverythingTwice) {
    RegisterBank bank = fullBoard();
    AsusHw hw = bank.connection();
    Partial p = sensors::buildAsus(hw, "NCT6798D", {});
    EXPECT_EQ(describe(p), kFullAsus);
    // 22 reads per pass (2 + 6 + 7 × 2) shows that 0xCC is never read and that every sensor is
    // read in both passes.
    EXPECT_EQ(bank.reads, 44);  // per pass: 2 for the CPU channel, 1 for each other, 2 for each fan
}

TEST(Asus, SourceHonoursCoverage) {
    {
        RegisterBank bank = fullBoard();
        AsusHw hw = bank.connection();
        // A covered "cpu" drops only the CPU hardware: six chip temperatures plus seven fans make
        // 13 sensors, and coverage adds "board" alone.
        Partial p = sensors::buildAsus(hw, "NCT6798D", {{"cpu", true}});
        ASSERT_EQ(p.hardware.size(), 1u);
        EXPECT_EQ(p.hardware[0].Identifier, "/asuswmi/sio");
        EXPECT_EQ(p.sensors.size(), 13u);
        EXPECT_EQ(p.covered, (Covered{{"board", true}}));
    }
    {
        RegisterBank bank = fullBoard();
        AsusHw hw = bank.connection();
        // A covered category that this source does not provide, such as "gpu", changes nothing.
        Partial p = sensors::buildAsus(hw, "NCT6798D", {{"board", true}, {"gpu", true}});
        ASSERT_EQ(p.hardware.size(), 1u);
        EXPECT_EQ(p.hardware[0].Identifier, "/asuswmi/cpu");
        ASSERT_EQ(p.sensors.size(), 1u);
        EXPECT_EQ(p.covered, (Covered{{"cpu", true}}));
    }
    {
        RegisterBank bank = fullBoard();
        AsusHw hw = bank.connection();
        Partial p = sensors::buildAsus(hw, "NCT6798D", {{"board", true}, {"cpu", true}});
        EXPECT_TRUE(p.hardware.empty() && p.sensors.empty() && p.covered.empty());
        // With both categories covered no register is touched.
        EXPECT_EQ(bank.reads, 0);
    }
}

TEST(Asus, ValuePassSkipsWhatStoppedAnswering) {
    RegisterBank bank = fullBoard();
    // SYSTIN, fan 1's low byte and the CPU high byte answer during discovery but fail in the value
    // pass, so those three sensors drop out.
    bank.failSecondRead = {{0, 0x27}, {4, 0xC1}, {4, 0x09}};
    AsusHw hw = bank.connection();
    Partial p = sensors::buildAsus(hw, "NCT6799D", {});
    std::string text = describe(p);
    EXPECT_EQ(text.find("SYSTIN"), std::string::npos);
    EXPECT_EQ(text.find("風扇 1 "), std::string::npos);
    EXPECT_EQ(text.find("/asuswmi/cpu"), std::string::npos);
    EXPECT_NE(text.find("主機板 NCT6799D（ASUS ACPI）"), std::string::npos);
    // 14 − 3 = 11. The CPU hardware goes entirely with its only sensor, while the chip keeps the
    // name given to buildAsus.
    EXPECT_EQ(p.sensors.size(), 11u);
    EXPECT_EQ(p.covered, (Covered{{"board", true}}));

    RegisterBank silent;  // nothing answers: no hardware at all
    AsusHw quiet = silent.connection();
    EXPECT_TRUE(sensors::buildAsus(quiet, "NCT6798D", {}).hardware.empty());
}

TEST(PerfCpu, ClocksUnderTheFirstTopLevelCpu) {
    sensors::Snapshot s;
    // Only the third entry is a top-level Cpu that comes first: /mb/cpu has a parent and /gpu/0 is
    // not a Cpu, so /amdcpu/1 is never used.
    s.hardware = {{"/mb/cpu", "Cpu", "nested", "/mb"}, {"/gpu/0", "GpuAmd", "gpu", ""}, {"/intelcpu/0", "Cpu", "i7", ""},
                  {"/amdcpu/1", "Cpu", "second", ""}};
    // Neither existing clock stops the measurement: one belongs to the GPU, and the CPU's Bus
    // clock reads 0.
    s.sensors = {sensors::Sensor("GPU Core", "/gpu/0", "Clock", "", 1800), sensors::Sensor("Bus", "/intelcpu/0", "Clock", "", 0)};
    sensors::Work work;
    int measured = 0;
    auto injected = [&](double& rated, double& effective) {
        ++measured;
        rated = 2095;
        // 101.234 × 2095 / 100 = 2120.8523, which the test expects stored as 2120.9.
        effective = 101.234 * 2095 / 100;
        return true;
    };
    sensors::addPerfCpuClocks(s, work, injected);
    EXPECT_TRUE(work.driverlessAdded);
    ASSERT_EQ(s.sensors.size(), 4u);
    EXPECT_EQ(s.sensors[2].Name, "核心時脈（有效）");
    EXPECT_EQ(s.sensors[2].Identifier, "/perfcpu/Clock/核心時脈（有效）");
    EXPECT_EQ(s.sensors[2].Parent, "/intelcpu/0");
    EXPECT_EQ(s.sensors[2].SensorType, "Clock");
    EXPECT_EQ(s.sensors[2].Value, 2120.9);
    EXPECT_EQ(s.sensors[3].Name, "額定時脈");
    EXPECT_EQ(s.sensors[3].Identifier, "/perfcpu/Clock/額定時脈");
    EXPECT_EQ(s.sensors[3].Value, 2095);

    // A live clock is there now: nothing more, and no measurement.
    sensors::Work again;
    // The effective clock of 2120.9 under /intelcpu/0 now counts as a live CPU clock, so the
    // measuring callable is not called.
    sensors::addPerfCpuClocks(s, again, injected);
    EXPECT_EQ(measured, 1);
    EXPECT_FALSE(again.driverlessAdded);
    EXPECT_EQ(s.sensors.size(), 4u);

    sensors::Snapshot noCpu;
    noCpu.hardware = {{"/mb/cpu", "Cpu", "nested", "/mb"}};
    // A Cpu with a parent is not top-level, so with no other Cpu nothing is measured.
    sensors::addPerfCpuClocks(noCpu, again, injected);
    EXPECT_EQ(measured, 1);
    EXPECT_TRUE(noCpu.sensors.empty());

    sensors::Snapshot failing;
    failing.hardware = {{"/driverless/cpu", "Cpu", "CPU", ""}};
    // When the measurement fails no sensor is added and driverlessAdded stays false.
    sensors::addPerfCpuClocks(failing, again, [](double&, double&) { return false; });
    EXPECT_TRUE(failing.sensors.empty());
    EXPECT_FALSE(again.driverlessAdded);
}

TEST(Batteries, JoinByExactInstanceName) {
    using V = sensors::InstanceValue;
    // Batteries follow the designed-capacity rows in order; the other lists only fill in values.
    const std::vector<V> designed = {{L"ACPI\\PNP0C0A\\1_0", 50000}, {L"ACPI\\PNP0C0A\\2_0", 42000},
                                     {L"電池 3", 30000}};
    // Names are matched exactly, case included. Of the two rows named ACPI\PNP0C0A\2_0, the first
    // (40000) is used and the second (7) is ignored.
    const std::vector<V> full = {{L"acpi\\pnp0c0a\\1_0", 1}, {L"電池 3", 25000}, {L"ACPI\\PNP0C0A\\2_0", 40000},
                                 {L"ACPI\\PNP0C0A\\2_0", 7}};
    const std::vector<V> cycles = {{L"ACPI\\PNP0C0A\\1_0", 12}};
    const std::vector<sensors::Battery> b = sensors::joinBatteries(designed, full, cycles);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].designedCapacity, 50000u);
    EXPECT_EQ(b[0].fullChargedCapacity, 0u);  // only a name differing in case
    EXPECT_EQ(b[0].cycleCount, 12u);
    EXPECT_EQ(b[1].designedCapacity, 42000u);
    EXPECT_EQ(b[1].fullChargedCapacity, 40000u);  // the first row of that name
    EXPECT_EQ(b[1].cycleCount, 0u);
    EXPECT_EQ(b[2].fullChargedCapacity, 25000u);
    // Without designed rows there are no batteries, even when the other lists have rows.
    EXPECT_TRUE(sensors::joinBatteries({}, full, cycles).empty());
}

// CIM uint32 reaches the client as VT_I4: the driver's "unknown" 0xFFFFFFFF is -1 after the conversion.
TEST(Batteries, UnknownValuesThroughTheConversionAndTheJoin) {
    // One row per (InstanceName, value) of a class's CIM uint32 property.
    auto table = [](const wchar_t* property, std::initializer_list<std::pair<const wchar_t*, LONG>> values) {
        // Each fake row carries a CIM_UINT32 property stored as VT_I4, as the client receives it.
        std::vector<ComPtr<fakewmi::ClassObject>> rows;
        for (const auto& [name, value] : values)
            rows.push_back(fakewmi::instance({{L"InstanceName", CIM_STRING, fakewmi::textVariant(name)},
                                              {property, CIM_UINT32, fakewmi::intVariant(VT_I4, value)}}));
        return rows;
    };
    ComPtr<fakewmi::Services> services = fakewmi::Services::make();
    services->rows[L"SELECT InstanceName, DesignedCapacity FROM BatteryStaticData"] =
        table(L"DesignedCapacity", {{L"BAT0", -1}, {L"BAT1", 50000}, {L"BAT2", -2}});
    services->rows[L"SELECT InstanceName, FullChargedCapacity FROM BatteryFullChargedCapacity"] =
        table(L"FullChargedCapacity", {{L"BAT0", 40000}, {L"BAT1", -1}, {L"BAT2", 42000}});
    services->rows[L"SELECT InstanceName, CycleCount FROM BatteryCycleCount"] =
        table(L"CycleCount", {{L"BAT1", -1}, {L"BAT2", 300}});
    std::vector<sensors::InstanceValue> designed, full, cycles;
    ASSERT_TRUE(sensors::queryInstanceValues(services.get(), L"BatteryStaticData", L"DesignedCapacity", designed));
    ASSERT_TRUE(
        sensors::queryInstanceValues(services.get(), L"BatteryFullChargedCapacity", L"FullChargedCapacity", full));
    ASSERT_TRUE(sensors::queryInstanceValues(services.get(), L"BatteryCycleCount", L"CycleCount", cycles));
    // "-probe" shows the converted values as they are.
    EXPECT_EQ(sensors::probeText(true, true, designed), "rows 3\nBAT0 -1\nBAT1 50000\nBAT2 -2\n");

    // BAT0 has no cycle row and BAT1's cycles are −1; both end as 0.
    const std::vector<sensors::Battery> b = sensors::joinBatteries(designed, full, cycles);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].designedCapacity, 0u);  // unknown: missing, not 2^64 - 1
    EXPECT_EQ(b[0].fullChargedCapacity, 40000u);
    EXPECT_EQ(b[1].designedCapacity, 50000u);
    EXPECT_EQ(b[1].fullChargedCapacity, 0u);
    EXPECT_EQ(b[1].cycleCount, 0u);
    // −2 is 0xFFFFFFFE once widened as unsigned; only −1 (0xFFFFFFFF) is taken as unknown.
    EXPECT_EQ(b[2].designedCapacity, 0xFFFFFFFEu);  // only the one marker means unknown
    EXPECT_EQ(b[2].cycleCount, 300u);
    // The fake service counts write calls; reading values must make none.
    EXPECT_EQ(services->writes, 0);
}

TEST(Probe, TextForEachOutcome) {
    // The connect flag is checked first, then the query flag; a row count appears only when both
    // succeed.
    EXPECT_EQ(sensors::probeText(false, false, {}), "connect failed\n");
    EXPECT_EQ(sensors::probeText(true, false, {{L"x", 1}}), "query failed\n");
    EXPECT_EQ(sensors::probeText(true, true, {}), "rows 0\n");
    EXPECT_EQ(sensors::probeText(true, true, {{L"ACPI\\PNP0C0A\\1_0", 50000}, {L"電池", -3}}),
              "rows 2\nACPI\\PNP0C0A\\1_0 50000\n電池 -3\n");
}

// Wine's root\WMI answers these classes with no rows (Windows: no such class here, or no instances).
TEST(WmiUnderWine, FailureRoadsOfTheRealSources) {
    std::vector<sensors::Battery> batteries;
    std::atomic<bool> reached{false};
    // `reached` is set even though the query finds no batteries.
    sensors::readBatteries(batteries, reached);
    EXPECT_TRUE(reached);
    EXPECT_TRUE(batteries.empty());

    AsusHw hw;
    // Opening the ASUS interface fails here, so no AsusHw source is built.
    EXPECT_FALSE(sensors::asusHwOpen(hw));

    // With no zone rows the live reader gives an empty Partial.
    Partial zones = sensors::buildAcpitz({});
    EXPECT_TRUE(zones.hardware.empty() && zones.sensors.empty() && zones.covered.empty());

    double rated = -1, effective = -1;
    // A failed measurement leaves both outputs as they were.
    EXPECT_FALSE(sensors::measurePerfCpu(rated, effective));
    EXPECT_EQ(rated, -1);
    EXPECT_EQ(effective, -1);

    std::string probe = sensors::ProbeWmi(L"NoSuchClassHere", L"Value");
    // An unknown class is accepted when WMI reports either zero rows or a failed query.
    EXPECT_TRUE(probe == "rows 0\n" || probe == "query failed\n") << probe;

    // A namespace that does not exist gives a null service pointer.
    EXPECT_FALSE(sensors::connectWmi(L"root\\NoSuchNamespace"));
    ComPtr<IWbemServices> services = sensors::connectWmi(L"root\\WMI");
    ASSERT_TRUE(services);
    std::vector<sensors::InstanceValue> rows = {{L"stale", 1}};
    // The query succeeds with no rows and clears rows left from before, so `rows` does not have to
    // start empty.
    EXPECT_TRUE(sensors::queryInstanceValues(services.get(), L"MSAcpi_ThermalZoneTemperature", L"CurrentTemperature", rows));
    EXPECT_TRUE(rows.empty());
    // Text that is not WQL makes the query fail.
    EXPECT_FALSE(sensors::wmiQuery(services.get(), L"this is not WQL"));
}

}  // namespace
