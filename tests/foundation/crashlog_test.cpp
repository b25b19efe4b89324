// The crash log: its pure functions in process, and whole runs (start, steps, crash, next start)
// through the crash_probe helper, each run its own child with the logs folder under a scratch
// LOCALAPPDATA that the children inherit. Cases named LocalTime... also run under TZ=UTC,
// Asia/Taipei and America/New_York.
#include "foundation/crashlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/crashlog_internal.h"
#include "foundation/json.h"
#include "foundation/text.h"
#include "support/child.h"
#include "support/localtime.h"
#include "support/paths.h"

using crashlog::Instant;

namespace {

// Instants count 100-nanosecond ticks, the unit crashlog::nowFileTime returns, so a second is
// 10,000,000 ticks and a day is 86,400 of them, 864,000,000,000 ticks. The tests build skip-list
// ages, file times and stamp windows from these two constants.
constexpr Instant kSecond = 10000000;
constexpr Instant kDay = 864000000000;
// The UTF-8 byte order mark. Report files begin with it, and the tests compare a report's first
// three bytes against it or prepend it to hand-written reports.
const char kBom[] = "\xEF\xBB\xBF";
// The Windows Error Reporting local-dumps key for crash_probe.exe under HKEY_LOCAL_MACHINE. An
// elevated run is expected to create it while the helper runs and to remove it at a normal end.
// TearDown deletes it again in case a crashed or killed child left it behind.
const wchar_t kProbeKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\crash_probe.exe";

using testtime::utc;
using testtime::zoneName;

using testtime::forZone;

// Copies exactly `length` bytes from the fixed buffer. Bytes past the length, or a missing
// terminator, therefore never reach a comparison.
std::string text(const crashlog::FixedBuf& buf) { return std::string(buf.data, buf.length); }

// Splits on LF only, so a CR before each LF stays in its line. The single empty piece that follows
// a final line feed is dropped, so "a\nb\n" gives two lines, not three.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out = crashlog::split(text, "\n");
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// True as soon as one LF lacks a CR right before it, an LF at offset 0 included. Reports are
// expected to use CRLF throughout, and this catches a single stray LF anywhere in them.
bool hasBareLineFeed(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return true;
    return false;
}

// An empty folder of its own (a pid handed out again by a restarted wineserver may find an old one).
std::wstring freshDir(const std::wstring& tag) {
    // Removing the tree before creating the folder empties it even when a scratch folder with the
    // same tag is left from an earlier run. The CreateDirectoryW result is ignored, so a failure
    // shows up only later, as a failed write into the folder.
    std::wstring dir = testpaths::scratchDir(tag);
    testpaths::removeTree(dir);
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

std::vector<std::wstring> folderNames(const std::wstring& dir) {
    // The listing is sorted so that comparisons against an expected vector of names do not depend
    // on the order in which the file system returns them.
    std::vector<std::wstring> names = crashlog::listFiles(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::wstring> namesWith(const std::wstring& dir, const wchar_t* prefix) {
    std::vector<std::wstring> out;
    for (const std::wstring& name : folderNames(dir))
        if (name.rfind(prefix, 0) == 0) out.push_back(name);
    return out;
}

// The offset of this moment as a run-log stamp writes it.
std::string currentOffset() {
    SYSTEMTIME local;
    int minutes = 0;
    // Takes the local offset of this moment in minutes east of UTC from crashlog::toLocal and
    // formats it as the run-log stamps end. The EXPECT records a failed conversion, but the
    // function still returns the formatted zero minutes.
    EXPECT_TRUE(crashlog::toLocal(crashlog::nowFileTime(), local, minutes));
    return crashlog::formatOffset(minutes, false);
}

// A run-log stamp: the format with milliseconds and a numeric offset, the process's offset, and an
// instant inside the window (stamps are cut to whole milliseconds).
void expectStamp(const std::string& stamp, Instant from, Instant to, const std::string& offset) {
    // A stamp is 29 bytes: 23 for "YYYY-MM-DDThh:mm:ss.mmm" and 6 for a "+hh:mm" style offset.
    // Every 'd' position must hold a digit, and every other position must hold the same character
    // as the shape.
    ASSERT_EQ(stamp.size(), 29u) << stamp;
    const char shape[] = "dddd-dd-ddTdd:dd:dd.ddd";
    for (size_t i = 0; i < 23; ++i) {
        if (shape[i] == 'd') EXPECT_TRUE(stamp[i] >= '0' && stamp[i] <= '9') << stamp;
        else EXPECT_EQ(stamp[i], shape[i]) << stamp;
    }
    EXPECT_EQ(stamp.substr(23), offset) << stamp;
    Instant at = crashlog::parseTime(stamp);
    // The lower bound is `from` rounded down to a whole millisecond (10,000 ticks), because stamps
    // drop the sub-millisecond part. For example, from = 12,345,678 ticks allows a stamp at
    // 12,340,000.
    EXPECT_GE(at, from - from % 10000) << stamp;
    EXPECT_LE(at, to) << stamp;
}

// --- Children: the crash_probe helper ---

std::wstring probePath() {
    // ROZARUZE_HELPERS holds a Unix-style folder, converted with testpaths::fromUnix. Without the
    // variable, the helper is looked for under ".".
    const char* dir = std::getenv("ROZARUZE_HELPERS");
    return testpaths::fromUnix(dir ? dir : ".") + L"\\crash_probe.exe";
}

// Runs crash_probe.exe with one action per argument inside a job, its stdin and stdout on pipes
// and its stderr on NUL. The tests read the collected output to learn what the child did, and
// finish writes one line to let a child that waits go on.
class Child {
public:
    explicit Child(const std::vector<std::string>& actions) {
        std::wstring command = L"\"" + probePath() + L"\"";
        // Each action becomes one quoted argument, so actions holding spaces or '=' reach the
        // helper whole.
        for (const std::string& action : actions) command += L" \"" + fromUtf8(action) + L"\"";
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE outRead, outWrite, inRead, inWrite;
        // All four pipe ends are made inheritable here. The parent's two ends are made
        // non-inheritable right after, so the child holds only its own read end of stdin and write
        // end of stdout. Closing input_ in the parent can then end the child's stdin.
        if (!CreatePipe(&outRead, &outWrite, &inheritable, 0) || !CreatePipe(&inRead, &inWrite, &inheritable, 0)) {
            ADD_FAILURE() << "pipes";
            return;
        }
        output_.reset(outRead);
        input_.reset(inWrite);
        // childOut and childIn are local owners of the child's ends. They close in this process
        // when the constructor returns, after the process has started with its copies, leaving the
        // child as the only holder of the stdout write end.
        Handle childOut(outWrite), childIn(inRead);
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
        // NUL is opened inheritable so the child can use it as stderr. The tests read crash text
        // from the stderr-<pid>.log file in the logs folder, never from this handle.
        FileHandle nul(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childIn.get();
        startup.hStdOutput = childOut.get();
        startup.hStdError = nul.get();
        testchild::JobProcess started;
        // On failure the Child keeps no process. finish then returns 0xFFFFFFFF, and pid stays 0.
        if (!testchild::startInJob(command, startup, true, started)) {
            ADD_FAILURE() << "cannot start " << toUtf8(command) << ": " << GetLastError();
            return;
        }
        job_ = std::move(started.job);
        process_ = std::move(started.process);
        pid = started.pid;
    }

    // Reads the child's output until it says it waits.
    bool waitReady() {
        // Searches the whole collected output each time, so "ready\n" is found even when it
        // arrives split across two reads. readSome blocks, so this returns false only when the
        // pipe breaks or a read yields nothing, which happens when the child ends without saying
        // ready.
        while (out.find("ready\n") == std::string::npos)
            if (!readSome()) return false;
        return true;
    }

    // Exit code 1 is what KilledRunIsReportedAtTheNextStart expects finish to return after this.
    void kill() { TerminateProcess(process_.get(), 1); }

    // Lets a waiting child go on, reads the rest of its output and returns its exit code.
    DWORD finish() {
        // The single line feed releases a child that runs "wait". Closing the pipe afterwards
        // gives any further read of stdin end of file. input_ is reset, so a second finish writes
        // nothing.
        if (input_) {
            DWORD n = 0;
            WriteFile(input_.get(), "\n", 1, &n, nullptr);
            input_.reset();
        }
        // A child that never started has no process to wait for. It reports 0xFFFFFFFF, the same
        // value code keeps below when GetExitCodeProcess fails.
        if (!process_) return 0xFFFFFFFF;
        // The pipe is drained while the child runs and once more after it ended, never read until it
        // closes: a debugger Wine starts for a crash may inherit the write end and keep it open.
        ULONGLONG deadline = GetTickCount64() + 60000;
        bool ended = false;
        // Each pass waits up to 20 ms for the process and then drains the pipe. Because the drain
        // also runs on the pass that sees the end, output written just before the exit is still
        // collected. The whole loop gives up after 60 s.
        while (!ended && GetTickCount64() < deadline) {
            ended = WaitForSingleObject(process_.get(), 20) == WAIT_OBJECT_0;
            while (readAvailable()) {
            }
        }
        EXPECT_TRUE(ended) << "the child did not end within 60 s";
        DWORD code = 0xFFFFFFFF;
        // After a timeout the process may still run. GetExitCodeProcess then gives STILL_ACTIVE
        // (259), which fails any exit-code check in the test.
        GetExitCodeProcess(process_.get(), &code);
        return code;
    }

    // pid is set only when the start succeeded. out gathers everything read from the child's
    // stdout, in order.
    DWORD pid = 0;
    std::string out;

private:
    bool readSome() {
        char buffer[4096];
        DWORD n = 0;
        // A blocking read of up to 4096 bytes. It reports false without a pipe, on a failed read
        // such as a broken pipe once every writer has closed, and on a read of zero bytes.
        if (!output_ || !ReadFile(output_.get(), buffer, sizeof buffer, &n, nullptr) || n == 0) return false;
        out.append(buffer, n);
        return true;
    }

    // Reads what the pipe holds now, without waiting for more.
    bool readAvailable() {
        DWORD available = 0;
        // PeekNamedPipe only reports how many bytes wait and never blocks. readSome is called only
        // when some wait, so its ReadFile returns at once. finish repeats this until the pipe is
        // empty.
        if (!output_ || !PeekNamedPipe(output_.get(), nullptr, 0, nullptr, &available, nullptr) || available == 0)
            return false;
        return readSome();
    }

    Handle job_, process_, output_, input_;
};

struct ProbeRun {
    // The outcome of a child run through to its end: exit code, pid, and all of its standard
    // output.
    DWORD code = 0;
    DWORD pid = 0;
    std::string out;
};

ProbeRun runProbe(const std::vector<std::string>& actions) {
    // finish is called right after the start, so a "wait" action in such a run is released at once
    // by the line finish writes.
    Child child(actions);
    ProbeRun run;
    run.code = child.finish();
    run.pid = child.pid;
    run.out = child.out;
    return run;
}

// A run-log text with the given records, each "type\ttext" after a stamp at `start` plus one ms per line.
std::string runLogText(Instant start, const std::vector<std::string>& records, const char* lineEnd = "\n") {
    std::string textOut;
    // Stamps use the same formatTime form as the writer's own stamps. Each further record is 1 ms
    // (10,000 ticks) later: with start S, the third record is at S + 20,000. lineEnd lets a test
    // write a CRLF log.
    Instant at = start;
    for (const std::string& record : records) {
        textOut += crashlog::formatTime(at, true, false) + "\t" + record + lineEnd;
        at += 10000;
    }
    return textOut;
}

// Runs whose logs folder is "<scratch>\RoZaruze\logs"; LOCALAPPDATA points the children (and
// RecentReports) there. The local-dumps key the children write under their own name is removed.
class CrashLogRuns : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a scratch root named after itself, with RoZaruze\logs inside. Setting
        // LOCALAPPDATA on this process points both the children started later and in-process calls
        // such as RecentReports at that folder.
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = freshDir(L"crashlog-" + fromUtf8(info->name()));
        logs_ = root_ + L"\\RoZaruze\\logs";
        CreateDirectoryW((root_ + L"\\RoZaruze").c_str(), nullptr);
        CreateDirectoryW(logs_.c_str(), nullptr);
        SetEnvironmentVariableW(L"LOCALAPPDATA", root_.c_str());
    }
    void TearDown() override {
        // Both variables are cleared so later in-process tests see neither. The registry delete is
        // for a child that crashed or was killed with the key still written; without elevation it
        // fails and the failure is ignored.
        SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
        SetEnvironmentVariableW(L"ROZARUZE_PS_STANDIN", nullptr);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kProbeKey);
    }

    // Paths in the logs folder. run-<pid>.log and stderr-<pid>.log are the names that
    // parseRunFileName accepts with that pid.
    std::wstring file(const std::wstring& name) const { return logs_ + L"\\" + name; }
    std::wstring runLog(DWORD pid) const { return file(L"run-" + std::to_wstring(pid) + L".log"); }
    std::wstring stderrLog(DWORD pid) const { return file(L"stderr-" + std::to_wstring(pid) + L".log"); }

    void writeSkipList(const std::vector<std::string>& entries) {
        std::string json = "{\"entries\": [";
        // The entries are JSON object texts joined with commas, and the result is wrapped as
        // {"entries": [...]}. The ASSERT inside this void helper ends only the helper, not the
        // calling test.
        for (size_t i = 0; i < entries.size(); ++i) json += (i ? "," : "") + entries[i];
        ASSERT_TRUE(testpaths::writeBytes(file(L"skip.json"), json + "]}"));
    }

    // Reads the file back through the library's own loader, so a test sees the list exactly as the
    // next start would.
    std::vector<crashlog::SkipEntry> skipList() const { return crashlog::loadSkipList(logs_); }

    std::wstring root_, logs_;
};

std::string skipEntry(const std::string& step, const std::string& version, Instant at, int count = 1) {
    // The app is always RoZaruzeClient, and `at` uses the skip-file time form (formatTime with
    // true, true). step and version are pasted in without escaping, so they must hold no quote or
    // backslash.
    return "{\"step\":\"" + step + "\",\"app\":\"RoZaruzeClient\",\"version\":\"" + version + "\",\"at\":\"" +
           crashlog::formatTime(at, true, true) + "\",\"count\":" + std::to_string(count) + "}";
}

// A folder of the stand-in powershell.exe's rules, named to it (and to children) by the environment.
std::wstring standInFolder(const std::wstring& tag) {
    // Makes an empty rules folder and names it in ROZARUZE_PS_STANDIN, both for in-process calls
    // and for children started afterwards. Tests put an events.rule file in it and read the
    // scripts that were run back as capture-<n>.txt.
    std::wstring dir = freshDir(tag);
    SetEnvironmentVariableW(L"ROZARUZE_PS_STANDIN", dir.c_str());
    return dir;
}

std::string capture(const std::wstring& folder, int n) {
    std::string script;
    // n counts from 1. When the capture is missing, readBytes' result is ignored and the returned
    // script is empty.
    testpaths::readBytes(folder + L"\\capture-" + std::to_wstring(n) + L".txt", script);
    return script;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Crash-time text: fixed buffers, module offsets, the stack walk

TEST(CrashText, NumbersKeepExactlyTheirDigits) {
    // appendNumber writes exactly `digits` digits. Shorter values are zero-padded, so 123 in 7
    // digits is "0000123". Longer values keep their low digits, so 12345 in 3 is "345", and
    // 18446744073709551615 in 2 is "15".
    struct Case {
        uint64_t value;
        int digits;
        const char* text;
    };
    const Case cases[] = {{2026, 4, "2026"}, {7, 2, "07"}, {12345, 3, "345"}, {0, 1, "0"},
                          {9999999, 7, "9999999"}, {123, 7, "0000123"}, {0xFFFFFFFFFFFFFFFFull, 2, "15"}};
    for (const Case& c : cases) {
        crashlog::FixedBuf buf;
        crashlog::clearBuf(buf);
        crashlog::appendNumber(buf, c.value, c.digits);
        EXPECT_EQ(text(buf), c.text) << c.value << " " << c.digits;
    }
}

TEST(CrashText, BufferHoldsAtMost8191Bytes) {
    // The first append takes 5000 bytes. The second is cut to 3191 bytes, so length stops at 8191
    // (5000 + 3191). Any further append, a number included, leaves the length there, and clearBuf
    // brings it back to 0.
    crashlog::FixedBuf buf;
    crashlog::clearBuf(buf);
    std::string long1(5000, 'a'), long2(5000, 'b');
    crashlog::appendText(buf, long1.c_str());
    crashlog::appendText(buf, long2.c_str());
    EXPECT_EQ(buf.length, 8191u);
    EXPECT_EQ(text(buf), long1 + std::string(3191, 'b'));
    crashlog::appendNumber(buf, 42, 2);
    EXPECT_EQ(buf.length, 8191u);
    crashlog::clearBuf(buf);
    EXPECT_EQ(buf.length, 0u);
}

TEST(CrashText, ModuleAndOffsetOfAnAddress) {
    // writeModuleOffset names the module holding the address and its hex offset from the module
    // base, with no leading zeros, so the base itself is "+0x0". An address inside no module, such
    // as 0x10 or one near the top of the address space, becomes 16 zero-padded lowercase hex
    // digits.
    auto moduleText = [](uintptr_t address) {
        crashlog::FixedBuf buf;
        crashlog::clearBuf(buf);
        crashlog::writeModuleOffset(buf, address);
        return text(buf);
    };
    auto fileName = [](HMODULE module) {
        wchar_t path[MAX_PATH];
        DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
        std::wstring full(path, n);
        // Keeps the part after the last "\" or "/". If there is none, npos + 1 wraps to 0 and the
        // whole path is kept.
        return toUtf8(full.substr(full.find_last_of(L"\\/") + 1));
    };
    HMODULE exe = GetModuleHandleW(nullptr);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    uintptr_t exeBase = reinterpret_cast<uintptr_t>(exe);
    EXPECT_EQ(moduleText(exeBase), fileName(exe) + "+0x0");
    EXPECT_EQ(moduleText(exeBase + 0x1234), fileName(exe) + "+0x1234");
    EXPECT_EQ(moduleText(reinterpret_cast<uintptr_t>(kernel) + 0x10), fileName(kernel) + "+0x10");
    EXPECT_EQ(moduleText(0x10), "0x0000000000000010");
    EXPECT_EQ(moduleText(0xFFFFFFFFFFFF0000ull), "0xffffffffffff0000");
}

TEST(CrashText, TimestampHasTheRunLogShapeWithThePublishedOffset) {
    // Only the year prefix and the fixed separators are compared. The rest of the local time can
    // change between GetLocalTime and the write.
    crashlog::FixedBuf buf;
    crashlog::clearBuf(buf);
    SYSTEMTIME before;
    GetLocalTime(&before);
    crashlog::writeTimestamp(buf);
    std::string stamp = text(buf);
    ASSERT_EQ(stamp.size(), 29u) << stamp;
    EXPECT_EQ(stamp.substr(0, 5), crashlog::padNumber(before.wYear, 4) + "-");
    EXPECT_EQ(stamp[10], 'T');
    EXPECT_EQ(stamp[19], '.');
    // Init of this process never ran: the offset slot still holds its first text.
    EXPECT_EQ(stamp.substr(23), "+00:00");
}

namespace {

struct FakeStack {
    // 64 zeroed 8-byte slots, 16-byte aligned like a real stack. bounds() spans from slot 0 to one
    // past slot 63, 512 bytes in all, and at(n) is the address of slot n.
    alignas(16) DWORD64 slots[64] = {};
    crashlog::StackBounds bounds() const {
        return {reinterpret_cast<uintptr_t>(&slots[0]), reinterpret_cast<uintptr_t>(&slots[64])};
    }
    DWORD64 at(int slot) const { return reinterpret_cast<DWORD64>(&slots[slot]); }
};

std::string walk(CONTEXT context, const crashlog::StackBounds& bounds) {
    // Runs the stack walk into a freshly cleared buffer and returns the text it wrote.
    crashlog::FixedBuf buf;
    crashlog::clearBuf(buf);
    crashlog::writeStack(buf, context, bounds);
    return text(buf);
}

std::string noModuleFrame(int index, uint64_t address) {
    // The frame line the walk writes for an address inside no module: the index, then 16 lowercase
    // hex digits. For example, index 2 and address 0x1000 give "  #2 0x0000000000001000\n".
    char hex[17];
    for (int i = 15; i >= 0; --i, address >>= 4) hex[i] = "0123456789abcdef"[address & 0xF];
    hex[16] = 0;
    return "  #" + std::to_string(index) + " 0x" + hex + "\n";
}

// The notice line the walk appends when it stops on a bad stack pointer or frame, rather than at a
// zero return address or at the frame limit.
const char kStuck[] = "  （堆疊走不下去）\n";

// A function whose unwind information names RBP as its frame register.
[[gnu::noinline]] int framedFunction(int n) {
    // An alloca whose size is known only at run time makes the compiler set up a frame pointer.
    // The test that uses this function checks in its unwind information that the frame register
    // really is RBP.
    volatile char* area = static_cast<volatile char*>(__builtin_alloca(n + 16));  // needs a frame pointer
    area[n] = 1;
    return area[n];
}

volatile int recursionSink = 0;

[[gnu::noinline]] std::string walkFromDepth(int depth) {
    // Each level recurses before it stores, so `depth` frames of this function lie above the one
    // that captures the context. The store after the call keeps each level from becoming a tail
    // call.
    if (depth > 0) {
        std::string result = walkFromDepth(depth - 1);
        recursionSink = depth;  // no tail call: every level keeps its frame
        return result;
    }
    CONTEXT context;
    // The context holds this frame's registers, and currentStack gives this thread's stack bounds,
    // so the walk reads only real stack memory.
    RtlCaptureContext(&context);
    return walk(context, crashlog::currentStack());
}

}  // namespace

// In each case, return addresses are laid out from the stack pointer's slot upward, and RIP is
// frame 0. As the second case shows, the walk takes each next frame from the slot at the stack
// pointer, so {0x2000, 0x3000, 0} after RIP 0x1000 gives three frames and then stops cleanly at
// the zero.
TEST(StackWalk, SynthesizedStacksEndWhereTheyMust) {
    struct Case {
        const char* name;
        int rspSlot;      // the stack pointer's slot, or -1 for `rsp`
        DWORD64 rsp;      // used when rspSlot is -1
        std::vector<DWORD64> slots;  // from the stack pointer's slot up
        int rip;
        std::vector<int> frames;     // expected instruction pointers (no module)
        bool stuck;
    };
    FakeStack stack;
    const Case cases[] = {
        {"an instruction pointer of 0 ends the walk at once", 0, 0, {}, 0, {}, false},
        {"return addresses lead to 0", 0, 0, {0x2000, 0x3000, 0}, 0x1000, {0x1000, 0x2000, 0x3000}, false},
        {"misaligned stack pointer", -1, stack.at(10) + 4, {}, 0x1000, {0x1000}, true},
        {"stack pointer below the stack", -1, stack.at(0) - 64, {}, 0x1000, {0x1000}, true},
        {"stack pointer above the stack", -1, stack.at(0) + 64 * 8 + 64, {}, 0x1000, {0x1000}, true},
        {"the walk runs off the top of the stack", 62, 0, {0x2000, 0x3000}, 0x1000, {0x1000, 0x2000, 0x3000}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stack is zeroed for every case, so slots filled by an earlier case never serve as
        // return addresses.
        std::fill(std::begin(stack.slots), std::end(stack.slots), 0);
        // A case with a raw stack pointer writes its slots from slot 0. Every such case here has
        // none.
        int from = c.rspSlot < 0 ? 0 : c.rspSlot;
        for (size_t i = 0; i < c.slots.size(); ++i) stack.slots[from + i] = c.slots[i];
        CONTEXT context{};
        context.Rip = static_cast<DWORD64>(c.rip);
        // The out-of-range cases use addresses outside the bounds: 4 bytes into slot 10
        // (misaligned), 64 bytes below slot 0, and 64 bytes past the 512-byte top.
        context.Rsp = c.rspSlot < 0 ? c.rsp : stack.at(c.rspSlot);
        std::string expected;
        for (size_t i = 0; i < c.frames.size(); ++i) expected += noModuleFrame(static_cast<int>(i), c.frames[i]);
        if (c.stuck) expected += kStuck;
        EXPECT_EQ(walk(context, stack.bounds()), expected);
    }

    // More than 32 frames: the walk stops after frame 31, without the notice.
    for (int i = 0; i < 64; ++i) stack.slots[i] = 0x1000 + 0x10 * (i + 1);
    // Every slot now holds a nonzero address, so only the 32-frame limit can end the walk. Frame 0
    // is RIP 0x1000, and frame i ≥ 1 is slot i−1, which holds 0x1000 + 0x10·i. Frame 1 is
    // therefore 0x1010.
    CONTEXT deep{};
    deep.Rip = 0x1000;
    deep.Rsp = stack.at(0);
    std::string expected;
    for (int i = 0; i < 32; ++i) expected += noModuleFrame(i, 0x1000 + 0x10 * i);
    EXPECT_EQ(walk(deep, stack.bounds()), expected);
}

TEST(StackWalk, FrameRegisterOutsideTheStackStopsTheWalk) {
    DWORD64 imageBase = 0;
    auto address = reinterpret_cast<DWORD64>(&framedFunction);
    // RtlLookupFunctionEntry gives the function's RUNTIME_FUNCTION. Byte 3 of its UNWIND_INFO
    // holds the frame register in its low four bits (5 is RBP), and byte 1 holds the prolog size,
    // so BeginAddress plus that byte is the first instruction after the prolog.
    PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(address, &imageBase, nullptr);
    ASSERT_NE(entry, nullptr);
    const uint8_t* info = reinterpret_cast<const uint8_t*>(imageBase + entry->UnwindData);
    ASSERT_EQ(info[3] & 0x0F, 5) << "the function's frame register is RBP";
    DWORD64 afterProlog = imageBase + entry->BeginAddress + info[1];

    FakeStack stack;
    CONTEXT context{};
    context.Rip = afterProlog;
    context.Rsp = stack.at(4);
    // RBP of 0x10 lies far below the fake stack. Unwinding this frame goes through the frame
    // register, so the walk writes frame 0 in this exe and then the notice, instead of reading
    // through that pointer.
    context.Rbp = 0x10;
    std::string corrupt = walk(context, stack.bounds());
    auto frameLines = lines(corrupt);
    ASSERT_EQ(frameLines.size(), 2u) << corrupt;
    EXPECT_EQ(frameLines[0].rfind("  #0 " + toUtf8(crashlog::exeName()) + "+0x", 0), 0u) << corrupt;
    EXPECT_EQ(frameLines[1] + "\n", kStuck);

    // The same frame with its frame register inside the stack unwinds to the zero return address.
    context.Rbp = stack.at(20);
    // With RBP at slot 20, the unwound frame reads only zeroed slots and reaches a zero return
    // address, so frame 0 is the only line and no notice appears.
    std::string sound = walk(context, stack.bounds());
    EXPECT_EQ(lines(sound).size(), 1u) << sound;
    EXPECT_EQ(sound.find("（堆疊走不下去）"), std::string::npos);
}

TEST(StackWalk, RealStackOfThisThread) {
    // Two recursions give at least four frames: the three walkFromDepth levels and the test body.
    // That is fewer than the limit, and each line has its index and a module+offset.
    std::string shallow = walkFromDepth(2);
    auto frames = lines(shallow);
    ASSERT_GE(frames.size(), 4u) << shallow;
    EXPECT_LT(frames.size(), 32u) << shallow;
    EXPECT_EQ(frames[0].rfind("  #0 " + toUtf8(crashlog::exeName()) + "+0x", 0), 0u) << shallow;
    for (size_t i = 0; i < frames.size(); ++i) {
        std::string head = "  #" + std::to_string(i) + " ";
        EXPECT_EQ(frames[i].rfind(head, 0), 0u) << frames[i];
        EXPECT_NE(frames[i].find("+0x"), std::string::npos) << frames[i];
    }

    // 41 levels exceed the 32-frame limit, so exactly 32 lines appear, the last still inside this
    // exe. No notice follows, because the limit, not a bad frame, ended the walk.
    std::string deep = walkFromDepth(40);
    auto deepFrames = lines(deep);
    ASSERT_EQ(deepFrames.size(), 32u) << deep;
    EXPECT_EQ(deepFrames[31].rfind("  #31 " + toUtf8(crashlog::exeName()) + "+0x", 0), 0u);
    EXPECT_EQ(deep.find("（堆疊走不下去）"), std::string::npos);
}

TEST(CrashFilter, WritesTheFirstExceptionOnlyToThePublishedHandles) {
    // rearmFilter lets this process's next exception be written again. The two published handles
    // are where the filter writes, its crash text to stderr.log and its CRASH record to run.log.
    crashlog::rearmFilter();
    std::wstring dir = freshDir(L"crashlog-filter");
    FileHandle err = crashlog::createForWrite(dir + L"\\stderr.log");
    FileHandle log = crashlog::createForWrite(dir + L"\\run.log");
    ASSERT_TRUE(err.valid() && log.valid());
    crashlog::State& s = crashlog::state();
    s.publishedStderr = err.get();
    s.publishedRunLog = log.get();

    CONTEXT context;
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record{};
    // An in-page error with the address at 0x20. Parameter 0 being 0 marks a read, and parameter 1
    // is the faulting data address, which the expected second line shows in full.
    record.ExceptionCode = STATUS_IN_PAGE_ERROR;
    record.ExceptionAddress = reinterpret_cast<void*>(0x20);
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = 0;  // a read
    record.ExceptionInformation[1] = 0x123456789abcdef0ull;
    EXCEPTION_POINTERS pointers{&record, &context};
    // The filter returns EXCEPTION_CONTINUE_SEARCH, so the exception goes on to the next handler
    // after it has written. The second call, with a different code, must add nothing to either
    // file.
    EXPECT_EQ(crashlog::unhandledFilter(&pointers), EXCEPTION_CONTINUE_SEARCH);
    record.ExceptionCode = STATUS_ACCESS_VIOLATION;  // a second exception writes nothing
    EXPECT_EQ(crashlog::unhandledFilter(&pointers), EXCEPTION_CONTINUE_SEARCH);
    // The handles are withdrawn before err and log close at the end of the test, so no later
    // filter call in this process writes to closed handles.
    s.publishedStderr = INVALID_HANDLE_VALUE;
    s.publishedRunLog = INVALID_HANDLE_VALUE;

    std::string crashText = testpaths::readAll(dir + L"\\stderr.log");
    auto crashLines = lines(crashText);
    ASSERT_GE(crashLines.size(), 4u) << crashText;
    EXPECT_EQ(crashLines[0], "Exception 0xc0000006 at 0x0000000000000020  thread=" + std::to_string(GetCurrentThreadId()));
    EXPECT_EQ(crashLines[1], "存取違規：讀取 0x123456789abcdef0");
    EXPECT_EQ(crashLines[2], "呼叫堆疊：");
    EXPECT_EQ(crashLines[3].rfind("  #0 " + toUtf8(crashlog::exeName()) + "+0x", 0), 0u);
    EXPECT_EQ(crashText.find("0xc0000005"), std::string::npos);
    std::string record1 = testpaths::readAll(dir + L"\\run.log");
    // The run log must hold exactly one record: the 29-byte stamp plus the CRASH fields. A record
    // of the second exception would make the file longer.
    ASSERT_EQ(record1.size(), 29u + std::string("\tCRASH\t0xc0000006\t0x0000000000000020\n").size()) << record1;
    EXPECT_EQ(record1.substr(29), "\tCRASH\t0xc0000006\t0x0000000000000020\n");
}

namespace {

// Holds the first exception's writer inside its writes (after the first lines and the record, before the
// walk) until the test lets it go; meanwhile records what the files hold and how a nested fault fares.
struct Held {
    // Both are manual-reset events. `inside` is set by the held writer once it has taken its
    // snapshots, and `release` is set by the test to let the writer go on.
    Handle inside{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    Handle release{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::wstring dir;
    std::string stderrMeanwhile, runLogMeanwhile;
    LONG nestedResult = 0;
    ULONGLONG nestedMs = 0;
};
// A global, because the crashWritesHeld hook is a plain function that takes no argument.
Held* held = nullptr;

void holdWriter() {
    // Runs on the first faulting thread inside the filter, between the first writes and the walk.
    // It copies what the files hold at that point, then calls the filter again on the same thread
    // with a null context and times the call before signalling.
    held->stderrMeanwhile = testpaths::readAll(held->dir + L"\\stderr.log");
    held->runLogMeanwhile = testpaths::readAll(held->dir + L"\\run.log");
    EXCEPTION_RECORD nested{};
    nested.ExceptionCode = STATUS_ACCESS_VIOLATION;
    EXCEPTION_POINTERS pointers{&nested, nullptr};
    ULONGLONG began = GetTickCount64();
    held->nestedResult = crashlog::unhandledFilter(&pointers);
    held->nestedMs = GetTickCount64() - began;
    SetEvent(held->inside.get());
    // Blocks the first writer for up to 60 s, or until the test sets `release`.
    WaitForSingleObject(held->release.get(), 60000);
}

struct Fault {
    DWORD code = 0;
    LONG result = -1;
};

DWORD WINAPI faultingThread(void* parameter) {
    // Calls the filter directly with this thread's captured context and an exception of the given
    // code at 0x30. The filter's return value is kept in the Fault.
    Fault& fault = *static_cast<Fault*>(parameter);
    CONTEXT context;
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record{};
    record.ExceptionCode = fault.code;
    record.ExceptionAddress = reinterpret_cast<void*>(0x30);
    EXCEPTION_POINTERS pointers{&record, &context};
    fault.result = crashlog::unhandledFilter(&pointers);
    return 0;
}

}  // namespace

TEST(CrashFilter, ASecondThreadWaitsForTheFirstExceptionsTexts) {
    // Handles are published and the filter rearmed before the hook is set. The hook is cleared
    // before the handles are withdrawn, so no filter call runs with a hook but no files.
    Held hold;
    hold.dir = freshDir(L"crashlog-filter-two");
    held = &hold;
    FileHandle err = crashlog::createForWrite(hold.dir + L"\\stderr.log");
    FileHandle log = crashlog::createForWrite(hold.dir + L"\\run.log");
    ASSERT_TRUE(err.valid() && log.valid());
    crashlog::State& s = crashlog::state();
    s.publishedStderr = err.get();
    s.publishedRunLog = log.get();
    crashlog::rearmFilter();
    crashlog::crashWritesHeld = holdWriter;

    Fault first{STATUS_ACCESS_VIOLATION}, second{STATUS_STACK_OVERFLOW};
    Handle firstThread(CreateThread(nullptr, 0, faultingThread, &first, 0, nullptr));
    // The second thread starts only after the first is inside the writes, so the stack overflow is
    // surely the later exception.
    ASSERT_EQ(WaitForSingleObject(hold.inside.get(), 60000), WAIT_OBJECT_0);
    Handle secondThread(CreateThread(nullptr, 0, faultingThread, &second, 0, nullptr));
    // Returning now would let the process end before the first exception's frames are written.
    EXPECT_EQ(WaitForSingleObject(secondThread.get(), 1000), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(hold.release.get());
    EXPECT_EQ(WaitForSingleObject(firstThread.get(), 60000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(secondThread.get(), 60000), WAIT_OBJECT_0);
    crashlog::crashWritesHeld = nullptr;
    s.publishedStderr = INVALID_HANDLE_VALUE;
    s.publishedRunLog = INVALID_HANDLE_VALUE;
    held = nullptr;
    EXPECT_EQ(first.result, EXCEPTION_CONTINUE_SEARCH);
    EXPECT_EQ(second.result, EXCEPTION_CONTINUE_SEARCH);

    // A fault inside the filter, on the writing thread, returns at once (well inside the 10 s wait).
    EXPECT_EQ(hold.nestedResult, EXCEPTION_CONTINUE_SEARCH);
    EXPECT_LT(hold.nestedMs, 5000u);

    // The first lines and the record were out before the walk; the frames followed in the same file.
    const std::string head = "Exception 0xc0000005 at 0x0000000000000030  thread=";
    auto meanwhile = lines(hold.stderrMeanwhile);
    // Only two lines exist at the hold: the exception line and the stack title. This record has no
    // parameters, so no read/write detail line is written between them.
    ASSERT_EQ(meanwhile.size(), 2u) << hold.stderrMeanwhile;
    EXPECT_EQ(meanwhile[0].rfind(head, 0), 0u);
    EXPECT_EQ(meanwhile[1], "呼叫堆疊：");
    EXPECT_EQ(hold.runLogMeanwhile.substr(29), "\tCRASH\t0xc0000005\t0x0000000000000030\n");
    std::string crashText = testpaths::readAll(hold.dir + L"\\stderr.log");
    // The final file begins with exactly the snapshot, so the frames were appended after it, not
    // rewritten. The run log is byte-for-byte what it held during the hold.
    EXPECT_EQ(crashText.substr(0, hold.stderrMeanwhile.size()), hold.stderrMeanwhile);
    auto all = lines(crashText);
    ASSERT_GE(all.size(), 3u) << crashText;
    EXPECT_EQ(all[2].rfind("  #0 " + toUtf8(crashlog::exeName()) + "+0x", 0), 0u) << crashText;
    // The stack overflow code 0xc00000fd never appears. The second thread wrote nothing of its
    // own.
    EXPECT_EQ(crashText.find("0xc00000fd"), std::string::npos);
    EXPECT_EQ(testpaths::readAll(hold.dir + L"\\run.log"), hold.runLogMeanwhile);
}

namespace {

// A function with a 20 KB frame.
[[gnu::noinline]] int bigFrameFunction(int n) {
    // A 20,000-byte local array gives a frame larger than the 8 KiB committed region used below.
    volatile char area[20000];
    area[n] = 1;
    return area[n];
}

}  // namespace

TEST(StackWalk, AFrameReachingPastTheStackTopIsNotUnwound) {
    DWORD64 imageBase = 0;
    // As in the test above, the post-prolog address is BeginAddress plus the prolog size in byte 1
    // of the function's UNWIND_INFO.
    PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(&bigFrameFunction), &imageBase, nullptr);
    ASSERT_NE(entry, nullptr);
    const uint8_t* info = reinterpret_cast<const uint8_t*>(imageBase + entry->UnwindData);
    DWORD64 afterProlog = imageBase + entry->BeginAddress + info[1];
    EXPECT_EQ(bigFrameFunction(3), 1);

    // 8 KiB of stack with unreadable memory above it; the stack pointer 64 bytes below its top.
    constexpr size_t kReserved = 65536, kCommitted = 8192;
    // Reserves 64 KiB with no access and commits only the first 8 KiB read-write, so the stack's
    // top is region + 8 KiB. Unwinding the 20 KB frame from top − 64 would read into unreadable
    // pages. The walk must check the frame against the bounds and stop with the notice.
    auto* region = static_cast<uint8_t*>(VirtualAlloc(nullptr, kReserved, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(region, nullptr);
    ASSERT_NE(VirtualAlloc(region, kCommitted, MEM_COMMIT, PAGE_READWRITE), nullptr);
    auto top = reinterpret_cast<uintptr_t>(region) + kCommitted;
    CONTEXT context{};
    context.Rip = afterProlog;
    context.Rsp = top - 64;
    std::string cut = walk(context, {reinterpret_cast<uintptr_t>(region), top});
    auto cutLines = lines(cut);
    ASSERT_EQ(cutLines.size(), 2u) << cut;
    EXPECT_EQ(cutLines[0].rfind("  #0 " + toUtf8(crashlog::exeName()) + "+0x", 0), 0u) << cut;
    EXPECT_EQ(cutLines[1] + "\n", kStuck);

    // With the whole frame inside the stack it unwinds to the zero return address above it.
    ASSERT_NE(VirtualAlloc(region, kReserved, MEM_COMMIT, PAGE_READWRITE), nullptr);
    std::string whole = walk(context, {reinterpret_cast<uintptr_t>(region), reinterpret_cast<uintptr_t>(region) + kReserved});
    EXPECT_EQ(lines(whole).size(), 1u) << whole;
    // MEM_RELEASE with size 0 frees the whole reservation made above.
    VirtualFree(region, 0, MEM_RELEASE);
}

// ---------------------------------------------------------------------------------------------
// File names and run-log parsing

TEST(FileNames, RunFilesDumpsAndReports) {
    struct Case {
        const wchar_t* name;
        bool runFile;
        bool werDump;
        DWORD pid;
    };
    // parseRunFileName accepts "run-" or "stderr-", a decimal pid that fits 32 bits (4294967295
    // fits, 4294967296 and 11 digits do not), and ".log" or ".log.1", all in this exact case.
    // parseWerDumpName wants nonempty text, a dot, digits and ".dmp", so "a.b.c.7.dmp" gives 7 and
    // ".456.dmp" fails.
    const Case cases[] = {
        {L"run-123.log", true, false, 123},
        {L"run-123.log.1", true, false, 123},
        {L"stderr-123.log", true, false, 123},
        {L"run-4294967295.log", true, false, 4294967295u},
        {L"run-4294967296.log", false, false, 0},
        {L"run-12345678901.log", false, false, 0},
        {L"run-12a.log", false, false, 0},
        {L"run-.log", false, false, 0},
        {L"Run-123.log", false, false, 0},
        {L"run-123.LOG", false, false, 0},
        {L"run-123.log.2", false, false, 0},
        {L"stderr-123.log.1", true, false, 123},
        {L"skip.json", false, false, 0},
        {L"RoZaruzeClient.exe.456.dmp", false, true, 456},
        {L"a.b.c.7.dmp", false, true, 7},
        {L"crash-20261201-1-2.dmp", false, false, 0},
        {L".456.dmp", false, false, 0},
        {L"x.45a.dmp", false, false, 0},
        {L"x.4294967296.dmp", false, false, 0},
        {L"x456.dmp", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.name));
        DWORD pid = 0;
        EXPECT_EQ(crashlog::parseRunFileName(c.name, pid), c.runFile);
        if (c.runFile) {
            EXPECT_EQ(pid, c.pid);
        }
        pid = 0;
        EXPECT_EQ(crashlog::parseWerDumpName(c.name, pid), c.werDump);
        if (c.werDump) {
            EXPECT_EQ(pid, c.pid);
        }
    }

    // Report names need a lowercase "crash-" with something after it and the exact lowercase
    // extension. allDigits rejects the empty string and, as "01234567890" shows, anything longer
    // than ten digits.
    EXPECT_TRUE(crashlog::isCrashDump(L"crash-20261201-1-2.dmp"));
    EXPECT_TRUE(crashlog::isCrashText(L"crash-1.txt"));
    EXPECT_FALSE(crashlog::isCrashText(L"crash-.txt"));
    EXPECT_FALSE(crashlog::isCrashText(L"crash-1.dmp"));
    EXPECT_FALSE(crashlog::isCrashDump(L"Crash-20261201.dmp"));
    EXPECT_FALSE(crashlog::isCrashText(L"crash-20261201.TXT"));
    EXPECT_TRUE(crashlog::allDigits(L"0123456789"));
    EXPECT_FALSE(crashlog::allDigits(L"01234567890"));
    EXPECT_FALSE(crashlog::allDigits(L""));
}

namespace {

// The older piece of a rotated log: START, a group, and a step that began and ended. It uses LF
// line ends.
const char kOlderPiece[] =
    "2026-12-01T16:59:23.000+08:00\tSTART\tRoZaruzeClient\t1.1.0-dev\tpid=1\n"
    "2026-12-01T16:59:23.001+08:00\tGROUP\t#1\tevidence.sensors\n"
    "2026-12-01T16:59:23.002+08:00\tBEGIN\t#2\tsensors.asus\n"
    "2026-12-01T16:59:23.003+08:00\tEND\t#2\tsensors.asus\t1ms\n";
const char kNewerPiece[] =
    "2026-12-01T16:59:24.000+08:00\tSTART\tRoZaruzeClient\t1.1.0-dev\tpid=1\t(rotated)\r\n"
    "2026-12-01T16:59:24.001+08:00\tBEGIN\t#3\tsensors.acpitz\r\n"
    "2026-12-01T16:59:24.002+08:00\tBEGIN\t#4\tsensors.acpitz\r\n";

using Names = std::vector<std::string>;

}  // namespace

TEST(RunLogParse, RotatedPiecesReadAsOneLog) {
    // Pieces are given oldest first. The start comes from the first START line (16:59:23 at
    // +08:00, which is 08:59:23 UTC), not from the rotated one. The only open step is
    // sensors.acpitz, since sensors.asus ended. lastLines joins 4 + 3 = 7 lines with their CRs
    // removed.
    crashlog::RunLog log = crashlog::parseRunLog({kOlderPiece, kNewerPiece});
    EXPECT_EQ(log.app, "RoZaruzeClient");
    EXPECT_EQ(log.version, "1.1.0-dev");
    EXPECT_EQ(log.start, utc(2026, 12, 1, 8, 59, 23));
    EXPECT_EQ(log.steps, Names{"sensors.acpitz"});
    EXPECT_EQ(log.groups, Names{"evidence.sensors"});
    EXPECT_FALSE(log.exited);
    ASSERT_EQ(log.lastLines.size(), 7u);
    EXPECT_EQ(log.lastLines[4], "2026-12-01T16:59:24.000+08:00\tSTART\tRoZaruzeClient\t1.1.0-dev\tpid=1\t(rotated)");

    crashlog::RunLog exited =
        crashlog::parseRunLog({std::string(kOlderPiece) + "2026-12-01T16:59:25.000+08:00\tEXIT\n"});
    EXPECT_TRUE(exited.exited);
    EXPECT_EQ(exited.groups, Names{"evidence.sensors"});
    EXPECT_TRUE(exited.steps.empty());

    // A piece that cannot be read counts as empty.
    std::wstring dir = freshDir(L"crashlog-pieces");
    ASSERT_TRUE(testpaths::writeBytes(dir + L"\\new.log", kNewerPiece));
    // The missing older piece reads as empty, so the start comes from the newer piece's rotated
    // START (08:59:24 UTC), and only its three lines are kept.
    crashlog::RunLog onlyNewer = crashlog::parseRunLogFiles(dir + L"\\missing.log", dir + L"\\new.log");
    EXPECT_EQ(onlyNewer.start, utc(2026, 12, 1, 8, 59, 24));
    EXPECT_EQ(onlyNewer.lastLines.size(), 3u);
}

TEST(RunLogParse, OpenNamesInOrderEachOnce) {
    std::string text =
        "t\tSTART\tApp\n"  // fewer than 4 fields: no application yet
        "t\tSTART\tApp\t1.0\n"
        "t\tSTART\tOther\t2.0\n"
        "t\tGROUP\t#1\touter\n"
        "t\tGROUP\t#2\tinner\n"
        "t\tBEGIN\t#3\tb.step\n"
        "t\tBEGIN\t#4\ta.step\n"
        "t\tBEGIN\t#5\tb.step\n"
        "t\tBEGIN\t#6\tdone\n"
        "t\tEND\t#6\n"
        "t\tBEGIN\t#7\n"  // too short to open anything
        "t\tNOTE\tBEGIN\t#8\tnot.a.step\n"
        "t\tPANIC\ta.step\tboom\n"
        "t\tCRASH\t0xc0000005\tx.exe+0x1\n"
        "single-field line\n"
        "\n";
    // The first START with at least four fields sets the app and version, and a later START of
    // another app changes neither. Names opened by GROUP or BEGIN stay until an END with the same
    // number. They appear in the order first opened, each once, so b.step is listed once. A BEGIN
    // in a later field, PANIC and CRASH open or close nothing.
    crashlog::RunLog log = crashlog::parseRunLog({"", text});
    EXPECT_EQ(log.app, "App");
    EXPECT_EQ(log.version, "1.0");
    EXPECT_EQ(log.start, 0u);  // "t" is no time
    EXPECT_EQ(log.groups, (Names{"outer", "inner"}));
    EXPECT_EQ(log.steps, (Names{"b.step", "a.step"}));
    // All 16 lines are kept, the short ones included. The final "\n" line is the 16th, an empty
    // line, and the line feed ending it adds no 17th.
    EXPECT_EQ(log.lastLines.size(), 16u);
    EXPECT_EQ(log.lastLines.back(), "");

    // The last 200 lines of both pieces together, oldest first.
    std::string older, newer;
    for (int i = 0; i < 150; ++i) older += "line " + std::to_string(i) + "\n";
    for (int i = 150; i < 250; ++i) newer += "line " + std::to_string(i) + "\r\n";
    crashlog::RunLog tail = crashlog::parseRunLog({older, newer});
    ASSERT_EQ(tail.lastLines.size(), 200u);
    EXPECT_EQ(tail.lastLines.front(), "line 50");
    EXPECT_EQ(tail.lastLines.back(), "line 249");
}

// ---------------------------------------------------------------------------------------------
// Skip list file and rules

TEST(SkipList, FileRoundTripInListOrder) {
    // saveSkipList writes a fixed layout with two-space indent steps and members in the order
    // step, app, version, at, count, and with no final line feed. loadSkipList returns the entries
    // in file order with the same values, the milliseconds of `at` included.
    std::wstring dir = freshDir(L"crashlog-skipfile");
    Instant at = utc(2026, 12, 1, 8, 59, 23, 123);
    std::vector<crashlog::SkipEntry> list = {{"sensors.asus", "RoZaruzeClient", "2.0.0", at, 2},
                                             {"evidence.smart", "RoZaruzeClient", "1.1.0-dev", at + kSecond, 1}};
    crashlog::saveSkipList(dir, list);
    std::string saved = testpaths::readAll(dir + L"\\skip.json");
    std::string expected = "{\n  \"entries\": [\n";
    for (size_t i = 0; i < list.size(); ++i) {
        const auto& e = list[i];
        expected += "    {\n      \"step\": \"" + e.step + "\",\n      \"app\": \"" + e.app + "\",\n      \"version\": \"" +
                    e.version + "\",\n      \"at\": \"" + crashlog::formatTime(e.at, true, true) +
                    "\",\n      \"count\": " + std::to_string(e.count) + "\n    }" + (i + 1 < list.size() ? "," : "") + "\n";
    }
    expected += "  ]\n}";
    EXPECT_EQ(saved, expected);

    auto back = crashlog::loadSkipList(dir);
    ASSERT_EQ(back.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back[i].step, list[i].step);
        EXPECT_EQ(back[i].app, list[i].app);
        EXPECT_EQ(back[i].version, list[i].version);
        EXPECT_EQ(back[i].at, list[i].at);
        EXPECT_EQ(back[i].count, list[i].count);
    }
}

TEST(SkipList, MembersOfTheWrongTypeAndOutOfRangeCounts) {
    std::wstring dir = freshDir(L"crashlog-skiptypes");
    struct Case {
        const char* count;
        int32_t expected;
    };
    // The file is writable by any user process: counts are clamped to 32 bits, then cut toward zero.
    const Case cases[] = {{"2.9", 2},        {"-2.9", -2},          {"1e300", INT32_MAX},  {"-1e300", INT32_MIN},
                          {"2147483648", INT32_MAX}, {"-2147483649", INT32_MIN}, {"1e999", INT32_MAX},
                          {"\"7\"", 0},      {"true", 0},           {"null", 0},           {"[3]", 0}};
    // Each case writes a one-entry file whose count is the case's text. Numbers are clamped to the
    // 32-bit range and then cut toward zero, so 1e999 saturates like 1e300. Strings, booleans,
    // null and arrays read as 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        ASSERT_TRUE(testpaths::writeBytes(dir + L"\\skip.json",
                                          std::string("{\"entries\":[{\"step\":\"s\",\"count\":") + c.count + "}]}"));
        auto list = crashlog::loadSkipList(dir);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].count, c.expected);
    }

    // Members of the wrong type read as empty text, time 0 and count 0, and the unreadable time
    // "yesterday" reads as 0. The items 5 and "x" still each become an entry. The test expects the
    // first "entries" array to be used, not the later 7.
    ASSERT_TRUE(testpaths::writeBytes(
        dir + L"\\skip.json",
        "{\"entries\":[{\"step\":1,\"app\":[],\"version\":null,\"at\":\"yesterday\"}, 5, \"x\"],\"entries\":7}"));
    auto odd = crashlog::loadSkipList(dir);
    ASSERT_EQ(odd.size(), 3u);
    for (const auto& e : odd) {
        EXPECT_EQ(e.step, "");
        EXPECT_EQ(e.app, "");
        EXPECT_EQ(e.version, "");
        EXPECT_EQ(e.at, 0u);
        EXPECT_EQ(e.count, 0);
    }

    // An empty file, broken JSON, a top-level array, a non-array "entries", a missing "entries"
    // and trailing text after the object all give an empty list, as does a missing file.
    for (const char* bad : {"", "{", "[]", "{\"entries\":{}}", "{\"other\":[]}", "{\"entries\":[]} x"}) {
        ASSERT_TRUE(testpaths::writeBytes(dir + L"\\skip.json", bad));
        EXPECT_TRUE(crashlog::loadSkipList(dir).empty()) << bad;
    }
    DeleteFileW((dir + L"\\skip.json").c_str());
    EXPECT_TRUE(crashlog::loadSkipList(dir).empty());
}

TEST(SkipList, AddRefreshesPruneDropsOldAndFuture) {
    Instant now = utc(2026, 12, 1, 8, 0, 0);
    std::vector<crashlog::SkipEntry> list;
    // addSkip matches on step, app and version together. The third call matches the first entry,
    // so its count becomes 2 and its `at` moves to the later time. The 1.1.0 entry stays separate
    // with count 1.
    crashlog::addSkip(list, "sensors.asus", "RoZaruzeClient", "2.0.0", now - kDay);
    crashlog::addSkip(list, "sensors.asus", "RoZaruzeClient", "1.1.0", now - kDay);
    crashlog::addSkip(list, "sensors.asus", "RoZaruzeClient", "2.0.0", now);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].count, 2);
    EXPECT_EQ(list[0].at, now);
    EXPECT_EQ(list[1].count, 1);

