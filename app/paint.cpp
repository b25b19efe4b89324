/*
 * Paints the main window from the layout rectangles already stored in AppState, and rebuilds the
 * hotspot list as it goes. paintWindow clears the hotspots and fills the background, then draws
 * the header, the notices, the clipped and scrolled viewport content, the option note, the status
 * area and the footer. Each link or window button it draws appends a Hotspot for hit testing. The
 * notices draw either above the viewport or inside it, scrolling with it, as noticesScroll
 * selects. customDrawButton answers the push buttons' custom-draw notifications, choosing fill and
 * text colours by the button's role and state.
 */
#include "app/paint.h"

#include <algorithm>
#include <cmath>

#include "app/dashboard.h"
#include "app/draw.h"
#include "app/specs_page.h"
#include "app/state.h"
#include "app/texts.h"
#include "app/theme.h"
#include "build_settings.h"
#include "foundation/lang.h"
#include "net/upload.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

// Hover fill of the close button; it is not taken from the palette, so it is the same in the light
// and dark palettes.
constexpr COLORREF kCloseHot = RGB(0xC4, 0x2B, 0x1C);

// True for a zero-size or inverted rectangle; a notice whose rectangle is empty is skipped when
// painting.
bool isEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The module's icon at the given size, loaded once per size and kept for the process.
HICON headerIcon(int size) {
    static HICON icon = nullptr;
    static int loadedSize = 0;
    // Reloads when the requested size differs, as dp(22) does after a DPI change, destroying the
    // old handle first so only one icon is held; while the icon is null, as after a failed load,
    // every call retries.
    if (!icon || loadedSize != size) {
        if (icon) DestroyIcon(icon);
        icon = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        loadedSize = size;
    }
    return icon;
}

// Places one link so that it ends at `right`, with a width of text width plus spacing and the text
// centred in it, then moves `right` left by that width for the next link. Example: right 900, text
// 40, spacing 14 gives the rect 846..900, and right becomes 846.
void placeHeaderLink(HDC dc, int id, const std::wstring& text, int spacing, int& right) {
    const AppState& s = appState();
    int width = textWidth(s.fonts[fontSmall], text) + spacing;
    RECT rect{right - width, dp(6), right, dp(34)};
    drawLink(dc, id, text, rect, s.palette.textSecondary, DT_CENTER);
    right -= width;
}

// The padlock before the footer note, centred on the footer's middle.
void drawLockIcon(HDC dc, int centreY) {
    const AppState& s = appState();
    COLORREF colour = s.palette.textSecondary;
    // Geometry in dp around the centre c: the body spans x0+2..x0+12 and c-1..c+6; the shackle is
    // the upper half of an ellipse over x0+4..x0+10 and c-7..c+1, whose ends sit at its middle,
    // c-3; the two lines join those ends to the body top at c-1.
    float x0 = static_cast<float>(dp(12)), c = static_cast<float>(centreY);
    auto d = [](int v) { return static_cast<float>(dp(v)); };
    gp::Graphics g(dc);
    gp::Brush body(gp::argb(colour));
    GdipFillRectangle(g.get(), body.get(), x0 + d(2), c - d(1), d(10), d(7));
    // 1.4 px at 96 dpi, scaled linearly: 144 dpi gives 2.1 px.
    gp::Pen pen(colour, static_cast<float>(s.dpi) * 1.4f / 96.0f);
    GdipDrawArc(g.get(), pen.get(), x0 + d(4), c - d(7), d(6), d(8), 180.0f, 180.0f);
    drawLine(g, pen, x0 + d(4), c - d(3), x0 + d(4), c - d(1));
    drawLine(g, pen, x0 + d(10), c - d(3), x0 + d(10), c - d(1));
}

