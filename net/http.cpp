#include "net/http.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <cwctype>
#include <new>
#include <string>
#include <vector>

#include "build_settings.h"
#include "foundation/syslib.h"

namespace http {

namespace {

template <class F>
void resolve(F& slot, const char* name, bool& complete) {
    slot = systemFunction<F>(L"winhttp.dll", name);
    if (!slot) complete = false;
}

Api load() {
    Api api;
    api.complete = true;
    resolve(api.crackUrl, "WinHttpCrackUrl", api.complete);
    resolve(api.open, "WinHttpOpen", api.complete);
    resolve(api.setTimeouts, "WinHttpSetTimeouts", api.complete);
    resolve(api.setOption, "WinHttpSetOption", api.complete);
    resolve(api.setStatusCallback, "WinHttpSetStatusCallback", api.complete);
    resolve(api.connect, "WinHttpConnect", api.complete);
    resolve(api.openRequest, "WinHttpOpenRequest", api.complete);
    resolve(api.sendRequest, "WinHttpSendRequest", api.complete);
    resolve(api.writeData, "WinHttpWriteData", api.complete);
    resolve(api.receiveResponse, "WinHttpReceiveResponse", api.complete);
    resolve(api.queryHeaders, "WinHttpQueryHeaders", api.complete);
    resolve(api.queryDataAvailable, "WinHttpQueryDataAvailable", api.complete);
    resolve(api.readData, "WinHttpReadData", api.complete);
    resolve(api.closeHandle, "WinHttpCloseHandle", api.complete);
    return api;
}

// Time limits and the wait for the answer's headers. Windows bounds that wait by its own option (90 s
// by default); Wine 8 bounds it by nothing else.
bool setLimits(HINTERNET handle, const Timeouts& timeouts) {
    const Api& api = Functions();
    DWORD answerWait = static_cast<DWORD>(timeouts.receive);
    return api.setTimeouts(handle, timeouts.resolve, timeouts.connect, timeouts.send, timeouts.receive) &&
           api.setOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answerWait, sizeof answerWait);
}

bool missing() {
    if (Functions().complete) return false;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return true;
}

}  // namespace

// What an operation in flight leaves for its owner. The request's owner holds one share and the
// status callback another, which WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING (the request's last
// callback) gives up: WinHTTP may still complete an abandoned operation into `buffer` and call back
// after the owner has closed the request and gone on.
struct Completion {
    std::atomic<int> owners{1};
    HANDLE done = nullptr;  // auto-reset, set by each completion
    std::atomic<DWORD> status{0};  // WINHTTP_CALLBACK_STATUS_* of the last completion
    std::atomic<DWORD> error{0};   // its error, for a request error
    std::atomic<DWORD> bytes{0};   // bytes available, read or written
    std::vector<char> buffer;      // what the operation in flight reads from or writes into
    std::wstring headers;          // the request's headers, for as long as its sending lasts
};

namespace {

void release(Completion* completion) {
    if (completion && --completion->owners == 0) {
        if (completion->done) CloseHandle(completion->done);
        delete completion;
    }
}

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
    auto* completion = reinterpret_cast<Completion*>(context);
    if (!completion) return;
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        release(completion);
        return;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
        completion->bytes = info ? *static_cast<const DWORD*>(info) : 0;
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        completion->bytes = length;
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        completion->error = info ? static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError
                                 : static_cast<DWORD>(ERROR_WINHTTP_INTERNAL_ERROR);
        break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        break;
    default:
        return;
    }
    completion->status = status;
    SetEvent(completion->done);
}

// Every limit of `timeouts`, the wait for the answer's headers included, cut to what is left until
// `deadline`, so WinHTTP's own waits end by then too. False, with ERROR_WINHTTP_TIMEOUT, once the
// deadline has passed.
bool capTimeouts(HINTERNET request, const Timeouts& timeouts, uint64_t deadline) {
    uint64_t now = GetTickCount64();
    if (now >= deadline) {
        SetLastError(ERROR_WINHTTP_TIMEOUT);
        return false;
    }
    // A limit of 0 would mean none at all: what is left is at least 1 ms here.
    int left = deadline - now > uint64_t(INT_MAX) ? INT_MAX : static_cast<int>(deadline - now);
    auto cap = [left](int limit) { return limit <= 0 || limit > left ? left : limit; };
    return setLimits(request, {cap(timeouts.resolve), cap(timeouts.connect), cap(timeouts.send), cap(timeouts.receive)});
}

