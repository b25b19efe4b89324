/*
 * Runs the window's three long actions, which are writing the diagnostic file, copying it to a
 * chosen place and uploading it, each on a worker thread. Each worker owns a heap job copied from
 * the shared app state and posts its result back to the main window. The button handler sets the
 * busy state and status text before starting the worker, and the matching done-handler clears the
 * busy flags and the close refusal, then rebuilds texts and layout. If a thread cannot start, a
 * local failure result goes straight to the same done-handler, so the window does not stay busy.
 * The temporary diagnostic file links the actions: diagnosis creates it, save copies it, upload
 * sends it and deleteTempDiag removes it.
 */
#include "app/actions.h"

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>

#include <cstring>
#include <cwchar>
#include <memory>

#include "app/cmdline.h"
#include "app/dashboard.h"
#include "app/layout.h"
#include "app/state.h"
#include "app/temp_files.h"
#include "app/texts.h"
#include "diagfile/exporter.h"
#include "foundation/handles.h"
#include "foundation/lang.h"
#include "foundation/syslib.h"
#include "foundation/text.h"
#include "inventory/components.h"
#include "inventory/live.h"
#include "net/fleet.h"
#include "net/upload.h"

namespace {

constexpr uint64_t kUploadLimit = 99614720;  // 95 MiB
// Highest n tried by uniqueFilePath in the "stem (n).ext" forms; numbering starts at 2 because the
// plain name is the first form tried.
constexpr int kLastNumberedName = 99;
// Marquee animation interval in milliseconds, sent with PBM_SETMARQUEE.
constexpr UINT kMarqueeMs = 30;

// What the export thread needs, copied at its start; the thread owns it.
struct DiagJob {
    HWND window = nullptr;
    std::wstring path;
    exporter::Options options;
};

// What the upload thread needs, copied at its start; the thread owns it.
struct UploadJob {
    HWND window = nullptr;
    std::wstring path;
};

// What the save thread needs, copied at its start; the thread owns it.
struct SaveJob {
    HWND window = nullptr;
    std::wstring source;
    std::wstring target;
    // True only when the Save As dialog itself asked about replacing; otherwise saveWorker refuses
    // a target that already exists.
    bool replaceAsked = false;
};

// Any attribute result counts, so a folder at the path also counts as existing.
bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The folder with a "\" when it needs one, then the name.
std::wstring inFolder(const std::wstring& folder, const std::wstring& name) {
    // Example: folder "C:\Out" with "a.zip" gives "C:\Out\a.zip", and "C:\Out\" gives the same; an
    // empty folder leaves the bare name.
    if (folder.empty() || folder.back() == L'\\') return folder + name;
    return folder + L"\\" + name;
}

// An indeterminate box counts as unchecked.
bool isChecked(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

DWORD WINAPI exportWorker(void* param) {
    // Takes ownership of the job that startDiagnosis released; it is freed when the worker
    // returns.
    std::unique_ptr<DiagJob> job(static_cast<DiagJob*>(param));
    // No live feed reads the sensors while the collection does.
    live::WaitIdle(3000);
    // Allocated on the heap so that it can be moved into postResult and travel with the posted
    // message.
    auto result = std::make_unique<exporter::Result>();
    try {
        exporter::Write(*result, job->path, job->options, "client");
    } catch (...) {
        // The window waits for an answer with closing refused: it gets one whatever happened.
        *result = exporter::Result{};
        result->error = tr("寫入診斷檔失敗。");
    }
    postResult(job->window, WM_APP_DIAG_DONE, 0, std::move(result));
    return 0;
}

DWORD WINAPI uploadWorker(void* param) {
    std::unique_ptr<UploadJob> job(static_cast<UploadJob*>(param));
    auto result = std::make_unique<upload::Result>();
    try {
        *result = upload::Run(job->path);
    } catch (...) {
        *result = upload::Result{};
        result->message = tr("上傳失敗。");
    }
    postResult(job->window, WM_APP_UPLOAD_DONE, 0, std::move(result));
    return 0;
}

// A diagnostic file may hold a large dump and the target may be a slow stick or a synced folder: the
// copy runs here so that the window keeps answering.
DWORD WINAPI saveWorker(void* param) {
    std::unique_ptr<SaveJob> job(static_cast<SaveJob*>(param));
    auto done = std::make_unique<SaveDone>();
    // Set before the copy so the done-handler can name the target in its error message, even when
    // the copy throws.
    done->path = job->target;
    try {
        // Returns at once unless a development build was started with -holdsave, because
        // devArgValue is empty otherwise.
        holdSaveForTest();
        // Only the dialog's own prompt may let a save replace a file that is already there.
        done->ok = (job->replaceAsked || !fileExists(job->target)) && exporter::SaveAs(job->source, job->target);
    } catch (...) {
        done->ok = false;
    }
    postResult(job->window, WM_APP_SAVE_DONE, 0, std::move(done));
    return 0;
}

// Places the text on the clipboard as Unicode text; false when the clipboard does not open or take it.
bool copyToClipboard(HWND owner, const std::wstring& text) {
    if (!OpenClipboard(owner)) return false;
    bool placed = false;
    // EmptyClipboard also makes owner the clipboard owner, which SetClipboardData needs.
    EmptyClipboard();
    // Includes the terminating null: "ab" needs (2 + 1) * 2 = 6 bytes.
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* at = GlobalLock(block)) {
            std::memcpy(at, text.c_str(), bytes);
            GlobalUnlock(block);
            placed = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
        }
        // The clipboard owns the block only once it took it.
        if (!placed) GlobalFree(block);
    }
    CloseClipboard();
    return placed;
}

