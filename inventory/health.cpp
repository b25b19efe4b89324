#include "inventory/health.h"

#include <winevt.h>
#include <winioctl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>

#include "foundation/crashlog.h"
#include "foundation/syslib.h"
#include "foundation/text.h"
#include "inventory/components.h"
#include "sensors/bounded.h"
#include "sensors/sensors.h"

namespace health {
namespace {

constexpr uint64_t kSevenDays = 6048000000000ull;    // in 100-ns units
constexpr uint64_t kThirtyDays = 25920000000000ull;  // in 100-ns units

constexpr DWORD kEventQueryFlags = 513;  // EvtQueryChannelPath | EvtQueryReverseDirection
constexpr DWORD kEventBatch = 64;
constexpr DWORD kEventBatchTimeoutMs = 5000;
constexpr int kEventCap = 10000;

// VOLUME_DISK_EXTENTS: a count, then extents of 24 bytes (disk number first) from byte 8.
constexpr DWORD kExtentsHeader = 8;
constexpr DWORD kExtentSize = 24;
constexpr DWORD kMaxExtents = 32;

// Disks that stall for minutes (a failing drive, several spinning up) and a display driver that does
// not answer: their steps run on a worker under a bound, one call at a time. A later caller waits for
// the call in flight while it is within its bound (a read shares its result); a call that never
// returns costs one thread in the process, and each later attempt gives up after the gate's wait.
constexpr uint32_t kDrivesBoundMs = 30000;
constexpr uint32_t kGpuBoundMs = 10000;
constexpr auto kGateWait = std::chrono::seconds(3);

sensors::BoundedGate& drivesGate() {
    static auto& gate = *new sensors::BoundedGate(kGateWait);  // never destroyed: callers may outlive main
    return gate;
}

sensors::BoundedGate& gpuGate() {
    static auto& gate = *new sensors::BoundedGate(kGateWait);
    return gate;
}

// The step on a worker through the gate, under the bound. True with the step's result when it ran to
// its end in time: this caller's own run, or with `share` the run of the same step this caller found
// in flight (no note then). The body writes only into the result it is handed.
template <class T>
bool runBoundedStep(const char* step, sensors::BoundedGate& gate, uint32_t boundMs, bool share,
                    std::function<void(T&)> body, std::shared_ptr<const T>& result) {
    sensors::GateResult<T> call;
    try {
        call = sensors::runGated<T>(gate, share ? step : nullptr, boundMs,
                                    [step, body = std::move(body)]() -> std::shared_ptr<const T> {
                                        auto out = std::make_shared<T>();
                                        if (!crashlog::RunStep(step, [&] { body(*out); })) return nullptr;
                                        return out;
                                    });
    } catch (const std::system_error&) {
        crashlog::Note(std::string(step) + ": no worker thread could be started");
        return false;
    }
    if (call.outcome == sensors::GateOutcome::TimedOut)
        crashlog::Note(std::string(step) + ": timed out after " + std::to_string(boundMs) + " ms");
    else if (call.outcome == sensors::GateOutcome::Busy)
        crashlog::Note(std::string(step) + ": not started, an earlier call is still running");
    result = std::move(call.value);
    return result != nullptr;
}

uint64_t nowFileTime() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

std::wstring eventQuery(const wchar_t* provider) {
    return std::wstring(L"*[System[Provider[@Name='") + provider +
           L"'] and (Level=0 or Level=1 or Level=2 or Level=3) and TimeCreated[timediff(@SystemTime) <= 2592000000]]]";
}

void collectVolumes(Snapshot& s) {
    DWORD mask = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(mask & (1u << i))) continue;
        wchar_t letter = wchar_t(L'A' + i);
        wchar_t root[] = {letter, L':', L'\\', 0};
        ULARGE_INTEGER available{}, total{}, free{};
        if (GetDriveTypeW(root) != DRIVE_FIXED || !GetDiskFreeSpaceExW(root, &available, &total, &free) ||
            total.QuadPart == 0)
            continue;
        Volume volume;
        volume.letter = letter;
        volume.totalBytes = total.QuadPart;
        volume.freeBytes = free.QuadPart;
        volume.percentFree = int(free.QuadPart * 100 / total.QuadPart);
        volume.diskNumbers = volumeDiskNumbers(letter);
        addVolume(s, std::move(volume));
    }
}

}  // namespace

