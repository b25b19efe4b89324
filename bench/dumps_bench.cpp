// Benchmark: the crash-dump scan on real and on crafted dumps.
//   1. dumps::Collect(false) over a Minidump folder of 100 copies of a real kernel minidump with triage
//      data, the scan the health dashboard runs at every window start.
//   2. dumps::ParseHeader on the real dump and on a crafted one of 2000 drivers whose stack copy covers
//      16 MiB of kernel addresses between the images (goal: under 50 ms).
//   3. dumps::Collect(true), the export's scan, over 20 crafted 1 MiB dumps of 2000 stack drivers each that
//      spell 300 existing files in 40,000 ways, against the same scan of an empty folder (goal: under 1 s
//      more).
// The sample is the first argument (a Windows path), else triage_x64.dmp under ROZARUZE_TESTDATA (a Linux
// path, read through Z:).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "foundation/text.h"
#include "inventory/dumps.h"

namespace {

bool readFile(const std::wstring& path, std::string& out) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    CloseHandle(f);
    return true;
}

bool writeFile(const std::wstring& path, const std::string& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    bool ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
    return CloseHandle(f) && ok;
}

// Best and mean seconds of `rounds` runs.
struct Timing {
    double best = 1e9, mean = 0;
};
Timing timeOf(int rounds, const std::function<void()>& run) {
    Timing t;
    for (int r = 0; r < rounds; ++r) {
        double start = benchclock::now();
        run();
        double seconds = benchclock::now() - start;
        t.best = std::min(t.best, seconds);
        t.mean += seconds / rounds;
    }
    return t;
}

void put32(std::string& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void put64(std::string& b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); }

constexpr uint64_t kBase = 0xFFFFF80410000000ull;

// A 64-bit kernel minidump with triage data: the drivers' entries (144 bytes each) at 0x2100, the stack
// copy after them, the string pool last; driver i's image lies at kBase + i MiB, 64 KiB long.
std::string craftedDump(const std::vector<std::string>& paths, const std::vector<uint64_t>& stack) {
    const uint32_t listOff = 0x2100, count = static_cast<uint32_t>(paths.size());
    const uint32_t stackOff = listOff + count * 144;
    const uint32_t poolOff = stackOff + static_cast<uint32_t>(stack.size() * 8);
    std::string b(poolOff, '\0');
    std::memcpy(&b[0], "PAGEDU64", 8);
    put32(b, 0x30, 0x8664);
    put32(b, 0x38, 0xD1);
    put32(b, 0xF98, 4);
    for (size_t i = 0; i < stack.size(); ++i) put64(b, stackOff + 8 * i, stack[i]);
    for (uint32_t j = 0; j < count; ++j) {
        std::wstring name = fromUtf8(paths[j]);
        put32(b, listOff + j * 144, static_cast<uint32_t>(b.size()));
        put64(b, listOff + j * 144 + 56, kBase + 0x100000ull * j);
        put32(b, listOff + j * 144 + 72, 0x10000);
        std::string counted(4 + 2 * name.size(), '\0');
        put32(counted, 0, static_cast<uint32_t>(name.size()));
        std::memcpy(&counted[4], name.data(), 2 * name.size());
        b += counted;
    }
    put32(b, 0x2028, stackOff);
    put32(b, 0x202C, static_cast<uint32_t>(stack.size() * 8));
    put32(b, 0x2030, listOff);
    put32(b, 0x2034, count);
    put32(b, 0x2038, poolOff);
    put32(b, 0x203C, static_cast<uint32_t>(b.size()) - poolOff);
    return b;
}

// The file with letters in alternating case from the `variant`-th letter on: a different text of the same
// file to a file system that ignores case.
std::string caseVariant(std::string path, size_t variant) {
    size_t letter = 0;
    for (char& c : path) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) continue;
        if (((variant >> (letter++ % 16)) & 1) != 0) c = static_cast<char>(c ^ 0x20);
    }
    return path;
}

