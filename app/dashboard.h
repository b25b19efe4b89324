// The health dashboard: the tiles and the summary card built from the window's snapshot, the sample
// histories behind the sparklines, whether the live feeds may sample, and the painting of a tile and
// of the summary card.
#pragma once
#include <windows.h>

#include <cstdint>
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

// The tiles of the window's snapshot: five placeholders until the scan result has arrived, then CPU
// temperature, graphics, memory use, crash history, the battery (when there is one), one tile per
// disk and the disk-space tile when the fullest volume lies on no listed disk and is not good.
std::vector<Tile> buildTiles();
// The tile of one drive of the snapshot.
Tile diskTile(const health::Snapshot& snapshot, const smart::Drive& drive);
// Disks ordered by the letter of their first fixed volume; disks without a volume come last.
bool byFirstVolumeLetter(const health::Snapshot& snapshot, const smart::Drive& a, const smart::Drive& b);
TileSummary summarizeTiles(const std::vector<Tile>& tiles);
// Equal keys mean equal tile and summary-card heights: a change needs only a repaint. The key holds
// every text a tile measures and the width in digits of each gauge value.
std::wstring tilesKey(const std::vector<Tile>& tiles);
// "正常" for levels 1 and 2, "注意" for 3, "異常" for 4, else empty (translated).
std::wstring levelWord(int level);
// The total physical memory (GlobalMemoryStatusEx); false when it cannot be read.
bool physicalMemoryBytes(uint64_t& bytes);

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
// Paints the card when given a DC; returns the height it needs for the rectangle's width.
int drawSummaryCard(HDC dc, const RECT& rect, const TileSummary& summary);
void drawSparkline(HDC dc, const RECT& area, int series, int level);
COLORREF levelColor(int level);

// Test seams; the program itself sets none of them.
namespace dashboardseams {
// Stands in for GlobalMemoryStatusEx's total physical memory (false: the call failed).
void SetMemorySource(bool (*totalPhysical)(uint64_t& bytes));
// Stands in for isElevated.
void SetElevation(bool (*elevated)());
void Reset();
}  // namespace dashboardseams