Snapshot Collect() {
    Snapshot s;

    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    uint64_t totalPhysical = 0;
    if (GlobalMemoryStatusEx(&memory)) {
        s.memLoadOk = true;
        s.memLoadPercent = int(memory.dwMemoryLoad);
        totalPhysical = memory.ullTotalPhys;
    }

    int slots = 0, modules = 0;
    crashlog::RunStep("health.names", [&] {
        components::HardwareNames names = components::Names();
        s.cpuName = fromUtf8(cpuDisplayName(names.cpu));
        s.memorySummary = fromUtf8(memorySummary(names.modules, totalPhysical));
        slots = names.slots;
        modules = int(names.modules.size());
    });

    crashlog::RunGroup("health.sensors", [&] { collectSensors(s); });

    std::shared_ptr<const gpu::Info> adapters;
    if (runBoundedStep<gpu::Info>("health.gpu", gpuGate(), kGpuBoundMs, true,
                                  [](gpu::Info& out) { out = gpu::Collect(); }, adapters)) {
        s.gpu = *adapters;
    } else {
        s.gpu = gpu::Info{};
        s.gpuFailed = true;
    }

    dumps::Scan scan;
    bool scanned = crashlog::RunStep("export.scan_dumps", [&] { scan = dumps::Collect(false); });
    applyDumpScan(s, scanned, scan, nowFileTime());

    collectVolumes(s);

    crashlog::RunStep("health.specs", [&] { s.specs = collectSpecs(); });
    s.specs.totalSlots = slots;
    s.specs.usedSlots = modules;

    crashlog::RunStep("health.whea", [&] { s.wheaOk = CountSystemEvents(L"Microsoft-Windows-WHEA-Logger", s.wheaCount); });
    crashlog::RunStep("health.battery", [&] { s.batteryOk = sensors::Batteries(s.batteries); });
    ReadDrives(s.disks);
    return s;
}

bool ReadDrives(std::vector<smart::Drive>& drives) {
    // The system's devices live as long as the process: held, not owned.
    return ReadDrives(drives, std::shared_ptr<smart::DeviceIo>(std::shared_ptr<void>(), &smart::SystemIo()));
}

bool ReadDrives(std::vector<smart::Drive>& drives, std::shared_ptr<smart::DeviceIo> io) {
    std::shared_ptr<const std::vector<smart::Drive>> read;
    if (!runBoundedStep<std::vector<smart::Drive>>(
            "evidence.smart", drivesGate(), kDrivesBoundMs, true,
            [io](std::vector<smart::Drive>& out) { out = smart::Drives(*io); }, read))
        return false;
    drives = *read;
    return true;
}

bool RunDriveStep(const char* step, std::function<void(std::string& text)> body, std::string& text) {
    std::shared_ptr<const std::string> written;
    if (!runBoundedStep<std::string>(step, drivesGate(), kDrivesBoundMs, false, std::move(body), written)) return false;
    text = *written;
    return true;
}

void collectSensors(Snapshot& s) {
    sensors::Snapshot local;
    std::string raw;
    if (!sensors::Collect(false, local, raw)) return;
    s.cpuTempOk = sensors::CpuPackageTemp(local, s.cpuTempC);
    if (s.cpuTempOk) s.cpuTempSource = sensors::CpuPackageTempSource(local);
}

void applyDumpScan(Snapshot& s, bool stepOk, const dumps::Scan& scan, uint64_t now) {
    // A listing that failed for any reason leaves the dumps unknown; a missing folder is no failure.
    s.dumpsOk = stepOk && !scan.needsAdmin && scan.scanError.empty();
    if (!stepOk) return;
    s.dumpCount = int(scan.dumps.size());
    uint64_t latest = 0;
    for (const dumps::Dump& dump : scan.dumps) {
        std::string text = dumps::EntryTime(dump);
        uint64_t t = parseLocalTime(text);
        if (t == 0) continue;
        uint64_t age = now - t;  // wraps for a time in the future, which counts as recent
        bool future = t > now;
        if (age <= kThirtyDays || future) ++s.dumps30d;
        if (age <= kSevenDays || future) ++s.dumps7d;
        if (t > latest) {
            latest = t;
            s.latestDumpTime = text;
        }
    }
}

