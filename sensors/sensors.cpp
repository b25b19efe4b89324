#include "sensors/sensors.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>

#include "foundation/crashlog.h"
#include "foundation/handles.h"
#include "foundation/lang.h"
#include "foundation/ps.h"
#include "foundation/text.h"
#include "sensors/bounded.h"
#include "sensors/hwinfo.h"
#include "sensors/oem.h"

namespace sensors {

namespace {

constexpr uint32_t kMergeBoundMs = 30000;
constexpr auto kAsusGateWait = std::chrono::seconds(3);
constexpr uint32_t kBatteryBoundMs = 8000;
constexpr uint32_t kAsusProbeBoundMs = 15000;
constexpr wchar_t kCpuKey[] = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr DWORD kCpuNameBytes = 1024;

// Process-wide, made once and never destroyed (see app/entry.cpp).
std::function<bool(AsusHw&)>& asusOpener() {
    static auto& open = *new std::function<bool(AsusHw&)>(asusHwOpen);
    return open;
}

uint32_t& mergeBound() {
    static uint32_t bound = kMergeBoundMs;
    return bound;
}

// One ASUSHW session at a time in the whole process (the merge step, the environment probe and the
// live feed): a firmware call that never returns keeps the gate, and each later session gives up
// after the wait instead of leaving one more thread behind in the firmware.
CallGate& asusGate() {
    static auto& gate = *new CallGate();
    return gate;
}

// The live feed's ASUS connection: opened on first use, dropped after a failure. Only the live CPU
// feed's thread uses it, so it has no lock; it is never freed at exit, when that thread has already
// left COM.
AsusHw*& liveAsus() {
    static auto& hw = *new AsusHw*(nullptr);
    return hw;
}

void dropLiveAsus() {
    delete liveAsus();
    liveAsus() = nullptr;
}

JVal boolValue(bool value) {
    JVal v;
    v.type = JVal::kBool;
    v.b = value;
    return v;
}

// Restores the UI language it found, on every way out.
class LanguageRestore {
public:
    LanguageRestore() : language_(currentLanguage()) {}
    ~LanguageRestore() { setLanguage(language_, false); }
    LanguageRestore(const LanguageRestore&) = delete;
    LanguageRestore& operator=(const LanguageRestore&) = delete;

private:
    int language_;
};

}  // namespace

void useAsusOpener(std::function<bool(AsusHw&)> open) { asusOpener() = open ? std::move(open) : asusHwOpen; }

void useMergeBound(uint32_t boundMs) { mergeBound() = boundMs ? boundMs : kMergeBoundMs; }

uint32_t mergeBoundMs() { return mergeBound(); }

// --- the snapshot ------------------------------------------------------------------------------------

void readLhmWmi(Snapshot& local, bool& found, std::string& rawLhmJson) {
    std::string output;
    JVal parsed;
    Snapshot read;
    if (ps::RunNamed("sensorsViaWMI", output) && parseJson(output, parsed) && fromLhmJson(parsed, read)) {
        local = std::move(read);
        found = true;
        rawLhmJson = std::move(output);
        return;
    }
    local = Snapshot();
}

void mergeDriverless(Snapshot& snapshot, Work& work, bool lhmFound) {
    crashlog::RunStep("sensors.asus", [&] {
        GateHold session(asusGate(), kAsusGateWait);
        if (!session) return;
        AsusHw hw;  // released at the end of the step in every case, before the gate
        if (!asusOpener()(hw)) return;
        const char* chip = asusChipName(hw);
        if (!chip) return;
        const std::string chipName = chip;
        if (mergePartial(snapshot, [&](const Covered& covered) { return buildAsus(hw, chipName, covered); })) {
            work.driverlessAdded = true;
            snapshot.asuswmi = true;
        }
    });
    if (lhmFound) {
        crashlog::RunStep("sensors.hwinfo", [&] {
            HwinfoData data;
            if (!readHwinfo(data)) return;
            mergePartial(snapshot, [&](const Covered& covered) { return buildHwinfo(data, covered, true); });
            work.driverlessAdded = true;
            snapshot.hwinfo = true;
        });
    }
    crashlog::RunGroup("sensors.oem", [&] {
        if (mergePartial(snapshot, oem::buildOem)) work.driverlessAdded = true;
    });
    crashlog::RunStep("sensors.acpitz", [&] {
        if (mergePartial(snapshot, [](const Covered& covered) { return buildAcpitz(covered); }))
            work.driverlessAdded = true;
    });
    crashlog::RunStep("sensors.perfcpu", [&] { addPerfCpuClocks(snapshot, work); });
}

bool Collect(bool useLhm, Snapshot& out, std::string& rawLhmJson) {
    rawLhmJson.clear();
    Snapshot local;
    bool found = false;
    if (useLhm) crashlog::RunStep("sensors.lhm_wmi", [&] { readLhmWmi(local, found, rawLhmJson); });
    if (!useLhm || !found) {
        HwinfoData data;
        bool read = false;
        crashlog::RunStep("sensors.hwinfo_snapshot", [&] { read = readHwinfo(data); });
        fromHwinfo(local, read ? &data : nullptr, readCpuName());
    }

    auto merged = std::make_shared<Snapshot>(local);
    auto work = std::make_shared<Work>();
    const bool finished =
        runBounded([merged, work, found] { mergeDriverless(*merged, *work, found); }, mergeBound());
    // Past the bound the worker still owns its copy; what it adds later is dropped with it.
    out = finished ? *merged : local;
    if (found) {
        if (finished && work->driverlessAdded) rawLhmJson.clear();
        return true;
    }
    return !out.sensors.empty();
}

bool Batteries(std::vector<Battery>& out) {
    auto batteries = std::make_shared<std::vector<Battery>>();
    auto reached = std::make_shared<std::atomic<bool>>(false);
    const bool finished = runBounded([batteries, reached] { readBatteries(*batteries, *reached); }, kBatteryBoundMs);
    if (!finished || !reached->load()) return false;
    out = *batteries;
    return true;
}

bool Env(JsonWriter& writer) {
    std::string output;
    if (!ps::RunNamed("sensorEnvPS", output)) return false;
    std::map<std::string, JVal> members;  // byte order of the names
    JVal parsed;
    if (parseJson(output, parsed) && parsed.type == JVal::kObject)
        for (const JVal::Member& member : parsed.members) members[member.name] = member.value;

    HwinfoData ignored;
    members["hwinfo"] = boolValue(readHwinfo(ignored));

    // The ASUS firmware calls are what "sensors.asus" keeps off after a run died in them.
    bool asus = false;
    if (!crashlog::ShouldSkip("sensors.asus")) {
        auto identified = std::make_shared<std::atomic<bool>>(false);
        std::function<bool(AsusHw&)> open = asusOpener();
        runBounded(
            [identified, open] {
                GateHold session(asusGate(), kAsusGateWait);
                if (!session) return;
                AsusHw hw;
                if (open(hw) && asusChipName(hw)) identified->store(true);
            },
            kAsusProbeBoundMs);
        asus = identified->load();
    }
    members["asuswmi"] = boolValue(asus);

    writer.BeginObject();
    for (const auto& [name, value] : members) writer.Key(name).Value(value);
    writer.EndObject();
    return true;
}

bool LiveCpuTemp(const std::string& source, double& celsius) {
    if (source == "oem") {
        oem::Reading reading;
        if (!oem::LiveCpuTemp(reading) || !reading.hasCpuTemp) return false;
        celsius = reading.cpuTemp;
        return true;
    }
    if (source == "hwinfo") {
        if (crashlog::ShouldSkip("sensors.hwinfo_snapshot")) return false;
        HwinfoData data;
        if (!readHwinfo(data)) return false;
        Snapshot local;
        fromHwinfo(local, &data, "CPU");
        const Sensor* found = findCpuTemp(local);
        if (!found) return false;
        celsius = found->Value;
        return true;
    }
    if (source == "asus") {
        if (crashlog::ShouldSkip("sensors.asus")) return false;
        GateHold session(asusGate(), kAsusGateWait);
        if (!session) return false;
        if (!liveAsus()) {
            liveAsus() = new AsusHw();
            if (!asusOpener()(*liveAsus())) {
                dropLiveAsus();
                return false;
            }
        }
        if (asusTemp(*liveAsus(), asusTempChannels[0], celsius)) return true;
        dropLiveAsus();
        return false;
    }
    return false;
}

std::string readCpuName() {
    std::string name;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCpuKey, 0, KEY_QUERY_VALUE, &opened) == ERROR_SUCCESS) {
        RegKey key(opened);
        wchar_t buffer[kCpuNameBytes / sizeof(wchar_t)] = {};
        DWORD type = 0, size = kCpuNameBytes;
        if (RegQueryValueExW(key.get(), L"ProcessorNameString", nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                             &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ)) {
            std::wstring text(buffer, size / sizeof(wchar_t));
            text.resize(text.find(L'\0') == std::wstring::npos ? text.size() : text.find(L'\0'));
            name = toUtf8(text);
        }
    }
    name = trimAscii(name);
    return name.empty() ? "CPU" : name;
}

