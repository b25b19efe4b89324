// The steps behind the hardware identity and the component codes, declared for the tests and the
// test helpers (fixture tables, given identities, a stand-in disk); the program itself uses
// inventory/components.h.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/components.h"
#include "inventory/smart.h"

class JsonWriter;

namespace components {

// n (at most 32) alphabet characters: the i-th is the alphabet's entry at byte i of the text's
// SHA-256 digest, modulo 31. Empty when hashing fails.
std::string hashCode(std::string_view text, int n);

// --- SMBIOS -------------------------------------------------------------------------------------

// One structure: type, formatted area (from the header on) and its length byte, and the strings
// (string number 1 first). Returns false to stop the walk.
using SmbiosVisitor = std::function<bool(uint8_t type, const uint8_t* area, uint8_t length,
                                         const std::vector<std::string>& strings)>;

// The firmware's raw SMBIOS buffer ('RSMB': 8-byte header, then the structures); empty when unreadable.
std::vector<uint8_t> readSmbiosTable();
// Walks a raw SMBIOS buffer in table order; a malformed structure ends the walk.
void walkSmbios(std::span<const uint8_t> table, const SmbiosVisitor& visit);
// Walks the firmware's table; the visitor is not called when it cannot be read.
void walkSmbios(const SmbiosVisitor& visit);
// The string whose number stands at `offset` of the formatted area, trimmed; empty for a
// placeholder ("To Be Filled By O.E.M.", "Default string", ...), number 0 or one out of range.
std::string smbiosString(const uint8_t* area, uint8_t length, const std::vector<std::string>& strings, size_t offset);
// The little-endian dword at `offset`; 0 when the formatted area ends before offset + 4.
uint32_t smbiosDword(const uint8_t* area, uint8_t length, size_t offset);
// The size of a memory device (type 17) in MB; 0 for an empty slot.
int memorySizeMb(const uint8_t* area, uint8_t length);
// The type-1 UUID with its first three fields byte-swapped, upper case; empty for the no-UUID forms.
std::string smbiosUUID(const uint8_t bytes[16]);

// The system UUID (type 1) and the baseboard serial (type 2).
void smbiosIdentity(std::span<const uint8_t> table, std::string& uuid, std::string& boardSerial);
void smbiosIdentity(std::string& uuid, std::string& boardSerial);

// `registryCpu` is the registry's processor name; the table's is taken when it is empty.
HardwareNames namesOf(std::span<const uint8_t> table, const std::string& registryCpu);

// --- Identity -----------------------------------------------------------------------------------

// A REG_SZ or REG_EXPAND_SZ value (not expanded) as UTF-8; empty on any failure.
std::string readRegString(HKEY root, const wchar_t* subkey, const wchar_t* value);

// "HW-", eight code characters and a check character; empty when both inputs are empty.
std::string fingerprintOf(const std::string& uuid, const std::string& serial);
std::string computeFingerprint();

// The serial of the disk that holds the Windows folder `windowsDir`, through `io`; empty when unknown.
std::string bootDiskSerial(const std::wstring& windowsDir, smart::DeviceIo& io);
std::string bootDiskSerial();
// "sha256:" and 64 lower-case hex digits; empty when hashing fails.
std::string anchorHash(const std::string& text);
// The "hw_anchors" member from given identities (the hashes take the raw bytes).
void writeAnchors(JsonWriter& writer, bool maskSerials, const std::string& boardSerial,
                  const std::string& bootDiskSerial, const std::string& uuid);

// --- Component codes ----------------------------------------------------------------------------

struct ChangeResult {
    bool present = false;            // both sets have a version
    std::string level = "unknown";   // "none", "some" or "major" once compared
    std::vector<std::string> changed;  // class names, in class order
    bool versionMismatch = false;
};

// The normalised text of each class, before hashing.
struct CodeTexts {
    std::string board, cpu, ram, disk, gpu;
};
CodeTexts codeTextsOf(std::span<const uint8_t> table, const std::string& registryCpu, smart::DeviceIo& io);

// "" for an empty (blank) text, else four code characters of the class name, ":" and the text.
std::string componentCode(const std::string& className, const std::string& text);
// Blanks collapsed, upper case, empties dropped, joined with "|" (normalizeSet sorts first).
std::string normalizeParts(const std::vector<std::string>& parts);
std::string normalizeSet(std::vector<std::string> parts);
// "VEN:DEV[:SUBSYS]" of a PCI device id; empty for anything else.
std::string parsePCIID(const std::string& id);
// The display adapters' PCI ids from their class key's four-digit subkeys.
std::vector<std::string> gpuIds();

ChangeResult componentChange(const CodeSet& current, const CodeSet& factory);
void writeCodeSet(JsonWriter& writer, const CodeSet& codes);
// The codes of the normalised texts.
CodeSet codesOf(const CodeTexts& texts);

}  // namespace components
