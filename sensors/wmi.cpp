/*
 * Reads Windows sources through WMI in root\WMI and through performance counters. It provides a
 * small WMI client for connecting, running WQL queries, walking rows, collecting InstanceName and
 * value rows, and producing a probe text. It also reads the ASUS Super I/O through the ASUSHW
 * class's two register methods, ACPI thermal zones, the effective processor clock and battery
 * capacities. asusHwOpen must run first on an AsusHw. It stores the services, the instance path
 * and two reusable in-parameter objects, and every later register read goes through them or
 * through the hw.registers hook. buildAsus and buildAcpitz turn readings into a Partial for
 * merging and skip categories that are already covered. addPerfCpuClocks writes its clock sensors
 * straight into the snapshot.
 */
#include "sensors/wmi.h"

#include <objbase.h>
#include <pdh.h>
#include <pdhmsg.h>

#include <cmath>
#include <cstring>

#include "foundation/lang.h"
#include "foundation/syslib.h"
#include "foundation/text.h"

namespace sensors {

const AsusTempChannel asusTempChannels[7] = {
    {"CPU 封裝 (TSI0)", 4, 0x09, true}, {"主機板 (SYSTIN)", 0, 0x27, false}, {"CPU 插槽 (CPUTIN)", 1, 0x50, false},
    {"AUXTIN0", 2, 0x50, false},        {"AUXTIN1", 6, 0x2B, false},         {"AUXTIN2", 6, 0x2C, false},
    {"AUXTIN3", 6, 0x2D, false},
};

const uint8_t asusFanRegisters[7] = {0xC0, 0xC2, 0xC4, 0xC6, 0xC8, 0xCA, 0xCE};  // 0xCC is not a fan here

namespace {

constexpr wchar_t kWmiNamespace[] = L"root\\WMI";
constexpr long kRowTimeoutMs = 5000;
constexpr wchar_t kCpuKey[] = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

enum class Next { Row, End, Failed };

// The next row; a row that does not come within 5 s ends the rows like the real end does.
Next nextRow(IEnumWbemClassObject* rows, ComPtr<IWbemClassObject>& row) {
    ULONG got = 0;
    // With one object requested, a wait that runs out returns a success code with no object. That
    // case falls through to End, so a stalled provider looks like the end of the rows instead of a
    // failure.
    HRESULT hr = rows->Next(kRowTimeoutMs, 1, row.put(), &got);
    if (FAILED(hr)) return Next::Failed;
    return got == 1 && row ? Next::Row : Next::End;
}

bool getProperty(IWbemClassObject* object, const wchar_t* name, Variant& out) {
    if (SUCCEEDED(object->Get(name, 0, out.put(), nullptr, nullptr))) return true;
    out.put();
    return false;
}

// Leaves `out` untouched on failure. Any variant that VariantChangeType can turn into a 64-bit
// integer is accepted, numeric strings included.
bool toInt64(const VARIANT& value, int64_t& out) {
    Variant converted;
    if (FAILED(VariantChangeType(converted.put(), const_cast<VARIANT*>(&value), 0, VT_I8))) return false;
    out = converted.get().llVal;
    return true;
}

// Uses the BSTR's stored length, so embedded nulls are kept. A non-string or null BSTR gives an
// empty string.
std::wstring bstrText(const VARIANT& value) {
    if (value.vt != VT_BSTR || !value.bstrVal) return {};
    return std::wstring(value.bstrVal, SysStringLen(value.bstrVal));
}

// Configuration register (Index, LDN) and banked register (Bank, Index) reads.
bool readConfig(const AsusHw& hw, uint8_t index, uint8_t ldn, uint8_t& out) {
    // A test can install hw.registers to answer in place of WMI. The first argument, 19 or 21,
    // tells it which method is being simulated.
    if (hw.registers) return hw.registers(19, index, ldn, out);
    return asusCall(hw, hw.fun19In.get(), L"asio_hw_fun19", L"Index", index, L"LDN", ldn, out);
}

bool readRegister(const AsusHw& hw, uint8_t bank, uint8_t index, uint8_t& out) {
    if (hw.registers) return hw.registers(21, bank, index, out);
    return asusCall(hw, hw.fun21In.get(), L"asio_hw_fun21", L"Bank", bank, L"Index", index, out);
}

// Produces an empty in-parameter object for `method`. asusCall fills and reuses this object on
// every call.
bool spawnInParameters(IWbemClassObject* classObject, const wchar_t* method, ComPtr<IWbemClassObject>& out) {
    ComPtr<IWbemClassObject> signature;
    if (FAILED(classObject->GetMethod(method, 0, signature.put(), nullptr)) || !signature) return false;
    return SUCCEEDED(signature->SpawnInstance(0, out.put())) && out;
}

// Rounds half up to one decimal. For example, 3599.96 becomes 36000.1 after ×10 and +0.5,
// truncates to 36000, and gives 3600.0.
double roundTenth(double value) { return std::trunc(value * 10 + 0.5) / 10; }

// Takes the rated clock from the registry value "~MHz" of the first processor, accepting a DWORD
// or QWORD. Any other type, a short value or 0 gives false.
bool ratedCpuMhz(double& mhz) {
    RegKey key;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCpuKey, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return false;
    key.reset(opened);
    BYTE data[8] = {};
    DWORD type = 0, size = sizeof data;
    if (RegQueryValueExW(key.get(), L"~MHz", nullptr, &type, data, &size) != ERROR_SUCCESS) return false;
    uint64_t value = 0;
    if (type == REG_DWORD && size >= 4) {
        uint32_t v;
        std::memcpy(&v, data, 4);
        value = v;
    } else if (type == REG_QWORD && size >= 8) {
        std::memcpy(&value, data, 8);
    } else {
        return false;
    }
    if (value == 0) return false;
    mhz = static_cast<double>(value);
    return true;
}

// pdh.dll is outside the KnownDLLs: reached through the System32 loader, absent means no measurement.
struct Pdh {
    decltype(&PdhOpenQueryW) open = systemFunction<decltype(&PdhOpenQueryW)>(L"pdh.dll", "PdhOpenQueryW");
    decltype(&PdhAddEnglishCounterW) add =
        systemFunction<decltype(&PdhAddEnglishCounterW)>(L"pdh.dll", "PdhAddEnglishCounterW");
    decltype(&PdhCollectQueryData) collect =
        systemFunction<decltype(&PdhCollectQueryData)>(L"pdh.dll", "PdhCollectQueryData");
    decltype(&PdhGetFormattedCounterValue) format =
        systemFunction<decltype(&PdhGetFormattedCounterValue)>(L"pdh.dll", "PdhGetFormattedCounterValue");
    decltype(&PdhCloseQuery) close = systemFunction<decltype(&PdhCloseQuery)>(L"pdh.dll", "PdhCloseQuery");

