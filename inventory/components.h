// Hardware identity and component codes: the CPU name and memory modules, the hardware fingerprint
// and device id, the "hw_anchors" of the evidence, the five component codes, the hardware key and
// the change from the factory codes. Everything here is reported only. The steps behind them, for
// the tests: inventory/components_testing.h.
#pragma once
#include <string>
#include <string_view>
#include <vector>

class JsonWriter;

namespace components {

// The code alphabet: digits 2 to 9 and A to Z without I, L and O; a character's value is its index.
inline constexpr char kCodeAlphabet[] = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";

// The alphabet's entry at the sum of value times weight over the text's alphabet characters (weights
// 1, 2, ... in order; other bytes are skipped), modulo 31.
char checkCharacter(std::string_view text);
std::string upperAscii(std::string text);

// --- Hardware names -----------------------------------------------------------------------------

struct MemoryModule {
    std::string manufacturer;
    std::string part;
    int sizeMb = 0;
    int speedMts = 0;    // configured speed, else rated speed
    int memoryType = 0;  // SMBIOS memory type
};

struct HardwareNames {
    std::string cpu;
    std::vector<MemoryModule> modules;  // populated devices, in table order
    int slots = 0;                      // every memory device, populated or not
};

HardwareNames Names();

// --- Identity -----------------------------------------------------------------------------------

// The fingerprint of this machine, computed once per process.
std::string Fingerprint();
// The registry's "DeviceId" (source "registry"), else the fingerprint ("fingerprint"), else empty.
std::string DeviceId(std::string& source);
// Writes the "hw_anchors" member into the open object; nothing when no anchor is known.
void WriteAnchors(JsonWriter& writer, bool maskSerials);

// --- Component codes ----------------------------------------------------------------------------

struct CodeSet {
    std::string version;  // "cc1" for codes made here
    std::string board;
    std::string cpu;
    std::string ram;
    std::string disk;
    std::string gpu;
};

CodeSet ComponentCodes();
// Five groups of five characters joined by "-"; empty when neither identity nor any code is known.
std::string HardwareKey(const CodeSet& codes, const std::string& identity);
// The registry's "FactoryComponentCodes"; all members empty unless it has exactly six parts.
CodeSet FactoryCodes();
// "component_codes", "hardware_key", "factory_component_codes" and "component_change" into the open
// object; `deviceId` is the identity of the key.
void WriteComponents(JsonWriter& writer, const std::string& deviceId);

// The "-ids" text: four lines, each ended by a line feed.
std::string IdsText();
// "" when every check passes, else the label of the first failure.
std::string SelfTest();

}  // namespace components
