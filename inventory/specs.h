// What the PC is, for the specs page: product, Windows, board, BIOS, processor, memory, firmware,
// Secure Boot, TPM, graphics adapters with their drivers, and displays. Also the text functions the
// health scan and its summaries share (CPU name, memory lines, capacities, lists, local times).
// Everything here only reads.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "inventory/components.h"

namespace health {

// One display-class device.
struct GpuSpec {
    std::wstring name;          // device description
    std::wstring brand;         // card maker from the PCI subsystem vendor
    uint64_t memoryBytes = 0;   // dedicated video memory from the driver's class key
    std::wstring driverVersion;
    std::wstring driverDate;    // "YYYY-MM-DD"
};

struct Specs {
    std::wstring product;
    std::wstring os;
    std::wstring board;
    std::wstring biosVersion;
    int physicalCores = 0;
    int logicalProcessors = 0;
    std::wstring build;        // "CurrentBuildNumber" and ".UBR" when known
    std::wstring installDate;  // "YYYY-MM-DD"
    std::wstring architecture;  // "x64", "ARM64" or empty
    std::wstring biosDate;
    std::wstring tpmVersion;   // "2.0", "1.2" or empty
    uint32_t cpuMhz = 0;
    uint64_t l3CacheBytes = 0;
    uint64_t installedMemoryBytes = 0;
    int uefi = -1;        // 1 UEFI, 0 legacy BIOS, -1 unknown
    int secureBoot = -1;  // 1 on, 0 off, -1 unknown
    bool tpmNotFound = false;
    std::vector<GpuSpec> gpus;
    int totalSlots = 0;  // filled by the health scan
    int usedSlots = 0;   // filled by the health scan
    std::vector<std::wstring> displays;
};

// Every source of the specs page except the slot counts.
Specs collectSpecs();

// --- Text functions ----------------------------------------------------------------------------------

// "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz" -> "Intel Core i7-8700" (UTF-8).
std::string cpuDisplayName(const std::string& brand);
// One line per module ("G.Skill F4-3200C16-16GVK · 16 GB DDR4-3200"), or the total in whole GB when
// no module is known (UTF-8).
std::string memorySummary(const std::vector<components::MemoryModule>& modules, uint64_t totalPhysicalBytes);
// The maker of a JEDEC code ("80CE..." -> "Samsung"); an unknown code gives ""; a name stays a name.
std::string memoryVendor(const std::string& text);
// Decimal units: "512 GB", "1 TB", "1.5 TB"; "" for 0.
std::string capacityText(uint64_t bytes);
// Without leading and trailing spaces, every run of spaces made one.
std::string squeezeSpaces(const std::string& text);
// Joined with the translated list separator.
std::wstring joinList(const std::vector<std::wstring>& texts);
// Trimmed of space, tab, CR and LF; longer than 28 characters (a surrogate pair counts once): the
// first 28 and "…".
std::wstring trimmedWide(const std::string& text);
// Both joined by one space when both are non-empty, else the one that is not empty.
std::wstring joinSpace(const std::wstring& first, const std::wstring& second);
// "YYYY-MM-DD hh:mm:ss" in local time as a FILETIME (UTC); 0 for anything else.
uint64_t parseLocalTime(const std::string& text);

// --- Registry ----------------------------------------------------------------------------------------

// A REG_SZ value under HKEY_LOCAL_MACHINE of at most 254 characters, trimmed of spaces; empty when
// missing, longer, of another type, blank or a maker's placeholder ("To Be Filled By O.E.M.", ...).
std::wstring hklmString(const wchar_t* key, const wchar_t* name);
// A REG_DWORD value under HKEY_LOCAL_MACHINE; false when it cannot be read as one.
bool hklmDword(const wchar_t* key, const wchar_t* name, uint32_t& out);
// A registry text as the specs show it: trimmed of spaces, and empty for a placeholder.
std::wstring registryText(const std::wstring& raw);
// Fills memory size, driver version and driver date from the first display class key (0000 to 0015)
// whose "DriverDesc" equals the adapter's name ignoring case.
void readDriverInfo(GpuSpec& gpu);

// --- Rules over the values read ------------------------------------------------------------------------

// The maker and the model, or empty without a model.
std::wstring productText(const std::wstring& manufacturer, const std::wstring& model);
std::wstring boardText(const std::wstring& maker, const std::wstring& model);
// "03/15/2023" -> "2023-03-15"; any other shape as it is.
std::wstring biosDateText(const std::wstring& date);
// The product name, "Windows 10" read as "Windows 11" from build 22000 on, and the display version.
std::wstring osText(const std::wstring& productName, const std::wstring& buildNumber, const std::wstring& displayVersion);
// "2560×1440 · 144 Hz"; the frequency only when it is above 1.
std::wstring displayText(uint32_t width, uint32_t height, uint32_t frequency);
// "2026-12-17" from the class key's "12-17-2026" (month, day, year); empty when it does not read.
std::wstring driverDateText(const std::wstring& date);
// `Specs::uefi` from GetFirmwareType: 1 for UEFI (2), 0 for any other known type (legacy BIOS is 1),
// -1 when the call failed or is missing (`read` false) or the type is unknown (0).
int uefiOf(bool read, uint32_t firmwareType);
// `tpmVersion` and `tpmNotFound` from Tbsi_GetDeviceInfo's result and the version word of its record.
void applyTpmInfo(uint32_t result, uint32_t versionWord, Specs& specs);
// A display device the specs list: attached to the desktop and not a mirroring driver.
bool listedDisplay(DWORD stateFlags);

// The PCI Express link properties of a device; 0 where a property could not be read as a number.
struct PcieLink {
    uint32_t currentSpeed = 0;
    uint32_t currentWidth = 0;
    uint32_t maxSpeed = 0;
    uint32_t maxWidth = 0;
};
// A plausible link: speed 1 to 6 and width 1 to 32, the current pair first, else the maximum pair.
bool isPcieDevice(const PcieLink& link);
// The card maker from the subsystem vendor of a hardware id ("...SUBSYS_86C41043..." -> "ASUS"),
// given only to a device with a plausible link.
std::wstring cardBrand(const std::wstring& hardwareId, const PcieLink& link);

}  // namespace health
