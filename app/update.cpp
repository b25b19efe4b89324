/*
 * Runs the update link. A click starts either a check or, when an offer is already known, a
 * download and install on a worker thread. The results come back to the window as posted messages,
 * and their handlers move updateState in appState. Most state changes go through setUpdateState,
 * which also clears a close refusal, publishes the state for development tests and lays the window
 * out again. runApply performs the whole ping, download, digest check and install synchronously,
 * so the apply thread and the command-line test share it. After a successful install, the program
 * either closes at once or waits for the user; launchUpdatedExe then starts the new executable.
 */
#include "app/update.h"

#include <cwchar>
#include <memory>
#include <utility>

#include "app/cmdline.h"
#include "app/layout.h"
#include "foundation/handles.h"
#include "foundation/lang.h"
#include "foundation/text.h"
#include "net/fleet_update.h"

namespace {

// These pointers let updateseams substitute the functions; only onUpdateButton reads them.
bool (*telemetryEnabled)() = fleet::TelemetryEnabled;
bool (*devBuild)() = fleet::IsDevBuild;

// Every change of the link's state ends here: no error text unless one is given, never quiet.
void setUpdateState(int state, const std::wstring& error = L"") {
    AppState& s = appState();
    s.updateState = state;
    s.updateError = error;
    s.updateQuiet = false;
    // Any change of update state clears a close refusal, since a download in progress is one of
    // the reasons a close is refused.
    clearCloseRefusal();
    markUpdateState(state);
    relayout();
}

// In these states a click or a background result is ignored: work is running, or the update is
// already installed.
bool busyOrDone(int state) {
    return state == UPD_CHECKING || state == UPD_APPLYING || state == UPD_DOWNLOADING || state == UPD_DONE;
}

// A finished diagnosis file that exists only in the temporary folder, or a job still running: the
// restart must wait for the user to close the window.
bool restartMustWait() {
    const AppState& s = appState();
    if (s.diagnosisState == DIAG_RUNNING || s.uploading || s.saving) return true;
    // A ready diagnosis that was neither saved nor uploaded lives only in the temporary folder,
    // which onDestroy deletes, so restarting now would lose it.
    return s.diagnosisState == DIAG_READY && s.savedFile.empty() && s.currentReceipt.empty();
}

std::wstring verdictWord(int verdict) {
    // Verdicts from fleet::UpdateVerdict: 2 means an offer, 1 means up to date, and anything else
    // is unknown.
    if (verdict == 2) return L"available";
    if (verdict == 1) return L"uptodate";
    return L"unknown";
}

}  // namespace

void markUpdateState(int state) {
    HWND window = appState().mainWindow;
    if (!fleet::IsDevBuild() || !window) return;
    // The property stores state + 1, so that state 0 still gives a non-null handle, which GetPropW
    // can tell apart from a missing property.
    SetPropW(window, kUpdateStateProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(state + 1)));
}

UpdDone* runApply(const std::wstring& exePath, HWND window) {
    // The unique_ptr guards the record until one of the returns releases it to the caller, who
    // then owns it.
    auto done = std::make_unique<UpdDone>();
    fleet::PingResult ping = fleet::Ping("periodic");
    if (!ping.sent) {
        done->error = trf("無法連線更新伺服器：%s", {ping.note});
        return done.release();
    }
    done->verdict = fleet::UpdateVerdict(ping);
    if (done->verdict == 0) {
        done->error = tr("更新伺服器沒有提供版本資訊。");
        return done.release();
    }
    // Up to date returns with no error set; onUpdateApplied then reads verdict 1 as up to date.
    if (done->verdict == 1) return done.release();

    done->offer = ping.offer;
    // wParam -1 tells the window that the download is starting, before any percent arrives.
    // Without a window, nothing is posted.
    if (window) PostMessageW(window, WM_APP_UPDATE_PROGRESS, static_cast<WPARAM>(-1), 0);
    // The callback only posts, so every state change stays on the window's thread.
    fleet::DownloadResult download = fleet::DownloadUpdate(done->offer, [window](int percent) {
        applyProgress(window, percent);
    });
    if (!download.ok) {
        done->error = download.message;
        return done.release();
    }
    // The install checks the staged bytes against the same signed digest the download verified.
    uint8_t digest[32];
    // The preset text is the error when OfferDigest rejects the digest; otherwise the string is
    // handed to InstallUpdate by reference, where it can report its own reason.
    std::wstring installError = L"update: the offer's digest is not 64 hexadecimal digits";
    if (fleet::OfferDigest(done->offer, digest) &&
        fleet::InstallUpdate(download.tempPath, exePath, digest, installError)) {
        done->ok = true;
        done->exePath = exePath;
    } else {
        // The staged download is deleted on any install failure.
        DeleteFileW(download.tempPath.c_str());
        done->error = trf("無法取代執行檔：%s", {installError});
    }
    return done.release();
}

