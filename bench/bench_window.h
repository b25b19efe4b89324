// The main window in a benchmark's own process: created over a synthetic scan and sized at a DPI,
// with the mean of 100 runs of a body.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <objidl.h>
#include <gdiplus.h>

#include <chrono>

#include "app/cmdline.h"
#include "app/state.h"
#include "app/theme.h"
#include "app/window.h"

namespace benchwindow {

constexpr int kRuns = 100;

template <class F>
double meanMs(F body) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRuns; ++i) body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kRuns;
}

// The common controls, GDI+ and the window over the scan, once its result has arrived; null when the
// window cannot be created (no display).
inline HWND open(const wchar_t* program, health::Snapshot (*scan)()) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    setCommandArgs({program, L"-lang", L"zh-TW"});
    windowseams::SetScanSource(scan);
    HWND window = createMainWindow(GetModuleHandleW(nullptr));
    MSG msg;
    while (window && !appState().snapshotReady && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return window;
}

// The window at the DPI (fonts made again) and the outer size, which is all client area.
inline RECT resize(HWND window, UINT dpi, int width, int height) {
    appState().dpi = dpi;
    createFonts();
    SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client;
    GetClientRect(window, &client);
    return client;
}

}  // namespace benchwindow
