#include "inventory/specs.h"

#include <setupapi.h>
#include <devpropdef.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <memory>

#include "foundation/lang.h"
#include "foundation/syslib.h"
#include "foundation/text.h"
#include "inventory/gpu.h"

namespace health {
namespace {

constexpr wchar_t kBiosKey[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
constexpr wchar_t kWindowsKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr wchar_t kCpuKey[] = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr wchar_t kSecureBootKey[] = L"SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State";
constexpr wchar_t kDisplayClassKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";
constexpr int kDisplayClassKeys = 16;  // 0000 to 0015

constexpr GUID kDisplayClass = {0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// PCI device properties: current link speed 9, current width 10, maximum speed 11, maximum width 12.
constexpr GUID kPciProperties = {0x3ab22e31, 0x8264, 0x4b4e, {0x9a, 0xf5, 0xa8, 0xd2, 0xd8, 0xe3, 0x3e, 0x62}};

constexpr const wchar_t* kPlaceholders[] = {
    L"System Product Name", L"System manufacturer", L"To Be Filled By O.E.M.", L"To be filled by O.E.M.",
    L"Default string",      L"Not Applicable",      L"O.E.M.",
};

struct MemoryTypeName {
    int type;
    const char* name;
};
constexpr MemoryTypeName kMemoryTypes[] = {
    {18, "DDR"},    {19, "DDR2"},   {24, "DDR3"},   {26, "DDR4"}, {27, "LPDDR"},
    {28, "LPDDR2"}, {29, "LPDDR3"}, {30, "LPDDR4"}, {34, "DDR5"}, {35, "LPDDR5"},
};

struct JedecVendor {
    const char* code;
    const char* name;
};
constexpr JedecVendor kMemoryVendors[] = {
    {"80CE", "Samsung"}, {"00CE", "Samsung"},  {"CE00", "Samsung"},  {"80AD", "SK hynix"}, {"00AD", "SK hynix"},
    {"AD00", "SK hynix"}, {"802C", "Micron"},  {"002C", "Micron"},   {"2C00", "Micron"},   {"0198", "Kingston"},
    {"9801", "Kingston"}, {"04CD", "G.Skill"}, {"CD04", "G.Skill"},  {"029E", "Corsair"},  {"9E02", "Corsair"},
    {"859B", "Crucial"},  {"059B", "Crucial"}, {"9B05", "Crucial"},  {"04CB", "ADATA"},    {"CB04", "ADATA"},
    {"04EF", "Team"},     {"EF04", "Team"},
};

struct PciVendor {
    uint16_t id;
    const wchar_t* brand;
};
constexpr PciVendor kPciVendors[] = {
    {0x1002, L"AMD"},       {0x10DE, L"NVIDIA"},   {0x8086, L"Intel"},    {0x1043, L"ASUS"},
    {0x1458, L"Gigabyte"},  {0x1462, L"MSI"},      {0x1849, L"ASRock"},   {0x19DA, L"Zotac"},
    {0x1DA2, L"Sapphire"},  {0x148C, L"PowerColor"}, {0x1682, L"XFX"},    {0x1EAE, L"XFX"},
    {0x1569, L"Palit"},     {0x10B0, L"Gainward"}, {0x3842, L"EVGA"},     {0x196E, L"PNY"},
    {0x1771, L"Inno3D"},    {0x1B4C, L"GALAX"},    {0x7377, L"Colorful"}, {0x6688, L"Maxsun"},
    {0x1ED3, L"Yeston"},    {0x1DD5, L"Manli"},    {0x1565, L"Biostar"},  {0x172F, L"Sparkle"},
    {0x1787, L"HIS"},       {0x17AF, L"HIS"},      {0x107D, L"Leadtek"},  {0x1048, L"ELSA"},
    {0x1092, L"Diamond"},   {0x1545, L"VisionTek"}, {0x196D, L"Club 3D"}, {0x1ACC, L"Point of View"},
    {0x102B, L"Matrox"},    {0x1025, L"Acer"},     {0x1028, L"Dell"},     {0x103C, L"HP"},
    {0x17AA, L"Lenovo"},    {0x1734, L"Fujitsu"},  {0x144D, L"Samsung"},  {0x1179, L"Toshiba"},
    {0x104D, L"Sony"},      {0x1854, L"LG"},       {0x1558, L"Clevo"},    {0x1170, L"Inventec"},
    {0x1B0A, L"Pegatron"},  {0x105B, L"Foxconn"},  {0xF111, L"Framework"},
};

bool equalsIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

void removeAll(std::string& text, const std::string& piece) {
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
}

bool endsWith(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

const char* memoryTypeName(int type) {
    for (const MemoryTypeName& row : kMemoryTypes)
        if (row.type == type) return row.name;
    return nullptr;
}

std::string moduleLine(const components::MemoryModule& module) {
    std::string size = module.sizeMb < 1024 ? std::to_string(module.sizeMb) + " MB"
                                            : std::to_string((module.sizeMb + 512) / 1024) + " GB";
    if (const char* type = memoryTypeName(module.memoryType)) {
        size += std::string(" ") + type;
        if (module.speedMts > 0) size.append("-").append(std::to_string(module.speedMts));
    } else if (module.speedMts > 0) {
        size.append(" ").append(std::to_string(module.speedMts)).append(" MT/s");
    }
    std::string name = squeezeSpaces(memoryVendor(module.manufacturer) + " " + squeezeSpaces(module.part));
    return name.empty() ? size : name + " · " + size;
}

// The system's logical processor records of one relation; empty when the queries fail.
std::vector<uint8_t> processorRecords(LOGICAL_PROCESSOR_RELATIONSHIP relation) {
    DWORD length = 0;
    if (GetLogicalProcessorInformationEx(relation, nullptr, &length) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
        length == 0)
        return {};
    std::vector<uint8_t> buffer(length);
    auto* first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
    if (!GetLogicalProcessorInformationEx(relation, first, &length)) return {};
    buffer.resize(length);
    return buffer;
}

// Calls `visit` for each record, stepping by the records' own sizes within the buffer.
template <class Visit>
void forEachRecord(const std::vector<uint8_t>& buffer, Visit visit) {
    size_t at = 0;
    constexpr size_t kHeader = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor);
    while (at + kHeader <= buffer.size()) {
        const auto* record = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + at);
        if (record->Size < kHeader || at + record->Size > buffer.size()) break;
        visit(*record);
        at += record->Size;
    }
}

void collectProcessorFacts(Specs& specs) {
    specs.logicalProcessors = int(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    int cores = 0;
    forEachRecord(processorRecords(RelationProcessorCore), [&cores](const auto&) { ++cores; });
    specs.physicalCores = cores;
}

void collectFirmware(Specs& specs) {
    using GetFirmwareTypeFn = BOOL(WINAPI*)(FIRMWARE_TYPE*);
    static const auto firmwareType = systemFunction<GetFirmwareTypeFn>(L"kernel32.dll", "GetFirmwareType");
    FIRMWARE_TYPE type = FirmwareTypeUnknown;
    specs.uefi = uefiOf(firmwareType && firmwareType(&type), uint32_t(type));

    uint32_t secureBoot = 0;
    if (hklmDword(kSecureBootKey, L"UEFISecureBootEnabled", secureBoot)) specs.secureBoot = secureBoot != 0 ? 1 : 0;

    // TPM Base Services: a 16-byte record whose second word is the TPM version.
    using TbsiGetDeviceInfoFn = UINT32(WINAPI*)(UINT32 size, PVOID info);
    static const auto deviceInfo = systemFunction<TbsiGetDeviceInfoFn>(L"tbs.dll", "Tbsi_GetDeviceInfo");
    if (!deviceInfo) return;
    UINT32 info[4] = {};
    UINT32 result = deviceInfo(sizeof info, info);
    applyTpmInfo(result, info[1], specs);
}

void collectSystem(Specs& specs) {
    specs.build = hklmString(kWindowsKey, L"CurrentBuildNumber");
    uint32_t ubr = 0;
    if (!specs.build.empty() && hklmDword(kWindowsKey, L"UBR", ubr)) specs.build += L"." + std::to_wstring(ubr);

    uint32_t installed = 0;
    if (hklmDword(kWindowsKey, L"InstallDate", installed) && installed != 0) {
        __time64_t seconds = installed;
        struct tm local {};
        wchar_t text[32];
        if (_localtime64_s(&local, &seconds) == 0 && wcsftime(text, 32, L"%Y-%m-%d", &local) > 0)
            specs.installDate = text;
    }

    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    if (system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) specs.architecture = L"x64";
    if (system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64) specs.architecture = L"ARM64";

    uint32_t mhz = 0;
    if (hklmDword(kCpuKey, L"~MHz", mhz)) specs.cpuMhz = mhz;

    uint64_t l3 = 0;
    forEachRecord(processorRecords(RelationCache), [&l3](const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX& record) {
        if (record.Relationship == RelationCache && record.Cache.Level == 3) l3 += record.Cache.CacheSize;
    });
    specs.l3CacheBytes = l3;

    ULONGLONG kilobytes = 0;
    if (GetPhysicallyInstalledSystemMemory(&kilobytes)) specs.installedMemoryBytes = kilobytes * 1024;

    collectFirmware(specs);
}

std::wstring deviceText(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
    return gpu::deviceProperty(devices, device, property);
}

uint32_t linkProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, ULONG id) {
    DEVPROPKEY key{kPciProperties, id};
    DEVPROPTYPE type = 0;
    uint32_t value = 0;
    if (!SetupDiGetDevicePropertyW(devices, &device, &key, &type, reinterpret_cast<BYTE*>(&value), sizeof value,
                                   nullptr, 0) ||
        type != DEVPROP_TYPE_UINT32)
        return 0;
    return value;
}

PcieLink pcieLink(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    PcieLink link;
    link.currentSpeed = linkProperty(devices, device, 9);
    link.currentWidth = linkProperty(devices, device, 10);
    link.maxSpeed = linkProperty(devices, device, 11);
    link.maxWidth = linkProperty(devices, device, 12);
    return link;
}

void collectGpus(Specs& specs) {
    HDEVINFO devices = SetupDiGetClassDevsW(&kDisplayClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return;
    std::unique_ptr<void, decltype(&SetupDiDestroyDeviceInfoList)> owner(devices, SetupDiDestroyDeviceInfoList);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
        GpuSpec gpu;
        gpu.name = deviceText(devices, device, SPDRP_DEVICEDESC);
        if (gpu.name.empty()) continue;
        readDriverInfo(gpu);
        std::wstring hardwareId = deviceText(devices, device, SPDRP_HARDWAREID);
        // The link properties are read only when the id names a known subsystem vendor at all.
        constexpr PcieLink kAnyLink{1, 1, 0, 0};
        if (!cardBrand(hardwareId, kAnyLink).empty()) gpu.brand = cardBrand(hardwareId, pcieLink(devices, device));
        specs.gpus.push_back(std::move(gpu));
    }
}

void collectDisplays(Specs& specs) {
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i, device.cb = sizeof device) {
        if (!listedDisplay(device.StateFlags)) continue;
        DEVMODEW mode{};
        mode.dmSize = sizeof mode;
        if (!EnumDisplaySettingsW(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode)) continue;
        specs.displays.push_back(displayText(mode.dmPelsWidth, mode.dmPelsHeight, mode.dmDisplayFrequency));
    }
}

}  // namespace

Specs collectSpecs() {
    Specs specs;
    specs.product = productText(hklmString(kBiosKey, L"SystemManufacturer"), hklmString(kBiosKey, L"SystemProductName"));
    specs.board = boardText(hklmString(kBiosKey, L"BaseBoardManufacturer"), hklmString(kBiosKey, L"BaseBoardProduct"));
    specs.biosVersion = hklmString(kBiosKey, L"BIOSVersion");
    specs.biosDate = biosDateText(hklmString(kBiosKey, L"BIOSReleaseDate"));
    specs.os = osText(hklmString(kWindowsKey, L"ProductName"), hklmString(kWindowsKey, L"CurrentBuildNumber"),
                      hklmString(kWindowsKey, L"DisplayVersion"));
    collectProcessorFacts(specs);
    collectSystem(specs);
    collectGpus(specs);
    collectDisplays(specs);
    return specs;
}

// --- Text functions ----------------------------------------------------------------------------------

std::string cpuDisplayName(const std::string& brand) {
    std::string name = brand;
    for (const char* mark : {"(R)", "(r)", "(TM)", "(tm)", "(C)"}) removeAll(name, mark);
    size_t at = name.find(" @ ");
    if (at != std::string::npos) name.resize(at);
    for (at = name.find(" CPU "); at != std::string::npos; at = name.find(" CPU ")) name.erase(at, 4);
    name = squeezeSpaces(name);
    for (const char* ending : {" CPU", " Processor"}) {
        std::string tail = ending;
        if (name.size() > tail.size() && endsWith(name, tail)) name.resize(name.size() - tail.size());
    }
    // A trailing "8-Core" goes; "Octa-Core" stays.
    size_t space = name.rfind(' ');
    if (space != std::string::npos) {
        std::string last = name.substr(space + 1);
        if (last.size() > 5 && endsWith(last, "-Core")) {
            bool digits = true;
            for (size_t i = 0; i + 5 < last.size(); ++i) digits = digits && isDigit(last[i]);
            if (digits) name.resize(space);
        }
    }
    return squeezeSpaces(name);
}

std::string memorySummary(const std::vector<components::MemoryModule>& modules, uint64_t totalPhysicalBytes) {
    if (modules.empty()) {
        uint64_t gigabytes = (totalPhysicalBytes + 536870912) / 1073741824;
        return gigabytes > 0 ? std::to_string(gigabytes) + " GB" : std::string();
    }
    std::string text;
    for (size_t i = 0; i < modules.size(); ++i) {
        if (i > 0) text += "\n";
        text += moduleLine(modules[i]);
    }
    return text;
}

std::string memoryVendor(const std::string& text) {
    std::string s = squeezeSpaces(text);
    if (s.size() <= 3) return s;
    for (char c : s)
        if (!isHexDigit(static_cast<unsigned char>(c))) return s;
    std::string code = components::upperAscii(s.substr(0, 4));
    for (const JedecVendor& row : kMemoryVendors)
        if (code == row.code) return row.name;
    return {};
}

std::string capacityText(uint64_t bytes) {
    if (bytes == 0) return {};
    char text[48];
    if (bytes + 500000000 > 999999999999ull) {
        uint64_t whole = (bytes + 50000000000ull) / 1000000000000ull;
        uint64_t tenth = ((bytes + 50000000000ull) / 100000000000ull) % 10;
        if (tenth != 0)
            std::snprintf(text, sizeof text, "%llu.%llu TB", (unsigned long long)whole, (unsigned long long)tenth);
        else
            std::snprintf(text, sizeof text, "%llu TB", (unsigned long long)whole);
    } else {
        std::snprintf(text, sizeof text, "%llu GB", (unsigned long long)((bytes + 500000000) / 1000000000));
    }
    return text;
}

std::string squeezeSpaces(const std::string& text) {
    std::string out;
    bool pendingSpace = false;
    for (char c : text) {
        if (c == ' ') {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out.push_back(' ');
        pendingSpace = false;
        out.push_back(c);
    }
    return out;
}

std::wstring joinList(const std::vector<std::wstring>& texts) {
    std::wstring separator = trCtx("清單分隔", "、");
    std::wstring out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += separator;
        out += texts[i];
    }
    return out;
}

std::wstring trimmedWide(const std::string& text) {
    std::wstring wide = fromUtf8(text);
    const wchar_t* blank = L" \t\r\n";
    size_t first = wide.find_first_not_of(blank);
    if (first == std::wstring::npos) return {};
    wide = wide.substr(first, wide.find_last_not_of(blank) - first + 1);
    constexpr size_t kMaxCharacters = 28;
    size_t characters = 0;
    for (size_t i = 0; i < wide.size(); ++i) {
        if (wide[i] >= 0xDC00 && wide[i] <= 0xDFFF) continue;  // the second half of a pair
        if (++characters > kMaxCharacters) return wide.substr(0, i) + L"…";
    }
    return wide;
}

std::wstring joinSpace(const std::wstring& first, const std::wstring& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + L" " + second;
}

uint64_t parseLocalTime(const std::string& text) {
    if (text.size() != 19) return 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : 0;
        if (expected ? text[i] != expected : !isDigit(text[i])) return 0;
    }
    auto number = [&text](size_t at, size_t length) {
        WORD value = 0;
        for (size_t i = at; i < at + length; ++i) value = WORD(value * 10 + (text[i] - '0'));
        return value;
    };
    SYSTEMTIME local{};
    local.wYear = number(0, 4);
    local.wMonth = number(5, 2);
    local.wDay = number(8, 2);
    local.wHour = number(11, 2);
    local.wMinute = number(14, 2);
    local.wSecond = number(17, 2);
    // The fields are checked as a calendar time first: the zone conversion does not refuse all of them.
    FILETIME check, utcTime;
    SYSTEMTIME utc;
    if (!SystemTimeToFileTime(&local, &check) || !TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) ||
        !SystemTimeToFileTime(&utc, &utcTime))
        return 0;
    return (uint64_t(utcTime.dwHighDateTime) << 32) | utcTime.dwLowDateTime;
}

