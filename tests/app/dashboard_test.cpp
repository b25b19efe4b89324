// The dashboard's tiles over synthetic snapshots (the memory size and the elevation through the
// seam), the summary card, the layout key, the demonstration data, and the measuring and drawing of
// tiles and sparklines in a window of this process.
#include <cmath>

#include "app/dashboard.h"
#include "tests/app/window_support.h"

using namespace windowtest;

namespace {

// 16 × 1024³ bytes; with this as the installed size the memory tile's extra line is expected to
// read "16 GB".
constexpr uint64_t kSixteenGiB = 17179869184ull;

// Memory-source seam that reports 16 GiB and succeeds; the fixture installs it so the memory tile
// can put a size before the module kind.
bool memory16(uint64_t& bytes) {
    bytes = kSixteenGiB;
    return true;
}
// Failing memory source: it leaves the output alone and returns false, so the memory tile must
// fall back to the kind alone, "DDR4-3200".
bool memoryFails(uint64_t&) { return false; }
// Elevation seams; CPU-tile cases swap between them to pick the reason shown when no temperature
// was read.
bool elevated() { return true; }
bool notElevated() { return false; }

// The default size of 1000204886016 bytes is shown as "1 TB" in the disk tile's text. Only a drive
// whose health word is not "unknown" gets a protocol. The tests that want a drive that could not
// be read at all also pass an empty model and a size of 0.
smart::Drive drive(int index, const std::string& model, const std::string& healthWord, int64_t sizeBytes = 1000204886016) {
    smart::Drive d;
    d.index = index;
    d.model = model;
    d.health = healthWord;
    d.sizeBytes = sizeBytes;
    if (healthWord != "unknown") d.protocol = "nvme";
    return d;
}

// The total is fixed at 1000 bytes and the free bytes are 10 × percent, so the two always agree
// with percentFree. For example, 60 % gives 600 free of 1000, which the demo test checks after
// "ok".
health::Volume volume(wchar_t letter, int percentFree, std::vector<uint32_t> disks) {
    health::Volume v;
    v.letter = letter;
    v.percentFree = percentFree;
    v.diskNumbers = std::move(disks);
    v.totalBytes = 1000;
    v.freeBytes = 10 * percentFree;
    return v;
}

// A read snapshot: every source answered and nothing is wrong; one good disk holding C: at 60 %.
health::Snapshot goodSnapshot() {
    health::Snapshot s;
    s.cpuTempOk = true;
    s.cpuTempC = 45;
    s.cpuName = L"Intel Core i7-8700";
    s.gpu.adapters = {gpu::Adapter{L"NVIDIA GeForce RTX 4070", true, 52}};
    s.memLoadOk = true;
    s.memLoadPercent = 40;
    // Two 8 GB DDR4-3200 modules. The memory tile is expected to take "DDR4-3200" from here and
    // the size from the memory seam.
    s.memorySummary = L"G.Skill F4-3200C16-16GVK · 8 GB DDR4-3200\nG.Skill F4-3200C16-16GVK · 8 GB DDR4-3200";
    s.dumpsOk = true;
    s.wheaOk = true;
    s.disks = {drive(0, "Samsung SSD 980", "good")};
    s.volumes = {volume(L'C', 60, {0})};
    s.hasFixedDrive = true;
    // Kept consistent with the single C: volume at 60 %. The disk-space tile reads this minimum
    // rather than the volumes.
    s.minFreePercent = 60;
    s.minFreeDrive = L'C';
    return s;
}

// The tiles of a snapshot as the window would build them.
std::vector<Tile> tilesOf(const health::Snapshot& snapshot, bool cpuStale = false) {
    // Writes the process-wide state that buildTiles reads. snapshotReady must be set, or
    // buildTiles returns the five "checking" placeholders instead.
    AppState& s = appState();
    s.snapshot = snapshot;
    s.snapshotReady = true;
    s.cpuStale = cpuStale;
    return buildTiles();
}

// Returns a pointer into the given vector, or nullptr when no title matches. The callers only
// compare it within the same full expression, while the temporary vector still lives.
const Tile* titled(const std::vector<Tile>& tiles, const std::wstring& title) {
    for (const Tile& t : tiles)
        if (t.title == title) return &t;
    return nullptr;
}

std::vector<std::wstring> titles(const std::vector<Tile>& tiles) {
    std::vector<std::wstring> out;
    for (const Tile& t : tiles) out.push_back(t.title);
    return out;
}

// Every test starts from an empty AppState, language 0, a 16 GiB memory source and an elevated
// process. TearDown undoes the seams and the state so that nothing leaks into the next test.
class Tiles : public ::testing::Test {
protected:
    void SetUp() override {
        appState() = AppState{};
        setLanguage(0, false);
        dashboardseams::SetMemorySource(memory16);
        dashboardseams::SetElevation(elevated);
    }
    void TearDown() override {
        dashboardseams::Reset();
        setLanguage(0, false);
        appState() = AppState{};
    }
};

}  // namespace

// --- the tile list ------------------------------------------------------------------------------------

TEST_F(Tiles, BeforeTheScanFivePlaceholdersAndTheCheckingSummary) {
    // A fresh AppState has no ready snapshot. Each tile is then a level-5 placeholder with the
    // same "checking" text in both of its line and text fields.
    std::vector<Tile> tiles = buildTiles();
    EXPECT_EQ(titles(tiles), (std::vector<std::wstring>{L"CPU 溫度", L"顯示卡", L"記憶體使用", L"當機紀錄", L"磁碟健康"}));
    for (const Tile& t : tiles) {
        EXPECT_EQ(t.level, 5);
        EXPECT_EQ(t.line1, L"檢查中…");
        EXPECT_EQ(t.text1, L"檢查中…");
    }
    // Any level-5 tile makes the summary say "checking", with an empty detail.
    TileSummary summary = summarizeTiles(tiles);
    EXPECT_EQ(summary.level, 5);
    EXPECT_EQ(summary.headline, L"正在檢查這台電腦…");
    EXPECT_EQ(summary.detail, L"");
}