// --- self-test ---------------------------------------------------------------------------------------

Partial fixtureAsusCpu(bool& asked, const Covered& covered) {
    if (isCovered(covered, "cpu") || !isCovered(covered, "gpu")) asked = false;
    Partial partial;
    partial.hardware.push_back({"/asuswmi/cpu", "Cpu", "CPU 封裝溫度", ""});
    partial.sensors.emplace_back("CPU 封裝 (TSI0)", "/asuswmi/cpu", "Temperature", "", 78.5);
    partial.covered["cpu"] = true;
    return partial;
}

namespace {

std::string mergeCases() {
    Snapshot base;
    base.hardware = {{"/amdcpu/0", "Cpu", "AMD Ryzen 5 5600", ""}, {"/gpu/0", "GpuAmd", "Radeon RX 7900 XTX", ""}};
    base.sensors = {
        {"Core (Tctl/Tdie)", "/amdcpu/0", "Temperature", "", 0}, {"Package", "/amdcpu/0", "Power", "", 0},
        {"Core #1 VID", "/amdcpu/0", "Voltage", "", 1.55},       {"CPU Total", "/amdcpu/0", "Load", "", 34.2},
        {"CPU Core #1", "/amdcpu/0", "Load", "", 51.6},          {"GPU Core", "/gpu/0", "Temperature", "", 54},
    };
    bool asked = true;
    mergePartial(base, [&asked](const Covered& covered) { return fixtureAsusCpu(asked, covered); });
    if (!asked) return "merge skip";
    int cpus = 0;
    for (const Hardware& h : base.hardware) cpus += h.HardwareType == "Cpu";
    if (base.hardware.empty() || cpus != 1) return "merge cpu count";
    std::map<std::string, const Sensor*> byName;
    for (const Sensor& s : base.sensors) byName[s.Name] = &s;
    auto find = [&byName](const char* name) -> const Sensor* {
        auto it = byName.find(name);
        return it == byName.end() ? nullptr : it->second;
    };
    if (!find("CPU Total") || !find("CPU Core #1")) return "merge keeps load";
    if (find("Core (Tctl/Tdie)") || find("Package") || find("Core #1 VID")) return "merge drops dead";
    const Sensor* asus = find("CPU 封裝 (TSI0)");
    if (!asus || asus->Parent != "/amdcpu/0") return "merge reparent";
    const Sensor* gpu = find("GPU Core");
    if (!gpu || gpu->Parent != "/gpu/0") return "merge gpu";
    double celsius = 0;
    if (!CpuPackageTemp(base, celsius) || celsius != 78.5) return "cputemp";
    return "";
}

oem::Reading fixtureReading() {
    oem::Reading r;
    r.key = "lenovo";
    r.displayName = "Lenovo Legion";
    r.hasCpuTemp = r.hasGpuTemp = true;
    r.cpuTemp = 62;
    r.gpuTemp = 55;
    r.fans = {{"CPU fan", 2100}, {"GPU fan", 1900}};
    return r;
}

// The reading's conversion and merge in the current language; `code` names the language in the text.
std::string oemCases(const std::string& code) {
    const oem::Reading reading = fixtureReading();
    Partial p = oem::mergeOemReading(reading, {});
    const struct {
        const char* id;
        const char* type;
    } hardware[] = {{"/oem/lenovo/cpu", "Cpu"}, {"/oem/lenovo/ec", "EmbeddedController"}, {"/oem/lenovo/gpu", "Gpu"}};
    bool entries = p.hardware.size() == 3 && p.sensors.size() == 4 && isCovered(p.covered, "cpu") &&
                   isCovered(p.covered, "board") && isCovered(p.covered, "gpu");
    for (size_t i = 0; entries && i < 3; ++i)
        entries = p.hardware[i].Identifier == hardware[i].id && p.hardware[i].HardwareType == hardware[i].type;
    entries = entries && p.sensors[0].Parent == "/oem/lenovo/cpu" && p.sensors[0].SensorType == "Temperature" &&
              p.sensors[0].Value == 62 &&
              p.sensors[0].Identifier == "/oem/lenovo/cpu/Temperature/" + p.sensors[0].Name &&
              p.sensors[1].SensorType == "Fan" && p.sensors[1].Name == "CPU fan" && p.sensors[2].SensorType == "Fan" &&
              p.sensors[3].Parent == "/oem/lenovo/gpu" && p.sensors[3].Value == 55 &&
              p.hardware[0].Name.find("Lenovo Legion") != std::string::npos;
    if (!entries) return "oem entries " + code;

    Snapshot bare;
    bare.hardware.push_back({"/driverless/cpu", "Cpu", "Intel Core i7-12700H", ""});
    if (!mergePartial(bare, [&reading](const Covered& covered) { return oem::mergeOemReading(reading, covered); }))
        return "oem merge " + code;
    const Sensor* last62 = nullptr;
    for (const Sensor& s : bare.sensors)
        if (s.hasValue && s.Value == 62) last62 = &s;
    double celsius = 0;
    if (bare.sensors.empty() || !last62 || last62->Parent != "/driverless/cpu" || !CpuPackageTemp(bare, celsius) ||
        celsius != 62)
        return "oem cputemp " + code;

    Partial skipped = oem::mergeOemReading(reading, {{"cpu", true}});
    for (const Hardware& h : skipped.hardware)
        if (h.HardwareType == "Cpu") return "oem skip cpu";
    return "";
}

}  // namespace

std::string SelfTest() {
    const char* chip = superIoName(0xD802);
    if (!chip || std::string(chip) != "NCT6799D" || superIoName(0xAB00)) return "chip";
    double celsius = 0;
    if (!decikelvinToC(int32Variant(3232).get(), celsius) || celsius != 50.1) return "acpitz";
    if (decikelvinToC(int32Variant(2731).get(), celsius)) return "acpitz range";
    Variant text;
    VARIANT* slot = text.put();
    slot->vt = VT_BSTR;
    slot->bstrVal = SysAllocString(L"3232");
    if (decikelvinToC(text.get(), celsius)) return "acpitz type";

    std::string failed = mergeCases();
    if (!failed.empty()) return failed;

    if (!allCovered({{"cpu", true}, {"board", true}, {"gpu", true}}) || allCovered({{"cpu", true}, {"board", true}}))
        return "oem skip all";

    {
        LanguageRestore restore;
        for (int language = 0; language < 3; ++language) {
            setLanguage(language, false);
            failed = oemCases(languageCode());
            if (!failed.empty()) return failed;
        }
    }
    return hwinfoSelfTest();
}

}  // namespace sensors
