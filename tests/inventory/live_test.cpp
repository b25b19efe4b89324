// The live feeds: the feeds a snapshot asks for, their timing, pausing, stopping and the step
// "sensors.live" in the run log, with fake producers, short periods and a message-only window as the
// receiver; a spawner that fails; the skip list and the retry; and Apply.
#include "inventory/live.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/crashlog.h"
#include "support/child.h"
#include "support/fake_drives.h"
#include "support/runlog.h"

namespace {

constexpr UINT kLiveMessage = WM_APP + 22;
constexpr char kStep[] = "sensors.live";

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A message-only window of this thread; the feeds post to it and the test takes their updates.
class Receiver {
public:
    Receiver() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"RoZaruzeLiveTest";
        RegisterClassW(&wc);
        window_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    }
    ~Receiver() {
        drain();
        DestroyWindow(window_);
    }
    HWND window() const { return window_; }

    // The next update within `timeoutMs`, or null.
    std::unique_ptr<live::Update> next(DWORD timeoutMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            MSG msg;
            while (PeekMessageW(&msg, window_, 0, 0, PM_REMOVE)) {
                if (msg.message == kLiveMessage) return std::unique_ptr<live::Update>(reinterpret_cast<live::Update*>(msg.lParam));
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return nullptr;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(left), QS_POSTMESSAGE);
        }
    }
    void drain() {
        while (next(0)) {
        }
    }

private:
    HWND window_ = nullptr;
};

// Starts each feed on a thread of its own and tells when it ended; can be told to fail at one call.
struct TestSpawner {
    int calls = 0;
    int failAt = -1;  // the call (0-based) that throws
    std::vector<HANDLE> ended;

    live::Spawner spawner() {
        return [this](std::function<void()> body) {
            if (calls++ == failAt) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            ended.push_back(done);
            std::thread([body = std::move(body), done] {
                body();
                SetEvent(done);
            }).detach();
        };
    }
    bool allEnded(DWORD timeoutMs) const {
        return ended.empty() ||
               WaitForMultipleObjects(DWORD(ended.size()), ended.data(), TRUE, timeoutMs) == WAIT_OBJECT_0;
    }
    ~TestSpawner() {
        allEnded(5000);
        for (HANDLE h : ended) CloseHandle(h);
    }
};

live::Feed feed(int kind, uint32_t periodMs, std::function<std::unique_ptr<live::Update>()> produce) {
    return live::Feed{kind, periodMs, std::move(produce)};
}

std::unique_ptr<live::Update> update(int kind) {
    auto u = std::make_unique<live::Update>();
    u->kind = kind;
    return u;
}

// The run-log records of the live step, as "BEGIN", "END", ... in order, from `from` on.
std::vector<std::string> stepRecords(size_t from = 0) {
    std::vector<std::string> out;
    std::vector<testrunlog::Record> all = testrunlog::records();
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].name == kStep || all[i].name == std::string("unskip ") + kStep) out.push_back(all[i].type);
    return out;
}

size_t recordCount() { return testrunlog::records().size(); }


// Each case runs in a process of its own, with its own crash log.
CHILD_TEST(Live, SkipListedStepKeepsTheFeedsOffUntilRetry, 60000) {
    testrunlog::Session log({kStep});
    Receiver receiver;
    live::Feeds feeds;
    TestSpawner spawner;
    std::vector<live::Feed> list = {feed(0, 100, [] { return update(0); })};
    EXPECT_FALSE(live::start(feeds, receiver.window(), kLiveMessage, list, spawner.spawner()));
    EXPECT_TRUE(live::skipped(feeds));
    EXPECT_EQ(spawner.calls, 0);
    EXPECT_TRUE(live::waitIdle(feeds, 0));

    size_t before = recordCount();
    EXPECT_TRUE(live::retry(feeds, receiver.window(), kLiveMessage, list, spawner.spawner()));
    EXPECT_EQ(stepRecords(before), (std::vector<std::string>{"NOTE", "BEGIN"}));
    EXPECT_FALSE(live::skipped(feeds));
    EXPECT_EQ(spawner.calls, 1);
    EXPECT_NE(receiver.next(10000), nullptr);
    live::stop(feeds);
    EXPECT_TRUE(spawner.allEnded(10000));
}

