/*
 * Runs the window's health scan on a worker thread and handles what it and the live feeds post
 * back, all on the window's thread through the shared appState. onStartScan gives the worker a
 * heap copy of the window handle. The worker collects a snapshot and posts it as WM_APP_SNAPSHOT.
 * onSnapshot adopts that snapshot, starts the live feeds, resets the histories and lays out the
 * window. onLive applies each posted live::Update to the same snapshot and redraws only what
 * changed, and onResumeLive retries skipped feeds once a snapshot exists.
 */
#include "app/scan.h"

#include <objbase.h>

#include <cwchar>
#include <memory>

#include "app/cmdline.h"
#include "app/dashboard.h"
#include "app/hooks.h"
#include "app/layout.h"
#include "app/state.h"
#include "inventory/live.h"

namespace {

// A kind 0 update drops the CPU temperature when no kind 1 update came for longer than this: with
// lastCpuTick 5000 and now 15001 the gap is 10001, which is over the limit.
constexpr uint64_t kCpuStaleMs = 10000;

// The health scan of a new window; posts its snapshot, which the window then owns.
DWORD WINAPI scanWorker(void* job) {
    // The worker adopts the heap handle from onStartScan and frees it on return.
    std::unique_ptr<HWND> window(static_cast<HWND*>(job));
    // The collection's WMI and COM readers share this thread's apartment.
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    postResult(*window, WM_APP_SNAPSHOT, 0, std::make_unique<health::Snapshot>(scanSnapshot()));
    // An S_FALSE result also counts as success here, so every successful initialisation is
    // balanced.
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}

// Only the fields a tile shows are compared; a change in size counts as different, and two empty
// lists are equal.
bool tilesDiffer(const std::vector<Tile>& a, const std::vector<Tile>& b) {
    if (a.size() != b.size()) return true;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].level != b[i].level || a[i].line1 != b[i].line1 || a[i].line2 != b[i].line2 ||
            a[i].statusWord != b[i].statusWord)
            return true;
    return false;
}

}  // namespace

void onStartScan(HWND window) {
    // The handle goes on the heap because the worker outlives this call; the new thread owns it
    // once it starts.
    auto* job = new HWND(window);
    if (startWorker(scanWorker, job)) return;
    // A failed startWorker leaves the job with the caller.
    delete job;
    // A scan that cannot start would leave the dashboard checking for ever: the window closes.
    appState().exitFailed = true;
    DestroyWindow(window);
}

void onSnapshot(LPARAM lParam) {
    AppState& s = appState();
    {
        // The posted object is freed when this block ends, after its copy into s.snapshot; a null
        // lParam leaves the state as it was.
        std::unique_ptr<health::Snapshot> posted(reinterpret_cast<health::Snapshot*>(lParam));
        if (!posted) return;
        s.snapshot = *posted;
    }
    // Set before the feeds start and the layout runs, so that the specs page and onResumeLive see
    // the snapshot.
    s.snapshotReady = true;
    demoSnapshotData();
    if (!isStaticMode()) {
        // When the feeds do not start, live::Skipped() sets liveSkipped, which onResumeLive needs
        // before it can retry.
        s.liveStarted = live::Start(s.mainWindow, WM_APP_LIVE, s.snapshot);
        if (s.liveStarted)
            updateLiveActivity();
        else
            s.liveSkipped = live::Skipped();
    }
    demoLiveState();
    // Samples from an earlier snapshot go first; then the first samples are pushed with all three
    // series on.
    for (auto& history : s.histories) history.clear();
    pushLiveSamples(true, true, true);
    demoHistoryAndPage();
    relayout();
    demoWindowState();

    std::wstring snapshotPath = argValue(L"-snapshot");
    if (snapshotPath.empty()) return;
    demoLinkReport();
    // wcstol gives 0 for a missing or non-numeric "-snapwait", so the picture is written at once;
    // a value of 3 arms a 3000 ms timer instead.
    int wait = static_cast<int>(std::wcstol(devArgValue(L"-snapwait").c_str(), nullptr, 10));
    if (wait < 1)
        writeSnapshotBmp(snapshotPath);
    else
        SetTimer(s.mainWindow, SNAPSHOT_TIMER_ID, static_cast<UINT>(wait) * 1000, nullptr);
}

void onLive(LPARAM lParam) {
    AppState& s = appState();
    // Adopted for the whole handler, so every return frees the update.
    std::unique_ptr<live::Update> update(reinterpret_cast<live::Update*>(lParam));
    if (!update) return;
    const int kind = update->kind;
    // Read from the update itself; they tell pushLiveSamples which series this update carried.
    const bool hadGpus = !update->gpus.empty(), hadMemLoad = update->hasMemLoad;
    // The tiles are built before and after the update, and the comparison chooses between a
    // relayout, a tile-band repaint or a view repaint.
    std::vector<Tile> oldTiles = buildTiles();
    live::Apply(s.snapshot, *update);
    uint64_t now = liveTick();
    if (kind == 1) {
        s.lastCpuTick = now;
        s.cpuStale = false;
        if (s.snapshot.cpuTempOk) pushHistory(0, s.snapshot.cpuTempC);
    } else if (kind == 0) {
        // A CPU temperature that is no longer refreshed disappears instead of freezing.
        if (s.liveActive && s.snapshot.cpuTempOk && !s.snapshot.cpuTempSource.empty() &&
            now - s.lastCpuTick > kCpuStaleMs) {
            // Only a temperature with a named source ages out, and only while live updates are
            // active; cpuStale records why the temperature vanished.
            s.snapshot.cpuTempOk = false;
            s.cpuStale = true;
        }
        pushLiveSamples(false, hadGpus, hadMemLoad);
    }
    std::vector<Tile> newTiles = buildTiles();
    bool changed = tilesDiffer(oldTiles, newTiles);
    if (changed) {
        // A different tilesKey rebuilds the layout; otherwise only the tile band is repainted.
        if (tilesKey(newTiles) != tilesKey(oldTiles))
            relayout();
        else
            InvalidateRect(s.mainWindow, &s.tileBandRect, FALSE);
    } else if (kind != 2 && s.page == 0) {
        // Even with unchanged tiles, the health page repaints its view for every kind except 2.
        InvalidateRect(s.mainWindow, &s.viewRect, FALSE);
    }
    demoLiveTrace(*update, changed, newTiles);
}

void onResumeLive() {
    AppState& s = appState();
    // A retry needs both skipped feeds and a snapshot to feed.
    if (!s.liveSkipped || !s.snapshotReady) return;
    if (!live::Retry(s.mainWindow, WM_APP_LIVE, s.snapshot)) return;
    s.liveStarted = true;
    s.liveSkipped = false;
    updateLiveActivity();
    relayout();
}
