/*
 * Builds the dashboard from the health snapshot in the app state: buildTiles turns it into tiles,
 * summarizeTiles and tilesKey derive the summary card and a layout key from them, and pushHistory
 * keeps the sample series the sparklines draw. Each tile builder fills line1/line2 and either a
 * gauge or text1/text2, which gaugeTile and textTile then lay out. The painting functions do the
 * same work with or without a DC, so measuring (null DC) and painting give the same heights. The
 * memory total and the elevation check go through function pointers that dashboardseams can
 * replace and Reset restores.
 */
#include "app/dashboard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/draw.h"
#include "app/state.h"
#include "app/theme.h"
#include "foundation/lang.h"
#include "foundation/text.h"
#include "inventory/live.h"

namespace {

// Samples kept per sparkline series; drawSparkline spaces its points for 60 samples (59 gaps), so
// changing this needs that divisor changed too.
constexpr size_t kHistoryLength = 60;
// Sort key for a drive that no volume holds; it sorts after every ordinary drive letter, so such
// disks come last.
constexpr uint16_t kNoVolume = 0xFFFF;

// dwLength must be set before the call. On failure `bytes` is left untouched and false is
// returned.
bool systemPhysicalMemory(uint64_t& bytes) {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return false;
    bytes = status.ullTotalPhys;
    return true;
}

// Replaced only through dashboardseams: memoryTile and physicalMemoryBytes read memory through the
// first pointer, cpuTile checks elevation through the second.
bool (*memorySource)(uint64_t&) = systemPhysicalMemory;
bool (*elevationSource)() = isElevated;

// printf formatting of one number, widened.
std::wstring formatNumber(const char* format, double value) {
    // The buffer holds 63 characters; longer output is truncated by snprintf.
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return fromUtf8(text);
}

// "%.0f" rounds to whole degrees, e.g. 71.6 gives "72°C".
std::wstring degrees(double celsius) { return formatNumber("%.0f", celsius) + L"°C"; }

// A negative drive index matches no volume, so an unnumbered drive holds no letters.
bool holdsDisk(const health::Volume& volume, int index) {
    return index >= 0 &&
           std::find(volume.diskNumbers.begin(), volume.diskNumbers.end(), static_cast<uint32_t>(index)) !=
               volume.diskNumbers.end();
}

std::wstring letterText(wchar_t letter) { return std::wstring(1, letter) + L":"; }

// The big value with its unit and the status word beside it.
void setGauge(Tile& tile, double value, const wchar_t* unit, const std::wstring& word) {
    // hasGauge is an int because tilesKey writes it into the key as a digit; lround rounds halves
    // away from zero, so 71.5 shows as 72.
    tile.hasGauge = 1;
    tile.gaugeValue = static_cast<int>(std::lround(value));
    tile.unit = unit;
    tile.statusWord = word;
}

std::vector<Tile> placeholderTiles() {
    std::vector<Tile> tiles;
    for (std::wstring title : {tr("CPU 溫度"), tr("顯示卡"), tr("記憶體使用"), tr("當機紀錄"), tr("磁碟健康")}) {
        Tile tile;
        tile.level = health::Checking;
        tile.title = title;
        // text1 mirrors line1 so the placeholder also shows as the tile's main text.
        tile.line1 = tile.text1 = tr("檢查中…");
        tiles.push_back(tile);
    }
    return tiles;
}

Tile cpuTile(const health::Snapshot& s, bool cpuStale) {
    Tile tile;
    tile.level = health::CpuTempLevel(s);
    tile.title = tr("CPU 溫度");
    tile.extra = s.cpuName;
    if (tile.level != health::Unknown) {
        std::wstring word = tile.level == health::Bad ? tr("過熱") : tr("正常");
        tile.line1 = word + L"  " + degrees(s.cpuTempC);
        setGauge(tile, s.cpuTempC, L"°C", word);
    } else {
        tile.line1 = tr("無法取得");
        // The reason is chosen in order: a source that stopped answering, then, for an elevated
        // process, the lack of a driver-free interface, otherwise the missing administrator
        // rights.
        tile.line2 = cpuStale          ? tr("溫度來源沒有回應")
                     : elevationSource() ? tr("沒有免驅動的溫度介面")
                                         : tr("需要系統管理員權限");
        tile.text1 = tile.line1;
        tile.text2 = tile.line2;
    }
    return tile;
}

Tile graphicsTile(const health::Snapshot& s) {
    health::GpuStatus g = health::GpuSummary(s);
    Tile tile;
    tile.level = g.level;
    tile.title = tr("顯示卡");
    tile.extra = g.text;
    std::wstring word = g.level == health::Bad ? tr("過熱") : tr("正常");
    // A driver problem wins over any temperature: the tile then shows the problem as text, even
    // when a temperature was read.
    if (s.gpu.driverProblem) {
        tile.line1 = tr("驅動程式有問題");
        tile.line2 = tr("請到裝置管理員查看");
    } else if (g.hasTemp) {
        tile.line1 = word + L"  " + degrees(g.hottestC);
    } else {
        tile.line1 = tr("無法取得");
        // No second line when the GPU query itself failed; otherwise it tells apart "no adapter
        // found" from "adapters report no temperature".
        tile.line2 = s.gpuFailed ? L"" : s.gpu.adapters.empty() ? tr("找不到顯示卡") : tr("顯示卡沒有回報溫度");
    }
    // The gauge appears under the same condition pushLiveSamples uses for the GPU series, so the
    // sparkline and the gauge agree.
    if (g.hasTemp && !s.gpu.driverProblem) {
        setGauge(tile, g.hottestC, L"°C", word);
    } else {
        tile.text1 = tile.line1;
        tile.text2 = tile.line2;
        tile.statusWord = levelWord(g.level);
    }
    return tile;
}

Tile memoryTile(const health::Snapshot& s) {
    Tile tile;
    tile.level = health::MemoryLoadLevel(s);
    tile.title = tr("記憶體使用");
    if (s.memLoadOk) {
        std::wstring word = tile.level == health::Warning ? tr("偏高") : tr("正常");
        tile.line1 = word + L"  " + std::to_wstring(s.memLoadPercent) + L"%";
        setGauge(tile, s.memLoadPercent, L"%", word);
    } else {
        tile.line1 = tile.text1 = tr("讀不到");
    }
    uint64_t bytes = 0;
    // Adding half a GiB (2^29) before dividing by 2^30 rounds to the nearest GB: 17,000,000,000
    // bytes is 15.83 GiB and shows as "16 GB".
    if (memorySource(bytes)) tile.extra = std::to_wstring((bytes + (1ull << 29)) / (1ull << 30)) + L" GB";
    // Appends the part of memorySummary from its first "DDR" up to the end of that line, after a
    // space when the size is shown.
    size_t ddr = s.memorySummary.find(L"DDR");
    if (ddr != std::wstring::npos) {
        size_t end = s.memorySummary.find(L'\n', ddr);
        if (!tile.extra.empty()) tile.extra += L" ";
        tile.extra += s.memorySummary.substr(ddr, end == std::wstring::npos ? std::wstring::npos : end - ddr);
    }
    return tile;
}

Tile crashTile(const health::Snapshot& s) {
    Tile tile;
    tile.level = health::CrashLevel(s);
    tile.title = tr("當機紀錄");
    const int d = health::DumpLevel(s);
    // The WHEA level counts as 0 when the count could not be read, so it never takes the first
    // branch.
    const int w = s.wheaOk ? health::WheaLevel(s.wheaCount) : 0;
    std::wstring wheaText = s.wheaOk && s.wheaCount > 0 ? trN("30 天內有 %d 筆硬體錯誤", s.wheaCount) : L"";
    // Only the first ten characters of the latest dump time are shown.
    std::wstring lastText =
        s.latestDumpTime.size() >= 10 ? trf("最近一次 %s", {fromUtf8(s.latestDumpTime.substr(0, 10))}) : L"";
    std::wstring olderText = trN("30 天內沒有藍屏（更早有 %d 筆紀錄）", s.dumpCount);
    // Hardware errors lead only when they warn or are bad and the dump history does not; the dump
    // line then appears second only at Info level.
    if ((w == health::Warning || w == health::Bad) && d != health::Warning && d != health::Bad) {
        tile.line1 = wheaText;
        tile.line2 = d == health::Info ? olderText : L"";
    } else {
        switch (d) {
        case health::Unknown: tile.line1 = tr("讀不到"); break;
        case health::Good: tile.line1 = tr("沒有"); break;
        case health::Info: tile.line1 = olderText; break;
        case health::Warning: tile.line1 = trN("30 天內藍屏 %d 次", s.dumps30d); break;
        default: tile.line1 = trN("最近 7 天內藍屏 %d 次", s.dumps7d); break;
        }
        // The later assignments override: the WHEA text beats the latest-dump date, which beats
        // the administrator note.
        tile.line2 = d == health::Unknown ? tr("需要系統管理員權限") : L"";
        if (!lastText.empty()) tile.line2 = lastText;
        if (!wheaText.empty()) tile.line2 = wheaText;
    }
    tile.text1 = tile.line1;
    tile.text2 = tile.line2;
    tile.statusWord = levelWord(tile.level);
    return tile;
}

Tile batteryTile(const health::Snapshot& s) {
    health::BatteryStatus b = health::BatteryWear(s);
    Tile tile;
    tile.level = b.level;
    tile.title = tr("電池健康");
    // An unknown battery returns early with no gauge, so it is drawn as a text tile.
    if (b.level == health::Unknown) {
        tile.line1 = tile.text1 = tr("讀不到容量資訊");
        return tile;
    }
    std::wstring word = b.level == health::Bad ? tr("建議更換") : b.level == health::Warning ? tr("老化") : tr("正常");
    std::wstring wearText = trf("電池損耗 %.0f%%", {formatNumber("%.0f", b.wearPercent)});
    tile.line1 = word + L"  " + wearText;
    // Cycle counts below 1 are treated as unreported and leave line2 empty.
    tile.line2 = b.cycles >= 1 ? trf("循環 %d 次", {std::to_wstring(b.cycles)}) : L"";
    setGauge(tile, b.wearPercent, L"%", word);
    // text2 repeats the wear under the gauge, with the cycles on a second line when known.
    tile.text2 = wearText + (tile.line2.empty() ? L"" : L"\n" + tile.line2);
    return tile;
}

void addDiskTiles(const health::Snapshot& s, std::vector<Tile>& tiles) {
    // With no drive list at all, one tile carries the storage summary's own level and text.
    if (s.disks.empty()) {
        health::StorageStatus status = health::StorageSummary(s);
        Tile tile;
        tile.level = status.level;
        tile.title = tr("磁碟健康");
        tile.line1 = tile.text1 = status.text;
        tiles.push_back(tile);
        return;
    }
    std::vector<smart::Drive> disks = s.disks;
    // Sorts a copy, leaving the snapshot's order alone; stable_sort keeps drives with the same key
    // (e.g. several without a volume) in snapshot order.
    std::stable_sort(disks.begin(), disks.end(),
                     [&s](const smart::Drive& a, const smart::Drive& b) { return byFirstVolumeLetter(s, a, b); });
    const size_t first = tiles.size();
    bool anyGraded = false;
    for (const smart::Drive& drive : disks) {
        // A drive that could not be read at all has nothing to show.
        if (drive.sizeBytes == 0 && drive.health == "unknown") continue;
        tiles.push_back(diskTile(s, drive));
        anyGraded = anyGraded || tiles.back().level != health::Unknown;
    }
    // Once any drive was graded, the unknown drive tiles stay visible but are excluded, so one
    // unreadable disk beside readable ones does not turn the summary into "could not read".
    if (anyGraded)
        for (size_t i = first; i < tiles.size(); ++i) tiles[i].excluded = tiles[i].level == health::Unknown;
    // Every drive was skipped: a single "unavailable" tile with the default level 0 (unknown)
    // stands in.
    if (tiles.size() == first) {
        Tile tile;
        tile.title = tr("磁碟健康");
        tile.line1 = tile.text1 = tr("無法取得");
        tiles.push_back(tile);
    }
}

void addDiskSpaceTile(const health::Snapshot& s, std::vector<Tile>& tiles) {
    bool onListedDisk = false;
    for (const health::Volume& volume : s.volumes) {
        if (volume.letter != s.minFreeDrive) continue;
        // When the fullest volume sits on a listed disk, that disk's tile already shows its free
        // space, so no separate tile is added.
        for (const smart::Drive& drive : s.disks) onListedDisk = onListedDisk || holdsDisk(volume, drive.index);
    }
    const int lv = health::DiskSpaceLevel(s);
    if (onListedDisk || lv == health::Good) return;
    Tile tile;
    tile.level = lv;
    tile.title = tr("磁碟空間");
    // Only Warning and Bad show the letter and its remaining percentage; any other level than Good
    // falls to "could not read".
    if (lv == health::Bad || lv == health::Warning) {
        tile.line1 = lv == health::Bad ? tr("不足") : tr("偏低");
        tile.line2 = trf("%s 剩 %d%%", {letterText(s.minFreeDrive), std::to_wstring(s.minFreePercent)});
    } else {
        tile.line1 = tr("讀不到");
    }
    tile.text1 = tile.line1;
    tile.text2 = tile.line2;
    tile.statusWord = levelWord(lv);
    tiles.push_back(tile);
}

}  // namespace