// A receipt takes the whole area: the caption is wrapped at the receipt rect's width, its measured
// height d places the code just below it, and no status line is drawn.
void paintStatusArea(HDC dc) {
    const AppState& s = appState();
    if (!s.currentReceipt.empty()) {
        std::wstring caption = receiptCaption();
        int d = textHeight(s.fonts[fontSmall], caption, s.receiptRect.right - s.receiptRect.left);
        RECT top = s.receiptRect;
        top.bottom = top.top + d;
        drawText(dc, caption, top, s.fonts[fontSmall], s.palette.textSecondary, DT_WORDBREAK);
        RECT code = s.receiptRect;
        code.top += d;
        drawText(dc, std::wstring(s.currentReceipt.begin(), s.currentReceipt.end()), code, s.fonts[fontReceipt],
                 s.palette.accent, DT_SINGLELINE);
        return;
    }
    std::wstring status = statusLineText();
    if (status.empty()) return;
    // Green only for a success status with its own text and no close refusal; any other status,
    // including one made from the refusal, is secondary text.
    COLORREF colour = s.statusIsSuccess && !s.statusText.empty() && s.closeRefusal.empty() ? s.palette.ok
                                                                                            : s.palette.textSecondary;
    drawText(dc, status, s.statusRect, s.fonts[fontSmall], colour, DT_WORDBREAK);
}

void paintFooter(HDC dc) {
    const AppState& s = appState();
    const RECT& f = s.footerRect;
    drawHLine(dc, f.left, f.right, f.top, s.palette.border);
    // The lock and the note share this vertical middle; for example, a footer from 600 to 640
    // gives 620, and a note 16 high is drawn from 612 to 628.
    int centre = f.top + (f.bottom - f.top) / 2;
    drawLockIcon(dc, centre);

    std::wstring note = footerNoteText();
    RECT noteRect = s.footerTextRect;
    int h = textHeight(s.fonts[fontSmall], note, noteRect.right - noteRect.left);
    noteRect.top = centre - h / 2;
    noteRect.bottom = noteRect.top + h;
    drawText(dc, note, noteRect, s.fonts[fontSmall], s.palette.textSecondary, DT_WORDBREAK);

    std::wstring version = std::wstring(L"v") + build::kVersionW;
    drawText(dc, version, s.versionRect, s.fonts[fontSmall], s.palette.textSecondary, DT_SINGLELINE | DT_VCENTER);
    bool clickable = false;
    std::wstring link = updateLinkText(clickable);
    // An empty text means nothing follows the version. Otherwise the link starts 8 dp right of the
    // version text, and only a clickable link registers a hotspot.
    if (link.empty()) return;
    RECT linkRect{s.versionRect.left + dp(8) + textWidth(s.fonts[fontSmall], version), f.top + dp(6),
                  s.versionRect.right, f.bottom - dp(6)};
    if (clickable)
        drawLink(dc, HOT_UPDATE_LINK, link, linkRect, s.palette.link, 0);
    else
        drawText(dc, link, linkRect, s.fonts[fontSmall], s.palette.textSecondary, DT_SINGLELINE | DT_VCENTER);
}

}  // namespace

// --- pieces of the window ------------------------------------------------------------------------

void drawLink(HDC dc, int id, const std::wstring& text, const RECT& rect, COLORREF colour, UINT format) {
    AppState& s = appState();
    // Hover is decided by the hot id from the previous mouse move, so a link lights up wherever it
    // is drawn under that id.
    COLORREF shown = id == s.hotId ? s.palette.link : colour;
    drawText(dc, text, rect, s.fonts[fontSmall], shown, format | DT_SINGLELINE | DT_VCENTER);
    // The rect is recorded in the DC's current coordinates; a link drawn under an offset viewport
    // origin needs converting to client coordinates, as paintNotices does.
    s.hotspots.push_back(Hotspot{id, rect});
}

