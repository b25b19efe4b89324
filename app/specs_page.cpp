/*
 * Turns the window's snapshot into titled cards of label and value rows, and measures or paints
 * those cards. buildSpecSections fills one Section at a time and closes it when the next title is
 * named. The formatting helpers return empty text for unknown values, so addRow leaves those rows
 * out. layoutSpecPage rebuilds the sections on each call and sizes a shared label column from the
 * widest label. It places each card in the shorter column, and with a null DC it only measures.
 * Measuring and painting therefore share one path and report the same height.
 */
#include "app/specs_page.h"

#include <algorithm>
#include <cstdio>

#include "app/dashboard.h"
#include "app/draw.h"
#include "app/state.h"
#include "app/theme.h"
#include "foundation/lang.h"
#include "foundation/text.h"

namespace {

// Page sizes in design pixels.
constexpr int kTwoColumnWidth = 880;
constexpr int kGap = 14;          // between the columns and between cards in a column
constexpr int kPadding = 14;      // left and right inside a card
constexpr int kLeastLabelWidth = 100;
// Added to each measured label width, so a label keeps this much room beside its value.
constexpr int kLabelAllowance = 24;
constexpr int kLabelGap = 8;
// A row is at least this tall even when its value is a single short line.
constexpr int kLeastRowHeight = 36;
constexpr int kLeastRowHeightCompact = 30;
// Added to a value's wrapped height to give its row height when that exceeds the minimum.
constexpr int kRowPadding = 14;
// Added to the strong font's line height to make the title band above each card.
constexpr int kTitleBand = 6;
constexpr int kTitleInset = 2;
constexpr int kCornerRadius = 8;
// The height of the single placeholder line shown before the snapshot arrives.
constexpr int kCheckingHeight = 24;

std::wstring printed(const char* format, double value) {
    char text[64];
    // Output longer than the 64-character buffer is truncated by snprintf; the result is widened
    // from UTF-8.
    std::snprintf(text, sizeof text, format, value);
    return fromUtf8(text);
}

std::wstring numberText(int64_t value) { return std::to_wstring(value); }

bool startsWith(const std::wstring& text, const std::wstring& prefix) {
    // A prefix longer than the text does not compare equal, so the result is false.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Returns the first spec whose name equals the adapter's name exactly, or null when no spec
// matches.
const health::GpuSpec* matchingSpec(const health::Specs& specs, const std::wstring& name) {
    for (const health::GpuSpec& spec : specs.gpus)
        if (spec.name == name) return &spec;
    return nullptr;
}

// The adapter's name with its card maker in place of the chip maker.
std::wstring brandedName(std::wstring name, const health::GpuSpec* spec) {
    // With brand "B", a name made of one of the two prefixes below and "X" becomes "B X", while
    // "Foo X" becomes "B Foo X"; without a spec or brand the name is unchanged.
    if (!spec || spec->brand.empty()) return name;
    // The counts include the trailing space; both checks run in turn on the same string.
    if (startsWith(name, L"NVIDIA ")) name.erase(0, 7);
    if (startsWith(name, L"AMD ")) name.erase(0, 4);
    return spec->brand + L" " + name;
}

bool onDisk(const health::Volume& volume, int index) {
    // A volume spread over several disks lists each of them, so it counts as being on each.
    return std::find(volume.diskNumbers.begin(), volume.diskNumbers.end(), static_cast<uint32_t>(index)) !=
           volume.diskNumbers.end();
}

// "a\nb" gives two lines; a trailing newline gives a final empty line, which addRow then drops;
// empty text gives no lines.
std::vector<std::wstring> linesOf(const std::wstring& text) {
    std::vector<std::wstring> lines;
    if (text.empty()) return lines;
    size_t start = 0;
    for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

void addStorageRows(const health::Snapshot& snapshot, Section& current) {
    std::vector<smart::Drive> disks;
    // Entries with neither a size nor a model are left out; stable_sort keeps the collected order
    // among disks that compare equal.
    for (const smart::Drive& disk : snapshot.disks)
        if (disk.sizeBytes != 0 || !disk.model.empty()) disks.push_back(disk);
    std::stable_sort(disks.begin(), disks.end(), [&](const smart::Drive& a, const smart::Drive& b) {
        return byFirstVolumeLetter(snapshot, a, b);
    });

    std::vector<bool> shown(snapshot.volumes.size(), false);
    for (size_t j = 0; j < disks.size(); ++j) {
        const smart::Drive& disk = disks[j];
        std::wstring value = fromUtf8(disk.model);
        if (disk.sizeBytes != 0) {
            if (!value.empty()) value += L" · ";
            // Decimal units here: a drive of 512,110,190,592 bytes is 512.11 in base 1000 and
            // prints as "512 GB".
            value += formatCapacity(static_cast<uint64_t>(disk.sizeBytes), true);
        }
        std::wstring bus = disk.protocol == "nvme" ? L"NVMe" : fromUtf8(disk.bus);
        if (!bus.empty()) value += L" · " + bus;
        for (size_t v = 0; v < snapshot.volumes.size(); ++v) {
            const health::Volume& volume = snapshot.volumes[v];
            // Volumes with no size are skipped; shown marks each one listed so the second pass
            // adds only the rest, and a volume on two disks appears under both.
            if (volume.totalBytes == 0 || !onDisk(volume, disk.index)) continue;
            if (!value.empty()) value += L"\n";
            value += std::wstring{volume.letter, L':'} + trCtx("讀數分隔", "\u3000") + diskSpaceText(volume);
            shown[v] = true;
        }
        // The label is numbered only when two or more disks are kept.
        addRow(current, numberedLabel("磁碟", j, disks.size()), value);
    }
    // Volumes on no listed disk (a disk that could not be opened, a volume without extents).
    for (size_t v = 0; v < snapshot.volumes.size(); ++v) {
        const health::Volume& volume = snapshot.volumes[v];
        if (!shown[v] && volume.totalBytes != 0)
            addRow(current, std::wstring{volume.letter, L':'}, diskSpaceText(volume));
    }
}

}  // namespace

void addRow(Section& current, const std::wstring& label, const std::wstring& value) {
    if (!value.empty()) current.rows.emplace_back(label, value);
}

void addRowTr(Section& current, std::string_view label, const std::wstring& value) {
    addRow(current, tr(label), value);
}

std::wstring onOffText(int state) {
    if (state < 0) return L"";
    return state > 0 ? tr("已開啟") : tr("未開啟");
}

std::wstring numberedLabel(std::string_view label, size_t index, size_t count) {
    if (count < 2) return tr(label);
    // Numbering starts at 1: index 0 of 3 gets " 1".
    return tr(label) + L" " + std::to_wstring(index + 1);
}

std::wstring diskSpaceText(const health::Volume& volume) {
    return trf("剩 %s／共 %s", {formatCapacity(volume.freeBytes, false), formatCapacity(volume.totalBytes, false)}) +
           trf("（%d%%）", {numberText(volume.percentFree)});
}

std::wstring mwhText(int64_t value) { return value <= 0 ? L"" : numberText(value) + L" mWh"; }

std::wstring formatCapacity(uint64_t bytes, bool decimal) {
    // The TB threshold is 1000 of the chosen unit: 2,000,000,000,000 bytes in decimal is 2000 GB,
    // printed as "2.0 TB"; 500 × 1024² bytes in binary is below 1 GB, printed as "500 MB".
    if (bytes == 0) return L"";
    const double base = decimal ? 1000.0 : 1024.0;
    const double giga = static_cast<double>(bytes) / (base * base * base);
    if (giga >= 1000) return printed("%.1f TB", giga / base);
    if (giga >= 1) return printed("%.0f GB", giga);
    return printed("%.0f MB", static_cast<double>(bytes) / (base * base));
}

std::vector<Section> buildSpecSections() {
    const AppState& s = appState();
    std::vector<Section> page;
    // Until the scan result arrives the page is empty, which layoutSpecPage shows as the checking
    // line.
    if (!s.snapshotReady) return page;
    const health::Snapshot& snapshot = s.snapshot;
    const health::Specs& specs = snapshot.specs;

    // Each title names the rows gathered before it; a title without rows makes no card.
    Section current;
    // The title comes after its rows: a section with rows is titled and moved into the page, and
    // current is reset in every case so the next card starts empty.
    auto beginSection = [&](std::string_view title) {
        if (!current.rows.empty()) {
            current.title = tr(title);
            page.push_back(std::move(current));
        }
        current = Section{};
    };

    addRowTr(current, "電腦型號", specs.product);
    addRowTr(current, "作業系統", specs.os);
    addRowTr(current, "組建編號", specs.build);
    addRowTr(current, "系統類型", specs.architecture);
    addRowTr(current, "安裝日期", specs.installDate);
    beginSection("系統");

    addRowTr(current, "型號", snapshot.cpuName);
    if (specs.physicalCores >= 1)
        addRowTr(current, "核心／執行緒", numberText(specs.physicalCores) + L" / " + numberText(specs.logicalProcessors));
    // 3600 MHz prints as "3.60 GHz".
    if (specs.cpuMhz > 0) addRowTr(current, "基本時脈", printed("%.2f GHz", specs.cpuMhz / 1000.0));
    if (specs.l3CacheBytes != 0)
        addRowTr(current, "L3 快取", numberText(static_cast<int64_t>(specs.l3CacheBytes / 1048576)) + L" MB");
    beginSection("處理器");

    addRowTr(current, "安裝容量", formatCapacity(specs.installedMemoryBytes, false));
    // The row appears only when physicalMemoryBytes succeeds; 17,058,816,000 bytes is 15.89 GiB,
    // printed as "15.9 GB".
    if (uint64_t usable = 0; physicalMemoryBytes(usable))
        addRowTr(current, "可用容量", printed("%.1f GB", static_cast<double>(usable) / 1073741824.0));
    if (specs.totalSlots > 0 && specs.usedSlots > 0)
        addRowTr(current, "已用插槽", numberText(specs.usedSlots) + L" / " + numberText(specs.totalSlots));
    std::vector<std::wstring> modules = linesOf(snapshot.memorySummary);
    // Each line of the memory summary becomes its own numbered module row.
    for (size_t i = 0; i < modules.size(); ++i) addRow(current, numberedLabel("模組", i, modules.size()), modules[i]);
    beginSection("記憶體");

    const std::vector<gpu::Adapter>& adapters = snapshot.gpu.adapters;
    for (size_t i = 0; i < adapters.size(); ++i) {
        const health::GpuSpec* spec = matchingSpec(specs, adapters[i].name);
        addRow(current, numberedLabel("型號", i, adapters.size()), brandedName(adapters[i].name, spec));
        // Without a spec of the same name only the adapter's row is added; memory below 1 GiB gets
        // no row.
        if (!spec) continue;
        if (spec->memoryBytes >= 1073741824) addRowTr(current, "顯示記憶體", formatCapacity(spec->memoryBytes, false));
        addRowTr(current, "驅動程式版本", spec->driverVersion);
        addRowTr(current, "驅動程式日期", spec->driverDate);
    }
    beginSection("顯示卡");

    addStorageRows(snapshot, current);
    beginSection("儲存裝置");

    for (size_t i = 0; i < specs.displays.size(); ++i)
        addRow(current, numberedLabel("解析度", i, specs.displays.size()), specs.displays[i]);
    beginSection("螢幕");

    addRowTr(current, "主機板", specs.board);
    addRowTr(current, "BIOS 版本", specs.biosVersion);
    addRowTr(current, "BIOS 日期", specs.biosDate);
    // uefi below 0 means unknown and adds no row; 1 is UEFI and any other value Legacy BIOS.
    if (specs.uefi >= 0) addRowTr(current, "開機模式", specs.uefi == 1 ? L"UEFI" : L"Legacy BIOS");
    addRowTr(current, "安全開機", onOffText(specs.secureBoot));
    // When a TPM is found, its version is shown, and an empty version drops the row.
    addRowTr(current, "TPM", specs.tpmNotFound ? tr("沒有偵測到") : specs.tpmVersion);
    beginSection("主機板與韌體");

    // All batteries share one card with the same labels repeated, unnumbered.
    for (const sensors::Battery& battery : snapshot.batteries) {
        addRowTr(current, "設計容量", mwhText(static_cast<int64_t>(battery.designedCapacity)));
        addRowTr(current, "目前充滿容量", mwhText(static_cast<int64_t>(battery.fullChargedCapacity)));
        if (battery.cycleCount > 0) addRowTr(current, "循環次數", numberText(static_cast<int64_t>(battery.cycleCount)));
    }
    beginSection("電池");
    return page;
}

int layoutSpecPage(HDC dc, int x, int width, int y) {
    const AppState& s = appState();
    const Palette& p = s.palette;
    HFONT small = s.fonts[fontSmall];
    std::vector<Section> sections = buildSpecSections();
    // With no sections only the placeholder height is returned, and the line is painted only when
    // there is a DC.
    if (sections.empty()) {
        if (dc)
            drawText(dc, tr("檢查中…"), RECT{x, y, x + width, y + dp(kCheckingHeight)}, small, p.textSecondary,
                     DT_SINGLELINE);
        return dp(kCheckingHeight);
    }

    const bool twoColumns = width >= dp(kTwoColumnWidth);
    // At a dp scale of 1, a width of 1000 gives two cards of (1000 − 14) / 2 = 493 each.
    const int cw = twoColumns ? (width - dp(kGap)) / 2 : width;
    int widestLabel = dp(kLeastLabelWidth);
    for (const Section& section : sections)
        for (const auto& row : section.rows)
            widestLabel = std::max(widestLabel, dp(kLabelAllowance) + textWidth(small, row.first));
    // The label column is the widest label plus its allowance, at least 100 dp and at most half a
    // card.
    const int lw = std::min(cw / 2, widestLabel);
    const int vw = cw - 2 * dp(kPadding) - lw;
    const int th = dp(kTitleBand) + lineHeight(s.fonts[fontStrong]);
    const int mr = dp(s.compact ? kLeastRowHeightCompact : kLeastRowHeight);

    int heights[2] = {0, 0};
    for (const Section& section : sections) {
        // A card goes right only when the right column is strictly shorter, so ties go left: after
        // a 200-high left card, the next card goes right.
        const int column = (!twoColumns || heights[1] >= heights[0]) ? 0 : 1;
        const int cx = column == 0 ? x : x + cw + dp(kGap);
        // The gap goes only above a card that is not first in its column.
        const int t = heights[column] + (heights[column] != 0 ? dp(kGap) : 0);

        std::vector<int> valueHeights, rowHeights;
        int sum = 0;
        for (const auto& row : section.rows) {
            valueHeights.push_back(textHeight(small, row.second, vw));
            // Each row is the taller of the minimum and the value plus its padding; the value is
            // then centred inside the row.
            rowHeights.push_back(std::max(mr, dp(kRowPadding) + valueHeights.back()));
            sum += rowHeights.back();
        }

        if (dc) {
            const int cardTop = y + t + th;
            drawText(dc, section.title, RECT{cx + dp(kTitleInset), y + t, cx + cw, cardTop}, s.fonts[fontStrong], p.text,
                     DT_SINGLELINE);
            fillRoundRect(dc, RECT{cx, cardTop, cx + cw, cardTop + sum}, dp(kCornerRadius), p.surface, &p.border);
            int rowTop = cardTop;
            for (size_t r = 0; r < section.rows.size(); ++r) {
                // A divider is drawn between rows, never above the first one.
                if (r > 0) drawHLine(dc, cx + 1, cx + cw - 1, rowTop, p.hoverFill);
                const int h = valueHeights[r];
                const int top = rowTop + (rowHeights[r] - h) / 2;
                drawText(dc, section.rows[r].first,
                         RECT{cx + dp(kPadding), top, cx + dp(kPadding) + lw - dp(kLabelGap), top + h}, small,
                         p.textSecondary, DT_SINGLELINE | DT_END_ELLIPSIS);
                drawText(dc, section.rows[r].second, RECT{cx + dp(kPadding) + lw, top, cx + cw - dp(kPadding), top + h},
                         small, p.text, DT_WORDBREAK);
                rowTop += rowHeights[r];
            }
        }
        // Column heights are measured from y and include the title band, so the tallest column is
        // the page height.
        heights[column] = t + sum + th;
    }
    return std::max(heights[0], heights[1]);
}
