// Window layout and painting: `buildTiles`, `relayout` and `paintWindow` into a memory DC, each the
// mean of 100 runs, at 720 x 570 (96 dpi) and 1080 x 855 (the same window at 144 dpi), with the tiles
// of "-demohealth many" (four disks) and full sparkline histories. Needs a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" wine build/release/bench/window_bench.exe
// Goal: a paint under 16 ms.
#include <cstdio>

#include "app/dashboard.h"
#include "app/hooks.h"
#include "app/layout.h"
#include "app/paint.h"
#include "bench/bench_window.h"

namespace {

using benchwindow::meanMs;

// A PC with every gauge read and one disk holding C:.
health::Snapshot benchScan() {
    health::Snapshot s;
    s.cpuTempOk = true;
    s.cpuTempC = 64;
    s.cpuName = L"Intel Core i7-8700";
    s.gpu.adapters = {gpu::Adapter{L"NVIDIA GeForce RTX 4070", true, 58}};
    s.memLoadOk = true;
    s.memLoadPercent = 52;
    s.memorySummary = L"G.Skill F4-3200C16-16GVK · 16 GB DDR4-3200";
    s.dumpsOk = true;
    s.wheaOk = true;
    smart::Drive drive;
    drive.model = "Samsung SSD 980 PRO 1TB";
    drive.sizeBytes = 1000204886016;
    drive.protocol = "nvme";
    drive.health = "good";
    drive.summary["tempC"] = smart::signedValue(41);
    s.disks = {drive};
    health::Volume c;
    c.letter = L'C';
    c.percentFree = 40;
    c.diskNumbers = {0};
    s.volumes = {c};
    s.hasFixedDrive = true;
    s.minFreePercent = 40;
    s.minFreeDrive = L'C';
    return s;
}

void measure(HWND window, UINT dpi, int width, int height) {
    RECT client = benchwindow::resize(window, dpi, width, height);
    size_t tiles = 0;
    double build = meanMs([&] { tiles = buildTiles().size(); });
    double layout = meanMs([] { relayout(); });

    HDC screen = GetDC(window);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    HGDIOBJ old = SelectObject(memory, bitmap);
    double paint = meanMs([&] { paintWindow(memory, client); });
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, screen);
    std::printf("%4ld x %-4ld %3u dpi   %zu tiles   buildTiles %7.3f ms   relayout %7.3f ms   paintWindow %7.3f ms\n",
                client.right, client.bottom, dpi, tiles, build, layout, paint);
}

}  // namespace

int wmain() {
    HWND window = benchwindow::open(L"window_bench.exe", benchScan);
    if (!window) {
        std::printf("the window cannot be created (no display?)\n");
        return 1;
    }
    applyDemoHealth(L"many");
    fillDemoHistory();
    measure(window, 96, 720, 570);
    measure(window, 144, 1080, 855);
    DestroyWindow(window);
    return 0;
}