std::wstring savedStatusText(const std::wstring& path) {
    return trf("✓ 已存檔：%s", {fileNameOf(path)}) + tr("　請用 LINE 或 Email 把這個檔案傳給夸諾電腦。") +
           tr("　檔案已加密，直接開啟會看不到內容。");
}

std::wstring finishedText(std::wstring sizeText) {
    // A wrapped status line keeps the size's number and unit together.
    for (wchar_t& c : sizeText)
        if (c == L' ') c = L'\u00A0';
    return trf("✓ 診斷完成，診斷檔已加密（%s）。", {sizeText});
}

// The Save As dialog over the main window, starting with the path's file name in the save folder;
// true with the chosen path, false with `failed` telling a dialog error from a cancel.
bool askSavePath(std::wstring& path, bool& failed) {
    // Looked up once, on the first call; a null pointer is treated as a dialog failure below.
    static const auto getSaveFileName = systemFunction<decltype(&GetSaveFileNameW)>(L"comdlg32.dll", "GetSaveFileNameW");
    static const auto extendedError =
        systemFunction<decltype(&CommDlgExtendedError)>(L"comdlg32.dll", "CommDlgExtendedError");
    // Preset so that every early return reports a failure rather than a cancel.
    failed = true;
    if (!getSaveFileName) return false;
    const AppState& s = appState();
    wchar_t file[MAX_PATH] = {};
    std::wstring name = fileNameOf(path);
    // Truncated to MAX_PATH - 1 characters; the zeroed buffer keeps the terminator.
    wcsncpy(file, name.c_str(), MAX_PATH - 1);
    std::wstring filter = tr("Zip 壓縮檔 (*.zip)");
    // The filter is a run of null-terminated strings in pairs, so the nulls are pushed into the
    // string itself.
    filter.push_back(L'\0');
    filter += L"*.zip";
    filter.push_back(L'\0');
    std::wstring title = tr("選擇診斷檔的儲存位置");
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = s.mainWindow;
    dialog.lpstrFilter = filter.c_str();  // the string's own terminator ends the list
    dialog.lpstrFile = file;
    dialog.nMaxFile = MAX_PATH;
    dialog.lpstrInitialDir = s.saveFolder.c_str();
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrDefExt = L"zip";
    // OFN_OVERWRITEPROMPT is what lets chooseSavePath treat a returned ".zip" path as already
    // confirmed; OFN_NOCHANGEDIR keeps the process's current directory.
    dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_OVERWRITEPROMPT;
    if (getSaveFileName(&dialog)) {
        failed = false;
        path = file;
        return true;
    }
    // CommDlgExtendedError returns 0 on a cancel, so only a real error sets failed; if the
    // function is missing, a false return reads as a cancel.
    failed = extendedError && extendedError() != 0;
    return false;
}

}  // namespace

