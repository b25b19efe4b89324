// Test helper standing in for an updated executable: appends the whole command line it was started
// with (UTF-8) and a line feed to "<its own path>.cmdline", then ends with 0.
#include <windows.h>

#include <string>

#include "foundation/text.h"

int wmain(int, wchar_t**) {
    wchar_t self[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 1;
    std::wstring path = std::wstring(self, n) + L".cmdline";
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    std::string line = toUtf8(GetCommandLineW()) + "\n";
    DWORD written = 0;
    BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == line.size() ? 0 : 1;
}
