// The health dashboard: the tiles and the summary card built from the window's snapshot, the sample
// histories behind the sparklines, whether the live feeds may sample, and the painting of one tile.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "inventory/health.h"

// One dashboard item.
struct Tile {
    int level = 0;  // 0 unknown, 1 good, 2 info, 3 warning, 4 bad, 5 still checking
    std::wstring title;
    std::wstring line1;  // compared to detect live changes
    std::wstring line2;
    int hasGauge = 0;
    int gaugeValue = 0;
    std::wstring unit;
    std::wstring statusWord;
    std::wstring text1;
    std::wstring text2;
    std::wstring extra;
    bool excluded = false;  // does not count for the summary card
};

struct TileSummary {
    int level = 0;
    std::wstring headline;
    std::wstring detail;
};

std::vector<Tile> buildTiles();
TileSummary summarizeTiles(const std::vector<Tile>& tiles);
// Equal keys mean equal tile and summary-card heights: a change needs only a repaint.
std::wstring tilesKey(const std::vector<Tile>& tiles);

// The live-paused notice; empty unless the live feeds are on the skip list.
std::wstring livePausedText();
// Live sampling runs while the feeds were started, the window is not minimised and no diagnosis runs.
void updateLiveActivity();
// Appends a sample to a series (0 CPU, 1 GPU, 2 memory), keeping its last 60.
void pushHistory(int series, double value);
// The snapshot's current CPU temperature, hottest GPU temperature and memory load, as asked.
void pushLiveSamples(bool cpu, bool gpu, bool memory);

// Tile painting: with a DC they paint, and they always return the height the tile needs for the
// rectangle's width (no DC: measuring only).
int gaugeTile(HDC dc, const RECT& rect, const Tile& tile);
int textTile(HDC dc, const RECT& rect, const Tile& tile);
void drawSparkline(HDC dc, const RECT& area, int series, int level);
COLORREF levelColor(int level);

// Disk order of the tiles and the specs page (use with a stable sort): by the letter of each disk's
// first fixed volume in the snapshot's volume order; disks without a volume last.
bool byFirstVolumeLetter(const health::Snapshot& snapshot, const smart::Drive& a, const smart::Drive& b);

// The total physical memory (GlobalMemoryStatusEx); false when it cannot be read.
bool physicalMemoryBytes(uint64_t& bytes);

// Test seams of the tiles and the specs page; the program itself sets none of them.
namespace dashboardseams {
// Stands in for GlobalMemoryStatusEx's total physical memory (false: the call failed).
void SetMemorySource(bool (*totalPhysical)(uint64_t& bytes));
void Reset();
}  // namespace dashboardseams
