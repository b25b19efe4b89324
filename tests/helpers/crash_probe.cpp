// Test helper: drives the crash log as the program would, one action per argument, in order:
//   init                 crashlog::Init("RoZaruzeClient", "2.0.0-dev")
//   crashtest=<setting>  crashlog::SetCrashTest
//   step=<name>          RunStep with an empty body; prints "step <name> 1|0"
//   group=<group>/<step> RunGroup around RunStep of the step; prints like step=
//   throw=<name>         RunStep whose body throws std::runtime_error (a two-line message)
//   throwint=<name>      RunStep whose body throws an int
//   terminate=<name>     RunStep whose body calls std::terminate
//   begin=<name>         BeginStep; prints "begin <name> <n>"
//   end=<n>/<name>       EndStep
//   note=<text>          Note
//   unskip=<name>        Unskip
//   hadcrash             prints "hadcrash 1|0"
//   incidents            prints the "app_incidents" member in an object, or "none"
//   events               FillPendingEvents
//   wait                 prints "ready", then waits for a line on standard input
//   moveparent           the next init, once it has checked the logs folder's parent, tries to move that
//                        parent away to "<parent>-away" and prints "parent moved 1|0"; moved, a new
//                        empty folder takes the parent's name (where a planted link would stand)
//   exit                 crashlog::Exit
// Ending without "exit" leaves the run's files behind, as a run that died.
#include <windows.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "foundation/crashlog.h"
#include "foundation/crashlog_internal.h"
#include "foundation/json.h"
#include "foundation/text.h"
#include "tests/support/helper_io.h"

namespace {

void say(const std::string& line) { helperio::writeStdout(line + "\n"); }

std::string flag(bool value) { return value ? "1" : "0"; }

void waitForLine() {
    say("ready");
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char c = 0;
    DWORD n = 0;
    while (ReadFile(in, &c, 1, &n, nullptr) && n == 1 && c != '\n') {
    }
}

void moveParentAway(const std::wstring& parent) {
    bool moved = MoveFileW(parent.c_str(), (parent + L"-away").c_str()) != FALSE;
    say("parent moved " + flag(moved));
    if (moved) CreateDirectoryW(parent.c_str(), nullptr);
}

void runStep(const std::string& name) { say("step " + name + " " + flag(crashlog::RunStep(name.c_str(), [] {}))); }

bool act(const std::string& action) {
    size_t eq = action.find('=');
    std::string verb = action.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : action.substr(eq + 1);
    size_t slash = value.find('/');
    std::string first = value.substr(0, slash);
    std::string second = slash == std::string::npos ? std::string() : value.substr(slash + 1);

    if (verb == "init") {
        crashlog::Init("RoZaruzeClient", "2.0.0-dev");
    } else if (verb == "crashtest") {
        crashlog::SetCrashTest(value);
    } else if (verb == "step") {
        runStep(value);
    } else if (verb == "group") {
        crashlog::RunGroup(first.c_str(), [&] { runStep(second); });
    } else if (verb == "throw") {
        bool ok = crashlog::RunStep(value.c_str(), [] { throw std::runtime_error("boom: first line\nsecond line"); });
        say("step " + value + " " + flag(ok));
    } else if (verb == "throwint") {
        bool ok = crashlog::RunStep(value.c_str(), [] { throw 42; });
        say("step " + value + " " + flag(ok));
    } else if (verb == "terminate") {
        crashlog::RunStep(value.c_str(), [] { std::terminate(); });
    } else if (verb == "begin") {
        say("begin " + value + " " + std::to_string(crashlog::BeginStep(value.c_str())));
    } else if (verb == "end") {
        crashlog::EndStep(std::stoull(first), second.c_str());
    } else if (verb == "note") {
        crashlog::Note(value);
    } else if (verb == "unskip") {
        crashlog::Unskip(value.c_str());
    } else if (verb == "hadcrash") {
        say("hadcrash " + flag(crashlog::HadCrash()));
    } else if (verb == "incidents") {
        JsonWriter w;
        w.BeginObject();
        bool written = crashlog::WriteIncidents(w, 30);
        w.EndObject();
        say(written ? w.text : "none");
    } else if (verb == "events") {
        crashlog::FillPendingEvents();
    } else if (verb == "wait") {
        waitForLine();
    } else if (verb == "moveparent") {
        crashlog::parentChecked = moveParentAway;
    } else if (verb == "exit") {
        crashlog::Exit();
    } else {
        say("unknown action " + action);
        return false;
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i)
        if (!act(toUtf8(argv[i]))) return 2;
    return 0;
}
