// Fleet server: the anonymous ping with its update offers, the telemetry thread, the install id,
// and the offer's digest. Downloading and installing an offered update: net/fleet_update.h.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

namespace fleet {

struct UpdateOffer {
    std::string version;
    std::string url;
    std::string sha256;     // 64 hexadecimal digits, any case
    std::string signature;  // Ed25519 signature in base64
    bool mandatory = false;
};

// Outcome of one ping.
struct PingResult {
    bool sent = false;              // the server answered 200
    bool disabledByServer = false;  // 403 naming "telemetry_disabled"
    bool updateKnown = false;       // "update" was null or a well-formed object
    bool updateOffered = false;     // "update" was an object: `offer` holds it
    UpdateOffer offer;
    int32_t intervalMinutes = 0;  // 0 when absent or rejected
    std::wstring note;            // English log line when no usable answer came
};

// One ping, synchronous, over within 30 seconds; `event` is "launch" or "periodic".
PingResult Ping(const char* event);
// 2: an offer of another version than the running one; 1: the answer spoke about updates and
// offers nothing new; 0: no verdict.
int UpdateVerdict(const PingResult& result);

// ROZARUZE_NO_TELEMETRY is exactly "1".
bool TelemetryOptedOut();
// Not opted out and a fleet server is configured.
bool TelemetryEnabled();
// Starts the ping thread once per process; each sent result is posted to the window with the
// message, wParam 0 and a heap PingResult in lParam that the window deletes.
void StartTelemetry(HWND window, UINT message);
// Ends the ping thread at its next wait.
void StopTelemetry();

// True when the version text marks a development build.
bool IsDevBuild();
// Fleet server and signing-key override for the run: development builds, local hosts and a
// 32-byte base64 key only.
bool SetDevServer(const std::wstring& url, const std::string& keyText);
// Install-id folder override for the run; development builds only.
bool SetDevIdDir(const std::wstring& folder);

// The offer's digest as 32 bytes; false when its sha256 is not 64 hexadecimal digits.
bool OfferDigest(const UpdateOffer& offer, uint8_t digest[32]);

// "" when every check passes, else the line of the first failure ("fleet: ...").
std::string SelfTest();

// Seams for the tests; the program itself calls none of them. Set before any thread starts.
namespace seams {
// Server base and signing key for the run, without the development gate and the host rule.
void SetServer(const std::wstring& base, const std::string& keyText);
// Forgets this process's install id, as if the process started again.
void ForgetInstallId();
std::string InstallId();
int Interval();
PingResult ParseResponse(const std::string& answer);
// The telemetry thread's wait after a ping, for the interval in minutes that the server gave.
DWORD TelemetryWaitMs(int intervalMinutes);
// Replaces the telemetry thread's wait on its stop event (WaitForSingleObject by default).
void SetTelemetryWait(DWORD (*wait)(HANDLE stopEvent, DWORD milliseconds));
// Replaces the bound of a whole ping (30 seconds).
void SetPingTime(uint64_t milliseconds);

// Whether an install-id folder may be used: `pathAttributes` as GetFileAttributesW reports the
// folder's path, `handleAttributes` as its handle opened without following links reports them
// (INVALID_FILE_ATTRIBUTES when it did not open), `ownerAllowed` from OwnerAllowed.
enum class Folder { Missing, Usable, Refused };
Folder FolderDecision(DWORD pathAttributes, DWORD handleAttributes, bool ownerAllowed);
// Administrators, SYSTEM, TrustedInstaller or the given current user.
bool OwnerAllowed(PSID owner, PSID currentUser);
}  // namespace seams

}  // namespace fleet
