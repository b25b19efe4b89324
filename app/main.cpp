#include <windows.h>
#include <shellapi.h>

#include "app/cmdline.h"
#include "app/entry.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    // Before anything can load a DLL: the elevated program's own folder (often Downloads) is never searched.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    std::vector<std::wstring> args;
    int count = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        args.assign(argv, argv + count);
        LocalFree(argv);
    }
    setCommandArgs(std::move(args));
    return runEntry(instance, showCommand);
}
