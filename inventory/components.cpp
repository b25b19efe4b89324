#include "inventory/components.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "foundation/crypto.h"
#include "foundation/handles.h"
#include "foundation/json.h"
#include "foundation/text.h"
#include "inventory/components_testing.h"
#include "inventory/smart.h"

namespace components {

namespace {

constexpr int kAlphabetSize = 31;
constexpr size_t kMaxSmbiosTable = 0x100000;
constexpr size_t kRawHeaderSize = 8;
constexpr uint8_t kEndOfTable = 127;
constexpr int kMaxDrives = 32;
constexpr size_t kExtentsBufferSize = 392;  // room for 16 extents
constexpr const char* kZeroFingerprint = "000000000";
constexpr const wchar_t* kMakerKey = L"SOFTWARE\\QuarnoPC";
constexpr const wchar_t* kProcessorKey = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr const wchar_t* kDisplayClassKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";
constexpr const char* kUnsetUuid = "03000200-0400-0500-0006-000700080009";

// Texts firmware puts where it has no value, compared after trimming and lowering.
const char* const kPlaceholders[] = {
    "",
    "to be filled by o.e.m.",
    "to be filled by oem",
    "default string",
    "none",
    "unknown",
    "not specified",
    "not available",
    "n/a",
    "o.e.m.",
    "oem",
    "empty",
    "invalid",
    "no serial",
    "0123456789",
    "123456789",
    "base board serial number",
    "system serial number",
    "serial number",
    "0",
    "00000000",
    "ffffffff",
    "xxxxxxxx",
};

int alphabetIndex(char c) {
    const char* at = std::strchr(kCodeAlphabet, c);
    return c != '\0' && at ? int(at - kCodeAlphabet) : -1;
}

uint16_t areaWord(const uint8_t* area, uint8_t length, size_t offset) {
    return offset + 2 <= length ? uint16_t(area[offset] | area[offset + 1] << 8) : 0;
}

uint8_t areaByte(const uint8_t* area, uint8_t length, size_t offset) { return offset < length ? area[offset] : 0; }

// The trimmed text, or empty when it is a placeholder.
std::string withoutPlaceholder(const std::string& text) {
    std::string trimmed = trimBlank(text);
    std::string lowered = toLowerAscii(trimmed);
    for (const char* placeholder : kPlaceholders)
        if (lowered == placeholder) return {};
    return trimmed;
}

uint32_t readU32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

std::wstring windowsDirectory() {
    wchar_t buffer[MAX_PATH] = {};
    UINT n = GetSystemWindowsDirectoryW(buffer, MAX_PATH);
    return n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

bool isBlank(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

std::string collapseSpaces(const std::string& text) {
    std::string out;
    bool pendingSpace = false;
    for (char c : text) {
        if (isBlank(c)) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out.push_back(' ');
        pendingSpace = false;
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> normalizedParts(const std::vector<std::string>& parts) {
    std::vector<std::string> out;
    for (const std::string& part : parts) {
        std::string text = upperAscii(collapseSpaces(part));
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

std::string countText(int n) { return n > 0 ? std::to_string(n) : std::string(); }

// The identity body of a fingerprint or host-name id; kZeroFingerprint when it has none.
std::string normalizeFingerprint(const std::string& identity) {
    std::string body = identity;
    if (body.rfind("HW-", 0) == 0 || body.rfind("QN-", 0) == 0) body = body.substr(3);
    if (body.empty()) return kZeroFingerprint;
    for (char c : body)
        if (alphabetIndex(c) < 0) return kZeroFingerprint;
    return body;
}

std::string groupKey(const std::string& key) {
    std::string out;
    size_t at = 0;
    while (key.size() - at > 5) {
        out += key.substr(at, 5) + "-";
        at += 5;
    }
    return out + key.substr(at);
}

std::vector<std::string> splitKeepingEmpty(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

const char* const kClassNames[] = {"board", "cpu", "ram", "disk", "gpu"};

const std::string* classCode(const CodeSet& codes, int index) {
    const std::string* members[] = {&codes.board, &codes.cpu, &codes.ram, &codes.disk, &codes.gpu};
    return members[index];
}

std::string registryCpuName() { return trimBlank(readRegString(HKEY_LOCAL_MACHINE, kProcessorKey, L"ProcessorNameString")); }

// Passes when the fixed current set against `factory` gives these results.
bool checkChange(const CodeSet& factory, const char* level, size_t changes, bool mismatch) {
    static const CodeSet current{"cc1", "WEHB", "F9Q9", "PH8Y", "84HB", "HE94"};
    ChangeResult result = componentChange(current, factory);
    return result.present && result.level == level && result.changed.size() == changes &&
           result.versionMismatch == mismatch;
}

}  // namespace

// --- Code primitives ----------------------------------------------------------------------------

std::string hashCode(std::string_view text, int n) {
    uint8_t digest[32];
    if (!sha256(text.data(), text.size(), digest)) return {};
    n = std::clamp(n, 0, 32);
    std::string out;
    for (int i = 0; i < n; ++i) out.push_back(kCodeAlphabet[digest[i] % kAlphabetSize]);
    return out;
}

char checkCharacter(std::string_view text) {
    int sum = 0, weight = 0;
    for (char c : text) {
        int value = alphabetIndex(c);
        if (value < 0) continue;
        sum = (sum + ++weight * value) % kAlphabetSize;
    }
    return kCodeAlphabet[sum];
}

std::string upperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// --- SMBIOS -------------------------------------------------------------------------------------

std::vector<uint8_t> readSmbiosTable() {
    const DWORD provider = 'R' << 24 | 'S' << 16 | 'M' << 8 | 'B';
    UINT size = GetSystemFirmwareTable(provider, 0, nullptr, 0);
    if (size < 1 || size > kMaxSmbiosTable) return {};
    std::vector<uint8_t> table(size);
    UINT got = GetSystemFirmwareTable(provider, 0, table.data(), size);
    if (got < kRawHeaderSize || got > size) return {};
    table.resize(got);
    return table;
}

void walkSmbios(std::span<const uint8_t> table, const SmbiosVisitor& visit) {
    if (table.size() < kRawHeaderSize) return;
    size_t available = table.size() - kRawHeaderSize;
    size_t declared = readU32(table.data() + 4);
    size_t end = declared != 0 && declared <= available ? declared : available;
    std::span<const uint8_t> data = table.subspan(kRawHeaderSize, end);

    size_t at = 0;
    while (end - at >= 4) {
        uint8_t type = data[at];
        uint8_t length = data[at + 1];
        if (length < 4 || length > end - at) return;

        // The string set: NUL-terminated strings, closed by one more NUL (two NULs when empty).
        std::vector<std::string> strings;
        size_t p = at + length;
        if (p < end && data[p] == 0) {
            ++p;
        } else {
            while (p < end) {
                size_t q = p;
                while (q < end && data[q] != 0) ++q;
                strings.emplace_back(reinterpret_cast<const char*>(data.data() + p), q - p);
                p = q + 1;
                if (q >= end || (p < end && data[p] == 0)) break;
            }
        }
        size_t next = std::min(p + 1, end);

        if (!visit(type, data.data() + at, length, strings) || type == kEndOfTable || next <= at) return;
        at = next;
    }
}

void walkSmbios(const SmbiosVisitor& visit) {
    std::vector<uint8_t> table = readSmbiosTable();
    walkSmbios(table, visit);
}

std::string smbiosString(const uint8_t* area, uint8_t length, const std::vector<std::string>& strings, size_t offset) {
    if (offset >= length) return {};
    size_t number = area[offset];
    if (number == 0 || number > strings.size()) return {};
    return withoutPlaceholder(strings[number - 1]);
}

uint32_t smbiosDword(const uint8_t* area, uint8_t length, size_t offset) {
    return offset + 4 <= length ? readU32(area + offset) : 0;
}

int memorySizeMb(const uint8_t* area, uint8_t length) {
    if (length <= 13) return 0;
    uint16_t size = areaWord(area, length, 0x0C);
    if (size == 0 || size == 0xFFFF) return 0;
    if (size == 0x7FFF) return int(smbiosDword(area, length, 0x1C) & 0x7FFFFFFF);
    if (size & 0x8000) return (size & 0x7FFF) / 1024;
    return size;
}

std::string smbiosUUID(const uint8_t b[16]) {
    bool zeros = true, ones = true;
    for (int i = 0; i < 16; ++i) {
        zeros = zeros && b[i] == 0x00;
        ones = ones && b[i] == 0xFF;
    }
    if (zeros || ones) return {};
    char text[40];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3], b[2],
                  b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text == std::string(kUnsetUuid) ? std::string() : std::string(text);
}

void smbiosIdentity(std::span<const uint8_t> table, std::string& uuid, std::string& boardSerial) {
    uuid.clear();
    boardSerial.clear();
    walkSmbios(table, [&](uint8_t type, const uint8_t* area, uint8_t length, const std::vector<std::string>& strings) {
        if (type == 1 && length >= 24) uuid = smbiosUUID(area + 8);
        if (type == 2) boardSerial = smbiosString(area, length, strings, 7);
        return true;
    });
}

void smbiosIdentity(std::string& uuid, std::string& boardSerial) {
    std::vector<uint8_t> table = readSmbiosTable();
    smbiosIdentity(table, uuid, boardSerial);
}

HardwareNames namesOf(std::span<const uint8_t> table, const std::string& registryCpu) {
    HardwareNames names;
    std::string smbiosCpu;
    walkSmbios(table, [&](uint8_t type, const uint8_t* area, uint8_t length, const std::vector<std::string>& strings) {
        if (type == 4 && smbiosCpu.empty()) smbiosCpu = smbiosString(area, length, strings, 0x10);
        if (type != 17) return true;
        ++names.slots;
        int size = memorySizeMb(area, length);
        if (size <= 0) return true;
        MemoryModule module;
        module.manufacturer = smbiosString(area, length, strings, 0x17);
        module.part = smbiosString(area, length, strings, 0x1A);
        module.sizeMb = size;
        module.memoryType = areaByte(area, length, 0x12);
        uint32_t speed = areaWord(area, length, 0x15);
        if (speed == 0xFFFF) speed = smbiosDword(area, length, 0x54);
        uint32_t configured = areaWord(area, length, 0x20);
        if (configured == 0xFFFF) configured = smbiosDword(area, length, 0x58);
        module.speedMts = int(configured >= 1 ? configured : speed);
        names.modules.push_back(std::move(module));
        return true;
    });
    names.cpu = registryCpu.empty() ? smbiosCpu : registryCpu;
    return names;
}

HardwareNames Names() { return namesOf(readSmbiosTable(), registryCpuName()); }

// --- Identity -----------------------------------------------------------------------------------

std::string readRegString(HKEY root, const wchar_t* subkey, const wchar_t* value) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(root, subkey, 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) return {};
    RegKey key(raw);
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key.get(), value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
    std::wstring data(size / 2 + 1, L'\0');
    DWORD got = size;
    if (RegQueryValueExW(key.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    data.resize(std::min<size_t>(got / 2, data.size()));
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    return toUtf8(data);
}

std::string fingerprintOf(const std::string& uuid, const std::string& serial) {
    if (uuid.empty() && serial.empty()) return {};
    std::string f = "HW-" + hashCode(upperAscii(uuid) + "|" + upperAscii(serial), 8);
    return f + checkCharacter(f);
}

std::string computeFingerprint() {
    std::string uuid, serial;
    smbiosIdentity(uuid, serial);
    return fingerprintOf(uuid, serial);
}

std::string Fingerprint() {
    // Read by the export and upload workers, which are never joined: made once, never destroyed.
    static const std::string& fingerprint = *new std::string(computeFingerprint());
    return fingerprint;
}

std::string DeviceId(std::string& source) {
    std::string id = readRegString(HKEY_LOCAL_MACHINE, kMakerKey, L"DeviceId");
    if (!id.empty()) {
        source = "registry";
        return id;
    }
    id = Fingerprint();
    source = id.empty() ? "" : "fingerprint";
    return id;
}

std::string bootDiskSerial(const std::wstring& windowsDir, smart::DeviceIo& io) {
    if (windowsDir.size() <= 1 || windowsDir[1] != L':') return {};
    std::wstring volumePath = L"\\\\.\\" + windowsDir.substr(0, 2);
    DWORD disk = 0;
    {
        smart::Device volume(io, io.Open(volumePath, 0));
        if (!volume.valid()) return {};
        uint8_t reply[kExtentsBufferSize] = {};
        DWORD returned = 0;
        if (volume.Control(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, reply, sizeof reply, returned) != 0 ||
            returned < 12)
            return {};
        // A volume with no extents (as Wine reports one) names no disk: its disk-number field is not data.
        if (readU32(reply) < 1) return {};
        disk = readU32(reply + 8);
    }
    smart::Drive drive;
    if (!smart::Identify(int(disk), drive, io)) return {};
    return withoutPlaceholder(drive.serial);
}

std::string bootDiskSerial() { return bootDiskSerial(windowsDirectory(), smart::SystemIo()); }

std::string anchorHash(const std::string& text) {
    uint8_t digest[32];
    if (!sha256(text.data(), text.size(), digest)) return {};
    return "sha256:" + hexEncode(digest, sizeof digest);
}

void WriteAnchors(JsonWriter& w, bool maskSerials) {
    std::string uuid, boardSerial;
    smbiosIdentity(uuid, boardSerial);
    writeAnchors(w, maskSerials, boardSerial, bootDiskSerial(), uuid);
}

void writeAnchors(JsonWriter& w, bool maskSerials, const std::string& boardSerial, const std::string& bootDiskSerial,
                  const std::string& uuid) {
    const std::pair<const char*, std::string> anchors[] = {
        {"board_serial", boardSerial}, {"boot_disk_serial", bootDiskSerial}, {"smbios_uuid", uuid}};
    if (std::all_of(std::begin(anchors), std::end(anchors), [](const auto& a) { return a.second.empty(); })) return;
    w.Key("hw_anchors").BeginObject();
    for (const auto& [name, value] : anchors)
        if (!value.empty()) w.Key(name).String(maskSerials ? anchorHash(value) : value);
    w.EndObject();
}

// --- Component codes ----------------------------------------------------------------------------

std::string componentCode(const std::string& className, const std::string& text) {
    if (trimBlank(text).empty()) return {};
    return hashCode(className + ":" + text, 4);
}

std::string normalizeParts(const std::vector<std::string>& parts) { return joinWith(normalizedParts(parts), "|"); }

std::string normalizeSet(std::vector<std::string> parts) {
    std::vector<std::string> out = normalizedParts(parts);
    std::sort(out.begin(), out.end());
    return joinWith(out, "|");
}

CodeTexts codeTextsOf(std::span<const uint8_t> table, const std::string& registryCpu, smart::DeviceIo& io) {
    CodeTexts texts;
    std::string uuid, boardSerial;
    smbiosIdentity(table, uuid, boardSerial);
    texts.board = normalizeParts({uuid, boardSerial});

    std::string socket, processor;
    int cores = 0, threads = 0;
    std::vector<std::string> ram;
    walkSmbios(table, [&](uint8_t type, const uint8_t* area, uint8_t length, const std::vector<std::string>& strings) {
        if (type == 4 && socket.empty() && processor.empty()) {
            socket = smbiosString(area, length, strings, 0x04);
            processor = smbiosString(area, length, strings, 0x10);
            cores = areaByte(area, length, 0x23);
            threads = areaByte(area, length, 0x25);
            if (cores == 255) cores = areaWord(area, length, 0x2A);
            if (threads == 255) threads = areaWord(area, length, 0x2E);
        } else if (type == 17) {
            std::string serial = smbiosString(area, length, strings, 0x18);
            std::string part = smbiosString(area, length, strings, 0x1A);
            int size = memorySizeMb(area, length);
            if (size > 0 && !serial.empty()) {
                ram.push_back(serial);
            } else if (size > 0 && !part.empty()) {
                ram.push_back(part + "@" + countText(size));
            }
        }
        return true;
    });
    std::string name = registryCpu.empty() ? processor : registryCpu;
    texts.cpu = normalizeParts({name, countText(cores), countText(threads), socket});
    texts.ram = normalizeSet(ram);

    std::vector<std::string> disks;
    for (int number = 0; number < kMaxDrives; ++number) {
        smart::Drive drive;
        if (!smart::Identify(number, drive, io)) continue;
        // Removable buses: a USB stick or card reader is not part of the PC.
        if (drive.busType == 4 || drive.busType == 7 || drive.busType == 12 || drive.busType == 13) continue;
        std::string serial = trimBlank(drive.serial);
        if (!serial.empty()) disks.push_back(serial);
    }
    texts.disk = normalizeSet(disks);
    texts.gpu = normalizeSet(gpuIds());
    return texts;
}

std::string parsePCIID(const std::string& id) {
    std::string text = upperAscii(trimBlank(id));
    if (text.rfind("PCI\\", 0) != 0) return {};
    std::string vendor, device, subsystem;
    for (const std::string& part : splitKeepingEmpty(text.substr(4), '&')) {
        if (part.rfind("VEN_", 0) == 0) vendor = part.substr(4);
        if (part.rfind("DEV_", 0) == 0) device = part.substr(4);
        if (part.rfind("SUBSYS_", 0) == 0) subsystem = part.substr(7);
    }
    if (vendor.empty() || device.empty()) return {};
    return vendor + ":" + device + (subsystem.empty() ? "" : ":" + subsystem);
}

std::vector<std::string> gpuIds() {
    std::vector<std::string> ids;
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDisplayClassKey, 0, KEY_ENUMERATE_SUB_KEYS, &raw) != ERROR_SUCCESS)
        return ids;
    RegKey key(raw);
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key.get(), index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        std::wstring subkey(name, nameLength);
        if (subkey.size() != 4 || !std::all_of(subkey.begin(), subkey.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
            continue;
        std::wstring path = std::wstring(kDisplayClassKey) + L"\\" + subkey;
        std::string pciId = parsePCIID(readRegString(HKEY_LOCAL_MACHINE, path.c_str(), L"MatchingDeviceId"));
        if (!pciId.empty()) ids.push_back(pciId);
    }
    return ids;
}

CodeSet codesOf(const CodeTexts& texts) {
    return CodeSet{"cc1",
                   componentCode("board", texts.board),
                   componentCode("cpu", texts.cpu),
                   componentCode("ram", texts.ram),
                   componentCode("disk", texts.disk),
                   componentCode("gpu", texts.gpu)};
}

CodeSet ComponentCodes() {
    std::vector<uint8_t> table = readSmbiosTable();
    return codesOf(codeTextsOf(table, registryCpuName(), smart::SystemIo()));
}

std::string HardwareKey(const CodeSet& codes, const std::string& identity) {
    std::string body = normalizeFingerprint(identity);
    std::vector<std::string> parts{body};
    bool anyCode = false;
    for (int i = 0; i < 5; ++i) {
        const std::string& code = *classCode(codes, i);
        anyCode = anyCode || !code.empty();
        parts.push_back(code.empty() ? "0000" : code);
    }
    if (!anyCode && body == kZeroFingerprint) return {};
    std::string k = hashCode("quarnokey/v1:" + joinWith(parts, "|"), 24);
    k.push_back(checkCharacter(k));
    return groupKey(k);
}

CodeSet FactoryCodes() {
    std::string value = trimBlank(readRegString(HKEY_LOCAL_MACHINE, kMakerKey, L"FactoryComponentCodes"));
    std::vector<std::string> parts = splitKeepingEmpty(value, '|');
    if (parts.size() != 6) return {};
    return CodeSet{parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]};
}

ChangeResult componentChange(const CodeSet& current, const CodeSet& factory) {
    ChangeResult result;
    if (factory.version.empty() || current.version.empty()) return result;
    result.present = true;
    if (factory.version != current.version) {
        result.versionMismatch = true;
        return result;
    }
    for (int i = 0; i < 5; ++i) {
        const std::string& now = *classCode(current, i);
        const std::string& then = *classCode(factory, i);
        if (!now.empty() && !then.empty() && now != then) result.changed.push_back(kClassNames[i]);
    }
    result.level = result.changed.empty() ? "none" : result.changed.size() <= 2 ? "some" : "major";
    return result;
}

void writeCodeSet(JsonWriter& w, const CodeSet& codes) {
    w.BeginObject();
    w.Key("cc_version").String(codes.version);
    for (int i = 0; i < 5; ++i) {
        const std::string& code = *classCode(codes, i);
        if (!code.empty()) w.Key(kClassNames[i]).String(code);
    }
    w.EndObject();
}

void WriteComponents(JsonWriter& w, const std::string& deviceId) {
    CodeSet current = ComponentCodes();
    CodeSet factory = FactoryCodes();
    w.Key("component_codes");
    writeCodeSet(w, current);
    w.Key("hardware_key").String(HardwareKey(current, deviceId));
    w.Key("factory_component_codes");
    if (factory.version.empty()) {
        w.Null();
    } else {
        writeCodeSet(w, factory);
    }
    w.Key("component_change");
    ChangeResult change = componentChange(current, factory);
    if (!change.present) {
        w.Null();
        return;
    }
    w.BeginObject();
    w.Key("changed");
    if (change.changed.empty()) {
        w.Null();
    } else {
        w.BeginArray();
        for (const std::string& name : change.changed) w.String(name);
        w.EndArray();
    }
    w.Key("level").String(change.level);
    w.Key("version_mismatch").Bool(change.versionMismatch);
    w.EndObject();
}

std::string IdsText() {
    CodeSet codes = ComponentCodes();
    std::string f = Fingerprint();
    std::string text;
    text += "fingerprint=" + f + "\n";
    text += "codes=" + joinWith({codes.version, codes.board, codes.cpu, codes.ram, codes.disk, codes.gpu}, "|") + "\n";
    text += "key(fingerprint)=" + HardwareKey(codes, f) + "\n";
    text += "key(none)=" + HardwareKey(codes, "") + "\n";
    return text;
}

std::string SelfTest() {
    static const CodeSet fixed{"cc1", "WEHB", "F9Q9", "PH8Y", "84HB", "HE94"};
    if (anchorHash("abc") != "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
        return "anchor hash";

    const std::pair<const char*, const char*> codeChecks[] = {
        {"4C4C4544-0042-3910-8052-B4C04F564433|MB-2262KQ0031", "BHNE"},
        {"AMD RYZEN 9 7950X 16-CORE PROCESSOR|16|32|AM5", "BEZU"},
        {"SN-A1B2C3D4|SN-E5F6G7H8", "EQTD"},
        {"S6PENL0T823901F", "UT3F"},
        {"10DE:2684:1462", "3Z74"},
    };
    for (int i = 0; i < 5; ++i)
        if (componentCode(kClassNames[i], codeChecks[i].first) != codeChecks[i].second)
            return std::string("componentCode ") + kClassNames[i];

    if (checkCharacter("QN-7K3M-9Q2C") != 'G' || checkCharacter("HW-UWPQHRF8") != '8') return "checkCharacter";
    if (normalizeParts({"Intel   Core  i7", "8", "16"}) != "INTEL CORE I7|8|16" ||
        normalizeParts({" intel core i7 ", "8", "16"}) != "INTEL CORE I7|8|16")
        return "normalizeParts";

    const uint8_t uuidBytes[16] = {0x44, 0x45, 0x4C, 0x4C, 0x42, 0x00, 0x10, 0x39,
                                   0x80, 0x52, 0xB4, 0xC0, 0x4F, 0x56, 0x44, 0x33};
    if (smbiosUUID(uuidBytes) != "4C4C4544-0042-3910-8052-B4C04F564433") return "smbiosUUID";
    if (fingerprintOf("4C4C4544-0042-3910-8052-B4C04F564433", "MB-2262KQ0031") !=
        fingerprintOf("4c4c4544-0042-3910-8052-b4c04f564433", "mb-2262kq0031"))
        return "fingerprint case";

    std::string key = HardwareKey(fixed, "HW-UWPQHRF88");
    if (key.size() != 29 || std::count(key.begin(), key.end(), '-') != 4) return "HardwareKey format";
    if (HardwareKey(fixed, "") != HardwareKey(fixed, "qn-desktop-q9hjlmk")) return "HardwareKey hostname id";
    if (!HardwareKey(CodeSet{"cc1"}, "").empty()) return "HardwareKey empty";
    if (parsePCIID("pci\\ven_10de&dev_2684&subsys_147e10de&rev_a1") != "10DE:2684:147E10DE") return "parsePCIID";

    if (componentChange(fixed, CodeSet{}).present) return "change no factory";
    if (!checkChange({"cc2", "WEHB"}, "unknown", 0, true)) return "change mismatch";
    if (!checkChange(fixed, "none", 0, false)) return "change none";
    if (!checkChange({"cc1", "WEHB", "F9Q9", "ZZZZ", "84HB", "HE94"}, "some", 1, false)) return "change some";
    if (!checkChange({"cc1", "ZZZZ", "ZZZZ", "ZZZZ", "84HB", "HE94"}, "major", 3, false)) return "change major";
    if (!checkChange({"cc1", "", "", "", "84HB", "HE94"}, "none", 0, false)) return "change empty segment";
    ChangeResult gpuChange = componentChange(fixed, {"cc1", "WEHB", "F9Q9", "PH8Y", "84HB", "ZZZZ"});
    if (gpuChange.changed.empty() || gpuChange.changed[0] != "gpu") return "change code";
    return {};
}

}  // namespace components