    // A count read from the file at the top of the range saturates instead of wrapping.
    list[1].count = INT32_MAX;
    crashlog::addSkip(list, "sensors.asus", "RoZaruzeClient", "1.1.0", now);
    EXPECT_EQ(list[1].count, INT32_MAX);

    struct Case {
        const char* step;
        Instant at;
        bool kept;
    };
    // pruneSkipList keeps entries strictly younger than 14 days: now − 14·kDay + 1 stays and
    // exactly 14 days goes. Time 0 and any time after now go as well, now itself stays, and the
    // kept entries keep their order.
    const Case cases[] = {{"13 days", now - 13 * kDay, true},
                          {"just under 14 days", now - 14 * kDay + 1, true},
                          {"14 days", now - 14 * kDay, false},
                          {"a year", now - 365 * kDay, false},
                          {"no time", 0, false},
                          {"future", now + kSecond, false},
                          {"now", now, true}};
    std::vector<crashlog::SkipEntry> aged;
    for (const Case& c : cases) aged.push_back({c.step, "a", "v", c.at, 1});
    crashlog::pruneSkipList(aged, now);
    Names kept, expected;
    for (const auto& e : aged) kept.push_back(e.step);
    for (const Case& c : cases)
        if (c.kept) expected.push_back(c.step);
    EXPECT_EQ(kept, expected);
}

