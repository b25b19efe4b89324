// The crash-dump scan against the real dumps of the shared test data, fixture Windows folders (named by
// SystemRoot inside this process), triage data built here, and the powershell.exe stand-in.
#include "inventory/dumps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "foundation/lang.h"
#include "foundation/ps.h"
#include "foundation/text.h"
#include "support/localtime.h"
#include "support/paths.h"

using dumps::Driver;
using dumps::Dump;
using dumps::Scan;

namespace {

const char kPrologue[] = "\n$ErrorActionPreference='SilentlyContinue'\n[Console]::OutputEncoding=[Text.Encoding]::UTF8\n";

using testtime::forZone;
using testtime::zoneName;

// The zone's offset east of UTC in January, when it is known without the code under test: the three zones
// the suite names, or a zone without daylight saving time.
bool januaryOffsetMinutes(int& minutes) {
    std::string zone = zoneName();
    if (zone == "UTC") minutes = 0;
    else if (zone == "Asia/Taipei") minutes = 480;
    else if (zone == "America/New_York") minutes = -300;
    else {
        TIME_ZONE_INFORMATION tz;
        GetTimeZoneInformation(&tz);
        if (tz.StandardDate.wMonth != 0) return false;
        minutes = -static_cast<int>(tz.Bias);
    }
    return true;
}

// "YYYY-MM-DD hh:mm:ss" of a UTC instant moved by a fixed offset.
std::string shiftedText(uint64_t utc, int offsetMinutes) {
    uint64_t local = utc + static_cast<int64_t>(offsetMinutes) * 60 * 10000000;
    FILETIME ft{static_cast<DWORD>(local), static_cast<DWORD>(local >> 32)};
    SYSTEMTIME t;
    EXPECT_TRUE(FileTimeToSystemTime(&ft, &t));
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return text;
}

// ---- Bytes ----

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    std::memcpy(b.data() + at, &v, 4);
}
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    if (b.size() < at + 8) b.resize(at + 8);
    std::memcpy(b.data() + at, &v, 8);
}
void putText(std::vector<uint8_t>& b, size_t at, const char* text) {
    size_t n = std::strlen(text);
    if (b.size() < at + n) b.resize(at + n);
    std::memcpy(b.data() + at, text, n);
}

struct Header64 {
    uint32_t code = 0x124;
    std::array<uint64_t, 4> params{1, 2, 3, 4};
    uint32_t machine = 0x8664;
    uint32_t processors = 8;
    uint32_t major = 15, minor = 22621;
    uint64_t systemTime = 0;
    uint32_t exceptionCode = 0;
    uint64_t exceptionAddress = 0;
    uint32_t dumpType = 1;
};

// A 64-bit kernel dump header, cut to n bytes (the fields past n are left out).
std::vector<uint8_t> header64(const Header64& h, size_t n) {
    std::vector<uint8_t> b(std::max<size_t>(n, 0x2060));
    putText(b, 0, "PAGEDU64");
    put32(b, 0x08, h.major);
    put32(b, 0x0C, h.minor);
    put32(b, 0x30, h.machine);
    put32(b, 0x34, h.processors);
    put32(b, 0x38, h.code);
    for (size_t i = 0; i < 4; ++i) put64(b, 0x40 + 8 * i, h.params[i]);
    put32(b, 0xF00, h.exceptionCode);
    put64(b, 0xF10, h.exceptionAddress);
    put32(b, 0xF98, h.dumpType);
    put64(b, 0xFA8, h.systemTime);
    b.resize(n);
    return b;
}

std::vector<uint8_t> header32(uint32_t code, std::array<uint32_t, 4> params, size_t n) {
    std::vector<uint8_t> b(std::max<size_t>(n, 76));
    putText(b, 0, "PAGEDUMP");
    put32(b, 0x28, code);
    for (size_t i = 0; i < 4; ++i) put32(b, 0x2C + 4 * i, params[i]);
    b.resize(n);
    return b;
}

std::vector<uint8_t> withPrefix(const char* prefix, size_t n) {
    std::vector<uint8_t> b(n, 0x5A);
    std::memcpy(b.data(), prefix, std::min(n, std::strlen(prefix)));
    return b;
}

// Bytes placed so that the last one is followed by a page that cannot be read: any read past the
// end faults at once instead of reading neighbouring memory.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t capacity) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        span_ = (capacity + page_ - 1) / page_ * page_;
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, span_ + page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        guarded_ = base_ && VirtualProtect(base_ + span_, page_, PAGE_NOACCESS, &old);
    }
    ~GuardedBuffer() {
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    bool ready() const { return guarded_; }
    const uint8_t* place(const std::vector<uint8_t>& bytes) { return place(bytes.data(), bytes.size()); }
    const uint8_t* place(const uint8_t* data, size_t n) {
        uint8_t* at = base_ + span_ - n;
        if (n) std::memcpy(at, data, n);
        return at;
    }

private:
    size_t page_ = 4096, span_ = 0;
    uint8_t* base_ = nullptr;
    bool guarded_ = false;
};

Dump parseGuarded(const std::vector<uint8_t>& bytes, uint64_t fileSize) {
    GuardedBuffer guard(bytes.size());
    EXPECT_TRUE(guard.ready());
    Dump dump;
    dump.sizeBytes = fileSize;
    dumps::ParseHeader(guard.place(bytes), bytes.size(), fileSize, dump);
    return dump;
}
Dump parseGuarded(const std::vector<uint8_t>& bytes) { return parseGuarded(bytes, bytes.size()); }

// ---- Triage data ----

struct FakeDriver {
    std::string path;
    uint64_t base = 0;
    uint32_t size = 0x10000;
    uint32_t linkTime = 1600000000;
    bool nameInPool = true;
    uint32_t poolCount = 0;  // a count word of its own instead of the text's length
};

struct Triage {
    std::vector<FakeDriver> drivers;
    uint32_t stride = 144;
    std::vector<uint64_t> stack;
    Header64 header;
};

constexpr uint32_t kListOff = 0x2100;

// A dump of type 4 with its triage header, the driver entries, the stack copy and the string pool,
// in that order; the pool lies above every image size and name offset the tests use elsewhere.
std::vector<uint8_t> triageDump(const Triage& t) {
    Header64 h = t.header;
    h.dumpType = 4;
    std::vector<uint8_t> b = header64(h, 0x2060);
    uint32_t count = static_cast<uint32_t>(t.drivers.size());
    uint32_t stackOff = kListOff + count * t.stride + 0x100;
    uint32_t stackSize = static_cast<uint32_t>(t.stack.size() * 8);
    uint32_t poolOff = std::max<uint32_t>(stackOff + stackSize + 0x100, 0x20000);
    b.resize(poolOff);
    for (size_t i = 0; i < t.stack.size(); ++i) put64(b, stackOff + 8 * i, t.stack[i]);
    for (uint32_t j = 0; j < count; ++j) {
        const FakeDriver& d = t.drivers[j];
        size_t entry = kListOff + size_t{j} * t.stride;
        std::wstring units = fromUtf8(d.path);
        uint32_t nameOff = static_cast<uint32_t>(b.size());
        put32(b, nameOff, d.poolCount ? d.poolCount : static_cast<uint32_t>(units.size()));
        for (wchar_t c : units) {
            size_t at = b.size();
            b.resize(at + 2);
            std::memcpy(b.data() + at, &c, 2);
        }
        put32(b, entry, d.nameInPool ? nameOff : 0x10);
        put64(b, entry + 56, d.base);
        put32(b, entry + 72, d.size);
        put32(b, entry + 136, d.linkTime);
    }
    b.resize(b.size() + 16);
    put32(b, 0x2028, stackSize ? stackOff : 0);
    put32(b, 0x202C, stackSize);
    put32(b, 0x2030, kListOff);
    put32(b, 0x2034, count);
    put32(b, 0x2038, poolOff);
    put32(b, 0x203C, static_cast<uint32_t>(b.size()) - poolOff);
    return b;
}

FakeDriver image(const std::string& path, uint64_t base, uint32_t size = 0x10000) {
    FakeDriver d;
    d.path = path;
    d.base = base;
    d.size = size;
    return d;
}

std::vector<std::string> names(const Dump& d) {
    std::vector<std::string> out;
    for (const Driver& v : d.drivers) out.push_back(v.name);
    return out;
}
std::vector<std::string> stackNames(const Dump& d) {
    std::vector<std::string> out;
    for (const Driver& v : d.drivers)
        if (v.inStack) out.push_back(v.name);
    return out;
}

// ---- Files ----

using testpaths::removeTree;
using testpaths::setLastWrite;

// A fixture Windows folder: SystemRoot names it inside this process (Wine ignores a Linux-side value) until
// the fixture ends, when the old value comes back and the folder goes.
class WindowsFolder {
public:
    explicit WindowsFolder(const std::wstring& tag) {
        root_ = testpaths::scratchDir(tag);
        removeTree(root_);
        CreateDirectoryW(root_.c_str(), nullptr);
        wchar_t old[1024];
        DWORD n = GetEnvironmentVariableW(L"SystemRoot", old, 1024);
        hadOld_ = n > 0 && n < 1024;
        if (hadOld_) old_.assign(old, n);
        SetEnvironmentVariableW(L"SystemRoot", root_.c_str());
    }
    ~WindowsFolder() {
        SetEnvironmentVariableW(L"SystemRoot", hadOld_ ? old_.c_str() : nullptr);
        removeTree(root_);
    }
    WindowsFolder(const WindowsFolder&) = delete;
    WindowsFolder& operator=(const WindowsFolder&) = delete;

    const std::wstring& root() const { return root_; }
    std::string rootUtf8() const { return toUtf8(root_); }
    std::wstring path(const std::wstring& relative) const { return root_ + L"\\" + relative; }
    std::string pathUtf8(const std::wstring& relative) const { return toUtf8(path(relative)); }

    void dir(const std::wstring& relative) const { ASSERT_TRUE(CreateDirectoryW(path(relative).c_str(), nullptr)); }
    // System32\drivers, where a bare driver name is looked for.
    void driverFolder() const {
        dir(L"System32");
        dir(L"System32\\drivers");
    }
    void file(const std::wstring& relative, const std::vector<uint8_t>& bytes, uint64_t lastWrite = 0) const {
        ASSERT_TRUE(testpaths::writeBytes(path(relative), bytes)) << toUtf8(relative);
        if (lastWrite) {
            ASSERT_TRUE(setLastWrite(path(relative), lastWrite));
        }
    }
    // A file of `size` bytes that holds `head` and then a hole.
    void sparse(const std::wstring& relative, const std::vector<uint8_t>& head, uint64_t size, uint64_t lastWrite) const {
        HANDLE f = CreateFileW(path(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(f, head.data(), static_cast<DWORD>(head.size()), &written, nullptr);
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(size);
        bool sized = SetFilePointerEx(f, end, nullptr, FILE_BEGIN) && SetEndOfFile(f);
        CloseHandle(f);
        ASSERT_TRUE(sized && written == head.size());
        ASSERT_TRUE(setLastWrite(path(relative), lastWrite));
    }
    // A copy of a shared sample; false when the sample is not there.
    bool copy(const std::string& sample, const std::wstring& relative, uint64_t lastWrite = 0) const {
        std::vector<uint8_t> bytes = testpaths::readByteVector(testpaths::testData(sample));
        if (bytes.empty()) return false;
        file(relative, bytes, lastWrite);
        return true;
    }

private:
    std::wstring root_;
    std::wstring old_;
    bool hadOld_ = false;
};

std::string dumpsJson(const Scan& scan) {
    JsonWriter json;
    dumps::WriteJson(json, scan);
    return json.text;
}
std::string bugchecksJson(const Scan& scan) {
    JsonWriter json;
    dumps::WriteBugchecks(json, scan);
    return json.text;
}
// The writer's own layout of a compact JSON text, so expectations can be written compactly and still be
// compared byte for byte, key order included.
std::string pretty(const std::string& compact) {
    JVal value;
    EXPECT_TRUE(parseJson(compact, value)) << compact;
    JsonWriter json;
    json.Value(value);
    return json.text;
}
std::string q(const std::string& text) { return jsonQuote(text); }

const Dump* byName(const Scan& scan, const std::string& fileName) {
    for (const Dump& d : scan.dumps)
        if (d.path.size() >= fileName.size() && d.path.compare(d.path.size() - fileName.size(), fileName.size(),
                                                               fileName) == 0)
            return &d;
    return nullptr;
}

// Why the shared samples cannot be read, or "" when every one is there. The data is always present where
// the suite runs, so a missing file fails its test and is named.
std::string missingSamples(std::initializer_list<const char*> samples) {
    const char* root = std::getenv("ROZARUZE_TESTDATA");
    if (!root || !*root) return "ROZARUZE_TESTDATA is not set";
    for (const char* sample : samples)
        if (!testpaths::exists(testpaths::testData(sample))) return std::string("missing: ") + root + "/" + sample;
    return "";
}
#define REQUIRE_SAMPLES(...) ASSERT_EQ(missingSamples({__VA_ARGS__}), "")

const char kX64[] = "crashdumps/kernel/triage_x64.dmp";
const char kArm64[] = "crashdumps/kernel/triage_arm64.dmp";
const char kFullHead[] = "crashdumps/kernel/imhex-patterns_dmp64.hexpat.bin";
const char kUserTest[] = "crashdumps/user/rust-minidump_test.dmp";
const char kUserCalc[] = "crashdumps/user/rizin-testbins_calc.dmp";
const char kUserInvalid[] = "crashdumps/user/rust-minidump_invalid-range.dmp";

}  // namespace

// ---- The bug-check table ----

TEST(BugCheckNames, AscendingAndEqualToThePublishedList) {
    auto table = dumps::BugCheckNames();
    ASSERT_EQ(table.size(), 379u);
    for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].code, table[i].code) << i;
    EXPECT_EQ(table.front().code, 0x1u);
    EXPECT_STREQ(table.front().name, "APC_INDEX_MISMATCH");
    EXPECT_EQ(table.back().code, 0xDEADDEADu);
    EXPECT_STREQ(table.back().name, "MANUALLY_INITIATED_CRASH1");

    const char* folder = std::getenv("ROZARUZE_SHARED_DATA");
    ASSERT_TRUE(folder && *folder) << "ROZARUZE_SHARED_DATA is not set";
    const std::string published = std::string(folder) + "/bugcheck-codes.csv";
    std::string csv;
    ASSERT_TRUE(testpaths::readBytes(testpaths::fromUnix(published), csv)) << "missing: " << published;
    std::vector<std::pair<uint32_t, std::string>> rows;
    size_t at = csv.find('\n') + 1;  // past "code,name"
    while (at < csv.size()) {
        size_t end = csv.find('\n', at);
        if (end == std::string::npos) end = csv.size();
        std::string line = csv.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        size_t comma = line.find(',');
        ASSERT_NE(comma, std::string::npos) << line;
        rows.emplace_back(static_cast<uint32_t>(std::stoul(line.substr(0, comma), nullptr, 16)), line.substr(comma + 1));
    }
    ASSERT_EQ(rows.size(), table.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(table[i].code, rows[i].first) << i;
        EXPECT_EQ(table[i].name, rows[i].second) << i;
    }
}