void paintHeader(HDC dc, int width) {
    AppState& s = appState();
    const Palette& p = s.palette;
    const int header = dp(40), buttonWidth = dp(s.compact ? 36 : 46);

    // Centres the 22 dp icon on the 40 dp header: its top is 20 - 11 = 9 dp.
    if (HICON icon = headerIcon(dp(22))) DrawIconEx(dc, dp(12), dp(20) - dp(11), icon, dp(22), dp(22), 0, nullptr, DI_NORMAL);

    RECT name{dp(42), 0, width, header};
    // For language 0 the name is drawn in two parts: the first string in fontAppName, then the
    // second, starting at the first one's measured width, in the lighter font and colour.
    if (currentLanguage() == 0) {
        std::wstring chinese = L"夸諾醫生 ";
        drawText(dc, chinese, name, s.fonts[fontAppName], p.text, DT_SINGLELINE | DT_VCENTER);
        name.left += textWidth(s.fonts[fontAppName], chinese);
        drawText(dc, L"Dr.Quarno", name, s.fonts[fontAppNameLight], p.textSecondary, DT_SINGLELINE | DT_VCENTER);
    } else {
        drawText(dc, L"Dr.Quarno", name, s.fonts[fontAppName], p.text, DT_SINGLELINE | DT_VCENTER);
    }

    // Window buttons: minimise and close.
    RECT minimize{width - 2 * buttonWidth, 0, width - buttonWidth, header};
    RECT close{width - buttonWidth, 0, width, header};
    // The two window buttons fill the rightmost two button widths; only the hovered one gets a
    // fill, the close button in its fixed red.
    if (s.hotId == HOT_MINIMIZE) {
        SetDCBrushColor(dc, p.hoverFill);
        FillRect(dc, &minimize, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    }
    if (s.hotId == HOT_CLOSE) {
        SetDCBrushColor(dc, kCloseHot);
        FillRect(dc, &close, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    }
    // In high contrast every glyph uses the text colour; otherwise the hovered close glyph is
    // white and the rest are secondary.
    auto glyphColour = [&](bool closeHot) { return p.highContrast ? p.text : closeHot ? kWhite : p.textSecondary; };
    const int half = dp(5), centreY = dp(20);
    // The minimise dash is a filled rect one whole pixel per 96 dpi thick, at least 1: 144 dpi
    // gives 1, 192 gives 2.
    int penWidth = std::max(1, static_cast<int>(s.dpi) / 96);
    int minX = (minimize.left + minimize.right) / 2;
    RECT dash{minX - half, centreY, minX + half, centreY + penWidth};
    SetDCBrushColor(dc, glyphColour(false));
    FillRect(dc, &dash, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    {
        gp::Graphics g(dc);
        gp::Pen pen(glyphColour(s.hotId == HOT_CLOSE), static_cast<float>(s.dpi) / 96.0f);
        // The close cross is two diagonals through the button's centre, each reaching half = 5 dp
        // in x and y.
        float cx = (close.left + close.right) / 2.0f, cy = static_cast<float>(centreY), h = static_cast<float>(half);
        drawLine(g, pen, cx - h, cy - h, cx + h, cy + h);
        drawLine(g, pen, cx - h, cy + h, cx + h, cy - h);
    }
    s.hotspots.push_back(Hotspot{HOT_MINIMIZE, minimize});
    s.hotspots.push_back(Hotspot{HOT_CLOSE, close});

    // Header links, right to left; one "More" link when the three do not fit right of the tabs.
    int right = width - 2 * buttonWidth - dp(4);
    // Links are placed from just left of the window buttons. If the three together would cross
    // tabsRight they are replaced by one "More" link; for example, right 800, needed 300 and
    // tabsRight 520 give 500 < 520, so only the single link is drawn.
    int spacing = dp(s.compact ? 8 : 14);
    std::wstring about = tr("關於"), online = tr("線上測試"), website = tr("官網");
    int needed = 0;
    for (const std::wstring* text : {&about, &online, &website}) needed += textWidth(s.fonts[fontSmall], *text) + spacing;
    if (right - needed < s.tabsRight) {
        placeHeaderLink(dc, HOT_MORE, tr("更多") + L" ▾", spacing, right);
    } else {
        placeHeaderLink(dc, HOT_ABOUT, about, spacing, right);
        placeHeaderLink(dc, HOT_ONLINE_TESTS, online, spacing, right);
        placeHeaderLink(dc, HOT_WEBSITE, website, spacing, right);
    }
}

void drawNoticeBox(HDC dc, const RECT& box, const std::wstring& text, COLORREF colour) {
    if (isEmpty(box)) return;
    const AppState& s = appState();
    // Radius 4 dp fill; the text is wrapped inside a 10 dp horizontal and 4 dp vertical inset.
    fillRoundRect(dc, box, dp(4), s.palette.noticeFill, nullptr);
    RECT inner{box.left + dp(10), box.top + dp(4), box.right - dp(10), box.bottom - dp(4)};
    drawText(dc, text, inner, s.fonts[fontSmall], colour, DT_WORDBREAK);
}

void paintNotices(HDC dc) {
    AppState& s = appState();
    const Palette& p = s.palette;
    if (!isEmpty(s.liveNoticeRect)) {
        const RECT& box = s.liveNoticeRect;
        fillRoundRect(dc, box, dp(6), p.noticeFill, nullptr);
        int line = lineHeight(s.fonts[fontSmall]);
        // The last text line of the box is kept free for the resume link, which is as wide as its
        // text and underlined 1 px above its bottom.
        RECT text{box.left + dp(10), box.top + dp(4), box.right - dp(10), box.bottom - dp(4) - line};
        drawText(dc, livePausedText(), text, s.fonts[fontSmall], p.noticeText, DT_WORDBREAK);
        std::wstring resume = tr("繼續自動更新");
        int left = box.left + dp(10);
        RECT link{left, box.bottom - dp(4) - line, left + textWidth(s.fonts[fontSmall], resume), box.bottom - dp(4)};
        drawLink(dc, HOT_RESUME_LIVE, resume, link, p.link, 0);
        drawHLine(dc, link.left, link.right, link.bottom - 1, p.link);
        // Inside the viewport the DC origin is shifted by -scrollY, so the link's hotspot, the
        // last one pushed, holds content coordinates. It is moved to client coordinates and
        // clipped to the viewport, and a link scrolled fully out becomes empty so it cannot be
        // hit.
        if (s.noticesScroll) {
            // The hotspot as it shows on the screen: moved by the scroll offset, cut to the viewport.
            RECT& hit = s.hotspots.back().rect;
            OffsetRect(&hit, 0, -s.scrollY);
            if (!IntersectRect(&hit, &hit, &s.viewRect)) hit = RECT{};
        }
    }
    drawNoticeBox(dc, s.devNoticeRect, devNoticeText(), p.noticeText);
    drawNoticeBox(dc, s.crashNoticeRect, crashNoticeText(), p.noticeText);
    // Done is green, available or failed uses the notice colour, and any other state is secondary.
    COLORREF updateColour = s.updateState == UPD_DONE                                     ? p.ok
                            : (s.updateState == UPD_AVAILABLE || s.updateState == UPD_FAILED) ? p.noticeText
                                                                                            : p.textSecondary;
    drawNoticeBox(dc, s.updateBoxRect, updateStatusText(), updateColour);
}

void paintWindow(HDC dc, const RECT& client) {
    AppState& s = appState();
    const Palette& p = s.palette;
    // Falls back to the stock white brush when no background brush exists.
    FillRect(dc, &client, s.backgroundBrush ? s.backgroundBrush : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    // Cleared on every paint, so the list holds only what this paint draws.
    s.hotspots.clear();
    // Built once per paint; the indices in tileRects point into this list.
    std::vector<Tile> tiles = buildTiles();

    paintHeader(dc, client.right - client.left);
    if (!s.noticesScroll) paintNotices(dc);

    // SaveDC and RestoreDC undo both the clip and the origin shift, so the option note, status and
    // footer are drawn in client coordinates.
    int saved = SaveDC(dc);
    IntersectClipRect(dc, s.viewRect.left, s.viewRect.top, s.viewRect.right, s.viewRect.bottom);
    OffsetViewportOrgEx(dc, 0, -s.scrollY, nullptr);
    if (s.noticesScroll) paintNotices(dc);
    if (s.page == 1) {
        layoutSpecPage(dc, s.contentRect.left, s.contentRect.right - s.contentRect.left, s.contentRect.top);
    } else {
        TileSummary summary = summarizeTiles(tiles);
        for (const TileRect& t : s.tileRects) {
            // A layout entry without a tile in this paint's list is skipped.
            if (t.index >= static_cast<int>(tiles.size())) continue;
            fillRoundRect(dc, t.rect, dp(8), p.surface, &p.border);
            // Index -1 is the summary card, 3 and above are text tiles, and 0 to 2 are gauges
            // whose sparkline, unless compact, runs from 6 dp above the gauge's returned height
            // down to 8 dp above the tile bottom.
            if (t.index == -1) {
                drawSummaryCard(dc, t.rect, summary);
            } else if (t.index >= 3) {
                textTile(dc, t.rect, tiles[t.index]);
            } else {
                int h = gaugeTile(dc, t.rect, tiles[t.index]);
                if (!s.compact)
                    drawSparkline(dc,
                                  RECT{t.rect.left + dp(12), t.rect.top + h - dp(6), t.rect.right - dp(12),
                                       t.rect.bottom - dp(8)},
                                  t.index, tiles[t.index].level);
            }
        }
    }
    RestoreDC(dc, saved);

    if (!s.checkboxes.empty())
        drawText(dc, tr("BugCheck 事後分析所需，含核心堆疊與模組清單"), s.optionNoteRect, s.fonts[fontSmall],
                 p.textTertiary, DT_WORDBREAK);
    paintStatusArea(dc);
    paintFooter(dc);
}

LRESULT customDrawButton(const NMCUSTOMDRAW& draw) {
    const AppState& s = appState();
    const Palette& p = s.palette;
    // Other stages and high contrast keep the system drawing; after the prepaint stage is drawn,
    // CDRF_SKIPDEFAULT stops it.
    if (draw.dwDrawStage != CDDS_PREPAINT || p.highContrast) return CDRF_DODEFAULT;
    HDC dc = draw.hdc;
    RECT rect = draw.rc;
    FillRect(dc, &rect, s.backgroundBrush);
    HWND button = draw.hdr.hwndFrom;
    bool disabled = draw.uItemState & CDIS_DISABLED;
    bool hot = draw.uItemState & CDIS_HOT;
    bool pressed = draw.uItemState & CDIS_SELECTED;
    // The focus ring shows only when the window's UI state does not hide focus cues.
    bool focus = (draw.uItemState & CDIS_FOCUS) && !(SendMessageW(button, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS);
    bool tab = button == s.healthTab || button == s.specsTab;
    // The start button is always primary; of upload and save, only one is, depending on
    // upload::Available().
    bool primary = button == s.startButton || (button == s.uploadButton && upload::Available()) ||
                   (button == s.saveButton && !upload::Available());

    COLORREF fill, textColour;
    bool bordered = false;
    bool selectedTab = (button == s.healthTab && s.page == 0) || (button == s.specsTab && s.page == 1);
    if (tab) {
        fill = hot ? p.hoverFill : p.background;
        textColour = selectedTab ? p.text : p.textSecondary;
    } else if (primary) {
        // Hovering lightens the accent 12% toward white; pressing keeps the plain accent.
        fill = hot && !pressed ? blendColor(p.accent, kWhite, 0.12) : p.accent;
        textColour = p.textOnAccent;
    } else {
        fill = pressed ? p.pressedFill : hot ? p.hoverFill : p.surface;
        textColour = p.text;
        bordered = true;
    }
    // Tabs have no disabled look; other buttons blend their fill 45% toward the background, then
    // their text 40% toward that new fill.
    if (disabled && !tab) {
        fill = blendColor(fill, p.background, 0.45);
        textColour = blendColor(textColour, fill, 0.4);
    }
    fillRoundRect(dc, rect, dp(4), fill, bordered ? &p.border : nullptr);
    if (tab && selectedTab) {
        // The selected tab's marker is a bar 16 dp wide and 3 dp high, centred on the bottom edge.
        int centre = (rect.left + rect.right) / 2;
        fillRoundRect(dc, RECT{centre - dp(8), rect.bottom - dp(3), centre + dp(8), rect.bottom}, dp(2), p.accent,
                      nullptr);
    }
    if (focus) {
        gp::Graphics g(dc);
        gp::Path path;
        // Inset 3 dp with radius 5 dp; the extra -1 keeps the right and bottom strokes inside the
        // button. The ring uses textOnAccent on an accent fill and the accent elsewhere.
        float inset = static_cast<float>(dp(3));
        addRoundRectPath(path.get(), rect.left + inset, rect.top + inset, rect.right - rect.left - 2 * inset - 1,
                         rect.bottom - rect.top - 2 * inset - 1, static_cast<float>(dp(5)));
        gp::Pen pen(primary ? p.textOnAccent : p.accent, 1.5f);
        GdipDrawPath(g.get(), pen.get(), path.get());
    }
    // Labels longer than 127 characters are cut off.
    wchar_t text[128] = {};
    GetWindowTextW(button, text, 128);
    SetBkMode(dc, TRANSPARENT);
    drawText(dc, text, rect, s.fonts[tab ? fontTab : fontButton], textColour, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    return CDRF_SKIPDEFAULT;
}
