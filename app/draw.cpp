/*
 * Low-level drawing for the window: small owners of GDI+ flat-API objects (graphics, pen, brush,
 * path), colour helpers, rounded rectangles and the status icon. Each owner holds null when
 * creation fails and deletes only a handle it holds; callers pass get() to the flat functions.
 * Colours come from the app state's palette, and high contrast overrides fills, borders and
 * glyphs.
 */
#include "app/draw.h"

#include <algorithm>
#include <cmath>

#include "app/state.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

// Unlike levelColor, level 2 gets its own info colour here; levels 0 and 5 use the neutral one.
COLORREF statusIconColour(int level) {
    const Palette& p = appState().palette;
    switch (level) {
    case 1: return p.ok;
    case 2: return p.info;
    case 3: return p.warn;
    case 4: return p.bad;
    default: return p.neutral;
    }
}

}  // namespace

// --- GDI+ owners ------------------------------------------------------------------------------------

namespace gp {

// COLORREF keeps red in its low byte while ARGB wants alpha, red, green, blue from the top:
// RGB(255,0,0) with alpha 30 gives 0x1EFF0000.
ARGB argb(COLORREF colour, BYTE alpha) {
    return (static_cast<ARGB>(alpha) << 24) | (static_cast<ARGB>(GetRValue(colour)) << 16) |
           (static_cast<ARGB>(GetGValue(colour)) << 8) | GetBValue(colour);
}

// Half-pixel offset is opt-in; the status icon uses it.
Graphics::Graphics(HDC dc, bool halfPixel) {
    if (GdipCreateFromHDC(dc, &g_) != Ok) {
        g_ = nullptr;
        return;
    }
    GdipSetSmoothingMode(g_, SmoothingModeAntiAlias);
    if (halfPixel) GdipSetPixelOffsetMode(g_, PixelOffsetModeHalf);
}
Graphics::~Graphics() {
    if (g_) GdipDeleteGraphics(g_);
}

Pen::Pen(COLORREF colour, float width, bool round) {
    if (GdipCreatePen1(argb(colour), width, UnitPixel, &p_) != Ok) {
        p_ = nullptr;
        return;
    }
    if (round) {
        // Round caps and joins give the check mark and cross soft ends.
        GdipSetPenLineCap197819(p_, LineCapRound, LineCapRound, DashCapRound);
        GdipSetPenLineJoin(p_, LineJoinRound);
    }
}
Pen::~Pen() {
    if (p_) GdipDeletePen(p_);
}

Brush::Brush(ARGB colour) {
    if (GdipCreateSolidFill(colour, &b_) != Ok) b_ = nullptr;
}
Brush::~Brush() {
    // Stored as a solid fill, so it is cast to the base brush type for deletion.
    if (b_) GdipDeleteBrush(reinterpret_cast<GpBrush*>(b_));
}

Path::Path() {
    if (GdipCreatePath(FillModeAlternate, &p_) != Ok) p_ = nullptr;
}
Path::~Path() {
    if (p_) GdipDeletePath(p_);
}

}  // namespace gp

// --- primitives ----------------------------------------------------------------------------------

COLORREF blendColor(COLORREF a, COLORREF b, double t) {
    // t 0 gives a and t 1 gives b; channels 0 and 200 at t 0.25 give 50.
    auto mix = [t](int x, int y) { return static_cast<BYTE>(std::lround(x + (y - x) * t)); };
    return RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)), mix(GetBValue(a), GetBValue(b)));
}

