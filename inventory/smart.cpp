#include "inventory/smart.h"

#include <winioctl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>

#include "foundation/json.h"
#include "foundation/lang.h"
#include "foundation/text.h"

namespace smart {

namespace {

constexpr int kMaxDrives = 32;
constexpr DWORD kSmartReceive = 0x7C088;  // SMART_RCV_DRIVE_DATA
constexpr uint8_t kSmartReadData = 0xD0;
constexpr uint8_t kSmartReadThresholds = 0xD1;
constexpr size_t kSmartInputSize = 544;   // SENDCMDINPARAMS with a 512-byte buffer
constexpr size_t kSmartOutputSize = 528;  // SENDCMDOUTPARAMS: size, driver status, 512 data bytes
constexpr size_t kSmartDataAt = 16;
constexpr size_t kPageSize = 512;
constexpr int kAttributeEntries = 30;
constexpr size_t kAttributeEntrySize = 12;
constexpr size_t kDescriptorBufferSize = 1024;
constexpr DWORD kDescriptorMinimum = 36;
constexpr size_t kNvmeBufferSize = 560;
constexpr size_t kNvmeLogAt = 48;  // 8-byte query header + 40-byte protocol data block
// The last field read is the error-log entry count at log offset 176..183; a shorter reply would be
// graded on the buffer's zeros.
constexpr DWORD kNvmeMinimum = kNvmeLogAt + 184;
constexpr int kBusUsb = 7;
constexpr int kBusNvme = 17;

const char* const kBusNames[] = {
    "",     "SCSI",    "ATAPI", "ATA", "1394",    "SSA",               "Fibre",          "USB",  "RAID", "iSCSI",
    "SAS",  "SATA",    "SD",    "MMC", "Virtual", "FileBackedVirtual", "Storage Spaces", "NVMe", "SCM",  "UFS",
};

struct AttributeName {
    int id;
    const char* name;
    bool key;
};

const AttributeName kAttributeNames[] = {
    {1, "Raw Read Error Rate", false},
    {3, "Spin Up Time", false},
    {4, "Start/Stop Count", false},
    {5, "Reallocated Sectors Count", true},
    {7, "Seek Error Rate", false},
    {9, "Power-On Hours", true},
    {10, "Spin Retry Count", false},
    {12, "Power Cycle Count", true},
    {170, "Available Reserved Space", false},
    {171, "Program Fail Count", false},
    {172, "Erase Fail Count", false},
    {173, "Wear Leveling Count", false},
    {174, "Unexpected Power Loss Count", false},
    {175, "Program Fail Count (Chip)", false},
    {177, "Wear Leveling Count", false},
    {179, "Used Reserved Block Count", false},
    {180, "Unused Reserved Block Count", false},
    {181, "Program Fail Count Total", false},
    {182, "Erase Fail Count Total", false},
    {183, "Runtime Bad Block", false},
    {184, "End-to-End Error", true},
    {187, "Reported Uncorrectable Errors", true},
    {188, "Command Timeout", false},
    {190, "Airflow Temperature", false},
    {191, "G-Sense Error Rate", false},
    {192, "Power-Off Retract Count", false},
    {193, "Load/Unload Cycle Count", false},
    {194, "Temperature", true},
    {195, "Hardware ECC Recovered", false},
    {196, "Reallocation Event Count", false},
    {197, "Current Pending Sector Count", true},
    {198, "Offline Uncorrectable Sector Count", true},
    {199, "UltraDMA CRC Error Count", true},
    {200, "Write Error Rate", false},
    {231, "SSD Life Left", true},
    {232, "Available Reserved Space", false},
    {233, "Media Wearout Indicator", true},
    {234, "NAND Writes", false},
    {241, "Total LBAs Written", true},
    {242, "Total LBAs Read", false},
    {246, "Total Host Sector Writes", false},
};

const char* const kCriticalWarnings[] = {
    "spare_low", "temp_out_of_range", "nvm_degraded", "media_readonly", "volatile_backup_failed", "pmr_readonly",
};

class SystemDeviceIo : public DeviceIo {
public:
    HANDLE Open(const std::wstring& path, DWORD access) override {
        return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    }
    DWORD Control(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                  DWORD& returned) override {
        returned = 0;
        if (DeviceIoControl(device, code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr)) return 0;
        DWORD error = GetLastError();
        return error ? error : ERROR_GEN_FAILURE;
    }
    bool PowerState(HANDLE device, bool& poweredUp) override {
        BOOL on = FALSE;
        if (!GetDevicePowerState(device, &on)) return false;
        poweredUp = on != FALSE;
        return true;
    }
    void Close(HANDLE device) override { CloseHandle(device); }
};

uint16_t readU16(std::span<const uint8_t> bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }

uint32_t readU32(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

uint64_t readU64(std::span<const uint8_t> bytes, size_t at) {
    return uint64_t(readU32(bytes, at)) | uint64_t(readU32(bytes, at + 4)) << 32;
}

void putU32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

std::string formatText(const char* format, ...) {
    char buffer[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Error texts, in the run's UI language.
std::string shortReplyText(DWORD returned) { return toUtf8(trf("回傳長度不足 (%d)", {std::to_wstring(returned)})); }
// A bridge that cannot pass the command through may answer with a page of zeros.
std::string noDataText() { return toUtf8(tr("磁碟回應中沒有資料")); }
std::string driverErrorText(int code) { return toUtf8(trf("驅動回報錯誤碼 %d", {std::to_wstring(code)})); }

// Multiply by 100, add 0.5, truncate, divide by 100.
double round2(double value) { return double(int64_t(value * 100 + 0.5)) / 100; }

HANDLE openDrive(DeviceIo& io, int number) {
    std::wstring path = L"\\\\.\\PhysicalDrive" + std::to_wstring(number);
    for (DWORD access : {DWORD(GENERIC_READ | GENERIC_WRITE), DWORD(GENERIC_READ), DWORD(0)}) {
        HANDLE h = io.Open(path, access);
        if (h != INVALID_HANDLE_VALUE) return h;
    }
    return INVALID_HANDLE_VALUE;
}

bool isTrimmed(uint8_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

std::string trimDescriptorText(std::string text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isTrimmed(uint8_t(text[begin]))) ++begin;
    while (end > begin && isTrimmed(uint8_t(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// The NUL-terminated text at an offset of the returned descriptor bytes, trimmed; empty for offset 0
// or one outside the reply.
std::string descString(std::span<const uint8_t> reply, uint32_t offset) {
    if (offset == 0 || offset >= reply.size()) return {};
    size_t end = offset;
    while (end < reply.size() && reply[end] != 0) ++end;
    return trimDescriptorText(std::string(reply.begin() + offset, reply.begin() + end));
}

void readIdentity(const Device& device, Drive& drive) {
    uint8_t query[12] = {};  // StorageDeviceProperty, PropertyStandardQuery
    uint8_t reply[kDescriptorBufferSize] = {};
    DWORD returned = 0;
    if (device.Control(IOCTL_STORAGE_QUERY_PROPERTY, query, sizeof query, reply, sizeof reply, returned) != 0 ||
        returned < kDescriptorMinimum)
        return;
    std::span<const uint8_t> bytes(reply, std::min<size_t>(returned, sizeof reply));
    std::string vendor = descString(bytes, readU32(bytes, 12));
    std::string product = descString(bytes, readU32(bytes, 16));
    drive.firmware = descString(bytes, readU32(bytes, 20));
    drive.serial = descString(bytes, readU32(bytes, 24));
    uint32_t busType = readU32(bytes, 28);
    drive.busType = int(busType);
    if (busType < std::size(kBusNames) && kBusNames[busType][0]) drive.bus = kBusNames[busType];
    drive.model = trimDescriptorText(vendor.empty() ? product : vendor + " " + product);
}

void readLength(const Device& device, Drive& drive) {
    uint8_t reply[8] = {};
    DWORD returned = 0;
    if (device.Control(IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, reply, sizeof reply, returned) == 0 && returned >= 8)
        drive.sizeBytes = int64_t(readU64(reply, 0));
    drive.sizeGB = drive.sizeBytes / 1073741824;
}

bool smartCommand(const Device& device, int number, uint8_t feature, uint8_t page[kPageSize], std::string& error) {
    uint8_t in[kSmartInputSize] = {};
    putU32(in, kPageSize);
    in[4] = feature;
    in[5] = 1;     // sector count
    in[6] = 1;     // sector number
    in[7] = 0x4F;  // cylinder low
    in[8] = 0xC2;  // cylinder high
    in[9] = number % 2 == 0 ? 0xA0 : 0xB0;
    in[10] = 0xB0;  // SMART
    in[12] = uint8_t(number);
    uint8_t out[kSmartOutputSize] = {};
    DWORD returned = 0;
    if (DWORD failure = device.Control(kSmartReceive, in, sizeof in, out, sizeof out, returned)) {
        error = winErrorText(failure);
        return false;
    }
    if (returned < kSmartOutputSize) {
        error = shortReplyText(returned);
        return false;
    }
    if (out[4] != 0) {
        error = driverErrorText(out[4]);
        return false;
    }
    std::memcpy(page, out + kSmartDataAt, kPageSize);
    return true;
}

const AttributeName* findAttributeName(int id) {
    for (const AttributeName& row : kAttributeNames)
        if (row.id == id) return &row;
    return nullptr;
}

// The raw value's display text; fills the summary entries the attribute stands for.
std::string describeAttr(int id, uint64_t raw, const Attribute& attr, Values& summary) {
    auto unsignedLine = [&](const char* name) {
        summary[name] = unsignedValue(raw);
        return formatText("%llu count", (unsigned long long)raw);
    };
    switch (id) {
    case 5: return unsignedLine("reallocated");
    case 12: return unsignedLine("powerCycles");
    case 197: return unsignedLine("pending");
    case 198: return unsignedLine("uncorrectable");
    case 199: return unsignedLine("crcErrors");
    case 9: {
        // Some makers pack other counters into the upper two bytes; no drive has run 2^32 hours.
        uint64_t hours = raw & 0xFFFFFFFF;
        summary["powerOnHours"] = unsignedValue(hours);
        return formatText("%llu h (~%.1f y)", (unsigned long long)hours, double(hours) / 8760.0);
    }
    case 190:
    case 194:
        if (!summary.count("tempC")) summary["tempC"] = signedValue(int64_t(raw & 0xFF));
        return formatText("%d °C", int(raw & 0xFF));
    case 231:
    case 233:
        summary["lifeLeftPct"] = signedValue(attr.value);
        return formatText("%d%% left", attr.value);
    case 241:
    case 242:
    case 246: {
        double tb = double(raw) * 512.0 / 1e12;
        summary[id == 242 ? "readTB" : "writtenTB"] = realValue(round2(tb));
        return formatText("%.2f TB", tb);
    }
    default: return formatText("%llu", (unsigned long long)raw);
    }
}

Note note(const char* code, Values args = {}) { return Note{code, std::move(args)}; }

// Grades a READ DATA page against its thresholds (null when READ THRESHOLDS failed).
void gradeAta(const uint8_t data[kPageSize], const uint8_t* thresholds, Drive& drive) {
    std::map<int, int> limits;
    if (thresholds) {
        for (int i = 0; i < kAttributeEntries; ++i) {
            const uint8_t* entry = thresholds + 2 + i * kAttributeEntrySize;
            if (entry[0] != 0) limits[entry[0]] = entry[1];
        }
    }
    drive.protocol = "ata";
    std::string health = "good";
    Values summary;
    for (int i = 0; i < kAttributeEntries; ++i) {
        std::span<const uint8_t> entry(data + 2 + i * kAttributeEntrySize, kAttributeEntrySize);
        if (entry[0] == 0) continue;
        Attribute attr;
        attr.id = entry[0];
        attr.value = entry[3];
        attr.worst = entry[4];
        auto limit = limits.find(attr.id);
        attr.thresh = limit == limits.end() ? 0 : limit->second;
        attr.raw = uint64_t(readU32(entry, 5)) | uint64_t(readU16(entry, 9)) << 32;
        const AttributeName* known = findAttributeName(attr.id);
        attr.name = known ? known->name : formatText("Attribute %d", attr.id);
        attr.key = known && known->key;
        attr.rawStr = describeAttr(attr.id, attr.raw, attr, summary);

        if (attr.thresh >= 1 && attr.value >= 1 && attr.value <= attr.thresh) {
            attr.status = "bad";
            drive.notes.push_back(note("attr_below_threshold", {{"attr", stringValue(attr.name)},
                                                                {"value", signedValue(attr.value)},
                                                                {"threshold", signedValue(attr.thresh)}}));
        } else if ((attr.id == 5 || attr.id == 184 || attr.id == 187 || attr.id == 197) && attr.raw != 0) {
            attr.status = "warn";
            drive.notes.push_back(
                note("attr_degrading", {{"attr", stringValue(attr.name)}, {"value", unsignedValue(attr.raw)}}));
        } else if (attr.id == 198 && attr.raw != 0) {
            attr.status = "bad";
            drive.notes.push_back(note("offline_uncorrectable", {{"count", unsignedValue(attr.raw)}}));
        } else if (attr.id == 199 && attr.raw != 0) {
            attr.status = "warn";
            drive.notes.push_back(note("crc_errors", {{"count", unsignedValue(attr.raw)}}));
        }
        if (attr.status == "bad") health = "bad";
        if (attr.status == "warn" && health == "good") health = "warn";
        drive.attrs.push_back(std::move(attr));
    }
    if (!thresholds) drive.notes.push_back(note("no_thresholds"));
    drive.health = health;
    drive.summary = std::move(summary);
}

bool readAtaSmart(const Device& device, Drive& drive, std::string& error) {
    uint8_t data[kPageSize], thresholds[kPageSize];
    if (!smartCommand(device, drive.index, kSmartReadData, data, error)) return false;
    bool anyAttribute = false;
    for (int i = 0; i < kAttributeEntries; ++i) anyAttribute = anyAttribute || data[2 + i * kAttributeEntrySize] != 0;
    if (!anyAttribute) {
        error = noDataText();
        return false;
    }
    std::string ignored;
    bool haveThresholds = smartCommand(device, drive.index, kSmartReadThresholds, thresholds, ignored);
    gradeAta(data, haveThresholds ? thresholds : nullptr, drive);
    return true;
}

// Grades the SMART / Health Information log page (log offsets) of an NVMe reply.
void gradeNvme(std::span<const uint8_t> log, Drive& drive) {
    int critical = log[0];
    int temperature = int(readU16(log, 1)) - 273;
    int spare = log[3];
    int spareThreshold = log[4];
    int used = log[5];
    uint64_t mediaErrors = readU64(log, 160);

    drive.protocol = "nvme";
    drive.summary = {
        {"tempC", signedValue(temperature)},
        {"percentUsed", signedValue(used)},
        {"spare", signedValue(spare)},
        {"spareThreshold", signedValue(spareThreshold)},
        {"powerOnHours", unsignedValue(readU64(log, 128))},
        {"powerCycles", unsignedValue(readU64(log, 112))},
        {"writtenTB", realValue(round2(double(readU64(log, 48)) * 512000.0 / 1e12))},
        {"readTB", realValue(round2(double(readU64(log, 32)) * 512000.0 / 1e12))},
        {"unsafeShutdowns", unsignedValue(readU64(log, 144))},
        {"mediaErrors", unsignedValue(mediaErrors)},
        {"errorLogEntries", unsignedValue(readU64(log, 176))},
        {"criticalWarning", signedValue(critical)},
        {"lifeLeftPct", signedValue(used >= 100 ? 0 : 100 - used)},
    };

    std::string health = "good";
    auto worsen = [&health] {
        if (health == "good") health = "warn";
    };
    for (size_t bit = 0; bit < std::size(kCriticalWarnings); ++bit) {
        if (critical & (1 << bit)) {
            drive.notes.push_back(note("critical_warning", {{"kind", stringValue(kCriticalWarnings[bit])}}));
            health = "bad";
        }
    }
    if (spareThreshold != 0 && spare < spareThreshold) {
        drive.notes.push_back(
            note("spare_below_threshold", {{"spare", signedValue(spare)}, {"threshold", signedValue(spareThreshold)}}));
        health = "bad";
    }
    if (used >= 100) {
        drive.notes.push_back(note("life_used_exhausted", {{"used", signedValue(used)}}));
        worsen();
    } else if (used >= 80) {
        drive.notes.push_back(note("life_used_near", {{"used", signedValue(used)}}));
        worsen();
    }
    if (mediaErrors != 0) {
        drive.notes.push_back(note("media_errors", {{"count", unsignedValue(mediaErrors)}}));
        worsen();
    }
    drive.health = health;
}

bool readNvmeLog(const Device& device, Drive& drive, std::string& error) {
    uint8_t buffer[kNvmeBufferSize] = {};
    putU32(buffer + 0, 50);   // StorageDeviceProtocolSpecificProperty
    putU32(buffer + 4, 0);    // PropertyStandardQuery
    putU32(buffer + 8, 3);    // ProtocolTypeNvme
    putU32(buffer + 12, 2);   // NVMeDataTypeLogPage
    putU32(buffer + 16, 2);   // SMART / Health Information
    putU32(buffer + 20, 0);
    putU32(buffer + 24, 40);  // ProtocolDataOffset
    putU32(buffer + 28, 512);
    DWORD returned = 0;
    if (DWORD failure = device.Control(IOCTL_STORAGE_QUERY_PROPERTY, buffer, sizeof buffer, buffer, sizeof buffer,
                                       returned)) {
        error = winErrorText(failure);
        return false;
    }
    if (returned < kNvmeMinimum) {
        error = shortReplyText(returned);
        return false;
    }
    if (std::all_of(buffer + kNvmeLogAt, buffer + kNvmeBufferSize, [](uint8_t b) { return b == 0; })) {
        error = noDataText();
        return false;
    }
    gradeNvme(std::span<const uint8_t>(buffer + kNvmeLogAt, kNvmeBufferSize - kNvmeLogAt), drive);
    return true;
}

void readHealth(const Device& device, Drive& drive) {
    std::string error;
    if (drive.busType == kBusNvme) {
        if (!readNvmeLog(device, drive, error)) {
            drive.errorCode = "nvme_read_failed";
            drive.errorArgs = {{"err", stringValue(error)}};
        }
        return;
    }
    if (readAtaSmart(device, drive, error)) return;
    std::string nvmeError;
    if (readNvmeLog(device, drive, nvmeError)) return;
    if (drive.busType == kBusUsb) {
        drive.errorCode = "usb_bridge";
    } else {
        drive.errorCode = "smart_read_failed";
        drive.errorArgs = {{"err", stringValue(error)}};
    }
}

void writeValues(JsonWriter& w, const Values& values) {
    w.BeginObject();
    for (const auto& [name, value] : values) {
        w.Key(name);
        switch (value.kind) {
        case 0: w.Int(value.intValue); break;
        case 1: w.UInt(value.uintValue); break;
        case 2: w.Number(value.realValue); break;
        default: w.String(value.textValue); break;
        }
    }
    w.EndObject();
}

}  // namespace

Value stringValue(std::string text) {
    Value v;
    v.kind = 3;
    v.textValue = std::move(text);
    return v;
}

Value signedValue(int64_t value) {
    Value v;
    v.intValue = value;
    return v;
}

Value unsignedValue(uint64_t value) {
    Value v;
    v.kind = 1;
    v.uintValue = value;
    return v;
}

Value realValue(double value) {
    Value v;
    v.kind = 2;
    v.realValue = value;
    return v;
}

DeviceIo& SystemIo() {
    static auto& io = *new SystemDeviceIo();
    return io;
}

std::vector<Drive> Drives(DeviceIo& io) {
    std::vector<Drive> drives;
    for (int number = 0; number < kMaxDrives; ++number) {
        Device device(io, openDrive(io, number));
        if (!device.valid()) continue;
        Drive drive;
        drive.index = number;
        readIdentity(device, drive);
        readLength(device, drive);
        readHealth(device, drive);
        drives.push_back(std::move(drive));
    }
    return drives;
}

bool Identify(int number, Drive& out, DeviceIo& io) {
    Device device(io, openDrive(io, number));
    if (!device.valid()) return false;
    out.index = number;
    readIdentity(device, out);
    return true;
}

bool Temperature(int number, const std::string& protocol, int& temperature, DeviceIo& io) {
    if (protocol != "nvme" && protocol != "ata") return false;
    Device device(io, openDrive(io, number));
    if (!device.valid()) return false;
    Drive drive;
    drive.index = number;
    std::string error;
    if (protocol == "nvme") {
        if (!readNvmeLog(device, drive, error)) return false;
    } else {
        bool poweredUp = true;
        if (io.PowerState(device.get(), poweredUp) && !poweredUp) return false;
        if (!readAtaSmart(device, drive, error)) return false;
    }
    auto temp = drive.summary.find("tempC");
    if (temp == drive.summary.end() || temp->second.kind != 0) return false;
    temperature = int(temp->second.intValue);
    return true;
}

void WriteJson(JsonWriter& w, const std::vector<Drive>& drives) {
    w.BeginObject();
    w.Key("count").Int(int64_t(drives.size()));
    w.Key("drives").BeginArray();
    for (const Drive& d : drives) {
        w.BeginObject();
        w.Key("index").Int(d.index);
        w.Key("model").String(d.model);
        w.Key("serial").String(d.serial);
        w.Key("firmware").String(d.firmware);
        w.Key("bus").String(d.bus);
        w.Key("sizeGB").Int(d.sizeGB);
        w.Key("protocol").String(d.protocol);
        w.Key("health").String(d.health);
        w.Key("notes").BeginArray();
        for (const Note& n : d.notes) {
            w.BeginObject();
            w.Key("code").String(n.code);
            if (!n.args.empty()) {
                w.Key("args");
                writeValues(w, n.args);
            }
            w.EndObject();
        }
        w.EndArray();
        if (!d.errorCode.empty()) w.Key("errorCode").String(d.errorCode);
        if (!d.errorArgs.empty()) {
            w.Key("errorArgs");
            writeValues(w, d.errorArgs);
        }
        if (!d.summary.empty()) {
            w.Key("summary");
            writeValues(w, d.summary);
        }
        if (!d.attrs.empty()) {
            w.Key("attrs").BeginArray();
            for (const Attribute& a : d.attrs) {
                w.BeginObject();
                w.Key("id").Int(a.id);
                w.Key("name").String(a.name);
                w.Key("value").Int(a.value);
                w.Key("worst").Int(a.worst);
                w.Key("thresh").Int(a.thresh);
                w.Key("raw").UInt(a.raw);
                w.Key("rawStr").String(a.rawStr);
                w.Key("status").String(a.status);
                w.Key("key").Bool(a.key);
                w.EndObject();
            }
            w.EndArray();
        }
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
}

}  // namespace smart
