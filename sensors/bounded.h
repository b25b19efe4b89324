// Jobs under a hard time bound: each runs on a detached thread of its own, and the caller stops
// waiting when the bound passes. A job that outlives its bound writes only into what it co-owns.
// Also the gate that keeps an interface to one call at a time, so a call that never returns costs
// one stuck thread, not one per attempt.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace sensors {

// One call's rendezvous, shared by the caller and the worker.
struct State {
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
};

// The worker thread: COM as a multithreaded apartment, the job, then `done`.
void boundedWorker(std::shared_ptr<State> state, std::shared_ptr<std::function<void()>> job);

// A process-wide "call in flight" flag for an interface that takes one caller at a time. A holder
// whose call never returns keeps it for good, so every later caller gives up after its wait instead
// of starting one more call that hangs.
class CallGate {
public:
    // True when the gate was taken before the deadline.
    bool acquire(std::chrono::steady_clock::time_point deadline);
    void release();

private:
    std::mutex lock_;
    std::condition_variable freed_;
    bool busy_ = false;
};

// The gate for one scope, waited for at most `wait`; released on every way out.
class GateHold {
public:
    GateHold(CallGate& gate, std::chrono::milliseconds wait)
        : gate_(gate), taken_(gate.acquire(std::chrono::steady_clock::now() + wait)) {}
    ~GateHold() {
        if (taken_) gate_.release();
    }
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;
    explicit operator bool() const { return taken_; }

private:
    CallGate& gate_;
    bool taken_;
};

// Runs the job and waits at most `boundMs` from the worker's start. True when the job returned in
// time (exactly at the deadline counts). The job must hold everything it touches in shared
// ownership (shared pointers captured by value), never the caller's locals by reference. Throws
// std::system_error when no thread can be started.
template <class Job>
bool runBounded(Job job, uint32_t boundMs) {
    auto state = std::make_shared<State>();
    auto holder = std::make_shared<std::function<void()>>(std::move(job));
    std::thread(boundedWorker, state, std::move(holder)).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    std::unique_lock<std::mutex> hold(state->lock);
    return state->wake.wait_until(hold, deadline, [&state] { return state->done; });
}

}  // namespace sensors
