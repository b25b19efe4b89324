#include "foundation/crashlog_text.h"

#include <algorithm>

#include "foundation/files.h"
#include "foundation/text.h"

namespace crashlog {

namespace {

constexpr size_t kOneLineBytes = 200;
constexpr int64_t kTicksPerMinute = 600000000;  // 100-ns ticks
constexpr const wchar_t* kVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

Instant fromFileTime(const FILETIME& ft) { return static_cast<Instant>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; }

FILETIME toFileTime(Instant instant) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(instant);
    ft.dwHighDateTime = static_cast<DWORD>(instant >> 32);
    return ft;
}

// Exactly `count` ASCII digits at `pos`, read as one decimal number.
bool parseDigits(const std::string& text, size_t pos, size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

DWORD regNumber(HKEY root, const wchar_t* keyPath, const wchar_t* valueName) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(root, keyPath, valueName, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) return 0;
    return value;
}

// The leading decimal digits of a build text ("22631" of "22631.ni_release"); 0 when there are none.
unsigned long leadingNumber(const std::string& text) {
    unsigned long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || n > 100000000) break;
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    return n;
}

// A link or a second name of the file would carry this elevated process's writes somewhere the planter
// chose. Windows shows a link on the handle; Wine only on the path, so both are asked.
bool pathIsLink(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
}

bool plainFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(file, &info) &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
           info.nNumberOfLinks <= 1;
}

FileHandle openJournalFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
    if (pathIsLink(path)) return FileHandle();
    FileHandle file(CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file && !plainFile(file.get())) file.reset();
    return file;
}

// Opened (or made) and checked first, emptied only then: a truncating open would already have
// written through a second name.
FileHandle openTruncated(const std::wstring& path, DWORD share) {
    FileHandle file = openJournalFile(path, GENERIC_WRITE, share, OPEN_ALWAYS);
    if (file && !SetEndOfFile(file.get())) file.reset();
    return file;
}

// A read-only file refuses its deletion; its attribute is cleared through the same handle that deletes
// it, so the file cleared is the one checked (never a name swapped meanwhile), and put back when the
// delete still fails.
bool markDeleted(const std::wstring& path, FILE_INFO_BY_HANDLE_CLASS kind, void* disposition, DWORD size) {
    FileHandle file = openJournalFile(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!file) return false;
    if (SetFileInformationByHandle(file.get(), kind, disposition, size)) return true;
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) ||
        !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY))
        return false;
    // Zero times leave the times as they are; zero attributes would leave the attributes too.
    const DWORD settable = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO writable{};
    writable.FileAttributes = basic.FileAttributes & settable;
    if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(file.get(), FileBasicInfo, &writable, sizeof writable)) return false;
    if (SetFileInformationByHandle(file.get(), kind, disposition, size)) return true;
    FILE_BASIC_INFO restored{};
    restored.FileAttributes = basic.FileAttributes & (settable | FILE_ATTRIBUTE_READONLY);
    SetFileInformationByHandle(file.get(), FileBasicInfo, &restored, sizeof restored);
    return false;
}

}  // namespace