bool physicalMemoryBytes(uint64_t& bytes) { return memorySource(bytes); }

// Tile order is fixed: CPU, graphics, memory, crashes, then the battery only when it was read and
// present, the disks and last the disk-space tile.
std::vector<Tile> buildTiles() {
    const AppState& state = appState();
    if (!state.snapshotReady) return placeholderTiles();
    const health::Snapshot& s = state.snapshot;
    std::vector<Tile> tiles{cpuTile(s, state.cpuStale), graphicsTile(s), memoryTile(s), crashTile(s)};
    if (s.batteryOk && !s.batteries.empty()) tiles.push_back(batteryTile(s));
    addDiskTiles(s, tiles);
    addDiskSpaceTile(s, tiles);
    return tiles;
}

Tile diskTile(const health::Snapshot& snapshot, const smart::Drive& drive) {
    // A snapshot holding only this drive makes StorageSummary and DiskListText describe it alone.
    health::Snapshot alone;
    alone.disks = {drive};
    health::StorageStatus s = health::StorageSummary(alone);

    std::wstring letters, volumeText;
    // c is the worst free-space level of the drive's volumes: Bad always wins, Warning only
    // replaces Good.
    int c = health::Good;
    for (const health::Volume& volume : snapshot.volumes) {
        if (!holdsDisk(volume, drive.index)) continue;
        if (!letters.empty()) letters += L" ";
        letters += letterText(volume.letter);
        volumeText += L"\n" + trf("%s 剩 %d%%", {letterText(volume.letter), std::to_wstring(volume.percentFree)});
        int level = health::FreeSpaceLevel(volume.percentFree);
        if (level == health::Bad || (level == health::Warning && c == health::Good)) c = level;
    }

    Tile tile;
    // Free space can only raise the level: Bad space makes the tile Bad, Warning space makes it
    // Warning unless the drive itself is Bad. A Good drive whose C: is low becomes Warning.
    tile.level = c == health::Bad ? health::Bad : s.level;
    if (c == health::Warning && s.level != health::Bad) tile.level = health::Warning;
    // Title lists the drive's letters separated by spaces, or its index when no volume holds it.
    tile.title = trf("磁碟 %s", {letters.empty() ? std::to_wstring(drive.index) : letters});
    tile.line1 = s.text;
    if (s.hasTemp) tile.line1 += L"  " + std::to_wstring(s.tempC) + L"°C";
    const bool hot = s.level == health::Bad && s.text == tr("溫度過高");
    // Gauge only for a drive that is fine or is Bad just for its temperature; any other problem
    // text becomes the main text, with the temperature moved to text2.
    if (s.hasTemp && (s.level == health::Good || s.level == health::Info || hot)) {
        setGauge(tile, s.tempC, L"°C", L"");
        tile.text2 = s.text;
    } else {
        tile.text1 = s.text;
        if (s.hasTemp) tile.text2 = std::to_wstring(s.tempC) + L"°C";
    }
    // When free space alone set the level (c equals it, is not Good and differs from the drive's
    // own level), the word names the space, e.g. a Good drive with a Warning volume shows "偏低".
    if (hot)
        tile.statusWord = tr("過熱");
    else if (c == tile.level && c != health::Good && tile.level != s.level)
        tile.statusWord = c == health::Bad ? tr("不足") : tr("偏低");
    else
        tile.statusWord = levelWord(tile.level);

    std::wstring list = health::DiskListText(alone);
    // text2 is built as status or temperature, then the drive list, then one "letter, percent
    // free" line per volume, each of these prefixed with a newline.
    if (!list.empty()) tile.text2 += (tile.text2.empty() ? L"" : L"\n") + list;
    tile.text2 += volumeText;
    // Drops the newline left in front when text2 was empty before the volume lines were added.
    if (!tile.text2.empty() && tile.text2[0] == L'\n') tile.text2.erase(0, 1);
    tile.line2 = tile.text2;
    return tile;
}