    // PDH is usable only when all five functions were found. A single missing export disables the
    // measurement.
    bool loaded() const { return open && add && collect && format && close; }
};

const Pdh& pdh() {
    static const Pdh functions;  // function pointers only: nothing to destroy at exit
    return functions;
}

class PdhQuery {
public:
    ~PdhQuery() {
        // The query closes only if open filled the handle, so an early return in measurePerfCpu
        // never closes a null query.
        if (query_) pdh().close(query_);
    }
    PDH_HQUERY* put() { return &query_; }
    PDH_HQUERY get() const { return query_; }

private:
    PDH_HQUERY query_ = nullptr;
};

}  // namespace

// --- WMI client -------------------------------------------------------------------------------------

Variant int32Variant(int32_t number) {
    // WMI method parameters are put as 32-bit signed integers, so asusCall widens each register
    // byte to VT_I4.
    Variant v;
    VARIANT* slot = v.put();
    slot->vt = VT_I4;
    slot->lVal = number;
    return v;
}

// Every failure gives an empty ComPtr, so callers test only the result.
ComPtr<IWbemServices> connectWmi(const wchar_t* ns) {
    ComPtr<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(locator.put()))) ||
        !locator)
        return {};
    ComPtr<IWbemServices> services;
    Bstr name(ns);
    if (FAILED(locator->ConnectServer(name.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.put())) ||
        !services)
        return {};
    // A failed blanket leaves the default one, which still works in process.
    CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    return services;
}

