/*
 * Sends a JSON ping with a persistent install id to the fleet server and turns the answer into a
 * ping interval and an optional update offer. One process-wide State holds the overrides, the
 * cached id, the interval and the stop event: Ping stores each valid interval there, and the
 * telemetry thread reads it to time its next wait. StartTelemetry creates the stop event and then
 * a thread that pings "launch" and afterwards "periodic", posting each sent result to a window,
 * until StopTelemetry signals the event. The id file is read or written only after its folder's
 * attributes and owner pass inspectFolder. Overrides and seams must be set before the thread
 * starts.
 */
#include "net/fleet.h"

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "foundation/crypto.h"
#include "foundation/ed25519.h"
#include "foundation/handles.h"
#include "foundation/json.h"
#include "foundation/lang.h"
#include "foundation/syslib.h"
#include "foundation/text.h"
#include "net/fleet_internal.h"
#include "net/http.h"

namespace fleet {

namespace {

// Goes both into the ping body and into signedMessage, so an offer's signature covers this product
// name.
constexpr char kProduct[] = "dodirezu-vozedu";
constexpr wchar_t kIdFolder[] = L"dodirezu-vozedu";
constexpr int kDefaultIntervalMinutes = 360;
constexpr int kMaxIntervalMinutes = 43200;  // 30 days
constexpr DWORD kMinuteMs = 60000;
// The answer is read in 2048-byte pieces while under 8192 bytes; a piece can carry it past the
// limit, so Ping truncates afterwards.
constexpr size_t kAnswerLimit = 8192;
constexpr DWORD kAnswerPiece = 2048;
// Each WinHTTP step gets 10 s, while kPingMs bounds the whole exchange through one deadline.
constexpr int kPingTimeoutMs = 10000;
constexpr uint64_t kPingMs = 30000;  // the whole ping, answer included
constexpr size_t kMaxEnvChars = 260;
constexpr wchar_t kTrustedInstallerSid[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// Full control for SYSTEM and Administrators, read for Users, nothing inherited from ProgramData.
constexpr wchar_t kProtectedFolderSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;BU)";

// The default for State::wait; SetTelemetryWait can swap it so the loop can run without real
// waits.
DWORD waitOnEvent(HANDLE event, DWORD ms) { return WaitForSingleObject(event, ms); }

// Process-wide and never destroyed: the telemetry thread is never joined and may still run while
// the process ends. The overrides and seams are written before any thread starts.
struct State {
    std::wstring serverOverride;
    std::string keyOverride;
    std::wstring idDirOverride;

    std::mutex idLock;
    std::string installId;

    // 0 means no interval received yet, which telemetryWaitMs turns into the 360-minute default.
    std::atomic<int> intervalMinutes{0};
    // Null until StartTelemetry; once set, it also keeps a second StartTelemetry from starting
    // another thread.
    std::atomic<HANDLE> stopEvent{nullptr};

