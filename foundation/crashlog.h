// The crash log: a journal of every collection step (one run log per process), the step runner that
// contains a step whose body throws, the skip list of steps in which an earlier run died, native crash
// capture, crash reports of this and earlier runs, and the incidents the diagnostic file carries.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class JsonWriter;

namespace crashlog {

// One incident of this run: a step whose body threw, or a step skipped because an earlier run died in it.
struct Incident {
    std::string step;
    std::string kind;   // "panic" or "skipped"
    std::string error;  // the exception message, or the skip notice
    std::string time;   // time stamp with milliseconds and a numeric offset
};

// A crash report read back from its header.
struct Report {
    std::string file;  // file name, no folder
    std::string time;  // start of the run the report is about, as written
    std::string app;
    std::vector<std::string> steps;
    std::string summary;
    std::vector<std::string> skipped;
    std::string text;  // the whole file, byte-order mark included
};

// Starts the crash log of this process (once; later calls do nothing): journal, skip list, crash
// handlers, and the reports of earlier runs that ended abnormally.
void Init(const char* app, const char* version);
// Ends the journal normally: its files are deleted. Does nothing while the run log is not open.
void Exit();

void Note(const std::string& text);
// Runs the body as a journaled step; false when the step was skipped or its body threw.
bool RunStep(const char* step, const std::function<void()>& body);
// Runs the body as a journaled group of steps; never skipped.
void RunGroup(const char* name, const std::function<void()>& body);
// A step that stays open across calls; 0 when it is skipped. EndStep with 0 does nothing.
uint64_t BeginStep(const char* step);
void EndStep(uint64_t sequence, const char* step);

// Keeps stack in reserve for the crash handler on the calling thread (after a stack overflow only the
// reserve is left): first thing in every thread that runs steps. Init does it for its own thread.
void ReserveCrashStack();

// Development builds: a step name (native fault), "throw:" or "hang:" followed by a step name; a hang
// lasts 60 s, or the seconds after a further ":" ("hang:<step>:<seconds>").
void SetCrashTest(const std::string& setting);

// True when an earlier run of this application and version died in the step within the last 14 days.
bool ShouldSkip(const char* step);
void Unskip(const char* step);

// True when this process's start found at least one earlier run that ended abnormally.
bool HadCrash();
// Completes the reports of those runs with Windows' application error events (slow: PowerShell).
void FillPendingEvents();

// Crash reports and dumps of the logs folder written within the last `days` days, newest first.
std::vector<Report> RecentReports(int days);
std::vector<std::wstring> RecentDumps(int days);
// The "app_incidents" member; false, writing nothing, when there is neither a recent report nor an incident.
bool WriteIncidents(JsonWriter& writer, int days);

// Checks of the crash log's pure functions; "" when all pass, else the label of the first failure.
std::string SelfTest();

}  // namespace crashlog
