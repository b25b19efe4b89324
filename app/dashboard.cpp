#include "app/dashboard.h"

#include "app/theme.h"
#include "app/window.h"
#include "foundation/lang.h"
#include "inventory/live.h"

namespace {

constexpr size_t kHistoryLength = 60;

// Levels of the tiles and the summary card.
constexpr int kLevelChecking = 5;

bool systemPhysicalMemory(uint64_t& bytes) {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return false;
    bytes = status.ullTotalPhys;
    return true;
}

bool (*memorySource)(uint64_t&) = systemPhysicalMemory;

// The letter of the disk's first volume, or 0xFFFF (after every letter) without one.
unsigned firstVolumeLetter(const health::Snapshot& snapshot, const smart::Drive& disk) {
    for (const health::Volume& volume : snapshot.volumes)
        for (uint32_t number : volume.diskNumbers)
            if (number == static_cast<uint32_t>(disk.index)) return volume.letter;
    return 0xFFFF;
}

}  // namespace

std::vector<Tile> buildTiles() {
    // The five placeholders shown while the scan runs.
    std::vector<Tile> tiles;
    for (std::wstring title : {tr("CPU 溫度"), tr("顯示卡"), tr("記憶體使用"), tr("當機紀錄"), tr("磁碟健康")}) {
        Tile tile;
        tile.level = kLevelChecking;
        tile.title = title;
        tile.line1 = tile.text1 = tr("檢查中…");
        tiles.push_back(tile);
    }
    return tiles;
}

TileSummary summarizeTiles(const std::vector<Tile>&) {
    return TileSummary{kLevelChecking, tr("正在檢查這台電腦…"), L""};
}

std::wstring tilesKey(const std::vector<Tile>&) { return L""; }

std::wstring livePausedText() {
    return appState().liveSkipped ? tr("上次自動更新時程式意外關閉了，這次先暫停自動更新。") : L"";
}

void updateLiveActivity() {
    AppState& s = appState();
    bool active = s.liveStarted && !s.minimized && s.diagnosisState != DIAG_RUNNING;
    if (active && !s.liveActive) s.lastCpuTick = GetTickCount64();
    if (active != s.liveActive) {
        s.liveActive = active;
        // The summary card shows whether live updating is on.
        if (s.mainWindow) InvalidateRect(s.mainWindow, &s.viewRect, FALSE);
    }
    live::SetActive(active);
}

void pushHistory(int series, double value) {
    if (series < 0 || series > 2) return;
    auto& history = appState().histories[series];
    history.push_back(value);
    if (history.size() > kHistoryLength) history.erase(history.begin(), history.end() - kHistoryLength);
}

void pushLiveSamples(bool cpu, bool gpu, bool memory) {
    const health::Snapshot& snapshot = appState().snapshot;
    if (cpu && snapshot.cpuTempOk) pushHistory(0, snapshot.cpuTempC);
    if (gpu) {
        health::GpuStatus status = health::GpuSummary(snapshot);
        if (status.hasTemp && !snapshot.gpu.driverProblem) pushHistory(1, status.hottestC);
    }
    if (memory && snapshot.memLoadOk) pushHistory(2, snapshot.memLoadPercent);
}

int gaugeTile(HDC, const RECT&, const Tile&) { return dp(64); }

int textTile(HDC, const RECT&, const Tile&) { return dp(64); }

void drawSparkline(HDC, const RECT&, int, int) {}

COLORREF levelColor(int level) {
    const Palette& p = appState().palette;
    switch (level) {
    case 4: return p.bad;
    case 3: return p.warn;
    case 1:
    case 2: return p.ok;
    default: return p.neutral;
    }
}

bool byFirstVolumeLetter(const health::Snapshot& snapshot, const smart::Drive& a, const smart::Drive& b) {
    return firstVolumeLetter(snapshot, a) < firstVolumeLetter(snapshot, b);
}

bool physicalMemoryBytes(uint64_t& bytes) { return memorySource(bytes); }

namespace dashboardseams {

void SetMemorySource(bool (*totalPhysical)(uint64_t&)) { memorySource = totalPhysical; }

void Reset() { memorySource = systemPhysicalMemory; }

}  // namespace dashboardseams
