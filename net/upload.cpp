#include "net/upload.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <vector>

#include "build_settings.h"
#include "foundation/handles.h"
#include "foundation/json.h"
#include "foundation/lang.h"
#include "foundation/text.h"
#include "inventory/components.h"
#include "net/http.h"

namespace upload {

namespace {

constexpr int64_t kMaxFileSize = 99614720;  // 95 MiB: the service's limit
constexpr DWORD kBodyPiece = 0x100000;
constexpr DWORD kReplyPiece = 4096;
constexpr size_t kReplyLimit = 65536;
constexpr unsigned kPauses[] = {0, 5000, 15000, 45000};  // before each attempt
constexpr size_t kHostLimit = 255;                         // WinHttpCrackUrl buffers of 256 and 1024 characters
constexpr size_t kPathLimit = 1023;
constexpr http::Timeouts kTimeouts = {15000, 15000, 120000, 120000};
// One attempt may last long enough to send the file at 1 Mbit/s, plus one full receive limit for
// the server's answer; a server that trickles its answer cannot hold it longer.
constexpr uint64_t kBytesPerSecond = 125000;
constexpr uint64_t kAnswerMs = 120000;
// After a failed write the server may already have answered (413 before it took the whole body):
// that answer is read even when the attempt's time is up, for at most this long.
constexpr uint64_t kEarlyAnswerMs = 5000;

void (*pauseFunction)(unsigned) = [](unsigned ms) { Sleep(ms); };
uint64_t attemptOverrideMs = 0;

// Written only before any upload runs (the command line, the self-test).
std::wstring& devUrl() {
    static auto& url = *new std::wstring;
    return url;
}

std::wstring apiBase() { return devUrl().empty() ? fromUtf8(build::kUploadBase) : devUrl(); }

// The URL split as the request needs it, within the buffers the request path is built from.
bool crackBase(const std::wstring& base, http::Url& url) {
    return http::CrackUrl(base, url) && url.host.size() <= kHostLimit && url.path.size() <= kPathLimit;
}

bool receiptCodeValid(const std::string& code) {
    if (code.size() != 14 || code.compare(0, 3, "QN-") != 0 || code[7] != '-' || code[12] != '-') return false;
    // The check character weighs only alphabet characters and skips anything else, so every one of
    // the ten code positions is checked against the alphabet first.
    for (size_t at : {0, 1, 3, 4, 5, 6, 8, 9, 10, 11}) {
        char c = code[at];
        if (c == '\0' || std::string_view(components::kCodeAlphabet).find(c) == std::string_view::npos) return false;
    }
    return code[13] == components::checkCharacter(std::string_view(code).substr(0, 12));
}

std::wstring statusMessage(DWORD status, int64_t retryAfterSeconds) {
    switch (status) {
    case 400: return tr("伺服器不接受這個診斷檔，請重新診斷。");
    case 401: return tr("上傳被拒絕：請更新 RoZaruze 到最新版。");
    case 413: return tr("診斷檔太大，不能上傳。");
    case 429:
        if (retryAfterSeconds <= 0) return tr("短時間內上傳太多次，請稍後再試。");
        return trf("短時間內上傳太多次，請約 %s 分鐘後再試。", {std::to_wstring((retryAfterSeconds + 59) / 60)});
    default: return trf("伺服器回應錯誤（%s）。", {std::to_wstring(status)});
    }
}

std::wstring requestHeaders() {
    std::wstring headers = L"Content-Type: application/octet-stream\r\n";
    headers += L"X-RoZaruze-App: " + fromUtf8(build::kAppToken) + L"\r\n";
    headers += std::wstring(L"X-RoZaruze-Version: ") + build::kVersionW + L"\r\n";
    std::string source;
    std::string device = components::DeviceId(source);
    if (!device.empty()) headers += L"X-RoZaruze-Device: " + fromUtf8(device) + L"\r\n";
    return headers;
}

// After a failed write: the status of an answer the server gave before it took the whole body; 0
// when none came or it was a success (the body did not arrive whole, so no receipt is trusted). A
// server that stopped reading leaves the write stalled until WinHTTP's own time-out ends it at the
// deadline; its answer is still read, for at most 5 s more.
DWORD earlyStatus(HttpHandles& handles, uint64_t deadline) {
    uint64_t late = http::DeadlineIn(kEarlyAnswerMs);
    uint64_t until = deadline > late ? deadline : late;
    if (!http::AwaitStalled(handles, until) || !http::ReceiveResponse(handles, until)) return 0;
    DWORD status = http::StatusCode(handles.request);
    return status >= 300 ? status : 0;
}

// One attempt, ending by `deadline`. Returns the HTTP status, 0 when none was received; `retryAfter`
// changes only when the answer carries the header.
DWORD postFile(const std::wstring& base, HANDLE file, int64_t size, uint64_t deadline, std::string& reply,
               int64_t& retryAfter) {
    http::Url url;
    if (!crackBase(base, url)) return 0;
    std::wstring path = url.path;
    if (!path.empty() && path.back() == L'/') path.pop_back();
    path += L"/uploads";

    HttpHandles handles;
    if (!http::OpenRequest(handles, url, L"POST", path, kTimeouts)) return 0;
    // A redirect cannot carry the file (WinHTTP would follow it with a GET): its status is the answer.
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    if (!http::Functions().setOption(handles.request, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects,
                                     sizeof noRedirects) ||
        !http::SendRequest(handles, requestHeaders(), {}, static_cast<DWORD>(size), deadline))
        return 0;

    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return 0;
    std::vector<char> piece(kBodyPiece);
    for (int64_t sent = 0; sent < size;) {
        DWORD want = static_cast<DWORD>(size - sent < kBodyPiece ? size - sent : kBodyPiece);
        DWORD got = 0;
        if (!ReadFile(file, piece.data(), want, &got, nullptr) || got == 0) return 0;
        if (!http::WriteBody(handles, piece.data(), got, deadline)) return earlyStatus(handles, deadline);
        sent += got;
    }

    if (!http::ReceiveResponse(handles, deadline)) return 0;
    DWORD status = http::StatusCode(handles.request);
    std::wstring retry = http::HeaderText(handles.request, WINHTTP_QUERY_RETRY_AFTER, 64);
    if (!retry.empty()) {
        long seconds = std::wcstol(retry.c_str(), nullptr, 10);
        retryAfter = seconds > 0 ? seconds : 0;
    }
    // A reply cut off by the deadline is read as far as it came, as one cut off by the network.
    char buffer[kReplyPiece];
    while (reply.size() < kReplyLimit) {
        DWORD got = 0;
        if (!http::ReadSome(handles, buffer, sizeof buffer, got, deadline) || got == 0) break;
        reply.append(buffer, got);
    }
    return status;
}

}  // namespace

bool Available() { return !apiBase().empty(); }

bool SetDevUrl(const std::wstring& url) {
    http::Url parts;
    if (!http::CrackUrl(url, parts) || parts.host.size() > kHostLimit || !http::IsLocalHost(parts.host)) return false;
    devUrl() = url;
    return true;
}

void SetPauseForTests(void (*pause)(unsigned)) { pauseFunction = pause; }
void SetAttemptTimeForTests(uint64_t milliseconds) { attemptOverrideMs = milliseconds; }

uint64_t AttemptMilliseconds(int64_t fileSize) {
    if (attemptOverrideMs != 0) return attemptOverrideMs;
    return kAnswerMs + static_cast<uint64_t>(fileSize < 0 ? 0 : fileSize) * 1000 / kBytesPerSecond;
}

Result Run(const std::wstring& path) {
    Result result;
    std::wstring base = apiBase();
    if (base.empty()) {
        result.message = tr("上傳功能還沒開放。");
        return result;
    }
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        result.message = tr("找不到診斷檔，請重新診斷。");
        return result;
    }
    LARGE_INTEGER size{};
    char magic[4] = {};
    DWORD got = 0;
    if (!GetFileSizeEx(file.get(), &size) || !ReadFile(file.get(), magic, 4, &got, nullptr) || got < 4 ||
        std::string_view(magic, 4) != "QND1") {
        result.message = tr("診斷檔格式不對，請重新診斷。");
        return result;
    }
    if (size.QuadPart > kMaxFileSize) {
        result.message = tr("診斷檔太大，不能上傳。");
        return result;
    }

