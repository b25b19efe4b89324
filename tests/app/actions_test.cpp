// The diagnosis, save and upload actions in this process: file sizes as the status line shows them,
// free save names, the upload size limit, workers that cannot start, and the reason a refused close
// gives.
#include <string>
#include <vector>

#include "app/actions.h"
#include "app/layout.h"
#include "app/texts.h"
#include "app/update.h"
#include "diagfile/exporter.h"
#include "net/upload.h"
#include "tests/app/window_support.h"

using namespace windowtest;

namespace {

// One message box that the code under test asked for, recorded instead of shown, so tests can
// check its text, caption and icon or button flags.
struct Box {
    std::wstring text;
    std::wstring caption;
    UINT flags = 0;
};
// Globals that outlive each test; SetUp clears boxes and sets boxAnswer back to IDYES.
std::vector<Box> boxes;
int boxAnswer = IDYES;

// Installed as the message-box seam: it shows nothing and returns boxAnswer, so a test picks the
// user's reply, for example IDNO to decline an upload.
int recordBox(HWND, const std::wstring& text, const std::wstring& caption, UINT flags) {
    boxes.push_back(Box{text, caption, flags});
    return boxAnswer;
}

// Threads start until the test refuses them (the window's scan must still start).
bool refuseWorkers = false;
// Installed as the thread-start seam. When refused, it sets ERROR_NOT_ENOUGH_MEMORY as the last
// error, which the tests expect to see in the error box through winErrorText. Otherwise it starts
// a real thread and drops the handle, so the thread runs detached.
bool startOrRefuse(LPTHREAD_START_ROUTINE body, void* job) {
    if (refuseWorkers) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    HANDLE thread = CreateThread(nullptr, 0, body, job, 0, nullptr);
    if (!thread) return false;
    CloseHandle(thread);
    return true;
}

// Creates or truncates the file and sets its length by moving the pointer to size and calling
// SetEndOfFile, so even a 5,000,000,000-byte file needs no data written. The ASSERT_NE only
// returns from touch, not from the calling test.
void touch(const std::wstring& path, uint64_t size = 1) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << toUtf8(path);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    CloseHandle(file);
}

// Reads at most 255 characters; longer control text is cut.
std::wstring textOf(HWND control) {
    wchar_t text[256] = {};
    GetWindowTextW(control, text, 256);
    return text;
}

class ActionsTest : public WindowTest {
protected:
    // Resets the shared globals before each test and routes message boxes and worker threads
    // through the recording and refusing fakes.
    void SetUp() override {
        WindowTest::SetUp();
        boxes.clear();
        boxAnswer = IDYES;
        refuseWorkers = false;
        windowseams::SetMessageBox(recordBox);
        windowseams::SetThreadStarter(startOrRefuse);
    }
    void TearDown() override {
        deleteTempDiag();
        WindowTest::TearDown();
    }
    // Sends WM_COMMAND synchronously, so the command's handler has finished when press returns.
    void press(int id) { SendMessageW(window_, WM_COMMAND, id, 0); }
    static bool enabled(HWND control) { return IsWindowEnabled(control) != FALSE; }
};

}  // namespace

