// The window's health scan and live feeds: the scan worker and the handling of its snapshot (with the
// development hooks and the window snapshot that follow it), the live updates, and the resumption of
// live feeds that a crash put on the skip list.
#pragma once
#include <windows.h>

// Starts the scan worker; a scan that cannot start closes the window, which then ends with 1.
void onStartScan(HWND window);
// WM_APP_SNAPSHOT: takes the posted snapshot (lParam, owned from here on), starts the live feeds
// unless the run is static, and writes the "-snapshot" picture when one is asked for.
void onSnapshot(LPARAM lParam);
// WM_APP_LIVE: applies the posted live::Update (lParam, owned from here on), ages out a CPU
// temperature that is no longer refreshed, and repaints or lays out again what changed.
void onLive(LPARAM lParam);
// "Resume live updates": restarts the skipped live feeds over the current snapshot.
void onResumeLive();
