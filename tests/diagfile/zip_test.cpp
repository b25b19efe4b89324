#include "diagfile/zip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/handles.h"
#include "support/paths.h"
#include "support/sinks.h"

namespace {

using testsinks::MemorySink;

uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
uint32_t get32(const std::vector<uint8_t>& b, size_t at) { return get16(b, at) | uint32_t(get16(b, at + 2)) << 16; }

// Bit-at-a-time CRC-32, the definition the table-driven one must agree with.
uint32_t referenceCrc(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

const std::string kChineseName = "報告/診斷說明.txt";

}  // namespace

TEST(Crc32, MatchesTheDefinitionAcrossLengthsAlignmentsAndSplits) {
    using Crc = uint32_t (*)(uint32_t, const void*, size_t);
    std::vector<std::pair<const char*, Crc>> ways = {{"crc32", zip::crc32}, {"tables", zip::crc32Tables}};
    if (zip::crc32FoldingAvailable()) ways.push_back({"folding", zip::crc32Folding});
    std::vector<uint8_t> data = randomBytes(300, 1);
    for (const auto& [name, crc] : ways) {
        EXPECT_EQ(crc(0, "abc", 3), 0x352441C2u) << name;
        EXPECT_EQ(crc(0, "123456789", 9), 0xCBF43926u) << name;
        EXPECT_EQ(crc(0, nullptr, 0), 0u) << name;
        for (size_t start = 0; start < 9; ++start)
            for (size_t n = 0; start + n <= data.size(); n += 7)
                ASSERT_EQ(crc(0, data.data() + start, n), referenceCrc(data.data() + start, n))
                    << name << " " << start << "+" << n;
        uint32_t whole = crc(0, data.data(), data.size());
        for (size_t split : {1, 7, 8, 9, 64, 299}) {
            uint32_t running = crc(0, data.data(), split);
            EXPECT_EQ(crc(running, data.data() + split, data.size() - split), whole) << name << " " << split;
        }
    }
}

TEST(Crc32, FoldingEqualsTheTablesAtEveryLengthAndAlignment) {
    if (!zip::crc32FoldingAvailable()) GTEST_SKIP() << "this processor has no PCLMULQDQ: crc32 uses the tables";
    std::vector<uint8_t> data = randomBytes(1024 + 16, 2);
    for (size_t align = 0; align < 16; ++align) {
        for (size_t n = 0; n <= 1024; ++n) {
            const uint8_t* p = data.data() + align;
            ASSERT_EQ(zip::crc32Folding(0, p, n), zip::crc32Tables(0, p, n)) << align << "+" << n;
            // Continuing a running value (its register goes into the first four bytes).
            ASSERT_EQ(zip::crc32Folding(0x9E3779B9u, p, n), zip::crc32Tables(0x9E3779B9u, p, n)) << align << "+" << n;
        }
    }
}

TEST(Crc32, FoldingEqualsTheTablesOverAGibibyteOfSeededData) {
    if (!zip::crc32FoldingAvailable()) GTEST_SKIP() << "this processor has no PCLMULQDQ: crc32 uses the tables";
    // 1 GiB in pieces of an odd size, each continuing the running values.
    const size_t total = size_t(1) << 30, piece = (size_t(16) << 20) + 13;
    std::vector<uint64_t> words(piece / 8 + 1);
    uint64_t state = 0x243F6A8885A308D3u;
    uint32_t folded = 0, tabled = 0;
    for (size_t done = 0; done < total;) {
        for (auto& w : words) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            w = state;
        }
        size_t n = std::min(piece, total - done);
        folded = zip::crc32Folding(folded, words.data(), n);
        tabled = zip::crc32Tables(tabled, words.data(), n);
        ASSERT_EQ(folded, tabled) << "after " << done + n << " bytes";
        done += n;
    }
}

