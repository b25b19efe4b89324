// Drives the program's window from a test: starts the program as its child with environment
// variables that only a Windows parent can set, then answers one command per line on standard input
// with one reply line on standard output ("ok ..." or "error ...").
//
//   ui_driver.exe [--env NAME=VALUE ...] -- program [arguments ...]
//
// The first line out is "started <pid>". The child's standard output is collected and handed back by
// "wait-exit"; the driver ends with the child's exit code (or 125 when it could not start it).
//
// Commands (ids are control ids of the main window; numbers are decimal or 0x hexadecimal):
//   wait-window <ms>            the child's "RoZaruzeClientWindow", once shown: "ok <handle>"
//   title                       the main window's text
//   text <id>                   a control's text
//   state <id>                  "ok visible=<0|1> enabled=<0|1> checked=<0|1>"
//   items <id>                  a combo box: "ok <count>" then a TAB and each item
//   selection <id>              a combo box's selected index
//   send <msg> <wparam> <lparam>   SendMessageW to the main window: "ok <result>"
//   post <msg> <wparam> <lparam>   PostMessageW to the main window
//   dialog <ms>                 waits for another visible top-level window of the child: "ok <title>"
//   dialog-texts                "ok <count>" then a TAB and each text of the dialog's child windows
//   dialog-click <id>           presses the dialog's button with that id
//   wait-exit <ms>              "ok <exit code> <child output in hex>" once the child has ended
//   kill                        ends the child (exit code 9)
//   message-box <ms>            waits for the child's message box ("#32770"), which later dialog
//                               commands address: "ok <caption>" TAB "<message text>"
//   set-check <id> <0|1>        checks or unchecks a checkbox of the main window
//   clipboard                   the clipboard's Unicode text: "ok <text>", or "error ..."
//   default-name <minutes>      the default diagnostic file name for this computer, the local time
//                               moved by that many minutes
//   end-explorer                ends every explorer.exe the child started (by parent process id,
//                               never by name): "ok <count>"
//   dialog-set-edit <id> <text> sets the text of the dialog's edit field with that id (or of the
//                               combo box's edit field): "ok <its text before>"
//   answers <ms>                SendMessageTimeoutW(WM_NULL) to the main window: "ok <1|0> <elapsed ms>"
//                               (1: it answered within the time)
//   event-wait <name> <ms>      waits for the named event to be set: "ok", or "error timeout"
//   event-set <name>            sets the named event (made when missing)
//   prop <name>                 the main window's property of that name as a number (0: none)
// Texts are UTF-8 with "\\", TAB, CR and LF written as \\, \t, \r and \n.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagfile/exporter.h"
#include "foundation/text.h"

namespace {

constexpr wchar_t kWindowClass[] = L"RoZaruzeClientWindow";

PROCESS_INFORMATION child{};
HWND mainWindow = nullptr;
HWND dialogWindow = nullptr;
std::mutex outputLock;
std::string childOutput;

void reply(const std::string& line) {
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string escape(const std::wstring& text) {
    std::string out;
    for (char c : toUtf8(text)) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out;
}

std::string hex(const std::string& bytes) { return hexEncode(bytes.data(), bytes.size()); }

long long number(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 0); }

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::wstring windowText(HWND window) {
    int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(GetWindowTextW(window, text.data(), length + 1));
    return text;
}

std::wstring className(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

bool childEnded() { return WaitForSingleObject(child.hProcess, 0) == WAIT_OBJECT_0; }

// A top-level window of the child: the main window by its class, or any other visible one.
HWND findChildWindow(bool main) {
    struct Search {
        bool main;
        HWND found;
    } search{main, nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            if (pid != child.dwProcessId) return TRUE;
            // Visible: the main window is shown once it is complete.
            bool isMain = className(window) == kWindowClass;
            if (IsWindowVisible(window) && s->main == isMain) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND waitFor(bool main, DWORD milliseconds) {
    DWORD start = GetTickCount();
    for (;;) {
        if (HWND window = findChildWindow(main)) return window;
        if (childEnded() || GetTickCount() - start > milliseconds) return nullptr;
        Sleep(50);
    }
}

// The child's visible message box.
HWND findMessageBox(DWORD milliseconds) {
    DWORD start = GetTickCount();
    for (;;) {
        HWND found = nullptr;
        EnumWindows(
            [](HWND window, LPARAM param) -> BOOL {
                DWORD pid = 0;
                GetWindowThreadProcessId(window, &pid);
                if (pid != child.dwProcessId || !IsWindowVisible(window) || className(window) != L"#32770") return TRUE;
                *reinterpret_cast<HWND*>(param) = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&found));
        if (found || childEnded() || GetTickCount() - start > milliseconds) return found;
        Sleep(50);
    }
}

std::string clipboardText() {
    if (!OpenClipboard(nullptr)) return "error clipboard does not open";
    std::string out = "error no text";
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
            out = "ok " + escape(text);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return out;
}

std::string defaultName(long long minutes) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    FILETIME at;
    SystemTimeToFileTime(&now, &at);
    ULARGE_INTEGER value{};
    value.LowPart = at.dwLowDateTime;
    value.HighPart = at.dwHighDateTime;
    value.QuadPart += static_cast<ULONGLONG>(minutes * 60LL * 10000000LL);
    at.dwLowDateTime = value.LowPart;
    at.dwHighDateTime = value.HighPart;
    FileTimeToSystemTime(&at, &now);
    wchar_t stamp[32];
    swprintf(stamp, 32, L"%04d%02d%02d-%02d%02d", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute);
    return "ok " + escape(exporter::DefaultFileNameFor(fromUtf8(exporter::hostName()), stamp));
}

// Ends the child's own explorer.exe processes; Wine's desktop process has the same name.
int endExplorers() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    int ended = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID != child.dwProcessId || _wcsicmp(entry.szExeFile, L"explorer.exe") != 0) continue;
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID)) {
            ended += TerminateProcess(process, 0) ? 1 : 0;
            CloseHandle(process);
        }
    }
    CloseHandle(snapshot);
    return ended;
}

