// Painting of the main window's client area: the title bar with its links and window buttons, the
// notices, the scrolled dashboard or specs page, the action area, the footer, and the custom-drawn
// push buttons. Painting reads the layout; it never changes it, and it registers the hotspots it draws.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <string>

// Draws everything into the DC: the screen's memory bitmap, WM_PRINTCLIENT's DC, the snapshot.
void paintWindow(HDC dc, const RECT& client);
void paintHeader(HDC dc, int width);
void paintNotices(HDC dc);
void drawNoticeBox(HDC dc, const RECT& box, const std::wstring& text, COLORREF colour);
// A text in the link font that registers a hotspot; the link colour while the mouse is over it.
void drawLink(HDC dc, int id, const std::wstring& text, const RECT& rect, COLORREF colour, UINT format);
// The custom draw of the start, save, upload and tab buttons.
LRESULT customDrawButton(const NMCUSTOMDRAW& draw);
