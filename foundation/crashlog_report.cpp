// Crash reports (UTF-8 with byte-order mark, CRLF line ends), Windows' application error events of a
// dead run, and the pruning of the logs folder to the newest 10 reports and 5 dumps.
#include <windows.h>

#include <algorithm>

#include "foundation/crashlog_internal.h"
#include "foundation/ps.h"
#include "foundation/text.h"

namespace crashlog {

namespace {

// Pruning keeps this many of the newest reports and dumps and deletes the older ones.
constexpr size_t kKeptReports = 10;
constexpr size_t kKeptDumps = 5;
// The time limit handed to ps::Run for the event query.
constexpr int kEventsLimitSeconds = 15;
// One minute in 100 ns units; the event search starts this long before the run's start.
constexpr Instant kOneMinute = 600000000;
constexpr const wchar_t* kBiosKey = L"HARDWARE\\DESCRIPTION\\System\\BIOS";

// kUnknownApp stands in when the run log gave no name and version; the texts below fill empty
// sections and the fallback summaries in previousRunReport.
const char kUnknownApp[] = "（未知，步驟紀錄不存在）";
const char kNone[] = "（無）";
const char kNotQueried[] = "（還沒查：開窗後在背景補上。一直停在這句，代表程式在補上之前又關掉了）";
const char kVanishedInStep[] = "行程在步驟中途消失（沒有錯誤輸出：可能是原生崩潰，或被防毒／工作管理員強制結束）";
const char kEndedAbnormally[] = "異常結束";
const char kNotClosed[] =
    "沒有正常關閉（沒有錯誤輸出：可能是原生崩潰、被防毒／工作管理員強制結束，或關機時被系統結束）";

// The faulting process id of event 1000 is a decimal number on newer Windows and a text such as
// 0x1a2b on older ones; an event whose id cannot be read is matched by the application name.
const char kEventsScript[] =
    "\n$ErrorActionPreference='SilentlyContinue'\n"
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8\n"
    "$want=@PID@\n"
    "Get-WinEvent -FilterHashtable @{LogName='Application';ProviderName='Application Error';Id=1000;"
    "StartTime=[datetime]::Parse('@SINCE@')} |\n"
    "ForEach-Object {\n"
    "  $p=$_.Properties\n"
    "  # 行程識別碼的寫法依 Windows 版本而不同：新版是十進位整數，舊版是 0x1a2b 這樣的十六進位字串\n"
    "  $v=$p[8].Value; $ep=-1\n"
    "  if ($v -is [ValueType]) { $ep=[int64]$v }\n"
    "  elseif ([string]$v -match '^0x([0-9a-fA-F]+)$') { $ep=[Convert]::ToInt64($matches[1],16) }\n"
    "  else { try { $ep=[int64][string]$v } catch {} }\n"
    "  if ($ep -eq $want -or ($ep -lt 0 -and ([string]$p[0].Value) -ieq '@EXE@')) {\n"
    "    '{0}  app={1} {2}  module={3} {4}  exception={5}  offset={6}' -f "
    "$_.TimeCreated.ToString('s'),$p[0].Value,$p[1].Value,$p[3].Value,$p[4].Value,$p[6].Value,$p[7].Value\n"
    "    $_.Message\n"
    "    ''\n"
    "  }\n"
    "}";

// The search is anchored at position 0, so only a prefix matches, not a later occurrence.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not replaced again: "\n" to "\r\n" turns "a\nb" into "a\r\nb" once.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// Three zero-padded two-digit fields: 9, 5, 3 gives "090503".
std::string sixDigits(int a, int b, int c) { return padNumber(a, 2) + padNumber(b, 2) + padNumber(c, 2); }

// Each BIOS value is read by its own lookup and trimmed.
std::string hklmText(const wchar_t* name) { return trim(toUtf8(regString(HKEY_LOCAL_MACHINE, kBiosKey, name))); }

std::string section(const char* title) { return std::string(title) + "\r\n"; }

// Requires at least 11 characters: the "crash-" prefix, the four-character extension and something
// between them. The extension match is case-sensitive.
bool isCrashFile(const std::wstring& name, const wchar_t* extension) {
    return name.size() >= 11 && name.rfind(L"crash-", 0) == 0 && name.compare(name.size() - 4, 4, extension) == 0;
}

}  // namespace

// The UTF-8 byte-order mark written before every report.
const char kBom[] = "\xEF\xBB\xBF";

// CRLF is first folded to LF so that existing pairs do not become CR CR LF; "a\r\nb\n" gives
// "a\nb\n" and then "a\r\nb\r\n".
std::string crlfLines(const std::string& text) { return replaceAll(replaceAll(text, "\r\n", "\n"), "\n", "\r\n"); }

std::string boardInfo() {
    HKEY raw = nullptr;
    // When the BIOS key cannot be opened, a fixed note stands in for the whole line.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBiosKey, 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) return "（讀不到）";
    RegKey(raw).reset();  // only its presence counts; the values are read by path
    return hklmText(L"BaseBoardManufacturer") + " " + hklmText(L"BaseBoardProduct") + "（BIOS " +
           hklmText(L"BIOSVersion") + " " + hklmText(L"BIOSReleaseDate") + "，系統 " +
           hklmText(L"SystemManufacturer") + " " + hklmText(L"SystemProductName") + "）";
}

std::string formatReport(const ReportInfo& info) {
    // parseReport reads the app, start-time, steps, summary and skipped lines of this header back
    // by their keys.
    std::string text = "RoZaruze 錯誤報告\r\n";
    text += "程式：" + info.app + "\r\n";
    text += "啟動時間：" + formatTime(info.start, false, true) + "\r\n";
    text += "PID：" + std::to_string(info.pid) + "\r\n";
    text += "報告產生：" + formatTime(nowFileTime(), false, true) + "\r\n";
    text += "系統：" + windowsVersion() + "\r\n";
    text += "主機板：" + boardInfo() + "\r\n";
    // This line is always written, even with no steps, so parseReport then sees an empty value.
    text += "閃退時未完成的步驟：" + joinWith(info.steps, ", ") + "\r\n";
    if (!info.groups.empty()) text += "所在區段：" + joinWith(info.groups, " > ") + "\r\n";
    text += "摘要：" + info.summary + "\r\n";
    if (!info.dump.empty()) text += "傾印檔：" + info.dump + "（Windows 錯誤報告產生的 minidump，用 WinDbg 開）\r\n";
    if (!info.skipped.empty())
        text += "已列入跳過名單：" + joinWith(info.skipped, ", ") + "（同一版程式下次執行到這些步驟會直接略過）\r\n";
    // The trailing blank line ends the header; parseReport stops there.
    return text + "\r\n";
}

std::string crashBaseName(Instant start, Instant at) {
    SYSTEMTIME now, started;
    int offset = 0;
    // If a time cannot be converted, the current local time is used instead; a zero or
    // unconvertible start takes the report's time.
    if (!toLocal(at, now, offset)) GetLocalTime(&now);
    if (start == 0 || !toLocal(start, started, offset)) started = now;
    // The name is "crash-" followed by the report's date in eight digits, its time in six and the
    // run's start time in six.
    return "crash-" + padNumber(now.wYear, 4) + padNumber(now.wMonth, 2) + padNumber(now.wDay, 2) + "-" +
           sixDigits(now.wHour, now.wMinute, now.wSecond) + "-" +
           sixDigits(started.wHour, started.wMinute, started.wSecond);
}

std::string freeBaseName(const std::wstring& folder, Instant start, Instant now) {
    std::string base = crashBaseName(start, now);
    // A name counts as taken when either its report or its dump exists, so a new report cannot
    // take the name of another run's dump.
    auto taken = [&](const std::string& candidate) {
        std::wstring path = joinPath(folder, fromUtf8(candidate));
        return GetFileAttributesW((path + L".txt").c_str()) != INVALID_FILE_ATTRIBUTES ||
               GetFileAttributesW((path + L".dmp").c_str()) != INVALID_FILE_ATTRIBUTES;
    };
    if (!taken(base)) return base;
    // Only the suffixes 2 through 9 are tried; when all of them are taken, the plain base is
    // returned.
    for (int n = 2; n <= 9; ++n) {
        std::string candidate = base + "_" + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
    return base;
}

std::wstring writeReportFile(const std::wstring& folder, const std::string& base, const std::string& text) {
    std::wstring name = fromUtf8(base) + L".txt";
    // The byte-order mark is put before the text, and only the file name is returned, not the
    // path.
    writeFile(joinPath(folder, name), kBom + text);
    return name;
}

// The report text uses CRLF throughout, the message's own line ends included.
std::string panicReport(const ReportInfo& info, const std::string& message) {
    return formatReport(info) + section("== C++ 例外 ==") + crlfLines(message) + "\r\n";
}

std::string pickSummary(const std::string& text) {
    for (const std::string& line : split(text, "\n")) {
        std::string t = trim(line);
        // The first trimmed line that starts with one of these markers becomes the summary.
        if (startsWith(t, "panic:") || startsWith(t, "fatal error:") || startsWith(t, "Exception ") ||
            startsWith(t, "runtime:"))
            return t;
    }
    // With no marker line the whole text is returned; the caller folds it with oneLine.
    return text;
}

std::string previousRunReport(const PreviousRun& run, const std::string& events, bool eventsQueried) {
    ReportInfo info;
    // A run log without a start time dates the report to now.
    info.start = run.log.start ? run.log.start : nowFileTime();
    std::string app = trim(run.log.app + " " + run.log.version);
    info.app = app.empty() ? kUnknownApp : app;
    info.pid = run.pid;
    info.steps = run.log.steps;
    info.groups = run.log.groups;
    info.skipped = run.log.steps;  // the scan puts every unfinished step on the skip list
    info.dump = run.dump;
    info.summary = oneLine(pickSummary(run.stderrText));
    // The events text is used only when the standard-error summary comes out empty.
    if (info.summary.empty()) info.summary = oneLine(events);
    if (info.summary.empty())
        info.summary = !run.log.steps.empty() ? kVanishedInStep : run.log.exited ? kEndedAbnormally : kNotClosed;

    std::string text = formatReport(info) + section("== 步驟紀錄（最後 200 行）==");
    if (run.log.lastLines.empty()) text += section(kNone);
    // lastLines is stored without line ends, so CRLF is added after each line.
    for (const std::string& line : run.log.lastLines) text += line + "\r\n";

    text += "\r\n" + section("== 錯誤輸出（stderr；C++ 版是未處理例外過濾器寫的）==");
    // Standard-error output that is only whitespace counts as none.
    text += trim(run.stderrText).empty() ? section(kNone) : crlfLines(run.stderrText) + "\r\n";

    text += "\r\n" + section("== Windows 應用程式錯誤事件（Application Error 1000，同一個 PID）==");
    // A report written before the event query carries a note; rewriteReport later calls this with
    // eventsQueried true.
    if (!eventsQueried) text += section(kNotQueried);
    else text += trim(events).empty() ? section(kNone) : crlfLines(events) + "\r\n";
    return text;
}

std::string appErrorEvents(const RunLog& log, DWORD pid, Instant start) {
    std::string exe = log.app;
    std::string lower = toLowerAscii(exe);
    // The script compares against a name ending in .exe, so the extension is added unless it is
    // already there: "tool" becomes "tool.exe", while "Tool.EXE" is kept.
    if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".exe") != 0) exe += ".exe";

