// Run log, step runner, crash-test hook, Init and Exit, and the skip list.
#include "foundation/crashlog.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "foundation/crashlog_internal.h"
#include "foundation/json.h"
#include "foundation/text.h"

namespace crashlog {

namespace {

constexpr size_t kWholeFile = 2147483647;
const char kUnknownException[] = "不明的 C++ 例外";
const char kSkipNotice[] = "上次執行在這一步異常結束，本次略過";
const char kPanicSummary[] = "panic（已接住，程式未結束）：";
const char kCrashTestThrow[] = "crashtest: 故意丟出的 C++ 例外";

std::string now() { return formatTime(nowFileTime(), true, false); }

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A real store through an address the compiler cannot see is null: GCC would turn a provable null
// store into a trap instruction, which is not the access violation the test asks for.
[[gnu::noinline]] void raiseAccessViolation() {
    volatile int* volatile target = nullptr;
    *target = 1;
}

// "hang:<step>:<seconds>" stalls that long (whole seconds, at most an hour); anything else there, 60 s.
DWORD hangMilliseconds(const std::string& seconds) {
    if (seconds.empty() || seconds.size() > 4 || seconds.find_first_not_of("0123456789") != std::string::npos) return 60000;
    return static_cast<DWORD>(std::min(std::stoul(seconds), 3600UL) * 1000);
}

void crashTestHook(const std::string& step) {
    State& s = state();
    std::string setting;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        setting = s.crashTest;
    }
    if (setting.empty()) return;
    if (setting == step) raiseAccessViolation();
    if (setting == "throw:" + step) throw std::runtime_error(kCrashTestThrow);
    const std::string hang = "hang:" + step;
    if (setting == hang) Sleep(60000);
    if (startsWith(setting, (hang + ":").c_str())) Sleep(hangMilliseconds(setting.substr(hang.size() + 1)));
}

void recordPanic(const std::string& step, const std::string& message) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.incidents.push_back({step, "panic", message, now()});
    writeRecord(s, "PANIC", step + "\t" + oneLine(message));
    if (!s.active || std::find(s.panicReported.begin(), s.panicReported.end(), step) != s.panicReported.end()) return;
    s.panicReported.push_back(step);
    ReportInfo info;
    info.start = s.start;
    info.app = s.app + " " + s.version;
    info.pid = s.pid;
    info.steps = {step};
    info.summary = kPanicSummary + oneLine(message);
    writeReportFile(s.folder, freeBaseName(s.folder, s.start, nowFileTime()), panicReport(info, message));
}

// The crash-test hook, then the body; a thrown exception becomes a panic. A native fault is not
// caught here: it reaches the unhandled-exception filter with the step still open in the log.
bool runBody(const std::string& step, const std::function<void()>& body) {
    try {
        crashTestHook(step);
        body();
        return true;
    } catch (const std::exception& e) {
        recordPanic(step, e.what());
    } catch (...) {
        recordPanic(step, kUnknownException);
    }
    return false;
}

uint64_t openNumbered(const char* type, const std::string& name) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return logNumbered(s, type, name);
}

void closeNumbered(uint64_t sequence, const std::string& name, uint64_t milliseconds) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    logEnd(s, sequence, name, milliseconds);
}

// Withdrawn from the crash handlers, never closed: a handler on another thread may have loaded the value
// just before, and a closed value could come back as some other file.
void retire(State& s, FileHandle& file) {
    if (file) s.retired.push_back(file.release());
}

// The name goes at once and the handle stays open where the system can remove a name of an open file
// (Windows 10 and later); elsewhere the handle is closed first, since an open file keeps its name.
void deleteWithdrawn(State& s, FileHandle& file, const std::wstring& path) {
    if (deleteNow(path)) {
        retire(s, file);
        return;
    }
    file.reset();
    deleteFile(path);
}

// A name no scan or prune of the folder takes for a run file, a report or a dump.
std::wstring withdrawnPath(const std::wstring& folder, DWORD pid, uint64_t n) {
    return joinPath(folder, L"withdrawn-" + std::to_wstring(pid) + L"-" + std::to_wstring(n) + L".tmp");
}

