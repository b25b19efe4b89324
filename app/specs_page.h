// The PC specs page: the snapshot's specification in titled cards of label and value rows, in one
// column or, from 880 dp on, two. The page keeps nothing: it is rebuilt from the window's snapshot
// at every measure and paint.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inventory/health.h"

// One card: a translated title and its rows (label, value), in order.
struct Section {
    std::wstring title;
    std::vector<std::pair<std::wstring, std::wstring>> rows;
};

// The cards of the window's snapshot; empty until the scan result has arrived.
std::vector<Section> buildSpecSections();
// Measures (no DC) or paints the page from (x, y) over the width; returns its height.
int layoutSpecPage(HDC dc, int x, int width, int y);

// Appends the row unless the value is empty.
void addRow(Section& current, const std::wstring& label, const std::wstring& value);
// `addRow` with the label translated.
void addRowTr(Section& current, std::string_view label, const std::wstring& value);
// Below 0 empty (unknown), above 0 "On", 0 "Off".
std::wstring onOffText(int state);
// The translated label, numbered from 1 when there are two or more.
std::wstring numberedLabel(std::string_view label, size_t index, size_t count);
// "12 GB free of 100 GB" in binary units, and the percentage free.
std::wstring diskSpaceText(const health::Volume& volume);
// "57000 mWh"; empty for 0 or less.
std::wstring mwhText(int64_t value);
// "10 MB", "512 GB", "1.0 TB" in base 1000 (decimal) or 1024; empty for 0.
std::wstring formatCapacity(uint64_t bytes, bool decimal);
