/*
 * Tests the fleet module from its public calls and its test seams. They cover the telemetry wait
 * bounds, parsing of server answers, the update verdict, the opt-out variable, the offer digest,
 * the install-id folder and owner rules, the refusal to download without a signing key, and a
 * staging write that runs out of disk. `Sid` and `currentUserSidText` supply SIDs to the owner
 * test. `fillingWrite` reads the global `stagingRoom` and is installed with `SetStagingWrite` only
 * around one `InstallUpdate` call. Tests that change process-wide state (the opt-out variable, the
 * server, the language) set it themselves first.
 */
#include "net/fleet.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "build_settings.h"
#include "foundation/crypto.h"
#include "foundation/handles.h"
#include "foundation/lang.h"
#include "foundation/text.h"
#include "net/fleet_update.h"
#include "support/paths.h"

namespace {

// A SID from its text form, owned for the test's scope.
struct Sid {
    // Stays null when the text is not a valid SID; the owner test asserts on that before using it.
    PSID sid = nullptr;
    // The converted SID is allocated by the system and released with `LocalFree` in the
    // destructor, so each `Sid` owns exactly one buffer.
    explicit Sid(const wchar_t* text) { ConvertStringSidToSidW(text, &sid); }
    ~Sid() { LocalFree(sid); }
};

// Returns an empty string when any step fails; the owner test asserts it is non-empty before
// building cases from it.
std::wstring currentUserSidText() {
    HANDLE raw = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw);
    Handle token(raw);
    // A fixed 512-byte buffer: if the `TOKEN_USER` data needs more, `GetTokenInformation` fails
    // and the function returns empty.
    std::vector<uint8_t> buffer(512);
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size)) return {};
    wchar_t* text = nullptr;
    // The SID inside the returned `TOKEN_USER` points into `buffer`, so the buffer must outlive
    // this conversion.
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
    // A failed conversion leaves `text` null and yields an empty result.
    std::wstring out = text ? text : L"";
    LocalFree(text);
    return out;
}

}  // namespace

// An empty string means the built-in self-test found no failing case.
TEST(Fleet, SelfTestPasses) { EXPECT_EQ(fleet::SelfTest(), ""); }

TEST(Fleet, TelemetryWaitIsHeldBetweenOneMinuteAndThirtyDays) {
    struct Case {
        int minutes;
        DWORD ms;
    };
    // Non-positive minutes fall back to 360 minutes, 360 × 60000 = 21600000 ms. One minute gives
    // 60000. 43199 minutes gives 2591940000. Anything from 43200 minutes (30 days) up is held at
    // 2592000000. These values exceed INT_MAX but fit a DWORD, hence the `u` suffix.
    const Case cases[] = {
        {INT_MIN, 21600000}, {-1, 21600000},        {0, 21600000},          {1, 60000},
        {360, 21600000},     {43199, 2591940000u},  {43200, 2592000000u},   {43201, 2592000000u},
        {100000, 2592000000u}, {INT_MAX, 2592000000u},
    };
    for (const Case& c : cases) EXPECT_EQ(fleet::seams::TelemetryWaitMs(c.minutes), c.ms) << c.minutes;
}