TEST_F(Tiles, ReadSnapshotGivesTheTilesInOrder) {
    std::vector<Tile> tiles = tilesOf(goodSnapshot());
    // Once disk 0 holds C:, the fifth tile is named after its volume ("磁碟 C:") instead of the
    // generic disk-health placeholder.
    EXPECT_EQ(titles(tiles), (std::vector<std::wstring>{L"CPU 溫度", L"顯示卡", L"記憶體使用", L"當機紀錄", L"磁碟 C:"}));
    TileSummary summary = summarizeTiles(tiles);
    EXPECT_EQ(summary.level, 1);
    EXPECT_EQ(summary.headline, L"電腦狀態良好");
    // The detail counts every tile that is not excluded, here all five.
    EXPECT_EQ(summary.detail, L"5 項檢查都正常");
}

TEST_F(Tiles, CpuTemperatureTile) {
    health::Snapshot s = goodSnapshot();
    // 96.4 °C is hot enough for level 4. The gauge shows 96, and the status word is repeated in
    // line1 ahead of the value.
    s.cpuTempC = 96.4;
    Tile hot = tilesOf(s)[0];
    EXPECT_EQ(hot.level, 4);
    EXPECT_EQ(hot.line1, L"過熱  96°C");
    EXPECT_EQ(hot.hasGauge, 1);
    EXPECT_EQ(hot.gaugeValue, 96);
    EXPECT_EQ(hot.unit, L"°C");
    EXPECT_EQ(hot.statusWord, L"過熱");
    EXPECT_EQ(hot.extra, L"Intel Core i7-8700");

    // 44.6 shows as 45, so the shown value is rounded to the nearest degree.
    s.cpuTempC = 44.6;
    EXPECT_EQ(tilesOf(s)[0].line1, L"正常  45°C");

    // With no temperature read, three cases choose line2: a stale source that is also not elevated
    // reports that the source did not respond; a fresh read while elevated reports that no
    // driver-free interface exists; a fresh read while not elevated asks for administrator rights.
    // All three give level 0, no gauge and no status word.
    s.cpuTempOk = false;
    struct Case {
        bool stale;
        bool (*elevation)();
        const wchar_t* line2;
    };
    for (Case c : {Case{true, notElevated, L"溫度來源沒有回應"}, Case{false, elevated, L"沒有免驅動的溫度介面"},
                   Case{false, notElevated, L"需要系統管理員權限"}}) {
        // The fixture's elevation seam is replaced for each case. TearDown's Reset puts it back.
        dashboardseams::SetElevation(c.elevation);
        Tile none = tilesOf(s, c.stale)[0];
        EXPECT_EQ(none.level, 0);
        EXPECT_EQ(none.line1, L"無法取得");
        EXPECT_EQ(none.line2, c.line2);
        EXPECT_EQ(none.text1, L"無法取得");
        EXPECT_EQ(none.text2, c.line2);
        EXPECT_EQ(none.hasGauge, 0);
        EXPECT_EQ(none.statusWord, L"");
    }
}

TEST_F(Tiles, GraphicsTile) {
    health::Snapshot s = goodSnapshot();
    Tile good = tilesOf(s)[1];
    EXPECT_EQ(good.line1, L"正常  52°C");
    EXPECT_EQ(good.hasGauge, 1);
    EXPECT_EQ(good.gaugeValue, 52);
    EXPECT_EQ(good.extra, L"NVIDIA GeForce RTX 4070");

    // A driver problem takes over the graphics tile: level 4, no gauge, the "abnormal" word, and
    // the problem device as the extra line in place of the adapter name.
    s.gpu.driverProblem = true;
    s.gpu.problemDevice = L"Microsoft Basic Display Adapter";
    Tile problem = tilesOf(s)[1];
    EXPECT_EQ(problem.level, 4);
    EXPECT_EQ(problem.line1, L"驅動程式有問題");
    EXPECT_EQ(problem.line2, L"請到裝置管理員查看");
    EXPECT_EQ(problem.hasGauge, 0);
    EXPECT_EQ(problem.text1, L"驅動程式有問題");
    EXPECT_EQ(problem.statusWord, L"異常");
    EXPECT_EQ(problem.extra, L"Microsoft Basic Display Adapter");

    // With no adapters the reason given is "no graphics card found". An adapter without a
    // temperature gives a different reason. Once gpuFailed is set, no reason is given at all.
    s.gpu = {};
    Tile none = tilesOf(s)[1];
    EXPECT_EQ(none.level, 0);
    EXPECT_EQ(none.line1, L"無法取得");
    EXPECT_EQ(none.line2, L"找不到顯示卡");
    s.gpu.adapters = {gpu::Adapter{L"AMD Radeon", false, 0}};
    EXPECT_EQ(tilesOf(s)[1].line2, L"顯示卡沒有回報溫度");
    s.gpuFailed = true;
    EXPECT_EQ(tilesOf(s)[1].line2, L"");
}

TEST_F(Tiles, MemoryTileAndItsDeviceLine) {
    health::Snapshot s = goodSnapshot();
    // 85 % load is level 3, "偏高". The gauge keeps the raw percentage and the "%" unit.
    s.memLoadPercent = 85;
    Tile high = tilesOf(s)[2];
    EXPECT_EQ(high.level, 3);
    EXPECT_EQ(high.line1, L"偏高  85%");
    EXPECT_EQ(high.gaugeValue, 85);
    EXPECT_EQ(high.unit, L"%");
    EXPECT_EQ(high.statusWord, L"偏高");
    EXPECT_EQ(high.extra, L"16 GB DDR4-3200");

    dashboardseams::SetMemorySource(memoryFails);
    EXPECT_EQ(tilesOf(s)[2].extra, L"DDR4-3200");
    dashboardseams::SetMemorySource(memory16);
    // With the load unread, the tile has no gauge and reads "讀不到". The extra line is the memory
    // summary "16 GB" as it stands, even though the memory source still reports 16 GiB.
    s.memorySummary = L"16 GB";
    s.memLoadOk = false;
    Tile unread = tilesOf(s)[2];
    EXPECT_EQ(unread.extra, L"16 GB");
    EXPECT_EQ(unread.line1, L"讀不到");
    EXPECT_EQ(unread.text1, L"讀不到");
    EXPECT_EQ(unread.hasGauge, 0);
}

