// The update link's state machine on the window's state without a window: clicks, check results,
// applied updates, the texts of each state, and the restart's command line. Threads, message boxes,
// the telemetry switch and the development-build test go through seams; a WM_CLOSE "posted to the
// window" arrives in this thread's queue, since the state holds no window.
#include "app/update.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/state.h"
#include "app/texts.h"
#include "foundation/lang.h"
#include "foundation/text.h"
#include "support/cmdline.h"

namespace {

// Every thread body the code asks to start is recorded. threadsStart decides whether recordThread
// reports success; no thread is run.
std::vector<LPTHREAD_START_ROUTINE> started;
bool threadsStart = true;
bool recordThread(LPTHREAD_START_ROUTINE body, void*) {
    started.push_back(body);
    return threadsStart;
}

struct Box {
    std::wstring text, caption;
    UINT flags;
};
std::vector<Box> boxes;
// Records each message box and answers IDOK, as if the user had pressed OK.
int recordBox(HWND, const std::wstring& text, const std::wstring& caption, UINT flags) {
    boxes.push_back({text, caption, flags});
    return IDOK;
}

// Both switches are read through the update seams. Fixture SetUp sets telemetry on and the
// development build off.
bool telemetryOn = true;
bool telemetrySwitch() { return telemetryOn; }
bool devBuildFlag = false;
bool devBuildSwitch() { return devBuildFlag; }

std::wstring w(const char* utf8) { return fromUtf8(utf8); }

// A reply that was sent and carries a version verdict but no offer.
fleet::PingResult upToDate() {
    fleet::PingResult r;
    r.sent = r.updateKnown = true;
    return r;
}

// An up-to-date reply with an offer of the given version added. The other offer fields hold fixed
// values.
fleet::PingResult offerOf(const char* version, bool mandatory = false) {
    fleet::PingResult r = upToDate();
    r.updateOffered = true;
    r.offer = {version, "http://127.0.0.1/u.exe", std::string(64, 'a'), "c2ln", mandatory};
    return r;
}

// Sent but without a version verdict. A user check turns this into the "no version information"
// error.
fleet::PingResult noVerdict() {
    fleet::PingResult r;
    r.sent = true;
    return r;
}

// Not sent. A user check prefixes the note to its cannot-connect error.
fleet::PingResult notSent() {
    fleet::PingResult r;
    r.note = L"telemetry: server returned 503";
    return r;
}

// The verdict is passed through as given. The cases use 2 with ok or an error, 1 for up to date
// and 0 for nothing applied. Only ok results get the 1.2.0 offer and an exe path.
UpdDone applied(bool ok, const char* error, int verdict) {
    UpdDone done;
    done.ok = ok;
    done.verdict = verdict;
    done.error = w(error);
    if (ok) {
        done.offer = offerOf("1.2.0").offer;
        done.exePath = L"C:\\apps\\RoZaruzeClient.exe";
    }
    return done;
}

// Takes every WM_CLOSE from this thread's queue; true when there was one.
bool closePosted() {
    // The HWND value -1 makes PeekMessageW take only messages posted to the thread with no window.
    // Those are the closes the update code posts while the state holds no window.
    MSG msg;
    bool any = false;
    while (PeekMessageW(&msg, reinterpret_cast<HWND>(-1), WM_CLOSE, WM_CLOSE, PM_REMOVE)) any = true;
    return any;
}

class UpdateState : public ::testing::Test {
protected:
    // Also called once per case by the table tests, so every case starts from a fresh state, fresh
    // seams, Chinese texts and an empty queue.
    void SetUp() override {
        appState() = AppState{};
        started.clear();
        boxes.clear();
        threadsStart = true;
        telemetryOn = true;
        devBuildFlag = false;
        windowseams::Reset();
        windowseams::SetThreadStarter(recordThread);
        windowseams::SetMessageBox(recordBox);
        updateseams::SetTelemetryEnabled(telemetrySwitch);
        updateseams::SetDevBuild(devBuildSwitch);
        setLanguage(0, false);
        closePosted();
    }
    void TearDown() override {
        windowseams::Reset();
        updateseams::Reset();
        // Sets the opt-out variable again, because one test removes it and later tests expect
        // telemetry to be off.
        SetEnvironmentVariableW(L"ROZARUZE_NO_TELEMETRY", L"1");
    }

