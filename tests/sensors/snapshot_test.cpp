// The snapshot model: coverage and merge of driverless sources, the CPU package temperature and its
// source, LibreHardwareMonitor's JSON in and the snapshot's JSON out.
#include "sensors/snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sensors::Covered;
using sensors::Hardware;
using sensors::Partial;
using sensors::Sensor;
using sensors::Snapshot;

// One line per hardware and sensor, so a failing case shows the whole snapshot.
std::string describe(const Snapshot& s) {
    std::string out;
    for (const Hardware& h : s.hardware)
        out += "hw " + h.Identifier + " | " + h.HardwareType + " | " + h.Name + " | " + h.Parent + "\n";
    for (const Sensor& x : s.sensors) {
        out += "s " + x.Name + " | " + x.Parent + " | " + x.SensorType + " | " + x.Identifier + " | ";
        out += x.hasValue ? std::to_string(x.Value) : std::string("-");
        out += "\n";
    }
    return out;
}

std::string describe(const Covered& c) {
    std::string out;
    // Each category prints as its name followed by + when live and - when not. The expectation
    // "board+ cpu+ " further down lists board first although the CPU hardware comes first, so the
    // string follows the container's own order, not the snapshot's.
    for (const auto& [category, live] : c) out += category + (live ? "+ " : "- ");
    return out;
}

// The argument order differs from the Sensor constructor, which takes the identifier before the
// value. The identifier defaults to empty, so most cases leave the reading without a source.
Sensor reading(const char* name, const char* parent, const char* type, double value, const char* id = "") {
    return Sensor(name, parent, type, id, value);
}

// The base the merge cases start from: a CPU with only dead readings, a voltage and loads, and a live GPU.
Snapshot sixSensorBase() {
    Snapshot s;
    s.hardware = {{"/amdcpu/0", "Cpu", "AMD Ryzen 5 5600", ""}, {"/gpu/0", "GpuAmd", "Radeon RX 7900 XTX", ""}};
    // Indices matter: the merge expectation keeps sensors 3 to 5 (the two loads and the GPU) and
    // drops 0 to 2, including the live 1.55 V voltage. Voltage is a mergeable type and Load is
    // not.
    s.sensors = {reading("Core (Tctl/Tdie)", "/amdcpu/0", "Temperature", 0),
                 reading("Package", "/amdcpu/0", "Power", 0),
                 reading("Core #1 VID", "/amdcpu/0", "Voltage", 1.55),
                 reading("CPU Total", "/amdcpu/0", "Load", 34.2),
                 reading("CPU Core #1", "/amdcpu/0", "Load", 51.6),
                 reading("GPU Core", "/gpu/0", "Temperature", 54)};
    return s;
}

Partial asusCpuPartial() {
    Partial p;
    // With a CPU anchor in the base, this Cpu hardware is folded in rather than added. With no
    // anchor, or with cpu already covered, it is appended as it stands.
    p.hardware = {{"/asuswmi/cpu", "Cpu", "CPU 封裝溫度", ""}};
    p.sensors = {reading("CPU 封裝 (TSI0)", "/asuswmi/cpu", "Temperature", 78.5)};
    p.covered = {{"cpu", true}};
    return p;
}

struct MergeCase {
    const char* name;
    Snapshot base;
    Partial partial;
    const char* seen;  // the coverage the source is shown
    // The expected return of mergePartial; among these cases it is false only for the partial that
    // brings no hardware.
    bool merged;
    Snapshot expected;
};