TEST_F(Tiles, BatteryTile) {
    health::Snapshot s = goodSnapshot();
    // There is no battery tile until the battery read succeeded and found at least one battery.
    EXPECT_EQ(titled(tilesOf(s), L"電池健康"), nullptr);
    s.batteryOk = true;
    EXPECT_EQ(titled(tilesOf(s), L"電池健康"), nullptr);  // read, but no battery

    // With a battery present, its tile is inserted at index 4, ahead of the disk tile, so there
    // are six tiles. All-zero values give "讀不到容量資訊" and no gauge.
    s.batteries = {sensors::Battery{0, 0, 0}};
    std::vector<Tile> tiles = tilesOf(s);
    ASSERT_EQ(tiles.size(), 6u);
    EXPECT_EQ(tiles[4].title, L"電池健康");
    EXPECT_EQ(tiles[4].line1, L"讀不到容量資訊");
    EXPECT_EQ(tiles[4].hasGauge, 0);

    // 57000 and 41000 give a wear of 1 − 41000/57000 ≈ 0.281, shown as 28 %, which is level 3
    // ("老化"). The cycle count fills line2. text2 joins both lines with a newline.
    s.batteries = {sensors::Battery{57000, 41000, 312}};
    Tile worn = tilesOf(s)[4];
    EXPECT_EQ(worn.level, 3);
    EXPECT_EQ(worn.line1, L"老化  電池損耗 28%");
    EXPECT_EQ(worn.line2, L"循環 312 次");
    EXPECT_EQ(worn.hasGauge, 1);
    EXPECT_EQ(worn.gaugeValue, 28);
    EXPECT_EQ(worn.unit, L"%");
    EXPECT_EQ(worn.text2, L"電池損耗 28%\n循環 312 次");

    // 50000 and 20000 give a 60 % wear, which is worded "建議更換". A cycle count of 0 leaves line2
    // empty and text2 holds only the wear.
    s.batteries = {sensors::Battery{50000, 20000, 0}};
    Tile replace = tilesOf(s)[4];
    EXPECT_EQ(replace.line1, L"建議更換  電池損耗 60%");
    EXPECT_EQ(replace.line2, L"");
    EXPECT_EQ(replace.text2, L"電池損耗 60%");
}

// Each case sets the dump and WHEA readings on the good snapshot and checks the crash tile's two
// lines. In these cases, blue screens within 7 or 30 days take line1. Otherwise WHEA errors within
// 30 days take line1 and older dumps fall to line2. When both reads fail, the tile reads "讀不到" and
// asks for administrator rights. In the 7-day case, line2 carries the date part of the latest dump
// time.
TEST_F(Tiles, CrashHistoryTile) {
    struct Case {
        bool dumpsOk;
        int dumps, in30d, in7d;
        std::string latest;
        bool wheaOk;
        int whea;
        const wchar_t* line1;
        const wchar_t* line2;
    };
    const Case cases[] = {
        {true, 2, 0, 0, "2026-01-02 03:04:05", true, 3, L"30 天內有 3 筆硬體錯誤", L"30 天內沒有藍屏（更早有 2 筆紀錄）"},
        {true, 0, 0, 0, "", true, 6, L"30 天內有 6 筆硬體錯誤", L""},
        {true, 0, 0, 0, "", true, 0, L"沒有", L""},
        {false, 0, 0, 0, "", false, 0, L"讀不到", L"需要系統管理員權限"},
        {true, 3, 2, 1, "2026-12-01 10:00:00", false, 0, L"最近 7 天內藍屏 1 次", L"最近一次 2026-12-01"},
        {true, 3, 2, 0, "2026-12-01 10:00:00", true, 2, L"30 天內藍屏 2 次", L"30 天內有 2 筆硬體錯誤"},
        {true, 1, 0, 0, "short", true, 0, L"30 天內沒有藍屏（更早有 1 筆紀錄）", L""},
    };
    for (const Case& c : cases) {
        health::Snapshot s = goodSnapshot();
        s.dumpsOk = c.dumpsOk;
        s.dumpCount = c.dumps;
        s.dumps30d = c.in30d;
        s.dumps7d = c.in7d;
        s.latestDumpTime = c.latest;
        s.wheaOk = c.wheaOk;
        s.wheaCount = c.whea;
        Tile t = tilesOf(s)[3];
        // Streaming the dump and WHEA counts names the failing case in the test output.
        EXPECT_EQ(t.line1, c.line1) << c.dumps << " " << c.whea;
        EXPECT_EQ(t.line2, c.line2) << c.dumps << " " << c.whea;
        EXPECT_EQ(t.text1, t.line1);
        EXPECT_EQ(t.text2, t.line2);
        // For every case the status word is the generic word of the tile's level.
        EXPECT_EQ(t.statusWord, levelWord(t.level));
    }
}

// --- disks ----------------------------------------------------------------------------------------------

