/*
 * Creates and runs the main window. It performs the single-instance check, registers the window
 * class, sets up a self-drawn frame, creates the controls and runs the message loop, routing each
 * message to a small handler. The handlers read and change appState on the window's thread;
 * layout, painting, texts and theme are reached through calls from here. Worker results arrive as
 * WM_APP messages whose lParam carries a heap record, which handleResult frees after its handler
 * runs. WM_NCCALCSIZE makes the whole window client area, and WM_NCHITTEST gives back the resize
 * edges, the drag band and the clickable hotspots.
 */
#include "app/window.h"

#include <windowsx.h>
#include <commctrl.h>
#include <dwmapi.h>
#include <objbase.h>
#include <objidl.h>
#include <gdiplus.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <memory>

#include "app/actions.h"
#include "app/cmdline.h"
#include "app/dashboard.h"
#include "app/hooks.h"
#include "app/layout.h"
#include "app/paint.h"
#include "app/scan.h"
#include "app/state.h"
#include "app/texts.h"
#include "app/theme.h"
#include "app/update.h"
#include "build_settings.h"
#include "diagfile/exporter.h"
#include "diagfile/qnpack.h"
#include "foundation/crashlog.h"
#include "foundation/lang.h"
#include "foundation/syslib.h"
#include "foundation/text.h"
#include "inventory/live.h"
#include "net/upload.h"

namespace {

// ensureSingleInstance also uses this class name to find the first instance's window.
constexpr wchar_t kWindowClass[] = L"RoZaruzeClientWindow";
// A named mutex shared by instances in one session; its presence is what tells a second instance
// to step aside.
constexpr wchar_t kInstanceMutex[] = L"dodirezu-vozedu-7f3b91d4";
constexpr int kHeaderBand = 40;  // the header band: caption drag area and the More menu's anchor
// The resize border's width in 96-dpi units, scaled through dp.
constexpr int kEdge = 5;

// --- workers -----------------------------------------------------------------------------------

// Completes the crash reports of the previous run; posts nothing.
DWORD WINAPI crashEventsWorker(void*) {
    // Started only when the previous run crashed; runGui ignores a failure to start it.
    crashlog::FillPendingEvents();
    return 0;
}

// --- small helpers -------------------------------------------------------------------------------

class GdiplusSession {
public:
    GdiplusSession() {
        Gdiplus::GdiplusStartupInput input;
        // ok_ records whether startup worked, so shutdown is called only after a successful start.
        ok_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr) == Gdiplus::Ok;
    }
    ~GdiplusSession() {
        if (ok_) Gdiplus::GdiplusShutdown(token_);
    }
    GdiplusSession(const GdiplusSession&) = delete;
    GdiplusSession& operator=(const GdiplusSession&) = delete;

private:
    ULONG_PTR token_ = 0;
    bool ok_ = false;
};

// fallback picks the monitor when the window is on none. If GetMonitorInfoW fails, the zeroed info
// gives an empty rect.
RECT workAreaOf(HWND window, DWORD fallback) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(window, fallback), &info);
    return info.rcWork;
}

// True only when argValue returns a non-empty value for the option.
bool hasValue(const wchar_t* option) { return !argValue(option).empty(); }

