#include "net/http.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// What the stand-in for WinHttpQueryHeaders was told, and the header it hands out: as WinHTTP does,
// it fills the buffer up to the size it was told, the terminating zero included.
DWORD toldBytes = 0;
std::wstring headerValue;

BOOL WINAPI fakeQueryHeaders(HINTERNET, DWORD, LPCWSTR, LPVOID buffer, LPDWORD bytes, LPDWORD) {
    toldBytes = *bytes;
    DWORD needed = static_cast<DWORD>((headerValue.size() + 1) * sizeof(wchar_t));
    if (needed > *bytes) {
        *bytes = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, headerValue.c_str(), needed);
    *bytes = needed - sizeof(wchar_t);
    return TRUE;
}

}  // namespace

TEST(Http, HeaderTextTellsWinHttpOnlyTheBytesItHolds) {
    ASSERT_TRUE(http::Functions().complete);
    http::SetQueryHeadersForTests(fakeQueryHeaders);
    struct Case {
        DWORD bufferBytes;
        size_t valueChars;
        const wchar_t* expected;  // nullptr: the value itself
    };
    const Case cases[] = {
        {64, 31, nullptr}, {64, 32, L""},  // 31 characters and the zero fill 64 bytes
        {65, 31, nullptr}, {65, 32, L""},  // the odd byte holds no character
        {7, 2, nullptr},   {7, 3, L""},   {1, 0, L""}, {0, 0, L""},
    };
    for (const Case& c : cases) {
        headerValue.assign(c.valueChars, L'7');
        std::wstring text = http::HeaderText(reinterpret_cast<HINTERNET>(1), WINHTTP_QUERY_RETRY_AFTER, c.bufferBytes);
        EXPECT_EQ(toldBytes, c.bufferBytes / sizeof(wchar_t) * sizeof(wchar_t)) << c.bufferBytes;
        EXPECT_EQ(text, c.expected ? std::wstring(c.expected) : headerValue) << c.bufferBytes << " " << c.valueChars;
    }
}
