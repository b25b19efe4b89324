// The diagnostic file: export options and result, masking of personal data, the default file name
// and saving a finished file as a copy or wrapped in a ZIP archive.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/sinks.h"

class JsonWriter;
struct JVal;
namespace dumps {
struct Scan;
}

namespace exporter {

struct Options {
    bool includeDumps = true;   // Windows crash dumps under "dumps/"
    bool maskAccounts = false;  // profile paths and the account name
    bool maskSerials = false;   // serial-number string values
    bool maskHostname = false;  // the computer's host name
    bool plain = false;         // the package unencrypted instead of the sealed file
};

struct Result {
    bool ok = false;            // written completely and closed
    std::wstring error;         // translated, when not ok
    int32_t dumpsCopied = 0;    // Windows crash dumps added
    std::vector<std::wstring> notes;  // one translated line per Windows crash dump left out
};

// --- masking: byte-level passes over UTF-8 text; each returns a new text ---------------------

// Profile paths ("\Users\<name>", any mix of one or two "\" or "/" around "Users") get "<USER>" as
// the name, then this process's USERNAME (3 bytes or more) becomes "<USER>": every exact occurrence,
// and in any other ASCII case where it is not part of a longer run of letters or digits. An existing
// "<USER>" is never matched into.
std::string maskAccounts(const std::string& text);
// The string values of the keys "serial" and "serialnumber" (any case) become "<REDACTED>".
std::string maskSerials(const std::string& text);
// Every occurrence of the host name, ignoring ASCII case, becomes "<HOST>"; a name under 3 bytes masks nothing.
std::string maskHost(const std::string& text, const std::string& host);

// The masking of a JSON document chosen by the options, in the order accounts, serials, host.
// Profile paths and serial values are masked as above; the account name and the host name only
// inside string values (never in member names, numbers or literals, never across an escape), so
// the document stays valid JSON whatever the names are.
std::string maskDocument(const std::string& json, const Options& options, const std::string& host);

// The computer's DNS host name in UTF-8; empty when it cannot be read.
std::string hostName();

// "-masktest": the three passes over a file, whatever the export options. False when the input
// cannot be read or is larger than 64 MiB, or the output cannot be written completely.
bool MaskFile(const std::wstring& inputPath, const std::wstring& outputPath);
// Fixed samples through the three passes: empty when all pass, else the first failing check.
std::string MaskSelfTest();

// --- the diagnostic file ----------------------------------------------------------------------

// The path with the trailing dots and spaces of its name dropped, as Windows creates the file (a
// "\\?\" path stays as it is); the output form is chosen on this name.
std::wstring NameAsCreated(const std::wstring& path);

// Writes the diagnostic file: the sealed package (".qnd"), the sealed package as the one entry of a
// ZIP archive (a target ending in ".zip", any case), or with `plain` the package itself. The file is
// written under a name of its own beside the target, created new (never through a link) and deleted
// however the run ends, until its last byte is written: then it replaces whatever file is at the
// target. A failure, or a crash on the way, leaves an existing target as it was and no other file.
void Write(Result& result, const std::wstring& targetPath, const Options& options, const char* trigger);

// The "dumps" section of the evidence document, its key and its value, written into `document`; and
// in `forRules` what the evidence rules read of it (each dump's "crashTime", "modTime", "bugCheckCode"
// and "causedBy", as the written section reads back), null when that cannot be read.
void WriteDumpsSection(JsonWriter& document, const dumps::Scan& scan, JVal& forRules);

// Whether a Windows crash dump of `dumpSize` bytes still fits as the next package entry named with
// `nameLength` bytes, when the package holds `packageBytes` bytes and its central directory so far
// takes `centralBytes`: the finished package, sealed and wrapped in a ZIP archive (with room for any
// entry name the archive may later get), must stay within the 32-bit sizes and offsets of ZIP.
bool dumpFits(uint64_t packageBytes, uint64_t centralBytes, uint64_t nameLength, uint64_t dumpSize);

// Tests: the package (and a saved copy) is written through the sink this makes over the real output
// (a disk that fills after some bytes); null writes it directly.
using SinkFilter = std::unique_ptr<Sink> (*)(Sink& out);
void SetSinkFilterForTest(SinkFilter filter);
// Tests: the host name, and the device id with its source ("registry", "fingerprint"; an empty id
// falls back to the host name), in place of this computer's; null gives the computer's again.
void SetHostNameForTest(std::string (*source)());
void SetDeviceIdForTest(std::string (*source)(std::string& idSource));

// --- file names and saving --------------------------------------------------------------------

// "夸諾診斷-<host>-YYYYMMDD-hhmm.zip" (the first word translated) for this computer and the local time.
std::wstring DefaultFileName();
// The same for a given host name and time stamp ("YYYYMMDD-hhmm"): "\/:*?"<>|" in the host name
// become "-", spaces are dropped, and an empty result is "PC".
std::wstring DefaultFileNameFor(const std::wstring& host, const std::wstring& stamp);

// Copies a finished ".qnd" file to the target: a target ending in ".zip" (any case) gets a ZIP
// archive whose one entry is the file (named after the target, ".qnd"), replacing an existing
// target; any other target gets a plain copy and is never overwritten. Written as Write writes: false
// on any failure, with an existing target as it was and no other file left.
bool SaveAs(const std::wstring& existingPath, const std::wstring& targetPath);

}  // namespace exporter