    SYSTEMTIME since;
    int offset = 0;
    // Events are searched from one minute before the start; if that time cannot be made local, no
    // query is run.
    if (!toLocal(start - kOneMinute, since, offset)) return {};
    // Local time as year-month-dayThh:mm:ss, which the script reads with [datetime]::Parse.
    std::string sinceText = padNumber(since.wYear, 4) + "-" + padNumber(since.wMonth, 2) + "-" +
                            padNumber(since.wDay, 2) + "T" + padNumber(since.wHour, 2) + ":" +
                            padNumber(since.wMinute, 2) + ":" + padNumber(since.wSecond, 2);

    std::string script = replaceAll(kEventsScript, "@PID@", std::to_string(pid));
    script = replaceAll(script, "@SINCE@", sinceText);
    // The name goes inside a single-quoted PowerShell literal, where a quote is written twice. It
    // is substituted last, so text in the name that looks like @PID@ or @SINCE@ is left alone.
    script = replaceAll(script, "@EXE@", ps::DoubleSingleQuotes(exe));
    std::string out;
    // A failed or timed-out run gives no events text.
    if (!ps::Run(script, kEventsLimitSeconds, out)) return {};
    out = trim(out);
    // An output of exactly "{}" counts as no events.
    return out == "{}" ? std::string() : out;
}

