// The sensor collection: LibreHardwareMonitor's script answered by the powershell.exe stand-in,
// HWiNFO's section published by the test (or absent: CTest lock "hwinfo_section"), the ASUS interface
// through the opener and register seams, the makers' probe through a test vendor table, and the run log
// of each collection. Scenarios that depend on the crash log, the vendor cache or the first call in a
// process run in a process of their own. The self-test switches the language (CTest lock "registry").
#include "sensors/sensors.h"

#include <objbase.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>

#include "foundation/crashlog.h"
#include "foundation/handles.h"
#include "foundation/lang.h"
#include "foundation/ps.h"
#include "foundation/text.h"
#include "sensors/hwinfo.h"
#include "sensors/oem.h"
#include "support/child.h"
#include "support/com.h"
#include "support/paths.h"
#include "support/runlog.h"
#include "support/standin.h"

namespace {

using sensors::Snapshot;
using testrunlog::Record;
using Clock = std::chrono::steady_clock;

const auto* const kCom = testcom::install();

// LibreHardwareMonitor's answer as its script prints it: no board readings.
const char kLhmJson[] =
    "{\"hardware\":[{\"Identifier\":\"/amdcpu/0\",\"HardwareType\":\"Cpu\",\"Name\":\"AMD Ryzen 7 5800X\","
    "\"Parent\":\"\"},{\"Identifier\":\"/gpu-nvidia/0\",\"HardwareType\":\"GpuNvidia\",\"Name\":\"NVIDIA GeForce "
    "RTX 3070\",\"Parent\":\"\"}],\"lhm\":[{\"Name\":\"Core (Tctl/Tdie)\",\"Parent\":\"/amdcpu/0\",\"SensorType\":"
    "\"Temperature\",\"Identifier\":\"/amdcpu/0/temperature/2\",\"Value\":61.375,\"Min\":40.5,\"Max\":80.125},"
    "{\"Name\":\"CPU Total\",\"Parent\":\"/amdcpu/0\",\"SensorType\":\"Load\",\"Identifier\":\"/amdcpu/0/load/0\","
    "\"Value\":12.5,\"Min\":0,\"Max\":100},{\"Name\":\"Core #1\",\"Parent\":\"/amdcpu/0\",\"SensorType\":\"Clock\","
    "\"Identifier\":\"/amdcpu/0/clock/1\",\"Value\":4650.123,\"Min\":2200,\"Max\":4850},{\"Name\":\"GPU Core\","
    "\"Parent\":\"/gpu-nvidia/0\",\"SensorType\":\"Temperature\",\"Identifier\":\"/gpu-nvidia/0/temperature/0\","
    "\"Value\":48,\"Min\":35,\"Max\":70}],\"acpi\":[],\"lhmAvailable\":true}";

std::string jsonOf(const Snapshot& s) {
    JsonWriter w;
    sensors::WriteJson(w, s);
    return w.text;
}

Snapshot lhmFixture() {
    JVal v;
    EXPECT_TRUE(parseJson(kLhmJson, v));
    Snapshot s;
    EXPECT_TRUE(sensors::fromLhmJson(v, s));
    return s;
}

// --- the powershell.exe stand-in and HWiNFO's section ------------------------------------------------

// Each scenario's rules folder for the powershell.exe stand-in.
class StandIn : public teststandin::Folder {
public:
    StandIn() : Folder(L"sensors-ps") {}
};

constexpr wchar_t kSection[] = L"Global\\HWiNFO_SENS_SM2";

// HWiNFO's section with a CPU temperature of 63.5 and a board fan, while the owner lives.
class PublishedHwinfo {
public:
    PublishedHwinfo() {
        std::vector<uint8_t> image = sensors::makeHwinfoImage(
            "SiWH",
            {"CPU [#0]: AMD Ryzen 5 5600", "ASUS ProArt B550-CREATOR (Nuvoton NCT6798D)",
             "GPU [#0]: AMD Radeon RX 7900 XTX"},
            {{1, 0, "CPU (Tctl/Tdie)", 63.5, "°C"}, {3, 1, "CPU Fan", 1420, ""}});
        section_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 10000, kSection));
        EXPECT_TRUE(section_);
        MappedView view(MapViewOfFile(section_.get(), FILE_MAP_WRITE, 0, 0, 0));
        EXPECT_TRUE(view);
        if (view) std::memcpy(const_cast<void*>(view.get()), image.data(), image.size());
    }

