// The PC specs page: its text functions, the cards built from a synthetic snapshot, and the one- or
// two-column layout measured and painted by a window of this process.
#include <algorithm>
#include <map>

#include "app/dashboard.h"
#include "app/specs_page.h"
#include "app/state.h"
#include "tests/app/window_support.h"

using namespace windowtest;

namespace {

using Rows = std::vector<std::pair<std::wstring, std::wstring>>;

constexpr uint64_t kGiB = 1073741824;

bool memoryOf16GB(uint64_t& bytes) {
    bytes = 17072009216;  // 15.9 GiB usable
    return true;
}
bool memoryUnreadable(uint64_t&) { return false; }

// Fills only the volume fields the storage card reads. percentFree is the integer percentage,
// rounded down: 100 GiB free of 500 GiB gives 100 * 100 / 500 = 20. A zero total gives 0, so there
// is no division by zero.
health::Volume volume(wchar_t letter, std::vector<uint32_t> disks, uint64_t total, uint64_t free) {
    health::Volume v;
    v.letter = letter;
    v.diskNumbers = std::move(disks);
    v.totalBytes = total;
    v.freeBytes = free;
    v.percentFree = total ? static_cast<int>(free * 100 / total) : 0;
    return v;
}

// index is the disk number that a volume's diskNumbers refer to. For example, volume C: names disk
// 1, so its line joins the WD drive's row.
smart::Drive drive(int index, const std::string& model, int64_t bytes, const std::string& bus, const std::string& protocol) {
    smart::Drive d;
    d.index = index;
    d.model = model;
    d.sizeBytes = bytes;
    d.bus = bus;
    d.protocol = protocol;
    return d;
}

// A desktop with two graphics adapters, two memory modules, three listed disks and an unlisted one.
health::Snapshot desktop() {
    health::Snapshot s;
    s.cpuName = L"Intel Core i7-8700";
    // Two newline-separated module lines become the rows "模組 1" and "模組 2" on the memory card.
    s.memorySummary = L"G.Skill F4-3200C16-8GVK · 8 GB DDR4-3200\nG.Skill F4-3200C16-8GVK · 8 GB DDR4-3200";
    health::Specs& p = s.specs;
    p.product = L"ASUSTeK COMPUTER INC. PRIME B360M-A";
    p.os = L"Windows 11 Pro 23H2";
    p.build = L"22631.3007";
    p.architecture = L"x64";
    p.installDate = L"2024-01-05";
    p.physicalCores = 6;
    p.logicalProcessors = 12;
    p.cpuMhz = 3192;
    // 12 MiB plus 1000 bytes still reads "12 MB", so the cache size is shown rounded to whole
    // megabytes.
    p.l3CacheBytes = 12 * 1048576 + 1000;
    p.installedMemoryBytes = 16 * kGiB;
    p.totalSlots = 4;
    p.usedSlots = 2;
    // The adapters list NVIDIA first while the specs list Intel first. The graphics card follows
    // the adapter order and finds each adapter's spec by name.
    s.gpu.adapters = {{L"NVIDIA GeForce RTX 4070", false, 0}, {L"Intel(R) UHD Graphics 630", false, 0}};
    // Intel's 512 MiB of video memory is left off its rows. NVIDIA's brand "MSI" takes the place
    // of the leading maker word, giving "MSI GeForce RTX 4070".
    p.gpus = {{L"Intel(R) UHD Graphics 630", L"", 512 * 1048576ull, L"31.0.101.2111", L"2022-06-23"},
              {L"NVIDIA GeForce RTX 4070", L"MSI", 12 * kGiB, L"31.0.15.5222", L"2024-03-01"}};
    // Disk 2 has no model and no size, so it is left out. Disk 3 holds no volume, so it comes
    // last. Storage labels count positions on the card, not drive indexes: drive index 1 holds C:
    // and becomes "磁碟 1".
    s.disks = {drive(0, "Samsung SSD 870 EVO 1TB", 1000204886016, "SATA", "ata"),
               drive(1, "WD_BLACK SN770 500GB", 500107862016, "NVMe", "nvme"),
               drive(2, "", 0, "", "-"),
               drive(3, "USB Bridge", 2000398934016, "USB", "-")};
    // E: sits on disk 7, which is not in the disk list, so it gets a row of its own labelled "E:".
    s.volumes = {volume(L'C', {1}, 500 * kGiB, 100 * kGiB), volume(L'D', {0}, 931 * kGiB, 745 * kGiB),
                 volume(L'E', {7}, 64 * kGiB, 16 * kGiB)};
    p.displays = {L"2560×1440 · 144 Hz"};
    p.board = L"ASUSTeK COMPUTER INC. PRIME B360M-A";
    p.biosVersion = L"3002";
    p.biosDate = L"2023-03-15";
    // uefi and secureBoot are three-valued. -1 leaves the row out, and 0 and 1 choose the words;
    // see RowsLeftOutOrChangedByTheirValues and FirmwareWords.
    p.uefi = 1;
    p.secureBoot = 0;
    p.tpmVersion = L"2.0";
    return s;
}

// buildSpecSections takes no snapshot argument and works from appState(). So the snapshot is
// stored there first. snapshotReady must be set, or the builder returns no cards, as
// NoCardsBeforeTheScan shows.
std::vector<Section> sectionsOf(const health::Snapshot& snapshot) {
    AppState& s = appState();
    s.snapshot = snapshot;
    s.snapshotReady = true;
    return buildSpecSections();
}

std::vector<std::wstring> titlesOf(const std::vector<Section>& sections) {
    std::vector<std::wstring> titles;
    for (const Section& section : sections) titles.push_back(section.title);
    return titles;
}

// Returns the first section with that title. A missing card and a card with no rows both give an
// empty list, so callers check the titles to tell them apart.
Rows rowsOf(const std::vector<Section>& sections, const std::wstring& title) {
    for (const Section& section : sections)
        if (section.title == title) return section.rows;
    return {};
}

std::vector<std::wstring> labelsOf(const Rows& rows) {
    std::vector<std::wstring> labels;
    for (const auto& row : rows) labels.push_back(row.first);
    return labels;
}

// SetUp installs the fixed memory source after the window fixture is ready. TearDown resets the
// seams and replaces the whole app state. This way no snapshot, ready flag or page from one test
// reaches the next.
class SpecsPage : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        dashboardseams::SetMemorySource(memoryOf16GB);
    }
    void TearDown() override {
        WindowTest::TearDown();
        dashboardseams::Reset();
        // Replacing the state also clears snapshotReady. NoCardsBeforeTheScan relies on that when
        // it sets only the snapshot.
        appState() = AppState{};
    }
};

}  // namespace