// Commands that read the child's message boxes and the clipboard, set checkboxes and clean up after
// Explorer; false when the line is none of them.
bool actionCommand(const std::vector<std::string>& w) {
    const std::string& name = w[0];
    if (name == "message-box") {
        dialogWindow = findMessageBox(w.size() > 1 ? static_cast<DWORD>(number(w[1])) : 10000);
        if (!dialogWindow) {
            reply("error no message box");
            return true;
        }
        reply("ok " + escape(windowText(dialogWindow)) + "\t" + escape(windowText(GetDlgItem(dialogWindow, 0xFFFF))));
    } else if (name == "set-check" && w.size() == 3) {
        HWND box = GetDlgItem(mainWindow, static_cast<int>(number(w[1])));
        if (!box) {
            reply("error no control");
            return true;
        }
        SendMessageW(box, BM_SETCHECK, number(w[2]) ? BST_CHECKED : BST_UNCHECKED, 0);
        reply("ok");
    } else if (name == "clipboard") {
        reply(clipboardText());
    } else if (name == "default-name") {
        reply(defaultName(w.size() > 1 ? number(w[1]) : 0));
    } else if (name == "dialog-set-edit" && w.size() > 2) {
        HWND edit = GetDlgItem(dialogWindow, static_cast<int>(number(w[1])));
        // A combo box with an edit field holds it as its child.
        if (edit && className(edit) == L"ComboBox") edit = FindWindowExW(edit, nullptr, L"Edit", nullptr);
        if (!edit) {
            reply("error no edit field");
            return true;
        }
        std::wstring before = windowText(edit);
        std::wstring text = fromUtf8(w[2]);
        SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        reply("ok " + escape(before));
    } else if (name == "end-explorer") {
        reply("ok " + std::to_string(endExplorers()));
    } else if (name == "prop" && w.size() == 2) {
        HANDLE value = GetPropW(mainWindow, fromUtf8(w[1]).c_str());
        reply("ok " + std::to_string(reinterpret_cast<uintptr_t>(value)));
    } else if (name == "answers" && w.size() == 2) {
        DWORD_PTR result = 0;
        ULONGLONG start = GetTickCount64();
        LRESULT answered = SendMessageTimeoutW(mainWindow, WM_NULL, 0, 0, SMTO_NORMAL,
                                               static_cast<UINT>(number(w[1])), &result);
        reply(std::string("ok ") + (answered ? "1 " : "0 ") + std::to_string(GetTickCount64() - start));
    } else if ((name == "event-wait" && w.size() == 3) || (name == "event-set" && w.size() == 2)) {
        // Both sides make the manual-reset event by name, whichever comes first.
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, fromUtf8(w[1]).c_str());
        if (!event) {
            reply("error event " + std::to_string(GetLastError()));
            return true;
        }
        if (name == "event-set")
            reply(SetEvent(event) ? "ok" : "error set");
        else
            reply(WaitForSingleObject(event, static_cast<DWORD>(number(w[2]))) == WAIT_OBJECT_0 ? "ok" : "error timeout");
        CloseHandle(event);
    } else {
        return false;
    }
    return true;
}

