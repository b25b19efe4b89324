// The window snapshot and the development hooks of the window's messages: demonstration data and
// states, the link report and the live trace.
#pragma once
#include <string>
#include <vector>

#include "app/dashboard.h"

namespace live {
struct Update;
}

// Paints the client area and the visible child controls into a 32-bit top-down BMP, then closes
// the window (even while a job runs). A file that cannot be written makes the program end with 1.
void writeSnapshotBmp(const std::wstring& path);

// Demonstration health data: each comma-separated token of the list changes the window's snapshot, in
// order ("ok", "bad", "warn", "nodata", "stale", "disk", "smart", "many", "unread", "oem", "pending");
// other tokens are ignored.
void applyDemoHealth(const std::wstring& tokens);
// Sixty demonstration samples in each history whose gauge tile shows a value, ending on that value.
void fillDemoHistory();

// Development hooks of the first snapshot's handling, in the order the window calls them.
void demoSnapshotData();  // "-demolaptop", "-demohealth"
void demoLiveState();     // "-demoliveskip", "-demolive"
void demoHistoryAndPage();  // "-demohist", "-demopage"
void demoWindowState();   // "-demogpu", "-demo", "-demoupdate", "-demoscroll"
void demoLinkReport();    // "-linkcheck"
// "-demoupdate": the update link's state for the word ("available", "mandatory", "downloading",
// "done", "deferred", "failed", "uptodate", "checking"; any other: idle), offer "1.2.0", 42 percent.
void applyDemoUpdate(const std::wstring& word);
// Development hook of a live update's handling ("-livelog").
void demoLiveTrace(const live::Update& update, bool changed, const std::vector<Tile>& tiles);