// Forward-only, immediately returning enumerators stream their rows: they can be walked once, and
// each row is waited for in nextRow.
ComPtr<IEnumWbemClassObject> wmiQuery(IWbemServices* services, const std::wstring& wql) {
    ComPtr<IEnumWbemClassObject> rows;
    Bstr language(L"WQL"), query(wql.c_str());
    if (FAILED(services->ExecQuery(language.get(), query.get(), WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY,
                                   nullptr, rows.put())))
        return {};
    return rows;
}

bool queryInstanceValues(IWbemServices* services, const std::wstring& className, const std::wstring& property,
                         std::vector<InstanceValue>& rows) {
    // `rows` is cleared first. When the enumeration fails partway, it keeps the rows read so far,
    // yet the result is false.
    rows.clear();
    ComPtr<IEnumWbemClassObject> found = wmiQuery(services, L"SELECT InstanceName, " + property + L" FROM " + className);
    if (!found) return false;
    for (;;) {
        ComPtr<IWbemClassObject> row;
        Next next = nextRow(found.get(), row);
        if (next == Next::Failed) return false;
        if (next == Next::End) return true;
        Variant name, value;
        // Rows without a string InstanceName are dropped. A row whose value is missing or cannot
        // be converted is kept with the value 0.
        if (!getProperty(row.get(), L"InstanceName", name) || name.get().vt != VT_BSTR) continue;
        InstanceValue item;
        item.InstanceName = bstrText(name.get());
        if (!getProperty(row.get(), property.c_str(), value) || !toInt64(value.get(), item.value)) item.value = 0;
        rows.push_back(std::move(item));
    }
}

// For example, a successful query with two rows gives "rows 2\n" followed by one "name value" line
// per row.
std::string probeText(bool connected, bool queried, const std::vector<InstanceValue>& rows) {
    if (!connected) return "connect failed\n";
    if (!queried) return "query failed\n";
    std::string out = "rows " + std::to_string(rows.size()) + "\n";
    for (const InstanceValue& row : rows) out += toUtf8(row.InstanceName) + " " + std::to_string(row.value) + "\n";
    return out;
}

std::string ProbeWmi(const std::wstring& className, const std::wstring& property) {
    ComPtr<IWbemServices> services = connectWmi(kWmiNamespace);
    std::vector<InstanceValue> rows;
    bool queried = services && queryInstanceValues(services.get(), className, property, rows);
    return probeText(static_cast<bool>(services), queried, rows);
}

// --- ASUS Super I/O ---------------------------------------------------------------------------------

bool asusHwOpen(AsusHw& hw) {
    // On any later failure, hw may keep its services and path even though the result is false.
    // Only a true result means both in-parameter objects are ready.
    hw.services = connectWmi(kWmiNamespace);
    if (!hw.services) return false;
    ComPtr<IEnumWbemClassObject> found = wmiQuery(hw.services.get(), L"SELECT * FROM ASUSHW");
    if (!found) return false;
    ComPtr<IWbemClassObject> first;
    // Only the first ASUSHW instance is used. Its __PATH is the target of every later ExecMethod.
    if (nextRow(found.get(), first) != Next::Row) return false;
    Variant path;
    if (!getProperty(first.get(), L"__PATH", path) || path.get().vt != VT_BSTR) return false;
    hw.path = bstrText(path.get());
    ComPtr<IWbemClassObject> classObject;
    Bstr className(L"ASUSHW");
    if (FAILED(hw.services->GetObject(className.get(), 0, nullptr, classObject.put(), nullptr)) || !classObject)
        return false;
    return spawnInParameters(classObject.get(), L"asio_hw_fun19", hw.fun19In) &&
           spawnInParameters(classObject.get(), L"asio_hw_fun21", hw.fun21In);
}

