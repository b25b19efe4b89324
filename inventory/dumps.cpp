/*
 * Finds the crash dumps in the Windows Minidump folder and MEMORY.DMP and decodes each one's
 * header into a Dump record. That record holds the architecture, bug check code and parameters,
 * crash time and exception fields. For 64-bit triage minidumps it also holds the loaded drivers,
 * which of them appear on the saved stack, and a likely culprit. CollectWith lists the folder
 * through the lister it is given, parses every dump with one reused buffer and orders them newest
 * first by file time. It can then call AddDriverVersions, which maps the image paths of stack
 * drivers to files on this PC and fetches their version texts in one PowerShell run. WriteJson and
 * WriteBugchecks serialize the finished Scan.
 */
#include "inventory/dumps.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "foundation/handles.h"
#include "foundation/json.h"
#include "foundation/lang.h"
#include "foundation/ps.h"
#include "foundation/text.h"

namespace dumps {

namespace {

constexpr uint64_t kWholeReadLimit = 16u << 20;  // a larger file (a full memory dump) gives only its head
// A file larger than kWholeReadLimit is read only this far. That is below kHeader64Full, so
// ParseHeader on such a head stops after the basic fields and never reads crash time or triage
// data.
constexpr size_t kHeadBytes = 8192;
// ReadFile takes a DWORD count, so the whole read is issued in pieces of at most this size.
constexpr size_t kReadPiece = 1u << 20;
// parseDump reports a header read failure only when fewer bytes than this arrived.
constexpr size_t kShortHeader = 128;
// kindBySize labels a PAGE dump above this size a full dump; at exactly 64 MiB it is still a
// kernel minidump.
constexpr uint64_t kFullDumpAbove = 64u << 20;
// A header system time at or below this value is treated as unset, and no crash time is written.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;
// FILETIME counts 100-nanosecond ticks, so this many ticks make one second.
constexpr uint64_t kFileTimeSecond = 10000000;
// Driver bases and stack values below this are not taken as kernel addresses.
constexpr uint64_t kKernelAddress = 0xFFFF000000000000ull;

// Kernel dump header layout.
constexpr size_t kHeader64Min = 96;
constexpr size_t kHeader32Min = 76;
// A read shorter than this covers only the basic header, so ParseHeader skips the crash time,
// exception fields and triage data.
constexpr size_t kHeader64Full = 0x2060;  // through the triage header
constexpr uint32_t kMachineArm64 = 0xAA64;  // the machine word at 0x30 of a 64-bit header
// parseTriage reads every triage field at a fixed offset from here.
constexpr uint64_t kTriageHeader = 0x2000;
// When the 32-bit word at 0xF98 equals this, ParseHeader walks the triage data.
constexpr uint32_t kTriageDumpType = 4;

// Triage data limits.
constexpr uint32_t kMaxDrivers = 2000;
// An entry must be readable this far: the name offset at 0, the base at 56, the size at 72 and the
// 4-byte link time at 136, which ends at 140.
constexpr uint64_t kDriverEntryRead = 140;
constexpr uint32_t kMaxImageSize = 0x10000000;
constexpr uint32_t kMaxPoolChars = 512;
constexpr uint32_t kLinkTimeAfter = 631152000;   // 1990-01-01 00:00:00 UTC
constexpr uint32_t kLinkTimeBefore = 2051222400;  // 2035-01-01 00:00:00 UTC
// Seconds from the FILETIME origin to the Unix epoch; adding them to a link time and multiplying
// by kFileTimeSecond gives a FILETIME.
constexpr uint64_t kUnixToFileTimeSeconds = 11644473600ull;
// Candidate sizes of one driver entry, tried in this order; the first that fits the name pool
// wins.
constexpr uint32_t kStrides[] = {168, 176, 160, 152, 144, 192};
// isCoreModule compares a lowercased driver name with these; a hit here becomes the culprit only
// when no other driver is on the stack.
const char* const kCoreModules[] = {"ntoskrnl.exe", "ntkrnlmp.exe", "ntkrnlpa.exe", "ntkrpamp.exe",
                                    "hal.dll",      "kdcom.dll",    "kd.dll"};

// Seconds that ps::Run may take for the version lookup.
constexpr int kVersionLimitSeconds = 20;

// Bounds-checked little-endian reads over the bytes read from a dump; offsets and sizes are 64-bit so
// that no sum of an untrusted offset and a length can wrap.
struct Bytes {
    // The bytes actually read, which may be only the file's head; n is their count.
    const uint8_t* data;
    size_t n;

