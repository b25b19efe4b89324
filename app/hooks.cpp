/*
 * Renders the main window offscreen and carries the development hooks. writeSnapshotBmp paints the
 * client area and each visible child into a DibCanvas, writes the pixels behind a hand-built BMP
 * header, and closes the window with the outcome in the exit flag. The demo functions read
 * development arguments and rewrite fields of the shared AppState: its snapshot, histories, page,
 * scroll and update state. They call relayout where the layout depends on what they changed.
 * demoLinkReport paints once so the hotspots are filled, then writes their centres; demoLiveTrace
 * appends one line per live update to a file.
 */
#include "app/hooks.h"

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "app/actions.h"
#include "app/cmdline.h"
#include "app/layout.h"
#include "app/paint.h"
#include "app/state.h"
#include "app/texts.h"
#include "app/theme.h"
#include "foundation/handles.h"
#include "foundation/lang.h"
#include "foundation/sinks.h"
#include "foundation/text.h"
#include "inventory/live.h"

namespace {

// A 14-byte file header plus a 40-byte BITMAPINFOHEADER; the pixels start right after it.
constexpr uint32_t kBmpHeaderSize = 54;

// Little-endian writes, the byte order the BMP fields use.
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
    // The negative height makes the DIB top-down, so the first row of bits_ is the top row, as in
    // the BMP written later. If any step fails, ok() stays false. The destructor releases only
    // what was created and puts the old bitmap back before deleting.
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
    // Turns screen coordinates into the parent's client coordinates, which are the canvas's pixel
    // coordinates.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return;
    DibCanvas piece(canvas.dc(), w, h);
    if (!piece.ok()) return;
    BitBlt(piece.dc(), 0, 0, w, h, canvas.dc(), r.left, r.top, SRCCOPY);
    // Flushes so the BitBlt has reached the DIB memory before it is copied out.
    GdiFlush();
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    // A copy of the pixels under the child, compared after WM_PRINT to tell whether the control
    // drew anything.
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

// The demonstration values of a volume: its free share, with its free bytes to match.
void setFreePercent(health::Volume& volume, int percent) {
    volume.percentFree = percent;
    // Dividing first keeps the product within 64 bits but drops the remainder. For example,
    // 1,000,000,099 total bytes at 60 percent gives 10,000,000 * 60 = 600,000,000.
    volume.freeBytes = volume.totalBytes / 100 * static_cast<uint64_t>(percent);
}

// Each token overwrites only the fields it names, so for a shared field a later token wins:
// "ok,bad" ends with a 91 percent memory load. "bad" picks drive C only when no lowest-free drive
// is set, and changes only the volume with that letter. Unknown tokens, including the empty ones
// from "a,,b" or a trailing comma, match no branch and change nothing.
void applyDemoToken(const std::wstring& token, AppState& s) {
    health::Snapshot& snapshot = s.snapshot;
    if (token == L"ok") {
        snapshot.memLoadOk = true;
        snapshot.memLoadPercent = 46;
        snapshot.hasFixedDrive = true;
        snapshot.minFreePercent = 60;
        for (health::Volume& volume : snapshot.volumes) setFreePercent(volume, 60);
    } else if (token == L"bad") {
        snapshot.memLoadOk = true;
        snapshot.memLoadPercent = 91;
        if (!snapshot.minFreeDrive) snapshot.minFreeDrive = L'C';
        snapshot.hasFixedDrive = true;
        snapshot.minFreePercent = 15;
        for (health::Volume& volume : snapshot.volumes)
            if (volume.letter == snapshot.minFreeDrive) setFreePercent(volume, 15);
    } else if (token == L"warn") {
        snapshot.cpuTempOk = true;
        snapshot.cpuTempC = 97;
    } else if (token == L"nodata") {
        snapshot.cpuTempOk = false;
        for (gpu::Adapter& adapter : snapshot.gpu.adapters) adapter.hasTemp = false;
    } else if (token == L"stale") {
        snapshot.cpuTempOk = false;
        s.cpuStale = true;
    } else if (token == L"disk") {
        for (smart::Drive& drive : snapshot.disks) drive.summary["tempC"] = smart::signedValue(75);
    } else if (token == L"smart") {
        if (!snapshot.disks.empty()) snapshot.disks.front().health = "warn";
    } else if (token == L"many") {
        // Clones the first disk three times as indices 20, 21 and 22; with no disk there is
        // nothing to clone.
        if (snapshot.disks.empty()) return;
        smart::Drive first = snapshot.disks.front();
        for (int index : {20, 21, 22}) {
            first.index = index;
            snapshot.disks.push_back(first);
        }
    } else if (token == L"unread") {
        // A drive with only an index, a model and a size, and a second one with nothing but its
        // index.
        smart::Drive bridge;
        bridge.index = 30;
        bridge.model = "USB Bridge";
        bridge.sizeBytes = 2000398934016;
        snapshot.disks.push_back(bridge);
        smart::Drive nothing;
        nothing.index = 31;
        snapshot.disks.push_back(nothing);
    } else if (token == L"oem") {
        snapshot.specs.product = L"ASUSTeK COMPUTER INC. ROG Strix G513QR_G513QR";
        snapshot.specs.displays = {L"1920×1080 · 144 Hz", L"2560×1440 · 60 Hz"};
    } else if (token == L"pending") {
        s.snapshotReady = false;
    }
}

// The live trace's file, opened for appending (created when missing) and shared for reading.
void appendLine(const std::wstring& path, const std::string& line) {
    // The file is opened and closed for each line. A failed open drops the line, and a short write
    // is not retried.
    FileHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    DWORD written = 0;
    WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

void writeSnapshotBmp(const std::wstring& path) {
    AppState& s = appState();
    HWND window = s.mainWindow;
    RECT client{};
    GetClientRect(window, &client);
    int width = client.right, height = client.bottom;
    HDC screen = GetDC(window);
    bool written = false;
    {
        DibCanvas canvas(screen, width, height);
        if (canvas.ok()) {
            paintWindow(canvas.dc(), client);
            // Children are printed in the order GetWindow returns them, each over what is already
            // on the canvas.
            for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
                if (GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) printChild(window, child, canvas);
            GdiFlush();

            // Rows need no padding, since 32-bit pixels make each row a multiple of four bytes.
            // For example, 800 by 600 gives 1,920,000 pixel bytes and a file size field of
            // 1,920,054. The compression and resolution fields stay zero; BI_RGB is zero.
            uint32_t pixelBytes = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4;
            uint8_t header[kBmpHeaderSize] = {};
            header[0] = 'B';
            header[1] = 'M';
            put32(header + 2, kBmpHeaderSize + pixelBytes);
            put32(header + 10, kBmpHeaderSize);
            put32(header + 14, 40);
            put32(header + 18, static_cast<uint32_t>(width));
            // The negative height, stored as its two's complement, marks the BMP as top-down like
            // the canvas.
            put32(header + 22, static_cast<uint32_t>(-height));
            put16(header + 26, 1);
            put16(header + 28, 32);
            FileSink file(path);
            const bool opened = file.IsOpen();
            // Short-circuits: the pixels are written only after the header, and Close counts only
            // when both writes succeeded.
            written = opened && file.Write(header, sizeof header) && file.Write(canvas.bits(), pixelBytes) &&
                      file.Close();
            // A cut-off picture is not left behind to pass for one.
            if (opened && !written) {
                file.Close();
                DeleteFileW(path.c_str());
            }
        }
    }
    ReleaseDC(window, screen);
    // A caller that trusts the exit code must not take a missing picture for one.
    s.exitFailed = !written;
    // forceClose lets the posted WM_CLOSE close the window even while a job runs.
    s.forceClose = true;
    PostMessageW(window, WM_CLOSE, 0, 0);
}

void applyDemoHealth(const std::wstring& tokens) {
    AppState& s = appState();
    size_t start = 0;
    // The test start <= size lets a trailing comma give a final empty token, and an empty list
    // give one empty token. Example: "ok,warn" (size 7) applies "ok" (start 0, comma 2), then
    // "warn" (start 3, no comma so comma 7); start then becomes 8 and the loop ends.
    while (start <= tokens.size()) {
        size_t comma = tokens.find(L',', start);
        if (comma == std::wstring::npos) comma = tokens.size();
        applyDemoToken(tokens.substr(start, comma - start), s);
        start = comma + 1;
    }
}

void fillDemoHistory() {
    AppState& s = appState();
    std::vector<Tile> tiles = buildTiles();
    // Only the first three histories are touched. Each is cleared first, so a history whose tile
    // is missing or has no gauge stays empty.
    for (int i = 0; i < 3; ++i) {
        std::vector<double>& history = s.histories[i];
        history.clear();
        if (i >= static_cast<int>(tiles.size()) || !tiles[i].hasGauge) continue;
        const Tile& tile = tiles[i];
        for (int k = 0; k < 60; ++k) {
            // A tile that is not good climbs to its value over the last half of the history.
            double offset = tile.level == health::Good ? 0 : k < 34 ? -30 : k <= 45 ? (k - 33) * 2.5 - 30 : 0;
            double wobble = 1.6 * std::sin(0.37 * k + i) + 2.2 * std::sin(0.11 * k);
            history.push_back(k == 59 ? tile.gaugeValue : tile.gaugeValue + offset + wobble);
        }
    }
}

void demoSnapshotData() {
    AppState& s = appState();
    std::wstring laptop = devArgValue(L"-demolaptop");
    if (!laptop.empty()) {
        s.snapshot.wheaOk = true;
        // wcstol yields 0 for a non-numeric value, so "-demolaptop x" still sets up the laptop
        // data, with a count of zero.
        s.snapshot.wheaCount = static_cast<int>(std::wcstol(laptop.c_str(), nullptr, 10));
        s.snapshot.batteryOk = true;
        s.snapshot.batteries.push_back(sensors::Battery{57000, 41000, 312});
    }
    std::wstring healthTokens = devArgValue(L"-demohealth");
    if (!healthTokens.empty()) applyDemoHealth(healthTokens);
}

void demoLiveState() {
    AppState& s = appState();
    if (!devArgValue(L"-demoliveskip").empty()) s.liveSkipped = true;
    if (!devArgValue(L"-demolive").empty()) {
        s.liveStarted = true;
        s.liveActive = true;
    }
}

void demoHistoryAndPage() {
    if (!devArgValue(L"-demohist").empty()) fillDemoHistory();
    // Page 1 is the specs page, the page the layout measures with layoutSpecPage.
    if (devArgValue(L"-demopage") == L"spec") appState().page = 1;
}

// "-demoupdate": the update link and box in the state the word names, for an offer of "1.2.0".
void applyDemoUpdate(const std::wstring& word) {
    AppState& s = appState();
    s.updateOffer.version = "1.2.0";
    s.updateOffer.mandatory = word == L"mandatory";
    // The mandatory and deferred flags are set whatever the state word is. The error text stays
    // empty except for "failed".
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
    // The update status text and link change the notice and footer measures, so the layout is
    // redone.
    relayout();
}

void demoWindowState() {
    AppState& s = appState();
    std::wstring gpuState = devArgValue(L"-demogpu");
    if (!gpuState.empty()) {
        // Any "-demogpu" value removes every adapter's temperature. "problem" also marks a driver
        // problem, named after the first adapter, or with an empty name when there is none.
        for (gpu::Adapter& adapter : s.snapshot.gpu.adapters) adapter.hasTemp = false;
        if (gpuState == L"problem") {
            s.snapshot.gpu.driverProblem = true;
            s.snapshot.gpu.problemDevice = s.snapshot.gpu.adapters.empty() ? L"" : s.snapshot.gpu.adapters.front().name;
        }
        relayout();
    }
    if (std::wstring word = devArgValue(L"-demo"); !word.empty()) applyDemoState(word);
    std::wstring updateWord = devArgValue(L"-demoupdate");
    if (!updateWord.empty()) applyDemoUpdate(updateWord);
    // Runs last, so scrollTo clamps against the content height after the states above were
    // applied.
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
    // devBoxH is the development notice's height plus its 8 dp gap, or 0 when the notice has no
    // text or an empty box.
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
    // Reports each hotspot's centre as visible when it lies within the client height. linkAt is
    // what hotspotAt returns there: the first hotspot containing that point, so overlapping
    // hotspots can report another id.
    for (const Hotspot& h : s.hotspots) {
        const int x = (h.rect.left + h.rect.right) / 2, y = (h.rect.top + h.rect.bottom) / 2;
        report += "link " + std::to_string(h.id) + " client " + std::to_string(x) + "," + std::to_string(y) +
                  (y >= 0 && y < clientH ? " visible" : " hidden") + " linkAt=" + std::to_string(hotspotAt(x, y)) + "\n";
    }
    // The report is written whole at the end; if the file cannot be opened, nothing is written.
    FileSink file(path);
    if (!file.IsOpen()) return;
    file.Write(report.data(), report.size());
    file.Close();
}

void demoLiveTrace(const live::Update& update, bool changed, const std::vector<Tile>& tiles) {
    std::wstring path = devArgValue(L"-livelog");
    if (path.empty()) return;
    static const wchar_t* const kKinds[] = {L"fast", L"cpu", L"disk"};
    // Seconds since boot, then the update kind by name (0 fast, 1 cpu, 2 disk, anything else "?"),
    // then "*" when something changed or "-" when not.
    std::wstring line = std::to_wstring(GetTickCount64() / 1000) + L"s " +
                        (update.kind >= 0 && update.kind <= 2 ? kKinds[update.kind] : L"?") + (changed ? L" *" : L" -");
    for (const Tile& tile : tiles) line += L" | " + tile.title + L": " + tile.line1;
    if (!update.diskTemps.empty()) {
        line += L" | 重讀磁碟:";
        // Each disk temperature read again is listed as index=celsius. The whole line goes out as
        // UTF-8 with CRLF.
        for (const auto& [index, celsius] : update.diskTemps)
            line += L" " + std::to_wstring(index) + L"=" + std::to_wstring(celsius);
    }
    appendLine(path, toUtf8(line + L"\r\n"));
}