TEST(Fleet, AnswersBeyondTheSelfTestTable) {
    struct Case {
        const char* answer;
        bool known, offered;
        int interval;
        bool mandatory;
    };
    // The cases check several rules. Integers past the int range saturate. `-0` and `null` read as
    // 0, while `true` and the exponent form `2E1` make the answer unknown. A malformed `update`
    // after a good interval keeps the interval. Unknown members are ignored. `mandatory` must be a
    // boolean or null. With a duplicated key, the first one decides.
    const Case cases[] = {
        // an interval outside the int range saturates instead of wrapping
        {R"({"interval_minutes":2147483648})", false, false, INT_MAX, false},
        {R"({"interval_minutes":-2147483649})", false, false, INT_MIN, false},
        {R"({"interval_minutes":123456789012345678901234567890})", false, false, INT_MAX, false},
        {R"({"interval_minutes":-0,"update":null})", true, false, 0, false},
        {R"({"interval_minutes":null,"update":null})", true, false, 0, false},
        {R"({"interval_minutes":true,"update":null})", false, false, 0, false},
        {R"({"interval_minutes":2E1,"update":null})", false, false, 0, false},
        // an interval read before a rejected offer stays
        {R"({"interval_minutes":45,"update":{"url":7}})", false, false, 45, false},
        {R"({"interval_minutes":45,"update":[]})", false, false, 45, false},
        {R"({"update":{"version":"3.0.0","mandatory":null,"extra":[1,2]}})", true, true, 0, false},
        {R"({"update":{"version":null,"mandatory":false}})", true, true, 0, false},
        {R"({"update":{"mandatory":1}})", false, false, 0, false},
        {R"({"update":{"mandatory":true},"update":"x"})", true, true, 0, true},  // the first member counts
    };
    for (const Case& c : cases) {
        fleet::PingResult r = fleet::seams::ParseResponse(c.answer);
        EXPECT_EQ(r.updateKnown, c.known) << c.answer;
        EXPECT_EQ(r.updateOffered, c.offered) << c.answer;
        EXPECT_EQ(r.intervalMinutes, c.interval) << c.answer;
        EXPECT_EQ(r.offer.mandatory, c.mandatory) << c.answer;
        EXPECT_FALSE(r.sent) << c.answer;  // parsing never decides that
    }
}

TEST(Fleet, UpdateVerdict) {
    // Builds a result with only the three fields the verdict reads; every other field keeps its
    // default.
    auto verdict = [](bool known, bool offered, const std::string& version) {
        fleet::PingResult r;
        r.updateKnown = known;
        r.updateOffered = offered;
        r.offer.version = version;
        return fleet::UpdateVerdict(r);
    };
    // Any offered version other than `build::kVersion` gives 2. The same version, an empty
    // version, or a known answer without an offer gives 1. An unknown answer gives 0.
    EXPECT_EQ(verdict(true, true, "99.0.0"), 2);
    EXPECT_EQ(verdict(true, true, "0.0.1"), 2);  // an older version still counts as an update
    EXPECT_EQ(verdict(true, true, build::kVersion), 1);
    EXPECT_EQ(verdict(true, true, ""), 1);  // an offer that names no version
    EXPECT_EQ(verdict(true, false, ""), 1);
    EXPECT_EQ(verdict(false, false, ""), 0);
}

TEST(Fleet, OnlyTheValueOneOptsOut) {
    struct Case {
        const wchar_t* value;  // nullptr: unset
        bool optedOut;
    };
    const Case cases[] = {{L"1", true},    {L"11", false}, {L"true", false}, {L"", false},
                          {L" 1", false},  {L"1 ", false}, {L"0", false},    {L"12345678901", false},
                          {nullptr, false}};
    for (const Case& c : cases) {
        // A null value deletes the variable, so the last case checks the unset state.
        SetEnvironmentVariableW(L"ROZARUZE_NO_TELEMETRY", c.value);
        EXPECT_EQ(fleet::TelemetryOptedOut(), c.optedOut) << (c.value ? c.value : L"(unset)");
        // Telemetry also needs a non-empty built-in fleet base, so in a build without one this
        // expectation is always false.
        EXPECT_EQ(fleet::TelemetryEnabled(), !c.optedOut && build::kFleetBase[0] != '\0');
    }
    // Leaves the variable at "1", so later tests in this process see telemetry opted out.
    SetEnvironmentVariableW(L"ROZARUZE_NO_TELEMETRY", L"1");
}