// --- Registry ----------------------------------------------------------------------------------------

std::wstring registryText(const std::wstring& raw) {
    size_t first = raw.find_first_not_of(L' ');
    if (first == std::wstring::npos) return {};
    std::wstring text = raw.substr(first, raw.find_last_not_of(L' ') - first + 1);
    for (const wchar_t* placeholder : kPlaceholders)
        if (equalsIgnoringCase(text, placeholder)) return {};
    return text;
}

std::wstring hklmString(const wchar_t* key, const wchar_t* name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return {};
    // 512 zeroed bytes offered as 510: a value of up to 254 characters, with or without its own
    // terminator, always ends in a NUL; a longer one does not fit and reads as empty.
    wchar_t buffer[256] = {};
    DWORD size = 510;
    DWORD type = 0;
    LSTATUS status = RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(opened);
    if (status != ERROR_SUCCESS || type != REG_SZ) return {};
    return registryText(buffer);
}

bool hklmDword(const wchar_t* key, const wchar_t* name, uint32_t& out) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return false;
    out = value;
    return true;
}

void readDriverInfo(GpuSpec& gpu) {
    for (int i = 0; i < kDisplayClassKeys; ++i) {
        wchar_t number[8];
        std::swprintf(number, 8, L"%04d", i);
        std::wstring key = std::wstring(kDisplayClassKey) + L"\\" + number;
        if (!equalsIgnoringCase(hklmString(key.c_str(), L"DriverDesc"), gpu.name)) continue;
        uint64_t memory = 0;
        DWORD size = sizeof memory;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"HardwareInformation.qwMemorySize", RRF_RT_REG_QWORD,
                         nullptr, &memory, &size) == ERROR_SUCCESS)
            gpu.memoryBytes = memory;
        gpu.driverVersion = hklmString(key.c_str(), L"DriverVersion");
        gpu.driverDate = driverDateText(hklmString(key.c_str(), L"DriverDate"));
        return;
    }
}