TEST(Merge, EveryRuleGivesTheExactSnapshot) {
    Snapshot six = sixSensorBase();

    Snapshot sixMerged;
    sixMerged.hardware = six.hardware;
    // The CPU's dead temperature, dead power and voltage go. The ASUS reading is re-parented under
    // /amdcpu/0 and no ASUS hardware is added.
    sixMerged.sensors = {six.sensors[3], six.sensors[4], six.sensors[5],
                         reading("CPU 封裝 (TSI0)", "/amdcpu/0", "Temperature", 78.5)};

    Partial noHardware;
    // A sensor but no hardware: mergePartial returns false and the snapshot must equal six
    // unchanged.
    noHardware.sensors = {reading("lost", "/nowhere", "Temperature", 40)};
    noHardware.covered = {{"cpu", true}};

    Snapshot liveCpu;
    liveCpu.hardware = {{"/intelcpu/0", "Cpu", "Core i7", ""}};
    liveCpu.sensors = {reading("CPU Package", "/intelcpu/0", "Temperature", 50),
                       reading("Core #1 VID", "/intelcpu/0", "Voltage", 1.2)};
    // With cpu already live, nothing is removed or re-parented; the partial's hardware and sensor
    // are appended as they are.
    Snapshot liveCpuMerged = liveCpu;
    liveCpuMerged.hardware.push_back({"/asuswmi/cpu", "Cpu", "CPU 封裝溫度", ""});
    liveCpuMerged.sensors.push_back(reading("CPU 封裝 (TSI0)", "/asuswmi/cpu", "Temperature", 78.5));

    Snapshot bare;
    // A CPU hardware with no sensors still serves as the anchor. The reading moves under
    // /driverless/cpu, the ASUS hardware is not added, and the coverage shown is empty.
    bare.hardware = {{"/driverless/cpu", "Cpu", "Intel Core i7-12700H", ""}};
    Snapshot bareMerged = bare;
    bareMerged.sensors = {reading("CPU 封裝 (TSI0)", "/driverless/cpu", "Temperature", 78.5)};

    Snapshot gpuOnly;
    gpuOnly.hardware = {{"/gpu/0", "GpuAmd", "Radeon", ""}};
    gpuOnly.sensors = {reading("GPU Core", "/gpu/0", "Temperature", 54)};
    // Without any Cpu hardware in the base there is no anchor, so the partial is appended
    // unchanged.
    Snapshot gpuOnlyMerged = gpuOnly;
    gpuOnlyMerged.hardware.push_back({"/asuswmi/cpu", "Cpu", "CPU 封裝溫度", ""});
    gpuOnlyMerged.sensors.push_back(reading("CPU 封裝 (TSI0)", "/asuswmi/cpu", "Temperature", 78.5));

    // The board: a nested Super I/O chip (listed first, no anchor) with a dead fan, a voltage and a
    // control, under a top-level motherboard.
    Snapshot board;
    // The fan reads 0 and the live Vcore voltage does not count, so board is not covered and the
    // source is shown an empty coverage.
    board.hardware = {{"/lpc/nct6798d", "SuperIO", "NCT6798D", "/motherboard"}, {"/motherboard", "Motherboard", "PRIME B550", ""}};
    board.sensors = {reading("Fan #1", "/lpc/nct6798d", "Fan", 0), reading("Vcore", "/lpc/nct6798d", "Voltage", 1.1),
                     reading("Fan Control #1", "/lpc/nct6798d", "Control", 40)};
    Partial twoBoards;
    twoBoards.hardware = {{"/asuswmi/sio", "SuperIO", "主機板 NCT6798D（ASUS ACPI）", ""},
                          {"/oem/msi/ec", "EmbeddedController", "MSI EC", ""}};
    twoBoards.sensors = {reading("風扇 1", "/asuswmi/sio", "Fan", 1500), reading("EC", "/oem/msi/ec", "Temperature", 45)};
    twoBoards.covered = {{"board", true}};
    Snapshot boardMerged = board;
    // Both partial hardware, a SuperIO and an EmbeddedController, fall in the board category and
    // fold into the top-level /motherboard. The dead fan and the voltage go, the Control stays
    // first, and the partial's readings follow, re-parented.
    boardMerged.sensors = {board.sensors[2], reading("風扇 1", "/motherboard", "Fan", 1500),
                           reading("EC", "/motherboard", "Temperature", 45)};

    // A claimed "gpu" is never replaced: the dead GPU temperature stays and the partial's GPU is added.
    Snapshot deadGpu;
    deadGpu.hardware = {{"/gpu/0", "GpuNvidia", "GeForce", ""}};
    // A GPU temperature of 0 leaves gpu uncovered, so the coverage shown is empty.
    deadGpu.sensors = {reading("GPU Core", "/gpu/0", "Temperature", 0)};
    Partial oemGpu;
    oemGpu.hardware = {{"/oem/lenovo/gpu", "Gpu", "GPU (Lenovo)", ""}};
    oemGpu.sensors = {reading("GPU 溫度", "/oem/lenovo/gpu", "Temperature", 55)};
    oemGpu.covered = {{"gpu", true}};
    Snapshot deadGpuMerged = deadGpu;
    deadGpuMerged.hardware.push_back(oemGpu.hardware[0]);
    deadGpuMerged.sensors.push_back(oemGpu.sensors[0]);

    // Loads, controls, readings of 0, unlisted parents and missing values never count as coverage.
    Snapshot quiet;
    quiet.hardware = {{"/amdcpu/0", "Cpu", "Ryzen", ""}, {"/mb", "Motherboard", "Board", ""}};
    quiet.sensors = {reading("Load", "/amdcpu/0", "Load", 90), reading("Ctl", "/mb", "Control", 50),
                     reading("Zero", "/mb", "Fan", 0), reading("Orphan", "/elsewhere", "Temperature", 50),
                     reading("Clock", "/amdcpu/0", "Clock", -5)};
    Sensor unset = reading("Unset", "/mb", "Temperature", 40);
    unset.hasValue = false;
    // The value 40 is set, but with its flag cleared it must not count as a live temperature.
    quiet.sensors.push_back(unset);
    Partial nothing;
    // Hardware with no sensors and no claimed coverage still merges: mergePartial returns true and
    // only the hardware is appended.
    nothing.hardware = {{"/x", "Unknown", "x", ""}};
    Snapshot quietMerged = quiet;
    quietMerged.hardware.push_back(nothing.hardware[0]);

    const std::vector<MergeCase> cases = {
        {"six-sensor base", six, asusCpuPartial(), "gpu+ ", true, sixMerged},
        {"partial without hardware", six, noHardware, "gpu+ ", false, six},
        {"cpu already covered", liveCpu, asusCpuPartial(), "cpu+ ", true, liveCpuMerged},
        {"driverless cpu anchor", bare, asusCpuPartial(), "", true, bareMerged},
        {"no cpu anchor", gpuOnly, asusCpuPartial(), "gpu+ ", true, gpuOnlyMerged},
        {"two board hardware folded", board, twoBoards, "", true, boardMerged},
        {"gpu never replaced", deadGpu, oemGpu, "", true, deadGpuMerged},
        {"nothing live", quiet, nothing, "+ ", true, quietMerged},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Snapshot s = c.base;
        // Fields outside hardware and sensors are set to known values, so each case also checks
        // that the merge leaves acpi, lhmAvailable and the hwinfo and asuswmi flags alone.
        s.acpi = {JVal()};
        s.lhmAvailable = true;
        // Stays as this marker if mergePartial never calls the callback, so a skipped call fails
        // the seen check.
        std::string seen = "<not called>";
        // The callback receives the base's coverage and returns the partial. Capturing by
        // reference lets each case record what it was shown.
        bool merged = sensors::mergePartial(s, [&](const Covered& covered) {
            seen = describe(covered);
            return c.partial;
        });
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(merged, c.merged);
        EXPECT_EQ(describe(s), describe(c.expected));
        EXPECT_EQ(s.acpi.size(), 1u);
        EXPECT_TRUE(s.lhmAvailable);
        EXPECT_FALSE(s.hwinfo || s.asuswmi);
    }
}

