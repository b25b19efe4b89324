// The crash log's module state and the functions its source files share. Internal to the crash log
// (and its tests); other modules use foundation/crashlog.h.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/crashlog.h"
#include "foundation/crashlog_text.h"
#include "foundation/handles.h"

namespace crashlog {

// A step on the skip list for one application and version.
struct SkipEntry {
    std::string step;
    std::string app;
    std::string version;
    Instant at = 0;  // when it was last put on the list
    int32_t count = 0;
};

// What a run's log files say about it.
struct RunLog {
    std::string app;
    std::string version;
    Instant start = 0;
    std::vector<std::string> steps;   // begun and never ended, in order, each once
    std::vector<std::string> groups;  // the same for groups
    bool exited = false;
    std::vector<std::string> lastLines;  // the last 200, oldest first, without line ends
};

// An earlier run that ended abnormally, as the start-up scan found it.
struct PreviousRun {
    DWORD pid = 0;
    RunLog log;
    std::string stderrText;
    std::string base;  // the report's base name
    std::string dump;  // its Windows Error Reporting dump in the logs folder, empty when none
};

// The header of a crash report.
struct ReportInfo {
    Instant start = 0;
    std::string app;  // name and version
    DWORD pid = 0;
    std::vector<std::string> steps;
    std::vector<std::string> groups;
    std::vector<std::string> skipped;
    std::string summary;
    std::string dump;
};

// One per process, never destroyed (detached workers run steps while the process ends). The crash
// handlers read only the published handles and the offset text, without the lock.
struct State {
    std::atomic<HANDLE> publishedStderr{INVALID_HANDLE_VALUE};
    std::mutex lock;  // everything below except where said; taken after `eventsLock`, never before it
    bool active = false;
    std::string app;
    std::string version;
    std::wstring folder;
    std::wstring exe;
    DWORD pid = 0;
    Instant start = 0;
    FileHandle heldFolder;  // the logs folder, held so that it cannot be swapped for a link
    bool madeFiles = false;  // this process has made its own files in the logs folder
    FileHandle runLog;
    FileHandle stderrLog;  // owner of the published standard-error handle
    std::vector<HANDLE> retired;  // withdrawn handles, open until the process ends
    uint64_t bytesWritten = 0;
    bool rotates = true;
    uint64_t withdrawnPieces = 0;  // older pieces moved to a name of their own to be deleted there
    uint64_t sequence = 0;
    std::vector<SkipEntry> skipList;
    std::vector<Incident> incidents;
    std::vector<std::string> panicReported;
    std::vector<PreviousRun> pending;
    bool hadCrash = false;
    std::string crashTest;
    bool localDumps = false;
    std::mutex eventsLock;  // one caller at a time completes the pending reports
    std::atomic<HANDLE> publishedRunLog{INVALID_HANDLE_VALUE};
    char offsetText[8] = "+00:00";  // of the run's start, for crash-time stamps
};

State& state();

// --- Run log and step runner ---
constexpr uint64_t kRotateBytes = 1048576;
// Under HKEY_LOCAL_MACHINE, followed by the executable's file name.
constexpr const wchar_t* kLocalDumpsKey = L"SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\";
std::wstring logDir();
std::wstring joinPath(const std::wstring& folder, const std::wstring& name);
std::wstring runLogPath(const std::wstring& folder, DWORD pid);
std::wstring stderrPath(const std::wstring& folder, DWORD pid);
// The one run-log writer; the caller holds the state lock.
void writeRecord(State& s, const char* type, const std::string& text);
// "BEGIN" or "GROUP" with the next sequence number, which it returns.
uint64_t logNumbered(State& s, const char* type, const std::string& name);
void logEnd(State& s, uint64_t sequence, const std::string& name, uint64_t milliseconds);
// Tests: called by Init with the parent folder checked and held, before the logs folder is held; null otherwise.
extern void (*parentChecked)(const std::wstring& parent);

// --- Skip list ---
constexpr Instant kSkipDays = 12096000000000;  // 14 days of 100 ns
std::vector<SkipEntry> loadSkipList(const std::wstring& folder);
void saveSkipList(const std::wstring& folder, const std::vector<SkipEntry>& list);
void addSkip(std::vector<SkipEntry>& list, const std::string& step, const std::string& app,
             const std::string& version, Instant now);
// Drops every entry 14 days old or more, or dated in the future.
void pruneSkipList(std::vector<SkipEntry>& list, Instant now);
bool shouldSkipLocked(State& s, const std::string& step, Instant now);

// --- Native crash capture: fixed buffers only, no heap, no lock ---
struct FixedBuf {
    char data[8192];
    uint64_t length = 0;  // at most 8191
};
struct StackBounds {
    uintptr_t low = 0;   // lowest committed address
    uintptr_t high = 0;  // one past the highest
};
// Writes the first exception of the process; other threads' exceptions wait for its texts (at most 10 s).
LONG WINAPI unhandledFilter(EXCEPTION_POINTERS* exception);
// Tests: makes the next exception the first again.
void rearmFilter();
// Tests: called by the filter after the first lines and the record, before the stack walk; null otherwise.
extern void (*crashWritesHeld)();
[[noreturn]] void onTerminate();
void registerLocalDumps(const std::wstring& exe, const std::wstring& folder);
void clearBuf(FixedBuf& buf);
void appendText(FixedBuf& buf, const char* text);
// Exactly `digits` (1 to 7) decimal digits: the value modulo 10^digits, zero-padded.
void appendNumber(FixedBuf& buf, uint64_t value, int digits);
void writeTimestamp(FixedBuf& buf);
void writeModuleOffset(FixedBuf& buf, uintptr_t address);
// The frame lines of a walk from the context (which it changes), inside the given stack.
void writeStack(FixedBuf& buf, CONTEXT& context, const StackBounds& stack);
StackBounds currentStack();
void flushBuffer(const FixedBuf& buf, HANDLE file);

// --- Previous runs ---
void scanPreviousRuns(State& s);
bool allDigits(const std::wstring& text);
bool parseRunFileName(const std::wstring& name, DWORD& pid);
bool parseWerDumpName(const std::wstring& name, DWORD& pid);
RunLog parseRunLogFiles(const std::wstring& older, const std::wstring& newer);
RunLog parseRunLog(const std::vector<std::string>& texts);

// --- Crash reports ---
extern const char kBom[];
std::string formatReport(const ReportInfo& info);
// "crash-" with the local date and time of `now` and the local time of the run's start (`now` when 0).
std::string crashBaseName(Instant start, Instant now);
// crashBaseName, or when a report or dump of that name exists (two reports in one second about runs
// that started in the same second), the first free of that name with "_2" to "_9" appended, which
// sorts after it as newer.
std::string freeBaseName(const std::wstring& folder, Instant start, Instant now);
std::wstring writeReportFile(const std::wstring& folder, const std::string& base, const std::string& text);
std::string panicReport(const ReportInfo& info, const std::string& message);
std::string previousRunReport(const PreviousRun& run, const std::string& events, bool eventsQueried);
std::string appErrorEvents(const RunLog& log, DWORD pid, Instant start);
void rewriteReport(const std::wstring& folder, const PreviousRun& run);
void pruneCrashFiles(const std::wstring& folder);
std::vector<std::wstring> listFiles(const std::wstring& folder);
std::vector<std::wstring> listSorted(const std::wstring& folder, bool (*test)(const std::wstring&));
bool isCrashText(const std::wstring& name);
bool isCrashDump(const std::wstring& name);
std::string boardInfo();
std::string pickSummary(const std::string& text);
// Every line end as CR LF.
std::string crlfLines(const std::string& text);

// --- Incidents ---
Report parseReport(const std::string& text);
std::vector<Incident> copyIncidents();
Instant fileTime(const std::wstring& path);

}  // namespace crashlog
