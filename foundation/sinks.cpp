#include "foundation/sinks.h"

#include <windows.h>

namespace {

constexpr uint64_t kMaxWritePiece = 1ull << 30;  // keeps each WriteFile length within 32 bits

}  // namespace

FileSink::FileSink(const std::wstring& path, Creation creation)
    : file_(creation == Creation::Replace
                ? CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                : CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)) {}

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
    return closed != FALSE;
}