TEST(Merge, AsusCpuTemperatureBecomesThePackageTemperature) {
    Snapshot s = sixSensorBase();
    ASSERT_TRUE(sensors::mergePartial(s, [](const Covered&) { return asusCpuPartial(); }));
    double celsius = 0;
    ASSERT_TRUE(sensors::CpuPackageTemp(s, celsius));
    EXPECT_EQ(celsius, 78.5);
    int cpus = 0;
    // Counting Cpu hardware shows the ASUS CPU was folded into the AMD anchor, not added beside
    // it.
    for (const Hardware& h : s.hardware) cpus += h.HardwareType == "Cpu";
    EXPECT_EQ(cpus, 1);
}

TEST(Coverage, CategoriesAndHelpers) {
    // Matching is case-sensitive: only these exact spellings map to a category, and anything else,
    // including empty and Battery, is other.
    const std::vector<std::pair<const char*, const char*>> types = {
        {"Cpu", "cpu"},           {"cpu", "other"},     {"CPU", "other"},         {"GpuNvidia", "gpu"},
        {"GpuAmd", "gpu"},        {"GpuIntel", "gpu"},  {"Gpu", "gpu"},           {"gpu", "other"},
        {"Motherboard", "board"}, {"SuperIO", "board"}, {"EmbeddedController", "board"},
        {"Storage", "storage"},   {"Memory", "memory"}, {"Network", "network"},   {"", "other"},
        {"Battery", "other"},
    };
    for (const auto& [type, category] : types) EXPECT_EQ(sensors::categoryOf(type), category) << type;

    // cpu, board and gpu must all be present and live; a missing or false entry fails. isCovered
    // likewise needs the entry present and true.
    EXPECT_TRUE(sensors::allCovered({{"cpu", true}, {"board", true}, {"gpu", true}}));
    EXPECT_FALSE(sensors::allCovered({{"cpu", true}, {"board", true}}));
    EXPECT_FALSE(sensors::allCovered({{"cpu", true}, {"board", true}, {"gpu", false}}));
    EXPECT_FALSE(sensors::isCovered({{"cpu", false}}, "cpu"));
    EXPECT_FALSE(sensors::isCovered({}, "cpu"));

    // Type names match exactly. Load and Control are never mergeable, which is why the merge cases
    // keep loads and controls.
    for (const char* t : {"Temperature", "Fan", "Power", "Clock", "Voltage"}) EXPECT_TRUE(sensors::isMergeableType(t));
    for (const char* t : {"Load", "Control", "temperature", ""}) EXPECT_FALSE(sensors::isMergeableType(t)) << t;
}