TEST_F(Tiles, UnknownDiskTilesCountOnlyWhenNoDiskIsGraded) {
    // An unreadable USB bridge beside a graded disk still gets a tile named by its index, since it
    // holds no volume. That tile is marked excluded, so the summary stays "電腦狀態良好".
    health::Snapshot s = goodSnapshot();
    s.disks = {drive(0, "Samsung SSD 980", "good"), drive(1, "USB Bridge", "unknown")};
    std::vector<Tile> tiles = tilesOf(s);
    ASSERT_EQ(tiles.size(), 6u);
    EXPECT_FALSE(tiles[4].excluded);
    EXPECT_EQ(tiles[5].title, L"磁碟 1");
    EXPECT_EQ(tiles[5].level, 0);
    EXPECT_TRUE(tiles[5].excluded);
    EXPECT_EQ(summarizeTiles(tiles).headline, L"電腦狀態良好");

    // When no disk is graded, the unknown tiles are not excluded. They turn the headline into
    // "沒有發現問題" and are listed by title in the detail, in tile order.
    s.disks = {drive(0, "Bridge A", "unknown"), drive(1, "Bridge B", "unknown")};
    tiles = tilesOf(s);
    ASSERT_EQ(tiles.size(), 6u);
    EXPECT_FALSE(tiles[4].excluded);
    EXPECT_FALSE(tiles[5].excluded);
    TileSummary summary = summarizeTiles(tiles);
    EXPECT_EQ(summary.headline, L"沒有發現問題");
    EXPECT_EQ(summary.detail, L"讀不到：磁碟 C:、磁碟 1");

    // A drive that could not be read at all gets no tile; with none left one disk-health tile stands in.
    s.disks = {drive(0, "", "unknown", 0), drive(1, "USB Bridge", "unknown")};
    tiles = tilesOf(s);
    ASSERT_EQ(tiles.size(), 5u);
    EXPECT_EQ(tiles[4].title, L"磁碟 1");
    s.disks = {drive(0, "", "unknown", 0)};
    tiles = tilesOf(s);
    ASSERT_EQ(tiles.size(), 5u);
    EXPECT_EQ(tiles[4].title, L"磁碟健康");
    EXPECT_EQ(tiles[4].line1, L"無法取得");
    EXPECT_EQ(tiles[4].level, 0);

    // With no disks at all, the placeholder's line1 is exactly the storage summary's text.
    s.disks.clear();
    tiles = tilesOf(s);
    EXPECT_EQ(tiles[4].title, L"磁碟健康");
    EXPECT_EQ(tiles[4].line1, health::StorageSummary(s).text);
}

TEST_F(Tiles, DiskWithTwoVolumesAndItsFreeSpaceLevel) {
    health::Snapshot s = goodSnapshot();
    // The double space in the model is collapsed to one in text2. The 41 °C reading becomes a
    // level-1 gauge. The title lists both letters of the disk's volumes.
    s.disks = {drive(0, "Samsung  SSD 980", "good")};
    s.disks[0].summary["tempC"] = smart::signedValue(41);
    s.volumes = {volume(L'C', 50, {0}), volume(L'D', 40, {0})};
    Tile two = tilesOf(s)[4];
    EXPECT_EQ(two.title, L"磁碟 C: D:");
    EXPECT_EQ(two.level, 1);
    EXPECT_EQ(two.line1, L"狀態良好  41°C");
    EXPECT_EQ(two.hasGauge, 1);
    EXPECT_EQ(two.gaugeValue, 41);
    // text2 holds the health word, then model · size, then one "剩" line per volume in volume
    // order. line2 repeats it.
    EXPECT_EQ(two.text2, L"狀態良好\nSamsung SSD 980 · 1 TB\nC: 剩 50%\nD: 剩 40%");
    EXPECT_EQ(two.line2, two.text2);
    EXPECT_EQ(two.statusWord, L"正常");

    struct Case {
        const char* healthWord;
        int percent;
        int level;
        const wchar_t* word;
    };
    // The lowest free space on the disk sets its level: below 10 % is level 4 ("不足"), 10–19 % is
    // level 3 ("偏低"), and 20 % and up leaves the health level. A "bad" health word still reads
    // "異常" at 9 %. A "warn" disk reads "注意" at 10 % but "不足" at 9 %. These drives have no
    // temperature, so there is never a gauge, and text1 is the storage summary.
    for (Case c : {Case{"good", 9, 4, L"不足"}, Case{"good", 10, 3, L"偏低"}, Case{"good", 19, 3, L"偏低"},
                   Case{"good", 20, 1, L"正常"}, Case{"bad", 9, 4, L"異常"}, Case{"warn", 10, 3, L"注意"},
                   Case{"warn", 9, 4, L"不足"}}) {
        s.disks = {drive(0, "Disk", c.healthWord)};
        s.volumes = {volume(L'C', 50, {0}), volume(L'D', c.percent, {0})};
        Tile t = tilesOf(s)[4];
        EXPECT_EQ(t.level, c.level) << c.healthWord << " " << c.percent;
        EXPECT_EQ(t.statusWord, c.word) << c.healthWord << " " << c.percent;
        EXPECT_EQ(t.hasGauge, 0);
        EXPECT_EQ(t.text1, health::StorageSummary(s).text);
    }
}

// 75 °C alone makes the disk level 4, with the temperature as its gauge and "溫度過高" in line1.
TEST_F(Tiles, HotDiskShowsItsTemperatureAsTheGauge) {
    health::Snapshot s = goodSnapshot();
    s.disks[0].summary["tempC"] = smart::signedValue(75);
    Tile hot = tilesOf(s)[4];
    EXPECT_EQ(hot.level, 4);
    EXPECT_EQ(hot.hasGauge, 1);
    EXPECT_EQ(hot.gaugeValue, 75);
    EXPECT_EQ(hot.statusWord, L"過熱");
    EXPECT_EQ(hot.line1, L"溫度過高  75°C");

    // With a "warn" health word the gauge is dropped, and the temperature instead heads text2 on
    // its own line.
    s.disks[0].health = "warn";
    Tile warned = tilesOf(s)[4];
    EXPECT_EQ(warned.hasGauge, 0);
    EXPECT_EQ(warned.text1, health::StorageSummary(s).text);
    EXPECT_EQ(warned.text2.substr(0, 5), L"75°C\n");
}

