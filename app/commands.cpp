/*
 * Runs the window-less command-line modes: the self-test table, scans and probes that write
 * reports to a file, test harnesses for signatures, masking, saving, rules and the encrypted pack
 * writer, and export and upload without a window. Each returns an ExitCode, mostly kExitRefused
 * for bad input or an unwritable output and kExitFailed for a step that failed. Results go either
 * to a file through writeWholeFile or to the console through consoleWrite.
 */
#include "app/commands.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/cmdline.h"
#include "app/temp_files.h"
#include "diagfile/exporter.h"
#include "diagfile/qnpack.h"
#include "diagfile/rules.h"
#include "foundation/crashlog.h"
#include "foundation/crypto.h"
#include "foundation/ed25519.h"
#include "foundation/files.h"
#include "foundation/lang.h"
#include "foundation/sinks.h"
#include "foundation/text.h"
#include "inventory/components.h"
#include "inventory/health.h"
#include "net/fleet.h"
#include "net/upload.h"
#include "sensors/sensors.h"
#include "sensors/wmi.h"
#include "sensors/oem.h"

namespace {

// Cap of 16 MiB on the signature-test input file.
constexpr uint64_t kMaxEdTestInput = 16ull << 20;
constexpr size_t kQnpackPiece = 0xFFF1;  // 65521: straddles the 1 MiB chunk boundaries on purpose
// Divides neither the odd piece size nor any power of two, so pattern positions shift across
// pieces and chunks.
constexpr size_t kPatternPeriod = 251;

bool writeWholeFile(const std::wstring& path, const std::string& text) {
    FileSink sink(path);
    if (!sink.IsOpen()) return false;
    bool written = sink.Write(text.data(), text.size());
    // Close runs even after a failed write, and both must succeed.
    return sink.Close() && written;
}

// "1" when the three hexadecimal fields decode to a 32-byte key, a message and a 64-byte
// signature that verifies; "0" for anything else.
char edVerdict(const std::string& keyHex, const std::string& messageHex, const std::string& signatureHex) {
    std::vector<uint8_t> key, message, signature;
    if (!hexDecode(keyHex, key) || !hexDecode(messageHex, message) || !hexDecode(signatureHex, signature))
        return '0';
    // A 32-byte key and a 64-byte signature are the only sizes passed to Verify; the message may
    // have any length, including none.
    if (key.size() != 32 || signature.size() != 64) return '0';
    return ed25519::Verify(key.data(), message.data(), message.size(), signature.data()) ? '1' : '0';
}

// The leading decimal digits as a number (saturating); a text that starts otherwise reads as 0.
uint64_t leadingDecimal(const std::wstring& text) {
    uint64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') break;
        unsigned digit = c - L'0';
        // Checked before multiplying, so the value saturates instead of wrapping; "12x" gives 12.
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

const std::vector<SelfTestEntry>& selfTests() {
    // The success line names what they cover, in this order: the cryptography test covers
    // X25519, HKDF and AES-256-GCM, the health test the model names.
    static const auto& table = *new std::vector<SelfTestEntry>{
        {"cryptoSelfTest", cryptoSelfTest},
        {"exporter::MaskSelfTest", exporter::MaskSelfTest},
        {"components::SelfTest", components::SelfTest},
        {"sensors::SelfTest", sensors::SelfTest},
        {"sensors::oem::SelfTest", sensors::oem::SelfTest},
        {"upload::SelfTest", upload::SelfTest},
        {"ed25519::SelfTest", ed25519::SelfTest},
        {"fleet::SelfTest", fleet::SelfTest},
        {"health::SelfTest", health::SelfTest},
        {"crashlog::SelfTest", crashlog::SelfTest},
    };
    return table;
}

int runSelfTests(const std::vector<SelfTestEntry>& tests, const std::function<void(const std::wstring&)>& writeLine) {
    for (const SelfTestEntry& test : tests) {
        // Tests run in table order, and the first non-empty failure text ends the run, so later
        // tests do not run.
        std::string failure = test.run();
        if (!failure.empty()) {
            writeLine(L"selftest FAIL：" + fromUtf8(failure));
            return kExitFailed;
        }
    }
    // The same bytes in every language: the line is not translated.
    writeLine(L"selftest OK（X25519、HKDF、AES-256-GCM、遮蔽、組件碼、感測器、OEM 解碼、回執碼、Ed25519、fleet、型號、閃退紀錄）");
    return kExitOk;
}

// Writes to the console through consoleWrite.
int runSelfTest() { return runSelfTests(selfTests(), consoleWrite); }

int runWmiScan(const std::wstring& outputPath) {
    // S_FALSE also counts as success and is balanced by CoUninitialize; the report is still built
    // when initialization failed.
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::string report = sensors::oem::WmiScanReport();
    if (SUCCEEDED(com)) CoUninitialize();
    return writeWholeFile(outputPath, report) ? kExitOk : kExitRefused;
}

bool runEdTest(const std::wstring& inputPath, const std::wstring& outputPath) {
    std::string input;
    // Any read that does not return Whole rejects the run.
    if (readWholeFile(inputPath, kMaxEdTestInput, input) != FileRead::Whole) return false;
    std::string output;
    size_t start = 0;
    // Each non-empty line is "key message signature" in hex, separated by single spaces, and
    // yields one verdict character and a newline; "aa bb cc" gives "0" because the key is not 32
    // bytes.
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        std::string line = input.substr(start, end - start);
        start = end + 1;
        // Handles CRLF line endings.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        size_t first = line.find(' ');
        size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        // A line with fewer than two spaces rejects the whole run, and no output file is written.
        if (second == std::string::npos) return false;
        output.push_back(edVerdict(line.substr(0, first), line.substr(first + 1, second - first - 1),
                                   line.substr(second + 1)));
        output.push_back('\n');
    }
    return writeWholeFile(outputPath, output);
}

int runProbe(const std::vector<std::wstring>& values) {
    // WMI from the main thread: a multithreaded apartment for the length of the scan.
    bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    auto flag = [](bool value) { return value ? "1" : "0"; };
    std::string text;
    int whea = 0;
    // Each line carries its ok flag, so a failed query still writes a line.
    bool wheaOk = health::CountSystemEvents(L"Microsoft-Windows-WHEA-Logger", whea);
    text += std::string("whea ok=") + flag(wheaOk) + " n=" + std::to_string(whea) + "\n";

    std::vector<sensors::Battery> batteries;
    bool batteryOk = sensors::Batteries(batteries);
    text += std::string("battery ok=") + flag(batteryOk) + " count=" + std::to_string(batteries.size()) + "\n";
    for (const sensors::Battery& b : batteries)
        text += "  designed=" + std::to_string(b.designedCapacity) + " full=" + std::to_string(b.fullChargedCapacity) +
                " cycles=" + std::to_string(b.cycleCount) + "\n";

    // values[0] is the output path; with four or more values, values[1] is passed to
    // CountSystemEvents and values[2] and values[3] to ProbeWmi.
    if (values.size() >= 4) {
        int events = 0;
        bool eventsOk = health::CountSystemEvents(values[1].c_str(), events);
        text += "events " + toUtf8(values[1]) + " ok=" + flag(eventsOk) + " n=" + std::to_string(events) + "\n";
        text += "wmi " + toUtf8(values[2]) + "." + toUtf8(values[3]) + " " + sensors::ProbeWmi(values[2], values[3]);
    }
    if (com) CoUninitialize();
    return writeWholeFile(values[0], text) ? kExitOk : kExitRefused;
}

int runMaskTest(const std::wstring& inputPath, const std::wstring& outputPath) {
    return exporter::MaskFile(inputPath, outputPath) ? kExitOk : kExitRefused;
}

int runSaveTest(const std::wstring& inputPath, const std::wstring& outputPath) {
    return exporter::SaveAs(inputPath, outputPath) ? kExitOk : kExitRefused;
}

int runRulesTest(const std::wstring& casePath) {
    std::string findings;
    if (!rules::RunFile(casePath, findings)) return kExitRefused;
    consoleWrite(fromUtf8(findings));
    return kExitOk;
}

int runIds() {
    consoleWrite(fromUtf8(components::IdsText()));
    return kExitOk;
}

int runQnpackTest(const std::wstring& outputPath, const std::wstring& keyHex, const std::wstring& sizeText) {
    std::vector<uint8_t> key;
    // Only a 32-byte key is accepted.
    if (!hexDecode(toUtf8(keyHex), key) || key.size() != 32) return kExitRefused;
    // "100abc" reads as 100; text without leading digits reads as 0 and writes a pack with no
    // data.
    uint64_t size = leadingDecimal(sizeText);

    FileSink file(outputPath);
    qnpack::Writer writer;
    if (!file.IsOpen() || !writer.Begin(key.data(), file)) return kExitFailed;

    // Byte k of the plaintext is k mod 251: a piece starting at k is this pattern from k mod 251.
    std::vector<uint8_t> pattern(kQnpackPiece + kPatternPeriod);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i % kPatternPeriod);
    bool ok = true;
    for (uint64_t at = 0; ok && at < size;) {
        uint64_t piece = std::min<uint64_t>(size - at, kQnpackPiece);
        // Example: a piece starting at 65521 begins at pattern index 65521 mod 251 = 10; the
        // pattern holds 65521 bytes from any index below 251.
        ok = writer.Write(pattern.data() + at % kPatternPeriod, piece);
        at += piece;
    }
    // Finish runs only when every write succeeded.
    ok = ok && writer.Finish();
    // The file is closed even after a failure.
    return file.Close() && ok ? kExitOk : kExitFailed;
}

