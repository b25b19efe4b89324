// HTTP requests over WinHTTP. winhttp.dll is not one of Windows' KnownDLLs, so it is loaded from
// System32 on first use (foundation/syslib.h); a missing function fails the request like any error.
#pragma once
#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <string>

// The three WinHTTP handles of one request; each open one is closed, the request first.
struct HttpHandles {
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;

    HttpHandles() = default;
    ~HttpHandles() { Close(); }
    HttpHandles(const HttpHandles&) = delete;
    HttpHandles& operator=(const HttpHandles&) = delete;
    void Close();
};

namespace http {

// The WinHTTP functions the program calls, resolved once; `complete` is false when any is missing.
struct Api {
    bool complete = false;
    decltype(&WinHttpCrackUrl) crackUrl = nullptr;
    decltype(&WinHttpOpen) open = nullptr;
    decltype(&WinHttpSetTimeouts) setTimeouts = nullptr;
    decltype(&WinHttpSetOption) setOption = nullptr;
    decltype(&WinHttpConnect) connect = nullptr;
    decltype(&WinHttpOpenRequest) openRequest = nullptr;
    decltype(&WinHttpSendRequest) sendRequest = nullptr;
    decltype(&WinHttpWriteData) writeData = nullptr;
    decltype(&WinHttpReceiveResponse) receiveResponse = nullptr;
    decltype(&WinHttpQueryHeaders) queryHeaders = nullptr;
    decltype(&WinHttpReadData) readData = nullptr;
    decltype(&WinHttpCloseHandle) closeHandle = nullptr;
};
const Api& Functions();
// Seam for the tests: replaces WinHttpQueryHeaders for the rest of the process.
void SetQueryHeadersForTests(decltype(&WinHttpQueryHeaders) query);

// The parts of a URL, as WinHttpCrackUrl splits it.
struct Url {
    bool secure = false;  // https
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;
    std::wstring extra;  // query and fragment
};
// False when the URL does not split or WinHTTP is missing (the last error says why).
bool CrackUrl(const std::wstring& text, Url& out);

// The hosts a development or test override may name: "localhost" in any case, "127.0.0.1",
// "[::1]" and "::1".
bool IsLocalHost(const std::wstring& host);

// Per-phase time limits of a request, in milliseconds.
struct Timeouts {
    int resolve, connect, send, receive;
};
// WinHttpOpen (automatic proxy, synchronous), the timeouts, the connection and the request
// (WINHTTP_FLAG_SECURE for https). The receive limit also bounds the wait for the answer's headers.
// False on the first failure; the last error says why.
bool OpenRequest(HttpHandles& handles, const Url& url, const wchar_t* verb, const std::wstring& path,
                 const Timeouts& timeouts);

// The GetTickCount64 value `milliseconds` from now: the end of a whole exchange.
uint64_t DeadlineIn(uint64_t milliseconds);
// Before each blocking call of a request: every limit of `timeouts`, the wait for the answer's headers
// included, is cut to what is left until `deadline`, so no single call outlives it. False, with
// ERROR_WINHTTP_TIMEOUT, once the deadline has passed.
bool CapTimeouts(HINTERNET request, const Timeouts& timeouts, uint64_t deadline);

// The status of the received answer as a number; 0 when it cannot be read.
DWORD StatusCode(HINTERNET request);
// A header of the received answer read into a buffer of `bufferBytes`; empty when it is absent
// or does not fit.
std::wstring HeaderText(HINTERNET request, DWORD query, DWORD bufferBytes);

}  // namespace http
