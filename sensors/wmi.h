// Sensor sources that need no vendor tool and no driver of their own: the ASUS Super I/O interface
// (ACPI-WMI class "ASUSHW"), the ACPI thermal zones, the processor's effective clock from its
// performance counters, and the batteries; plus the one WMI client every sensor source uses.
// Every function here runs on a thread that has COM initialised as a multithreaded apartment.
#pragma once
#include <windows.h>
#include <wbemidl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/handles.h"
#include "sensors/snapshot.h"

namespace sensors {

// Capacities as WMI reports them (usually mWh); 0 stands for a missing value.
struct Battery {
    uint64_t designedCapacity = 0;
    uint64_t fullChargedCapacity = 0;
    uint64_t cycleCount = 0;
};

// "-probe": "rows N" and one "InstanceName value" line per row of a class in root\WMI, or
// "connect failed" / "query failed"; every line ends in "\n".
std::string ProbeWmi(const std::wstring& className, const std::wstring& property);

// --- WMI client -------------------------------------------------------------------------------------

// The services of a namespace with the caller's own credentials; empty on failure.
// A VT_I4 variant, as WMI methods and the thermal-zone reader take integers.
Variant int32Variant(int32_t number);

ComPtr<IWbemServices> connectWmi(const wchar_t* ns);
// A forward-only WQL query; empty on failure.
ComPtr<IEnumWbemClassObject> wmiQuery(IWbemServices* services, const std::wstring& wql);

struct InstanceValue {
    std::wstring InstanceName;
    int64_t value = 0;  // 0 when the property cannot be read or converted
};

// "SELECT InstanceName, <property> FROM <class>"; rows whose InstanceName is no string are skipped.
// True when the query ran and the rows ended (or a row did not come within 5 s).
bool queryInstanceValues(IWbemServices* services, const std::wstring& className, const std::wstring& property,
                         std::vector<InstanceValue>& rows);
// The probe text for an outcome of ProbeWmi.
std::string probeText(bool connected, bool queried, const std::vector<InstanceValue>& rows);

// --- ASUS Super I/O ---------------------------------------------------------------------------------

// An open ASUSHW connection; its owner releases the interfaces.
struct AsusHw {
    ComPtr<IWbemServices> services;
    ComPtr<IWbemClassObject> fun19In;  // in-parameters of "asio_hw_fun19" (configuration registers)
    ComPtr<IWbemClassObject> fun21In;  // in-parameters of "asio_hw_fun21" (banked registers)
    std::wstring path;                 // "__PATH" of the first ASUSHW instance
    // When set, answers the register reads in place of the firmware (a register bank standing in for
    // the chip): method 19 with (Index, LDN), method 21 with (Bank, Index).
    std::function<bool(int method, uint8_t first, uint8_t second, uint8_t& out)> registers;
};

struct AsusTempChannel {
    const char* name;
    uint8_t bank;
    uint8_t index;
    bool cpuPackage;  // the integer degrees, then eighths of a degree in the next register
};
extern const AsusTempChannel asusTempChannels[7];
// Fan speed registers in bank 4: high byte here, low byte at the next index.
extern const uint8_t asusFanRegisters[7];

bool asusHwOpen(AsusHw& hw);
// One register read through a firmware method: both parameters as 32-bit integers, the low byte of "Data".
bool asusCall(const AsusHw& hw, IWbemClassObject* in, const wchar_t* method, const wchar_t* firstName,
              uint8_t firstValue, const wchar_t* secondName, uint8_t secondValue, uint8_t& out);
// The Nuvoton chip's name, or null when unread or unknown.
const char* asusChipName(const AsusHw& hw);
const char* superIoName(uint16_t chipId);
bool asusTemp(const AsusHw& hw, const AsusTempChannel& channel, double& celsius);
bool asusFanRpm(const AsusHw& hw, uint8_t index, int& rpm);
// The ASUS source: CPU package temperature, board temperatures and fans, each category only when
// `covered` does not show it.
Partial buildAsus(const AsusHw& hw, const std::string& chipName, const Covered& covered);

// --- ACPI thermal zones -----------------------------------------------------------------------------

struct ThermalZone {
    std::string name;
    double celsius = 0;
};

std::vector<ThermalZone> readThermalZones();
// One zone row (rows numbered from 0, every row counted): appended when its temperature is accepted.
void addThermalZone(std::vector<ThermalZone>& zones, const VARIANT& currentTemperature, const VARIANT& instanceName,
                    int row);
// "ACPI\ThermalZone\TZ00_0" -> "TZ00"; an empty name becomes the translated "Zone <row + 1>".
std::string zoneName(const VARIANT& instanceName, int row);
// Tenths of a kelvin to degrees Celsius with one decimal; false outside 5 to 125 or for a non-number.
bool decikelvinToC(const VARIANT& value, double& celsius);
// Without space and TAB to CR at both ends.
std::string trimAscii(const std::string& text);
// The thermal-zone source: board readings under "/acpitz", none when "board" is covered.
Partial buildAcpitz(const Covered& covered, const std::function<std::vector<ThermalZone>()>& readZones = readThermalZones);

// --- processor clock --------------------------------------------------------------------------------

// Rated clock from the registry, effective clock from "% Processor Performance"; true for an
// effective clock of 200 to 10000 MHz.
bool measurePerfCpu(double& ratedMhz, double& effectiveMhz);
using CpuClockMeasure = std::function<bool(double& ratedMhz, double& effectiveMhz)>;
// Adds the effective and rated clock under the first top-level CPU when it has no live clock.
void addPerfCpuClocks(Snapshot& snapshot, Work& work, const CpuClockMeasure& measure = measurePerfCpu);

// --- batteries --------------------------------------------------------------------------------------

// Appends the batteries and sets `reached` once WMI answered (also when the static query failed).
void readBatteries(std::vector<Battery>& batteries, std::atomic<bool>& reached);
// A battery property (a CIM uint32) from its converted value: the low 32 bits, with 0xFFFFFFFF,
// the driver's "unknown", as 0.
constexpr uint32_t kBatteryUnknown = 0xFFFFFFFF;
uint64_t batteryValue(int64_t value);
// One battery per static row, joined with the other two by exact InstanceName (0 when unmatched).
std::vector<Battery> joinBatteries(const std::vector<InstanceValue>& designed, const std::vector<InstanceValue>& full,
                                   const std::vector<InstanceValue>& cycles);

}  // namespace sensors