Timing parseTime(const std::string& bytes, int rounds, size_t& drivers, std::string& culprit) {
    return timeOf(rounds, [&] {
        dumps::Dump d;
        dumps::ParseHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), bytes.size(), d);
        drivers = d.drivers.size();
        culprit = d.causedBy;
    });
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring sample;
    if (argc > 1) {
        sample = argv[1];
    } else if (const char* root = std::getenv("ROZARUZE_TESTDATA")) {
        sample = L"Z:" + fromUtf8(std::string(root) + "/crashdumps/kernel/triage_x64.dmp");
        std::replace(sample.begin(), sample.end(), L'/', L'\\');
    }
    std::string bytes;
    if (sample.empty() || !readFile(sample, bytes)) {
        std::fprintf(stderr, "usage: dumps_bench <kernel minidump> (or set ROZARUZE_TESTDATA)\n");
        return 2;
    }

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring root = std::wstring(temp) + L"rzb-dumps-" + std::to_wstring(GetCurrentProcessId());
    std::wstring minidump = root + L"\\Minidump";
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW(minidump.c_str(), nullptr);
    SetEnvironmentVariableW(L"SystemRoot", root.c_str());
    std::vector<std::wstring> written;
    auto write = [&](const std::wstring& path, const std::string& content) {
        if (!writeFile(path, content)) {
            std::fprintf(stderr, "cannot write %ls\n", path.c_str());
            return false;
        }
        written.push_back(path);
        return true;
    };
    auto removeWritten = [&] {
        for (const std::wstring& path : written) DeleteFileW(path.c_str());
        written.clear();
    };

    // 1. The real dump, 100 times.
    const int copies = 100;
    for (int i = 0; i < copies; ++i)
        if (!write(minidump + L"\\copy" + std::to_wstring(i) + L".dmp", bytes)) return 1;
    size_t drivers = 0;
    Timing real = timeOf(10, [&] {
        dumps::Scan scan = dumps::Collect(false);
        drivers = 0;
        for (const auto& d : scan.dumps) drivers += d.drivers.size();
    });
    std::printf("dumps::Collect(false), %d real dumps of %zu bytes (%zu drivers in all): best %.1f ms, mean %.1f ms\n",
                copies, bytes.size(), drivers, real.best * 1000, real.mean * 1000);
    removeWritten();

    // 2. One dump parsed in memory: the real one, and 2000 drivers with a 16 MiB stack that misses them all
    // but for one value at its start.
    std::string culprit;
    Timing one = parseTime(bytes, 20, drivers, culprit);
    std::printf("dumps::ParseHeader, the real dump (%zu drivers, culprit %s): best %.2f ms, mean %.2f ms\n", drivers,
                culprit.c_str(), one.best * 1000, one.mean * 1000);
    std::vector<std::string> names;
    for (int i = 0; i < 2000; ++i) names.push_back("\\SystemRoot\\System32\\drivers\\d" + std::to_string(i) + ".sys");
    std::vector<uint64_t> stack((16u << 20) / 8);
    for (size_t i = 0; i < stack.size(); ++i) stack[i] = kBase + 0x100000ull * (i % 2000) + 0x10000 + 8 * (i % 64);
    stack[1] = kBase + 0x100000ull * 1234 + 0x20;
    std::string crafted = craftedDump(names, stack);
    Timing big = parseTime(crafted, 10, drivers, culprit);
    std::printf("dumps::ParseHeader, crafted: %zu drivers, %zu-byte stack, %zu bytes (culprit %s): best %.2f ms, mean %.2f ms\n",
                drivers, stack.size() * 8, crafted.size(), culprit.c_str(), big.best * 1000, big.mean * 1000);

    // 3. The export's scan of 20 crafted dumps whose 40,000 stack drivers spell 300 existing files.
    std::wstring driversDir = root + L"\\System32\\drivers";
    CreateDirectoryW((root + L"\\System32").c_str(), nullptr);
    CreateDirectoryW(driversDir.c_str(), nullptr);
    for (int i = 0; i < 300; ++i)
        if (!write(driversDir + L"\\f" + std::to_wstring(i) + L".sys", "x")) return 1;
    Timing empty = timeOf(3, [] { dumps::Collect(true); });
    // The price of the one PowerShell run itself: one driver whose file exists.
    Timing oneRun = timeOf(3, [&] {
        dumps::Scan scan;
        scan.dumps.emplace_back();
        scan.dumps.back().drivers.emplace_back();
        scan.dumps.back().drivers.back().path = "\\SystemRoot\\System32\\drivers\\f0.sys";
        scan.dumps.back().drivers.back().inStack = true;
        dumps::AddDriverVersions(scan);
    });
    const int craftedCount = 20;
    for (int d = 0; d < craftedCount; ++d) {
        std::vector<std::string> paths;
        std::vector<uint64_t> hits;
        for (int j = 0; j < 2000; ++j) {
            std::string path = toUtf8(driversDir) + "\\f" + std::to_string((d * 2000 + j) % 300) + ".sys";
            paths.push_back("\\??\\" + caseVariant(path, size_t(d) * 2000 + j));
            hits.push_back(kBase + 0x100000ull * j + 8);
        }
        hits.resize((1u << 20) / 8 - hits.size() * 18 - 0x500, kBase - 8);  // the file about 1 MiB
        if (!write(minidump + L"\\crafted" + std::to_wstring(d) + L".dmp", craftedDump(paths, hits))) return 1;
    }
    Timing headers20 = timeOf(3, [] { dumps::Collect(false); });
    size_t asked = 0;
    Timing scan20 = timeOf(3, [&] {
        dumps::Scan scan = dumps::Collect(true);
        asked = scan.dumps.size();
    });
    std::printf("dumps::Collect(true), an empty folder: best %.1f ms; %zu crafted dumps of 2000 stack drivers: best %.1f ms, "
                "mean %.1f ms (%.1f ms more; without the driver versions %.1f ms; one PowerShell run for one file "
                "%.1f ms)\n",
                empty.best * 1000, asked, scan20.best * 1000, scan20.mean * 1000, (scan20.best - empty.best) * 1000,
                headers20.best * 1000, oneRun.best * 1000);
    removeWritten();
    RemoveDirectoryW(driversDir.c_str());
    RemoveDirectoryW((root + L"\\System32").c_str());
    RemoveDirectoryW(minidump.c_str());
    RemoveDirectoryW(root.c_str());
    return 0;
}