void applyProgress(HWND window, int percent) {
    if (window) PostMessageW(window, WM_APP_UPDATE_PROGRESS, static_cast<WPARAM>(percent), 0);
}

void onUpdateButton() {
    AppState& s = appState();
    // Clicks during a check or download, or after the install, do nothing.
    if (busyOrDone(s.updateState)) return;
    if (!telemetryEnabled()) {
        // With telemetry off, the link fails at once. The development-build reason is chosen only
        // when the user has not opted out.
        setUpdateState(UPD_FAILED, devBuild() && !fleet::TelemetryOptedOut()
                                       ? tr("這個開發版不連更新伺服器。")
                                       : tr("更新服務沒有啟動，請重新開啟程式再試一次。"));
        return;
    }
    // With an offer already known, this click installs; otherwise the click starts a check.
    if (s.updateState == UPD_AVAILABLE) {
        setUpdateState(UPD_APPLYING);
        // If the worker cannot start, the link fails with a reason that names the thread.
        if (!startWorker(updateApplyThread, s.mainWindow))
            setUpdateState(UPD_FAILED, trf("無法下載更新：%s", {L"thread"}));
        return;
    }
    setUpdateState(UPD_CHECKING);
    if (!startWorker(updateCheckThread, s.mainWindow))
        setUpdateState(UPD_FAILED, trf("無法連線更新伺服器：%s", {L"thread"}));
}

DWORD WINAPI updateCheckThread(void* window) {
    // wParam 1 marks a check the user asked for; dispatch treats any other value as a background
    // ping.
    postResult(static_cast<HWND>(window), WM_APP_UPDATE_CHECKED, 1,
               std::make_unique<fleet::PingResult>(fleet::Ping("periodic")));
    return 0;
}

DWORD WINAPI updateApplyThread(void* window) {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A return value of MAX_PATH means the path may be cut off, and 0 means failure; both pass an
    // empty path to runApply.
    std::unique_ptr<UpdDone> done(runApply(std::wstring(path, n < MAX_PATH ? n : 0), static_cast<HWND>(window)));
    // The record is freed by the window in handleResult after onUpdateApplied has run.
    postResult(static_cast<HWND>(window), WM_APP_UPDATE_APPLIED, 0, std::move(done));
    return 0;
}

void onUpdateCheckDone(const fleet::PingResult& result, bool userAsked) {
    AppState& s = appState();
    // An unsent ping counts as verdict 0 without asking UpdateVerdict.
    const int verdict = result.sent ? fleet::UpdateVerdict(result) : 0;
    if (userAsked) {
        // A user-asked result is applied only while the link still shows checking.
        if (s.updateState != UPD_CHECKING) return;
        if (verdict != 0)
            applyCheckResult(result);
        else if (result.sent)
            setUpdateState(UPD_FAILED, tr("更新伺服器沒有提供版本資訊。"));
        else
            setUpdateState(UPD_FAILED, trf("無法連線更新伺服器：%s", {result.note}));
        return;
    }
    // A background ping moves the link only when it spoke about updates and nothing runs.
    if (verdict == 0 || busyOrDone(s.updateState)) return;
    applyCheckResult(result);
    // A background up-to-date result is quiet: the link moves, but updateStatusText then shows
    // nothing.
    if (s.updateState == UPD_UP_TO_DATE) {
        s.updateQuiet = true;
        relayout();
    }
}

void applyCheckResult(const fleet::PingResult& result) {
    const int verdict = fleet::UpdateVerdict(result);
    // Any verdict other than 1 or 2 leaves the state unchanged.
    if (verdict == 1) {
        setUpdateState(UPD_UP_TO_DATE);
    } else if (verdict == 2) {
        // The offer is stored before the state changes, so the relayout inside setUpdateState
        // already sees its version.
        appState().updateOffer = result.offer;
        setUpdateState(UPD_AVAILABLE);
    }
}