// Controls start with a 10-pixel placeholder size, and relayout gives them their real bounds. For
// the combo box, height sets its drop-down list's height.
HWND createChild(HWND parent, const wchar_t* cls, DWORD style, int id, int height = 10) {
    return CreateWindowExW(0, cls, L"", WS_CHILD | style, 0, 0, 10, height, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

// The command is posted rather than sent, so it runs after the current message, such as a hotspot
// click, has finished.
void postCommand(int command) {
    PostMessageW(appState().mainWindow, WM_COMMAND, static_cast<WPARAM>(command), 0);
}

std::wstring websiteRoot() { return fromUtf8(build::kWebsiteRoot); }

// --- message handlers ----------------------------------------------------------------------------

LRESULT onCreate(HWND window) {
    AppState& s = appState();
    // mainWindow and dpi are set first, because applyTexts returns early and applyTheme skips the
    // controls while mainWindow is null, and dp reads dpi.
    s.mainWindow = window;
    s.dpi = GetDpiForWindow(window);
    // The order matters: controls come before the theme and fonts that act on them, and fonts come
    // before the texts and layout that measure with them.
    createControls(window);
    applyTheme();
    createFonts();
    applyTexts();
    relayout();
    // The scan reads the display list, and Wine's display enumeration on another thread can block
    // against the window being shown: the scan starts from the message loop, once the window is shown.
    PostMessageW(window, WM_APP_START_SCAN, 0, 0);
    return 0;
}

void onDestroy() {
    // A window property must be removed before the window is destroyed.
    RemovePropW(appState().mainWindow, kUpdateStateProperty);
    live::Stop();
    fleet::StopTelemetry();
    deleteTempDiag();
    // exitFailed picks the code that runGui returns from WM_QUIT's wParam.
    PostQuitMessage(appState().exitFailed ? kExitFailed : kExitOk);
}

void onPaint(HWND window) {
    PAINTSTRUCT ps;
    // The window is painted into a memory bitmap of the client size and copied in one BitBlt;
    // together with WM_ERASEBKGND returning 1, this keeps the window from flickering.
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
    HGDIOBJ old = SelectObject(memory, bitmap);
    paintWindow(memory, client);
    BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    EndPaint(window, &ps);
}

// A refused close that does nothing visible reads as a hang: the window flashes and says why.
void onCloseRefused(HWND window) {
    AppState& s = appState();
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = window;
    flash.dwFlags = FLASHW_ALL;
    flash.uCount = 3;
    FlashWindowEx(&flash);
    std::wstring reason = closeRefusalReason();
    // The window flashes on every refused attempt, but the layout is redone only when the reason
    // has changed.
    if (reason == s.closeRefusal) return;
    s.closeRefusal = reason;
    relayout();
}

LRESULT onNcHitTest(HWND window, LPARAM lParam) {
    POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ScreenToClient(window, &point);
    RECT client;
    GetClientRect(window, &client);
    // Points outside the client area return HTNOWHERE, which dispatch hands to the default
    // handling.
    if (!PtInRect(&client, point)) return HTNOWHERE;
    const int x = point.x, y = point.y, width = client.right, height = client.bottom;
    // A maximised window has no resize edges.
    if (!IsZoomed(window)) {
        const int e = dp(kEdge);
        // Example at 96 dpi, where e is 5: point (2,2) is the top-left corner, (300,2) the top
        // edge, and (width-1,300) the right edge.
        if (y < e) return x < e ? HTTOPLEFT : x >= width - e ? HTTOPRIGHT : HTTOP;
        if (y >= height - e) return x < e ? HTBOTTOMLEFT : x >= width - e ? HTBOTTOMRIGHT : HTBOTTOM;
        if (x < e) return HTLEFT;
        if (x >= width - e) return HTRIGHT;
    }
    // Inside the header band, empty space drags the window, while hotspots such as minimise and
    // close stay clickable.
    return y < dp(kHeaderBand) && hotspotAt(x, y) == HOT_NONE ? HTCAPTION : HTCLIENT;
}

void onLanguageChosen() {
    AppState& s = appState();
    int index = static_cast<int>(SendMessageW(s.languageList, CB_GETCURSEL, 0, 0));
    // CB_GETCURSEL gives -1 with no selection, and choosing the current language again does
    // nothing.
    if (index < 0 || index == currentLanguage()) return;
    setLanguage(index, true);
    // Fonts are rebuilt because uiFace depends on the language; texts and layout follow.
    createFonts();
    applyTexts();
    relayout();
}

void onTab(int wanted) {
    AppState& s = appState();
    if (wanted == s.page) return;
    s.page = wanted;
    // A newly chosen page starts scrolled to the top, and both tabs repaint so their drawn state
    // follows the page.
    s.scrollY = 0;
    relayout();
    InvalidateRect(s.healthTab, nullptr, TRUE);
    InvalidateRect(s.specsTab, nullptr, TRUE);
}

bool onCommand(WPARAM wParam) {
    AppState& s = appState();
    switch (LOWORD(wParam)) {
    case IDC_START:
        // Each command is acted on only in the state that allows it; otherwise it is swallowed but
        // still counted as handled.
        if (s.diagnosisState == DIAG_IDLE) startDiagnosis();
        return true;
    case IDC_SAVE:
        if (s.diagnosisState == DIAG_READY && !s.uploading && !s.saving) onSave();
        return true;
    case IDC_UPLOAD:
        if (s.diagnosisState == DIAG_READY && !s.uploading && !s.saving) onUploadButton();
        return true;
    case IDC_LANGUAGE:
        // Only selection changes act; other combo notifications are swallowed too.
        if (HIWORD(wParam) == CBN_SELCHANGE) onLanguageChosen();
        return true;
    case IDC_TAB_HEALTH: onTab(0); return true;
    case IDC_TAB_SPECS: onTab(1); return true;
    case CMD_UPDATE: onUpdateButton(); return true;
    case CMD_RESUME_LIVE: onResumeLive(); return true;
    case CMD_ABOUT: showAbout(); return true;
    default: return false;
    }
}

void onVScroll(WPARAM wParam) {
    AppState& s = appState();
    // Example at 96 dpi with viewHeight 400: line is 24 and a page step is 376, so a page keeps
    // one line of overlap.
    const int line = dp(24), step = std::max(line, s.viewHeight - line);
    int y = s.scrollY;
    switch (LOWORD(wParam)) {
    case SB_LINEUP: y -= line; break;
    case SB_LINEDOWN: y += line; break;
    case SB_PAGEUP: y -= step; break;
    case SB_PAGEDOWN: y += step; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_TRACKPOS;
        // nTrackPos gives the full 32-bit thumb position rather than the 16-bit value packed in
        // wParam.
        GetScrollInfo(s.scrollBar, SB_CTL, &info);
        y = info.nTrackPos;
        break;
    }
    case SB_TOP: y = 0; break;
    case SB_BOTTOM: y = s.contentHeight; break;
    default: break;
    }
    scrollTo(y);
}

void onMouseMove(HWND window, LPARAM lParam) {
    AppState& s = appState();
    int id = hotspotAt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    // The window repaints only when the hotspot changes. TrackMouseEvent asks for WM_MOUSELEAVE,
    // so the highlight clears when the pointer leaves the window.
    if (id == s.hotId) return;
    s.hotId = id;
    InvalidateRect(window, nullptr, FALSE);
    if (id != HOT_NONE) {
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = window;
        TrackMouseEvent(&track);
    }
}

void onDpiChanged(HWND window, WPARAM wParam, LPARAM lParam) {
    AppState& s = appState();
    // x and y DPI are equal for a window, so the high word alone is taken. Fonts are rebuilt
    // before SetWindowPos, because the resize's WM_SIZE lays out with them.
    s.dpi = HIWORD(wParam);
    createFonts();
    const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    relayout();
}

void onSize(WPARAM wParam) {
    AppState& s = appState();
    // Minimising updates the live activity. Layout waits until the specs tab and the body font
    // exist, and is skipped while the window is minimised.
    s.minimized = wParam == SIZE_MINIMIZED;
    updateLiveActivity();
    if (!s.minimized && s.specsTab && s.fonts[fontBody]) relayout();
}

// The user switched the app colours: followed unless "-theme" set them.
void onSettingChange(LPARAM lParam) {
    AppState& s = appState();
    // lParam may be null.
    if (lParam && std::wcscmp(reinterpret_cast<const wchar_t*>(lParam), L"ImmersiveColorSet") == 0 &&
        !s.themeForced) {
        s.wantDark = systemPrefersDark();
        applyTheme();
    }
}

// The hand over the tabs and the painted links; false leaves the cursor to the system.
bool onSetCursor(WPARAM wParam, LPARAM lParam) {
    const AppState& s = appState();
    HWND over = reinterpret_cast<HWND>(wParam);
    // The tabs are child windows, recognised by wParam; the painted hotspots count only over the
    // client area.
    if (over == s.healthTab || over == s.specsTab || (LOWORD(lParam) == HTCLIENT && s.hotId != HOT_NONE)) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return true;
    }
    return false;
}