// Disk 2 holds C: and E:, disk 1 holds D:, and disks 0 and 3 hold nothing. Disks with volumes come
// first, ordered by their lowest letter. Disks without volumes follow in index order. The
// comparator treats two volume-less disks as equal: it returns false in both directions.
TEST_F(Tiles, DisksOrderedByTheirFirstVolumeLetter) {
    health::Snapshot s = goodSnapshot();
    s.disks = {drive(0, "No volume", "good"), drive(1, "Data", "good"), drive(2, "System", "good"),
               drive(3, "Also none", "good")};
    s.volumes = {volume(L'C', 60, {2}), volume(L'D', 60, {1}), volume(L'E', 60, {2})};
    std::vector<std::wstring> names = titles(tilesOf(s));
    EXPECT_EQ(std::vector<std::wstring>(names.begin() + 4, names.end()),
              (std::vector<std::wstring>{L"磁碟 C: E:", L"磁碟 D:", L"磁碟 0", L"磁碟 3"}));
    EXPECT_TRUE(byFirstVolumeLetter(s, s.disks[2], s.disks[1]));
    EXPECT_FALSE(byFirstVolumeLetter(s, s.disks[0], s.disks[3]));
    EXPECT_FALSE(byFirstVolumeLetter(s, s.disks[3], s.disks[0]));
}

TEST_F(Tiles, DiskSpaceTileOnlyForAFullVolumeOnNoListedDisk) {
    health::Snapshot s = goodSnapshot();
    // C: at 15 % sits on listed disk 0, so the low space lowers that disk's own tile to level 3
    // and no separate space tile appears.
    s.volumes = {volume(L'C', 15, {0})};
    s.minFreePercent = 15;
    EXPECT_EQ(titled(tilesOf(s), L"磁碟空間"), nullptr);  // shown in the disk's own tile
    EXPECT_EQ(tilesOf(s)[4].level, 3);

    // A volume whose disk list is empty belongs to no tile, so a "磁碟空間" tile is appended last. Its
    // level and word follow minFreePercent: 15 is level 3 "偏低"/"注意", 9 is "不足", and 20 gives no
    // tile.
    s.volumes = {volume(L'C', 15, {})};
    std::vector<Tile> tiles = tilesOf(s);
    EXPECT_EQ(tiles.back().title, L"磁碟空間");
    EXPECT_EQ(tiles.back().level, 3);
    EXPECT_EQ(tiles.back().line1, L"偏低");
    EXPECT_EQ(tiles.back().line2, L"C: 剩 15%");
    EXPECT_EQ(tiles.back().text2, L"C: 剩 15%");
    EXPECT_EQ(tiles.back().statusWord, L"注意");

    s.minFreePercent = 9;
    EXPECT_EQ(tilesOf(s).back().line1, L"不足");
    s.minFreePercent = 20;
    EXPECT_EQ(titled(tilesOf(s), L"磁碟空間"), nullptr);

    // With no fixed drive and no volumes, the space tile is still added, at level 0 with "讀不到" and
    // an empty line2.
    s.hasFixedDrive = false;
    s.volumes.clear();
    tiles = tilesOf(s);
    EXPECT_EQ(tiles.back().title, L"磁碟空間");
    EXPECT_EQ(tiles.back().level, 0);
    EXPECT_EQ(tiles.back().line1, L"讀不到");
    EXPECT_EQ(tiles.back().line2, L"");
}

// --- the summary card and the layout key ----------------------------------------------------------------

TEST_F(Tiles, SummaryByVerdict) {
    // Builds a bare tile with only the fields the summary reads: level, title and the excluded
    // flag.
    auto tile = [](int level, const wchar_t* title, bool excluded = false) {
        Tile t;
        t.level = level;
        t.title = title;
        t.excluded = excluded;
        return t;
    };
    struct Case {
        std::vector<Tile> tiles;
        int level;
        const wchar_t* headline;
        const wchar_t* detail;
    };
    // Level 3 tiles are counted as needing attention and listed in order. Any level 4 tile makes
    // the summary count problems, and the detail lists level-4 titles before level-3 ones.
    // Excluded tiles are left out of both the count and the detail. Any level 5 tile means
    // "checking", even beside a level 4. Level 0 tiles turn the "good" headline into "no problem
    // found" and are listed as unreadable. Level 2 counts as normal.
    const Case cases[] = {
        {{tile(3, L"A"), tile(1, L"B"), tile(3, L"C")}, 3, L"有 2 項需要注意", L"A、C"},
        {{tile(3, L"A"), tile(4, L"B"), tile(4, L"C", true)}, 4, L"發現 1 個問題", L"B、A"},
        {{tile(5, L"A"), tile(4, L"B")}, 5, L"正在檢查這台電腦…", L""},
        {{tile(0, L"A"), tile(1, L"B"), tile(0, L"C")}, 1, L"沒有發現問題", L"讀不到：A、C"},
        {{tile(1, L"A"), tile(2, L"B"), tile(0, L"C", true)}, 1, L"電腦狀態良好", L"2 項檢查都正常"},
    };
    for (const Case& c : cases) {
        TileSummary summary = summarizeTiles(c.tiles);
        EXPECT_EQ(summary.level, c.level) << c.headline;
        EXPECT_EQ(summary.headline, c.headline);
        EXPECT_EQ(summary.detail, c.detail);
    }
    // In language 1 the same tiles give English wording, with ", " as the list separator.
    setLanguage(1, false);
    TileSummary english = summarizeTiles(cases[0].tiles);
    EXPECT_EQ(english.headline, L"2 items need attention");
    EXPECT_EQ(english.detail, L"A, C");
    EXPECT_EQ(levelWord(3), L"Warning");
}