void rewriteReport(const std::wstring& folder, const PreviousRun& run) {
    // A run known only from a stray standard-error file has nothing to match events by.
    std::string events;
    if (!run.log.app.empty() || !run.dump.empty())
        events = appErrorEvents(run.log, run.pid, run.log.start ? run.log.start : nowFileTime());
    std::wstring path = joinPath(folder, fromUtf8(run.base) + L".txt");
    std::wstring temporary = path + L".tmp";
    // The new report goes to a .tmp file and is then moved over the old one, so a failed write
    // leaves the earlier report intact.
    if (writeFile(temporary, kBom + previousRunReport(run, events, true)) &&
        moveFile(temporary, path))
        return;
    // On any failure the temporary file is removed, and the report keeps its not-yet-queried note.
    deleteFile(temporary);
}

void FillPendingEvents() {
    State& s = state();
    // Held for the whole pass so that two callers never rewrite the same reports at once; it is
    // taken before the state lock, as the lock order requires.
    std::lock_guard<std::mutex> events(s.eventsLock);
    std::vector<PreviousRun> runs;
    std::wstring folder;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Swapping empties the pending list, so a later call finds nothing to redo, and the slow
        // PowerShell queries run without the state lock.
        runs.swap(s.pending);
        folder = s.folder;
    }
    // A report that pruning took away stays away.
    for (const PreviousRun& run : runs)
        if (GetFileAttributesW(joinPath(folder, fromUtf8(run.base) + L".txt").c_str()) != INVALID_FILE_ATTRIBUTES)
            rewriteReport(folder, run);
}

