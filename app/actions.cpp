#include "app/actions.h"

#include <windows.h>
#include <shlobj.h>

std::wstring desktopDir() {
    PWSTR path = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path))) out = path;
    CoTaskMemFree(path);
    return out;
}