TEST(BugCheckNames, HeadersNameTheirCodes) {
    struct Case {
        uint32_t code;
        const char* name;  // empty: no row
    };
    const Case cases[] = {
        {0x1A, "MEMORY_MANAGEMENT"},        {0x4E, "PFN_LIST_CORRUPT"},
        {0x50, "PAGE_FAULT_IN_NONPAGED_AREA"}, {0x9C, "MACHINE_CHECK_EXCEPTION"},
        {0x101, "CLOCK_WATCHDOG_TIMEOUT"},  {0x10E, "VIDEO_MEMORY_MANAGEMENT_INTERNAL"},
        {0x116, "VIDEO_TDR_FAILURE"},       {0x117, "VIDEO_TDR_TIMEOUT_DETECTED"},
        {0x119, "VIDEO_SCHEDULER_INTERNAL_ERROR"}, {0x124, "WHEA_UNCORRECTABLE_ERROR"},
        {0x12B, "FAULTY_HARDWARE_CORRUPTED_PAGE"}, {0x1000007F, "UNEXPECTED_KERNEL_MODE_TRAP_M"},
        {0xC000021A, "WINLOGON_FATAL_ERROR"}, {0x20000, ""}, {0x0, ""}, {0xFFFFFFFF, ""},
    };
    for (const Case& c : cases) {
        Header64 h;
        h.code = c.code;
        Dump d64 = parseGuarded(header64(h, 96));
        EXPECT_EQ(d64.bugCheckName, c.name) << std::hex << c.code;
        Dump d32 = parseGuarded(header32(c.code, {0, 0, 0, 0}, 76));
        EXPECT_EQ(d32.bugCheckName, c.name) << std::hex << c.code;
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", c.code);
        EXPECT_EQ(d64.bugCheckCode, code);
        EXPECT_EQ(d32.bugCheckCode, code);
    }
}

// ---- Headers ----

namespace {

// One dump as the "dumps" section writes it.
std::string dumpObject(const Dump& d) {
    Scan scan;
    scan.dumps.push_back(d);
    JVal root;
    EXPECT_TRUE(parseJson(dumpsJson(scan), root));
    JsonWriter json;
    json.Value(root.Get("dumps")->items.at(0));
    return json.text;
}

}  // namespace

TEST(Headers, KindArchitectureAndFieldsFollowSignatureAndLength) {
    Header64 h;
    h.code = 0x124;
    h.params = {0x0, 0xFFFFD00012345678, 0xBE000000, 0x800400};
    h.processors = 12;
    h.major = 15;
    h.minor = 19041;
    h.systemTime = testtime::utc(2024, 1, 20, 3, 4, 5);
    h.exceptionCode = 0xC0000005;
    h.exceptionAddress = 0xFFFFF80012345678;
    const std::string x64Fields =
        R"("arch":"x64","bugCheckCode":"0x00000124","bugCheckName":"WHEA_UNCORRECTABLE_ERROR",)"
        R"("params":["0x0000000000000000","0xFFFFD00012345678","0x00000000BE000000","0x0000000000800400"])";
    const std::string x86Fields =
        R"("arch":"x86","bugCheckCode":"0x0000007E","bugCheckName":"SYSTEM_THREAD_EXCEPTION_NOT_HANDLED",)"
        R"("params":["0xC0000005","0x80001234","0xF0F0F0F0","0x00000000"])";
    auto header = [](const std::string& kind, const std::string& fields, uint64_t size) {
        return R"({"path":"","sizeBytes":)" + std::to_string(size) + R"(,"modTime":"","kind":")" + kind + "\"" +
               (fields.empty() ? "" : ",") + fields + "}";
    };
    Header64 noTime = h;
    noTime.systemTime = 116444736000000000ull;  // 1970-01-01: not after it
    noTime.exceptionCode = 0;
    noTime.exceptionAddress = 0;
    std::vector<uint8_t> x86Long = header32(0x7E, {0xC0000005, 0x80001234, 0xF0F0F0F0, 0}, 0x2060);
    put32(x86Long, 0xF98, 4);  // nothing past the 32-bit header's parameters is read
    // The machine word: 0xAA64 is ARM64; any other word in a 64-bit header keeps "x64".
    Header64 arm = h, i386 = h;
    arm.machine = 0xAA64;
    i386.machine = 0x014C;
    std::string armFields = x64Fields;
    armFields.replace(armFields.find("x64"), 3, "arm64");

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint64_t fileSize;
        std::string expected;
    };
    const Case cases[] = {
        {"64-bit, 100 bytes: no time, exception or drivers", header64(h, 100), 100,
         header("kernel-minidump", x64Fields + R"(,"processors":12,"osBuild":"15.19041")", 100)},
        {"64-bit, 96 bytes", header64(h, 96), 96,
         header("kernel-minidump", x64Fields + R"(,"processors":12,"osBuild":"15.19041")", 96)},
        {"64-bit, 95 bytes", header64(h, 95), 95, header("unknown", "", 95)},
        {"64-bit, ARM64 machine word", header64(arm, 96), 96,
         header("kernel-minidump", armFields + R"(,"processors":12,"osBuild":"15.19041")", 96)},
        {"64-bit, x86 machine word", header64(i386, 96), 96,
         header("kernel-minidump", x64Fields + R"(,"processors":12,"osBuild":"15.19041")", 96)},
        {"64-bit, 64 MiB by the directory", header64(h, 100), 67108864,
         header("kernel-minidump", x64Fields + R"(,"processors":12,"osBuild":"15.19041")", 67108864)},
        {"64-bit, one byte more", header64(h, 100), 67108865,
         header("full-dump", x64Fields + R"(,"processors":12,"osBuild":"15.19041")", 67108865)},
        {"64-bit, 8287 bytes", header64(h, 8287), 8287,
         header("kernel-minidump", x64Fields + R"(,"processors":12,"osBuild":"15.19041")", 8287)},
        {"64-bit at the epoch, no exception", header64(noTime, 8288), 8288,
         header("kernel-minidump", x64Fields + R"(,"processors":12,"osBuild":"15.19041")", 8288)},
        {"32-bit, 76 bytes", header32(0x7E, {0xC0000005, 0x80001234, 0xF0F0F0F0, 0}, 76), 76,
         header("kernel-minidump", x86Fields, 76)},
        {"32-bit, 75 bytes", header32(0x7E, {0xC0000005, 0x80001234, 0xF0F0F0F0, 0}, 75), 75, header("unknown", "", 75)},
        {"32-bit, long, type word set", x86Long, 3u << 30, header("full-dump", x86Fields, 3u << 30)},
        {"user minidump, 8 bytes", withPrefix("MDMP", 8), 8, header("user-minidump", "", 8)},
        {"user minidump, 7 bytes", withPrefix("MDMP", 7), 7, header("unknown", "", 7)},
        {"60 bytes of anything", withPrefix("PAGEDU6", 60), 60, header("unknown", "", 60)},
        {"60 bytes of a user minidump", withPrefix("MDMP\x93\xA7", 60), 60, header("user-minidump", "", 60)},
        {"other signature", withPrefix("PAGEDUMQ", 200), 200, header("unknown", "", 200)},
        {"nothing", {}, 0, header("unknown", "", 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dumpObject(parseGuarded(c.bytes, c.fileSize)), pretty(c.expected)) << c.what;

    // From 8288 bytes on: the crash time (after 1970 only), the exception record and the dump type.
    Dump full = parseGuarded(header64(h, 8288));
    EXPECT_FALSE(full.crashTime.empty());
    EXPECT_EQ(full.exceptionCode, "0xC0000005");
    EXPECT_EQ(full.crashAddress, "0xFFFFF80012345678");
    EXPECT_TRUE(full.drivers.empty());
    Header64 justAfter = noTime;
    justAfter.systemTime += 10000000;
    EXPECT_FALSE(parseGuarded(header64(justAfter, 8288)).crashTime.empty());
    EXPECT_EQ(dumps::EntryTime(full), full.crashTime);
    Dump timeless = parseGuarded(header64(noTime, 8288));
    timeless.modTime = "2024-01-01 00:00:00";
    EXPECT_EQ(dumps::EntryTime(timeless), "2024-01-01 00:00:00");
}

// ---- Triage data ----

namespace {

std::string hex64(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(v));
    return text;
}

constexpr uint64_t K = 0xFFFFF80410000000ull;

// "d<i>.sys"
std::string numberedName(size_t i) {
    std::string name = "d";
    name += std::to_string(i);
    name += ".sys";
    return name;
}

std::vector<FakeDriver> numbered(size_t count) {
    std::vector<FakeDriver> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(image("\\SystemRoot\\System32\\drivers\\" + numberedName(i), K + 0x100000 * i));
    return out;
}

}  // namespace