// False before the window exists: the system's minimum then holds.
bool onGetMinMaxInfo(HWND window, LPARAM lParam) {
    if (!appState().mainWindow) return false;
    // The minimum is capped by the nearest monitor's work area, so a small screen can still hold
    // the window.
    WindowSize least = minimumTrackSize(workAreaOf(window, MONITOR_DEFAULTTONEAREST));
    reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = POINT{least.width, least.height};
    return true;
}

// The notification is the custom draw of one of the window's push buttons or tabs.
bool isButtonCustomDraw(LPARAM lParam) {
    const AppState& s = appState();
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    HWND from = header->hwndFrom;
    // Only these five controls are custom drawn; the checkboxes, combo box and scroll bar keep the
    // system's drawing.
    return header->code == static_cast<UINT>(NM_CUSTOMDRAW) &&
           (from == s.startButton || from == s.saveButton || from == s.uploadButton || from == s.healthTab ||
            from == s.specsTab);
}

void onNcCalcSize(HWND window, LPARAM lParam) {
    // When not maximised, the rect stays unchanged and dispatch returns 0, which makes the whole
    // window client area.
    if (!IsZoomed(window)) return;
    const AppState& s = appState();
    // A maximised window reaches past the monitor by its frame: keep the content on screen.
    int inset = GetSystemMetricsForDpi(SM_CXPADDEDBORDER, s.dpi) + GetSystemMetricsForDpi(SM_CXFRAME, s.dpi);
    // Example: if both metrics are 4 at the current DPI, the client rect shrinks by 8 on every
    // side.
    InflateRect(&reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0], -inset, -inset);
}

