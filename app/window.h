// The main window: its creation and first size, the window procedure that dispatches each message to
// its handler, the message loop, the header's links and window buttons, the More menu and the About
// box, and the single-instance hand-off.
#pragma once
#include <windows.h>

#include <string>

// Runs the window road until the window closes: 1 when the window cannot be created, else 0.
int runGui(HINSTANCE instance, int showCommand);
// False when another instance's window was brought to the front (this process then ends with 0).
bool ensureSingleInstance();
LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Registers the window class and creates the main window, sized and centred in its work area;
// null when it cannot be created. `runGui` shows it and runs the loop.
HWND createMainWindow(HINSTANCE instance);
void createControls(HWND parent);

struct WindowSize {
    int width = 0;
    int height = 0;
};
// First size of the window in the given work area at the window's DPI.
WindowSize initialWindowSize(const RECT& work);
// The same with the "-demosize" value of a development build ("W" "x" "H" in design pixels; empty: none).
WindowSize initialWindowSize(const RECT& work, const std::wstring& demoSize);
// Smallest size the user can drag the window to in the given work area.
WindowSize minimumTrackSize(const RECT& work);

void onHotspotClick(int id);
void openUrl(const std::wstring& url);
void showMoreMenu();
void showAbout();