TEST(Triage, DriversStackAndCulprit) {
    struct Case {
        const char* what;
        Triage triage;
        std::vector<std::pair<size_t, uint32_t>> patches;  // words written over the built dump
        std::vector<std::string> drivers;
        std::vector<std::string> inStack;
        std::string causedBy;
        uint64_t causedByAddr = 0;
    };
    const FakeDriver nt = image("\\SystemRoot\\system32\\ntoskrnl.exe", K, 0x100000);
    const FakeDriver hal = image("\\SystemRoot\\system32\\hal.dll", K + 0x200000);
    const FakeDriver idle = image("idle.sys", K + 0x7000000);
    const std::string name512 = std::string(508, 'n') + ".sys";
    const std::string name513 = std::string(509, 'n') + ".sys";
    FakeDriver low = image("low.sys", 0xFFFEFFFFFFFFF000ull);
    FakeDriver zero = image("zero.sys", K + 0x1000000, 0);
    FakeDriver huge = image("huge.sys", K + 0x2000000, 0x10000001);
    FakeDriver max = image("C:\\Drivers\\max.sys", K + 0x3000000, 0x10000000);
    FakeDriver noName = image("", K + 0x14000000);
    noName.poolCount = 0;
    FakeDriver long512 = image(name512, K + 0x15000000);
    FakeDriver long513 = image(name513, K + 0x16000000);
    FakeDriver outside = image("outside.sys", K + 0x17000000);
    outside.nameInPool = false;
    FakeDriver last = image("/unix/style/last.sys", K + 0x18000000);
    // Nine entries, one name outside the pool: exactly the nine tenths (rounded down) a stride needs.
    std::vector<FakeDriver> leftOut = {low, zero, huge, max, noName, long512, long513, outside, last};

    std::vector<Case> cases = {
        {"only the kernel on the stack",
         {{nt, hal, image("foo.sys", K + 0x300000)}, 144, {0x1234, K + 0x10, K + 0x20, 0xFFFFF80400000000ull}},
         {}, {"ntoskrnl.exe", "hal.dll", "foo.sys"}, {"ntoskrnl.exe"}, "ntoskrnl.exe", K + 0x10},
        {"a display driver behind the kernel",
         {{nt, image("nvlddmkm.sys", K + 0x400000, 0x1000000), image("dxgkrnl.sys", K + 0x1400000)},
          144,
          {K + 0x10, K + 0x400100, K + 0x1400010, K + 0x400200}},
         {}, {"ntoskrnl.exe", "nvlddmkm.sys", "dxgkrnl.sys"}, {"ntoskrnl.exe", "nvlddmkm.sys", "dxgkrnl.sys"},
         "nvlddmkm.sys", K + 0x400100},
        {"the kernel and hal in capitals are core modules",
         {{image("\\SystemRoot\\system32\\NTOSKRNL.EXE", K), image("HAL.DLL", K + 0x200000),
           image("x.sys", K + 0x300000)},
          144,
          {K + 0x200008, K + 8, K + 0x300010}},
         {}, {"NTOSKRNL.EXE", "HAL.DLL", "x.sys"}, {"NTOSKRNL.EXE", "HAL.DLL", "x.sys"}, "x.sys", K + 0x300010},
        {"only core hits: the first one",
         {{nt, hal, idle}, 144, {K + 0x200008, K + 8}}, {}, {"ntoskrnl.exe", "hal.dll", "idle.sys"},
         {"ntoskrnl.exe", "hal.dll"},
         "hal.dll", K + 0x200008},
        {"overlapping images: the first in list order",
         {{image("a.sys", K, 0x20000), image("b.sys", K + 0x10000, 0x20000), idle}, 144, {K + 0x18000}},
         {}, {"a.sys", "b.sys", "idle.sys"}, {"a.sys"}, "a.sys", K + 0x18000},
        {"an image ending at the top of the address space",
         {{image("top.sys", 0xFFFFFFFFFFFF0000ull, 0x20000)}, 144, {0xFFFFFFFFFFFFFFF8ull}},
         {}, {"top.sys"}, {"top.sys"}, "top.sys", 0xFFFFFFFFFFFFFFF8ull},
        {"image ends are exclusive",
         {{image("a.sys", K, 0x1000), image("b.sys", K + 0x1000, 0x1000), idle}, 144, {K + 0x1000, K - 1}},
         {}, {"a.sys", "b.sys", "idle.sys"}, {"b.sys"}, "b.sys", K + 0x1000},
        {"no stack", {{nt, hal, idle}, 144, {}}, {}, {"ntoskrnl.exe", "hal.dll", "idle.sys"}, {}, "", 0},
        // With two entries nine tenths is one name, which the first entry gives at any stride: 168 is
        // taken and the second entry is read from the wrong place.
        {"two entries at 144", {{nt, hal}, 144, {K + 8}}, {}, {"ntoskrnl.exe"}, {"ntoskrnl.exe"}, "ntoskrnl.exe",
         K + 8},
        {"a stack without hits", {{nt}, 144, {0, K - 8, 0x7FFFFFFFFFFFull}}, {}, {"ntoskrnl.exe"}, {}, "", 0},
        {"entries left out, later ones read", {leftOut, 144, {K + 0x18000010}}, {},
         {"max.sys", name512, "last.sys"}, {"last.sys"}, "last.sys", K + 0x18000010},
        {"a single entry takes the first stride", {{nt}, 144, {K}}, {}, {"ntoskrnl.exe"}, {"ntoskrnl.exe"},
         "ntoskrnl.exe", K},
    };
    // Each candidate stride is found when every name lies in the pool.
    for (uint32_t stride : {168u, 176u, 160u, 152u, 144u, 192u}) {
        Case c{"stride", {numbered(10), stride, {K + 0x900010}}, {}, {}, {"d9.sys"}, "d9.sys", K + 0x900010};
        for (int i = 0; i < 10; ++i) c.drivers.push_back(numberedName(i));
        cases.push_back(c);
    }
    {
        // Nine of ten names in the pool at 168: that stride, with nine drivers.
        Case c{"nine of ten", {numbered(10), 168, {}}, {}, {}, {}, "", 0};
        c.triage.drivers[4].nameInPool = false;
        for (int i : {0, 1, 2, 3, 5, 6, 7, 8, 9}) c.drivers.push_back(numberedName(i));
        cases.push_back(c);
        // Eight of ten: no stride qualifies and no driver is listed.
        Case none{"eight of ten", {numbered(10), 144, {K}}, {}, {}, {}, "", 0};
        none.triage.drivers[2].nameInPool = false;
        none.triage.drivers[7].nameInPool = false;
        cases.push_back(none);
    }
    {
        Case c{"2000 drivers", {numbered(2000), 144, {K + 0x100000 * 1999 + 8}}, {}, {}, {"d1999.sys"}, "d1999.sys",
               K + 0x100000 * 1999 + 8};
        for (int i = 0; i < 2000; ++i) c.drivers.push_back(numberedName(i));
        cases.push_back(c);
        cases.push_back({"2001 drivers", {numbered(2001), 144, {K}}, {}, {}, {}, "", 0});
        cases.push_back({"no drivers", {{}, 144, {K}}, {}, {}, {}, "", 0});
    }
    // Hostile words over a sound dump of two drivers whose stack hits the second.
    Triage sound{{nt, image("bad.sys", K + 0x300000), idle}, 144, {K + 0x300010}};
    const std::vector<std::string> both = {"ntoskrnl.exe", "bad.sys", "idle.sys"};
    auto hostile = [&](const char* what, std::vector<std::pair<size_t, uint32_t>> patches, bool listed, bool culprit) {
        cases.push_back({what, sound, std::move(patches), listed ? both : std::vector<std::string>{},
                         culprit ? std::vector<std::string>{"bad.sys"} : std::vector<std::string>{},
                         culprit ? "bad.sys" : "", culprit ? K + 0x300010 : 0});
    };
    hostile("unchanged", {}, true, true);
    // 0xFFFFFFF8 + 16 wraps to 8 in 32 bits and would pass a 32-bit end check.
    hostile("stack offset that wraps", {{0x2028, 0xFFFFFFF8}, {0x202C, 16}}, true, false);
    hostile("stack size that wraps", {{0x202C, 0xFFFFFFF8}}, true, false);
    hostile("stack shorter than one value", {{0x202C, 7}}, true, false);
    hostile("stack size 0", {{0x202C, 0}}, true, false);
    hostile("stack offset 0", {{0x2028, 0}}, true, false);
    hostile("count 0xFFFFFFFF", {{0x2034, 0xFFFFFFFF}}, false, false);
    hostile("list offset past the bytes", {{0x2030, 0xFFFFFFF0}}, false, false);
    hostile("list offset 0", {{0x2030, 0}}, false, false);
    hostile("pool offset past the bytes", {{0x2038, 0xFFFFFF00}}, false, false);
    hostile("pool size 0", {{0x203C, 0}}, false, false);
    // The pool's end lies past 4 GiB; names are still checked against the bytes read.
    hostile("pool size that wraps", {{0x203C, 0xFFFFFFFF}}, true, true);
    // A name whose counted text would end past the bytes: that entry only is left out.
    cases.push_back({"name count past the end", sound, {}, {"ntoskrnl.exe", "idle.sys"}, {}, "", 0});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = triageDump(c.triage);
        for (auto [at, word] : c.patches) put32(bytes, at, word);
        if (std::string(c.what) == "name count past the end") {
            // bad.sys's name lies near the end of the bytes: a count of 512 units runs past them.
            uint32_t entry1 = kListOff + 144;
            uint32_t nameOff = 0;
            std::memcpy(&nameOff, bytes.data() + entry1, 4);
            put32(bytes, nameOff, 512);
        }
        Dump d = parseGuarded(bytes);
        EXPECT_EQ(d.kind, "kernel-minidump");
        EXPECT_EQ(names(d), c.drivers);
        EXPECT_EQ(stackNames(d), c.inStack);
        EXPECT_EQ(d.causedBy, c.causedBy);
        EXPECT_EQ(d.causedByAddr, c.causedBy.empty() ? "" : hex64(c.causedByAddr));
    }
}

TEST(Triage, DriverRecordFields) {
    FakeDriver a = image("\\SystemRoot\\System32\\drivers\\a.sys", 0xFFFFF8041000ABCDull, 0x12345);
    FakeDriver b = image("\\??\\C:\\Drivers\\b.sys", K + 0x100000, 0x10000000);
    b.linkTime = 631152000;  // 1990-01-01 00:00:00 itself is not after it
    FakeDriver c = image("c.sys", K + 0x20000000);
    c.linkTime = 2051222400;  // nor is 2035-01-01 before it
    FakeDriver nul = image("nul.sys", K + 0x21000000);
    nul.path = std::string("nul.sys\0\0", 9);  // trailing NULs of the pool text go
    Dump d = parseGuarded(triageDump({{a, b, c, nul}, 144, {0xFFFFF8041000ABCDull + 0x12344}}));
    ASSERT_EQ(d.drivers.size(), 4u);
    const Driver& x = d.drivers[0];
    EXPECT_EQ(x.name, "a.sys");
    EXPECT_EQ(x.path, "\\SystemRoot\\System32\\drivers\\a.sys");
    EXPECT_EQ(x.base, "0xFFFFF8041000ABCD");
    EXPECT_EQ(x.baseValue, 0xFFFFF8041000ABCDull);
    EXPECT_EQ(x.size, 0x12345u);
    EXPECT_EQ(x.timestamp.size(), 10u);  // 2020-09-13 in every zone
    EXPECT_EQ(x.timestamp.substr(0, 8), "2020-09-");
    EXPECT_TRUE(x.inStack);
    EXPECT_EQ(d.causedByAddr, "0xFFFFF8041001CF11");
    EXPECT_EQ(d.drivers[1].name, "b.sys");
    EXPECT_EQ(d.drivers[1].timestamp, "");
    EXPECT_EQ(d.drivers[2].timestamp, "");
    EXPECT_EQ(d.drivers[3].path, "nul.sys");
    EXPECT_EQ(d.drivers[3].name, "nul.sys");
    EXPECT_TRUE(d.drivers[1].description.empty() && d.drivers[1].company.empty() && d.drivers[1].version.empty());
}

// A crafted dump: 2000 drivers and a stack copy of 16 MiB of kernel addresses that miss every image. The
// walk reads the first kMaxStackBytes only: a hit in the last word it reads counts, hits past it do not.
TEST(Triage, ACraftedStackIsWalkedUpToItsCap) {
    Triage t{numbered(2000), 144, {}};
    const size_t walked = dumps::kMaxStackBytes / 8;
    t.stack.resize((16u << 20) / 8);
    for (size_t i = 0; i < t.stack.size(); ++i) t.stack[i] = K + 0x100000 * (i % 2000) + 0x10000 + 8 * (i % 64);
    t.stack[10] = K + 0x100000 * 1234 + 0x20;
    t.stack[walked - 1] = K + 0x100000 * 7 + 8;
    t.stack[walked] = K + 0x100000 * 8 + 8;
    t.stack.back() = K + 0x100000 * 9;
    Dump d = parseGuarded(triageDump(t));
    EXPECT_EQ(d.drivers.size(), 2000u);
    EXPECT_EQ(stackNames(d), (std::vector<std::string>{"d7.sys", "d1234.sys"}));
    EXPECT_EQ(d.causedBy, "d1234.sys");
    EXPECT_EQ(d.causedByAddr, hex64(K + 0x100000 * 1234 + 0x20));
}