// --- text functions ------------------------------------------------------------------------------------

TEST(SpecTexts, FormatCapacity) {
    // decimal picks steps of 1000 or 1024. Zero bytes give an empty text. Values under 1 GB stay
    // in whole MB, so 999999999 rounds to "1000 MB". The TB unit is picked from the unrounded
    // value: 999.9 GB shows as "1000 GB". In binary units, 1000204886016 / 2^30 ≈ 931.5, which
    // shows as "932 GB". UINT64_MAX becomes about 18446744.07 TB, shown with one decimal.
    struct Case {
        uint64_t bytes;
        bool decimal;
        const wchar_t* text;
    } cases[] = {
        {0, true, L""},
        {0, false, L""},
        {10000000, true, L"10 MB"},
        {512 * 1048576ull, false, L"512 MB"},
        {999999999, true, L"1000 MB"},  // below 1 GB stays in MB
        {1000000000, true, L"1 GB"},
        {999900000000, true, L"1000 GB"},  // the TB step starts at 1000 GB before rounding
        {1000000000000, true, L"1.0 TB"},
        {1000204886016, true, L"1.0 TB"},
        {2000398934016, true, L"2.0 TB"},
        {1099511627776, false, L"1.0 TB"},
        {1000204886016, false, L"932 GB"},
        {16 * kGiB, false, L"16 GB"},
        {UINT64_MAX, true, L"18446744.1 TB"},
    };
    // The failure message streams the byte count and the unit mode, so a failing case can be found
    // in the table.
    for (const Case& c : cases)
        EXPECT_EQ(formatCapacity(c.bytes, c.decimal), c.text) << c.bytes << (c.decimal ? " decimal" : " binary");
}

