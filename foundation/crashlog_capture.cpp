// Native crash capture. What runs at crash time takes no lock, allocates nothing and calls no runtime
// formatting: the texts are built in fixed static buffers and written with WriteFile to handles published
// by Init. Platform calls made at crash time: GetCurrentThreadId, GetLocalTime, GetModuleHandleExW and
// GetModuleFileNameW (both take the loader lock), WideCharToMultiByte, RtlLookupFunctionEntry,
// RtlVirtualUnwind, WriteFile, FlushFileBuffers, Sleep, TerminateProcess.
#include <windows.h>

#include <atomic>

#include "foundation/crashlog_internal.h"

// After a stack overflow only the thread's stack guarantee is left: no function here may need a large frame.
#pragma GCC diagnostic error "-Wframe-larger-than=4096"

namespace crashlog {

void (*crashWritesHeld)() = nullptr;

namespace {

constexpr uint64_t kBufLimit = 8191;
constexpr int kMaxFrames = 32;
constexpr ULONGLONG kLoserWaitMs = 10000;
constexpr ULONG kStackGuarantee = 32768;
const char kHexDigits[] = "0123456789abcdef";
const char kTerminateLine[] = "Exception std::terminate（沒有接住的 C++ 例外，或 noexcept 函式丟出例外）\n";
const char kStackStuck[] = "  （堆疊走不下去）\n";

// The filter's scratch: static, because the filter writes only the first exception of the process.
struct Scratch {
    FixedBuf text;
    FixedBuf line;
    CONTEXT context;  // the walk changes its context, never the exception's
};
Scratch scratch;

std::atomic<LONG> firstException{0};
std::atomic<DWORD> writerThread{0};  // the thread writing the first exception's texts
std::atomic<LONG> writesDone{0};

// The integer registers in the order of the unwind information's register numbers.
DWORD64 CONTEXT::*const kRegisters[16] = {&CONTEXT::Rax, &CONTEXT::Rcx, &CONTEXT::Rdx, &CONTEXT::Rbx,
                                          &CONTEXT::Rsp, &CONTEXT::Rbp, &CONTEXT::Rsi, &CONTEXT::Rdi,
                                          &CONTEXT::R8,  &CONTEXT::R9,  &CONTEXT::R10, &CONTEXT::R11,
                                          &CONTEXT::R12, &CONTEXT::R13, &CONTEXT::R14, &CONTEXT::R15};

void appendByte(FixedBuf& buf, char c) {
    if (buf.length < kBufLimit) buf.data[buf.length++] = c;
}

void appendHex(FixedBuf& buf, uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) appendByte(buf, kHexDigits[value >> shift & 0xF]);
}

// As many hexadecimal digits as the highest non-zero nibble needs; one for 0.
void appendHexShort(FixedBuf& buf, uint64_t value) {
    int digits = 1;
    while (digits < 16 && value >> (digits * 4) != 0) ++digits;
    appendHex(buf, value, digits);
}

void appendDecimal(FixedBuf& buf, uint64_t value) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = kHexDigits[value % 10];
        value /= 10;
    } while (value != 0 && n < 20);
    while (n > 0) appendByte(buf, digits[--n]);
}

bool holdsFrame(uintptr_t sp, const StackBounds& stack) {
    return sp % 8 == 0 && sp >= stack.low && stack.high >= 8 && sp <= stack.high - 8;
}

// GCC has no structured-exception guard, so a corrupt stack is recognised before it is read: a frame
// register that the function's unwind information names must point into the stack once its prologue ran.
bool frameRegisterInside(const CONTEXT& context, const RUNTIME_FUNCTION* entry, DWORD64 imageBase,
                         const StackBounds& stack) {
    const uint8_t* info = reinterpret_cast<const uint8_t*>(imageBase + entry->UnwindData);
    uint8_t prologSize = info[1];
    uint8_t frameRegister = info[3] & 0x0F;
    uint8_t frameOffset = info[3] >> 4;
    if (frameRegister == 0 || context.Rip - (imageBase + entry->BeginAddress) < prologSize) return true;
    DWORD64 frame = context.*kRegisters[frameRegister] - 16u * frameOffset;
    return frame >= stack.low && frame <= stack.high;
}