CHILD_TEST(Live, FirstUpdateOnePeriodAfterStartThenEveryPeriod, 60000) {
    testrunlog::Session log;
    Receiver receiver;
    live::Feeds feeds;
    TestSpawner spawner;
    std::atomic<int> produced{0};
    auto start = Clock::now();
    ASSERT_TRUE(live::start(feeds, receiver.window(), kLiveMessage,
                            {feed(0, 300, [&] {
                                 ++produced;
                                 return update(0);
                             })},
                            spawner.spawner()));
    auto first = receiver.next(10000);
    long long firstMs = msSince(start);
    ASSERT_NE(first, nullptr);
    EXPECT_GE(firstMs, 300);
    EXPECT_NE(receiver.next(10000), nullptr);
    EXPECT_GE(msSince(start), 600);
    live::stop(feeds);
    EXPECT_TRUE(spawner.allEnded(10000));
    receiver.drain();
    int after = produced;
    EXPECT_EQ(receiver.next(500), nullptr);  // nothing after the stop
    EXPECT_EQ(produced.load(), after);
}

CHILD_TEST(Live, PauseResumeAndStopOpenAndCloseTheStepOnce, 60000) {
    testrunlog::Session log;
    Receiver receiver;
    live::Feeds feeds;
    TestSpawner spawner;
    size_t before = recordCount();
    const uint32_t period = 5000;
    std::vector<live::Feed> list = {feed(0, period, [] { return update(0); }), feed(1, period, [] { return update(1); })};
    ASSERT_TRUE(live::start(feeds, receiver.window(), kLiveMessage, list, spawner.spawner()));
    EXPECT_EQ(stepRecords(before), (std::vector<std::string>{"BEGIN"}));

    live::setActive(feeds, false);
    EXPECT_EQ(stepRecords(before), (std::vector<std::string>{"BEGIN", "END"}));
    receiver.drain();
    EXPECT_EQ(receiver.next(period + 500), nullptr);  // paused past its period: nothing

    auto resumed = Clock::now();
    live::setActive(feeds, true);
    live::setActive(feeds, true);
    EXPECT_EQ(stepRecords(before), (std::vector<std::string>{"BEGIN", "END", "BEGIN"}));
    EXPECT_NE(receiver.next(period), nullptr);
    // A feed resumed after its deadline produces at once, not a period later.
    EXPECT_LT(msSince(resumed), period / 2);

    live::stop(feeds);
    live::stop(feeds);
    live::setActive(feeds, false);
    live::setActive(feeds, true);
    EXPECT_EQ(stepRecords(before), (std::vector<std::string>{"BEGIN", "END", "BEGIN", "END"}));
    EXPECT_TRUE(spawner.allEnded(10000));

    // The stopped control block stays: a later start is true and starts nothing.
    EXPECT_TRUE(live::start(feeds, receiver.window(), kLiveMessage, list, spawner.spawner()));
    EXPECT_EQ(spawner.calls, 2);
    EXPECT_FALSE(live::skipped(feeds));
    EXPECT_EQ(stepRecords(before).size(), 4u);
}

CHILD_TEST(Live, WaitIdleWaitsForTheProducerUpToItsTimeOut, 60000) {
    testrunlog::Session log;
    Receiver receiver;
    live::Feeds idle;
    auto t0 = Clock::now();
    EXPECT_TRUE(live::waitIdle(idle, 120000));  // never created: at once
    EXPECT_LT(msSince(t0), 10000);

    // The producer stalls for minutes, until the test releases it.
    live::Feeds feeds;
    TestSpawner spawner;
    HANDLE inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(live::start(feeds, receiver.window(), kLiveMessage,
                            {feed(2, 50,
                                  [inside, release] {
                                      SetEvent(inside);
                                      WaitForSingleObject(release, 300000);
                                      return update(2);
                                  })},
                            spawner.spawner()));
    ASSERT_EQ(WaitForSingleObject(inside, 10000), WAIT_OBJECT_0);
    auto waited = Clock::now();
    EXPECT_FALSE(live::waitIdle(feeds, 300));
    long long ms = msSince(waited);
    EXPECT_GE(ms, 300);
    EXPECT_LT(ms, 10 * 300);  // its own time-out, not the producer's stall
    SetEvent(release);
    EXPECT_TRUE(live::waitIdle(feeds, 10000));
    live::stop(feeds);
    EXPECT_TRUE(spawner.allEnded(10000));
    CloseHandle(inside);
    CloseHandle(release);
}

