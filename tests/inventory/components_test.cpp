/*
 * Tests the hardware inventory. It covers the code primitives (hash code, check character,
 * fingerprint, hardware key and change level), the SMBIOS walk and field decoding, and drive
 * serials read through a fake device layer. It also covers values read from a redirected machine
 * registry key. SMBIOS cases use tables synthesized with Smb and rsmb, and real tables whose
 * expected values come from decodings independent of the code under test; expectTable compares the
 * two. Every table under test sits in Guarded memory, so a read past its end faults instead of
 * passing unnoticed. The ThisMachine tests run on the live machine and mostly check shape and
 * agreement between calls.
 */
#include "inventory/components_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.h"
#include "foundation/text.h"
#include "support/fake_drives.h"
#include "support/machine_key.h"
#include "support/paths.h"
#include "support/testjson.h"

using fakedev::answer;
using fakedev::FakeIo;

namespace {

// --- Synthesized SMBIOS tables -------------------------------------------------------------------

struct Smb {
    // Byte 0 is the type and byte 1 the formatted length. Bytes 2 and 3, the handle, stay zero.
    std::vector<uint8_t> area;  // the formatted area, header included
    // The string set in order. A string field holds the 1-based index of its text here, and 0
    // means no string.
    std::vector<std::string> strings;

    // The area is zero-filled, so any field not set reads as 0. The length must be at least 2 for
    // the header writes, and lengths over 255 are truncated in byte 1.
    Smb(uint8_t type, size_t length) : area(length) {
        area[0] = type;
        area[1] = uint8_t(length);
    }
    Smb& byte(size_t at, uint8_t v) {
        area[at] = v;
        return *this;
    }
    // Little-endian, as SMBIOS stores words: 3200 (0x0C80) is written as 0x80, 0x0C.
    Smb& word(size_t at, uint16_t v) {
        area[at] = uint8_t(v);
        area[at + 1] = uint8_t(v >> 8);
        return *this;
    }
    Smb& dword(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) area[at + i] = uint8_t(v >> (8 * i));
        return *this;
    }
    // Appends the text and stores its 1-based number at `at`, so the order of str calls fixes the
    // numbering. The first call writes 1, the second 2.
    Smb& str(size_t at, const std::string& text) {
        strings.push_back(text);
        area[at] = uint8_t(strings.size());
        return *this;
    }
};

// Formatted area, then each string with its NUL, then one closing NUL. With no strings a second
// NUL is added, giving the double NUL an empty string set has. Strings {"A"} give area, 'A', 0, 0.
std::vector<uint8_t> structureBytes(const Smb& s) {
    std::vector<uint8_t> out = s.area;
    for (const std::string& text : s.strings) {
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    }
    out.push_back(0);
    if (s.strings.empty()) out.push_back(0);
    return out;
}

// An RSMB buffer: calling method, version, DMI revision, the 32-bit table length, the structures.
std::vector<uint8_t> withHeader(uint8_t major, uint8_t minor, uint32_t length, const std::vector<uint8_t>& body) {
    // An 8-byte header before the structures. Byte 0 (calling method) and byte 3 stay zero.
    std::vector<uint8_t> out(8 + body.size());
    out[1] = major;
    out[2] = minor;
    // The table length, little-endian at bytes 4 to 7. Tests rewrite these bytes to declare
    // lengths that differ from the data.
    for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(length >> (8 * i));
    std::copy(body.begin(), body.end(), out.begin() + 8);
    return out;
}

// The structures as one table; the header's length is `declared`, else the structures' size.
std::vector<uint8_t> rsmb(const std::vector<Smb>& structures, long declared = -1) {
    // The structures are concatenated with no padding, so each one starts where the previous
    // string set ended.
    std::vector<uint8_t> body;
    for (const Smb& s : structures) {
        std::vector<uint8_t> bytes = structureBytes(s);
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    // Synthesized tables all claim version 3.2. A declared length of -1 means the real body size.
    return withHeader(3, 2, declared >= 0 ? uint32_t(declared) : uint32_t(body.size()), body);
}

// The structures a walk visits: type and number of strings.
std::vector<std::pair<int, size_t>> visited(std::span<const uint8_t> table) {
    // One (type, string count) pair per visited structure. The visitor always returns true, so
    // only the walk itself decides where to stop.
    std::vector<std::pair<int, size_t>> out;
    components::walkSmbios(table, [&](uint8_t type, const uint8_t*, uint8_t, const std::vector<std::string>& strings) {
        out.emplace_back(type, strings.size());
        return true;
    });
    return out;
}

Smb memoryDevice(uint16_t size, const std::string& manufacturer = "Kingston", const std::string& part = "KF3200") {
    // A type 17 structure 0x28 bytes long. Size goes at 0x0C, the type byte at 0x12 (0x1A, shown
    // later as type26), speed at 0x15 and configured speed at 0x20. An empty manufacturer or part
    // leaves its field at string number 0.
    Smb s(17, 0x28);
    s.word(0x0C, size).byte(0x12, 0x1A).word(0x15, 3200).word(0x20, 2933);
    if (!manufacturer.empty()) s.str(0x17, manufacturer);
    if (!part.empty()) s.str(0x1A, part);
    return s;
}

// Bytes placed so that the last one is followed by a page that faults on any access.
class Guarded {
public:
    // Rounds the data up to whole pages and adds one no-access page. It then copies the bytes so
    // they end exactly where that page begins, so reading one byte past the span faults. With
    // 4096-byte pages, 5000 bytes take two data pages: size_ is 12288 and data_ is base_ + 3192.
    // Empty input gives a zero-length span that starts on the guard page itself.
    explicit Guarded(const std::vector<uint8_t>& bytes) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        size_t page = info.dwPageSize;
        size_t dataPages = (bytes.size() + page - 1) / page;
        size_ = (dataPages + 1) * page;
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(base_ + dataPages * page, page, PAGE_NOACCESS, &old);
        // The data is aligned to the end of the last data page, not its start, so the guard page
        // follows the last byte directly.
        data_ = base_ + dataPages * page - bytes.size();
        if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
        length_ = bytes.size();
    }
    // Releases the data pages and the guard page together.
    ~Guarded() { VirtualFree(base_, 0, MEM_RELEASE); }
    // Not copyable: two copies would both release the same allocation.
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    std::span<const uint8_t> span() const { return {data_, length_}; }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0, length_ = 0;
};

// --- Real tables and their independent decodings ---------------------------------------------------

// The shared test data is always there: a missing file fails the test with its path.
std::wstring dataPath(const std::string& relative) {
    // An empty path means the data folder variable is unset. The failure is recorded but the test
    // body goes on, and callers treat the empty path as no data.
    std::wstring path = testpaths::testData(relative);
    if (path.empty()) ADD_FAILURE() << "ROZARUZE_TESTDATA is not set; needed: " << relative;
    else if (!testpaths::exists(path)) ADD_FAILURE() << "test data not found: " << toUtf8(path);
    return path;
}

std::vector<uint8_t> readTable(const std::string& relative) {
    std::wstring path = dataPath(relative);
    // No read is tried when the variable is unset. Callers test the result for emptiness and skip
    // that machine.
    return path.empty() ? std::vector<uint8_t>() : testpaths::readByteVector(path);
}

// False when the variable is unset or the read fails; both cases have already recorded a failure
// or a message.
bool readDataText(const std::string& relative, std::string& text) {
    std::wstring path = dataPath(relative);
    return !path.empty() && testpaths::readBytes(path, text);
}

bool loadDataJson(const std::string& relative, testjson::Value& value) {
    std::wstring path = dataPath(relative);
    if (path.empty()) return false;
    // A file that exists but does not parse is reported separately from a missing one.
    if (testjson::load(path, value)) return true;
    ADD_FAILURE() << "test data not readable as JSON: " << toUtf8(path);
    return false;
}

// A raw structure table (no header) wrapped as the firmware returns it.
std::vector<uint8_t> wrapRaw(const std::vector<uint8_t>& raw, uint8_t major, uint8_t minor) {
    return withHeader(major, minor, uint32_t(raw.size()), raw);
}

// The firmware's texts as this system reports them: trimmed, placeholders empty.
std::string cleaned(const std::string& text) {
    // Compared after trimming and ASCII lower-casing, so "  To Be Filled By O.E.M. " and " default
    // string\t" both come out empty. Texts not listed keep their case.
    static const std::set<std::string> placeholders = {
        "", "to be filled by o.e.m.", "to be filled by oem", "default string", "none", "unknown", "not specified",
        "not available", "n/a", "o.e.m.", "oem", "empty", "invalid", "no serial", "0123456789", "123456789",
        "base board serial number", "system serial number", "serial number", "0", "00000000", "ffffffff",
        "xxxxxxxx"};
    std::string trimmed = trimBlank(text);
    return placeholders.count(toLowerAscii(trimmed)) ? std::string() : trimmed;
}

std::string upper(std::string text) {
    // The cast to uint8_t keeps toupper's argument non-negative for bytes above 0x7F.
    for (char& c : text) c = char(toupper(uint8_t(c)));
    return text;
}