TEST(Coverage, ImplausibleTemperaturesLeaveTheCategoryToTheNextSource) {
    Snapshot s;
    s.hardware = {{"/amdcpu/0", "Cpu", "Ryzen", ""}, {"/lpc/nct", "SuperIO", "NCT6798D", ""}};
    // 255 on the CPU package and 0.5 on the board's System sensor are both out of the plausible
    // range, and the load adds nothing. Only the fan makes board live.
    s.sensors = {reading("CPU Package", "/amdcpu/0", "Temperature", 255), reading("CPU Total", "/amdcpu/0", "Load", 40),
                 reading("System", "/lpc/nct", "Temperature", 0.5), reading("CPU Fan", "/lpc/nct", "Fan", 255)};
    EXPECT_EQ(describe(sensors::coverageOf(s)), "board+ ");  // the fan of 255 rpm is a plausible reading

    // 150 is within range, so the same package now covers cpu.
    s.sensors[0].Value = 150;
    EXPECT_EQ(describe(sensors::coverageOf(s)), "board+ cpu+ ");

    s.sensors[0].Value = 255;
    // Back at 255, cpu stays uncovered, so the ASUS partial replaces the implausible package and
    // becomes the CPU temperature.
    ASSERT_TRUE(sensors::mergePartial(s, [](const Covered&) { return asusCpuPartial(); }));
    double celsius = 0;
    ASSERT_TRUE(sensors::CpuPackageTemp(s, celsius));
    EXPECT_EQ(celsius, 78.5) << describe(s);
}

TEST(Coverage, SensorIdentifiersOfTheAddHelpers) {
    Partial p;
    // The Identifier is built as parent, sensor type and name joined by slashes.
    sensors::addSensorUnder(p, "/oem/lenovo/cpu", "CPU 溫度", "Temperature", 62);
    ASSERT_EQ(p.sensors.size(), 1u);
    EXPECT_EQ(p.sensors[0].Identifier, "/oem/lenovo/cpu/Temperature/CPU 溫度");
    EXPECT_EQ(p.sensors[0].Parent, "/oem/lenovo/cpu");
    EXPECT_TRUE(p.sensors[0].hasValue);
    EXPECT_FALSE(p.sensors[0].hasMin || p.sensors[0].hasMax);

    std::vector<Sensor> board;
    // addBoardSensor takes no parent: it places the reading under /asuswmi/sio.
    sensors::addBoardSensor(board, "風扇 8", "Fan", 900);
    ASSERT_EQ(board.size(), 1u);
    EXPECT_EQ(board[0].Identifier, "/asuswmi/sio/Fan/風扇 8");
    EXPECT_EQ(board[0].Parent, "/asuswmi/sio");
    EXPECT_EQ(board[0].Value, 900);
}

struct CpuTempCase {
    const char* name;
    std::vector<Hardware> hardware;
    std::vector<Sensor> sensors;
    bool found;
    double celsius;
    // The expected CpuPackageTempSource result; it is empty when the chosen sensor's Identifier
    // has no known source prefix.
    const char* source;
};