bool asusCall(const AsusHw& hw, IWbemClassObject* in, const wchar_t* method, const wchar_t* firstName,
              uint8_t firstValue, const wchar_t* secondName, uint8_t secondValue, uint8_t& out) {
    // The same in-parameter object is rewritten on each call. Two calls on one AsusHw at the same
    // time would overwrite each other's parameters.
    if (!hw.services || !in) return false;
    Variant first = int32Variant(firstValue), second = int32Variant(secondValue);
    if (FAILED(in->Put(firstName, 0, const_cast<VARIANT*>(&first.get()), 0)) ||
        FAILED(in->Put(secondName, 0, const_cast<VARIANT*>(&second.get()), 0)))
        return false;
    Bstr path(hw.path.c_str()), name(method);
    ComPtr<IWbemClassObject> answer;
    if (FAILED(hw.services->ExecMethod(path.get(), name.get(), 0, nullptr, in, answer.put(), nullptr)) || !answer)
        return false;
    Variant data;
    int64_t number = 0;
    if (!getProperty(answer.get(), L"Data", data) || !toInt64(data.get(), number)) return false;
    // Only the low byte of "Data" is kept. For example, 0x1234 gives 0x34.
    out = static_cast<uint8_t>(number & 0xFF);
    return true;
}

const char* superIoName(uint16_t chipId) {
    // Only the high byte of the chip ID selects the name, so any low byte maps to the same chip.
    // An unknown high byte gives null.
    switch (chipId >> 8) {
        case 0xC3: return "NCT6779D";
        case 0xC5: return "NCT6791D";
        case 0xC8: return "NCT6793D";
        case 0xC9: return "NCT6795D";
        case 0xD1: return "NCT6796D";
        case 0xD3: return "NCT6797D";
        case 0xD4: return "NCT6798D";
        case 0xD8: return "NCT6799D";
        default: return nullptr;
    }
}

const char* asusChipName(const AsusHw& hw) {
    uint8_t high = 0, low = 0;
    // The two configuration bytes form the ID high byte first. If either read fails, the result is
    // null.
    if (!readConfig(hw, 0x20, 11, high) || !readConfig(hw, 0x21, 11, low)) return nullptr;
    return superIoName(static_cast<uint16_t>(high << 8 | low));
}

bool asusTemp(const AsusHw& hw, const AsusTempChannel& channel, double& celsius) {
    uint8_t whole = 0;
    // Only 1 to 126 whole degrees count as a reading. A failed read or a value outside that range
    // gives false and leaves `celsius` unchanged.
    if (!readRegister(hw, channel.bank, channel.index, whole) || whole < 1 || whole > 126) return false;
    celsius = whole;
    uint8_t fraction = 0;
    // The top three bits of the next register are eighths of a degree.
    if (channel.cpuPackage && readRegister(hw, channel.bank, static_cast<uint8_t>(channel.index + 1), fraction))
        celsius += (fraction >> 5) * 0.125;
    return true;
}

bool asusFanRpm(const AsusHw& hw, uint8_t index, int& rpm) {
    uint8_t high = 0, low = 0;
    // The register pair at index and index + 1 in bank 4 is read high byte first. For example,
    // 0x05 and 0x14 give 5 × 256 + 20 = 1300 rpm.
    if (!readRegister(hw, 4, index, high) || !readRegister(hw, 4, static_cast<uint8_t>(index + 1), low)) return false;
    int speed = high * 256 + low;
    if (speed < 1 || speed > 30000) return false;
    rpm = speed;
    return true;
}