TEST(Fleet, OfferDigestAcceptsAnyCaseAndBlanks) {
    // 64 hex digits, one pair per byte of the 32-byte digest.
    const std::string lower = "20ef01f02c189e83fc34bfa83af2bdefc22d3d931c8402dd543f53bca4d031e9";
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string sha;
        bool ok;
    };
    // Surrounding blanks are trimmed and both letter cases are accepted. Rejected inputs: 63 or 65
    // digits, 62 digits, a non-hex digit, an empty string, and a space inside the digits.
    const Case cases[] = {{lower, true},          {upper, true},          {" \t" + upper + "\r\n", true},
                          {lower.substr(1), false}, {lower + "0", false},   {lower.substr(2), false},
                          {lower.substr(1) + "g", false}, {"", false},     {lower.substr(0, 32) + " " + lower.substr(33), false}};
    for (const Case& c : cases) {
        fleet::UpdateOffer offer;
        offer.sha256 = c.sha;
        uint8_t digest[32] = {};
        EXPECT_EQ(fleet::OfferDigest(offer, digest), c.ok) << c.sha;
        if (c.ok) {
            // The first byte comes from the leading "20" and the last from the trailing "e9", in
            // either case.
            EXPECT_EQ(digest[0], 0x20);
            EXPECT_EQ(digest[31], 0xe9);
        }
    }
}

