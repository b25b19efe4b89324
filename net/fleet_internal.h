// What the fleet module's two source files share: the signing key, the offer's signature check and
// the bounded request. Internal to the module; other modules use net/fleet.h and net/fleet_update.h.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "net/fleet.h"
#include "net/http.h"

namespace fleet {

// The update-signing key in base64 for the run; empty when this build has none.
std::string signingKey();
// The offer's Ed25519 signature checked against the signing key.
bool verifyOffer(const UpdateOffer& offer);
// WinHTTP's English text for an error code.
std::wstring winHttpErrorText(DWORD code);
// One request, each of its calls bounded by `timeoutMs` and all of them by `deadline`; on success
// the answer's body is left for the caller to read through `handles`.
bool httpRequest(HttpHandles& handles, const wchar_t* verb, const std::wstring& url, const std::wstring& headers,
                 const std::string& body, int timeoutMs, uint64_t deadline, DWORD& status, std::wstring& error);

}  // namespace fleet