// The image a stack value lies in, against the rule read plainly (the first driver in list order whose
// image holds the value): random images that overlap, nest, share a base, touch, or end at the top of the
// address space, and values at and beside their edges.
TEST(Triage, StackValuesFindTheFirstImageInListOrder) {
    std::mt19937_64 rng(0xD0C5u);
    const uint64_t top = 0xFFFFFFFFFFFFFFFFull;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::vector<FakeDriver> images;
        size_t count = 10 + rng() % 40;
        for (size_t j = 0; j < count; ++j) {
            std::string name = j % 7 == 3 ? std::string("hal.dll") : numberedName(j);  // hal.dll: a core module
            uint64_t base = K + (rng() % 64) * 0x1000;
            uint32_t size = static_cast<uint32_t>(1 + rng() % 0x9000);
            if (rng() % 10 == 0) base = top - rng() % 0x20000;  // may reach past the top
            if (rng() % 10 == 0 && !images.empty()) base = images[rng() % images.size()].base;
            if (rng() % 10 == 0 && !images.empty()) {
                const FakeDriver& before = images[rng() % images.size()];
                base = before.base + before.size;  // touching, unless that wraps
                if (base < before.base) base = K;
            }
            images.push_back(image(name, base, size));
        }
        std::vector<uint64_t> stack;
        for (int k = 0; k < 48; ++k) {
            const FakeDriver& at = images[rng() % images.size()];
            switch (rng() % 6) {
                case 0: stack.push_back(at.base); break;
                case 1: stack.push_back(at.base + at.size - 1); break;
                case 2: stack.push_back(at.base + at.size); break;
                case 3: stack.push_back(at.base - 1); break;
                case 4: stack.push_back(K + rng() % 0x50000); break;
                default: stack.push_back(rng()); break;
            }
        }
        // The rule read plainly.
        std::vector<bool> hit(images.size(), false);
        int culprit = -1, core = -1;
        uint64_t culpritValue = 0, coreValue = 0;
        for (uint64_t value : stack) {
            if (value < 0xFFFF000000000000ull) continue;
            for (size_t j = 0; j < images.size(); ++j) {
                if (value < images[j].base || value - images[j].base >= images[j].size) continue;
                hit[j] = true;
                bool isCore = images[j].path == "hal.dll";
                if (isCore && core < 0) core = static_cast<int>(j), coreValue = value;
                if (!isCore && culprit < 0) culprit = static_cast<int>(j), culpritValue = value;
                break;
            }
        }
        if (culprit < 0) culprit = core, culpritValue = coreValue;
        std::vector<std::string> expected;
        for (size_t j = 0; j < images.size(); ++j)
            if (hit[j]) expected.push_back(images[j].path);

        Dump d = parseGuarded(triageDump({images, 144, stack}));
        ASSERT_EQ(d.drivers.size(), images.size());
        EXPECT_EQ(stackNames(d), expected);
        EXPECT_EQ(d.causedBy, culprit < 0 ? "" : images[culprit].path);
        EXPECT_EQ(d.causedByAddr, culprit < 0 ? "" : hex64(culpritValue));
    }
}

// ---- The real dumps ----

TEST(RealDumps, KernelMinidumpsAndTheFullDumpHead) {
    REQUIRE_SAMPLES(kX64, kArm64, kFullHead, kUserTest, kUserCalc, kUserInvalid,
                    "crashdumps/HEADERS.computed.json");
    WindowsFolder w(L"dumps-real");
    w.dir(L"Minidump");
    const std::pair<const char*, const wchar_t*> samples[] = {
        {kX64, L"Minidump\\x64.dmp"},          {kArm64, L"Minidump\\arm64.dmp"},
        {kFullHead, L"Minidump\\head.dmp"},    {kUserTest, L"Minidump\\user-test.dmp"},
        {kUserCalc, L"Minidump\\user-calc.dmp"}, {kUserInvalid, L"Minidump\\user-invalid.dmp"},
    };
    uint64_t time = testtime::utc(2024, 3, 1, 12, 0, 0);
    for (auto [sample, name] : samples) ASSERT_TRUE(w.copy(sample, name, time += 600000000)) << sample;

    Scan scan = dumps::Collect(false);
    EXPECT_TRUE(scan.scanned);
    EXPECT_FALSE(scan.needsAdmin);
    EXPECT_EQ(scan.scanError, "");
    ASSERT_EQ(scan.dumps.size(), 6u);
    for (const Dump& d : scan.dumps) EXPECT_EQ(d.error, "") << d.path;

    const Dump& x64 = *byName(scan, "\\x64.dmp");
    EXPECT_EQ(x64.kind, "kernel-minidump");
    EXPECT_EQ(x64.arch, "x64");
    EXPECT_EQ(x64.sizeBytes, 1444532u);
    EXPECT_EQ(x64.bugCheckCode, "0x1000007E");
    EXPECT_EQ(x64.bugCheckName, "SYSTEM_THREAD_EXCEPTION_NOT_HANDLED_M");
    EXPECT_EQ(x64.osBuild, "15.19041");
    EXPECT_EQ(x64.processors, 16u);
    EXPECT_FALSE(x64.crashTime.empty());
    ASSERT_EQ(x64.drivers.size(), 151u);
    // The culprit, derived from the dump's own bytes: the triage header at 0x2000 puts the stack copy at
    // 0xE390 (8472 bytes) and 151 entries of 144 bytes at 0x10828. The first stack value (at 0xE390) is
    // 0xFFFFF8047BE0F4E1, inside ntoskrnl.exe (base 0xFFFFF8047BA00000, 17063936 bytes): a core hit. The
    // third (at 0xE3A8), 0xFFFFF8048B58334C, lies in amdppm.sys, the first hit outside the kernel; it is also
    // the bug check's second parameter, the address of the faulting instruction. Wdf01000.sys and ACPI.sys
    // are hit further down.
    EXPECT_EQ(x64.causedBy, "amdppm.sys");
    EXPECT_EQ(x64.causedByAddr, "0xFFFFF8048B58334C");
    EXPECT_EQ(stackNames(x64), (std::vector<std::string>{"ntoskrnl.exe", "Wdf01000.sys", "ACPI.sys", "amdppm.sys"}));
    for (const Driver& v : x64.drivers) EXPECT_TRUE(v.description.empty() && v.company.empty() && v.version.empty());

    // The ARM64 dump goes through the same branch; its machine word (0xAA64 at 0x30) names its architecture.
    const Dump& arm = *byName(scan, "\\arm64.dmp");
    EXPECT_EQ(arm.kind, "kernel-minidump");
    EXPECT_EQ(arm.arch, "arm64");
    EXPECT_EQ(arm.bugCheckCode, "0x000001C8");
    EXPECT_EQ(arm.bugCheckName, "MANUALLY_INITIATED_POWER_BUTTON_HOLD");
    ASSERT_EQ(arm.drivers.size(), 245u);
    // Stack copy at 0xCF50 (2912 bytes): its second value, 0xFFFFF803F33442A0 at 0xCF58, lies in ntoskrnl.exe
    // (base 0xFFFFF803F2E00000, 17031168 bytes); no value lies in any other listed image, so the kernel's
    // first hit stands.
    EXPECT_EQ(arm.causedBy, "ntoskrnl.exe");
    EXPECT_EQ(arm.causedByAddr, "0xFFFFF803F33442A0");
    EXPECT_EQ(stackNames(arm), std::vector<std::string>{"ntoskrnl.exe"});

    // The head of a full dump: 16 KiB, so a "kernel-minidump" by its size; a marker word for the bug check
    // that no table row names; dump type 1, so no triage walk.
    const Dump& head = *byName(scan, "\\head.dmp");
    EXPECT_EQ(head.kind, "kernel-minidump");
    EXPECT_EQ(head.bugCheckCode, "0x5454414D");
    EXPECT_EQ(head.bugCheckName, "");
    EXPECT_TRUE(head.drivers.empty());
    EXPECT_EQ(head.causedBy, "");

    for (const char* user : {"\\user-test.dmp", "\\user-calc.dmp", "\\user-invalid.dmp"}) {
        const Dump& d = *byName(scan, user);
        EXPECT_EQ(d.kind, "user-minidump") << user;
        EXPECT_EQ(d.arch, "") << user;
        EXPECT_EQ(d.bugCheckCode, "") << user;
    }

    // Against the independent reading of the same headers.
    std::string reference;
    ASSERT_TRUE(testpaths::readBytes(testpaths::testData("crashdumps/HEADERS.computed.json"), reference));
    JVal headers;
    ASSERT_TRUE(parseJson(reference, headers));
    ASSERT_EQ(headers.items.size(), 3u);
    const std::map<std::string, std::string> files = {{"kernel/triage_x64.dmp", "\\x64.dmp"},
                                                      {"kernel/triage_arm64.dmp", "\\arm64.dmp"},
                                                      {"kernel/imhex-patterns_dmp64.hexpat.bin", "\\head.dmp"}};
    for (const JVal& h : headers.items) {
        SCOPED_TRACE(h.Get("file")->text);
        const Dump& d = *byName(scan, files.at(h.Get("file")->text));
        EXPECT_EQ(d.sizeBytes, static_cast<uint64_t>(h.Get("size")->Number()));
        EXPECT_EQ(d.osBuild, h.Get("major")->text + "." + h.Get("minor")->text);
        EXPECT_EQ(d.processors, static_cast<uint32_t>(h.Get("processors")->Number()));
        EXPECT_EQ(d.bugCheckCode, h.Get("bugcheck")->text);
        ASSERT_EQ(d.params.size(), 4u);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(d.params[i], h.Get("params")->items.at(i).text);
        EXPECT_EQ(d.exceptionCode, h.Get("exception_code")->text);
        EXPECT_EQ(d.crashAddress, h.Get("exception_address")->text);
        const JVal* triage = h.Get("triage");
        if (!triage) continue;
        EXPECT_EQ(d.drivers.size(), static_cast<size_t>(triage->Get("drivers_parsed")->Number()));
        const JVal* first = triage->Get("drivers_first5");
        for (size_t i = 0; i < first->items.size(); ++i) {
            const JVal& v = first->items[i];
            EXPECT_EQ(d.drivers.at(i).path, v.Get("path")->text);
            EXPECT_EQ(d.drivers.at(i).base, v.Get("base")->text);
            EXPECT_EQ(d.drivers.at(i).size, static_cast<uint32_t>(v.Get("size")->Number()));
        }
    }
}

// Runs under TZ=UTC, Asia/Taipei and America/New_York as separate CTest entries.
TEST(LocalTimeTexts, CrashTimesAndLinkDates) {
    REQUIRE_SAMPLES(kX64, kArm64, kFullHead);
    if (!forZone("", "", "")) GTEST_SKIP() << "zone " << zoneName() << " has no expected texts";
    auto parseSample = [](const char* sample) {
        std::vector<uint8_t> bytes = testpaths::readByteVector(testpaths::testData(sample));
        Dump d;
        dumps::ParseHeader(bytes.data(), bytes.size(), bytes.size(), d);
        return d;
    };
    Dump x64 = parseSample(kX64);
    Dump arm = parseSample(kArm64);
    Dump head = parseSample(kFullHead);
    // System times 2021-02-21 01:38:22.99, 2021-09-14 02:51:58.15 and 2024-10-12 12:57:59.71 UTC, cut to seconds.
    EXPECT_EQ(x64.crashTime, forZone("2021-02-21 01:38:22", "2021-02-21 09:38:22", "2021-02-20 20:38:22"));
    EXPECT_EQ(arm.crashTime, forZone("2021-09-14 02:51:58", "2021-09-14 10:51:58", "2021-09-13 22:51:58"));
    EXPECT_EQ(head.crashTime, forZone("2024-10-12 12:57:59", "2024-10-12 20:57:59", "2024-10-12 08:57:59"));
    EXPECT_EQ(dumps::EntryTime(x64), x64.crashTime);

    // Link times: ntoskrnl.exe's (226702310, 1977) is implausible; CLFS.SYS 2012-08-20 09:51:33 UTC;
    // tm.sys 2011-11-24 23:38:59 UTC.
    ASSERT_EQ(x64.drivers.size(), 151u);
    EXPECT_EQ(x64.drivers[0].timestamp, "");
    EXPECT_EQ(x64.drivers[3].name, "CLFS.SYS");
    EXPECT_EQ(x64.drivers[3].timestamp, "2012-08-20");
    EXPECT_EQ(x64.drivers[4].name, "tm.sys");
    EXPECT_EQ(x64.drivers[4].timestamp, forZone("2011-11-24", "2011-11-25", "2011-11-24"));

    // One second after 1990-01-01 00:00:00 UTC.
    FakeDriver edge = image("edge.sys", K);
    edge.linkTime = 631152001;
    Dump synthetic = parseGuarded(triageDump({{edge, image("b.sys", K + 0x100000), image("c.sys", K + 0x200000)}}));
    ASSERT_EQ(synthetic.drivers.size(), 3u);
    EXPECT_EQ(synthetic.drivers[0].timestamp, forZone("1990-01-01", "1990-01-01", "1989-12-31"));
}

// ---- The folder scan ----

namespace {

const Header64 kScanHeader = [] {
    Header64 h;
    h.params = {0x0, 0xFFFFD00012345678, 0xBE000000, 0x800400};
    h.processors = 12;
    h.major = 15;
    h.minor = 19041;
    h.systemTime = testtime::utc(2024, 1, 20, 3, 4, 5) + 5000000;  // half a second past
    h.exceptionCode = 0xC0000005;
    h.exceptionAddress = 0xFFFFF80012345678;
    return h;
}();

Header64 withCode(uint32_t code) {
    Header64 h = kScanHeader;
    h.code = code;
    return h;
}

const char kScanParams[] =
    R"("params":["0x0000000000000000","0xFFFFD00012345678","0x00000000BE000000","0x0000000000800400"])";

}  // namespace

