// Masking of personal data in the texts of a diagnostic file.
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

#include "diagfile/exporter.h"
#include "foundation/files.h"
#include "foundation/sinks.h"
#include "foundation/text.h"

namespace exporter {

namespace {

constexpr char kUserMarker[] = "<USER>";
constexpr char kSerialMarker[] = "<REDACTED>";
constexpr char kHostMarker[] = "<HOST>";
constexpr DWORD kNameBuffer = 256;
constexpr uint64_t kMaskFileLimit = 64ull << 20;

std::string (*g_hostSource)() = nullptr;

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `word` stands at `at`, ASCII case ignored; false when the text ends first.
bool matchAtCi(const std::string& text, size_t at, std::string_view word) {
    if (at > text.size() || text.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (foldAscii(text[at + i]) != foldAscii(word[i])) return false;
    return true;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool separatorRun(const std::string& text, size_t at, size_t length) {
    if (at > text.size() || text.size() - at < length) return false;
    for (size_t i = 0; i < length; ++i)
        if (!isSeparator(text[at + i])) return false;
    return true;
}

// A profile folder's name ends at a separator, a double quote or a control byte: a path at the
// end of a line in a plain-text report must not swallow the lines after it.
bool endsName(char c) { return isSeparator(c) || c == '"' || static_cast<unsigned char>(c) < 0x20; }

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string maskProfilePaths(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        bool matched = false;
        // Two-byte runs first (JSON's doubled backslashes), then one-byte runs.
        for (size_t first : {2, 1}) {
            if (matched || !separatorRun(text, i, first) || !matchAtCi(text, i + first, "users")) continue;
            size_t afterWord = i + first + 5;
            for (size_t second : {2, 1}) {
                if (!separatorRun(text, afterWord, second)) continue;
                size_t nameStart = afterWord + second, nameEnd = nameStart;
                while (nameEnd < text.size() && !endsName(text[nameEnd])) ++nameEnd;
                if (nameEnd == nameStart) continue;
                out.append(text, i, first).append("Users").append(text, afterWord, second).append(kUserMarker);
                i = nameEnd;
                matched = true;
                break;
            }
        }
        if (!matched) out.push_back(text[i++]);
    }
    return out;
}

// This process's USERNAME in UTF-8; empty when unset or 256 characters or longer.
std::string accountName() {
    wchar_t buffer[kNameBuffer];
    DWORD n = GetEnvironmentVariableW(L"USERNAME", buffer, kNameBuffer);
    if (n == 0 || n >= kNameBuffer) return {};
    return toUtf8(std::wstring(buffer, n));
}

// The code point of the UTF-8 character that starts at `at`, or ends just before `end`; U+FFFD for
// a byte that starts none.
uint32_t codePointAt(const std::string& text, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return lead;
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || text.size() - at < length) return 0xFFFD;
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0xFFFD;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    return code;
}

uint32_t codePointBefore(const std::string& text, size_t end) {
    size_t at = end - 1;
    while (at > 0 && end - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return codePointAt(text, at);
}

// A letter or digit of any script (characters beyond the basic plane counted as letters).
bool isWordCharacter(uint32_t code) {
    if (code < 0x80) {
        char c = foldAscii(static_cast<char>(code));
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
    }
    if (code > 0xFFFF) return true;
    return IsCharAlphaNumericW(static_cast<wchar_t>(code)) != FALSE;
}

// Kana, Han and Hangul. Chinese, Japanese and Korean text puts a Latin name straight against these
// with no space, so next to the name they end a word as punctuation does.
bool isCjkCharacter(uint32_t code) {
    static constexpr struct {
        uint32_t first, last;
    } kRanges[] = {
        {0x1100, 0x11FF},    // Hangul jamo
        {0x3040, 0x30FF},    // hiragana and katakana, the long vowel mark "ー" included
        {0x3130, 0x318F},    // Hangul compatibility jamo
        {0x31F0, 0x31FF},    // katakana phonetic extensions
        {0x3400, 0x4DBF},    // Han, extension A
        {0x4E00, 0x9FFF},    // Han
        {0xAC00, 0xD7AF},    // Hangul syllables
        {0xF900, 0xFAFF},    // Han compatibility ideographs
        {0xFF66, 0xFF9F},    // half-width katakana
        {0x20000, 0x3FFFF},  // Han, supplementary and tertiary planes
    };
    for (const auto& r : kRanges)
        if (code >= r.first && code <= r.last) return true;
    return false;
}

// A character that continues the word of a name beside it: a letter or digit of any script but kana,
// Han and Hangul ("kimberly", "kim2", "éKIM" are other words; "使用者kim登入" holds the name).
bool joinsWord(uint32_t code) { return isWordCharacter(code) && !isCjkCharacter(code); }

// The name matched at [at, at + length) is not part of a longer word.
bool standsAlone(const std::string& text, size_t at, size_t length) {
    if (at > 0 && joinsWord(codePointBefore(text, at))) return false;
    return at + length >= text.size() || !joinsWord(codePointAt(text, at + length));
}

// The account name: every exact occurrence, and in any other ASCII case where it stands as a word of
// its own (Windows account names ignore case, and logs often lower-case them; "user" must not turn the
// "Users" folder into "<USER>s"). A marker already in the text is never matched into.
std::string maskAccountName(const std::string& text, const std::string& name) {
    if (name.size() < 3) return text;
    const std::string_view marker = kUserMarker;
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, marker.size(), marker) == 0) {
            out += marker;
            i += marker.size();
        } else if (text.compare(i, name.size(), name) == 0 ||
                   (matchAtCi(text, i, name) && standsAlone(text, i, name.size()))) {
            out += marker;
            i += name.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// Length of the escape at `at` (a backslash) inside a string that ends at `end`.
size_t escapeLength(const std::string& json, size_t at, size_t end) {
    size_t length = at + 1 < end && json[at + 1] == 'u' ? 6 : 2;
    return std::min(length, end - at);
}

// Runs `mask` over the literal stretches of every string value of a JSON text: member names,
// escape sequences and everything outside strings are copied as they stand.
std::string maskStringValues(const std::string& json, const std::function<std::string(const std::string&)>& mask) {
    std::string out;
    out.reserve(json.size());
    size_t i = 0;
    while (i < json.size()) {
        if (json[i] != '"') {
            out.push_back(json[i++]);
            continue;
        }
        size_t end = i + 1;
        while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
        if (end >= json.size()) {  // unterminated: left as it is
            out.append(json, i, std::string::npos);
            break;
        }
        size_t next = end + 1;
        while (next < json.size() && isJsonSpace(json[next])) ++next;
        if (next < json.size() && json[next] == ':') {  // a member name
            out.append(json, i, end + 1 - i);
            i = end + 1;
            continue;
        }
        out.push_back('"');
        for (size_t at = i + 1; at < end;) {
            if (json[at] == '\\') {
                size_t length = escapeLength(json, at, end);
                out.append(json, at, length);
                at += length;
                continue;
            }
            size_t stop = json.find('\\', at);
            if (stop == std::string::npos || stop > end) stop = end;
            out += mask(json.substr(at, stop - at));
            at = stop;
        }
        out.push_back('"');
        i = end + 1;
    }
    return out;
}

// Clears USERNAME for the length of a self-test check and puts it back.
class AccountNameCleared {
public:
    AccountNameCleared() {
        saved_ = GetEnvironmentVariableW(L"USERNAME", buffer_, kNameBuffer);
        SetEnvironmentVariableW(L"USERNAME", nullptr);
    }
    ~AccountNameCleared() {
        if (saved_ >= 1 && saved_ < kNameBuffer) SetEnvironmentVariableW(L"USERNAME", buffer_);
    }
    AccountNameCleared(const AccountNameCleared&) = delete;
    AccountNameCleared& operator=(const AccountNameCleared&) = delete;

private:
    wchar_t buffer_[kNameBuffer] = {};
    DWORD saved_ = 0;
};

}  // namespace

std::string maskAccounts(const std::string& text) { return maskAccountName(maskProfilePaths(text), accountName()); }

std::string maskSerials(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t at = i + 1;
        bool keyed = text[i] == '"' && matchAtCi(text, at, "serial");
        if (keyed) {
            at += 6;
            if (matchAtCi(text, at, "number\"")) at += 7;
            else if (matchAtCi(text, at, "\"")) at += 1;
            else keyed = false;
        }
        size_t close = std::string::npos;
        if (keyed) {
            while (at < text.size() && isJsonSpace(text[at])) ++at;
            keyed = at < text.size() && text[at++] == ':';
        }
        if (keyed) {
            while (at < text.size() && isJsonSpace(text[at])) ++at;
            keyed = at < text.size() && text[at] == '"';
        }
        if (keyed) {
            for (size_t v = at + 1; v < text.size(); ++v) {
                if (text[v] == '\\') {
                    ++v;
                } else if (text[v] == '"') {
                    close = v;
                    break;
                }
            }
        }
        if (close == std::string::npos) {
            out.push_back(text[i++]);
            continue;
        }
        out.append(text, i, at + 1 - i).append(kSerialMarker).push_back('"');
        i = close + 1;
    }
    return out;
}

std::string maskHost(const std::string& text, const std::string& host) {
    if (host.size() < 3) return text;
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (matchAtCi(text, i, host)) {
            out += kHostMarker;
            i += host.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

std::string maskDocument(const std::string& json, const Options& options, const std::string& host) {
    std::string text = json;
    if (options.maskAccounts) {
        text = maskProfilePaths(text);
        std::string name = accountName();
        text = maskStringValues(text, [&](const std::string& s) { return maskAccountName(s, name); });
    }
    if (options.maskSerials) text = maskSerials(text);
    if (options.maskHostname)
        text = maskStringValues(text, [&](const std::string& s) { return maskHost(s, host); });
    return text;
}

void SetHostNameForTest(std::string (*source)()) { g_hostSource = source; }

std::string hostName() {
    if (g_hostSource) return g_hostSource();
    wchar_t buffer[kNameBuffer];
    DWORD size = kNameBuffer;
    if (!GetComputerNameExW(ComputerNameDnsHostname, buffer, &size)) return {};
    return toUtf8(std::wstring(buffer, size));
}

bool MaskFile(const std::wstring& inputPath, const std::wstring& outputPath) {
    std::string text;
    if (readWholeFile(inputPath, kMaskFileLimit, text) != FileRead::Whole) return false;
    text = maskHost(maskSerials(maskAccounts(text)), hostName());
    FileSink sink(outputPath);
    if (!sink.IsOpen()) return false;
    bool written = sink.Write(text.data(), text.size());
    return sink.Close() && written;
}

std::string MaskSelfTest() {
    static const struct {
        const char* input;
        const char* expected;
    } kSerialCases[] = {
        {R"({"SerialNumber":"WD-WCC6Y7KX0421"})", R"({"SerialNumber":"<REDACTED>"})"},
        {R"({"serial":"QN_2024_BX_77."})", R"({"serial":"<REDACTED>"})"},
        {R"({"serialnumber": "S1X"})", R"({"serialnumber": "<REDACTED>"})"},
        {R"([{"serial":"A"},{"SerialNumber":"B"}])", R"([{"serial":"<REDACTED>"},{"SerialNumber":"<REDACTED>"}])"},
        {R"({"serialPort":"COM3"})", R"({"serialPort":"COM3"})"},
    };
    for (const auto& c : kSerialCases) {
        std::string got = maskSerials(c.input);
        if (got != c.expected) return std::string("maskSerials ") + c.input + " -> " + got;
    }

    const std::string paths =
        R"({"path":"C:\\Users\\bench01\\AppData\\Local\\qn\\run.log","unc":"\\\\srv\\Users\\bench02\\x"})";
    const std::string pathsMasked =
        R"({"path":"C:\\Users\\<USER>\\AppData\\Local\\qn\\run.log","unc":"\\\\srv\\Users\\<USER>\\x"})";
    std::string got;
    {
        AccountNameCleared cleared;
        got = maskAccounts(paths);
    }
    if (got != pathsMasked) return "maskAccounts -> " + got;

    if (maskHost(R"({"h":"Qa-Bench","x":"qa-bench.local"})", "QA-BENCH") != R"({"h":"<HOST>","x":"<HOST>.local"})")
        return "maskHost";
    return {};
}

}  // namespace exporter
