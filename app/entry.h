// Program entry: the start-up road (window-less commands or the window) and elevation.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// The parameters of the elevated copy: this run's arguments, "-out" replaced by the save folder, and
// "-noelevate" once at the end.
std::wstring elevatedCopyParameters(const std::vector<std::wstring>& args, const std::wstring& saveFolder);
// True when already elevated; else restarts elevated (ending this process) or returns false.
bool relaunchElevated(const std::wstring& saveFolder);

// The whole start-up road after the command line is stored; returns the exit code.
int runEntry(HINSTANCE instance, int showCommand);
