// HTTP requests over WinHTTP. winhttp.dll is not one of Windows' KnownDLLs, so it is loaded from
// System32 on first use (foundation/syslib.h); a missing function fails the request like any error.
//
// Requests run in WinHTTP's asynchronous mode so that a deadline holds whatever the server sends: a
// synchronous call keeps waiting while an answer trickles in, since every byte restarts its time-out.
// Each call below starts one operation and waits for its completion at most until the deadline; a
// request whose operation is still pending then is abandoned: closed by its owner as any other
// (Windows cancels the operation; Wine 8 lets it run to its own time-out), its buffers kept until
// WinHTTP lets go of them.
#pragma once
#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <string>

namespace http {
struct Completion;  // what the status callback shares with the request's owner (net/http.cpp)

// Per-phase time limits of a request, in milliseconds.
struct Timeouts {
    int resolve, connect, send, receive;
};
}  // namespace http

// The three WinHTTP handles of one request; each open one is closed exactly once, the request first.
// Only the thread that owns them uses them.
struct HttpHandles {
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    http::Completion* completion = nullptr;  // shared with the status callback until the request closes
    http::Timeouts timeouts = {};            // the per-call limits, cut before each call to its deadline
    bool abandoned = false;  // the deadline has passed: the request takes no other operation
    DWORD stalled = 0;       // the completion an operation still pending past its deadline awaits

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
    decltype(&WinHttpSetStatusCallback) setStatusCallback = nullptr;
    decltype(&WinHttpConnect) connect = nullptr;
    decltype(&WinHttpOpenRequest) openRequest = nullptr;
    decltype(&WinHttpSendRequest) sendRequest = nullptr;
    decltype(&WinHttpWriteData) writeData = nullptr;
    decltype(&WinHttpReceiveResponse) receiveResponse = nullptr;
    decltype(&WinHttpQueryHeaders) queryHeaders = nullptr;
    decltype(&WinHttpQueryDataAvailable) queryDataAvailable = nullptr;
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

// WinHttpOpen (automatic proxy, asynchronous), the timeouts, the connection and the request
// (WINHTTP_FLAG_SECURE for https) with its status callback. The receive limit also bounds the wait
// for the answer's headers. False on the first failure; the last error says why.
bool OpenRequest(HttpHandles& handles, const Url& url, const wchar_t* verb, const std::wstring& path,
                 const Timeouts& timeouts);

// The GetTickCount64 value `milliseconds` from now: the end of a whole exchange.
uint64_t DeadlineIn(uint64_t milliseconds);

// The operations of a request. Each one's limits of the request's timeouts are cut to what is left
// until `deadline`, and its wait for completion ends there. False on failure with the last error
// set: WinHTTP's error, or ERROR_WINHTTP_TIMEOUT once the deadline has passed (the request is then
// abandoned: every later operation on it fails the same way, until AwaitStalled).

// WinHttpSendRequest with `headers` and `body` (optional data, may be empty); `totalBytes` is the
// whole body's length, what WriteBody sends later included.
bool SendRequest(HttpHandles& handles, const std::wstring& headers, const std::string& body, DWORD totalBytes,
                 uint64_t deadline);
// WinHttpWriteData of `size` bytes (copied first: WinHTTP may still read them after a deadline).
// False too when WinHTTP took fewer bytes than given.
bool WriteBody(HttpHandles& handles, const char* data, DWORD size, uint64_t deadline);
// WinHttpReceiveResponse: the answer's status line and headers.
bool ReceiveResponse(HttpHandles& handles, uint64_t deadline);
// After the deadline has passed: waits until `until` at most for WinHTTP to end an operation still
// pending (its own time-outs were cut to that deadline), however it ends. True once none is pending:
// the request then takes operations again.
bool AwaitStalled(HttpHandles& handles, uint64_t until);
// Reads what WinHttpQueryDataAvailable reports of the answer's body, waiting until some has come:
// at most `most` bytes into `into`, `got` 0 at the body's end.
bool ReadSome(HttpHandles& handles, char* into, DWORD most, DWORD& got, uint64_t deadline);

// The status of the received answer as a number; 0 when it cannot be read.
DWORD StatusCode(HINTERNET request);
// A header of the received answer read into a buffer of `bufferBytes`; empty when it is absent
// or does not fit.
std::wstring HeaderText(HINTERNET request, DWORD query, DWORD bufferBytes);

}  // namespace http
