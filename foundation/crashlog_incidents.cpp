// What the crash log gives the diagnostic file: the recent crash reports and dumps, and the
// "app_incidents" summary of them and of this run's incidents.
#include <windows.h>

#include "foundation/crashlog_internal.h"
#include "foundation/json.h"
#include "foundation/text.h"

namespace crashlog {

namespace {

constexpr size_t kWholeFile = 2147483647;
constexpr Instant kOneDay = 864000000000;
// The full-width colon that formatReport puts after each header key; it is wider than one byte, so
// parseReport skips sizeof kColon - 1 bytes past it rather than one.
const char kColon[] = "：";

std::vector<std::string> namesOf(const std::string& value) {
    // formatReport joins these lists with ", ", so splitting on the same separator recovers them;
    // an empty value gives no names at all.
    return value.empty() ? std::vector<std::string>() : split(value, ", ");
}

// The names of the files that pass the test and were written within the window (or in the future).
std::vector<std::wstring> recentNames(const std::wstring& folder, bool (*test)(const std::wstring&), int days) {
    Instant now = nowFileTime();
    // A zero or negative day count gives a zero window, which keeps only files stamped at or after
    // now. With days = 3, a file written two days ago is kept because 2 × kOneDay ≤ 3 × kOneDay.
    Instant window = days > 0 ? static_cast<Instant>(days) * kOneDay : 0;
    std::vector<std::wstring> names;
    // listSorted orders the names descending, so the result runs newest first.
    for (const std::wstring& name : listSorted(folder, test)) {
        Instant written = fileTime(joinPath(folder, name));
        // A zero time means the attributes could not be read, so such a file is left out.
        if (written != 0 && (written >= now || now - written <= window)) names.push_back(name);
    }
    return names;
}

void stringArray(JsonWriter& w, const char* key, const std::vector<std::string>& items) {
    // An empty list writes no key at all.
    if (items.empty()) return;
    w.Key(key).BeginArray();
    for (const std::string& item : items) w.String(item);
    w.EndArray();
}

// A logs folder or parent that is a link is not read: the journal never used it.
bool usableLogDir(const std::wstring& folder) {
    // With no backslash, rfind gives npos and substr returns the whole path, so the folder itself
    // is checked twice.
    return plainFolder(folder.substr(0, folder.rfind(L'\\'))) && plainFolder(folder);
}

}  // namespace

Report parseReport(const std::string& text) {
    Report report;
    for (std::string& line : split(text, "\n")) {
        // Reports are written with CRLF line ends, so the CR is removed before the blank-line test
        // below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // formatReport ends the header with a blank line; the log and output sections after it are
        // never parsed.
        if (line.empty()) break;  // the end of the header
        size_t colon = line.find(kColon);
        // Lines without the colon, such as the title line, are skipped.
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        // Only the first colon splits the line, so the value may itself contain colons.
        std::string value = line.substr(colon + sizeof kColon - 1);
        if (key == "程式") {
            report.app = value;
        } else if (key == "啟動時間") {
            report.time = value;
        } else if (key == "閃退時未完成的步驟") {
            report.steps = namesOf(value);
        } else if (key == "摘要") {
            report.summary = value;
        } else if (key == "已列入跳過名單") {
            // formatReport appends a parenthesized note after the skipped names; cutting at its
            // full-width opening parenthesis keeps only the list.
            report.skipped = namesOf(value.substr(0, value.find("（")));
        }
    }
    return report;
}

std::vector<Incident> copyIncidents() {
    State& s = state();
    // The copy is made under the state lock so that callers can walk it without holding the lock.
    std::lock_guard<std::mutex> guard(s.lock);
    return s.incidents;
}

Instant fileTime(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    // Joins the two halves of the last-write FILETIME into one 64-bit count of 100 ns; it returns
    // 0 on failure, which recentNames treats as unknown.
    return static_cast<Instant>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
}

std::vector<Report> RecentReports(int days) {
    std::wstring folder = logDir();
    if (!usableLogDir(folder)) return {};
    std::vector<Report> reports;
    for (const std::wstring& name : recentNames(folder, isCrashText, days)) {
        std::string text;
        // An unreadable report is skipped, and the listing goes on.
        if (!readFile(joinPath(folder, name), kWholeFile, text)) continue;
        Report report = parseReport(text);
        // Stores the file name rather than the path, as UTF-8 for the JSON; the full text is kept
        // alongside the parsed header.
        report.file = toUtf8(name);
        report.text = std::move(text);
        reports.push_back(std::move(report));
    }
    return reports;
}

std::vector<std::wstring> RecentDumps(int days) {
    std::wstring folder = logDir();
    if (!usableLogDir(folder)) return {};
    std::vector<std::wstring> paths;
    // Unlike RecentReports, this returns full paths, newest first.
    for (const std::wstring& name : recentNames(folder, isCrashDump, days)) paths.push_back(joinPath(folder, name));
    return paths;
}

bool WriteIncidents(JsonWriter& w, int days) {
    // Incidents are copied first, so the state lock is never held while report files are read.
    std::vector<Incident> incidents = copyIncidents();
    std::vector<Report> reports = RecentReports(days);
    // Nothing is written when there is nothing to report, and false tells the caller the key was
    // left out.
    if (incidents.empty() && reports.empty()) return false;
    w.Key("app_incidents").BeginObject();
    if (!reports.empty()) {
        w.Key("reports").BeginArray();
        for (const Report& r : reports) {
            w.BeginObject();
            w.Key("file").String(r.file);
            // This is the run's start time from the report header, not the time the report was
            // made.
            w.Key("time").String(r.time);
            w.Key("app").String(r.app);
            stringArray(w, "steps", r.steps);
            w.Key("summary").String(r.summary);
            stringArray(w, "skipped", r.skipped);
            w.EndObject();
        }
        w.EndArray();
    }
    if (!incidents.empty()) {
        w.Key("this_run").BeginArray();
        for (const Incident& i : incidents) {
            w.BeginObject();
            w.Key("step").String(i.step);
            w.Key("kind").String(i.kind);
            // An empty error is left out of the object.
            if (!i.error.empty()) w.Key("error").String(i.error);
            w.Key("time").String(i.time);
            w.EndObject();
        }
        w.EndArray();
    }
    w.EndObject();
    return true;
}

}  // namespace crashlog