// The bytes above its base that the unwinder reads for a frame: what the prologue pushed and allocated
// (of this unwind information and the ones it chains to), and the return address.
uint64_t frameReadSize(const RUNTIME_FUNCTION* entry, DWORD64 imageBase) {
    uint64_t size = 8;
    for (int chained = 0; entry && chained < 32; ++chained) {
        const uint8_t* info = reinterpret_cast<const uint8_t*>(imageBase + entry->UnwindData);
        const uint8_t count = info[2];
        const uint16_t* codes = reinterpret_cast<const uint16_t*>(info + 4);
        for (uint8_t i = 0; i < count;) {
            uint8_t op = codes[i] >> 8 & 0x0F;
            uint8_t opInfo = codes[i] >> 12;
            uint8_t slots = 1;
            switch (op) {
                case 0: size += 8; break;  // a pushed register
                case 1:  // a large allocation: in the next slot (times 8), or the next two
                    if (opInfo == 0 && i + 1 < count) size += 8ull * codes[i + 1], slots = 2;
                    else if (i + 2 < count) size += codes[i + 1] | static_cast<uint64_t>(codes[i + 2]) << 16, slots = 3;
                    else slots = 3;
                    break;
                case 2: size += 8ull * opInfo + 8; break;  // a small allocation
                case 4: case 6: case 8: slots = 2; break;  // saves inside the allocation
                case 5: case 7: case 9: slots = 3; break;
                case 10: size += opInfo ? 48 : 40; break;  // a machine frame
                default: break;
            }
            i = static_cast<uint8_t>(i + slots);
        }
        // A chained entry follows the codes, their count rounded up to even.
        entry = info[0] >> 3 & UNW_FLAG_CHAININFO
                    ? reinterpret_cast<const RUNTIME_FUNCTION*>(codes + ((count + 1) & ~1))
                    : nullptr;
    }
    return size;
}

// The unwinder reads the frame from its base (the stack pointer, or the frame register once the prologue
// set it) up to the return address: all of that must lie inside the stack.
bool frameReadsInside(const CONTEXT& context, const RUNTIME_FUNCTION* entry, DWORD64 imageBase,
                      const StackBounds& stack) {
    const uint8_t* info = reinterpret_cast<const uint8_t*>(imageBase + entry->UnwindData);
    uint8_t frameRegister = info[3] & 0x0F;
    DWORD64 base = context.Rsp;
    if (frameRegister != 0 && context.Rip - (imageBase + entry->BeginAddress) >= info[1])
        base = context.*kRegisters[frameRegister] - 16u * (info[3] >> 4);
    uint64_t size = frameReadSize(entry, imageBase);
    return base >= stack.low && base <= stack.high && size <= stack.high - base;
}

}  // namespace

void clearBuf(FixedBuf& buf) { buf.length = 0; }

void appendText(FixedBuf& buf, const char* text) {
    for (; *text && buf.length < kBufLimit; ++text) buf.data[buf.length++] = *text;
}

void appendNumber(FixedBuf& buf, uint64_t value, int digits) {
    if (digits < 1) digits = 1;
    if (digits > 7) digits = 7;
    char out[7];
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = kHexDigits[value % 10];
        value /= 10;
    }
    for (int i = 0; i < digits; ++i) appendByte(buf, out[i]);
}

void writeTimestamp(FixedBuf& buf) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    appendNumber(buf, t.wYear, 4);
    appendByte(buf, '-');
    appendNumber(buf, t.wMonth, 2);
    appendByte(buf, '-');
    appendNumber(buf, t.wDay, 2);
    appendByte(buf, 'T');
    appendNumber(buf, t.wHour, 2);
    appendByte(buf, ':');
    appendNumber(buf, t.wMinute, 2);
    appendByte(buf, ':');
    appendNumber(buf, t.wSecond, 2);
    appendByte(buf, '.');
    appendNumber(buf, t.wMilliseconds, 3);
    appendText(buf, state().offsetText);
}

void writeModuleOffset(FixedBuf& buf, uintptr_t address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module) ||
        !module) {
        appendText(buf, "0x");
        appendHex(buf, address, 16);
        return;
    }
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    DWORD from = 0;
    for (DWORD i = 0; i < n; ++i)
        if (path[i] == L'\\' || path[i] == L'/') from = i + 1;
    char name[780];
    int length = n > from ? WideCharToMultiByte(CP_UTF8, 0, path + from, static_cast<int>(n - from), name,
                                                sizeof name, nullptr, nullptr)
                          : 0;
    for (int i = 0; i < length; ++i) appendByte(buf, name[i]);
    appendText(buf, "+0x");
    appendHexShort(buf, address - reinterpret_cast<uintptr_t>(module));
}

void writeStack(FixedBuf& buf, CONTEXT& context, const StackBounds& stack) {
    for (int frame = 0; frame < kMaxFrames; ++frame) {
        if (context.Rip == 0) return;
        appendText(buf, "  #");
        appendDecimal(buf, static_cast<uint64_t>(frame));
        appendByte(buf, ' ');
        writeModuleOffset(buf, context.Rip);
        appendByte(buf, '\n');

        DWORD64 previous = context.Rsp;
        if (!holdsFrame(previous, stack)) {
            appendText(buf, kStackStuck);
            return;
        }
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
        if (entry) {
            if (!frameRegisterInside(context, entry, imageBase, stack) ||
                !frameReadsInside(context, entry, imageBase, stack)) {
                appendText(buf, kStackStuck);
                return;
            }
            PVOID handlerData = nullptr;
            DWORD64 establisherFrame = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, entry, &context, &handlerData,
                             &establisherFrame, nullptr);
        } else {
            // A leaf function: the return address is at the stack pointer.
            context.Rip = *reinterpret_cast<const DWORD64*>(previous);
            context.Rsp = previous + 8;
        }
        if (context.Rip == 0) return;
        if (context.Rsp <= previous || context.Rsp > stack.high) {
            appendText(buf, kStackStuck);
            return;
        }
    }
}