TEST(CpuTemp, PicksThePackageAndNamesItsSource) {
    const Hardware amd{"/amdcpu/0", "Cpu", "Ryzen", ""};
    const Hardware gpu{"/gpu/0", "GpuAmd", "Radeon", ""};
    // Value 90 is present but flagged absent, so a package that would otherwise win is skipped.
    Sensor unset = reading("CPU Package", "/amdcpu/0", "Temperature", 90);
    unset.hasValue = false;
    // A CPU temperature named like a package (Package, TDIE in any case, or 封裝) beats a core
    // wherever it sits, and the first such name wins: 71 before 72. A core is the fallback. A
    // reading counts only from 1 to 150 inclusive, so 0, 0.5, 150.5 and 255 all lose.
    const std::vector<CpuTempCase> cases = {
        {"package after a core wins", {amd},
         {reading("Core #1", "/amdcpu/0", "Temperature", 60), reading("CPU Package", "/amdcpu/0", "Temperature", 65)},
         true, 65, ""},
        {"a package at 0 loses", {amd},
         {reading("Core #1", "/amdcpu/0", "Temperature", 60), reading("Package", "/amdcpu/0", "Temperature", 0)},
         true, 60, ""},
        {"capitals match", {amd},
         {reading("Core #1", "/amdcpu/0", "Temperature", 60), reading("CPU TDIE", "/amdcpu/0", "Temperature", 70)},
         true, 70, ""},
        {"Tctl and the Chinese package name match", {amd},
         {reading("Core #1", "/amdcpu/0", "Temperature", 60), reading("CPU 封裝", "/amdcpu/0", "Temperature", 71),
          reading("Tctl", "/amdcpu/0", "Temperature", 72)},
         true, 71, ""},
        {"a value without its flag never counts", {amd},
         {unset, reading("Core #1", "/amdcpu/0", "Temperature", 60)}, true, 60, ""},
        {"a GPU temperature never counts", {gpu}, {reading("GPU Package", "/gpu/0", "Temperature", 80)}, false, 0, ""},
        {"a GPU package beside a CPU core", {amd, gpu},
         {reading("GPU Package", "/gpu/0", "Temperature", 80), reading("Core #1", "/amdcpu/0", "Temperature", 60)},
         true, 60, ""},
        {"only temperatures count", {amd}, {reading("Package", "/amdcpu/0", "Power", 65)}, false, 0, ""},
        {"a nested CPU counts", {{"/board", "Motherboard", "b", ""}, {"/board/cpu", "Cpu", "c", "/board"}},
         {reading("Core", "/board/cpu", "Temperature", 55)}, true, 55, ""},
        {"asus survives re-parenting", {amd},
         {reading("CPU 封裝 (TSI0)", "/amdcpu/0", "Temperature", 78.5, "/asuswmi/cpu/Temperature/CPU 封裝 (TSI0)")},
         true, 78.5, "asus"},
        {"asuswmi cpu without a slash", {amd},
         {reading("Package", "/amdcpu/0", "Temperature", 61, "/asuswmi/cpuX/Temperature/Package")}, true, 61, ""},
        {"the board's ASUS readings are no source", {amd},
         {reading("Package", "/amdcpu/0", "Temperature", 61, "/asuswmi/sio/Temperature/Package")}, true, 61, ""},
        {"oem", {amd}, {reading("CPU 溫度", "/amdcpu/0", "Temperature", 62, "/oem/lenovo/cpu/Temperature/CPU 溫度")},
         true, 62, "oem"},
        {"hwinfo", {amd}, {reading("CPU (Tctl/Tdie)", "/amdcpu/0", "Temperature", 63.5, "/hwinfo/0/0")}, true, 63.5,
         "hwinfo"},
        {"an implausible package loses", {amd},
         {reading("Core #1", "/amdcpu/0", "Temperature", 60), reading("CPU Package", "/amdcpu/0", "Temperature", 255)},
         true, 60, ""},
        {"150 is the last plausible degree", {amd},
         {reading("Core #1", "/amdcpu/0", "Temperature", 150.5), reading("CPU Package", "/amdcpu/0", "Temperature", 150)},
         true, 150, ""},
        {"below 1 is no reading", {amd}, {reading("CPU Package", "/amdcpu/0", "Temperature", 0.5)}, false, 0, ""},
        {"no hardware at all", {}, {reading("Package", "/amdcpu/0", "Temperature", 50, "/hwinfo/0/0")}, false, 0, ""},
    };
    // The source follows the Identifier prefix: /asuswmi/cpu/ gives asus, /oem/ gives oem and
    // /hwinfo/ gives hwinfo, while /asuswmi/cpuX and /asuswmi/sio give none. A parent missing from
    // the hardware list never counts.
    for (const CpuTempCase& c : cases) {
        SCOPED_TRACE(c.name);
        Snapshot s;
        s.hardware = c.hardware;
        s.sensors = c.sensors;
        // Starts at -1 so celsius is only trusted when a temperature was found; on a miss the
        // comparison uses 0 instead.
        double celsius = -1;
        EXPECT_EQ(sensors::CpuPackageTemp(s, celsius), c.found);
        EXPECT_EQ(c.found ? celsius : 0, c.celsius);
        EXPECT_EQ(sensors::CpuPackageTempSource(s), c.source);
        // findCpuTemp must agree with CpuPackageTemp on whether a sensor exists.
        EXPECT_EQ(sensors::findCpuTemp(s) != nullptr, c.found);
    }
}

