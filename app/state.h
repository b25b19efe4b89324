// The window's state as data: the one AppState object, the messages workers post to the window and
// the results they carry, the control, command and hotspot ids, and the small services every part of
// the window uses (starting a worker, a message box, the close rule), with their test seams.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/palette.h"
#include "inventory/health.h"
#include "net/fleet.h"

// Messages posted to the window. A message that carries a result has a heap object in lParam: once
// PostMessageW succeeded the window owns it and deletes it after its handler; else the sender does.
constexpr UINT WM_APP_ACTIVATE = WM_APP + 1;          // from a second instance
constexpr UINT WM_APP_SNAPSHOT = WM_APP + 16;         // health::Snapshot
constexpr UINT WM_APP_DIAG_DONE = WM_APP + 17;        // exporter::Result
constexpr UINT WM_APP_UPLOAD_DONE = WM_APP + 18;      // upload::Result
constexpr UINT WM_APP_UPDATE_CHECKED = WM_APP + 19;   // fleet::PingResult; wParam 1 when the user asked
constexpr UINT WM_APP_UPDATE_PROGRESS = WM_APP + 20;  // wParam -1 when the download starts, else percent
constexpr UINT WM_APP_UPDATE_APPLIED = WM_APP + 21;   // UpdDone
constexpr UINT WM_APP_LIVE = WM_APP + 22;             // live::Update
constexpr UINT WM_APP_SAVE_DONE = WM_APP + 23;        // SaveDone
constexpr UINT WM_APP_START_SCAN = WM_APP + 24;       // the window starts its scan once it is shown

enum ControlId {
    IDC_START = 100,
    IDC_SAVE = 101,
    IDC_UPLOAD = 102,
    IDC_PROGRESS = 103,
    IDC_LANGUAGE = 104,
    IDC_MASK_ACCOUNTS = 105,
    IDC_MASK_SERIALS = 106,
    IDC_INCLUDE_DUMPS = 107,
    IDC_TAB_HEALTH = 108,
    IDC_TAB_SPECS = 109,
};

// Commands the window posts to itself.
enum CommandId { CMD_UPDATE = 200, CMD_RESUME_LIVE = 201, CMD_ABOUT = 202 };

constexpr UINT_PTR SNAPSHOT_TIMER_ID = 77;

// Clickable areas that painting registers.
enum HotspotId {
    HOT_NONE = 0,
    HOT_UPDATE_LINK = 1,
    HOT_WEBSITE = 2,
    HOT_ONLINE_TESTS = 3,
    HOT_ABOUT = 4,
    HOT_RESUME_LIVE = 5,
    HOT_MORE = 6,
    HOT_MINIMIZE = 7,
    HOT_CLOSE = 8,
};

struct Hotspot {
    int id = HOT_NONE;
    RECT rect{};
};

// A laid-out dashboard item: -1 the summary card, 0 and up an index into the tiles.
struct TileRect {
    RECT rect{};
    int index = -1;
};

enum DiagnosisState { DIAG_IDLE = 0, DIAG_RUNNING = 1, DIAG_READY = 2 };

// States of the update link and its status box.
enum UpdateUiState {
    UPD_IDLE = 0,
    UPD_CHECKING = 1,
    UPD_UP_TO_DATE = 2,
    UPD_AVAILABLE = 3,
    UPD_APPLYING = 4,
    UPD_DOWNLOADING = 5,
    UPD_DONE = 6,
    UPD_FAILED = 7,
};

