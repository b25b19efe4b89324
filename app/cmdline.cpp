/*
 * Keeps the process's argument list in one vector that is never destroyed and answers lookups on
 * it: a case-insensitive option search, the value after an option, development-only values and
 * whether the run is static. setCommandArgs fills the storage that every lookup reads, so it must
 * come first. consoleWrite attaches to the parent's console once, then writes each line as console
 * text or as UTF-8 bytes to a redirected handle.
 */
#include "app/cmdline.h"

#include <windows.h>

#include <cwchar>
#include <mutex>

#include "foundation/text.h"
#include "net/fleet.h"

namespace {

// Read by detached workers that may outlive wWinMain: made once and never destroyed.
std::vector<std::wstring>& argsStorage() {
    static auto& args = *new std::vector<std::wstring>();
    return args;
}

}  // namespace

const std::vector<std::wstring>& commandArgs() { return argsStorage(); }

void setCommandArgs(std::vector<std::wstring> args) { argsStorage() = std::move(args); }

int argIndex(const wchar_t* option) {
    const auto& args = commandArgs();
    // Starting at 1 skips the program path, even when it happens to match.
    for (size_t i = 1; i < args.size(); ++i)
        if (_wcsicmp(args[i].c_str(), option) == 0) return static_cast<int>(i);
    return -1;
}

std::wstring argValue(const wchar_t* option) {
    int at = argIndex(option);
    const auto& args = commandArgs();
    // An option given last has no value: {"app", "-x"} gives an empty string.
    if (at < 0 || static_cast<size_t>(at) + 1 >= args.size()) return {};
    return args[at + 1];
}

std::wstring devArgValue(const wchar_t* option) { return fleet::IsDevBuild() ? argValue(option) : L""; }

bool isStaticMode() { return staticModeOf(commandArgs(), fleet::IsDevBuild()); }

bool staticModeOf(const std::vector<std::wstring>& args, bool devBuild) {
    bool snapWait = false;
    // -snapwait is found first because it counts wherever it stands; outside a development build
    // it is ignored.
    for (size_t i = 1; i < args.size(); ++i) snapWait = snapWait || _wcsicmp(args[i].c_str(), L"-snapwait") == 0;
    snapWait = snapWait && devBuild;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        // Any argument starting with "-demo", ignoring case, counts; "-demosize" is the only one
        // excluded.
        if (arg.size() >= 5 && _wcsnicmp(arg.c_str(), L"-demo", 5) == 0 && _wcsicmp(arg.c_str(), L"-demosize") != 0)
            return true;
        if (_wcsicmp(arg.c_str(), L"-snapshot") == 0 && !snapWait) return true;
    }
    return false;
}

void consoleWrite(const std::wstring& line) {
    static std::once_flag attached;
    // Attached once per process; the result of the attach is not checked.
    std::call_once(attached, [] { AttachConsole(ATTACH_PARENT_PROCESS); });
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    std::wstring text = line + L"\r\n";
    DWORD written = 0;
    // A character device is taken as a console and gets UTF-16 through WriteConsoleW; files and
    // pipes get UTF-8 bytes.
    if (GetFileType(out) == FILE_TYPE_CHAR) {
        WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    } else {
        std::string utf8 = toUtf8(text);
        WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    }
}