// ---------------------------------------------------------------------------------------------
// The run-log writer

// A run-log writer of process `pid` in a fresh folder, its log open and published; the log's path.
static std::wstring openRunLog(crashlog::State& s, const wchar_t* folder, uint32_t pid) {
    // Sets the state the writer reads: folder, pid, app, version, the open log handle, and the
    // published copy of that handle that the crash filter writes through.
    s.folder = freshDir(folder);
    s.pid = pid;
    s.app = "RoZaruzeClient";
    s.version = "2.0.0";
    std::wstring path = crashlog::runLogPath(s.folder, s.pid);
    s.runLog = crashlog::createForWrite(path);
    s.publishedRunLog = s.runLog.get();
    return path;
}

// The file's size; -1 when it is missing.
static int64_t fileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    // Joins the two 32-bit halves of the size. A missing file or any other failure gives −1.
    return static_cast<int64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

TEST(RunLogWriter, RotatesOnlyPastOneMebibyteAndNumberingGoesOn) {
    crashlog::State s;
    std::wstring path = openRunLog(s, L"crashlog-rotation", 4001);
    ASSERT_TRUE(s.runLog.valid());

    // Numbers start at 1 in a fresh state.
    EXPECT_EQ(crashlog::logNumbered(s, "BEGIN", "first.step"), 1u);
    // Each NOTE line is its text plus 36 bytes: a 29-byte stamp, TAB, "NOTE", TAB and a line feed.
    const std::string piece(4000, 'n');
    while (fileSize(path) + 4036 + 36 < 1048576) crashlog::writeRecord(s, "NOTE", piece);
    crashlog::writeRecord(s, "NOTE", std::string(static_cast<size_t>(1048576 - fileSize(path) - 36), 'x'));
    ASSERT_EQ(fileSize(path), 1048576);
    // bytesWritten counts the bytes in the current piece and matches the file size.
    EXPECT_EQ(s.bytesWritten, 1048576u);
    EXPECT_EQ(fileSize(path + L".1"), -1) << "exactly 1 MiB does not rotate";

    Instant from = crashlog::nowFileTime();
    // The first record past the limit still goes to the old file, taking it to 1 MiB + 29 + 22
    // bytes. The file is then renamed to ".1", and a new file starts with a rotated START. GROUP
    // #3 lands there, so numbering carries across the rotation.
    EXPECT_EQ(crashlog::logNumbered(s, "BEGIN", "second.step"), 2u);
    EXPECT_EQ(crashlog::logNumbered(s, "GROUP", "third.group"), 3u);
    Instant to = crashlog::nowFileTime();

    std::string older = testpaths::readAll(path + L".1");
    EXPECT_EQ(older.size(), 1048576u + 29 + std::string("\tBEGIN\t#2\tsecond.step\n").size());
    EXPECT_EQ(older.substr(older.size() - 22), "\tBEGIN\t#2\tsecond.step\n");
    auto current = lines(testpaths::readAll(path));
    ASSERT_EQ(current.size(), 2u);
    expectStamp(current[0].substr(0, 29), from, to, currentOffset());
    EXPECT_EQ(current[0].substr(29), "\tSTART\tRoZaruzeClient\t2.0.0\tpid=4001\t(rotated)");
    EXPECT_EQ(current[1].substr(29), "\tGROUP\t#3\tthird.group");
    EXPECT_EQ(s.publishedRunLog.load(), s.runLog.get());

    // A rotation that cannot create the new file leaves the log without one; records are dropped.
    s.runLog.reset();
    s.publishedRunLog = INVALID_HANDLE_VALUE;
    crashlog::writeRecord(s, "NOTE", "dropped");
    EXPECT_EQ(crashlog::logNumbered(s, "BEGIN", "sensors.unwritten"), 4u);
    EXPECT_EQ(lines(testpaths::readAll(path)).size(), 2u);
}