TEST(SpecTexts, LabelsAndValues) {
    // Language 0 gives the Chinese texts shown here, language 1 English and language 2 Japanese.
    setLanguage(0, false);
    // A number is added only when the count is above 1, and it counts from 1. Index 9 of 12 gives
    // "型號 10".
    EXPECT_EQ(numberedLabel("模組", 0, 0), L"模組");
    EXPECT_EQ(numberedLabel("模組", 0, 1), L"模組");
    EXPECT_EQ(numberedLabel("模組", 0, 2), L"模組 1");
    EXPECT_EQ(numberedLabel("模組", 1, 2), L"模組 2");
    EXPECT_EQ(numberedLabel("型號", 9, 12), L"型號 10");

    // -1 gives an empty text, so the caller's row is dropped. Any value above zero reads as on, 2
    // included.
    EXPECT_EQ(onOffText(-1), L"");
    EXPECT_EQ(onOffText(0), L"未開啟");
    EXPECT_EQ(onOffText(1), L"已開啟");
    EXPECT_EQ(onOffText(2), L"已開啟");

    // A zero or negative capacity gives an empty text. Other values print as raw mWh with no unit
    // conversion.
    EXPECT_EQ(mwhText(0), L"");
    EXPECT_EQ(mwhText(-5), L"");
    EXPECT_EQ(mwhText(57000), L"57000 mWh");

    // The Chinese text joins the free and total sizes with a full-width slash and puts the
    // percentage in full-width brackets.
    EXPECT_EQ(diskSpaceText(volume(L'C', {}, 500 * kGiB, 100 * kGiB)), L"剩 100 GB／共 500 GB（20%）");

    Section current;
    // Rows with an empty value are never added. The translated-label variant skips them too, so
    // only the "X" row is kept.
    addRow(current, L"a", L"");
    addRowTr(current, "電腦型號", L"");
    addRowTr(current, "電腦型號", L"X");
    ASSERT_EQ(current.rows.size(), 1u);
    EXPECT_EQ(current.rows[0], std::make_pair(std::wstring(L"電腦型號"), std::wstring(L"X")));

    setLanguage(1, false);
    EXPECT_EQ(numberedLabel("模組", 1, 2), L"Module 2");
    EXPECT_EQ(onOffText(1), L"On");
    EXPECT_EQ(diskSpaceText(volume(L'C', {}, 500 * kGiB, 100 * kGiB)), L"100 GB free of 500 GB (20%)");
    // Japanese keeps the full-width slash and brackets but uses its own words for free and total.
    setLanguage(2, false);  // full-width brackets are Japanese punctuation
    EXPECT_EQ(diskSpaceText(volume(L'C', {}, 500 * kGiB, 100 * kGiB)), L"空き 100 GB／全体 500 GB（20%）");
    // The language is set through a global call, so it is restored to keep the later tests on the
    // Chinese texts.
    setLanguage(0, false);
}

// --- the cards -------------------------------------------------------------------------------------------

TEST_F(SpecsPage, NoCardsBeforeTheScan) {
    // The fixture cleared snapshotReady, so even a full snapshot yields no cards until the scan is
    // marked done.
    appState().snapshot = desktop();
    EXPECT_TRUE(buildSpecSections().empty());
}

TEST_F(SpecsPage, CardsOfADesktopInOrder) {
    std::vector<Section> page = sectionsOf(desktop());
    // The seven cards come in a fixed order. The battery card appears only when some battery
    // reports a value.
    EXPECT_EQ(titlesOf(page), (std::vector<std::wstring>{L"系統", L"處理器", L"記憶體", L"顯示卡", L"儲存裝置", L"螢幕",
                                                          L"主機板與韌體"}));  // no battery card
    EXPECT_EQ(rowsOf(page, L"系統"), (Rows{{L"電腦型號", L"ASUSTeK COMPUTER INC. PRIME B360M-A"},
                                           {L"作業系統", L"Windows 11 Pro 23H2"},
                                           {L"組建編號", L"22631.3007"},
                                           {L"系統類型", L"x64"},
                                           {L"安裝日期", L"2024-01-05"}}));
    // 3192 MHz is shown as "3.19 GHz". Cores and threads are joined as "6 / 12" with ASCII spaces
    // around the slash.
    EXPECT_EQ(rowsOf(page, L"處理器"), (Rows{{L"型號", L"Intel Core i7-8700"},
                                             {L"核心／執行緒", L"6 / 12"},
                                             {L"基本時脈", L"3.19 GHz"},
                                             {L"L3 快取", L"12 MB"}}));
    // Installed memory is 16 GiB, shown in binary units. The usable value comes from the memory
    // source seam, and the slots read as "used / total".
    EXPECT_EQ(rowsOf(page, L"記憶體"), (Rows{{L"安裝容量", L"16 GB"},
                                             {L"可用容量", L"15.9 GB"},
                                             {L"已用插槽", L"2 / 4"},
                                             {L"模組 1", L"G.Skill F4-3200C16-8GVK · 8 GB DDR4-3200"},
                                             {L"模組 2", L"G.Skill F4-3200C16-8GVK · 8 GB DDR4-3200"}}));
    // Each adapter's own rows follow its name; 512 MiB of video memory is left out.
    EXPECT_EQ(rowsOf(page, L"顯示卡"), (Rows{{L"型號 1", L"MSI GeForce RTX 4070"},
                                             {L"顯示記憶體", L"12 GB"},
                                             {L"驅動程式版本", L"31.0.15.5222"},
                                             {L"驅動程式日期", L"2024-03-01"},
                                             {L"型號 2", L"Intel(R) UHD Graphics 630"},
                                             {L"驅動程式版本", L"31.0.101.2111"},
                                             {L"驅動程式日期", L"2022-06-23"}}));
    // The disk holding C: first, the one without a volume last, the unreadable one not at all; the
    // disk sizes in decimal units, the volumes in binary ones; a volume on no listed disk on its own.
    EXPECT_EQ(rowsOf(page, L"儲存裝置"),
              (Rows{{L"磁碟 1", L"WD_BLACK SN770 500GB · 500 GB · NVMe\nC:\u3000剩 100 GB／共 500 GB（20%）"},
                    {L"磁碟 2", L"Samsung SSD 870 EVO 1TB · 1.0 TB · SATA\nD:\u3000剩 745 GB／共 931 GB（80%）"},
                    {L"磁碟 3", L"USB Bridge · 2.0 TB · USB"},
                    {L"E:", L"剩 16 GB／共 64 GB（25%）"}}));
    // With a single display, the resolution label has no number.
    EXPECT_EQ(rowsOf(page, L"螢幕"), (Rows{{L"解析度", L"2560×1440 · 144 Hz"}}));
    // uefi 1 reads "UEFI". secureBoot 0 uses the off word of onOffText.
    EXPECT_EQ(rowsOf(page, L"主機板與韌體"), (Rows{{L"主機板", L"ASUSTeK COMPUTER INC. PRIME B360M-A"},
                                                   {L"BIOS 版本", L"3002"},
                                                   {L"BIOS 日期", L"2023-03-15"},
                                                   {L"開機模式", L"UEFI"},
                                                   {L"安全開機", L"未開啟"},
                                                   {L"TPM", L"2.0"}}));
}