Partial buildAsus(const AsusHw& hw, const std::string& chipName, const Covered& covered) {
    Partial partial;
    const bool cpuCovered = isCovered(covered, "cpu"), boardCovered = isCovered(covered, "board");
    // When both "cpu" and "board" are covered, no register is read at all and the empty partial
    // makes mergeBuilt return false.
    if (cpuCovered && boardCovered) return partial;

    // A probe pass keeps what answers; the value pass reads it again.
    std::vector<const AsusTempChannel*> channels;
    std::vector<uint8_t> fans;
    double celsius = 0;
    int rpm = 0;
    // Channels and fans are probed even for a covered category. A channel that fails in the second
    // pass is skipped, so a reading must answer twice to appear.
    for (const AsusTempChannel& channel : asusTempChannels)
        if (asusTemp(hw, channel, celsius)) channels.push_back(&channel);
    for (uint8_t index : asusFanRegisters)
        if (asusFanRpm(hw, index, rpm)) fans.push_back(index);

    std::vector<Sensor> board;
    for (const AsusTempChannel* channel : channels) {
        if (!asusTemp(hw, *channel, celsius)) continue;
        // Only the first entry of asusTempChannels is marked as the CPU package, so at most one
        // "/asuswmi/cpu" hardware is added.
        if (channel->cpuPackage) {
            if (cpuCovered) continue;
            partial.hardware.push_back({"/asuswmi/cpu", "Cpu", "CPU 封裝溫度（ASUS ACPI）", ""});
            addSensorUnder(partial, "/asuswmi/cpu", channel->name, "Temperature", celsius);
            partial.covered["cpu"] = true;
        } else if (!boardCovered) {
            addBoardSensor(board, channel->name, "Temperature", celsius);
        }
    }
    if (!boardCovered) {
        for (uint8_t index : fans)
            if (asusFanRpm(hw, index, rpm))
                addBoardSensor(board, "風扇 " + std::to_string((index - 0xC0) / 2 + 1), "Fan", rpm);
    }
    // The Super I/O hardware is listed only when a board temperature or fan answered, and only
    // then is "board" marked as covered.
    if (!board.empty()) {
        partial.hardware.push_back({"/asuswmi/sio", "SuperIO", "主機板 " + chipName + "（ASUS ACPI）", ""});
        for (Sensor& s : board) partial.sensors.push_back(std::move(s));
        partial.covered["board"] = true;
    }
    return partial;
}

// --- ACPI thermal zones -----------------------------------------------------------------------------

bool decikelvinToC(const VARIANT& value, double& celsius) {
    double tenths = 0;
    switch (value.vt) {
        case VT_I4: tenths = value.lVal; break;
        case VT_UI4: tenths = value.ulVal; break;
        case VT_I8: tenths = static_cast<double>(value.llVal); break;
        case VT_UI8: tenths = static_cast<double>(value.ullVal); break;
        // A value of any other variant type, including an empty one left by a failed property
        // read, gives false.
        case VT_R8: tenths = value.dblVal; break;
        default: return false;
    }
    // Floating division: 3232 is 50.05000000000001 degrees and rounds to 50.1.
    double degrees = tenths / 10 - 273.15;
    // Rejects NaN and anything outside 5 to 125 °C. For example, 2732 decikelvin is about 0.05 °C
    // and is dropped.
    if (!(degrees >= 5 && degrees <= 125)) return false;
    celsius = std::round(degrees * 10) / 10;
    return true;
}

std::string trimAscii(const std::string& text) { return trimBlank(text); }

std::string zoneName(const VARIANT& instanceName, int row) {
    std::string name = toUtf8(bstrText(instanceName));
    // For example, "ACPI\ThermalZone\TZ00_0" keeps "TZ00_0" after the last slash, and the cut at
    // the last underscore then leaves "TZ00".
    size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    size_t underscore = name.rfind('_');
    // An underscore at position 0 is kept, so "_0" stays whole instead of becoming empty.
    if (underscore != std::string::npos && underscore != 0) name.resize(underscore);  // "TZ00_0": instance suffix
    name = trimAscii(name);
    if (!name.empty()) return name;
    // A name that is empty after trimming falls back to a numbered one based on the row, counted
    // from 1.
    return toUtf8(trf("熱區 %d", {std::to_wstring(row + 1)}));
}