    // offset <= n is checked first, so n - offset cannot underflow and no addition can overflow;
    // e.g. n=100, offset=98, size=4 gives 4 <= 2, false.
    bool has(uint64_t offset, uint64_t size) const { return offset <= n && size <= n - offset; }
    bool u32(uint64_t offset, uint32_t& out) const {
        if (!has(offset, 4)) return false;
        // memcpy reads an unaligned field without an aligned load; the bytes are taken in host
        // order.
        std::memcpy(&out, data + offset, 4);
        return true;
    }
    bool u64(uint64_t offset, uint64_t& out) const {
        if (!has(offset, 8)) return false;
        std::memcpy(&out, data + offset, 8);
        return true;
    }
    // A field out of range reads as 0, so callers cannot tell a missing field from a zero one and
    // guard on zero instead.
    uint32_t u32or0(uint64_t offset) const {
        uint32_t v = 0;
        return u32(offset, v) ? v : 0;
    }
    uint64_t u64or0(uint64_t offset) const {
        uint64_t v = 0;
        return u64(offset, v) ? v : 0;
    }
};

std::wstring windowsDir() {
    wchar_t buffer[260];
    // The return value is the length copied, 0 when the variable is absent, or the needed size
    // when the buffer is too small.
    DWORD n = GetEnvironmentVariableW(L"SystemRoot", buffer, 260);
    // Either failure case falls back to the default folder; otherwise exactly the n copied
    // characters are kept.
    std::wstring dir = n == 0 || n >= 260 ? std::wstring(L"C:\\Windows") : std::wstring(buffer, n);
    // A drive root such as C:\ keeps its separator.
    while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    return dir;
}

std::string hex32(uint32_t value) {
    char text[16];
    // Zero-padded to eight upper-case digits; e.g. 0x1E becomes "0x0000001E".
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string hex64(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(value));
    return text;
}

std::string localTimeText(uint64_t fileTime) {
    // Drops the sub-second ticks first, so the text always shows whole seconds.
    uint64_t whole = fileTime / kFileTimeSecond * kFileTimeSecond;
    FILETIME utc{static_cast<DWORD>(whole), static_cast<DWORD>(whole >> 32)};
    SYSTEMTIME utcFields, local;
    // On a failed conversion the text is empty, which the JSON writers then omit.
    if (!FileTimeToSystemTime(&utc, &utcFields) || !SystemTimeToTzSpecificLocalTime(nullptr, &utcFields, &local))
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.wYear, local.wMonth, local.wDay,
                  local.wHour, local.wMinute, local.wSecond);
    return text;
}

std::string kindBySize(uint64_t fileSize) { return fileSize > kFullDumpAbove ? "full-dump" : "kernel-minidump"; }

const char* bugCheckNameOf(uint32_t code) {
    // Linear search of the BugCheckNames table; an unknown code yields nullptr.
    for (const BugCheck& row : BugCheckNames())
        if (row.code == code) return row.name;
    return nullptr;
}

void setBugCheck(uint32_t code, Dump& dump) {
    dump.bugCheckCode = hex32(code);
    // An unknown code still gets its hex text, but bugCheckName stays empty.
    if (const char* name = bugCheckNameOf(code)) dump.bugCheckName = name;
}

std::string baseName(const std::string& path) {
    // Both separators count; a path with none is its own base name.
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A counted UTF-16LE text of the string pool; empty when it does not fit the bytes or the count is off.
std::string poolString(const Bytes& bytes, uint64_t offset) {
    uint32_t count = 0;
    // count is in UTF-16 units after a 4-byte prefix; e.g. count 12 needs 4+24 bytes from offset,
    // and counts of 0 or above 512 are refused.
    if (!bytes.u32(offset, count) || count < 1 || count > kMaxPoolChars || !bytes.has(offset + 4, 2ull * count))
        return {};
    std::wstring units(count, L'\0');
    // This copy fills the wstring's storage directly, which relies on wchar_t being 2 bytes as on
    // Windows.
    std::memcpy(units.data(), bytes.data + offset + 4, 2ull * count);
    std::string text = toUtf8(units);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

bool isCoreModule(const std::string& name) {
    std::string lower = toLowerAscii(name);
    for (const char* core : kCoreModules)
        if (lower == core) return true;
    return false;
}

// Checks only where the string starts; poolString later checks that its whole length fits the
// bytes.
bool inPool(uint32_t offset, uint64_t poolStart, uint64_t poolEnd, size_t n) {
    return offset >= poolStart && offset < poolEnd && offset < n;
}

// The address space cut at every image's first byte and at the byte after its last, each piece naming
// the first driver in list order whose image covers it (-1: none), so that a stack value finds its
// driver by one binary search.
struct ImageMap {
    std::vector<uint64_t> starts;  // ascending; a piece runs up to the next start
    std::vector<int> owners;
};

ImageMap mapImages(const std::vector<Driver>& drivers) {
    // A begin or end boundary of one driver's image, tagged with the driver's list index.
    struct Edge {
        uint64_t at;
        bool begins;
        int index;
    };
    std::vector<Edge> edges;
    for (size_t i = 0; i < drivers.size(); ++i) {
        const Driver& d = drivers[i];
        int index = static_cast<int>(i);
        edges.push_back({d.baseValue, true, index});
        // An image that reaches the top of the address space has no byte after it.
        if (d.size <= ~uint64_t{0} - d.baseValue) edges.push_back({d.baseValue + d.size, false, index});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
    ImageMap map;
    // An ordered set, so begin() is the lowest index, which is the first covering driver in list
    // order.
    std::set<int> covering;
    for (size_t k = 0; k < edges.size();) {
        uint64_t at = edges[k].at;
        // All edges at one address are applied before the owner is read, so an image ending where
        // another begins hands over without a gap piece.
        for (; k < edges.size() && edges[k].at == at; ++k) {
            if (edges[k].begins) covering.insert(edges[k].index);
            else covering.erase(edges[k].index);
        }
        int owner = covering.empty() ? -1 : *covering.begin();
        // A piece with the same owner as the one before is merged into it; e.g. A=[100,200) and
        // B=[150,300) give starts 100,200,300 and owners 0,1,-1.
        if (!map.owners.empty() && map.owners.back() == owner) continue;
        map.starts.push_back(at);
        map.owners.push_back(owner);
    }
    return map;
}

int imageAt(const ImageMap& map, uint64_t value) {
    // The last start not above value opens the piece holding it; with the starts above, 250 gives
    // owner 1 and 50 lies before every start, giving -1.
    auto after = std::upper_bound(map.starts.begin(), map.starts.end(), value);
    return after == map.starts.begin() ? -1 : map.owners[after - map.starts.begin() - 1];
}

// The loaded drivers, the stack and the culprit of a kernel minidump's triage data. Any check that fails
// ends the walk quietly.
void parseTriage(const Bytes& bytes, Dump& dump) {
    // Each field reads as 0 when the bytes end early, and the checks below then reject it.
    uint32_t stackOff = bytes.u32or0(kTriageHeader + 0x28);
    uint32_t stackSize = bytes.u32or0(kTriageHeader + 0x2C);
    uint32_t listOff = bytes.u32or0(kTriageHeader + 0x30);
    uint32_t count = bytes.u32or0(kTriageHeader + 0x34);
    uint64_t poolStart = bytes.u32or0(kTriageHeader + 0x38);
    // Summed in 64 bits, so a large pool size cannot wrap.
    uint64_t poolEnd = poolStart + bytes.u32or0(kTriageHeader + 0x3C);
    if (count < 1 || count > kMaxDrivers || listOff == 0 || listOff >= bytes.n) return;
    if (poolStart >= poolEnd || poolStart >= bytes.n) return;

    // The entry size differs between Windows versions: take the first stride that puts nine in ten names
    // into the string pool.
    uint64_t need = uint64_t{count} * 9 / 10;
    // For example, with count 25, need is 22 names inside the pool.
    uint32_t stride = 0;
    for (uint32_t candidate : kStrides) {
        uint64_t hits = 0;
        for (uint64_t j = 0; j < count; ++j) {
            uint32_t nameOff = 0;
            // An entry past the read bytes ends this stride's count; the hits found so far still
            // decide.
            if (!bytes.u32(listOff + j * candidate, nameOff)) break;
            if (inPool(nameOff, poolStart, poolEnd, bytes.n)) ++hits;
        }
        if (hits >= need) {
            stride = candidate;
            break;
        }
    }
    // No stride fit, so the dump gets no drivers and no culprit.
    if (stride == 0) return;

    std::vector<Driver> drivers;
    for (uint64_t j = 0; j < count; ++j) {
        uint64_t entry = listOff + j * stride;
        // break, not continue: every later entry lies further on and cannot fit either.
        if (!bytes.has(entry, kDriverEntryRead)) break;
        uint32_t nameOff = bytes.u32or0(entry);
        if (!inPool(nameOff, poolStart, poolEnd, bytes.n)) continue;
        std::string path = poolString(bytes, nameOff);
        if (path.empty()) continue;
        uint64_t base = bytes.u64or0(entry + 56);
        uint32_t size = bytes.u32or0(entry + 72);
        // Entries whose base is below the kernel range, or whose size is zero or too large, are
        // skipped as implausible.
        if (base < kKernelAddress || size < 1 || size > kMaxImageSize) continue;
        Driver driver;
        driver.name = baseName(path);
        driver.path = path;
        driver.base = hex64(base);
        driver.size = size;
        driver.baseValue = base;
        uint32_t linkTime = bytes.u32or0(entry + 136);
        if (linkTime > kLinkTimeAfter && linkTime < kLinkTimeBefore)
            driver.timestamp = localTimeText((linkTime + kUnixToFileTimeSeconds) * 10000000).substr(0, 10);
        drivers.push_back(std::move(driver));
    }
    if (drivers.empty()) return;

    // A stack value inside a driver's image puts it on the stack; the first driver hit that is not part of
    // the kernel itself is the likely culprit, else the first kernel hit.
    uint64_t stackEnd = uint64_t{stackOff} + stackSize;
    // The stack end is computed in 64 bits so that stackOff + stackSize cannot wrap.
    const Driver* culprit = nullptr;
    const Driver* core = nullptr;
    uint64_t culpritValue = 0, coreValue = 0;
    // The stack must lie within the read bytes and hold at least one 8-byte value.
    if (stackOff != 0 && stackSize != 0 && stackEnd <= bytes.n && uint64_t{stackOff} + 8 <= stackEnd) {
        ImageMap images = mapImages(drivers);
        // Walking stops at the stack's end or after kMaxStackBytes, whichever comes first.
        uint64_t walkEnd = std::min(stackEnd, stackOff + kMaxStackBytes);
        // Values are taken every 8 bytes counted from stackOff.
        for (uint64_t at = stackOff; at + 8 <= walkEnd; at += 8) {
            uint64_t value = bytes.u64or0(at);
            if (value < kKernelAddress) continue;
            int index = imageAt(images, value);
            if (index < 0) continue;
            Driver* hit = &drivers[index];
            // Every driver hit is marked, not just the first; AddDriverVersions later looks up
            // only marked drivers.
            hit->inStack = true;
            // Only the first hit of each kind is kept, together with the stack value that found
            // it.
            if (isCoreModule(hit->name)) {
                if (!core) {
                    core = hit;
                    coreValue = value;
                }
            } else if (!culprit) {
                culprit = hit;
                culpritValue = value;
            }
        }
    }
    if (!culprit) {
        culprit = core;
        culpritValue = coreValue;
    }
    if (culprit) {
        dump.causedBy = culprit->name;
        dump.causedByAddr = hex64(culpritValue);
    }
    // culprit points into drivers, so its name and address were copied out before the vector moves
    // into dump.
    dump.drivers = std::move(drivers);
}

Dump parseDump(const std::wstring& path, uint64_t fileSize, uint64_t lastWrite, std::vector<uint8_t>& buffer) {
    Dump dump;
    // These fields are set before opening, so even a failed dump reports its path, size and time.
    dump.path = toUtf8(path);
    dump.sizeBytes = fileSize;
    dump.modTime = localTimeText(lastWrite);

    // The share flags let the open succeed while other processes hold the file for writing or
    // deletion.
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        DWORD code = GetLastError();
        // Access denied gets a localized message; any other error gets "open <path>: " with the
        // system text.
        dump.error = code == ERROR_ACCESS_DENIED ? toUtf8(tr("存取被拒（需要系統管理員權限）"))
                                                 : "open " + dump.path + ": " + winErrorText(code);
        return dump;
    }
    // A file up to kWholeReadLimit is read whole; a larger one only its first kHeadBytes.
    size_t wanted = fileSize <= kWholeReadLimit ? static_cast<size_t>(fileSize) : kHeadBytes;
    // The caller's buffer is reused across dumps and resized here for each one.
    buffer.resize(wanted);
    size_t got = 0;
    while (got < wanted) {
        DWORD piece = static_cast<DWORD>(std::min(wanted - got, kReadPiece));
        DWORD read = 0;
        // A failed read or a zero-byte read (end of file) stops the loop; got counts only bytes
        // actually read.
        if (!ReadFile(file.get(), buffer.data() + got, piece, &read, nullptr) || read == 0) break;
        got += read;
    }
    // The handle is closed before parsing, as parsing needs only the buffer.
    file.reset();

    // An empty file has no header either, though nothing was missing from what its size promised.
    if (got < kShortHeader && (got < wanted || got == 0)) {
        // E.g. a 50-byte file read in full goes on to ParseHeader, while 50 bytes read from a
        // 1000-byte file is "unexpected EOF".
        dump.error = toUtf8(trf("讀取檔頭失敗: %s", {got == 0 ? L"EOF" : L"unexpected EOF"}));
        return dump;
    }
    // got, not wanted, bounds the parse, so a short read is never parsed past its end.
    ParseHeader(buffer.data(), got, fileSize, dump);
    return dump;
}

// Returns 0 or the Win32 error of the first lookup; the "." and ".." entries come back as
// directories for callers to drop.
uint32_t listFolder(const std::wstring& pattern, std::vector<ListedFile>& out) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return GetLastError();
    do {
        ListedFile file;
        file.name = data.cFileName;
        file.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The two 32-bit halves are joined into one 64-bit value.
        file.size = uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
        file.lastWrite = uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 | data.ftLastWriteTime.dwLowDateTime;
        out.push_back(std::move(file));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return 0;
}

bool isDumpName(const std::wstring& name) {
    size_t dot = name.rfind(L'.');
    // Compared exactly, with case, against the text from the last dot; e.g. "a.b.dmp" matches and
    // "a.dmp.txt" does not.
    return dot != std::wstring::npos && name.compare(dot, std::wstring::npos, L".dmp") == 0;
}

// ---- Driver versions ----

// Contains a character below U+0020: such a name is no path this program would look up.
bool hasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool equalsNoCase(const std::string& a, const char* b) {
    // Only ASCII letters are folded; other bytes, including UTF-8 sequences, must match exactly.
    size_t length = std::strlen(b);
    if (a.size() != length) return false;
    for (size_t i = 0; i < length; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool isUnicodeSpace(wchar_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trimUnicode(const std::string& text) {
    // Trimming works on UTF-16 units so that the non-ASCII spaces above are recognized.
    std::wstring wide = fromUtf8(text);
    size_t begin = 0, end = wide.size();
    while (begin < end && isUnicodeSpace(wide[begin])) ++begin;
    while (end > begin && isUnicodeSpace(wide[end - 1])) --end;
    return toUtf8(wide.substr(begin, end - begin));
}

struct VersionTexts {
    // name is the key as it came back in the answer: the path the script was given, perhaps with
    // its case changed.
    std::string name;
    std::string description, company, version;
};

// The answer's records by path; false when any value has a type the script never writes.
bool readVersionAnswer(const JVal& root, std::vector<VersionTexts>& records) {
    // Within a record, field names match "d", "c" and "v" ignoring case; other fields are skipped,
    // and a null value leaves the text empty.
    for (const JVal::Member& member : root.members) {
        VersionTexts texts;
        texts.name = member.name;
        if (member.value.type == JVal::kObject) {
            for (const JVal::Member& field : member.value.members) {
                std::string* target = equalsNoCase(field.name, "d")   ? &texts.description
                                      : equalsNoCase(field.name, "c") ? &texts.company
                                      : equalsNoCase(field.name, "v") ? &texts.version
                                                                      : nullptr;
                if (!target) continue;
                if (field.value.type == JVal::kString) *target = field.value.text;
                else if (field.value.type != JVal::kNull) return false;
            }
        } else if (member.value.type != JVal::kNull) {
            return false;
        }
        // A repeated name replaces the earlier record, so the last one wins.
        auto same = std::find_if(records.begin(), records.end(),
                                 [&](const VersionTexts& r) { return r.name == texts.name; });
        if (same != records.end()) *same = std::move(texts);
        else records.push_back(std::move(texts));
    }
    return true;
}

// The file on this PC that a dump's image path names, as text, not yet looked up; empty for a path
// that must never be looked up (a control character, a share or a device).
std::string driverCandidate(const std::string& imagePath, const std::string& windows) {
    // A dump is outside input: this elevated process must not be sent to a share or a device by it.
    if (hasControlCharacter(imagePath)) return {};
    // Prefixes are matched on a lowercased copy, but the slices are cut from the original text.
    std::string lower = toLowerAscii(imagePath);
    std::string candidate;
    // The 12-character "\systemroot\" prefix is replaced by the Windows folder; e.g.
    // "\SystemRoot\system32\drivers\x.sys" becomes "C:\Windows\system32\drivers\x.sys".
    if (lower.rfind("\\systemroot\\", 0) == 0) candidate = NormalizePath({windows, imagePath.substr(12)});
    else if (lower.rfind("\\??\\", 0) == 0) candidate = imagePath.substr(4);
    else if (imagePath.find(':') == std::string::npos)
        candidate = NormalizePath({windows, "System32", "drivers", baseName(imagePath)});
    else candidate = imagePath;
    // A result that starts with two separators, such as "\\server\share" or "\\.\name", is
    // refused.
    if (candidate.size() >= 2 && isSeparator(candidate[0]) && isSeparator(candidate[1])) return {};
    return candidate;
}

bool isExistingFile(const std::string& path) {
    DWORD attributes = GetFileAttributesW(fromUtf8(path).c_str());
    // A directory is not accepted as a driver file.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void pushSegment(std::vector<std::string>& stack, const std::string& piece, bool rooted) {
    // Empty and "." segments vanish, so doubled separators collapse.
    if (piece.empty() || piece == ".") return;
    if (piece == "..") {
        // A rooted path drops ".." at its root, while a relative one keeps leading ".."; e.g.
        // "\a\..\..\b" gives "\b" but "a\..\..\b" gives "..\b".
        if (!stack.empty() && stack.back() != "..") stack.pop_back();
        else if (!rooted) stack.push_back(piece);
        return;
    }
    stack.push_back(piece);
}

}  // namespace

// ---- Scan ----

std::string EntryTime(const Dump& dump) { return dump.crashTime.empty() ? dump.modTime : dump.crashTime; }

void ParseHeader(const uint8_t* data, size_t n, uint64_t fileSize, Dump& dump) {
    Bytes bytes{data, n};
    // Eight bytes are the least needed to compare a signature.
    if (n < 8) return;
    // "PAGE" followed by "DU64" marks a 64-bit kernel dump, and by "DUMP" a 32-bit one; "MDMP"
    // marks a user-mode minidump.
    bool page = std::memcmp(data, "PAGE", 4) == 0;
    if (page && std::memcmp(data + 4, "DU64", 4) == 0) {
        if (n < kHeader64Min) return;
        dump.arch = bytes.u32or0(0x30) == kMachineArm64 ? "arm64" : "x64";
        setBugCheck(bytes.u32or0(0x38), dump);
        // The four bug check parameters are 64-bit words at 0x40, 0x48, 0x50 and 0x58.
        for (uint64_t at = 0x40; at <= 0x58; at += 8) dump.params.push_back(hex64(bytes.u64or0(at)));
        dump.kind = kindBySize(fileSize);
        dump.processors = bytes.u32or0(0x34);
        // The words at 0x08 and 0x0C are joined with a dot.
        dump.osBuild = std::to_string(bytes.u32or0(0x08)) + "." + std::to_string(bytes.u32or0(0x0C));
        if (n < kHeader64Full) return;
        uint64_t systemTime = bytes.u64or0(0xFA8);
        // Exception code and address are recorded only when non-zero.
        if (systemTime > kUnixEpochFileTime) dump.crashTime = localTimeText(systemTime);
        if (uint32_t code = bytes.u32or0(0xF00)) dump.exceptionCode = hex32(code);
        if (uint64_t address = bytes.u64or0(0xF10)) dump.crashAddress = hex64(address);
        if (bytes.u32or0(0xF98) == kTriageDumpType) parseTriage(bytes, dump);
    } else if (page && std::memcmp(data + 4, "DUMP", 4) == 0) {
        if (n < kHeader32Min) return;
        dump.arch = "x86";
        setBugCheck(bytes.u32or0(0x28), dump);
        // In a 32-bit header the four parameters are 32-bit words from 0x2C to 0x38; no crash time
        // or triage data is read.
        for (uint64_t at = 0x2C; at <= 0x38; at += 4) dump.params.push_back(hex32(bytes.u32or0(at)));
        dump.kind = kindBySize(fileSize);
    } else if (std::memcmp(data, "MDMP", 4) == 0) {
        // A user-mode minidump gets only its kind, and an unknown signature leaves even that
        // empty.
        dump.kind = "user-minidump";
    }
}

// The lister is passed in so that the folder listing can be replaced; Collect passes listFolder.
Scan CollectWith(bool withDriverVersions, const Lister& list) {
    Scan scan;
    std::wstring windows = windowsDir();
    std::wstring minidump = windows + L"\\Minidump";
    std::vector<uint8_t> buffer;
    std::vector<uint64_t> seconds;  // of each dump's modification time, in the order of scan.dumps

    std::vector<ListedFile> listed;
    uint32_t error = list(minidump + L"\\*", listed);
    // Access denied sets only needsAdmin; no scanError text is written.
    if (error == ERROR_ACCESS_DENIED) {
        scan.needsAdmin = true;
    } else if (error != 0 && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        scan.scanError = "open " + toUtf8(minidump) + ": " + winErrorText(error);
    } else if (error == 0) {
        struct Entry {
            std::string name;
            const ListedFile* file;
        };
        std::vector<Entry> entries;
        for (const ListedFile& file : listed)
            if (!file.directory && isDumpName(file.name)) entries.push_back({toUtf8(file.name), &file});
        // Names are sorted as UTF-8 text, which sets the order the exchange pass starts from.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        for (const Entry& e : entries) {
            // One buffer serves every dump, so its capacity grows to the largest read.
            scan.dumps.push_back(parseDump(minidump + L"\\" + e.file->name, e.file->size, e.file->lastWrite, buffer));
            // Times are cut to whole seconds, so two writes within one second count as equal.
            seconds.push_back(e.file->lastWrite / kFileTimeSecond);
        }
    }

    std::wstring memoryDump = windows + L"\\MEMORY.DMP";
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    // MEMORY.DMP is added only when its attributes can be read; otherwise it is skipped without an
    // error.
    if (GetFileAttributesExW(memoryDump.c_str(), GetFileExInfoStandard, &attributes)) {
        uint64_t size = uint64_t{attributes.nFileSizeHigh} << 32 | attributes.nFileSizeLow;
        uint64_t lastWrite =
            uint64_t{attributes.ftLastWriteTime.dwHighDateTime} << 32 | attributes.ftLastWriteTime.dwLowDateTime;
        scan.dumps.push_back(parseDump(memoryDump, size, lastWrite, buffer));
        seconds.push_back(lastWrite / kFileTimeSecond);
    }

    // Newest first by an exchange pass, which fixes the order of dumps with equal times. The file times
    // decide, not the local texts: an hour is repeated when daylight saving time ends.
    auto& dumps = scan.dumps;
    // E.g. seconds [5,9,7] become [9,5,7] at i=0 and then [9,7,5] at i=1.
    for (size_t i = 0; i < dumps.size(); ++i)
        for (size_t j = i + 1; j < dumps.size(); ++j)
            if (seconds[j] > seconds[i]) {
                std::swap(dumps[i], dumps[j]);
                std::swap(seconds[i], seconds[j]);
            }

    // Versions are added after sorting, so each driver's pointer is taken into the final order.
    if (withDriverVersions) AddDriverVersions(scan);
    // WriteBugchecks reads this flag to tell a scan that never ran from one that found nothing.
    scan.scanned = true;
    return scan;
}

Scan Collect(bool withDriverVersions) { return CollectWith(withDriverVersions, listFolder); }

// ---- JSON ----

void WriteJson(JsonWriter& json, const Scan& scan) {
    // Empty strings are left out rather than written as "".
    auto optional = [&json](const char* key, const std::string& value) {
        if (!value.empty()) json.Key(key).String(value);
    };
    json.BeginObject().Key("dumps").BeginArray();
    for (const Dump& d : scan.dumps) {
        json.BeginObject();
        json.Key("path").String(d.path);
        // path, sizeBytes, modTime and kind are always written, even when a text is empty.
        json.Key("sizeBytes").Int(static_cast<int64_t>(d.sizeBytes));
        json.Key("modTime").String(d.modTime);
        json.Key("kind").String(d.kind);
        optional("arch", d.arch);
        optional("bugCheckCode", d.bugCheckCode);
        optional("bugCheckName", d.bugCheckName);
        if (!d.params.empty()) {
            json.Key("params").BeginArray();
            for (const std::string& p : d.params) json.String(p);
            json.EndArray();
        }
        optional("error", d.error);
        optional("crashTime", d.crashTime);
        optional("exceptionCode", d.exceptionCode);
        optional("crashAddress", d.crashAddress);
        optional("causedBy", d.causedBy);
        optional("causedByAddr", d.causedByAddr);
        // A processor count of zero means the header lacked it, so the key is omitted.
        if (d.processors != 0) json.Key("processors").UInt(d.processors);
        optional("osBuild", d.osBuild);
        if (!d.drivers.empty()) {
            json.Key("drivers").BeginArray();
            for (const Driver& v : d.drivers) {
                json.BeginObject();
                json.Key("name").String(v.name);
                json.Key("path").String(v.path);
                json.Key("base").String(v.base);
                json.Key("size").UInt(v.size);
                optional("timestamp", v.timestamp);
                json.Key("inStack").Bool(v.inStack);
                optional("description", v.description);
                optional("company", v.company);
                optional("version", v.version);
                json.EndObject();
            }
            json.EndArray();
        }
        json.EndObject();
    }
    json.EndArray();
    json.Key("needsAdmin").Bool(scan.needsAdmin);
    optional("scanError", scan.scanError);
    json.EndObject();
}

void WriteBugchecks(JsonWriter& json, const Scan& scan) {
    // null means no data could be had: no scan ran, or it found no dumps and needed admin or
    // failed. An empty array means nothing was found.
    if (!scan.scanned || (scan.dumps.empty() && (scan.needsAdmin || !scan.scanError.empty()))) {
        json.Null();
        return;
    }
    json.BeginArray();
    for (const Dump& d : scan.dumps) {
        // Dumps without a bug check, such as user-mode minidumps, are left out.
        if (d.bugCheckCode.empty() && d.bugCheckName.empty()) continue;
        json.BeginObject();
        std::string time = EntryTime(d);
        if (!time.empty()) json.Key("time").String(time);
        if (!d.bugCheckCode.empty()) json.Key("code").String(d.bugCheckCode);
        if (!d.bugCheckName.empty()) json.Key("name").String(d.bugCheckName);
        if (!d.params.empty()) {
            json.Key("params").BeginArray();
            for (const std::string& p : d.params) json.String(p);
            json.EndArray();
        }
        // The reference is built from the file's base name under "dumps/".
        json.Key("dump_ref").String("dumps/" + baseName(d.path));
        json.EndObject();
    }
    json.EndArray();
}

// ---- Driver paths and versions ----

std::string NormalizePath(const std::vector<std::string>& segments) {
    // Empty segments are dropped before joining, so no doubled separator comes from them.
    std::vector<std::string> present;
    for (const std::string& s : segments)
        if (!s.empty()) present.push_back(s);
    std::string joined = joinWith(present, "\\");

    std::string drive;
    size_t restAt = 0;
    // A second character ':' splits off a drive such as "C:"; rooted then means the rest starts
    // with a separator.
    if (joined.size() >= 2 && joined[1] == ':') {
        drive = joined.substr(0, 2);
        restAt = 2;
    }
    bool rooted = restAt < joined.size() && isSeparator(joined[restAt]);

    std::vector<std::string> stack;
    size_t from = restAt;
    // The loop runs to joined.size() inclusive, so the last segment is pushed too.
    for (size_t i = restAt; i <= joined.size(); ++i) {
        if (i < joined.size() && !isSeparator(joined[i])) continue;
        pushSegment(stack, joined.substr(from, i - from), rooted);
        from = i + 1;
    }
    // Output always uses backslashes; e.g. {"C:\Windows", "..\x"} gives "C:\x", and nothing at all
    // gives ".".
    std::string out = drive + (rooted ? "\\" : "") + joinWith(stack, "\\");
    return out.empty() ? "." : out;
}

std::string ResolveDriverPath(const std::string& imagePath) {
    std::string candidate = driverCandidate(imagePath, toUtf8(windowsDir()));
    // Empty when the path is refused or names no existing file.
    return !candidate.empty() && isExistingFile(candidate) ? candidate : std::string();
}

void AddDriverVersions(Scan& scan) {
    // The cheap step first: the file each stack driver names, as text, once per distinct text. Only the
    // candidates the script still has room for are looked up on disk, in the order they are found.
    struct Wanted {
        // Points into a dump's drivers vector, which is not resized again here, so the pointer
        // stays valid until the answers are written.
        Driver* driver;
        size_t candidate;  // index into `candidates`
    };
    std::vector<std::string> candidates;
    std::unordered_map<std::string, size_t> candidateOf;  // by candidate text
    std::unordered_map<std::string, size_t> imageOf;      // by image path, the same index; npos: none
    std::vector<Wanted> wanted;
    const std::string windows = toUtf8(windowsDir());
    for (Dump& dump : scan.dumps) {
        for (Driver& driver : dump.drivers) {
            if (!driver.inStack) continue;
            // Each image path is mapped once; a refused path is cached as npos, so it is not tried
            // again.
            auto image = imageOf.find(driver.path);
            if (image == imageOf.end()) {
                std::string candidate = driverCandidate(driver.path, windows);
                size_t index = std::string::npos;
                if (!candidate.empty()) {
                    // try_emplace returns the existing index for a known text, so two image paths
                    // naming one file share one candidate and one lookup.
                    auto known = candidateOf.try_emplace(std::move(candidate), candidates.size());
                    if (known.second) candidates.push_back(known.first->first);
                    index = known.first->second;
                }
                image = imageOf.emplace(driver.path, index).first;
            }
            if (image->second != std::string::npos) wanted.push_back({&driver, image->second});
        }
    }
    if (candidates.empty()) return;

    // One PowerShell run for every file; the script goes on one command line, so paths are added only
    // while that line stays within the system's limit. A candidate is looked up on disk only while the
    // lines of every candidate looked up so far, its own included, would fit: that bounds the lookups of
    // a crafted dump, and when all candidates fit, every file that exists is asked for.
    const char* header = ps::FindScript("psHeader", nullptr);
    const std::string footer = "$out | ConvertTo-Json -Compress";
    std::string script = std::string(header ? header : "") + "$out=@{}\n";
    // lookedUp gets the line of every candidate considered, existing or not, while script gets
    // only those of existing files.
    std::string lookedUp = script;
    std::vector<bool> asked(candidates.size(), false);
    size_t askedCount = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::string& path = candidates[i];
        // Doubling single quotes keeps a path with ' inside one quoted PowerShell literal.
        std::string q = ps::DoubleSingleQuotes(path);
        std::string line = "$fi=Get-Item -LiteralPath '" + q + "' -ErrorAction SilentlyContinue; " +
                           "if($fi){$v=$fi.VersionInfo; $out['" + q +
                           "']=@{d=$v.FileDescription;c=$v.CompanyName;v=$v.FileVersion}}\n";
        // The first candidate that no longer fits ends the loop; later ones are not tried, even if
        // their lines are shorter.
        if (ps::CommandLineLength(lookedUp + line + footer) + 1 > ps::kCommandLineLimit) break;
        lookedUp += line;
        if (!isExistingFile(path)) continue;
        script += line;
        asked[i] = true;
        ++askedCount;
    }
    // No file exists, so PowerShell is not started.
    if (askedCount == 0) return;
    script += footer;

    std::string out;
    // A failed or timed-out run leaves every driver without version texts.
    if (!ps::Run(script, kVersionLimitSeconds, out)) return;
    JVal root;
    if (!parseJson(out, root) || root.type != JVal::kObject) return;
    std::vector<VersionTexts> records;
    // One value of an unexpected type rejects the whole answer.
    if (!readVersionAnswer(root, records)) return;

    // PowerShell's hashtable ignores case, so of two paths that differ only in case one name comes back.
    std::vector<const VersionTexts*> answers(candidates.size(), nullptr);
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (!asked[i]) continue;
        const std::string& path = candidates[i];
        // An exact match is tried first, then an ASCII case-insensitive one.
        auto match = std::find_if(records.begin(), records.end(), [&](const VersionTexts& r) { return r.name == path; });
        if (match == records.end())
            match = std::find_if(records.begin(), records.end(),
                                 [&](const VersionTexts& r) { return equalsNoCase(r.name, path.c_str()); });
        // The pointer is into records, which lives until the end of this function.
        if (match != records.end()) answers[i] = &*match;
    }
    // Drivers that share a candidate receive the same texts; an empty field stays empty and is
    // omitted by WriteJson.
    for (const Wanted& w : wanted) {
        const VersionTexts* match = answers[w.candidate];
        if (!match) continue;
        w.driver->description = trimUnicode(match->description);
        w.driver->company = trimUnicode(match->company);
        w.driver->version = trimUnicode(match->version);
    }
}

}  // namespace dumps
