#include "sensors/bounded.h"

#include <windows.h>
#include <objbase.h>

#include <string>

#include "foundation/crashlog.h"

namespace sensors {

bool CallGate::acquire(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!freed_.wait_until(hold, deadline, [this] { return !busy_; })) return false;
    busy_ = true;
    return true;
}

void CallGate::release() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        busy_ = false;
    }
    freed_.notify_one();
}

namespace {

// The call holding a gate: its kind, its deadline and, once the job returned, its result.
struct Flight {
    std::string kind;  // empty: shares its result with nobody
    std::chrono::steady_clock::time_point deadline;
    bool ended = false;
    std::shared_ptr<const void> result;
};

}  // namespace

struct BoundedGate::Core {
    std::mutex lock;
    std::condition_variable ended;  // a call ended, or never started
    std::shared_ptr<Flight> flight;  // null while the gate is free
    std::chrono::milliseconds shortWait{0};
};

BoundedGate::BoundedGate(std::chrono::milliseconds shortWait) : core_(std::make_shared<Core>()) {
    core_->shortWait = shortWait;
}

BoundedGate::Call BoundedGate::run(const char* kind, uint32_t boundMs,
                                   std::function<std::shared_ptr<const void>()> job) {
    using Clock = std::chrono::steady_clock;
    const std::string ownKind = kind ? kind : "";
    std::unique_lock<std::mutex> hold(core_->lock);
    const auto shortDeadline = Clock::now() + core_->shortWait;
    while (core_->flight) {
        const std::shared_ptr<Flight> held = core_->flight;
        // A call within its bound is waited for to its deadline; an abandoned one only the short wait.
        const bool live = Clock::now() < held->deadline;
        core_->ended.wait_until(hold, live ? held->deadline : shortDeadline, [&] { return core_->flight != held; });
        if (core_->flight == held) return {GateOutcome::Busy, nullptr};
        if (live && held->ended && !ownKind.empty() && held->kind == ownKind) return {GateOutcome::Shared, held->result};
    }

    auto flight = std::make_shared<Flight>();
    flight->kind = ownKind;
    flight->deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    core_->flight = flight;
    hold.unlock();
    auto body = std::make_shared<std::function<void()>>([core = core_, flight, job = std::move(job)] {
        std::shared_ptr<const void> result;
        try {
            result = job();
        } catch (...) {
            result = nullptr;  // nothing may end this thread before the gate is given back
        }
        {
            std::lock_guard<std::mutex> guard(core->lock);
            flight->result = std::move(result);
            flight->ended = true;
            if (core->flight == flight) core->flight = nullptr;
        }
        core->ended.notify_all();
    });
    try {
        std::thread(boundedWorker, std::make_shared<State>(), std::move(body)).detach();
    } catch (const std::system_error&) {
        {
            std::lock_guard<std::mutex> guard(core_->lock);
            core_->flight = nullptr;
        }
        core_->ended.notify_all();
        throw;
    }
    hold.lock();
    if (!core_->ended.wait_until(hold, flight->deadline, [&] { return flight->ended; }))
        return {GateOutcome::TimedOut, nullptr};
    return {GateOutcome::Ran, flight->result};
}

void boundedWorker(std::shared_ptr<State> state, std::shared_ptr<std::function<void()>> job) {
    crashlog::ReserveCrashStack();
    // WMI needs COM on this thread, whatever apartment the caller is in.
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    (*job)();
    if (SUCCEEDED(com)) CoUninitialize();
    {
        std::lock_guard<std::mutex> hold(state->lock);
        state->done = true;
    }
    state->wake.notify_all();
    // The last owner frees the job and what it captured: here when the caller has given up.
    job.reset();
    state.reset();
}

}  // namespace sensors