// The older piece goes whatever handle still holds it (the withdrawn handles stay open until the process
// ends). Its name goes at once where the system can; elsewhere a file marked for deletion keeps its name
// while it is open, so it first moves to a free name of its own and is marked there (marked first, it
// could not be moved, or would live on under the new name). Its disk space stays taken until the process ends.
bool removeOlderPiece(State& s, const std::wstring& older) {
    if (GetFileAttributesW(older.c_str()) == INVALID_FILE_ATTRIBUTES || deleteNow(older)) return true;
    for (int tries = 0; tries < 100; ++tries) {
        std::wstring away = withdrawnPath(s.folder, s.pid, ++s.withdrawnPieces);
        if (moveFile(older, away, false)) {
            deleteFile(away);
            return true;
        }
        if (GetFileAttributesW(away.c_str()) == INVALID_FILE_ATTRIBUTES) return false;  // not for want of a name
    }
    return false;
}

// The current log becomes ".1" (replacing an older one) and a new one starts. While the rename cannot be
// made the current log goes on and the rotation is tried again at the next record.
void rotate(State& s) {
    std::wstring path = runLogPath(s.folder, s.pid);
    std::wstring older = path + L".1";
    if (!removeOlderPiece(s, older)) return;
    if (!moveFile(path, older)) return;
    FileHandle fresh = createForWrite(path);
    if (!fresh) {
        // The records go on in the renamed file; it is never rotated away while it is the live one.
        if (!moveFile(older, path)) s.rotates = false;
        return;
    }
    s.publishedRunLog.exchange(fresh.get());
    retire(s, s.runLog);
    s.runLog = std::move(fresh);
    s.bytesWritten = 0;
    writeRecord(s, "START", s.app + "\t" + s.version + "\tpid=" + std::to_string(s.pid) + "\t(rotated)");
}

// The folder and its parents; "/" is no separator here and the drive root is never created.
void createFolders(const std::wstring& folder) {
    for (size_t at = 3; at <= folder.size(); ++at)
        if (at == folder.size() || folder[at] == L'\\') CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
}

std::string stringMember(const JVal& item, const char* name) {
    const JVal* value = item.Get(name);
    return value && value->type == JVal::kString ? value->text : std::string();
}

// The file is writable by any user process: a count beyond 32 bits is clamped, not converted.
int32_t countFrom(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);  // toward zero
}

bool matches(const SkipEntry& e, const std::string& step, const std::string& app, const std::string& version) {
    return e.step == step && e.app == app && e.version == version;
}

}  // namespace

void (*parentChecked)(const std::wstring& parent) = nullptr;

State& state() {
    static State& s = *new State;
    return s;
}