// Each case changes one part of the full desktop and names the card it affects. An empty labels
// list means that card must be absent, which is why presence is compared with !labels.empty() and
// not with the rows.
TEST_F(SpecsPage, RowsLeftOutOrChangedByTheirValues) {
    struct Case {
        const char* name;
        void (*change)(health::Snapshot&);
        const wchar_t* title;
        std::vector<std::wstring> labels;  // of that card; empty: no such card
    } cases[] = {
        {"unknown firmware", [](health::Snapshot& s) { s.specs.uefi = -1, s.specs.secureBoot = -1; }, L"主機板與韌體",
         {L"主機板", L"BIOS 版本", L"BIOS 日期", L"TPM"}},
        {"nothing about the system", [](health::Snapshot& s) {
             // With every system field empty the system card is dropped, so a card with no rows
             // never appears.
             s.specs.product = s.specs.os = s.specs.build = s.specs.architecture = s.specs.installDate = L"";
         }, L"系統", {}},
        {"no topology, clock or cache", [](health::Snapshot& s) {
             // physicalCores 0 drops the cores/threads row even though 12 logical processors are
             // still known. A zero clock and a zero cache drop their rows too.
             s.specs.physicalCores = 0, s.specs.cpuMhz = 0, s.specs.l3CacheBytes = 0;
         }, L"處理器", {L"型號"}},
        {"one module, no slot count", [](health::Snapshot& s) {
             // A single module line gets the plain "模組" label. usedSlots 0 drops the slot row, but
             // the installed and usable rows stay.
             s.memorySummary = L"16 GB", s.specs.usedSlots = 0;
         }, L"記憶體", {L"安裝容量", L"可用容量", L"模組"}},
        {"no slot table", [](health::Snapshot& s) { s.specs.totalSlots = 0; }, L"記憶體",
         {L"安裝容量", L"可用容量", L"模組 1", L"模組 2"}},
        {"one adapter without a spec", [](health::Snapshot& s) {
             // A single adapter with no spec left keeps only its name, under the unnumbered "型號"
             // label.
             s.gpu.adapters.resize(1), s.specs.gpus.clear();
         }, L"顯示卡", {L"型號"}},
        {"no adapter", [](health::Snapshot& s) { s.gpu.adapters.clear(); }, L"顯示卡", {}},
        {"two displays", [](health::Snapshot& s) { s.specs.displays.push_back(L"1920×1080 · 60 Hz"); }, L"螢幕",
         {L"解析度 1", L"解析度 2"}},
        {"no disk, no volume", [](health::Snapshot& s) { s.disks.clear(), s.volumes.clear(); }, L"儲存裝置", {}},
        {"one disk", [](health::Snapshot& s) { s.disks.resize(1); }, L"儲存裝置", {L"磁碟", L"C:", L"E:"}},
    };
    for (const Case& c : cases) {
        health::Snapshot snapshot = desktop();
        c.change(snapshot);
        std::vector<Section> page = sectionsOf(snapshot);
        std::vector<std::wstring> titles = titlesOf(page);
        // rowsOf cannot tell a missing card from an empty one, so presence is checked against the
        // titles.
        bool present = std::find(titles.begin(), titles.end(), c.title) != titles.end();
        EXPECT_EQ(present, !c.labels.empty()) << c.name;
        EXPECT_EQ(labelsOf(rowsOf(page, c.title)), c.labels) << c.name;
    }
}

