/*
 * Holds the sensor snapshot and merges driverless sources into it. categoryOf sorts hardware into
 * cpu, gpu, board and other categories, and coverageOf uses those categories to record which ones
 * hold live readings. mergeBuilt uses that coverage to swap a CPU or board category's dead
 * readings for a source's new ones, and it hangs the new sensors under hardware that is already
 * listed. findCpuTemp picks the CPU package temperature that CpuPackageTemp and
 * CpuPackageTempSource report. fromLhmJson and WriteJson read and write the JSON shape with
 * "hardware", "lhm" and "acpi" arrays.
 */
#include "sensors/snapshot.h"

#include <set>
#include <utility>

#include "foundation/text.h"

namespace sensors {

namespace {

// rfind starting at position 0 can only match at the start, so this tests for a prefix without
// scanning the whole text.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// LibreHardwareMonitor passes on what a sensor chip reports, 255 or 0 included; every other source
// checks its own range.
constexpr double kMinPlausibleC = 1, kMaxPlausibleC = 150;

// Both bounds are inclusive. A sensor without a value never counts, whatever its stored Value is.
bool plausibleTemperature(const Sensor& s) {
    return s.hasValue && s.Value >= kMinPlausibleC && s.Value <= kMaxPlausibleC;
}

// Hardware identifier -> category; when two hardware share an identifier the later one holds.
std::map<std::string, std::string> categoriesById(const std::vector<Hardware>& hardware) {
    std::map<std::string, std::string> out;
    for (const Hardware& h : hardware) out[h.Identifier] = categoryOf(h.HardwareType);
    return out;
}

// An unknown parent gives "", so readings under unlisted hardware fall into a "" category that no
// caller asks for.
std::string categoryOfParent(const std::map<std::string, std::string>& categories, const std::string& parent) {
    auto found = categories.find(parent);
    return found == categories.end() ? std::string() : found->second;
}

}  // namespace

Sensor::Sensor(std::string name, std::string parent, std::string type, std::string identifier, double value)
    : Name(std::move(name)),
      Parent(std::move(parent)),
      SensorType(std::move(type)),
      Identifier(std::move(identifier)),
      hasValue(true),
      Value(value) {}

// Matches by prefix for GPUs, so "GpuAmd" and "GpuNvidia" both give "gpu". Any type not listed
// here, the empty type included, gives "other".
std::string categoryOf(const std::string& hardwareType) {
    if (hardwareType == "Cpu") return "cpu";
    if (startsWith(hardwareType, "Gpu")) return "gpu";
    if (hardwareType == "Motherboard" || hardwareType == "SuperIO" || hardwareType == "EmbeddedController")
        return "board";
    if (hardwareType == "Storage") return "storage";
    if (hardwareType == "Memory") return "memory";
    if (hardwareType == "Network") return "network";
    return "other";
}

// A category that is absent counts the same as one set to false.
bool isCovered(const Covered& covered, const std::string& category) {
    auto found = covered.find(category);
    return found != covered.end() && found->second;
}

bool allCovered(const Covered& covered) {
    return isCovered(covered, "cpu") && isCovered(covered, "board") && isCovered(covered, "gpu");
}

bool isMergeableType(const std::string& sensorType) {
    return sensorType == "Temperature" || sensorType == "Fan" || sensorType == "Power" || sensorType == "Clock" ||
           sensorType == "Voltage";
}

// Voltage readings never make a category covered, although mergeBuilt does replace them. The
// !(Value > 0) test also rejects NaN.
Covered coverageOf(const Snapshot& snapshot) {
    const auto categories = categoriesById(snapshot.hardware);
    Covered covered;
    for (const Sensor& s : snapshot.sensors) {
        if (!s.hasValue || !(s.Value > 0)) continue;
        if (s.SensorType != "Temperature" && s.SensorType != "Fan" && s.SensorType != "Power" &&
            s.SensorType != "Clock")
            continue;
        // A dead chip that reports 0 or 255 °C does not make its category covered.
        if (s.SensorType == "Temperature" && !plausibleTemperature(s)) continue;
        covered[categoryOfParent(categories, s.Parent)] = true;
    }
    return covered;
}

// Only "cpu" and "board" can be replaced. A GPU source's sensors are added beside whatever is
// already there. A partial without hardware leaves the snapshot untouched and gives false.
bool mergeBuilt(Snapshot& snapshot, const Covered& before, Partial partial) {
    if (partial.hardware.empty()) return false;

    // A category is replaced only when the partial covers it and the snapshot did not cover it
    // before the source ran. The dead readings are removed only in that case.
    std::set<std::string> replaced;
    for (const char* category : {"cpu", "board"})
        if (isCovered(partial.covered, category) && !isCovered(before, category)) replaced.insert(category);

    // Built from the snapshot's own hardware before any partial hardware is appended, so removal
    // and anchoring see only what was there before the merge.
    const auto categories = categoriesById(snapshot.hardware);
    if (!replaced.empty()) {
        std::vector<Sensor> kept;
        kept.reserve(snapshot.sensors.size());
        for (Sensor& s : snapshot.sensors) {
            // Load and Control readings of a replaced category are kept. Only the mergeable types
            // are dropped. For example, LibreHardwareMonitor's CPU temperatures stuck at 0 are
            // dropped, but its CPU load stays.
            bool dead = replaced.count(categoryOfParent(categories, s.Parent)) && isMergeableType(s.SensorType);
            if (!dead) kept.push_back(std::move(s));
        }
        snapshot.sensors = std::move(kept);
    }

    // The first top-level hardware of each replaced category takes the partial's readings of it.
    std::map<std::string, std::string> anchors;
    // Only hardware with an empty Parent can be an anchor, and the first one found in list order
    // wins.
    for (const Hardware& h : snapshot.hardware) {
        std::string category = categoryOf(h.HardwareType);
        if (replaced.count(category) && h.Parent.empty() && !anchors.count(category)) anchors[category] = h.Identifier;
    }

    std::vector<Hardware> added;
    // Partial hardware whose category has an anchor is not added. Its sensors move under the
    // anchor instead. For example, "/asuswmi/cpu" sensors are re-parented to "/amdcpu/0" when that
    // is the first CPU listed. Their Identifier stays the same, so CpuPackageTempSource still
    // reports "asus".
    for (Hardware& h : partial.hardware) {
        auto anchor = anchors.find(categoryOf(h.HardwareType));
        if (anchor == anchors.end()) {
            added.push_back(std::move(h));
            continue;
        }
        for (Sensor& s : partial.sensors)
            if (s.Parent == h.Identifier) s.Parent = anchor->second;
    }
    for (Hardware& h : added) snapshot.hardware.push_back(std::move(h));
    for (Sensor& s : partial.sensors) snapshot.sensors.push_back(std::move(s));
    return true;
}

// For example, parent "/asuswmi/cpu", type "Temperature" and name N give the identifier
// "/asuswmi/cpu/Temperature/N".
void addSensorUnder(Partial& partial, const std::string& parent, const std::string& name, const std::string& type,
                    double value) {
    partial.sensors.emplace_back(name, parent, type, parent + "/" + type + "/" + name, value);
}

void addBoardSensor(std::vector<Sensor>& sensors, const std::string& name, const std::string& type, double value) {
    // The identifier must match the "/asuswmi/sio" hardware that buildAsus adds, or the sensors
    // would hang under a parent that is not listed.
    static const std::string kBoard = "/asuswmi/sio";
    sensors.emplace_back(name, kBoard, type, kBoard + "/" + type + "/" + name, value);
}

// Only temperatures whose Parent is exactly a CPU-category hardware identifier count. Sensors
// under child hardware of a CPU are not considered.
const Sensor* findCpuTemp(const Snapshot& snapshot) {
    std::set<std::string> cpus;
    for (const Hardware& h : snapshot.hardware)
        if (categoryOf(h.HardwareType) == "cpu") cpus.insert(h.Identifier);

    const Sensor* first = nullptr;
    for (const Sensor& s : snapshot.sensors) {
        if (s.SensorType != "Temperature" || !cpus.count(s.Parent) || !plausibleTemperature(s)) continue;
        // The non-ASCII word in the list below is matched byte for byte, so it must appear in the
        // name exactly as written.
        std::string name = toLowerAscii(s.Name);  // A to Z only: UTF-8 bytes stay
        for (const char* word : {"package", "封裝", "tctl", "tdie"})
            if (name.find(word) != std::string::npos) return &s;
        if (!first) first = &s;
    }
    return first;
}

bool CpuPackageTemp(const Snapshot& snapshot, double& celsius) {
    const Sensor* s = findCpuTemp(snapshot);
    if (!s) return false;
    celsius = s->Value;
    return true;
}

std::string CpuPackageTempSource(const Snapshot& snapshot) {
    const Sensor* s = findCpuTemp(snapshot);
    if (!s) return {};
    // Goes by the sensor's Identifier, not its Parent, so a reading that mergeBuilt moved under
    // another CPU keeps its source. A LibreHardwareMonitor identifier matches no prefix and gives
    // "".
    if (startsWith(s->Identifier, "/asuswmi/cpu/")) return "asus";
    if (startsWith(s->Identifier, "/oem/")) return "oem";
    if (startsWith(s->Identifier, "/hwinfo/")) return "hwinfo";
    return {};
}

std::string memberString(const JVal& object, const char* name) {
    const JVal* member = object.Get(name);
    return member && member->type == JVal::kString ? member->text : std::string();
}

// When `has` is cleared, `value` keeps its earlier content, which is 0 for a default-constructed
// Sensor.
void memberNumber(const JVal* member, bool& has, double& value) {
    has = member && member->type == JVal::kNumber;
    if (has) value = member->Number();
}

// Appends to whatever `snapshot` already holds and does not clear it first. The result counts any
// hardware that was already there. Members that are missing or not strings become "", and array
// items that are not objects are skipped.
bool fromLhmJson(const JVal& value, Snapshot& snapshot) {
    if (value.type != JVal::kObject) return false;
    if (const JVal* list = value.Get("hardware"); list && list->type == JVal::kArray) {
        for (const JVal& item : list->items) {
            if (item.type != JVal::kObject) continue;
            snapshot.hardware.push_back({memberString(item, "Identifier"), memberString(item, "HardwareType"),
                                         memberString(item, "Name"), memberString(item, "Parent")});
        }
    }
    if (const JVal* list = value.Get("lhm"); list && list->type == JVal::kArray) {
        for (const JVal& item : list->items) {
            if (item.type != JVal::kObject) continue;
            Sensor s;
            s.Name = memberString(item, "Name");
            s.Parent = memberString(item, "Parent");
            s.SensorType = memberString(item, "SensorType");
            s.Identifier = memberString(item, "Identifier");
            memberNumber(item.Get("Value"), s.hasValue, s.Value);
            memberNumber(item.Get("Min"), s.hasMin, s.Min);
            memberNumber(item.Get("Max"), s.hasMax, s.Max);
            snapshot.sensors.push_back(std::move(s));
        }
    }
    // Replaces any earlier acpi values rather than appending to them. The "hwinfo" and "asuswmi"
    // flags are not read, so they keep their current values.
    if (const JVal* acpi = value.Get("acpi"); acpi && acpi->type == JVal::kArray) snapshot.acpi = acpi->items;
    // A non-bool or missing "lhmAvailable" leaves the current flag as it is.
    if (const JVal* available = value.Get("lhmAvailable"); available && available->type == JVal::kBool)
        snapshot.lhmAvailable = available->b;
    return !snapshot.hardware.empty();
}

// Min and Max are written for every sensor, as null when absent. Reading this output back with
// fromLhmJson keeps the has-flags, because null is not a number.
void WriteJson(JsonWriter& writer, const Snapshot& snapshot) {
    auto number = [&writer](bool has, double value) {
        if (has)
            writer.Number(value);
        else
            writer.Null();
    };
    writer.BeginObject();
    writer.Key("hardware").BeginArray();
    for (const Hardware& h : snapshot.hardware) {
        writer.BeginObject();
        writer.Key("Identifier").String(h.Identifier);
        writer.Key("HardwareType").String(h.HardwareType);
        writer.Key("Name").String(h.Name);
        writer.Key("Parent").String(h.Parent);
        writer.EndObject();
    }
    writer.EndArray();
    writer.Key("lhm").BeginArray();
    for (const Sensor& s : snapshot.sensors) {
        writer.BeginObject();
        writer.Key("Name").String(s.Name);
        writer.Key("Parent").String(s.Parent);
        writer.Key("SensorType").String(s.SensorType);
        writer.Key("Identifier").String(s.Identifier);
        writer.Key("Value");
        number(s.hasValue, s.Value);
        writer.Key("Min");
        number(s.hasMin, s.Min);
        writer.Key("Max");
        number(s.hasMax, s.Max);
        writer.EndObject();
    }
    writer.EndArray();
    writer.Key("acpi").BeginArray();
    for (const JVal& v : snapshot.acpi) writer.Value(v);
    writer.EndArray();
    writer.Key("lhmAvailable").Bool(snapshot.lhmAvailable);
    writer.Key("hwinfo").Bool(snapshot.hwinfo);
    writer.Key("asuswmi").Bool(snapshot.asuswmi);
    writer.EndObject();
}

}  // namespace sensors