private:
    Handle section_;
};

// A register bank standing in for an NCT6798D behind ASUSHW: CPU package 72.625, one fan of 1500 rpm.
struct FakeAsus {
    std::shared_ptr<std::atomic<int>> opens = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> failing = std::make_shared<std::atomic<bool>>(false);
    uint16_t chip = 0xD42B;

    std::function<bool(sensors::AsusHw&)> opener() {
        auto count = opens;
        auto broken = failing;
        const uint16_t id = chip;
        return [count, broken, id](sensors::AsusHw& hw) {
            ++*count;
            hw.registers = [broken, id](int method, uint8_t first, uint8_t second, uint8_t& out) {
                if (broken->load()) return false;
                const std::map<std::tuple<int, int, int>, uint8_t> bank = {
                    {{19, 0x20, 11}, uint8_t(id >> 8)}, {{19, 0x21, 11}, uint8_t(id)}, {{21, 4, 0x09}, 72},
                    {{21, 4, 0x0A}, 0xA0},                {{21, 4, 0xC0}, 0x05},         {{21, 4, 0xC1}, 0xDC}};
                auto it = bank.find({method, first, second});
                if (it == bank.end()) return false;
                out = it->second;
                return true;
            };
            return true;
        };
    }
};

// A maker row that binds to a class Wine has instances of and answers a CPU temperature of 58.5.
sensors::oem::Vendor fakeMaker() {
    sensors::oem::Vendor row;
    row.key = "fake";
    row.displayName = "Fake";
    row.wmiClass = L"MSSMBios_RawSMBiosTables";
    row.read = [](const sensors::oem::BoundClass&, sensors::oem::Reading& r) {
        r.hasCpuTemp = true;
        r.cpuTemp = 58.5;
        return true;
    };
    return row;
}

std::vector<Record> sensorSteps(size_t from = 0) { return testrunlog::recordsOf("sensors.", from); }

std::vector<Record> step(const char* name) { return {{"BEGIN", name}, {"END", name}}; }

std::vector<Record> concat(std::initializer_list<std::vector<Record>> parts) {
    std::vector<Record> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string registryCpuName() {
    wchar_t buffer[512] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                     L"ProcessorNameString", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, buffer,
                     &size) != ERROR_SUCCESS)
        return "CPU";
    std::string name = trimBlank(toUtf8(buffer));
    return name.empty() ? "CPU" : name;
}

void expectBareCpu(const Snapshot& s) {
    ASSERT_EQ(s.hardware.size(), 1u);
    EXPECT_EQ(s.hardware[0].Identifier, "/driverless/cpu");
    EXPECT_EQ(s.hardware[0].HardwareType, "Cpu");
    EXPECT_EQ(s.hardware[0].Parent, "");
    EXPECT_EQ(s.hardware[0].Name, registryCpuName());
    EXPECT_TRUE(s.sensors.empty());
}

// The run-log records of one collection on this machine, where no maker answers.
std::vector<Record> collectionSteps(bool lhmStep, bool lhmFound, bool vendors) {
    std::vector<Record> oem = {{"GROUP", "sensors.oem"}};
    if (vendors)
        for (const char* key : {"asus", "lenovo", "acer", "msi", "hp", "dell", "gigabyte"}) {
            std::string name = std::string("sensors.oem.") + key;
            oem.push_back({"BEGIN", name});
            oem.push_back({"END", name});
        }
    oem.push_back({"END", "sensors.oem"});
    const std::vector<Record> none;
    return concat({lhmStep ? step("sensors.lhm_wmi") : none, lhmFound ? none : step("sensors.hwinfo_snapshot"),
                   step("sensors.asus"), lhmFound ? step("sensors.hwinfo") : none, oem, step("sensors.acpitz"),
                   step("sensors.perfcpu")});
}