bool byFirstVolumeLetter(const health::Snapshot& snapshot, const smart::Drive& a, const smart::Drive& b) {
    // The key is the letter of the first volume in snapshot order holding the drive, not
    // necessarily the lowest letter.
    auto key = [&snapshot](const smart::Drive& drive) -> uint32_t {
        for (const health::Volume& volume : snapshot.volumes)
            if (holdsDisk(volume, drive.index)) return volume.letter;
        return kNoVolume;
    };
    return key(a) < key(b);
}

TileSummary summarizeTiles(const std::vector<Tile>& tiles) {
    std::vector<health::LevelText> rows;
    // Excluded tiles neither count nor appear in the summary's names.
    for (const Tile& tile : tiles)
        if (!tile.excluded) rows.push_back(health::LevelText{tile.level, tile.title});
    health::Verdict verdict = health::OverallVerdict(rows);
    std::wstring names;
    // The names of the items behind the verdict are joined with the translated list separator.
    for (const std::wstring& text : verdict.texts) names += (names.empty() ? L"" : tr("、")) + text;
    switch (verdict.level) {
    case health::Warning: return TileSummary{health::Warning, trN("有 %d 項需要注意", verdict.count), names};
    case health::Bad: return TileSummary{health::Bad, trN("發現 %d 個問題", verdict.count), names};
    case health::Checking: return TileSummary{health::Checking, tr("正在檢查這台電腦…"), L""};
    // An unknown verdict still gets the good icon and headline; the detail names what could not be
    // read.
    case health::Unknown: return TileSummary{health::Good, tr("沒有發現問題"), trf("讀不到：%s", {names})};
    default:
        // The count is every non-excluded tile, e.g. seven tiles with one excluded gives "6
        // 項檢查都正常".
        return TileSummary{health::Good, tr("電腦狀態良好"), trN("%d 項檢查都正常", static_cast<int64_t>(rows.size()))};
    }
}