// Below 1,048,576 bytes the size is whole kilobytes rounded up: 1025 gives 2 KB and 1,048,575
// gives 1024 KB. From 1,048,576 bytes it is mebibytes with one decimal: 3,565,158 / 1,048,576 ≈
// 3.39999 shows as 3.4 MB, and 99,614,720 is exactly 95 × 1,048,576.
TEST(FileSize, KilobytesRoundUpBelowOneMebibyteThenTenthsOfMegabytes) {
    const std::pair<uint64_t, const wchar_t*> cases[] = {
        {0, L"0 KB"},           {1, L"1 KB"},           {1024, L"1 KB"},           {1025, L"2 KB"},
        {1048575, L"1024 KB"},  {1048576, L"1.0 MB"},   {3565158, L"3.4 MB"},      {99614720, L"95.0 MB"},
        {10737418240ull, L"10240.0 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(formatFileSize(bytes), text) << bytes;
}

TEST(FileSize, OfAFileAndOfNothing) {
    std::wstring dir = testpaths::scratchDir(L"size");
    // A size above 32 bits checks that fileSizeOf keeps the full 64-bit length; a missing file
    // reads as 0.
    touch(dir + L"\\big.bin", 5000000000ull);
    EXPECT_EQ(fileSizeOf(dir + L"\\big.bin"), 5000000000ull);
    EXPECT_EQ(fileSizeOf(dir + L"\\missing.bin"), 0u);
}

TEST(UniqueFilePath, NumbersTheStemUpTo99ThenGivesNothing) {
    std::wstring dir = testpaths::scratchDir(L"unique");
    const std::wstring name = L"夸諾診斷-PC-20260101-0930.zip";
    // A free name comes back unchanged, and a folder with a trailing backslash does not get a
    // second separator.
    EXPECT_EQ(uniqueFilePath(dir, name), dir + L"\\" + name);
    EXPECT_EQ(uniqueFilePath(dir + L"\\", name), dir + L"\\" + name);
    touch(dir + L"\\" + name);
    touch(dir + L"\\夸諾診斷-PC-20260101-0930 (2).zip");
    // With the plain name and "(2)" both taken, the first free form is "(3)".
    EXPECT_EQ(uniqueFilePath(dir, name), dir + L"\\夸諾診斷-PC-20260101-0930 (3).zip");
    EXPECT_EQ(uniqueFilePath(dir + L"\\", name), dir + L"\\夸諾診斷-PC-20260101-0930 (3).zip");

    // The stem ends at the last dot; a name without one has no extension.
    touch(dir + L"\\a.b.zip");
    EXPECT_EQ(uniqueFilePath(dir, L"a.b.zip"), dir + L"\\a.b (2).zip");
    touch(dir + L"\\report");
    EXPECT_EQ(uniqueFilePath(dir, L"report"), dir + L"\\report (2)");

    // An empty folder names the current folder.
    wchar_t previous[MAX_PATH];
    // With an empty folder the result is the bare name, resolved against the current directory, so
    // the test switches there and restores the previous directory afterwards.
    GetCurrentDirectoryW(MAX_PATH, previous);
    SetCurrentDirectoryW(dir.c_str());
    EXPECT_EQ(uniqueFilePath(L"", L"report"), L"report (2)");
    EXPECT_EQ(uniqueFilePath(L"", L"new.zip"), L"new.zip");
    SetCurrentDirectoryW(previous);

    // Every form taken: nothing, never a name that would replace one.
    touch(dir + L"\\x.zip");
    // Forms "(2)" to "(98)" taken leaves "(99)"; once that is taken too, the result is empty
    // rather than "(100)" or an existing name.
    for (int n = 2; n <= 98; ++n) touch(dir + L"\\x (" + std::to_wstring(n) + L").zip");
    EXPECT_EQ(uniqueFilePath(dir, L"x.zip"), dir + L"\\x (99).zip");
    touch(dir + L"\\x (99).zip");
    EXPECT_EQ(uniqueFilePath(dir, L"x.zip"), L"");
    EXPECT_EQ(uniqueFilePath(dir + L"\\", L"x.zip"), L"");
}

// A refused export worker leaves the window idle and closable. There is no temp file, a failure
// status, and the start button is enabled with its usual label. Exactly one error box appears,
// with the Windows error text.
TEST_F(ActionsTest, ExportThatCannotStartEndsIdleWithItsReason) {
    ASSERT_TRUE(open());
    AppState& s = appState();
    refuseWorkers = true;
    press(IDC_START);
    EXPECT_EQ(s.diagnosisState, DIAG_IDLE);
    EXPECT_TRUE(s.tempDiagFile.empty());
    EXPECT_EQ(s.statusText, L"診斷失敗，請再試一次。");
    EXPECT_FALSE(s.statusIsSuccess);
    EXPECT_TRUE(enabled(s.startButton));
    EXPECT_EQ(textOf(s.startButton), L"開始診斷");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"收集診斷資料時發生錯誤：\n\n" + fromUtf8(winErrorText(ERROR_NOT_ENOUGH_MEMORY)));
    EXPECT_EQ(boxes[0].caption, L"夸諾醫生 Dr.Quarno");
    EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_ICONERROR));
    // Closing is no longer refused.
    SendMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window_));
}

TEST_F(ActionsTest, UploadThatCannotStartKeepsTheFileReady) {
    ASSERT_TRUE(upload::SetDevUrl(L"http://127.0.0.1:9/api"));
    ASSERT_TRUE(open());
    AppState& s = appState();
    std::wstring dir = testpaths::scratchDir(L"upload");
    s.tempDiagFile = dir + L"\\ready.qnd";
    // 4096 bytes is under the size limit, so the first box is the upload confirmation, answered
    // IDYES, and the second is the failure warning.
    touch(s.tempDiagFile, 4096);
    s.diagnosisState = DIAG_READY;
    relayout();
    refuseWorkers = true;
    press(IDC_UPLOAD);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_ICONQUESTION | MB_YESNO));
    EXPECT_EQ(boxes[1].text, L"上傳失敗：" + fromUtf8(winErrorText(ERROR_NOT_ENOUGH_MEMORY)) +
                                 L"\n\n請改按「存在電腦」，再用 LINE 或 Email 把檔案傳給夸諾電腦。");
    EXPECT_EQ(boxes[1].flags, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_FALSE(s.uploading);
    EXPECT_EQ(s.diagnosisState, DIAG_READY);
    EXPECT_EQ(s.statusText, L"上傳失敗。");
    EXPECT_TRUE(enabled(s.uploadButton));
    EXPECT_TRUE(enabled(s.saveButton));
    // The diagnosis file stays on disk and Save stays enabled, so the user can still save it
    // instead.
    EXPECT_TRUE(testpaths::exists(s.tempDiagFile));
}

