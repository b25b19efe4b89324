/*
 * Computes every rectangle and child control position of the main window from the client size, in
 * bands. layoutWindow places the header tabs and the notices from the top, then the footer, action
 * bar and option checkboxes up from the bottom edge. The viewport takes what is left. Its content,
 * either the tile grid from layoutTiles or the specs page, is measured, measured again narrower
 * when a scroll bar is needed, or stretched by growGaugeRows when there is room. All results go
 * into the shared AppState for painting and hit testing. relayout switches the compact fonts, lays
 * out and repaints; scrollTo moves within the measured range.
 */
#include "app/layout.h"

#include <commctrl.h>

#include <algorithm>

#include "app/dashboard.h"
#include "app/specs_page.h"
#include "app/state.h"
#include "app/texts.h"
#include "app/theme.h"
#include "build_settings.h"
#include "foundation/lang.h"

namespace {

constexpr int kMargin = 12;
constexpr int kContentTop = 44;  // the 40 dp header band plus its 4 dp gap: notices and the viewport start here
constexpr int kFooterHeight = 40;
constexpr int kFooterNotePadding = 4;  // least room between the footer's note and its top line or bottom edge

// Places a box for a non-empty text at (x, y) and moves y below it; an empty text gives a zero box.
void noticeRect(RECT& box, const std::wstring& text, int extra, int x, int width, int& y) {
    if (text.empty()) {
        box = RECT{};
        return;
    }
    const AppState& s = appState();
    // The height is 8 dp of padding plus the text wrapped at the width less 20 dp, plus extra (one
    // more small line for the live notice); a 4 dp gap follows.
    box = RECT{x, y, x + width, y + dp(8) + textHeight(s.fonts[fontSmall], text, width - dp(20)) + extra};
    y = box.bottom + dp(4);
}

void place(HWND control, int x, int y, int width, int height, bool visible) {
    if (!control) return;
    SetWindowPos(control, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    // SW_SHOWNA shows the control without activating it; a null control is ignored.
    ShowWindow(control, visible ? SW_SHOWNA : SW_HIDE);
}

int windowTextWidth(HWND control, HFONT font) {
    wchar_t text[64] = {};
    // Text beyond 63 characters is cut off before measuring.
    GetWindowTextW(control, text, 64);
    return textWidth(font, text);
}

// The content below the notices: the specs page or the tile grid, measured at the width.
int measureContent(const std::vector<Tile>& tiles, int width, int top, int& inner) {
    AppState& s = appState();
    // inner is the notices' height when they scroll with the content, else 0. The tiles are placed
    // at top + inner, so this call also refreshes tileRects.
    inner = s.noticesScroll ? noticesHeight(width) : 0;
    return inner + (s.page == 1 ? layoutSpecPage(nullptr, dp(kMargin), width, 0)
                                : layoutTiles(tiles, dp(kMargin), width, top + inner));
}

// Taller gauge rows for a window with room to spare: each row of tiles 0 to 2 grows by the same
// amount, at most 120 dp; what lies below moves down.
int growGaugeRows(int spare) {
    // Rows are told apart by their top edge, so every tile whose top matches a gauge row grows
    // with it. Example: two rows and 300 spare gives grow = min(120 dp, 150). With dp(n) equal to
    // n, tiles of the second row move down 120 and grow 120, later tiles move down 240, and 240 is
    // returned.
    AppState& s = appState();
    std::vector<LONG> rows;
    for (const TileRect& t : s.tileRects)
        if (t.index >= 0 && t.index <= 2 && std::find(rows.begin(), rows.end(), t.rect.top) == rows.end())
            rows.push_back(t.rect.top);
    if (rows.empty()) return 0;
    int grow = std::min(dp(120), spare / static_cast<int>(rows.size()));
    for (TileRect& t : s.tileRects) {
        LONG top = t.rect.top;
        int above = static_cast<int>(std::count_if(rows.begin(), rows.end(), [&](LONG r) { return r < top; }));
        bool inRow = std::find(rows.begin(), rows.end(), top) != rows.end();
        t.rect.top += grow * above;
        t.rect.bottom += grow * above + (inRow ? grow : 0);
    }
    return grow * static_cast<int>(rows.size());
}

}  // namespace

int buttonWidth(const std::wstring& text) {
    const AppState& s = appState();
    // At least 80 dp in compact mode or 112 dp otherwise, else the text plus 28 dp of padding.
    return std::max(dp(s.compact ? 80 : 112), dp(28) + textWidth(s.fonts[fontButton], text));
}

int noticesHeight(int width) {
    AppState& s = appState();
    int x = dp(kMargin), top = dp(kContentTop), y = top;
    // The four boxes are stacked in this fixed order. The result includes the 4 dp after the last
    // non-empty notice, and is 0 when all four are empty.
    noticeRect(s.liveNoticeRect, livePausedText(), lineHeight(s.fonts[fontSmall]), x, width, y);
    noticeRect(s.devNoticeRect, devNoticeText(), 0, x, width, y);
    noticeRect(s.crashNoticeRect, crashNoticeText(), 0, x, width, y);
    noticeRect(s.updateBoxRect, updateStatusText(), 0, x, width, y);
    return y - top;
}

int layoutTiles(const std::vector<Tile>& tiles, int x0, int width, int y0) {
    AppState& s = appState();
    s.tileRects.clear();
    // The column count comes from the whole client width, not from the width passed in.
    const int columns = s.clientWidth < dp(660) ? 2 : 4;
    const int gap = dp(8);
    // Integer division can leave a remainder; the last column's right edge is snapped to x0 +
    // width below.
    const int cellWidth = (width - (columns - 1) * gap) / columns;

    struct Item {
        int index, row, column, span, height;
    };
    std::vector<Item> items;
    std::vector<std::vector<bool>> used;  // rows of cells
    TileSummary summary = summarizeTiles(tiles);
    for (int index = -1; index < static_cast<int>(tiles.size()); ++index) {
        // Index -1 is the summary card. It and the tiles from index 4 on span two cells; tiles 0
        // to 2 take one. With 4 columns the summary takes row 0, columns 0 and 1, and tiles 0 and
        // 1 take columns 2 and 3. Tile 2 goes to row 1, column 0, tile 3 to column 1, and tile 4
        // to columns 2 and 3. With 2 columns the summary fills row 0 alone.
        int span = (index == -1 || index >= 4) ? 2 : 1;
        Item item{index, 0, 0, span, 0};
        // First fit: the first row and start column whose cells are all free.
        for (int row = 0;; ++row) {
            if (row == static_cast<int>(used.size())) used.emplace_back(columns, false);
            int column = 0;
            for (; column <= columns - span; ++column) {
                bool free = true;
                for (int c = column; c < column + span; ++c) free = free && !used[row][c];
                if (free) break;
            }
            if (column <= columns - span) {
                item.row = row;
                item.column = column;
                for (int c = column; c < column + span; ++c) used[row][c] = true;
                break;
            }
        }
        // Each item is measured at its spanned width with null as the first argument. Gauge tiles
        // get 40 dp more outside compact mode, and the summary is at least 64 dp.
        RECT measure{0, 0, cellWidth * span + gap * (span - 1), dp(100)};
        if (index == -1)
            item.height = std::max(drawSummaryCard(nullptr, measure, summary), dp(64));
        else if (index <= 2)
            item.height = gaugeTile(nullptr, measure, tiles[index]) + (s.compact ? 0 : dp(40));
        else
            item.height = textTile(nullptr, measure, tiles[index]);
        items.push_back(item);
    }

    std::vector<int> rowHeight(used.size(), 0);
    // A row is as tall as its tallest item, and every tile is stretched to its row's height.
    for (const Item& item : items) rowHeight[item.row] = std::max(rowHeight[item.row], item.height);
    std::vector<int> rowTop(used.size(), y0);
    for (size_t r = 1; r < used.size(); ++r) rowTop[r] = rowTop[r - 1] + rowHeight[r - 1] + gap;

    for (const Item& item : items) {
        int left = x0 + (cellWidth + gap) * item.column;
        int top = rowTop[item.row];
        bool lastColumn = item.column + item.span == columns;
        int right = lastColumn ? x0 + width : left + cellWidth * item.span + gap * (item.span - 1);
        s.tileRects.push_back(TileRect{RECT{left, top, right, top + rowHeight[item.row]}, item.index});
    }
    int total = 0;
    for (size_t r = 0; r < used.size(); ++r) total += rowHeight[r] + (r ? gap : 0);
    return total;
}

void layoutWindow() {
    AppState& s = appState();
    RECT client{};
    GetClientRect(s.mainWindow, &client);
    const int W = client.right, H = client.bottom, m = dp(kMargin);
    int cw = W - 2 * m;

    // 1. Width and the tiles to measure.
    s.clientWidth = W;
    std::vector<Tile> tiles = buildTiles();

    // 2. Tabs right of the icon and the application name.
    int titleWidth = currentLanguage() == 0
                         ? textWidth(s.fonts[fontAppName], L"夸諾醫生 ") + textWidth(s.fonts[fontAppNameLight], L"Dr.Quarno")
                         : textWidth(s.fonts[fontAppName], L"Dr.Quarno");
    // The tabs start after the margin, the 22 dp icon, an 8 dp gap, the title and a 6 or 16 dp
    // gap. Each tab is its text plus 12 or 20 dp wide, with 2 dp between tabs.
    int x = m + dp(22) + dp(8) + titleWidth + dp(s.compact ? 6 : 16);
    for (HWND tab : {s.healthTab, s.specsTab}) {
        int width = windowTextWidth(tab, s.fonts[fontTab]) + dp(s.compact ? 12 : 20);
        place(tab, x, dp(5), width, dp(30), true);
        x += width + dp(2);
    }
    s.tabsRight = x;

    // 3. Notices above the viewport.
    int notices = noticesHeight(cw);

    // 4, 5. Footer, with the version text and the update link at its right. The footer is 40 dp high,
    // taller when its note needs more lines than that holds (a narrow window, a long translation).
    bool clickable = false;
    std::wstring link = updateLinkText(clickable);
    int versionWidth = textWidth(s.fonts[fontSmall], std::wstring(L"v") + build::kVersionW) +
                       (link.empty() ? 0 : dp(8) + textWidth(s.fonts[fontSmall], link));
    int versionX = W - versionWidth - m;
    // The note ends left of the 104 dp language list and its 12 dp gap before the version text,
    // with 8 dp to spare.
    int noteLeft = m + dp(20), noteRight = versionX - dp(12) - dp(104) - dp(8);
    int noteHeight = textHeight(s.fonts[fontSmall], footerNoteText(), noteRight - noteLeft);
    // With dp(n) equal to n, a note 50 high makes the footer max(40, 50 + 8) = 58.
    int footerHeight = std::max(dp(kFooterHeight), noteHeight + 2 * dp(kFooterNotePadding));
    int footerTop = H - footerHeight;
    s.footerRect = RECT{0, footerTop, W, H};
    s.versionRect = RECT{versionX, footerTop, W - m, H};

    // 6. Language list.
    if (s.languageList) {
        RECT closed{};
        GetWindowRect(s.languageList, &closed);
        int listHeight = closed.bottom - closed.top;
        // The list is centred vertically in the footer by its current height, while the height
        // passed to it is 200 dp.
        SetWindowPos(s.languageList, nullptr, versionX - dp(12) - dp(104),
                     footerTop + (footerHeight - listHeight) / 2, dp(104), dp(200), SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // 7. Footer text.
    s.footerTextRect = RECT{noteLeft, footerTop, noteRight, H};

    // 8. Action bar.
    bool fileReady = s.diagnosisState == DIAG_READY;
    bool busy = s.diagnosisState == DIAG_RUNNING || s.uploading || s.saving;
    int saveWidth = buttonWidth(saveButtonText()), uploadWidth = buttonWidth(uploadButtonText());
    // A ready file shows the upload and save buttons side by side; otherwise one main button is
    // shown.
    int buttonsWidth = fileReady ? uploadWidth + dp(8) + saveWidth : buttonWidth(mainButtonText());
    int textAreaWidth = cw - buttonsWidth - dp(10);
    int textBlock = 0;
    if (!s.currentReceipt.empty())
        textBlock = textHeight(s.fonts[fontSmall], receiptCaption(), textAreaWidth) + lineHeight(s.fonts[fontReceipt]);
    else if (std::wstring status = statusLineText(); !status.empty())
        textBlock = textHeight(s.fonts[fontSmall], status, textAreaWidth);
    int progressRoom = busy ? dp(10) : 0;
    // The bar is at least 52 or 56 dp high, or taller when the progress room plus 12 dp plus the
    // text block needs more.
    int barHeight = std::max(dp(s.compact ? 52 : 56), progressRoom + dp(12) + textBlock);
    int barTop = footerTop - barHeight;
    s.actionBarRect = RECT{0, barTop, W, footerTop};

    // 9. Status text and progress bar.
    int statusTop = barTop + (barHeight - progressRoom - textBlock) / 2;
    s.statusRect = RECT{m, statusTop, m + textAreaWidth, statusTop + textBlock};
    s.receiptRect = s.currentReceipt.empty() ? RECT{} : s.statusRect;
    place(s.progressBar, m, s.statusRect.bottom + dp(6), textAreaWidth, dp(4), busy);

    // 10. Buttons, vertically centred in the bar.
    int buttonTop = barTop + (barHeight - dp(32)) / 2;
    if (fileReady) {
        place(s.uploadButton, W - m - uploadWidth, buttonTop, uploadWidth, dp(32), true);
        place(s.saveButton, W - m - uploadWidth - dp(8) - saveWidth, buttonTop, saveWidth, dp(32), true);
        // While the file is ready, the start button is still placed, but hidden.
        place(s.startButton, W - m - buttonsWidth, buttonTop, buttonsWidth, dp(32), false);
    } else {
        place(s.startButton, W - m - buttonsWidth, buttonTop, buttonsWidth, dp(32), true);
        if (s.saveButton) ShowWindow(s.saveButton, SW_HIDE);
        if (s.uploadButton) ShowWindow(s.uploadButton, SW_HIDE);
    }

    // 11. Option checkboxes and their note above the action bar.
    int optionTop = barTop;
    if (!s.checkboxes.empty()) {
        int noteHeight = textHeight(s.fonts[fontSmall], tr("BugCheck 事後分析所需，含核心堆疊與模組清單"), cw - dp(20));
        // The options sit right above the action bar: 24 dp per checkbox, then the wrapped note,
        // then a 4 dp gap.
        optionTop = barTop - (noteHeight + dp(4) + dp(24) * static_cast<int>(s.checkboxes.size()));
        int y = optionTop;
        for (HWND box : s.checkboxes) {
            place(box, m, y, cw, dp(24), true);
            y += dp(24);
        }
        s.optionNoteRect = RECT{m + dp(20), y, m + cw, y + noteHeight};
    } else {
        s.optionNoteRect = RECT{};
    }

    // 12. Notices join the scrolled content when they would leave the viewport too little room.
    s.noticesScroll = notices >= 1 && optionTop - dp(4) - notices - dp(kContentTop) < dp(110);

    // 13. Viewport.
    int viewTop = s.noticesScroll ? dp(kContentTop) : dp(kContentTop) + notices;
    int viewHeight = optionTop - viewTop - dp(4);
    if (viewHeight < 1) viewHeight = 0;

    // 14, 15. Content at the full width, again narrower when a scroll bar is needed.
    int inner = 0;
    int content = measureContent(tiles, cw, viewTop, inner);
    bool scrolling = viewHeight < content;
    if (scrolling) {
        // The width shrinks by the scroll bar and 4 dp, and the content is measured again. This
        // second pass also replaces tileRects and inner.
        cw -= GetSystemMetricsForDpi(SM_CXVSCROLL, s.dpi) + dp(4);
        s.contentHeight = measureContent(tiles, cw, viewTop, inner);
    } else {
        s.contentHeight = content;
        // Gauge rows grow only on the health page, outside compact mode, and when no scrolling is
        // needed.
        if (!s.compact && s.page == 0 && content < viewHeight) s.contentHeight += growGaugeRows(viewHeight - content);
    }

    // 16. Scroll offset.
    s.viewHeight = viewHeight;
    if (scrolling)
        s.scrollY = std::max(0, std::min(s.scrollY, s.contentHeight - viewHeight));
    else
        s.scrollY = 0;

    // 17. Rectangles of the scrolled area.
    s.viewRect = RECT{m, viewTop, m + cw, viewTop + viewHeight};
    s.contentRect = RECT{m, viewTop + inner, m + cw, viewTop + s.contentHeight};
    s.tileBandRect = RECT{0, viewTop, W, viewTop + viewHeight};

    // 18. Scroll bar.
    if (s.scrollBar) {
        bool shown = scrolling && viewHeight >= 1;
        int barWidth = GetSystemMetricsForDpi(SM_CXVSCROLL, s.dpi);
        place(s.scrollBar, W - m - barWidth, viewTop, barWidth, viewHeight, shown);
        if (shown) {
            SCROLLINFO info{};
            info.cbSize = sizeof info;
            info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
            info.nMin = 0;
            // nMax of contentHeight - 1 with nPage of viewHeight gives positions 0 to
            // contentHeight - viewHeight, the same range scrollY is clamped to.
            info.nMax = s.contentHeight - 1;
            info.nPage = static_cast<UINT>(viewHeight);
            info.nPos = s.scrollY;
            SetScrollInfo(s.scrollBar, SB_CTL, &info, TRUE);
        }
    }
}

void relayout() {
    AppState& s = appState();
    RECT client{};
    GetClientRect(s.mainWindow, &client);
    // A zero-sized client area, as when minimized, keeps the last layout.
    if (client.right <= 0 || client.bottom <= 0) return;
    bool compact = client.right < dp(660) || client.bottom < dp(540);
    if (compact != s.compact) {
        s.compact = compact;
        // Fonts are rebuilt only when the compact state flips, before layoutWindow measures with
        // them. Compact means less than 660 dp wide or 540 dp high.
        createFonts();
    }
    layoutWindow();
    InvalidateRect(s.mainWindow, nullptr, TRUE);
}

int hotspotAt(int x, int y) {
    POINT point{x, y};
    // The first hotspot in list order that contains the point wins.
    for (const Hotspot& h : appState().hotspots)
        if (PtInRect(&h.rect, point)) return h.id;
    return HOT_NONE;
}

void scrollTo(int y) {
    AppState& s = appState();
    // When the content is shorter than the view, the upper bound is negative and max makes it 0.
    // Only the viewport is repainted, without erasing.
    y = std::max(0, std::min(y, s.contentHeight - s.viewHeight));
    if (y == s.scrollY) return;
    s.scrollY = y;
    SetScrollPos(s.scrollBar, SB_CTL, y, TRUE);
    InvalidateRect(s.mainWindow, &s.viewRect, FALSE);
}