// Before an operation: the request must be open and in time.
bool begin(HttpHandles& handles, uint64_t deadline) {
    if (missing()) return false;
    if (!handles.request || !handles.completion) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (handles.abandoned) {
        SetLastError(ERROR_WINHTTP_TIMEOUT);
        return false;
    }
    if (!capTimeouts(handles.request, handles.timeouts, deadline)) {
        if (GetLastError() == ERROR_WINHTTP_TIMEOUT) handles.abandoned = true;
        return false;
    }
    ResetEvent(handles.completion->done);
    return true;
}

// Waits for the operation just started to complete with `expected`, at most until `deadline`.
bool await(HttpHandles& handles, DWORD expected, uint64_t deadline) {
    Completion& completion = *handles.completion;
    for (;;) {
        uint64_t now = GetTickCount64();
        uint64_t left = now >= deadline ? 0 : deadline - now;
        if (WaitForSingleObject(completion.done, left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left)) !=
            WAIT_OBJECT_0) {
            // Still pending: closing the request (HttpHandles::Close) cancels it; nothing else may run on it.
            handles.abandoned = true;
            handles.stalled = expected;
            SetLastError(ERROR_WINHTTP_TIMEOUT);
            return false;
        }
        DWORD status = completion.status;
        if (status == expected) return true;
        if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
            SetLastError(completion.error);
            return false;
        }
    }
}

Api& functions() {
    static Api api = load();
    return api;
}

}  // namespace

const Api& Functions() { return functions(); }

void SetQueryHeadersForTests(decltype(&WinHttpQueryHeaders) query) { functions().queryHeaders = query; }

bool CrackUrl(const std::wstring& text, Url& out) {
    if (missing()) return false;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // Non-zero lengths without buffers: the parts are returned as pointers into the text.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!Functions().crackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts)) return false;
    out = Url{};
    out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (parts.lpszHostName) out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    out.port = parts.nPort;
    if (parts.lpszUrlPath) out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) out.extra.assign(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    return true;
}

bool IsLocalHost(const std::wstring& host) {
    std::wstring lower = host;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    return lower == L"localhost" || host == L"127.0.0.1" || host == L"[::1]" || host == L"::1";
}