TEST(ZipWriter, OneEntryFromMemoryHasTheExactLayout) {
    MemorySink out;
    zip::ZipWriter writer(out);
    ASSERT_TRUE(writer.AddBytes("evidence.json", "{\"a\":1234}", 10));
    ASSERT_TRUE(writer.Finish());
    const auto& b = out.bytes;
    ASSERT_EQ(b.size(), 30u + 13 + 10 + 46 + 13 + 22);

    uint32_t crc = zip::crc32(0, "{\"a\":1234}", 10);
    EXPECT_EQ(get32(b, 0), 0x04034B50u);
    EXPECT_EQ(get16(b, 4), 20);
    EXPECT_EQ(get16(b, 6), 0);  // ASCII name, no descriptor
    EXPECT_EQ(get16(b, 8), 0);  // stored
    EXPECT_EQ(get32(b, 14), crc);
    EXPECT_EQ(get32(b, 18), 10u);
    EXPECT_EQ(get32(b, 22), 10u);
    EXPECT_EQ(get16(b, 26), 13);
    EXPECT_EQ(get16(b, 28), 0);
    EXPECT_EQ(std::string(b.begin() + 30, b.begin() + 43), "evidence.json");
    EXPECT_EQ(std::string(b.begin() + 43, b.begin() + 53), "{\"a\":1234}");

    const size_t c = 53;
    EXPECT_EQ(get32(b, c), 0x02014B50u);
    EXPECT_EQ(get16(b, c + 4), 20);
    EXPECT_EQ(get16(b, c + 6), 20);
    EXPECT_EQ(get16(b, c + 8), 0);
    EXPECT_EQ(get16(b, c + 10), 0);
    EXPECT_EQ(get16(b, c + 12), get16(b, 10));  // time
    EXPECT_EQ(get16(b, c + 14), get16(b, 12));  // date
    EXPECT_EQ(get32(b, c + 16), crc);
    EXPECT_EQ(get32(b, c + 20), 10u);
    EXPECT_EQ(get32(b, c + 24), 10u);
    EXPECT_EQ(get16(b, c + 28), 13);
    for (size_t at : {30, 32, 34, 36}) EXPECT_EQ(get16(b, c + at), 0) << at;
    EXPECT_EQ(get32(b, c + 38), 0u);  // external attributes
    EXPECT_EQ(get32(b, c + 42), 0u);  // local header offset

    const size_t e = c + 59;
    EXPECT_EQ(get32(b, e), 0x06054B50u);
    EXPECT_EQ(get16(b, e + 4), 0);
    EXPECT_EQ(get16(b, e + 6), 0);
    EXPECT_EQ(get16(b, e + 8), 1);
    EXPECT_EQ(get16(b, e + 10), 1);
    EXPECT_EQ(get32(b, e + 12), 59u);
    EXPECT_EQ(get32(b, e + 16), 53u);
    EXPECT_EQ(get16(b, e + 20), 0);

    SYSTEMTIME now;
    GetLocalTime(&now);
    uint16_t date = get16(b, 12);
    EXPECT_EQ(1980 + (date >> 9), now.wYear);
    EXPECT_EQ((date >> 5) & 15, now.wMonth);
    EXPECT_LE(get16(b, 10) >> 11, 23);
}

TEST(ZipWriter, NonAsciiNamesAndStreamedFilesCarryTheirFlags) {
    std::wstring dir = testpaths::scratchDir(L"zipflags");
    std::wstring empty = dir + L"\\empty.bin";
    ASSERT_TRUE(testpaths::writeBytes(empty, std::vector<uint8_t>{}));
    MemorySink out;
    zip::ZipWriter writer(out);
    ASSERT_TRUE(writer.AddBytes(kChineseName, "x", 1));
    ASSERT_EQ(writer.AddFile(kChineseName, empty), zip::ZipWriter::kAdded);
    ASSERT_EQ(writer.AddFile("crash/empty.dmp", empty), zip::ZipWriter::kAdded);
    ASSERT_TRUE(writer.Finish());
    const auto& b = out.bytes;
    const size_t n = kChineseName.size();

    EXPECT_EQ(get16(b, 6), 0x0800);
    const size_t second = 30 + n + 1;
    EXPECT_EQ(get32(b, second), 0x04034B50u);
    EXPECT_EQ(get16(b, second + 6), 0x0808);
    // An empty file: header with CRC and sizes 0, no data, then a descriptor of zeros.
    EXPECT_EQ(get32(b, second + 14), 0u);
    EXPECT_EQ(get32(b, second + 18), 0u);
    const size_t descriptor = second + 30 + n;
    EXPECT_EQ(get32(b, descriptor), 0x08074B50u);
    for (size_t at : {4, 8, 12}) EXPECT_EQ(get32(b, descriptor + at), 0u);
    const size_t third = descriptor + 16;
    EXPECT_EQ(get16(b, third + 6), 0x0008);

    const size_t central = third + 30 + 15 + 16;
    EXPECT_EQ(get32(b, central), 0x02014B50u);
    EXPECT_EQ(get16(b, central + 8), 0x0800);
    EXPECT_EQ(get16(b, central + 46 + n + 8), 0x0808);
    EXPECT_EQ(get32(b, central + 46 + n + 42), second);
    EXPECT_EQ(get16(b, central + 2 * (46 + n) + 8), 0x0008);
    EXPECT_EQ(get32(b, central + 2 * (46 + n) + 42), third);
}