TEST(RunLogWriter, ARotationThatCannotRenameKeepsTheLiveLog) {
    crashlog::State s;
    std::wstring path = openRunLog(s, L"crashlog-rotation-blocked", 4003);
    ASSERT_TRUE(s.runLog.valid());
    // A folder named as the older log: it cannot be replaced, so the current log cannot be renamed.
    ASSERT_TRUE(CreateDirectoryW((path + L".1").c_str(), nullptr));

    // One BEGIN and then about kRotateBytes / 4000 + 3 notes of 4036 bytes each carry the log past
    // the limit. Every rotation attempt fails, so the live file keeps growing, stays published,
    // and still starts with BEGIN #1, with no rotated START.
    crashlog::logNumbered(s, "BEGIN", "sensors.open_before_rotation");
    const std::string piece(4000, 'n');
    for (size_t i = 0; i < crashlog::kRotateBytes / piece.size() + 3; ++i) crashlog::writeRecord(s, "NOTE", piece);
    std::string live = testpaths::readAll(path);
    EXPECT_GT(live.size(), crashlog::kRotateBytes);
    EXPECT_EQ(live.substr(29, live.find('\n') - 29), "\tBEGIN\t#1\tsensors.open_before_rotation");
    EXPECT_EQ(s.publishedRunLog.load(), s.runLog.get());

    // Once the way is free, the next record rotates: the older piece keeps every record so far.
    ASSERT_TRUE(RemoveDirectoryW((path + L".1").c_str()));
    // With the folder gone, this record goes to the old file and the rename then succeeds. ".1"
    // holds everything from BEGIN #1 through BEGIN #2, and the new log holds only the rotated
    // START. Reading the two pieces together still shows both steps open.
    crashlog::logNumbered(s, "BEGIN", "sensors.after");
    std::string older = testpaths::readAll(path + L".1");
    EXPECT_EQ(older.substr(29, older.find('\n') - 29), "\tBEGIN\t#1\tsensors.open_before_rotation");
    const std::string after = "\tBEGIN\t#2\tsensors.after\n";
    EXPECT_EQ(older.substr(older.size() - after.size()), after);
    auto current = lines(testpaths::readAll(path));
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current[0].substr(29), "\tSTART\tRoZaruzeClient\t2.0.0\tpid=4003\t(rotated)");
    EXPECT_EQ(crashlog::parseRunLogFiles(path + L".1", path).steps,
              (std::vector<std::string>{"sensors.open_before_rotation", "sensors.after"}));
}

TEST(RunLogWriter, RotatesAtEveryMebibyteWhileOlderPiecesStayOpen) {
    crashlog::State s;
    std::wstring path = openRunLog(s, L"crashlog-rotation-many", 4005);
    ASSERT_TRUE(s.runLog.valid());
    // Numbered notes of about 4 KB: every rotation must hand the older piece the notes since the last
    // one, up to the note that crossed the limit, and start the new piece with its rotated START alone.
    const std::string filler(4000, 'n');
    // A piece may pass the limit only by the note that crossed it: its 36-byte frame, up to four
    // digits and a space (5 bytes), and the 4000-byte filler.
    const int64_t bound = crashlog::kRotateBytes + 36 + 5 + filler.size();
    int rotations = 0, firstOfPiece = 1;
    for (int n = 1; n <= 1600 && rotations < 4; ++n) {
        uint64_t before = s.bytesWritten;
        crashlog::writeRecord(s, "NOTE", std::to_string(n) + " " + filler);
        ASSERT_LE(fileSize(path), bound) << "note " << n;
        // After a rotation bytesWritten counts only the new piece's START line, which is less than
        // before the write. So a write that did not raise it marks a rotation.
        if (s.bytesWritten > before) continue;
        ++rotations;
        SCOPED_TRACE("rotation " + std::to_string(rotations) + " at note " + std::to_string(n));
        EXPECT_GT(fileSize(path + L".1"), static_cast<int64_t>(crashlog::kRotateBytes));
        EXPECT_LE(fileSize(path + L".1"), bound);
        auto older = lines(testpaths::readAll(path + L".1"));
        ASSERT_FALSE(older.empty());
        // Pieces after the first begin with the rotated START. The first piece was opened by this
        // test without a START.
        if (rotations > 1) {
            EXPECT_EQ(older.front().substr(29), "\tSTART\tRoZaruzeClient\t2.0.0\tpid=4005\t(rotated)");
            older.erase(older.begin());
        }
        // The older piece holds notes firstOfPiece through n, the note that crossed the limit
        // included. For example, if the first rotation happens at note 260, it holds notes 1 to
        // 260.
        ASSERT_EQ(older.size(), static_cast<size_t>(n - firstOfPiece + 1));
        for (size_t i = 0; i < older.size(); ++i)
            ASSERT_EQ(older[i].substr(29, 7 + std::to_string(firstOfPiece + i).size()),
                      "\tNOTE\t" + std::to_string(firstOfPiece + i) + " ");
        auto current = lines(testpaths::readAll(path));
        ASSERT_EQ(current.size(), 1u);
        EXPECT_EQ(current[0].substr(29), "\tSTART\tRoZaruzeClient\t2.0.0\tpid=4005\t(rotated)");
        EXPECT_EQ(s.publishedRunLog.load(), s.runLog.get());
        firstOfPiece = n + 1;
    }
    EXPECT_EQ(rotations, 4);

    // An older piece that had to make way under a name of its own is matched as no run file, report or
    // dump, and is gone once the last handle of it closes (at the end of the process).
    DWORD pid = 0;
    // The displaced earlier ".1" files live on under other names. None may look like a run file, a
    // WER dump, a report or a report's dump.
    for (const std::wstring& name : folderNames(s.folder)) {
        if (name == L"run-4005.log" || name == L"run-4005.log.1") continue;
        EXPECT_FALSE(crashlog::parseRunFileName(name, pid)) << toUtf8(name);
        EXPECT_FALSE(crashlog::parseWerDumpName(name, pid)) << toUtf8(name);
        EXPECT_FALSE(crashlog::isCrashText(name) || crashlog::isCrashDump(name)) << toUtf8(name);
    }
    // retired holds handles of the displaced pieces. Once they are closed, the folder must hold
    // only the two live names.
    for (HANDLE withdrawn : s.retired) CloseHandle(withdrawn);
    s.retired.clear();
    EXPECT_EQ(folderNames(s.folder), (std::vector<std::wstring>{L"run-4005.log", L"run-4005.log.1"}));
}

// ---------------------------------------------------------------------------------------------
// Reports

namespace {

crashlog::PreviousRun deadRun() {
    // A dead run of pid 4001 built from the two rotated pieces, one frame of error output, a
    // report base name and the matching dump name. Several report and event tests reuse it.
    crashlog::PreviousRun run;
    run.pid = 4001;
    run.log = crashlog::parseRunLog({kOlderPiece, kNewerPiece});
    run.stderrText = "Exception 0xc0000005 at x.dll+0x10  thread=7\n呼叫堆疊：\n  #0 x.dll+0x10\n";
    run.base = "crash-20261201-170000-165923";
    run.dump = "crash-20261201-170000-165923.dmp";
    return run;
}

std::string sectionsAfterHeader(const std::string& report) {
    // The header ends at the first empty line (CRLF CRLF). Everything after it is returned, or
    // nothing when no empty line exists.
    size_t end = report.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : report.substr(end + 4);
}

}  // namespace

TEST(LocalTimeReports, HeaderLinesInTheirOrder) {
    crashlog::ReportInfo info;
    info.start = utc(2026, 12, 1, 8, 59, 23, 456);
    info.app = "RoZaruzeClient 2.0.0";
    info.pid = 4242;
    info.steps = {"sensors.asus", "evidence.smart"};
    info.summary = "Exception 0xc0000005 at x.dll+0x10";
    // forZone picks the expected text for the UTC, Taipei or New York zone. In any other zone it
    // gives null, and the test falls back to the library's own formatting. The start shows whole
    // seconds: 08:59:23.456 UTC appears as 16:59:23+08:00 in Taipei.
    const char* start = forZone("2026-12-01T08:59:23Z", "2026-12-01T16:59:23+08:00", "2026-12-01T03:59:23-05:00");
    std::string startText = start ? start : crashlog::formatTime(info.start, false, true);

    Instant from = crashlog::nowFileTime();
    std::string bare = crashlog::formatReport(info);
    Instant to = crashlog::nowFileTime();
    auto header = crashlog::split(bare, "\r\n");
    ASSERT_EQ(header.size(), 11u) << bare;  // title, nine lines, the empty line, and the split's last piece
    EXPECT_EQ(header[0], "RoZaruze 錯誤報告");
    EXPECT_EQ(header[1], "程式：RoZaruzeClient 2.0.0");
    EXPECT_EQ(header[2], "啟動時間：" + startText);
    EXPECT_EQ(header[3], "PID：4242");
    std::string made = header[4].substr(std::string("報告產生：").size());
    EXPECT_EQ(header[4], "報告產生：" + made);
    // The time the report was made is parsed back and must fall inside the call's window, with
    // `from` rounded down to a whole second.
    EXPECT_GE(crashlog::parseTime(made), from - from % kSecond);
    EXPECT_LE(crashlog::parseTime(made), to);
    EXPECT_EQ(header[5], "系統：" + crashlog::windowsVersion());
    EXPECT_EQ(header[6], "主機板：" + crashlog::boardInfo());
    EXPECT_EQ(header[7], "閃退時未完成的步驟：sensors.asus, evidence.smart");
    EXPECT_EQ(header[8], "摘要：Exception 0xc0000005 at x.dll+0x10");
    EXPECT_EQ(header[9], "");
    EXPECT_EQ(header[10], "");

    // With no steps, the steps line stays with an empty value. Groups add a section line joined by
    // " > ", and the dump and skipped lines follow the summary, giving 14 pieces in all.
    info.steps.clear();
    info.groups = {"evidence.sensors", "sensors.oem"};
    info.dump = "crash-x.dmp";
    info.skipped = {"a", "b"};
    auto full = crashlog::split(crashlog::formatReport(info), "\r\n");
    ASSERT_EQ(full.size(), 14u);
    EXPECT_EQ(full[7], "閃退時未完成的步驟：");
    EXPECT_EQ(full[8], "所在區段：evidence.sensors > sensors.oem");
    EXPECT_EQ(full[9], "摘要：Exception 0xc0000005 at x.dll+0x10");
    EXPECT_EQ(full[10], "傾印檔：crash-x.dmp（Windows 錯誤報告產生的 minidump，用 WinDbg 開）");
    EXPECT_EQ(full[11], "已列入跳過名單：a, b（同一版程式下次執行到這些步驟會直接略過）");
    EXPECT_EQ(full[12], "");
}

// SelfTest returns the failures it finds as text, so empty text means every check passed in the
// current zone.
TEST(LocalTimeSelfTest, PassesInThisZone) { EXPECT_EQ(crashlog::SelfTest(), ""); }

TEST(Reports, DeadRunSectionsBeforeAndAfterTheEvents) {
    crashlog::PreviousRun run = deadRun();
    std::string logSection = "== 步驟紀錄（最後 200 行）==\r\n";
    // The log section lists lastLines with CRLF line ends, and the error section converts each LF
    // of the error output to CRLF.
    for (const std::string& line : run.log.lastLines) logSection += line + "\r\n";
    const std::string errSection =
        "\r\n== 錯誤輸出（stderr；C++ 版是未處理例外過濾器寫的）==\r\n"
        "Exception 0xc0000005 at x.dll+0x10  thread=7\r\n呼叫堆疊：\r\n  #0 x.dll+0x10\r\n\r\n";
    const std::string eventsTitle = "\r\n== Windows 應用程式錯誤事件（Application Error 1000，同一個 PID）==\r\n";

    // false means the events have not been queried yet. The section then holds a placeholder
    // sentence, and the text passed in is not used.
    std::string first = crashlog::previousRunReport(run, "ignored until queried", false);
    EXPECT_EQ(sectionsAfterHeader(first),
              logSection + errSection + eventsTitle +
                  "（還沒查：開窗後在背景補上。一直停在這句，代表程式在補上之前又關掉了）\r\n");
    // Queried event text has both LF and CRLF turned into CRLF, and blank lines are kept. Empty
    // queried text gives "（無）" instead.
    std::string filled = crashlog::previousRunReport(run, "event one\nmessage\r\n\nevent two", true);
    EXPECT_EQ(sectionsAfterHeader(filled),
              logSection + errSection + eventsTitle + "event one\r\nmessage\r\n\r\nevent two\r\n");
    std::string none = crashlog::previousRunReport(run, "", true);
    EXPECT_EQ(sectionsAfterHeader(none), logSection + errSection + eventsTitle + "（無）\r\n");
    for (const std::string* report : {&first, &filled, &none}) EXPECT_FALSE(hasBareLineFeed(*report));

    // The app is the log's app plus its version. The open steps are listed both as unfinished and
    // as skipped. The summary is the error output's line that starts with "Exception", thread part
    // included.
    crashlog::Report header = crashlog::parseReport(filled);
    EXPECT_EQ(header.app, "RoZaruzeClient 1.1.0-dev");
    EXPECT_EQ(header.steps, Names{"sensors.acpitz"});
    EXPECT_EQ(header.skipped, Names{"sensors.acpitz"});
    EXPECT_EQ(header.summary, "Exception 0xc0000005 at x.dll+0x10  thread=7");
    EXPECT_NE(filled.find("\r\n所在區段：evidence.sensors\r\n"), std::string::npos);
    EXPECT_NE(filled.find("\r\n傾印檔：crash-20261201-170000-165923.dmp（"), std::string::npos);

    // Nothing at all: every section says so.
    crashlog::PreviousRun bare;
    bare.pid = 4003;
    std::string empty = crashlog::previousRunReport(bare, "", true);
    EXPECT_EQ(sectionsAfterHeader(empty), "== 步驟紀錄（最後 200 行）==\r\n（無）\r\n\r\n"
                                          "== 錯誤輸出（stderr；C++ 版是未處理例外過濾器寫的）==\r\n（無）\r\n" +
                                              eventsTitle + "（無）\r\n");
    // Without a run log, the app line holds a fixed "unknown" text.
    EXPECT_EQ(crashlog::parseReport(empty).app, "（未知，步驟紀錄不存在）");
}

