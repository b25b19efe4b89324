// When the makers' readers run: the probe in table order, the cached maker, the minute between full
// probes, the read gate, the 8 s bound and the skip list. A test vendor table whose bindable rows use
// a class that Wine's root\WMI really has ("MSSMBios_RawSMBiosTables", one instance) with readers of
// the test's own. The gate, the cache and the crash log live for the process: every scenario runs in
// a process of its own.
#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "sensors/oem.h"
#include "support/child.h"
#include "support/com.h"
#include "support/runlog.h"

namespace {

using namespace sensors::oem;
using testrunlog::Record;
using Clock = std::chrono::steady_clock;

constexpr wchar_t kBinds[] = L"MSSMBios_RawSMBiosTables";
constexpr wchar_t kNoInstance[] = L"NoSuchVendorClass";

// The test thread calls WMI: COM as a multithreaded apartment, as the bounded workers have it.
const auto* const kCom = testcom::install();

// A row whose reader counts its calls and fills the reading its own way.
struct FakeRow {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    Vendor row;

    FakeRow(const char* key, const wchar_t* cls, std::function<bool(Reading&)> fill) {
        row.key = key;
        row.displayName = std::string("Maker ") + key;
        row.wmiClass = cls;
        auto counter = calls;
        row.read = [counter, fill](const BoundClass& bound, Reading& out) {
            ++*counter;
            EXPECT_FALSE(bound.instancePath.empty());
            return fill(out);
        };
    }
};

std::function<bool(Reading&)> answersCpu(double celsius) {
    return [celsius](Reading& r) {
        r.hasCpuTemp = true;
        r.cpuTemp = celsius;
        return true;
    };
}

bool answersNothing(Reading&) { return true; }

std::vector<Record> oemSteps(size_t from = 0) { return testrunlog::recordsOf("sensors.oem.", from); }

std::vector<Record> begins(std::initializer_list<const char*> keys) {
    std::vector<Record> out;
    for (const char* key : keys) {
        out.push_back({"BEGIN", std::string("sensors.oem.") + key});
        out.push_back({"END", std::string("sensors.oem.") + key});
    }
    return out;
}

std::atomic<uint64_t> fakeTicks{0};
uint64_t readFakeTicks() { return fakeTicks.load(); }

}  // namespace

CHILD_TEST(OemProbe, FirstAnsweringRowIsCachedAndReadAlone, 60000) {
    testrunlog::Session log;
    FakeRow empty("empty", kBinds, answersNothing), absent("absent", kNoInstance, answersCpu(50)),
        answers("answers", kBinds, answersCpu(61)), later("later", kBinds, answersCpu(70));
    useVendorTable({empty.row, absent.row, answers.row, later.row});

    Reading first;
    first.temps = {{"stale", 1}};
    ASSERT_TRUE(Read(first));
    EXPECT_EQ(first.key, "answers");
    EXPECT_EQ(first.displayName, "Maker answers");
    EXPECT_TRUE(first.hasCpuTemp);
    EXPECT_EQ(first.cpuTemp, 61);
    EXPECT_TRUE(first.temps.empty());  // the whole reading is replaced
    // A reader that answers with nothing does not count; a class without instances never reaches its reader.
    EXPECT_EQ(*empty.calls, 1);
    EXPECT_EQ(*absent.calls, 0);
    EXPECT_EQ(*answers.calls, 1);
    EXPECT_EQ(*later.calls, 0);
    EXPECT_EQ(oemSteps(), begins({"empty", "absent", "answers"}));

    size_t mark = testrunlog::records().size();
    Reading second;
    ASSERT_TRUE(Read(second));
    EXPECT_EQ(second.key, "answers");
    EXPECT_EQ(*empty.calls, 1);
    EXPECT_EQ(*answers.calls, 2);
    EXPECT_EQ(oemSteps(mark), begins({"answers"}));

    // The live read calls the cached reader directly, without a step.
    mark = testrunlog::records().size();
    Reading live;
    ASSERT_TRUE(LiveCpuTemp(live));
    EXPECT_EQ(live.key, "answers");
    EXPECT_EQ(live.cpuTemp, 61);
    EXPECT_EQ(*answers.calls, 3);
    EXPECT_TRUE(oemSteps(mark).empty());

    // Through the bounded worker.
    Reading bounded;
    ASSERT_TRUE(oemRead(bounded));
    EXPECT_EQ(bounded.key, "answers");
    EXPECT_EQ(*answers.calls, 4);
}

