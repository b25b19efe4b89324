// Test helper: drives the fleet module against a test server and prints one JSON line per result.
//
//   fleet_client [-env NAME=VALUE]... [-unset NAME]... [-server URL KEY] [-pingtime MS] COMMAND ...
//
// -env and -unset change this process's environment first (Wine ignores Linux-side ProgramData,
// APPDATA and TMP); -server sets the fleet server and the signing key through the test seam;
// -pingtime replaces the bound of a whole ping.
// Commands:
//   ping N [EVENT]       N pings ("periodic" unless EVENT is given), each line with the "ms" it took
//   installid N          the install id of N runs (the id is forgotten before each)
//   telemetry MODE MS    starts telemetry for a message-only window and pumps its messages for MS
//                        milliseconds; MODE "timeout": each wait ends at once, "event": each wait
//                        is a real wait on the stop event, which is set after the first message
//   update TARGET [-rounds N] [-alter] [-failswap] [-failboth] [-limit BYTES MS] [-noinstall]
//                        ping, download the offer and install it over TARGET, N times; -alter
//                        changes the downloaded file before the install; -failswap fails the
//                        rename over the target, -failboth every rename onto the target
// Texts for the user come out in Traditional Chinese (no translation tables).
#include <windows.h>

#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "foundation/lang.h"
#include "foundation/text.h"
#include "net/fleet.h"
#include "net/fleet_update.h"
#include "tests/support/helper_io.h"

namespace {

constexpr UINT kUpdateChecked = WM_APP + 19;

// One JSON object on one line.
struct Line {
    std::string text;
    Line& add(const char* key, const std::string& raw) {
        text += text.empty() ? "{" : ",";
        text += jsonQuote(key) + ":" + raw;
        return *this;
    }
    Line& str(const char* key, const std::string& value) { return add(key, jsonQuote(value)); }
    Line& str(const char* key, const std::wstring& value) { return add(key, jsonQuote(toUtf8(value))); }
    Line& num(const char* key, long long value) { return add(key, std::to_string(value)); }
    Line& flag(const char* key, bool value) { return add(key, value ? "true" : "false"); }
    void print() { helperio::writeStdout((text.empty() ? "{" : text) + "}\n"); }
};

std::string numbers(const std::vector<long long>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ",";
        out += std::to_string(values[i]);
    }
    return out + "]";
}

void printPing(const fleet::PingResult& r, long long milliseconds) {
    Line line;
    line.flag("sent", r.sent).flag("disabled", r.disabledByServer).flag("known", r.updateKnown);
    line.flag("offered", r.updateOffered).num("interval", r.intervalMinutes).str("version", r.offer.version);
    line.str("url", r.offer.url).str("sha256", r.offer.sha256).str("signature", r.offer.signature);
    line.flag("mandatory", r.offer.mandatory).str("note", r.note).num("verdict", fleet::UpdateVerdict(r));
    line.num("process_interval", fleet::seams::Interval()).str("install_id", fleet::seams::InstallId());
    line.num("ms", milliseconds);
    line.print();
}

// --- telemetry -------------------------------------------------------------------------------------

struct Waits {
    std::mutex lock;
    std::vector<long long> milliseconds;
    bool signalled = false;
};
Waits& waits() {
    static Waits& w = *new Waits;
    return w;
}

DWORD waitReturningAtOnce(HANDLE, DWORD ms) {
    std::lock_guard<std::mutex> guard(waits().lock);
    waits().milliseconds.push_back(ms);
    return WAIT_TIMEOUT;
}

DWORD waitOnStopEvent(HANDLE event, DWORD ms) {
    {
        std::lock_guard<std::mutex> guard(waits().lock);
        waits().milliseconds.push_back(ms);
    }
    DWORD result = WaitForSingleObject(event, 20000);
    std::lock_guard<std::mutex> guard(waits().lock);
    if (result == WAIT_OBJECT_0) waits().signalled = true;
    return result;
}

int telemetry(const std::wstring& mode, DWORD pumpMs) {
    bool stopAfterFirst = mode == L"event";
    fleet::seams::SetTelemetryWait(stopAfterFirst ? waitOnStopEvent : waitReturningAtOnce);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"FleetClientSink";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (!window) return 4;
    fleet::StartTelemetry(window, kUpdateChecked);

    ULONGLONG end = GetTickCount64() + pumpMs;
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message != kUpdateChecked) {
                DispatchMessageW(&msg);
                continue;
            }
            auto* result = reinterpret_cast<fleet::PingResult*>(msg.lParam);
            Line line;
            line.num("message", msg.message - WM_APP).num("wparam", static_cast<long long>(msg.wParam));
            line.flag("to_window", msg.hwnd == window).flag("sent", result->sent);
            line.num("interval", result->intervalMinutes).flag("offered", result->updateOffered);
            line.print();
            delete result;
            if (stopAfterFirst) fleet::StopTelemetry();
        }
    }
    std::lock_guard<std::mutex> guard(waits().lock);
    Line summary;
    summary.add("waits", numbers(waits().milliseconds)).flag("signalled", waits().signalled);
    summary.flag("enabled", fleet::TelemetryEnabled()).flag("opted_out", fleet::TelemetryOptedOut());
    summary.print();
    return 0;
}