void command(const std::string& line) {
    std::vector<std::string> w = words(line);
    if (w.empty()) return;
    const std::string& name = w[0];
    auto control = [&]() { return w.size() > 1 ? GetDlgItem(mainWindow, static_cast<int>(number(w[1]))) : nullptr; };

    if (name == "wait-window") {
        mainWindow = waitFor(true, w.size() > 1 ? static_cast<DWORD>(number(w[1])) : 10000);
        if (mainWindow)
            reply("ok " + std::to_string(reinterpret_cast<uintptr_t>(mainWindow)));
        else
            reply(childEnded() ? "error exited" : "error timeout");
    } else if (name == "title") {
        reply("ok " + escape(windowText(mainWindow)));
    } else if (name == "text") {
        HWND c = control();
        reply(c ? "ok " + escape(windowText(c)) : "error no control");
    } else if (name == "state") {
        HWND c = control();
        if (!c) return reply("error no control");
        bool checked = SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED;
        reply(std::string("ok visible=") + (IsWindowVisible(c) ? "1" : "0") + " enabled=" +
              (IsWindowEnabled(c) ? "1" : "0") + " checked=" + (checked ? "1" : "0"));
    } else if (name == "items") {
        HWND c = control();
        if (!c) return reply("error no control");
        LRESULT count = SendMessageW(c, CB_GETCOUNT, 0, 0);
        std::string out = "ok " + std::to_string(count);
        for (LRESULT i = 0; i < count; ++i) {
            LRESULT length = SendMessageW(c, CB_GETLBTEXTLEN, i, 0);
            std::wstring item(static_cast<size_t>(length < 0 ? 0 : length) + 1, L'\0');
            SendMessageW(c, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
            item.resize(static_cast<size_t>(length < 0 ? 0 : length));
            out += '\t';
            out += escape(item);
        }
        reply(out);
    } else if (name == "selection") {
        HWND c = control();
        reply(c ? "ok " + std::to_string(SendMessageW(c, CB_GETCURSEL, 0, 0)) : "error no control");
    } else if ((name == "send" || name == "post") && w.size() == 4) {
        auto msg = static_cast<UINT>(number(w[1]));
        auto wParam = static_cast<WPARAM>(number(w[2]));
        auto lParam = static_cast<LPARAM>(number(w[3]));
        if (name == "send")
            reply("ok " + std::to_string(SendMessageW(mainWindow, msg, wParam, lParam)));
        else
            reply(PostMessageW(mainWindow, msg, wParam, lParam) ? "ok" : "error post failed");
    } else if (name == "dialog") {
        dialogWindow = waitFor(false, w.size() > 1 ? static_cast<DWORD>(number(w[1])) : 10000);
        reply(dialogWindow ? "ok " + escape(windowText(dialogWindow)) : "error no dialog");
    } else if (name == "dialog-texts") {
        std::vector<std::string> texts;
        EnumChildWindows(
            dialogWindow,
            [](HWND window, LPARAM param) -> BOOL {
                std::wstring text = windowText(window);
                if (!text.empty()) reinterpret_cast<std::vector<std::string>*>(param)->push_back(escape(text));
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&texts));
        std::string out = "ok " + std::to_string(texts.size());
        for (const std::string& text : texts) {
            out += '\t';
            out += text;
        }
        reply(out);
    } else if (name == "dialog-click" && w.size() == 2) {
        int id = static_cast<int>(number(w[1]));
        HWND button = GetDlgItem(dialogWindow, id);
        PostMessageW(dialogWindow, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        reply("ok");
    } else if (name == "wait-exit") {
        DWORD ms = w.size() > 1 ? static_cast<DWORD>(number(w[1])) : 60000;
        if (WaitForSingleObject(child.hProcess, ms) != WAIT_OBJECT_0) return reply("error timeout");
        DWORD code = 0;
        GetExitCodeProcess(child.hProcess, &code);
        // The reader thread ends with the pipe; give it a moment to take the last bytes.
        Sleep(100);
        std::lock_guard<std::mutex> lock(outputLock);
        reply("ok " + std::to_string(code) + " " + hex(childOutput));
    } else if (name == "kill") {
        TerminateProcess(child.hProcess, 9);
        reply("ok");
    } else if (actionCommand(w)) {
    } else {
        reply("error unknown command");
    }
}

// One line of standard input, without its line end; false at the end of input.
bool readLine(std::string& line) {
    line.clear();
    char c;
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n == 1) {
        if (c == '\n') return true;
        if (c != '\r') line += c;
    }
    return !line.empty();
}

}  // namespace

int wmain(int, wchar_t**) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int at = 1;
    for (; at < argc && std::wstring(argv[at]) != L"--"; ++at) {
        if (std::wstring(argv[at]) != L"--env" || at + 1 >= argc) return 125;
        std::wstring setting = argv[++at];
        size_t eq = setting.find(L'=');
        if (eq == std::wstring::npos || eq == 0) return 125;
        std::wstring value = setting.substr(eq + 1);
        SetEnvironmentVariableW(setting.substr(0, eq).c_str(), value.empty() ? nullptr : value.c_str());
    }
    if (at + 1 >= argc) return 125;

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return 125;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);

    std::wstring commandLine;
    for (int i = at + 1; i < argc; ++i) commandLine += (i > at + 1 ? L" " : L"") + quoteCommandArg(argv[i]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = writeEnd;
    startup.hStdError = nul;
    if (!CreateProcessW(argv[at + 1], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child)) {
        reply("error start " + std::to_string(GetLastError()));
        return 125;
    }
    CloseHandle(writeEnd);
    CloseHandle(child.hThread);
    std::thread([readEnd] {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            std::lock_guard<std::mutex> lock(outputLock);
            childOutput.append(buffer, n);
        }
    }).detach();
    reply("started " + std::to_string(child.dwProcessId));

    std::string line;
    while (readLine(line)) command(line);

    WaitForSingleObject(child.hProcess, 60000);
    DWORD code = 125;
    GetExitCodeProcess(child.hProcess, &code);
    return static_cast<int>(code);
}