void onUpdateApplied(const UpdDone& done) {
    AppState& s = appState();
    if (done.ok) {
        s.updateOffer = done.offer;
        s.pendingRestartExe = done.exePath;
        setUpdateState(UPD_DONE);
        // UPD_DONE is set even when the restart must wait. updateDeferred then empties the link
        // text, and the restart waits for the user to close the window.
        if (restartMustWait()) {
            s.updateDeferred = true;
            relayout();
            return;
        }
        messageBox(trf("已更新到版本 %s。\n\n按下「確定」後程式會重新啟動。", {fromUtf8(done.offer.version)}),
                   MB_OK | MB_ICONINFORMATION);
        // The restart itself happens in launchUpdatedExe after the window has closed, using the
        // pendingRestartExe set above.
        PostMessageW(s.mainWindow, WM_CLOSE, 0, 0);
        return;
    }
    if (!done.error.empty()) {
        setUpdateState(UPD_FAILED, done.error);
        return;
    }
    // With no offer and no error, verdict 1 shows up to date and anything else returns the link to
    // idle; the old offer is cleared either way.
    s.updateOffer = fleet::UpdateOffer{};
    setUpdateState(done.verdict == 1 ? UPD_UP_TO_DATE : UPD_IDLE);
}

void onUpdateProgress(WPARAM wParam) {
    AppState& s = appState();
    // The sign comes back through INT_PTR. Example: static_cast<WPARAM>(-1), posted by runApply,
    // reads as -1 again.
    int percent = static_cast<int>(static_cast<INT_PTR>(wParam));
    if (percent < 0) {
        s.updateProgress = 0;
        s.updateError.clear();
        // These fields are changed here without setUpdateState, so the development property and
        // any close refusal stay as they were.
        s.updateState = UPD_DOWNLOADING;
        s.updateQuiet = false;
        relayout();
    } else if (s.updateState == UPD_DOWNLOADING) {
        s.updateProgress = percent;
        // Only the update box is repainted, or the whole view when the notices scroll.
        InvalidateRect(s.mainWindow, s.noticesScroll ? &s.viewRect : &s.updateBoxRect, FALSE);
    }
}

std::wstring restartCommandLine(const std::wstring& exePath, const std::vector<std::wstring>& args, DWORD pid) {
    std::wstring line = quoteCommandArg(exePath);
    // The loop starts at 1 to skip element 0, the program itself, whose place exePath takes.
    for (size_t i = 1; i < args.size(); ++i) {
        // The option is matched as the command line reads it, ignoring case; its value goes with it.
        if (_wcsicmp(args[i].c_str(), L"-updated") == 0) {
            // The option's value is skipped too. If the option is the last argument, the extra
            // increment simply ends the loop.
            ++i;
            continue;
        }
        line += L" " + quoteCommandArg(args[i]);
    }
    // Example: args {prog, -x, -UPDATED, 42} with pid 7 give exe -x -updated 7, each part quoted
    // by quoteCommandArg.
    return line + L" -updated " + std::to_wstring(pid);
}

void launchUpdatedExe() {
    const std::wstring& exe = appState().pendingRestartExe;
    if (exe.empty()) return;
    std::wstring line = restartCommandLine(exe, commandArgs(), GetCurrentProcessId());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command-line buffer, so the mutable line.data() is passed.
    // A failed start returns silently.
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return;
    Handle thread(process.hThread);
    Handle child(process.hProcess);
}

int runUpdateTest(const std::wstring& target) {
    // Without a window, no progress is posted, so the run only prints its one result line.
    std::unique_ptr<UpdDone> done(runApply(target, nullptr));
    consoleWrite(L"verdict=" + verdictWord(done->verdict) + L" ok=" + (done->ok ? L"1" : L"0") + L" version=" +
                 fromUtf8(done->offer.version) + L" err=" + done->error);
    return done->ok ? kExitOk : kExitFailed;
}

namespace updateseams {

// These setters only change the pointers that onUpdateButton reads.
void SetTelemetryEnabled(bool (*enabled)()) { telemetryEnabled = enabled; }
void SetDevBuild(bool (*dev)()) { devBuild = dev; }
void Reset() {
    telemetryEnabled = fleet::TelemetryEnabled;
    devBuild = fleet::IsDevBuild;
}

}  // namespace updateseams
