#include "app/temp_files.h"

#include <windows.h>

#include "diagfile/exporter.h"
#include "foundation/text.h"

std::wstring tempDiagDir() {
    wchar_t temp[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return L"";
    std::wstring folder = std::wstring(temp, n) + L"RoZaruzeDiag";
    CreateDirectoryW(folder.c_str(), nullptr);
    // The window runs elevated in a folder the user's other processes can change: a link in place of
    // the folder would carry the files, and the purge, wherever it points. A link shows only on the
    // path without its final "\".
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || attributes & FILE_ATTRIBUTE_REPARSE_POINT ||
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return L"";
    return folder + L"\\";
}

std::wstring tempDiagPath() {
    std::wstring folder = tempDiagDir();
    if (folder.empty()) return L"";
    std::wstring name = exporter::DefaultFileName();
    if (name.size() > 4) name.resize(name.size() - 4);
    return folder + std::to_wstring(GetCurrentProcessId()) + L"-" + name + L".qnd";
}

void purgeTempDiagFiles() {
    std::wstring dir = tempDiagDir();
    // Without a folder the pattern would name the current folder.
    if (dir.empty()) return;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((dir + L"*.qnd").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = entry.cFileName;
        // The pattern also matches through 8.3 names ("x.qndx"): only the extension itself counts.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY || !endsWithIgnoringCase(name, L".qnd")) continue;
        DeleteFileW((dir + name).c_str());
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}