std::wstring tilesKey(const std::vector<Tile>& tiles) {
    TileSummary summary = summarizeTiles(tiles);
    // The summary's headline and detail go into the key too, since the card's height depends on
    // them.
    std::wstring key = summary.headline + L"|" + summary.detail;
    for (const Tile& tile : tiles) {
        key += L"|" + std::to_wstring(tile.hasGauge) + tile.text1 + L"/" + tile.text2 + L"/" + tile.statusWord;
        // A value that gains or loses a digit can push the status word onto its own line, or narrow a
        // text tile's title beside its badge: the tile's height changes with it.
        if (tile.hasGauge) key += L"/" + std::to_wstring(std::to_wstring(tile.gaugeValue).size());
    }
    return key;
}

std::wstring levelWord(int level) {
    switch (level) {
    case health::Good:
    case health::Info: return tr("正常");
    case health::Warning: return tr("注意");
    case health::Bad: return tr("異常");
    default: return L"";
    }
}

std::wstring livePausedText() {
    // Non-empty only while liveSkipped is set in the app state.
    return appState().liveSkipped ? tr("上次自動更新時程式意外關閉了，這次先暫停自動更新。") : L"";
}

void updateLiveActivity() {
    AppState& s = appState();
    bool active = s.liveStarted && !s.minimized && s.diagnosisState != DIAG_RUNNING;
    // The CPU tick baseline restarts when sampling turns on, so time spent paused is not counted.
    if (active && !s.liveActive) s.lastCpuTick = GetTickCount64();
    if (active != s.liveActive) {
        s.liveActive = active;
        // The summary card shows whether live updating is on.
        if (s.mainWindow) InvalidateRect(s.mainWindow, &s.viewRect, FALSE);
    }
    // Passed on every call, even when the state did not change.
    live::SetActive(active);
}

