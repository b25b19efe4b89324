// The dashboard's picture of the PC (`health::Collect`), built in named steps of the crash log, and
// its grading: tile levels, the storage, graphics and battery summaries, the overall verdict, and the
// health self-test.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inventory/dumps.h"
#include "inventory/gpu.h"
#include "inventory/smart.h"
#include "inventory/specs.h"
#include "sensors/wmi.h"

namespace health {

// One fixed volume.
struct Volume {
    wchar_t letter = 0;
    int percentFree = 0;                 // free bytes x 100 / total bytes, rounded down
    std::vector<uint32_t> diskNumbers;  // physical disks of its extents, in extent order; empty when unknown
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;              // all free bytes, not only those available to the user
};

struct Snapshot {
    bool cpuTempOk = false;
    double cpuTempC = 0;
    std::string cpuTempSource;  // "asus", "oem", "hwinfo" or empty: the live CPU feed's source
    gpu::Info gpu;
    bool gpuFailed = false;  // the graphics step failed or was skipped
    bool memLoadOk = false;
    int memLoadPercent = 0;
    std::wstring cpuName;
    std::wstring memorySummary;
    bool dumpsOk = false;  // the dump scan ran and could list the Minidump folder
    int dumpCount = 0;
    int dumps7d = 0;   // at most 7 days old, or dated in the future
    int dumps30d = 0;  // at most 30 days old, or dated in the future
    std::string latestDumpTime;
    bool wheaOk = false;
    int wheaCount = 0;
    bool batteryOk = false;
    std::vector<sensors::Battery> batteries;
    bool hasFixedDrive = false;
    int minFreePercent = 100;
    wchar_t minFreeDrive = 0;
    std::vector<smart::Drive> disks;
    std::vector<Volume> volumes;  // in drive-letter order
    Specs specs;
};

// Builds the snapshot; blocks until every step has run.
Snapshot Collect();
// Events of levels 0 to 3 of the provider in the System log of the last 30 days (stops after about
// 10000); false with 0 when the log cannot be queried.
bool CountSystemEvents(const wchar_t* provider, int& count);
// The step "evidence.smart" (every drive's SMART or NVMe health) on a worker bounded by 30000 ms from
// its start, one call on the drives at a time in the process. A caller that finds a read in flight
// within its bound waits for it and copies its drives; one that finds another drive step waits for it
// and then reads. False, leaving `drives` alone, when the step was skipped or threw, timed out, or
// was not started: the call in flight passed its bound, or the call found already past it did not end
// within 3 s. The run log notes the time-out and the call not started, for the caller whose it was.
bool ReadDrives(std::vector<smart::Drive>& drives);
// The same through `io`, which the read co-owns (an abandoned read may outlive the call).
bool ReadDrives(std::vector<smart::Drive>& drives, std::shared_ptr<smart::DeviceIo> io);
// Another step that opens the physical drives, under the same bound and rule as the disk read (never
// sharing a result): the body writes the step's text into the string it is handed and owns
// everything else it uses. True with that text when the step ran to its end in time; false as for
// ReadDrives, with the same notes.
bool RunDriveStep(const char* step, std::function<void(std::string& text)> body, std::string& text);
// The body of the group "health.sensors": CPU temperature and its source.
void collectSensors(Snapshot& snapshot);

// --- The pieces of the scan, callable on their own ------------------------------------------------------

// The Event Log calls the count makes (EvtQuery, EvtNext, EvtClose); a failing call leaves its error
// in the thread's last error.
struct EventApi {
    std::function<HANDLE(const wchar_t* channel, const wchar_t* query, DWORD flags)> query;
    std::function<bool(HANDLE results, DWORD size, HANDLE* events, DWORD timeoutMs, DWORD& returned)> next;
    std::function<void(HANDLE handle)> close;
};
// wevtapi's calls; empty members when it cannot be loaded.
const EventApi& SystemEventApi();
bool countSystemEvents(const EventApi& api, const wchar_t* provider, int& count);

// The outcome of the dump step: `dumpsOk` and the counts, with `now` as a FILETIME (UTC).
void applyDumpScan(Snapshot& snapshot, bool stepOk, const dumps::Scan& scan, uint64_t now);
// The physical disk numbers of a volume's extents ("\\.\C:"), through `io`; empty when unknown.
std::vector<uint32_t> volumeDiskNumbers(wchar_t letter, smart::DeviceIo& io = smart::SystemIo());
// Appends a fixed volume and keeps the lowest free percentage.
void addVolume(Snapshot& snapshot, Volume volume);

// --- Levels, summaries and verdict -------------------------------------------------------------------

enum Level : int {
    Unknown = 0,  // no data, or the data could not be read
    Good = 1,
    Info = 2,     // worth mentioning, not a problem
    Warning = 3,
    Bad = 4,
    Checking = 5,  // still being collected
};

struct StorageStatus {
    int level = Unknown;
    std::wstring text;   // the tile's conclusion
    std::wstring extra;  // a note on unreadable disks
    bool hasTemp = false;
    int tempC = 0;       // the disk temperature to show
    int tempLimitC = 0;  // that disk's limit, the gauge's full scale
};

struct GpuStatus {
    int level = Unknown;
    bool hasTemp = false;
    double hottestC = 0;
    std::wstring text;  // an adapter name or the problem device
};

struct BatteryStatus {
    int level = Unknown;
    double wearPercent = -1;  // -1 while no battery qualifies
    uint64_t cycles = 0;      // of the most worn battery
};

// One row of the overall verdict: a tile's level and its name or conclusion.
struct LevelText {
    int level = Unknown;
    std::wstring text;
};

struct Verdict {
    int level = Checking;
    int count = 0;
    std::vector<std::wstring> texts;
};

int CpuTempLevel(const Snapshot& snapshot);
int MemoryLoadLevel(const Snapshot& snapshot);
int DumpLevel(const Snapshot& snapshot);
int WheaLevel(int wheaCount);
// Dumps and WHEA events together.
int CrashLevel(const Snapshot& snapshot);
int FreeSpaceLevel(int percentFree);
// The fullest fixed volume.
int DiskSpaceLevel(const Snapshot& snapshot);
BatteryStatus BatteryWear(const Snapshot& snapshot);
GpuStatus GpuSummary(const Snapshot& snapshot);
StorageStatus StorageSummary(const Snapshot& snapshot);
// One line per disk: model and capacity.
std::wstring DiskListText(const Snapshot& snapshot);
// True when the drive's "tempC" is a signed value from 1 to 119, given in `celsius`.
bool DiskTempC(const smart::Drive& drive, int& celsius);
// At or over the drive's limit: 70 °C for NVMe, 60 °C for the others.
bool diskTooHot(const smart::Drive& drive, int celsius);
Verdict OverallVerdict(const std::vector<LevelText>& rows);

// A drive with that protocol, health word and "tempC", for the self-test.
smart::Drive testDisk(const std::string& protocol, const std::string& health, int64_t tempC);
// "" when every check passes, else the first failure's line ("health: ...").
std::string SelfTest();

}  // namespace health
