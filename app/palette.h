// The window's colours and fonts as data: the palette's colour roles with the light and dark columns,
// and the roles of the twelve UI fonts.
#pragma once
#include <windows.h>

// Colour roles of the window, in palette order.
struct Palette {
    COLORREF background;
    COLORREF surface;        // cards, secondary buttons
    COLORREF text;
    COLORREF textSecondary;
    COLORREF textTertiary;
    COLORREF border;
    COLORREF hoverFill;
    COLORREF pressedFill;
    COLORREF accent;
    COLORREF textOnAccent;
    COLORREF link;
    COLORREF ok;
    COLORREF warn;
    COLORREF bad;
    COLORREF info;
    COLORREF neutral;
    COLORREF noticeText;
    COLORREF noticeFill;
    COLORREF errorFill;
    bool highContrast = false;
};

Palette lightPalette();
Palette darkPalette();

// The twelve fonts of `AppState::fonts`, in order.
enum FontRole {
    fontBody,          // push buttons and checkboxes (WM_SETFONT)
    fontHeadline,      // summary card headline
    fontGaugeValue,    // big value of a gauge tile
    fontGaugeUnit,     // unit after the big value
    fontTileText,      // main text of a gauge tile without a value
    fontStrong,        // tile titles, badges, spec labels
    fontButton,        // labels of the custom-drawn push buttons
    fontSmall,         // notices, status, links, footer, language list
    fontReceipt,       // receipt code
    fontAppName,       // application name in the header
    fontAppNameLight,  // "Dr.Quarno" after the Chinese name
    fontTab,           // tab labels
    kFontCount
};
