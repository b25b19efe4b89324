// Test helper: the window's temporary diagnostic folder under a given temporary folder.
//
//   temp_diag.exe <folder>
//
// Sets TMP and TEMP to the folder in its own process, prints "dir=" tempDiagDir() and "path="
// tempDiagPath() (UTF-8, one line each), then runs purgeTempDiagFiles() and prints "purged".
#include <windows.h>

#include <string>

#include "app/temp_files.h"
#include "tests/support/helper_io.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    SetEnvironmentVariableW(L"TMP", argv[1]);
    SetEnvironmentVariableW(L"TEMP", argv[1]);
    std::string out = "dir=" + toUtf8(tempDiagDir()) + "\n";
    out += "path=" + toUtf8(tempDiagPath()) + "\n";
    purgeTempDiagFiles();
    helperio::writeStdout(out + "purged\n");
    return 0;
}