TEST(ZipWriter, StreamsAFileInPiecesBehindADescriptor) {
    std::wstring path = testpaths::scratchDir(L"zipfile") + L"\\big.bin";
    std::vector<uint8_t> data = randomBytes(2 * 1048576 + 12345, 7);
    ASSERT_TRUE(testpaths::writeBytes(path, data));
    MemorySink out;
    zip::ZipWriter writer(out);
    ASSERT_EQ(writer.AddFile("big.bin", path), zip::ZipWriter::kAdded);
    ASSERT_TRUE(writer.Finish());
    const auto& b = out.bytes;
    ASSERT_EQ(b.size(), 37 + data.size() + 16 + 46 + 7 + 22);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), b.begin() + 37));
    const size_t d = 37 + data.size();
    EXPECT_EQ(get32(b, d + 4), referenceCrc(data.data(), data.size()));
    EXPECT_EQ(get32(b, d + 8), data.size());
    EXPECT_EQ(get32(b, d + 12), data.size());
    EXPECT_EQ(get32(b, d + 16 + 16), referenceCrc(data.data(), data.size()));
    EXPECT_EQ(get32(b, d + 16 + 20), data.size());
    EXPECT_EQ(get32(b, d + 16 + 53 + 16), d + 16);  // the directory's offset counts the streamed data
}

TEST(ZipWriter, SourceAndArchiveFailuresAreTold) {
    std::wstring dir = testpaths::scratchDir(L"zipfail");
    std::wstring path = dir + L"\\data.bin";
    ASSERT_TRUE(testpaths::writeBytes(path, randomBytes(5000, 3)));

    // A missing source writes nothing and leaves the archive valid.
    MemorySink out;
    zip::ZipWriter writer(out);
    EXPECT_EQ(writer.AddFile("missing.bin", dir + L"\\missing.bin"), zip::ZipWriter::kSourceUnopened);
    EXPECT_TRUE(out.bytes.empty());
    ASSERT_TRUE(writer.Finish());
    EXPECT_EQ(out.bytes.size(), 22u);
    EXPECT_EQ(get16(out.bytes, 8), 0);

    // A sink that stops accepting: in the header, in the data, in the descriptor, in the directory.
    for (uint64_t failAfter : {10, 30 + 8 + 100, 30 + 8 + 5000 + 3}) {
        MemorySink broken;
        broken.failAfter = failAfter;
        zip::ZipWriter w(broken);
        EXPECT_EQ(w.AddFile("data.bin", path), zip::ZipWriter::kArchiveBroken) << failAfter;
    }
    for (uint64_t failAfter : {10, 30 + 8 + 50}) {
        MemorySink broken;
        broken.failAfter = failAfter;
        zip::ZipWriter w(broken);
        EXPECT_FALSE(w.AddBytes("data.bin", "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz"
                                            "0123456789abcdefghijklmnopqrstuvwxyz0123456789",
                                100))
            << failAfter;
    }
    MemorySink late;
    late.failAfter = 30 + 8 + 5000 + 16 + 10;
    zip::ZipWriter w(late);
    ASSERT_EQ(w.AddFile("data.bin", path), zip::ZipWriter::kAdded);
    EXPECT_FALSE(w.Finish());
}