// uefi 0 reads "Legacy BIOS" and secureBoot 1 the on word. tpmNotFound shows the not-detected text
// even though tpmVersion still holds "2.0".
TEST_F(SpecsPage, FirmwareWords) {
    health::Snapshot snapshot = desktop();
    snapshot.specs.uefi = 0;
    snapshot.specs.secureBoot = 1;
    snapshot.specs.tpmNotFound = true;
    Rows rows = rowsOf(sectionsOf(snapshot), L"主機板與韌體");
    // The labels on this card are distinct, so a map keyed by label loses no row.
    std::map<std::wstring, std::wstring> values(rows.begin(), rows.end());
    EXPECT_EQ(values[L"開機模式"], L"Legacy BIOS");
    EXPECT_EQ(values[L"安全開機"], L"已開啟");
    EXPECT_EQ(values[L"TPM"], L"沒有偵測到");
}

// Each case pairs one adapter with one spec. When the names match exactly, the spec's brand
// replaces a leading maker word only. A difference in case means no spec applies and only the
// adapter name shows. kGiB - 1 bytes of video memory leaves the memory row out, and the empty
// driver date gives no row.
TEST_F(SpecsPage, AdapterNamesAndTheirSpecs) {
    struct Case {
        std::wstring adapter, specName, brand;
        uint64_t memory;
        Rows rows;
    } cases[] = {
        {L"AMD Radeon RX 7800 XT", L"AMD Radeon RX 7800 XT", L"Sapphire", 16 * kGiB,
         {{L"型號", L"Sapphire Radeon RX 7800 XT"}, {L"顯示記憶體", L"16 GB"}, {L"驅動程式版本", L"v"}}},
        // Only a leading maker name goes; the match is exact, case included.
        {L"GeForce NVIDIA RTX", L"GeForce NVIDIA RTX", L"ASUS", kGiB,
         {{L"型號", L"ASUS GeForce NVIDIA RTX"}, {L"顯示記憶體", L"1 GB"}, {L"驅動程式版本", L"v"}}},
        {L"NVIDIA GeForce RTX 4070", L"nvidia geforce rtx 4070", L"MSI", 12 * kGiB, {{L"型號", L"NVIDIA GeForce RTX 4070"}}},
        {L"NVIDIA GeForce RTX 4070", L"NVIDIA GeForce RTX 4070", L"", kGiB - 1,
         {{L"型號", L"NVIDIA GeForce RTX 4070"}, {L"驅動程式版本", L"v"}}},
    };
    for (const Case& c : cases) {
        health::Snapshot snapshot = desktop();
        snapshot.gpu.adapters = {{c.adapter, false, 0}};
        snapshot.specs.gpus = {{c.specName, c.brand, c.memory, L"v", L""}};
        EXPECT_EQ(rowsOf(sectionsOf(snapshot), L"顯示卡"), c.rows) << toUtf8(c.adapter) << " / " << toUtf8(c.specName);
    }
}

TEST_F(SpecsPage, BatteryCardAndUsableMemory) {
    health::Snapshot snapshot = desktop();
    // Each battery gives design capacity, full charge capacity and cycle count. Zero fields are
    // dropped one by one, so the second battery adds nothing and the third adds only its design
    // row, under the same unnumbered label.
    snapshot.batteries = {{57000, 41000, 312}, {0, 0, 0}, {50000, 0, 0}};
    std::vector<Section> page = sectionsOf(snapshot);
    EXPECT_EQ(page.back().title, L"電池");
    EXPECT_EQ(page.back().rows, (Rows{{L"設計容量", L"57000 mWh"},
                                      {L"目前充滿容量", L"41000 mWh"},
                                      {L"循環次數", L"312"},
                                      {L"設計容量", L"50000 mWh"}}));

    snapshot.batteries = {{0, 0, 0}};  // a battery that tells nothing gives no card
    EXPECT_EQ(titlesOf(sectionsOf(snapshot)).back(), L"主機板與韌體");

    // With the memory source failing, the usable row disappears and the other memory rows keep
    // their order.
    dashboardseams::SetMemorySource(memoryUnreadable);
    EXPECT_EQ(labelsOf(rowsOf(sectionsOf(desktop()), L"記憶體")),
              (std::vector<std::wstring>{L"安裝容量", L"已用插槽", L"模組 1", L"模組 2"}));
}

