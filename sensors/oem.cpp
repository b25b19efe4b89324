/*
 * Reads CPU, GPU, fan and embedded-controller readings through a maker-specific WMI class under
 * root\WMI. It tries each row of the maker table until one answers with data, then reads only that
 * row. Every read runs under one process-wide CallGate. oemRead also runs Read on a detached
 * worker bounded at 8 s, so a hung read leaves one stuck thread holding the gate, and later
 * callers give up after their 3 s wait. ProbeState, touched under the gate, keeps the chosen row,
 * the time of the last full probe and a GUID-to-class map that is scanned once. mergeOemReading
 * turns a Reading into hardware and sensors for uncovered categories.
 */
#include "sensors/oem.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "foundation/crashlog.h"
#include "sensors/bounded.h"
#include "sensors/wmi.h"

namespace sensors::oem {

namespace {

constexpr wchar_t kWmiNamespace[] = L"root\\WMI";
constexpr auto kGateWait = std::chrono::seconds(3);
// After a full probe finds nothing, the next one waits this long.
constexpr uint64_t kProbeIntervalMs = 60000;
constexpr uint32_t kReadBoundMs = 8000;

// Process-wide state below is made once and never destroyed: an abandoned reader may still hold the
// gate, and touch the cache, while the process ends.

CallGate& readGate() {
    static auto& gate = *new CallGate();
    return gate;
}

// Touched only while the gate is held.
struct ProbeState {
    std::vector<Vendor> table;
    int cached = -1;  // index into the table; never cleared once set
    bool probed = false;
    uint64_t lastProbe = 0;  // tick count of the last full probe
    std::map<std::wstring, std::wstring> guidClassMap;
    bool guidScanned = false;
    // useTickCount replaces it, and a null argument restores GetTickCount64.
    uint64_t (*ticks)() = nullptr;
};

uint64_t systemTicks() { return GetTickCount64(); }

ProbeState& probeState() {
    // Built on the first call, with the maker table copied in as the probe list.
    static auto& state = *[] {
        auto* s = new ProbeState();
        s->table = makerTable();
        s->ticks = systemTicks;
        return s;
    }();
    return state;
}

// A reading that answered but carries none of these counts as no answer.
bool holdsData(const Reading& r) { return r.hasCpuTemp || r.hasGpuTemp || !r.temps.empty() || !r.fans.empty(); }

// Resolve, bind, read; `out` is set only when the maker answered with data.
bool readVendor(IWbemServices* services, const Vendor& row, Reading& out) {
    // A missing class, a failed bind, a null or failing reader, or an empty reading all return
    // false and leave `out` untouched. The key and display name always come from the row, not the
    // reader.
    std::wstring className = resolveClass(services, row);
    if (className.empty()) return false;
    BoundClass bound;
    if (!bindClass(services, className, bound)) return false;
    Reading fresh;
    if (!row.read || !row.read(bound, fresh) || !holdsData(fresh)) return false;
    fresh.key = row.key;
    fresh.displayName = row.displayName;
    out = std::move(fresh);
    return true;
}

}  // namespace

const std::vector<Vendor>& makerTable() {
    using Read = bool (*)(const BoundClass&, Reading&);
    auto row = [](const char* key, const char* name, const wchar_t* wmiClass, const wchar_t* guid, Read read) {
        return Vendor{key, name, wmiClass, guid, read};
    };
    // Row order is probe order. Rows with a class name use it directly. The row with an empty
    // class is resolved through its GUID.
    static const auto& table = *new std::vector<Vendor>{
        row("asus", "ASUS", L"AsusAtkWmi_WMNB", L"", readAsus),
        row("lenovo", "Lenovo Legion", L"LENOVO_FAN_METHOD", L"", readLenovo),
        row("acer", "Acer Predator / Nitro", L"AcerGamingFunction", L"", readAcer),
        row("msi", "MSI", L"MSI_ACPI", L"", readMsi),
        row("hp", "HP OMEN / Victus", L"hpqBIntM", L"", readHp),
        row("dell", "Dell G / Alienware", L"AWCCWmiMethodFunction", L"", readDell),
        row("gigabyte", "GIGABYTE / AORUS", L"", L"DEADBEEF-2001-0000-00A0-C90629100000", readGigabyte),
    };
    return table;
}

void useVendorTable(std::vector<Vendor> rows) {
    probeState().table = std::move(rows);
    // Clears the cached index, because it indexed the previous table.
    probeState().cached = -1;
}

void useTickCount(uint64_t (*ticks)()) { probeState().ticks = ticks ? ticks : systemTicks; }

// Leaves the table and the tick source in place.
void resetProbeState() {
    ProbeState& s = probeState();
    s.cached = -1;
    s.probed = false;
    s.lastProbe = 0;
    s.guidClassMap.clear();
    s.guidScanned = false;
}

// --- the gate ----------------------------------------------------------------------------------------

bool gateAcquire(std::chrono::steady_clock::time_point deadline) { return readGate().acquire(deadline); }

void gateRelease() { readGate().release(); }

// --- class resolution --------------------------------------------------------------------------------

void scanGuidClasses(IWbemServices* services) {
    ProbeState& s = probeState();
    if (s.guidScanned) return;
    s.guidScanned = true;  // once per process, whatever the outcome
    ComPtr<IEnumWbemClassObject> classes = metaClasses(services);
    collectGuidClasses(classes.get(), s.guidClassMap);
}

std::wstring resolveClass(IWbemServices* services, const Vendor& row) {
    // An explicit class wins. A GUID is looked up only when the class is empty, and a row with
    // neither resolves to "", which readVendor treats as failure.
    if (!row.wmiClass.empty()) return row.wmiClass;
    if (row.guid.empty()) return {};
    scanGuidClasses(services);
    const auto& map = probeState().guidClassMap;
    // Looked up in normalized form. The self-test expects braces, surrounding spaces and case
    // differences to normalize away.
    auto found = map.find(normGUID(row.guid));
    return found == map.end() ? std::wstring() : found->second;
}

// --- readings ----------------------------------------------------------------------------------------

bool tryVendor(IWbemServices* services, const Vendor& row, Reading& out) {
    bool success = false;
    // One step name per maker, for example "sensors.oem.asus". LiveCpuTemp checks the same name
    // with ShouldSkip.
    const std::string step = "sensors.oem." + row.key;
    crashlog::RunStep(step.c_str(), [&] { success = readVendor(services, row, out); });
    return success;
}

bool Read(Reading& out) {
    GateHold gate(readGate(), kGateWait);
    if (!gate) return false;
    ComPtr<IWbemServices> services = connectWmi(kWmiNamespace);
    if (!services) return false;
    ProbeState& s = probeState();
    // Once a row is cached, only that row is read, and its failures never clear the cache.
    if (s.cached >= 0) return tryVendor(services.get(), s.table[s.cached], out);
    const uint64_t now = s.ticks();
    // The first probe always runs. If a probe at tick 1000 fails, a call at 30000 gives 29000 <
    // 60000 and returns false, while a call at 61000 probes again.
    if (s.probed && now - s.lastProbe < kProbeIntervalMs) return false;
    s.probed = true;
    // The time is stamped before the loop, so a probe that finds nothing still starts the wait.
    s.lastProbe = now;
    for (size_t i = 0; i < s.table.size(); ++i) {
        if (tryVendor(services.get(), s.table[i], out)) {
            s.cached = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

// Never probes: it reads only an already cached row and returns false before connecting when that
// row's step is to be skipped.
bool LiveCpuTemp(Reading& out) {
    GateHold gate(readGate(), kGateWait);
    if (!gate) return false;
    ProbeState& s = probeState();
    if (s.cached < 0) return false;
    const Vendor& row = s.table[s.cached];
    if (crashlog::ShouldSkip(("sensors.oem." + row.key).c_str())) return false;
    ComPtr<IWbemServices> services = connectWmi(kWmiNamespace);
    return services && readVendor(services.get(), row, out);
}

bool oemRead(Reading& out) {
    // The worker co-owns the result and the flag. A worker abandoned past the bound therefore
    // writes into these, never into the caller's `out`.
    auto reading = std::make_shared<Reading>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    const bool finished = runBounded([reading, answered] { answered->store(Read(*reading)); }, kReadBoundMs);
    // `out` is filled only when the worker finished in time and Read answered. Read's own 3 s gate
    // wait counts inside the 8 s bound.
    if (!finished || !answered->load()) return false;
    out = *reading;
    return true;
}

Partial buildOem(const Covered& covered) {
    // Returns before any WMI work when every category is already covered.
    if (allCovered(covered)) return {};
    Reading reading;
    if (!oemRead(reading)) return {};
    return mergeOemReading(reading, covered);
}

// Three independent blocks, under "/oem/<key>/cpu", "/oem/<key>/ec" and "/oem/<key>/gpu". Each
// runs only when its category is uncovered and the reading has data for it, then marks that
// category covered.
Partial mergeOemReading(const Reading& reading, const Covered& covered) {
    Partial partial;
    const std::string base = "/oem/" + reading.key;
    if (reading.hasCpuTemp && !isCovered(covered, "cpu")) {
        const std::string id = base + "/cpu";
        partial.hardware.push_back({id, "Cpu", trfUtf8("CPU（%s ACPI-WMI）", reading.displayName), ""});
        addSensorUnder(partial, id, trUtf8("CPU 溫度"), "Temperature", reading.cpuTemp);
        partial.covered["cpu"] = true;
    }
    if (!isCovered(covered, "board") && (!reading.fans.empty() || !reading.temps.empty())) {
        const std::string id = base + "/ec";
        partial.hardware.push_back({id, "EmbeddedController", trfUtf8("%s EC（ACPI-WMI）", reading.displayName), ""});
        for (const Named& fan : reading.fans) addSensorUnder(partial, id, fan.name, "Fan", fan.value);
        for (const Named& temp : reading.temps) addSensorUnder(partial, id, temp.name, "Temperature", temp.value);
        partial.covered["board"] = true;
    }
    if (reading.hasGpuTemp && !isCovered(covered, "gpu")) {
        const std::string id = base + "/gpu";
        partial.hardware.push_back({id, "Gpu", trfUtf8("GPU（%s ACPI-WMI）", reading.displayName), ""});
        addSensorUnder(partial, id, trUtf8("GPU 溫度"), "Temperature", reading.gpuTemp);
        partial.covered["gpu"] = true;
    }
    return partial;
}

// --- self-test ---------------------------------------------------------------------------------------

std::string SelfTest() {
    // Each case gives an input, whether a value should be reported, and the value expected when it
    // is.
    const struct {
        int64_t raw;
        bool present;
        int value;
    } dsts[] = {{0x10040, true, 64},      {0x10015, true, 21},     {0x40, false, 0},
                {0xFFFFFFFE, false, 0}, {0x1FFFF, true, 0xFFFF}, {-2, false, 0}};
    for (const auto& c : dsts) {
        int value = -1;
        bool present = asusLTDecode(c.raw, value);
        if (present != c.present || (present && value != c.value))
            return "oem: asusLTDecode " + std::to_string(c.raw);
    }

    // A 32-byte answer with six leading bytes set must decode to two fans with distinct names and
    // values near 2105.26 and 1875.
    std::vector<uint8_t> answer(32, 0);
    const uint8_t head[] = {1, 0, 228, 0, 0, 1};
    std::copy(std::begin(head), std::end(head), answer.begin());
    std::vector<Named> fans = msiDecodeFans(answer);
    if (fans.size() != 2 || std::fabs(fans[0].value - 2105.26) > 0.1 || std::fabs(fans[1].value - 1875) > 0.01 ||
        fans[0].name == fans[1].name)
        return "oem: msiDecodeFans";
    answer[0] = 0;
    // A zero first byte, or an answer only two bytes long, must yield no fans.
    if (!msiDecodeFans(answer).empty() || !msiDecodeFans({1, 2}).empty()) return "oem: msi 失敗狀態／太短";

    int rpm = 0;
    if (!hpFan11({0, 0, 0x08, 0x34}, rpm) || rpm != 2100) return "oem: hp 0x11";
    if (hpFan11({0, 0}, rpm)) return "oem: hp 太短";
    if (!hpFan2D({0x15, 0x13}, 1, rpm) || rpm != 1900) return "oem: hp 0x2D";
    // A zero reading and an index past the end must both be rejected.
    if (hpFan2D({0x15, 0}, 1, rpm) || hpFan2D({0x15}, 3, rpm)) return "oem: hp 0 轉／越界";

    double celsius = 0;
    // 300 must give 44, which is 300 - 256, so only the low byte is kept. Inputs of 255 and 0 must
    // be rejected.
    if (!gbTemp(300, celsius) || celsius != 44) return "oem: gb 只取低位元組";
    if (gbTemp(255, celsius) || gbTemp(0, celsius)) return "oem: gb -1／0";

    // Three spellings of one GUID must normalize to the same lowercase form without braces.
    const wchar_t* guids[] = {L"DEADBEEF-2001-0000-00A0-C90629100000", L"{DEADBEEF-2001-0000-00A0-C90629100000}",
                              L"  {deadbeef-2001-0000-00a0-c90629100000}  "};
    for (const wchar_t* guid : guids)
        if (normGUID(guid) != L"deadbeef-2001-0000-00a0-c90629100000") return "oem: normGUID";
    return "";
}

}  // namespace sensors::oem