// The layout key stays the same from 45 to 46 °C but changes at 100 °C and when the disk goes from
// 9 to 10 °C. So it tracks the number of digits in the values, not the values themselves.
TEST_F(Tiles, LayoutKeyFollowsTheTextsAndTheDigitsOfTheValues) {
    health::Snapshot s = goodSnapshot();
    std::wstring at45 = tilesKey(tilesOf(s));
    s.cpuTempC = 46;
    EXPECT_EQ(tilesKey(tilesOf(s)), at45);
    s.cpuTempC = 99;
    std::wstring at99 = tilesKey(tilesOf(s));
    s.cpuTempC = 100;
    EXPECT_NE(tilesKey(tilesOf(s)), at99);
    s.disks[0].summary["tempC"] = smart::signedValue(9);
    std::wstring disk9 = tilesKey(tilesOf(s));
    s.disks[0].summary["tempC"] = smart::signedValue(10);
    EXPECT_NE(tilesKey(tilesOf(s)), disk9);
    // Levels 1 and 2 share the word "normal". Levels 0 and 5 have no word, which is why unread and
    // placeholder tiles carry an empty status word.
    EXPECT_EQ(levelWord(1), L"正常");
    EXPECT_EQ(levelWord(2), L"正常");
    EXPECT_EQ(levelWord(4), L"異常");
    EXPECT_EQ(levelWord(0), L"");
    EXPECT_EQ(levelWord(5), L"");
}

// --- demonstration data -----------------------------------------------------------------------------------

TEST_F(Tiles, DemoHealthTokensChangeTheSnapshotInOrder) {
    health::Snapshot base = goodSnapshot();
    // D: belongs to no disk and minFreeDrive names no drive; the "bad" token is checked against
    // both.
    base.volumes = {volume(L'C', 30, {0}), volume(L'D', 50, {})};
    base.minFreePercent = 30;
    base.minFreeDrive = 0;
    base.disks[0].summary["tempC"] = smart::signedValue(40);
    // Each call restores the same base snapshot before applying the tokens. Every result therefore
    // reflects only its own token list.
    auto apply = [&](const std::wstring& tokens) {
        AppState& s = appState();
        s.snapshot = base;
        s.snapshotReady = true;
        s.cpuStale = false;
        applyDemoHealth(tokens);
        return s.snapshot;
    };

    // "ok" sets memory load to 46 and every volume to 60 % free, with the free bytes kept in step
    // (600 of 1000).
    health::Snapshot ok = apply(L"ok");
    EXPECT_TRUE(ok.memLoadOk);
    EXPECT_EQ(ok.memLoadPercent, 46);
    EXPECT_TRUE(ok.hasFixedDrive);
    EXPECT_EQ(ok.minFreePercent, 60);
    for (const health::Volume& v : ok.volumes) {
        EXPECT_EQ(v.percentFree, 60);
        EXPECT_EQ(v.freeBytes, 600u);
    }

    // "bad" sets the load to 91 and lowers one volume to 15 %. With no drive named it lowers C:
    // and records C: as the minimum. When base names D:, D: is the one lowered.
    health::Snapshot bad = apply(L"bad");
    EXPECT_EQ(bad.memLoadPercent, 91);
    EXPECT_EQ(bad.minFreeDrive, L'C');
    EXPECT_EQ(bad.minFreePercent, 15);
    EXPECT_EQ(bad.volumes[0].percentFree, 15);
    EXPECT_EQ(bad.volumes[1].percentFree, 50);
    base.minFreeDrive = L'D';
    EXPECT_EQ(apply(L"bad").volumes[1].percentFree, 15);
    base.minFreeDrive = 0;

    // "warn" sets the CPU to 97 °C. "nodata" clears the CPU and graphics readings. "stale" also
    // marks the CPU source stale.
    health::Snapshot warn = apply(L"warn");
    EXPECT_TRUE(warn.cpuTempOk);
    EXPECT_EQ(warn.cpuTempC, 97);
    health::Snapshot nodata = apply(L"nodata");
    EXPECT_FALSE(nodata.cpuTempOk);
    EXPECT_FALSE(nodata.gpu.adapters[0].hasTemp);
    apply(L"stale");
    EXPECT_TRUE(appState().cpuStale);
    EXPECT_FALSE(appState().snapshot.cpuTempOk);
    int celsius = 0;
    // "disk" gives disk 0 a temperature of 75 °C, read back through DiskTempC. "smart" sets its
    // health word to "warn".
    EXPECT_TRUE(health::DiskTempC(apply(L"disk").disks[0], celsius));
    EXPECT_EQ(celsius, 75);
    EXPECT_EQ(apply(L"smart").disks[0].health, "warn");

    // "many" leaves four disks, the last with index 22, and keeps the Samsung model as the second
    // disk.
    health::Snapshot many = apply(L"many");
    ASSERT_EQ(many.disks.size(), 4u);
    EXPECT_EQ(many.disks[3].index, 22);
    EXPECT_EQ(many.disks[1].model, "Samsung SSD 980");

    // "unread" adds a 2 TB USB bridge with index 30 and "unknown" health, and a size-0 drive with
    // index 31.
    health::Snapshot unread = apply(L"unread");
    ASSERT_EQ(unread.disks.size(), 3u);
    EXPECT_EQ(unread.disks[1].index, 30);
    EXPECT_EQ(unread.disks[1].model, "USB Bridge");
    EXPECT_EQ(unread.disks[1].sizeBytes, 2000398934016);
    EXPECT_EQ(unread.disks[1].health, "unknown");
    EXPECT_EQ(unread.disks[2].index, 31);
    EXPECT_EQ(unread.disks[2].sizeBytes, 0);

    health::Snapshot oem = apply(L"oem");
    EXPECT_EQ(oem.specs.product, L"ASUSTeK COMPUTER INC. ROG Strix G513QR_G513QR");
    EXPECT_EQ(oem.specs.displays, (std::vector<std::wstring>{L"1920×1080 · 144 Hz", L"2560×1440 · 60 Hz"}));

    // "pending" clears snapshotReady, so buildTiles goes back to the "checking" placeholders.
    apply(L"pending");
    EXPECT_FALSE(appState().snapshotReady);
    EXPECT_EQ(buildTiles()[0].line1, L"檢查中…");

    // In order; unknown tokens are ignored; drive tokens do nothing without a drive.
    EXPECT_EQ(apply(L"ok,bad").memLoadPercent, 91);
    // Later tokens override earlier ones.
    EXPECT_EQ(apply(L"bad,ok").memLoadPercent, 46);
    // Empty and unrecognised tokens do not stop the list: "warn" still takes effect after them,
    // and "ok" is not undone.
    EXPECT_EQ(apply(L"ok,hot,,OK,warn").cpuTempC, 97);
    EXPECT_EQ(apply(L"ok,hot,,OK,warn").memLoadPercent, 46);
    // With no disks in the base, neither "smart" nor "many" adds any.
    base.disks.clear();
    EXPECT_TRUE(apply(L"smart,many").disks.empty());
}

