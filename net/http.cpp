#include "net/http.h"

#include <climits>
#include <cwctype>
#include <string>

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
    resolve(api.connect, "WinHttpConnect", api.complete);
    resolve(api.openRequest, "WinHttpOpenRequest", api.complete);
    resolve(api.sendRequest, "WinHttpSendRequest", api.complete);
    resolve(api.writeData, "WinHttpWriteData", api.complete);
    resolve(api.receiveResponse, "WinHttpReceiveResponse", api.complete);
    resolve(api.queryHeaders, "WinHttpQueryHeaders", api.complete);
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

namespace {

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
    handles.session = api.open(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0);
    if (!handles.session) return false;
    if (!api.setTimeouts(handles.session, timeouts.resolve, timeouts.connect, timeouts.send, timeouts.receive))
        return false;
    handles.connection = api.connect(handles.session, url.host.c_str(), url.port, 0);
    if (!handles.connection) return false;
    handles.request = api.openRequest(handles.connection, verb, path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, url.secure ? WINHTTP_FLAG_SECURE : 0);
    return handles.request != nullptr && setLimits(handles.request, timeouts);
}

uint64_t DeadlineIn(uint64_t milliseconds) { return GetTickCount64() + milliseconds; }

bool CapTimeouts(HINTERNET request, const Timeouts& timeouts, uint64_t deadline) {
    if (missing()) return false;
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
    for (HINTERNET* handle : {&request, &connection, &session}) {
        if (*handle && api.closeHandle) api.closeHandle(*handle);
        *handle = nullptr;
    }
}