void pushHistory(int series, double value) {
    // Indices outside 0–2 are ignored, matching the three series sparkY knows.
    if (series < 0 || series > 2) return;
    auto& history = appState().histories[series];
    history.push_back(value);
    // Removes the oldest samples so at most 60 remain; one push on a full series drops exactly
    // one.
    if (history.size() > kHistoryLength) history.erase(history.begin(), history.end() - kHistoryLength);
}

void pushLiveSamples(bool cpu, bool gpu, bool memory) {
    const health::Snapshot& snapshot = appState().snapshot;
    // Only successful readings are pushed, so a failed read leaves a gap in time rather than a
    // zero.
    if (cpu && snapshot.cpuTempOk) pushHistory(0, snapshot.cpuTempC);
    if (gpu) {
        health::GpuStatus status = health::GpuSummary(snapshot);
        if (status.hasTemp && !snapshot.gpu.driverProblem) pushHistory(1, status.hottestC);
    }
    if (memory && snapshot.memLoadOk) pushHistory(2, snapshot.memLoadPercent);
}

// --- painting --------------------------------------------------------------------------------------

namespace {

// The running state of one tile's measuring or painting: a text column from x over w, y moving down.
struct TileCursor {
    // A null dc means measuring only: textLine still advances y by the wrapped height.
    HDC dc;
    int x, w, y;