void onSnapshotTimer(HWND window) {
    // The timer is killed first, so the snapshot is written once.
    KillTimer(window, SNAPSHOT_TIMER_ID);
    writeSnapshotBmp(argValue(L"-snapshot"));
}

LRESULT onControlColour(HDC dc) {
    const AppState& s = appState();
    SetTextColor(dc, s.palette.text);
    SetBkColor(dc, s.palette.background);
    // The brush belongs to appState and is recreated in applyTheme; returning it lets the
    // checkboxes and static controls paint the palette's background.
    return reinterpret_cast<LRESULT>(s.backgroundBrush);
}

void onLeftButtonUp(LPARAM lParam) {
    int id = hotspotAt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    if (id != HOT_NONE) onHotspotClick(id);
}

// False when everything shows: the wheel then goes to the system.
bool onMouseWheel(WPARAM wParam) {
    const AppState& s = appState();
    if (s.viewHeight >= s.contentHeight) return false;
    // Example at 96 dpi: one notch forward, a delta of 120, lowers scrollY by 72 pixels.
    scrollTo(s.scrollY - (dp(72) * GET_WHEEL_DELTA_WPARAM(wParam)) / WHEEL_DELTA);
    return true;
}

void onMouseLeave(HWND window) {
    AppState& s = appState();
    // Clearing hotId lets the next move over a hotspot start tracking again, since each
    // TrackMouseEvent brings only one WM_MOUSELEAVE.
    if (s.hotId != HOT_NONE) {
        s.hotId = HOT_NONE;
        InvalidateRect(window, nullptr, FALSE);
    }
}

void onPrintClient(HWND window, HDC dc) {
    RECT client;
    GetClientRect(window, &client);
    // Paints straight into the caller's DC, without the off-screen bitmap used in WM_PAINT.
    paintWindow(dc, client);
}

