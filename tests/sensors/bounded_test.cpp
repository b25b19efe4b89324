// Jobs under a time bound: late results land only in memory the job co-owns, a hung job costs one
// thread and nothing else, and every job runs in a multithreaded COM apartment. The gate of bounded
// calls: who waits for the call in flight, who takes its result, and its state outliving it.
#include "sensors/bounded.h"

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/handles.h"
#include "support/child.h"

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

template <class Condition>
bool waitFor(Condition condition, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (condition()) return true;
        Sleep(10);
    }
    return condition();
}

// An event the jobs below wait for: they stall until the test lets them go, far past their bounds.
std::shared_ptr<Handle> releaseEvent() {
    auto release = std::make_shared<Handle>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EXPECT_TRUE(*release);
    return release;
}

TEST(Bounded, LateResultLandsOnlyInSharedMemory) {
    auto result = std::make_shared<std::atomic<int>>(0);
    auto release = releaseEvent();
    const auto start = Clock::now();
    bool done = sensors::runBounded(
        [result, release] {
            WaitForSingleObject(release->get(), INFINITE);
            *result = 42;
        },
        500);
    const long long waited = msSince(start);
    EXPECT_FALSE(done);
    EXPECT_GE(waited, 500);
    EXPECT_LT(waited, 10000);  // the bound with room; the job stalls until released
    EXPECT_EQ(*result, 0);     // the caller's view after giving up

    SetEvent(release->get());
    ASSERT_TRUE(waitFor([&] { return *result == 42; }, 30000));  // the worker writes once released
    std::weak_ptr<std::atomic<int>> watch = result;
    result.reset();
    EXPECT_TRUE(waitFor([&] { return watch.expired(); }, 30000));
}

TEST(Bounded, AbandonedWorkerFreesItsCaptureWhenItEnds) {
    auto result = std::make_shared<std::string>("before");
    auto release = releaseEvent();
    std::weak_ptr<std::string> watch = result;
    EXPECT_FALSE(sensors::runBounded(
        [result, release] {
            WaitForSingleObject(release->get(), INFINITE);
            *result = "after";
        },
        100));
    result.reset();  // the caller gives up and drops its copy at once
    EXPECT_FALSE(watch.expired());  // the worker still co-owns it
    SetEvent(release->get());
    EXPECT_TRUE(waitFor([&] { return watch.expired(); }, 30000));
}

TEST(Bounded, BlockedJobDoesNotStopTheNext) {
    // Never signalled and never closed: the first worker stays blocked until the process ends.
    static HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(never, nullptr);
    auto start = Clock::now();
    EXPECT_FALSE(sensors::runBounded([] { WaitForSingleObject(never, INFINITE); }, 200));
    EXPECT_GE(msSince(start), 200);

    // Finishing within a bound far beyond its work shows that nothing waits for the blocked worker.
    auto value = std::make_shared<int>(0);
    EXPECT_TRUE(sensors::runBounded([value] { *value = 7; }, 60000));
    EXPECT_EQ(*value, 7);
}

TEST(Bounded, JobRunsInTheMultithreadedApartmentFromASingleThreadedCaller) {
    auto type = std::make_shared<std::atomic<int>>(-1);
    bool callerSta = false, done = false;
    std::thread caller([&] {
        callerSta = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        done = sensors::runBounded(
            [type] {
                APTTYPE apartment;
                APTTYPEQUALIFIER qualifier;
                if (SUCCEEDED(CoGetApartmentType(&apartment, &qualifier))) *type = apartment;
            },
            5000);
        APTTYPE own;
        APTTYPEQUALIFIER qualifier;
        // The first single-threaded apartment of a process is its main one, whichever thread made it.
        callerSta = callerSta && SUCCEEDED(CoGetApartmentType(&own, &qualifier)) &&
                    (own == APTTYPE_STA || own == APTTYPE_MAINSTA);
        CoUninitialize();
    });
    caller.join();
    EXPECT_TRUE(callerSta);
    EXPECT_TRUE(done);
    EXPECT_EQ(*type, APTTYPE_MTA);
}