    // A wrapped text over the column, drawn when painting; nothing for an empty text.
    void textLine(const std::wstring& text, HFONT font, COLORREF colour) {
        if (text.empty()) return;
        // Measured at the column width with the same font, so the measured height matches the
        // word-wrapped drawing.
        int h = textHeight(font, text, w);
        if (dc) drawText(dc, text, RECT{x, y, x + w, y + h}, font, colour, DT_WORDBREAK);
        y += h;
    }
};

// The status icon and the wrapped title beside it, over `width`; returns the title's height.
int tileTitle(HDC dc, int x, int y, int width, const Tile& tile) {
    const AppState& s = appState();
    HFONT font = s.fonts[fontStrong];
    // The title wraps in the width left after dp(22) reserved for the icon, which is centred on
    // the title's first line.
    int h = textHeight(font, tile.title, width - dp(22));
    if (dc) {
        drawStatusIcon(dc, static_cast<float>(x + dp(7)), static_cast<float>(y + lineHeight(font) / 2), tile.level,
                       static_cast<float>(dp(8)));
        drawText(dc, tile.title, RECT{x + dp(22), y, x + width, y + h}, font, s.palette.text, DT_WORDBREAK);
    }
    return h;
}

int ascentOf(HDC dc, HFONT font) {
    // The previously selected font is put back so the DC is left as it was found.
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    return metrics.tmAscent;
}

// A value and unit, or a short main text, shown right of a text tile's title; empty when none.
std::wstring tileBadge(const Tile& tile) {
    if (tile.hasGauge) return std::to_wstring(tile.gaugeValue) + tile.unit;
    // A main text wider than dp(70) in the strong font gets no badge; textTile then shows it in
    // the body instead.
    return textWidth(appState().fonts[fontStrong], tile.text1) <= dp(70) ? tile.text1 : L"";
}

// The value range of a sparkline series: CPU 20 to 105 °C, GPU 20 to 100 °C, memory 0 to 100 %.
float sparkY(int series, double value, const RECT& area) {
    // Values outside the range are clamped; the high end maps to the top. A CPU reading of 62.5 °C
    // gives share 0.5, halfway between the dp(2) insets. `series` must be 0–2; drawSparkline
    // checks that.
    static constexpr double kLow[] = {20, 20, 0}, kHigh[] = {105, 100, 100};
    double v = std::clamp(value, kLow[series], kHigh[series]);
    double share = 1 - (v - kLow[series]) / (kHigh[series] - kLow[series]);
    return static_cast<float>(area.top + dp(2) + share * (area.bottom - area.top - dp(4)));
}

}  // namespace

