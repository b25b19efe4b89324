#include <windows.h>
#include <shellapi.h>

#include "app/entry.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    std::vector<std::wstring> args;
    int count = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        args.assign(argv, argv + count);
        LocalFree(argv);
    }
    setCommandArgs(std::move(args));
    return runEntry(instance, showCommand);
}