void drawHLine(HDC dc, int left, int right, int y, COLORREF colour) {
    SetDCBrushColor(dc, colour);
    // One pixel high; FillRect leaves out the right edge, so `right` is exclusive.
    RECT line{left, y, right, y + 1};
    FillRect(dc, &line, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void drawLine(const gp::Graphics& g, const gp::Pen& pen, float x1, float y1, float x2, float y2) {
    GdipDrawLine(g.get(), pen.get(), x1, y1, x2, y2);
}

void addRoundRectPath(GpPath* path, float x, float y, float width, float height, float radius) {
    // The corner diameter is capped by width and height so the four arcs never overlap; closing
    // the figure adds the straight edges.
    float d = std::min({2 * radius, width, height});
    GdipAddPathArc(path, x, y, d, d, 180.0f, 90.0f);
    GdipAddPathArc(path, x + width - d, y, d, d, 270.0f, 90.0f);
    GdipAddPathArc(path, x + width - d, y + height - d, d, d, 0.0f, 90.0f);
    GdipAddPathArc(path, x, y + height - d, d, d, 90.0f, 90.0f);
    GdipClosePathFigure(path);
}

void fillRoundRect(HDC dc, const RECT& rect, int radius, COLORREF fill, const COLORREF* border) {
    const Palette& p = appState().palette;
    COLORREF borderColour = border ? *border : 0;
    bool drawBorder = border != nullptr;
    if (p.highContrast) {
        fill = p.background;
        borderColour = p.text;
        drawBorder = true;
    }
    float w = static_cast<float>(rect.right - rect.left), h = static_cast<float>(rect.bottom - rect.top);
    if (w <= 0 || h <= 0) return;
    gp::Graphics g(dc);
    {
        gp::Path path;
        // The fill is shifted half a pixel so its anti-aliased edges line up with the pixel grid.
        addRoundRectPath(path.get(), rect.left - 0.5f, rect.top - 0.5f, w, h, static_cast<float>(radius));
        gp::Brush brush(gp::argb(fill));
        GdipFillPath(g.get(), brush.get(), path.get());
    }
    if (drawBorder) {
        gp::Path path;
        // One pixel smaller so the one-pixel border stays inside the rectangle.
        addRoundRectPath(path.get(), static_cast<float>(rect.left), static_cast<float>(rect.top), w - 1, h - 1,
                         static_cast<float>(radius));
        gp::Pen pen(borderColour, 1.0f);
        GdipDrawPath(g.get(), pen.get(), path.get());
    }
}

void drawStatusIcon(HDC dc, float cx, float cy, int level, float r) {
    const AppState& s = appState();
    // u scales the glyph to the radius, with r 12 giving u 1.
    float u = r / 12.0f;
    COLORREF colour = statusIconColour(level);
    gp::Graphics g(dc, true);
    // Unknown and checking draw a ring shrunk by its pen width so it stays within r; only unknown
    // adds the dash. Other levels get a filled disc: 1 and 2 a check mark, 3 an exclamation mark,
    // anything else a cross.
    if (level == 0 || level == 5) {
        gp::Pen ring(colour, 2 * u);
        float d = 2 * r - 2 * u;
        GdipDrawEllipse(g.get(), ring.get(), cx - d / 2, cy - d / 2, d, d);
        if (level == 0) {
            gp::Pen dash(colour, 2.4f * u, true);
            drawLine(g, dash, cx - 4.5f * u, cy, cx + 4.5f * u, cy);
        }
        return;
    }
    gp::Brush disc(gp::argb(colour));
    GdipFillEllipse(g.get(), disc.get(), cx - r, cy - r, 2 * r, 2 * r);
    // Under high contrast the palette's background is the system window colour.
    COLORREF glyph = s.palette.highContrast || s.darkMode ? s.palette.background : kWhite;
    gp::Pen pen(glyph, 2.4f * u, true);
    if (level == 1 || level == 2) {
        GpPointF points[] = {{cx - 5 * u, cy + 0.5f * u}, {cx - 1.5f * u, cy + 4 * u}, {cx + 5.5f * u, cy - 4 * u}};
        GdipDrawLines(g.get(), pen.get(), points, 3);
    } else if (level == 3) {
        drawLine(g, pen, cx, cy - 5.5f * u, cx, cy + u);
        gp::Brush dot(gp::argb(glyph));
        GdipFillEllipse(g.get(), dot.get(), cx - 1.5f * u, cy + 3.5f * u, 3 * u, 3 * u);
    } else {
        drawLine(g, pen, cx - 4 * u, cy - 4 * u, cx + 4 * u, cy + 4 * u);
        drawLine(g, pen, cx - 4 * u, cy + 4 * u, cx + 4 * u, cy - 4 * u);
    }
}