// The fixture with its CPU temperature replaced by NaN, bare (invalid JSON) or as a string.
std::string withNaN(bool quoted) {
    std::string text = kLhmJson;
    text.replace(text.find("61.375"), 6, quoted ? "\"NaN\"" : "NaN");
    return text;
}

}  // namespace

// --- the collection ----------------------------------------------------------------------------------

CHILD_TEST(Collect, LibreHardwareMonitorBaseThroughItsScript, 120000) {
    testrunlog::Session log;
    StandIn standIn;
    std::string raw;
    Snapshot out;

    // Printed with blanks around it: the raw text is the runner's trimmed output.
    standIn.answer("sensorsViaWMI", std::string(" \r\n") + kLhmJson + "\r\n\r\n");
    ASSERT_TRUE(sensors::Collect(true, out, raw));
    EXPECT_EQ(jsonOf(out), jsonOf(lhmFixture()));
    EXPECT_EQ(raw, kLhmJson);
    EXPECT_FALSE(out.hwinfo);
    std::vector<std::string> scripts = standIn.captures();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], ps::FindScript("sensorsViaWMI", nullptr));
    EXPECT_EQ(sensorSteps(), collectionSteps(true, true, true));
    {
        // HWiNFO readable as well: its flag is set and the raw text no longer describes the snapshot.
        PublishedHwinfo hwinfo;
        ASSERT_TRUE(sensors::Collect(true, out, raw));
        EXPECT_TRUE(out.hwinfo);
        EXPECT_EQ(raw, "");
        EXPECT_EQ(out.hardware[0].Identifier, "/amdcpu/0");
    }

    struct Case {
        const char* name;
        std::string output;
        int exitCode;
        bool found;
    } cases[] = {
        {"exit 3 with JSON", kLhmJson, 3, true},
        {"exit 3 without output", "", 3, false},
        {"no hardware", "{\"hardware\":[],\"lhm\":[],\"acpi\":[],\"lhmAvailable\":false}", 0, false},
        {"unquoted NaN", withNaN(false), 0, false},
        {"not an object", "[1,2]", 0, false},
    };
    for (const Case& c : cases) {
        standIn.clear();
        standIn.answer("sensorsViaWMI", c.output, c.exitCode);
        raw = "stale";
        EXPECT_EQ(sensors::Collect(true, out, raw), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(jsonOf(out), jsonOf(lhmFixture())) << c.name;
            EXPECT_EQ(raw, kLhmJson) << c.name;
        } else {
            EXPECT_EQ(raw, "") << c.name;
            expectBareCpu(out);
        }
    }

    // Invalid JSON with HWiNFO readable: HWiNFO gives the base.
    standIn.clear();
    standIn.answer("sensorsViaWMI", cases[3].output);
    {
        PublishedHwinfo hwinfo;
        EXPECT_TRUE(sensors::Collect(true, out, raw));
        EXPECT_TRUE(out.hwinfo);
        EXPECT_EQ(raw, "");
        double celsius = 0;
        EXPECT_TRUE(sensors::CpuPackageTemp(out, celsius));
        EXPECT_EQ(celsius, 63.5);
    }

    // "NaN" as a string: that sensor has no value, the rest is taken.
    standIn.clear();
    const std::string quoted = withNaN(true);
    standIn.answer("sensorsViaWMI", quoted);
    ASSERT_TRUE(sensors::Collect(true, out, raw));
    EXPECT_EQ(raw, quoted);
    ASSERT_EQ(out.sensors.size(), 4u);
    EXPECT_EQ(out.sensors[0].Name, "Core (Tctl/Tdie)");
    EXPECT_FALSE(out.sensors[0].hasValue);
    EXPECT_TRUE(out.sensors[0].hasMin);
    EXPECT_TRUE(out.sensors[1].hasValue);
}

