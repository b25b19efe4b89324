// Previous-run detection: what other processes of the program left in the logs folder. A normal run
// deletes its run log and empty standard-error file, so whatever remains of a process that no longer
// runs marks an abnormal end.
#include <windows.h>

#include <deque>
#include <map>
#include <set>

#include "foundation/crashlog_internal.h"
#include "foundation/text.h"

namespace crashlog {

namespace {

constexpr size_t kWholeFile = 2147483647;
constexpr size_t kStderrLimit = 262144;
constexpr size_t kLastLines = 200;
constexpr Instant kSameProcessSlack = 20000000;  // 2 s of 100 ns

bool endsWith(const std::wstring& text, const wchar_t* suffix) {
    size_t n = wcslen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool pidFrom(const std::wstring& digits, DWORD& pid) {
    if (!allDigits(digits)) return false;
    uint64_t value = 0;
    for (wchar_t c : digits) value = value * 10 + static_cast<uint64_t>(c - L'0');
    if (value > 0xFFFFFFFFu) return false;
    pid = static_cast<DWORD>(value);
    return true;
}

// A live process with the pid is the run itself unless it was created after the logged start (the
// pid was handed out again after that run died).
bool stillRunning(DWORD pid, Instant loggedStart) {
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return false;
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code) || code != STILL_ACTIVE) return false;
    FILETIME created, exited, kernel, user;
    if (loggedStart == 0 || !GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return true;
    Instant createdAt = static_cast<Instant>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
    return createdAt <= loggedStart + kSameProcessSlack;
}

void parsePiece(std::string text, RunLog& log, std::deque<std::string>& last, std::map<std::string, std::string>& names,
                std::map<std::string, bool>& isGroup, std::vector<std::string>& order) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    for (std::string& line : split(text, "\n")) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        last.push_back(line);
        if (last.size() > kLastLines) last.pop_front();
        std::vector<std::string> fields = split(line, "\t");
        if (fields.size() < 2) continue;
        const std::string& type = fields[1];
        if (type == "START") {
            if (fields.size() >= 4 && log.app.empty()) {
                log.app = fields[2];
                log.version = fields[3];
                log.start = parseTime(fields[0]);
            }
        } else if (type == "BEGIN" || type == "GROUP") {
            if (fields.size() >= 4) {
                names[fields[2]] = fields[3];
                isGroup[fields[2]] = type == "GROUP";
                order.push_back(fields[2]);
            }
        } else if (type == "END") {
            if (fields.size() >= 3) names.erase(fields[2]);
        } else if (type == "EXIT") {
            log.exited = true;
        }
    }
}

}  // namespace

bool allDigits(const std::wstring& text) {
    if (text.empty() || text.size() > 10) return false;
    for (wchar_t c : text)
        if (c < L'0' || c > L'9') return false;
    return true;
}

bool parseRunFileName(const std::wstring& name, DWORD& pid) {
    std::wstring rest = name;
    if (rest.size() > 2 && endsWith(rest, L".1")) rest.resize(rest.size() - 2);
    if (rest.size() < 5 || !endsWith(rest, L".log")) return false;
    rest.resize(rest.size() - 4);
    if (rest.rfind(L"run-", 0) == 0) return pidFrom(rest.substr(4), pid);
    if (rest.rfind(L"stderr-", 0) == 0) return pidFrom(rest.substr(7), pid);
    return false;
}

bool parseWerDumpName(const std::wstring& name, DWORD& pid) {
    if (name.size() < 7 || !endsWith(name, L".dmp")) return false;
    std::wstring rest = name.substr(0, name.size() - 4);
    size_t dot = rest.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0) return false;
    return pidFrom(rest.substr(dot + 1), pid);
}

RunLog parseRunLog(const std::vector<std::string>& texts) {
    RunLog log;
    std::deque<std::string> last;
    std::map<std::string, std::string> names;  // record id ("#3") -> name, while open
    std::map<std::string, bool> isGroup;
    std::vector<std::string> order;
    for (const std::string& text : texts)
        if (!text.empty()) parsePiece(text, log, last, names, isGroup, order);

    std::set<std::string> taken;
    for (const std::string& id : order) {
        auto open = names.find(id);
        if (open == names.end() || !taken.insert(open->second).second) continue;
        (isGroup[id] ? log.groups : log.steps).push_back(open->second);
    }
    log.lastLines.assign(last.begin(), last.end());
    return log;
}

RunLog parseRunLogFiles(const std::wstring& older, const std::wstring& newer) {
    std::vector<std::string> texts;
    for (const std::wstring* path : {&older, &newer}) {
        std::string text;
        if (readFile(*path, kWholeFile, text)) texts.push_back(std::move(text));
    }
    return parseRunLog(texts);
}

void scanPreviousRuns(State& s) {
    // Before this process made any file of its own, files with its pid can only be those of an earlier
    // run that died (pids are handed out again).
    bool ownPidIsDead = !s.madeFiles;
    std::map<DWORD, std::wstring> runs;  // pid -> its Windows Error Reporting dump, empty when none
    for (const std::wstring& name : listFiles(s.folder)) {
        DWORD pid = 0;
        if (parseRunFileName(name, pid) && (pid != s.pid || ownPidIsDead)) runs.try_emplace(pid);
        if (!isCrashDump(name) && parseWerDumpName(name, pid) && (pid != s.pid || ownPidIsDead)) runs[pid] = name;
    }

    for (const auto& [pid, dump] : runs) {
        std::wstring runLog = runLogPath(s.folder, pid);
        std::wstring stderrLog = stderrPath(s.folder, pid);
        RunLog log = parseRunLogFiles(runLog + L".1", runLog);
        if (pid != s.pid && stillRunning(pid, log.start)) continue;

        std::string stderrText;
        if (!readFile(stderrLog, kStderrLimit, stderrText)) stderrText.clear();
        bool worthReport = !trim(stderrText).empty() || !log.steps.empty() || !log.groups.empty() ||
                           (!log.app.empty() && !log.exited) || !dump.empty();
        if (worthReport) {
            PreviousRun run;
            run.pid = pid;
            run.log = log;
            run.stderrText = stderrText;
            run.base = freeBaseName(s.folder, log.start, nowFileTime());
            if (!dump.empty()) {
                std::string moved = run.base + ".dmp";
                bool ok = moveFile(joinPath(s.folder, dump), joinPath(s.folder, fromUtf8(moved)));
                run.dump = ok ? moved : toUtf8(dump);
            }
            Instant now = nowFileTime();
            for (const std::string& step : log.steps) addSkip(s.skipList, step, log.app, log.version, now);
            writeReportFile(s.folder, run.base, previousRunReport(run, "", false));
            s.pending.push_back(std::move(run));
        }
        deleteFile(runLog);
        deleteFile((runLog + L".1"));
        deleteFile(stderrLog);
    }
}

}  // namespace crashlog
