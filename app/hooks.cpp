#include "app/hooks.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "app/layout.h"
#include "app/paint.h"
#include "app/theme.h"
#include "app/window.h"
#include "app/entry.h"
#include "foundation/lang.h"
#include "foundation/sinks.h"
#include "inventory/live.h"
#include "net/fleet.h"

namespace {

constexpr uint32_t kBmpHeaderSize = 54;

void put16(uint8_t* at, uint16_t v) {
    at[0] = v & 0xFF;
    at[1] = v >> 8;
}
void put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = (v >> (8 * i)) & 0xFF;
}

// A 32-bit top-down DIB section selected into its own memory DC.
class DibCanvas {
public:
    DibCanvas(HDC like, int width, int height) : dc_(CreateCompatibleDC(like)) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
        if (bitmap_) old_ = SelectObject(dc_, bitmap_);
    }
    ~DibCanvas() {
        if (old_) SelectObject(dc_, old_);
        if (bitmap_) DeleteObject(bitmap_);
        if (dc_) DeleteDC(dc_);
    }
    DibCanvas(const DibCanvas&) = delete;
    DibCanvas& operator=(const DibCanvas&) = delete;

    bool ok() const { return dc_ && bitmap_ && bits_; }
    HDC dc() const { return dc_; }
    const void* bits() const { return bits_; }

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    void* bits_ = nullptr;
};

// One child control printed over the painted window. Each child gets a bitmap of its own size:
// a themed checkbox ignores a moved viewport origin and would print at the canvas's corner. The
// pixels under the child go there first, since a control leaves parts of its rectangle unpainted.
void printChild(HWND parent, HWND child, const DibCanvas& canvas) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return;
    DibCanvas piece(canvas.dc(), w, h);
    if (!piece.ok()) return;
    BitBlt(piece.dc(), 0, 0, w, h, canvas.dc(), r.left, r.top, SRCCOPY);
    GdiFlush();
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    std::vector<uint8_t> under(static_cast<const uint8_t*>(piece.bits()), static_cast<const uint8_t*>(piece.bits()) + bytes);
    SendMessageW(child, WM_PRINT, reinterpret_cast<WPARAM>(piece.dc()),
                 PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND | PRF_CHILDREN);
    GdiFlush();
    // A control without WM_PRINTCLIENT (Wine's scroll bar) leaves the piece as it was; the standard
    // controls also paint into a DC handed to WM_PAINT.
    if (std::memcmp(under.data(), piece.bits(), bytes) == 0) {
        SendMessageW(child, WM_PAINT, reinterpret_cast<WPARAM>(piece.dc()), 0);
        GdiFlush();
    }
    BitBlt(canvas.dc(), r.left, r.top, w, h, piece.dc(), 0, 0, SRCCOPY);
}

}  // namespace

void writeSnapshotBmp(const std::wstring& path) {
    AppState& s = appState();
    HWND window = s.mainWindow;
    RECT client{};
    GetClientRect(window, &client);
    int width = client.right, height = client.bottom;
    HDC screen = GetDC(window);
    {
        DibCanvas canvas(screen, width, height);
        if (canvas.ok()) {
            paintWindow(canvas.dc(), client);
            for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
                if (GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) printChild(window, child, canvas);
            GdiFlush();

            uint32_t pixelBytes = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4;
            uint8_t header[kBmpHeaderSize] = {};
            header[0] = 'B';
            header[1] = 'M';
            put32(header + 2, kBmpHeaderSize + pixelBytes);
            put32(header + 10, kBmpHeaderSize);
            put32(header + 14, 40);
            put32(header + 18, static_cast<uint32_t>(width));
            put32(header + 22, static_cast<uint32_t>(-height));
            put16(header + 26, 1);
            put16(header + 28, 32);
            FileSink file(path);
            if (file.IsOpen()) {
                file.Write(header, sizeof header);
                file.Write(canvas.bits(), pixelBytes);
                file.Close();
            }
        }
    }
    ReleaseDC(window, screen);
    s.forceClose = true;
    PostMessageW(window, WM_CLOSE, 0, 0);
}

bool isStaticMode() { return staticModeOf(commandArgs(), fleet::IsDevBuild()); }