// After building tiles for a 97 °C CPU, a graphics card with no temperature and a 46 % load,
// fillDemoHistory writes 60 samples per series. The graphics series is emptied even though it held
// data. The CPU series starts 30 below its value with no wobble, since sin 0 = 0. From sample 40
// it rises 2.5 per step from sample 33, with two sine wobbles. The memory series wobbles around 46
// with a phase of 2 on its first sine. The last sample of each series is exactly the current
// value.
TEST_F(Tiles, DemoHistoryEndsOnTheGaugeValue) {
    health::Snapshot s = goodSnapshot();
    s.cpuTempC = 97;  // bad: climbs from 30 below
    s.gpu.adapters[0].hasTemp = false;
    s.memLoadPercent = 46;  // good: wobbles around its value
    tilesOf(s);
    AppState& state = appState();
    state.histories[1] = {1, 2, 3};
    fillDemoHistory();
    ASSERT_EQ(state.histories[0].size(), 60u);
    EXPECT_TRUE(state.histories[1].empty());
    ASSERT_EQ(state.histories[2].size(), 60u);
    EXPECT_DOUBLE_EQ(state.histories[0][0], 97 - 30);
    EXPECT_DOUBLE_EQ(state.histories[0][40], 97 + (40 - 33) * 2.5 - 30 + 1.6 * std::sin(0.37 * 40) + 2.2 * std::sin(0.11 * 40));
    EXPECT_DOUBLE_EQ(state.histories[0][59], 97);
    EXPECT_DOUBLE_EQ(state.histories[2][0], 46 + 1.6 * std::sin(2.0));
    EXPECT_DOUBLE_EQ(state.histories[2][58], 46 + 1.6 * std::sin(0.37 * 58 + 2) + 2.2 * std::sin(0.11 * 58));
    EXPECT_DOUBLE_EQ(state.histories[2][59], 46);
}

// --- measuring and drawing in a window ----------------------------------------------------------------------

namespace {

// Opens a real window of this process, through WindowTest, so that fonts and dp scaling exist. It
// also installs the 16 GiB memory source and resets the seams afterwards.
class TileDrawing : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        dashboardseams::SetMemorySource(memory16);
    }
    void TearDown() override {
        dashboardseams::Reset();
        WindowTest::TearDown();
    }
};

// A white top-down 32-bit bitmap of its own DC.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;
    int width, height;
    Canvas(int w, int h) : width(w), height(h) {
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        ReleaseDC(nullptr, screen);
        BITMAPINFO info{};
        // The negative height makes the DIB top-down, so row y of the picture is bits[y * width +
        // x].
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB};
        void* pixels = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
        bits = static_cast<uint32_t*>(pixels);
        old = SelectObject(dc, bitmap);
        // Starts all white, so that white() can tell drawn pixels from untouched ones.
        for (int i = 0; i < w * h; ++i) bits[i] = 0xFFFFFF;
    }
    // Puts the DC's original bitmap back before deleting ours, since a bitmap still selected into
    // a DC should not be deleted.
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // GdiFlush makes batched GDI drawing reach the bits before they are read. The mask ignores the
    // unused top byte.
    bool white(int x, int y) {
        GdiFlush();
        return (bits[y * width + x] & 0xFFFFFF) == 0xFFFFFF;
    }
};

// A level-4 gauge tile carrying only the fields the gauge layout reads.
Tile gauge(int value, const std::wstring& unit, const std::wstring& word) {
    Tile t;
    t.level = 4;
    t.title = L"CPU";
    t.hasGauge = 1;
    t.gaugeValue = value;
    t.unit = unit;
    t.statusWord = word;
    return t;
}

}  // namespace

TEST_F(TileDrawing, NarrowGaugeTilePutsTheStatusWordOnItsOwnLine) {
    ASSERT_TRUE(open());
    const AppState& s = appState();
    // needed is the width of the value, unit and status word plus dp(10). A tile needed + dp(24)
    // wide keeps them on one line. One pixel narrower pushes the word to its own line and adds
    // exactly one small-font line height.
    Tile t = gauge(100, L"°C", L"Overheating");
    int needed = textWidth(s.fonts[fontGaugeValue], L"100") + textWidth(s.fonts[fontGaugeUnit], L"°C") +
                 textWidth(s.fonts[fontSmall], L"Overheating") + dp(10);
    // With a null DC, gaugeTile only measures and returns the tile's height.
    int wide = gaugeTile(nullptr, RECT{0, 0, needed + dp(24), 100}, t);
    int narrow = gaugeTile(nullptr, RECT{0, 0, needed + dp(24) - 1, 100}, t);
    EXPECT_EQ(narrow - wide, lineHeight(s.fonts[fontSmall]));
    EXPECT_EQ(wide, dp(10) + lineHeight(s.fonts[fontStrong]) + dp(4) + lineHeight(s.fonts[fontGaugeValue]) + dp(10));

    // Painting gives the same height as measuring.
    Canvas canvas(400, 200);
    EXPECT_EQ(gaugeTile(canvas.dc, RECT{0, 0, needed + dp(24) - 1, 100}, t), narrow);
}