JVal parsed(const std::string& text) {
    JVal v;
    // EXPECT rather than ASSERT: a parse failure is reported with its text, and the JVal is still
    // returned so the test goes on.
    EXPECT_TRUE(parseJson(text, v)) << text;
    return v;
}

TEST(LhmJson, ReadsTheShapeAndToleratesWrongTypes) {
    Snapshot s;
    s.lhmAvailable = true;
    // A top-level array is not the expected object, so the call fails without touching the
    // snapshot.
    EXPECT_FALSE(sensors::fromLhmJson(parsed(R"([{"hardware": []}])"), s));
    EXPECT_TRUE(s.lhmAvailable);  // untouched

    Snapshot empty;
    // With an empty hardware list the call returns false, yet it still copies acpi entries of any
    // JSON type and reads lhmAvailable.
    EXPECT_FALSE(sensors::fromLhmJson(
        parsed(R"({"hardware": [], "acpi": [1, "x", {"a": null}], "lhmAvailable": true})"), empty));
    EXPECT_EQ(empty.acpi.size(), 3u);
    EXPECT_TRUE(empty.lhmAvailable);

    Snapshot odd;
    // Wrong types are dropped field by field rather than failing the document. Non-object hardware
    // and sensor entries are skipped, non-string text fields become empty, a string Value or null
    // Min leaves its flag unset, and a non-array acpi stays empty.
    ASSERT_TRUE(sensors::fromLhmJson(parsed(R"({
        "lhmAvailable": "yes",
        "hardware": [7, {"Identifier": 5, "HardwareType": "Cpu", "Name": "Ryzen"}, null],
        "lhm": [{"Name": "Core", "Parent": "/amdcpu/0", "SensorType": "Temperature", "Identifier": 12,
                 "Value": "55", "Min": null, "Max": 71.25},
                "skip",
                {"Name": "Load", "Value": 0}],
        "acpi": {"not": "an array"}
    })"), odd));
    // A string is not a boolean, so lhmAvailable stays false.
    EXPECT_FALSE(odd.lhmAvailable);
    ASSERT_EQ(odd.hardware.size(), 1u);
    EXPECT_EQ(odd.hardware[0].Identifier, "");
    EXPECT_EQ(odd.hardware[0].HardwareType, "Cpu");
    EXPECT_EQ(odd.hardware[0].Parent, "");
    ASSERT_EQ(odd.sensors.size(), 2u);
    EXPECT_EQ(odd.sensors[0].Identifier, "");
    EXPECT_FALSE(odd.sensors[0].hasValue);
    EXPECT_EQ(odd.sensors[0].Value, 0);
    EXPECT_FALSE(odd.sensors[0].hasMin);
    EXPECT_TRUE(odd.sensors[0].hasMax);
    EXPECT_EQ(odd.sensors[0].Max, 71.25);
    EXPECT_TRUE(odd.sensors[1].hasValue);  // a reading of 0 is still a reading
    EXPECT_EQ(odd.sensors[1].Value, 0);
    EXPECT_TRUE(odd.acpi.empty());

    bool has = true;
    double value = 7;
    // With no member to read, the flag is cleared and the value is left as it was.
    sensors::memberNumber(nullptr, has, value);
    EXPECT_FALSE(has);
    EXPECT_EQ(value, 7);
}

Snapshot fixedSnapshot() {
    Snapshot s;
    s.hardware = {{"/amdcpu/0", "Cpu", "AMD Ryzen 5 5600", ""}, {"/hwinfo/1", "SuperIO", "NCT6798D（HWiNFO）", "/amdcpu/0"}};
    // 78.5, 91.125 and 2.5 are exact in binary floating point, so the byte-for-byte text and the
    // round trip compare without rounding.
    Sensor t = reading("CPU 封裝 (TSI0)", "/amdcpu/0", "Temperature", 78.5, "/asuswmi/cpu/Temperature/CPU 封裝 (TSI0)");
    t.hasMax = true;
    t.Max = 91.125;
    // Quotes in the name exercise string escaping. The cleared flag makes Value write as null even
    // though the number is 0.
    Sensor dead = reading("torn \"read\"", "/hwinfo/1", "Temperature", 0, "/hwinfo/1/8");
    dead.hasValue = false;
    s.sensors = {t, dead};
    s.acpi = {parsed(R"({"name": "TZ00", "v": [1, 2.5]})")};
    // lhmAvailable and asuswmi are left at their defaults, which the expected text shows as false.
    s.hwinfo = true;
    return s;
}

TEST(WriteJson, FixedSnapshotByteForByte) {
    JsonWriter w;
    sensors::WriteJson(w, fixedSnapshot());
    // Non-ASCII text such as the full-width brackets and Chinese names is written raw, not
    // escaped. A missing min or max is written as null, and keys come in a fixed order with
    // two-space indentation.
    EXPECT_EQ(w.text, R"json({
  "hardware": [
    {
      "Identifier": "/amdcpu/0",
      "HardwareType": "Cpu",
      "Name": "AMD Ryzen 5 5600",
      "Parent": ""
    },
    {
      "Identifier": "/hwinfo/1",
      "HardwareType": "SuperIO",
      "Name": "NCT6798D（HWiNFO）",
      "Parent": "/amdcpu/0"
    }
  ],
  "lhm": [
    {
      "Name": "CPU 封裝 (TSI0)",
      "Parent": "/amdcpu/0",
      "SensorType": "Temperature",
      "Identifier": "/asuswmi/cpu/Temperature/CPU 封裝 (TSI0)",
      "Value": 78.5,
      "Min": null,
      "Max": 91.125
    },
    {
      "Name": "torn \"read\"",
      "Parent": "/hwinfo/1",
      "SensorType": "Temperature",
      "Identifier": "/hwinfo/1/8",
      "Value": null,
      "Min": null,
      "Max": null
    }
  ],
  "acpi": [
    {
      "name": "TZ00",
      "v": [
        1,
        2.5
      ]
    }
  ],
  "lhmAvailable": false,
  "hwinfo": true,
  "asuswmi": false
})json");
}

