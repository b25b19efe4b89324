// Benchmark: the "dumps" section of the evidence document (exporter::WriteDumpsSection, the section
// written into the document and handed to the rules) over crafted Windows crash dumps at the scan's
// limits: 2000 drivers per dump, every one naming the same 512-character CJK path. The argument is the
// number of dumps (default 5). Prints the section's size, the seconds per MB and the memory the step
// took at its peak above what the process held before it (the scan itself included in neither), over
// the section's size, best of three rounds. One size per process, so that each peak is the step's own.
#define PSAPI_VERSION 2
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "diagfile/exporter.h"
#include "foundation/json.h"
#include "foundation/text.h"
#include "inventory/dumps.h"

namespace {

void put32(std::string& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void put64(std::string& b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); }

constexpr uint64_t kBase = 0xFFFFF80410000000ull;
constexpr uint32_t kDrivers = 2000;
constexpr size_t kPathChars = 512;

// A 64-bit kernel minidump with triage data: 2000 driver entries (144 bytes each) at 0x2100, all naming
// the one string of the pool; driver i's image at kBase + i MiB; a stack of one value inside driver 7.
std::string craftedDump() {
    const uint32_t listOff = 0x2100;
    const uint32_t stackOff = listOff + kDrivers * 144;
    const uint32_t poolOff = stackOff + 8;
    std::string b(poolOff, '\0');
    std::memcpy(&b[0], "PAGEDU64", 8);
    put32(b, 0x30, 0x8664);
    put32(b, 0x38, 0xD1);
    put32(b, 0xF98, 4);
    put64(b, stackOff, kBase + 0x100000ull * 7 + 0x40);
    for (uint32_t j = 0; j < kDrivers; ++j) {
        put32(b, listOff + j * 144, poolOff);
        put64(b, listOff + j * 144 + 56, kBase + 0x100000ull * j);
        put32(b, listOff + j * 144 + 72, 0x10000);
    }
    std::string counted(4 + 2 * kPathChars, '\0');
    put32(counted, 0, static_cast<uint32_t>(kPathChars));
    for (size_t i = 0; i < kPathChars; ++i) {
        uint16_t unit = static_cast<uint16_t>(0x4E00 + i % 0x5000);  // CJK unified ideographs
        std::memcpy(&counted[4 + 2 * i], &unit, 2);
    }
    b += counted;
    put32(b, 0x2028, stackOff);
    put32(b, 0x202C, 8);
    put32(b, 0x2030, listOff);
    put32(b, 0x2034, kDrivers);
    put32(b, 0x2038, poolOff);
    put32(b, 0x203C, static_cast<uint32_t>(b.size()) - poolOff);
    return b;
}

uint64_t workingSet(bool peak) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int count = argc > 1 ? std::wcstol(argv[1], nullptr, 10) : 5;
    if (count < 1 || count > 100) {
        std::fprintf(stderr, "usage: dumps_section_bench [dumps, 1 to 100]\n");
        return 2;
    }
    const std::string bytes = craftedDump();
    dumps::Scan scan;
    scan.scanned = true;
    for (int i = 0; i < count; ++i) {
        dumps::Dump dump;
        dump.path = "C:\\Windows\\Minidump\\crafted" + std::to_string(i) + ".dmp";
        dump.sizeBytes = bytes.size();
        dump.modTime = "2026-01-02 03:04:05";
        dumps::ParseHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), bytes.size(), dump);
        scan.dumps.push_back(std::move(dump));
    }
    size_t drivers = 0;
    for (const dumps::Dump& d : scan.dumps) drivers += d.drivers.size();

    // The best of three rounds: the machine's other work only ever adds time. Each round frees what
    // the one before took, so the peak is one round's.
    const uint64_t before = workingSet(false);
    double seconds = 1e9;
    size_t sectionBytes = 0;
    bool read = true;
    for (int round = 0; round < 3; ++round) {
        JsonWriter document;
        document.BeginObject();
        JVal forRules;
        double start = benchclock::now();
        exporter::WriteDumpsSection(document, scan, forRules);
        seconds = std::min(seconds, benchclock::now() - start);
        document.EndObject();
        sectionBytes = document.text.size();
        read = read && forRules.type == JVal::kObject;
    }
    const uint64_t peak = workingSet(true);

    const double megabytes = sectionBytes / 1e6;
    const double extra = peak > before ? double(peak - before) : 0;
    std::printf("%d dumps (%zu drivers, %zu bytes each dump file): section %.1f MB, best %.2f s, %.4f s/MB, "
                "peak %.0f MB above the scan, %.2f x the section\n",
                count, drivers, bytes.size(), megabytes, seconds, seconds / megabytes, extra / 1e6,
                extra / double(sectionBytes));
    return read ? 0 : 1;
}
