// Painting of the main window's client area: the title bar with its links and window buttons, the
// notices, the scrolled dashboard, the action area, the footer, and the custom-drawn push buttons.
// Painting reads the layout; it never changes it, and it registers the hotspots it draws.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <objidl.h>
#include <gdiplus.h>

#include <string>

#include "app/dashboard.h"

// Draws everything into the DC: the screen's memory bitmap, WM_PRINTCLIENT's DC, the snapshot.
void paintWindow(HDC dc, const RECT& client);
void paintHeader(HDC dc, int width);
void paintNotices(HDC dc);
void drawNoticeBox(HDC dc, const RECT& box, const std::wstring& text, COLORREF colour);
// A text in the link font that registers a hotspot; the link colour while the mouse is over it.
void drawLink(HDC dc, int id, const std::wstring& text, const RECT& rect, COLORREF colour, UINT format);
// Paints the card when given a DC; returns the height it needs for the rectangle's width.
int drawSummaryCard(HDC dc, const RECT& rect, const TileSummary& summary);
void drawStatusIcon(HDC dc, float cx, float cy, int level, float radius);
// The note beside the footer's padlock; the layout sizes the footer to hold it.
std::wstring footerNoteText();
// The custom draw of the start, save, upload and tab buttons.
LRESULT customDrawButton(const NMCUSTOMDRAW& draw);

// Drawing primitives. A null border draws none.
void fillRoundRect(HDC dc, const RECT& rect, int radius, COLORREF fill, const COLORREF* border);
void addRoundRectPath(Gdiplus::GpPath* path, float x, float y, float width, float height, float radius);
void drawHLine(HDC dc, int left, int right, int y, COLORREF colour);
COLORREF blendColor(COLORREF a, COLORREF b, double t);

// GDI+ objects over the flat interface, each released on scope exit.
namespace gp {

// Opaque (or the given alpha) ARGB of a COLORREF.
Gdiplus::ARGB argb(COLORREF colour, BYTE alpha = 255);

class Graphics {
public:
    // Anti-aliased drawing on the DC; `halfPixel` moves pixel centres by half a pixel.
    explicit Graphics(HDC dc, bool halfPixel = false);
    ~Graphics();
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;
    Gdiplus::GpGraphics* get() const { return g_; }

private:
    Gdiplus::GpGraphics* g_ = nullptr;
};

class Pen {
public:
    Pen(COLORREF colour, float width, bool round = false);
    ~Pen();
    Pen(const Pen&) = delete;
    Pen& operator=(const Pen&) = delete;
    Gdiplus::GpPen* get() const { return p_; }

private:
    Gdiplus::GpPen* p_ = nullptr;
};

class Brush {
public:
    explicit Brush(Gdiplus::ARGB colour);
    ~Brush();
    Brush(const Brush&) = delete;
    Brush& operator=(const Brush&) = delete;
    Gdiplus::GpBrush* get() const { return reinterpret_cast<Gdiplus::GpBrush*>(b_); }

private:
    Gdiplus::GpSolidFill* b_ = nullptr;
};

class Path {
public:
    Path();
    ~Path();
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
    Gdiplus::GpPath* get() const { return p_; }

private:
    Gdiplus::GpPath* p_ = nullptr;
};

}  // namespace gp
