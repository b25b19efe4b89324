// The window's geometry: the compact decision and the position of every element, written into the
// layout results of AppState for painting and hit testing; the scroll position and the hit test.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "app/dashboard.h"

// Compact decision, layout and full repaint; nothing while the client area is empty (minimised).
void relayout();
// Every position: tabs, notices, footer, action bar, options, viewport, scroll bar, tiles.
void layoutWindow();
// Width of a push button for its label.
int buttonWidth(const std::wstring& text);
// Lays out the notice stack from y 44 dp over the width; returns its height.
int noticesHeight(int width);
// Lays out the summary card and the tiles from (x0, y0) over the width; returns the grid height.
int layoutTiles(const std::vector<Tile>& tiles, int x0, int width, int y0);
// Scrolls the viewport to y, kept within the content; repaints the viewport when it moved.
void scrollTo(int y);
// The id of the hotspot under the client point, as the last paint registered them; HOT_NONE when none.
int hotspotAt(int x, int y);
