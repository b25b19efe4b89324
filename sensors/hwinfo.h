// HWiNFO's shared memory: a checked private copy of the published section, its parse into plain
// records, and the records as snapshot data (the whole base, or a supplement of CPU and board readings).
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sensors/snapshot.h"

namespace sensors {

struct HwinfoSensor {
    std::string name;
    std::string HardwareType;
};

struct HwinfoReading {
    uint32_t sensorIndex = 0;
    uint32_t readingId = 0;
    std::string SensorType;
    std::string label;
    std::string unit;
    double value = 0;
    bool valid = false;  // finite and inside its type's range
};

struct HwinfoData {
    std::vector<HwinfoSensor> sensors;    // section order
    std::vector<HwinfoReading> readings;  // section order, invalid ones included
};

struct HwinfoLayout {
    uint64_t sensorOffset = 0;
    uint64_t sensorSize = 0;
    uint64_t sensorCount = 0;
    uint64_t readingOffset = 0;
    uint64_t readingSize = 0;
    uint64_t readingCount = 0;

    // Bytes the image must hold.
    uint64_t needed() const;
};

struct HwinfoReadingType {
    uint32_t code;
    const char* SensorType;
    double validFrom;
    double validTo;
};
// The reading types that are read (currents and unknown types are not).
extern const HwinfoReadingType hwinfoReadingTypes[6];

// Copies and parses the live section; true with at least one reading.
bool readHwinfo(HwinfoData& out);
// The bytes of a mapped view that may be read: its region's size when the pages are committed and
// readable, else 0 (a section reserved but never committed faults on its first byte).
size_t readableRegionLength(const MEMORY_BASIC_INFORMATION& region);
// Parses an image; `out` is cleared first. True with at least one reading.
bool parseHwinfo(const uint8_t* image, size_t length, HwinfoData& out);
// The section table at 20, else at 24, checked against its bounds.
bool hwinfoHeader(const uint8_t* image, size_t length, HwinfoLayout& out);
// A fixed-width ASCII field: printable bytes kept, controls dropped, "?" for each byte from 0x80.
std::string asciiField(const uint8_t* field, size_t width);
// A fixed-width UTF-8 field: "" unless the trimmed text is well-formed UTF-8; controls dropped.
std::string utf8Field(const uint8_t* field, size_t width);
// LibreHardwareMonitor's hardware type for an HWiNFO sensor group name.
std::string classifyHwinfoSensor(const std::string& name);

// Groups with readings and their readings as a driverless source. Full mode takes every group;
// supplement mode only CPU and board groups whose category `covered` does not show.
Partial buildHwinfo(const HwinfoData& data, const Covered& covered, bool supplement);
// Replaces the snapshot's hardware and sensors with HWiNFO's (when `data` is given) and adds the
// fallback CPU "/driverless/cpu" named `cpuName` when no top-level CPU is listed.
void fromHwinfo(Snapshot& snapshot, const HwinfoData* data, const std::string& cpuName);

// --- self-test -------------------------------------------------------------------------------------

struct HwinfoImageRow {
    uint32_t type = 0;
    uint32_t group = 0;
    std::string label;
    double value = 0;
    std::string unit;  // UTF-8
};

// A packed section: table at 20, groups of 392 bytes, readings of 460 bytes.
std::vector<uint8_t> makeHwinfoImage(const char signature[4], const std::vector<std::string>& groups,
                                     const std::vector<HwinfoImageRow>& rows);
// "" when every case passes, else the failing case's text.
std::string hwinfoSelfTest();

}  // namespace sensors
