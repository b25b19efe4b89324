#include "diagfile/zip.h"

#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>

#include <array>
#include <cstring>

#include "foundation/handles.h"

namespace zip {
namespace {

constexpr uint32_t kLocalHeaderSig = 0x04034B50;
constexpr uint32_t kDescriptorSig = 0x08074B50;
constexpr uint32_t kCentralHeaderSig = 0x02014B50;
constexpr uint32_t kEndOfCentralDirSig = 0x06054B50;
constexpr uint16_t kVersion = 20;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8Name = 0x0800;
constexpr size_t kLocalHeaderSize = 30;
// ZIP32 fields hold at most 0xFFFFFFFE; 0xFFFFFFFF would mean "look in a ZIP64 record".
constexpr uint64_t kLimit = 0xFFFFFFFF;
constexpr DWORD kReadPiece = 1 << 20;
// The end record counts entries in 16 bits, and 0xFFFF there means "look in a ZIP64 record" too.
constexpr size_t kMaxEntries = 0xFFFE;

// Slicing-by-8: table k maps a byte to its CRC contribution k bytes further on. Built at compile
// time, so no thread ever sees it half-filled.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables makeCrcTables() {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (size_t k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr CrcTables kCrcTables = makeCrcTables();

uint32_t load32le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The CRC register over more bytes, without the inversions at start and end.
uint32_t tableUpdate(uint32_t crc, const uint8_t* p, size_t length) {
    const auto& t = kCrcTables;
    for (; length >= 8; length -= 8, p += 8) {
        uint32_t lo = load32le(p) ^ crc;
        uint32_t hi = load32le(p + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; length > 0; --length, ++p) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Folding. In the reflected bit order a 16-byte block stands for a polynomial of degree below 128 whose
// bit j of byte i is the coefficient of x^(127 - 8i - j); its low 8 bytes hold the high half H, its high
// 8 bytes the low half L. A block followed by D more bits of data contributes H x^(D+64) + L x^D, and any
// polynomial congruent to that modulo the CRC polynomial may be added into the block D bits on instead.
// Carry-less products of the halves with x^(D+63) mod P and x^(D-1) mod P give such a polynomial of degree
// below 96 in the same bit order: a product's bit r holds its coefficient of x^(126-r), so read as a block
// it is the product times x, and each constant carries one power of x fewer.

// x^n mod P in the register's bit order (bit i for x^(31-i)): multiplying by x shifts right, and a
// coefficient carried out of x^31 is replaced by the rest of the polynomial.
constexpr uint32_t powerModP(unsigned n) {
    uint32_t r = 0x80000000u;  // x^0
    for (unsigned i = 0; i < n; ++i) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
    return r;
}

// The constant for a carry-less product: the 32 coefficients in the top half of a 64-bit lane (bit q for
// x^(63-q)).
constexpr uint64_t foldConstant(unsigned n) { return uint64_t(powerModP(n)) << 32; }

constexpr uint64_t kFold512High = foldConstant(512 + 63), kFold512Low = foldConstant(512 - 1);
constexpr uint64_t kFold128High = foldConstant(128 + 63), kFold128Low = foldConstant(128 - 1);

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i block, __m128i constants) {
    return _mm_xor_si128(_mm_clmulepi64_si128(block, constants, 0x00), _mm_clmulepi64_si128(block, constants, 0x11));
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load128(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

bool cpuHasFolding() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (ecx & bit_PCLMUL) && (ecx & bit_SSE4_1);
}

// Below this length the tables are as quick, and the folding needs four whole blocks to start.
constexpr size_t kFoldingMinimum = 64;

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

bool isAscii(const std::string& name) {
    for (unsigned char c : name)
        if (c >= 0x80) return false;
    return true;
}

uint16_t nameFlags(const std::string& name) { return isAscii(name) ? 0 : kFlagUtf8Name; }

// The local time now, as DOS time and date.
void dosDateTime(uint16_t& time, uint16_t& date) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    time = static_cast<uint16_t>(now.wHour * 2048 + now.wMinute * 32 + now.wSecond / 2);
    date = static_cast<uint16_t>(((now.wYear - 1980) & 127) * 512 + now.wMonth * 32 + now.wDay);
}

// CRC, compressed and uncompressed size: in the headers, the data descriptor and the shell's patch.
void putCrcAndSizes(std::vector<uint8_t>& out, const Entry& e) {
    put32(out, e.crc);
    put32(out, e.size);
    put32(out, e.size);
}

// From "version needed" to the extra field's length: the same in the local and the central header.
void putEntryFields(std::vector<uint8_t>& out, const Entry& e) {
    put16(out, kVersion);
    put16(out, e.flags);
    put16(out, 0);  // stored
    put16(out, e.time);
    put16(out, e.date);
    putCrcAndSizes(out, e);
    put16(out, static_cast<uint16_t>(e.name.size()));
    put16(out, 0);  // extra field
}

std::vector<uint8_t> localHeader(const Entry& e) {
    std::vector<uint8_t> out;
    out.reserve(kLocalHeaderSize + e.name.size());
    put32(out, kLocalHeaderSig);
    putEntryFields(out, e);
    out.insert(out.end(), e.name.begin(), e.name.end());
    return out;
}

void centralEntry(std::vector<uint8_t>& out, const Entry& e) {
    put32(out, kCentralHeaderSig);
    put16(out, kVersion);  // made by
    putEntryFields(out, e);
    put16(out, 0);  // comment
    put16(out, 0);  // disk number
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, e.offset);
    out.insert(out.end(), e.name.begin(), e.name.end());
}

void endOfCentralDir(std::vector<uint8_t>& out, size_t count, uint32_t size, uint32_t offset) {
    put32(out, kEndOfCentralDirSig);
    put16(out, 0);  // this disk
    put16(out, 0);  // disk of the central directory
    put16(out, static_cast<uint16_t>(count));
    put16(out, static_cast<uint16_t>(count));
    put32(out, size);
    put32(out, offset);
    put16(out, 0);  // comment
}

}  // namespace

uint32_t crc32Tables(uint32_t previous, const void* data, size_t length) {
    return ~tableUpdate(~previous, static_cast<const uint8_t*>(data), length);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t crc32Folding(uint32_t previous, const void* data, size_t length) {
    auto p = static_cast<const uint8_t*>(data);
    if (length < kFoldingMinimum) return crc32Tables(previous, p, length);

    // The register added into the first four bytes: the rest runs from a register of 0.
    const __m128i fold512 = _mm_set_epi64x(static_cast<long long>(kFold512Low), static_cast<long long>(kFold512High));
    const __m128i fold128 = _mm_set_epi64x(static_cast<long long>(kFold128Low), static_cast<long long>(kFold128High));
    __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(~previous)));
    __m128i x1 = load128(p + 16), x2 = load128(p + 32), x3 = load128(p + 48);
    p += 64;
    length -= 64;
    for (; length >= 64; p += 64, length -= 64) {
        x0 = _mm_xor_si128(fold(x0, fold512), load128(p));
        x1 = _mm_xor_si128(fold(x1, fold512), load128(p + 16));
        x2 = _mm_xor_si128(fold(x2, fold512), load128(p + 32));
        x3 = _mm_xor_si128(fold(x3, fold512), load128(p + 48));
    }
    x1 = _mm_xor_si128(fold(x0, fold128), x1);
    x2 = _mm_xor_si128(fold(x1, fold128), x2);
    x3 = _mm_xor_si128(fold(x2, fold128), x3);
    for (; length >= 16; p += 16, length -= 16) x3 = _mm_xor_si128(fold(x3, fold128), load128(p));