CHILD_TEST(OemProbe, WithoutAnswerTheTableIsProbedOncePerMinute, 60000) {
    testrunlog::Session log;
    FakeRow empty("empty", kBinds, answersNothing), failing("failing", kBinds, [](Reading& r) {
        r.hasCpuTemp = true;  // data, but the reader says it failed
        return false;
    });
    useVendorTable({empty.row, failing.row});
    useTickCount(readFakeTicks);
    fakeTicks = 0;  // the counter may read 0 at the first probe: "never probed" is not a time

    Reading r;
    EXPECT_FALSE(Read(r));
    EXPECT_EQ(*empty.calls, 1);
    EXPECT_EQ(*failing.calls, 1);
    EXPECT_EQ(oemSteps(), begins({"empty", "failing"}));

    for (uint64_t later : {1ull, 59999ull}) {
        fakeTicks = later;
        size_t mark = testrunlog::records().size();
        EXPECT_FALSE(Read(r)) << later;
        EXPECT_TRUE(oemSteps(mark).empty()) << later;
        EXPECT_EQ(*empty.calls, 1) << later;
    }
    fakeTicks = 60000;
    size_t mark = testrunlog::records().size();
    EXPECT_FALSE(Read(r));
    EXPECT_EQ(*empty.calls, 2);
    EXPECT_EQ(*failing.calls, 2);
    EXPECT_EQ(oemSteps(mark), begins({"empty", "failing"}));

    // The interval runs from the last probe.
    fakeTicks = 119999;
    EXPECT_FALSE(Read(r));
    EXPECT_EQ(*empty.calls, 2);
    Reading live;
    EXPECT_FALSE(LiveCpuTemp(live));  // never probes
    EXPECT_EQ(*empty.calls, 2);
}

// A reader that stalls until the test lets it go: far past every bound under test.
std::shared_ptr<Handle> stallUntilReleased() {
    auto release = std::make_shared<Handle>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EXPECT_TRUE(*release);
    return release;
}

CHILD_TEST(OemProbe, LiveReadGivesUpAfterThreeSecondsBehindASlowReading, 120000) {
    auto release = stallUntilReleased();
    auto slowOnce = std::make_shared<std::atomic<bool>>(true);
    FakeRow slow("slow", kBinds, [slowOnce, release](Reading& r) {
        if (slowOnce->exchange(false)) WaitForSingleObject(release->get(), INFINITE);
        r.fans = {{"fan", 1000}};
        r.hasCpuTemp = true;
        r.cpuTemp = 40;
        return true;
    });
    useVendorTable({slow.row});
    bool probed = false;
    std::thread reading([&probed] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        Reading r;
        probed = Read(r);
        CoUninitialize();
    });
    while (*slow.calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const auto start = Clock::now();
    Reading live;
    EXPECT_FALSE(LiveCpuTemp(live));
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    SetEvent(release->get());
    EXPECT_GE(waited, 2.8);
    EXPECT_LT(waited, 10);  // the gate's 3 s with room, while the reading stalls on
    reading.join();
    EXPECT_TRUE(probed);

    ASSERT_TRUE(LiveCpuTemp(live));
    EXPECT_EQ(live.cpuTemp, 40);
    EXPECT_EQ(*slow.calls, 2);
}

CHILD_TEST(OemProbe, BoundedReadGivesUpAtEightSecondsAndTheWorkerKeepsTheGate, 120000) {
    auto release = stallUntilReleased();
    FakeRow slow("slow", kBinds, [release](Reading& r) {
        WaitForSingleObject(release->get(), INFINITE);
        r.hasCpuTemp = true;
        r.cpuTemp = 40;
        return true;
    });
    useVendorTable({slow.row});
    const auto start = Clock::now();
    Reading out;
    out.key = "untouched";
    EXPECT_FALSE(oemRead(out));
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(waited, 7.9);
    EXPECT_LT(waited, 20);  // the read's 8 s with room, while the reader stalls on
    EXPECT_EQ(out.key, "untouched");

    // The abandoned worker holds the gate until its reader returns.
    EXPECT_FALSE(gateAcquire(Clock::now() + std::chrono::milliseconds(200)));
    SetEvent(release->get());
    EXPECT_TRUE(gateAcquire(Clock::now() + std::chrono::seconds(30)));
    gateRelease();
    EXPECT_EQ(out.key, "untouched");
}

