// Test helper: uploads a file with upload::Run and prints what came back, one JSON line per run.
//   upload_client <base URL or "-"> <file> [runs] [attempt bound in ms]
// The first line gives what the request headers are made of: {"device":...,"token":...,"version":...}.
// Each run prints {"ok":..,"code":..,"message":..,"pauses":[ms, ...],"ms":..}; the pauses before
// the attempts are recorded, not slept, and "ms" is how long the run took. Messages are in Traditional Chinese (no translation tables).
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "build_settings.h"
#include "foundation/json.h"
#include "foundation/lang.h"
#include "foundation/text.h"
#include "inventory/components.h"
#include "net/upload.h"
#include "tests/support/helper_io.h"

namespace {

std::vector<unsigned>& pauses() {
    static std::vector<unsigned> recorded;
    return recorded;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    setLanguage(0, false);
    upload::SetPauseForTests([](unsigned ms) { pauses().push_back(ms); });
    std::wstring base = argv[1];
    if (base != L"-" && !upload::SetDevUrl(base)) return 3;
    int runs = argc > 3 ? std::wcstol(argv[3], nullptr, 10) : 1;
    if (argc > 4) upload::SetAttemptTimeForTests(std::wcstoull(argv[4], nullptr, 10));

    std::string source;
    std::string out = "{\"device\":" + jsonQuote(components::DeviceId(source)) + ",\"token\":" +
                      jsonQuote(build::kAppToken) + ",\"version\":" + jsonQuote(build::kVersion) + "}\n";
    helperio::writeStdout(out);
    for (int i = 0; i < runs; ++i) {
        pauses().clear();
        ULONGLONG start = GetTickCount64();
        upload::Result result = upload::Run(argv[2]);
        ULONGLONG took = GetTickCount64() - start;
        std::string line = "{\"ok\":" + std::string(result.ok ? "true" : "false") +
                           ",\"code\":" + jsonQuote(result.receiptCode) +
                           ",\"message\":" + jsonQuote(toUtf8(result.message)) + ",\"pauses\":[";
        for (size_t k = 0; k < pauses().size(); ++k) {
            if (k) line += ",";
            line += std::to_string(pauses()[k]);
        }
        helperio::writeStdout(line + "],\"ms\":" + std::to_string(took) + "}\n");
    }
    return 0;
}