    // The last block and the tail go through the tables.
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), x3);
    return ~tableUpdate(tableUpdate(0, last, sizeof last), p, length);
}

bool crc32FoldingAvailable() {
    static const bool available = cpuHasFolding();
    return available;
}

uint32_t crc32(uint32_t previous, const void* data, size_t length) {
    using Crc = uint32_t (*)(uint32_t, const void*, size_t);
    static const Crc chosen = crc32FoldingAvailable() ? crc32Folding : crc32Tables;
    return chosen(previous, data, length);
}

bool ZipWriter::writeRecord(const std::vector<uint8_t>& record) {
    if (!out_.Write(record.data(), record.size())) return false;
    written_ += record.size();
    return written_ < kLimit;
}

bool ZipWriter::AddBytes(const std::string& name, const void* data, uint64_t length) {
    if (length >= kLimit || written_ >= kLimit) return false;
    Entry e;
    e.name = name;
    e.crc = crc32(0, data, length);
    e.size = static_cast<uint32_t>(length);
    e.offset = static_cast<uint32_t>(written_);
    e.flags = nameFlags(name);
    dosDateTime(e.time, e.date);
    if (!writeRecord(localHeader(e))) return false;
    if (length != 0 && !out_.Write(data, length)) return false;
    written_ += length;
    entries_.push_back(std::move(e));
    return written_ < kLimit;
}

