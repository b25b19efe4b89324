/*
 * Holds the window's single AppState and the small services around it. Each outside dependency is
 * reached through a function pointer that windowseams can replace and Reset restores: the scan,
 * the thread start, the clock and the message box. Every worker starts through workerThread, which
 * reserves crash stack before running its body.
 */
#include "app/state.h"

#include "foundation/crashlog.h"
#include "foundation/lang.h"

namespace {

struct WorkerStart {
    LPTHREAD_START_ROUTINE body;
    void* job;
};

// Every worker of the window keeps stack in reserve, so a stack overflow there still gets its crash record.
DWORD WINAPI workerThread(void* param) {
    // The new thread owns the block from createThread, so it copies and frees it before anything
    // else.
    WorkerStart start = *static_cast<WorkerStart*>(param);
    delete static_cast<WorkerStart*>(param);
    crashlog::ReserveCrashStack();
    return start.body(start.job);
}

bool createThread(LPTHREAD_START_ROUTINE body, void* job) {
    auto* start = new WorkerStart{body, job};
    HANDLE thread = CreateThread(nullptr, 0, workerThread, start, 0, nullptr);
    if (!thread) {
        // When no thread starts, the block is freed here and the job stays with the caller.
        delete start;
        return false;
    }
    // The handle is closed at once: the thread runs detached and nothing waits for it.
    CloseHandle(thread);
    return true;
}

uint64_t systemTick() { return GetTickCount64(); }

int systemMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) {
    return MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
}

health::Snapshot (*scanSource)() = health::Collect;
bool (*startThread)(LPTHREAD_START_ROUTINE, void*) = createThread;
uint64_t (*tickSource)() = systemTick;
int (*showMessageBox)(HWND, const std::wstring&, const std::wstring&, UINT) = systemMessageBox;

}  // namespace

AppState& appState() {
    static AppState& state = *new AppState();
    return state;
}

std::wstring appTitle() { return currentLanguage() == 0 ? L"夸諾醫生 Dr.Quarno" : L"Dr.Quarno"; }

bool startWorker(LPTHREAD_START_ROUTINE body, void* job) { return startThread(body, job); }

health::Snapshot scanSnapshot() { return scanSource(); }

uint64_t liveTick() { return tickSource(); }

bool closeRefused() {
    const AppState& s = appState();
    // forceClose allows closing whatever job is still running.
    return !s.forceClose && (s.diagnosisState == DIAG_RUNNING || s.uploading || s.saving ||
                             s.updateState == UPD_APPLYING || s.updateState == UPD_DOWNLOADING);
}

void clearCloseRefusal() {
    AppState& s = appState();
    // The reason is kept as long as closing is still refused.
    if (!s.closeRefusal.empty() && !closeRefused()) s.closeRefusal.clear();
}

int messageBox(const std::wstring& text, UINT flags) {
    return showMessageBox(appState().mainWindow, text, appTitle(), flags);
}

namespace windowseams {

void SetScanSource(health::Snapshot (*collect)()) { scanSource = collect; }
void SetThreadStarter(bool (*start)(LPTHREAD_START_ROUTINE, void*)) { startThread = start; }
void SetTickSource(uint64_t (*tick)()) { tickSource = tick; }
void SetMessageBox(int (*show)(HWND, const std::wstring&, const std::wstring&, UINT)) { showMessageBox = show; }
void Reset() {
    scanSource = health::Collect;
    startThread = createThread;
    tickSource = systemTick;
    showMessageBox = systemMessageBox;
}

}  // namespace windowseams
