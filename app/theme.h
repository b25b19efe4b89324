// The window's look: choosing the palette (light, dark or the system's high-contrast colours), the
// twelve UI fonts at the window's DPI, and the text measuring and drawing shared by layout and painting.
#pragma once
#include <windows.h>

#include <string>

#include "app/palette.h"

// The high-contrast column, read from the system colours now.
Palette highContrastPalette();

// A 96-dpi design size at the window's DPI: MulDiv(value, dpi, 96).
int dp(int value);

// Fills the palette and the background brush, themes the title bar and the controls.
void applyTheme();
// The user's app colour setting is dark (REG_DWORD "AppsUseLightTheme" 0).
bool systemPrefersDark();

// The UI face of the current language.
const wchar_t* uiFace();
HFONT makeFont(const wchar_t* face, int tenths, int weight);
HFONT uiFont(int tenths, int weight);
// (Re)creates the twelve fonts and hands the control fonts to the controls.
void createFonts();

// Text measuring through a DC of the main window, without prefix processing.
int textWidth(HFONT font, const std::wstring& text);
int textHeight(HFONT font, const std::wstring& text, int width);
int lineHeight(HFONT font);
void drawText(HDC dc, const std::wstring& text, RECT rect, HFONT font, COLORREF colour, UINT format);

// Test seams: the high-contrast query and the system colours (SystemParametersInfoW and GetSysColor
// by default). Set while no window exists.
namespace themeseams {
void SetHighContrast(bool (*highContrastOn)(), COLORREF (*sysColor)(int index));
void Reset();
}  // namespace themeseams
