/*
 * Decides how a run starts and how it ends. First the language is set, the process waits for an
 * updated predecessor, and the left-over ".old" executable is removed. Then the first of these
 * that applies ends the run with its own exit code: a table-driven test command, a refused
 * endpoint override, a development update or crash test, a window-less upload or export, or
 * finally the window. The window road fixes the save folder, may restart elevated, and keeps one
 * instance unless "-multi" is given. It wraps the GUI loop in apartment-threaded COM and the run
 * log.
 */
#include "app/entry.h"

#include <objbase.h>
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>

#include "app/actions.h"
#include "app/cmdline.h"
#include "app/commands.h"
#include "app/state.h"
#include "app/temp_files.h"
#include "app/update.h"
#include "app/window.h"
#include "build_settings.h"
#include "foundation/crashlog.h"
#include "foundation/handles.h"
#include "foundation/lang.h"
#include "foundation/text.h"
#include "net/fleet.h"
#include "net/upload.h"

// Process-wide state that detached workers may still read while wWinMain returns is created once
// and never destroyed (`*new T`): static destructors run at exit, and workers are never joined.

namespace {

// Returns an empty string when the path fills the buffer (n reaches MAX_PATH), so a caller that
// tests for empty never gets a cut-off path.
std::wstring modulePath() {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, n < MAX_PATH ? n : 0);
}

// With "-updated <pid>", waits up to 30 seconds for the process being replaced to end. A missing
// value, a zero or non-numeric id (wcstoul gives 0), or a process that cannot be opened means no
// wait.
void waitForOldProcess() {
    std::wstring value = argValue(L"-updated");
    if (value.empty()) return;
    DWORD pid = static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 10));
    if (pid == 0) return;
    Handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (process) WaitForSingleObject(process.get(), 30000);
}

// A test or development command that runs instead of the window and ends the process.
struct Command {
    const wchar_t* option;
    size_t minValues;  // the command is passed over when fewer values follow its option
    size_t maxValues;
    bool devOnly;
    int (*run)(const std::vector<std::wstring>& values);
};

int selfTestCommand(const std::vector<std::wstring>&) { return runSelfTest(); }

// The run functions index their values directly. runCommand calls them only once at least
// minValues values were collected, so values[0], and values[1] and values[2] below, exist.
int wmiScanCommand(const std::vector<std::wstring>& values) { return runWmiScan(values[0]); }

int edTestCommand(const std::vector<std::wstring>& values) {
    return runEdTest(values[0], values[1]) ? kExitOk : kExitRefused;
}

int maskTestCommand(const std::vector<std::wstring>& values) { return runMaskTest(values[0], values[1]); }

int saveTestCommand(const std::vector<std::wstring>& values) { return runSaveTest(values[0], values[1]); }

int rulesTestCommand(const std::vector<std::wstring>& values) { return runRulesTest(values[0]); }

int idsCommand(const std::vector<std::wstring>&) { return runIds(); }

int qnpackTestCommand(const std::vector<std::wstring>& values) {
    return runQnpackTest(values[0], values[1], values[2]);
}

const std::vector<Command>& commands() {
    // Tested in this order; the first one present with its values runs.
    static const auto& table = *new std::vector<Command>{
        {L"-selftest", 0, 0, false, selfTestCommand},
        {L"-wmiscan", 1, 1, true, wmiScanCommand},
        {L"-probe", 1, 4, true, runProbe},
        {L"-edtest", 2, 2, true, edTestCommand},
        {L"-masktest", 2, 2, false, maskTestCommand},
        {L"-savetest", 2, 2, false, saveTestCommand},
        {L"-rulestest", 1, 1, false, rulesTestCommand},
        {L"-ids", 0, 0, false, idsCommand},
        {L"-qnpacktest", 3, 3, false, qnpackTestCommand},
    };
    return table;
}

// Returns true and sets exitCode when a command ran. Development-only entries are skipped outside
// a development build. The values are the arguments right after the option, whatever they look
// like, up to maxValues. For example, "-edtest a" gives one value, fewer than its minimum of 2, so
// -edtest is passed over and later entries are still tried.
bool runCommand(int& exitCode) {
    const auto& args = commandArgs();
    for (const Command& command : commands()) {
        if (command.devOnly && !fleet::IsDevBuild()) continue;
        int at = argIndex(command.option);
        if (at < 0) continue;
        std::vector<std::wstring> values;
        for (size_t i = at + 1; i < args.size() && values.size() < command.maxValues; ++i) values.push_back(args[i]);
        if (values.size() < command.minValues) continue;
        exitCode = command.run(values);
        return true;
    }
    return false;
}

