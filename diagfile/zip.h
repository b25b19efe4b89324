// Stored ZIP archives (method 0, no ZIP64): a streaming writer for many entries and a shell that
// streams one entry into a file and patches its header afterwards. Every size and offset stays
// below 4 GiB.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/sinks.h"

namespace zip {

// The reflected CRC-32 of ZIP; a previous value of 0 starts a new one, any other continues it.
// Folds with carry-less multiplication where the processor has it (checked once), else uses tables.
uint32_t crc32(uint32_t previous, const void* data, size_t length);
// The two ways of computing it, the same results: slicing-by-8 tables on any processor, and folding
// with PCLMULQDQ, which only a processor with crc32FoldingAvailable may run.
uint32_t crc32Tables(uint32_t previous, const void* data, size_t length);
uint32_t crc32Folding(uint32_t previous, const void* data, size_t length);
bool crc32FoldingAvailable();

// What the central directory records of one entry.
struct Entry {
    std::string name;
    uint32_t crc = 0;
    uint32_t size = 0;  // stored: the same compressed and uncompressed
    uint32_t offset = 0;  // of the local header
    uint16_t time = 0;  // DOS time and date
    uint16_t date = 0;
    uint16_t flags = 0;
};

// Writes entries in order into a sink that need not seek (it may be the sealed container).
class ZipWriter {
public:
    explicit ZipWriter(Sink& out) : out_(out) {}

    bool AddBytes(const std::string& name, const void* data, uint64_t length);

    // Results of AddFile.
    enum { kAdded = 0, kSourceUnopened = 1, kSourceReadFailed = 2, kArchiveBroken = 3 };
    // Streams the file behind a data descriptor. kSourceUnopened writes nothing; kSourceReadFailed
    // completes the entry with the bytes read before the failure; kArchiveBroken ends the archive.
    int AddFile(const std::string& name, const std::wstring& path);

    // The central directory and the end record; false (writing nothing) for 65535 entries or more.
    bool Finish();

private:
    bool writeRecord(const std::vector<uint8_t>& record);

    Sink& out_;
    uint64_t written_ = 0;
    std::vector<Entry> entries_;
};

// One entry streamed into a new FileSink that holds nothing else; Finish seeks back to patch the
// local header, so the entry needs no data descriptor.
class ZipShell : public Sink {
public:
    bool Begin(FileSink& file, const std::string& name);
    bool Write(const void* data, uint64_t size) override;
    // Patches the header and writes the central directory; the caller then closes the file.
    bool Finish();

private:
    FileSink* file_ = nullptr;
    Entry entry_;        // the one entry, at offset 0; crc and size grow as data arrives
    uint64_t size_ = 0;  // the full count, which may pass the 32-bit field before Finish refuses it
};

}  // namespace zip