TEST(Reports, SummaryOfADeadRun) {
    struct Case {
        const char* name;
        std::string stderrText;
        std::string events;
        std::string log;
        std::string summary;
    };
    // The cases cover each source of a summary in turn. First, a line of the error output with a
    // marker such as "Exception" or "fatal error:", trimmed. Then the first nonblank line of the
    // error output, then the first event line. When all of these are empty, the summary depends on
    // the log: a step left open, an EXIT with nothing open, or neither.
    const std::string start = "2026-12-01T16:59:23.000+08:00\tSTART\tRoZaruzeClient\t2.0.0\tpid=1\n";
    const std::string open = start + "2026-12-01T16:59:23.001+08:00\tBEGIN\t#1\tsensors.asus\n";
    const std::string exited = start + "2026-12-01T16:59:23.001+08:00\tEXIT\n";
    const Case cases[] = {
        {"the crash line of the error output", "foo\r\n  Exception 0xc0000005 at a\r\nbar", "event", open,
         "Exception 0xc0000005 at a"},
        {"other markers", "x\nfatal error: out of memory\n", "", open, "fatal error: out of memory"},
        {"no marker: the first line", "\n  something odd\nmore", "event", open, "something odd"},
        {"blank error output: the events", " \r\n", "  first event line\nsecond", open, "first event line"},
        {"vanished in a step", "", "", open,
         "行程在步驟中途消失（沒有錯誤輸出：可能是原生崩潰，或被防毒／工作管理員強制結束）"},
        {"exited with nothing open", "", "", exited, "異常結束"},
        {"not closed", "", "", start,
         "沒有正常關閉（沒有錯誤輸出：可能是原生崩潰、被防毒／工作管理員強制結束，或關機時被系統結束）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        crashlog::PreviousRun run;
        run.log = crashlog::parseRunLog({c.log});
        run.stderrText = c.stderrText;
        EXPECT_EQ(crashlog::parseReport(crashlog::previousRunReport(run, c.events, true)).summary, c.summary);
    }
    // pickSummary prefers the "runtime:" line here. Without any marker it returns its input whole,
    // line feed included. previousRunReport instead takes the first nonblank line.
    EXPECT_EQ(crashlog::pickSummary("runtime: x\npanic: y"), "runtime: x");
    EXPECT_EQ(crashlog::pickSummary("nothing\nhere"), "nothing\nhere");
}

TEST(Reports, ParseReportReadsTheHeaderOnly) {
    // The BOM is skipped and the header ends at the first empty line, so the two later key lines
    // are ignored. A key given twice keeps its later value, and an LF-only line ending is
    // accepted. The value is everything after the first full-width colon. The skipped list stops
    // at the full-width parenthesis, so "（）" alone gives no names.
    std::string text = std::string(kBom) +
                       "RoZaruze 錯誤報告\r\n"
                       "程式：RoZaruzeClient 2.0.0\r\n"
                       "啟動時間：2026-12-01T16:59:23+08:00\r\n"
                       "程式：RoZaruzeClient 2.0.1\n"  // a key twice keeps the later value
                       "閃退時未完成的步驟：\r\n"
                       "摘要：a：b：c\r\n"
                       "未知的鍵：x\r\n"
                       "已列入跳過名單：sensors.asus, evidence.smart（同一版程式下次執行到這些步驟會直接略過）\r\n"
                       "\r\n"
                       "程式：不是表頭\r\n"
                       "摘要：也不是\r\n";
    crashlog::Report r = crashlog::parseReport(text);
    EXPECT_EQ(r.app, "RoZaruzeClient 2.0.1");
    EXPECT_EQ(r.time, "2026-12-01T16:59:23+08:00");
    EXPECT_TRUE(r.steps.empty());
    EXPECT_EQ(r.summary, "a：b：c");
    EXPECT_EQ(r.skipped, (Names{"sensors.asus", "evidence.smart"}));
    EXPECT_EQ(r.file, "");
    EXPECT_EQ(r.text, "");

    crashlog::Report noSkip = crashlog::parseReport("程式：x\r\n閃退時未完成的步驟：a, b\r\n已列入跳過名單：（）\r\n");
    EXPECT_EQ(noSkip.steps, (Names{"a", "b"}));
    EXPECT_TRUE(noSkip.skipped.empty());
}

TEST(Reports, PanicReportBodyKeepsCrlfThroughout) {
    crashlog::ReportInfo info;
    info.start = crashlog::nowFileTime();
    info.app = "RoZaruzeClient 2.0.0";
    info.steps = {"evidence.smart"};
    info.summary = "panic（已接住，程式未結束）：first";
    // The exception text goes into its own section below the header, with every LF turned into
    // CRLF.
    std::string report = crashlog::panicReport(info, "first\nsecond\r\nthird");
    EXPECT_EQ(sectionsAfterHeader(report), "== C++ 例外 ==\r\nfirst\r\nsecond\r\nthird\r\n");
    EXPECT_FALSE(hasBareLineFeed(report));
    EXPECT_EQ(crashlog::parseReport(report).steps, Names{"evidence.smart"});
    EXPECT_TRUE(crashlog::parseReport(report).skipped.empty());
}

TEST(Reports, BaseNamesAndTheirFreeVariants) {
    SYSTEMTIME startLocal, nowLocal;
    int offset = 0;
    Instant now = crashlog::nowFileTime();
    // The start is 3723 s (1 h 2 min 3 s) before now, so the two time parts of the name differ.
    Instant start = now - 3723 * kSecond;
    ASSERT_TRUE(crashlog::toLocal(start, startLocal, offset));
    ASSERT_TRUE(crashlog::toLocal(now, nowLocal, offset));
    auto sixDigits = [](const SYSTEMTIME& t) {
        return crashlog::padNumber(t.wHour, 2) + crashlog::padNumber(t.wMinute, 2) + crashlog::padNumber(t.wSecond, 2);
    };
    // The name is "crash-", now's local date as YYYYMMDD, "-", now's hhmmss, "-", and the start's
    // hhmmss.
    std::string base = crashlog::crashBaseName(start, now);
    EXPECT_EQ(base, "crash-" + crashlog::padNumber(nowLocal.wYear, 4) + crashlog::padNumber(nowLocal.wMonth, 2) +
                        crashlog::padNumber(nowLocal.wDay, 2) + "-" + sixDigits(nowLocal) + "-" + sixDigits(startLocal));
    // Positions 15 to 20 hold now's time and 22 to 27 the start's ("crash-" is 6 characters, the
    // date 8, then a dash). With start 0 both hold the current time.
    std::string noStart = crashlog::crashBaseName(0, now);
    EXPECT_EQ(noStart.substr(15, 6), noStart.substr(22, 6)) << "the current time stands in for the start";

    // A second report in the same second about a run of the same start keeps both files.
    std::wstring dir = freshDir(L"crashlog-basenames");
    std::string first = crashlog::freeBaseName(dir, start, now);
    EXPECT_EQ(first, base);
    // A report file blocks its base, so the next free base is "_2". Once a ".dmp" with that base
    // exists, "_2" is taken as well and the next is "_3".
    crashlog::writeReportFile(dir, first, "one");
    std::string second = crashlog::freeBaseName(dir, start, now);
    ASSERT_TRUE(testpaths::writeBytes(dir + L"\\" + fromUtf8(second) + L".dmp", "dump"));
    std::string third = crashlog::freeBaseName(dir, start, now);
    EXPECT_EQ(second, first + "_2");
    EXPECT_EQ(third, first + "_3");
    std::vector<std::wstring> sorted = crashlog::listSorted(dir, crashlog::isCrashText);
    crashlog::writeReportFile(dir, second, "two");
    sorted = crashlog::listSorted(dir, crashlog::isCrashText);
    ASSERT_EQ(sorted.size(), 2u);
    // listSorted puts newer names first, and "_2" sorts before the plain base. writeReportFile
    // prefixes the BOM to the text.
    EXPECT_EQ(toUtf8(sorted[0]), second + ".txt") << "the later report sorts as newer";
    EXPECT_EQ(testpaths::readAll(dir + L"\\" + sorted[1]), std::string(kBom) + "one");
}

TEST(Reports, PruningKeepsTheNewestTenReportsAndFiveDumps) {
    std::wstring dir = freshDir(L"crashlog-prune");
    // 12 reports dated 10 to 21 and 7 dumps dated 10 to 16. Pruning must keep the 10 newest
    // reports (12 to 21) and the 5 newest dumps (12 to 16).
    for (int i = 10; i < 22; ++i)
        ASSERT_TRUE(testpaths::writeBytes(dir + L"\\crash-202612" + std::to_wstring(i) + L"-000000-000000.txt", "r"));
    for (int i = 10; i < 17; ++i)
        ASSERT_TRUE(testpaths::writeBytes(dir + L"\\crash-202612" + std::to_wstring(i) + L"-000000-000000.dmp", "d"));
    for (const wchar_t* other : {L"skip.json", L"run-4001.log", L"crash-.txt", L"notes.txt"})
        ASSERT_TRUE(testpaths::writeBytes(dir + L"\\" + other, "x"));
    // A folder with a report's name. It is not among the reports listed after pruning.
    CreateDirectoryW((dir + L"\\crash-20261201-000000-000000.txt").c_str(), nullptr);
    crashlog::pruneCrashFiles(dir);

    std::vector<std::wstring> reports = crashlog::listSorted(dir, crashlog::isCrashText);
    std::vector<std::wstring> dumps = crashlog::listSorted(dir, crashlog::isCrashDump);
    ASSERT_EQ(reports.size(), 10u);
    EXPECT_EQ(reports.front(), L"crash-20261221-000000-000000.txt");
    EXPECT_EQ(reports.back(), L"crash-20261212-000000-000000.txt");
    ASSERT_EQ(dumps.size(), 5u);
    EXPECT_EQ(dumps.front(), L"crash-20261216-000000-000000.dmp");
    EXPECT_EQ(dumps.back(), L"crash-20261212-000000-000000.dmp");
    for (const wchar_t* other : {L"skip.json", L"run-4001.log", L"crash-.txt", L"notes.txt"})
        EXPECT_TRUE(testpaths::exists(dir + L"\\" + other)) << toUtf8(other);
}

// RecentReports and RecentDumps choose by each file's last-write time, not by the date in its
// name. Anything written in the last 30 days is taken, future times included, newest first. A
// WER-named dump is never listed, and 40 days also takes the 31-day-old report.
TEST_F(CrashLogRuns, RecentReportsAndDumpsFollowTheFileTime) {
    Instant now = crashlog::nowFileTime();
    struct Case {
        const wchar_t* name;
        Instant time;
        bool taken;
    };
    const Case cases[] = {
        {L"crash-20261101-000000-000000.txt", now - 31 * kDay, false},
        {L"crash-20261102-000000-000000.txt", now - 29 * kDay, true},
        {L"crash-20261103-000000-000000.txt", now + 2 * kDay, true},
        {L"crash-20261101-000000-000000.dmp", now - 31 * kDay, false},
        {L"crash-20261102-000000-000000.dmp", now - 29 * kDay, true},
        {L"crash-20261103-000000-000000.dmp", now + 2 * kDay, true},
        {L"RoZaruzeClient.exe.4001.dmp", now, false},
    };
    std::string reportText = std::string(kBom) + "RoZaruze 錯誤報告\r\n程式：RoZaruzeClient 2.0.0\r\n"
                             "啟動時間：2026-11-02T10:00:00Z\r\n閃退時未完成的步驟：sensors.asus\r\n摘要：s\r\n\r\n";
    for (const Case& c : cases) {
        ASSERT_TRUE(testpaths::writeBytes(file(c.name), reportText));
        ASSERT_TRUE(testpaths::setLastWrite(file(c.name), c.time));
    }

    auto reports = crashlog::RecentReports(30);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].file, "crash-20261103-000000-000000.txt");
    EXPECT_EQ(reports[1].file, "crash-20261102-000000-000000.txt");
    EXPECT_EQ(reports[0].text, reportText);
    EXPECT_EQ(reports[0].time, "2026-11-02T10:00:00Z");
    EXPECT_EQ(reports[0].steps, Names{"sensors.asus"});
    auto dumps = crashlog::RecentDumps(30);
    ASSERT_EQ(dumps.size(), 2u);
    EXPECT_EQ(dumps[0], file(L"crash-20261103-000000-000000.dmp"));
    EXPECT_EQ(dumps[1], file(L"crash-20261102-000000-000000.dmp"));
    EXPECT_EQ(crashlog::RecentReports(40).size(), 3u);
}

TEST(LogFolder, LocalAppDataElseTheTemporaryFolder) {
    // The logs folder is LOCALAPPDATA plus "\RoZaruze\logs".
    SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Users\\x\\AppData\\Local");
    EXPECT_EQ(crashlog::logDir(), L"C:\\Users\\x\\AppData\\Local\\RoZaruze\\logs");
    wchar_t temp[MAX_PATH + 1];
    // GetTempPathW gives a path that ends in a separator, and it is stripped so the expected path
    // has exactly one separator before RoZaruze.
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring tempDir(temp, n);
    while (!tempDir.empty() && (tempDir.back() == L'\\' || tempDir.back() == L'/')) tempDir.pop_back();
    // A 260-character value and an unset variable both fall back to the temporary folder. A
    // 259-character value is still used as given.
    for (const std::wstring& value : {std::wstring(260, L'a'), std::wstring()}) {
        SetEnvironmentVariableW(L"LOCALAPPDATA", value.empty() ? nullptr : value.c_str());
        EXPECT_EQ(crashlog::logDir(), tempDir + L"\\RoZaruze\\logs") << value.size();
    }
    std::wstring longest(259, L'b');
    SetEnvironmentVariableW(L"LOCALAPPDATA", longest.c_str());
    EXPECT_EQ(crashlog::logDir(), longest + L"\\RoZaruze\\logs");
    SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
}

// ---------------------------------------------------------------------------------------------
// Previous-run detection over fixture folders

namespace {

// A scan as Init runs it, over a folder of fixture files; fixture pids are no multiples of 4, so
// never a live process.
struct Scan {
    // The same folder and pid that Init would set, with everything else left at its defaults.
    explicit Scan(const std::wstring& tag) : dir(freshDir(tag)) {
        s.folder = dir;
        s.pid = GetCurrentProcessId();
    }
    void put(const std::wstring& name, const std::string& bytes) {
        ASSERT_TRUE(testpaths::writeBytes(dir + L"\\" + name, bytes));
    }
    bool has(const std::wstring& name) const { return testpaths::exists(dir + L"\\" + name); }
    std::string report(const std::string& base) const {
        return testpaths::readAll(dir + L"\\" + fromUtf8(base) + L".txt");
    }
    std::vector<std::wstring> reports() const { return crashlog::listSorted(dir, crashlog::isCrashText); }

    std::wstring dir;
    crashlog::State s;
};

// The summary expected for a run that died with a step open and no error output.
const char kVanished[] = "行程在步驟中途消失（沒有錯誤輸出：可能是原生崩潰，或被防毒／工作管理員強制結束）";

std::string headerValue(const std::string& report, const std::string& label) {
    size_t at = report.find("\r\n" + label);
    if (at == std::string::npos) return "<none>";
    at += 2 + label.size();
    return report.substr(at, report.find("\r\n", at) - at);
}

}  // namespace