TEST(WriteJson, ReadsBackThroughFromLhmJson) {
    const Snapshot original = fixedSnapshot();
    JsonWriter w;
    // Writing the snapshot as the value of a key inside an open object checks that WriteJson fits
    // into a larger document, not only at top level.
    w.BeginObject().Key("sensors");
    sensors::WriteJson(w, original);
    w.EndObject();
    JVal doc = parsed(w.text);
    ASSERT_NE(doc.Get("sensors"), nullptr);
    Snapshot back;
    ASSERT_TRUE(sensors::fromLhmJson(*doc.Get("sensors"), back));
    // The dead sensor comes back with hasValue cleared because its Value was written as null, so
    // both describe lines print -.
    EXPECT_EQ(describe(back), describe(original));
    ASSERT_EQ(back.sensors.size(), 2u);
    EXPECT_TRUE(back.sensors[0].hasMax);
    EXPECT_EQ(back.sensors[0].Max, 91.125);
    ASSERT_EQ(back.acpi.size(), 1u);
    JsonWriter again;
    // JVal values are compared by serialising both with the same writer and comparing the text.
    again.Value(back.acpi[0]);
    JsonWriter first;
    first.Value(original.acpi[0]);
    EXPECT_EQ(again.text, first.text);
}

}  // namespace