std::wstring logDir() {
    wchar_t value[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", value, MAX_PATH);
    std::wstring base;
    if (n > 0 && n < MAX_PATH) {
        base.assign(value, n);
    } else {
        wchar_t temp[MAX_PATH + 1];
        DWORD t = GetTempPathW(MAX_PATH + 1, temp);
        if (t > 0 && t <= MAX_PATH) base.assign(temp, t);
        while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
    }
    return base + L"\\RoZaruze\\logs";
}

std::wstring joinPath(const std::wstring& folder, const std::wstring& name) { return folder + L"\\" + name; }

std::wstring runLogPath(const std::wstring& folder, DWORD pid) {
    return joinPath(folder, L"run-" + std::to_wstring(pid) + L".log");
}

std::wstring stderrPath(const std::wstring& folder, DWORD pid) {
    return joinPath(folder, L"stderr-" + std::to_wstring(pid) + L".log");
}

void writeRecord(State& s, const char* type, const std::string& text) {
    if (!s.runLog) return;
    std::string line = now() + "\t" + type;
    if (!text.empty()) line += "\t" + text;
    line += '\n';
    DWORD written = 0;
    WriteFile(s.runLog.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    s.bytesWritten += written;
    if (s.bytesWritten > kRotateBytes && s.rotates) rotate(s);
}

uint64_t logNumbered(State& s, const char* type, const std::string& name) {
    uint64_t n = ++s.sequence;
    std::string text = "#";
    text += std::to_string(n) + "\t" + name;
    writeRecord(s, type, text);
    // Sensor steps talk to drivers that can stop the whole machine: their start is on disk first.
    if (s.runLog && startsWith(name, "sensors.")) FlushFileBuffers(s.runLog.get());
    return n;
}

void logEnd(State& s, uint64_t sequence, const std::string& name, uint64_t milliseconds) {
    std::string text = "#";
    text += std::to_string(sequence) + "\t" + name + "\t" + std::to_string(milliseconds) + "ms";
    writeRecord(s, "END", text);
}

void Init(const char* app, const char* version) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.active) return;
    s.app = app ? app : "";
    s.version = version ? version : "";
    s.folder = logDir();
    s.pid = GetCurrentProcessId();
    s.start = nowFileTime();
    SYSTEMTIME local;
    int offset = 0;
    if (toLocal(s.start, local, offset)) {
        std::string text = formatOffset(offset, false);
        size_t n = std::min(text.size(), sizeof s.offsetText - 1);
        std::copy_n(text.data(), n, s.offsetText);
        s.offsetText[n] = '\0';
    }

    // A link at the logs folder or its parent would take every write, delete and rename below (and the
    // dump folder handed to Windows Error Reporting) to a place its planter chose; each folder is checked
    // before anything is made inside it.
    std::wstring parent = s.folder.substr(0, s.folder.rfind(L'\\'));
    if (GetFileAttributesW(parent.c_str()) == INVALID_FILE_ATTRIBUTES) createFolders(parent);
    // The parent stays held until the logs folder is: renamed away in between, it could be replaced by a link.
    FileHandle heldParent = plainFolder(parent);
    if (!heldParent) return;
    if (parentChecked) parentChecked(parent);
    CreateDirectoryW(s.folder.c_str(), nullptr);
    FileHandle folder = plainFolder(s.folder);
    if (!folder) return;
    s.heldFolder = std::move(folder);
    heldParent.reset();

    s.skipList = loadSkipList(s.folder);
    scanPreviousRuns(s);
    s.hadCrash = !s.pending.empty();
    pruneSkipList(s.skipList, nowFileTime());
    saveSkipList(s.folder, s.skipList);
    pruneCrashFiles(s.folder);

    s.madeFiles = true;
    FileHandle err = createForWrite(stderrPath(s.folder, s.pid));
    s.publishedStderr.exchange(err ? err.get() : INVALID_HANDLE_VALUE);
    retire(s, s.stderrLog);
    s.stderrLog = std::move(err);
    ReserveCrashStack();
    SetUnhandledExceptionFilter(unhandledFilter);
    std::set_terminate(onTerminate);

    s.exe = exeName();
    if (isElevated()) {
        registerLocalDumps(s.exe, s.folder);
        s.localDumps = true;
    }

    FileHandle log = createForWrite(runLogPath(s.folder, s.pid));
    if (!log) return;
    s.runLog = std::move(log);
    s.bytesWritten = 0;
    s.publishedRunLog.exchange(s.runLog.get());
    s.active = true;
    writeRecord(s, "START",
                s.app + "\t" + s.version + "\tpid=" + std::to_string(s.pid) + "\twindows/amd64\t" + windowsVersion() +
                    "\texe=" + toUtf8(s.exe) + "\televated=" + (isElevated() ? "true" : "false") +
                    "\timpl=client-win32");
}

void Exit() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.runLog) return;
    writeRecord(s, "EXIT", "");
    if (s.localDumps && !s.exe.empty()) RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kLocalDumpsKey + s.exe).c_str());

    s.publishedRunLog.exchange(INVALID_HANDLE_VALUE);
    std::wstring path = runLogPath(s.folder, s.pid);
    deleteWithdrawn(s, s.runLog, path);
    deleteFile(path + L".1");

    HANDLE err = s.publishedStderr.exchange(INVALID_HANDLE_VALUE);
    if (err != INVALID_HANDLE_VALUE && s.stderrLog) {
        LARGE_INTEGER size{};
        bool known = GetFileSizeEx(s.stderrLog.get(), &size);
        if (known && size.QuadPart == 0) deleteWithdrawn(s, s.stderrLog, stderrPath(s.folder, s.pid));
        else retire(s, s.stderrLog);
    }
}

void Note(const std::string& text) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    writeRecord(s, "NOTE", text);
}