TEST_F(TileDrawing, LongTextGivesNoBadgeAndHeadsTheBody) {
    ASSERT_TRUE(open());
    const AppState& s = appState();
    // w is the tile's inner width, dp(12) inside each edge.
    const int width = dp(300), w = width - dp(24);
    Tile t;
    t.level = 3;
    t.title = L"當機紀錄";
    t.text2 = L"最近一次 2026-12-01";
    t.text1 = L"沒有";
    // A text1 no wider than dp(70) becomes a badge beside the title. The badge, with dp(4) and
    // dp(6) around it, and a further dp(22) come out of the title's width, and the body is text2
    // alone.
    ASSERT_LE(textWidth(s.fonts[fontStrong], t.text1), dp(70));
    int g = dp(4) + textWidth(s.fonts[fontStrong], t.text1) + dp(6);
    int titleH = textHeight(s.fonts[fontStrong], t.title, w - g - dp(22));
    EXPECT_EQ(textTile(nullptr, RECT{0, 0, width, 100}, t),
              dp(10) + titleH + textHeight(s.fonts[fontSmall], t.text2, w) + dp(2) + dp(10));

    // A text1 wider than dp(70) gets no badge. The title only loses the dp(22), and text1 heads
    // the body, joined to text2 by a newline.
    t.text1 = L"30 天內沒有藍屏（更早有 2 筆紀錄）";
    ASSERT_GT(textWidth(s.fonts[fontStrong], t.text1), dp(70));
    titleH = textHeight(s.fonts[fontStrong], t.title, w - dp(22));
    EXPECT_EQ(textTile(nullptr, RECT{0, 0, width, 100}, t),
              dp(10) + titleH + textHeight(s.fonts[fontSmall], t.text1 + L"\n" + t.text2, w) + dp(2) + dp(10));

    // A value badge narrows the title.
    Tile disk = gauge(41, L"°C", L"正常");
    // A gauge tile's value and unit ("41°C") form the badge. With no body text, the height is the
    // padding and the narrowed title alone.
    disk.title = L"磁碟 C: D: E: F: G: H: I: J: K: L: M: N:";
    int badgeGap = dp(4) + textWidth(s.fonts[fontStrong], L"41°C") + dp(6);
    EXPECT_EQ(textTile(nullptr, RECT{0, 0, width, 100}, disk),
              dp(10) + textHeight(s.fonts[fontStrong], disk.title, w - badgeGap - dp(22)) + dp(10));
}

TEST_F(TileDrawing, SparklineDotLineAndFilledArea) {
    ASSERT_TRUE(open());
    AppState& s = appState();
    // The newest sample sits dp(4) in from the right edge. The width less dp(8) is split into 59
    // steps for 60 samples.
    const RECT area{10, 10, 10 + dp(200), 10 + dp(60)};
    const int newestX = area.right - dp(4);
    const float step = static_cast<float>(area.right - area.left - dp(8)) / 59.0f;
    // Series 2 (0 to 100 %) flat at 50: the line runs through the area's middle.
    const int lineY = area.top + dp(2) + (area.bottom - area.top - dp(4)) / 2;
    // Probe point 1.5 steps left of the newest sample, dp(3) above the bottom. Only a filled area
    // reaches it.
    const int belowX = newestX - static_cast<int>(step * 1.5f), belowY = area.bottom - dp(3);

    // A single sample draws only a dot: every inked pixel lies within dp(3) + 1.5 of the newest
    // point, and more than ten are inked.
    s.histories[2] = {50};
    {
        Canvas canvas(dp(240), dp(100));
        drawSparkline(canvas.dc, area, 2, 1);
        int inked = 0;
        for (int y = 0; y < canvas.height; ++y)
            for (int x = 0; x < canvas.width; ++x) {
                if (canvas.white(x, y)) continue;
                ++inked;
                EXPECT_LE(std::hypot(x + 0.5 - newestX, y + 0.5 - lineY), dp(3) + 1.5) << x << "," << y;
            }
        EXPECT_GT(inked, 10);
    }
    struct Case {
        size_t samples;
        bool highContrast;
        bool filled;
    };
    // A line is always drawn between samples. The area under it is filled from 5 samples up, but
    // not at 4. It is not filled in high contrast, even at 60.
    for (Case c : {Case{4, false, false}, Case{5, false, true}, Case{60, true, false}}) {
        s.histories[2].assign(c.samples, 50);
        s.palette.highContrast = c.highContrast;
        Canvas canvas(dp(240), dp(100));
        drawSparkline(canvas.dc, area, 2, 1);
        EXPECT_FALSE(canvas.white(newestX - static_cast<int>(step * 1.5f), lineY)) << c.samples;  // the line
        EXPECT_EQ(!canvas.white(belowX, belowY), c.filled) << c.samples;
    }
    // The palette is shared process state, so high contrast is switched back off for the checks
    // that follow.
    s.palette.highContrast = false;

    // Too small an area or an empty series draws nothing.
    s.histories[2].assign(10, 50);
    Canvas canvas(dp(240), dp(100));
    drawSparkline(canvas.dc, RECT{10, 10, 10 + dp(19), 10 + dp(60)}, 2, 1);
    drawSparkline(canvas.dc, RECT{10, 10, 10 + dp(200), 10 + dp(11)}, 2, 1);
    drawSparkline(canvas.dc, area, 0, 1);
    for (int y = 0; y < canvas.height; y += 3)
        for (int x = 0; x < canvas.width; x += 3) ASSERT_TRUE(canvas.white(x, y)) << x << "," << y;
}
