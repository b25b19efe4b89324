// Test helper: writes sample archives into a folder for the independent ZIP readers to check.
// The folder holds the sources: "text.bin" (added from memory), "big.bin" and "empty.bin"
// (streamed from disk). Prints one line per unexpected result and exits 1 on any.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "diagfile/zip.h"
#include "tests/support/paths.h"

namespace {

// Count of checks that failed. The exit status at the end depends only on whether this is zero.
int failures = 0;

// Records a failure and carries on, so one run reports every unexpected result instead of stopping
// at the first.
void expect(bool ok, const char* what) {
    if (ok) return;
    std::printf("failed: %s\n", what);
    ++failures;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::wstring dir = argv[1];
    // The two sources held in memory: text feeds AddBytes, and big is fed to the shell in pieces.
    // empty.bin and missing.bin are only reached through AddFile.
    std::vector<uint8_t> text = testpaths::readByteVector(dir + L"\\text.bin");
    std::vector<uint8_t> big = testpaths::readByteVector(dir + L"\\big.bin");

    {
        FileSink file(dir + L"\\writer.zip");
        zip::ZipWriter writer(file);
        expect(writer.AddBytes("evidence.json", text.data(), text.size()), "AddBytes evidence.json");
        // An entry with no data at all: an empty literal with length 0.
        expect(writer.AddBytes("empty.txt", "", 0), "AddBytes empty.txt");
        expect(writer.AddBytes("報告/診斷說明.txt", text.data(), text.size()), "AddBytes chinese");
        expect(writer.AddFile("crash/big.bin", dir + L"\\big.bin") == zip::ZipWriter::kAdded, "AddFile big");
        expect(writer.AddFile("crash/empty.dmp", dir + L"\\empty.bin") == zip::ZipWriter::kAdded, "AddFile empty");
        // A source path that does not exist must give kSourceUnopened, and the writer must still
        // add later entries and finish.
        expect(writer.AddFile("missing.bin", dir + L"\\missing.bin") == zip::ZipWriter::kSourceUnopened,
               "AddFile missing");
        expect(writer.AddFile("當機/大檔案.dmp", dir + L"\\big.bin") == zip::ZipWriter::kAdded, "AddFile chinese");
        expect(writer.Finish(), "ZipWriter Finish");
        expect(file.Close(), "close writer.zip");
    }
    {
        FileSink file(dir + L"\\shell.zip");
        zip::ZipShell shell;
        expect(shell.Begin(file, "診斷檔.qnd"), "ZipShell Begin");
        // Feeds big.bin in pieces of 65521 bytes, so the writes do not line up with power-of-two
        // sizes. The last piece is whatever remains: 100000 bytes would go as 65521 then 34479.
        for (size_t at = 0; at < big.size(); at += 65521) {
            size_t piece = big.size() - at < 65521 ? big.size() - at : 65521;
            expect(shell.Write(big.data() + at, piece), "ZipShell Write");
        }
        expect(shell.Finish(), "ZipShell Finish");
        expect(file.Close(), "close shell.zip");
    }
    {
        FileSink file(dir + L"\\shell-empty.zip");
        // Begin followed directly by Finish, with no Write in between, gives an archive whose one
        // entry is empty.
        zip::ZipShell shell;
        expect(shell.Begin(file, "empty.qnd"), "ZipShell Begin empty");
        expect(shell.Finish(), "ZipShell Finish empty");
        expect(file.Close(), "close shell-empty.zip");
    }
    return failures == 0 ? 0 : 1;
}