TEST(ZipWriter, TheEntryCountMustFitSixteenBits) {
    // 65534 entries are the most the end record can count (0xFFFF there sends readers looking for a
    // ZIP64 record); one more and Finish refuses, writing nothing.
    for (size_t count : {size_t(65534), size_t(65535)}) {
        MemorySink out;
        zip::ZipWriter writer(out);
        for (size_t i = 0; i < count; ++i) ASSERT_TRUE(writer.AddBytes(std::to_string(i), nullptr, 0)) << i;
        size_t entriesEnd = out.bytes.size();
        bool finished = writer.Finish();
        EXPECT_EQ(finished, count == 65534) << count;
        if (finished) {
            EXPECT_EQ(get16(out.bytes, out.bytes.size() - 12), 65534);
        } else {
            EXPECT_EQ(out.bytes.size(), entriesEnd);
        }
    }
}

TEST(ZipWriter, AFailingReadCompletesTheEntryWithWhatWasRead) {
    // The source is a pipe whose writer goes away after 1.5 MiB: the next read fails.
    std::wstring name = L"\\\\.\\pipe\\rzt-zip-" + std::to_wstring(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 0, 0,
                                     nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> data = randomBytes(1048576 + 524288, 5);
    std::thread feeder([&] {
        ConnectNamedPipe(server, nullptr);
        DWORD n = 0;
        WriteFile(server, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
        FlushFileBuffers(server);
        CloseHandle(server);
    });
    MemorySink out;
    zip::ZipWriter writer(out);
    int result = writer.AddFile("pipe.bin", name);
    feeder.join();
    ASSERT_EQ(result, zip::ZipWriter::kSourceReadFailed);
    ASSERT_TRUE(writer.Finish());
    const auto& b = out.bytes;
    const size_t d = 38 + data.size();
    ASSERT_EQ(b.size(), d + 16 + 46 + 8 + 22);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), b.begin() + 38));
    EXPECT_EQ(get32(b, d), 0x08074B50u);
    EXPECT_EQ(get32(b, d + 4), referenceCrc(data.data(), data.size()));
    EXPECT_EQ(get32(b, d + 8), data.size());
    EXPECT_EQ(get32(b, d + 12), data.size());
}

TEST(ZipShell, PatchesTheHeaderAndPutsTheDirectoryAfterTheData) {
    std::wstring path = testpaths::scratchDir(L"zipshell") + L"\\shell.zip";
    std::vector<uint8_t> data = randomBytes(100, 9);
    {
        FileSink file(path);
        zip::ZipShell shell;
        ASSERT_TRUE(shell.Begin(file, "a.qnd"));
        ASSERT_TRUE(shell.Write(data.data(), 60));
        ASSERT_TRUE(shell.Write(data.data() + 60, 40));
        ASSERT_TRUE(shell.Finish());
        ASSERT_TRUE(file.Close());
    }
    std::vector<uint8_t> b = testpaths::readByteVector(path);
    ASSERT_EQ(b.size(), 135u + 46 + 5 + 22);
    uint32_t crc = referenceCrc(data.data(), data.size());
    EXPECT_EQ(get16(b, 6), 0);
    EXPECT_EQ(get32(b, 14), crc);
    EXPECT_EQ(get32(b, 18), 100u);
    EXPECT_EQ(get32(b, 22), 100u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), b.begin() + 35));
    EXPECT_EQ(get32(b, 135), 0x02014B50u);
    EXPECT_EQ(get32(b, 135 + 16), crc);
    EXPECT_EQ(get32(b, 135 + 42), 0u);
    EXPECT_EQ(get32(b, 186), 0x06054B50u);
    EXPECT_EQ(get16(b, 186 + 10), 1);
    EXPECT_EQ(get32(b, 186 + 12), 51u);
    EXPECT_EQ(get32(b, 186 + 16), 135u);

    FileSink file(path);
    zip::ZipShell shell;
    ASSERT_TRUE(shell.Begin(file, kChineseName));
    ASSERT_TRUE(shell.Finish());
    ASSERT_TRUE(file.Close());
    b = testpaths::readByteVector(path);
    EXPECT_EQ(get16(b, 6), 0x0800);
    EXPECT_EQ(get16(b, 30 + kChineseName.size() + 8), 0x0800);

    zip::ZipShell unbegun;
    EXPECT_FALSE(unbegun.Write("x", 1));
    EXPECT_FALSE(unbegun.Finish());
}