bool OpenRequest(HttpHandles& handles, const Url& url, const wchar_t* verb, const std::wstring& path,
                 const Timeouts& timeouts) {
    if (missing()) return false;
    const Api& api = Functions();
    std::wstring agent = std::wstring(L"RoZaruzeClient/") + build::kVersionW;
    handles.timeouts = timeouts;
    handles.session = api.open(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!handles.session) return false;
    if (!api.setTimeouts(handles.session, timeouts.resolve, timeouts.connect, timeouts.send, timeouts.receive))
        return false;
    handles.connection = api.connect(handles.session, url.host.c_str(), url.port, 0);
    if (!handles.connection) return false;
    handles.request = api.openRequest(handles.connection, verb, path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, url.secure ? WINHTTP_FLAG_SECURE : 0);
    if (!handles.request) return false;

    Completion* completion = new (std::nothrow) Completion;
    if (!completion || !(completion->done = CreateEventW(nullptr, FALSE, FALSE, nullptr))) {
        release(completion);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    handles.completion = completion;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(completion);
    if (!api.setOption(handles.request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) return false;
    completion->owners = 2;  // the callback's share, given up when the request closes
    if (api.setStatusCallback(handles.request, onStatus,
                              WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                              0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        completion->owners = 1;
        return false;
    }
    return setLimits(handles.request, timeouts);
}

uint64_t DeadlineIn(uint64_t milliseconds) { return GetTickCount64() + milliseconds; }

bool SendRequest(HttpHandles& handles, const std::wstring& headers, const std::string& body, DWORD totalBytes,
                 uint64_t deadline) {
    if (!begin(handles, deadline)) return false;
    Completion& c = *handles.completion;
    // WinHTTP reads the optional data while the request is sent, after this call has returned.
    c.headers = headers;
    c.buffer.assign(body.begin(), body.end());
    if (!Functions().sendRequest(handles.request, c.headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : c.headers.c_str(),
                                 static_cast<DWORD>(c.headers.size()),
                                 c.buffer.empty() ? WINHTTP_NO_REQUEST_DATA : c.buffer.data(),
                                 static_cast<DWORD>(c.buffer.size()), totalBytes, reinterpret_cast<DWORD_PTR>(&c)))
        return false;
    return await(handles, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, deadline);
}

bool WriteBody(HttpHandles& handles, const char* data, DWORD size, uint64_t deadline) {
    if (!begin(handles, deadline)) return false;
    Completion& c = *handles.completion;
    c.buffer.assign(data, data + size);
    if (!Functions().writeData(handles.request, c.buffer.data(), size, nullptr) ||
        !await(handles, WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE, deadline))
        return false;
    if (c.bytes != size) {
        SetLastError(ERROR_WINHTTP_CONNECTION_ERROR);
        return false;
    }
    return true;
}

bool ReceiveResponse(HttpHandles& handles, uint64_t deadline) {
    return begin(handles, deadline) && Functions().receiveResponse(handles.request, nullptr) &&
           await(handles, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE, deadline);
}

bool AwaitStalled(HttpHandles& handles, uint64_t until) {
    if (!handles.completion) return false;
    DWORD expected = handles.stalled;
    handles.stalled = 0;
    handles.abandoned = false;
    // Ended with its own failure or completion alike: only a wait that runs out leaves it pending.
    return expected == 0 || await(handles, expected, until) || !handles.abandoned;
}

bool ReadSome(HttpHandles& handles, char* into, DWORD most, DWORD& got, uint64_t deadline) {
    got = 0;
    if (!begin(handles, deadline) || !Functions().queryDataAvailable(handles.request, nullptr) ||
        !await(handles, WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE, deadline))
        return false;
    Completion& c = *handles.completion;
    DWORD available = c.bytes;
    if (available == 0) return true;  // the body's end
    // Only what has arrived: a read of more would wait for it, each byte restarting its time-out.
    DWORD want = available < most ? available : most;
    c.buffer.resize(want);
    if (!begin(handles, deadline) || !Functions().readData(handles.request, c.buffer.data(), want, nullptr) ||
        !await(handles, WINHTTP_CALLBACK_STATUS_READ_COMPLETE, deadline))
        return false;
    got = c.bytes < want ? c.bytes.load() : want;
    std::memcpy(into, c.buffer.data(), got);
    return true;
}

DWORD StatusCode(HINTERNET request) {
    if (missing()) return 0;
    DWORD status = 0, size = sizeof status;
    if (!Functions().queryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                  WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return 0;
    return status;
}

std::wstring HeaderText(HINTERNET request, DWORD query, DWORD bufferBytes) {
    if (missing()) return {};
    std::wstring buffer(bufferBytes / sizeof(wchar_t), L'\0');
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (!Functions().queryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, buffer.data(), &size,
                                  WINHTTP_NO_HEADER_INDEX))
        return {};
    buffer.resize(size / sizeof(wchar_t));
    return buffer;
}

}  // namespace http

void HttpHandles::Close() {
    const http::Api& api = http::Functions();
    // Closing the request cancels an operation still pending on it; WinHTTP then gives up the
    // callback's share of the completion, maybe later and on another thread.
    for (HINTERNET* handle : {&request, &connection, &session}) {
        if (*handle && api.closeHandle) api.closeHandle(*handle);
        *handle = nullptr;
    }
    http::release(completion);
    completion = nullptr;
    abandoned = false;
    stalled = 0;
}
