// Where tests find shared test data and their scratch files, as Windows paths under Wine.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "foundation/text.h"

namespace testpaths {

// A Linux path as Wine sees it: drive Z: is the whole Linux file system.
inline std::wstring fromUnix(const std::string& path) {
    std::wstring out = L"Z:" + fromUtf8(path);
    for (auto& c : out)
        if (c == L'/') c = L'\\';
    return out;
}

// A file under the shared test data folder; empty when the folder is not configured.
inline std::wstring testData(const std::string& relative) {
    const char* root = std::getenv("ROZARUZE_TESTDATA");
    if (!root || !*root) return {};
    return fromUnix(std::string(root) + "/" + relative);
}

inline bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Deletes a folder with everything in it; links are removed, never followed.
inline void removeTree(const std::wstring& dir) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = dir + L"\\" + name;
            bool folder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
            bool link = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                SetFileAttributesW(path.c_str(), data.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
            if (folder && !link) {
                removeTree(path);
            } else if (folder) {
                RemoveDirectoryW(path.c_str());
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
}

// The scratch folders this process made; removed with their contents when the process ends.
struct ScratchFolders {
    std::vector<std::wstring> made;
    ~ScratchFolders() {
        for (const auto& dir : made) removeTree(dir);
    }
};

inline ScratchFolders& scratchFolders() {
    static ScratchFolders folders;
    return folders;
}

// A new, empty scratch folder in the Windows temporary folder, a different one at every call (a folder
// left by an earlier process, even one with the same process id, is never reused).
inline std::wstring scratchDir(const std::wstring& tag) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    static unsigned sequence = 0;
    for (;;) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        wchar_t suffix[40];
        swprintf(suffix, 40, L"-%lu-%u-%08llx", GetCurrentProcessId(), ++sequence,
                 static_cast<unsigned long long>(now.QuadPart * 2654435761u) & 0xFFFFFFFFu);
        std::wstring dir = std::wstring(temp) + L"rzt-" + tag + suffix;
        if (CreateDirectoryW(dir.c_str(), nullptr)) {
            scratchFolders().made.push_back(dir);
            return dir;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return dir;  // the caller's first use reports it
    }
}

// The whole content of a file; false when it cannot be opened.
inline bool readBytes(const std::wstring& path, std::string& out) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    out.clear();
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    CloseHandle(f);
    return true;
}

// The whole file, or "<missing>" when it cannot be opened.
inline std::string readAll(const std::wstring& path) {
    std::string out;
    return readBytes(path, out) ? out : "<missing>";
}

// The whole file as bytes; empty when it cannot be opened.
inline std::vector<uint8_t> readByteVector(const std::wstring& path) {
    std::string out;
    readBytes(path, out);
    return std::vector<uint8_t>(out.begin(), out.end());
}

// Creates or replaces a file with the given bytes.
inline bool writeBytes(const std::wstring& path, const void* data, size_t size) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    bool ok = WriteFile(f, data, static_cast<DWORD>(size), &n, nullptr) && n == size;
    return CloseHandle(f) && ok;
}
inline bool writeBytes(const std::wstring& path, const std::string& bytes) {
    return writeBytes(path, bytes.data(), bytes.size());
}
inline bool writeBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    return writeBytes(path, bytes.data(), bytes.size());
}

// Sets the last-write time (100-ns intervals since 1601) of a file or folder; false when it cannot.
inline bool setLastWrite(const std::wstring& path, uint64_t time) {
    HANDLE f = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    FILETIME ft{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    bool ok = SetFileTime(f, nullptr, nullptr, &ft) != FALSE;
    CloseHandle(f);
    return ok;
}

// The Linux path of a Windows path under Wine; empty when there is none.
inline std::string unixPath(const std::wstring& path) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unixName ? unixName(path.c_str()) : nullptr;
    if (!name) return {};
    std::string out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// Makes a Linux symbolic link `name` in the folder to `unixTarget` (CreateSymbolicLinkW makes nothing under
// Wine). Wine shows a link to a folder as a reparse point at its path, a link to a file as that file, and
// hides a dangling one. /bin/sh runs as a Unix program, whose end cannot be waited for: it leaves a
// marker file when done. False when the link was not made within a minute.
inline bool linuxLink(const std::string& unixTarget, const std::wstring& folder, const std::wstring& name) {
    std::string link = unixPath(folder) + "/" + toUtf8(name);
    if (link.size() == toUtf8(name).size() + 1) return false;
    std::wstring command = L"/bin/sh -c \"ln -s '" + fromUtf8(unixTarget) + L"' '" + fromUtf8(link) + L"' && touch '" +
                           fromUtf8(link) + L".made'\"";
    STARTUPINFOW startup{sizeof startup};
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return false;
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
    std::wstring marker = folder + L"\\" + name + L".made";
    for (int i = 0; i < 1200 && !exists(marker); ++i) Sleep(50);
    return DeleteFileW(marker.c_str()) != FALSE;
}

}  // namespace testpaths
