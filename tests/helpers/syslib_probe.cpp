// Test helper: loads each named DLL through the program's System32-only loader and prints
// "<name> <path of the loaded module>" per line ("<name> -" when it cannot be loaded). Unlike the
// program it never calls SetDefaultDllDirectories, so only the loader's own flag keeps a copy planted
// beside it out.
#include <windows.h>

#include <cstdio>

#include "foundation/syslib.h"
#include "foundation/text.h"

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string where = "-";
        if (HMODULE module = systemModule(argv[i])) {
            wchar_t path[MAX_PATH];
            DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
            if (n > 0 && n < MAX_PATH) where = toUtf8(std::wstring(path, n));
        }
        std::printf("%s %s\n", toUtf8(argv[i]).c_str(), where.c_str());
    }
    return 0;
}