FileHandle createForWrite(const std::wstring& path) {
    return openTruncated(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

bool readFile(const std::wstring& path, size_t limit, std::string& out) {
    return readWholeFile(path, limit, out) != FileRead::Unopened;
}

bool writeFile(const std::wstring& path, const std::string& bytes) {
    if (bytes.size() > MAXDWORD) return false;
    FileHandle file = openTruncated(path, FILE_SHARE_READ);
    if (!file) return false;
    DWORD written = 0;
    DWORD size = static_cast<DWORD>(bytes.size());
    return WriteFile(file.get(), bytes.data(), size, &written, nullptr) && written == size;
}

bool deleteFile(const std::wstring& path) {
    FILE_DISPOSITION_INFO gone{TRUE};
    return markDeleted(path, FileDispositionInfo, &gone, sizeof gone);
}

bool deleteNow(const std::wstring& path) {
    // FileDispositionInfoEx with FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
    // (newer than these headers).
    constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    ULONG flags = 0x1 | 0x2;
    return markDeleted(path, kDispositionInfoEx, &flags, sizeof flags);
}

bool moveFile(const std::wstring& from, const std::wstring& to, bool replace) {
    FileHandle file = openJournalFile(from, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!file || pathIsLink(to)) return false;
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    std::copy(to.begin(), to.end(), rename->FileName);
    return SetFileInformationByHandle(file.get(), FileRenameInfo, rename, static_cast<DWORD>(buffer.size()));
}

FileHandle plainFolder(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || attributes & FILE_ATTRIBUTE_REPARSE_POINT ||
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return FileHandle();
    // Held without delete sharing, the folder can be neither renamed nor replaced by a link meanwhile. A
    // handle that asks for attributes only takes no part in sharing, so it asks to list the folder too.
    FileHandle folder(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (folder && (!GetFileInformationByHandle(folder.get(), &info) ||
                   info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)))
        folder.reset();
    return folder;
}

std::string trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isTrimmed(text[begin])) ++begin;
    while (end > begin && isTrimmed(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    if (separator.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + separator.size())
        pieces.push_back(text.substr(from, at - from));
    pieces.push_back(text.substr(from));
    return pieces;
}

std::string oneLine(const std::string& text) {
    std::string line = trim(text);
    size_t br = line.find_first_of("\r\n");
    if (br != std::string::npos) line.resize(br);
    if (line.size() <= kOneLineBytes) return line;
    size_t cut = kOneLineBytes;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
    return line + "\xE2\x80\xA6";  // "…"
}

Instant nowFileTime() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return fromFileTime(ft);
}

bool toLocal(Instant instant, SYSTEMTIME& local, int& offsetMinutes) {
    FILETIME utc = toFileTime(instant);
    SYSTEMTIME utcFields;
    FILETIME localTime;
    if (!FileTimeToSystemTime(&utc, &utcFields) || !SystemTimeToTzSpecificLocalTime(nullptr, &utcFields, &local) ||
        !SystemTimeToFileTime(&local, &localTime))
        return false;
    // Both sides carry whole milliseconds, so the difference is the zone's offset on that date.
    int64_t diff = static_cast<int64_t>(fromFileTime(localTime)) - static_cast<int64_t>(instant - instant % 10000);
    int64_t half = kTicksPerMinute / 2;
    offsetMinutes = static_cast<int>(diff >= 0 ? (diff + half) / kTicksPerMinute : -((-diff + half) / kTicksPerMinute));
    return true;
}

std::string padNumber(int value, int width) {
    long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
    std::string digits = std::to_string(magnitude);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

std::string formatOffset(int offsetMinutes, bool allowZ) {
    if (allowZ && offsetMinutes == 0) return "Z";
    int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    return std::string(offsetMinutes < 0 ? "-" : "+") + padNumber(magnitude / 60, 2) + ":" + padNumber(magnitude % 60, 2);
}

std::string formatTime(Instant instant, bool milliseconds, bool allowZ) {
    SYSTEMTIME t;
    int offset = 0;
    if (!toLocal(instant, t, offset)) return {};
    std::string out = padNumber(t.wYear, 4) + "-" + padNumber(t.wMonth, 2) + "-" + padNumber(t.wDay, 2) + "T" +
                      padNumber(t.wHour, 2) + ":" + padNumber(t.wMinute, 2) + ":" + padNumber(t.wSecond, 2);
    if (milliseconds) {
        out += '.';
        out += padNumber(t.wMilliseconds, 3);
    }
    return out + formatOffset(offset, allowZ);
}

Instant parseTime(const std::string& text) {
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
        text[13] != ':' || text[16] != ':')
        return 0;
    int year, month, day, hour, minute, second;
    if (!parseDigits(text, 0, 4, year) || !parseDigits(text, 5, 2, month) || !parseDigits(text, 8, 2, day) ||
        !parseDigits(text, 11, 2, hour) || !parseDigits(text, 14, 2, minute) || !parseDigits(text, 17, 2, second))
        return 0;

    // Fraction: up to seven digits count (100-ns resolution); further digits are read and ignored.
    size_t pos = 19;
    int64_t fraction = 0;
    if (text[pos] == '.') {
        int64_t unit = 1000000;
        for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
            fraction += (text[pos] - '0') * unit;
            unit /= 10;
        }
    }
    if (pos >= text.size()) return 0;

    int64_t offsetMinutes = 0;
    if (text[pos] == 'Z' || text[pos] == 'z') {
        if (pos + 1 != text.size()) return 0;
    } else if (text[pos] == '+' || text[pos] == '-') {
        int hh, mm;
        if (pos + 6 != text.size() || !parseDigits(text, pos + 1, 2, hh) || text[pos + 3] != ':' ||
            !parseDigits(text, pos + 4, 2, mm))
            return 0;
        offsetMinutes = (text[pos] == '-' ? -1 : 1) * (hh * 60 + mm);
    } else {
        return 0;
    }

    SYSTEMTIME fields{};
    fields.wYear = static_cast<WORD>(year);
    fields.wMonth = static_cast<WORD>(month);
    fields.wDay = static_cast<WORD>(day);
    fields.wHour = static_cast<WORD>(hour);
    fields.wMinute = static_cast<WORD>(minute);
    fields.wSecond = static_cast<WORD>(second);
    FILETIME ft;
    if (!SystemTimeToFileTime(&fields, &ft)) return 0;
    // A positive offset on the first day of 1601 would fall before the epoch: no valid instant.
    int64_t result = static_cast<int64_t>(fromFileTime(ft)) + fraction - offsetMinutes * kTicksPerMinute;
    return result > 0 ? static_cast<Instant>(result) : 0;
}