// Runs under each zone (the modification times are local texts); every time lies in January, when the
// three zones keep fixed offsets.
TEST(LocalTimeScan, FixtureFolderGivesTheExactSections) {
    int offset = 0;
    if (!januaryOffsetMinutes(offset)) GTEST_SKIP() << "zone " << zoneName() << " has daylight saving time in January";
    auto jan = [](int day, int hour, int minute) { return testtime::utc(2024, 1, day, hour, minute, 0); };
    auto local = [offset](uint64_t utc) { return q(shiftedText(utc, offset)); };

    WindowsFolder w(L"dumps-scan");
    w.dir(L"Minidump");
    w.file(L"Minidump\\a.b.dmp", withPrefix("MDMP", 200), jan(10, 10, 0));
    w.file(L"Minidump\\empty.dmp", {}, jan(5, 8, 0));
    w.file(L"Minidump\\hdr64.dmp", header64(withCode(0x124), 100), jan(12, 12, 0));
    w.file(L"Minidump\\kernel.dmp", header64(withCode(0x20000), 0x2060), jan(21, 0, 0));
    w.file(L"Minidump\\mdmp60.dmp", withPrefix("MDMP", 60), jan(2, 0, 0));
    w.file(L"Minidump\\short.dmp", withPrefix("PAGEDU64", 60), jan(3, 0, 0));
    w.file(L"Minidump\\x86.dmp", header32(0x7E, {0xC0000005, 0x80001234, 0xF0F0F0F0, 0}, 76), jan(15, 9, 30));
    w.sparse(L"Minidump\\big64m.dmp", header64(withCode(0x9C), 0x2060), 67108864, jan(16, 0, 0));
    w.sparse(L"Minidump\\big64m1.dmp", header64(withCode(0x9C), 0x2060), 67108865, jan(17, 0, 0));
    w.sparse(L"MEMORY.DMP", header64(withCode(0x1A), 0x2060), 30u << 20, jan(18, 0, 0));
    // Not dumps by name or kind.
    w.file(L"Minidump\\UPPER.DMP", withPrefix("MDMP", 200), jan(25, 0, 0));
    w.file(L"Minidump\\x.dmp.bak", withPrefix("MDMP", 200), jan(25, 0, 0));
    w.file(L"Minidump\\nodot", withPrefix("MDMP", 200), jan(25, 0, 0));
    w.dir(L"Minidump\\x.dmp");

    Scan scan = dumps::Collect(false);
    ASSERT_TRUE(scan.scanned);

    auto path = [&w](const wchar_t* relative) { return q(w.pathUtf8(relative)); };
    const std::string x64 = R"("arch":"x64",)";
    const std::string tail = std::string(",") + kScanParams + R"(,"processors":12,"osBuild":"15.19041")";
    // The kernel dump is whole (0x2060 bytes): its time and exception count. The large ones give only their
    // first 8192 bytes, short of the crash time.
    std::string crash = local(kScanHeader.systemTime - 5000000);
    std::string expected =
        R"({"dumps":[)"
        R"({"path":)" + path(L"Minidump\\kernel.dmp") + R"(,"sizeBytes":8288,"modTime":)" + local(jan(21, 0, 0)) +
        R"(,"kind":"kernel-minidump",)" + x64 + R"("bugCheckCode":"0x00020000",)" + kScanParams +
        R"(,"crashTime":)" + crash + R"(,"exceptionCode":"0xC0000005","crashAddress":"0xFFFFF80012345678",)"
        R"("processors":12,"osBuild":"15.19041"},)"
        R"({"path":)" + path(L"MEMORY.DMP") + R"(,"sizeBytes":31457280,"modTime":)" + local(jan(18, 0, 0)) +
        R"(,"kind":"kernel-minidump",)" + x64 + R"("bugCheckCode":"0x0000001A","bugCheckName":"MEMORY_MANAGEMENT")" +
        tail + "},"
        R"({"path":)" + path(L"Minidump\\big64m1.dmp") + R"(,"sizeBytes":67108865,"modTime":)" + local(jan(17, 0, 0)) +
        R"(,"kind":"full-dump",)" + x64 + R"("bugCheckCode":"0x0000009C","bugCheckName":"MACHINE_CHECK_EXCEPTION")" +
        tail + "},"
        R"({"path":)" + path(L"Minidump\\big64m.dmp") + R"(,"sizeBytes":67108864,"modTime":)" + local(jan(16, 0, 0)) +
        R"(,"kind":"kernel-minidump",)" + x64 + R"("bugCheckCode":"0x0000009C","bugCheckName":"MACHINE_CHECK_EXCEPTION")" +
        tail + "},"
        R"({"path":)" + path(L"Minidump\\x86.dmp") + R"(,"sizeBytes":76,"modTime":)" + local(jan(15, 9, 30)) +
        R"(,"kind":"kernel-minidump","arch":"x86","bugCheckCode":"0x0000007E",)"
        R"("bugCheckName":"SYSTEM_THREAD_EXCEPTION_NOT_HANDLED","params":["0xC0000005","0x80001234","0xF0F0F0F0","0x00000000"]},)"
        R"({"path":)" + path(L"Minidump\\hdr64.dmp") + R"(,"sizeBytes":100,"modTime":)" + local(jan(12, 12, 0)) +
        R"(,"kind":"kernel-minidump",)" + x64 + R"("bugCheckCode":"0x00000124","bugCheckName":"WHEA_UNCORRECTABLE_ERROR")" +
        tail + "},"
        R"({"path":)" + path(L"Minidump\\a.b.dmp") + R"(,"sizeBytes":200,"modTime":)" + local(jan(10, 10, 0)) +
        R"(,"kind":"user-minidump"},)"
        R"({"path":)" + path(L"Minidump\\empty.dmp") + R"(,"sizeBytes":0,"modTime":)" + local(jan(5, 8, 0)) +
        R"(,"kind":"unknown","error":"讀取檔頭失敗: EOF"},)"
        R"({"path":)" + path(L"Minidump\\short.dmp") + R"(,"sizeBytes":60,"modTime":)" + local(jan(3, 0, 0)) +
        R"(,"kind":"unknown"},)"
        R"({"path":)" + path(L"Minidump\\mdmp60.dmp") + R"(,"sizeBytes":60,"modTime":)" + local(jan(2, 0, 0)) +
        R"(,"kind":"user-minidump"})"
        R"(],"needsAdmin":false})";
    EXPECT_EQ(dumpsJson(scan), pretty(expected));

    std::string bugchecks =
        R"([{"time":)" + crash + R"(,"code":"0x00020000",)" + kScanParams + R"(,"dump_ref":"dumps/kernel.dmp"},)"
        R"({"time":)" + local(jan(18, 0, 0)) + R"(,"code":"0x0000001A","name":"MEMORY_MANAGEMENT",)" + kScanParams +
        R"(,"dump_ref":"dumps/MEMORY.DMP"},)"
        R"({"time":)" + local(jan(17, 0, 0)) + R"(,"code":"0x0000009C","name":"MACHINE_CHECK_EXCEPTION",)" +
        kScanParams + R"(,"dump_ref":"dumps/big64m1.dmp"},)"
        R"({"time":)" + local(jan(16, 0, 0)) + R"(,"code":"0x0000009C","name":"MACHINE_CHECK_EXCEPTION",)" +
        kScanParams + R"(,"dump_ref":"dumps/big64m.dmp"},)"
        R"({"time":)" + local(jan(15, 9, 30)) + R"(,"code":"0x0000007E","name":"SYSTEM_THREAD_EXCEPTION_NOT_HANDLED",)"
        R"("params":["0xC0000005","0x80001234","0xF0F0F0F0","0x00000000"],"dump_ref":"dumps/x86.dmp"},)"
        R"({"time":)" + local(jan(12, 12, 0)) + R"(,"code":"0x00000124","name":"WHEA_UNCORRECTABLE_ERROR",)" +
        kScanParams + R"(,"dump_ref":"dumps/hdr64.dmp"}])";
    EXPECT_EQ(bugchecksJson(scan), pretty(bugchecks));
}

TEST(LocalTimeScan, EqualTimesKeepTheExchangePassOrder) {
    WindowsFolder w(L"dumps-order");
    w.dir(L"Minidump");
    uint64_t earlier = testtime::utc(2024, 1, 10, 0, 0, 0), later = testtime::utc(2024, 1, 11, 0, 0, 0);
    // Half a second later than b and MEMORY.DMP, within the same second: equal by whole seconds.
    w.file(L"Minidump\\a.dmp", withPrefix("MDMP", 200), earlier + 5000000);
    w.file(L"Minidump\\b.dmp", withPrefix("MDMP", 200), earlier);
    w.file(L"Minidump\\c.dmp", withPrefix("MDMP", 200), later);
    w.file(L"MEMORY.DMP", withPrefix("MDMP", 200), earlier);
    Scan scan = dumps::Collect(false);
    std::vector<std::string> order;
    for (const Dump& d : scan.dumps) order.push_back(d.path.substr(w.rootUtf8().size() + 1));
    // The pass moves c to the front by exchanging it with a, which then lands behind b; a stable sort
    // would keep a before b.
    EXPECT_EQ(order, (std::vector<std::string>{"Minidump\\c.dmp", "Minidump\\b.dmp", "Minidump\\a.dmp", "MEMORY.DMP"}));
    ASSERT_EQ(scan.dumps.size(), 4u);
    EXPECT_EQ(scan.dumps[1].modTime, scan.dumps[2].modTime);
    EXPECT_GT(scan.dumps[0].modTime, scan.dumps[1].modTime);
}

// Runs under each zone. Daylight saving time ends in New York at 06:00 UTC on 2024-11-03: a file written at
// 05:30 UTC reads 01:30 there, one written 40 minutes later reads 01:10, yet the later one is newer.
TEST(LocalTimeScan, NewestFirstAcrossTheFallBackHour) {
    WindowsFolder w(L"dumps-fallback");
    w.dir(L"Minidump");
    w.file(L"Minidump\\first.dmp", withPrefix("MDMP", 200), testtime::utc(2024, 11, 3, 5, 30, 0));
    w.file(L"Minidump\\second.dmp", withPrefix("MDMP", 200), testtime::utc(2024, 11, 3, 6, 10, 0));
    Scan scan = dumps::Collect(false);
    ASSERT_EQ(scan.dumps.size(), 2u);
    EXPECT_EQ(scan.dumps[0].path, w.pathUtf8(L"Minidump\\second.dmp"));
    EXPECT_EQ(scan.dumps[1].path, w.pathUtf8(L"Minidump\\first.dmp"));
    if (zoneName() == "America/New_York") {
        EXPECT_EQ(scan.dumps[0].modTime, "2024-11-03 01:10:00");
        EXPECT_EQ(scan.dumps[1].modTime, "2024-11-03 01:30:00");
    }
}

namespace {

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A listing that fails to start with the given error.
dumps::Lister failing(uint32_t error) {
    return [error](const std::wstring&, std::vector<dumps::ListedFile>&) { return error; };
}

}  // namespace

