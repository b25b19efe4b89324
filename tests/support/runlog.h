// The crash log of a test process: started with a skip list the test chooses, and its run log read
// back as records. For tests that run in a process of their own with a LOCALAPPDATA of their own
// (support/child.h). Test code only.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/crashlog.h"
#include "support/paths.h"

namespace testrunlog {

constexpr char kApp[] = "RoZaruzeTests";
constexpr char kVersion[] = "1.0-test";

inline std::wstring logsFolder() {
    wchar_t local[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    return std::wstring(local, n < MAX_PATH ? n : 0) + L"\\RoZaruze\\logs";
}

// The current time as skip.json writes it (UTC, "Z").
inline std::string nowUtcText() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

// Starts the crash log of this process with these steps on its skip list.
inline void start(const std::vector<std::string>& skipped) {
    const std::wstring folder = logsFolder();
    const std::wstring parent = folder.substr(0, folder.rfind(L'\\'));
    CreateDirectoryW(parent.c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    std::string json = "{\"entries\":[";
    for (size_t i = 0; i < skipped.size(); ++i) {
        if (i) json += ",";
        json += "{\"step\":\"" + skipped[i] + "\",\"app\":\"" + kApp + "\",\"version\":\"" + kVersion +
                "\",\"at\":\"" + nowUtcText() + "\",\"count\":1}";
    }
    json += "]}";
    EXPECT_TRUE(testpaths::writeBytes(folder + L"\\skip.json", json));
    crashlog::Init(kApp, kVersion);
}

// The crash log of this process from construction to destruction: its end deletes the run log and the
// local-dumps key that its start created (Wine always runs elevated).
class Session {
public:
    explicit Session(const std::vector<std::string>& skipped = {}) { start(skipped); }
    ~Session() { crashlog::Exit(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

struct Record {
    std::string type;  // "BEGIN", "END", "GROUP", "SKIP", ...
    std::string name;  // the step or group name, or the record's text
};

inline bool operator==(const Record& a, const Record& b) { return a.type == b.type && a.name == b.name; }

inline std::ostream& operator<<(std::ostream& out, const Record& r) { return out << r.type << " " << r.name; }

// The run-log records after START of this process (or of the process `pid` of the same logs folder), in order.
inline std::vector<Record> records(DWORD pid = GetCurrentProcessId()) {
    std::string text;
    testpaths::readBytes(logsFolder() + L"\\run-" + std::to_wstring(pid) + L".log", text);
    std::vector<Record> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> fields;
        size_t field = at;
        for (;;) {
            size_t tab = text.find('\t', field);
            if (tab == std::string::npos || tab > end) {
                fields.push_back(text.substr(field, end - field));
                break;
            }
            fields.push_back(text.substr(field, tab - field));
            field = tab + 1;
        }
        at = end + 1;
        if (fields.size() < 2 || fields[1] == "START") continue;
        Record r{fields[1], ""};
        const bool numbered = r.type == "BEGIN" || r.type == "END" || r.type == "GROUP";
        if (numbered && fields.size() > 3) r.name = fields[3];
        if (!numbered && fields.size() > 2) r.name = fields[2];
        out.push_back(std::move(r));
    }
    return out;
}

// The records whose name begins with the prefix.
inline std::vector<Record> recordsOf(const std::string& prefix, size_t from = 0) {
    std::vector<Record> all = records(), out;
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].name.rfind(prefix, 0) == 0) out.push_back(all[i]);
    return out;
}

}  // namespace testrunlog
