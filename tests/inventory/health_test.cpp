// The health snapshot and its grading: the self-test, the level and summary rules over their edge
// cases, the dump counts and the dump step's outcome, volume extents through fake devices, the System
// event count through a fake Event Log, and the whole collection as Wine gives it with its run log.
// Cases named LocalTime... also run under TZ=UTC, Asia/Taipei and America/New_York.
#include "inventory/health.h"

#include <gtest/gtest.h>

#include <winioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crashlog.h"
#include "foundation/lang.h"
#include "support/fake_drives.h"
#include "support/child.h"
#include "support/runlog.h"

using health::Snapshot;

namespace {

smart::Drive disk(const std::string& model, const std::string& protocol, const std::string& healthWord) {
    smart::Drive d;
    d.model = model;
    d.protocol = protocol;
    d.health = healthWord;
    return d;
}

smart::Drive hotDisk(const std::string& model, const std::string& protocol, const std::string& healthWord, int64_t c) {
    smart::Drive d = disk(model, protocol, healthWord);
    d.summary["tempC"] = smart::signedValue(c);
    return d;
}

Snapshot withDisks(std::vector<smart::Drive> disks) {
    Snapshot s;
    s.disks = std::move(disks);
    return s;
}

class Zh : public ::testing::Test {
protected:
    // Resetting to language 0 both before and after each test keeps the Chinese texts below valid,
    // and stops a test that switches to language 1 from leaking English into the next test.
    void SetUp() override { setLanguage(0, false); }
    void TearDown() override { setLanguage(0, false); }
};

// --- Self-test and tile levels ------------------------------------------------------------------------

TEST_F(Zh, SelfTestPassesInEveryLanguage) {
    // SelfTest returns an empty string when it passes; the streamed language number names the
    // language that failed.
    for (int language : {0, 1, 2}) {
        setLanguage(language, false);
        EXPECT_EQ(health::SelfTest(), "") << language;
    }
}

// Each grader is checked on both sides of its limit. CPU is Bad from 95 °C, memory is Warning from
// 85 percent, free space is Bad below 10 and Warning below 20, and WHEA is Warning from 1 and Bad
// from 5. A false ok flag gives Unknown whatever the value.
TEST(Levels, TileLevelsOnBothSidesOfTheirLimits) {
    auto cpu = [](bool ok, double c) {
        Snapshot s;
        s.cpuTempOk = ok;
        s.cpuTempC = c;
        return health::CpuTempLevel(s);
    };
    EXPECT_EQ(cpu(true, 95), health::Bad);
    EXPECT_EQ(cpu(true, 94.9), health::Good);
    EXPECT_EQ(cpu(false, 99), health::Unknown);

    auto memory = [](bool ok, int percent) {
        Snapshot s;
        s.memLoadOk = ok;
        s.memLoadPercent = percent;
        return health::MemoryLoadLevel(s);
    };
    EXPECT_EQ(memory(true, 85), health::Warning);
    EXPECT_EQ(memory(true, 84), health::Good);
    EXPECT_EQ(memory(false, 10), health::Unknown);

    const std::pair<int, int> free[] = {{0, health::Bad},      {9, health::Bad},      {10, health::Warning},
                                        {19, health::Warning}, {20, health::Good},    {100, health::Good}};
    for (const auto& [percent, level] : free) EXPECT_EQ(health::FreeSpaceLevel(percent), level) << percent;
    // A snapshot with no volume added has no lowest free percentage to grade, so the disk-space
    // tile is Unknown.
    Snapshot noVolume;
    EXPECT_EQ(health::DiskSpaceLevel(noVolume), health::Unknown);
    Snapshot full;
    // A single volume with 9 percent free becomes the lowest free percentage, which FreeSpaceLevel
    // grades Bad.
    health::addVolume(full, {L'C', 9, {}, 100, 9});
    EXPECT_EQ(health::DiskSpaceLevel(full), health::Bad);

    const std::pair<int, int> whea[] = {{0, health::Good}, {1, health::Warning}, {4, health::Warning}, {5, health::Bad}};
    for (const auto& [count, level] : whea) EXPECT_EQ(health::WheaLevel(count), level) << count;
}

// Dump level rules by row: any dump in 7 days gives Bad, one only in 30 days gives Warning, only
// older dumps give Info, and none gives Good. CrashLevel takes the more severe of that level and
// the WHEA level. Rows 8 and 9 show that an unknown dump level stays Unknown with a WHEA count of
// 0, but becomes Warning at 4. When the WHEA count is unknown, the crash level is just the dump
// level.
TEST(Levels, DumpsAndCrashHistory) {
    const struct {
        bool dumpsOk;
        int count, d7, d30;
        bool wheaOk;
        int whea;
        int dumpLevel, crashLevel;
    } cases[] = {
        {true, 0, 0, 0, true, 0, health::Good, health::Good},
        {true, 2, 1, 2, true, 0, health::Bad, health::Bad},
        {true, 1, 0, 1, true, 0, health::Warning, health::Warning},  // 8 days old: only the 30-day count
        {true, 3, 0, 0, true, 0, health::Info, health::Info},        // all older than 30 days
        {true, 3, 0, 0, true, 1, health::Info, health::Warning},
        {true, 1, 0, 1, true, 4, health::Warning, health::Warning},  // a tie keeps the dumps' level
        {true, 1, 0, 1, true, 5, health::Warning, health::Bad},
        {false, 0, 0, 0, true, 0, health::Unknown, health::Unknown},
        {false, 0, 0, 0, true, 4, health::Unknown, health::Warning},
        {false, 0, 0, 0, false, 9, health::Unknown, health::Unknown},
        {true, 1, 1, 1, false, 0, health::Bad, health::Bad},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        Snapshot s;
        s.dumpsOk = cases[i].dumpsOk;
        s.dumpCount = cases[i].count;
        s.dumps7d = cases[i].d7;
        s.dumps30d = cases[i].d30;
        s.wheaOk = cases[i].wheaOk;
        s.wheaCount = cases[i].whea;
        EXPECT_EQ(health::DumpLevel(s), cases[i].dumpLevel) << i;
        EXPECT_EQ(health::CrashLevel(s), cases[i].crashLevel) << i;
    }
}

// Each battery row reads as three values, and its comment marks the second as the full-charged
// capacity. Wear is traced as 100 × (1 − 37500 / 50000) = 25, which is Warning, while 37501 gives
// 24.998, which is Good. A capacity above the first value clamps wear to 0. With several batteries
// the most worn one is reported, and among equal wear the first wins, so its 9 cycles are taken
// rather than 11.
TEST(Levels, BatteryWearOfTheMostWornBattery) {
    const struct {
        std::vector<sensors::Battery> batteries;
        int level;
        double wear;
        uint64_t cycles;
    } cases[] = {
        {{}, health::Unknown, -1, 0},
        {{{50000, 0, 7}}, health::Unknown, -1, 0},  // ignored: no full-charged capacity
        {{{0, 40000, 7}}, health::Unknown, -1, 0},
        {{{50000, 37500, 10}}, health::Warning, 25, 10},
        {{{50000, 37501, 10}}, health::Good, 24.998, 10},
        {{{50000, 30000, 10}}, health::Bad, 40, 10},
        {{{50000, 40000, 5}, {50000, 30000, 9}, {50000, 30000, 11}}, health::Bad, 40, 9},  // the first of equals
        {{{50000, 52000, 3}}, health::Good, 0, 3},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        Snapshot s;
        s.batteries = cases[i].batteries;
        health::BatteryStatus status = health::BatteryWear(s);
        EXPECT_EQ(status.level, cases[i].level) << i;
        EXPECT_NEAR(status.wearPercent, cases[i].wear, 1e-9) << i;
        EXPECT_EQ(status.cycles, cases[i].cycles) << i;
    }
}

// Only adapters flagged with a temperature take part in the hottest search. Without any, the level
// is Unknown and the text is the first adapter's name. A driver problem forces Bad and names the
// problem device when one is given. The first of equally hot adapters wins, so "Hot" is chosen
// over "Same". The adapter at 89.9 °C is Good and the one at 90 °C is Bad.
TEST(Levels, GraphicsSummary) {
    auto summary = [](std::vector<gpu::Adapter> adapters, bool problem, const std::wstring& device) {
        Snapshot s;
        s.gpu.adapters = std::move(adapters);
        s.gpu.driverProblem = problem;
        s.gpu.problemDevice = device;
        return health::GpuSummary(s);
    };
    health::GpuStatus none = summary({{L"Card A", false, 0}, {L"Card B", false, 0}}, false, L"");
    EXPECT_EQ(none.level, health::Unknown);
    EXPECT_EQ(none.text, L"Card A");
    EXPECT_FALSE(none.hasTemp);

    health::GpuStatus kept = summary({{L"Card A", false, 0}}, true, L"");
    EXPECT_EQ(kept.level, health::Bad);
    EXPECT_EQ(kept.text, L"Card A");  // an empty problem device keeps the adapter's name

    health::GpuStatus named = summary({{L"Card A", true, 50}}, true, L"Microsoft Basic Display Adapter");
    EXPECT_EQ(named.level, health::Bad);
    EXPECT_EQ(named.text, L"Microsoft Basic Display Adapter");
    EXPECT_TRUE(named.hasTemp);

    health::GpuStatus hottest = summary({{L"Cool", true, 40}, {L"Hot", true, 89.9}, {L"Same", true, 89.9}}, false, L"");
    EXPECT_EQ(hottest.level, health::Good);
    EXPECT_EQ(hottest.text, L"Hot");
    EXPECT_DOUBLE_EQ(hottest.hottestC, 89.9);
    EXPECT_EQ(summary({{L"Cool", false, 0}, {L"Hot", true, 90}}, false, L"").level, health::Bad);
    EXPECT_EQ(summary({}, false, L"").level, health::Unknown);
    EXPECT_EQ(summary({}, false, L"").text, L"");
}

// --- Storage -------------------------------------------------------------------------------------------

TEST(Storage, PlausibleTemperaturesAndLimits) {
    const struct {
        smart::Value value;
        bool ok;
        int c;
    } cases[] = {
        {smart::signedValue(1), true, 1},     {smart::signedValue(119), true, 119}, {smart::signedValue(0), false, 0},
        {smart::signedValue(120), false, 0},  {smart::signedValue(-5), false, 0},   {smart::unsignedValue(40), false, 0},
        {smart::realValue(40), false, 0},     {smart::stringValue("40"), false, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        smart::Drive d;
        d.summary["tempC"] = cases[i].value;
        int c = -1;
        EXPECT_EQ(health::DiskTempC(d, c), cases[i].ok) << i;
        EXPECT_EQ(c, cases[i].ok ? cases[i].c : -1) << i;
    }
    int unused = 0;
    // A drive with no "tempC" entry in its summary also has no temperature.
    EXPECT_FALSE(health::DiskTempC(smart::Drive{}, unused));

    // The too-hot limit is 70 °C for the "nvme" protocol and 60 °C otherwise, which includes an
    // unread drive with protocol "-".
    EXPECT_TRUE(health::diskTooHot(disk("", "nvme", "good"), 70));
    EXPECT_FALSE(health::diskTooHot(disk("", "nvme", "good"), 69));
    EXPECT_TRUE(health::diskTooHot(disk("", "ata", "good"), 60));
    EXPECT_FALSE(health::diskTooHot(disk("", "ata", "good"), 59));
    EXPECT_TRUE(health::diskTooHot(disk("", "-", "unknown"), 60));
}

// Rules checked here: a bad disk outranks a warned one, and unreadable disks are counted in
// `extra` only when some disk was readable. Warned names are trimmed and joined with "、". Good
// disks are counted through trN. When every disk is unreadable the level is Unknown and no extra
// note is given.
TEST_F(Zh, StorageConclusionsTemperaturesAndNotes) {
    smart::Drive failing = disk("Disk Bad", "ata", "bad");
    smart::Drive warned = disk("Disk Warn", "nvme", "warn");
    smart::Drive unread = disk("Disk Unknown", "-", "unknown");
    smart::Drive good = disk("Disk Good", "ata", "good");

    health::StorageStatus none = health::StorageSummary(Snapshot{});
    EXPECT_EQ(none.level, health::Unknown);
    EXPECT_EQ(none.text, L"無法取得");

    health::StorageStatus three = health::StorageSummary(withDisks({failing, warned, unread}));
    EXPECT_EQ(three.level, health::Bad);
    EXPECT_EQ(three.text, L"「Disk Bad」出現故障徵兆");
    EXPECT_EQ(three.extra, L"（另有 1 顆讀不到）");

    health::StorageStatus warnings =
        health::StorageSummary(withDisks({warned, disk("  Second Warn  ", "ata", "warn"), good}));
    EXPECT_EQ(warnings.level, health::Warning);
    EXPECT_EQ(warnings.text, L"「Disk Warn、Second Warn」有早期警訊");
    EXPECT_EQ(warnings.extra, L"");

    health::StorageStatus twoGood = health::StorageSummary(withDisks({good, good, unread, unread}));
    EXPECT_EQ(twoGood.level, health::Good);
    EXPECT_EQ(twoGood.text, trN("%d 顆磁碟狀態良好", 2));
    EXPECT_EQ(twoGood.extra, L"（另有 2 顆讀不到）");

    health::StorageStatus unreadable = health::StorageSummary(withDisks({unread, unread}));
    EXPECT_EQ(unreadable.level, health::Unknown);
    EXPECT_EQ(unreadable.text, L"讀不到磁碟健康資訊");
    EXPECT_EQ(unreadable.extra, L"");

    // A long model is cut to 28 characters in the conclusion.
    health::StorageStatus longName = health::StorageSummary(withDisks({disk("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "ata", "bad")}));
    // The 30-character model keeps its first 28 characters, "…01", and then gets an ellipsis.
    EXPECT_EQ(longName.text, L"「ABCDEFGHIJKLMNOPQRSTUVWXYZ01…」出現故障徵兆");
}

// For a single good disk, life left is 100 minus "percentUsed", floored at 0, so 120 and 100 both
// give 0 percent. Unsigned and real values are accepted here, and a real 2.6 shows 97 percent. A
// SATA disk with no "percentUsed" gets the plain good text.
TEST_F(Zh, StorageLifeLeftOfTheOneGoodDisk) {
    const struct {
        smart::Value used;
        const wchar_t* text;
    } cases[] = {
        {smart::signedValue(3), L"狀態良好，剩餘壽命 97%"},   {smart::signedValue(120), L"狀態良好，剩餘壽命 0%"},
        {smart::signedValue(100), L"狀態良好，剩餘壽命 0%"},  {smart::signedValue(0), L"狀態良好，剩餘壽命 100%"},
        {smart::realValue(2.6), L"狀態良好，剩餘壽命 97%"},   {smart::unsignedValue(10), L"狀態良好，剩餘壽命 90%"},
    };
    for (const auto& c : cases) {
        smart::Drive nvme = disk("NVMe", "nvme", "good");
        nvme.summary["percentUsed"] = c.used;
        EXPECT_EQ(health::StorageSummary(withDisks({nvme})).text, c.text);
    }
    EXPECT_EQ(health::StorageSummary(withDisks({disk("SATA", "ata", "good")})).text, L"狀態良好");
    // Switching to language 1 gives the English form of the same sentence, and the fixture
    // restores language 0 afterwards.
    setLanguage(1, false);
    smart::Drive nvme = disk("NVMe", "nvme", "good");
    nvme.summary["percentUsed"] = smart::signedValue(3);
    EXPECT_EQ(health::StorageSummary(withDisks({nvme})).text, L"Good condition, 97% life remaining");
}

// The temperature shown comes from the hottest disk over its own limit when there is one, so 61 °C
// on SATA is shown over 68 °C on NVMe. Otherwise the first disk of the hottest temperature is
// shown, and the limit follows that disk's protocol. Too hot makes the level Bad but keeps any
// warn or bad conclusion text. Implausible readings give hasTemp false and zero for both
// temperature and limit.
TEST_F(Zh, StorageTemperatureShownAndTooHot) {
    const struct {
        std::vector<smart::Drive> disks;
        int level;
        const wchar_t* text;  // null: not checked
        bool hasTemp;
        int tempC, limit;
    } cases[] = {
        // A warning NVMe disk at 72 °C: Bad, its own conclusion kept.
        {{hotDisk("Warn", "nvme", "warn", 72)}, health::Bad, L"「Warn」有早期警訊", true, 72, 70},
        {{hotDisk("Sata", "ata", "good", 60)}, health::Bad, L"溫度過高", true, 60, 60},
        {{hotDisk("Sata", "ata", "good", 59)}, health::Good, L"狀態良好", true, 59, 60},
        {{hotDisk("Nvme", "nvme", "good", 69)}, health::Good, nullptr, true, 69, 70},
        // Two at 45 °C: the first one's temperature and limit.
        {{hotDisk("N", "nvme", "good", 45), hotDisk("S", "ata", "good", 45)}, health::Good, nullptr, true, 45, 70},
        {{hotDisk("S", "ata", "good", 45), hotDisk("N", "nvme", "good", 45)}, health::Good, nullptr, true, 45, 60},
        // The hottest too-hot disk is shown, not the hottest disk.
        {{hotDisk("N", "nvme", "good", 68), hotDisk("S", "ata", "good", 61)}, health::Bad, L"溫度過高", true, 61, 60},
        {{hotDisk("B", "ata", "bad", 30), hotDisk("S", "ata", "good", 65)}, health::Bad, L"「B」出現故障徵兆", true, 65, 60},
        // Every disk unknown and one hot: too hot, Bad, and no note on unreadable disks.
        {{hotDisk("U1", "-", "unknown", 75), disk("U2", "-", "unknown")}, health::Bad, L"溫度過高", true, 75, 60},
        {{hotDisk("N", "nvme", "good", -273), hotDisk("S", "ata", "good", 0)}, health::Good, nullptr, false, 0, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        health::StorageStatus status = health::StorageSummary(withDisks(cases[i].disks));
        EXPECT_EQ(status.level, cases[i].level) << i;
        // A null expected text compares status.text with itself, so that row skips the text check.
        EXPECT_EQ(status.text, cases[i].text ? std::wstring(cases[i].text) : status.text) << i;
        EXPECT_EQ(status.hasTemp, cases[i].hasTemp) << i;
        EXPECT_EQ(status.tempC, cases[i].tempC) << i;
        EXPECT_EQ(status.tempLimitC, cases[i].limit) << i;
        EXPECT_EQ(status.extra, L"") << i;  // none of these has an unreadable disk beside a readable one
    }
}

// Runs of spaces in a model collapse to one, and sizes print in decimal units, so 1000204886016
// bytes shows as "1 TB". Model and size are joined with " · ". A disk with only one of them shows
// just that one, and disk d, which has neither, gives no line.
TEST(Storage, DiskListLines) {
    smart::Drive a = disk("  Samsung   SSD 980  ", "nvme", "good");
    a.sizeBytes = 1000204886016;
    smart::Drive b = disk("", "ata", "good");
    b.sizeBytes = 512110190592;
    smart::Drive c = disk("Model Only", "ata", "good");
    smart::Drive d = disk("", "-", "unknown");
    // Lines are joined with "\n" and no newline is left at the end.
    EXPECT_EQ(health::DiskListText(withDisks({a, b, c, d})), L"Samsung SSD 980 · 1 TB\n512 GB\nModel Only");
    EXPECT_EQ(health::DiskListText(withDisks({d})), L"");
}

// --- Overall verdict -----------------------------------------------------------------------------------

TEST(Verdict, RowsCollectedByLevel) {
    using Rows = std::vector<health::LevelText>;
    // Any Checking row wins outright, with count 0 and no texts. Otherwise the worst level is
    // taken in the order Bad, Warning, Unknown, Good, and Info counts as Good. `count` is the
    // number of rows at a Bad or Warning verdict and is 0 for Unknown. The texts list Bad rows,
    // then Warning rows, each in row order. In the Bad case that gives b, d, a with a count of 2.
    // For an Unknown verdict the Unknown rows are listed.
    const struct {
        Rows rows;
        int level, count;
        std::vector<std::wstring> texts;
    } cases[] = {
        {{}, health::Good, 0, {}},
        {{{health::Good, L"a"}, {health::Info, L"b"}}, health::Good, 0, {}},
        {{{health::Good, L"a"}, {health::Unknown, L"b"}, {health::Unknown, L"c"}}, health::Unknown, 0, {L"b", L"c"}},
        {{{health::Warning, L"a"}, {health::Unknown, L"b"}, {health::Warning, L"c"}}, health::Warning, 2, {L"a", L"c"}},
        {{{health::Warning, L"a"}, {health::Bad, L"b"}, {health::Good, L"c"}, {health::Bad, L"d"}},
         health::Bad, 2, {L"b", L"d", L"a"}},
        {{{health::Bad, L"a"}, {health::Checking, L"b"}}, health::Checking, 0, {}},
        {{{health::Checking, L"a"}, {health::Bad, L"b"}}, health::Checking, 0, {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        health::Verdict v = health::OverallVerdict(cases[i].rows);
        EXPECT_EQ(v.level, cases[i].level) << i;
        EXPECT_EQ(v.count, cases[i].count) << i;
        EXPECT_EQ(v.texts, cases[i].texts) << i;
    }
}

// --- Dump counts and the dump step ---------------------------------------------------------------------

// The local "YYYY-MM-DD hh:mm:ss" text of an instant, as the dump scan writes it.
std::string localText(uint64_t instant) {
    // A FILETIME counts 100-ns ticks split into low and high 32-bit halves. Passing a null time
    // zone uses the process's current zone, so the text moves with TZ exactly as the local parser
    // must undo it.
    FILETIME ft{DWORD(instant), DWORD(instant >> 32)};
    SYSTEMTIME utc, local;
    // Both conversions are checked together; if either fails, `local` is not filled and the text
    // it produces is unreliable.
    EXPECT_TRUE(FileTimeToSystemTime(&ft, &utc) && SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.wYear, local.wMonth, local.wDay,
                  local.wHour, local.wMinute, local.wSecond);
    return text;
}

dumps::Dump dumpAt(const std::string& crashTime, const std::string& modTime = "") {
    dumps::Dump d;
    d.crashTime = crashTime;
    d.modTime = modTime;
    return d;
}

// FILETIME ticks are 100 ns, which gives ten million per second.
constexpr uint64_t kSecond = 10000000;
constexpr uint64_t kDay = 86400 * kSecond;

TEST(LocalTimeDumps, CountsByAgeWithAFixedNow) {
    // A result of 0 is taken as a failed parse, which the assertion below rules out before any
    // arithmetic on `now`.
    const uint64_t now = health::parseLocalTime("2026-06-15 12:00:00");
    ASSERT_NE(now, 0u);
    const std::string future = localText(now + kDay);
    dumps::Scan scan;
    scan.scanned = true;
    // Traced counts: the −3 day crash time overrides its −40 day file time, and an empty crash
    // time falls back to the −10 day file time. Exactly −30 days counts for 30 days but one second
    // more does not. The future dump counts in both windows, and "not a time" counts only in the
    // total. That gives 6 in total, 2 in 7 days (−3 days and the future one), and 4 in 30 days.
    scan.dumps = {
        dumpAt(localText(now - 3 * kDay), localText(now - 40 * kDay)),  // the crash time wins over the file's
        dumpAt("", localText(now - 10 * kDay)),
        dumpAt(localText(now - 30 * kDay)),
        dumpAt(localText(now - 30 * kDay - kSecond)),
        dumpAt(future),
        dumpAt("not a time"),
    };
    Snapshot s;
    health::applyDumpScan(s, true, scan, now);
    EXPECT_TRUE(s.dumpsOk);
    EXPECT_EQ(s.dumpCount, 6);
    EXPECT_EQ(s.dumps7d, 2);
    EXPECT_EQ(s.dumps30d, 4);
    EXPECT_EQ(s.latestDumpTime, future);
    EXPECT_EQ(health::DumpLevel(s), health::Bad);

    // Exactly 7 days still counts as recent; the newest time wins wherever it stands in the list.
    dumps::Scan second;
    // The −7 day dump and the two −2 day dumps make three in the 7-day window, and the −7 days
    // minus one second dump joins them in the 30-day window. The latest time is found by
    // comparison, not by position in the list.
    second.dumps = {dumpAt(localText(now - 7 * kDay)), dumpAt(localText(now - 7 * kDay - kSecond)),
                    dumpAt(localText(now - 2 * kDay)), dumpAt(localText(now - 2 * kDay))};
    Snapshot t;
    health::applyDumpScan(t, true, second, now);
    EXPECT_EQ(t.dumps7d, 3);
    EXPECT_EQ(t.dumps30d, 4);
    EXPECT_EQ(t.latestDumpTime, localText(now - 2 * kDay));
}

TEST(Dumps, TheStepOutcomeDecidesWhetherDumpsAreKnown) {
    const uint64_t now = health::parseLocalTime("2026-06-15 12:00:00");
    dumps::Scan failed;
    failed.scanned = true;
    failed.scanError = "open C:\\windows\\Minidump: The device is not ready.";
    Snapshot s;
    s.wheaOk = true;
    s.wheaCount = 0;
    // A scan error makes dumps unknown even when WHEA is known at 0. This matches row 8 of the
    // crash table, so both levels read Unknown.
    health::applyDumpScan(s, true, failed, now);
    EXPECT_FALSE(s.dumpsOk);  // a listing that failed is not "no blue screens"
    EXPECT_EQ(s.dumpCount, 0);
    EXPECT_EQ(health::DumpLevel(s), health::Unknown);
    EXPECT_EQ(health::CrashLevel(s), health::Unknown);

    dumps::Scan missingFolder;  // no Minidump folder: nothing wrong, nothing found
    missingFolder.scanned = true;
    Snapshot m;
    health::applyDumpScan(m, true, missingFolder, now);
    EXPECT_TRUE(m.dumpsOk);
    EXPECT_EQ(m.dumpCount + m.dumps7d + m.dumps30d, 0);
    EXPECT_EQ(m.latestDumpTime, "");
    EXPECT_EQ(health::DumpLevel(m), health::Good);

    dumps::Scan refused;  // the folder refused, MEMORY.DMP still read and counted
    refused.scanned = true;
    // needsAdmin marks the listing incomplete, so dumpsOk is false while the dumps that were read
    // are still counted.
    refused.needsAdmin = true;
    refused.dumps = {dumpAt(localText(now - kDay))};
    Snapshot r;
    health::applyDumpScan(r, true, refused, now);
    EXPECT_FALSE(r.dumpsOk);
    EXPECT_EQ(r.dumpCount, 1);
    EXPECT_EQ(r.dumps7d, 1);

    Snapshot f;  // the step itself failed: an empty scan
    // A false step outcome discards the scan it is given, so the dumps in `refused` are not
    // counted.
    health::applyDumpScan(f, false, refused, now);
    EXPECT_FALSE(f.dumpsOk);
    EXPECT_EQ(f.dumpCount, 0);
    EXPECT_EQ(f.dumps7d, 0);
}

// --- Volumes ------------------------------------------------------------------------------------------

std::string extents(uint32_t count, const std::vector<uint32_t>& disks) {
    // The layout is VOLUME_DISK_EXTENTS: a 32-bit count at offset 0, then DISK_EXTENT entries of
    // 24 bytes each from offset 8. Each entry holds its disk number at +0 and its starting offset
    // at +8. The count is written apart from the entries, so it can claim more or fewer than are
    // present.
    std::string bytes(8 + 24 * disks.size(), '\0');
    fakedev::putU32(bytes, 0, count);
    for (size_t i = 0; i < disks.size(); ++i) {
        fakedev::putU32(bytes, 8 + 24 * i, disks[i]);
        fakedev::putU32(bytes, 8 + 24 * i + 8, 0x100000);  // starting offset: must not be read as a disk
    }
    return bytes;
}

// Only extents lying wholly within the returned bytes are read. With 30 bytes the first extent,
// bytes 8 to 31, is cut short and nothing is read; with 32 bytes only disk 3 is read. At most 32
// numbers are taken, and a count of 0, an error or a 2-byte reply gives none. Every case opens the
// volume once with no access rights, closes it, and issues exactly one ioctl.
TEST(Volumes, DiskNumbersOnlyAsFarAsTheAnswerHolds) {
    std::vector<uint32_t> forty;
    for (uint32_t i = 0; i < 40; ++i) forty.push_back(100 + i);
    std::vector<uint32_t> thirtyTwo(forty.begin(), forty.begin() + 32);
    const struct {
        fakedev::Reply reply;
        std::vector<uint32_t> expected;
    } cases[] = {
        {fakedev::answer(extents(2, {3, 1})), {3, 1}},
        {fakedev::answer(extents(3, {3, 1})), {3, 1}},          // the count claims more than was returned
        {fakedev::Reply{0, extents(2, {3, 1}), 30}, {}},         // returned bytes end inside the first extent
        {fakedev::Reply{0, extents(2, {3, 1}), 32}, {3}},
        {fakedev::answer(extents(40, forty)), thirtyTwo},       // at most 32
        {fakedev::answer(extents(0, {7})), {}},                  // Wine's C: a count of 0
        {fakedev::Reply{ERROR_MORE_DATA, "", -1}, {}},
        {fakedev::Reply{0, "\x01\x00", 2}, {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        fakedev::FakeIo io;
        io.devices[L"\\\\.\\D:"].extents = cases[i].reply;
        EXPECT_EQ(health::volumeDiskNumbers(L'D', io), cases[i].expected) << i;
        ASSERT_EQ(io.opens.size(), 1u);
        EXPECT_EQ(io.opens[0].second, 0u);  // no access rights
        EXPECT_EQ(io.openHandles, 0);
        ASSERT_EQ(io.calls.size(), 1u);
        EXPECT_EQ(io.calls[0].code, DWORD(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS));
    }
    fakedev::FakeIo none;
    // An unknown volume Z gives an empty list and sends no ioctl.
    EXPECT_TRUE(health::volumeDiskNumbers(L'Z', none).empty());
    EXPECT_TRUE(none.calls.empty());
}

TEST(Volumes, LowestFreeSpaceAndItsLetter) {
    Snapshot s;
    // The expected state is checked as each volume is added: hasFixedDrive is set, and the minimum
    // moves to D at 15 percent. E, also at 15, leaves the minimum on D because only a strictly
    // lower value replaces it. Volumes keep the order in which they were added.
    health::addVolume(s, {L'C', 40, {0}, 1000, 400});
    health::addVolume(s, {L'D', 15, {1}, 1000, 150});
    health::addVolume(s, {L'E', 15, {}, 1000, 150});
    EXPECT_TRUE(s.hasFixedDrive);
    EXPECT_EQ(s.minFreePercent, 15);
    EXPECT_EQ(s.minFreeDrive, L'D');  // strictly lower replaces
    ASSERT_EQ(s.volumes.size(), 3u);
    EXPECT_EQ(s.volumes[2].letter, L'E');

    Snapshot one;
    // A lone volume at 100 percent sets minFreePercent to 100 but records no letter, so
    // minFreeDrive stays 0.
    health::addVolume(one, {L'C', 100, {}, 1000, 1000});
    EXPECT_TRUE(one.hasFixedDrive);
    EXPECT_EQ(one.minFreePercent, 100);
    EXPECT_EQ(one.minFreeDrive, 0);
}

// --- System event count -------------------------------------------------------------------------------

// An Event Log that answers with the given batch sizes, then fails with `endError`; or endlessly full.
struct FakeEventLog {
    bool queryFails = false;
    bool endless = false;
    std::vector<DWORD> batches;
    DWORD endError = ERROR_NO_MORE_ITEMS;

    std::wstring channel, query;
    DWORD flags = 0;
    // Every fetch is recorded so the test can check that each asked for 64 events with a 5000 ms
    // time-out.
    std::vector<std::pair<DWORD, DWORD>> fetches;  // size asked, time-out
    // Handles not yet closed: 1 is the query's results handle, and event handles count up from
    // 0x1000.
    std::set<uintptr_t> open;
    std::vector<uintptr_t> closedResults;
    int closedEvents = 0;
    uintptr_t nextHandle = 0x1000;
    size_t served = 0;

    health::EventApi api() {
        health::EventApi a;
        // Records the channel, query text and flags it was given, then fails with null or hands
        // out results handle 1.
        a.query = [this](const wchar_t* ch, const wchar_t* text, DWORD f) -> HANDLE {
            channel = ch;
            query = text;
            flags = f;
            if (queryFails) return nullptr;
            open.insert(1);
            return reinterpret_cast<HANDLE>(uintptr_t(1));
        };
        // Serves a full batch each time when endless, otherwise the next scripted batch size. Once
        // the batches run out it sets `endError` as the last error and returns false. Each event
        // handle handed out is marked open so `close` can match it.
        a.next = [this](HANDLE results, DWORD size, HANDLE* events, DWORD timeout, DWORD& returned) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(results), 1u);
            fetches.emplace_back(size, timeout);
            returned = 0;
            DWORD n = 0;
            if (endless) {
                n = size;
            } else if (served < batches.size()) {
                n = batches[served++];
            } else {
                SetLastError(endError);
                return false;
            }
            for (DWORD i = 0; i < n; ++i) {
                events[i] = reinterpret_cast<HANDLE>(nextHandle);
                open.insert(nextHandle++);
            }
            returned = n;
            return true;
        };
        a.close = [this](HANDLE h) {
            uintptr_t v = reinterpret_cast<uintptr_t>(h);
            // erase must remove exactly one handle, which catches a double close or a close of a
            // handle never handed out.
            EXPECT_EQ(open.erase(v), 1u) << "closed twice or never opened: " << v;
            if (v == 1) closedResults.push_back(v);
            else ++closedEvents;
        };
        return a;
    }
};

// In the endless row, 10048 is 157 full batches of 64: the count stops at the first batch boundary
// that has reached the cap, so it can pass the cap by up to one batch. ERROR_NO_MORE_ITEMS ends a
// count successfully. A time-out is a success only after events have come, and an empty batch ends
// the count.
TEST(Events, CountsBatchesUpToTheCap) {
    const struct {
        bool endless;
        std::vector<DWORD> batches;
        DWORD endError;
        int count;
        bool ok;
    } cases[] = {
        {true, {}, 0, 10048, true},  // the cap is tested before each batch of 64
        {false, {}, ERROR_NO_MORE_ITEMS, 0, true},
        {false, {5}, ERROR_TIMEOUT, 5, true},
        {false, {}, ERROR_TIMEOUT, 0, false},
        {false, {64, 64, 10}, ERROR_NO_MORE_ITEMS, 138, true},
        {false, {64, 0}, ERROR_TIMEOUT, 64, true},  // an empty batch ends the count
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        FakeEventLog log;
        log.endless = cases[i].endless;
        log.batches = cases[i].batches;
        log.endError = cases[i].endError;
        int count = -1;
        EXPECT_EQ(health::countSystemEvents(log.api(), L"Microsoft-Windows-WHEA-Logger", count), cases[i].ok) << i;
        EXPECT_EQ(count, cases[i].count) << i;
        EXPECT_EQ(log.channel, L"System");
        // The query asks for the given provider at levels 0 to 3 with a time window on
        // TimeCreated.
        EXPECT_EQ(log.query, L"*[System[Provider[@Name='Microsoft-Windows-WHEA-Logger'] and (Level=0 or Level=1 or "
                             L"Level=2 or Level=3) and TimeCreated[timediff(@SystemTime) <= 2592000000]]]");
        EXPECT_EQ(log.flags, 513u);
        for (const auto& [size, timeout] : log.fetches) {
            EXPECT_EQ(size, 64u);
            EXPECT_EQ(timeout, 5000u);
        }
        // All events and the results handle must be closed, and the number of closed events equals
        // the number counted.
        EXPECT_TRUE(log.open.empty()) << i;  // every event and the query closed
        EXPECT_EQ(log.closedResults.size(), 1u);
        EXPECT_EQ(log.closedEvents, cases[i].count) << i;
    }

    FakeEventLog refused;
    refused.queryFails = true;
    int count = -1;
    // A failed query reports failure with the count set to 0, fetches nothing and closes no
    // results handle.
    EXPECT_FALSE(health::countSystemEvents(refused.api(), L"P", count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(refused.fetches.empty());
    EXPECT_TRUE(refused.closedResults.empty());

    count = -1;
    // An EventApi with no functions set also fails and zeroes the count, so callers never see the
    // −1 seed.
    EXPECT_FALSE(health::countSystemEvents(health::EventApi{}, L"P", count));  // no wevtapi
    EXPECT_EQ(count, 0);
}

TEST(Events, WineHasNoEventLog) {
    int count = -1;
    EXPECT_FALSE(health::CountSystemEvents(L"Microsoft-Windows-WHEA-Logger", count));
    EXPECT_EQ(count, 0);
}

// --- The whole collection under Wine -------------------------------------------------------------------

// The steps and groups the run log opened, in order ("GROUP name", "SKIP name" or the step's name).
std::vector<std::string> openedSteps(size_t from) {
    // Starting at `from` skips records left by earlier tests in the same process. BEGIN records
    // give bare step names, while GROUP and SKIP records keep their type as a prefix.
    std::vector<std::string> out;
    std::vector<testrunlog::Record> all = testrunlog::records();
    for (size_t i = from; i < all.size(); ++i) {
        if (all[i].type == "BEGIN") out.push_back(all[i].name);
        if (all[i].type == "GROUP" || all[i].type == "SKIP") out.push_back(all[i].type + " " + all[i].name);
    }
    return out;
}

const std::vector<std::string> kSensorSteps = {
    "GROUP health.sensors", "sensors.hwinfo_snapshot", "sensors.asus", "GROUP sensors.oem", "sensors.oem.asus",
    "sensors.oem.lenovo",   "sensors.oem.acer",        "sensors.oem.msi", "sensors.oem.hp", "sensors.oem.dell",
    "sensors.oem.gigabyte", "sensors.acpitz",          "sensors.perfcpu",
};

std::vector<std::string> collectionSteps(const std::string& graphics) {
    // The expected order is names, then the sensor group, then graphics, then dumps, specs, WHEA,
    // battery and SMART. The graphics step is inserted last, at index 1 plus the sensor count,
    // which is just after the sensors.
    std::vector<std::string> steps = {"health.names"};
    steps.insert(steps.end(), kSensorSteps.begin(), kSensorSteps.end());
    for (const char* step : {"export.scan_dumps", "health.specs", "health.whea", "health.battery", "evidence.smart"})
        steps.push_back(step);
    steps.insert(steps.begin() + 1 + kSensorSteps.size(), graphics);
    return steps;
}

// Wine reports memory load but no CPU temperature, graphics adapter, WHEA count or battery. Its
// dump folder is absent, and its one disk fails the SMART read. Each volume's percentFree must
// equal the integer floor of free × 100 / total.
void expectWhatWineGives(const Snapshot& s) {
    EXPECT_TRUE(s.memLoadOk);
    EXPECT_FALSE(s.cpuTempOk);
    EXPECT_EQ(s.cpuTempSource, "");
    EXPECT_TRUE(s.gpu.adapters.empty());
    EXPECT_FALSE(s.gpu.driverProblem);
    EXPECT_TRUE(s.dumpsOk);  // no Minidump folder
    EXPECT_EQ(s.dumpCount + s.dumps7d + s.dumps30d, 0);
    EXPECT_EQ(s.latestDumpTime, "");
    EXPECT_FALSE(s.wheaOk);
    EXPECT_TRUE(s.batteryOk);
    EXPECT_TRUE(s.batteries.empty());
    EXPECT_TRUE(s.hasFixedDrive);
    ASSERT_GE(s.volumes.size(), 2u);
    EXPECT_EQ(s.volumes.front().letter, L'C');
    EXPECT_EQ(s.volumes.back().letter, L'Z');
    for (const health::Volume& v : s.volumes) {
        EXPECT_TRUE(v.diskNumbers.empty()) << char(v.letter);
        EXPECT_GT(v.totalBytes, 0u);
        EXPECT_EQ(v.percentFree, int(v.freeBytes * 100 / v.totalBytes));
    }
    ASSERT_EQ(s.disks.size(), 1u);
    EXPECT_EQ(s.disks[0].errorCode, "smart_read_failed");
    EXPECT_TRUE(s.specs.tpmNotFound);
    EXPECT_EQ(s.specs.uefi, -1);
    EXPECT_EQ(s.specs.secureBoot, -1);
    EXPECT_EQ(s.specs.os, L"Microsoft Windows 10");
    ASSERT_EQ(s.specs.gpus.size(), 1u);
    EXPECT_EQ(s.specs.gpus[0].name, L"Wine Adapter");
    EXPECT_EQ(s.specs.gpus[0].brand, L"");
    EXPECT_FALSE(s.cpuName.empty());
}

// The first collection of a process: the maker interfaces are probed only then.
CHILD_TEST(Collect, WhatWineGivesInTheStepsOfTheRunLog, 180000) {
    // The size of the run log is taken after the session opens, so openedSteps sees only the
    // records this collection writes.
    testrunlog::Session log;
    size_t from = testrunlog::records().size();
    Snapshot s = health::Collect();
    expectWhatWineGives(s);
    EXPECT_FALSE(s.gpuFailed);
    EXPECT_EQ(openedSteps(from), collectionSteps("health.gpu"));
}

CHILD_TEST(Collect, ASkippedGraphicsStepFailsAloneAndTheOthersRun, 180000) {
    // The session is given "health.gpu" to skip. The graphics step is then logged as SKIP and
    // gpuFailed is set, while every other step still runs and yields the same Wine results.
    testrunlog::Session log({"health.gpu"});
    size_t from = testrunlog::records().size();
    Snapshot s = health::Collect();
    expectWhatWineGives(s);
    EXPECT_TRUE(s.gpuFailed);
    EXPECT_EQ(openedSteps(from), collectionSteps("SKIP health.gpu"));
}

// --- Callers that meet a read in flight --------------------------------------------------------------

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Fake devices with one drive whose identity carries `serial`.
std::shared_ptr<fakedev::FakeIo> oneDrive(const std::string& serial) {
    // Drive 0 answers its descriptor query with model "Disk " plus the serial and with the serial
    // itself, so each result shows which fake device it came from.
    auto io = std::make_shared<fakedev::FakeIo>();
    io->drive(0).descriptor = fakedev::answer(fakedev::descriptor("", "Disk " + serial, "1.0", serial, 11));
    return io;
}

std::vector<std::string> serials(const std::vector<smart::Drive>& drives) {
    std::vector<std::string> out;
    for (const smart::Drive& d : drives) out.push_back(d.serial);
    return out;
}

std::vector<std::string> notes() {
    std::vector<std::string> out;
    for (const testrunlog::Record& r : testrunlog::records())
        if (r.type == "NOTE") out.push_back(r.name);
    // Sorting makes the list independent of which thread wrote its note first.
    std::sort(out.begin(), out.end());  // callers on two threads note in either order
    return out;
}

// A slow read (8 s) is waited for by a caller that comes 1 s later, and both get its drives: the later
// caller sends nothing to its own devices. Once the read is over, the next call reads afresh.
CHILD_TEST(Drives, ALaterCallerTakesTheDrivesOfTheReadInFlight, 120000) {
    testrunlog::Session log;
    // This hang setting stalls the evidence.smart step, for 8 s as the test's description states.
    // The second caller starts 1 s later on its own devices while the first read is still in
    // flight.
    crashlog::SetCrashTest("hang:evidence.smart:8");
    auto slow = oneDrive("SN-SLOW");
    auto later = oneDrive("SN-LATER");
    const auto start = std::chrono::steady_clock::now();
    std::vector<smart::Drive> first, second;
    bool firstOk = false;
    double firstEnd = 0;
    std::thread reader([&] {
        firstOk = health::ReadDrives(first, slow);
        firstEnd = secondsSince(start);
    });
    Sleep(1000);
    const bool secondOk = health::ReadDrives(second, later);
    const double secondEnd = secondsSince(start);
    reader.join();

    EXPECT_TRUE(firstOk);
    EXPECT_TRUE(secondOk);
    EXPECT_EQ(serials(first), std::vector<std::string>{"SN-SLOW"});
    EXPECT_EQ(serials(second), serials(first));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].model, "Disk SN-SLOW");
    // The later caller sent nothing to its own devices; it took the first read's result instead.
    EXPECT_TRUE(later->opens.empty());
    EXPECT_GE(firstEnd, 7.9);
    EXPECT_GE(secondEnd, 7.9);  // not before the read it took had ended
    // Finishing under 29 s shows the wait ended with the read and did not run to a 30 s bound.
    EXPECT_LT(secondEnd, 29);

    // Clearing the hang before the third read makes it go to `later`'s devices afresh, since the
    // earlier read is over.
    crashlog::SetCrashTest("");
    std::vector<smart::Drive> third;
    EXPECT_TRUE(health::ReadDrives(third, later));
    EXPECT_EQ(serials(third), std::vector<std::string>{"SN-LATER"});
    EXPECT_FALSE(later->opens.empty());
    EXPECT_TRUE(notes().empty());  // nobody timed out or gave up
}

// A drive read that hangs (55 s) past its 30 s bound ends its own caller and one that came 1 s later
// by that bound, with a note in the run log; while it still runs, each later read gives up at the 3 s
// gate, so the scan goes on without disks and every other part of it as usual. When the hung read
// finally ends, its drives reach nobody and the next call reads afresh.
CHILD_TEST(Drives, AReadPastItsBoundEndsItsWaitersByThatBoundAndLaterReadsGiveUpAtTheGate, 240000) {
    testrunlog::Session log;
    crashlog::SetCrashTest("hang:evidence.smart:55");
    auto hung = oneDrive("SN-HUNG");
    auto later = oneDrive("SN-LATER");
    const auto start = std::chrono::steady_clock::now();
    // The vectors start with 2 and 3 entries and firstOk starts true, so a failed read shows both
    // by leaving the sizes unchanged and by writing false.
    std::vector<smart::Drive> first(2), second(3);
    bool firstOk = true;
    double firstEnd = 0;
    std::thread reader([&] {
        firstOk = health::ReadDrives(first, hung);
        firstEnd = secondsSince(start);
    });
    Sleep(1000);
    const bool secondOk = health::ReadDrives(second, later);
    const double secondEnd = secondsSince(start);
    reader.join();
    EXPECT_FALSE(firstOk);
    EXPECT_FALSE(secondOk);
    EXPECT_EQ(first.size(), 2u);  // left as they were
    EXPECT_EQ(second.size(), 3u);
    // Both callers end between 29.9 s and 45 s, at the 30 s bound and well before the hung read's
    // 55 s.
    EXPECT_GE(firstEnd, 29.9);
    EXPECT_LT(firstEnd, 45);     // well before the read's 55 s are over
    EXPECT_GE(secondEnd, 29.9);  // waited for the read in flight while it was within its bound
    EXPECT_LT(secondEnd, 45);    // and no longer

    // While the hung read still runs, a new call gives up at the gate after about 3 s, not another
    // 30 s, and opens none of its own devices.
    auto third = std::chrono::steady_clock::now();
    std::vector<smart::Drive> drives;
    EXPECT_FALSE(health::ReadDrives(drives, later));
    EXPECT_GE(secondsSince(third), 2.9);
    EXPECT_LT(secondsSince(third), 20);  // not another 30 s
    EXPECT_TRUE(later->opens.empty());

    // Collect runs while the read is still hung. It must finish before the 55 s hang ends, with no
    // disks but every other part of the snapshot as usual.
    Snapshot s = health::Collect();
    EXPECT_LT(secondsSince(start), 55);  // the scan's read met the hung one
    EXPECT_TRUE(s.disks.empty());
    EXPECT_TRUE(s.memLoadOk);
    EXPECT_TRUE(s.batteryOk);
    EXPECT_TRUE(s.dumpsOk);
    EXPECT_FALSE(s.gpuFailed);
    EXPECT_FALSE(s.volumes.empty());

    crashlog::SetCrashTest("");
    // Sleeping until 56 s after the start lets the hung read end before the next call.
    Sleep(DWORD(std::max(0.0, 56 - secondsSince(start)) * 1000));
    EXPECT_TRUE(health::ReadDrives(drives, later));
    EXPECT_EQ(serials(drives), std::vector<std::string>{"SN-LATER"});
    // The abandoned read opened its devices and closed every handle it opened.
    EXPECT_FALSE(hung->opens.empty());  // the abandoned read ran to its end, into its own result
    EXPECT_EQ(hung->openHandles, 0);

    // The notes are expected sorted: three "not started" busy notes and one 30000 ms timeout note.
    const std::string busy = "evidence.smart: not started, an earlier call is still running";
    EXPECT_EQ(notes(), (std::vector<std::string>{busy, busy, busy, "evidence.smart: timed out after 30000 ms"}));
}

}  // namespace