int gaugeTile(HDC dc, const RECT& rect, const Tile& tile) {
    const AppState& s = appState();
    const Palette& p = s.palette;
    // Content sits dp(12) in from each side and dp(10) from the top; the title is followed by a
    // dp(4) gap.
    TileCursor c{dc, rect.left + dp(12), rect.right - rect.left - dp(24), rect.top + dp(10)};
    c.y += tileTitle(dc, c.x, c.y, c.w, tile) + dp(4);
    const COLORREF levelColour = levelColor(tile.level);
    if (tile.hasGauge) {
        HFONT valueFont = s.fonts[fontGaugeValue], unitFont = s.fonts[fontGaugeUnit], wordFont = s.fonts[fontSmall];
        std::wstring value = std::to_wstring(tile.gaugeValue);
        int vw = textWidth(valueFont, value), uw = textWidth(unitFont, tile.unit), sw = textWidth(wordFont, tile.statusWord);
        // Value, unit and status word fit one line when the width covers all three plus the dp(10)
        // gap; otherwise the word moves onto its own line below the value.
        bool fits = c.w >= vw + uw + sw + dp(10);
        if (dc) {
            // Good and Info values use the normal text colour; other levels colour the value
            // itself.
            bool plain = tile.level == health::Good || tile.level == health::Info;
            int line = lineHeight(valueFont);
            drawText(dc, value, RECT{c.x, c.y, c.x + c.w, c.y + line}, valueFont, plain ? p.text : levelColour,
                     DT_SINGLELINE);
            // Unit and word sit on the value's baseline.
            int baseline = c.y + ascentOf(dc, valueFont);
            int unitX = c.x + vw + dp(2);
            int unitTop = baseline - ascentOf(dc, unitFont);
            drawText(dc, tile.unit, RECT{unitX, unitTop, c.x + c.w, unitTop + lineHeight(unitFont)}, unitFont,
                     p.textSecondary, DT_SINGLELINE);
            if (fits) {
                int wordX = unitX + uw + dp(10);
                int wordTop = baseline - ascentOf(dc, wordFont);
                // The word's right edge is at least its own width past its start, so it is not
                // clipped when the column ends early.
                drawText(dc, tile.statusWord, RECT{wordX, wordTop, std::max(c.x + c.w, wordX + sw), wordTop + lineHeight(wordFont)},
                         wordFont, levelColour, DT_SINGLELINE);
            }
        }
        c.y += lineHeight(valueFont);
        if (!fits) c.textLine(tile.statusWord, wordFont, levelColour);
    } else {
        c.textLine(tile.text1, s.fonts[fontTileText], levelColour);
        c.textLine(tile.text2, s.fonts[fontSmall], p.textSecondary);
    }
    c.textLine(tile.extra, s.fonts[fontSmall], p.textSecondary);
    // Returns the height including the dp(10) bottom margin, measured from the rectangle's top.
    return c.y + dp(10) - rect.top;
}

int textTile(HDC dc, const RECT& rect, const Tile& tile) {
    const AppState& s = appState();
    HFONT strong = s.fonts[fontStrong];
    const int x = rect.left + dp(12), w = rect.right - rect.left - dp(24);
    int y = rect.top + dp(10);
    std::wstring badge = tileBadge(tile);
    // The badge takes its text width plus dp(4), and the title gives up that much plus a dp(6)
    // gap.
    int bw = badge.empty() ? 0 : dp(4) + textWidth(strong, badge);
    int g = badge.empty() ? 0 : bw + dp(6);
    int titleHeight = tileTitle(dc, x, y, w - g, tile);
    if (dc && !badge.empty())
        drawText(dc, badge, RECT{x + w - bw, y, x + w, y + lineHeight(strong)}, strong, levelColor(tile.level),
                 DT_SINGLELINE | DT_RIGHT);
    y += titleHeight;

    std::wstring body = tile.text2;
    // With neither gauge nor badge, text1 joins the body above text2 so the main text is still
    // shown.
    if (!tile.hasGauge && badge.empty() && !tile.text1.empty())
        body = tile.text1 + (tile.text2.empty() ? L"" : L"\n" + tile.text2);
    if (!body.empty()) {
        int h = textHeight(s.fonts[fontSmall], body, w);
        if (dc)
            drawText(dc, body, RECT{x, y + dp(2), x + w, y + dp(2) + h}, s.fonts[fontSmall], s.palette.textSecondary,
                     DT_WORDBREAK);
        y += h + dp(2);
    }
    return y + dp(10) - rect.top;
}

