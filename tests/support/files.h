// Reading and writing whole files in tests and test helpers.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/util.h"

namespace testfiles {

// The whole file; empty when it cannot be opened.
inline std::vector<uint8_t> readBytes(const std::wstring& path) {
    std::vector<uint8_t> out;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return out;
    uint8_t buffer[65536];
    DWORD n = 0;
    while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n > 0) out.insert(out.end(), buffer, buffer + n);
    CloseHandle(f);
    return out;
}

inline bool writeBytes(const std::wstring& path, const std::vector<uint8_t>& data) {
    FileSink sink(path);
    return sink.Write(data.data(), data.size()) && sink.Close();
}

}  // namespace testfiles