// The limit is 99,614,720 bytes, that is 95 × 1,048,576. Exactly that size still asks for
// confirmation, which IDNO declines. One byte more shows only the too-large information box.
// Neither case starts an upload or writes a status.
TEST_F(ActionsTest, UploadSizeLimitIs95MebibytesInclusive) {
    ASSERT_TRUE(upload::SetDevUrl(L"http://127.0.0.1:9/api"));
    ASSERT_TRUE(open());
    AppState& s = appState();
    std::wstring dir = testpaths::scratchDir(L"limit");
    s.diagnosisState = DIAG_READY;
    boxAnswer = IDNO;
    const std::pair<uint64_t, UINT> cases[] = {{99614720, MB_ICONQUESTION | MB_YESNO}, {99614721, MB_ICONINFORMATION}};
    for (const auto& [size, flags] : cases) {
        boxes.clear();
        s.tempDiagFile = dir + L"\\f" + std::to_wstring(size) + L".qnd";
        touch(s.tempDiagFile, size);
        press(IDC_UPLOAD);
        ASSERT_EQ(boxes.size(), 1u) << size;
        EXPECT_EQ(boxes[0].flags, flags) << size;
        if (flags == MB_ICONINFORMATION) {
            EXPECT_EQ(boxes[0].text, L"診斷檔太大，不能上傳。\n\n請改按「存在電腦」，再用雲端硬碟傳給夸諾電腦。");
        }
        // Declined or refused: nothing changes.
        EXPECT_FALSE(s.uploading);
        EXPECT_EQ(s.diagnosisState, DIAG_READY);
        EXPECT_TRUE(s.statusText.empty());
    }
    s.tempDiagFile.clear();
}

TEST_F(ActionsTest, ARefusedCloseSaysWhyInTheStatusLineUntilTheJobEnds) {
    ASSERT_TRUE(open());
    AppState& s = appState();
    s.statusText = L"before";
    struct Case {
        const char* job;
        void (*start)(AppState&);
        void (*end)();
        // Indexed by the number passed to setLanguage: 0 Chinese, 1 English, 2 Japanese.
        const wchar_t* reason[3];  // Chinese, English, Japanese
    };
    const Case cases[] = {
        {"diagnosis", [](AppState& a) { a.diagnosisState = DIAG_RUNNING; },
         [] { onDiagnosisDone(exporter::Result{}); },
         {L"正在診斷，完成後才能關閉視窗。", L"The diagnosis is still running: the window can close once it has finished.",
          L"診断中です。終わるとウィンドウを閉じられます。"}},
        {"upload", [](AppState& a) { a.uploading = true; }, [] { onUploadDone(upload::Result{}); },
         {L"正在上傳，完成後才能關閉視窗。", L"The upload is still running: the window can close once it has finished.",
          L"アップロード中です。終わるとウィンドウを閉じられます。"}},
        {"save", [](AppState& a) { a.saving = true; }, [] { onSaveDone(SaveDone{}); },
         {L"正在存檔，完成後才能關閉視窗。", L"The file is still being saved: the window can close once it has been saved.",
          L"ファイルを保存中です。終わるとウィンドウを閉じられます。"}},
        {"update download", [](AppState& a) { a.updateState = UPD_DOWNLOADING; },
         [] { onUpdateApplied(UpdDone{}); },
         {L"正在下載更新，完成後才能關閉視窗。", L"The update is still downloading: the window can close once it has finished.",
          L"更新をダウンロード中です。終わるとウィンドウを閉じられます。"}},
    };
    for (int language = 0; language < 3; ++language) {
        setLanguage(language, false);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.job) + " in language " + std::to_string(language));
            c.start(s);
            // Kept to check that, once the update download ends, the status line shows again what
            // it showed before the refusal.
            const std::wstring before = statusLineText();
            SendMessageW(window_, WM_CLOSE, 0, 0);
            ASSERT_TRUE(IsWindow(window_));
            EXPECT_EQ(statusLineText(), c.reason[language]);
            // One line, not added to again by a second click.
            SendMessageW(window_, WM_CLOSE, 0, 0);
            EXPECT_EQ(statusLineText(), c.reason[language]);
            // Ends the job through its completion handler with a default-constructed result, which
            // must clear closeRefusal and replace the reason.
            c.end();
            EXPECT_NE(statusLineText(), c.reason[language]);
            EXPECT_TRUE(s.closeRefusal.empty());
            if (std::string(c.job) == "update download") EXPECT_EQ(statusLineText(), before);
            // The completion handlers may change the state and status text, so both are reset
            // before the next case.
            s.diagnosisState = DIAG_READY;
            s.statusText = L"before";
        }
    }
    // The receipt's caption stands in the status line's place: the reason takes it meanwhile.
    s.currentReceipt = "QN-7K3M-9Q2C-G";
    s.updateState = UPD_DOWNLOADING;
    SendMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_EQ(receiptCaption(), L"更新をダウンロード中です。終わるとウィンドウを閉じられます。");
    s.updateState = UPD_IDLE;
    // Clears the running job and the stored refusal so that the final close goes through.
    s.closeRefusal.clear();
    setLanguage(0, false);
    // Nothing runs: the window closes.
    SendMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window_));
}
