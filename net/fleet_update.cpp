// Installing a signed update: the download into the temporary folder, checked against the offer's
// signed digest while it arrives, and the swap of the executable through a staged copy, with the
// old executable kept beside it and moved back when the swap fails.
#include "net/fleet_update.h"

#include <cstring>
#include <cwchar>
#include <vector>

#include "foundation/crypto.h"
#include "foundation/handles.h"
#include "foundation/lang.h"
#include "foundation/sinks.h"
#include "foundation/text.h"
#include "net/fleet_internal.h"
#include "net/http.h"

namespace fleet {

namespace {

// Bound on each WinHTTP call of the download, handed to httpRequest as its per-call time-out; the
// whole download has its own bound below.
constexpr int kDownloadTimeoutMs = 60000;
// Size of each piece that is read, hashed and written, in both the download and the staging copy
// (64 KiB).
constexpr DWORD kFilePiece = 0x10000;
constexpr uint64_t kMaxDownloadBytes = 2147483648ull;
constexpr uint64_t kMaxDownloadMs = 900000;  // 15 minutes

// Process-wide and never destroyed, like the module's other state; the seams write it before any
// thread starts.
struct Installation {
    // Checked against the running count of received bytes before a piece is written, so the piece
    // that crosses the limit never reaches the disk.
    uint64_t maxDownloadBytes = kMaxDownloadBytes;
    uint64_t maxDownloadMs = kMaxDownloadMs;
    // Used for all three renames of InstallUpdate: target to backup, staged to target, and backup
    // back to target.
    BOOL(WINAPI* move)(const wchar_t*, const wchar_t*, DWORD) = MoveFileExW;
    BOOL(WINAPI* stagingWrite)(HANDLE, const void*, DWORD, DWORD*, OVERLAPPED*) = WriteFile;
};

// Built on first call; C++ makes the initialization of a function-local static happen once even
// when threads race for it.
Installation& installation() {
    static Installation& s = *new Installation;
    return s;
}

// Returns an empty string when the random source fails, and each caller treats an empty suffix as
// failure. Example: 6 bytes give 12 hexadecimal digits.
std::wstring randomHex(size_t bytes) {
    std::vector<uint8_t> random(bytes);
    if (!randomBytes(random.data(), bytes)) return {};
    return fromUtf8(hexEncode(random.data(), bytes));
}

std::wstring systemText(DWORD code) { return fromUtf8(winErrorText(code)); }

}  // namespace

// Checks run from cheapest to costliest: a present key, the offer's signature, then a parsable
// digest, all before any network traffic.
DownloadResult DownloadUpdate(const UpdateOffer& offer, const std::function<void(int)>& progress) {
    DownloadResult result;
    const std::wstring mismatch = tr("下載的檔案內容不符，已放棄安裝。");
    if (signingKey().empty()) {
        result.message = tr("這一版沒有設定更新簽章公鑰，不能安裝更新。");
        return result;
    }
    if (!verifyOffer(offer)) {
        result.message = tr("更新檔的簽章驗證失敗，已放棄安裝。");
        return result;
    }
    uint8_t expected[32];
    if (!OfferDigest(offer, expected)) {
        result.message = mismatch;
        return result;
    }

    HttpHandles handles;
    DWORD status = 0;
    std::wstring error;
    if (!httpRequest(handles, L"GET", fromUtf8(offer.url), L"", "", kDownloadTimeoutMs,
                     http::DeadlineIn(kMaxDownloadMs), status, error)) {
        result.message = trf("無法下載更新：%s", {L"update: download failed: " + error});
        return result;
    }
    // 403 and 410 get their own sentences that ask the user to check again; any other status other
    // than 200 is reported by its number.
    if (status == 403) {
        result.message = tr("下載連結已過期，請再按一次〈檢查更新〉。");
        return result;
    }
    if (status == 410) {
        result.message = tr("這個版本已經撤回，請再按一次〈檢查更新〉。");
        return result;
    }
    if (status != 200) {
        result.message = trf("無法下載更新：%s", {L"update: server returned " + std::to_wstring(status)});
        return result;
    }

    const Installation& s = installation();
    // An absent or unparsable Content-Length reads as 0, which turns progress reporting off. 64
    // bytes hold 32 wide characters.
    uint64_t expectedLength = std::wcstoull(http::HeaderText(handles.request, WINHTTP_QUERY_CONTENT_LENGTH, 64).c_str(),
                                            nullptr, 10);
    wchar_t tempFolder[MAX_PATH] = {};
    DWORD folderLength = GetTempPathW(MAX_PATH, tempFolder);
    std::wstring suffix = randomHex(6);
    // When GetTempPathW fails (0) or needs more than MAX_PATH, the folder part is dropped here,
    // and the sink below is given an empty path.
    std::wstring path = std::wstring(tempFolder, folderLength < MAX_PATH ? folderLength : 0) + L"fleet-update-" +
                        suffix + L".tmp";
    // Covers both an oversized body and a digest mismatch; both end in the same "content does not
    // match" sentence.
    bool tooLargeOrWrong = false;
    error.clear();
    {
        FileSink file(folderLength == 0 || folderLength >= MAX_PATH || suffix.empty() ? std::wstring() : path);
        BcryptHash hash;
        sha256Begin(hash);
        // Uses the seam's bound, so tests can shorten the whole transfer.
        const uint64_t deadline = http::DeadlineIn(s.maxDownloadMs);
        uint64_t received = 0;
        int lastPercent = -1;
        std::vector<char> buffer(kFilePiece);
        if (!file.IsOpen() || !hash) error = L"update: cannot create temp file";
        while (error.empty() && !tooLargeOrWrong) {
            DWORD got = 0;
            if (!http::ReadSome(handles, buffer.data(), kFilePiece, got, deadline)) {
                DWORD code = GetLastError();
                // A failed read counts as a time-out either when WinHTTP says so or when this
                // loop's own deadline has passed.
                error = code == ERROR_WINHTTP_TIMEOUT || GetTickCount64() >= deadline
                            ? std::wstring(L"update: download timed out")
                            : L"update: download interrupted: " + winHttpErrorText(code);
                break;
            }
            // End of body: the file is closed first so its write is complete, then the hash is
            // finished and compared with the signed digest.
            if (got == 0) {
                uint8_t digest[32];
                if (!file.Close() || !sha256Finish(hash.get(), digest)) error = L"update: cannot close temp file";
                else if (std::memcmp(digest, expected, 32) != 0) tooLargeOrWrong = true;
                break;
            }
            received += got;
            // Example: with a limit of 100 and pieces of 64 bytes, the second piece brings the
            // count to 128 and the loop stops without writing it.
            if (received > s.maxDownloadBytes) {
                tooLargeOrWrong = true;
            } else if (GetTickCount64() > deadline) {
                error = L"update: download timed out";
            } else if (!file.Write(buffer.data(), got) || !sha256Update(hash.get(), buffer.data(), got)) {
                error = L"update: cannot write temp file";
            } else if (progress && expectedLength != 0) {
                // Example: 32768 of 65536 bytes gives 50. A body longer than its stated length is
                // held at 100, and progress is called only when the whole percent changes.
                uint64_t percent = received * 100 / expectedLength;
                int now = static_cast<int>(percent > 100 ? 100 : percent);
                if (now != lastPercent) {
                    lastPercent = now;
                    progress(now);
                }
            }
        }
    }
    if (error.empty() && !tooLargeOrWrong) {
        result.ok = true;
        result.tempPath = path;
        return result;
    }
    // Removes a partial or mismatching file, so only a file that matched is left behind.
    DeleteFileW(path.c_str());
    result.message = tooLargeOrWrong ? mismatch : trf("無法下載更新：%s", {error});
    return result;
}

bool InstallUpdate(const std::wstring& downloaded, const std::wstring& target, const uint8_t expectedDigest[32],
                   std::wstring& error) {
    const Installation& s = installation();
    // Eight hexadecimal digits keep the staged name unique; an empty suffix leaves `out` invalid
    // and the install stops.
    std::wstring suffix = randomHex(4);
    std::wstring staged = target + L".new-" + suffix;
    std::wstring backup = target + L".old";

    FileHandle source(CreateFileW(downloaded.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!source) {
        error = L"update: cannot read downloaded file: " + systemText(GetLastError());
        return false;
    }
    // CREATE_NEW fails when the name already exists, so no existing file is ever overwritten by
    // the staging copy.
    FileHandle out(suffix.empty() ? INVALID_HANDLE_VALUE
                                  : CreateFileW(staged.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) {
        error = L"update: cannot stage new file (no write permission on the directory?): " + systemText(GetLastError());
        return false;
    }

    // What is hashed is exactly what goes into the staged file, so a download swapped on disk
    // after its own check is caught here.
    BcryptHash hash;
    sha256Begin(hash);
    // Starts false when the hash could not begin, which skips the copy and reports the failure.
    bool copied = static_cast<bool>(hash);
    DWORD failure = copied ? 0 : ERROR_NOT_ENOUGH_MEMORY;
    std::vector<char> buffer(kFilePiece);
    while (copied) {
        DWORD got = 0, written = 0;
        if (!ReadFile(source.get(), buffer.data(), kFilePiece, &got, nullptr)) {
            copied = false;
            failure = GetLastError();
        } else if (got == 0) {
            break;
        } else if (!s.stagingWrite(out.get(), buffer.data(), got, &written, nullptr)) {
            copied = false;
            failure = GetLastError();
        } else if (written != got) {
            // A write that succeeded short: the disk is full, and the last error still reads "success".
            copied = false;
            failure = ERROR_DISK_FULL;
        } else if (!sha256Update(hash.get(), buffer.data(), got)) {
            copied = false;
            failure = ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    // Flushed before the swap so the new executable's bytes are on disk when it takes the target's
    // name.
    if (copied && !FlushFileBuffers(out.get())) {
        copied = false;
        failure = GetLastError();
    }
    // Both handles close here, before the deletes and renames below, which an open handle without
    // delete sharing would block.
    source.reset();
    out.reset();
    if (!copied) {
        DeleteFileW(staged.c_str());
        error = L"update: cannot stage new file: " + systemText(failure);
        return false;
    }
    uint8_t digest[32];
    if (!sha256Finish(hash.get(), digest) || std::memcmp(digest, expectedDigest, 32) != 0) {
        DeleteFileW(staged.c_str());
        DeleteFileW(downloaded.c_str());
        error = L"update: staged file does not match the signed digest";
        return false;
    }
    DeleteFileW(downloaded.c_str());

    // The old backup is cleared first because the rename aside passes no replace flag; a missing
    // backup is fine.
    if (!DeleteFileW(backup.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        error = L"update: cannot clear previous backup " + backup + L": " + systemText(GetLastError());
        DeleteFileW(staged.c_str());
        return false;
    }
    bool haveBackup = true;
    // A missing target is not an error: the new file is simply put in place with no backup to
    // restore.
    if (!s.move(target.c_str(), backup.c_str(), 0)) {
        DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND) {
            error = L"update: cannot move current executable aside: " + systemText(code);
            DeleteFileW(staged.c_str());
            return false;
        }
        haveBackup = false;
    }
    if (s.move(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    DWORD swapFailure = GetLastError();
    // On rollback failure the staged file is left as it is and the error names where the old
    // executable now sits.
    if (haveBackup && !s.move(backup.c_str(), target.c_str(), 0)) {
        error = L"update: install failed (" + systemText(swapFailure) +
                L") AND rollback failed: the old executable is at " + backup;
        return false;
    }
    // Reached after a successful rollback or when there was no backup; the staged copy is removed.
    DeleteFileW(staged.c_str());
    error = L"update: cannot put new executable in place: " + systemText(swapFailure);
    return false;
}

namespace seams {

// Plain writes with no synchronization, which is why they must come before any thread starts.
void SetDownloadLimits(uint64_t maxBytes, uint64_t maxMilliseconds) {
    installation().maxDownloadBytes = maxBytes;
    installation().maxDownloadMs = maxMilliseconds;
}

void SetMove(BOOL(WINAPI* move)(const wchar_t*, const wchar_t*, DWORD)) { installation().move = move; }
void SetStagingWrite(BOOL(WINAPI* write)(HANDLE, const void*, DWORD, DWORD*, OVERLAPPED*)) {
    installation().stagingWrite = write;
}

}  // namespace seams

}  // namespace fleet
