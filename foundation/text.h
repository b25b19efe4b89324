// Text at the boundary between UTF-8 (the program's inner form) and the Windows interfaces: UTF-16
// conversion, hexadecimal and base64, the system's error messages, small ASCII helpers; and the
// process elevation test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(const std::string& text);

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at `at`, else 0. Well-formed is
// strict: no overlong forms, no surrogates, nothing above U+10FFFF, no sequence cut by the end.
size_t utf8SequenceAt(std::string_view text, size_t at);
bool wellFormedUtf8(std::string_view text);

std::string hexEncode(const void* data, size_t length);
bool hexDecode(const std::string& text, std::vector<uint8_t>& out);
bool base64Decode(const std::string& text, std::vector<uint8_t>& out);

// The system's message for an error code (English first), else "winapi error #<code>".
std::string winErrorText(uint32_t code);

std::string toLowerAscii(std::string text);
// Strips leading and trailing space and 0x09..0x0D.
std::string trimBlank(const std::string& text);
std::string joinWith(const std::vector<std::string>& parts, const char* separator);

// One argument for a new process's command line, read back exactly by the C runtime and
// CommandLineToArgvW: unchanged when it is not empty and has no space, tab or double quote, else quoted.
std::wstring quoteCommandArg(const std::wstring& arg);

// The part of a path after its last "\" or "/"; the whole path when there is none.
std::wstring fileNameOf(const std::wstring& path);
// True when the text ends with the suffix, ignoring case (a file extension test).
bool endsWithIgnoringCase(const std::wstring& text, const wchar_t* suffix);

bool isElevated();