    AppState& s = appState();
};

}  // namespace

TEST_F(UpdateState, TransitionTable) {
    using Event = void (*)();
    const Event click = [] { onUpdateButton(); };
    // Turns telemetry off before clicking, so the click fails before any thread starts.
    const Event clickOff = [] {
        telemetryOn = false;
        onUpdateButton();
    };
    // The second argument of onUpdateCheckDone marks a user's check (true) or a background check
    // (false).
    const Event userUpToDate = [] { onUpdateCheckDone(upToDate(), true); };
    const Event userOffer = [] { onUpdateCheckDone(offerOf("1.2.0"), true); };
    const Event userNoVerdict = [] { onUpdateCheckDone(noVerdict(), true); };
    const Event userNotSent = [] { onUpdateCheckDone(notSent(), true); };
    const Event backUpToDate = [] { onUpdateCheckDone(upToDate(), false); };
    const Event backOffer = [] { onUpdateCheckDone(offerOf("1.2.0"), false); };
    const Event backNoVerdict = [] { onUpdateCheckDone(noVerdict(), false); };
    const Event backNotSent = [] { onUpdateCheckDone(notSent(), false); };
    const Event appliedError = [] { onUpdateApplied(applied(false, "下載連結已過期，請再按一次〈檢查更新〉。", 2)); };
    const Event appliedCurrent = [] { onUpdateApplied(applied(false, "", 1)); };
    const Event appliedNothing = [] { onUpdateApplied(applied(false, "", 0)); };
    const Event appliedOk = [] { onUpdateApplied(applied(true, "", 2)); };

    // from lists raw state values. to is the expected state, or -1 for unchanged. quiet is the
    // expected updateQuiet. error is the expected updateError, where "old" means left untouched.
    struct Case {
        std::vector<int> from;
        Event event;
        int to;  // -1: unchanged
        bool quiet;
        const char* error;
    };
    const std::vector<Case> cases = {
        {{0, 2, 7}, click, UPD_CHECKING, false, ""},
        {{3}, click, UPD_APPLYING, false, ""},
        {{1, 4, 5, 6}, click, -1, false, "old"},
        {{0, 2, 3, 7}, clickOff, UPD_FAILED, false, "更新服務沒有啟動，請重新開啟程式再試一次。"},
        {{1, 4, 5, 6}, clickOff, -1, false, "old"},
        {{1}, userUpToDate, UPD_UP_TO_DATE, false, ""},
        {{1}, userOffer, UPD_AVAILABLE, false, ""},
        {{1}, userNoVerdict, UPD_FAILED, false, "更新伺服器沒有提供版本資訊。"},
        {{1}, userNotSent, UPD_FAILED, false, "無法連線更新伺服器：telemetry: server returned 503"},
        {{0, 2, 3, 4, 5, 6, 7}, userOffer, -1, false, "old"},  // a user's answer counts only while checking
        {{0, 2, 3, 7}, backUpToDate, UPD_UP_TO_DATE, true, ""},
        {{0, 2, 3, 7}, backOffer, UPD_AVAILABLE, false, ""},
        {{1, 4, 5, 6}, backOffer, -1, false, "old"},
        {{1, 4, 5, 6}, backUpToDate, -1, false, "old"},
        {{0, 2, 3, 7}, backNoVerdict, -1, false, "old"},
        {{0, 2, 3, 7}, backNotSent, -1, false, "old"},
        {{4, 5}, appliedOk, UPD_DONE, false, ""},
        {{4, 5}, appliedError, UPD_FAILED, false, "下載連結已過期，請再按一次〈檢查更新〉。"},
        {{4, 5}, appliedCurrent, UPD_UP_TO_DATE, false, ""},
        {{4, 5}, appliedNothing, UPD_IDLE, false, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        for (int from : cases[i].from) {
            SetUp();
            s.updateState = from;
            // Seeding "old" proves which events leave the error text alone.
            s.updateError = L"old";
            s.updateQuiet = false;
            cases[i].event();
            const int expected = cases[i].to < 0 ? from : cases[i].to;
            EXPECT_EQ(s.updateState, expected) << "case " << i << " from " << from;
            EXPECT_EQ(s.updateQuiet, cases[i].quiet) << "case " << i << " from " << from;
            EXPECT_EQ(s.updateError, w(cases[i].error)) << "case " << i << " from " << from;
        }
    }
}

// A click from idle starts the check thread. A click with an update available starts the apply
// thread.
TEST_F(UpdateState, ClicksStartTheirThreadAndFailWhenItCannotStart) {
    s.updateState = UPD_IDLE;
    onUpdateButton();
    EXPECT_EQ(started, (std::vector<LPTHREAD_START_ROUTINE>{updateCheckThread}));
    s.updateState = UPD_AVAILABLE;
    onUpdateButton();
    EXPECT_EQ(started, (std::vector<LPTHREAD_START_ROUTINE>{updateCheckThread, updateApplyThread}));

    // When the starter fails, the state becomes failed at once. The check path and the download
    // path add their own prefix before "thread".
    threadsStart = false;
    s.updateState = UPD_UP_TO_DATE;
    onUpdateButton();
    EXPECT_EQ(s.updateState, UPD_FAILED);
    EXPECT_EQ(updateStatusText(), w("更新失敗：無法連線更新伺服器：thread"));
    s.updateState = UPD_AVAILABLE;
    onUpdateButton();
    EXPECT_EQ(s.updateState, UPD_FAILED);
    EXPECT_EQ(s.updateError, w("無法下載更新：thread"));
    bool clickable = false;
    // From the failed state the link offers a new check and can be clicked.
    EXPECT_EQ(updateLinkText(clickable), w("檢查更新"));  // the link offers a new check
    EXPECT_TRUE(clickable);
}

TEST_F(UpdateState, TelemetryOffTextDependsOnBuildAndOptOut) {
    // The real switch: opted out (as the suite runs) means not enabled, in every build.
    updateseams::SetTelemetryEnabled(fleet::TelemetryEnabled);
    SetEnvironmentVariableW(L"ROZARUZE_NO_TELEMETRY", L"1");
    for (bool dev : {false, true}) {
        devBuildFlag = dev;
        s.updateState = UPD_IDLE;
        onUpdateButton();
        EXPECT_EQ(s.updateState, UPD_FAILED);
        EXPECT_EQ(s.updateError, w("更新服務沒有啟動，請重新開啟程式再試一次。")) << dev;
    }
    // A development build that is not opted out but has no server says so.
    telemetryOn = false;
    updateseams::SetTelemetryEnabled(telemetrySwitch);
    // Passing nullptr removes the variable, so only the faked switch and the build flag decide the
    // text.
    SetEnvironmentVariableW(L"ROZARUZE_NO_TELEMETRY", nullptr);
    s.updateState = UPD_AVAILABLE;
    onUpdateButton();
    EXPECT_EQ(s.updateError, w("這個開發版不連更新伺服器。"));
    // The failed state remains after the first click, so the second click also takes the
    // telemetry-off branch, now with the release text.
    devBuildFlag = false;
    onUpdateButton();
    EXPECT_EQ(s.updateError, w("更新服務沒有啟動，請重新開啟程式再試一次。"));
    EXPECT_TRUE(started.empty());
}

// The offered version equals the running 2.0.0, so a user's check reports up to date and not
// available.
TEST_F(UpdateState, AUserCheckOfferingTheRunningVersionIsUpToDate) {
    s.updateState = UPD_CHECKING;
    onUpdateCheckDone(offerOf("2.0.0"), true);
    EXPECT_EQ(s.updateState, UPD_UP_TO_DATE);
    EXPECT_EQ(updateStatusText(), w("已是最新版本（2.0.0）。"));
}

// A background up-to-date answer after a mandatory offer drops the offer and sets quiet, so the
// status box stays empty.
TEST_F(UpdateState, ABackgroundUpToDateReplacesAnOfferQuietly) {
    s.updateState = UPD_CHECKING;
    onUpdateCheckDone(offerOf("1.2.0", true), true);
    EXPECT_EQ(s.updateOffer.version, "1.2.0");
    EXPECT_TRUE(s.updateOffer.mandatory);
    onUpdateCheckDone(upToDate(), false);
    bool clickable = false;
    EXPECT_EQ(updateLinkText(clickable), w("檢查更新"));
    EXPECT_TRUE(clickable);
    EXPECT_EQ(updateStatusText(), L"");
}

TEST_F(UpdateState, TextsOfEveryState) {
    s.updateOffer = offerOf("1.2.0").offer;
    s.updateProgress = 42;
    s.updateError = w("下載連結已過期，請再按一次〈檢查更新〉。");
    struct Row {
        int state;
        const char* link;
        bool clickable;
        const char* box;
    };
    const Row rows[] = {
        {UPD_IDLE, "檢查更新", true, ""},
        {UPD_CHECKING, "檢查中…", false, "正在檢查更新…"},
        {UPD_UP_TO_DATE, "檢查更新", true, "已是最新版本（2.0.0）。"},
        {UPD_AVAILABLE, "更新並重新啟動", true, "有新版本 1.2.0（目前 2.0.0）。按下按鈕即下載並重新啟動。"},
        {UPD_APPLYING, "更新中…", false, "正在確認最新版本…"},
        {UPD_DOWNLOADING, "下載中…", false, "下載中… 42%（簽章驗證通過後才會安裝）"},
        {UPD_DONE, "重新啟動中…", false, "已更新到 1.2.0，重新啟動後生效。"},
        {UPD_FAILED, "檢查更新", true, "更新失敗：下載連結已過期，請再按一次〈檢查更新〉。"},
    };
    for (const Row& row : rows) {
        s.updateState = row.state;
        // clickable starts at the opposite of the expected value, so the check proves
        // updateLinkText writes it.
        bool clickable = !row.clickable;
        EXPECT_EQ(updateLinkText(clickable), w(row.link)) << row.state;
        EXPECT_EQ(clickable, row.clickable) << row.state;
        EXPECT_EQ(updateStatusText(), w(row.box)) << row.state;
    }
    s.updateState = UPD_AVAILABLE;
    s.updateOffer.mandatory = true;
    EXPECT_EQ(updateStatusText(), w("有必要的更新 1.2.0（目前 2.0.0）。按下按鈕即下載並重新啟動。"));
    s.updateState = UPD_UP_TO_DATE;
    // Quiet hides the up-to-date status.
    s.updateQuiet = true;
    EXPECT_EQ(updateStatusText(), L"");
    s.updateState = UPD_DONE;
    // While the restart is deferred, the link is empty and cannot be clicked.
    s.updateDeferred = true;
    bool clickable = true;
    EXPECT_EQ(updateLinkText(clickable), L"");
    EXPECT_FALSE(clickable);

    setLanguage(1, false);
    s.updateState = UPD_DOWNLOADING;
    EXPECT_EQ(updateStatusText(), L"Downloading… 42% (installed only after its signature is verified)");
    setLanguage(0, false);
}

// A restart is deferred while a diagnosis runs, while a finished diagnosis has been neither saved
// nor uploaded, or while an upload runs. Otherwise a message box is shown and WM_CLOSE is posted.
// pendingRestartExe is set in both cases.
TEST_F(UpdateState, AnAppliedUpdateRestartsAtOnceOrWaitsForTheWindowToClose) {
    struct Case {
        int diagnosis;
        const wchar_t* saved;
        const char* receipt;
        bool uploading;
        bool deferred;
    };
    const Case cases[] = {
        {DIAG_IDLE, L"", "", false, false},
        {DIAG_READY, L"", "", false, true},  // a finished file neither saved nor uploaded
        {DIAG_READY, L"C:\\d\\x.zip", "", false, false},
        {DIAG_READY, L"", "QN-7K3M-9Q2C-G", false, false},
        {DIAG_RUNNING, L"", "", false, true},
        {DIAG_READY, L"C:\\d\\x.zip", "", true, true},  // an upload runs
    };
    for (const Case& c : cases) {
        SetUp();
        s.updateState = UPD_DOWNLOADING;
        s.diagnosisState = c.diagnosis;
        s.savedFile = c.saved;
        s.currentReceipt = c.receipt;
        s.uploading = c.uploading;
        onUpdateApplied(applied(true, "", 2));
        SCOPED_TRACE(testing::Message() << c.diagnosis << " " << c.uploading << " " << c.receipt);
        EXPECT_EQ(s.updateState, UPD_DONE);
        EXPECT_EQ(s.pendingRestartExe, L"C:\\apps\\RoZaruzeClient.exe");
        EXPECT_EQ(updateStatusText(), w("已更新到 1.2.0，重新啟動後生效。"));
        EXPECT_EQ(s.updateDeferred, c.deferred);
        bool clickable = true;
        EXPECT_EQ(updateLinkText(clickable), c.deferred ? L"" : w("重新啟動中…"));
        // Draining the queue here also keeps this case's close from reaching the next case.
        EXPECT_EQ(closePosted(), !c.deferred);
        if (c.deferred) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, w("已更新到版本 1.2.0。\n\n按下「確定」後程式會重新啟動。"));
            EXPECT_EQ(boxes[0].caption, appTitle());
            EXPECT_EQ(boxes[0].flags, UINT(MB_OK | MB_ICONINFORMATION));
        }
    }
}