void addThermalZone(std::vector<ThermalZone>& zones, const VARIANT& currentTemperature, const VARIANT& instanceName,
                    int row) {
    double celsius = 0;
    if (decikelvinToC(currentTemperature, celsius)) zones.push_back({zoneName(instanceName, row), celsius});
}

std::vector<ThermalZone> readThermalZones() {
    std::vector<ThermalZone> zones;
    ComPtr<IWbemServices> services = connectWmi(kWmiNamespace);
    if (!services) return zones;
    ComPtr<IEnumWbemClassObject> found =
        wmiQuery(services.get(), L"SELECT InstanceName, CurrentTemperature FROM MSAcpi_ThermalZoneTemperature");
    if (!found) return zones;
    // `row` counts every row, rejected zones included, so a fallback name reflects the zone's
    // position in the query and not its place in `zones`.
    for (int row = 0;; ++row) {
        ComPtr<IWbemClassObject> object;
        if (nextRow(found.get(), object) != Next::Row) break;
        Variant temperature, name;
        // Failed property reads are not checked here; decikelvinToC rejects a temperature that is
        // not numeric.
        getProperty(object.get(), L"CurrentTemperature", temperature);
        getProperty(object.get(), L"InstanceName", name);
        addThermalZone(zones, temperature.get(), name.get(), row);
    }
    return zones;
}

Partial buildAcpitz(const Covered& covered, const std::function<std::vector<ThermalZone>()>& readZones) {
    Partial partial;
    // The board check comes before readZones, so a covered board costs no WMI query.
    if (isCovered(covered, "board")) return partial;
    std::vector<ThermalZone> zones = readZones();
    if (zones.empty()) return partial;
    partial.hardware.push_back({"/acpitz", "Motherboard", toUtf8(tr("ACPI 熱區")), ""});
    for (size_t i = 0; i < zones.size(); ++i)
        partial.sensors.emplace_back(zones[i].name, "/acpitz", "Temperature", "/acpitz/temperature/" + std::to_string(i),
                                     zones[i].celsius);
    partial.covered["board"] = true;  // "Motherboard": the zones count as board readings
    return partial;
}

// --- processor clock --------------------------------------------------------------------------------

bool measurePerfCpu(double& ratedMhz, double& effectiveMhz) {
    // The registry is read first, so a missing rated clock skips loading PDH.
    double rated = 0;
    if (!ratedCpuMhz(rated)) return false;
    const Pdh& f = pdh();
    if (!f.loaded()) return false;
    PdhQuery query;
    if (f.open(nullptr, 0, query.put()) != ERROR_SUCCESS) return false;
    PDH_HCOUNTER frequency = nullptr, performance = nullptr, ofMaximum = nullptr;
    // Any counter that fails to add ends the measurement, although only "% Processor Performance"
    // is formatted below.
    if (f.add(query.get(), L"\\Processor Information(_Total)\\Processor Frequency", 0, &frequency) != ERROR_SUCCESS ||
        f.add(query.get(), L"\\Processor Information(_Total)\\% Processor Performance", 0, &performance) !=
            ERROR_SUCCESS ||
        f.add(query.get(), L"\\Processor Information(_Total)\\% of Maximum Frequency", 0, &ofMaximum) != ERROR_SUCCESS)
        return false;
    // Rate counters need two samples, so the first collect only primes the query, and the second
    // one 250 ms later gives the value. PDH_INVALID_DATA on the second collect is tolerated, and
    // the formatted status decides.
    f.collect(query.get());
    Sleep(250);
    PDH_STATUS second = f.collect(query.get());
    if (second != ERROR_SUCCESS && static_cast<DWORD>(second) != PDH_INVALID_DATA) return false;
    PDH_FMT_COUNTERVALUE value{};
    if (f.format(performance, PDH_FMT_DOUBLE, nullptr, &value) != ERROR_SUCCESS ||
        (value.CStatus != PDH_CSTATUS_VALID_DATA && value.CStatus != PDH_CSTATUS_NEW_DATA) || !(value.doubleValue > 0))
        return false;
    // The performance percentage scales the rated clock. For example, 120 % of 3000 MHz gives 3600
    // MHz. Results outside 200 to 10000 MHz are discarded.
    double effective = value.doubleValue * rated / 100;
    if (!(effective >= 200 && effective <= 10000)) return false;
    ratedMhz = rated;
    effectiveMhz = effective;
    return true;
}

