// The window snapshot, the static mode that keeps the live feeds off for it, the development notice,
// and the development hooks of the window's messages.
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
// The live feeds stay off: a "-demo..." argument other than "-demosize", or "-snapshot" (except in
// a development build run with "-snapwait"). Needs no value.
bool isStaticMode();
// The same rule over an argument list (element 0 the program) for a build that is or is not a
// development build.
bool staticModeOf(const std::vector<std::wstring>& args, bool devBuild);
// The development build's notice; empty in other builds.
std::wstring devNoticeText();

// The value of a development option: empty outside development builds.
std::wstring devArgValue(const wchar_t* option);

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
// Development hook of the save worker ("-holdsave <event name>"): the copy waits until a test sets
// that named event, after setting "<event name>-held" to say it waits.
void holdSaveForTest();
// Development hook of the update link: its state + 1 as the main window's property
// "RoZaruzeUpdateState", so that a test can wait for a state instead of sleeping.
void markUpdateState(int state);
constexpr wchar_t kUpdateStateProperty[] = L"RoZaruzeUpdateState";
// Development hook of a live update's handling ("-livelog").
void demoLiveTrace(const live::Update& update, bool changed, const std::vector<Tile>& tiles);
