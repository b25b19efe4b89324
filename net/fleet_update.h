// Installing a signed update that the fleet server offered: its download, checked against the
// signed digest, and the replacement of the executable with staging and rollback.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "net/fleet.h"

namespace fleet {

struct DownloadResult {
    bool ok = false;
    std::wstring tempPath;  // the downloaded file when ok
    std::wstring message;   // translated sentence when not ok
};

// Verifies the offer's signature, then downloads its file into the temporary folder while hashing
// it; the file is kept only when it matches the signed digest. `progress` (may be empty) gets each
// new whole percent when the server gives a length.
DownloadResult DownloadUpdate(const UpdateOffer& offer, const std::function<void(int)>& progress);
// Stages the downloaded file beside the target, checking it against the signed digest as it is
// written, moves the target aside to "<target>.old" and puts the new file in its place, moving the
// old one back when that fails. The downloaded file is deleted. False with an English error text.
bool InstallUpdate(const std::wstring& downloaded, const std::wstring& target, const uint8_t expectedDigest[32],
                   std::wstring& error);

// Seams for the tests; the program itself calls none of them. Set before any thread starts.
namespace seams {
// Replaces the download bounds (2 GiB, 15 minutes).
void SetDownloadLimits(uint64_t maxBytes, uint64_t maxMilliseconds);
// Replaces the renames of the installation (MoveFileExW by default).
void SetMove(BOOL(WINAPI* move)(const wchar_t* from, const wchar_t* to, DWORD flags));
// Replaces the writes into the staged file of the installation (WriteFile by default).
void SetStagingWrite(BOOL(WINAPI* write)(HANDLE file, const void* data, DWORD size, DWORD* written,
                                         OVERLAPPED* overlapped));
}  // namespace seams

}  // namespace fleet