std::wstring desktopDir() {
    PWSTR path = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path))) out = path;
    // Freed even when the call fails, as SHGetKnownFolderPath requires; freeing null does nothing.
    CoTaskMemFree(path);
    return out;
}

// --- diagnosis -----------------------------------------------------------------------------------

void setBusy(bool busy) {
    AppState& s = appState();
    // Null handles are skipped.
    for (HWND control : {s.startButton, s.saveButton, s.uploadButton})
        if (control) EnableWindow(control, !busy);
    for (HWND box : s.checkboxes) EnableWindow(box, !busy);
    // FALSE stops the marquee; the interval is passed either way.
    if (s.progressBar) SendMessageW(s.progressBar, PBM_SETMARQUEE, busy ? TRUE : FALSE, kMarqueeMs);
}

void startDiagnosis() {
    AppState& s = appState();
    // Drops the previous run's file, saved path and receipt, so that the save and upload buttons
    // cannot act on an earlier result.
    deleteTempDiag();
    s.savedFile.clear();
    s.currentReceipt.clear();
    s.tempDiagFile = tempDiagPath();

    auto job = std::make_unique<DiagJob>();
    job->window = s.mainWindow;
    job->path = s.tempDiagFile;
    // The options are read only when exactly three boxes exist, in the order accounts, serials,
    // dumps; otherwise exporter::Options keeps its defaults.
    if (s.checkboxes.size() == 3) {
        job->options.includeDumps = isChecked(s.checkboxes[2]);
        job->options.maskAccounts = isChecked(s.checkboxes[0]);
        job->options.maskSerials = isChecked(s.checkboxes[1]);
    }

    // The state is set before applyTexts and relayout, which build the window from it.
    s.diagnosisState = DIAG_RUNNING;
    updateLiveActivity();
    setBusy(true);
    applyTexts();
    s.statusText = tr("正在診斷，通常需要 20～60 秒，請保持視窗開啟。");
    s.statusIsSuccess = false;
    relayout();

    // On success the thread owns the job, so release keeps it from being freed here; on failure
    // the unique_ptr frees it.
    if (startWorker(exportWorker, job.get())) {
        job.release();
        return;
    }
    exporter::Result failed;
    // GetLastError is read right after the failed start, before other calls can overwrite it.
    failed.error = fromUtf8(winErrorText(GetLastError()));
    onDiagnosisDone(failed);
}

void onDiagnosisDone(const exporter::Result& result) {
    AppState& s = appState();
    // Clears any close refusal, so the window may be closed again.
    s.closeRefusal.clear();
    setBusy(false);
    if (result.ok) {
        s.diagnosisState = DIAG_READY;
        updateLiveActivity();
        applyTexts();
        // The size comes from the file on disk, not from the result.
        s.statusText = finishedText(formatFileSize(fileSizeOf(s.tempDiagFile)));
        if (result.dumpsCopied > 0) s.statusText += trN("（含 %d 個藍屏傾印檔）", result.dumpsCopied);
        s.statusText += tr("請選擇要存在電腦，還是直接上傳到夸諾電腦。");
        s.statusIsSuccess = true;
        relayout();
        // Focus goes to the upload button only when uploads are available.
        SetFocus(upload::Available() ? s.uploadButton : s.saveButton);
        return;
    }
    s.diagnosisState = DIAG_IDLE;
    updateLiveActivity();
    s.tempDiagFile.clear();
    applyTexts();
    s.statusText = tr("診斷失敗，請再試一次。");
    s.statusIsSuccess = false;
    relayout();
    messageBox(trf("收集診斷資料時發生錯誤：\n\n%s", {result.error}), MB_ICONERROR);
}