std::string windowsVersion() {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) return "Windows";
    RegKey(raw).reset();  // only its presence counts; the values are read by path

    std::string product = toUtf8(regString(HKEY_LOCAL_MACHINE, kVersionKey, L"ProductName"));
    std::string build = toUtf8(regString(HKEY_LOCAL_MACHINE, kVersionKey, L"CurrentBuild"));
    std::string display = toUtf8(regString(HKEY_LOCAL_MACHINE, kVersionKey, L"DisplayVersion"));
    DWORD revision = regNumber(HKEY_LOCAL_MACHINE, kVersionKey, L"UBR");

    // Windows 11 kept the product name "Windows 10"; its builds start at 22000.
    size_t ten = product.find("Windows 10");
    if (leadingNumber(build) > 21999 && ten != std::string::npos) product.replace(ten, 10, "Windows 11");
    return trim(product) + " " + display + " build " + build + "." + std::to_string(revision);
}

std::wstring exeName() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n < 1 || n >= MAX_PATH) return {};
    std::wstring full(path, n);
    size_t slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

std::wstring regString(HKEY root, const wchar_t* keyPath, const wchar_t* valueName) {
    // RRF_RT_REG_SZ alone also takes REG_EXPAND_SZ and expands it; adding RRF_RT_REG_EXPAND_SZ without
    // RRF_NOEXPAND makes RegGetValueW refuse every call with ERROR_INVALID_PARAMETER.
    wchar_t buffer[512];
    DWORD size = sizeof buffer;
    if (RegGetValueW(root, keyPath, valueName, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return {};
    size_t chars = size / sizeof(wchar_t);
    std::wstring value(buffer, chars < 512 ? chars : 512);
    size_t nul = value.find(L'\0');
    if (nul != std::wstring::npos) value.resize(nul);
    return value;
}

}  // namespace crashlog