TEST_F(SpecsPage, EveryTextInEnglish) {
    setLanguage(1, false);
    health::Snapshot snapshot = desktop();
    snapshot.batteries = {{57000, 41000, 312}};
    // One battery is added so that the English battery card is checked as well.
    std::vector<Section> page = sectionsOf(snapshot);
    EXPECT_EQ(titlesOf(page), (std::vector<std::wstring>{L"System", L"CPU", L"Memory", L"Graphics", L"Storage",
                                                          L"Display", L"Motherboard & firmware", L"Battery"}));
    // Labels may hold no character in U+2E80–U+9FFF. Values may hold no ideographic space U+3000
    // and nothing in the full-width forms U+FF00–U+FFEF. Model names in the data are ASCII, so any
    // such character would come from the page's own text.
    for (const Section& section : page)
        for (const auto& row : section.rows) {
            // Every label is translated; the values are data, apart from the Secure Boot word.
            for (wchar_t c : row.first) EXPECT_TRUE(c < 0x2E80 || c > 0x9FFF) << toUtf8(row.first);
            // No ideographic space or full-width punctuation comes from the page's own joins.
            for (wchar_t c : row.second) EXPECT_TRUE(c != 0x3000 && (c < 0xFF00 || c > 0xFFEF)) << toUtf8(row.second);
        }
    EXPECT_EQ(labelsOf(rowsOf(page, L"Memory")),
              (std::vector<std::wstring>{L"Installed", L"Usable", L"Slots used", L"Module 1", L"Module 2"}));
    Rows firmware = rowsOf(page, L"Motherboard & firmware");
    // Secure Boot is the fifth row of this card, after the board, the two BIOS rows and the boot
    // mode.
    EXPECT_EQ(firmware[4], std::make_pair(std::wstring(L"Secure Boot"), std::wstring(L"Off")));
    // Row 3 is the E: volume on no listed disk. Its text uses the English free-of-total form.
    EXPECT_EQ(rowsOf(page, L"Storage")[3].second, L"16 GB free of 64 GB (25%)");
    // In English the volume line is indented with two ASCII spaces instead of one ideographic
    // space.
    EXPECT_EQ(rowsOf(page, L"Storage")[0].second,
              L"WD_BLACK SN770 500GB · 500 GB · NVMe\nC:  100 GB free of 500 GB (20%)");
}

TEST_F(SpecsPage, JapaneseKeepsItsOwnSpacingAndBrackets) {
    setLanguage(2, false);
    std::vector<Section> page = sectionsOf(desktop());
    Rows storage = rowsOf(page, L"ストレージ");
    // The size check guards the index 3 read that follows.
    ASSERT_EQ(storage.size(), 4u);
    EXPECT_EQ(storage[0].second, L"WD_BLACK SN770 500GB · 500 GB · NVMe\nC:\u3000空き 100 GB／全体 500 GB（20%）");
    EXPECT_EQ(storage[3].second, L"空き 16 GB／全体 64 GB（25%）");
}

// --- measuring and painting --------------------------------------------------------------------------------

namespace {

// Gives the full desktop as the scan result handed to open.
health::Snapshot scanned() { return desktop(); }

// Its red and blue bytes are equal, so the DIB's byte order does not matter. Any pixel still at
// this value was left unpainted.
constexpr unsigned kFill = 0xFF00FF;  // the test's background: no palette colour

// The page painted into a bitmap of the test's own colour; the cards are the light palette's
// surface with its border.
struct PagePicture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    // Holds the height that layoutSpecPage returned while painting.
    int measured = 0;

    // Rows are stored top-down with a stride of width. The alpha byte is masked off. The palette
    // greys have equal channels, so they compare the same in BGR order.
    unsigned rgb(int x, int y) const { return pixels[size_t(y) * width + x] & 0xFFFFFF; }
    bool onCard(int x, int y) const {
        unsigned c = rgb(x, y);
        // The three values are the card surface (white), the border (E5E5E5) and the line between
        // rows (EAEAEA).
        return c == 0xFFFFFF || c == 0xE5E5E5 || c == 0xEAEAEA;
    }
    // Runs of card pixels at least `least` long down the column: (top, bottom) with bottom exclusive.
    std::vector<std::pair<int, int>> cards(int x, int least) const {
        std::vector<std::pair<int, int>> runs;
        for (int y = 0; y < height;) {
            if (!onCard(x, y)) {
                ++y;
                continue;
            }
            int top = y;
            while (y < height && onCard(x, y)) ++y;
            // Runs shorter than least are ignored, so short stretches of card colour at that
            // column do not count as cards.
            if (y - top >= least) runs.emplace_back(top, y);
        }
        return runs;
    }
    // The first line between two rows of a card (hover fill) below y at the column.
    int rowLine(int x, int y) const {
        while (y < height && rgb(x, y) != 0xEAEAEA) ++y;
        // Returns height when no row line lies below y.
        return y;
    }
    // The first run of card pixels along the row from x on: (left, right) with right exclusive.
    std::pair<int, int> run(int y, int x) const {
        while (x < width && !onCard(x, y)) ++x;
        int left = x;
        while (x < width && onCard(x, y)) ++x;
        // When no card pixel is found, both ends equal width.
        return {left, x};
    }
};