    DWORD (*wait)(HANDLE, DWORD) = waitOnEvent;
    uint64_t pingMs = kPingMs;
};

// Allocated on the heap and never freed, so no destructor runs at exit while the thread may still
// use it.
State& state() {
    static State& s = *new State;
    return s;
}

// An empty result means telemetry is off: TelemetryEnabled and Ping both check for it.
std::wstring serverBase() {
    const State& s = state();
    return s.serverOverride.empty() ? fromUtf8(build::kFleetBase) : s.serverOverride;
}

}  // namespace

// Pairs the key with the server: once a server override exists, keyOverride is used even when
// empty, so the build's key is never applied to offers from another server.
std::string signingKey() {
    const State& s = state();
    return s.serverOverride.empty() ? std::string(build::kUpdateKey) : s.keyOverride;
}

// --- requests ---------------------------------------------------------------------------------

std::wstring winHttpErrorText(DWORD code) {
    // When winhttp.dll loads, its own message table is searched as well, so WinHTTP codes get
    // text; system messages remain the fallback.
    HMODULE module = systemModule(L"winhttp.dll");
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | (module ? FORMAT_MESSAGE_FROM_HMODULE : 0);
    wchar_t buffer[512];
    // FormatMessageW returns 0 on failure, which leaves the text empty and yields "error N" below.
    DWORD n = FormatMessageW(flags, module, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, 512, nullptr);
    std::wstring text(buffer, n);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return text.empty() ? L"error " + std::to_wstring(code) : text;
}

// True once a response arrived, whatever its status; false with a readable error, status then
// staying 0.
bool httpRequest(HttpHandles& handles, const wchar_t* verb, const std::wstring& url, const std::wstring& headers,
                 const std::string& body, int timeoutMs, uint64_t deadline, DWORD& status, std::wstring& error) {
    status = 0;
    http::Url parts;
    if (!http::CrackUrl(url, parts) || parts.host.empty()) {
        error = L"bad url";
        return false;
    }
    // The query part lives in extra, so it is appended to keep it on the request.
    std::wstring path = parts.path + parts.extra;
    if (path.empty()) path = L"/";
    const http::Timeouts limits = {timeoutMs, timeoutMs, timeoutMs, timeoutMs};
    // The steps short-circuit, so GetLastError below reports the step that failed.
    bool sent = http::OpenRequest(handles, parts, verb, path, limits) &&
                http::SendRequest(handles, headers, body, static_cast<DWORD>(body.size()), deadline) &&
                http::ReceiveResponse(handles, deadline);
    if (!sent) {
        error = winHttpErrorText(GetLastError());
        return false;
    }
    status = http::StatusCode(handles.request);
    return true;
}

namespace {

// --- answers ----------------------------------------------------------------------------------

// A missing or null member gives an empty text; another type than string is a malformed answer.
bool optString(const JVal& object, const char* name, std::string& out) {
    // Example: {"version":null} gives "" and true; {"version":12} gives false, which discards the
    // whole offer.
    const JVal* value = object.Get(name);
    out.clear();
    if (!value || value->type == JVal::kNull) return true;
    if (value->type != JVal::kString) return false;
    out = value->text;
    return true;
}

// Fills result only as far as the answer holds up and returns at the first malformed member.
// Example: {"interval_minutes":1.5,"update":null} returns before update is read, leaving
// updateKnown false and intervalMinutes 0.
void parseResponse(const std::string& text, PingResult& result) {
    JVal answer;
    if (!parseJson(text, answer) || answer.type != JVal::kObject) return;
    if (const JVal* interval = answer.Get("interval_minutes")) {
        if (interval->type == JVal::kNumber) {
            // A fraction or exponent rejects the whole answer, not just the interval.
            if (interval->text.find_first_of(".eE") != std::string::npos) return;
            // Compared before truncating: a long digit string reads as a huge value or infinity.
            double minutes = std::strtod(interval->text.c_str(), nullptr);
            // Example: "99999999999" parses to about 1e11, at least INT32_MAX, so it clamps to
            // 2147483647; telemetryWaitMs later caps it at 43200 minutes.
            if (minutes >= double(INT32_MAX)) result.intervalMinutes = INT32_MAX;
            else if (minutes <= double(INT32_MIN)) result.intervalMinutes = INT32_MIN;
            else result.intervalMinutes = static_cast<int32_t>(minutes);
        } else if (interval->type != JVal::kNull) {
            return;
        }
    }
    const JVal* update = answer.Get("update");
    // No update member: the server said nothing about updates, so updateKnown stays false.
    if (!update) return;
    result.updateKnown = true;
    // An explicit null means known with nothing to offer.
    if (update->type == JVal::kNull) return;
    if (update->type != JVal::kObject) {
        result.updateKnown = false;
        return;
    }
    UpdateOffer offer;
    const JVal* mandatory = update->Get("mandatory");
    // Each member may be missing or null, but a wrong type drops the offer; {"update":{}} is thus
    // offered with an empty version, which UpdateVerdict reads as 1.
    if (!optString(*update, "version", offer.version) || !optString(*update, "url", offer.url) ||
        !optString(*update, "sha256", offer.sha256) || !optString(*update, "signature", offer.signature) ||
        (mandatory && mandatory->type != JVal::kNull && mandatory->type != JVal::kBool)) {
        result.updateKnown = false;
        return;
    }
    offer.mandatory = mandatory && mandatory->type == JVal::kBool && mandatory->b;
    result.updateOffered = true;
    result.offer = offer;
}

// Example: 0 or a negative value gives 360 minutes = 21600000 ms; 100000 caps at 43200 minutes =
// 2592000000 ms.
DWORD telemetryWaitMs(int intervalMinutes) {
    int minutes = intervalMinutes <= 0 ? kDefaultIntervalMinutes : intervalMinutes;
    if (minutes > kMaxIntervalMinutes) minutes = kMaxIntervalMinutes;
    return static_cast<DWORD>(minutes) * kMinuteMs;  // at most 2592000000: fits 32 unsigned bits
}

// --- install id -------------------------------------------------------------------------------

bool validInstallId(const std::string& text) {
    // 8 to 64 characters of letters, digits, underscore and hyphen; the 32 hex characters made
    // from 16 random bytes pass.
    if (text.size() < 8 || text.size() > 64) return false;
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The variable's value; empty when unset or 260 characters and more.
std::wstring envVar(const wchar_t* name) {
    wchar_t buffer[kMaxEnvChars];
    DWORD n = GetEnvironmentVariableW(name, buffer, kMaxEnvChars);
    // When the buffer is too small the call returns the size needed, counting the terminator, so
    // any n of 260 or more is rejected rather than cut.
    return n > 0 && n < kMaxEnvChars ? std::wstring(buffer, n) : std::wstring();
}

using seams::Folder;

// Missing only when the path itself has no attributes; both the path and the opened handle must
// show a directory that is not a link, and the owner must be allowed.
Folder folderDecision(DWORD pathAttributes, DWORD handleAttributes, bool ownerAllowed) {
    if (pathAttributes == INVALID_FILE_ATTRIBUTES) return Folder::Missing;
    // A link in place of the folder would carry the file somewhere its planter chose.
    if (pathAttributes & FILE_ATTRIBUTE_REPARSE_POINT || !(pathAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return Folder::Refused;
    // A handle that could not be opened or read gives INVALID_FILE_ATTRIBUTES here and so Refused,
    // not Missing.
    if (handleAttributes == INVALID_FILE_ATTRIBUTES || handleAttributes & FILE_ATTRIBUTE_REPARSE_POINT ||
        !(handleAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return Folder::Refused;
    return ownerAllowed ? Folder::Usable : Folder::Refused;
}

// Accepts Administrators, LocalSystem, the current user or the SID in kTrustedInstallerSid as
// owner; a folder owned by any other account is refused.
bool ownerAllowed(PSID owner, PSID currentUser) {
    if (!owner || !IsValidSid(owner)) return false;
    if (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid)) return true;
    if (currentUser && IsValidSid(currentUser) && EqualSid(owner, currentUser)) return true;
    PSID installer = nullptr;
    // If the SID text cannot be converted, the owner is refused rather than compared.
    if (!ConvertStringSidToSidW(kTrustedInstallerSid, &installer)) return false;
    bool same = EqualSid(owner, installer);
    LocalFree(installer);
    return same;
}

// The process token's user; empty when it cannot be read.
std::vector<uint8_t> currentUserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    Handle token(raw);
    DWORD size = 0;
    // This first call only asks for the needed size and is expected to fail.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<uint8_t> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const uint8_t* bytes = static_cast<const uint8_t*>(sid);
    // The returned bytes form a complete SID of GetLengthSid bytes, independent of the token
    // buffer.
    return std::vector<uint8_t>(bytes, bytes + GetLengthSid(sid));
}

// Takes the path by value because it trims trailing backslashes.
Folder inspectFolder(std::wstring folder) {
    // Windows reports a link's attributes only for the path without a final backslash.
    while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    DWORD pathAttributes = GetFileAttributesW(folder.c_str());
    if (pathAttributes == INVALID_FILE_ATTRIBUTES) return Folder::Missing;
    // Backup semantics let CreateFileW open a directory, and opening the reparse point itself
    // reports the link's attributes instead of its target's.
    FileHandle handle(CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    DWORD handleAttributes = INVALID_FILE_ATTRIBUTES;
    bool allowed = false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle && GetFileInformationByHandle(handle.get(), &info)) handleAttributes = info.dwFileAttributes;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The owner pointer points into descriptor, so it is checked before LocalFree releases both.
    if (handle && GetSecurityInfo(handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                  nullptr, &descriptor) == ERROR_SUCCESS) {
        std::vector<uint8_t> user = currentUserSid();
        allowed = ownerAllowed(owner, user.empty() ? nullptr : user.data());
        LocalFree(descriptor);
    }
    return folderDecision(pathAttributes, handleAttributes, allowed);
}

// Empty when the path has no backslash; inspectFolder then finds no attributes and reports
// Missing.
std::wstring folderOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool createIdFolder(const std::wstring& folder, bool protect) {
    // The unprotected folder takes default inherited access; an existing folder counts as success
    // and is judged again by the caller.
    if (!protect) return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedFolderSddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return false;
    // The protective descriptor applies only if this call creates the folder; an existing folder
    // keeps its own access list.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    bool ok = CreateDirectoryW(folder.c_str(), &attributes) || GetLastError() == ERROR_ALREADY_EXISTS;
    LocalFree(descriptor);
    return ok;
}

bool readIdFile(const std::wstring& path, std::string& out) {
    if (inspectFolder(folderOf(path)) != Folder::Usable) return false;
    // Not through a link, and a pipe planted in its place may not impersonate this process.
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | SECURITY_SQOS_PRESENT |
                                    SECURITY_IDENTIFICATION,
                                nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(file.get(), &info) ||
        info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        return false;
    // A single read of at most 256 bytes; a longer file yields only its start, which
    // validInstallId judges after trimming.
    char buffer[256];
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return false;
    out = trimBlank(std::string(buffer, got));
    return validInstallId(out);
}

// Writes "<id>\n" to "<path>.tmp" and renames it over the file, so a reader never sees a partly
// written id.
bool writeIdFile(const std::wstring& path, const std::string& id, bool protectFolder) {
    std::wstring folder = folderOf(path);
    Folder found = inspectFolder(folder);
    if (found == Folder::Missing) {
        if (!createIdFolder(folder, protectFolder)) return false;
        found = inspectFolder(folder);
    }
    if (found != Folder::Usable) return false;
    std::wstring temp = path + L".tmp";
    // Cleared first because CREATE_NEW fails when an old temp file is still there.
    DeleteFileW(temp.c_str());
    FileHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return false;
    std::string text = id + "\n";
    DWORD written = 0;
    bool ok = WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
              written == text.size();
    // Closed before the rename, since the open handle (share mode 0) would block MoveFileExW.
    file.reset();
    if (!ok || !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

// Cached under idLock. Order: read the primary file, else write a fresh id there, else read the
// secondary, else write the fresh id there; the fresh id is returned even when nothing was stored,
// so it holds for this process.
std::string installId() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.idLock);
    if (!s.installId.empty()) return s.installId;

    std::wstring primary, secondary;
    bool protectPrimary = false;
    const std::wstring file = std::wstring(L"\\") + kIdFolder + L"\\install-id";
    if (!s.idDirOverride.empty()) {
        primary = s.idDirOverride + L"\\install-id";
    } else {
        // ProgramData gives a primary that is protected on creation, APPDATA the fallback; with
        // ProgramData unset, primary equals secondary and the second try is skipped.
        std::wstring programData = envVar(L"ProgramData"), appData = envVar(L"APPDATA");
        if (!programData.empty()) {
            primary = programData + file;
            protectPrimary = true;
        } else if (!appData.empty()) {
            primary = appData + file;
        }
        if (!appData.empty()) secondary = appData + file;
    }

    std::string id;
    if (!primary.empty() && readIdFile(primary, id)) return s.installId = id;
    uint8_t random[16];
    if (!randomBytes(random, sizeof random)) {
        // Never expected: the id then only has to differ between processes.
        uint64_t fallback[2] = {GetTickCount64(), (uint64_t(GetCurrentProcessId()) << 32) ^ GetCurrentThreadId()};
        std::memcpy(random, fallback, sizeof random);
    }
    // 16 bytes make 32 hex characters, which validInstallId accepts.
    std::string fresh = hexEncode(random, sizeof random);
    if (!primary.empty() && writeIdFile(primary, fresh, protectPrimary)) return s.installId = fresh;
    if (!secondary.empty() && secondary != primary) {
        if (readIdFile(secondary, id)) return s.installId = id;
        // The result is ignored: the fresh id is returned either way.
        writeIdFile(secondary, fresh, false);
    }
    return s.installId = fresh;
}

// Example: version "1.0.0" and sha256 "ABCDEF" give "dodirezu-vozedu|1.0.0|abcdef"; lowercasing
// keeps the message stable across hex casing.
std::string signedMessage(const UpdateOffer& offer) {
    return std::string(kProduct) + "|" + offer.version + "|" + toLowerAscii(offer.sha256);
}

// True only for a URL that parses, has a host, and that host is local by http::IsLocalHost.
bool isLocalUrl(const std::wstring& url) {
    http::Url parts;
    return http::CrackUrl(url, parts) && !parts.host.empty() && http::IsLocalHost(parts.host);
}

// --- telemetry --------------------------------------------------------------------------------

struct TelemetryTarget {
    HWND window;
    UINT message;
};

// Owns target for the thread's life. Each turn pings, hands a sent result to the window, then
// waits for the stop event; it ends on a server disable, a signaled event or any wait result other
// than a timeout. The interval is read anew each turn, so one from the last ping applies.
DWORD WINAPI telemetryThread(void* parameter) {
    std::unique_ptr<TelemetryTarget> target(static_cast<TelemetryTarget*>(parameter));
    try {
        State& s = state();
        const char* event = "launch";
        for (;;) {
            auto result = std::make_unique<PingResult>(Ping(event));
            // Read before posting, because once posted the window may free the result.
            bool disabled = result->disabledByServer;
            if (result->sent &&
                PostMessageW(target->window, target->message, 0, reinterpret_cast<LPARAM>(result.get())))
                result.release();  // the window owns it now
            if (disabled) break;
            if (s.wait(s.stopEvent.load(), telemetryWaitMs(s.intervalMinutes.load())) != WAIT_TIMEOUT) break;
            event = "periodic";
        }
    } catch (...) {
        // Nothing leaves the thread: telemetry simply stops for this run.
    }
    return 0;
}

}  // namespace

// --- the offer --------------------------------------------------------------------------------

bool verifyOffer(const UpdateOffer& offer) {
    // Needs a 32-byte key and, after trimming, a 64-byte signature, both from base64, before
    // checking the signature over signedMessage.
    std::vector<uint8_t> key, signature;
    if (!base64Decode(signingKey(), key) || key.size() != 32) return false;
    if (!base64Decode(trimBlank(offer.signature), signature) || signature.size() != 64) return false;
    std::string message = signedMessage(offer);
    return ed25519::Verify(key.data(), message.data(), message.size(), signature.data());
}

bool OfferDigest(const UpdateOffer& offer, uint8_t digest[32]) {
    std::vector<uint8_t> bytes;
    // Trims and lowercases before decoding; anything but exactly 32 bytes returns false and leaves
    // digest untouched.
    if (!hexDecode(toLowerAscii(trimBlank(offer.sha256)), bytes) || bytes.size() != 32) return false;
    std::memcpy(digest, bytes.data(), 32);
    return true;
}

// --- ping and telemetry ---------------------------------------------------------------------------

PingResult Ping(const char* event) {
    // sent stays false on every early return; note then says why.
    PingResult result;
    std::wstring base = serverBase();
    if (base.empty()) {
        result.note = L"telemetry: no server";
        return result;
    }
    while (!base.empty() && base.back() == L'/') base.pop_back();
    std::string body = "{\"client\":{\"arch\":" + jsonQuote("amd64") + ",\"os\":" + jsonQuote("windows") +
                       ",\"version\":" + jsonQuote(build::kVersion) + "},\"event\":" + jsonQuote(event) +
                       ",\"install_id\":" + jsonQuote(installId()) + ",\"product\":" + jsonQuote(kProduct) + "}";
    HttpHandles handles;
    DWORD status = 0;
    std::wstring error;
    // One deadline covers sending, receiving and reading the answer.
    uint64_t deadline = http::DeadlineIn(state().pingMs);
    if (!httpRequest(handles, L"POST", base + L"/api/fleet/v1/ping",
                     L"Content-Type: application/json\r\nAccept: application/json\r\n", body, kPingTimeoutMs, deadline,
                     status, error)) {
        result.note = L"telemetry: send: " + error;
        return result;
    }
    // An answer cut off by the deadline is judged as far as it came, as one cut off by the network.
    std::string answer;
    char buffer[kAnswerPiece];
    while (answer.size() < kAnswerLimit) {
        DWORD got = 0;
        // A failed read or a zero-byte read ends the loop; whatever arrived so far is kept.
        if (!http::ReadSome(handles, buffer, sizeof buffer, got, deadline) || got == 0) break;
        answer.append(buffer, got);
    }
    if (answer.size() > kAnswerLimit) answer.resize(kAnswerLimit);

    // Only a 403 whose body holds the marker disables telemetry; other failures just add a note
    // and the thread keeps pinging.
    if (status == 403 && answer.find("telemetry_disabled") != std::string::npos) {
        result.disabledByServer = true;
        result.note = L"telemetry: disabled by server";
    } else if (status == 200) {
        result.sent = true;
        parseResponse(answer, result);
        // Only positive intervals are stored, so a missing or rejected interval (left 0) keeps the
        // previous one.
        if (result.intervalMinutes >= 1) state().intervalMinutes.exchange(result.intervalMinutes);
    } else {
        result.note = L"telemetry: server returned " + std::to_wstring(status);
    }
    return result;
}

int UpdateVerdict(const PingResult& result) {
    // Example: a valid offer of "1.2.0" while running another version gives 2; "update":null or an
    // offer of the running version gives 1; no usable update member gives 0.
    if (result.updateOffered && !result.offer.version.empty() && result.offer.version != build::kVersion) return 2;
    return result.updateKnown ? 1 : 0;
}

bool TelemetryOptedOut() {
    wchar_t value[8];
    // n is 1 only for a one-character value, so only exactly "1" opts out; "0" or "10" do not.
    DWORD n = GetEnvironmentVariableW(L"ROZARUZE_NO_TELEMETRY", value, 8);
    return n == 1 && value[0] == L'1';
}

bool TelemetryEnabled() { return !TelemetryOptedOut() && !serverBase().empty(); }

void StartTelemetry(HWND window, UINT message) {
    State& s = state();
    // Returns when telemetry is off or the stop event already exists, so at most one thread is
    // started.
    if (!TelemetryEnabled() || s.stopEvent.load()) return;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return;
    s.stopEvent.store(event);
    auto* target = new TelemetryTarget{window, message};
    HANDLE thread = CreateThread(nullptr, 0, telemetryThread, target, 0, nullptr);
    // The thread handle is closed at once and never joined; the thread owns target, which is freed
    // here only when the thread could not start.
    if (thread) CloseHandle(thread);
    else delete target;
}

void StopTelemetry() {
    // The event is manual-reset, so it stays signaled; a ping already running still finishes,
    // bounded by pingMs, before the thread sees it.
    if (HANDLE event = state().stopEvent.load()) SetEvent(event);
}

// --- development overrides ----------------------------------------------------------------------

bool IsDevBuild() { return std::string_view(build::kVersion).find("-dev") != std::string_view::npos; }

bool SetDevServer(const std::wstring& url, const std::string& keyText) {
    // Accepted only in a build whose version holds "-dev", for a local-host URL and a key that
    // decodes to 32 bytes; there is no locking, so call it before StartTelemetry.
    if (!IsDevBuild()) return false;
    std::vector<uint8_t> key;
    if (!isLocalUrl(url) || !base64Decode(keyText, key) || key.size() != 32) return false;
    state().serverOverride = url;
    state().keyOverride = keyText;
    return true;
}

bool SetDevIdDir(const std::wstring& folder) {
    // Dev builds only; the id file then lives directly in this folder, without folder protection
    // and without a second location.
    if (!IsDevBuild() || folder.empty()) return false;
    state().idDirOverride = folder;
    return true;
}

// --- self-test and seams --------------------------------------------------------------------------

std::string SelfTest() {
    struct Case {
        const char* answer;
        bool known, offered;
        int interval;
        const char* version;
    };
    static const Case cases[] = {
        {R"({"interval_minutes":30})", false, false, 30, ""},
        {R"({"interval_minutes":30,"update":null})", true, false, 30, ""},
        {R"({"update":{"version":"1.2.0","url":"https://example.com/u.exe","sha256":"00","signature":"AA==","mandatory":true}})",
         true, true, 0, "1.2.0"},
        {R"({"update":{}})", true, true, 0, ""},
        {R"({"update":{"version":12}})", false, false, 0, ""},
        {R"({"update":{"mandatory":"yes"}})", false, false, 0, ""},
        {R"({"update":"1.2.0"})", false, false, 0, ""},
        {R"({"interval_minutes":1.5,"update":null})", false, false, 0, ""},
        {R"({"interval_minutes":"30","update":null})", false, false, 0, ""},
        {"not json", false, false, 0, ""},
        {"null", false, false, 0, ""},
        {"[1]", false, false, 0, ""},
    };
    // Each answer is parsed fresh and checked for known, offered, interval and version; the first
    // mismatch returns a message with that answer.
    for (const Case& c : cases) {
        PingResult r;
        parseResponse(c.answer, r);
        if (r.updateKnown != c.known || r.updateOffered != c.offered || r.intervalMinutes != c.interval ||
            r.offer.version != c.version)
            return std::string("fleet: 回應解析不對：") + c.answer;
    }
    // Case 2 is the one offer carrying "mandatory":true and a version other than this build's,
    // expected to give verdict 2.
    PingResult offered;
    parseResponse(cases[2].answer, offered);
    if (!offered.offer.mandatory || UpdateVerdict(offered) != 2) return "fleet: 有新版判斷不對";
    offered.offer.version = build::kVersion;
    if (UpdateVerdict(offered) != 1) return "fleet: 跟現在同一版要當作已是最新";
    if (!validInstallId("0123456789abcdef0123456789abcdef") || validInstallId("short") ||
        validInstallId("has space 123") || validInstallId(std::string(97, 'A')))
        return "fleet: install-id 驗證不對";
    if (trimBlank(" \tabc\r\n") != "abc") return "fleet: trimSpace";
    UpdateOffer sample;
    sample.version = "1.0.0";
    sample.sha256 = "ABCDEF";
    if (signedMessage(sample) != "dodirezu-vozedu|1.0.0|abcdef") return "fleet: 簽章內容的組法不對";
    // The built-in server base and key must be both empty or both set.
    if ((build::kFleetBase[0] == '\0') != (build::kUpdateKey[0] == '\0')) return "fleet: 站台跟公鑰沒有成對";
    return {};
}

namespace seams {

void SetServer(const std::wstring& base, const std::string& keyText) {
    // Unlike SetDevServer, sets both with no build or local-host check.
    state().serverOverride = base;
    state().keyOverride = keyText;
}

void ForgetInstallId() {
    // The next installId call reads or writes the files again.
    std::lock_guard<std::mutex> guard(state().idLock);
    state().installId.clear();
}

std::string InstallId() { return installId(); }
int Interval() { return state().intervalMinutes.load(); }

PingResult ParseResponse(const std::string& answer) {
    PingResult result;
    parseResponse(answer, result);
    return result;
}

DWORD TelemetryWaitMs(int intervalMinutes) { return telemetryWaitMs(intervalMinutes); }
void SetTelemetryWait(DWORD (*wait)(HANDLE, DWORD)) { state().wait = wait; }

void SetPingTime(uint64_t milliseconds) { state().pingMs = milliseconds; }

Folder FolderDecision(DWORD pathAttributes, DWORD handleAttributes, bool allowed) {
    return folderDecision(pathAttributes, handleAttributes, allowed);
}

bool OwnerAllowed(PSID owner, PSID currentUser) { return ownerAllowed(owner, currentUser); }

}  // namespace seams

}  // namespace fleet