TEST(PreviousRuns, DeadRunWithARotatedLog) {
    Scan scan(L"crashlog-scan-rotated");
    scan.put(L"run-4001.log.1", kOlderPiece);
    scan.put(L"run-4001.log", kNewerPiece);
    scan.put(L"stderr-4001.log", "");
    std::wstring own = L"run-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    for (const std::wstring& untouched : {std::wstring(L"run-12a.log"), std::wstring(L"notes.txt"), own})
        scan.put(untouched, "2026-12-01T16:59:23.000+08:00\tBEGIN\t#1\tsensors.asus\n");

    // The scan must report pid 4001. The malformed run-12a.log, notes.txt and the file carrying
    // this process's own pid must stay untouched.
    scan.s.madeFiles = true;  // the file with this process's pid is its own
    Instant from = crashlog::nowFileTime();
    crashlog::scanPreviousRuns(scan.s);
    Instant to = crashlog::nowFileTime();

    ASSERT_EQ(scan.s.pending.size(), 1u);
    const crashlog::PreviousRun& run = scan.s.pending[0];
    EXPECT_EQ(run.pid, 4001u);
    EXPECT_EQ(run.log.steps, Names{"sensors.acpitz"});
    EXPECT_EQ(run.dump, "");
    // Each open step of the dead run is added to the skip list with the log's app and version,
    // count 1, and the scan's own time.
    ASSERT_EQ(scan.s.skipList.size(), 1u);
    const crashlog::SkipEntry& entry = scan.s.skipList[0];
    EXPECT_EQ(entry.step, "sensors.acpitz");
    EXPECT_EQ(entry.app, "RoZaruzeClient");
    EXPECT_EQ(entry.version, "1.1.0-dev");
    EXPECT_EQ(entry.count, 1);
    EXPECT_GE(entry.at, from);
    EXPECT_LE(entry.at, to);

    std::string report = scan.report(run.base);
    EXPECT_EQ(report.substr(0, 3), kBom);
    EXPECT_EQ(headerValue(report, "程式："), "RoZaruzeClient 1.1.0-dev");
    EXPECT_EQ(headerValue(report, "PID："), "4001");
    EXPECT_EQ(headerValue(report, "閃退時未完成的步驟："), "sensors.acpitz");
    EXPECT_EQ(headerValue(report, "所在區段："), "evidence.sensors");
    EXPECT_EQ(headerValue(report, "摘要："), kVanished);
    EXPECT_EQ(headerValue(report, "已列入跳過名單："), "sensors.acpitz（同一版程式下次執行到這些步驟會直接略過）");
    EXPECT_EQ(headerValue(report, "傾印檔："), "<none>");
    // Until the events are queried, the report holds the placeholder sentence. Every line after
    // the BOM ends in CRLF.
    EXPECT_NE(report.find("\r\n（還沒查：開窗後在背景補上。"), std::string::npos);
    EXPECT_FALSE(hasBareLineFeed(report.substr(3)));

    // All three files of the reported run are deleted, rotated piece included.
    for (const wchar_t* gone : {L"run-4001.log", L"run-4001.log.1", L"stderr-4001.log"})
        EXPECT_FALSE(scan.has(gone)) << toUtf8(gone);
    EXPECT_TRUE(scan.has(L"run-12a.log"));
    EXPECT_TRUE(scan.has(L"notes.txt"));
    EXPECT_TRUE(scan.has(own));
}

TEST(PreviousRuns, WhichDeadRunsGetAReport) {
    Scan scan(L"crashlog-scan-kinds");
    // A day-old start: no live process with these pids started after it.
    Instant start = crashlog::nowFileTime() - kDay;
    // Ended normally but its files stayed (a failed delete): nothing to report, the files go.
    scan.put(L"run-4003.log", runLogText(start, {"START\tRoZaruzeClient\t2.0.0\tpid=4003", "EXIT"}));
    scan.put(L"stderr-4003.log", " \r\n");
    // An EXIT with nothing open and blank error output gives no report, but its files are still
    // deleted.
    crashlog::scanPreviousRuns(scan.s);
    EXPECT_TRUE(scan.s.pending.empty());
    EXPECT_TRUE(scan.reports().empty());
    EXPECT_FALSE(scan.has(L"run-4003.log"));
    EXPECT_FALSE(scan.has(L"stderr-4003.log"));

    // Neither an end nor anything open; a log holding an end and an open group.
    scan.put(L"run-4005.log", runLogText(start, {"START\tRoZaruzeClient\t2.0.0\tpid=4005", "NOTE\tx"}));
    scan.put(L"run-4007.log", runLogText(start + kSecond, {"START\tRoZaruzeClient\t2.0.0\tpid=4007",
                                                           "GROUP\t#1\tevidence.sensors", "EXIT"}));
    // Reports are pending in start order, so 4005 comes first. 4007 logged EXIT with a group still
    // open, which reads as an abnormal end. Open groups are never added to the skip list, only
    // open steps.
    crashlog::scanPreviousRuns(scan.s);
    ASSERT_EQ(scan.s.pending.size(), 2u);
    EXPECT_EQ(headerValue(scan.report(scan.s.pending[0].base), "摘要："),
              "沒有正常關閉（沒有錯誤輸出：可能是原生崩潰、被防毒／工作管理員強制結束，或關機時被系統結束）");
    EXPECT_EQ(headerValue(scan.report(scan.s.pending[1].base), "摘要："), "異常結束");
    EXPECT_TRUE(scan.s.skipList.empty());
}

TEST(PreviousRuns, DumpsAndStrayFilesOfRunsWithoutALog) {
    Scan scan(L"crashlog-scan-dumps");
    // A WER dump and a stray error output, each with a pid that has no run log. The older report's
    // dump must be left as it is.
    scan.put(L"RoZaruzeClient.exe.4009.dmp", "MDMP one");
    scan.put(L"stderr-4011.log", "Exception 0xc0000005 at x.exe+0x10  thread=3\n");
    scan.put(L"crash-20261201-000000-000000.dmp", "an old report's dump");
    crashlog::scanPreviousRuns(scan.s);

    // Both runs have no start, so both names come from this second: neither replaces the other.
    ASSERT_EQ(scan.s.pending.size(), 2u);
    const crashlog::PreviousRun& dumped = scan.s.pending[0];
    const crashlog::PreviousRun& stray = scan.s.pending[1];
    EXPECT_EQ(dumped.pid, 4009u);
    EXPECT_EQ(stray.pid, 4011u);
    EXPECT_NE(dumped.base, stray.base);
    // The WER dump is renamed to the report's base plus ".dmp", with its bytes unchanged.
    EXPECT_EQ(dumped.dump, dumped.base + ".dmp");
    EXPECT_EQ(testpaths::readAll(scan.dir + L"\\" + fromUtf8(dumped.dump)), "MDMP one");
    EXPECT_FALSE(scan.has(L"RoZaruzeClient.exe.4009.dmp"));
    EXPECT_EQ(testpaths::readAll(scan.dir + L"\\crash-20261201-000000-000000.dmp"), "an old report's dump");

    std::string dumpReport = scan.report(dumped.base);
    EXPECT_EQ(headerValue(dumpReport, "程式："), "（未知，步驟紀錄不存在）");
    EXPECT_EQ(headerValue(dumpReport, "傾印檔："),
              dumped.base + ".dmp（Windows 錯誤報告產生的 minidump，用 WinDbg 開）");
    std::string strayReport = scan.report(stray.base);
    EXPECT_EQ(headerValue(strayReport, "摘要："), "Exception 0xc0000005 at x.exe+0x10  thread=3");
    EXPECT_EQ(scan.reports().size(), 2u);
}

TEST(PreviousRuns, SameStepDyingTwiceCountsTwo) {
    Scan scan(L"crashlog-scan-twice");
    Instant start = crashlog::nowFileTime() - kDay;
    // Two dead runs with the same two open steps. Each step has one skip entry, its count raised
    // to 2, and each run gets its own report.
    for (DWORD pid : {4013u, 4015u})
        scan.put(L"run-" + std::to_wstring(pid) + L".log",
                 runLogText(start + pid * kSecond, {"START\tRoZaruzeClient\t2.0.0\tpid=" + std::to_string(pid),
                                                    "BEGIN\t#1\tsensors.asus", "BEGIN\t#2\tsensors.oem.hp"}));
    crashlog::scanPreviousRuns(scan.s);
    ASSERT_EQ(scan.s.skipList.size(), 2u);
    EXPECT_EQ(scan.s.skipList[0].step, "sensors.asus");
    EXPECT_EQ(scan.s.skipList[0].count, 2);
    EXPECT_EQ(scan.s.skipList[1].step, "sensors.oem.hp");
    EXPECT_EQ(scan.s.skipList[1].count, 2);
    EXPECT_EQ(scan.reports().size(), 2u);
}

TEST(PreviousRuns, ALiveSecondInstanceIsLeftAlone) {
    const char* helpers = std::getenv("ROZARUZE_HELPERS");
    // pid_sleeper stays alive for 20 s, so its pid belongs to a live process for the whole test.
    std::wstring sleeper = L"\"" + testpaths::fromUnix(helpers ? helpers : ".") + L"\\pid_sleeper.exe\" 20000";
    STARTUPINFOW startup{sizeof startup};
    testchild::JobProcess started;
    ASSERT_TRUE(testchild::startInJob(sleeper, startup, false, started));
    const Handle& process = started.process;
    std::wstring name = L"run-" + std::to_wstring(started.pid) + L".log";

    Scan scan(L"crashlog-scan-live");
    Instant now = crashlog::nowFileTime();
    std::string open = "BEGIN\t#1\tsensors.asus";
    std::string startRecord = "START\tRoZaruzeClient\t2.0.0\tpid=" + std::to_string(started.pid);
    // A logged start after the live process was created means that process is this run. There is
    // no report, and the log stays.
    scan.put(name, runLogText(now, {startRecord, open}));
    crashlog::scanPreviousRuns(scan.s);
    EXPECT_TRUE(scan.s.pending.empty());
    EXPECT_TRUE(scan.has(name));

    // The same pid, but created well after the logged start: the logged run died and its pid was reused.
    scan.put(name, runLogText(now - 3600 * kSecond, {startRecord, open}));
    crashlog::scanPreviousRuns(scan.s);
    EXPECT_EQ(scan.s.pending.size(), 1u);
    EXPECT_FALSE(scan.has(name));
    // Ends the sleeper so it does not outlive the test.
    TerminateProcess(process.get(), 0);
}

// ---------------------------------------------------------------------------------------------
// Application error events through the powershell.exe stand-in

TEST(LocalTimeEvents, ScriptCarriesThePidTheLocalStartAndTheQuotedName) {
    std::wstring folder = standInFolder(L"crashlog-events-script");
    // The rule answers any script containing Get-WinEvent by printing "  found" and a line feed,
    // where "\n" in the rule is an escape. appErrorEvents returns the output trimmed.
    ASSERT_TRUE(testpaths::writeBytes(folder + L"\\events.rule", "contains=Get-WinEvent\nprint=  found\\n\n"));
    crashlog::RunLog log;
    // A name holding an ASCII apostrophe and U+2018 to U+201B. PowerShell treats all of these as
    // single quotes, so each must be doubled inside the quoted name.
    log.app = "Ro'Za\xE2\x80\x98ruze\xE2\x80\x99" "Client\xE2\x80\x9A" "x\xE2\x80\x9B";  // ' and U+2018..U+201B
    Instant start = utc(2026, 12, 1, 8, 59, 23, 500);
    EXPECT_EQ(crashlog::appErrorEvents(log, 4001, start), "found");

    std::string script = capture(folder, 1);
    auto scriptLines = crashlog::split(script, "\n");
    // Split on LF, the script gives 18 pieces: a leading empty line, and "}" last with no line
    // feed after it.
    ASSERT_EQ(scriptLines.size(), 18u) << script;
    EXPECT_EQ(scriptLines[0], "");
    EXPECT_EQ(scriptLines[1], "$ErrorActionPreference='SilentlyContinue'");
    EXPECT_EQ(scriptLines[3], "$want=4001");
    const char* since = forZone("2026-12-01T08:58:23", "2026-12-01T16:58:23", "2026-12-01T03:58:23");
    SYSTEMTIME local;
    int offset = 0;
    ASSERT_TRUE(crashlog::toLocal(start - 60 * kSecond, local, offset));
    // The query starts 60 s before the run's start, in local time and without a fraction:
    // 08:59:23.5 UTC gives 08:58:23 in UTC and 16:58:23 in Taipei.
    std::string sinceText = since ? since : crashlog::formatTime(start - 60 * kSecond, false, true).substr(0, 19);
    EXPECT_EQ(scriptLines[4], "Get-WinEvent -FilterHashtable @{LogName='Application';ProviderName='Application Error';"
                              "Id=1000;StartTime=[datetime]::Parse('" + sinceText + "')} |");
    EXPECT_EQ(scriptLines[12],
              "  if ($ep -eq $want -or ($ep -lt 0 -and ([string]$p[0].Value) -ieq "
              "'Ro''Za\xE2\x80\x98\xE2\x80\x98ruze\xE2\x80\x99\xE2\x80\x99" "Client\xE2\x80\x9A\xE2\x80\x9A"
              "x\xE2\x80\x9B\xE2\x80\x9B.exe')) {");
    EXPECT_EQ(scriptLines[17], "}");
    // The only '@' in the script must be the one that opens the filter hashtable.
    EXPECT_EQ(script.find('@'), script.find("@{LogName"));  // no placeholder is left

    // A name that already ends in ".exe", in any case, gets no second one.
    log.app = "RoZaruzeClient.EXE";
    crashlog::appErrorEvents(log, 4001, start);
    EXPECT_NE(capture(folder, 2).find("-ieq 'RoZaruzeClient.EXE')) {"), std::string::npos);
    SetEnvironmentVariableW(L"ROZARUZE_PS_STANDIN", nullptr);
}

TEST(Events, RewriteFillsTheThirdSectionThroughATemporaryFile) {
    crashlog::PreviousRun run = deadRun();
    const std::string title = "== Windows 應用程式錯誤事件（Application Error 1000，同一個 PID）==\r\n";
    struct Case {
        const char* name;
        const char* rule;
        std::string section;
    };
    // The rule's output goes into the third section with CRLF line ends and without the trailing
    // blank line. No output, a nonzero exit code, or output from a run that outlasts the 15 s wait
    // all give "（無）".
    const Case cases[] = {
        {"canned events", "print=2026-12-01T17:00:00  app=RoZaruzeClient.exe 2.0.0\\nFaulting module x\\n\\n", 
         "2026-12-01T17:00:00  app=RoZaruzeClient.exe 2.0.0\r\nFaulting module x\r\n"},
        {"no output", "", "（無）\r\n"},
        {"a failed run", "exit=1\n", "（無）\r\n"},
        {"a run past its 15 seconds: what it printed is not taken", "print=late\\n\nsleep-ms=16000\n", "（無）\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring folder = standInFolder(L"crashlog-events-rewrite");
        ASSERT_TRUE(testpaths::writeBytes(folder + L"\\events.rule", std::string("contains=Get-WinEvent\n") + c.rule + "\n"));
        std::wstring dir = freshDir(L"crashlog-rewrite");
        crashlog::writeReportFile(dir, run.base, crashlog::previousRunReport(run, "", false));
        // rewriteReport queries the events and writes the new report through a temporary file.
        // Afterwards the folder must hold only the report.
        crashlog::rewriteReport(dir, run);
        std::string report = testpaths::readAll(dir + L"\\" + fromUtf8(run.base) + L".txt");
        EXPECT_EQ(report.substr(report.find(title) + title.size()), c.section);
        EXPECT_FALSE(hasBareLineFeed(report));
        EXPECT_EQ(folderNames(dir), std::vector<std::wstring>{fromUtf8(run.base) + L".txt"});
        EXPECT_NE(capture(folder, 1), "");
    }

    // The replacing move fails while the report is open without delete sharing, and a ".tmp" that is a
    // folder cannot be written: both leave the first version and no temporary file.
    std::wstring folder = standInFolder(L"crashlog-events-rewrite");
    ASSERT_TRUE(testpaths::writeBytes(folder + L"\\events.rule", "contains=Get-WinEvent\nprint=event\n"));
    std::wstring dir = freshDir(L"crashlog-rewrite");
    std::wstring path = dir + L"\\" + fromUtf8(run.base) + L".txt";
    crashlog::writeReportFile(dir, run.base, crashlog::previousRunReport(run, "", false));
    std::string firstVersion = testpaths::readAll(path);
    {
        // The report is opened without delete sharing, so the replacing move must fail. The first
        // version stays, and the temporary file is removed.
        FileHandle held(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held.valid());
        crashlog::rewriteReport(dir, run);
    }
    EXPECT_EQ(testpaths::readAll(path), firstVersion);
    EXPECT_FALSE(testpaths::exists(path + L".tmp"));
    // A folder named like the temporary file blocks the write, and again the first version stays.
    // Once it is removed, the rewrite succeeds.
    ASSERT_TRUE(CreateDirectoryW((path + L".tmp").c_str(), nullptr));
    crashlog::rewriteReport(dir, run);
    EXPECT_EQ(testpaths::readAll(path), firstVersion);
    RemoveDirectoryW((path + L".tmp").c_str());
    crashlog::rewriteReport(dir, run);
    EXPECT_NE(testpaths::readAll(path).find(title + "event\r\n"), std::string::npos);

    // A run known only from a stray error output is not queried.
    crashlog::PreviousRun stray;
    stray.pid = 4017;
    stray.stderrText = "Exception 0xc0000005 at x.exe+0x1\n";
    stray.base = "crash-20261201-000000-000001";
    std::wstring quiet = standInFolder(L"crashlog-events-stray");
    ASSERT_TRUE(testpaths::writeBytes(quiet + L"\\events.rule", "contains=Get-WinEvent\nprint=event\n"));
    crashlog::writeReportFile(dir, stray.base, crashlog::previousRunReport(stray, "", false));
    // A run with no log is never queried, so no capture file appears and its section stays "（無）".
    crashlog::rewriteReport(dir, stray);
    EXPECT_FALSE(testpaths::exists(quiet + L"\\capture-1.txt"));
    std::string strayReport = testpaths::readAll(dir + L"\\" + fromUtf8(stray.base) + L".txt");
    EXPECT_EQ(strayReport.substr(strayReport.find(title) + title.size()), "（無）\r\n");
    SetEnvironmentVariableW(L"ROZARUZE_PS_STANDIN", nullptr);
}

// ---------------------------------------------------------------------------------------------
// Whole runs through the crash_probe helper

namespace {

// The same fixture as CrashLogRuns, under a name beginning with LocalTime.
class LocalTimeRuns : public CrashLogRuns {};

// Compares run-log lines after their stamps; "<ms>" at the end of an expected line stands for an
// elapsed time in decimal followed by "ms".
void expectRecords(const std::vector<std::string>& got, const std::vector<std::string>& expected, Instant from,
                   Instant to) {
    ASSERT_EQ(got.size(), expected.size()) << ::testing::PrintToString(got);
    // The offset is taken once, for the whole list of records.
    std::string offset = currentOffset();
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(got[i]);
        ASSERT_GT(got[i].size(), 29u);
        expectStamp(got[i].substr(0, 29), from, to, offset);
        std::string rest = got[i].substr(29);
        const std::string& want = expected[i];
        // An expected line ending in "<ms>" must match its head exactly. What follows must be at
        // least one digit and then "ms".
        if (want.size() > 4 && want.compare(want.size() - 4, 4, "<ms>") == 0) {
            std::string head = want.substr(0, want.size() - 4);
            ASSERT_EQ(rest.substr(0, head.size()), head);
            std::string ms = rest.substr(head.size());
            ASSERT_GE(ms.size(), 3u);
            EXPECT_EQ(ms.substr(ms.size() - 2), "ms");
            EXPECT_TRUE(crashlog::allDigits(fromUtf8(ms.substr(0, ms.size() - 2)))) << ms;
        } else {
            EXPECT_EQ(rest, want);
        }
    }
}

std::string readHeld(HANDLE file) {
    std::string all;
    // Rewinds the handle and reads to its end. A handle opened with delete sharing still reads the
    // file after the child deleted its name.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) all.append(buffer, n);
    return all;
}

std::string startRecord(DWORD pid) {
    // The START record crash_probe writes: app, version, pid, platform, the Windows version, the
    // exe name, the elevation flag and an impl field, all tab-separated.
    return "\tSTART\tRoZaruzeClient\t2.0.0-dev\tpid=" + std::to_string(pid) + "\twindows/amd64\t" +
           crashlog::windowsVersion() + "\texe=crash_probe.exe\televated=" + (isElevated() ? "true" : "false") +
           "\timpl=client-win32";
}

const JVal* member(const JVal& object, const char* name) { return object.Get(name); }

// The helper's output with its one JSON document (the incidents, several lines) taken out.
std::vector<std::string> splitOutJson(const std::string& out, std::string& json) {
    // The JSON runs from the first "{\n" through the next "\n}\n". It is replaced by a single
    // "json" line, so the rest compares as plain lines. Without both markers the output is split
    // unchanged.
    size_t from = out.find("{\n");
    size_t to = out.find("\n}\n", from);
    if (from == std::string::npos || to == std::string::npos) return lines(out);
    json = out.substr(from, to + 2 - from);
    return lines(out.substr(0, from) + "json\n" + out.substr(to + 3));
}

std::vector<std::string> memberNames(const JVal& object) {
    // Names in document order, so tests can check the order of members.
    std::vector<std::string> names;
    for (const auto& m : object.members) names.push_back(m.name);
    return names;
}

}  // namespace

