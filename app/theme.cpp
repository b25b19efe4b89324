/*
 * Chooses the window's colours and fonts, and measures and draws text for layout and painting.
 * applyTheme derives darkMode from the wanted theme and the high-contrast setting, then fills the
 * palette and the background brush; once the window exists, it also themes the title bar and the
 * controls. createFonts rebuilds every font at the current DPI and language face and hands some of
 * them to the controls. Measuring goes through a short-lived DC of the main window with the chosen
 * font selected. Two function pointers stand in for the high-contrast query and the system
 * colours, so tests can replace them through themeseams.
 */
#include "app/theme.h"

#include <dwmapi.h>
#include <uxtheme.h>

#include <cwchar>

#include "app/state.h"
#include "foundation/lang.h"
#include "foundation/syslib.h"

namespace {

// Not in every SDK's dwmapi.h; the value Windows 10 20H1 and later take.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;

// Per-user key holding the AppsUseLightTheme value that systemPrefersDark reads.
constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

bool systemHighContrastOn() {
    HIGHCONTRASTW hc{};
    hc.cbSize = sizeof hc;
    // If the query itself fails, high contrast counts as off and the normal palettes are used.
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) && (hc.dwFlags & HCF_HIGHCONTRASTON);
}

COLORREF systemColour(int index) { return GetSysColor(index); }

// applyTheme and highContrastPalette go through these pointers rather than the system calls, which
// is what lets themeseams substitute them.
bool (*highContrastQuery)() = systemHighContrastOn;
COLORREF (*sysColourQuery)(int) = systemColour;

void setTheme(HWND control, const wchar_t* app, const wchar_t* idList) {
    // The static local resolves the function once, on the first call. A null result leaves every
    // control with its current theme instead of failing.
    static const auto set = systemFunction<decltype(&SetWindowTheme)>(L"uxtheme.dll", "SetWindowTheme");
    // Wine refuses the empty pair (0x8007007B) that turns a visual style off; the control then keeps
    // its theme, which is no worse than a missing uxtheme.
    if (set && control) set(control, app, idList);
}

void setDarkTitleBar(HWND window, bool dark) {
    static const auto set =
        systemFunction<decltype(&DwmSetWindowAttribute)>(L"dwmapi.dll", "DwmSetWindowAttribute");
    // The attribute is passed as a BOOL by pointer with its size, hence the local variable.
    BOOL value = dark ? TRUE : FALSE;
    if (set) set(window, kDwmUseImmersiveDarkMode, &value, sizeof value);
}

// The DC and font of one measurement; released on scope exit.
class MeasureDc {
public:
    // With no font given, DEFAULT_GUI_FONT is measured. Before the main window exists, mainWindow
    // is null and GetDC(nullptr) gives the screen's DC.
    explicit MeasureDc(HFONT font) : window_(appState().mainWindow), dc_(GetDC(window_)) {
        old_ = SelectObject(dc_, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    }
    // The previous font is put back before the DC is released, so the DC returns in the state it
    // was lent in.
    ~MeasureDc() {
        SelectObject(dc_, old_);
        ReleaseDC(window_, dc_);
    }
    MeasureDc(const MeasureDc&) = delete;
    MeasureDc& operator=(const MeasureDc&) = delete;
    HDC get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
    HGDIOBJ old_;
};

}  // namespace

Palette highContrastPalette() {
    COLORREF window = sysColourQuery(COLOR_WINDOW);
    COLORREF text = sysColourQuery(COLOR_WINDOWTEXT);
    // Every slot takes a system colour, mostly COLOR_WINDOW or COLOR_WINDOWTEXT, and the colours
    // are read afresh on each call, so a changed scheme shows at the next applyTheme.
    return Palette{window, window, text, text, text, text, text, window, sysColourQuery(COLOR_HIGHLIGHT),
                   sysColourQuery(COLOR_HIGHLIGHTTEXT), sysColourQuery(COLOR_HOTLIGHT), text, text, text, text,
                   sysColourQuery(COLOR_GRAYTEXT), text, window, window, true};
}

// MulDiv rounds to the nearest value. Example: at 144 dpi, dp(24) = 24 * 144 / 96 = 36.
int dp(int value) { return MulDiv(value, static_cast<int>(appState().dpi), 96); }

bool systemPrefersDark() {
    // The value starts at 1 (light), and dark requires a successful DWORD read of exactly 0, so a
    // missing key or value means light.
    DWORD value = 1;
    DWORD size = sizeof value;
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD,
                                  nullptr, &value, &size);
    return status == ERROR_SUCCESS && value == 0;
}

