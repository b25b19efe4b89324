// Windows crash dumps of this PC: the Minidump folder and MEMORY.DMP, their headers, bug checks, the
// drivers loaded at the crash with the one most likely to blame, and those drivers' file versions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

class JsonWriter;

namespace dumps {

// One loaded driver of a kernel minidump with triage data.
struct Driver {
    std::string name;       // file-name part of `path`
    std::string path;       // image path as the dump's string pool holds it
    std::string base;       // image base, "0x%016llX"
    uint32_t size = 0;      // image size in bytes
    std::string timestamp;  // link date as local "YYYY-MM-DD"; empty when implausible
    bool inStack = false;   // a value of the crash stack lies inside the image
    std::string description;  // of the driver file on this PC
    std::string company;
    std::string version;
    uint64_t baseValue = 0;
};

// One dump file.
struct Dump {
    std::string path;
    uint64_t sizeBytes = 0;  // as the directory reports it
    std::string modTime;     // local "YYYY-MM-DD hh:mm:ss"; empty when the conversion fails
    std::string kind = "unknown";  // "user-minidump", "kernel-minidump", "full-dump" or "unknown"
    std::string arch;              // "x64", "arm64" or "x86" for a kernel dump header
    std::string bugCheckCode;      // "0x%08X"
    std::string bugCheckName;
    std::vector<std::string> params;
    std::string error;  // why the file could not be read
    std::string crashTime;
    std::string exceptionCode;  // "0x%08X"
    std::string crashAddress;   // "0x%016llX"
    std::string causedBy;       // file name of the driver chosen as the culprit
    std::string causedByAddr;   // the stack value that lies in that driver
    std::string osBuild;        // "<major>.<minor>"
    uint32_t processors = 0;
    std::vector<Driver> drivers;
};

struct Scan {
    std::vector<Dump> dumps;  // newest modification time (in whole seconds) first
    bool scanned = false;     // the scan ran to its end
    bool needsAdmin = false;  // the Minidump folder could not be listed for lack of rights
    std::string scanError;    // any other reason it could not be listed
};

// Scans the Minidump folder and MEMORY.DMP of the Windows folder; with driver versions, asks PowerShell
// (one run, at most 20 s) for the file versions of the drivers found on crash stacks.
Scan Collect(bool withDriverVersions);

// The dump's time for counting and for "bugchecks": its crash time, else its modification time.
std::string EntryTime(const Dump& dump);

// The "dumps" section: one object value (the caller has written the key).
void WriteJson(JsonWriter& json, const Scan& scan);
// The "bugchecks" section: one array value, or null when the scan could not look (the key is written).
void WriteBugchecks(JsonWriter& json, const Scan& scan);

struct BugCheck {
    uint32_t code;
    const char* name;
};
// The published bug-check codes with their symbolic names, ascending by code.
std::span<const BugCheck> BugCheckNames();

// The pieces of the scan, callable on their own so that tests can feed them fixtures.

// One entry of a folder listing.
struct ListedFile {
    std::wstring name;
    bool directory = false;
    uint64_t size = 0;
    uint64_t lastWrite = 0;  // FILETIME as one number
};
// Lists a folder pattern such as "C:\Windows\Minidump\*" into `out`; returns 0, or the system error
// that kept the listing from starting.
using Lister = std::function<uint32_t(const std::wstring& pattern, std::vector<ListedFile>& out)>;
// `Collect` over the given listing of the Minidump folder.
Scan CollectWith(bool withDriverVersions, const Lister& list);

// The culprit walk reads at most this many bytes of a dump's stack copy: real triage stacks hold a few
// KiB (8,472 and 2,912 bytes in the samples), a crafted one may cover the whole file.
constexpr uint64_t kMaxStackBytes = 64u << 10;

// Fills the header fields (and the triage data) of `dump` from the first n bytes of a file of
// `fileSize` bytes. Reads nothing outside [bytes, bytes + n).
void ParseHeader(const uint8_t* bytes, size_t n, uint64_t fileSize, Dump& dump);

// Asks for the description, company and version of every driver on a crash stack whose file exists here,
// as many files as one PowerShell command line holds.
void AddDriverVersions(Scan& scan);

// The path of the existing file on this PC that a dump's image path names, or empty. Never a network
// share or device path, and never an image path holding a control character.
std::string ResolveDriverPath(const std::string& imagePath);

// The segments joined with "\" with "." and ".." resolved; "." when nothing remains.
std::string NormalizePath(const std::vector<std::string>& segments);

}  // namespace dumps