CHILD_TEST(Live, AnUpdateProducedAfterStopIsNotPosted, 60000) {
    testrunlog::Session log;
    Receiver receiver;
    live::Feeds feeds;
    TestSpawner spawner;
    HANDLE inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(live::start(feeds, receiver.window(), kLiveMessage,
                            {feed(0, 50,
                                  [inside, release] {
                                      SetEvent(inside);
                                      WaitForSingleObject(release, 5000);
                                      return update(0);
                                  })},
                            spawner.spawner()));
    ASSERT_EQ(WaitForSingleObject(inside, 10000), WAIT_OBJECT_0);
    live::stop(feeds);
    SetEvent(release);
    EXPECT_TRUE(spawner.allEnded(10000));
    EXPECT_EQ(receiver.next(300), nullptr);
    CloseHandle(inside);
    CloseHandle(release);
}

CHILD_TEST(Live, AThreadThatCannotBeMadeStopsTheFeedsAndClosesTheStep, 60000) {
    testrunlog::Session log;
    Receiver receiver;
    live::Feeds feeds;
    TestSpawner spawner;
    spawner.failAt = 1;
    std::atomic<int> produced{0};
    size_t before = recordCount();
    std::vector<live::Feed> list = {feed(0, 100,
                                         [&] {
                                             ++produced;
                                             return update(0);
                                         }),
                                    feed(1, 100, [] { return update(1); }), feed(2, 100, [] { return update(2); })};
    EXPECT_FALSE(live::start(feeds, receiver.window(), kLiveMessage, list, spawner.spawner()));
    EXPECT_EQ(spawner.calls, 2);  // the third feed was never tried
    EXPECT_EQ(stepRecords(before), (std::vector<std::string>{"BEGIN", "END"}));
    EXPECT_TRUE(spawner.allEnded(10000));  // the first feed ended
    EXPECT_EQ(produced.load(), 0);
    EXPECT_EQ(receiver.next(300), nullptr);
    EXPECT_FALSE(live::skipped(feeds));  // no paused notice: the step is not skip-listed

    EXPECT_TRUE(live::start(feeds, receiver.window(), kLiveMessage, list, spawner.spawner()));
    EXPECT_EQ(spawner.calls, 2);
    live::setActive(feeds, false);
    live::stop(feeds);
    EXPECT_EQ(stepRecords(before).size(), 2u);
}

CHILD_TEST(Live, AProducerThatThrowsYieldsNothingAndTheFeedGoesOn, 60000) {
    testrunlog::Session log;
    Receiver receiver;
    live::Feeds feeds;
    TestSpawner spawner;
    std::atomic<int> calls{0};
    ASSERT_TRUE(live::start(feeds, receiver.window(), kLiveMessage,
                            {feed(1, 100,
                                  [&]() -> std::unique_ptr<live::Update> {
                                      if (calls++ == 0) throw std::runtime_error("sensor gone");
                                      return update(1);
                                  })},
                            spawner.spawner()));
    auto u = receiver.next(10000);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->kind, 1);
    EXPECT_GE(calls.load(), 2);
    live::stop(feeds);
    EXPECT_TRUE(spawner.allEnded(10000));
}