// --- saving --------------------------------------------------------------------------------------

std::wstring uniqueFilePath(const std::wstring& folder, const std::wstring& name) {
    // The last dot splits stem from extension: "a.b.zip" gives "a.b" and ".zip"; a name without a
    // dot gets the number appended at its end.
    size_t dot = name.find_last_of(L'.');
    std::wstring stem = dot == std::wstring::npos ? name : name.substr(0, dot);
    std::wstring extension = dot == std::wstring::npos ? L"" : name.substr(dot);
    std::wstring candidate = inFolder(folder, name);
    // Example: with "d.zip" and "d (2).zip" present, n = 2 tries "d (2).zip", which exists, and n
    // = 3 returns "d (3).zip".
    for (int n = 2; fileExists(candidate); ++n) {
        // Past the last numbered form there is no free name: the caller must not replace one.
        if (n > kLastNumberedName) return L"";
        candidate = inFolder(folder, stem + L" (" + std::to_wstring(n) + L")" + extension);
    }
    return candidate;
}

bool chooseSavePath(std::wstring& path, bool& replaceAsked) {
    const AppState& s = appState();
    replaceAsked = false;
    std::wstring name = exporter::DefaultFileName();
    path = uniqueFilePath(s.saveFolder, name);
    // Every numbered form is taken: the dialog starts at the plain name and asks before replacing it.
    if (path.empty()) path = inFolder(s.saveFolder, name);
    // In a development build, "-nodialog" keeps the preset path with replaceAsked false, so an
    // existing file is not replaced.
    if (fleet::IsDevBuild() && argIndex(L"-nodialog") >= 0) return true;

    // The dialog works on a copy, so a dialog failure returns true with path still at the preset
    // folder path.
    std::wstring chosen = path;
    bool failed = false;
    if (!askSavePath(chosen, failed)) {
        // A dialog that could not show leaves the file in the save folder; a cancel saves nothing.
        return failed;
    }
    // Only a ".zip" ending is taken as is, because the dialog's replace prompt covered that exact
    // path.
    if (endsWithIgnoringCase(chosen, L".zip")) {
        path = chosen;
        replaceAsked = true;
        return true;
    }
    // Any other name gets ".zip" appended, and since the dialog never asked about that name, a
    // free numbered form is chosen: "report.txt" becomes "report.txt.zip".
    size_t slash = chosen.find_last_of(L'\\');
    // The folder keeps its trailing backslash, so inFolder adds none.
    std::wstring folder = slash == std::wstring::npos ? L"" : chosen.substr(0, slash + 1);
    std::wstring withExtension = (slash == std::wstring::npos ? chosen : chosen.substr(slash + 1)) + L".zip";
    path = uniqueFilePath(folder, withExtension);
    if (path.empty()) path = inFolder(folder, withExtension);
    return true;
}

void onSave() {
    AppState& s = appState();
    // Once a file has been saved, the button only reveals it, so a second press does not copy
    // again.
    if (!s.savedFile.empty()) {
        showInExplorer(s.savedFile);
        return;
    }
    std::wstring path;
    bool replaceAsked = false;
    // A false return means a cancel; nothing has been marked busy yet.
    if (!chooseSavePath(path, replaceAsked)) return;
    auto job = std::make_unique<SaveJob>();
    job->window = s.mainWindow;
    job->source = s.tempDiagFile;
    job->target = path;
    job->replaceAsked = replaceAsked;
    s.saving = true;
    setBusy(true);
    relayout();
    if (startWorker(saveWorker, job.get())) {
        job.release();
        return;
    }
    // A failed thread start goes through the same handler, with the chosen path.
    SaveDone failed;
    failed.path = path;
    onSaveDone(failed);
}