int drawSummaryCard(HDC dc, const RECT& rect, const TileSummary& summary) {
    const AppState& s = appState();
    // The text column starts dp(62) in, clear of the dp(18) icon centred dp(32) from the left.
    int a = rect.left + dp(62), r = rect.right - dp(10);
    int d = textHeight(s.fonts[fontHeadline], summary.headline, r - a);
    std::wstring detail = summary.detail;
    // Measuring (no DC) includes the live label whenever the feeds were started, so the card keeps
    // its height when live updating pauses; painting shows it only while active.
    if (s.liveStarted && (!dc || s.liveActive)) {
        detail = L"● " + tr("即時更新");
        if (!summary.detail.empty()) detail += trCtx("讀數分隔", "\u3000") + summary.detail;
    }
    int f = detail.empty() ? 0 : textHeight(s.fonts[fontSmall], detail, r - a);
    if (dc) {
        int centreY = (rect.top + rect.bottom) / 2;
        drawStatusIcon(dc, static_cast<float>(rect.left + dp(32)), static_cast<float>(centreY), summary.level,
                       static_cast<float>(dp(18)));
        // Headline and detail are centred as one block around the card's vertical middle.
        int top = centreY - (d + f) / 2;
        drawText(dc, summary.headline, RECT{a, top, r, top + d}, s.fonts[fontHeadline], s.palette.text, DT_WORDBREAK);
        if (f) drawText(dc, detail, RECT{a, top + d, r, top + d + f}, s.fonts[fontSmall], s.palette.textSecondary,
                        DT_WORDBREAK);
    }
    return d + f + dp(20);
}

void drawSparkline(HDC dc, const RECT& area, int series, int level) {
    const AppState& s = appState();
    if (series < 0 || series > 2) return;
    const std::vector<double>& history = s.histories[series];
    const int width = area.right - area.left;
    if (width < dp(20) || area.bottom - area.top < dp(12) || history.empty()) return;

    const size_t n = history.size();
    // The newest point sits dp(4) from the right and each older one a step further left; with 60
    // samples the oldest lands dp(4) from the left edge.
    const float step = static_cast<float>(width - dp(8)) / 59.0f;
    std::vector<Gdiplus::GpPointF> points;
    points.reserve(n + 2);
    for (size_t i = 0; i < n; ++i)
        points.push_back({static_cast<float>(area.right - dp(4)) - step * static_cast<float>(n - 1 - i),
                          sparkY(series, history[i], area)});

    const Palette& p = s.palette;
    COLORREF colour = p.highContrast ? p.text : level == health::Bad ? p.bad : level == health::Warning ? p.warn : p.accent;
    gp::Graphics g(dc);
    const Gdiplus::GpPointF newest = points.back();
    // The translucent fill (alpha 30) needs at least five points and is skipped under high
    // contrast; the polygon closes by dropping to the bottom at the newest and oldest X.
    if (n >= 5 && !p.highContrast) {
        std::vector<Gdiplus::GpPointF> outline = points;
        outline.push_back({newest.X, static_cast<float>(area.bottom)});
        outline.push_back({points.front().X, static_cast<float>(area.bottom)});
        gp::Brush fill(gp::argb(colour, 30));
        Gdiplus::DllExports::GdipFillPolygon(g.get(), fill.get(), outline.data(), static_cast<INT>(outline.size()),
                                             Gdiplus::FillModeAlternate);
    }
    if (n >= 2) {
        // 1.8 pixels at 96 DPI, scaled to the window's DPI; a line needs at least two points,
        // while the dot on the newest point is always drawn.
        gp::Pen pen(colour, static_cast<float>(s.dpi) * 1.8f / 96.0f, true);
        Gdiplus::DllExports::GdipDrawLines(g.get(), pen.get(), points.data(), static_cast<INT>(n));
    }
    const float r = static_cast<float>(dp(3));
    gp::Brush dot(gp::argb(colour));
    Gdiplus::DllExports::GdipFillEllipse(g.get(), dot.get(), newest.X - r, newest.Y - r, 2 * r, 2 * r);
}

COLORREF levelColor(int level) {
    const Palette& p = appState().palette;
    // Uses the numeric levels of Tile: good and info share the ok colour, unknown and checking the
    // neutral one.
    switch (level) {
    case 4: return p.bad;
    case 3: return p.warn;
    case 1:
    case 2: return p.ok;
    default: return p.neutral;
    }
}

namespace dashboardseams {

void SetMemorySource(bool (*totalPhysical)(uint64_t&)) { memorySource = totalPhysical; }
void SetElevation(bool (*elevated)()) { elevationSource = elevated; }
void Reset() {
    memorySource = systemPhysicalMemory;
    elevationSource = isElevated;
}

}  // namespace dashboardseams