// A pause or a stop that comes while a producer is inside its driver call leaves "sensors.live" open: the
// production that ends last closes it, before the feeds count as idle. A resume in between keeps the step.
CHILD_TEST(Live, APauseOrStopWhileAProducerIsInsideLeavesItTheStep, 60000) {
    testrunlog::Session log;
    Receiver receiver;
    for (bool stopping : {false, true}) {
        SCOPED_TRACE(stopping ? "stop" : "pause");
        live::Feeds feeds;
        TestSpawner spawner;
        HANDLE inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        auto stalling = [inside, release] {
            SetEvent(inside);
            WaitForSingleObject(release, 300000);
            return update(2);
        };
        size_t before = recordCount();
        ASSERT_TRUE(live::start(feeds, receiver.window(), kLiveMessage,
                                {feed(2, 50, stalling), feed(0, 600000, [] { return update(0); })}, spawner.spawner()));
        ASSERT_EQ(WaitForSingleObject(inside, 10000), WAIT_OBJECT_0);
        if (stopping) {
            live::stop(feeds);
        } else {
            live::setActive(feeds, false);
            live::setActive(feeds, true);  // the step the producer holds goes on
            EXPECT_EQ(stepRecords(before), (std::vector<std::string>{"BEGIN"}));
            live::setActive(feeds, false);
        }
        EXPECT_EQ(stepRecords(before), (std::vector<std::string>{"BEGIN"}));
        EXPECT_FALSE(live::waitIdle(feeds, 200));
        SetEvent(release);
        EXPECT_TRUE(live::waitIdle(feeds, 10000));
        EXPECT_EQ(stepRecords(before), (std::vector<std::string>{"BEGIN", "END"}));
        live::stop(feeds);
        EXPECT_TRUE(spawner.allEnded(10000));
        EXPECT_EQ(stepRecords(before), (std::vector<std::string>{"BEGIN", "END"}));
        CloseHandle(inside);
        CloseHandle(release);
    }
}

namespace {

constexpr wchar_t kFaultRole[] = L"ROZARUZE_LIVE_FAULT";

// The run that dies: a producer faults inside its call after the feeds were paused. It never returns.
void faultAfterAPause() {
    testrunlog::start({});
    Receiver receiver;
    auto& feeds = *new live::Feeds();  // the process ends inside the producer
    HANDLE inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE paused = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(live::start(feeds, receiver.window(), kLiveMessage,
                            {feed(2, 50, [inside, paused]() -> std::unique_ptr<live::Update> {
                                 SetEvent(inside);
                                 WaitForSingleObject(paused, 60000);
                                 volatile int* volatile nowhere = nullptr;
                                 *nowhere = 1;  // a driver call that faults
                                 return nullptr;
                             })}));
    ASSERT_EQ(WaitForSingleObject(inside, 10000), WAIT_OBJECT_0);
    live::setActive(feeds, false);
    SetEvent(paused);
    Sleep(60000);
    ADD_FAILURE() << "the producer did not fault";
}

}  // namespace

// The next start after a run that died in a producer after a pause finds "sensors.live" still open in that
// run's log and puts it on the skip list. The dying run is this test once more, in a process of its own
// that shares this child's logs folder.
CHILD_TEST(Live, AFaultAfterAPauseSkipListsTheStepAtTheNextStart, 120000) {
    if (GetEnvironmentVariableW(kFaultRole, nullptr, 0) > 0) {
        faultAfterAPause();
        return;
    }
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine =
        L"\"" + std::wstring(self) + L"\" --gtest_filter=Live.AFaultAfterAPauseSkipListsTheStepAtTheNextStart";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION dying{};
    SetEnvironmentVariableW(kFaultRole, L"1");
    BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &dying);
    SetEnvironmentVariableW(kFaultRole, nullptr);
    CloseHandle(nul);
    ASSERT_TRUE(started) << GetLastError();
    CloseHandle(dying.hThread);
    bool ended = WaitForSingleObject(dying.hProcess, 90000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(dying.hProcess, 1);
    DWORD code = 0;
    GetExitCodeProcess(dying.hProcess, &code);
    CloseHandle(dying.hProcess);
    ASSERT_TRUE(ended);
    EXPECT_EQ(code, DWORD(EXCEPTION_ACCESS_VIOLATION));

    std::vector<std::string> steps;
    bool crashed = false;
    for (const testrunlog::Record& r : testrunlog::records(dying.dwProcessId)) {
        if (r.name == kStep) steps.push_back(r.type);
        crashed = crashed || r.type == "CRASH";
    }
    EXPECT_EQ(steps, std::vector<std::string>{"BEGIN"});
    EXPECT_TRUE(crashed);

    testrunlog::Session next;
    EXPECT_TRUE(crashlog::ShouldSkip(kStep));
    live::Feeds feeds;
    Receiver receiver;
    EXPECT_FALSE(live::start(feeds, receiver.window(), kLiveMessage, {feed(0, 100, [] { return update(0); })}));
    EXPECT_TRUE(live::skipped(feeds));
}

