// The command line: the argument list and its lookups, the development options, the run modes that
// follow from the arguments, console output for the window-less roads, and the exit codes.
#pragma once
#include <string>
#include <vector>

// Every argument of the process command line, element 0 being the executable. Filled once at
// start-up, before any other thread runs, and only read afterwards.
const std::vector<std::wstring>& commandArgs();
void setCommandArgs(std::vector<std::wstring> args);

// Index of the first element from 1 on that equals the option ignoring case, or -1.
int argIndex(const wchar_t* option);
// The element after the option; empty when the option is absent or last.
std::wstring argValue(const wchar_t* option);
// The value of a development option: empty outside development builds.
std::wstring devArgValue(const wchar_t* option);

// The live feeds stay off: a "-demo..." argument other than "-demosize", or "-snapshot" (except in
// a development build run with "-snapwait"). Needs no value.
bool isStaticMode();
// The same rule over an argument list (element 0 the program) for a build that is or is not a
// development build.
bool staticModeOf(const std::vector<std::wstring>& args, bool devBuild);

// One line for the window-less roads: to the parent's console, or UTF-8 to redirected output.
void consoleWrite(const std::wstring& line);

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitRefused = 2 };