// --- Rules over the values read ------------------------------------------------------------------------

std::wstring productText(const std::wstring& manufacturer, const std::wstring& model) {
    return model.empty() ? std::wstring() : joinSpace(manufacturer, model);
}

std::wstring boardText(const std::wstring& maker, const std::wstring& model) {
    return joinSpace(equalsIgnoringCase(maker, L"ASUSTeK COMPUTER INC.") ? L"ASUS" : maker, model);
}

std::wstring biosDateText(const std::wstring& date) {
    if (date.size() != 10 || date[2] != L'/' || date[5] != L'/') return date;
    return date.substr(6, 4) + L"-" + date.substr(0, 2) + L"-" + date.substr(3, 2);
}

std::wstring osText(const std::wstring& productName, const std::wstring& buildNumber, const std::wstring& displayVersion) {
    std::wstring product = productName;
    size_t at = product.find(L"Windows 10");
    if (at != std::wstring::npos && std::wcstol(buildNumber.c_str(), nullptr, 10) > 21999)
        product.replace(at, 10, L"Windows 11");
    return joinSpace(product, displayVersion);
}

std::wstring displayText(uint32_t width, uint32_t height, uint32_t frequency) {
    std::wstring text = std::to_wstring(width) + L"×" + std::to_wstring(height);
    if (frequency > 1) text += L" · " + std::to_wstring(frequency) + L" Hz";
    return text;
}