TEST(Scan, ListingFailures) {
    struct Case {
        const char* what;
        uint32_t error;
        bool withMemoryDump;
        bool needsAdmin;
        bool scanError;
        const char* bugchecks;  // null: an array with the MEMORY.DMP entry
    };
    const Case cases[] = {
        {"no Minidump folder", ERROR_PATH_NOT_FOUND, false, false, false, "[]"},
        {"no Minidump folder, file error", ERROR_FILE_NOT_FOUND, false, false, false, "[]"},
        {"refused", ERROR_ACCESS_DENIED, false, true, false, "null"},
        {"refused, with MEMORY.DMP", ERROR_ACCESS_DENIED, true, true, false, nullptr},
        {"other failure", ERROR_NOT_READY, false, false, true, "null"},
        {"other failure, with MEMORY.DMP", ERROR_NOT_READY, true, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowsFolder w(L"dumps-list");
        w.dir(L"Minidump");
        w.file(L"Minidump\\never.dmp", withPrefix("MDMP", 200));
        if (c.withMemoryDump) w.file(L"MEMORY.DMP", header64(withCode(0x1A), 100));
        Scan scan = dumps::CollectWith(false, failing(c.error));
        EXPECT_TRUE(scan.scanned);
        EXPECT_EQ(scan.needsAdmin, c.needsAdmin);
        if (c.scanError) {
            EXPECT_TRUE(startsWith(scan.scanError, "open " + w.pathUtf8(L"Minidump") + ": ")) << scan.scanError;
            EXPECT_GT(scan.scanError.size(), ("open " + w.pathUtf8(L"Minidump") + ": ").size());
        } else {
            EXPECT_EQ(scan.scanError, "");
        }
        ASSERT_EQ(scan.dumps.size(), c.withMemoryDump ? 1u : 0u);
        if (c.bugchecks) {
            EXPECT_EQ(bugchecksJson(scan), c.bugchecks);
        } else {
            JVal array;
            ASSERT_TRUE(parseJson(bugchecksJson(scan), array));
            ASSERT_EQ(array.type, 4);
            ASSERT_EQ(array.items.size(), 1u);
            EXPECT_EQ(array.items[0].Get("dump_ref")->text, "dumps/MEMORY.DMP");
        }
        std::string section = dumpsJson(scan);
        JVal root;
        ASSERT_TRUE(parseJson(section, root));
        EXPECT_EQ(root.Get("needsAdmin")->b, c.needsAdmin);
        EXPECT_EQ(root.Get("scanError") != nullptr, c.scanError);
    }

    // A scan that never finished writes null whatever it holds.
    Scan unfinished;
    unfinished.dumps.push_back(Dump{});
    EXPECT_EQ(bugchecksJson(unfinished), "null");

    // An empty Windows folder.
    WindowsFolder w(L"dumps-empty");
    Scan empty = dumps::Collect(false);
    EXPECT_TRUE(empty.scanned);
    EXPECT_TRUE(empty.dumps.empty());
    EXPECT_EQ(bugchecksJson(empty), "[]");
    EXPECT_EQ(dumpsJson(empty), pretty(R"({"dumps":[],"needsAdmin":false})"));
}

TEST(Scan, UnreadableFilesKeepTheirRecords) {
    WindowsFolder w(L"dumps-errors");
    w.file(L"Minidump", withPrefix("MDMP", 200));  // a file where the folder should be
    w.dir(L"MEMORY.DMP");
    Scan scan = dumps::Collect(false);
    std::string folder = "open " + w.pathUtf8(L"Minidump") + ": ";
    EXPECT_TRUE(startsWith(scan.scanError, folder)) << scan.scanError;
    EXPECT_GT(scan.scanError.size(), folder.size());
    EXPECT_FALSE(scan.needsAdmin);
    ASSERT_EQ(scan.dumps.size(), 1u);
    const Dump& memory = scan.dumps[0];
    EXPECT_EQ(memory.path, w.pathUtf8(L"MEMORY.DMP"));
    EXPECT_EQ(memory.kind, "unknown");
    EXPECT_NE(memory.error, "");  // a folder cannot be opened as a file

    // A dump held open by another writer that shares nothing.
    WindowsFolder held(L"dumps-held");
    held.dir(L"Minidump");
    held.file(L"Minidump\\held.dmp", withPrefix("MDMP", 200));
    held.file(L"Minidump\\next.dmp", withPrefix("MDMP", 200));
    HANDLE lock = CreateFileW(held.path(L"Minidump\\held.dmp").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    Scan locked = dumps::Collect(false);
    CloseHandle(lock);
    ASSERT_EQ(locked.dumps.size(), 2u);
    const Dump* d = byName(locked, "\\held.dmp");
    ASSERT_TRUE(d);
    std::string prefix = "open " + held.pathUtf8(L"Minidump\\held.dmp") + ": ";
    EXPECT_TRUE(startsWith(d->error, prefix)) << d->error;
    EXPECT_GT(d->error.size(), prefix.size());
    EXPECT_EQ(d->kind, "unknown");
    EXPECT_EQ(d->sizeBytes, 200u);
    EXPECT_EQ(byName(locked, "\\next.dmp")->kind, "user-minidump");
}

TEST(Scan, ShortReadsAgainstTheListedSize) {
    struct Case {
        size_t actual;
        uint64_t listed;
        const char* error;
        const char* kind;
    };
    const Case cases[] = {
        {50, 500, "讀取檔頭失敗: unexpected EOF", "unknown"},
        {127, 130, "讀取檔頭失敗: unexpected EOF", "unknown"},
        {0, 10, "讀取檔頭失敗: EOF", "unknown"},
        {128, 200, "", "user-minidump"},      // 128 bytes are enough to parse
        {9000, 20u << 20, "", "user-minidump"},  // only the first 8192 are wanted
        {300, 100, "", "user-minidump"},      // only the listed 100 are read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.actual);
        WindowsFolder w(L"dumps-short");
        w.dir(L"Minidump");
        w.file(L"Minidump\\f.dmp", withPrefix("MDMP", c.actual));
        uint64_t listed = c.listed;
        Scan scan = dumps::CollectWith(false, [listed](const std::wstring&, std::vector<dumps::ListedFile>& out) {
            dumps::ListedFile f;
            f.name = L"f.dmp";
            f.size = listed;
            out.push_back(f);
            return 0u;
        });
        ASSERT_EQ(scan.dumps.size(), 1u);
        EXPECT_EQ(scan.dumps[0].error, c.error);
        EXPECT_EQ(scan.dumps[0].kind, c.kind);
        EXPECT_EQ(scan.dumps[0].sizeBytes, c.listed);
    }
}

TEST(Scan, WindowsFolderAndFileNames) {
    WindowsFolder w(L"dumps-names");
    w.dir(L"Minidump");
    w.file(L"Minidump\\a.dmp", withPrefix("MDMP", 200), testtime::utc(2024, 1, 1, 0, 0, 0));
    w.file(L"Minidump\\B.dmp", withPrefix("MDMP", 200), testtime::utc(2024, 1, 1, 0, 0, 0));
    w.file(L"Minidump\\.dmp", withPrefix("MDMP", 200), testtime::utc(2024, 1, 1, 0, 0, 0));
    w.file(L"Minidump\\\u4e2d.dmp", withPrefix("MDMP", 200), testtime::utc(2024, 1, 1, 0, 0, 0));
    // Trailing separators of SystemRoot go.
    SetEnvironmentVariableW(L"SystemRoot", (w.root() + L"\\/\\").c_str());
    Scan scan = dumps::Collect(false);
    std::vector<std::string> paths;
    for (const Dump& d : scan.dumps) paths.push_back(d.path);
    // Equal times keep the bytewise order of the UTF-8 names: capitals before small letters.
    std::string m = w.pathUtf8(L"Minidump") + "\\";
    EXPECT_EQ(paths, (std::vector<std::string>{m + ".dmp", m + "B.dmp", m + "a.dmp", m + "\xE4\xB8\xAD.dmp"}));
    JsonWriter json;
    dumps::WriteBugchecks(json, scan);
    EXPECT_EQ(json.text, "[]");
}

TEST(Scan, ErrorTextsFollowTheLanguage) {
    WindowsFolder w(L"dumps-lang");
    w.dir(L"Minidump");
    w.file(L"Minidump\\empty.dmp", {});
    const std::pair<int, const char*> languages[] = {
        {1, "Failed to read the header: EOF"},
        {2, "ヘッダーの読み取りに失敗しました：EOF"},
        {0, "讀取檔頭失敗: EOF"},
    };
    for (auto [language, text] : languages) {
        setLanguage(language, false);
        Scan scan = dumps::Collect(false);
        ASSERT_EQ(scan.dumps.size(), 1u);
        EXPECT_EQ(scan.dumps[0].error, text);
    }
    setLanguage(0, false);
}

// ---- Driver paths ----

TEST(DriverPaths, NormalizeResolvesDotsWithinTheRoot) {
    struct Case {
        std::vector<std::string> segments;
        const char* out;
    };
    const Case cases[] = {
        {{"C:\\Windows", "..\\..\\x"}, "C:\\x"},
        {{"a", "..", ".."}, ".."},
        {{}, "."},
        {{"", ""}, "."},
        {{"a", ".."}, "."},
        {{"C:\\Windows", "System32", "drivers", "x.sys"}, "C:\\Windows\\System32\\drivers\\x.sys"},
        {{"C:\\Windows\\", "\\System32\\.\\drivers\\\\x.sys"}, "C:\\Windows\\System32\\drivers\\x.sys"},
        {{"C:/Windows", "a/./b/../c"}, "C:\\Windows\\a\\c"},
        {{"C:", "x"}, "C:\\x"},
        {{"C:x\\..\\.."}, "C:.."},
        {{"C:"}, "C:"},
        {{"/a/b/../c"}, "\\a\\c"},
        {{"\\..\\..\\a"}, "\\a"},
        {{"..", "a"}, "..\\a"},
        {{"a/b", "../../.."}, ".."},
        {{"..", ".."}, "..\\.."},
    };
    for (const Case& c : cases) EXPECT_EQ(dumps::NormalizePath(c.segments), c.out) << joinWith(c.segments, " | ");
}

TEST(DriverPaths, ResolveOnlyLocalFilesThatExist) {
    WindowsFolder w(L"dumps-resolve");
    w.driverFolder();
    w.dir(L"other");
    w.file(L"System32\\drivers\\x.sys", {1});
    w.file(L"System32\\drivers\\z.sys", {1});
    w.file(L"other\\y.sys", {1});
    const std::string W = w.rootUtf8();
    struct Case {
        std::string image;
        std::string resolved;
    };
    const Case cases[] = {
        {"\\SystemRoot\\System32\\drivers\\x.sys", W + "\\System32\\drivers\\x.sys"},
        {"\\SYSTEMROOT\\system32\\DRIVERS\\x.sys", W + "\\system32\\DRIVERS\\x.sys"},
        {"\\SystemRoot\\System32\\drivers\\..\\drivers\\.\\x.sys", W + "\\System32\\drivers\\x.sys"},
        {"\\SystemRoot\\..\\..\\..\\other\\y.sys", ""},  // ".." stops at the drive root
        {"\\??\\" + W + "\\other\\y.sys", W + "\\other\\y.sys"},
        {"z.sys", W + "\\System32\\drivers\\z.sys"},
        {"\\Device\\HarddiskVolume9\\somewhere\\z.sys", W + "\\System32\\drivers\\z.sys"},
        {"/unix/style/z.sys", W + "\\System32\\drivers\\z.sys"},
        {W + "\\other\\y.sys", W + "\\other\\y.sys"},
        {W + "/other/y.sys", W + "/other/y.sys"},
        {"\\SystemRoot\\System32\\drivers\\missing.sys", ""},
        {"", ""},
        {"\\SystemRoot\\System32\\drivers\\", ""},  // a folder is no driver file
        // A control character anywhere: an embedded NUL would cut the name short at the file system.
        {std::string("\\SystemRoot\\System32\\drivers\\x.sys\0.txt", 40), ""},
        {"\\SystemRoot\\System32\\drivers\\x.sys\t", ""},
        {"\\SystemRoot\\System32\\drivers\\x\x1F.sys", ""},
        {"z.sys\n", ""},
        // Shares and device paths, though the named file exists.
        {"\\??\\\\\\?\\" + W + "\\other\\y.sys", ""},
        {"\\\\?\\" + W + "\\other\\y.sys", ""},
        {"\\\\.\\" + W + "\\other\\y.sys", ""},
        {"//?/" + W + "/other/y.sys", ""},
        {"\\/?\\" + W + "\\other\\y.sys", ""},
        {"\\??\\\\\\server\\share\\c:\\y.sys", ""},
        {"\\??\\//server/share/y.sys", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(dumps::ResolveDriverPath(c.image), c.resolved) << c.image;
}

// ---- Driver versions through the powershell.exe stand-in ----

namespace {

// The stand-in's rules folder of this process, named to it through the environment children inherit.
class StandIn {
public:
    StandIn() {
        folder_ = testpaths::scratchDir(L"dumps-ps");
        removeTree(folder_);
        CreateDirectoryW(folder_.c_str(), nullptr);
        SetEnvironmentVariableW(L"ROZARUZE_PS_STANDIN", folder_.c_str());
    }
    ~StandIn() {
        SetEnvironmentVariableW(L"ROZARUZE_PS_STANDIN", nullptr);
        removeTree(folder_);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    void rule(const std::string& text) const { write("a.rule", text); }
    // The canned answer, as the driver-version script's rule.
    void answer(const std::string& json, const std::string& extra = "") const {
        write("answer.json", json);
        rule("contains=$out=@{}\nstdout-file=answer.json\n" + extra);
    }
    void write(const std::string& name, const std::string& bytes) const {
        ASSERT_TRUE(testpaths::writeBytes(folder_ + L"\\" + fromUtf8(name), bytes));
    }
    std::vector<std::string> captures() const {
        std::vector<std::string> out;
        for (int n = 1;; ++n) {
            std::string text;
            if (!testpaths::readBytes(folder_ + L"\\capture-" + std::to_wstring(n) + L".txt", text)) break;
            out.push_back(text);
        }
        return out;
    }
    std::string commandLine(int n) const { return testpaths::readAll(folder_ + L"\\capture-" + std::to_wstring(n) + L".cmdline"); }

private:
    std::wstring folder_;
};

Driver stackDriver(const std::string& path, bool inStack = true) {
    Driver d;
    d.path = path;
    d.name = path.substr(path.find_last_of("\\/") + 1);
    d.inStack = inStack;
    return d;
}

// A scan of dumps that hold just these drivers.
Scan scanOf(std::vector<std::vector<Driver>> driversPerDump) {
    Scan scan;
    for (auto& drivers : driversPerDump) {
        scan.dumps.emplace_back();
        scan.dumps.back().drivers = std::move(drivers);
    }
    return scan;
}

// One line of the script for a path whose quotes are already doubled.
std::string versionLine(const std::string& quoted) {
    return "$fi=Get-Item -LiteralPath '" + quoted + "' -ErrorAction SilentlyContinue; if($fi){$v=$fi.VersionInfo; $out['" +
           quoted + "']=@{d=$v.FileDescription;c=$v.CompanyName;v=$v.FileVersion}}\n";
}

const char kScriptEnd[] = "$out | ConvertTo-Json -Compress";

struct Texts {
    std::string description, company, version;
    bool operator==(const Texts&) const = default;
};
Texts textsOf(const Driver& d) { return {d.description, d.company, d.version}; }
// An answer that gives each path its place in `paths` as its version.
std::string numberedAnswer(const std::vector<std::string>& paths) {
    std::string answer = "{";
    for (size_t i = 0; i < paths.size(); ++i) answer += (i ? "," : "") + q(paths[i]) + R"(:{"v":")" + std::to_string(i) + "\"}";
    return answer + "}";
}

// How many of `paths`, taken in order, the one script asked for, checking that it asked for those alone
// and that its command line had no room for the next.
size_t askedFully(const StandIn& standIn, const std::vector<std::string>& paths) {
    auto texts = standIn.captures();
    EXPECT_EQ(texts.size(), 1u);
    if (texts.empty()) return 0;
    size_t asked = 0;
    std::string expected = std::string(kPrologue) + "$out=@{}\n";
    while (asked < paths.size() &&
           texts[0].compare(expected.size(), versionLine(paths[asked]).size(), versionLine(paths[asked])) == 0)
        expected += versionLine(paths[asked++]);
    EXPECT_EQ(texts[0], expected + kScriptEnd);
    EXPECT_LT(asked, paths.size());
    if (asked == paths.size()) return asked;
    // The line the child received fits with its NUL; one more path would not have.
    size_t length = fromUtf8(standIn.commandLine(1)).size();
    EXPECT_LE(length + 1, ps::kCommandLineLimit);
    EXPECT_GT(length + 1 + versionLine(paths[asked]).size(), ps::kCommandLineLimit);
    return asked;
}

bool noTexts(const Scan& scan) {
    for (const Dump& dump : scan.dumps)
        for (const Driver& d : dump.drivers)
            if (!d.description.empty() || !d.company.empty() || !d.version.empty()) return false;
    return true;
}

}  // namespace

TEST(DriverVersions, OneScriptForTheStackDriversAndTheirAnswer) {
    WindowsFolder w(L"dumps-versions");
    StandIn standIn;
    w.driverFolder();
    w.dir(L"other");
    for (const wchar_t* name : {L"System32\\drivers\\a'b.sys", L"System32\\drivers\\q\u2019x.sys",
                                L"System32\\drivers\\notin.sys", L"System32\\drivers\\plain.sys",
                                L"System32\\drivers\\CASE.sys", L"other\\f.sys"})
        w.file(name, {1});
    const std::string W = w.rootUtf8();

    Scan scan = scanOf({{stackDriver("\\SystemRoot\\System32\\drivers\\a'b.sys"),
                         stackDriver("\\SystemRoot\\System32\\drivers\\q\xE2\x80\x99x.sys"),
                         stackDriver("\\SystemRoot\\System32\\drivers\\notin.sys", false),
                         stackDriver("\\SystemRoot\\System32\\drivers\\missing.sys"),
                         stackDriver("plain.sys")},
                        {stackDriver("\\SystemRoot\\System32\\drivers\\a'b.sys"),
                         stackDriver("\\??\\" + W + "\\other\\f.sys"),
                         stackDriver("\\SystemRoot\\system32\\drivers\\CASE.sys"),
                         stackDriver("\\SystemRoot\\System32\\drivers\\case.sys")}});

    const std::string a = W + "\\System32\\drivers\\a'b.sys";
    const std::string b = W + "\\System32\\drivers\\q\xE2\x80\x99x.sys";
    const std::string plain = W + "\\System32\\drivers\\plain.sys";
    const std::string f = W + "\\other\\f.sys";
    const std::string caseLower = W + "\\system32\\drivers\\CASE.sys";
    const std::string caseUpper = W + "\\System32\\drivers\\case.sys";
    // As PowerShell answers: its hashtable ignores case, so of the two CASE.sys paths the first name stays.
    // Texts are trimmed of Unicode white space; the member names d, c and v ignore case; a null record or
    // member leaves texts empty; a later member of the same name wins.
    standIn.answer("{" + q(a) + R"(:{"D":"\u00a0 Alpha driver\u3000","C":"Maker\t","v":" 1.0 ","x":5},)" +
                   q(b) + R"(:{"d":null,"c":"Q Corp","v":"2.0"},)" +
                   q(plain) + ":null," +
                   q(f) + R"(:{"d":"old"},)" +
                   q(f) + R"(:{"d":"F new","c":"","v":"3"},)" +
                   q(caseLower) + R"(:{"d":"Case driver","c":"K","v":"4"},)" +
                   q(W + "\\System32\\drivers\\notin.sys") + R"(:{"d":"not on a stack"}})");

    dumps::AddDriverVersions(scan);

    auto texts = standIn.captures();
    ASSERT_EQ(texts.size(), 1u);
    const std::string firstLine =
        "$fi=Get-Item -LiteralPath '" + W + "\\System32\\drivers\\a''b.sys' -ErrorAction SilentlyContinue; " +
        "if($fi){$v=$fi.VersionInfo; $out['" + W +
        "\\System32\\drivers\\a''b.sys']=@{d=$v.FileDescription;c=$v.CompanyName;v=$v.FileVersion}}\n";
    EXPECT_EQ(texts[0], std::string(kPrologue) + "$out=@{}\n" + firstLine +
                            versionLine(W + "\\System32\\drivers\\q\xE2\x80\x99\xE2\x80\x99x.sys") + versionLine(plain) +
                            versionLine(f) + versionLine(caseLower) + versionLine(caseUpper) + kScriptEnd);

    const Texts none;
    EXPECT_EQ(textsOf(scan.dumps[0].drivers[0]), (Texts{"Alpha driver", "Maker", "1.0"}));
    EXPECT_EQ(textsOf(scan.dumps[1].drivers[0]), (Texts{"Alpha driver", "Maker", "1.0"}));
    EXPECT_EQ(textsOf(scan.dumps[0].drivers[1]), (Texts{"", "Q Corp", "2.0"}));
    EXPECT_EQ(textsOf(scan.dumps[0].drivers[2]), none);
    EXPECT_EQ(textsOf(scan.dumps[0].drivers[3]), none);
    EXPECT_EQ(textsOf(scan.dumps[0].drivers[4]), none);
    EXPECT_EQ(textsOf(scan.dumps[1].drivers[1]), (Texts{"F new", "", "3"}));
    EXPECT_EQ(textsOf(scan.dumps[1].drivers[2]), (Texts{"Case driver", "K", "4"}));
    EXPECT_EQ(textsOf(scan.dumps[1].drivers[3]), (Texts{"Case driver", "K", "4"}));

    // The exact name wins over one equal but for case.
    for (Dump& d : scan.dumps)
        for (Driver& v : d.drivers) v.description = v.company = v.version = "";
    standIn.answer("{" + q(caseLower) + R"(:{"d":"lower"},)" + q(caseUpper) + R"(:{"d":"upper"}})");
    dumps::AddDriverVersions(scan);
    EXPECT_EQ(scan.dumps[1].drivers[2].description, "lower");
    EXPECT_EQ(scan.dumps[1].drivers[3].description, "upper");
}

TEST(DriverVersions, AnAnswerOfTheWrongShapeGivesNoTexts) {
    WindowsFolder w(L"dumps-badanswer");
    StandIn standIn;
    w.driverFolder();
    w.file(L"System32\\drivers\\a.sys", {1});
    w.file(L"System32\\drivers\\b.sys", {1});
    const std::string a = q(w.rootUtf8() + "\\System32\\drivers\\a.sys");
    const std::string good = q(w.rootUtf8() + "\\System32\\drivers\\b.sys") + R"(:{"d":"fine"})";
    struct Case {
        const char* what;
        std::string answer;
        std::string rule;  // instead of the canned answer
    };
    const Case cases[] = {
        {"a number for a record", "{" + good + "," + a + ":5}", ""},
        {"a string for a record", "{" + good + "," + a + ":\"x\"}", ""},
        {"an array for a record", "{" + good + "," + a + ":[]}", ""},
        {"a number for a text", "{" + good + "," + a + R"(:{"d":5}})", ""},
        {"a bool for a text", "{" + good + "," + a + R"(:{"C":true}})", ""},
        {"an object for a text", "{" + good + "," + a + R"(:{"v":{}}})", ""},
        {"an array as the root", "[{" + good + "}]", ""},
        {"a string as the root", "\"x\"", ""},
        {"not JSON", "{" + good + ",", ""},
        {"a failed run", "", "contains=$out=@{}\nexit=1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rule.empty()) standIn.answer(c.answer);
        else standIn.rule(c.rule);
        Scan scan = scanOf({{stackDriver("\\SystemRoot\\System32\\drivers\\a.sys"),
                             stackDriver("\\SystemRoot\\System32\\drivers\\b.sys")}});
        dumps::AddDriverVersions(scan);
        EXPECT_TRUE(noTexts(scan));
    }
    EXPECT_EQ(standIn.captures().size(), std::size(cases));
}

TEST(DriverVersions, UnsafeOrMissingPathsAreNeverAskedFor) {
    WindowsFolder w(L"dumps-unsafe");
    StandIn standIn;
    w.driverFolder();
    w.file(L"System32\\drivers\\x.sys", {1});
    standIn.rule("echo=1\n");
    const std::string W = w.rootUtf8();
    Scan scan = scanOf({{stackDriver(std::string("\\SystemRoot\\System32\\drivers\\x.sys\0.txt", 40)),
                         stackDriver("\\SystemRoot\\System32\\drivers\\x.sys\r"),
                         stackDriver("\\\\?\\" + W + "\\System32\\drivers\\x.sys"),
                         stackDriver("\\??\\\\\\server\\share\\x.sys"),
                         stackDriver("\\SystemRoot\\System32\\drivers\\missing.sys"),
                         stackDriver("\\SystemRoot\\System32\\drivers\\x.sys", false)}});
    dumps::AddDriverVersions(scan);
    EXPECT_TRUE(standIn.captures().empty());
    EXPECT_TRUE(noTexts(scan));
}

TEST(DriverVersions, ARunPastItsLimitGivesNoTexts) {
    WindowsFolder w(L"dumps-slow");
    StandIn standIn;
    w.driverFolder();
    w.file(L"System32\\drivers\\a.sys", {1});
    // The stand-in would answer after ten minutes; the run ends at its 20 s limit (the runner promises
    // the limit plus 17 s at most), well before that.
    standIn.answer("{" + q(w.rootUtf8() + "\\System32\\drivers\\a.sys") + R"(:{"d":"late"}})", "sleep-ms=600000\n");
    Scan scan = scanOf({{stackDriver("\\SystemRoot\\System32\\drivers\\a.sys")}});
    auto start = std::chrono::steady_clock::now();
    dumps::AddDriverVersions(scan);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 19.5);
    EXPECT_LT(seconds, 60.0);
    EXPECT_EQ(standIn.captures().size(), 1u);
    EXPECT_TRUE(noTexts(scan));
}

TEST(DriverVersions, TheScriptStaysWithinOneCommandLine) {
    WindowsFolder w(L"dumps-cmdline");
    StandIn standIn;
    w.driverFolder();
    const std::string W = w.rootUtf8();
    const size_t total = 70;
    Scan scan;
    scan.dumps.resize(1);
    std::vector<std::string> paths;
    for (size_t i = 0; i < total; ++i) {
        std::string name = std::string(170, 'a' + i % 26) + std::to_string(1000 + i) + ".sys";
        w.file(L"System32\\drivers\\" + fromUtf8(name), {1});
        scan.dumps[0].drivers.push_back(stackDriver("\\SystemRoot\\System32\\drivers\\" + name));
        paths.push_back(W + "\\System32\\drivers\\" + name);
    }
    standIn.answer(numberedAnswer(paths));
    dumps::AddDriverVersions(scan);

    size_t asked = askedFully(standIn, paths);
    ASSERT_GT(asked, 10u);
    for (size_t i = 0; i < total; ++i)
        EXPECT_EQ(scan.dumps[0].drivers[i].version, i < asked ? std::to_string(i) : "") << i;
}

// Twenty crafted dumps of 2000 stack drivers each, spelling 300 files six ways (five give the same path
// text): each file is asked for once, in the order first found, the script fills one command line and no
// more, and every driver whose file was asked for gets its answer.
TEST(DriverVersions, CraftedDumpsAskForEachFileOnceWithinOneCommandLine) {
    WindowsFolder w(L"dumps-crafted");
    StandIn standIn;
    w.driverFolder();
    const std::string W = w.rootUtf8();
    const size_t files = 300;
    for (size_t i = 0; i < files; ++i) w.file(L"System32\\drivers\\f" + std::to_wstring(i) + L".sys", {1});

    Scan scan;
    std::vector<std::string> order;                 // distinct path texts, first found first
    std::map<std::string, size_t> index;            // path text -> its place in `order`
    std::vector<std::vector<size_t>> placeOf(20);   // per dump, per driver
    for (size_t d = 0; d < 20; ++d) {
        scan.dumps.emplace_back();
        for (size_t j = 0; j < 2000; ++j) {
            size_t file = (d * 2000 + j) * 7 % files;
            std::string name = "f" + std::to_string(file) + ".sys";
            std::string drivers = W + "\\System32\\drivers\\" + name;
            std::pair<std::string, std::string> spellings[] = {
                {"\\SystemRoot\\System32\\drivers\\" + name, drivers},
                {name, drivers},
                {"\\??\\" + drivers, drivers},
                {"\\SystemRoot\\System32\\drivers\\..\\drivers\\.\\" + name, drivers},
                {"\\Device\\HarddiskVolume3\\Windows\\System32\\drivers\\" + name, drivers},
                {"\\SystemRoot\\system32\\DRIVERS\\" + name, W + "\\system32\\DRIVERS\\" + name},
            };
            const auto& [image, path] = spellings[(d + j) % 6];
            scan.dumps.back().drivers.push_back(stackDriver(image));
            auto known = index.emplace(path, order.size());
            if (known.second) order.push_back(path);
            placeOf[d].push_back(known.first->second);
        }
    }
    ASSERT_EQ(order.size(), 2 * files);
    standIn.answer(numberedAnswer(order));

    dumps::AddDriverVersions(scan);

    size_t asked = askedFully(standIn, order);
    ASSERT_GT(asked, 20u);
    for (size_t d = 0; d < 20; ++d)
        for (size_t j = 0; j < 2000; ++j) {
            size_t place = placeOf[d][j];
            ASSERT_EQ(scan.dumps[d].drivers[j].version, place < asked ? std::to_string(place) : "") << d << " " << j;
        }
}

// A candidate is looked up on disk only while the lines of all candidates looked up so far would fit on
// the command line, so a crafted dump of missing files costs a bounded number of lookups. Behind a few
// missing files the existing one is asked for; behind a command line's worth of them it is not looked up.
TEST(DriverVersions, LookupsEndWhenTheirLinesWouldNoLongerFit) {
    WindowsFolder w(L"dumps-lookups");
    StandIn standIn;
    w.driverFolder();
    w.file(L"System32\\drivers\\x.sys", {1});
    const std::string x = w.rootUtf8() + "\\System32\\drivers\\x.sys";
    standIn.answer("{" + q(x) + R"(:{"v":"1.0"}})");
    for (size_t missing : {10u, 400u}) {
        SCOPED_TRACE(missing);
        std::vector<Driver> drivers;
        for (size_t i = 0; i < missing; ++i)
            drivers.push_back(stackDriver("\\SystemRoot\\System32\\drivers\\missing" + std::to_string(i) + ".sys"));
        drivers.push_back(stackDriver("\\SystemRoot\\System32\\drivers\\x.sys"));
        Scan scan = scanOf({drivers});
        size_t before = standIn.captures().size();
        dumps::AddDriverVersions(scan);
        auto texts = standIn.captures();
        if (missing == 10) {
            ASSERT_EQ(texts.size(), before + 1);
            EXPECT_EQ(texts.back(), std::string(kPrologue) + "$out=@{}\n" + versionLine(x) + kScriptEnd);
            EXPECT_EQ(scan.dumps[0].drivers.back().version, "1.0");
        } else {
            EXPECT_EQ(texts.size(), before);
            EXPECT_TRUE(noTexts(scan));
        }
    }
}

TEST(DriverVersions, CollectAsksForTheRealDumpsStackDrivers) {
    REQUIRE_SAMPLES(kX64, kArm64);
    WindowsFolder w(L"dumps-collect");
    StandIn standIn;
    w.dir(L"Minidump");
    ASSERT_TRUE(w.copy(kX64, L"Minidump\\one.dmp", testtime::utc(2024, 1, 2, 0, 0, 0)));
    ASSERT_TRUE(w.copy(kX64, L"Minidump\\two.dmp", testtime::utc(2024, 1, 3, 0, 0, 0)));
    ASSERT_TRUE(w.copy(kArm64, L"Minidump\\arm.dmp", testtime::utc(2024, 1, 1, 0, 0, 0)));
    w.driverFolder();
    for (const wchar_t* name : {L"System32\\ntoskrnl.exe", L"System32\\drivers\\Wdf01000.sys",
                                L"System32\\drivers\\ACPI.sys", L"System32\\drivers\\amdppm.sys"})
        w.file(name, {1});
    const std::string W = w.rootUtf8();
    // The dump spells the folder "system32" for some drivers and "System32" for others.
    const std::string nt = W + "\\system32\\ntoskrnl.exe", wdf = W + "\\system32\\drivers\\Wdf01000.sys",
                      acpi = W + "\\System32\\drivers\\ACPI.sys", ppm = W + "\\System32\\drivers\\amdppm.sys";
    standIn.answer("{" + q(nt) + R"(:{"d":"NT Kernel & System","c":"Microsoft Corporation","v":"10.0.19041.804"},)" +
                   q(wdf) + R"(:{"d":"Kernel Mode Driver Framework Runtime","c":"Microsoft Corporation","v":"1.31"},)" +
                   q(acpi) + R"(:{"d":"ACPI Driver for NT","c":"Microsoft Corporation","v":"10.0.19041.789"},)" +
                   q(ppm) + R"(:{"d":"Processor Device Driver","c":"Microsoft Corporation","v":"10.0.19041.1"}})");

    Scan scan = dumps::Collect(true);
    ASSERT_TRUE(scan.scanned);
    ASSERT_EQ(scan.dumps.size(), 3u);
    auto texts = standIn.captures();
    ASSERT_EQ(texts.size(), 1u);
    // Newest first: two.dmp, one.dmp, arm.dmp; each distinct file once, in the order found.
    EXPECT_EQ(texts[0], std::string(kPrologue) + "$out=@{}\n" + versionLine(nt) + versionLine(wdf) +
                            versionLine(acpi) + versionLine(ppm) + kScriptEnd);
    for (const Dump& d : scan.dumps) {
        for (const Driver& v : d.drivers) {
            bool asked = v.inStack;
            EXPECT_EQ(v.company.empty(), !asked) << d.path << " " << v.name;
            if (v.name == "amdppm.sys") {
                EXPECT_EQ(textsOf(v), (Texts{"Processor Device Driver", "Microsoft Corporation", "10.0.19041.1"}));
            }
        }
    }
    JVal section;
    ASSERT_TRUE(parseJson(dumpsJson(scan), section));
    const JVal& driver = section.Get("dumps")->items.at(0).Get("drivers")->items.at(0);
    EXPECT_EQ(driver.Get("name")->text, "ntoskrnl.exe");
    EXPECT_EQ(driver.Get("version")->text, "10.0.19041.804");
    std::vector<std::string> keys;
    for (const auto& m : driver.members) keys.push_back(m.name);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "base", "size", "inStack", "description", "company", "version"}));
}

// ---- Hostile bytes ----

// Seeded mutations of the real dumps, each parsed from a buffer whose end touches a page that cannot be
// read: an over-read faults and ends the test process, a loop without bound times it out.
TEST(Mutations, SeededMutationsOfTheRealDumpsParseSafely) {
    REQUIRE_SAMPLES(kX64, kArm64, kFullHead, kUserTest, kUserInvalid);
    std::vector<std::vector<uint8_t>> samples;
    for (const char* sample : {kX64, kArm64, kFullHead, kUserTest, kUserInvalid})
        samples.push_back(testpaths::readByteVector(testpaths::testData(sample)));
    size_t largest = 0;
    for (const auto& s : samples) {
        ASSERT_FALSE(s.empty());
        largest = std::max(largest, s.size());
    }
    GuardedBuffer guard(largest);
    ASSERT_TRUE(guard.ready());
    MEMORY_BASIC_INFORMATION page{};
    const uint8_t* end = guard.place(nullptr, 0);
    ASSERT_TRUE(VirtualQuery(end, &page, sizeof page));
    ASSERT_EQ(page.Protect, static_cast<DWORD>(PAGE_NOACCESS));

    const uint64_t hostileWords[] = {0, 1, 7, 8, 143, 144, 2000, 2001, 0x2000, 0x7FFFFFFF, 0x80000000,
                                     0xFFFFFFF0, 0xFFFFFFF8, 0xFFFFFFFC, 0xFFFFFFFF};
    const size_t triageFields[] = {0x2028, 0x202C, 0x2030, 0x2034, 0x2038, 0x203C, 0xF98};
    std::mt19937_64 rng(0x5EEDD0u);
    std::vector<uint8_t> bytes;
    size_t withDrivers = 0, withCulprit = 0;
    const int rounds = 10000;
    for (int round = 0; round < rounds; ++round) {
        const std::vector<uint8_t>& sample = samples[round % samples.size()];
        bytes = sample;
        // The region worth mutating: header, triage header, entries, stack and pool lie in the first 128 KiB.
        size_t hot = std::min<size_t>(bytes.size(), 0x20000);
        uint32_t listOff = 0, count = 0;
        if (bytes.size() >= 0x2040) {
            std::memcpy(&listOff, bytes.data() + 0x2030, 4);
            std::memcpy(&count, bytes.data() + 0x2034, 4);
        }
        int operations = 1 + static_cast<int>(rng() % 4);
        for (int op = 0; op < operations; ++op) {
            switch (rng() % 5) {
                case 0:  // flipped bytes anywhere in the hot region
                    for (int k = 1 + static_cast<int>(rng() % 16); k > 0; --k) bytes[rng() % hot] ^= static_cast<uint8_t>(1 + rng() % 255);
                    break;
                case 1:  // a hostile word in the triage header or the dump type
                    put32(bytes, triageFields[rng() % std::size(triageFields)],
                          static_cast<uint32_t>(rng() % 3 ? hostileWords[rng() % std::size(hostileWords)]
                                                          : bytes.size() - rng() % 16));
                    break;
                case 2:  // a hostile name offset, base or size in a driver entry
                    if (count > 0 && count <= 2000 && listOff + size_t{count} * 144 <= bytes.size()) {
                        size_t entry = listOff + (rng() % count) * 144;
                        const size_t fields[] = {0, 56, 60, 72, 136};
                        size_t field = fields[rng() % std::size(fields)];
                        put32(bytes, entry + field,
                              static_cast<uint32_t>(rng() % 2 ? hostileWords[rng() % std::size(hostileWords)]
                                                              : bytes.size() - rng() % 8));
                    }
                    break;
                case 3: {  // a hostile count word of a pool text
                    uint32_t entryName = 0;
                    if (count > 0 && count <= 2000 && listOff + size_t{count} * 144 <= bytes.size()) {
                        std::memcpy(&entryName, bytes.data() + listOff + (rng() % count) * 144, 4);
                        if (entryName + size_t{4} <= bytes.size())
                            put32(bytes, entryName, static_cast<uint32_t>(hostileWords[rng() % std::size(hostileWords)]));
                    }
                    break;
                }
                default:  // the triage walk forced on a dump that has none
                    if (bytes.size() >= 0xF9C) put32(bytes, 0xF98, 4);
                    break;
            }
        }
        // Mostly cut somewhere in the hot region, sometimes left whole.
        size_t n = rng() % 4 == 0 ? bytes.size() : static_cast<size_t>(rng() % (hot + 1));
        uint64_t fileSize = rng() % 2 ? n : rng();
        Dump d;
        dumps::ParseHeader(guard.place(bytes.data(), n), n, fileSize, d);

        ASSERT_LE(d.drivers.size(), 2000u) << round;
        ASSERT_TRUE(d.kind == "unknown" || d.kind == "user-minidump" || d.kind == "kernel-minidump" || d.kind == "full-dump")
            << round;
        for (const Driver& v : d.drivers) {
            ASSERT_FALSE(v.path.empty()) << round;
            ASSERT_LE(v.path.size(), 3u * 512) << round;
            ASSERT_GE(v.baseValue, 0xFFFF000000000000ull) << round;
            ASSERT_TRUE(v.size >= 1 && v.size <= 0x10000000) << round;
        }
        if (!d.causedBy.empty()) {
            ++withCulprit;
            ASSERT_TRUE(std::any_of(d.drivers.begin(), d.drivers.end(),
                                    [&](const Driver& v) { return v.inStack && v.name == d.causedBy; }))
                << round;
        }
        if (!d.drivers.empty()) ++withDrivers;
    }
    // The mutations left enough dumps whole to reach the driver walk and the stack walk often.
    EXPECT_GT(withDrivers, rounds / 20u);
    EXPECT_GT(withCulprit, rounds / 40u);
}
