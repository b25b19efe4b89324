// In-process window tests: the main window created in the test's own process, fed a synthetic
// health snapshot through the scan seam, driven by sending it messages.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <objidl.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/hooks.h"
#include "app/paint.h"
#include "app/state.h"
#include "app/theme.h"
#include "app/window.h"
#include "foundation/lang.h"
#include "tests/support/paths.h"

namespace windowtest {

inline health::Snapshot emptyScan() { return health::Snapshot{}; }

// Pumps the thread's messages until the condition holds, WM_QUIT arrives or the time is up.
inline bool pumpUntil(const std::function<bool()>& done, int milliseconds = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) return done();
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            if (done()) return true;
        }
        if (std::chrono::steady_clock::now() > end) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

// Drops every message left in the thread's queue (a WM_QUIT from a destroyed window among them).
inline void drainMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message != WM_QUIT) DispatchMessageW(&msg);
    }
}

// A 32-bit top-down BMP as the snapshot writes it.
struct Picture {
    int width = 0, height = 0;
    std::string bytes;
    bool read(const std::wstring& path) {
        if (!testpaths::readBytes(path, bytes) || bytes.size() < 54) return false;
        width = *reinterpret_cast<const int32_t*>(bytes.data() + 18);
        height = -*reinterpret_cast<const int32_t*>(bytes.data() + 22);
        return bytes.size() == 54 + size_t(width) * size_t(height) * 4;
    }
    // 0xRRGGBB; the fourth byte is ignored.
    unsigned rgb(int x, int y) const {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 54 + (size_t(y) * width + x) * 4;
        return (unsigned(p[2]) << 16) | (unsigned(p[1]) << 8) | p[0];
    }
};

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&controls);
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&gdiplusToken(), &input, nullptr);
    }
    static ULONG_PTR& gdiplusToken() {
        static ULONG_PTR token = 0;
        return token;
    }

    void SetUp() override {
        appState() = AppState{};
        windowseams::Reset();
        themeseams::Reset();
        setLanguage(0, false);
        setCommandArgs({L"window_test.exe"});
    }

    void TearDown() override {
        if (window_ && IsWindow(window_)) DestroyWindow(window_);
        window_ = nullptr;
        drainMessages();
        windowseams::Reset();
        themeseams::Reset();
        setLanguage(0, false);
    }

    // Creates the main window with the arguments and waits for its (synthetic) scan.
    HWND open(std::vector<std::wstring> args = {}, health::Snapshot (*scan)() = emptyScan) {
        args.insert(args.begin(), L"window_test.exe");
        setCommandArgs(args);
        windowseams::SetScanSource(scan);
        window_ = createMainWindow(GetModuleHandleW(nullptr));
        if (!window_) return nullptr;
        pumpUntil([] { return appState().snapshotReady; });
        return window_;
    }

    // Client size through the window size (the whole window is client area).
    void resize(int width, int height) {
        SetWindowPos(window_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        drainMessages();
    }

    // One paint into a memory bitmap: registers the hotspots as the screen's paint would.
    void paintOnce() {
        RECT client;
        GetClientRect(window_, &client);
        HDC screen = GetDC(window_);
        HDC memory = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
        HGDIOBJ old = SelectObject(memory, bitmap);
        paintWindow(memory, client);
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
        ReleaseDC(window_, screen);
    }

    SIZE clientSize() const {
        RECT client;
        GetClientRect(window_, &client);
        return SIZE{client.right, client.bottom};
    }

    // The window painted with its children into a snapshot file, read back; the window closes.
    Picture snapshot() {
        std::wstring path = testpaths::scratchDir(L"window") + L"\\snap.bmp";
        DeleteFileW(path.c_str());
        writeSnapshotBmp(path);
        Picture picture;
        EXPECT_TRUE(picture.read(path));
        pumpUntil([this] { return !IsWindow(window_); }, 5000);
        return picture;
    }

    HWND window_ = nullptr;
};

}  // namespace windowtest
