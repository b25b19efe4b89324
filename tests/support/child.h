// Scenarios that need a process of their own (process-wide state that lives until the process ends,
// the crash log's one start per process): CHILD_TEST runs its body in a new run of this same test
// executable, filtered to that one test, with a fresh LOCALAPPDATA of its own. The parent passes when
// the child exits 0; the child's output is shown when it does not.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "foundation/handles.h"
#include "foundation/text.h"
#include "support/paths.h"

namespace testchild {

// A process a test starts, inside a job that ends it and every process it brought up when the job's
// handle closes. It runs detached from any console: a console host Wine would bring up for it inherits
// Wine's own Unix standard error (CTest's pipe) and has been seen to outlive its client by minutes,
// holding that pipe and with it the test, until the test's time limit.
struct JobProcess {
    Handle job;
    Handle process;
    DWORD pid = 0;
};

// CreateProcessW of `commandLine` (the application is its first word) with `startup`, suspended until
// it is in the job. False with the last error when it did not start.
inline bool startInJob(std::wstring commandLine, const STARTUPINFOW& startup, bool inheritHandles,
                       JobProcess& out) {
    out.job.reset(CreateJobObjectW(nullptr, nullptr));
    if (!out.job) return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(out.job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return false;
    STARTUPINFOW info = startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, inheritHandles ? TRUE : FALSE,
                        DETACHED_PROCESS | CREATE_SUSPENDED, nullptr, nullptr, &info, &started))
        return false;
    out.process.reset(started.hProcess);
    Handle thread(started.hThread);
    out.pid = started.dwProcessId;
    if (!AssignProcessToJobObject(out.job.get(), out.process.get())) {
        DWORD error = GetLastError();
        TerminateProcess(out.process.get(), 1);
        SetLastError(error);
        return false;
    }
    ResumeThread(thread.get());
    return true;
}

inline bool inChild() { return GetEnvironmentVariableW(L"ROZARUZE_TEST_CHILD", nullptr, 0) > 0; }

struct Result {
    bool started = false;
    bool timedOut = false;
    DWORD error = 0;  // why it did not start
    DWORD exitCode = 0;
    double seconds = 0;  // from the start to the end of the child
    std::string output;  // standard output and error
};

// Runs this executable with only the named test ("Suite.Name"), waiting at most `timeoutMs`.
inline Result run(const std::string& test, DWORD timeoutMs) {
    Result result;
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring tag = fromUtf8(test);
    for (wchar_t& c : tag)
        if (c == L'.') c = L'-';
    const std::wstring dir = testpaths::scratchDir(L"child-" + tag);
    testpaths::removeTree(dir);  // a process id handed out again may find an old folder
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring local = dir + L"\\local";
    CreateDirectoryW(local.c_str(), nullptr);
    const std::wstring outputPath = dir + L"\\output.txt";

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                CREATE_ALWAYS, 0, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        result.error = GetLastError();
        return result;
    }
    wchar_t previous[MAX_PATH] = {};
    DWORD previousLength = GetEnvironmentVariableW(L"LOCALAPPDATA", previous, MAX_PATH);
    SetEnvironmentVariableW(L"ROZARUZE_TEST_CHILD", L"1");
    SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str());

    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + fromUtf8(test);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    JobProcess process;
    const auto begin = std::chrono::steady_clock::now();
    result.started = startInJob(commandLine, startup, true, process);
    if (!result.started) result.error = GetLastError();

    SetEnvironmentVariableW(L"ROZARUZE_TEST_CHILD", nullptr);
    SetEnvironmentVariableW(L"LOCALAPPDATA", previousLength > 0 && previousLength < MAX_PATH ? previous : nullptr);
    CloseHandle(output);
    if (!result.started) return result;
    if (WaitForSingleObject(process.process.get(), timeoutMs) != WAIT_OBJECT_0) {
        result.timedOut = true;
        TerminateProcess(process.process.get(), 1);
        WaitForSingleObject(process.process.get(), 5000);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    GetExitCodeProcess(process.process.get(), &result.exitCode);
    process.job.reset();  // whatever the child left running ends here
    testpaths::readBytes(outputPath, result.output);
    testpaths::removeTree(dir);
    return result;
}

inline void expectPasses(const std::string& test, DWORD timeoutMs) {
    Result r = run(test, timeoutMs);
    ASSERT_TRUE(r.started) << test << ": error " << r.error;
    EXPECT_FALSE(r.timedOut) << test << "\n" << r.output;
    EXPECT_EQ(r.exitCode, 0u) << test << "\n" << r.output;
}

}  // namespace testchild

// A test whose body runs in a child process of its own (at most `timeoutMs`).
#define CHILD_TEST(suite, name, timeoutMs)                              \
    static void suite##_##name##_InChild();                             \
    TEST(suite, name) {                                                 \
        if (testchild::inChild()) {                                     \
            suite##_##name##_InChild();                                 \
            return;                                                     \
        }                                                               \
        testchild::expectPasses(#suite "." #name, timeoutMs);           \
    }                                                                   \
    static void suite##_##name##_InChild()