bool RunStep(const char* step, const std::function<void()>& body) {
    if (ShouldSkip(step)) return false;
    uint64_t n = openNumbered("BEGIN", step);
    ULONGLONG began = GetTickCount64();
    bool ok = runBody(step, body);
    closeNumbered(n, step, GetTickCount64() - began);
    return ok;
}

void RunGroup(const char* name, const std::function<void()>& body) {
    uint64_t n = openNumbered("GROUP", name);
    ULONGLONG began = GetTickCount64();
    runBody(name, body);
    closeNumbered(n, name, GetTickCount64() - began);
}

uint64_t BeginStep(const char* step) {
    if (ShouldSkip(step)) return 0;
    return openNumbered("BEGIN", step);
}

void EndStep(uint64_t sequence, const char* step) {
    if (sequence != 0) closeNumbered(sequence, step, 0);
}

void SetCrashTest(const std::string& setting) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.crashTest = setting;
}

bool HadCrash() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.hadCrash;
}

// --- Skip list ---

std::vector<SkipEntry> loadSkipList(const std::wstring& folder) {
    std::vector<SkipEntry> list;
    std::string text;
    JVal root;
    if (!readFile(joinPath(folder, L"skip.json"), kWholeFile, text) || !parseJson(text, root)) return list;
    const JVal* entries = root.Get("entries");
    if (!entries || entries->type != JVal::kArray) return list;
    for (const JVal& item : entries->items) {
        SkipEntry e;
        e.step = stringMember(item, "step");
        e.app = stringMember(item, "app");
        e.version = stringMember(item, "version");
        e.at = parseTime(stringMember(item, "at"));
        const JVal* count = item.Get("count");
        if (count && count->type == JVal::kNumber) e.count = countFrom(count->Number());
        list.push_back(std::move(e));
    }
    return list;
}

void saveSkipList(const std::wstring& folder, const std::vector<SkipEntry>& list) {
    JsonWriter w;
    w.BeginObject().Key("entries").BeginArray();
    for (const SkipEntry& e : list) {
        w.BeginObject();
        w.Key("step").String(e.step);
        w.Key("app").String(e.app);
        w.Key("version").String(e.version);
        w.Key("at").String(formatTime(e.at, true, true));
        w.Key("count").Int(e.count);
        w.EndObject();
    }
    w.EndArray().EndObject();
    writeFile(joinPath(folder, L"skip.json"), w.text);
}

void addSkip(std::vector<SkipEntry>& list, const std::string& step, const std::string& app,
             const std::string& version, Instant now) {
    for (SkipEntry& e : list) {
        if (!matches(e, step, app, version)) continue;
        e.at = now;
        if (e.count < INT32_MAX) ++e.count;
        return;
    }
    list.push_back({step, app, version, now, 1});
}

void pruneSkipList(std::vector<SkipEntry>& list, Instant now) {
    std::erase_if(list, [now](const SkipEntry& e) { return now - e.at >= kSkipDays; });
}

bool shouldSkipLocked(State& s, const std::string& step, Instant now) {
    if (!s.active) return false;
    bool listed = std::any_of(s.skipList.begin(), s.skipList.end(), [&](const SkipEntry& e) {
        return matches(e, step, s.app, s.version) && now - e.at < kSkipDays;
    });
    if (!listed) return false;
    bool recorded = std::any_of(s.incidents.begin(), s.incidents.end(),
                                [&](const Incident& i) { return i.step == step && i.kind == "skipped"; });
    if (recorded) return true;
    s.incidents.push_back({step, "skipped", kSkipNotice, formatTime(now, true, false)});
    writeRecord(s, "SKIP", step);
    return true;
}

bool ShouldSkip(const char* step) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return shouldSkipLocked(s, step, nowFileTime());
}

void Unskip(const char* step) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.active) return;
    size_t before = s.skipList.size();
    std::erase_if(s.skipList, [&](const SkipEntry& e) { return matches(e, step, s.app, s.version); });
    if (s.skipList.size() == before) return;
    saveSkipList(s.folder, s.skipList);
    writeRecord(s, "NOTE", std::string("unskip ") + step);
}

}  // namespace crashlog
