// The update link's behaviour: its click handler, the check and apply workers and their result
// handlers, the development hook that marks its state, and the restart into an updated executable
// after the window closes.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "app/state.h"

// Ping, download and install in one synchronous call; a new record the caller owns. With a window,
// the download's start (-1) and progress are posted to it as WM_APP_UPDATE_PROGRESS.
UpdDone* runApply(const std::wstring& exePath, HWND window);
// Posts one percent of the download to the window (nothing without one).
void applyProgress(HWND window, int percent);

void onUpdateButton();
// Thread bodies; the parameter is the window handle.
DWORD WINAPI updateCheckThread(void* window);
DWORD WINAPI updateApplyThread(void* window);
void onUpdateCheckDone(const fleet::PingResult& result, bool userAsked);
// Moves the link by the result's verdict: 1 up to date, 2 the offer; 0 changes nothing.
void applyCheckResult(const fleet::PingResult& result);
void onUpdateApplied(const UpdDone& done);
// WM_APP_UPDATE_PROGRESS: wParam -1 when the download starts, else its percent.
void onUpdateProgress(WPARAM wParam);

// Development hook of the update link: its state + 1 as the main window's property
// "RoZaruzeUpdateState", so that a test can wait for a state instead of sleeping.
void markUpdateState(int state);
constexpr wchar_t kUpdateStateProperty[] = L"RoZaruzeUpdateState";

// The command line of the updated executable: the executable and this run's arguments (element 0
// the program) quoted again, every "-updated" pair (any case) dropped, then "-updated <pid>".
std::wstring restartCommandLine(const std::wstring& exePath, const std::vector<std::wstring>& args, DWORD pid);
// Starts the updated executable when one is pending; called after the window road has ended.
void launchUpdatedExe();

// The development command "-updtest <target>": one runApply without a window and its line; 0 when
// the target was replaced, else 1.
int runUpdateTest(const std::wstring& target);

// Test seams; the program itself sets none of them.
namespace updateseams {
// Stand in for fleet::TelemetryEnabled and fleet::IsDevBuild in the link's handler.
void SetTelemetryEnabled(bool (*enabled)());
void SetDevBuild(bool (*dev)());
void Reset();
}  // namespace updateseams