// Endpoint overrides; false when one was refused (its line is printed).
bool applyEndpointOverrides() {
    std::wstring uploadUrl = argValue(L"-uploadurl");
    if (!uploadUrl.empty() && !upload::SetDevUrl(uploadUrl)) {
        consoleWrite(L"-uploadurl 只接受本機位址（localhost、127.0.0.1、[::1]）");
        return false;
    }
    std::wstring fleetUrl = argValue(L"-fleeturl");
    // -fleetkey is read only together with -fleeturl; given alone it changes nothing.
    if (!fleetUrl.empty() && !fleet::SetDevServer(fleetUrl, toUtf8(argValue(L"-fleetkey")))) {
        consoleWrite(L"-fleeturl 只在開發版有效，只接受本機位址，而且要帶 -fleetkey <32 bytes 的 base64 公鑰>");
        return false;
    }
    std::wstring idDir = argValue(L"-fleetid");
    if (!idDir.empty() && !fleet::SetDevIdDir(idDir)) {
        consoleWrite(L"-fleetid 只在開發版有效");
        return false;
    }
    return true;
}

// relaunchElevated either ends this process in favour of an elevated copy or returns; its result
// is not needed, because an unelevated run goes on with the window. Without "-multi", a second
// instance returns kExitOk at once, and only the surviving instance purges the temporary files.
int windowRoad(HINSTANCE instance, int showCommand) {
    std::wstring saveFolder = argValue(L"-out");
    if (saveFolder.empty()) saveFolder = desktopDir();
    appState().saveFolder = saveFolder;
    relaunchElevated(saveFolder);
    if (argIndex(L"-multi") < 0) {
        if (!ensureSingleInstance()) return kExitOk;
        purgeTempDiagFiles();
    }
    // A snapshot or a demonstration keeps no run log.
    bool keepsRunLog = argValue(L"-snapshot").empty() && argValue(L"-demo").empty() && argValue(L"-demoupdate").empty();
    if (keepsRunLog) crashlog::Init(build::kAppName, build::kVersion);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int code = runGui(instance, showCommand);
    CoUninitialize();
    crashlog::Exit();
    // The updated executable is launched only after COM and the run log are shut down, as the last
    // step before the GUI's exit code is returned.
    launchUpdatedExe();
    return code;
}

}  // namespace

// Index 0, the program itself, is skipped. "-out" is dropped together with its following value (i
// steps past it), and any "-noelevate" is dropped; both comparisons ignore case. The result
// therefore holds exactly one of each, at the end. Example: {exe, "-OUT", "D:\x", "-multi"} gives
// the quoted "-multi", then "-out " with the quoted save folder, then " -noelevate".
std::wstring elevatedCopyParameters(const std::vector<std::wstring>& args, const std::wstring& saveFolder) {
    std::wstring params;
    for (size_t i = 1; i < args.size(); ++i) {
        if (_wcsicmp(args[i].c_str(), L"-out") == 0) {
            ++i;
            continue;
        }
        if (_wcsicmp(args[i].c_str(), L"-noelevate") == 0) continue;
        params += quoteCommandArg(args[i]) + L" ";
    }
    params += L"-out " + quoteCommandArg(saveFolder);
    // Where "runas" starts the copy without administrator rights (UAC off for a standard account),
    // the copy would restart itself again and again: it runs with the rights it got.
    return params + L" -noelevate";
}

// When ShellExecuteExW succeeds, this process ends at once with kExitOk. A declined prompt or any
// other failure returns false, and the caller goes on unelevated.
bool relaunchElevated(const std::wstring& saveFolder) {
    if (isElevated()) return true;
    if (argIndex(L"-noelevate") >= 0) return false;
    std::wstring params = elevatedCopyParameters(commandArgs(), saveFolder);
    std::wstring exe = modulePath();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.lpVerb = L"runas";
    info.lpFile = exe.c_str();
    info.lpParameters = params.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info)) ExitProcess(kExitOk);
    return false;
}

// The order matters. The old process must have exited before its ".old" file can be deleted.
// Commands run before the endpoint overrides are applied. "-upload" wins over "-export", and both
// skip the window.
int runEntry(HINSTANCE instance, int showCommand) {
    initLanguage();
    waitForOldProcess();
    std::wstring self = modulePath();
    if (!self.empty()) DeleteFileW((self + L".old").c_str());

    int exitCode = kExitOk;
    if (runCommand(exitCode)) return exitCode;
    if (!applyEndpointOverrides()) return kExitRefused;
    if (fleet::IsDevBuild()) {
        std::wstring updateTarget = argValue(L"-updtest");
        if (!updateTarget.empty()) return runUpdateTest(updateTarget);
        std::wstring crashTest = argValue(L"-crashtest");
        if (!crashTest.empty()) crashlog::SetCrashTest(toUtf8(crashTest));
    }
    if (argIndex(L"-upload") >= 0) {
        // Single-threaded COM for the whole window-less road; not uninitialised, the process ends.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        crashlog::Init(build::kAppName, build::kVersion);
        int code = cliUpload();
        crashlog::Exit();
        return code;
    }
    if (argIndex(L"-export") >= 0) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        crashlog::Init(build::kAppName, build::kVersion);
        int code = cliExport(argValue(L"-export"));
        crashlog::Exit();
        return code;
    }
    return windowRoad(instance, showCommand);
}