bool staticModeOf(const std::vector<std::wstring>& args, bool devBuild) {
    bool snapWait = false;
    for (size_t i = 1; i < args.size(); ++i) snapWait = snapWait || _wcsicmp(args[i].c_str(), L"-snapwait") == 0;
    snapWait = snapWait && devBuild;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        if (arg.size() >= 5 && _wcsnicmp(arg.c_str(), L"-demo", 5) == 0 && _wcsicmp(arg.c_str(), L"-demosize") != 0)
            return true;
        if (_wcsicmp(arg.c_str(), L"-snapshot") == 0 && !snapWait) return true;
    }
    return false;
}

std::wstring devNoticeText() {
    if (!fleet::IsDevBuild()) return L"";
    return tr("開發版：感測器為免驅動來源，含筆電 OEM／技嘉、HWiNFO；上傳、使用回報與線上更新依建置設定，供測試站驗收，尚未正式發佈。");
}

std::wstring devArgValue(const wchar_t* option) { return fleet::IsDevBuild() ? argValue(option) : L""; }

void demoSnapshotData() {}

void demoLiveState() {}

void demoHistoryAndPage() {
    if (devArgValue(L"-demopage") == L"spec") appState().page = 1;
}

// "-demoupdate": the update link and box in the state the word names, for an offer of "1.2.0".
void applyDemoUpdate(const std::wstring& word) {
    AppState& s = appState();
    s.updateOffer.version = "1.2.0";
    s.updateOffer.mandatory = word == L"mandatory";
    s.updateDeferred = word == L"deferred";
    s.updateProgress = 42;
    s.updateQuiet = false;
    s.updateError.clear();
    if (word == L"available" || word == L"mandatory") {
        s.updateState = UPD_AVAILABLE;
    } else if (word == L"downloading") {
        s.updateState = UPD_DOWNLOADING;
    } else if (word == L"done" || word == L"deferred") {
        s.updateState = UPD_DONE;
    } else if (word == L"failed") {
        s.updateState = UPD_FAILED;
        s.updateError = tr("下載連結已過期，請再按一次〈檢查更新〉。");
    } else if (word == L"uptodate") {
        s.updateState = UPD_UP_TO_DATE;
    } else if (word == L"checking") {
        s.updateState = UPD_CHECKING;
    } else {
        s.updateState = UPD_IDLE;
    }
    relayout();
}

void demoWindowState() {
    std::wstring updateWord = devArgValue(L"-demoupdate");
    if (!updateWord.empty()) applyDemoUpdate(updateWord);
    if (std::wstring scroll = devArgValue(L"-demoscroll"); !scroll.empty())
        scrollTo(static_cast<int>(std::wcstol(scroll.c_str(), nullptr, 10)));
}

void demoLinkReport() {
    std::wstring path = devArgValue(L"-linkcheck");
    if (path.empty()) return;
    AppState& s = appState();
    RECT client{};
    GetClientRect(s.mainWindow, &client);
    const int clientH = client.bottom - client.top;
    const bool devBox = !devNoticeText().empty() && s.devNoticeRect.bottom > s.devNoticeRect.top;
    const int devBoxH = devBox ? s.devNoticeRect.bottom - s.devNoticeRect.top + dp(8) : 0;
    std::string report = "scrollY " + std::to_string(s.scrollY) + " clientH " + std::to_string(clientH) + " tilesH " +
                         std::to_string(s.contentHeight) + " viewH " + std::to_string(s.viewHeight) + " mini " +
                         (s.compact ? "1" : "0") + " specBottom " + std::to_string(s.contentRect.bottom) + " devBoxH " +
                         std::to_string(devBoxH) + "\n";
    // Painting fills the hotspots with the positions the user would click.
    HDC screen = GetDC(s.mainWindow);
    {
        DibCanvas canvas(screen, client.right, client.bottom);
        if (canvas.ok()) paintWindow(canvas.dc(), client);
    }
    ReleaseDC(s.mainWindow, screen);
    for (const Hotspot& h : s.hotspots) {
        const int x = (h.rect.left + h.rect.right) / 2, y = (h.rect.top + h.rect.bottom) / 2;
        report += "link " + std::to_string(h.id) + " client " + std::to_string(x) + "," + std::to_string(y) +
                  (y >= 0 && y < clientH ? " visible" : " hidden") + " linkAt=" + std::to_string(hotspotAt(x, y)) + "\n";
    }
    FileSink file(path);
    if (!file.IsOpen()) return;
    file.Write(report.data(), report.size());
    file.Close();
}

void demoLiveTrace(const live::Update&, bool, const std::vector<Tile>&) {}