// A call of one kind in flight: a later caller of that kind takes its result, one of another kind
// waits for it to end and then makes its own call; a job that throws gives the gate back.
TEST(BoundedGate, LaterCallersShareTheirKindAndWaitForOthers) {
    sensors::BoundedGate gate(std::chrono::milliseconds(200));
    auto release = releaseEvent();
    auto running = std::make_shared<std::atomic<bool>>(false);
    auto slowJob = [release, running] {
        running->store(true);
        WaitForSingleObject(release->get(), INFINITE);
        return std::make_shared<const std::string>("first");
    };
    sensors::GateResult<std::string> first, sameKind, otherKind;
    long long sameEnd = 0, otherEnd = 0;
    std::thread holder([&] { first = sensors::runGated<std::string>(gate, "read", 20000, slowJob); });
    ASSERT_TRUE(waitFor([&] { return running->load(); }, 10000));
    const auto start = Clock::now();
    std::thread same([&] {
        sameKind = sensors::runGated<std::string>(gate, "read", 20000, [] { return std::make_shared<const std::string>("same"); });
        sameEnd = msSince(start);
    });
    std::thread other([&] {
        otherKind = sensors::runGated<std::string>(gate, "write", 20000, [] { return std::make_shared<const std::string>("other"); });
        otherEnd = msSince(start);
    });
    Sleep(1000);  // five times the short wait: both still wait for the call within its bound
    SetEvent(release->get());
    holder.join();
    same.join();
    other.join();
    EXPECT_EQ(first.outcome, sensors::GateOutcome::Ran);
    EXPECT_EQ(sameKind.outcome, sensors::GateOutcome::Shared);
    EXPECT_EQ(sameKind.value, first.value);  // the one result, co-owned
    EXPECT_EQ(otherKind.outcome, sensors::GateOutcome::Ran);
    ASSERT_TRUE(otherKind.value);
    EXPECT_EQ(*otherKind.value, "other");
    EXPECT_GE(sameEnd, 1000);
    EXPECT_GE(otherEnd, 1000);

    auto thrown = sensors::runGated<std::string>(gate, "read", 20000, []() -> std::shared_ptr<const std::string> {
        throw std::runtime_error("job failed");
    });
    EXPECT_EQ(thrown.outcome, sensors::GateOutcome::Ran);
    EXPECT_FALSE(thrown.value);
    auto next = sensors::runGated<std::string>(gate, "read", 20000, [] { return std::make_shared<const std::string>("next"); });
    EXPECT_EQ(next.outcome, sensors::GateOutcome::Ran);
    ASSERT_TRUE(next.value);
    EXPECT_EQ(*next.value, "next");  // a fresh call, not the result of an earlier one
}

TEST(BoundedGate, AnAbandonedCallOutlivesItsGate) {
    auto gate = std::make_unique<sensors::BoundedGate>(std::chrono::milliseconds(100));
    auto release = releaseEvent();
    auto captured = std::make_shared<int>(1);
    std::weak_ptr<int> watch = captured;
    auto call = sensors::runGated<int>(*gate, "read", 100, [release, captured] {
        WaitForSingleObject(release->get(), INFINITE);
        return std::shared_ptr<const int>(captured);
    });
    EXPECT_EQ(call.outcome, sensors::GateOutcome::TimedOut);
    EXPECT_FALSE(call.value);
    auto busy = sensors::runGated<int>(*gate, "read", 100, [] { return std::make_shared<const int>(2); });
    EXPECT_EQ(busy.outcome, sensors::GateOutcome::Busy);
    gate.reset();
    captured.reset();
    SetEvent(release->get());  // the worker ends its call into the gate's state it co-owns
    EXPECT_TRUE(waitFor([&] { return watch.expired(); }, 30000));
}

TEST(Bounded, ProcessExitsCleanlyWithAWorkerStillBlocked) {
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=Bounded.BlockedJobDoesNotStopTheNext";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    testchild::JobProcess child;
    ASSERT_TRUE(testchild::startInJob(command, startup, false, child));
    const Handle& process = child.process;
    ASSERT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    ASSERT_TRUE(GetExitCodeProcess(process.get(), &code));
    EXPECT_EQ(code, 0u);
}

}  // namespace
