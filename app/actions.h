// Diagnosis, save and upload actions of the window.
#pragma once
#include <string>

// The user's Desktop folder, the default save folder; empty when it cannot be found.
std::wstring desktopDir();