// A second instance asked this window to the front.
void onActivateRequest(HWND window) {
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

// Hands a posted result to its handler; the window owns it from the post on and frees it here.
template <class T, class Handler>
void handleResult(LPARAM lParam, Handler handler) {
    // The record is freed even when the handler throws, and a null lParam is skipped.
    std::unique_ptr<T> result(reinterpret_cast<T*>(lParam));
    if (result) handler(*result);
}

LRESULT dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: return onCreate(window);
    case WM_DESTROY: onDestroy(); return 0;
    case WM_SIZE: onSize(wParam); break;
    case WM_PAINT: onPaint(window); return 0;
    case WM_CLOSE:
        // Returning 0 keeps DefWindowProcW from destroying the window.
        if (closeRefused()) {
            onCloseRefused(window);
            return 0;
        }
        break;
    case WM_ENDSESSION:
        // The session may end the process without further messages.
        if (wParam) crashlog::Exit();
        return 0;
    case WM_SETTINGCHANGE: onSettingChange(lParam); break;
    case WM_SYSCOLORCHANGE: applyTheme(); break;
    case WM_SETCURSOR:
        if (onSetCursor(wParam, lParam)) return TRUE;
        break;
    // Background erasing is skipped because onPaint covers the whole client area.
    case WM_ERASEBKGND: return 1;
    case WM_GETMINMAXINFO:
        if (onGetMinMaxInfo(window, lParam)) return 0;
        break;
    case WM_NOTIFY:
        if (isButtonCustomDraw(lParam)) return customDrawButton(*reinterpret_cast<const NMCUSTOMDRAW*>(lParam));
        break;
    case WM_NCCALCSIZE:
        // When wParam is false, the default handling computes the rect.
        if (!wParam) break;
        onNcCalcSize(window, lParam);
        return 0;
    case WM_NCHITTEST: {
        LRESULT hit = onNcHitTest(window, lParam);
        if (hit != HTNOWHERE) return hit;
        break;
    }
    // An lParam of -1 keeps DefWindowProcW from redrawing the non-client area on activation, so
    // the self-drawn frame stays as painted.
    case WM_NCACTIVATE: return DefWindowProcW(window, message, wParam, -1);
    case WM_COMMAND:
        if (onCommand(wParam)) return 0;
        break;
    case WM_TIMER:
        // Timers other than the snapshot timer go to the default handling.
        if (wParam != SNAPSHOT_TIMER_ID) break;
        onSnapshotTimer(window);
        return 0;
    case WM_VSCROLL: onVScroll(wParam); return 0;
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC: return onControlColour(reinterpret_cast<HDC>(wParam));
    case WM_MOUSEMOVE: onMouseMove(window, lParam); return 0;
    case WM_LBUTTONUP: onLeftButtonUp(lParam); return 0;
    case WM_MOUSEWHEEL:
        if (onMouseWheel(wParam)) return 0;
        break;
    case WM_MOUSELEAVE: onMouseLeave(window); return 0;
    case WM_DPICHANGED: onDpiChanged(window, wParam, lParam); return 0;
    case WM_PRINTCLIENT: onPrintClient(window, reinterpret_cast<HDC>(wParam)); return 0;
    case WM_APP_ACTIVATE: onActivateRequest(window); return 0;
    case WM_APP_SNAPSHOT: onSnapshot(lParam); return 0;
    case WM_APP_DIAG_DONE: handleResult<exporter::Result>(lParam, onDiagnosisDone); return 0;
    case WM_APP_UPLOAD_DONE: handleResult<upload::Result>(lParam, onUploadDone); return 0;
    case WM_APP_UPDATE_CHECKED:
        // wParam 1 marks a check the user asked for; any other value marks a background ping.
        handleResult<fleet::PingResult>(lParam, [wParam](const fleet::PingResult& r) { onUpdateCheckDone(r, wParam == 1); });
        return 0;
    case WM_APP_UPDATE_PROGRESS: onUpdateProgress(wParam); return 0;
    case WM_APP_UPDATE_APPLIED: handleResult<UpdDone>(lParam, onUpdateApplied); return 0;
    case WM_APP_LIVE: onLive(lParam); return 0;
    case WM_APP_SAVE_DONE: handleResult<SaveDone>(lParam, onSaveDone); return 0;
    case WM_APP_START_SCAN: onStartScan(window); return 0;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // No exception may unwind through the system's frames; a failed creation is refused.
    try {
        return dispatch(window, message, wParam, lParam);
    } catch (...) {
        // Returning -1 from WM_CREATE makes CreateWindowExW fail; other messages return 0.
        return message == WM_CREATE ? -1 : 0;
    }
}