// A UUID text in the byte order of this system: the first three fields swapped when the decoder
// showed them raw, upper case, and the no-UUID forms empty.
std::string expectedUuid(std::string text, bool rawOrder) {
    // Any text that is not exactly 36 characters gives no UUID, including an empty field or a
    // sentence the decoder prints instead.
    if (text.size() != 36) return {};
    text = upper(text);
    if (rawOrder) {
        // Reverses the byte pairs of one field: "4C4C4544" becomes "44454C4C". Fields have even
        // lengths, so i steps 8, 6, 4, 2 and then stops.
        auto swapPairs = [&](size_t at, size_t n) {
            std::string field = text.substr(at, n), out;
            for (size_t i = n; i >= 2; i -= 2) out += field.substr(i - 2, 2);
            text.replace(at, n, out);
        };
        swapPairs(0, 8);
        swapPairs(9, 4);
        swapPairs(14, 4);
    }
    // These three forms count as no UUID. The same byte patterns give "" from smbiosUUID in
    // StringsNumbersAndUuids.
    if (text == "00000000-0000-0000-0000-000000000000" || text == "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF" ||
        text == "03000200-0400-0500-0006-000700080009")
        return {};
    return text;
}

struct Expected {
    std::string uuid, boardSerial, cpu;
    int slots = 0;
    std::vector<components::MemoryModule> modules;
    // Checked by expectTable against the number of structures the walk visits; -1 skips that
    // check.
    int structures = -1;       // -1: not known
    std::string socket;        // the code inputs of the first processor
    int cores = 0, threads = 0;
    std::vector<std::string> moduleSerials;  // cleaned, one per module
    // False stops expectTable after the identity and name checks, skipping the code-text
    // comparison for decodings that do not supply the processor counts and module serials.
    bool codeInputsKnown = false;
};

int memoryTypeNumber(const std::string& name) {
    // Maps the decoder's memory type names to the numeric type field. An unlisted name gives -1,
    // so a module of that type cannot match.
    static const std::map<std::string, int> types = {
        {"Other", 1},  {"Unknown", 2}, {"DRAM", 3},   {"EDRAM", 4},   {"VRAM", 5},    {"SRAM", 6},
        {"RAM", 7},    {"ROM", 8},     {"Flash", 9},  {"SDRAM", 15},  {"DDR", 18},    {"DDR2", 19},
        {"DDR3", 24},  {"DDR4", 26},   {"LPDDR", 27}, {"LPDDR2", 28}, {"LPDDR3", 29}, {"LPDDR4", 30},
        {"DDR5", 34},  {"LPDDR5", 35}};
    auto it = types.find(name);
    return it == types.end() ? -1 : it->second;
}

// "4 GB", "512 MB", "No Module Installed", "1600 MT/s", "Unknown", "32" as a number in MB or plain.
int dmiNumber(const std::string& text) {
    // atoi reads only the leading digits. "4 GB" gives 4096, "512 kB" gives 0 and "1600 MT/s"
    // gives 1600. "No Module Installed" and "Unknown" give 0, which callers treat as no module or
    // no speed.
    int value = std::atoi(text.c_str());
    if (text.find(" GB") != std::string::npos) return value * 1024;
    if (text.find(" kB") != std::string::npos) return value / 1024;
    return value;
}

// dmidecode 3.2's text: one block per "Handle ..., DMI type N" line with its "\tName: value" lines.
Expected fromDmidecode(const std::string& text, bool rawUuid) {
    struct Block {
        int type;
        std::map<std::string, std::string> fields;
    };
    std::vector<Block> blocks;
    // Splits the text on '\n'. A final line without a newline is still kept because end falls back
    // to the text size.
    for (const std::string& line : [&] {
             std::vector<std::string> lines;
             size_t at = 0;
             while (at < text.size()) {
                 size_t end = text.find('\n', at);
                 if (end == std::string::npos) end = text.size();
                 lines.push_back(text.substr(at, end - at));
                 at = end + 1;
             }
             return lines;
         }()) {
        // Only a line starting with "Handle 0x" opens a block, and its type is the number after
        // "DMI type ".
        if (line.rfind("Handle 0x", 0) == 0) {
            size_t t = line.find("DMI type ");
            blocks.push_back({std::atoi(line.c_str() + t + 9), {}});
        } else if (!blocks.empty() && line.size() > 1 && line[0] == '\t' && line[1] != '\t') {
            size_t colon = line.find(": ");
            if (colon != std::string::npos) blocks.back().fields.emplace(line.substr(1, colon - 1), line.substr(colon + 2));
        }
    }
    Expected e;
    // Every handle line counts as a structure, so this matches the number of structures the walk
    // should visit.
    e.structures = int(blocks.size());
    e.codeInputsKnown = true;
    bool cpuSeen = false, codeCpuSeen = false;
    for (Block& b : blocks) {
        auto& f = b.fields;
        if (b.type == 1) e.uuid = expectedUuid(f["UUID"], rawUuid);
        if (b.type == 2) e.boardSerial = cleaned(f["Serial Number"]);
        // The name comes from the first processor whose Version is not a placeholder.
        if (b.type == 4 && !cpuSeen && !cleaned(f["Version"]).empty()) {
            e.cpu = cleaned(f["Version"]);
            cpuSeen = true;
        }
        // Code inputs come from the first processor with a version or a socket, tracked by its own
        // flag. That processor can differ from the one that gave the name when the name appears
        // only on a later one.
        if (b.type == 4 && !codeCpuSeen && (!cleaned(f["Version"]).empty() || !cleaned(f["Socket Designation"]).empty())) {
            e.socket = cleaned(f["Socket Designation"]);
            e.cores = std::atoi(f["Core Count"].c_str());
            e.threads = std::atoi(f["Thread Count"].c_str());
            codeCpuSeen = true;
        }
        // Every type 17 block is a slot, but only a positive size makes a module. An empty slot
        // adds to slots but not to modules or serials.
        if (b.type == 17) {
            ++e.slots;
            int size = dmiNumber(f["Size"]);
            if (size <= 0) continue;
            // The configured speed is read under either label. When it is below 1 the plain Speed
            // is used instead.
            std::string configured = f.count("Configured Memory Speed") ? f["Configured Memory Speed"]
                                                                        : f["Configured Clock Speed"];
            int speed = dmiNumber(configured) >= 1 ? dmiNumber(configured) : dmiNumber(f["Speed"]);
            e.modules.push_back({cleaned(f["Manufacturer"]), cleaned(f["Part Number"]), size, speed,
                                 memoryTypeNumber(f["Type"])});
            e.moduleSerials.push_back(cleaned(f["Serial Number"]));
        }
    }
    return e;
}

// The origin's decoding of the siderolabs tables (its own expected output).
Expected fromSiderolabs(const testjson::Value& d, bool walkStopsEarly) {
    Expected e;
    e.uuid = expectedUuid(d["SystemInformation"]["UUID"].str(), false);
    e.boardSerial = cleaned(d["BaseboardInformation"]["SerialNumber"].str());
    // Only the identity is filled; codeInputsKnown stays false, so expectTable stops after the
    // name checks.
    if (walkStopsEarly) return e;  // the structures after the fault are not reached
    e.codeInputsKnown = true;
    bool codeCpuSeen = false;
    for (const auto& p : d["ProcessorInformation"].items) {
        // The name is the first non-placeholder version across all processors, since an empty cpu
        // keeps being retried.
        if (e.cpu.empty()) e.cpu = cleaned(p["ProcessorVersion"].str());
        if (!codeCpuSeen && (!cleaned(p["ProcessorVersion"].str()).empty() || !cleaned(p["SocketDesignation"].str()).empty())) {
            e.socket = cleaned(p["SocketDesignation"].str());
            e.cores = p["CoreCount"].integer();
            e.threads = p["ThreadCount"].integer();
            codeCpuSeen = true;
        }
    }
    for (const auto& m : d["MemoryDevices"].items) {
        ++e.slots;
        int raw = m["Size"].integer();
        // Raw size decoding. 0x7FFF defers to the extended size, 0xFFFF means unknown and becomes
        // 0, and bit 15 marks kilobytes (0x8000 | 2048 gives 2 MB, truncated). Anything else is
        // already in MB.
        int size = raw == 0x7FFF ? m["ExtendedSize"].integer() : raw == 0xFFFF ? 0 : (raw & 0x8000) ? (raw & 0x7FFF) / 1024 : raw;
        if (size <= 0) continue;
        // The configured speed, falling back to Speed when it is 0.
        int speed = m["ConfiguredMemorySpeed"].integer() >= 1 ? m["ConfiguredMemorySpeed"].integer() : m["Speed"].integer();
        e.modules.push_back({cleaned(m["Manufacturer"].str()), cleaned(m["PartNumber"].str()), size, speed,
                             m["MemoryType"].integer()});
        e.moduleSerials.push_back(cleaned(m["SerialNumber"].str()));
    }
    return e;
}

std::string moduleText(const components::MemoryModule& m) {
    // All fields of a module as one string, so a mismatch shows every field in the failure message
    // at once.
    return m.manufacturer + "/" + m.part + "/" + std::to_string(m.sizeMb) + "MB/" + std::to_string(m.speedMts) +
           "MT/type" + std::to_string(m.memoryType);
}

