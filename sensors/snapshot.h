// The sensor snapshot in LibreHardwareMonitor's hardware-and-sensor shape, the merge of the driverless
// sources into it, the CPU package temperature, and the snapshot's JSON.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "foundation/json.h"

namespace sensors {

struct Hardware {
    std::string Identifier;    // "/amdcpu/0", "/asuswmi/cpu", "/driverless/cpu"
    std::string HardwareType;  // "Cpu", "GpuAmd", "Motherboard", "SuperIO", ...
    std::string Name;
    std::string Parent;  // empty for top-level hardware
};

struct Sensor {
    std::string Name;
    std::string Parent;      // Identifier of the hardware it hangs under
    std::string SensorType;  // "Temperature", "Fan", "Load", "Power", "Voltage", "Clock", "Control"
    std::string Identifier;  // may be empty
    bool hasValue = false;
    bool hasMin = false;
    bool hasMax = false;
    double Value = 0;  // degrees Celsius, rpm, MHz, ... as the source reports
    double Min = 0;
    double Max = 0;

    Sensor() = default;
    // A reading with a value and neither minimum nor maximum.
    Sensor(std::string name, std::string parent, std::string type, std::string identifier, double value);
};

struct Snapshot {
    std::vector<Hardware> hardware;
    std::vector<Sensor> sensors;
    std::vector<JVal> acpi;  // LibreHardwareMonitor's "acpi" values, written back unchanged
    bool lhmAvailable = false;
    bool hwinfo = false;
    bool asuswmi = false;
};

// False when no CPU temperature is found; else `celsius` is the one findCpuTemp picks.
bool CpuPackageTemp(const Snapshot& snapshot, double& celsius);
// "asus", "oem", "hwinfo" or "" for the sensor findCpuTemp picks (and "" when there is none).
std::string CpuPackageTempSource(const Snapshot& snapshot);
// The snapshot as one JSON value at the writer's position; every sensor goes under "lhm".
void WriteJson(JsonWriter& writer, const Snapshot& snapshot);

// --- the merge of driverless sources ---------------------------------------------------------------

// Category -> the snapshot has live readings in it; an absent category is not covered.
using Covered = std::map<std::string, bool>;

// What one driverless source returns: its hardware, its sensors and the categories it supplies.
struct Partial {
    std::vector<Hardware> hardware;
    std::vector<Sensor> sensors;
    Covered covered;
};

// Shared by the collection and its bounded merge job: some driverless source added data.
struct Work {
    bool driverlessAdded = false;
};

// "cpu", "gpu", "board", "storage", "memory", "network" or "other".
std::string categoryOf(const std::string& hardwareType);
bool isCovered(const Covered& covered, const std::string& category);
// "cpu", "board" and "gpu" all covered.
bool allCovered(const Covered& covered);
// Temperature, fan, power, clock and voltage readings: the ones a replacing source takes over.
bool isMergeableType(const std::string& sensorType);

// The categories holding a live fan, power or clock reading above 0, or a temperature of 1 to 150 °C.
Covered coverageOf(const Snapshot& snapshot);
// Merges a partial built against `before` (the coverage of `snapshot` when the source ran).
bool mergeBuilt(Snapshot& snapshot, const Covered& before, Partial partial);

// Asks the source (callable with `const Covered&`, returning a Partial) for its readings and merges
// them: a "cpu" or "board" category the source supplies and the snapshot lacks replaces that
// category's dead readings, and the new sensors hang under the hardware already listed. True when
// the source returned hardware.
template <class Source>
bool mergePartial(Snapshot& snapshot, Source&& source) {
    const Covered before = coverageOf(snapshot);
    Partial partial = source(before);
    return mergeBuilt(snapshot, before, std::move(partial));
}

// Appends a sensor with the identifier parent + "/" + type + "/" + name.
void addSensorUnder(Partial& partial, const std::string& parent, const std::string& name, const std::string& type,
                    double value);
// Appends a sensor under the ASUS Super I/O hardware "/asuswmi/sio".
void addBoardSensor(std::vector<Sensor>& sensors, const std::string& name, const std::string& type, double value);

// The CPU package temperature: the first CPU temperature of 1 to 150 °C whose name says package, Tctl
// or Tdie, else the first such CPU temperature; null when there is none.
const Sensor* findCpuTemp(const Snapshot& snapshot);

// --- LibreHardwareMonitor's JSON ----------------------------------------------------------------------

// Fills the snapshot from the JSON shape WriteJson writes; true when it ends with hardware.
bool fromLhmJson(const JVal& value, Snapshot& snapshot);
// The member's text when it is a string, else "".
std::string memberString(const JVal& object, const char* name);
// A number member sets `has` and `value`; anything else clears `has` and leaves `value` alone.
void memberNumber(const JVal* member, bool& has, double& value);

}  // namespace sensors
