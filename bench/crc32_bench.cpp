// Benchmark: zip::crc32 over 1 GiB (a 64 MiB buffer sixteen times), printed as time and rate.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "diagfile/zip.h"

int wmain() {
    const size_t piece = 64u << 20;
    const int rounds = 16;
    std::vector<uint8_t> data(piece);
    uint32_t x = 12345;
    for (auto& b : data) {
        x = x * 1103515245 + 12345;
        b = static_cast<uint8_t>(x >> 16);
    }
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    uint32_t crc = 0;
    for (int i = 0; i < rounds; ++i) crc = zip::crc32(crc, data.data(), data.size());
    QueryPerformanceCounter(&end);
    double seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
    double bytes = double(piece) * rounds;
    std::printf("crc32 1 GiB: %.3f s, %.2f GB/s (crc %08x)\n", seconds, bytes / seconds / 1e9, crc);
    return 0;
}
