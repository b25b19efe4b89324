// Window-less commands: self-tests, test commands and development scans, each run by the entry point.
#pragma once
#include <functional>
#include <string>
#include <vector>

// One module self-test: its name and the check that returns "" when it passes, else one UTF-8 line
// naming the first failed check.
struct SelfTestEntry {
    const char* name;
    std::string (*run)();
};

// The module self-tests of "-selftest", in the order they run.
const std::vector<SelfTestEntry>& selfTests();
// Runs the tests in order and stops at the first that fails: writes "selftest FAIL：" and its line
// and returns 1, or, when all passed, the success line and returns 0. One line through `writeLine`.
int runSelfTests(const std::vector<SelfTestEntry>& tests, const std::function<void(const std::wstring&)>& writeLine);
// "-selftest": the real table to the console. Needs no run log, no COM and no window.
int runSelfTest();

// WMI interface report ("-wmiscan", development builds): the report of the firmware interfaces written
// unchanged into the file, with COM a multithreaded apartment on this thread for the call. Returns
// the exit code: 0 when written, else 2.
int runWmiScan(const std::wstring& outputPath);

// Ed25519 vectors ("-edtest", development builds): each line of the input holds a public key, a
// message and a signature in hexadecimal, separated by single spaces; the output gets "1" or "0"
// per line. False (and no output file) for an unreadable input or a line with fewer than two spaces.
bool runEdTest(const std::wstring& inputPath, const std::wstring& outputPath);

// Sensor probe ("-probe", development builds): the WHEA count and the batteries, and with a provider, a
// WMI class and a property after the output path, that provider's event count and the class's values.
// Returns the exit code: 0 when the text was written, else 2.
int runProbe(const std::vector<std::wstring>& values);

// "-masktest": masks the input file's accounts, serials and host name into the output file; 0 or 2.
int runMaskTest(const std::wstring& inputPath, const std::wstring& outputPath);
// "-savetest": saves the input file as the output (a ZIP wrapper for a ".zip" target, else a copy); 0 or 2.
int runSaveTest(const std::wstring& inputPath, const std::wstring& outputPath);
// "-rulestest": prints the evidence rules' findings for every case of the file; 0, or 2 with nothing printed.
int runRulesTest(const std::wstring& casePath);

// Identity text ("-ids"): the fingerprint, the component codes and the two hardware keys; exit code 0.
int runIds();

// QND1 test file ("-qnpacktest"): `size` bytes of the pattern k mod 251 sealed for the X25519
// public key given as 64 hex digits. Returns the exit code: 2 for a bad key (no file is created),
// 1 when writing failed (a partial file stays), 0 on success.
int runQnpackTest(const std::wstring& outputPath, const std::wstring& keyHex, const std::wstring& sizeText);

// Window-less upload ("-upload"): 2 with the not-available line when there is no upload server;
// else the diagnostic file is written to the temporary folder, uploaded and deleted, and the
// receipt code printed (0), or the error printed (1). Returns the exit code.
int cliUpload();
// Window-less export ("-export <path> [-plain]"): "OK <path>" and 0, the error text and 1, or the
// usage line and 2 when the path is missing.
int cliExport(const std::wstring& path);
