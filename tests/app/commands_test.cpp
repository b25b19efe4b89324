/*
 * Checks runSelfTests with fake entries that record their run order in calls(), and checks the
 * real selfTests() table. Per these tests, the runner calls entries in table order and treats an
 * empty return as a pass. It stops at the first non-empty return, writes one "selftest FAIL：" line
 * carrying that text and returns 1. When every entry passes, it writes the single fixed OK line
 * and returns 0. Output collects whatever the runner writes through its writer.
 */
#include "app/commands.h"

#include <gtest/gtest.h>

#include "diagfile/exporter.h"
#include "foundation/crashlog.h"
#include "foundation/crypto.h"
#include "foundation/ed25519.h"
#include "inventory/components.h"
#include "inventory/health.h"
#include "net/fleet.h"
#include "net/upload.h"
#include "sensors/oem.h"
#include "sensors/sensors.h"

#include <string>
#include <vector>

namespace {

// Which fake ran, in order; each fake appends its number.
std::vector<int>& calls() {
    // A function-local static, so every fake appends to the same list across calls; each test
    // clears it before running so earlier runs do not leak into its expectations.
    static std::vector<int> list;
    return list;
}

// The template number gives each fake its own plain function with no captures, so it fits a
// SelfTestEntry's run pointer and still reports which slot ran.
template <int N>
std::string passes() {
    calls().push_back(N);
    return "";
}

template <int N>
std::string fails() {
    calls().push_back(N);
    return "fake " + std::to_string(N) + ": broken";
}

// Records 0 rather than a slot number and returns non-ASCII text, so the test can prove the
// failure text reaches the wide-string writer unchanged.
std::string failsInChinese() {
    calls().push_back(0);
    return "crashlog: 時差換算 ✓ ①";
}

struct Output {
    std::vector<std::wstring> lines;
    // The lambda captures this, so the Output must outlive every call the runner makes through the
    // writer.
    std::function<void(const std::wstring&)> writer() {
        return [this](const std::wstring& line) { lines.push_back(line); };
    }
};

// The OK line is fixed text: the ten-fake table must print exactly this, not a line built from the
// fakes' names or count.
const std::wstring kOkLine =
    L"selftest OK（X25519、HKDF、AES-256-GCM、遮蔽、組件碼、感測器、OEM 解碼、回執碼、Ed25519、fleet、型號、閃退紀錄）";

// Ten passing fakes named "1" to "10"; tests swap single run pointers to place failures.
std::vector<SelfTestEntry> tenFakes() {
    return {{"1", passes<1>}, {"2", passes<2>}, {"3", passes<3>}, {"4", passes<4>}, {"5", passes<5>},
            {"6", passes<6>}, {"7", passes<7>}, {"8", passes<8>}, {"9", passes<9>}, {"10", passes<10>}};
}

}  // namespace

TEST(SelfTestRunner, AllPassingPrintsTheOkLineOnce) {
    calls().clear();
    Output out;
    EXPECT_EQ(runSelfTests(tenFakes(), out.writer()), 0);
    EXPECT_EQ(calls(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(out.lines, std::vector<std::wstring>{kOkLine});
}

TEST(SelfTestRunner, StopsAtTheFirstFailure) {
    auto table = tenFakes();
    table[1].run = fails<2>;
    // Slot 5 also fails, but the runner stops at slot 2, so this fake never appends to calls().
    table[4].run = fails<5>;  // never reached
    calls().clear();
    Output out;
    EXPECT_EQ(runSelfTests(table, out.writer()), 1);
    EXPECT_EQ(calls(), (std::vector<int>{1, 2}));
    EXPECT_EQ(out.lines, std::vector<std::wstring>{L"selftest FAIL：fake 2: broken"});

    table[1].run = passes<2>;
    table[4].run = passes<5>;
    table[9].run = fails<10>;  // the last one fails: everything before it ran
    calls().clear();
    out.lines.clear();
    EXPECT_EQ(runSelfTests(table, out.writer()), 1);
    EXPECT_EQ(calls(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(out.lines, std::vector<std::wstring>{L"selftest FAIL：fake 10: broken"});
}

TEST(SelfTestRunner, ANonAsciiFailureArrivesIntact) {
    calls().clear();
    Output out;
    EXPECT_EQ(runSelfTests({{"1", passes<1>}, {"2", failsInChinese}, {"3", passes<3>}}, out.writer()), 1);
    EXPECT_EQ(calls(), (std::vector<int>{1, 0}));
    EXPECT_EQ(out.lines, std::vector<std::wstring>{L"selftest FAIL：crashlog: 時差換算 ✓ ①"});
}

// Compares both the function pointers and the name strings, so reordering, renaming or dropping
// any module test breaks this test.
TEST(SelfTestRunner, TheRealTableRunsTheModuleTestsInOrder) {
    using Check = std::string (*)();
    const std::vector<Check> expected = {cryptoSelfTest,     exporter::MaskSelfTest, components::SelfTest,
                                         sensors::SelfTest,  sensors::oem::SelfTest, upload::SelfTest,
                                         ed25519::SelfTest,  fleet::SelfTest,        health::SelfTest,
                                         crashlog::SelfTest};
    std::vector<std::string> names;
    std::vector<Check> checks;
    for (const SelfTestEntry& test : selfTests()) {
        names.push_back(test.name);
        checks.push_back(test.run);
    }
    EXPECT_EQ(checks, expected);
    EXPECT_EQ(names, (std::vector<std::string>{"cryptoSelfTest", "exporter::MaskSelfTest", "components::SelfTest",
                                               "sensors::SelfTest", "sensors::oem::SelfTest", "upload::SelfTest",
                                               "ed25519::SelfTest", "fleet::SelfTest", "health::SelfTest",
                                               "crashlog::SelfTest"}));
}