// Paints the page into a top-down 32-bit DIB section that is x + width + 20 wide and 3000 high,
// filled with kFill first. layoutSpecPage both paints and returns the height. GdiFlush makes GDI
// finish drawing before the bits are copied. The old bitmap is selected back before the new one is
// deleted.
PagePicture paintPage(int x, int width, int y) {
    PagePicture picture;
    picture.width = x + width + 20;
    picture.height = 3000;
    HDC screen = GetDC(appState().mainWindow);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    // A negative height makes the DIB top-down, so pixels[y * width + x] is row y.
    info.bmiHeader = {sizeof info.bmiHeader, picture.width, -picture.height, 1, 32, BI_RGB};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    auto* pixels = static_cast<uint32_t*>(bits);
    std::fill(pixels, pixels + size_t(picture.width) * picture.height, 0xFF00FFu);
    // Transparent mode keeps text from filling its background, so only the card colours and glyph
    // pixels differ from the fill.
    SetBkMode(dc, TRANSPARENT);
    picture.measured = layoutSpecPage(dc, x, width, y);
    GdiFlush();
    picture.pixels.assign(pixels, pixels + size_t(picture.width) * picture.height);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(appState().mainWindow, screen);
    return picture;
}

}  // namespace

// Before the scan the page is one checking line, 24 dp high, scaled as MulDiv(24, dpi, 96): 24 px
// at 96 dpi and 36 px at 144 dpi. A null DC only measures.
TEST_F(SpecsPage, CheckingLineBeforeTheScan) {
    AppState& s = appState();
    s.snapshotReady = false;
    for (UINT dpi : {96u, 144u}) {
        s.dpi = dpi;
        EXPECT_EQ(layoutSpecPage(nullptr, 12, 700, 0), MulDiv(24, dpi, 96)) << dpi;
    }
    ASSERT_TRUE(open({}, emptyScan));
    // The flag is cleared again after opening, so the painted page is in its pre-scan state.
    s.snapshotReady = false;
    PagePicture picture = paintPage(12, 700, 40);
    EXPECT_EQ(picture.measured, dp(24));
    int drawn = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (picture.rgb(x, y) != kFill) {
                // Every painted pixel must lie in the line's band, from y = 40 to 40 + dp(24), and
                // at or right of x = 12.
                EXPECT_TRUE(y >= 40 && y < 40 + dp(24) && x >= 12) << x << "," << y;
                ++drawn;
            }
    // At least 20 painted pixels show that the line was drawn at all.
    EXPECT_GT(drawn, 20);
}

