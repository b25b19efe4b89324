/*
 * Copies a named shared-memory section published by a sensor program into a private buffer and
 * parses that copy into sensor groups and readings, checking every offset against the buffer's
 * size. hwinfoHeader finds and checks the layout table. ImageCursor does bounded little-endian
 * reads. parseGroups runs before parseReadings because readings point to groups by index, and
 * readings with an out-of-range index are dropped. buildHwinfo turns the records into a Partial of
 * hardware and sensors, and fromHwinfo installs it as a snapshot's base, adding a fallback CPU
 * entry when no top-level CPU is listed. makeHwinfoImage builds synthetic images that
 * hwinfoSelfTest checks the whole path against.
 */
#include "sensors/hwinfo.h"

#include <windows.h>

#include <cmath>
#include <cstring>

#include "foundation/handles.h"
#include "foundation/text.h"

namespace sensors {

// parseReadings skips any code missing from this table, such as 4, which the self-test uses for a
// current row. validFrom and validTo are inclusive bounds for a reading's `valid` flag, so a Load
// of 99.8 is valid and 101 is not.
const HwinfoReadingType hwinfoReadingTypes[6] = {
    {1, "Temperature", -50, 150}, {2, "Voltage", -20, 20}, {3, "Fan", 0, 30000},
    {5, "Power", 0, 2000},        {6, "Clock", 0, 20000},  {7, "Load", 0, 100},
};

namespace {

constexpr wchar_t kSectionName[] = L"Global\\HWiNFO_SENS_SM2";
constexpr wchar_t kMutexName[] = L"Global\\HWiNFO_SM2_MUTEX";
// Milliseconds readHwinfo waits for the publisher's mutex before it copies without holding it.
constexpr DWORD kMutexWaitMs = 100;
// The smallest image hwinfoHeader accepts. It covers both candidate tables, since the later one
// ends at byte 24 + 6 * 4 = 48.
constexpr size_t kMinImage = 64;
constexpr uint32_t kTemperatureType = 1;

// Group element: built-in name, user name, user name in UTF-8 (in groups of at least 392 bytes).
constexpr uint64_t kGroupName = 8, kGroupUserName = 136, kGroupUtf8Name = 264, kGroupUtf8Size = 392;
constexpr uint64_t kNameWidth = 128;
// Reading element.
constexpr uint64_t kReadingType = 0, kReadingGroup = 4, kReadingId = 8, kReadingLabel = 12, kReadingUserLabel = 140,
                   kReadingUnit = 268, kReadingUtf8Label = 316, kReadingUtf8Unit = 444, kReadingUtf8Size = 460;
constexpr uint64_t kLabelWidth = 128, kUnitWidth = 16;
// The value moved 4 bytes forward when the UTF-8 fields were added.
constexpr uint64_t kValueWide = 284, kValueNarrow = 288;

// Bounds-checked reads from a section image; offsets and sizes are 64-bit so nothing wraps.
class ImageCursor {
public:
    // The cursor borrows `data`, so the bytes must outlive it.
    ImageCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // The `width` bytes at `at`, or null when they are not all inside the image.
    const uint8_t* span(uint64_t at, uint64_t width) const {
        // Testing `at <= size_` first keeps `size_ - at` from wrapping. For example, with size
        // 100, at 98 and width 4, the field needs 4 bytes but only 2 remain, so the result is
        // null.
        return at <= size_ && width <= size_ - at ? data_ + at : nullptr;
    }
    bool u32(uint64_t at, uint32_t& out) const {
        const uint8_t* p = span(at, 4);
        if (!p) return false;
        // Built byte by byte as little-endian, so the result depends on neither host byte order
        // nor alignment.
        out = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        return true;
    }
    bool f64(uint64_t at, double& out) const {
        const uint8_t* p = span(at, 8);
        if (!p) return false;
        uint64_t bits = 0;
        // The loop starts from the last byte, so p[0] ends up least significant. memcpy then
        // reinterprets the bits as a double without breaking aliasing rules.
        for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
        std::memcpy(&out, &bits, sizeof out);
        return true;
    }
    // A text field, or false when it lies outside the image.
    bool text(uint64_t at, uint64_t width, bool utf8, std::string& out) const {
        // The whole fixed width must lie inside the image, even when the text ends at an earlier
        // nul.
        const uint8_t* p = span(at, width);
        if (!p) return false;
        out = utf8 ? utf8Field(p, width) : asciiField(p, width);
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

bool inRange(uint64_t value, uint64_t low, uint64_t high) { return value >= low && value <= high; }

// Reads six consecutive u32s in HwinfoLayout's field order and accepts them only when each is
// within its bounds and the readings start exactly where the groups end. In the self-test image
// that is 48 + 392 * 3 = 1224.
bool tableAt(const ImageCursor& image, uint64_t at, HwinfoLayout& out) {
    uint32_t v[6];
    for (int i = 0; i < 6; ++i)
        if (!image.u32(at + 4 * i, v[i])) return false;
    HwinfoLayout l{v[0], v[1], v[2], v[3], v[4], v[5]};
    // Each factor is at most 4096, and the product is taken in 64 bits, so it cannot overflow.
    if (!inRange(l.sensorOffset, 16, 4096) || !inRange(l.sensorSize, 264, 4096) || !inRange(l.sensorCount, 1, 4096) ||
        !inRange(l.readingSize, 320, 4096) || !inRange(l.readingCount, 1, 65536) ||
        l.readingOffset != l.sensorOffset + l.sensorSize * l.sensorCount)
        return false;
    // `out` is written only on success, so a failed try at one offset leaves it clean for the try
    // at the other.
    out = l;
    return true;
}

// Bytes up to the first nul, or all `width` bytes when there is none.
std::string fieldBytes(const uint8_t* field, size_t width) {
    size_t n = 0;
    while (n < width && field[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

const HwinfoReadingType* readingType(uint32_t code) {
    for (const auto& t : hwinfoReadingTypes)
        if (t.code == code) return &t;
    return nullptr;
}

// A case-sensitive substring test, so callers pass lower-cased text.
bool anyOf(const std::string& text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (text.find(w) != std::string::npos) return true;
    return false;
}

// The identifier comes from the group's index in section order, so index 2 gives "/hwinfo/2".
std::string groupId(uint64_t index) { return "/hwinfo/" + std::to_string(index); }

// Name precedence is the UTF-8 user name, then the user name, then the built-in name, each used
// only when non-empty. Any field outside the image fails the whole parse.
bool parseGroups(const ImageCursor& image, const HwinfoLayout& l, HwinfoData& out) {
    for (uint64_t i = 0; i < l.sensorCount; ++i) {
        const uint64_t at = l.sensorOffset + i * l.sensorSize;
        std::string name, user, utf8;
        if (!image.text(at + kGroupName, kNameWidth, false, name) ||
            !image.text(at + kGroupUserName, kNameWidth, false, user))
            return false;
        if (!user.empty()) name = user;
        // Groups smaller than 392 bytes have no UTF-8 name field.
        if (l.sensorSize >= kGroupUtf8Size) {
            if (!image.text(at + kGroupUtf8Name, kNameWidth, true, utf8)) return false;
            if (!utf8.empty()) name = utf8;
        }
        std::string type = classifyHwinfoSensor(name);
        out.sensors.push_back({std::move(name), std::move(type)});
    }
    return true;
}

bool parseReadings(const ImageCursor& image, const HwinfoLayout& l, HwinfoData& out) {
    // Readings of at least 460 bytes carry UTF-8 label and unit fields and store their value at
    // 284. Smaller readings store it at 288.
    const bool wide = l.readingSize >= kReadingUtf8Size;
    for (uint64_t j = 0; j < l.readingCount; ++j) {
        const uint64_t at = l.readingOffset + j * l.readingSize;
        uint32_t code = 0;
        if (!image.u32(at + kReadingType, code)) return false;
        const HwinfoReadingType* type = readingType(code);
        // An unknown type is skipped rather than failing the parse, so it never reaches `out`.
        if (!type) continue;
        HwinfoReading r;
        if (!image.u32(at + kReadingGroup, r.sensorIndex)) return false;
        // Dropping readings that point past the group list keeps every stored sensorIndex valid
        // for buildHwinfo.
        if (r.sensorIndex >= out.sensors.size()) continue;
        std::string user;
        if (!image.u32(at + kReadingId, r.readingId) || !image.text(at + kReadingLabel, kLabelWidth, false, r.label) ||
            !image.text(at + kReadingUserLabel, kLabelWidth, false, user) ||
            !image.text(at + kReadingUnit, kUnitWidth, false, r.unit))
            return false;
        if (!user.empty()) r.label = user;
        if (wide) {
            std::string label, unit;
            if (!image.text(at + kReadingUtf8Label, kLabelWidth, true, label) ||
                !image.text(at + kReadingUtf8Unit, kUnitWidth, true, unit))
                return false;
            if (!label.empty()) r.label = label;
            if (!unit.empty()) r.unit = unit;
        }
        if (!image.f64(at + (wide ? kValueWide : kValueNarrow), r.value)) return false;
        // HWiNFO can be set to publish temperatures in Fahrenheit, with the unit to say so.
        if (code == kTemperatureType && !r.unit.empty() && r.unit.back() == 'F') {
            r.value = (r.value - 32) * 5 / 9;
            r.unit = "°C";
        }
        r.SensorType = type->SensorType;
        // NaN and infinities fail isfinite. Readings out of range are still kept, only flagged
        // invalid.
        r.valid = std::isfinite(r.value) && r.value >= type->validFrom && r.value <= type->validTo;
        out.readings.push_back(std::move(r));
    }
    return true;
}

}  // namespace

// The end of whichever table ends last. In the self-test image (3 groups of 392 bytes, 9 readings
// of 460 bytes) that is 1224 + 460 * 9 = 5364. Field bounds checked by tableAt keep the products
// far below 64-bit overflow.
uint64_t HwinfoLayout::needed() const {
    uint64_t sensorsEnd = sensorOffset + sensorSize * sensorCount;
    uint64_t readingsEnd = readingOffset + readingSize * readingCount;
    return sensorsEnd > readingsEnd ? sensorsEnd : readingsEnd;
}

bool hwinfoHeader(const uint8_t* image, size_t length, HwinfoLayout& out) {
    if (!image || length < kMinImage) return false;
    // Either of two four-byte signatures is accepted. The table is tried at 20 and then at 24.
    if (std::memcmp(image, "SiWH", 4) != 0 && std::memcmp(image, "HWiS", 4) != 0) return false;
    ImageCursor cursor(image, length);
    return tableAt(cursor, 20, out) || tableAt(cursor, 24, out);
}

// Bytes of 0x80 and above each become '?'. Control bytes and 0x7F are dropped, and the result is
// trimmed.
std::string asciiField(const uint8_t* field, size_t width) {
    std::string out;
    for (unsigned char c : fieldBytes(field, width)) {
        if (c >= 0x80)
            out.push_back('?');
        else if (c >= 0x20 && c != 0x7F)
            out.push_back(static_cast<char>(c));
    }
    return trimBlank(out);
}

std::string utf8Field(const uint8_t* field, size_t width) {
    std::string text = trimBlank(fieldBytes(field, width));
    // Ill-formed text yields "", which makes the callers keep their ASCII name or label. Dropping
    // bytes below 0x20 afterwards cannot break the encoding, because such bytes are never part of
    // a multi-byte sequence.
    if (text.empty() || !wellFormedUtf8(text)) return {};
    std::string out;
    for (unsigned char c : text)
        if (c >= 0x20) out.push_back(static_cast<char>(c));
    return out;
}

// Order matters. GPU words are tested first, so "GPU [#0]: AMD Radeon RX 7900 XTX" gives GpuAmd,
// and a GPU name naming neither of the other two makers also falls to GpuAmd. Only ASCII letters
// are lowered, so the non-ASCII words match as written. Anything unmatched becomes Motherboard.
std::string classifyHwinfoSensor(const std::string& name) {
    const std::string lower = toLowerAscii(name);
    if (anyOf(lower, {"gpu", "radeon", "geforce", "graphics", "顯示卡"})) {
        if (anyOf(lower, {"nvidia", "geforce"})) return "GpuNvidia";
        if (anyOf(lower, {"intel"})) return "GpuIntel";
        return "GpuAmd";
    }
    if (anyOf(lower, {"cpu", "ryzen", "core i", "xeon", "athlon", "threadripper", "處理器"})) return "Cpu";
    if (anyOf(lower, {"nuvoton", "nct", "ite it", "fintek", "super i/o"})) return "SuperIO";
    if (anyOf(lower, {"s.m.a.r.t", "drive", "nvme", "ssd", "hdd", "磁碟"})) return "Storage";
    if (anyOf(lower, {"dimm", "memory", "記憶體"})) return "Memory";
    if (anyOf(lower, {"network", "ethernet", "wi-fi", "網路"})) return "Network";
    return "Motherboard";
}

// Clearing `out` first means a failed call never leaves earlier results behind.
bool parseHwinfo(const uint8_t* image, size_t length, HwinfoData& out) {
    out = HwinfoData();
    HwinfoLayout layout;
    // Checking `needed()` up front rejects a truncated image before any record is read. The
    // self-test's image one byte short fails here.
    if (!hwinfoHeader(image, length, layout) || length < layout.needed()) return false;
    ImageCursor cursor(image, length);
    // A parse that fails midway clears `out` again, so callers never see half the records.
    if (!parseGroups(cursor, layout, out) || !parseReadings(cursor, layout, out)) {
        out = HwinfoData();
        return false;
    }
    // Groups alone do not count: an image with no kept readings returns false.
    return !out.readings.empty();
}

// Counts only committed, non-guard pages whose base protection, with its low byte masked off from
// modifier flags, allows reading. RegionSize measures the run of pages sharing those attributes
// from the queried address, so the view is trusted only that far.
size_t readableRegionLength(const MEMORY_BASIC_INFORMATION& region) {
    if (region.State != MEM_COMMIT || (region.Protect & PAGE_GUARD)) return 0;
    switch (region.Protect & 0xFF) {
        case PAGE_READONLY:
        case PAGE_READWRITE:
        case PAGE_WRITECOPY:
        case PAGE_EXECUTE_READ:
        case PAGE_EXECUTE_READWRITE:
        case PAGE_EXECUTE_WRITECOPY: return region.RegionSize;
        default: return 0;  // no access, execute only
    }
}

// The header is checked against the readable length before more bytes are touched. The needed
// bytes are copied while holding the publisher's mutex, and an abandoned mutex counts as held.
// Only the private copy is parsed, so later writes to the section cannot change it mid-parse. The
// inner block unmaps the view and closes the mapping before parsing.
bool readHwinfo(HwinfoData& out) {
    std::vector<uint8_t> copy;
    {
        Handle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, kSectionName));
        if (!mapping) return false;
        MappedView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
        if (!view) return false;
        MEMORY_BASIC_INFORMATION region{};
        size_t regionLength = VirtualQuery(view.get(), &region, sizeof region) ? readableRegionLength(region) : 0;
        const auto* live = static_cast<const uint8_t*>(view.get());
        HwinfoLayout layout;
        if (hwinfoHeader(live, regionLength, layout) && layout.needed() <= regionLength) {
            // Sized before the lock is taken, so nothing can throw while HWiNFO waits for it.
            copy.resize(static_cast<size_t>(layout.needed()));
            Handle mutex(OpenMutexW(SYNCHRONIZE, FALSE, kMutexName));
            if (mutex) {
                DWORD wait = WaitForSingleObject(mutex.get(), kMutexWaitMs);
                // After a timeout or failure the handle is dropped, which also skips the
                // ReleaseMutex below for a mutex this thread does not own.
                if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) mutex.reset();  // copy without the lock
            }
            std::memcpy(copy.data(), live, copy.size());
            if (mutex) ReleaseMutex(mutex.get());
        }
    }
    // The copy is empty when the section, the view or the header check failed.
    if (copy.empty()) return false;
    return parseHwinfo(copy.data(), copy.size(), out);
}

// Two passes. The first marks groups that at least one reading references, so groups without
// readings never become hardware. The second emits every reading of each group the loop took. A
// group is skipped when its category is already covered, and supplement mode keeps only the cpu
// and board categories.
Partial buildHwinfo(const HwinfoData& data, const Covered& covered, bool supplement) {
    Partial partial;
    std::vector<bool> referenced(data.sensors.size(), false), taken(data.sensors.size(), false);
    for (const HwinfoReading& r : data.readings)
        if (r.sensorIndex < referenced.size()) referenced[r.sensorIndex] = true;
    for (size_t i = 0; i < data.sensors.size(); ++i) {
        const HwinfoSensor& group = data.sensors[i];
        std::string category = categoryOf(group.HardwareType);
        if (!referenced[i] || isCovered(covered, category)) continue;
        if (supplement && category != "cpu" && category != "board") continue;
        taken[i] = true;
        // Marks the category so that later sources merged after this one see it as covered.
        partial.covered[category] = true;
        partial.hardware.push_back({groupId(i), group.HardwareType, group.name + "（HWiNFO）", ""});
    }
    for (const HwinfoReading& r : data.readings) {
        if (r.sensorIndex >= taken.size() || !taken[r.sensorIndex]) continue;
        // Identifiers are "/hwinfo/<group>/<readingId>", for example "/hwinfo/0/0". An invalid
        // reading carries value 0 and hasValue false.
        Sensor s(r.label, groupId(r.sensorIndex), r.SensorType,
                 groupId(r.sensorIndex) + "/" + std::to_string(r.readingId), r.valid ? r.value : 0);
        s.hasValue = r.valid;
        partial.sensors.push_back(std::move(s));
    }
    return partial;
}

// With data, the snapshot's hardware and sensors are replaced wholesale in full mode with nothing
// covered. With null, they are left as they are. Either way the fallback CPU is added only when no
// top-level entry falls in the cpu category.
void fromHwinfo(Snapshot& snapshot, const HwinfoData* data, const std::string& cpuName) {
    if (data) {
        Partial partial = buildHwinfo(*data, Covered(), false);
        snapshot.hardware = std::move(partial.hardware);
        snapshot.sensors = std::move(partial.sensors);
        snapshot.hwinfo = true;
    }
    for (const Hardware& h : snapshot.hardware)
        if (h.Parent.empty() && categoryOf(h.HardwareType) == "cpu") return;
    // Later sources hang their CPU readings under this anchor.
    snapshot.hardware.push_back({"/driverless/cpu", "Cpu", cpuName, ""});
}

// --- self-test -------------------------------------------------------------------------------------

namespace {

// Little-endian writers that mirror ImageCursor's reads. They do no bounds checks, so the caller
// must size the image first.
void putU32(std::vector<uint8_t>& image, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void putF64(std::vector<uint8_t>& image, size_t at, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) image[at + i] = static_cast<uint8_t>(bits >> (8 * i));
}

void putText(std::vector<uint8_t>& image, size_t at, size_t width, const std::string& text) {
    // Copies at most `width` bytes and writes no terminator. The zero-filled image terminates
    // shorter text, and fieldBytes stops at `width` otherwise.
    std::memcpy(image.data() + at, text.data(), text.size() < width ? text.size() : width);
}

}  // namespace

// Packs a table at 20, groups from 48 at 392 bytes each, and readings straight after them. With 3
// groups the readings start at 48 + 392 * 3 = 1224. The bytes at 4, 8 and 44 are written but never
// read by the parser.
std::vector<uint8_t> makeHwinfoImage(const char signature[4], const std::vector<std::string>& groups,
                                     const std::vector<HwinfoImageRow>& rows) {
    constexpr size_t kTable = 20, kSensors = 48, kGroupSize = 392, kReadingSize = 460;
    const size_t readings = kSensors + kGroupSize * groups.size();
    std::vector<uint8_t> image(readings + kReadingSize * rows.size(), 0);
    std::memcpy(image.data(), signature, 4);
    putU32(image, 4, 2);  // version
    putU32(image, 8, 1);  // revision
    putU32(image, kTable + 0, kSensors);
    putU32(image, kTable + 4, kGroupSize);
    putU32(image, kTable + 8, static_cast<uint32_t>(groups.size()));
    putU32(image, kTable + 12, static_cast<uint32_t>(readings));
    putU32(image, kTable + 16, kReadingSize);
    putU32(image, kTable + 20, static_cast<uint32_t>(rows.size()));
    putU32(image, 44, 2000);  // polling period
    for (size_t i = 0; i < groups.size(); ++i) {
        size_t at = kSensors + kGroupSize * i;
        putU32(image, at, static_cast<uint32_t>(i));
        putText(image, at + kGroupName, kNameWidth, groups[i]);
    }
    for (size_t j = 0; j < rows.size(); ++j) {
        const HwinfoImageRow& row = rows[j];
        size_t at = readings + kReadingSize * j;
        putU32(image, at + kReadingType, row.type);
        putU32(image, at + kReadingGroup, row.group);
        putU32(image, at + kReadingId, static_cast<uint32_t>(j));
        putText(image, at + kReadingLabel, kLabelWidth, row.label);
        // The narrow unit is always "C". The row's UTF-8 unit replaces it in parseReadings when it
        // is non-empty.
        putText(image, at + kReadingUnit, kUnitWidth, "C");
        // Four doubles fill bytes 284 to 315, ending just before the UTF-8 label at 316.
        for (int k = 0; k < 4; ++k) putF64(image, at + kValueWide + 8 * k, row.value);  // value, min, max, average
        putText(image, at + kReadingUtf8Unit, kUnitWidth, row.unit);
    }
    return image;
}

std::string hwinfoSelfTest() {
    const std::vector<std::string> groups = {"CPU [#0]: AMD Ryzen 5 5600", "ASUS ProArt B550-CREATOR (Nuvoton NCT6798D)",
                                             "GPU [#0]: AMD Radeon RX 7900 XTX"};
    // The type-4 row is skipped, leaving 8 readings, so r[5] is "CPU Fan". The last row's 9999 is
    // above the temperature bound and so must come out invalid.
    const std::vector<HwinfoImageRow> rows = {
        {1, 0, "CPU (Tctl/Tdie)", 63.5, "°C"}, {6, 0, "Core 0 Clock", 4425, ""},
        {5, 0, "CPU Package Power", 76.3, ""}, {7, 0, "Total CPU Usage", 99.8, ""},
        {1, 1, "CPU (PECI)", 61, ""},          {3, 1, "CPU Fan", 1420, ""},
        {1, 2, "GPU Temperature", 71, ""},     {4, 0, "CPU Core Current", 88, ""},
        {1, 0, "torn read", 9999, ""},
    };
    const std::vector<uint8_t> image = makeHwinfoImage("SiWH", groups, rows);

    HwinfoData data;
    if (!parseHwinfo(image.data(), image.size(), data)) return "hwinfo parse";

    const auto& s = data.sensors;
    if (s.size() != 3 || s[0].HardwareType != "Cpu" || s[1].HardwareType != "SuperIO" ||
        s[2].HardwareType != "GpuAmd" || s[0].name != groups[0])
        return "hwinfo groups";

    const auto& r = data.readings;
    if (r.size() != 8 || r.back().valid || r[0].unit != "°C" || r[0].value != 63.5 || r[0].SensorType != "Temperature" ||
        r[1].SensorType != "Clock" || r[5].SensorType != "Fan" || r[5].value != 1420)
        return "hwinfo readings";

    HwinfoData scratch;
    if (parseHwinfo(image.data(), image.size() - 1, scratch)) return "hwinfo truncated";

    // Both accepted signatures must parse, and any other signature must be rejected.
    const std::vector<uint8_t> other = makeHwinfoImage("HWiS", groups, rows);
    const std::vector<uint8_t> dead = makeHwinfoImage("DEAD", groups, rows);
    if (!parseHwinfo(other.data(), other.size(), scratch) || parseHwinfo(dead.data(), dead.size(), scratch))
        return "hwinfo signature";

    Snapshot base;
    fromHwinfo(base, &data, "x");
    double celsius = 0;
    if (base.hardware.size() != 3 || !base.hwinfo || base.sensors.size() != 8 || base.sensors.back().hasValue ||
        base.sensors[0].Identifier != "/hwinfo/0/0" || base.hardware[0].Name != groups[0] + "（HWiNFO）" ||
        !CpuPackageTemp(base, celsius) || celsius != 63.5 || CpuPackageTempSource(base) != "hwinfo")
        return "hwinfo base";

    Snapshot bare;
    fromHwinfo(bare, nullptr, "x");
    if (bare.hardware.size() != 1 || bare.hardware[0].Identifier != "/driverless/cpu" || bare.hwinfo)
        return "hwinfo no base";

    Snapshot lhm;
    lhm.hardware = {{"/amdcpu/0", "Cpu", "Ryzen 5 5600", ""}, {"/gpu/0", "GpuAmd", "Radeon", ""}};
    lhm.sensors = {{"Core (Tctl/Tdie)", "/amdcpu/0", "Temperature", "", 0}, {"GPU Core", "/gpu/0", "Temperature", "", 54}};
    mergePartial(lhm, [&data](const Covered& covered) { return buildHwinfo(data, covered, true); });
    for (const Sensor& sensor : lhm.sensors)
        if (sensor.Parent == "/hwinfo/2" || sensor.Name == "Core (Tctl/Tdie)") return "hwinfo merge";
    if (!CpuPackageTemp(lhm, celsius) || celsius != 63.5) return "hwinfo merge cputemp";

    // Groups typed Memory and Network must yield no hardware in supplement mode.
    HwinfoData rescue;
    rescue.sensors = {{"記憶體時序", "Memory"}, {"網路: I225-V", "Network"}};
    rescue.readings = {{0, 9, "Clock", "f", "MHz", 2000, true}, {1, 10, "Load", "n", "%", 3, true}};
    if (!buildHwinfo(rescue, Covered(), true).hardware.empty()) return "hwinfo rescue";

    return {};
}

}  // namespace sensors