void addPerfCpuClocks(Snapshot& snapshot, Work& work, const CpuClockMeasure& measure) {
    const Hardware* first = nullptr;
    for (const Hardware& h : snapshot.hardware) {
        // The clocks go under the first top-level CPU in hardware order.
        if (h.Parent.empty() && categoryOf(h.HardwareType) == "cpu") {
            first = &h;
            break;
        }
    }
    if (!first) return;
    const std::string cpu = first->Identifier;
    // A live clock already under that CPU means another source measured it, so the 250 ms
    // measurement is skipped entirely.
    for (const Sensor& s : snapshot.sensors)
        if (s.Parent == cpu && s.SensorType == "Clock" && s.hasValue && s.Value > 0) return;
    double rated = 0, effective = 0;
    if (!measure(rated, effective)) return;
    snapshot.sensors.emplace_back("核心時脈（有效）", cpu, "Clock", "/perfcpu/Clock/核心時脈（有效）", roundTenth(effective));
    snapshot.sensors.emplace_back("額定時脈", cpu, "Clock", "/perfcpu/Clock/額定時脈", roundTenth(rated));
    // These sensors bypass mergeBuilt, so only this flag records that they were added.
    work.driverlessAdded = true;
}

// --- batteries --------------------------------------------------------------------------------------

uint64_t batteryValue(int64_t value) {
    // CIM uint32 comes over as VT_I4, so the driver's "unknown" 0xFFFFFFFF arrives as -1.
    const uint32_t unsigned32 = static_cast<uint32_t>(value);
    // Only the low 32 bits count. The "unknown" marker becomes 0, the same as a missing value.
    return unsigned32 == kBatteryUnknown ? 0 : unsigned32;
}

std::vector<Battery> joinBatteries(const std::vector<InstanceValue>& designed, const std::vector<InstanceValue>& full,
                                   const std::vector<InstanceValue>& cycles) {
    // Matches by exact InstanceName. A battery absent from a query gets 0 for that value.
    auto lookup = [](const std::vector<InstanceValue>& rows, const std::wstring& name) -> uint64_t {
        for (const InstanceValue& row : rows)
            if (row.InstanceName == name) return batteryValue(row.value);
        return 0;
    };
    std::vector<Battery> out;
    // Each DesignedCapacity row yields exactly one Battery, in row order. Rows found only in the
    // other two queries are ignored.
    for (const InstanceValue& row : designed)
        out.push_back({batteryValue(row.value), lookup(full, row.InstanceName), lookup(cycles, row.InstanceName)});
    return out;
}

void readBatteries(std::vector<Battery>& batteries, std::atomic<bool>& reached) {
    ComPtr<IWbemServices> services = connectWmi(kWmiNamespace);
    if (!services) return;
    std::vector<InstanceValue> designed, full, cycles;
    if (queryInstanceValues(services.get(), L"BatteryStaticData", L"DesignedCapacity", designed)) {
        // A failure of these two only leaves their values at 0.
        queryInstanceValues(services.get(), L"BatteryFullChargedCapacity", L"FullChargedCapacity", full);
        queryInstanceValues(services.get(), L"BatteryCycleCount", L"CycleCount", cycles);
        // Appends to `batteries` instead of replacing it, so the caller's vector should start
        // empty.
        for (Battery& b : joinBatteries(designed, full, cycles)) batteries.push_back(b);
    }
    // Set after any successful connection, even when the DesignedCapacity query failed and no
    // battery was added.
    reached = true;
}

}  // namespace sensors