std::wstring driverDateText(const std::wstring& date) {
    int month = 0, day = 0, year = 0;
    if (std::swscanf(date.c_str(), L"%d-%d-%d", &month, &day, &year) != 3) return {};
    wchar_t text[40];
    std::swprintf(text, 40, L"%04d-%02d-%02d", year, month, day);
    return text;
}

int uefiOf(bool read, uint32_t firmwareType) {
    if (!read || firmwareType == FirmwareTypeUnknown) return -1;
    return firmwareType == FirmwareTypeUefi ? 1 : 0;
}

void applyTpmInfo(uint32_t result, uint32_t versionWord, Specs& specs) {
    constexpr uint32_t kTpmNotFound = 0x8028400F;  // TBS_E_TPM_NOT_FOUND
    if (result == 0) {
        specs.tpmVersion = versionWord == 2 ? L"2.0" : versionWord == 1 ? L"1.2" : L"";
    } else if (result == kTpmNotFound) {
        specs.tpmNotFound = true;
    }
}

bool listedDisplay(DWORD stateFlags) {
    return !(stateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) && (stateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP);
}

bool isPcieDevice(const PcieLink& link) {
    auto plausible = [](uint32_t speed, uint32_t width) { return speed >= 1 && speed <= 6 && width >= 1 && width <= 32; };
    return plausible(link.currentSpeed, link.currentWidth) || plausible(link.maxSpeed, link.maxWidth);
}

std::wstring cardBrand(const std::wstring& hardwareId, const PcieLink& link) {
    size_t at = hardwareId.find(L"SUBSYS_");
    if (at == std::wstring::npos || hardwareId.size() - at < 15 || !isPcieDevice(link)) return {};
    std::wstring digits = hardwareId.substr(at + 7 + 4, 4);  // the last 4 of the 8: the subsystem vendor
    for (wchar_t c : digits)
        if (!isHexDigit(c)) return {};
    auto vendor = static_cast<uint16_t>(std::wcstoul(digits.c_str(), nullptr, 16));
    for (const PciVendor& row : kPciVendors)
        if (row.id == vendor) return row.brand;
    return {};
}

}  // namespace health