TEST_F(LocalTimeRuns, RecordsOfARunAndItsNormalEnd) {
    Instant from = crashlog::nowFileTime();
    // A skip entry for sensors.hwinfo of the helper's own version, 13 days old, so that step is
    // skipped in this run.
    writeSkipList({skipEntry("sensors.hwinfo", "2.0.0-dev", from - 13 * kDay)});
    // The step before init runs without a log and takes number 1. sensors.hwinfo is asked for
    // twice and skipped twice. throw and throwint each fail evidence.smart with a caught
    // exception, and begin/end close step 6 by number. The trailing 1 or 0 in the output shows
    // whether the step ran through.
    Child child({"step=early", "init", "note=hello", "note=", "group=evidence.sensors/sensors.asus", "step=sensors.hwinfo",
                 "step=sensors.hwinfo", "throw=evidence.smart", "throwint=evidence.smart", "begin=sensors.live",
                 "end=6/sensors.live", "wait", "exit"});
    ASSERT_TRUE(child.waitReady()) << child.out;

    // During the run: its files, and the local-dumps key under the helper's own name.
    EXPECT_EQ(testpaths::readAll(stderrLog(child.pid)), "");
    // Only an elevated child can write under HKEY_LOCAL_MACHINE. DumpFolder must be a
    // REG_EXPAND_SZ holding the logs folder with its terminating null counted in the size.
    // DumpCount must be 3 and DumpType 1 (a minidump).
    if (isElevated()) {
        HKEY raw = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProbeKey, 0, KEY_QUERY_VALUE, &raw), ERROR_SUCCESS);
        RegKey key(raw);
        BYTE data[1024];
        DWORD type = 0, size = sizeof data;
        ASSERT_EQ(RegQueryValueExW(key.get(), L"DumpFolder", nullptr, &type, data, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
        EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t*>(data), size / sizeof(wchar_t)), logs_ + std::wstring(1, L'\0'));
        for (auto [name, value] : {std::pair{L"DumpCount", 3u}, std::pair{L"DumpType", 1u}}) {
            DWORD number = 0;
            size = sizeof number;
            ASSERT_EQ(RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size),
                      ERROR_SUCCESS);
            EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
            EXPECT_EQ(number, value);
        }
    }
    // Opened with all sharing before the child ends, because a normal end deletes the run log.
    // This handle can still read its content afterwards.
    FileHandle held(CreateFileW(runLog(child.pid).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());
    EXPECT_EQ(child.finish(), 0u);
    Instant to = crashlog::nowFileTime();

    EXPECT_EQ(lines(child.out), (Names{"step early 1", "step sensors.asus 1", "step sensors.hwinfo 0",
                                       "step sensors.hwinfo 0", "step evidence.smart 0", "step evidence.smart 0",
                                       "begin sensors.live 6", "ready"}));
    std::string log = readHeld(held.get());
    held.reset();
    // Run logs use LF only and end with a line feed.
    EXPECT_EQ(log.find('\r'), std::string::npos);
    ASSERT_EQ(log.back(), '\n');
    // The step before Init ran and took number 1 without writing anything.
    expectRecords(lines(log),
                  {startRecord(child.pid), "\tNOTE\thello", "\tNOTE", "\tGROUP\t#2\tevidence.sensors",
                   "\tBEGIN\t#3\tsensors.asus", "\tEND\t#3\tsensors.asus\t<ms>", "\tEND\t#2\tevidence.sensors\t<ms>",
                   "\tSKIP\tsensors.hwinfo", "\tBEGIN\t#4\tevidence.smart", "\tPANIC\tevidence.smart\tboom: first line",
                   "\tEND\t#4\tevidence.smart\t<ms>", "\tBEGIN\t#5\tevidence.smart",
                   "\tPANIC\tevidence.smart\t不明的 C++ 例外", "\tEND\t#5\tevidence.smart\t<ms>",
                   "\tBEGIN\t#6\tsensors.live", "\tEND\t#6\tsensors.live\t0ms", "\tEXIT"},
                  from, to);

    // A normal end leaves no run log, no empty error output and no key.
    EXPECT_FALSE(testpaths::exists(runLog(child.pid)));
    EXPECT_FALSE(testpaths::exists(runLog(child.pid) + L".1"));
    EXPECT_FALSE(testpaths::exists(stderrLog(child.pid)));
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProbeKey, 0, KEY_QUERY_VALUE, &gone), ERROR_FILE_NOT_FOUND);

    // One report for the step that threw twice: the first throw's.
    auto reports = namesWith(logs_, L"crash-");
    ASSERT_EQ(reports.size(), 1u);
    std::string report = testpaths::readAll(file(reports[0]));
    EXPECT_EQ(report.substr(0, 3), kBom);
    EXPECT_FALSE(hasBareLineFeed(report));
    crashlog::Report header = crashlog::parseReport(report);
    EXPECT_EQ(header.app, "RoZaruzeClient 2.0.0-dev");
    EXPECT_EQ(header.steps, Names{"evidence.smart"});
    EXPECT_TRUE(header.skipped.empty());
    EXPECT_EQ(header.summary, "panic（已接住，程式未結束）：boom: first line");
    EXPECT_EQ(headerValue(report, "PID："), std::to_string(child.pid));
    // The report's time has whole seconds, so the lower bound is `from` rounded down to a second,
    // less one more second.
    EXPECT_GE(crashlog::parseTime(header.time), from - from % kSecond - kSecond);
    EXPECT_LE(crashlog::parseTime(header.time), to);
    EXPECT_EQ(sectionsAfterHeader(report), "== C++ 例外 ==\r\nboom: first line\r\nsecond line\r\n");
}

TEST_F(CrashLogRuns, InitAndExitTakeEffectOnce) {
    // A second exit or init changes nothing. A step after the exit still runs and prints 1, but
    // nothing is logged. Only skip.json stays in the folder, and the key is gone.
    ProbeRun run = runProbe({"init", "exit", "exit", "init", "step=after", "note=after", "exit"});
    EXPECT_EQ(run.code, 0u);
    EXPECT_EQ(lines(run.out), Names{"step after 1"});
    EXPECT_EQ(folderNames(logs_), std::vector<std::wstring>{L"skip.json"});
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProbeKey, 0, KEY_QUERY_VALUE, &gone), ERROR_FILE_NOT_FOUND);

    // A logs folder that cannot be made: the log stays inactive and steps still run.
    std::wstring blocked = root_ + L"\\blocked";
    ASSERT_TRUE(testpaths::writeBytes(blocked, "a file where a folder should be"));
    SetEnvironmentVariableW(L"LOCALAPPDATA", blocked.c_str());
    // With a file where the folder must be, hadcrash answers 0 and incidents "none", and the file
    // keeps its bytes.
    ProbeRun inactive = runProbe({"init", "step=sensors.asus", "hadcrash", "incidents", "exit"});
    EXPECT_EQ(inactive.code, 0u);
    EXPECT_EQ(lines(inactive.out), (Names{"step sensors.asus 1", "hadcrash 0", "none"}));
    EXPECT_EQ(testpaths::readAll(blocked), "a file where a folder should be");
}

TEST_F(CrashLogRuns, SkipListAcrossStarts) {
    Instant now = crashlog::nowFileTime();
    // sensors.a (13 days) is skipped, and sensors.b (14 days) and sensors.d (a future time) are
    // pruned, so both run. sensors.c belongs to another version, so it runs and is kept.
    writeSkipList({skipEntry("sensors.a", "2.0.0-dev", now - 13 * kDay), skipEntry("sensors.b", "2.0.0-dev", now - 14 * kDay),
                   skipEntry("sensors.c", "1.9.0", now - kDay, 5), skipEntry("sensors.d", "2.0.0-dev", now + kDay)});
    // A begin of a skipped step reports 0. unskip of a name not on the list does nothing visible.
    // unskip of sensors.a logs a NOTE and lets the step run again as #4.
    ProbeRun run = runProbe({"init", "step=sensors.a", "step=sensors.a", "step=sensors.b", "step=sensors.c",
                             "step=sensors.d", "begin=sensors.a", "incidents", "unskip=sensors.x", "unskip=sensors.a",
                             "step=sensors.a"});
    EXPECT_EQ(run.code, 0u);
    std::string json;
    EXPECT_EQ(splitOutJson(run.out, json),
              (Names{"step sensors.a 0", "step sensors.a 0", "step sensors.b 1", "step sensors.c 1", "step sensors.d 1",
                     "begin sensors.a 0", "json", "step sensors.a 1"}));

    // One skipped incident however often the step is asked for.
    JVal incidents;
    ASSERT_TRUE(parseJson(json, incidents)) << run.out;
    const JVal* object = member(incidents, "app_incidents");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(memberNames(*object), Names{"this_run"});
    const JVal& thisRun = *member(*object, "this_run");
    ASSERT_EQ(thisRun.items.size(), 1u);
    EXPECT_EQ(memberNames(thisRun.items[0]), (Names{"step", "kind", "error", "time"}));
    EXPECT_EQ(member(thisRun.items[0], "step")->text, "sensors.a");
    EXPECT_EQ(member(thisRun.items[0], "kind")->text, "skipped");
    EXPECT_EQ(member(thisRun.items[0], "error")->text, "上次執行在這一步異常結束，本次略過");

    expectRecords(lines(testpaths::readAll(runLog(run.pid))),
                  {startRecord(run.pid), "\tSKIP\tsensors.a", "\tBEGIN\t#1\tsensors.b", "\tEND\t#1\tsensors.b\t<ms>",
                   "\tBEGIN\t#2\tsensors.c", "\tEND\t#2\tsensors.c\t<ms>", "\tBEGIN\t#3\tsensors.d",
                   "\tEND\t#3\tsensors.d\t<ms>", "\tNOTE\tunskip sensors.a", "\tBEGIN\t#4\tsensors.a",
                   "\tEND\t#4\tsensors.a\t<ms>"},
                  now, crashlog::nowFileTime());

    // The old and the future entries are gone; the other version's stays; the resumed step is off.
    auto left = skipList();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].step, "sensors.c");
    EXPECT_EQ(left[0].version, "1.9.0");
    EXPECT_EQ(left[0].count, 5);
}

TEST_F(CrashLogRuns, IncidentsListRecentReportsThenThisRun) {
    ProbeRun quiet = runProbe({"init", "incidents", "exit"});
    // Without reports or incidents, the helper prints "none".
    EXPECT_EQ(lines(quiet.out), Names{"none"});

    std::string older = std::string(kBom) +
                        "RoZaruze 錯誤報告\r\n程式：RoZaruzeClient 2.0.0-dev\r\n啟動時間：2026-11-02T10:00:00Z\r\n"
                        "閃退時未完成的步驟：sensors.asus\r\n摘要：s\r\n"
                        "已列入跳過名單：sensors.asus（同一版程式下次執行到這些步驟會直接略過）\r\n\r\n";
    // The name carries an old date, but the file's write time is now, so it counts as recent.
    ASSERT_TRUE(testpaths::writeBytes(file(L"crash-20000101-000000-000000.txt"), older));
    ProbeRun run = runProbe({"init", "throw=evidence.smart", "incidents", "exit"});
    std::string json;
    EXPECT_EQ(splitOutJson(run.out, json), (Names{"step evidence.smart 0", "json"}));
    JVal doc;
    ASSERT_TRUE(parseJson(json, doc)) << run.out;
    const JVal& object = *member(doc, "app_incidents");
    // reports lists this run's panic report first and the older file second. A "skipped" member
    // appears only on a report that names skipped steps. this_run holds the panic with the
    // exception's full text.
    EXPECT_EQ(memberNames(object), (Names{"reports", "this_run"}));
    const JVal& reports = *member(object, "reports");
    ASSERT_EQ(reports.items.size(), 2u);
    EXPECT_EQ(memberNames(reports.items[0]), (Names{"file", "time", "app", "steps", "summary"}));
    EXPECT_EQ(member(reports.items[0], "steps")->items[0].text, "evidence.smart");
    EXPECT_EQ(memberNames(reports.items[1]), (Names{"file", "time", "app", "steps", "summary", "skipped"}));
    EXPECT_EQ(member(reports.items[1], "file")->text, "crash-20000101-000000-000000.txt");
    EXPECT_EQ(member(reports.items[1], "skipped")->items[0].text, "sensors.asus");
    const JVal& thisRun = *member(object, "this_run");
    ASSERT_EQ(thisRun.items.size(), 1u);
    EXPECT_EQ(memberNames(thisRun.items[0]), (Names{"step", "kind", "error", "time"}));
    EXPECT_EQ(member(thisRun.items[0], "kind")->text, "panic");
    EXPECT_EQ(member(thisRun.items[0], "error")->text, "boom: first line\nsecond line");
}