void expectTable(const std::string& name, std::span<const uint8_t> table, const Expected& e) {
    SCOPED_TRACE(name);
    std::string uuid, serial;
    // The UUID and board serial come from the table as given, with no registry input.
    components::smbiosIdentity(table, uuid, serial);
    EXPECT_EQ(uuid, e.uuid);
    EXPECT_EQ(serial, e.boardSerial);
    components::HardwareNames names = components::namesOf(table, "");
    EXPECT_EQ(names.cpu, e.cpu);
    EXPECT_EQ(names.slots, e.slots);
    ASSERT_EQ(names.modules.size(), e.modules.size());
    for (size_t i = 0; i < e.modules.size(); ++i) EXPECT_EQ(moduleText(names.modules[i]), moduleText(e.modules[i]));
    if (e.structures >= 0) {
        EXPECT_EQ(int(visited(table).size()), e.structures);
    }
    EXPECT_EQ(components::namesOf(table, "Registry CPU").cpu, "Registry CPU");

    if (!e.codeInputsKnown) return;
    // A fake device layer with no drives, so the disk text must be empty and only the table feeds
    // the other texts.
    FakeIo noDrives;
    components::CodeTexts texts = components::codeTextsOf(table, "", noDrives);
    EXPECT_EQ(texts.board, components::normalizeParts({e.uuid, e.boardSerial}));
    // A core or thread count of 0 becomes an empty part, and normalizeParts drops empty parts. The
    // text then holds only name and socket, as in "CORE I5|LGA1700".
    EXPECT_EQ(texts.cpu, components::normalizeParts({e.cpu, e.cores > 0 ? std::to_string(e.cores) : "",
                                                     e.threads > 0 ? std::to_string(e.threads) : "", e.socket}));
    std::vector<std::string> ram;
    // Each module contributes its serial, else part@size, else nothing. This is the same rule the
    // synthesized table at the SmbiosFields test relies on.
    for (size_t i = 0; i < e.modules.size(); ++i) {
        if (!e.moduleSerials[i].empty()) {
            ram.push_back(e.moduleSerials[i]);
        } else if (!e.modules[i].part.empty()) {
            ram.push_back(e.modules[i].part + "@" + std::to_string(e.modules[i].sizeMb));
        }
    }
    EXPECT_EQ(texts.ram, components::normalizeSet(ram));
    EXPECT_EQ(texts.disk, "");
}

const wchar_t* const kMakerKey = L"SOFTWARE\\QuarnoPC";
const std::wstring kDisplayClass =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";

// Wraps WriteComponents in an object so the output parses as JSON; the registry tests read its
// members by position and by text.
std::string componentsJson(const std::string& deviceId) {
    JsonWriter w;
    w.BeginObject();
    components::WriteComponents(w, deviceId);
    w.EndObject();
    return w.text;
}

// '\0' is excluded because strchr finds the terminating NUL of any string, which would otherwise
// count as in the alphabet.
bool isAlphabet(char c) { return c != '\0' && std::strchr(components::kCodeAlphabet, c) != nullptr; }

// Version first, then the board, cpu, ram, disk and gpu codes, in the order the change tests name
// them.
const components::CodeSet kFixed{"cc1", "WEHB", "F9Q9", "PH8Y", "84HB", "HE94"};

}  // namespace

// --- Code primitives -----------------------------------------------------------------------------