int cliUpload() {
    if (!upload::Available()) {
        consoleWrite(tr("上傳功能還沒開放。"));
        return kExitRefused;
    }
    std::wstring path = tempDiagPath();
    exporter::Result written;
    // Written with default options to a temporary diagnostic path.
    exporter::Write(written, path, exporter::Options{}, "client");
    if (!written.ok) {
        consoleWrite(written.error);
        return kExitFailed;
    }
    upload::Result sent = upload::Run(path);
    // Deleted whether or not the upload succeeded.
    DeleteFileW(path.c_str());
    if (!sent.ok) {
        consoleWrite(sent.message);
        return kExitFailed;
    }
    consoleWrite(fromUtf8(sent.receiptCode));
    return kExitOk;
}

int cliExport(const std::wstring& path) {
    // A path beginning with "-" is taken as a missing argument, as when another option follows
    // -export.
    if (path.empty() || path[0] == L'-') {
        consoleWrite(tr("用法：RoZaruzeClient.exe -export <輸出路徑.zip|.qnd> [-plain]"));
        return kExitRefused;
    }
    exporter::Options options;
    options.plain = argIndex(L"-plain") >= 0;
    exporter::Result written;
    exporter::Write(written, path, options, "client");
    if (!written.ok) {
        consoleWrite(written.error);
        return kExitFailed;
    }
    consoleWrite(L"OK " + exporter::NameAsCreated(path));
    return kExitOk;
}