TEST_F(CrashLogRuns, NativeCrashIsReportedAtTheNextStart) {
    std::wstring standIn = standInFolder(L"crashlog-events-crash");
    // The rule prints two canned event lines for any Get-WinEvent script.
    ASSERT_TRUE(testpaths::writeBytes(standIn + L"\\events.rule",
                                      "contains=Get-WinEvent\nprint=2026-12-01T17:00:00  app=RoZaruzeClient.exe "
                                      "2.0.0-dev  exception=c0000005\\nFaulting application name: x\\n\n"));
    Instant from = crashlog::nowFileTime();
    // crashtest arms a write to address 0 in sensors.asus, which then runs inside the group. The
    // child dies with STATUS_ACCESS_VIOLATION before printing anything.
    ProbeRun first = runProbe({"init", "crashtest=sensors.asus", "group=evidence.sensors/sensors.asus"});
    Instant to = crashlog::nowFileTime();
    EXPECT_EQ(first.code, static_cast<DWORD>(STATUS_ACCESS_VIOLATION));
    EXPECT_EQ(first.out, "");

    std::string crashText = testpaths::readAll(stderrLog(first.pid));
    auto crashLines = lines(crashText);
    ASSERT_GE(crashLines.size(), 5u) << crashText;
    const std::string head = "Exception 0xc0000005 at crash_probe.exe+0x";
    ASSERT_EQ(crashLines[0].rfind(head, 0), 0u) << crashText;
    size_t threadAt = crashLines[0].find("  thread=");
    ASSERT_NE(threadAt, std::string::npos);
    // `where` is the module+offset of the exception. Frame 0 must be the same place, in the
    // probe's own code, and the walk must not end in the notice.
    std::string where = crashLines[0].substr(std::string("Exception 0xc0000005 at ").size(),
                                             threadAt - std::string("Exception 0xc0000005 at ").size());
    EXPECT_EQ(crashLines[1], "存取違規：寫入 0x0000000000000000");
    EXPECT_EQ(crashLines[2], "呼叫堆疊：");
    EXPECT_EQ(crashLines[3], "  #0 " + where);
    EXPECT_EQ(crashText.find("（堆疊走不下去）"), std::string::npos);
    auto firstLog = lines(testpaths::readAll(runLog(first.pid)));
    // START, GROUP, BEGIN and finally the CRASH record with the same place.
    ASSERT_EQ(firstLog.size(), 4u);
    expectStamp(firstLog.back().substr(0, 29), from, to, currentOffset());
    EXPECT_EQ(firstLog.back().substr(29), "\tCRASH\t0xc0000005\t" + where);

    // A dump named as WER names one for the first run's pid. The second run must move it to the
    // report's base name.
    std::wstring werDump = L"RoZaruzeClient.exe." + std::to_wstring(first.pid) + L".dmp";
    ASSERT_TRUE(testpaths::writeBytes(file(werDump), "MDMP fixture"));
    // The second run reports the crash (hadcrash 1), skips sensors.asus twice, and fills the
    // events section through the rule.
    ProbeRun second = runProbe({"init", "hadcrash", "step=sensors.asus", "step=sensors.asus", "events"});
    EXPECT_NE(second.pid, first.pid);
    EXPECT_EQ(lines(second.out), (Names{"hadcrash 1", "step sensors.asus 0", "step sensors.asus 0"}));

    for (const std::wstring& gone : {runLog(first.pid), stderrLog(first.pid), file(werDump)})
        EXPECT_FALSE(testpaths::exists(gone)) << toUtf8(gone);
    auto reports = crashlog::listSorted(logs_, crashlog::isCrashText);
    auto dumps = crashlog::listSorted(logs_, crashlog::isCrashDump);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(dumps.size(), 1u);
    std::wstring base = reports[0].substr(0, reports[0].size() - 4);
    EXPECT_EQ(dumps[0], base + L".dmp");
    EXPECT_EQ(testpaths::readAll(file(dumps[0])), "MDMP fixture");
    // Exactly two crash- names remain, the report and its dump, so no temporary file is left.
    EXPECT_EQ(namesWith(logs_, L"crash-").size(), 2u) << "no temporary file is left";

    std::string report = testpaths::readAll(file(reports[0]));
    EXPECT_FALSE(hasBareLineFeed(report));
    EXPECT_EQ(headerValue(report, "程式："), "RoZaruzeClient 2.0.0-dev");
    EXPECT_EQ(headerValue(report, "PID："), std::to_string(first.pid));
    EXPECT_EQ(headerValue(report, "閃退時未完成的步驟："), "sensors.asus");
    EXPECT_EQ(headerValue(report, "所在區段："), "evidence.sensors");
    EXPECT_EQ(headerValue(report, "摘要："), crashLines[0]);
    EXPECT_EQ(headerValue(report, "傾印檔："), toUtf8(base) + ".dmp（Windows 錯誤報告產生的 minidump，用 WinDbg 開）");
    EXPECT_EQ(headerValue(report, "已列入跳過名單："), "sensors.asus（同一版程式下次執行到這些步驟會直接略過）");
    EXPECT_NE(report.find("\r\n== 錯誤輸出（stderr；C++ 版是未處理例外過濾器寫的）==\r\n" + crashlog::crlfLines(crashText) + "\r\n"),
              std::string::npos);
    EXPECT_NE(report.find(firstLog.back() + "\r\n"), std::string::npos);
    EXPECT_NE(report.find("（Application Error 1000，同一個 PID）==\r\n2026-12-01T17:00:00  app=RoZaruzeClient.exe "
                          "2.0.0-dev  exception=c0000005\r\nFaulting application name: x\r\n"),
              std::string::npos);
    std::string script = capture(standIn, 1);
    // The captured script asks for the first run's pid and the app name with ".exe".
    EXPECT_NE(script.find("\n$want=" + std::to_string(first.pid) + "\n"), std::string::npos);
    EXPECT_NE(script.find("-ieq 'RoZaruzeClient.exe')) {"), std::string::npos);

    auto entries = skipList();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].step, "sensors.asus");
    EXPECT_EQ(entries[0].app, "RoZaruzeClient");
    EXPECT_EQ(entries[0].version, "2.0.0-dev");
    EXPECT_EQ(entries[0].count, 1);
    std::string secondLog = testpaths::readAll(runLog(second.pid));
    // The second run logs one SKIP record for sensors.asus, although the step was asked for twice.
    size_t skip = secondLog.find("\tSKIP\tsensors.asus\n");
    EXPECT_NE(skip, std::string::npos) << secondLog;
    EXPECT_EQ(secondLog.find("\tSKIP\t", skip + 1), std::string::npos) << secondLog;
}

TEST_F(CrashLogRuns, KilledRunIsReportedAtTheNextStart) {
    Child hanging({"init", "crashtest=hang:sensors.asus", "group=evidence.sensors/sensors.asus"});
    bool begun = false;
    // Polls up to 600 times at 50 ms, about 30 s, until the hanging step's BEGIN #2 is in the log.
    for (int i = 0; i < 600 && !begun; ++i, Sleep(50))
        begun = testpaths::readAll(runLog(hanging.pid)).find("\tBEGIN\t#2\tsensors.asus\n") != std::string::npos;
    ASSERT_TRUE(begun);
    hanging.kill();
    EXPECT_EQ(hanging.finish(), 1u);

    // The killed run left no error output. Its report carries the vanished summary, and its stderr
    // section is "（無）".
    ProbeRun next = runProbe({"init", "hadcrash", "exit"});
    EXPECT_EQ(lines(next.out), Names{"hadcrash 1"});
    auto reports = crashlog::listSorted(logs_, crashlog::isCrashText);
    ASSERT_EQ(reports.size(), 1u);
    std::string report = testpaths::readAll(file(reports[0]));
    EXPECT_EQ(headerValue(report, "摘要："), kVanished);
    EXPECT_EQ(headerValue(report, "閃退時未完成的步驟："), "sensors.asus");
    EXPECT_EQ(headerValue(report, "所在區段："), "evidence.sensors");
    EXPECT_NE(report.find("C++ 版是未處理例外過濾器寫的）==\r\n（無）\r\n"), std::string::npos);
    EXPECT_FALSE(testpaths::exists(runLog(hanging.pid)));
    EXPECT_FALSE(testpaths::exists(stderrLog(hanging.pid)));
    ASSERT_EQ(skipList().size(), 1u);
    EXPECT_EQ(skipList()[0].step, "sensors.asus");
}

TEST_F(CrashLogRuns, TerminateHandlerWritesItsLineOnly) {
    // The child ends with code 3. Its error output holds only the terminate line, with no stack,
    // and the run log ends at the BEGIN of the step.
    ProbeRun run = runProbe({"init", "terminate=evidence.smart"});
    EXPECT_EQ(run.code, 3u);
    EXPECT_EQ(testpaths::readAll(stderrLog(run.pid)),
              "Exception std::terminate（沒有接住的 C++ 例外，或 noexcept 函式丟出例外）\n");
    auto log = lines(testpaths::readAll(runLog(run.pid)));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].substr(29), "\tBEGIN\t#1\tevidence.smart");
}

TEST_F(CrashLogRuns, ADeadRunWithTheNewProcesssPidIsReported) {
    // The new process waits before Init while a run log and error output with its pid are forged, as an
    // earlier run whose pid was handed out again would have left them.
    Child child({"wait", "init", "hadcrash", "exit"});
    // Waiting for "ready" makes the pid known before the forged files are written. finish then
    // lets init run.
    ASSERT_TRUE(child.waitReady()) << child.out;
    std::string pid = std::to_string(child.pid);
    ASSERT_TRUE(testpaths::writeBytes(runLog(child.pid),
                                      runLogText(crashlog::nowFileTime() - kDay,
                                                 {"START\tRoZaruzeClient\t2.0.0-dev\tpid=" + pid,
                                                  "BEGIN\t#1\tsensors.asus"})));
    ASSERT_TRUE(testpaths::writeBytes(stderrLog(child.pid), "Exception 0xc0000005 at x.exe+0x10  thread=3\n"));
    EXPECT_EQ(child.finish(), 0u);
    // Init reports the forged dead run although the pid is the process's own, then deletes both
    // files.
    EXPECT_EQ(lines(child.out), (Names{"ready", "hadcrash 1"}));

    auto reports = crashlog::listSorted(logs_, crashlog::isCrashText);
    ASSERT_EQ(reports.size(), 1u);
    std::string report = testpaths::readAll(file(reports[0]));
    EXPECT_EQ(headerValue(report, "PID："), pid);
    EXPECT_EQ(headerValue(report, "閃退時未完成的步驟："), "sensors.asus");
    EXPECT_EQ(headerValue(report, "摘要："), "Exception 0xc0000005 at x.exe+0x10  thread=3");
    ASSERT_EQ(skipList().size(), 1u);
    EXPECT_EQ(skipList()[0].step, "sensors.asus");
    EXPECT_FALSE(testpaths::exists(runLog(child.pid)));
    EXPECT_FALSE(testpaths::exists(stderrLog(child.pid)));
}

TEST_F(CrashLogRuns, PendingEventsNeverBringBackPrunedReports) {
    std::wstring standIn = standInFolder(L"crashlog-events-pruned");
    // The rule matches but prints nothing, so every queried report gets "（無）".
    ASSERT_TRUE(testpaths::writeBytes(standIn + L"\\events.rule", "contains=Get-WinEvent\n"));
    Instant start = crashlog::nowFileTime() - kDay;
    for (DWORD i = 0; i < 12; ++i) {
        // Twelve dead runs with odd pids, one second apart, each with sensors.asus open.
        DWORD pid = 4101 + 2 * i;
        ASSERT_TRUE(testpaths::writeBytes(
            runLog(pid), runLogText(start + i * kSecond, {"START\tRoZaruzeClient\t2.0.0\tpid=" + std::to_string(pid),
                                                          "BEGIN\t#1\tsensors.asus"})));
    }
    ProbeRun run = runProbe({"init", "events", "exit"});
    EXPECT_EQ(run.code, 0u);

    // Init keeps the newest ten; the events pass completes those ten and brings back none.
    auto reports = crashlog::listSorted(logs_, crashlog::isCrashText);
    ASSERT_EQ(reports.size(), 10u);
    for (const std::wstring& name : reports) {
        std::string report = testpaths::readAll(file(name));
        const std::string none = "（無）\r\n";
        EXPECT_EQ(report.substr(report.size() - none.size()), none) << toUtf8(name);
    }
    // Ten captures and no eleventh: only the reports that survived pruning are queried.
    EXPECT_TRUE(testpaths::exists(standIn + L"\\capture-10.txt"));
    EXPECT_FALSE(testpaths::exists(standIn + L"\\capture-11.txt"));
}

namespace {

// Every name under the folder with its bytes ("/" after a folder's name), sorted.
std::vector<std::string> snapshot(const std::wstring& dir, const std::string& prefix = "") {
    // Lists each entry as "name=bytes", and each folder as "name/" followed by its own entries
    // under that prefix. The whole list is sorted.
    std::vector<std::string> out;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return out;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        std::string shown = prefix + toUtf8(name);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out.push_back(shown + "/");
            for (std::string& inner : snapshot(dir + L"\\" + name, shown + "/")) out.push_back(std::move(inner));
        } else {
            out.push_back(shown + "=" + testpaths::readAll(dir + L"\\" + name));
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(out.begin(), out.end());
    return out;
}

// What a journal leaves in its logs folder: a skip list, reports, a dead run, a dump.
void fillLikeALogsFolder(const std::wstring& dir) {
    // A skip list, 13 reports (more than pruning keeps), a dead run with error output, and a WER
    // dump. Any write, prune or move through the link would change the target's snapshot.
    CreateDirectoryW(dir.c_str(), nullptr);
    testpaths::writeBytes(dir + L"\\skip.json", "precious");
    for (int i = 10; i < 23; ++i)
        testpaths::writeBytes(dir + L"\\crash-202612" + std::to_wstring(i) + L"-000000-000000.txt",
                              std::string(kBom) + "RoZaruze 錯誤報告\r\n程式：x\r\n\r\n");
    testpaths::writeBytes(dir + L"\\run-4001.log", "2026-12-01T16:59:23.000+08:00\tSTART\tRoZaruzeClient\t2.0.0-dev\tpid=4001\n"
                                                   "2026-12-01T16:59:23.001+08:00\tBEGIN\t#1\tsensors.asus\n");
    testpaths::writeBytes(dir + L"\\stderr-4001.log", "Exception 0xc0000005 at x.exe+0x10  thread=3\n");
    testpaths::writeBytes(dir + L"\\RoZaruzeClient.exe.4003.dmp", "MDMP");
}

}  // namespace

TEST_F(CrashLogRuns, ALinkAtTheLogsFolderOrItsParentIsNeverFollowed) {
    struct Case {
        const char* name;
        bool parent;  // the link is at "RoZaruze" rather than at "logs"
    };
    for (const Case& c : {Case{"a linked logs folder", false}, Case{"a linked parent", true}}) {
        SCOPED_TRACE(c.name);
        std::wstring root = freshDir(L"crashlog-linked");
        std::wstring elsewhere = freshDir(L"crashlog-link-target");
        fillLikeALogsFolder(c.parent ? elsewhere + L"\\logs" : elsewhere);
        if (c.parent) {
            ASSERT_TRUE(testpaths::linuxLink(testpaths::unixPath(elsewhere), root, L"RoZaruze"));
        } else {
            ASSERT_TRUE(CreateDirectoryW((root + L"\\RoZaruze").c_str(), nullptr));
            // testpaths::linuxLink makes the link, which Windows sees as a reparse point. The link
            // is at "logs" or, for the second case, at "RoZaruze".
            ASSERT_TRUE(testpaths::linuxLink(testpaths::unixPath(elsewhere), root + L"\\RoZaruze", L"logs"));
        }
        std::wstring link = root + (c.parent ? L"\\RoZaruze" : L"\\RoZaruze\\logs");
        ASSERT_TRUE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
        std::vector<std::string> before = snapshot(elsewhere);
        SetEnvironmentVariableW(L"LOCALAPPDATA", root.c_str());

        // Through a link the log stays inactive: nothing is reported, the step runs, and numbers
        // are still handed out (2). The target's snapshot is unchanged, no key is written, and
        // RecentReports and RecentDumps list nothing.
        ProbeRun run = runProbe({"init", "hadcrash", "step=sensors.asus", "incidents", "events", "begin=sensors.live"});
        EXPECT_EQ(run.code, 0u);
        EXPECT_EQ(lines(run.out), (Names{"hadcrash 0", "step sensors.asus 1", "none", "begin sensors.live 2"}));
        EXPECT_EQ(snapshot(elsewhere), before);
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProbeKey, 0, KEY_QUERY_VALUE, &key), ERROR_FILE_NOT_FOUND);
        // key stays null when the open fails, so it is closed only if it opened.
        if (key) RegCloseKey(key);
        EXPECT_TRUE(crashlog::RecentReports(30).empty());
        EXPECT_TRUE(crashlog::RecentDumps(30).empty());
    }
}

TEST_F(CrashLogRuns, TheParentFolderCannotBeMovedAwayBeforeTheLogsFolderIsHeld) {
    std::wstring parent = root_ + L"\\RoZaruze";
    ASSERT_TRUE(testpaths::writeBytes(parent + L"\\checked", "the folder Init checked"));
    // moveparent runs before init. The helper reports the move failed (0), no "-away" folder
    // exists, the checked file is still in place, and init created skip.json inside the logs
    // folder.
    ProbeRun run = runProbe({"moveparent", "init", "step=sensors.asus", "exit"});
    EXPECT_EQ(run.code, 0u);
    EXPECT_EQ(lines(run.out), (Names{"parent moved 0", "step sensors.asus 1"}));
    EXPECT_FALSE(testpaths::exists(parent + L"-away"));
    EXPECT_EQ(testpaths::readAll(parent + L"\\checked"), "the folder Init checked");
    EXPECT_TRUE(testpaths::exists(file(L"skip.json")));
}

TEST_F(CrashLogRuns, ReadOnlyRunFilesGoWithTheirOneReport) {
    auto makeReadOnly = [](const std::wstring& path) {
        DWORD attributes = GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY);
    };
    Instant start = crashlog::nowFileTime() - kDay;
    // A dead run split over a rotated piece and a log, plus its error output, all three marked
    // read-only.
    ASSERT_TRUE(testpaths::writeBytes(runLog(7777) + L".1",
                                      runLogText(start, {"START\tRoZaruzeClient\t2.0.0-dev\tpid=7777",
                                                         "GROUP\t#1\tevidence.sensors"})));
    ASSERT_TRUE(testpaths::writeBytes(runLog(7777), runLogText(start + kSecond, {"BEGIN\t#2\tsensors.asus"})));
    ASSERT_TRUE(testpaths::writeBytes(stderrLog(7777), "Exception 0xc0000005 at x.exe+0x10  thread=3\n"));
    for (const std::wstring& path : {runLog(7777) + L".1", runLog(7777), stderrLog(7777)})
        ASSERT_TRUE(makeReadOnly(path));

    // The first start reports the run and removes all three files despite the read-only flag. The
    // next two starts find nothing, and the skip count stays 1.
    for (const char* expected : {"hadcrash 1", "hadcrash 0", "hadcrash 0"}) {
        ProbeRun run = runProbe({"init", "hadcrash", "exit"});
        EXPECT_EQ(lines(run.out), Names{expected});
    }
    EXPECT_EQ(crashlog::listSorted(logs_, crashlog::isCrashText).size(), 1u);
    ASSERT_EQ(skipList().size(), 1u);
    EXPECT_EQ(skipList()[0].step, "sensors.asus");
    EXPECT_EQ(skipList()[0].count, 1);
    for (const std::wstring& path : {runLog(7777) + L".1", runLog(7777), stderrLog(7777)})
        EXPECT_FALSE(testpaths::exists(path)) << toUtf8(path);

    // A read-only run log with a second name is neither cleared nor deleted: both names keep the file
    // as it was, and every start reports it again.
    const std::string linkedText = runLogText(start, {"START\tRoZaruzeClient\t2.0.0-dev\tpid=7779", "BEGIN\t#1\tsensors.oem"});
    std::wstring other = root_ + L"\\other-name.log";
    ASSERT_TRUE(testpaths::writeBytes(runLog(7779), linkedText));
    ASSERT_TRUE(CreateHardLinkW(other.c_str(), runLog(7779).c_str(), nullptr));
    ASSERT_TRUE(makeReadOnly(runLog(7779)));
    for (int i = 0; i < 2; ++i) {
        ProbeRun run = runProbe({"init", "hadcrash", "exit"});
        EXPECT_EQ(lines(run.out), Names{"hadcrash 1"});
    }
    EXPECT_EQ(crashlog::listSorted(logs_, crashlog::isCrashText).size(), 3u);
    for (const std::wstring& path : {runLog(7779), other}) {
        EXPECT_EQ(testpaths::readAll(path), linkedText) << toUtf8(path);
        EXPECT_TRUE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY) << toUtf8(path);
    }
    // Clears the read-only flag on the second name so the scratch folder can later be removed.
    SetFileAttributesW(other.c_str(), FILE_ATTRIBUTE_NORMAL);
}