void applyTheme() {
    AppState& s = appState();
    // High contrast only overrides the wanted theme: switched off, it gives that theme back.
    const bool highContrast = highContrastQuery();
    s.darkMode = s.wantDark && !highContrast;
    if (highContrast)
        s.palette = highContrastPalette();
    else
        s.palette = s.darkMode ? darkPalette() : lightPalette();
    // The old brush is deleted before it is replaced. The WM_CTLCOLOR handlers hand this brush
    // out, so it must always match the palette.
    if (s.backgroundBrush) DeleteObject(s.backgroundBrush);
    s.backgroundBrush = CreateSolidBrush(s.palette.background);

    // Without a window only the palette and the brush are set. onCreate calls this again once the
    // controls exist, and system colour or theme changes call it too.
    if (!s.mainWindow) return;
    setDarkTitleBar(s.mainWindow, s.darkMode);
    // A null class list gives back the default visual style in light mode.
    const wchar_t* explorer = s.darkMode ? L"DarkMode_Explorer" : nullptr;
    for (HWND control : {s.startButton, s.saveButton, s.uploadButton, s.healthTab, s.specsTab, s.scrollBar})
        setTheme(control, explorer, nullptr);
    // The combo box takes a different dark class from the buttons and the scroll bar.
    setTheme(s.languageList, s.darkMode ? L"DarkMode_CFD" : nullptr, nullptr);
    for (HWND box : s.checkboxes) {
        // Without a visual style the checkbox takes the WM_CTLCOLORBTN/STATIC colours of the palette.
        if (s.darkMode)
            setTheme(box, L"", L"");
        else
            setTheme(box, nullptr, nullptr);
    }
    // Erases and repaints the whole window, since every painted colour comes from the palette.
    InvalidateRect(s.mainWindow, nullptr, TRUE);
}

const wchar_t* uiFace() {
    // The indices follow the order of the language list filled in createControls: 1 is English, 2
    // is Japanese, and any other value gets the default face.
    switch (currentLanguage()) {
    case 1: return L"Segoe UI";
    case 2: return L"Yu Gothic UI";
    default: return L"Microsoft JhengHei UI";
    }
}

HFONT makeFont(const wchar_t* face, int tenths, int weight) {
    LOGFONTW font{};
    // The height is negative to ask for character height, and tenths are tenths of a point.
    // Example: 98 tenths at 96 dpi gives -MulDiv(98, 96, 720) = -13 pixels.
    font.lfHeight = -MulDiv(tenths, static_cast<int>(appState().dpi), 720);
    // The Traditional Chinese face has no semibold: 600 would fall back to regular.
    font.lfWeight = (weight == 600 && std::wcsncmp(face, L"Microsoft JhengHei", 18) == 0) ? 700 : weight;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = CLEARTYPE_QUALITY;
    // _TRUNCATE shortens an over-long face name to fit the 32-character field instead of failing.
    wcsncpy_s(font.lfFaceName, face, _TRUNCATE);
    return CreateFontIndirectW(&font);
}

HFONT uiFont(int tenths, int weight) { return makeFont(uiFace(), tenths, weight); }

void createFonts() {
    AppState& s = appState();
    // Every old font is deleted and its slot cleared first, so rebuilding after a DPI or language
    // change does not leak.
    for (HFONT& font : s.fonts) {
        if (font) DeleteObject(font);
        font = nullptr;
    }
    s.fonts[fontBody] = uiFont(98, 400);
    s.fonts[fontHeadline] = uiFont(135, 600);
    // The gauge and receipt fonts use fixed faces in every language, so numbers keep the same
    // look.
    s.fonts[fontGaugeValue] = makeFont(L"Segoe UI", 210, 600);
    s.fonts[fontGaugeUnit] = makeFont(L"Segoe UI", 98, 400);
    s.fonts[fontTileText] = uiFont(112, 600);
    s.fonts[fontStrong] = uiFont(98, 600);
    s.fonts[fontButton] = uiFont(98, 600);
    s.fonts[fontSmall] = uiFont(90, 400);
    s.fonts[fontReceipt] = makeFont(L"Consolas", 135, 700);
    s.fonts[fontAppName] = uiFont(105, 700);
    s.fonts[fontAppNameLight] = uiFont(105, 400);
    s.fonts[fontTab] = uiFont(98, 600);

    auto setFont = [](HWND control, HFONT font) {
        // TRUE in lParam makes the control redraw with the new font at once.
        if (control) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    };
    for (HWND button : {s.startButton, s.saveButton, s.uploadButton, s.healthTab, s.specsTab})
        setFont(button, s.fonts[fontBody]);
    for (HWND box : s.checkboxes) setFont(box, s.fonts[fontBody]);
    setFont(s.languageList, s.fonts[fontSmall]);
}

int textWidth(HFONT font, const std::wstring& text) {
    MeasureDc dc(font);
    SIZE size{};
    GetTextExtentPoint32W(dc.get(), text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

int textHeight(HFONT font, const std::wstring& text, int width) {
    MeasureDc dc(font);
    RECT rect{0, 0, width, 0};
    // DT_CALCRECT only measures: the width stays fixed, and DrawTextW moves bottom down to the
    // wrapped height.
    DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &rect, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    return rect.bottom - rect.top;
}

// The very wide box keeps the sample on one line, and "Ag" reaches both above and below the
// baseline.
int lineHeight(HFONT font) { return textHeight(font, L"Ag", 100000); }

void drawText(HDC dc, const std::wstring& text, RECT rect, HFONT font, COLORREF colour, UINT format) {
    // The caller's font is restored afterwards, but the text colour stays as set here.
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, colour);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format | DT_NOPREFIX);
    SelectObject(dc, old);
}

namespace themeseams {

// The new functions take effect at the next applyTheme or highContrastPalette call.
void SetHighContrast(bool (*highContrastOn)(), COLORREF (*sysColor)(int index)) {
    highContrastQuery = highContrastOn;
    sysColourQuery = sysColor;
}

void Reset() {
    highContrastQuery = systemHighContrastOn;
    sysColourQuery = systemColour;
}

}  // namespace themeseams