// Wine shows a folder link only through the path's attributes, never through a handle: the
// decision is driven here with attribute values as Windows reports them.
TEST(Fleet, InstallIdFolderDecision) {
    using fleet::seams::Folder;
    // `link` is a directory that is also a reparse point; `none` is what attribute queries return
    // on failure.
    const DWORD none = INVALID_FILE_ATTRIBUTES, dir = FILE_ATTRIBUTE_DIRECTORY,
                link = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, file = FILE_ATTRIBUTE_ARCHIVE;
    struct Case {
        // `path` holds the attributes read from the path, `handle` those read from the opened
        // handle.
        DWORD path, handle;
        bool owner;
        Folder expected;
    };
    // Only a plain directory seen the same way on both reads (hidden allowed) with an allowed
    // owner is usable. Missing is chosen only when the path itself has no attributes.
    const Case cases[] = {
        {none, none, false, Folder::Missing},
        {dir, dir, true, Folder::Usable},
        {dir | FILE_ATTRIBUTE_HIDDEN, dir | FILE_ATTRIBUTE_HIDDEN, true, Folder::Usable},
        {dir, dir, false, Folder::Refused},   // owned by another account
        {link, dir, true, Folder::Refused},   // a link seen on the path (Wine, Windows)
        {dir, link, true, Folder::Refused},   // a link seen on the handle (Windows)
        {link, link, true, Folder::Refused},
        {dir, none, true, Folder::Refused},   // exists but cannot be opened
        {file, file, true, Folder::Refused},  // a file in the folder's place
        {dir, file, true, Folder::Refused},   // swapped for a file between the two looks
        {FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_REPARSE_POINT, true, Folder::Refused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fleet::seams::FolderDecision(c.path, c.handle, c.owner), c.expected)
            << std::hex << c.path << " " << c.handle << " " << c.owner;
}

// Wine reports every file's owner as the current user, so the owner rule is checked on SIDs.
TEST(Fleet, InstallIdFolderOwners) {
    std::wstring me = currentUserSidText();
    // Stops the test here, because every later case relies on the current user's SID.
    ASSERT_FALSE(me.empty());
    Sid user(me.c_str());
    struct Case {
        const wchar_t* sid;
        bool allowed;
    };
    // The owner must match one of the listed SIDs exactly. The last rejected case differs from an
    // accepted one only in its final digit.
    const Case cases[] = {
        {L"S-1-5-32-544", true},  // Administrators
        {L"S-1-5-18", true},      // SYSTEM
        {L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", true},  // TrustedInstaller
        {me.c_str(), true},
        {L"S-1-5-32-545", false},  // Users
        {L"S-1-1-0", false},       // Everyone
        {L"S-1-5-11", false},      // Authenticated Users
        {L"S-1-5-21-1111111111-2222222222-3333333333-1001", false},
        {L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478465", false},
        {L"S-1-5-19", false},  // LOCAL SERVICE
    };
    for (const Case& c : cases) {
        Sid owner(c.sid);
        ASSERT_NE(owner.sid, nullptr) << c.sid;
        EXPECT_EQ(fleet::seams::OwnerAllowed(owner.sid, user.sid), c.allowed) << c.sid;
    }
    // A null owner is refused.
    EXPECT_FALSE(fleet::seams::OwnerAllowed(nullptr, user.sid));
}

TEST(Fleet, NoRequestWithoutASigningKey) {
    // Fixes the language, so the message below is compared in one known text.
    setLanguage(0, false);
    // An empty key means no update signing key. The download must fail with the message below.
    fleet::seams::SetServer(L"http://127.0.0.1:9", "");
    fleet::UpdateOffer offer;
    offer.version = "9.0.0";
    offer.url = "http://127.0.0.1:9/u.exe";
    fleet::DownloadResult r = fleet::DownloadUpdate(offer, {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, L"這一版沒有設定更新簽章公鑰，不能安裝更新。");
    // Clears the server override so later tests see none.
    fleet::seams::SetServer(L"", "");
}

namespace {

// A disk that fills up after `room` bytes: the write succeeds, short, as WriteFile does then.
DWORD stagingRoom = 0;
// Writes at most `stagingRoom` bytes and subtracts what it wrote. With room 100000 and a write of
// 150000 bytes, it writes 100000, leaves room 0, and every later write writes nothing. It still
// returns success.
BOOL WINAPI fillingWrite(HANDLE file, const void* data, DWORD size, DWORD* written, OVERLAPPED* overlapped) {
    DWORD part = size < stagingRoom ? size : stagingRoom;
    stagingRoom -= part;
    // Clearing the last error before and after hides any system error code. `InstallUpdate` must
    // notice the short count itself to report disk full.
    SetLastError(ERROR_SUCCESS);
    BOOL ok = WriteFile(file, data, part, written, overlapped);
    SetLastError(ERROR_SUCCESS);
    return ok;
}

}  // namespace

TEST(Fleet, AShortStagingWriteIsADiskFullFailure) {
    const std::wstring dir = testpaths::scratchDir(L"fleet-staging");
    const std::wstring downloaded = dir + L"\\download.tmp", target = dir + L"\\RoZaruzeClient.exe";
    // 200000 bytes is more than either room value, so every case ends in a short write.
    std::string content(200000, 'n');
    ASSERT_TRUE(testpaths::writeBytes(downloaded, content.data(), content.size()));
    ASSERT_TRUE(testpaths::writeBytes(target, "old executable", 14));
    uint8_t digest[32];
    // The digest matches the real content, so only the write can fail.
    ASSERT_TRUE(sha256(content.data(), content.size(), digest));

    // Room 0 fails on the first write; 100000 fails after part of the file is staged.
    for (DWORD room : {DWORD(0), DWORD(100000)}) {
        stagingRoom = room;
        fleet::seams::SetStagingWrite(fillingWrite);
        std::wstring error;
        EXPECT_FALSE(fleet::InstallUpdate(downloaded, target, digest, error));
        // Puts the real `WriteFile` back before any ASSERT below can end the test.
        fleet::seams::SetStagingWrite(WriteFile);
        EXPECT_EQ(error, L"update: cannot stage new file: " + fromUtf8(winErrorText(ERROR_DISK_FULL))) << room;
        EXPECT_EQ(testpaths::readAll(target), "old executable");
        EXPECT_EQ(testpaths::readAll(downloaded), content);  // the download stays for another try
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        // Skips every name that starts with a dot, which covers "." and "..".
        do {
            if (found.cFileName[0] != L'.') names.push_back(found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        // Only the download and the target remain.
        EXPECT_EQ(names.size(), 2u) << room;  // no staged file left
    }
}