TEST_F(UpdateState, AnUpToDateAnswerClearsTheOffer) {
    s.updateState = UPD_APPLYING;
    s.updateOffer = offerOf("1.2.0", true).offer;
    // Verdict 1 clears every offer field, sets no restart path and posts no close.
    onUpdateApplied(applied(false, "", 1));
    EXPECT_EQ(s.updateOffer.version, "");
    EXPECT_EQ(s.updateOffer.url, "");
    EXPECT_FALSE(s.updateOffer.mandatory);
    EXPECT_TRUE(s.pendingRestartExe.empty());
    EXPECT_FALSE(closePosted());
}

TEST(RestartLine, DropsEveryUpdatedPairAndAddsTheOldProcessId) {
    // The exe path replaces the first argument and is quoted when it holds a space. Every -updated
    // pair is dropped, in any letter case. A trailing backslash before the closing quote is
    // doubled. The new pair "-updated <pid>" goes last.
    EXPECT_EQ(restartCommandLine(L"C:\\a b\\x.exe", {L"C:\\a b\\x.exe", L"-UPDATED", L"111", L"-lang", L"en", L"-out",
                                                     L"C:\\d e\\"},
                                 200),
              L"\"C:\\a b\\x.exe\" -lang en -out \"C:\\d e\\\\\" -updated 200");
    struct Case {
        std::vector<std::wstring> args;
        std::vector<std::wstring> expected;  // as the new process splits its command line
    };
    // A lone trailing -updated is dropped. -updatedx is kept with its value. The embedded quote
    // and the empty argument survive the round trip.
    const Case cases[] = {
        {{L"x.exe"}, {L"C:\\p\\x.exe", L"-updated", L"7"}},
        {{L"x.exe", L"-updated", L"5", L"-multi", L"-Updated", L"6"}, {L"C:\\p\\x.exe", L"-multi", L"-updated", L"7"}},
        {{L"x.exe", L"-multi", L"-updated"}, {L"C:\\p\\x.exe", L"-multi", L"-updated", L"7"}},
        {{L"x.exe", L"say \"hi\"", L"", L"-updatedx", L"1"},
         {L"C:\\p\\x.exe", L"say \"hi\"", L"", L"-updatedx", L"1", L"-updated", L"7"}},
    };
    // Splitting the built line the way the new process would shows that quoting keeps each
    // argument whole.
    for (const Case& c : cases)
        EXPECT_EQ(testcmdline::split(restartCommandLine(L"C:\\p\\x.exe", c.args, 7)), c.expected);
}