void createControls(HWND parent) {
    AppState& s = appState();
    // Only the start button begins as the default button; save and upload are created without
    // WS_VISIBLE.
    s.startButton = createChild(parent, WC_BUTTONW, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, IDC_START);
    s.saveButton = createChild(parent, WC_BUTTONW, WS_TABSTOP, IDC_SAVE);
    s.uploadButton = createChild(parent, WC_BUTTONW, WS_TABSTOP, IDC_UPLOAD);
    s.healthTab = createChild(parent, WC_BUTTONW, WS_VISIBLE | WS_TABSTOP, IDC_TAB_HEALTH);
    s.specsTab = createChild(parent, WC_BUTTONW, WS_VISIBLE | WS_TABSTOP, IDC_TAB_SPECS);
    s.progressBar = createChild(parent, PROGRESS_CLASSW, PBS_MARQUEE, IDC_PROGRESS);
    s.scrollBar = createChild(parent, WC_SCROLLBARW, WS_TABSTOP | SBS_VERT, 0);
    s.languageList = createChild(parent, WC_COMBOBOXW, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, IDC_LANGUAGE, 200);
    for (const wchar_t* item : {L"繁體中文", L"English", L"日本語"})
        SendMessageW(s.languageList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    // The order of the list fixes language indices 0, 1 and 2, which currentLanguage, setLanguage
    // and uiFace share.
    SendMessageW(s.languageList, CB_SETCURSEL, static_cast<WPARAM>(currentLanguage()), 0);
    s.checkboxes.clear();
    // The checkboxes exist only with -options, and checkboxes[2], the dump option, starts checked.
    if (argIndex(L"-options") >= 0) {
        for (int id : {IDC_MASK_ACCOUNTS, IDC_MASK_SERIALS, IDC_INCLUDE_DUMPS})
            s.checkboxes.push_back(createChild(parent, WC_BUTTONW, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, id));
        SendMessageW(s.checkboxes[2], BM_SETCHECK, BST_CHECKED, 0);
    }
}

WindowSize initialWindowSize(const RECT& work) { return initialWindowSize(work, devArgValue(L"-demosize")); }

// Example at 96 dpi: a 1366x728 work area is big and gives 720x570; a 640x480 area is small and
// gives min(640,560) x min(480,460) = 560x460. A demo value of 800x600 gives dp(800) x dp(600)
// regardless of the work area; a value without a positive width and height keeps the computed
// size.
WindowSize initialWindowSize(const RECT& work, const std::wstring& demo) {
    const int workWidth = work.right - work.left, workHeight = work.bottom - work.top;
    const bool big = workWidth >= dp(720) && workHeight >= dp(570);
    WindowSize size{std::min(workWidth, dp(big ? 720 : 560)), std::min(workHeight, dp(big ? 570 : 460))};
    size_t x = demo.find(L'x');
    if (x != std::wstring::npos) {
        long w = std::wcstol(demo.substr(0, x).c_str(), nullptr, 10);
        long h = std::wcstol(demo.substr(x + 1).c_str(), nullptr, 10);
        if (w > 0 && h > 0) size = WindowSize{dp(static_cast<int>(w)), dp(static_cast<int>(h))};
    }
    return size;
}

// The minimum is capped by the work area, so a small screen can still hold the window.
WindowSize minimumTrackSize(const RECT& work) {
    return WindowSize{std::min(static_cast<int>(work.right - work.left), dp(560)),
                      std::min(static_cast<int>(work.bottom - work.top), dp(460))};
}

HWND createMainWindow(HINSTANCE instance) {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = wndProc;
    cls.hInstance = instance;
    cls.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                              GetSystemMetrics(SM_CYICON), 0));
    cls.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.lpszClassName = kWindowClass;
    // A class already registered is accepted.
    if (!RegisterClassExW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;

    HWND window = CreateWindowExW(0, kWindowClass, appTitle().c_str(),
                                  WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 480, 640, nullptr, nullptr, instance, nullptr);
    if (!window) return nullptr;

    // The system keeps the shadow for a frame extended by one pixel; WM_NCCALCSIZE makes the rest client.
    static const auto extendFrame =
        systemFunction<decltype(&DwmExtendFrameIntoClientArea)>(L"dwmapi.dll", "DwmExtendFrameIntoClientArea");
    // The one-pixel margin is at the bottom of the frame.
    MARGINS margins{0, 0, 0, 1};
    if (extendFrame) extendFrame(window, &margins);
    // SWP_FRAMECHANGED sends WM_NCCALCSIZE again, so the client-only frame applies at once.
    SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);

    RECT work = workAreaOf(window, MONITOR_DEFAULTTOPRIMARY);
    WindowSize size = initialWindowSize(work);
    // The window is centred in the primary monitor's work area and pinned to its top-left corner
    // when it is larger than the area.
    int x = work.left + std::max(0, static_cast<int>(work.right - work.left - size.width) / 2);
    int y = work.top + std::max(0, static_cast<int>(work.bottom - work.top - size.height) / 2);
    SetWindowPos(window, nullptr, x, y, size.width, size.height, SWP_NOZORDER);
    return window;
}