CHILD_TEST(OemProbe, SkipListedRowsAreNeitherProbedNorReadLive, 60000) {
    // Cached before the crash log starts (nothing is skipped before then), skip-listed afterwards.
    FakeRow cached("cachedskip", kBinds, answersCpu(55));
    useVendorTable({cached.row});
    Reading r;
    ASSERT_TRUE(Read(r));
    ASSERT_EQ(*cached.calls, 1);

    testrunlog::Session log({"sensors.oem.cachedskip", "sensors.oem.probeskip"});
    Reading live;
    EXPECT_FALSE(LiveCpuTemp(live));
    EXPECT_FALSE(Read(r));
    EXPECT_EQ(*cached.calls, 1);

    FakeRow skipped("probeskip", kBinds, answersCpu(56)), other("other", kBinds, answersCpu(57));
    useVendorTable({skipped.row, other.row});
    resetProbeState();  // the first probe was less than a minute ago
    ASSERT_TRUE(Read(r));
    EXPECT_EQ(r.key, "other");
    EXPECT_EQ(*skipped.calls, 0);
    ASSERT_TRUE(Read(r));  // asking again writes no second SKIP
    EXPECT_EQ(oemSteps(), (std::vector<Record>{{"SKIP", "sensors.oem.cachedskip"},
                                               {"SKIP", "sensors.oem.probeskip"},
                                               {"BEGIN", "sensors.oem.other"},
                                               {"END", "sensors.oem.other"},
                                               {"BEGIN", "sensors.oem.other"},
                                               {"END", "sensors.oem.other"}}));
}

CHILD_TEST(OemProbe, ThrowingReadersAndTheCoveredSource, 60000) {
    testrunlog::Session log;
    auto throwing = std::make_shared<std::atomic<bool>>(true);
    FakeRow thrower("thrower", kBinds, [](Reading&) -> bool { throw std::runtime_error("reader broke"); });
    FakeRow answers("answers", kBinds, [throwing](Reading& r) -> bool {
        if (!throwing->load()) {
            r.hasCpuTemp = true;
            r.cpuTemp = 66;
            r.fans = {{"fan", 1200}};
            return true;
        }
        throw std::runtime_error("live reader broke");
    });
    useVendorTable({thrower.row, answers.row});
    throwing->store(false);

    // Every category covered: no reading at all.
    sensors::Partial none = buildOem({{"cpu", true}, {"board", true}, {"gpu", true}});
    EXPECT_TRUE(none.hardware.empty());
    EXPECT_EQ(*thrower.calls, 0);
    EXPECT_TRUE(oemSteps().empty());

    // The throwing row is journalled as a panic and the probe goes on to the next one.
    sensors::Partial board = buildOem({{"cpu", true}});
    EXPECT_EQ(*thrower.calls, 1);
    ASSERT_EQ(board.hardware.size(), 1u);
    EXPECT_EQ(board.hardware[0].Identifier, "/oem/answers/ec");
    EXPECT_EQ(board.covered, (sensors::Covered{{"board", true}}));
    EXPECT_EQ(oemSteps(), (std::vector<Record>{{"BEGIN", "sensors.oem.thrower"},
                                               {"PANIC", "sensors.oem.thrower"},
                                               {"END", "sensors.oem.thrower"},
                                               {"BEGIN", "sensors.oem.answers"},
                                               {"END", "sensors.oem.answers"}}));

    // An exception out of the live read gives the gate back.
    throwing->store(true);
    Reading live;
    EXPECT_THROW(LiveCpuTemp(live), std::runtime_error);
    EXPECT_TRUE(gateAcquire(Clock::now()));
    gateRelease();
}
