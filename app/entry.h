// Program entry: the argument list and its lookups, the start-up road, console output, elevation.
#pragma once
#include <windows.h>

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

// One line for the window-less roads: to the parent's console, or UTF-8 to redirected output.
void consoleWrite(const std::wstring& line);

// The parameters of the elevated copy: this run's arguments, "-out" replaced by the save folder, and
// "-noelevate" once at the end.
std::wstring elevatedCopyParameters(const std::vector<std::wstring>& args, const std::wstring& saveFolder);
// True when already elevated; else restarts elevated (ending this process) or returns false.
bool relaunchElevated(const std::wstring& saveFolder);

// The whole start-up road after the command line is stored; returns the exit code.
int runEntry(HINSTANCE instance, int showCommand);

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitRefused = 2 };
