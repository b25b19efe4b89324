#include "inventory/live.h"

#include <objbase.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/crashlog.h"
#include "sensors/sensors.h"

namespace live {
namespace {

constexpr char kStep[] = "sensors.live";
constexpr uint32_t kFastPeriodMs = 2000;
constexpr uint32_t kCpuPeriodMs = 2000;
constexpr uint32_t kDiskPeriodMs = 30000;

Feeds& processFeeds() {
    static auto& feeds = *new Feeds();
    return feeds;
}

std::shared_ptr<Ctl> controlOf(Feeds& feeds) {
    std::lock_guard<std::mutex> hold(feeds.holderLock);
    return feeds.ctl;
}

void feedLoop(std::shared_ptr<Ctl> ctl, HWND window, UINT message, uint32_t periodMs, Producer produce) {
    bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    std::unique_lock<std::mutex> hold(ctl->lock);
    while (!ctl->stop) {
        // Never earlier than one period from the start or from the end of the last production.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs);
        if (ctl->wake.wait_until(hold, deadline, [&] { return ctl->stop; })) break;
        ctl->wake.wait(hold, [&] { return ctl->stop || ctl->active; });
        if (ctl->stop) break;

        ++ctl->busy;
        hold.unlock();
        std::unique_ptr<Update> update;
        try {
            update = produce();
        } catch (...) {
            update.reset();  // a producer that throws yields nothing this period
        }
        hold.lock();
        // The last production to end after a pause or a stop closes the step they left open. It is
        // closed before this feed counts as idle, so that a wait for idle feeds finds it closed.
        if (ctl->busy == 1 && ctl->stepLeftOpen != 0 && (ctl->stop || !ctl->active)) {
            uint64_t step = ctl->stepLeftOpen;
            ctl->stepLeftOpen = 0;
            hold.unlock();
            crashlog::EndStep(step, kStep);
            hold.lock();
        }
        --ctl->busy;
        bool stopped = ctl->stop;
        ctl->wake.notify_all();
        hold.unlock();

        if (update && !stopped &&
            PostMessageW(window, message, 0, reinterpret_cast<LPARAM>(update.get())))
            update.release();  // the window owns it now
        update.reset();
        hold.lock();
    }
    hold.unlock();
    if (com) CoUninitialize();
}

void spawnFeed(const std::shared_ptr<Ctl>& ctl, HWND window, UINT message, const Feed& feed, const Spawner& spawn) {
    spawn([ctl, window, message, period = feed.periodMs, produce = feed.produce]() mutable {
        feedLoop(std::move(ctl), window, message, period, std::move(produce));
    });
}

}  // namespace

std::vector<Feed> feedsFor(const health::Snapshot& snapshot, const gpu::Kmt& kmt, smart::DeviceIo& io) {
    std::vector<Feed> feeds;

    bool withAdapters = !snapshot.gpuFailed && !snapshot.gpu.adapters.empty();
    feeds.push_back({0, kFastPeriodMs, [withAdapters, kmt = &kmt] {
                         auto update = std::make_unique<Update>();
                         update->kind = 0;
                         MEMORYSTATUSEX memory{};
                         memory.dwLength = sizeof memory;
                         if (GlobalMemoryStatusEx(&memory)) {
                             update->hasMemLoad = true;
                             update->memLoad = int(memory.dwMemoryLoad);
                         }
                         if (withAdapters) update->gpus = gpu::Adapters(*kmt);
                         return update;
                     }});

    if (!snapshot.cpuTempSource.empty()) {
        feeds.push_back({1, kCpuPeriodMs, [source = snapshot.cpuTempSource]() -> std::unique_ptr<Update> {
                             double celsius = 0;
                             if (!sensors::LiveCpuTemp(source, celsius)) return nullptr;
                             auto update = std::make_unique<Update>();
                             update->kind = 1;
                             update->hasCpuTemp = true;
                             update->cpuTempC = celsius;
                             return update;
                         }});
    }

    std::vector<std::pair<int, std::string>> drives;
    for (const smart::Drive& drive : snapshot.disks) {
        int celsius = 0;
        if (health::DiskTempC(drive, celsius)) drives.emplace_back(drive.index, drive.protocol);
    }
    if (!drives.empty()) {
        feeds.push_back({2, kDiskPeriodMs, [drives, io = &io]() -> std::unique_ptr<Update> {
                             auto update = std::make_unique<Update>();
                             update->kind = 2;
                             for (const auto& [index, protocol] : drives) {
                                 int celsius = 0;
                                 if (smart::Temperature(index, protocol, celsius, *io))
                                     update->diskTemps.emplace_back(index, celsius);
                             }
                             if (update->diskTemps.empty()) return nullptr;
                             return update;
                         }});
    }
    return feeds;
}

void threadSpawner(std::function<void()> body) {
    std::thread([body = std::move(body)] {
        crashlog::ReserveCrashStack();
        body();
    }).detach();
}

bool start(Feeds& feeds, HWND window, UINT message, std::vector<Feed> list, const Spawner& spawn) {
    if (controlOf(feeds)) return true;
    uint64_t step = crashlog::BeginStep(kStep);
    if (step == 0) return false;
    auto ctl = std::make_shared<Ctl>();
    {
        std::lock_guard<std::mutex> hold(feeds.holderLock);
        feeds.ctl = ctl;
        feeds.step = step;
    }
    try {
        for (const Feed& feed : list) spawnFeed(ctl, window, message, feed, spawn);
    } catch (...) {
        // A feed thread that cannot be made: the feeds already running end, the step closes, and the
        // stopped control block stays, as after Stop. Nothing may leave here: this runs in the window
        // procedure.
        stop(feeds);
        return false;
    }
    return true;
}

bool retry(Feeds& feeds, HWND window, UINT message, std::vector<Feed> list, const Spawner& spawn) {
    crashlog::Unskip(kStep);
    return start(feeds, window, message, std::move(list), spawn);
}

void setActive(Feeds& feeds, bool active) {
    std::shared_ptr<Ctl> ctl = controlOf(feeds);
    if (!ctl) return;
    std::lock_guard<std::mutex> holder(feeds.holderLock);
    uint64_t closeNow = 0;
    {
        std::lock_guard<std::mutex> hold(ctl->lock);
        if (ctl->stop || ctl->active == active) return;
        ctl->active = active;
        if (active) {
            // A production still inside its driver call kept the step open: it stays the open step.
            feeds.step = ctl->stepLeftOpen;
            ctl->stepLeftOpen = 0;
        } else {
            if (ctl->busy > 0) ctl->stepLeftOpen = feeds.step;
            else closeNow = feeds.step;
            feeds.step = 0;
        }
    }
    ctl->wake.notify_all();
    if (active && feeds.step == 0) feeds.step = crashlog::BeginStep(kStep);
    crashlog::EndStep(closeNow, kStep);
}

bool skipped(Feeds& feeds) { return !controlOf(feeds) && crashlog::ShouldSkip(kStep); }

void stop(Feeds& feeds) {
    std::shared_ptr<Ctl> ctl = controlOf(feeds);
    if (!ctl) return;
    std::lock_guard<std::mutex> holder(feeds.holderLock);
    uint64_t closeNow = 0;
    {
        std::lock_guard<std::mutex> hold(ctl->lock);
        if (ctl->stop) return;
        ctl->stop = true;
        // After a pause the step is closed or already left to the producer inside.
        if (ctl->busy > 0 && feeds.step != 0) ctl->stepLeftOpen = feeds.step;
        else closeNow = feeds.step;
        feeds.step = 0;
    }
    ctl->wake.notify_all();
    crashlog::EndStep(closeNow, kStep);
}

bool waitIdle(Feeds& feeds, uint32_t timeoutMs) {
    std::shared_ptr<Ctl> ctl = controlOf(feeds);
    if (!ctl) return true;
    std::unique_lock<std::mutex> hold(ctl->lock);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return ctl->wake.wait_until(hold, deadline, [&] { return ctl->busy == 0; });
}

bool Start(HWND window, UINT message, const health::Snapshot& snapshot) {
    return start(processFeeds(), window, message, feedsFor(snapshot));
}

bool Retry(HWND window, UINT message, const health::Snapshot& snapshot) {
    return retry(processFeeds(), window, message, feedsFor(snapshot));
}

void SetActive(bool active) { setActive(processFeeds(), active); }

bool Skipped() { return skipped(processFeeds()); }

void Stop() { stop(processFeeds()); }

bool WaitIdle(uint32_t timeoutMs) { return waitIdle(processFeeds(), timeoutMs); }

void Apply(health::Snapshot& snapshot, const Update& update) {
    switch (update.kind) {
    case 0:
        if (update.hasMemLoad) {
            snapshot.memLoadOk = true;
            snapshot.memLoadPercent = update.memLoad;
        }
        if (!update.gpus.empty()) snapshot.gpu.adapters = update.gpus;
        break;
    case 1:
        if (update.hasCpuTemp) {
            snapshot.cpuTempOk = true;
            snapshot.cpuTempC = update.cpuTempC;
        }
        break;
    case 2:
        for (const auto& [index, celsius] : update.diskTemps)
            for (smart::Drive& drive : snapshot.disks)
                if (drive.index == index) drive.summary["tempC"] = smart::signedValue(int64_t(celsius));
        break;
    default:
        break;
    }
}

}  // namespace live