// The ZIP32 limit, written into the null device so no disk is used. A committed read-only region
// reads as zeros without taking memory.
class Zip32Limit : public ::testing::Test {
protected:
    static constexpr uint64_t kRegion = 0x100000000;
    void SetUp() override {
        zeros_ = static_cast<const uint8_t*>(VirtualAlloc(nullptr, kRegion, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY));
        ASSERT_NE(zeros_, nullptr);
    }
    void TearDown() override {
        if (zeros_) VirtualFree(const_cast<uint8_t*>(zeros_), 0, MEM_RELEASE);
    }
    const uint8_t* zeros_ = nullptr;
};

TEST_F(Zip32Limit, AnArchiveFromMemoryEndsAtFourGiBLessTwoBytes) {
    // Local record 31 + data, central header 47, end record 22: the archive may be 0xFFFFFFFE long.
    const uint64_t fits = 0xFFFFFFFE - 31 - 47 - 22;
    for (uint64_t length : {fits, fits + 1}) {
        FileSink nul(L"NUL");
        ASSERT_TRUE(nul.IsOpen());
        zip::ZipWriter writer(nul);
        ASSERT_TRUE(writer.AddBytes("a", zeros_, length)) << length;
        EXPECT_EQ(writer.Finish(), length == fits) << length;
        if (length == fits) {
            EXPECT_EQ(nul.Count(), 0xFFFFFFFEu);
        }
    }
    // The entry alone: a length of 0xFFFFFFFF is refused before anything is written.
    FileSink nul(L"NUL");
    zip::ZipWriter writer(nul);
    EXPECT_FALSE(writer.AddBytes("a", zeros_, 0xFFFFFFFF));
    EXPECT_EQ(nul.Count(), 0u);
}

TEST_F(Zip32Limit, AnArchiveFromAFileEndsAtFourGiBLessTwoBytes) {
    // A sparse source: its zeros take no disk.
    std::wstring path = testpaths::scratchDir(L"zip32") + L"\\sparse.bin";
    const uint64_t fits = 0xFFFFFFFE - 31 - 16 - 47 - 22;
    for (uint64_t length : {fits, fits + 1}) {
        {
            FileHandle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
            ASSERT_TRUE(f);
            LARGE_INTEGER end;
            end.QuadPart = static_cast<LONGLONG>(length);
            ASSERT_TRUE(SetFilePointerEx(f.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(f.get()));
        }
        FileSink nul(L"NUL");
        zip::ZipWriter writer(nul);
        ASSERT_EQ(writer.AddFile("a", path), zip::ZipWriter::kAdded) << length;
        EXPECT_EQ(writer.Finish(), length == fits) << length;
        if (length == fits) {
            EXPECT_EQ(nul.Count(), 0xFFFFFFFEu);
        }
    }
    DeleteFileW(path.c_str());
}

TEST_F(Zip32Limit, AShellEntryMustEndBeforeFourGiBLessOneByte) {
    // With a 5-byte name the central directory may start at 0xFFFFFFFE at most.
    const uint64_t fits = 0xFFFFFFFE - 35;
    for (uint64_t length : {fits, fits + 1}) {
        FileSink nul(L"NUL");
        zip::ZipShell shell;
        ASSERT_TRUE(shell.Begin(nul, "a.qnd"));
        for (uint64_t done = 0; done < length;) {
            uint64_t piece = std::min<uint64_t>(length - done, 1ull << 30);
            ASSERT_TRUE(shell.Write(zeros_, piece));
            done += piece;
        }
        EXPECT_EQ(shell.Finish(), length == fits) << length;
        if (length == fits) {
            EXPECT_EQ(nul.Count(), uint64_t{0xFFFFFFFE} + 46 + 5 + 22);
        }
    }
}
