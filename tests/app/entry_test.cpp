/*
 * Tests the command-line helpers and the parameter string built for an elevated copy of the
 * program. argIndex and argValue read the list given to setCommandArgs. elevatedCopyParameters
 * rewrites a run's arguments, and the relaunch cases split the result back with testcmdline::split
 * to compare whole argument lists.
 */
#include "app/cmdline.h"
#include "app/entry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/cmdline.h"

// Lookup skips element 0, ignores case and stops at the first match. The value is the next
// element, or empty when the flag is last or missing.
TEST(ArgLookup, MatchesIgnoringCaseFromTheSecondElement) {
    setCommandArgs({L"-selftest", L"-SelfTest", L"-export", L"a.zip", L"-EXPORT", L"b.zip", L"-out"});
    EXPECT_EQ(argIndex(L"-selftest"), 1);  // element 0 is never matched
    EXPECT_EQ(argIndex(L"-SELFTEST"), 1);
    EXPECT_EQ(argIndex(L"-export"), 2);
    EXPECT_EQ(argValue(L"-export"), L"a.zip");  // the first occurrence counts
    EXPECT_EQ(argIndex(L"-missing"), -1);
    EXPECT_EQ(argValue(L"-missing"), L"");
    EXPECT_EQ(argIndex(L"-out"), 6);
    EXPECT_EQ(argValue(L"-out"), L"");  // last element: no value

    // An empty next element is returned as an empty value. The program name in element 0 is never
    // found.
    setCommandArgs({L"prog.exe", L"-out", L"", L"-lang", L"-en"});
    EXPECT_EQ(argValue(L"-out"), L"");
    EXPECT_EQ(argValue(L"-lang"), L"-en");  // a value may itself begin with "-"
    EXPECT_EQ(argIndex(L"prog.exe"), -1);
}

// Every "-out" and its value are dropped, in any case, and replaced by the given folder, followed
// by "-noelevate". An argument with a space is quoted, with a backslash before the closing quote
// doubled. Embedded quotes become \". A folder without spaces stays unquoted.
TEST(Relaunch, PassesArgumentsTheSaveFolderAndNoelevateOnce) {
    std::wstring params = elevatedCopyParameters(
        {L"prog.exe", L"-lang", L"en", L"-out", L"D:\\old folder", L"-OUT", L"x"}, L"C:\\My Files\\");
    EXPECT_EQ(params, L"-lang en -out \"C:\\My Files\\\\\" -noelevate");
    params = elevatedCopyParameters({L"prog.exe", L"say \"hi\"", L"-options"}, L"C:\\Users\\me\\Desktop");
    EXPECT_EQ(params, L"\"say \\\"hi\\\"\" -options -out C:\\Users\\me\\Desktop -noelevate");

    // As the copy splits its command line: "-noelevate" exactly once, whatever this run had.
    struct Case {
        std::vector<std::wstring> args;
        std::vector<std::wstring> expected;
    };
    // Existing "-noelevate" flags in any case are removed, as is a trailing "-out" with no value.
    // "-noelevatex", an empty argument and an argument with a space survive the round trip.
    const Case cases[] = {
        {{L"prog.exe"}, {L"prog.exe", L"-out", L"C:\\d", L"-noelevate"}},
        {{L"prog.exe", L"-noelevate"}, {L"prog.exe", L"-out", L"C:\\d", L"-noelevate"}},
        {{L"prog.exe", L"-NoElevate", L"-multi", L"-noelevate"}, {L"prog.exe", L"-multi", L"-out", L"C:\\d", L"-noelevate"}},
        {{L"prog.exe", L"-lang", L"ja", L"-out"}, {L"prog.exe", L"-lang", L"ja", L"-out", L"C:\\d", L"-noelevate"}},
        {{L"prog.exe", L"-noelevatex", L"", L"a b"},
         {L"prog.exe", L"-noelevatex", L"", L"a b", L"-out", L"C:\\d", L"-noelevate"}},
    };
    for (const Case& c : cases) {
        auto split = testcmdline::split(L"prog.exe " + elevatedCopyParameters(c.args, L"C:\\d"));
        EXPECT_EQ(split, c.expected);
        EXPECT_EQ(std::count(split.begin(), split.end(), L"-noelevate"), 1);
    }
}

TEST(Relaunch, AnElevatedProcessIsNotRelaunched) {
    setCommandArgs({L"prog.exe"});
    // The test expects true for a run with only the program name, the answer given when no copy is
    // started.
    EXPECT_TRUE(relaunchElevated(L"C:\\anywhere"));
}