TEST_F(SpecsPage, OneColumnBelow880dpTwoFromIt) {
    ASSERT_TRUE(open({}, scanned));
    ASSERT_EQ(appState().dpi, 96u);
    const int x = 12, y = 30;
    std::vector<Section> sections = buildSpecSections();
    ASSERT_EQ(sections.size(), 7u);
    // The title band above each card is 6 dp plus one line of the strong font.
    const int th = dp(6) + lineHeight(appState().fonts[fontStrong]);
    // A card's height when each of its values fits one line: every row has the least height.
    auto oneLineHeight = [&](const Section& section) {
        for (const auto& row : section.rows)
            if (row.second.find(L'\n') != std::wstring::npos) return -1;
        return dp(36) * static_cast<int>(section.rows.size());
    };
    // Cards are probed 7 dp inside their right edge, where no text is drawn.
    auto probe = [](int cardLeft, int cw) { return cardLeft + cw - dp(7); };

    // One column: the cards one under the other, 14 dp apart below their titles, each full width.
    const int full = dp(879);
    PagePicture one = paintPage(x, full, y);
    std::vector<std::pair<int, int>> column = one.cards(probe(x, full), dp(30));
    ASSERT_EQ(column.size(), sections.size());
    int top = y;
    for (size_t i = 0; i < sections.size(); ++i) {
        EXPECT_NEAR(column[i].first, top + th, 1) << i;
        if (int h = oneLineHeight(sections[i]); h > 0) {
            EXPECT_NEAR(column[i].second - column[i].first, h, 1) << i;
        }
        // The card's width along the line between its first two rows, where no text is drawn.
        std::pair<int, int> extent = one.run(one.rowLine(probe(x, full), column[i].first), 0);
        EXPECT_NEAR(extent.first, x, 1) << i;
        EXPECT_NEAR(extent.second, x + full, 1) << i;
        // The next title band starts 14 dp below this card's bottom edge.
        top = column[i].second + dp(14);
    }
    // The measured height ends at the last card's bottom. No margin follows it.
    EXPECT_NEAR(one.measured, column.back().second - y, 1);
    // Measuring with a null DC must give the same height as painting.
    EXPECT_EQ(layoutSpecPage(nullptr, x, full, y), one.measured);

    // Two columns of (880 - 14) / 2 = 433 dp; each card goes to the lower column, the left on a tie.
    const int cw = (dp(880) - dp(14)) / 2;
    // At 96 dpi dp() changes nothing, so 880 - 14 = 866 splits into exactly 433 per column.
    ASSERT_EQ(cw, 433);
    const int rightLeft = x + cw + dp(14);
    PagePicture two = paintPage(x, dp(880), y);
    std::vector<std::pair<int, int>> cards[2] = {two.cards(probe(x, cw), dp(30)), two.cards(probe(rightLeft, cw), dp(30))};
    ASSERT_EQ(cards[0].size() + cards[1].size(), sections.size());
    ASSERT_FALSE(cards[1].empty());
    int heights[2] = {0, 0};
    size_t used[2] = {0, 0};
    for (size_t i = 0; i < sections.size(); ++i) {
        // Each card goes to the column that is not taller, the left one on a tie. The first card
        // goes left (0 vs 0). The second goes right, because the right column's 0 is below the
        // left column's height.
        const int c = heights[1] >= heights[0] ? 0 : 1;
        ASSERT_LT(used[c], cards[c].size()) << "card " << i << " in column " << c;
        std::pair<int, int> card = cards[c][used[c]++];
        // A column's first card sits one title band below y. Later cards are 14 dp plus a title
        // band below that column's previous bottom.
        EXPECT_NEAR(card.first, y + heights[c] + (heights[c] ? dp(14) : 0) + th, 1) << i;
        if (int h = oneLineHeight(sections[i]); h > 0) {
            EXPECT_NEAR(card.second - card.first, h, 1) << i;  // this section's card
        }
        // The column height is kept relative to y and ends at the card's bottom edge.
        heights[c] = card.second - y;
        const int left = c == 0 ? x : rightLeft;
        // The scan starts 7 dp left of the card, inside the margin or the 14 dp gap between
        // columns, so it reaches this card's left edge and not the other column's.
        std::pair<int, int> extent = two.run(two.rowLine(probe(left, cw), card.first), left - dp(7));
        EXPECT_NEAR(extent.first, left, 1) << i;
        EXPECT_NEAR(extent.second, left + cw, 1) << i;
    }
    // Every run found in each column must match a section, so no extra card was painted.
    EXPECT_EQ(used[0], cards[0].size());
    EXPECT_EQ(used[1], cards[1].size());
    // The page is as tall as its taller column.
    EXPECT_NEAR(two.measured, std::max(heights[0], heights[1]), 1);
    // Unequal column heights make the max above a real check of the taller column.
    EXPECT_NE(heights[0], heights[1]);
    EXPECT_EQ(layoutSpecPage(nullptr, x, dp(880), y), two.measured);
}

TEST_F(SpecsPage, LongValuesWrapAndTallerRowsGrowTheCard) {
    // One display row of eight repeated resolution texts, long enough to wrap at 400 px but not at
    // 860 px.
    health::Snapshot (*longScan)() = [] {
        health::Snapshot s = desktop();
        s.specs.displays = {L""};
        for (int i = 0; i < 8; ++i) s.specs.displays[0] += L"2560×1440 · 144 Hz ";
        return s;
    };
    ASSERT_TRUE(open({}, longScan));
    PagePicture narrow = paintPage(12, 400, 0);
    PagePicture wide = paintPage(12, 860, 0);
    // Same cards, one column each; only the wrapped display row makes the narrow page taller.
    EXPECT_EQ(narrow.cards(12 + 400 - dp(7), dp(30)).size(), 7u);
    EXPECT_EQ(wide.cards(12 + 860 - dp(7), dp(30)).size(), 7u);
    // Both widths are below 880 dp, so both pages have a single column. Only the wrapped row can
    // make the narrow page taller.
    EXPECT_GT(narrow.measured, wide.measured);
    EXPECT_EQ(layoutSpecPage(nullptr, 12, 400, 0), narrow.measured);
}

// The tab command switches to page 1 and replaces the tiles' content height with the measured spec
// page, which is taller than the view.
TEST_F(SpecsPage, WindowShowsThePageOnItsTab) {
    ASSERT_TRUE(open({}, scanned));
    AppState& s = appState();
    const int tiles = s.contentHeight;
    SendMessageW(window_, WM_COMMAND, IDC_TAB_SPECS, 0);
    EXPECT_EQ(s.page, 1);
    EXPECT_NE(s.contentHeight, tiles);
    // The window's content is the page measured at the content width (a scroll bar narrows it).
    EXPECT_EQ(s.contentHeight, layoutSpecPage(nullptr, s.contentRect.left, s.contentRect.right - s.contentRect.left, 0));
    EXPECT_GT(s.contentHeight, s.viewHeight);
}