// --- The feeds of a snapshot, and the process's own set ----------------------------------------------------

namespace {

template <class T>
void putAt(void* record, size_t at, T value) {
    std::memcpy(static_cast<uint8_t*>(record) + at, &value, sizeof value);
}
template <class T>
T at(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

// One hardware adapter "Card" at 45.5 °C behind the D3DKMT calls (request records by the SDK's offsets).
gpu::Kmt oneAdapter() {
    gpu::Kmt kmt;
    kmt.enumAdapters2 = [](void* request) -> LONG {
        putAt<ULONG>(request, 0, 1);
        if (void* entries = at<void*>(request, 8)) putAt<UINT>(entries, 0, 7);
        return 0;
    };
    kmt.queryAdapterInfo = [](void* request) -> LONG {
        UINT type = at<UINT>(request, 4);
        void* data = at<void*>(request, 8);
        if (type == 15) putAt<UINT>(data, 0, 1);  // render, not software
        else if (type == 8) std::memcpy(data, L"Card", sizeof L"Card");
        else if (type == 62) putAt<ULONG>(data, 56, 455);  // tenths of a degree
        return 0;
    };
    kmt.closeAdapter = [](void*) -> LONG { return 0; };
    return kmt;
}

// An NVMe drive whose health log gives this temperature in kelvin.
fakedev::Device nvmeDrive(int kelvin) {
    fakedev::Device d;
    d.descriptor = fakedev::answer(fakedev::descriptor("", "Disk", "1", "S1", 17));
    std::string log(512, '\0');
    log[1] = char(kelvin & 0xFF);
    log[2] = char(kelvin >> 8);
    d.nvme = fakedev::answer(fakedev::nvmeReply(log));
    return d;
}

}  // namespace

TEST(Feeds, WhatASnapshotStarts) {
    const gpu::Kmt kmt = oneAdapter();
    fakedev::FakeIo io;
    io.drive(0) = nvmeDrive(330);
    io.drive(3) = nvmeDrive(320);

    health::Snapshot bare;
    std::vector<live::Feed> only = live::feedsFor(bare, kmt, io);
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].kind, 0);
    EXPECT_EQ(only[0].periodMs, 2000u);

    // Without adapters in the snapshot the fast feed never asks for them.
    std::unique_ptr<live::Update> memoryOnly = only[0].produce();
    ASSERT_NE(memoryOnly, nullptr);
    EXPECT_TRUE(memoryOnly->hasMemLoad);
    EXPECT_TRUE(memoryOnly->gpus.empty());

    health::Snapshot full;
    full.cpuTempSource = "oem";  // no maker known: the live read never probes and fails
    smart::Drive cold, warm;
    cold.index = 0;
    cold.protocol = "nvme";  // the drive would answer, but the snapshot had no temperature for it
    cold.summary["tempC"] = smart::signedValue(0);
    warm.index = 3;
    warm.protocol = "nvme";
    warm.summary["tempC"] = smart::signedValue(41);
    full.disks = {cold, warm};
    full.gpu.adapters = {{L"Card", true, 50}};
    std::vector<live::Feed> three = live::feedsFor(full, kmt, io);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[1].kind, 1);
    EXPECT_EQ(three[1].periodMs, 2000u);
    EXPECT_EQ(three[2].kind, 2);
    EXPECT_EQ(three[2].periodMs, 30000u);

    // The fast feed gives the memory load and the adapters; the disk feed reads only the drive that had a
    // temperature; Wine has no CPU source, so that feed yields nothing.
    std::unique_ptr<live::Update> fast = three[0].produce();
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(fast->kind, 0);
    EXPECT_TRUE(fast->hasMemLoad);
    EXPECT_GE(fast->memLoad, 0);
    EXPECT_LE(fast->memLoad, 100);
    ASSERT_EQ(fast->gpus.size(), 1u);
    EXPECT_EQ(fast->gpus[0].name, L"Card");
    EXPECT_TRUE(fast->gpus[0].hasTemp);
    EXPECT_DOUBLE_EQ(fast->gpus[0].tempC, 45.5);
    EXPECT_EQ(three[1].produce(), nullptr);
    std::unique_ptr<live::Update> disk = three[2].produce();
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->kind, 2);
    EXPECT_EQ(disk->diskTemps, (std::vector<std::pair<int32_t, int32_t>>{{3, 47}}));
}

