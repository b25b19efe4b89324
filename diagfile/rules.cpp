/*
 * Turns JSON evidence sections into ranked cause findings. Binders first read each section's array
 * into all-text records, checking every element. The section readers then convert those records
 * into the Dump, Event and Drive lists held by Evidence. Six rule functions each inspect the whole
 * Evidence and may fill one Finding with a rule name, a confidence and named arguments. Run orders
 * the findings, WriteFindings serializes them, and RunFile applies this to every case of a JSON
 * array file.
 */
#include "diagfile/rules.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string_view>

#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/text.h"

namespace rules {

namespace {

// Matched as substrings of a lowercased culprit name, so the entries must stay lowercase.
constexpr const char* kGpuDrivers[] = {"nvlddmkm", "amdkmdag", "atikmpag", "atikmdag", "igdkmd", "dxgkrnl", "dxgmms"};
// Matched as substrings of the lowercased provider name. Every event whose provider contains any
// entry counts as one display event.
constexpr const char* kDisplayProviders[] = {"display", "nvlddmkm", "amdkmdag", "igfx"};
// Compared with the parseHexCode result, so a written "0x00000116" matches 0x116 here.
constexpr uint32_t kGpuBugChecks[] = {0x116, 0x117, 0x119, 0x10E};
constexpr uint32_t kHardwareBugChecks[] = {0x124, 0x101, 0x9C};
constexpr uint32_t kMemoryBugChecks[] = {0x1A, 0x50, 0x4E, 0x12B};
// Compared whole and case-sensitively with each drive note code. One match makes the drive
// critical whatever its health says.
constexpr const char* kCriticalNotes[] = {"critical_warning",      "media_errors",         "attr_below_threshold",
                                          "offline_uncorrectable", "spare_below_threshold", "life_used_exhausted"};
// Compared whole after trimming and lowercasing. A dump blaming one of these never counts toward
// driver_repeat.
constexpr const char* kKernelFiles[] = {"ntoskrnl.exe", "ntkrnlmp.exe", "hal.dll", "win32k.sys"};

// Both the cap applied in roundConfidence and the highest value the rule formulas produce.
constexpr double kMaxConfidence = 0.85;
// The window is strict on both sides, so a power event exactly 180 s from a crash is not explained
// by it.
constexpr int64_t kCrashWindow = 1800000000;  // 180 s in 100-ns units
// 60 s in 100-ns units, used to turn a zone offset in minutes into FILETIME units.
constexpr int64_t kUnitsPerMinute = 600000000;

// The sections as the binders read them: every field still text.
struct DumpText {
    // modTime is used only when crashTime is empty.
    std::string crashTime, modTime, bugCheckCode, causedBy;
};
struct EventText {
    std::string time, provider, id;
};
struct DriveText {
    std::string model, health;
    // One entry per note element, with an empty string for a null element or for an element
    // without a code.
    std::vector<std::string> notes;
};

// Used here only with the uint32_t code lists, where == compares values.
template <class T, size_t N>
bool contains(const T (&list)[N], const T& value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

bool containsText(const char* const* begin, const char* const* end, const std::string& value) {
    return std::any_of(begin, end, [&](const char* entry) { return value == entry; });
}

// A plain substring search, so the caller lowercases the haystack before matching against the
// lowercase lists.
bool containsAnyOf(const std::string& haystack, const char* const* begin, const char* const* end) {
    return std::any_of(begin, end, [&](const char* needle) { return haystack.find(needle) != std::string::npos; });
}

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A member name against one of the program's ASCII keys: same length in characters, ASCII case
// ignored, with the two non-ASCII characters that fold onto ASCII letters (long s, Kelvin sign).
bool keyMatches(std::string_view name, std::string_view key) {
    // "CRASHTIME" matches the key "crashTime", while "crashTimes" fails at the final check. Any
    // other non-ASCII byte fails at once.
    size_t at = 0;
    for (char k : key) {
        if (at >= name.size()) return false;
        char want = foldAscii(k);
        unsigned char c = static_cast<unsigned char>(name[at]);
        if (c < 0x80) {
            if (foldAscii(static_cast<char>(c)) != want) return false;
            ++at;
        } else if (want == 's' && name.substr(at, 2) == "\xC5\xBF") {
            // One key character consumes the whole multi-byte sequence in the name.
            at += 2;
        } else if (want == 'k' && name.substr(at, 3) == "\xE2\x84\xAA") {
            at += 3;
        } else {
            return false;
        }
    }
    // Leftover bytes in the name mean it is longer than the key.
    return at == name.size();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The JSON number grammar over a whole text.
bool isJsonNumber(const std::string& text) {
    // "-0.5e+3" passes; "01", "1.", ".5" and "+1" fail.
    size_t i = 0, n = text.size();
    auto digitRun = [&] {
        size_t start = i;
        while (i < n && isDigit(text[i])) ++i;
        return i > start;
    };
    if (i < n && text[i] == '-') ++i;
    // A leading zero cannot be followed by more digits, so "01" stops here and then fails the
    // final length check.
    if (i < n && text[i] == '0') {
        ++i;
    } else if (i < n && text[i] >= '1' && text[i] <= '9') {
        digitRun();
    } else {
        return false;
    }
    if (i < n && text[i] == '.') {
        ++i;
        if (!digitRun()) return false;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digitRun()) return false;
    }
    return i == n;
}

// An optional sign and digits only, saturating, clamped to 32 bits; anything else is 0.
int parseIntText(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // An empty text or a lone sign gives 0.
    if (i == text.size()) return 0;
    constexpr uint64_t kCap = uint64_t(1) << 40;  // far beyond the 32-bit range, far below overflow
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (!isDigit(text[i])) return 0;
        // Saturating at kCap keeps magnitude * 10 from ever overflowing 64 bits. "99999999999"
        // stays below the cap and is clamped to INT32_MAX at the return.
        magnitude = std::min<uint64_t>(magnitude * 10 + static_cast<uint64_t>(text[i] - '0'), kCap);
    }
    int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// A bug-check code as the sections write it ("0x00000116"); 0 for anything that is not a 32-bit hex number.
uint32_t parseHexCode(const std::string& text) {
    std::string rest = trimBlank(text);
    // One "0x" and then one "0X" prefix are stripped, in that order.
    if (rest.compare(0, 2, "0x") == 0) rest.erase(0, 2);
    if (rest.compare(0, 2, "0X") == 0) rest.erase(0, 2);
    if (rest.empty()) return 0;
    uint64_t value = 0;
    for (char c : rest) {
        int digit;
        if (isDigit(c)) digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return 0;
        value = value * 16 + static_cast<uint64_t>(digit);
        // Checking after each digit keeps value within 36 bits. Leading zeros are harmless, but
        // nine significant digits give 0, the same as invalid text, and callers treat 0 as "no
        // code".
        if (value > 0xFFFFFFFFu) return 0;
    }
    return static_cast<uint32_t>(value);
}

// Exactly `count` decimal digits at `at`.
bool readDigits(const std::string& text, size_t& at, int count, int& value) {
    // On failure `at` has moved past the digits already read; every caller then gives up at once.
    value = 0;
    for (int i = 0; i < count; ++i, ++at) {
        if (at >= text.size() || !isDigit(text[at])) return false;
        value = value * 10 + (text[at] - '0');
    }
    return true;
}

bool take(const std::string& text, size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

int daysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: a year divisible by 100 is a leap year only when it is also divisible by
    // 400.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // month must be 1..12. parseEvidenceTime tests this before calling, through the short-circuit
    // order of its condition.
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// "YYYY-MM-DDThh:mm:ss[.f]Z|±hh:mm" (absolute) or "YYYY-MM-DD hh:mm:ss[.f]" (local time of this
// machine's zone), as 100-ns units since 1601 UTC.
bool parseEvidenceTime(const std::string& raw, int64_t& out) {
    std::string text = trimBlank(raw);
    size_t at = 0;
    int year, month, day, hour, minute, second;
    if (!readDigits(text, at, 4, year) || !take(text, at, '-') || !readDigits(text, at, 2, month) ||
        !take(text, at, '-') || !readDigits(text, at, 2, day))
        return false;
    bool zoned;
    // The 'T' form must carry a zone, and the space form must not.
    if (take(text, at, 'T')) zoned = true;
    else if (take(text, at, ' ')) zoned = false;
    else return false;
    if (!readDigits(text, at, 1, hour)) return false;
    // The hour may have one or two digits, so "7:05:00" is accepted.
    if (at < text.size() && isDigit(text[at])) hour = hour * 10 + (text[at++] - '0');
    if (!take(text, at, ':') || !readDigits(text, at, 2, minute) || !take(text, at, ':') ||
        !readDigits(text, at, 2, second))
        return false;

    int64_t fraction = 0;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        // The first fraction digit is worth 0.1 s, or 1,000,000 units, so ".25" adds 2,500,000.
        int64_t weight = 1000000;
        size_t start = at;
        for (; at < text.size() && isDigit(text[at]); ++at) {
            fraction += (text[at] - '0') * weight;
            weight /= 10;  // past the seventh digit the weight is 0: read and ignored
        }
        // A separator with no digits after it rejects the text.
        if (at == start) return false;
    }

    int offsetMinutes = 0;
    if (zoned) {
        if (take(text, at, 'Z')) {
            offsetMinutes = 0;
        } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            int sign = text[at++] == '-' ? -1 : 1;
            int zoneHour, zoneMinute;
            if (!readDigits(text, at, 2, zoneHour) || zoneHour > 23 || !take(text, at, ':') ||
                !readDigits(text, at, 2, zoneMinute) || zoneMinute > 59)
                return false;
            // "+02:00" gives 120, and subtracting it at the end turns that wall time into UTC.
            offsetMinutes = sign * (zoneHour * 60 + zoneMinute);
        } else {
            return false;
        }
    }
    // Any trailing text rejects the whole value.
    if (at != text.size()) return false;
    // Ranges are checked only after parsing; a seconds value of 60 is rejected.
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59 || day < 1 ||
        day > daysInMonth(year, month))
        return false;

    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    if (!zoned) {
        SYSTEMTIME utc{};
        // A null zone means the machine's active time zone, so the result depends on this
        // machine's settings.
        if (!TzSpecificLocalTimeToSystemTime(nullptr, &st, &utc)) return false;
        st = utc;
    }
    FILETIME ft;
    if (!SystemTimeToFileTime(&st, &ft)) return false;
    int64_t units = static_cast<int64_t>((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    // The fraction is added after conversion because the SYSTEMTIME milliseconds were left at 0.
    // An offset of 120 minutes subtracts 72,000,000,000 units.
    out = units + fraction - offsetMinutes * kUnitsPerMinute;
    return true;
}

bool isGpuDriver(const std::string& text) {
    // The text is lowercased first, so "NVLDDMKM.SYS" matches "nvlddmkm".
    return !text.empty() && containsAnyOf(toLowerAscii(text), std::begin(kGpuDrivers), std::end(kGpuDrivers));
}

double roundConfidence(double value) {
    // Larger values are capped before rounding. Everything else is rounded to hundredths to remove
    // floating-point noise, for example 0.45 + 0.05 * 3 becomes 0.6.
    if (value > kMaxConfidence) return kMaxConfidence;
    return std::round(value * 100) / 100;
}

// kind keeps its default of 0, the integer kind.
ArgValue intArg(int64_t number) {
    ArgValue v;
    v.number = number;
    return v;
}

ArgValue textArg(const std::string& text) {
    ArgValue v;
    v.kind = 1;
    v.text = text;
    return v;
}

ArgValue listArg(const std::vector<std::string>& list) {
    ArgValue v;
    v.kind = 2;
    v.list = list;
    return v;
}

// --- binders: every member of a name, in file order, a later one read over an earlier one -----

template <class Bind>
bool eachMember(const JVal& object, std::string_view key, Bind bind) {
    // Every member whose name matches the key is bound, in file order, and the first failing bind
    // stops the walk.
    for (const JVal::Member& member : object.members)
        if (keyMatches(member.name, key) && !bind(member.value)) return false;
    return true;
}

// A string is taken; null leaves the field as it was; anything else fails.
bool bindText(const JVal& value, std::string& field) {
    if (value.type == JVal::kString) field = value.text;
    // Numbers, booleans, arrays and objects fail.
    return value.type == JVal::kString || value.type == JVal::kNull;
}

// A number's source text, or a string that is a JSON number; null leaves it; anything else fails.
bool bindNumberText(const JVal& value, std::string& field) {
    // The number's source text is kept as written. "4.1e1" is accepted here but later reads as 0
    // in parseIntText.
    if (value.type == JVal::kNumber || (value.type == JVal::kString && isJsonNumber(value.text))) {
        field = value.text;
        return true;
    }
    return value.type == JVal::kNull;
}

bool bindTextMember(const JVal& object, std::string_view key, std::string& field) {
    return eachMember(object, key, [&](const JVal& v) { return bindText(v, field); });
}

// The named array of a section: absent leaves it empty, null empties it, an array gives one record
// per element (a null element an empty record); anything else fails the whole array.
template <class Record, class BindElement>
bool bindArray(const JVal& section, std::string_view key, std::vector<Record>& out, BindElement bindElement) {
    // An absent key leaves the array empty.
    out.clear();
    return eachMember(section, key, [&](const JVal& value) {
        // A later member with the same name replaces what an earlier one produced.
        out.clear();
        if (value.type == JVal::kNull) return true;
        if (value.type != JVal::kArray) return false;
        for (const JVal& item : value.items) {
            Record record;
            if (item.type == JVal::kObject) {
                if (!bindElement(item, record)) return false;
            } else if (item.type != JVal::kNull) {
                return false;
            }
            // A null element still adds a default record.
            out.push_back(std::move(record));
        }
        return true;
    });
}

bool readDumpArray(const JVal& section, std::vector<DumpText>& out) {
    return bindArray(section, "dumps", out, [](const JVal& o, DumpText& d) {
        return bindTextMember(o, "crashTime", d.crashTime) && bindTextMember(o, "modTime", d.modTime) &&
               bindTextMember(o, "bugCheckCode", d.bugCheckCode) && bindTextMember(o, "causedBy", d.causedBy);
    });
}

bool readEventArray(const JVal& section, std::vector<EventText>& out) {
    return bindArray(section, "events", out, [](const JVal& o, EventText& e) {
        // Id may be a JSON number or a string holding one.
        return bindTextMember(o, "Time", e.time) && bindTextMember(o, "ProviderName", e.provider) &&
               eachMember(o, "Id", [&](const JVal& v) { return bindNumberText(v, e.id); });
    });
}

bool readDriveArray(const JVal& section, std::vector<DriveText>& out) {
    return bindArray(section, "drives", out, [](const JVal& o, DriveText& d) {
        return bindTextMember(o, "model", d.model) && bindTextMember(o, "health", d.health) &&
               eachMember(o, "notes", [&](const JVal& notes) {
                   // Notes follow the same rules as bindArray: a later member replaces an earlier
                   // one, and a null element becomes an empty code.
                   d.notes.clear();
                   if (notes.type == JVal::kNull) return true;
                   if (notes.type != JVal::kArray) return false;
                   for (const JVal& note : notes.items) {
                       std::string code;
                       if (note.type == JVal::kObject) {
                           if (!bindTextMember(note, "code", code)) return false;
                       } else if (note.type != JVal::kNull) {
                           return false;
                       }
                       d.notes.push_back(std::move(code));
                   }
                   return true;
               });
    });
}

bool isObject(const JVal* section) { return section && section->type == JVal::kObject; }

void readDumps(const JVal* section, std::vector<Dump>& out) {
    std::vector<DumpText> list;
    // Any binding failure drops the whole section and leaves out unchanged.
    if (!isObject(section) || !readDumpArray(*section, list)) return;
    for (const DumpText& d : list) out.push_back({d.crashTime.empty() ? d.modTime : d.crashTime, d.bugCheckCode, d.causedBy});
}

void readEvents(const JVal* section, std::set<std::string>& seen, std::vector<Event>& out) {
    std::vector<EventText> list;
    if (!isObject(section) || !readEventArray(*section, list)) return;
    for (const EventText& e : list) {
        // The key uses the raw texts. The caller shares `seen` across sections, so the first
        // occurrence wins and a repeat is skipped.
        if (!seen.insert(e.time + "|" + e.provider + "|" + e.id).second) continue;
        out.push_back({e.time, e.provider, parseIntText(e.id)});
    }
}

void readDrives(const JVal* section, std::vector<Drive>& out) {
    std::vector<DriveText> list;
    if (!isObject(section) || !readDriveArray(*section, list)) return;
    for (const DriveText& d : list) out.push_back({d.model, d.health, d.notes});
}

// --- the rules ----------------------------------------------------------------------------------

bool ruleGpuTdr(const Evidence& ev, Finding& f) {
    int dumps = 0;
    std::string driver;
    // Counts dumps with a GPU bug-check code or a GPU culprit. The driver reported is the first
    // GPU culprit, as written.
    for (const Dump& d : ev.dumps) {
        bool gpuCulprit = isGpuDriver(d.causedBy);
        if (contains(kGpuBugChecks, parseHexCode(d.bugCheckCode)) || gpuCulprit) ++dumps;
        if (gpuCulprit && driver.empty()) driver = d.causedBy;
    }
    int tdrEvents = 0;
    for (const Event& e : ev.events)
        if (containsAnyOf(toLowerAscii(e.provider), std::begin(kDisplayProviders), std::end(kDisplayProviders)))
            ++tdrEvents;
    // Needs at least one GPU dump or at least two display events.
    if (dumps < 1 && tdrEvents < 2) return false;
    f.rule = "gpu_tdr";
    // Two dumps, a named driver and one display event give 0.75 + 0.1 = 0.85; display events alone
    // give 0.5.
    double c = dumps == 0 ? 0.5 : (driver.empty() ? 0.65 : 0.75) + (tdrEvents >= 1 ? 0.1 : 0);
    f.confidence = roundConfidence(c);
    f.args["dumps"] = intArg(dumps);
    f.args["tdr_events"] = intArg(tdrEvents);
    if (!driver.empty()) f.args["driver"] = textArg(driver);
    return true;
}

bool ruleHardwareError(const Evidence& ev, Finding& f) {
    int dumps = 0;
    std::vector<std::string> codes;
    for (const Dump& d : ev.dumps) {
        if (!contains(kHardwareBugChecks, parseHexCode(d.bugCheckCode))) continue;
        ++dumps;
        // Codes are deduplicated by written text, so two spellings of the same code are both
        // listed.
        if (std::find(codes.begin(), codes.end(), d.bugCheckCode) == codes.end()) codes.push_back(d.bugCheckCode);
    }
    int whea = 0;
    for (const Event& e : ev.events)
        if (toLowerAscii(e.provider).find("whea") != std::string::npos) ++whea;
    if (dumps < 1 && whea < 1) return false;
    f.rule = "hardware_error";
    // WHEA events alone give 0.45 + 0.05 per event, up to 0.65; dumps alone give 0.7; both give
    // 0.85.
    double c = dumps == 0 ? 0.45 + 0.05 * std::min(whea, 4) : whea == 0 ? 0.7 : 0.85;
    f.confidence = roundConfidence(c);
    f.args["whea_events"] = intArg(whea);
    if (dumps > 0) f.args["codes"] = listArg(codes);
    return true;
}

bool ruleMemory(const Evidence& ev, Finding& f) {
    int memoryDumps = 0;
    std::set<uint32_t> distinct;
    for (const Dump& d : ev.dumps) {
        uint32_t code = parseHexCode(d.bugCheckCode);
        if (contains(kMemoryBugChecks, code)) ++memoryDumps;
        // Distinct codes are counted over every parsed nonzero code, not only the memory ones.
        if (code != 0) distinct.insert(code);
    }
    int distinctCodes = static_cast<int>(distinct.size());
    if (memoryDumps < 1 && distinctCodes < 3) return false;
    f.rule = "memory";
    // Three memory dumps with three distinct codes give 0.5 + 0.2 + 0.05 = 0.75; three distinct
    // codes without a memory dump give 0.45.
    double c = memoryDumps == 0 ? 0.45
                                : 0.5 + 0.1 * std::min(memoryDumps - 1, 2) + (distinctCodes >= 3 ? 0.05 : 0);
    f.confidence = roundConfidence(c);
    f.args["mem_dumps"] = intArg(memoryDumps);
    f.args["distinct_codes"] = intArg(distinctCodes);
    return true;
}

bool rulePowerLoss(const Evidence& ev, Finding& f) {
    std::vector<int64_t> crashMoments;
    int64_t t;
    for (const Dump& d : ev.dumps)
        if (parseEvidenceTime(d.time, t)) crashMoments.push_back(t);
    for (const Event& e : ev.events)
        if (e.id == 1001 && toLowerAscii(e.provider).find("systemerrorreporting") != std::string::npos &&
            parseEvidenceTime(e.time, t))
            crashMoments.push_back(t);

    int count = 0;
    for (const Event& e : ev.events) {
        // Only events with Id 41 from a provider containing kernel-power are considered.
        if (e.id != 41 || toLowerAscii(e.provider).find("kernel-power") == std::string::npos) continue;
        // A power loss right around a recorded crash is that crash's reboot, not a power loss.
        bool explained = parseEvidenceTime(e.time, t) &&
                         std::any_of(crashMoments.begin(), crashMoments.end(),
                                     [&](int64_t m) { return t - m < kCrashWindow && m - t < kCrashWindow; });
        // A power event whose time does not parse cannot be explained, so it is counted.
        if (!explained) ++count;
    }
    if (count < 1) return false;
    f.rule = "power_loss";
    // One event gives 0.5, and three or more give 0.7.
    f.confidence = roundConfidence(0.4 + 0.1 * std::min(count, 3));
    f.args["count"] = intArg(count);
    return true;
}

bool isDiskEvent(const Event& e) {
    std::string provider = toLowerAscii(e.provider);
    // The provider is compared whole after lowercasing. volmgr counts with any Id.
    if (provider == "disk") return e.id == 7 || e.id == 11 || e.id == 51 || e.id == 153 || e.id == 154;
    if (provider == "ntfs") return e.id == 55 || e.id == 98 || e.id == 140;
    return provider == "volmgr";
}

struct DriveSlot {
    std::string model;
    std::vector<std::string> notes;
    // Only a drive with a model can fill a slot, so a drive with an empty model never counts.
    bool filled() const { return !model.empty(); }
};

void putSlotArgs(const DriveSlot& slot, Finding& f) {
    if (!slot.model.empty()) f.args["model"] = textArg(slot.model);
    if (!slot.notes.empty()) f.args["notes"] = listArg(slot.notes);
}

bool ruleStorage(const Evidence& ev, Finding& f) {
    int diskEvents = static_cast<int>(std::count_if(ev.events.begin(), ev.events.end(), isDiskEvent));
    DriveSlot failing, warning;
    for (const Drive& d : ev.drives) {
        bool critical = d.health == "bad" || std::any_of(d.noteCodes.begin(), d.noteCodes.end(), [](const std::string& c) {
                            return containsText(std::begin(kCriticalNotes), std::end(kCriticalNotes), c);
                        });
        // The first critical drive takes the failing slot. A later critical drive whose health is
        // "warn" can still fill the warning slot.
        if (critical && !failing.filled()) failing = {d.model, d.noteCodes};
        else if (d.health == "warn" && !warning.filled()) warning = {d.model, d.noteCodes};
    }
    // A failing drive is enough; otherwise a warning drive needs at least one disk event, or there
    // must be three or more disk events.
    if (failing.filled() || (diskEvents >= 1 && warning.filled()) || diskEvents >= 3) {
        f.rule = "storage_failing";
        // A failing drive with at least one disk event gives 0.85; every other failing case gives
        // 0.7.
        f.confidence = roundConfidence(failing.filled() && diskEvents >= 1 ? 0.85 : 0.7);
        f.args["disk_events"] = intArg(diskEvents);
        // When only disk events triggered the rule, the warning slot may be empty and only
        // disk_events is written.
        putSlotArgs(failing.filled() ? failing : warning, f);
        return true;
    }
    if (warning.filled() || diskEvents >= 1) {
        f.rule = "storage_warning";
        f.confidence = 0.5;
        f.args["disk_events"] = intArg(diskEvents);
        if (warning.filled()) putSlotArgs(warning, f);
        return true;
    }
    return false;
}

bool ruleDriverRepeat(const Evidence& ev, Finding& f) {
    std::map<std::string, int> counts;  // ordered bytewise: the first of equal counts wins
    for (const Dump& d : ev.dumps) {
        // Trimmed and lowercased, so "Foo.sys " and "foo.sys" count as one culprit.
        std::string culprit = toLowerAscii(trimBlank(d.causedBy));
        if (culprit.empty() || containsText(std::begin(kKernelFiles), std::end(kKernelFiles), culprit) ||
            isGpuDriver(culprit))
            continue;
        ++counts[culprit];
    }
    const std::pair<const std::string, int>* top = nullptr;
    for (const auto& entry : counts)
        if (!top || entry.second > top->second) top = &entry;
    if (!top || top->second < 2) return false;
    f.rule = "driver_repeat";
    // Two dumps give 0.55, three give 0.65, and five or more reach the 0.85 cap.
    f.confidence = roundConfidence(0.55 + 0.1 * (top->second - 2));
    f.args["driver"] = textArg(top->first);
    f.args["count"] = intArg(top->second);
    return true;
}

}  // namespace

Evidence::Evidence(const JVal* dumpsSection, const JVal* crashEventsSection, const JVal* recentEventsSection,
                   const JVal* smartSection) {
    readDumps(dumpsSection, dumps);
    // One set across both event sections, so a recent event that repeats a crash event is dropped.
    std::set<std::string> seen;
    readEvents(crashEventsSection, seen, events);
    readEvents(recentEventsSection, seen, events);
    readDrives(smartSection, drives);
}

std::vector<Finding> Run(const Evidence& evidence) {
    using Rule = bool (*)(const Evidence&, Finding&);
    // This order decides which of two equally confident findings comes first.
    static constexpr Rule kRules[] = {ruleGpuTdr, ruleHardwareError, ruleMemory,
                                      rulePowerLoss, ruleStorage, ruleDriverRepeat};
    std::vector<Finding> findings;
    for (Rule rule : kRules) {
        Finding f;
        if (rule(evidence, f)) findings.push_back(std::move(f));
    }
    // The stable sort keeps rule order among equal confidences.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.confidence > b.confidence; });
    return findings;
}

void WriteFindings(JsonWriter& w, const std::vector<Finding>& findings) {
    // No findings are written as null, not as an empty array.
    if (findings.empty()) {
        w.Null();
        return;
    }
    w.BeginArray();
    for (const Finding& f : findings) {
        w.BeginObject();
        w.Key("rule").String(f.rule);
        w.Key("confidence").Number(f.confidence);
        // The args object is written only when the map has entries, in the map's key order.
        if (!f.args.empty()) {
            w.Key("args").BeginObject();
            for (const auto& [name, value] : f.args) {
                w.Key(name);
                if (value.kind == 0) {
                    w.Int(value.number);
                } else if (value.kind == 1) {
                    w.String(value.text);
                } else {
                    w.BeginArray();
                    for (const std::string& item : value.list) w.String(item);
                    w.EndArray();
                }
            }
            w.EndObject();
        }
        w.EndObject();
    }
    w.EndArray();
}

bool RunFile(const std::wstring& path, std::string& out) {
    constexpr uint64_t kCasesLimit = 64ull << 20;
    std::string text;
    JVal cases;
    // Anything other than a whole read, a parse failure or a non-array root returns false before
    // `out` is touched.
    if (readWholeFile(path, kCasesLimit, text) != FileRead::Whole || !parseJson(text, cases) || cases.type != JVal::kArray) return false;
    JsonWriter w;
    w.BeginArray();
    for (const JVal& c : cases.items) {
        // A non-object case passes null sections, giving empty evidence and a null entry, so the
        // output always has one value per case.
        bool object = c.type == JVal::kObject;
        Evidence evidence(object ? c.Get("dumps") : nullptr, object ? c.Get("crash_events") : nullptr,
                          object ? c.Get("recent_events") : nullptr, object ? c.Get("smart") : nullptr);
        WriteFindings(w, Run(evidence));
    }
    w.EndArray();
    // `out` is assigned only here, on success.
    out = w.text;
    return true;
}

}  // namespace rules
