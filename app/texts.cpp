/*
 * Builds the main window's user-visible strings from the shared app state, each passed through the
 * translation layer so the current language applies. Every function except applyTexts only reads
 * the state and returns a string, where an empty string means nothing to show. applyTexts is the
 * one that writes: it pushes the title, tab, button and checkbox texts to the controls and decides
 * which push button is the default. It is called again after a language change, because the
 * controls keep whatever text was last set on them.
 */
#include "app/texts.h"

#include "app/state.h"
#include "build_settings.h"
#include "foundation/lang.h"
#include "foundation/text.h"
#include "net/fleet.h"
#include "net/upload.h"

// --- action area ---------------------------------------------------------------------------------

std::wstring mainButtonText() { return appState().diagnosisState == DIAG_RUNNING ? tr("診斷中…") : tr("開始診斷"); }

// The save button changes role once a file exists: an empty savedFile means nothing has been saved
// yet, otherwise the button offers to open the file's location.
std::wstring saveButtonText() { return appState().savedFile.empty() ? tr("存在電腦") : tr("開啟檔案位置"); }

std::wstring uploadButtonText() {
    const AppState& s = appState();
    // The order matters: while an upload runs, the busy text shows even if a receipt from an
    // earlier upload is still set.
    if (s.uploading) return tr("上傳中…");
    if (!s.currentReceipt.empty()) return tr("複製回執碼");
    return tr("上傳到夸諾");
}

std::wstring statusLineText() {
    const AppState& s = appState();
    // A refused close takes the status line first, then any status text. Only an idle window with
    // neither shows the start hint; every other state shows an empty line.
    if (!s.closeRefusal.empty()) return s.closeRefusal;
    if (!s.statusText.empty()) return s.statusText;
    return s.diagnosisState == DIAG_IDLE ? tr("按「開始診斷」產生診斷檔。") : L"";
}

std::wstring receiptCaption() {
    if (!appState().closeRefusal.empty()) return appState().closeRefusal;
    std::wstring copied = tr("✓ 已複製回執碼。");
    // The match works only if statusText was set by the same tr call in the same language. Any
    // other status falls back to the upload-done instruction.
    return appState().statusText == copied ? copied : tr("上傳完成，請把這組代碼告訴客服");
}

std::wstring crashNoticeText() {
    if (!appState().showCrashNotice) return L"";
    return tr("上次執行時程式意外關閉了。錯誤紀錄已經保存，這次的診斷檔會自動附上，照常存檔或上傳就好。");
}

std::wstring closeRefusalReason() {
    const AppState& s = appState();
    // Reasons are tried in the order diagnosis, upload, save. When closeRefused holds but none of
    // those three applies, the remaining reason given is the update download.
    if (!closeRefused()) return L"";
    if (s.diagnosisState == DIAG_RUNNING) return tr("正在診斷，完成後才能關閉視窗。");
    if (s.uploading) return tr("正在上傳，完成後才能關閉視窗。");
    if (s.saving) return tr("正在存檔，完成後才能關閉視窗。");
    return tr("正在下載更新，完成後才能關閉視窗。");
}

// --- update link -----------------------------------------------------------------------------------

std::wstring updateLinkText(bool& clickable) {
    const AppState& s = appState();
    clickable = false;
    switch (s.updateState) {
    case UPD_CHECKING: return tr("檢查中…");
    case UPD_AVAILABLE: clickable = true; return tr("更新並重新啟動");
    case UPD_APPLYING: return tr("更新中…");
    case UPD_DOWNLOADING: return tr("下載中…");
    // When the restart is deferred, UPD_DONE gives an empty text, which means no link; otherwise
    // it announces the restart.
    case UPD_DONE: return s.updateDeferred ? L"" : tr("重新啟動中…");
    // Every state not listed above, including idle, up to date and failed, lets the user start a
    // new check.
    default: clickable = true; return tr("檢查更新");
    }
}

std::wstring updateStatusText() {
    const AppState& s = appState();
    const std::wstring offered = fromUtf8(s.updateOffer.version);
    switch (s.updateState) {
    case UPD_CHECKING: return tr("正在檢查更新…");
    // updateQuiet is set after a background up-to-date result, so the version message appears only
    // for a check the user asked for.
    case UPD_UP_TO_DATE: return s.updateQuiet ? L"" : trf("已是最新版本（%s）。", {build::kVersionW});
    case UPD_AVAILABLE:
        return s.updateOffer.mandatory
                   ? trf("有必要的更新 %s（目前 %s）。按下按鈕即下載並重新啟動。", {offered, build::kVersionW})
                   : trf("有新版本 %s（目前 %s）。按下按鈕即下載並重新啟動。", {offered, build::kVersionW});
    case UPD_APPLYING: return tr("正在確認最新版本…");
    case UPD_DOWNLOADING:
        // updateProgress is the last percent posted by the download worker.
        return trf("下載中… %d%%（簽章驗證通過後才會安裝）", {std::to_wstring(s.updateProgress)});
    case UPD_DONE: return trf("已更新到 %s，重新啟動後生效。", {offered});
    case UPD_FAILED: return trf("更新失敗：%s", {s.updateError});
    default: return L"";
    }
}

// --- notices and footer ----------------------------------------------------------------------------

std::wstring devNoticeText() {
    if (!fleet::IsDevBuild()) return L"";
    return tr("開發版：感測器為免驅動來源，含筆電 OEM／技嘉、HWiNFO；上傳、使用回報與線上更新依建置設定，供測試站驗收，尚未正式發佈。");
}

std::wstring footerNoteText() { return tr("診斷檔含系統紀錄，已加密，僅夸諾電腦可讀取"); }

// --- controls --------------------------------------------------------------------------------------

void applyTexts() {
    AppState& s = appState();
    if (!s.mainWindow) return;
    SetWindowTextW(s.mainWindow, appTitle().c_str());
    SetWindowTextW(s.healthTab, tr("健康").c_str());
    SetWindowTextW(s.specsTab, tr("電腦規格").c_str());
    SetWindowTextW(s.startButton, mainButtonText().c_str());
    SetWindowTextW(s.saveButton, saveButtonText().c_str());
    SetWindowTextW(s.uploadButton, uploadButtonText().c_str());
    // Both buttons are set in each call, so the default style moves between upload and save
    // together: upload takes it whenever uploading is available.
    bool uploadFirst = upload::Available();
    SendMessageW(s.uploadButton, BM_SETSTYLE, uploadFirst ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
    SendMessageW(s.saveButton, BM_SETSTYLE, uploadFirst ? BS_PUSHBUTTON : BS_DEFPUSHBUTTON, TRUE);
    const std::wstring labels[] = {tr("使用者識別去識別化（PII 遮蔽）"), tr("硬體識別碼去識別化（S/N 遮蔽）"),
                                   tr("附加核心記憶體傾印（Minidump）")};
    // The checkboxes exist only when the options argument is given, so the list may be empty; the
    // bound of 3 keeps the index inside labels.
    for (size_t i = 0; i < s.checkboxes.size() && i < 3; ++i) SetWindowTextW(s.checkboxes[i], labels[i].c_str());
}
