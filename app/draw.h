// Drawing primitives of the window: the GDI+ owners, rounded rectangles, lines, colour blending and
// the status icon of the dashboard's levels. Of the state they read only the palette and the dark flag.
#pragma once
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

constexpr COLORREF kWhite = RGB(255, 255, 255);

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

// Drawing primitives. A null border draws none.
void fillRoundRect(HDC dc, const RECT& rect, int radius, COLORREF fill, const COLORREF* border);
void addRoundRectPath(Gdiplus::GpPath* path, float x, float y, float width, float height, float radius);
void drawHLine(HDC dc, int left, int right, int y, COLORREF colour);
void drawLine(const gp::Graphics& g, const gp::Pen& pen, float x1, float y1, float x2, float y2);
COLORREF blendColor(COLORREF a, COLORREF b, double t);
// The round icon of a level (0 unknown, 1 good, 2 info, 3 warning, 4 bad, 5 still checking).
void drawStatusIcon(HDC dc, float cx, float cy, int level, float radius);