std::vector<std::wstring> listFiles(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    // "\\*" matches every entry; a missing or unreadable folder yields an empty list.
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        // Folders are left out, so only files are named.
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

std::vector<std::wstring> listSorted(const std::wstring& folder, bool (*test)(const std::wstring&)) {
    std::vector<std::wstring> names = listFiles(folder);
    std::erase_if(names, [test](const std::wstring& name) { return !test(name); });
    // Names begin with "crash-" and then the date and time, so descending order is newest first.
    std::sort(names.begin(), names.end(), std::greater<>());
    return names;
}

bool isCrashText(const std::wstring& name) { return isCrashFile(name, L".txt"); }
bool isCrashDump(const std::wstring& name) { return isCrashFile(name, L".dmp"); }

void pruneCrashFiles(const std::wstring& folder) {
    std::vector<std::wstring> reports = listSorted(folder, isCrashText);
    // Everything after the first kKeptReports names in newest-first order is deleted; the same
    // rule with kKeptDumps applies to dumps.
    for (size_t i = kKeptReports; i < reports.size(); ++i) deleteFile(joinPath(folder, reports[i]));
    std::vector<std::wstring> dumps = listSorted(folder, isCrashDump);
    for (size_t i = kKeptDumps; i < dumps.size(); ++i) deleteFile(joinPath(folder, dumps[i]));
}

}  // namespace crashlog
