// Local evidence rules: six fixed rules that turn the crash dumps, the crash and recent events and
// the drive list of the evidence document into a short, ranked list of likely causes.
// The input is read from parsed JSON sections, so a written document and a hand-made test case are
// read the same way.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class JsonWriter;
struct JVal;

namespace rules {

struct Event {
    std::string time;      // "Time"
    std::string provider;  // "ProviderName"
    int id = 0;            // "Id" read as an integer
};

struct Dump {
    std::string time;  // "crashTime", else "modTime"
    std::string bugCheckCode;  // as written, e.g. "0x00000116"
    std::string causedBy;
};

struct Drive {
    std::string model;
    std::string health;
    std::vector<std::string> noteCodes;
};

struct Evidence {
    // Each section may be null; a section that is not an object, or a malformed array inside it,
    // contributes nothing.
    Evidence(const JVal* dumpsSection, const JVal* crashEventsSection, const JVal* recentEventsSection,
             const JVal* smartSection);

    std::vector<Dump> dumps;
    std::vector<Event> events;  // crash events, then recent events, each event once
    std::vector<Drive> drives;
};

struct ArgValue {
    int kind = 0;  // 0 integer, 1 text, 2 list of texts
    int64_t number = 0;
    std::string text;
    std::vector<std::string> list;
};

struct Finding {
    std::string rule;
    double confidence = 0;  // 0 to 0.85
    std::map<std::string, ArgValue> args;
};

// The findings of the six rules, highest confidence first (equal ones in rule order).
std::vector<Finding> Run(const Evidence& evidence);

// The findings as one JSON value: an array of {rule, confidence, args}, or null when there are none.
void WriteFindings(JsonWriter& writer, const std::vector<Finding>& findings);

// Runs the rules over every case of a JSON array file ({"dumps", "crash_events", "recent_events",
// "smart"} per case) and gives the array of their findings. False, with `out` untouched, when the file
// cannot be read, is larger than 64 MiB or is not a JSON array.
bool RunFile(const std::wstring& path, std::string& out);

}  // namespace rules