CHILD_TEST(Live, TheProcessFeedsPostTheMemoryLoad, 60000) {
    testrunlog::Session log;
    Receiver receiver;
    EXPECT_TRUE(live::WaitIdle(3000));  // never created
    EXPECT_FALSE(live::Skipped());
    size_t before = recordCount();
    auto start = Clock::now();
    ASSERT_TRUE(live::Start(receiver.window(), kLiveMessage, health::Snapshot{}));
    EXPECT_TRUE(live::Start(receiver.window(), kLiveMessage, health::Snapshot{}));
    auto u = receiver.next(5 * 2000);  // the fast feed's period is 2 s
    ASSERT_NE(u, nullptr);
    EXPECT_GE(msSince(start), 2000);
    EXPECT_EQ(u->kind, 0);
    EXPECT_TRUE(u->hasMemLoad);
    live::SetActive(false);
    live::SetActive(true);
    live::Stop();
    EXPECT_TRUE(live::WaitIdle(10000));
    EXPECT_EQ(stepRecords(before), (std::vector<std::string>{"BEGIN", "END", "BEGIN", "END"}));
    EXPECT_TRUE(live::Retry(receiver.window(), kLiveMessage, health::Snapshot{}));  // already created: nothing new
    EXPECT_EQ(stepRecords(before).size(), 4u);
}

// --- Apply ----------------------------------------------------------------------------------------------

TEST(Apply, EachKindChangesOnlyWhatItCarries) {
    health::Snapshot s;
    s.gpu.adapters = {{L"Card", false, 0}};
    smart::Drive a, b;
    a.index = 0;
    b.index = 2;
    b.summary["tempC"] = smart::signedValue(30);
    s.disks = {a, b};

    live::Update fast;
    fast.kind = 0;
    fast.hasMemLoad = true;
    fast.memLoad = 63;
    live::Apply(s, fast);
    EXPECT_TRUE(s.memLoadOk);
    EXPECT_EQ(s.memLoadPercent, 63);
    ASSERT_EQ(s.gpu.adapters.size(), 1u);  // empty adapters keep the snapshot's
    EXPECT_EQ(s.gpu.adapters[0].name, L"Card");

    fast.hasMemLoad = false;
    fast.memLoad = 5;
    fast.gpus = {{L"Card", true, 55.5}, {L"Other", false, 0}};
    live::Apply(s, fast);
    EXPECT_EQ(s.memLoadPercent, 63);
    ASSERT_EQ(s.gpu.adapters.size(), 2u);
    EXPECT_DOUBLE_EQ(s.gpu.adapters[0].tempC, 55.5);

    live::Update cpu;
    cpu.kind = 1;
    cpu.cpuTempC = 80;
    live::Apply(s, cpu);
    EXPECT_FALSE(s.cpuTempOk);
    EXPECT_EQ(s.cpuTempC, 0);
    cpu.hasCpuTemp = true;
    live::Apply(s, cpu);
    EXPECT_TRUE(s.cpuTempOk);
    EXPECT_EQ(s.cpuTempC, 80);

    live::Update disks;
    disks.kind = 2;
    disks.diskTemps = {{2, 47}, {7, 99}, {0, -3}};
    live::Apply(s, disks);
    ASSERT_TRUE(s.disks[1].summary.count("tempC"));
    EXPECT_EQ(s.disks[1].summary["tempC"].kind, 0);
    EXPECT_EQ(s.disks[1].summary["tempC"].intValue, 47);
    EXPECT_EQ(s.disks[0].summary["tempC"].intValue, -3);
    EXPECT_EQ(s.disks.size(), 2u);

    health::Snapshot before = s;
    live::Update other;
    other.kind = 7;
    other.hasMemLoad = true;
    other.memLoad = 1;
    live::Apply(s, other);
    EXPECT_EQ(s.memLoadPercent, before.memLoadPercent);
}

}  // namespace
