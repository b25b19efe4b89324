#include "app/commands.h"

#include <windows.h>

#include <cstdint>
#include <vector>

#include "foundation/ed25519.h"
#include "foundation/handles.h"
#include "foundation/util.h"

namespace {

constexpr uint64_t kMaxEdTestInput = 16ull << 20;

// The whole file, opened shared for reading; false when it is missing, unreadable or larger than the limit.
bool readWholeFile(const std::wstring& path, uint64_t limit, std::string& out) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 || uint64_t(size.QuadPart) > limit)
        return false;
    out.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < out.size()) {
        DWORD got = 0;
        if (!ReadFile(file.get(), out.data() + done, static_cast<DWORD>(out.size() - done), &got, nullptr) || got == 0)
            return false;
        done += got;
    }
    return true;
}

bool writeWholeFile(const std::wstring& path, const std::string& text) {
    FileSink sink(path);
    if (!sink.IsOpen()) return false;
    bool written = sink.Write(text.data(), text.size());
    return sink.Close() && written;
}

// "1" when the three hexadecimal fields decode to a 32-byte key, a message and a 64-byte
// signature that verifies; "0" for anything else.
char edVerdict(const std::string& keyHex, const std::string& messageHex, const std::string& signatureHex) {
    std::vector<uint8_t> key, message, signature;
    if (!hexDecode(keyHex, key) || !hexDecode(messageHex, message) || !hexDecode(signatureHex, signature))
        return '0';
    if (key.size() != 32 || signature.size() != 64) return '0';
    return ed25519::Verify(key.data(), message.data(), message.size(), signature.data()) ? '1' : '0';
}

}  // namespace

bool runEdTest(const std::wstring& inputPath, const std::wstring& outputPath) {
    std::string input;
    if (!readWholeFile(inputPath, kMaxEdTestInput, input)) return false;
    std::string output;
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        std::string line = input.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        size_t first = line.find(' ');
        size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos) return false;
        output.push_back(edVerdict(line.substr(0, first), line.substr(first + 1, second - first - 1),
                                   line.substr(second + 1)));
        output.push_back('\n');
    }
    return writeWholeFile(outputPath, output);
}