StackBounds currentStack() {
    // The thread's TIB from its self pointer at gs:0x30 (NtCurrentTeb's own read trips GCC 12's bounds check).
    const NT_TIB* tib = nullptr;
    __asm__("movq %%gs:0x30, %0" : "=r"(tib));
    return {reinterpret_cast<uintptr_t>(tib->StackLimit), reinterpret_cast<uintptr_t>(tib->StackBase)};
}

void flushBuffer(const FixedBuf& buf, HANDLE file) {
    if (file == INVALID_HANDLE_VALUE || file == nullptr) return;
    DWORD written = 0;
    WriteFile(file, buf.data, static_cast<DWORD>(buf.length), &written, nullptr);
    FlushFileBuffers(file);
}

namespace {

// The first lines and the "CRASH" record go out before the stack walk, which may meet a stack it cannot
// read; the frames follow in the same file.
void writeCrash(const EXCEPTION_POINTERS& exception) {
    const EXCEPTION_RECORD& record = *exception.ExceptionRecord;
    uintptr_t address = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
    State& s = state();

    FixedBuf& text = scratch.text;
    clearBuf(text);
    appendText(text, "Exception 0x");
    appendHex(text, record.ExceptionCode, 8);
    appendText(text, " at ");
    writeModuleOffset(text, address);
    appendText(text, "  thread=");
    appendDecimal(text, GetCurrentThreadId());
    appendByte(text, '\n');
    if ((record.ExceptionCode == STATUS_ACCESS_VIOLATION || record.ExceptionCode == STATUS_IN_PAGE_ERROR) &&
        record.NumberParameters >= 2) {
        ULONG_PTR kind = record.ExceptionInformation[0];
        appendText(text, kind == 0 ? "存取違規：讀取 0x" : kind == 1 ? "存取違規：寫入 0x" : "存取違規：執行 0x");
        appendHex(text, record.ExceptionInformation[1], 16);
        appendByte(text, '\n');
    }
    appendText(text, "呼叫堆疊：\n");
    flushBuffer(text, s.publishedStderr.load());

    FixedBuf& line = scratch.line;
    clearBuf(line);
    writeTimestamp(line);
    appendText(line, "\tCRASH\t0x");
    appendHex(line, record.ExceptionCode, 8);
    appendByte(line, '\t');
    writeModuleOffset(line, address);
    appendByte(line, '\n');
    flushBuffer(line, s.publishedRunLog.load());

    if (crashWritesHeld) crashWritesHeld();
    if (!exception.ContextRecord) return;
    scratch.context = *exception.ContextRecord;
    clearBuf(text);
    writeStack(text, scratch.context, currentStack());
    flushBuffer(text, s.publishedStderr.load());
}

}  // namespace

LONG WINAPI unhandledFilter(EXCEPTION_POINTERS* exception) {
    if (firstException.exchange(1) == 1) {
        // A fault inside the filter returns at once. A fault on another thread waits (bounded) for the
        // first one's texts: returning would let the process end while they are being written.
        if (writerThread.load() != GetCurrentThreadId()) {
            ULONGLONG until = GetTickCount64() + kLoserWaitMs;
            while (!writesDone.load() && GetTickCount64() < until) Sleep(10);
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }
    writerThread.store(GetCurrentThreadId());
    if (exception && exception->ExceptionRecord) writeCrash(*exception);
    writesDone.store(1);
    return EXCEPTION_CONTINUE_SEARCH;
}

void rearmFilter() {
    writesDone.store(0);
    writerThread.store(0);
    firstException.store(0);
}

// Ends the process without the C runtime's abort, which may show a message box in a program without a
// console and stop there.
void onTerminate() {
    HANDLE err = state().publishedStderr.load();
    if (err != INVALID_HANDLE_VALUE && err != nullptr) {
        DWORD written = 0;
        WriteFile(err, kTerminateLine, sizeof kTerminateLine - 1, &written, nullptr);
        FlushFileBuffers(err);
    }
    TerminateProcess(GetCurrentProcess(), 3);
    ExitProcess(3);  // not reached: TerminateProcess does not return for the calling process
}

void ReserveCrashStack() {
    ULONG size = kStackGuarantee;
    SetThreadStackGuarantee(&size);
}

void registerLocalDumps(const std::wstring& exe, const std::wstring& folder) {
    if (exe.empty()) return;
    std::wstring path = kLocalDumpsKey + exe;
    HKEY raw = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                        &raw, nullptr) != ERROR_SUCCESS)
        return;
    RegKey key(raw);
    RegSetValueExW(key.get(), L"DumpFolder", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    DWORD count = 3;
    RegSetValueExW(key.get(), L"DumpCount", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
    DWORD type = 1;
    RegSetValueExW(key.get(), L"DumpType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type);
}

}  // namespace crashlog