std::vector<uint32_t> volumeDiskNumbers(wchar_t letter, smart::DeviceIo& io) {
    std::vector<uint32_t> numbers;
    wchar_t path[] = {L'\\', L'\\', L'.', L'\\', letter, L':', 0};
    smart::Device volume(io, io.Open(path, 0));
    if (!volume.valid()) return numbers;
    uint8_t buffer[kExtentsHeader + kMaxExtents * kExtentSize] = {};
    DWORD returned = 0;
    if (volume.Control(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer, sizeof buffer, returned) != 0 ||
        returned < sizeof(DWORD))
        return numbers;
    DWORD count = 0;
    std::memcpy(&count, buffer, sizeof count);
    // Only the extents that the bytes returned hold.
    DWORD held = returned < kExtentsHeader ? 0 : (returned - kExtentsHeader) / kExtentSize;
    if (held > kMaxExtents) held = kMaxExtents;
    for (DWORD i = 0; i < count && i < held; ++i) {
        uint32_t disk = 0;
        std::memcpy(&disk, buffer + kExtentsHeader + i * kExtentSize, sizeof disk);
        numbers.push_back(disk);
    }
    return numbers;
}

void addVolume(Snapshot& s, Volume volume) {
    s.hasFixedDrive = true;
    if (volume.percentFree < s.minFreePercent) {
        s.minFreePercent = volume.percentFree;
        s.minFreeDrive = volume.letter;
    }
    s.volumes.push_back(std::move(volume));
}

// --- System event count ----------------------------------------------------------------------------------

const EventApi& SystemEventApi() {
    static const auto& api = *new EventApi([] {
        EventApi out;
        auto query = systemFunction<decltype(&EvtQuery)>(L"wevtapi.dll", "EvtQuery");
        auto next = systemFunction<decltype(&EvtNext)>(L"wevtapi.dll", "EvtNext");
        auto close = systemFunction<decltype(&EvtClose)>(L"wevtapi.dll", "EvtClose");
        if (!query || !next || !close) return out;
        out.query = [query](const wchar_t* channel, const wchar_t* text, DWORD flags) -> HANDLE {
            return query(nullptr, channel, text, flags);
        };
        out.next = [next](HANDLE results, DWORD size, HANDLE* events, DWORD timeoutMs, DWORD& returned) {
            return next(results, size, events, timeoutMs, 0, &returned) != FALSE;
        };
        out.close = [close](HANDLE handle) { close(handle); };
        return out;
    }());
    return api;
}

bool countSystemEvents(const EventApi& api, const wchar_t* provider, int& count) {
    count = 0;
    if (!api.query || !api.next || !api.close) return false;
    std::wstring text = eventQuery(provider);
    HANDLE results = api.query(L"System", text.c_str(), kEventQueryFlags);
    if (!results) return false;
    while (count < kEventCap) {
        HANDLE events[kEventBatch] = {};
        DWORD returned = 0;
        if (!api.next(results, kEventBatch, events, kEventBatchTimeoutMs, returned)) break;
        if (returned == 0) {  // an empty batch ends the results as "no more items" would
            SetLastError(ERROR_NO_MORE_ITEMS);
            break;
        }
        if (returned > kEventBatch) returned = kEventBatch;
        for (DWORD i = 0; i < returned; ++i) api.close(events[i]);
        count += int(returned);
    }
    DWORD error = GetLastError();
    api.close(results);
    return error == ERROR_NO_MORE_ITEMS || count > 0;
}

bool CountSystemEvents(const wchar_t* provider, int& count) {
    return countSystemEvents(SystemEventApi(), provider, count);
}

}  // namespace health