// --- update ----------------------------------------------------------------------------------------

std::wstring& targetPath() {
    static std::wstring path;
    return path;
}

BOOL WINAPI failSwap(const wchar_t* from, const wchar_t* to, DWORD flags) {
    if (flags & MOVEFILE_REPLACE_EXISTING) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return MoveFileExW(from, to, flags);
}

BOOL WINAPI failOntoTarget(const wchar_t* from, const wchar_t* to, DWORD flags) {
    if (_wcsicmp(to, targetPath().c_str()) == 0) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    return MoveFileExW(from, to, flags);
}

int update(const std::vector<std::wstring>& args) {
    targetPath() = args.at(0);
    int rounds = 1;
    bool alter = false, install = true;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == L"-rounds" && i + 1 < args.size()) rounds = std::wcstol(args[++i].c_str(), nullptr, 10);
        else if (args[i] == L"-alter") alter = true;
        else if (args[i] == L"-noinstall") install = false;
        else if (args[i] == L"-failswap") fleet::seams::SetMove(failSwap);
        else if (args[i] == L"-failboth") fleet::seams::SetMove(failOntoTarget);
        else if (args[i] == L"-limit" && i + 2 < args.size()) {
            uint64_t bytes = std::wcstoull(args[i + 1].c_str(), nullptr, 10);
            uint64_t ms = std::wcstoull(args[i + 2].c_str(), nullptr, 10);
            fleet::seams::SetDownloadLimits(bytes, ms);
            i += 2;
        }
    }
    for (int round = 0; round < rounds; ++round) {
        fleet::PingResult ping = fleet::Ping("periodic");
        Line line;
        line.num("verdict", fleet::UpdateVerdict(ping)).str("note", ping.note);
        std::vector<long long> progress;
        fleet::DownloadResult download = fleet::DownloadUpdate(ping.offer, [&](int p) { progress.push_back(p); });
        line.flag("download_ok", download.ok).str("download_message", download.message).str("temp", download.tempPath);
        line.add("progress", numbers(progress));
        if (download.ok && install) {
            if (alter) {
                HANDLE f = CreateFileW(download.tempPath.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                DWORD n = 0;
                WriteFile(f, "!", 1, &n, nullptr);
                CloseHandle(f);
            }
            uint8_t digest[32] = {};
            bool known = fleet::OfferDigest(ping.offer, digest);
            std::wstring error;
            bool ok = known && fleet::InstallUpdate(download.tempPath, targetPath(), digest, error);
            line.flag("install_ok", ok).str("install_error", error);
        }
        line.print();
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    setLanguage(0, false);
    std::vector<std::wstring> args(argv + 1, argv + argc);
    size_t at = 0;
    while (at < args.size()) {
        if (args[at] == L"-env" && at + 1 < args.size()) {
            const std::wstring& pair = args[at + 1];
            size_t eq = pair.find(L'=');
            if (eq == std::wstring::npos) return 2;
            SetEnvironmentVariableW(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str());
            at += 2;
        } else if (args[at] == L"-unset" && at + 1 < args.size()) {
            SetEnvironmentVariableW(args[at + 1].c_str(), nullptr);
            at += 2;
        } else if (args[at] == L"-server" && at + 2 < args.size()) {
            fleet::seams::SetServer(args[at + 1], toUtf8(args[at + 2]));
            at += 3;
        } else if (args[at] == L"-pingtime" && at + 1 < args.size()) {
            fleet::seams::SetPingTime(std::wcstoull(args[at + 1].c_str(), nullptr, 10));
            at += 2;
        } else {
            break;
        }
    }
    if (at >= args.size()) return 2;
    std::wstring command = args[at];
    std::vector<std::wstring> rest(args.begin() + at + 1, args.end());
    if (command == L"ping" && !rest.empty()) {
        int count = std::wcstol(rest[0].c_str(), nullptr, 10);
        std::string event = rest.size() > 1 ? toUtf8(rest[1]) : "periodic";
        for (int i = 0; i < count; ++i) {
            ULONGLONG start = GetTickCount64();
            fleet::PingResult result = fleet::Ping(event.c_str());
            printPing(result, static_cast<long long>(GetTickCount64() - start));
        }
        return 0;
    }
    if (command == L"installid" && !rest.empty()) {
        int count = std::wcstol(rest[0].c_str(), nullptr, 10);
        for (int i = 0; i < count; ++i) {
            fleet::seams::ForgetInstallId();
            Line().str("id", fleet::seams::InstallId()).print();
        }
        return 0;
    }
    if (command == L"telemetry" && rest.size() >= 2)
        return telemetry(rest[0], static_cast<DWORD>(std::wcstoul(rest[1].c_str(), nullptr, 10)));
    if (command == L"update" && !rest.empty()) return update(rest);
    return 2;
}
