#include "foundation/sinks.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "foundation/crypto.h"
#include "foundation/text.h"

namespace {

constexpr uint64_t kMaxWritePiece = 1ull << 30;  // keeps each WriteFile length within 32 bits
constexpr int kStagingTries = 8;

HANDLE createNew(const std::wstring& path, DWORD access) {
    return CreateFileW(path.c_str(), access, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

bool markForDeletion(HANDLE file, bool del) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = del ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// Gives an open file another name, an absolute path in the system's own form ("\\??\\C:\\…"): a bare
// name would be taken relative to the current folder by Wine, though Windows keeps the file's own.
bool renameOpen(HANDLE file, const std::wstring& fullPath, bool replace) {
    std::wstring name;
    if (fullPath.rfind(L"\\\\?\\", 0) == 0) name = L"\\??\\" + fullPath.substr(4);
    else if (fullPath.rfind(L"\\\\", 0) == 0) name = L"\\??\\UNC\\" + fullPath.substr(2);
    else name = L"\\??\\" + fullPath;
    size_t nameBytes = name.size() * sizeof(wchar_t);
    std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, name.data(), nameBytes);
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != FALSE;
}

// The absolute form Windows makes of a path (trailing dots and spaces of the name dropped); empty
// when there is none or it names a device.
std::wstring fullPathOf(const std::wstring& path) {
    DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (need == 0) return {};
    std::wstring full(need, L'\0');
    DWORD got = GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return {};
    full.resize(got);
    if (full.rfind(L"\\\\.\\", 0) == 0) return {};
    return full;
}

// A name of its own for the staged file: random, so that no other process can foresee it.
std::wstring stagingName(int attempt) {
    uint8_t random[8];
    if (!randomBytes(random, sizeof random)) {
        uint64_t fallback = GetTickCount64() * 0x9E3779B97F4A7C15ull ^ (uint64_t(GetCurrentProcessId()) << 32) ^ attempt;
        std::memcpy(random, &fallback, sizeof random);
    }
    return L"~rz" + fromUtf8(hexEncode(random, sizeof random)) + L".part";
}

}  // namespace

FileSink::FileSink(const std::wstring& path, Creation creation) : file_(INVALID_HANDLE_VALUE) {
    if (creation == Creation::Replace) {
        file_ = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        return;
    }
    if (creation == Creation::NewNotLinked) {
        file_ = createNew(path, GENERIC_WRITE);
        return;
    }
    std::wstring full = fullPathOf(path);
    size_t slash = full.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash + 1 == full.size()) return;
    for (int attempt = 0; attempt < kStagingTries && file_ == INVALID_HANDLE_VALUE; ++attempt) {
        std::wstring staged = full.substr(0, slash + 1) + stagingName(attempt);
        file_ = createNew(staged, GENERIC_WRITE | DELETE);
        if (file_ == INVALID_HANDLE_VALUE) {
            if (GetLastError() != ERROR_FILE_EXISTS) return;
            continue;
        }
        stagedPath_ = staged;
        finalPath_ = full;
        deleteByName_ = !markForDeletion(file_, true);
    }
}

FileSink::~FileSink() { Close(); }

bool FileSink::IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }

bool FileSink::Write(const void* data, uint64_t size) {
    if (!IsOpen()) return false;
    auto p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        DWORD piece = static_cast<DWORD>(size < kMaxWritePiece ? size : kMaxWritePiece);
        DWORD written = 0;
        if (!WriteFile(file_, p, piece, &written, nullptr) || written != piece) return false;
        count_ += piece;
        p += piece;
        size -= piece;
    }
    return true;
}

bool FileSink::Seek(uint64_t position) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    if (!IsOpen() || !SetFilePointerEx(file_, to, nullptr, FILE_BEGIN)) return false;
    count_ = position;
    return true;
}

bool FileSink::Close() {
    if (!IsOpen()) return true;
    BOOL closed = CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    if (deleteByName_) DeleteFileW(stagedPath_.c_str());
    stagedPath_.clear();
    return closed != FALSE;
}

bool FileSink::Keep(bool replace) {
    if (!IsOpen() || stagedPath_.empty()) return false;
    // Every byte reaches the disk before the name moves: a write that fails late fails here.
    bool kept = FlushFileBuffers(file_) != FALSE && markForDeletion(file_, false);
    if (kept && !renameOpen(file_, finalPath_, replace)) {
        // Marked again, or deleted by its own name once closed.
        deleteByName_ = deleteByName_ || !markForDeletion(file_, true);
        kept = false;
    }
    if (!kept) {
        Close();
        return false;
    }
    stagedPath_.clear();
    deleteByName_ = false;
    BOOL closed = CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    return closed != FALSE;
}
