// Live feeds: up to three detached threads that keep memory load and temperatures current while the
// window shows them. Each posts one `live::Update` per period to the window, which applies it to its
// own snapshot. The whole activity is the open step "sensors.live" of the run log.
#pragma once
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "inventory/gpu.h"
#include "inventory/health.h"

namespace live {

// One live reading, posted to the window as a heap object that the window owns once posted.
struct Update {
    int kind = 0;  // 0 "fast", 1 "cpu", 2 "disk"
    bool hasMemLoad = false;
    int memLoad = 0;
    std::vector<gpu::Adapter> gpus;  // empty when not fetched
    bool hasCpuTemp = false;
    double cpuTempC = 0;
    std::vector<std::pair<int32_t, int32_t>> diskTemps;  // drive index, degrees Celsius
};

// Shared by the window thread, the export thread and every feed thread.
struct Ctl {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    bool active = true;
    int busy = 0;  // feeds inside their producer now
    // The record number of "sensors.live" when a pause or a stop came while a producer was inside its
    // driver call: the last production to end closes it, so that a fault there is still journaled.
    uint64_t stepLeftOpen = 0;
};

// Starts the feeds for the snapshot; false when "sensors.live" is skip-listed or a feed thread could
// not be started (the feeds are then stopped). True, starting nothing, when the feeds already exist.
bool Start(HWND window, UINT message, const health::Snapshot& snapshot);
// Takes "sensors.live" off the skip list, then starts.
bool Retry(HWND window, UINT message, const health::Snapshot& snapshot);
// Pauses (false) or resumes (true) every feed. A pause closes "sensors.live" once no feed is inside its
// producer.
void SetActive(bool active);
// The feeds were never created and "sensors.live" is skip-listed.
bool Skipped();
// Stops every feed for good; "sensors.live" closes once no feed is inside its producer.
void Stop();
// True when no feed is inside its producer, waiting at most `timeoutMs`.
bool WaitIdle(uint32_t timeoutMs);
// Applies one update to the window's snapshot; nothing is ever cleared.
void Apply(health::Snapshot& snapshot, const Update& update);

// --- The pieces, for one set of feeds of one's own ---------------------------------------------------------

// Yields one update, or null when it has nothing.
using Producer = std::function<std::unique_ptr<Update>()>;
struct Feed {
    int kind = 0;
    uint32_t periodMs = 0;
    Producer produce;
};
// The feeds a snapshot asks for, in start order (fast always; cpu with a source; disk with a drive
// temperature), each capturing what its producer needs. Adapters and drives are read through `kmt` and
// `io`, which outlive the feeds.
std::vector<Feed> feedsFor(const health::Snapshot& snapshot, const gpu::Kmt& kmt = gpu::SystemKmt(),
                           smart::DeviceIo& io = smart::SystemIo());

// Runs the body on a new detached thread; throws std::system_error when no thread can be made.
using Spawner = std::function<void(std::function<void()> body)>;
void threadSpawner(std::function<void()> body);

// One set of feeds: the holder of its control block and the record number of its open step. The
// process's set is never destroyed: its feed threads outlive the window.
struct Feeds {
    std::mutex holderLock;  // the export thread reads the holder while the window thread sets it
    std::shared_ptr<Ctl> ctl;
    uint64_t step = 0;
};
bool start(Feeds& feeds, HWND window, UINT message, std::vector<Feed> list, const Spawner& spawn = threadSpawner);
bool retry(Feeds& feeds, HWND window, UINT message, std::vector<Feed> list, const Spawner& spawn = threadSpawner);
void setActive(Feeds& feeds, bool active);
bool skipped(Feeds& feeds);
void stop(Feeds& feeds);
bool waitIdle(Feeds& feeds, uint32_t timeoutMs);

}  // namespace live