CHILD_TEST(Collect, NothingAvailableFirstWithLibreHardwareMonitor, 120000) {
    testrunlog::Session log;
    StandIn standIn;  // no rule: the script prints nothing and "{}" comes back
    Snapshot out;
    std::string raw = "stale";
    EXPECT_FALSE(sensors::Collect(true, out, raw));
    expectBareCpu(out);
    EXPECT_EQ(raw, "");
    EXPECT_EQ(sensorSteps(), collectionSteps(true, false, true));

    // Within the minute the makers are not probed again; the health scan never runs the script.
    size_t mark = testrunlog::records().size();
    EXPECT_FALSE(sensors::Collect(false, out, raw));
    expectBareCpu(out);
    EXPECT_EQ(sensorSteps(mark), collectionSteps(false, false, false));
    EXPECT_EQ(standIn.captures().size(), 1u);
}

CHILD_TEST(Collect, NothingAvailableFirstWithoutLibreHardwareMonitor, 120000) {
    testrunlog::Session log;
    StandIn standIn;
    Snapshot out;
    std::string raw;
    EXPECT_FALSE(sensors::Collect(false, out, raw));
    expectBareCpu(out);
    EXPECT_EQ(sensorSteps(), collectionSteps(false, false, true));
    EXPECT_TRUE(standIn.captures().empty());
}

CHILD_TEST(Collect, DriverlessSourcesMergeAndTheirFlags, 120000) {
    testrunlog::Session log;
    StandIn standIn;
    FakeAsus asus;
    sensors::useAsusOpener(asus.opener());
    standIn.answer("sensorsViaWMI", kLhmJson);
    Snapshot out;
    std::string raw;
    // The ASUS board readings join LibreHardwareMonitor's; the raw text no longer describes the snapshot.
    ASSERT_TRUE(sensors::Collect(true, out, raw));
    EXPECT_TRUE(out.asuswmi);
    EXPECT_EQ(raw, "");
    EXPECT_EQ(out.hardware.back().Identifier, "/asuswmi/sio");
    EXPECT_EQ(out.hardware.back().Name, "主機板 NCT6798D（ASUS ACPI）");
    double celsius = 0;
    ASSERT_TRUE(sensors::CpuPackageTemp(out, celsius));
    EXPECT_EQ(celsius, 61.375);  // LibreHardwareMonitor's live CPU reading keeps the ASUS one out

    // Without LibreHardwareMonitor the ASUS CPU package joins the bare CPU.
    ASSERT_TRUE(sensors::Collect(false, out, raw));
    ASSERT_TRUE(sensors::CpuPackageTemp(out, celsius));
    EXPECT_EQ(celsius, 72.625);
    EXPECT_EQ(sensors::CpuPackageTempSource(out), "asus");

    // A chip outside the table gives no ASUS readings.
    FakeAsus unknown;
    unknown.chip = 0xAB00;
    sensors::useAsusOpener(unknown.opener());
    EXPECT_FALSE(sensors::Collect(false, out, raw));
    EXPECT_FALSE(out.asuswmi);
    EXPECT_EQ(*unknown.opens, 1);
}

// The merge worker hangs in "sensors.acpitz" for 60 s; the collection goes on at the merge's bound
// (made 3 s here) with LibreHardwareMonitor's snapshot alone (the ASUS readings merged before the
// hang are dropped too), and the process ends normally with the worker still asleep.
TEST(Collect, AHangingMergeIsAbandonedAtItsBound) {
    if (testchild::inChild()) {
        EXPECT_EQ(sensors::mergeBoundMs(), 30000u);
        sensors::useMergeBound(3000);
        testrunlog::Session log;
        StandIn standIn;
        FakeAsus asus;
        sensors::useAsusOpener(asus.opener());
        standIn.answer("sensorsViaWMI", kLhmJson);
        crashlog::SetCrashTest("hang:sensors.acpitz");
        Snapshot out;
        std::string raw;
        const auto start = Clock::now();
        EXPECT_TRUE(sensors::Collect(true, out, raw));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_GE(seconds, 2.9);
        EXPECT_LT(seconds, 30);  // ten times the bound, half the hang
        EXPECT_EQ(jsonOf(out), jsonOf(lhmFixture()));
        EXPECT_EQ(raw, kLhmJson);
        EXPECT_EQ(*asus.opens, 1);
        std::vector<Record> steps = sensorSteps();
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), (Record{"BEGIN", "sensors.acpitz"}));
        return;
    }
    testchild::Result r = testchild::run("Collect.AHangingMergeIsAbandonedAtItsBound", 120000);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_LT(r.seconds, 50) << r.output;  // long before the hang's 60 s are over
}

