// The PC specs page: `layoutSpecPage` measuring (as every layout does) and painting (as every paint of
// the page does) into a memory DC, each the mean of 100 runs, at 720 x 570 (96 dpi) and 1080 x 855
// (the same window at 144 dpi), both in one column, and at 1000 x 700 (two columns), over a desktop with
// every card filled. Needs a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" wine build/release/bench/specs_page_bench.exe
// Goal: a paint under 16 ms.
#include <cstdio>

#include "app/layout.h"
#include "app/specs_page.h"
#include "app/state.h"
#include "bench/bench_window.h"

namespace {

using benchwindow::meanMs;

constexpr uint64_t kGiB = 1073741824;

health::Snapshot desktopScan() {
    health::Snapshot s;
    s.cpuName = L"AMD Ryzen 9 7950X";
    s.memorySummary = L"Kingston KF560C36-32 · 32 GB DDR5-6000\nKingston KF560C36-32 · 32 GB DDR5-6000\n"
                      L"Kingston KF560C36-32 · 32 GB DDR5-6000\nKingston KF560C36-32 · 32 GB DDR5-6000";
    health::Specs& p = s.specs;
    p.product = L"Micro-Star International Co., Ltd. MS-7D70";
    p.os = L"Windows 11 Pro 23H2";
    p.build = L"22631.3880";
    p.architecture = L"x64";
    p.installDate = L"2024-02-11";
    p.physicalCores = 16;
    p.logicalProcessors = 32;
    p.cpuMhz = 4501;
    p.l3CacheBytes = 64 * 1048576ull;
    p.installedMemoryBytes = 128 * kGiB;
    p.totalSlots = 4;
    p.usedSlots = 4;
    s.gpu.adapters = {{L"NVIDIA GeForce RTX 4090", true, 48}, {L"AMD Radeon(TM) Graphics", false, 0}};
    p.gpus = {{L"NVIDIA GeForce RTX 4090", L"ASUS", 24 * kGiB, L"31.0.15.5222", L"2024-03-01"},
              {L"AMD Radeon(TM) Graphics", L"", 512 * 1048576ull, L"31.0.21912.14", L"2024-01-10"}};
    for (int i = 0; i < 4; ++i) {
        smart::Drive d;
        d.index = i;
        d.model = "Samsung SSD 990 PRO 2TB";
        d.sizeBytes = 2000398934016;
        d.protocol = "nvme";
        s.disks.push_back(d);
        health::Volume v;
        v.letter = static_cast<wchar_t>(L'C' + i);
        v.diskNumbers = {static_cast<uint32_t>(i)};
        v.totalBytes = 1862 * kGiB;
        v.freeBytes = 700 * kGiB;
        v.percentFree = 37;
        s.volumes.push_back(v);
    }
    p.displays = {L"3840×2160 · 144 Hz", L"2560×1440 · 60 Hz"};
    p.board = L"Micro-Star International Co., Ltd. MAG X670E TOMAHAWK WIFI (MS-7E12)";
    p.biosVersion = L"1.A0";
    p.biosDate = L"2024-05-20";
    p.uefi = 1;
    p.secureBoot = 1;
    p.tpmVersion = L"2.0";
    s.batteries = {{57000, 41000, 312}};
    return s;
}

void measure(HWND window, UINT dpi, int width, int height) {
    AppState& s = appState();
    RECT client = benchwindow::resize(window, dpi, width, height);
    relayout();
    const RECT page = s.contentRect;
    const int pageWidth = page.right - page.left;
    double measuring = meanMs([&] { layoutSpecPage(nullptr, page.left, pageWidth, 0); });

    HDC screen = GetDC(window);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    HGDIOBJ old = SelectObject(memory, bitmap);
    SetBkMode(memory, TRANSPARENT);
    int pageHeight = 0;
    double painting = meanMs([&] { pageHeight = layoutSpecPage(memory, page.left, pageWidth, page.top); });
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, screen);
    std::printf("%4ld x %-4ld %3u dpi   page %4d x %4d px   measuring %7.3f ms   painting %7.3f ms\n", client.right,
                client.bottom, dpi, pageWidth, pageHeight, measuring, painting);
}

}  // namespace

int wmain() {
    HWND window = benchwindow::open(L"specs_page_bench.exe", desktopScan);
    if (!window) {
        std::printf("the window cannot be created (no display?)\n");
        return 1;
    }
    appState().page = 1;
    measure(window, 96, 720, 570);
    measure(window, 144, 1080, 855);
    measure(window, 96, 1000, 700);
    DestroyWindow(window);
    return 0;
}