TEST(CodePrimitives, HashCodeIsTheDigestModulo31) {
    // SHA-256("abc") = ba7816bf 8f01cfea 414140de 5dae2223 b00361a3 96177a9c b410ff61 f20015ad
    const uint8_t digest[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    // Each digest byte modulo 31 picks one alphabet character. The first byte 0xba is 186, and 186
    // % 31 is 0, so the code starts with kCodeAlphabet[0].
    std::string expected;
    for (uint8_t b : digest) expected.push_back(components::kCodeAlphabet[b % 31]);
    EXPECT_EQ(components::hashCode("abc", 32), expected);
    EXPECT_EQ(components::hashCode("abc", 4), expected.substr(0, 4));
    EXPECT_EQ(components::hashCode("abc", 0), "");
    // Lengths past 32 are capped at the digest's length rather than repeating or padding it.
    EXPECT_EQ(components::hashCode("abc", 40), expected);  // at most the digest's 32 bytes
    EXPECT_EQ(std::strlen(components::kCodeAlphabet), 31u);
}

TEST(CodePrimitives, CheckCharacterWeighsOnlyAlphabetCharacters) {
    struct Case {
        const char* text;
        char check;
    };
    // The check value is each alphabet character's index times its position among the counted
    // characters, summed modulo 31. "33" weighs 1*1 + 1*2 = 3 and gives kCodeAlphabet[3].
    const Case cases[] = {
        {"QN-7K3M-9Q2C", 'G'},
        {"HW-UWPQHRF8", '8'},
        {"", '2'},
        {"3", '3'},           // value 1 at weight 1
        {"33", '5'},          // 1*1 + 2*1 = 3
        {"3-3", '5'},         // "-" takes no weight
        {"3a3", '5'},         // nor does a lower-case letter
        {"3I3L3O3013", 'H'},  // nor I, L, O, 0 and 1: five 3s weigh 1+2+3+4+5 = 15, entry 15
    };
    for (const Case& c : cases) EXPECT_EQ(components::checkCharacter(c.text), c.check) << c.text;
    // Weights keep growing past 31; the sum is taken modulo 31.
    int sum = 0;
    // Each 'Z' is taken at value 30 with weights 1 to 40, so the sum is 30 * 820 = 24600. 24600 %
    // 31 is 17, so the expected check character is kCodeAlphabet[17].
    for (int k = 1; k <= 40; ++k) sum += k * 30;
    EXPECT_EQ(components::checkCharacter(std::string(40, 'Z')), components::kCodeAlphabet[sum % 31]);
}

TEST(CodePrimitives, FingerprintOfTheSample) {
    EXPECT_EQ(components::fingerprintOf("4C4C4544-0042-3910-8052-B4C04F564433", "MB-2262KQ0031"), "HW-JHHBJFPK6");
    // UUID and serial are compared case-insensitively, so lower-case inputs give the same
    // fingerprint.
    EXPECT_EQ(components::fingerprintOf("4c4c4544-0042-3910-8052-b4c04f564433", "mb-2262kq0031"), "HW-JHHBJFPK6");
    EXPECT_EQ(components::fingerprintOf("", ""), "");
    // With an empty UUID the hashed text is "|" followed by the serial. The fingerprint is "HW-",
    // 8 hash characters and the check character over those 11, making 12 in all.
    std::string serialOnly = components::fingerprintOf("", "MB-2262KQ0031");
    EXPECT_EQ(serialOnly, "HW-" + components::hashCode("|MB-2262KQ0031", 8) +
                              components::checkCharacter("HW-" + components::hashCode("|MB-2262KQ0031", 8)));
    // The separator's position keeps a UUID-only and a serial-only input apart even when the text
    // is the same.
    EXPECT_NE(components::fingerprintOf("X", ""), components::fingerprintOf("", "X"));
}

// An empty string means every internal check passed; otherwise it holds a description of the first
// failure.
TEST(CodePrimitives, SelfTestPasses) { EXPECT_EQ(components::SelfTest(), ""); }

// --- Hardware key, PCI ids, change level ---------------------------------------------------------

TEST(HardwareKey, KnownKeysAndIdentityForms) {
    // Recomputed independently (python hashlib) from "quarnokey/v1:UWPQHRF88|WEHB|F9Q9|PH8Y|84HB|HE94".
    EXPECT_EQ(components::HardwareKey(kFixed, "HW-UWPQHRF88"), "VR347-NMWCE-HYTWG-VJNAG-SQQBQ");
    // With no identity the key is still formed, but it differs from the one that includes the
    // fingerprint.
    EXPECT_EQ(components::HardwareKey(kFixed, ""), "8WC67-RJDMS-TBGX7-MJ3ZY-N6JRW");

    struct Case {
        const char* identity;
        bool sameAsFingerprint;  // else the same as no identity
    };
    // An identity counts only in the exact forms "HW-" or "QN-" followed by alphabet characters,
    // or as a bare body. Anything else, including a wrong prefix case or a character outside the
    // alphabet, is treated as no identity.
    const Case cases[] = {
        {"HW-UWPQHRF88", true}, {"UWPQHRF88", true}, {"QN-UWPQHRF88", true},
        {"hw-UWPQHRF88", false},  // prefixes are exact case
        {"HW-uwpqhrf88", false},  {"qn-desktop-q9hjlmk", false}, {"HW-", false}, {"HW-QN-UWPQHRF88", false},
        {"HW-UWPQHRF8O", false},  // O is not in the alphabet
        {"000000000", false},
    };
    std::string withFingerprint = components::HardwareKey(kFixed, "HW-UWPQHRF88");
    std::string without = components::HardwareKey(kFixed, "");
    for (const Case& c : cases)
        EXPECT_EQ(components::HardwareKey(kFixed, c.identity), c.sameAsFingerprint ? withFingerprint : without)
            << c.identity;
    // Any length of body counts; the version is not part of the key.
    EXPECT_NE(components::HardwareKey(kFixed, "HW-2"), without);
    // Changing only the version leaves the key unchanged, because the version is not hashed.
    components::CodeSet otherVersion = kFixed;
    otherVersion.version = "cc9";
    EXPECT_EQ(components::HardwareKey(otherVersion, ""), without);
}

TEST(HardwareKey, ShapeAndEmptyForms) {
    components::CodeSet empty{"cc1"};
    // With no codes and no usable identity there is nothing to hash, and the key is empty.
    EXPECT_EQ(components::HardwareKey(empty, ""), "");
    EXPECT_EQ(components::HardwareKey(empty, "junk id"), "");
    std::string onlyIdentity = components::HardwareKey(empty, "HW-JHHBJFPK6");
    components::CodeSet oneCode{"cc1", "", "", "", "", "3Z74"};
    for (const std::string& key : {onlyIdentity, components::HardwareKey(oneCode, ""),
                                   components::HardwareKey(kFixed, "HW-UWPQHRF88")}) {
        // 29 characters: five groups of five alphabet characters separated by dashes at positions
        // 5, 11, 17 and 23.
        ASSERT_EQ(key.size(), 29u) << key;
        std::string chars;
        for (size_t i = 0; i < key.size(); ++i) {
            if (i % 6 == 5) {
                EXPECT_EQ(key[i], '-') << key;
            } else {
                EXPECT_TRUE(isAlphabet(key[i])) << key;
                chars.push_back(key[i]);
            }
        }
        // The 25th key character is the check character of the first 24.
        EXPECT_EQ(components::checkCharacter(chars.substr(0, 24)), chars[24]) << key;
    }
    // An empty code is hashed as "0000".
    components::CodeSet zeros{"cc1", "", "", "", "", "3Z74"};
    EXPECT_EQ(components::HardwareKey(zeros, ""), components::HardwareKey(oneCode, ""));
}

TEST(PciIds, MatchingDeviceIdForms) {
    const std::pair<const char*, const char*> cases[] = {
        {"pci\\ven_10de&dev_2684&subsys_147e10de&rev_a1", "10DE:2684:147E10DE"},
        {"PCI\\VEN_1002&DEV_73BF", "1002:73BF"},
        {"  PCI\\VEN_8086&DEV_A780&SUBSYS_0", "8086:A780:0"},
        {"PCI\\DEV_A780&VEN_8086", "8086:A780"},  // order of parts does not matter
        {"PCI\\VEN_1&VEN_2&DEV_3", "2:3"},         // a later part replaces an earlier one
        {"PCI\\VEN_10DE", ""},
        {"PCI\\CC_0300", ""},
        {"ROOT\\BasicDisplay", ""},
        {"ACPI\\VEN_10DE&DEV_2684", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(components::parsePCIID(in), out) << in;
}

TEST(Normalising, PartsAndSets) {
    // Runs of blanks collapse to one space and each part is upper-cased.
    EXPECT_EQ(components::normalizeParts({"Intel   Core  i7", "8", "16"}), "INTEL CORE I7|8|16");
    // CR and LF count as blanks, and empty or blank parts are dropped with their separators.
    EXPECT_EQ(components::normalizeParts({" \t", "amd\r\nryzen", "", "AM5 "}), "AMD RYZEN|AM5");
    EXPECT_EQ(components::normalizeParts({}), "");
    // Sorted after upper-casing, and blank entries dropped.
    EXPECT_EQ(components::normalizeSet({"sn-b", "SN-A", "sn-b", " "}), "SN-A|SN-B|SN-B");  // equal texts kept
    EXPECT_EQ(components::componentCode("ram", " \t"), "");
    // A code hashes "class:text" to 4 characters, so equal texts in different classes get
    // different codes. A blank text gives no code.
    EXPECT_EQ(components::componentCode("ram", "X"), components::hashCode("ram:X", 4));
}

TEST(ComponentChange, Levels) {
    struct Case {
        const char* what;
        components::CodeSet factory;
        bool present;
        const char* level;
        std::vector<std::string> changed;
        bool mismatch;
    };
    // The level is "unknown" with no factory set or a different version. It is "none" with no
    // differing codes, "some" for one or two, and "major" for three or more. Only codes present on
    // both sides are compared.
    const Case cases[] = {
        {"no factory set", {}, false, "unknown", {}, false},
        {"other version", {"cc2", "WEHB"}, true, "unknown", {}, true},
        {"same", kFixed, true, "none", {}, false},
        {"one change", {"cc1", "WEHB", "F9Q9", "ZZZZ", "84HB", "HE94"}, true, "some", {"ram"}, false},
        {"two changes", {"cc1", "ZZZZ", "F9Q9", "PH8Y", "84HB", "ZZZZ"}, true, "some", {"board", "gpu"}, false},
        {"three changes", {"cc1", "ZZZZ", "ZZZZ", "ZZZZ", "84HB", "HE94"}, true, "major", {"board", "cpu", "ram"}, false},
        {"empty factory codes are not compared", {"cc1", "", "", "", "84HB", "HE94"}, true, "none", {}, false},
    };
    for (const Case& c : cases) {
        components::ChangeResult r = components::componentChange(kFixed, c.factory);
        EXPECT_EQ(r.present, c.present) << c.what;
        EXPECT_EQ(r.level, c.level) << c.what;
        EXPECT_EQ(r.changed, c.changed) << c.what;
        EXPECT_EQ(r.versionMismatch, c.mismatch) << c.what;
    }
    components::CodeSet currentWithEmpty{"cc1", "", "F9Q9", "PH8Y", "84HB", "HE94"};
    // An empty current code is not compared either, so a factory board code against no current
    // board is no change.
    EXPECT_EQ(components::componentChange(currentWithEmpty, {"cc1", "ZZZZ", "F9Q9", "PH8Y", "84HB", "HE94"}).level,
              "none");
    // An empty current set counts as no set present, even against a full factory set.
    EXPECT_FALSE(components::componentChange(components::CodeSet{}, kFixed).present);
}

TEST(ComponentChange, CodeSetJson) {
    JsonWriter w;
    components::writeCodeSet(w, {"cc1", "WEHB", "", "PH8Y", "", ""});
    // Empty codes are left out, but cc_version is always written, even when empty.
    EXPECT_EQ(w.text, "{\n  \"cc_version\": \"cc1\",\n  \"board\": \"WEHB\",\n  \"ram\": \"PH8Y\"\n}");
    JsonWriter empty;
    components::writeCodeSet(empty, {});
    EXPECT_EQ(empty.text, "{\n  \"cc_version\": \"\"\n}");
}

// --- SMBIOS --------------------------------------------------------------------------------------

TEST(SmbiosWalk, StructuresAndStringSets) {
    std::vector<uint8_t> table = rsmb({
        Smb(0, 0x18).str(4, "Vendor").str(5, "1.0"),
        Smb(1, 0x1B),  // no strings: two NULs
        Smb(2, 0x0F).str(4, "Maker").str(7, "SN1"),
        Smb(127, 4),
        Smb(3, 0x10),  // after the end marker: never visited
    });
    EXPECT_EQ(visited(table), (std::vector<std::pair<int, size_t>>{{0, 2}, {1, 0}, {2, 2}, {127, 0}}));

    // The visitor can stop the walk.
    int calls = 0;
    components::walkSmbios(table, [&](uint8_t, const uint8_t*, uint8_t, const std::vector<std::string>&) {
        // The visitor returns true on the first call and false on the second, so exactly two
        // structures are visited.
        return ++calls < 2;
    });
    EXPECT_EQ(calls, 2);

    // Type 1 is 27 bytes plus "A", its NUL and the closing NUL, 30 in all. Type 2 is 15 plus 3
    // bytes, 18 in all, and the whole table is 8 + 48 bytes.
    std::vector<uint8_t> two = rsmb({Smb(1, 0x1B).str(4, "A"), Smb(2, 0x0F).str(7, "B")});  // 30 + 18 bytes
    auto cut = [&](size_t drop) { return std::vector<uint8_t>(two.begin(), two.end() - drop); };
    auto declared = [&](uint32_t length) {
        std::vector<uint8_t> t = two;
        for (int i = 0; i < 4; ++i) t[4 + i] = uint8_t(length >> (8 * i));
        return t;
    };
    std::vector<uint8_t> shortLength = two;
    // The second structure's length byte, set below the 4-byte header size.
    shortLength[8 + 30 + 1] = 3;
    using Visits = std::vector<std::pair<int, size_t>>;
    struct Case {
        const char* what;
        std::vector<uint8_t> table;
        Visits expected;
    };
    // cut(2) leaves "B" running into the end, and cut(3) leaves no string bytes. cut(10) leaves 8
    // of the second structure's 15 formatted bytes, so the walk stops. cut(15) leaves only 3
    // bytes. A declared length of 30 covers only the first structure.
    const Case cases[] = {
        {"whole", two, {{1, 1}, {2, 1}}},
        {"header length 0: up to the data's end", declared(0), {{1, 1}, {2, 1}}},
        {"header length beyond the data: up to the data's end", declared(5000), {{1, 1}, {2, 1}}},
        {"header length ends the table early", declared(30), {{1, 1}}},
        {"formatted length below 4 stops", shortLength, {{1, 1}}},
        {"string set without its closing NUL", cut(1), {{1, 1}, {2, 1}}},
        {"string cut by the end", cut(2), {{1, 1}, {2, 1}}},
        {"no string bytes left", cut(3), {{1, 1}, {2, 0}}},
        {"formatted area past the end stops", cut(10), {{1, 1}}},
        {"fewer than 4 bytes left", cut(15), {{1, 1}}},
        {"header only", cut(48), {}},
        {"shorter than the header", cut(49), {}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        // Each case sits in fresh guarded memory, so any read past its last byte faults.
        Guarded guarded(c.table);
        EXPECT_EQ(visited(guarded.span()), c.expected) << c.what;
    }
    // The string that reaches the end is kept as far as it goes.
    Guarded cutString(cut(2));
    std::vector<std::string> last;
    components::walkSmbios(cutString.span(), [&](uint8_t, const uint8_t*, uint8_t, const std::vector<std::string>& s) {
        last = s;
        return true;
    });
    EXPECT_EQ(last, std::vector<std::string>{"B"});
}

TEST(SmbiosFields, StringsNumbersAndUuids) {
    Smb board(2, 0x0F);
    board.str(4, "  To Be Filled By O.E.M. ").str(5, " default string\t").str(6, "Base Board Serial Number")
        .str(7, "  MB-2262KQ0031  ");
    // String number 9 points past the four-string set.
    board.byte(8, 9);  // a string number beyond the set
    const std::vector<std::string>& strings = board.strings;
    const uint8_t* area = board.area.data();
    EXPECT_EQ(components::smbiosString(area, 0x0F, strings, 4), "");
    EXPECT_EQ(components::smbiosString(area, 0x0F, strings, 5), "");
    EXPECT_EQ(components::smbiosString(area, 0x0F, strings, 6), "");
    EXPECT_EQ(components::smbiosString(area, 0x0F, strings, 7), "MB-2262KQ0031");  // trimmed, case kept
    EXPECT_EQ(components::smbiosString(area, 0x0F, strings, 8), "");
    EXPECT_EQ(components::smbiosString(area, 0x0F, strings, 9), "");   // string number 0
    // With a formatted length of 7, field offset 7 lies outside the area, even though the string
    // exists.
    EXPECT_EQ(components::smbiosString(area, 0x07, strings, 7), "");   // outside the formatted area
    // Offset 11 reads bytes 11 to 14, the last that fit a 15-byte area. Offset 12 would need byte
    // 15 and gives 0.
    EXPECT_EQ(components::smbiosDword(area, 0x0F, 11), uint32_t(board.area[11] | board.area[12] << 8 |
                                                                 board.area[13] << 16 | board.area[14] << 24));
    EXPECT_EQ(components::smbiosDword(area, 0x0F, 12), 0u);  // would end past the area

    struct UuidCase {
        std::vector<uint8_t> bytes;
        const char* text;
    };
    // The first three fields are read little-endian, the rest in order, so bytes ab cd ef 01 give
    // "01EFCDAB". The all-zero and all-FF forms give no UUID. A single changed byte, as in the FE
    // case, is kept.
    const UuidCase uuids[] = {
        {{0x44, 0x45, 0x4C, 0x4C, 0x42, 0x00, 0x10, 0x39, 0x80, 0x52, 0xB4, 0xC0, 0x4F, 0x56, 0x44, 0x33},
         "4C4C4544-0042-3910-8052-B4C04F564433"},
        {std::vector<uint8_t>(16, 0x00), ""},
        {std::vector<uint8_t>(16, 0xFF), ""},
        {{0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00, 0x06, 0x00, 0x07, 0x00, 0x08, 0x00, 0x09}, ""},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
         "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFE"},
        {{0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89},
         "01EFCDAB-4523-8967-ABCD-EF0123456789"},
    };
    for (const UuidCase& c : uuids) EXPECT_EQ(components::smbiosUUID(c.bytes.data()), c.text) << c.text;
}

TEST(SmbiosFields, MemoryDeviceSizesAndSpeeds) {
    struct Case {
        const char* what;
        Smb device;
        int sizeMb;
        int speed;
        int type;
    };
    // The size word is written only when the structure reaches 14 bytes (0x0C + 2). Shorter ones
    // test the length checks.
    auto device = [](size_t length, uint16_t size) {
        Smb s(17, length);
        if (length >= 14) s.word(0x0C, size);
        return s;
    };
    // Each field is read only if the formatted length covers it. The type byte needs 19 bytes, the
    // speed 23 and the configured speed 34. The extended size needs 0x20, and the extended speeds
    // need 0x5C. The extended size's top bit is masked off, so 0x80000000 | 65536 gives 65536.
    const Case cases[] = {
        {"empty slot", device(0x28, 0), 0, 0, 0},
        {"unknown size", device(0x28, 0xFFFF), 0, 0, 0},
        {"megabytes", device(0x28, 8192).word(0x15, 3200).word(0x20, 2933).byte(0x12, 26), 8192, 2933, 26},
        {"configured speed 0 falls back", device(0x28, 8192).word(0x15, 3200), 8192, 3200, 0},
        {"kilobytes", device(0x28, 0x8000 | 2048), 2, 0, 0},
        {"kilobytes below 1024", device(0x28, 0x8000 | 512), 0, 0, 0},
        {"extended size", device(0x28, 0x7FFF).dword(0x1C, 0x80000000 | 65536), 65536, 0, 0},
        {"extended size cut off", device(0x1E, 0x7FFF), 0, 0, 0},
        {"too short for a size", device(13, 0), 0, 0, 0},
        {"speed 0xFFFF on a short structure", device(0x28, 4096).word(0x15, 0xFFFF).word(0x20, 0xFFFF), 4096, 0, 0},
        {"speed 0xFFFF with the extended speeds",
         device(0x5C, 4096).word(0x15, 0xFFFF).word(0x20, 0xFFFF).dword(0x54, 70000).dword(0x58, 68000), 4096, 68000,
         0},
        {"no configured speed before 34 bytes", device(0x21, 1024).word(0x15, 800).byte(0x20, 0x55), 1024, 800, 0},
        {"no speed before 23 bytes", device(0x16, 1024).byte(0x15, 0x55), 1024, 0, 0},
        {"no type before 19 bytes", device(0x12, 1024), 1024, 0, 0},
    };
    for (const Case& c : cases) {
        // The size decoder is called directly on the area, and then the same device as a
        // one-structure table.
        EXPECT_EQ(components::memorySizeMb(c.device.area.data(), uint8_t(c.device.area.size())), c.sizeMb) << c.what;
        components::HardwareNames names = components::namesOf(rsmb({c.device}), "");
        // Every memory device is a slot, but a module is listed only when its size is positive.
        EXPECT_EQ(names.slots, 1) << c.what;
        ASSERT_EQ(names.modules.size(), c.sizeMb > 0 ? 1u : 0u) << c.what;
        if (c.sizeMb > 0) {
            EXPECT_EQ(names.modules[0].speedMts, c.speed) << c.what;
            EXPECT_EQ(names.modules[0].memoryType, c.type) << c.what;
        }
    }
}

TEST(SmbiosFields, NamesAndCodeInputsOfASynthesizedTable) {
    // UUID bytes at offsets 8 to 23, with byte 13 left 0. These are the same bytes as the first
    // UUID case, giving "4C4C4544-0042-3910-8052-B4C04F564433".
    std::vector<uint8_t> table = rsmb({
        Smb(1, 0x1B).byte(8, 0x44).byte(9, 0x45).byte(10, 0x4C).byte(11, 0x4C).byte(12, 0x42).byte(14, 0x10)
            .byte(15, 0x39).byte(16, 0x80).byte(17, 0x52).byte(18, 0xB4).byte(19, 0xC0).byte(20, 0x4F)
            .byte(21, 0x56).byte(22, 0x44).byte(23, 0x33),
        Smb(2, 0x0F).str(7, "MB-2262KQ0031"),
        Smb(4, 0x30).str(0x04, "Not Specified").str(0x10, "To Be Filled By O.E.M."),  // both placeholders: passed over
        Smb(4, 0x30).str(0x04, "AM5").str(0x10, "AMD Ryzen 9 7950X 16-Core Processor").byte(0x23, 255)
            .byte(0x25, 255).word(0x2A, 16).word(0x2E, 32),
        Smb(4, 0x30).str(0x04, "CPU2").str(0x10, "Second Socket"),  // later processors are not read
        memoryDevice(16384, "Kingston", "KF560C36").str(0x18, "SN-E5F6G7H8"),
        memoryDevice(0, "", ""),
        memoryDevice(16384, "Kingston", "KF560C36").str(0x18, "SN-A1B2C3D4"),
        memoryDevice(8192, "unknown", "PART-X"),     // no serial: part and size
        memoryDevice(8192, "Samsung", "PART-X"),     // the same again: both kept
        memoryDevice(4096, "Micron", ""),            // neither: nothing
        Smb(127, 4),
    });
    components::HardwareNames names = components::namesOf(table, "");
    EXPECT_EQ(names.cpu, "AMD Ryzen 9 7950X 16-Core Processor");
    // Six memory devices, all counted as slots. The zero-size one makes no module, leaving five.
    EXPECT_EQ(names.slots, 6);
    ASSERT_EQ(names.modules.size(), 5u);
    EXPECT_EQ(moduleText(names.modules[0]), "Kingston/KF560C36/16384MB/2933MT/type26");
    // Module 2 is the third populated device; its "unknown" manufacturer is a placeholder and
    // comes out empty.
    EXPECT_EQ(names.modules[2].manufacturer, "");
    EXPECT_EQ(names.modules[4].part, "");

    FakeIo noDrives;
    components::CodeTexts texts = components::codeTextsOf(table, "", noDrives);
    EXPECT_EQ(texts.board, "4C4C4544-0042-3910-8052-B4C04F564433|MB-2262KQ0031");
    EXPECT_EQ(texts.cpu, "AMD RYZEN 9 7950X 16-CORE PROCESSOR|16|32|AM5");
    // Two serials and two identical part@size texts, sorted and both kept. The last module has
    // neither a serial nor a part, so it adds nothing.
    EXPECT_EQ(texts.ram, "PART-X@8192|PART-X@8192|SN-A1B2C3D4|SN-E5F6G7H8");
    EXPECT_EQ(components::componentCode("board", texts.board), "BHNE");
    EXPECT_EQ(components::componentCode("cpu", texts.cpu), "BEZU");
    // A registry name replaces the table's name in the cpu text, but the counts and socket still
    // come from the table.
    EXPECT_EQ(components::codeTextsOf(table, "  Registry   Name ", noDrives).cpu, "REGISTRY NAME|16|32|AM5");

    // Counts of 0 leave only the name and the socket; a short processor structure has no counts.
    std::vector<uint8_t> noCounts = rsmb({Smb(4, 0x1A).str(0x04, "LGA1700").str(0x10, "Core i5")});
    EXPECT_EQ(components::codeTextsOf(noCounts, "", noDrives).cpu, "CORE I5|LGA1700");
    // Byte 0x23 is 255, which points to the word at 0x2A, and the 40-byte structure cannot hold
    // that word. So the core count is dropped and the thread count 8 kept.
    std::vector<uint8_t> wideButCut = rsmb({Smb(4, 0x28).str(0x04, "S").str(0x10, "P").byte(0x23, 255).byte(0x25, 8)});
    EXPECT_EQ(components::codeTextsOf(wideButCut, "", noDrives).cpu, "P|8|S");  // 255 without the word at 0x2A
    std::vector<uint8_t> nothing;
    // An empty table, with no drives, gives all four texts empty.
    components::CodeTexts none = components::codeTextsOf(nothing, "", noDrives);
    EXPECT_EQ(none.board + none.cpu + none.ram + none.disk, "");
}

TEST(SmbiosRealTables, WalkedAsDmidecodeDecodesThem) {
    const char* const machines[] = {"Asus-UX307LA",       "GigaByte-X399",      "Gigabyte-GA-MA74GMT-S2",
                                    "Lenovo-ThinkPad-T480", "Lenovo-ThinkPad-W510", "MSI-MS-7816",
                                    "SuperMicro-X9DBL",   "Synology-RS3614xsp", "VMWare"};
    for (const char* machine : machines) {
        std::vector<uint8_t> table = readTable(std::string("smbios/derived-rsmb/") + machine + ".rsmb");
        std::string text;
        if (!readDataText(std::string("smbios/u-root/") + machine + ".dmidecode-3.2.txt", text) || table.empty())
            continue;
        // Before SMBIOS 2.6 dmidecode shows the UUID's fields in raw order; this system always swaps them.
        bool rawUuid = table[1] < 2 || (table[1] == 2 && table[2] < 6);
        Guarded guarded(table);
        expectTable(machine, guarded.span(), fromDmidecode(text, rawUuid));
    }
}

TEST(SmbiosRealTables, RawTablesAsTheirOriginDecodesThem) {
    const std::pair<const char*, bool> machines[] = {
        {"Beelink-EQ12", false}, {"Dell-PowerEdge-R630-Dual-Xeon", false}, {"ASRock-Single-Ryzen", false},
        {"HyperV", true},  // malformed: the walk ends after its fifth structure
    };
    for (const auto& [machine, stopsEarly] : machines) {
        std::vector<uint8_t> raw = readTable(std::string("smbios/siderolabs/") + machine + ".dmi");
        testjson::Value decoded;
        if (!loadDataJson(std::string("smbios/siderolabs/") + machine + ".expected.json", decoded) || raw.empty())
            continue;
        // Raw structure dumps carry no header, so one declaring version 3.3 and the dump's own
        // length is added.
        Guarded guarded(wrapRaw(raw, 3, 3));
        expectTable(machine, guarded.span(), fromSiderolabs(decoded, stopsEarly));
    }
}

// Three more tables without a decoding of their own: the staging summary's values, and the module
// lists as the tables spell them.
TEST(SmbiosRealTables, TablesWithoutADecoding) {
    using Module = components::MemoryModule;
    struct Case {
        const char* summaryFile;
        std::string table;
        bool raw;
        std::vector<Module> modules;
    };
    const Case cases[] = {
        {"fwupd/tables/DMI", "smbios/derived-rsmb/fwupd-tables.rsmb", false,
         {{"Elpida", "EDJ8416E6MB-GN-F", 4096, 1600, 24}, {"Samsung", "M471B1G73QH0-YK0", 8192, 1600, 24}}},
        {"fwupd/tables64/DMI", "smbios/derived-rsmb/fwupd-tables64.rsmb", false,
         {{"Micron", "MT52L1G32D4PG-107", 8192, 1867, 29}, {"Micron", "MT52L1G32D4PG-107", 8192, 1867, 29}}},
        {"smbios-lib/jeffgerlap_3_2_0.dat", "smbios/smbios-lib/jeffgerlap_3_2_0.dat", false,
         {{"Hynix", "HMAA1GS6CMR6N-UH", 8192, 2400, 26}, {"Hynix", "HMAA1GS6CMR6N-UH", 8192, 2400, 26}}},
    };
    testjson::Value summary;
    if (!loadDataJson("smbios/SUMMARY.computed.json", summary)) return;
    for (const Case& c : cases) {
        const testjson::Value* entry = nullptr;
        // The last entry with a matching file name wins.
        for (const auto& item : summary.items)
            if (item["file"].str() == c.summaryFile) entry = &item;
        ASSERT_NE(entry, nullptr) << c.summaryFile;
        std::vector<uint8_t> table = readTable(c.table);
        ASSERT_FALSE(table.empty()) << c.table;
        Expected e;
        e.uuid = expectedUuid((*entry)["uuid_first3fields_le"].str(), false);
        e.boardSerial = cleaned((*entry)["board_serial"].str());
        e.cpu = cleaned((*entry)["cpu"].str());
        e.slots = (*entry)["type17_slots"].integer();
        e.structures = (*entry)["structures"].integer();
        e.modules = c.modules;
        // The module list typed here must have as many entries as the summary counts as populated.
        ASSERT_EQ(int(e.modules.size()), (*entry)["type17_populated"].integer()) << c.summaryFile;
        Guarded guarded(table);
        expectTable(c.summaryFile, guarded.span(), e);
    }
}

TEST(SmbiosRealTables, MalformedAndCutTablesNeverReadPastTheirEnd) {
    std::vector<uint8_t> hyperV = readTable("smbios/siderolabs/HyperV.dmi");
    std::vector<uint8_t> asus = readTable("smbios/derived-rsmb/Asus-UX307LA.rsmb");
    if (hyperV.empty() || asus.empty()) return;  // the read failed the test with the path
    Guarded whole(wrapRaw(hyperV, 3, 3));
    // BIOS, system, board, chassis and OEM strings; then a structure with length 0 ends the walk.
    EXPECT_EQ(visited(whole.span()), (std::vector<std::pair<int, size_t>>{{0, 3}, {1, 4}, {2, 4}, {3, 4}, {11, 3}}));

    // Every prefix of a real table, its header still declaring the whole length: the walk reads only
    // what is there (the next page faults), and a longer prefix never visits fewer structures.
    size_t previous = 0;
    // From zero bytes up to the whole table. The header keeps declaring the full length, so only
    // the data's end bounds the walk.
    for (size_t n = 0; n <= asus.size(); ++n) {
        Guarded prefix(std::vector<uint8_t>(asus.begin(), asus.begin() + n));
        size_t count = visited(prefix.span()).size();
        ASSERT_GE(count, previous) << n;
        previous = count;
        std::string uuid, serial;
        components::smbiosIdentity(prefix.span(), uuid, serial);
        // Results are discarded; these calls only need to finish without touching the guard page.
        components::namesOf(prefix.span(), "");
    }
    // The whole table visits 27 structures; the loop ends with n equal to its size.
    EXPECT_EQ(previous, 27u);
}

// --- Devices: the disk code and the boot disk ----------------------------------------------------

TEST(DiskCode, RemovableBusesAreLeftOut) {
    FakeIo io;
    const std::pair<uint32_t, const char*> drives[] = {
        {11, " S6PENL0T823901F "},  // SATA
        {7, "USB-STICK"},           // USB
        {12, "SD-CARD"},            // SD
        {13, "MMC-CARD"},           // MMC
        {4, "FIREWIRE"},            // 1394
        {17, "0025_38B1_2140_8D42."},  // NVMe
        {14, "vm-disk-0"},          // Virtual
        {11, ""},                   // no serial
        {8, "RAID-SET"},            // RAID
    };
    // Drive numbers 0 to 3, then 23 to 27, so the scan must not stop at the first missing number.
    int number = 0;
    for (const auto& [bus, serial] : drives) {
        io.drive(number).descriptor = answer(fakedev::descriptor("", "Disk", "1", serial, bus));
        number += number == 3 ? 20 : 1;  // numbers with gaps, up to 31
    }
    std::vector<uint8_t> noTable;
    components::CodeTexts texts = components::codeTextsOf(noTable, "", io);
    // SATA, NVMe, virtual and RAID drives are kept. USB, SD, MMC, 1394 and a blank serial are left
    // out. Serials are trimmed, upper-cased and sorted.
    EXPECT_EQ(texts.disk, "0025_38B1_2140_8D42.|RAID-SET|S6PENL0T823901F|VM-DISK-0");
    EXPECT_EQ(components::componentCode("disk", "S6PENL0T823901F"), "UT3F");
    // Only the descriptor is asked for; every drive number is tried and every handle closed.
    for (const auto& call : io.calls) EXPECT_EQ(call.code, DWORD(IOCTL_STORAGE_QUERY_PROPERTY));
    // One query per drive that opened; the other drive numbers fail to open and are not asked.
    EXPECT_EQ(io.calls.size(), std::size(drives));
    std::set<std::wstring> tried;
    for (const auto& open : io.opens) tried.insert(open.first);
    // 32 distinct paths tried: drive numbers 0 to 31.
    EXPECT_EQ(tried.size(), 32u);
    EXPECT_EQ(io.openHandles, 0);
}

TEST(BootDisk, SerialOfTheDiskUnderTheWindowsFolder) {
    // A 32-byte extents reply: the extent count at offset 0 and the first extent's disk number at
    // offset 8.
    auto extents = [](uint32_t count, uint32_t disk) {
        std::string bytes(32, '\0');
        fakedev::putU32(bytes, 0, count);
        fakedev::putU32(bytes, 8, disk);
        return bytes;
    };
    struct Case {
        const char* what;
        std::wstring windowsDir;
        fakedev::Reply reply;
        const char* serial;
        const wchar_t* driveAsked;  // nullptr: no drive opened
    };
    fakedev::Reply shortReply = answer(extents(1, 3));
    // Only 11 bytes returned, too few to reach the disk number at offset 8, so no drive is opened.
    shortReply.returned = 11;
    const Case cases[] = {
        {"one extent on disk 3", L"C:\\Windows", answer(extents(1, 3)), "S6PE-BOOT", L"\\\\.\\PhysicalDrive3"},
        {"no extents (as under Wine): no disk", L"C:\\Windows", answer(extents(0, 3)), "", nullptr},
        {"spanned volume: the first extent", L"C:\\Windows", answer(extents(2, 3)), "S6PE-BOOT", L"\\\\.\\PhysicalDrive3"},
        {"placeholder serial", L"C:\\Windows", answer(extents(1, 5)), "", L"\\\\.\\PhysicalDrive5"},
        {"disk that does not open", L"C:\\Windows", answer(extents(1, 9)), "", L"\\\\.\\PhysicalDrive9"},
        {"short reply", L"C:\\Windows", shortReply, "", nullptr},
        {"query fails", L"C:\\Windows", fakedev::Reply{}, "", nullptr},
        {"not on a drive letter", L"\\\\server\\share\\Windows", answer(extents(1, 3)), "", nullptr},
        {"empty folder", L"", answer(extents(1, 3)), "", nullptr},
    };
    for (const Case& c : cases) {
        FakeIo io;
        // The volume under C: answers with this case's reply. Drive 3 has a usable serial, and
        // drive 5 only a placeholder.
        io.devices[L"\\\\.\\C:"].extents = c.reply;
        io.drive(3).descriptor = answer(fakedev::descriptor("", "Boot", "1", "  S6PE-BOOT ", 17));
        io.drive(5).descriptor = answer(fakedev::descriptor("", "Boot", "1", "To Be Filled By O.E.M.", 11));
        EXPECT_EQ(components::bootDiskSerial(c.windowsDir, io), c.serial) << c.what;
        std::vector<std::wstring> drivesOpened;
        for (const auto& open : io.opens)
            if (open.first.find(L"PhysicalDrive") != std::wstring::npos) drivesOpened.push_back(open.first);
        if (c.driveAsked) {
            ASSERT_FALSE(drivesOpened.empty()) << c.what;
            EXPECT_EQ(drivesOpened[0], c.driveAsked) << c.what;
        } else {
            EXPECT_TRUE(drivesOpened.empty()) << c.what;
        }
        // A folder with a drive letter must open the volume \\.\C: first, with access 0, before
        // any physical drive.
        if (!c.windowsDir.empty() && c.windowsDir[1] == L':') {
            ASSERT_FALSE(io.opens.empty());
            EXPECT_EQ(io.opens[0], std::make_pair(std::wstring(L"\\\\.\\C:"), DWORD(0))) << c.what;
        }
        // Every handle opened, including on failure paths, must be closed.
        EXPECT_EQ(io.openHandles, 0) << c.what;
    }
}

// --- This machine ---------------------------------------------------------------------------------

TEST(ThisMachine, FingerprintIsComputedOnceAndShared) {
    std::string computed = components::computeFingerprint();
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    // Eight threads call Fingerprint at once, and each must get the same value as a direct
    // computation.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = components::Fingerprint(); });
    for (auto& t : threads) t.join();
    for (const std::string& f : seen) EXPECT_EQ(f, computed);
    if (!computed.empty()) {
        // "HW-", 8 hash characters, then the check character of the first 11.
        ASSERT_EQ(computed.size(), 12u);
        EXPECT_EQ(computed.substr(0, 3), "HW-");
        EXPECT_EQ(computed[11], components::checkCharacter(computed.substr(0, 11)));
    }
}

TEST(ThisMachine, IdsTextHasItsFourLines) {
    std::string text = components::IdsText();
    components::CodeSet codes = components::ComponentCodes();
    std::string f = components::Fingerprint();
    EXPECT_EQ(text, "fingerprint=" + f + "\ncodes=" +
                        joinWith({codes.version, codes.board, codes.cpu, codes.ram, codes.disk, codes.gpu}, "|") +
                        "\nkey(fingerprint)=" + components::HardwareKey(codes, f) +
                        "\nkey(none)=" + components::HardwareKey(codes, "") + "\n");
    EXPECT_EQ(codes.version, "cc1");
    // Each code is either empty or exactly 4 alphabet characters.
    for (const std::string* code : {&codes.board, &codes.cpu, &codes.ram, &codes.disk, &codes.gpu}) {
        EXPECT_TRUE(code->empty() || (code->size() == 4 && std::all_of(code->begin(), code->end(), isAlphabet)))
            << *code;
    }
}

TEST(ThisMachine, AnchorsAreHashedWhenSerialsAreMasked) {
    // "sha256:" followed by the lower-case hex digest, 7 + 64 = 71 characters, the length checked
    // for masked anchors.
    EXPECT_EQ(components::anchorHash("abc"),
              "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string uuid, serial;
    components::smbiosIdentity(uuid, serial);
    for (bool mask : {false, true}) {
        JsonWriter w;
        w.BeginObject();
        components::WriteAnchors(w, mask);
        w.EndObject();
        JVal parsed;
        ASSERT_TRUE(parseJson(w.text, parsed)) << w.text;
        const JVal* anchors = parsed.Get("hw_anchors");
        // With no UUID, board serial or boot disk serial, nothing is written, not even an empty
        // hw_anchors member.
        if (uuid.empty() && serial.empty() && components::bootDiskSerial().empty()) {
            EXPECT_EQ(w.text, "{}");
            continue;
        }
        ASSERT_NE(anchors, nullptr) << w.text;
        for (const auto& m : anchors->members) {
            EXPECT_TRUE(m.name == "board_serial" || m.name == "boot_disk_serial" || m.name == "smbios_uuid") << m.name;
            if (mask) {
                EXPECT_EQ(m.value.text.size(), 71u) << m.value.text;
                EXPECT_EQ(m.value.text.rfind("sha256:", 0), 0u) << m.value.text;
            }
        }
        if (!uuid.empty()) {
            ASSERT_NE(anchors->Get("smbios_uuid"), nullptr);
            EXPECT_EQ(anchors->Get("smbios_uuid")->text, mask ? components::anchorHash(uuid) : uuid);
        }
    }
}

// --- Registry-driven values (HKEY_LOCAL_MACHINE redirected to a scratch key) -----------------------

TEST(Registry, DeviceIdFromTheRegistryElseTheFingerprint) {
    RedirectedMachineKey hklm;
    ASSERT_TRUE(hklm.ok());
    // Starts as "stale" so the test sees DeviceId overwrite it.
    std::string source = "stale";
    std::string id = components::DeviceId(source);
    std::string fingerprint = components::Fingerprint();
    EXPECT_EQ(id, fingerprint);
    EXPECT_EQ(source, fingerprint.empty() ? "" : "fingerprint");

    hklm.setText(kMakerKey, L"DeviceId", L" QN-DEVICE-42 ");
    // The registry value is returned untrimmed.
    EXPECT_EQ(components::DeviceId(source), " QN-DEVICE-42 ");  // as read
    EXPECT_EQ(source, "registry");

    // An empty value falls back to the fingerprint, as if no value were set.
    hklm.setText(kMakerKey, L"DeviceId", L"");
    EXPECT_EQ(components::DeviceId(source), fingerprint);
    EXPECT_EQ(source, fingerprint.empty() ? "" : "fingerprint");
}

TEST(Registry, StringValuesAreReadAsStored) {
    RedirectedMachineKey hklm;
    ASSERT_TRUE(hklm.ok());
    hklm.setText(kMakerKey, L"Plain", L"夸諾 PC");
    hklm.setText(kMakerKey, L"Expand", L"%SystemRoot%\\x", REG_EXPAND_SZ);
    DWORD number = 7;
    hklm.set(kMakerKey, L"Number", &number, sizeof number, REG_DWORD);
    const wchar_t twoNuls[] = L"ab\0\0";
    hklm.set(kMakerKey, L"TrailingNuls", twoNuls, sizeof twoNuls, REG_SZ);
    const wchar_t unterminated[] = {L'x', L'y'};
    hklm.set(kMakerKey, L"Unterminated", unterminated, sizeof unterminated, REG_SZ);
    hklm.set(kMakerKey, L"Empty", L"", 0, REG_SZ);

    // Values are read as stored. REG_EXPAND_SZ is not expanded, a DWORD gives "", trailing NULs
    // are dropped, and an unterminated string is read in full. A missing value gives "".
    const std::pair<const wchar_t*, const char*> cases[] = {
        {L"Plain", "夸諾 PC"},  {L"Expand", "%SystemRoot%\\x"}, {L"Number", ""}, {L"TrailingNuls", "ab"},
        {L"Unterminated", "xy"}, {L"Empty", ""},                  {L"Missing", ""},
    };
    for (const auto& [name, text] : cases)
        EXPECT_EQ(components::readRegString(HKEY_LOCAL_MACHINE, kMakerKey, name), text) << toUtf8(name);
    EXPECT_EQ(components::readRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Missing", L"Plain"), "");
}

TEST(Registry, FactoryCodesAndTheChangeMembers) {
    RedirectedMachineKey hklm;
    ASSERT_TRUE(hklm.ok());
    components::CodeSet current = components::ComponentCodes();
    std::string key = components::HardwareKey(current, "HW-JHHBJFPK6");

    // No value: both factory members are null; the key is computed for the identity given.
    EXPECT_EQ(components::FactoryCodes().version, "");
    JVal parsed;
    ASSERT_TRUE(parseJson(componentsJson("HW-JHHBJFPK6"), parsed));
    // Four members in a fixed order. With no factory value, the factory codes and the change are
    // both null.
    ASSERT_EQ(parsed.members.size(), 4u);
    EXPECT_EQ(parsed.members[0].name, "component_codes");
    EXPECT_EQ(parsed.members[1].name, "hardware_key");
    EXPECT_EQ(parsed.members[1].value.text, key);
    EXPECT_EQ(parsed.members[2].name, "factory_component_codes");
    EXPECT_EQ(parsed.members[2].value.type, 0);
    EXPECT_EQ(parsed.members[3].name, "component_change");
    EXPECT_EQ(parsed.members[3].value.type, 0);

    // Codes that differ from the current ones in every class the current set has.
    auto other = [](const std::string& code) { return code.empty() ? std::string() : std::string("ZZZZ"); };
    std::vector<std::string> changed;
    const std::string* classes[] = {&current.board, &current.cpu, &current.ram, &current.disk, &current.gpu};
    const char* names[] = {"board", "cpu", "ram", "disk", "gpu"};
    for (int i = 0; i < 5; ++i)
        if (!classes[i]->empty()) changed.push_back(names[i]);
    std::string differing = "cc1|" + other(current.board) + "|" + other(current.cpu) + "|" + other(current.ram) + "|" +
                            other(current.disk) + "|" + other(current.gpu);

    struct Case {
        const char* what;
        std::wstring value;
        const char* factoryJson;  // nullptr: null
        std::string changeJson;   // "null" for null
    };
    // The changed array is expected at the indentation componentsJson produces: six spaces inside
    // a member of a member.
    std::string changedJson = changed.empty() ? "null" : "[\n      \"" + joinWith(changed, "\",\n      \"") + "\"\n    ]";
    // The same thresholds as the Levels test: one or two changes are "some", three or more
    // "major".
    const char* level = changed.empty() ? "none" : changed.size() <= 2 ? "some" : "major";
    // Only exactly six pipe-separated parts with a non-empty version make a factory set, and
    // surrounding blanks are trimmed. Five or seven parts, or an empty version, give null for both
    // members.
    const Case cases[] = {
        {"six parts", L" cc1|WEHB|F9Q9|PH8Y|84HB|HE94 ",
         "{\n    \"cc_version\": \"cc1\",\n    \"board\": \"WEHB\",\n    \"cpu\": \"F9Q9\",\n    \"ram\": \"PH8Y\",\n"
         "    \"disk\": \"84HB\",\n    \"gpu\": \"HE94\"\n  }",
         ""},
        {"five parts", L"cc1|WEHB|F9Q9|PH8Y|84HB", nullptr, "null"},
        {"seven parts", L"cc1|WEHB|F9Q9|PH8Y|84HB|HE94|", nullptr, "null"},
        {"other version", L"cc2|WEHB||||",
         "{\n    \"cc_version\": \"cc2\",\n    \"board\": \"WEHB\"\n  }",
         "{\n    \"changed\": null,\n    \"level\": \"unknown\",\n    \"version_mismatch\": true\n  }"},
        {"four empty codes", L"cc1|||||", "{\n    \"cc_version\": \"cc1\"\n  }",
         "{\n    \"changed\": null,\n    \"level\": \"none\",\n    \"version_mismatch\": false\n  }"},
        {"empty version", L"|WEHB|F9Q9|PH8Y|84HB|HE94", nullptr, "null"},
        {"every present class differs", fromUtf8(differing), nullptr, ""},
    };
    for (const Case& c : cases) {
        hklm.setText(kMakerKey, L"FactoryComponentCodes", c.value);
        std::string text = componentsJson("HW-JHHBJFPK6");
        size_t at = text.find("\"factory_component_codes\": ");
        ASSERT_NE(at, std::string::npos) << c.what;
        std::string tail = text.substr(at);
        // The codes here depend on this machine, so only the changed list and the level are
        // checked.
        if (std::string(c.what) == "every present class differs") {
            EXPECT_NE(tail.find("\"changed\": " + changedJson + ",\n    \"level\": \"" + level + "\""), std::string::npos)
                << c.what << "\n" << tail;
            continue;
        }
        std::string factory = c.factoryJson ? c.factoryJson : "null";
        // The factory member must be followed directly by the change member, in that order.
        EXPECT_EQ(tail.rfind("\"factory_component_codes\": " + factory + ",\n  \"component_change\": ", 0), 0u)
            << c.what << "\n" << tail;
        if (!c.changeJson.empty()) {
            EXPECT_NE(tail.find("\"component_change\": " + c.changeJson + "\n}"), std::string::npos)
                << c.what << "\n" << tail;
        }
    }
    // A string of another type is no factory set.
    hklm.remove(kMakerKey, L"FactoryComponentCodes");
    DWORD number = 1;
    // A DWORD under the same name is not read as a factory set.
    hklm.set(kMakerKey, L"FactoryComponentCodes", &number, sizeof number, REG_DWORD);
    EXPECT_EQ(components::FactoryCodes().version, "");
}

TEST(Registry, ProcessorNameAndDisplayAdapters) {
    RedirectedMachineKey hklm;
    ASSERT_TRUE(hklm.ok());
    hklm.setText(L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"ProcessorNameString",
                 L"  Intel(R)   Core(TM) i7-8650U  ");
    // Only subkeys of exactly four digits are read. "Properties", "00003" and "12a4" are passed
    // over, and a subkey without MatchingDeviceId adds nothing.
    const std::pair<const wchar_t*, const wchar_t*> adapters[] = {
        {L"0000", L"pci\\ven_10de&dev_2684&subsys_147e10de&rev_a1"},
        {L"0001", L"PCI\\VEN_1002&DEV_73BF"},
        {L"0002", L"ROOT\\BasicDisplay"},
        {L"Properties", L"PCI\\VEN_FFFF&DEV_0001"},  // not a four-digit subkey
        {L"00003", L"PCI\\VEN_FFFF&DEV_0002"},
        {L"12a4", L"PCI\\VEN_FFFF&DEV_0003"},
        {L"0004", L"PCI\\VEN_8086&DEV_A780&SUBSYS_0"},
    };
    for (const auto& [subkey, id] : adapters) hklm.setText(kDisplayClass + L"\\" + subkey, L"MatchingDeviceId", id);
    hklm.setText(kDisplayClass + L"\\0005", L"DriverDesc", L"no matching id");

    std::vector<std::string> ids = components::gpuIds();
    // Sorted before comparing, so the order of registry enumeration does not matter.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"1002:73BF", "10DE:2684:147E10DE", "8086:A780:0"}));
    components::CodeSet codes = components::ComponentCodes();
    EXPECT_EQ(codes.gpu, components::componentCode("gpu", "1002:73BF|10DE:2684:147E10DE|8086:A780:0"));
    // The registry name is trimmed at its ends, but inner runs of spaces are kept.
    EXPECT_EQ(components::Names().cpu, "Intel(R)   Core(TM) i7-8650U");

    std::vector<uint8_t> table = components::readSmbiosTable();
    FakeIo noDrives;
    components::CodeTexts texts =
        components::codeTextsOf(table, "Intel(R)   Core(TM) i7-8650U", noDrives);
    EXPECT_EQ(codes.cpu, components::componentCode("cpu", texts.cpu));
    // The cpu code text upper-cases the name and collapses its inner spaces.
    EXPECT_EQ(texts.cpu.rfind("INTEL(R) CORE(TM) I7-8650U", 0), 0u) << texts.cpu;
}

TEST(Registry, NoDisplayClassKeyGivesNoGpuCode) {
    RedirectedMachineKey hklm;
    ASSERT_TRUE(hklm.ok());
    // With no display class key, no ids are found and there is no gpu code.
    EXPECT_TRUE(components::gpuIds().empty());
    EXPECT_EQ(components::ComponentCodes().gpu, "");
}