// The threads of this process.
int threadCount() {
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    return count;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// An ASUS interface whose opening never returns: the first collection loses its merge at the bound
// and leaves one thread in the firmware; every later ASUS session in the process (two collections,
// the environment probe, the live feed) gives up after the 3 s gate and the other sources still run.
CHILD_TEST(Collect, AFirmwareCallThatNeverReturnsCostsOneThread, 240000) {
    testrunlog::Session log;
    StandIn standIn;
    standIn.answer("sensorEnvPS", "{}");
    sensors::oem::useVendorTable({fakeMaker()});
    FakeAsus asus;
    sensors::useAsusOpener(asus.opener());
    Snapshot out;
    std::string raw;
    double celsius = 0;
    // Each road once while the interface answers: the process's first WMI use and first script start
    // threads of the system's own, which stay.
    ASSERT_TRUE(sensors::Collect(false, out, raw));
    ASSERT_TRUE(sensors::CpuPackageTemp(out, celsius));
    EXPECT_EQ(sensors::CpuPackageTempSource(out), "asus");
    JsonWriter w;
    ASSERT_TRUE(sensors::Env(w));
    EXPECT_EQ(w.text, "{\n  \"asuswmi\": true,\n  \"hwinfo\": false\n}");
    ASSERT_TRUE(sensors::LiveCpuTemp("asus", celsius));
    const int threadsBefore = threadCount();
    ASSERT_GT(threadsBefore, 0);

    auto opens = std::make_shared<std::atomic<int>>(0);
    sensors::useAsusOpener([opens](sensors::AsusHw&) {
        ++*opens;
        Sleep(INFINITE);
        return false;
    });
    auto start = Clock::now();
    EXPECT_FALSE(sensors::Collect(false, out, raw));  // the bare CPU alone: the merge was abandoned
    double seconds = secondsSince(start);
    EXPECT_GE(seconds, 29.9);
    EXPECT_LT(seconds, 45);
    EXPECT_EQ(*opens, 1);

    for (int round = 2; round <= 3; ++round) {
        SCOPED_TRACE(round);
        start = Clock::now();
        ASSERT_TRUE(sensors::Collect(false, out, raw));
        seconds = secondsSince(start);
        EXPECT_GE(seconds, 2.9);  // the merge waited for the ASUS session, then went on
        EXPECT_LT(seconds, 20);   // not the merge's 30 s
        ASSERT_TRUE(sensors::CpuPackageTemp(out, celsius));
        EXPECT_EQ(celsius, 58.5);
        EXPECT_EQ(sensors::CpuPackageTempSource(out), "oem");
        EXPECT_FALSE(out.asuswmi);
    }

    // Finished workers leave on their own; the one in the firmware stays. Wine now and then keeps one
    // thread of its own after these roads (seen in 2 of 4 loaded runs), so the ceiling allows it; without
    // the one-session rule the two later collections would leave two more threads in the firmware.
    const auto limit = Clock::now() + std::chrono::seconds(20);
    while (threadCount() > threadsBefore + 1 && Clock::now() < limit) Sleep(50);
    EXPECT_LE(threadCount(), threadsBefore + 2);

    // The environment probe and the live feed give up at the gate too (the probe's script may leave
    // a reader thread of its own behind under Wine, so they come after the count).
    w = JsonWriter();
    start = Clock::now();
    ASSERT_TRUE(sensors::Env(w));
    EXPECT_LT(secondsSince(start), 12);  // not the probe's 15 s
    EXPECT_EQ(w.text, "{\n  \"asuswmi\": false,\n  \"hwinfo\": false\n}");
    start = Clock::now();
    EXPECT_FALSE(sensors::LiveCpuTemp("asus", celsius));
    EXPECT_LT(secondsSince(start), 12);
    EXPECT_EQ(*opens, 1);
}

TEST(Scripts, TextsNameTheirSourcesAfterThePrologue) {
    const std::string prologue = ps::FindScript("psHeader", nullptr);
    struct Case {
        const char* row;
        std::vector<const char*> parts;
    } cases[] = {
        {"sensorsViaWMI",
         {"-Namespace $ns", "$ns='root/LibreHardwareMonitor'", "-ClassName Hardware",
          "Select-Object Identifier,HardwareType,Name,Parent", "-ClassName Sensor",
          "'Temperature','Fan','Load','Power','Voltage','Clock','Control'", "Value=[math]::Round([double]$_.Value,3)",
          "Min=[math]::Round([double]$_.Min,3)", "Max=[math]::Round([double]$_.Max,3)", "hardware=$hw", "lhm=$lhm",
          "acpi=@()", "lhmAvailable=($lhm.Count -gt 0)", "ConvertTo-Json -Depth 4 -Compress"}},
        {"sensorEnvPS",
         {"-Namespace 'root\\Microsoft\\Windows\\DeviceGuard' -ClassName Win32_DeviceGuard",
          "@($_.SecurityServicesRunning) -contains 2", "[Security.Principal.WindowsBuiltInRole]::Administrator",
          "-ClassName Win32_SystemDriver -Filter \"Name='Asusgio3' OR Name='AsIO3' OR Name='AsIO2'\"",
          "memoryIntegrity=$mi", "admin=$admin", "vendorDriver=$vd", "ConvertTo-Json -Compress"}},
    };
    for (const Case& c : cases) {
        int limit = 0;
        const std::string text = ps::FindScript(c.row, &limit);
        EXPECT_EQ(text.substr(0, prologue.size()), prologue) << c.row;
        for (const char* part : c.parts) EXPECT_NE(text.find(part), std::string::npos) << c.row << ": " << part;
    }
}

// --- batteries, environment, live temperatures, CPU name ---------------------------------------------

TEST(Batteries, NoneUnderWineWithinTheBound) {
    std::vector<sensors::Battery> batteries = {{1, 2, 3}};
    const auto start = Clock::now();
    EXPECT_TRUE(sensors::Batteries(batteries));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
    EXPECT_TRUE(batteries.empty());
}

class Env : public ::testing::Test {
protected:
    void SetUp() override { sensors::useAsusOpener(asus_.opener()); }
    void TearDown() override { sensors::useAsusOpener({}); }
    FakeAsus asus_;
    StandIn standIn_;
};

TEST_F(Env, MembersInByteOrder) {
    struct Case {
        const char* name;
        std::string output;
        const char* expected;
    } cases[] = {
        {"three booleans", "{\"memoryIntegrity\":false,\"admin\":true,\"vendorDriver\":false}",
         "{\n  \"admin\": true,\n  \"asuswmi\": true,\n  \"hwinfo\": false,\n  \"memoryIntegrity\": false,\n"
         "  \"vendorDriver\": false\n}"},
        {"empty object", "{}", "{\n  \"asuswmi\": true,\n  \"hwinfo\": false\n}"},
        {"no output", "", "{\n  \"asuswmi\": true,\n  \"hwinfo\": false\n}"},
        {"not an object", "[true]", "{\n  \"asuswmi\": true,\n  \"hwinfo\": false\n}"},
        {"not JSON", "Get-CimInstance: not found", "{\n  \"asuswmi\": true,\n  \"hwinfo\": false\n}"},
        // The script's own members never override the program's two.
        {"duplicates", "{\"hwinfo\":true,\"admin\":1,\"admin\":2,\"asuswmi\":false}",
         "{\n  \"admin\": 2,\n  \"asuswmi\": true,\n  \"hwinfo\": false\n}"},
    };
    for (const Case& c : cases) {
        standIn_.clear();
        standIn_.answer("sensorEnvPS", c.output);
        JsonWriter w;
        EXPECT_TRUE(sensors::Env(w)) << c.name;
        EXPECT_EQ(w.text, c.expected) << c.name;
    }
    std::vector<std::string> scripts = standIn_.captures();
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts[0], ps::FindScript("sensorEnvPS", nullptr));
}