    std::string reply;
    int64_t retryAfter = 0;
    DWORD status = 0;
    for (unsigned pause : kPauses) {
        pauseFunction(pause);
        reply.clear();
        uint64_t deadline = http::DeadlineIn(AttemptMilliseconds(size.QuadPart));
        status = postFile(base, file.get(), size.QuadPart, deadline, reply, retryAfter);
        if (status != 0 && status < 500) break;
    }
    file.reset();

    if (status == 200 || status == 201) {
        JVal answer;
        const JVal* code = parseJson(reply, answer) ? answer.Get("receipt_code") : nullptr;
        if (code && code->type == JVal::kString && receiptCodeValid(code->text)) {
            result.ok = true;
            result.receiptCode = code->text;
        } else {
            result.message = tr("伺服器的回應看不懂。");
        }
    } else if (status != 0) {
        result.message = statusMessage(status, retryAfter);
    } else {
        result.message = tr("連不上夸諾電腦的伺服器，請確認網路。");
    }
    return result;
}

std::string SelfTest() {
    if (!receiptCodeValid("QN-7K3M-9Q2C-G")) return "upload: 範例回執碼 QN-7K3M-9Q2C-G 應該通過";
    if (receiptCodeValid("QN-7K3M-9Q2C-H")) return "upload: 校驗字元錯的回執碼應該不通過";
    if (receiptCodeValid("QN-7K3M-Q92C-G")) return "upload: 對調兩字的回執碼應該不通過";
    if (SetDevUrl(L"https://uploads.example.com/api/rozaruze/v1")) {
        devUrl().clear();
        return "upload: 開發用位址不能指到外部主機";
    }
    if (!SetDevUrl(L"http://127.0.0.1:9")) return "upload: 本機位址應該接受";
    devUrl().clear();
    if (!receiptCodeValid("QN-DXBK-FVF3-4")) return "upload: 站台給的範例回執碼應該通過";
    return {};
}

}  // namespace upload