int runGui(HINSTANCE instance, int showCommand) {
    // The common controls come through the loader: a static import would have the loader resolve
    // their own imports (uxtheme) beside the executable before the program limits the DLL search.
    // The manifest's side-by-side redirection still gives version 6.
    static const auto initControls =
        systemFunction<decltype(&InitCommonControlsEx)>(L"comctl32.dll", "InitCommonControlsEx");
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS;
    if (initControls) initControls(&controls);
    // The GDI+ session lasts until runGui returns, after the message loop and the window are gone.
    GdiplusSession gdiplus;

    AppState& s = appState();
    // These are read before the window exists, so the crash notice and the theme are in place for
    // the first layout.
    s.showCrashNotice = crashlog::HadCrash() || !devArgValue(L"-democrash").empty();
    std::wstring theme = argValue(L"-theme");
    s.themeForced = !theme.empty();
    // With -theme, only "dark" in any case selects dark; any other value forces light and stops
    // the window following the system setting.
    s.wantDark = s.themeForced ? _wcsicmp(theme.c_str(), L"dark") == 0 : systemPrefersDark();

    HWND window = createMainWindow(instance);
    if (!window) return kExitFailed;
    ShowWindow(window, showCommand);
    UpdateWindow(window);

    // Snapshot and demo runs start no telemetry, and so get no background update checks.
    if (!hasValue(L"-snapshot") && !hasValue(L"-demo") && !hasValue(L"-demoupdate"))
        fleet::StartTelemetry(window, WM_APP_UPDATE_CHECKED);
    // A worker that cannot start is skipped: the next export completes the reports.
    if (crashlog::HadCrash()) startWorker(crashEventsWorker, nullptr);

    MSG msg{};
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        // IsDialogMessageW gives Tab navigation and default-button Enter among the controls.
        if (IsDialogMessageW(window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // -1 leaves msg as it was: the loop failed, it did not end with WM_QUIT.
    return got < 0 ? kExitFailed : static_cast<int>(msg.wParam);
}

bool ensureSingleInstance() {
    // Clearing the error first means ERROR_ALREADY_EXISTS can only come from this CreateMutexW
    // call.
    SetLastError(0);
    // Kept open until the process ends.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kInstanceMutex);
    // If the mutex cannot be created or is new, this instance runs; it also runs when no first
    // window can be found.
    if (!mutex || GetLastError() != ERROR_ALREADY_EXISTS) return true;
    HWND other = FindWindowW(kWindowClass, nullptr);
    if (!other) return true;
    if (IsIconic(other)) ShowWindow(other, SW_RESTORE);
    SetForegroundWindow(other);
    // The second instance restores and raises the window itself, then also asks the first instance
    // to do so through WM_APP_ACTIVATE. Returning false tells the caller not to run.
    PostMessageW(other, WM_APP_ACTIVATE, 0, 0);
    return false;
}

void onHotspotClick(int id) {
    switch (id) {
    // Commands are posted, so the mouse message that hit the hotspot finishes first.
    case HOT_UPDATE_LINK: postCommand(CMD_UPDATE); break;
    case HOT_WEBSITE: openUrl(websiteRoot()); break;
    case HOT_ONLINE_TESTS: openUrl(websiteRoot() + L"/tools/"); break;
    case HOT_ABOUT: postCommand(CMD_ABOUT); break;
    case HOT_RESUME_LIVE: postCommand(CMD_RESUME_LIVE); break;
    case HOT_MORE: showMoreMenu(); break;
    case HOT_MINIMIZE: ShowWindow(appState().mainWindow, SW_MINIMIZE); break;
    case HOT_CLOSE: PostMessageW(appState().mainWindow, WM_SYSCOMMAND, SC_CLOSE, 0); break;
    default: break;
    }
}

void openUrl(const std::wstring& url) {
    HWND window = appState().mainWindow;
    auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(window, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // A ShellExecuteW result above 32 means success; anything else shows an error naming the URL.
    if (result <= 32) MessageBoxW(window, trf("無法開啟：%s", {url}).c_str(), appTitle().c_str(), MB_ICONERROR);
}

void showMoreMenu() {
    AppState& s = appState();
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    AppendMenuW(menu, MF_STRING, HOT_WEBSITE, tr("官網").c_str());
    AppendMenuW(menu, MF_STRING, HOT_ONLINE_TESTS, tr("線上測試").c_str());
    AppendMenuW(menu, MF_STRING, HOT_ABOUT, tr("關於").c_str());
    // The menu hangs right-aligned below the header band at the right edge of the More hotspot;
    // without that hotspot, x stays 0.
    POINT anchor{0, dp(kHeaderBand)};
    for (const Hotspot& h : s.hotspots)
        if (h.id == HOT_MORE) {
            anchor.x = h.rect.right;
            break;
        }
    ClientToScreen(s.mainWindow, &anchor);
    // TPM_RETURNCMD returns the chosen id, or 0 when the menu is dismissed, instead of posting
    // WM_COMMAND. The item ids reuse the hotspot ids.
    int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTALIGN, anchor.x, anchor.y, 0, s.mainWindow, nullptr);
    DestroyMenu(menu);
    if (chosen == HOT_WEBSITE)
        openUrl(websiteRoot());
    else if (chosen == HOT_ONLINE_TESTS)
        openUrl(websiteRoot() + L"/tools/");
    else if (chosen == HOT_ABOUT)
        postCommand(CMD_ABOUT);
}

void showAbout() {
    HWND window = appState().mainWindow;
    std::wstring title = tr("關於");
    std::wstring instruction = appTitle();
    std::wstring content =
        trf("版本 %s", {build::kVersionW}) + L"  ·  " + trf("夸諾電腦 %s", {fromUtf8(build::kCompanyName)}) + L"\n\n" +
        tr("這個工具只會讀取這台電腦的狀態並存成檔案交給您，不會更動任何設定。開啟時會送出一筆匿名的使用回報（只有程式版本與平台，不含電腦名稱、硬體資訊或任何個人資料），用來確認有沒有新版本。診斷檔不會自動上傳，而且已加密。");
    // The footer shows the id of the built-in key that qnpack reports.
    std::wstring footer = trf("金鑰 ID：%s", {fromUtf8(qnpack::BuiltInKeyId())});
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = window;
    config.hInstance = GetModuleHandleW(nullptr);
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = MAKEINTRESOURCEW(1);
    config.pszMainInstruction = instruction.c_str();
    config.pszContent = content.c_str();
    config.pszFooter = footer.c_str();
    static const auto taskDialog =
        systemFunction<decltype(&TaskDialogIndirect)>(L"comctl32.dll", "TaskDialogIndirect");
    // Without TaskDialogIndirect, no dialog is shown.
    if (taskDialog) taskDialog(&config, nullptr, nullptr, nullptr);
}