int ZipWriter::AddFile(const std::string& name, const std::wstring& path) {
    FileHandle source(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source) return kSourceUnopened;

    Entry e;
    e.name = name;
    e.offset = static_cast<uint32_t>(written_);
    e.flags = nameFlags(name) | kFlagDescriptor;
    dosDateTime(e.time, e.date);
    // The header carries CRC and sizes 0: the real ones follow the data in the descriptor.
    if (written_ >= kLimit || !writeRecord(localHeader(e))) return kArchiveBroken;

    std::vector<uint8_t> buffer(kReadPiece);
    uint64_t size = 0;
    bool readFailed = false;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source.get(), buffer.data(), kReadPiece, &got, nullptr)) {
            readFailed = true;
            break;
        }
        if (got == 0) break;
        if (size + got >= kLimit || !out_.Write(buffer.data(), got)) return kArchiveBroken;
        e.crc = crc32(e.crc, buffer.data(), got);
        size += got;
        written_ += got;
    }
    source.reset();
    e.size = static_cast<uint32_t>(size);

    std::vector<uint8_t> descriptor;
    put32(descriptor, kDescriptorSig);
    putCrcAndSizes(descriptor, e);
    if (!writeRecord(descriptor)) return kArchiveBroken;
    entries_.push_back(std::move(e));
    return readFailed ? kSourceReadFailed : kAdded;
}

bool ZipWriter::Finish() {
    if (entries_.size() > kMaxEntries) return false;
    uint64_t offset = written_;
    std::vector<uint8_t> record;
    for (const Entry& e : entries_) centralEntry(record, e);
    uint64_t size = record.size();
    endOfCentralDir(record, entries_.size(), static_cast<uint32_t>(size), static_cast<uint32_t>(offset));
    return writeRecord(record);
}

bool ZipShell::Begin(FileSink& file, const std::string& name) {
    file_ = &file;
    entry_ = Entry{};
    entry_.name = name;
    entry_.flags = nameFlags(name);
    dosDateTime(entry_.time, entry_.date);
    std::vector<uint8_t> header = localHeader(entry_);
    return file.Write(header.data(), header.size());
}

bool ZipShell::Write(const void* data, uint64_t size) {
    if (!file_) return false;
    entry_.crc = crc32(entry_.crc, data, size);
    size_ += size;
    return file_->Write(data, size);
}

bool ZipShell::Finish() {
    if (!file_) return false;
    uint64_t offset = kLocalHeaderSize + entry_.name.size() + size_;
    if (offset >= kLimit) return false;
    entry_.size = static_cast<uint32_t>(size_);

    std::vector<uint8_t> patch;
    putCrcAndSizes(patch, entry_);
    if (!file_->Seek(14) || !file_->Write(patch.data(), patch.size())) return false;

    std::vector<uint8_t> tail;
    centralEntry(tail, entry_);
    uint64_t centralSize = tail.size();
    endOfCentralDir(tail, 1, static_cast<uint32_t>(centralSize), static_cast<uint32_t>(offset));
    return file_->Seek(offset) && file_->Write(tail.data(), tail.size());
}

}  // namespace zip