// Everything the window shows; read and written only on the window's thread.
struct AppState {
    HWND mainWindow = nullptr;
    HWND startButton = nullptr;
    HWND saveButton = nullptr;
    HWND uploadButton = nullptr;
    HWND progressBar = nullptr;
    HWND languageList = nullptr;
    HWND healthTab = nullptr;
    HWND specsTab = nullptr;
    int tabsRight = 0;
    int page = 0;  // 0 health dashboard, 1 PC specs
    bool compact = false;
    int clientWidth = 0;
    std::vector<double> histories[3];  // CPU temperature, GPU temperature, memory load
    std::vector<HWND> checkboxes;      // 105, 106, 107; empty without "-options"
    UINT dpi = 96;
    bool wantDark = false;  // the theme asked for, by "-theme" or the system setting
    bool darkMode = false;  // the theme shown: the wanted one unless high contrast is on
    bool themeForced = false;
    Palette palette = lightPalette();
    HBRUSH backgroundBrush = nullptr;
    HFONT fonts[kFontCount] = {};
    bool snapshotReady = false;
    health::Snapshot snapshot;
    bool minimized = false;
    bool liveStarted = false;
    bool liveActive = false;
    bool liveSkipped = false;
    uint64_t lastCpuTick = 0;
    bool cpuStale = false;
    int diagnosisState = DIAG_IDLE;
    std::wstring statusText;
    bool statusIsSuccess = false;
    std::wstring tempDiagFile;
    std::wstring savedFile;
    std::string currentReceipt;
    bool uploading = false;
    bool saving = false;
    bool forceClose = false;
    std::wstring closeRefusal;  // why the last close was refused; empty once closing is allowed
    bool exitFailed = false;  // the window road ends with 1: its scan did not start or its snapshot was not written
    std::wstring saveFolder;
    RECT tileBandRect{};
    RECT devNoticeRect{};
    RECT crashNoticeRect{};
    RECT statusRect{};
    RECT receiptRect{};
    RECT footerTextRect{};
    RECT optionNoteRect{};
    RECT contentRect{};
    RECT liveNoticeRect{};
    RECT actionBarRect{};
    RECT footerRect{};
    RECT versionRect{};
    std::vector<TileRect> tileRects;
    bool noticesScroll = false;
    bool showCrashNotice = false;
    std::vector<Hotspot> hotspots;
    int hotId = HOT_NONE;
    int scrollY = 0;
    HWND scrollBar = nullptr;
    RECT viewRect{};
    int contentHeight = 0;
    int viewHeight = 0;
    int updateState = UPD_IDLE;
    fleet::UpdateOffer updateOffer;
    int updateProgress = 0;
    std::wstring updateError;
    bool updateQuiet = false;
    bool updateDeferred = false;
    std::wstring pendingRestartExe;
    RECT updateBoxRect{};
};

// The one state object; made once and never destroyed (detached workers may outlive the window).
AppState& appState();

// What the save thread hands back: whether the file was written, and where.
struct SaveDone {
    bool ok = false;
    std::wstring path;
};

// Outcome of a check, download and install for the window.
struct UpdDone {
    bool ok = false;             // the new executable is in place
    int verdict = 0;             // fleet::UpdateVerdict of the ping; 0 when it was not sent
    fleet::UpdateOffer offer;    // filled when the verdict is 2
    std::wstring exePath;        // the replaced executable, when ok
    std::wstring error;          // translated; empty when the running version is current
};

// "夸諾醫生 Dr.Quarno" in Traditional Chinese, else "Dr.Quarno".
std::wstring appTitle();

// Starts a worker's thread, detached at once; false (the caller still owns the job) when it did not
// start, with the reason in GetLastError.
bool startWorker(LPTHREAD_START_ROUTINE body, void* job);
// Hands a worker's result to the window, which owns it once posted; freed here when the post fails.
template <class T>
void postResult(HWND window, UINT message, WPARAM wParam, std::unique_ptr<T> result) {
    if (PostMessageW(window, message, wParam, reinterpret_cast<LPARAM>(result.get()))) result.release();
}
// The window's health scan, run on its worker: health::Collect.
health::Snapshot scanSnapshot();
// Milliseconds since start (GetTickCount64): the clock of the live staleness rule.
uint64_t liveTick();

// True while a job runs that closing would cut off: a diagnosis, an upload, a save, an update download.
bool closeRefused();
// Forgets the last refusal's reason once closing is allowed again.
void clearCloseRefusal();
// A message box over the main window under the program's title; returns the button pressed.
int messageBox(const std::wstring& text, UINT flags);

// Test seams; the program itself sets none of them.
namespace windowseams {
// Stands in for health::Collect on the scan thread.
void SetScanSource(health::Snapshot (*collect)());
// Stands in for CreateThread when the window starts its workers; false: the thread did not start.
void SetThreadStarter(bool (*start)(LPTHREAD_START_ROUTINE body, void* job));
// Stands in for GetTickCount64 in the live staleness rule.
void SetTickSource(uint64_t (*tick)());
// Stands in for MessageBoxW (owner, text, caption, flags) in messageBox.
void SetMessageBox(int (*show)(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags));
void Reset();
}  // namespace windowseams