TEST_F(Env, FlagsOfTheTwoProgramSources) {
    standIn_.answer("sensorEnvPS", "{}");
    PublishedHwinfo hwinfo;
    asus_.chip = 0xAB00;  // opens, but the chip is unknown
    sensors::useAsusOpener(asus_.opener());
    JsonWriter w;
    ASSERT_TRUE(sensors::Env(w));
    EXPECT_EQ(w.text, "{\n  \"asuswmi\": false,\n  \"hwinfo\": true\n}");
}

TEST_F(Env, AFailedScriptWritesNothing) {
    standIn_.answer("sensorEnvPS", "", 3);
    JsonWriter w;
    w.BeginArray();
    EXPECT_FALSE(sensors::Env(w));
    EXPECT_EQ(w.text, "[");
    EXPECT_EQ(*asus_.opens, 0);
}

CHILD_TEST(EnvSkipList, AsusInterfaceIsNotProbed, 60000) {
    testrunlog::Session log({"sensors.asus"});
    StandIn standIn;
    standIn.answer("sensorEnvPS", "{\"admin\":true}");
    FakeAsus asus;
    sensors::useAsusOpener(asus.opener());
    JsonWriter w;
    const auto start = Clock::now();
    ASSERT_TRUE(sensors::Env(w));
    EXPECT_EQ(w.text, "{\n  \"admin\": true,\n  \"asuswmi\": false,\n  \"hwinfo\": false\n}");
    EXPECT_EQ(*asus.opens, 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(sensorSteps(), (std::vector<Record>{{"SKIP", "sensors.asus"}}));
}

TEST(LiveCpuTemp, SourcesByName) {
    double celsius = -1;
    for (const char* source : {"lhm", "", "OEM", "hwinfo "}) EXPECT_FALSE(sensors::LiveCpuTemp(source, celsius)) << source;
    EXPECT_FALSE(sensors::LiveCpuTemp("hwinfo", celsius));  // no section
    {
        PublishedHwinfo hwinfo;
        ASSERT_TRUE(sensors::LiveCpuTemp("hwinfo", celsius));
        EXPECT_EQ(celsius, 63.5);
    }
    EXPECT_FALSE(sensors::LiveCpuTemp("oem", celsius));  // no maker known
    EXPECT_EQ(celsius, 63.5);
}

TEST(LiveCpuTemp, AsusConnectionIsKeptAndRenewedAfterAFailure) {
    FakeAsus asus;
    sensors::useAsusOpener(asus.opener());
    double celsius = 0;
    ASSERT_TRUE(sensors::LiveCpuTemp("asus", celsius));
    EXPECT_EQ(celsius, 72.625);
    ASSERT_TRUE(sensors::LiveCpuTemp("asus", celsius));
    EXPECT_EQ(*asus.opens, 1);

    asus.failing->store(true);
    EXPECT_FALSE(sensors::LiveCpuTemp("asus", celsius));
    EXPECT_EQ(*asus.opens, 1);
    asus.failing->store(false);
    ASSERT_TRUE(sensors::LiveCpuTemp("asus", celsius));
    EXPECT_EQ(*asus.opens, 2);  // the failed connection was dropped and a new one opened

    // A failed open leaves no connection behind either: the next call opens again.
    auto refusals = std::make_shared<int>(0);
    sensors::useAsusOpener([refusals](sensors::AsusHw&) {
        ++*refusals;
        return false;
    });
    asus.failing->store(true);
    EXPECT_FALSE(sensors::LiveCpuTemp("asus", celsius));  // the open connection fails and is dropped
    EXPECT_EQ(*refusals, 0);
    EXPECT_FALSE(sensors::LiveCpuTemp("asus", celsius));
    EXPECT_FALSE(sensors::LiveCpuTemp("asus", celsius));
    EXPECT_EQ(*refusals, 2);
    sensors::useAsusOpener(asus.opener());
    asus.failing->store(false);
    ASSERT_TRUE(sensors::LiveCpuTemp("asus", celsius));
    EXPECT_EQ(*asus.opens, 3);
    sensors::useAsusOpener({});
}

CHILD_TEST(LiveCpuTemp, SkipListedSourcesAndTheCachedMaker, 60000) {
    testrunlog::Session log({"sensors.hwinfo_snapshot", "sensors.asus"});
    PublishedHwinfo hwinfo;
    FakeAsus asus;
    sensors::useAsusOpener(asus.opener());
    double celsius = -1;
    EXPECT_FALSE(sensors::LiveCpuTemp("hwinfo", celsius));
    EXPECT_FALSE(sensors::LiveCpuTemp("asus", celsius));
    EXPECT_EQ(*asus.opens, 0);
    EXPECT_EQ(celsius, -1);

    sensors::oem::useVendorTable({fakeMaker()});
    sensors::oem::Reading probe;
    ASSERT_TRUE(sensors::oem::Read(probe));
    ASSERT_TRUE(sensors::LiveCpuTemp("oem", celsius));
    EXPECT_EQ(celsius, 58.5);
}

// HKEY_LOCAL_MACHINE of this process redirected to a scratch key while only readCpuName runs.
TEST(CpuName, TrimmedRegistryValueOrCpu) {
    const std::wstring path = L"Software\\RoZaruzeTests\\sensors-" + std::to_wstring(GetCurrentProcessId());
    struct Case {
        const wchar_t* value;  // null: no value
        DWORD type;
        const char* expected;
    } cases[] = {
        {L"  Ryzen 7 5800X \t", REG_SZ, "Ryzen 7 5800X"},
        {L"\r\n\v\f Intel(R) Core(TM) i7 \t\n", REG_EXPAND_SZ, "Intel(R) Core(TM) i7"},
        {L"%CPU%", REG_EXPAND_SZ, "%CPU%"},
        {L" \t ", REG_SZ, "CPU"},
        {L"12", REG_DWORD, "CPU"},
        {nullptr, REG_SZ, "CPU"},
    };
    for (const Case& c : cases) {
        RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
        HKEY root = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root,
                                  nullptr),
                  ERROR_SUCCESS);
        if (c.value) {
            HKEY cpu = nullptr;
            ASSERT_EQ(RegCreateKeyExW(root, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &cpu, nullptr),
                      ERROR_SUCCESS);
            if (c.type == REG_DWORD) {
                DWORD number = 12;
                RegSetValueExW(cpu, L"ProcessorNameString", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                               sizeof number);
            } else {
                RegSetValueExW(cpu, L"ProcessorNameString", 0, c.type, reinterpret_cast<const BYTE*>(c.value),
                               DWORD((wcslen(c.value) + 1) * sizeof(wchar_t)));
            }
            RegCloseKey(cpu);
        }
        ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, root), ERROR_SUCCESS);
        const std::string name = sensors::readCpuName();
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        RegCloseKey(root);
        EXPECT_EQ(name, c.expected);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\RoZaruzeTests");  // only when no other test holds a key
}

// --- self-test -----------------------------------------------------------------------------------------

std::wstring storedLanguage() {
    wchar_t buffer[64] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\QuarnoPC\\RoZaruze", L"Language", RRF_RT_REG_SZ, nullptr, buffer,
                     &size) != ERROR_SUCCESS)
        return L"<none>";
    return buffer;
}

TEST(SelfTest, PassesInEveryLanguageAndRestoresIt) {
    const std::wstring stored = storedLanguage();
    for (int language = 0; language < 3; ++language) {
        setLanguage(language, false);
        EXPECT_EQ(sensors::SelfTest(), "") << language;
        EXPECT_EQ(currentLanguage(), language);
        EXPECT_EQ(storedLanguage(), stored);
    }
    setLanguage(0, false);
    EXPECT_EQ(sensors::oem::SelfTest(), "");
}