void onSaveDone(const SaveDone& done) {
    AppState& s = appState();
    s.saving = false;
    s.closeRefusal.clear();
    setBusy(false);
    // On failure the temporary file and state stay, so the user can press save again.
    if (!done.ok) {
        relayout();
        messageBox(trf("無法建立檔案：%s", {done.path}), MB_ICONERROR);
        return;
    }
    const std::wstring& path = done.path;
    // Recorded so that the next press of save only shows the file.
    s.savedFile = path;
    applyTexts();
    s.statusText = savedStatusText(path);
    s.statusIsSuccess = true;
    relayout();
    showInExplorer(path);
}

uint64_t fileSizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    // The high and low 32-bit halves are joined: high 1 and low 0 give 4294967296.
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::wstring formatFileSize(uint64_t bytes) {
    wchar_t text[64];
    // 1048576 is 1 MiB. Example: 1500 bytes gives (1500 + 1023) / 1024 = 2 KB, 0 gives 0 KB, and
    // 3565158 bytes gives 3.4 MB.
    if (bytes < 1048576)
        std::swprintf(text, 64, L"%llu KB", static_cast<unsigned long long>((bytes + 1023) / 1024));
    else
        std::swprintf(text, 64, L"%.1f MB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

void showInExplorer(const std::wstring& path) {
    wchar_t windows[MAX_PATH + 1] = {};
    UINT n = GetWindowsDirectoryW(windows, MAX_PATH + 1);
    // 0 means the call failed, and a value above MAX_PATH means the directory did not fit; either
    // way nothing is opened.
    if (n == 0 || n > MAX_PATH) return;
    // A full program path, so CreateProcessW does not search for explorer.exe.
    std::wstring program = std::wstring(windows, n) + L"\\explorer.exe";
    // Both paths are quoted so that spaces survive, as in /select,"C:\Out\x.zip".
    std::wstring commandLine = L"\"" + program + L"\" /select,\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so data() passes a mutable buffer.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return;
    // The handles are closed at once; Explorer runs on independently.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// --- uploading -----------------------------------------------------------------------------------

void onUploadButton() {
    AppState& s = appState();
    // After a successful upload the same button copies the receipt code instead of uploading
    // again; a failed copy shows nothing.
    if (!s.currentReceipt.empty()) {
        if (!copyToClipboard(s.mainWindow, fromUtf8(s.currentReceipt))) return;
        s.statusText = tr("✓ 已複製回執碼。");
        s.statusIsSuccess = true;
        relayout();
        return;
    }
    if (!upload::Available()) {
        messageBox(tr("上傳到夸諾的功能還沒開放。\n\n請先按「存在電腦」，再用 LINE 或 Email 把檔案傳給夸諾電腦。"),
                   MB_ICONINFORMATION);
        return;
    }
    // The size on disk is compared strictly, so a file of exactly kUploadLimit bytes may still be
    // uploaded.
    if (fileSizeOf(s.tempDiagFile) > kUploadLimit) {
        messageBox(tr("診斷檔太大，不能上傳。\n\n請改按「存在電腦」，再用雲端硬碟傳給夸諾電腦。"), MB_ICONINFORMATION);
        return;
    }
    // Only an explicit Yes continues.
    if (messageBox(tr("診斷檔含系統紀錄與當機記憶體片段，已加密，僅夸諾電腦可讀取。\n\n要上傳到夸諾電腦嗎？"),
                   MB_ICONQUESTION | MB_YESNO) != IDYES)
        return;

    // Busy state and status are set before the worker starts, as in startDiagnosis.
    s.uploading = true;
    setBusy(true);
    applyTexts();
    s.statusText = tr("正在上傳到夸諾電腦…");
    s.statusIsSuccess = false;
    relayout();
    auto job = std::make_unique<UploadJob>();
    job->window = s.mainWindow;
    job->path = s.tempDiagFile;
    if (startWorker(uploadWorker, job.get())) {
        job.release();
        return;
    }
    upload::Result failed;
    failed.message = fromUtf8(winErrorText(GetLastError()));
    onUploadDone(failed);
}

void onUploadDone(const upload::Result& result) {
    AppState& s = appState();
    s.uploading = false;
    s.closeRefusal.clear();
    setBusy(false);
    if (result.ok) {
        // The stored receipt makes the next press of the upload button copy it.
        s.currentReceipt = result.receiptCode;
        applyTexts();
        s.statusText = tr("✓ 上傳完成。客服會用這組代碼找到您的診斷檔。");
        s.statusIsSuccess = true;
        relayout();
        return;
    }
    if (s.tempDiagFile.empty() || !fileExists(s.tempDiagFile)) {
        // The file went behind the window's back: only a new diagnosis can make another.
        s.tempDiagFile.clear();
        s.savedFile.clear();
        s.diagnosisState = DIAG_IDLE;
        updateLiveActivity();
    }
    // When the file still exists it is kept, so the user can save it instead.
    applyTexts();
    s.statusText = tr("上傳失敗。");
    s.statusIsSuccess = false;
    relayout();
    messageBox(trf("上傳失敗：%s", {result.message}) + tr("\n\n請改按「存在電腦」，再用 LINE 或 Email 把檔案傳給夸諾電腦。"),
               MB_ICONWARNING);
}

// --- demonstration -------------------------------------------------------------------------------

void applyDemoState(const std::wstring& word) {
    AppState& s = appState();
    // Any word other than "running" shows a finished diagnosis; "saved" and "uploaded" go further,
    // and anything else gets the ready prompt.
    if (word == L"running") {
        s.diagnosisState = DIAG_RUNNING;
        updateLiveActivity();
        setBusy(true);
        s.statusText = tr("正在診斷，通常需要 20～60 秒，請保持視窗開啟。");
        s.statusIsSuccess = false;
    } else {
        // tempDiagFile is left as it is; only the state and texts change.
        s.diagnosisState = DIAG_READY;
        s.statusText = finishedText(L"3.4 MB");
        s.statusIsSuccess = true;
        if (word == L"saved") {
            s.savedFile = inFolder(s.saveFolder, exporter::DefaultFileName());
            s.statusText = savedStatusText(s.savedFile);
        } else if (word == L"uploaded") {
            std::string code = "QN-7K3M-9Q2C";
            // The receipt is the fixed code plus "-" and the character that
            // components::checkCharacter derives from it.
            s.currentReceipt = code + "-" + components::checkCharacter(code);
            s.statusText = tr("✓ 上傳完成。客服會用這組代碼找到您的診斷檔。");
        } else {
            s.statusText += tr("請選擇要存在電腦，還是直接上傳到夸諾電腦。");
        }
    }
    applyTexts();
    relayout();
}

void holdSaveForTest() {
    std::wstring name = devArgValue(L"-holdsave");
    if (name.empty()) return;
    // Manual-reset events, created or opened by name, so a test that made them first shares the
    // same objects.
    Handle release(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
    Handle held(CreateEventW(nullptr, TRUE, FALSE, (name + L"-held").c_str()));
    if (!release || !held) return;
    // Set before waiting, so the test knows the copy is paused.
    SetEvent(held.get());
    // The bound only ends a test that never lets go.
    WaitForSingleObject(release.get(), 600000);
}

// --- the temporary file ----------------------------------------------------------------------------

void deleteTempDiag() {
    AppState& s = appState();
    // The path is cleared whether or not the delete succeeds, so a later call does nothing.
    if (!s.tempDiagFile.empty()) DeleteFileW(s.tempDiagFile.c_str());
    s.tempDiagFile.clear();
}
