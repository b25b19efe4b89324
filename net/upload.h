// Upload of a diagnostic file to the support service, and the check of the receipt code it answers.
#pragma once
#include <cstdint>
#include <string>

namespace upload {

struct Result {
    bool ok = false;          // a valid receipt code was received
    std::string receiptCode;  // empty unless ok
    std::wstring message;     // translated sentence for the user when not ok
};

// True when there is an upload API base (built in, or set for the run by SetDevUrl).
bool Available();
// Accepts a URL whose host is this machine ("localhost", "127.0.0.1", "[::1]", "::1") as the
// upload API base for the rest of the run; false, changing nothing, for any other URL.
bool SetDevUrl(const std::wstring& url);
// Sends the ".qnd" file, with retries on network failures and server errors. Each attempt ends
// within AttemptMilliseconds of the file's size; after a failed write, an answer the server already
// gave (413 before it took the whole body) is still read, for at most 5 s more.
Result Run(const std::wstring& path);
// The wall-clock bound of one attempt: the file sent at 1 Mbit/s, plus the wait for the answer.
uint64_t AttemptMilliseconds(int64_t fileSize);
// "" when every check passes, else the line of the first failure ("upload: ...").
std::string SelfTest();

// Seam for the tests: replaces the pauses before the attempts (Sleep by default). Set before any
// upload runs.
void SetPauseForTests(void (*pause)(unsigned milliseconds));
// Seam for the tests: every attempt gets this bound instead of its size's (0 gives the default back).
void SetAttemptTimeForTests(uint64_t milliseconds);

}  // namespace upload
