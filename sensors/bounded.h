// Jobs under a hard time bound: each runs on a detached thread of its own, and the caller stops
// waiting when the bound passes. A job that outlives its bound writes only into what it co-owns.
// Also the gates that keep an interface to one call at a time, so a call that never returns costs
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

// How a call through a BoundedGate ended for its caller.
enum class GateOutcome {
    Ran,       // this caller's own call returned within its bound
    Shared,    // the call of the same kind this caller found in flight returned within its bound
    TimedOut,  // this caller's own call passed its bound and was abandoned
    Busy,      // not started: an earlier call still held the gate when this caller gave up
};

// A gate for calls under a bound, one call in flight at a time in the process. A later caller waits
// for the call in flight as long as that call is within its bound (its start + its bound) and then
// takes the gate, or the call's result when it is of the same kind. A call past its bound is
// abandoned: a caller that finds it still holding the gate waits only the short wait for it to end
// and then gives up, so a call that never returns costs one stuck thread, not one per attempt.
// The gate may go before its workers: they co-own its state.
class BoundedGate {
public:
    explicit BoundedGate(std::chrono::milliseconds shortWait);

    // A type-erased job's end for its caller; runGated below is the typed face.
    struct Call {
        GateOutcome outcome = GateOutcome::Busy;
        std::shared_ptr<const void> result;  // the job's result when it ended in time (Ran, Shared)
    };
    // Throws std::system_error, freeing the gate, when no thread can be started.
    Call run(const char* kind, uint32_t boundMs, std::function<std::shared_ptr<const void>()> job);

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

template <class T>
struct GateResult {
    GateOutcome outcome = GateOutcome::Busy;
    std::shared_ptr<const T> value;  // null unless the call ended in time with a result
};

// Runs `job` (returning std::shared_ptr<const T>, null for none) on a detached worker through the
// gate and waits for it at most `boundMs` from the call's start. Callers that pass the same `kind`
// take one another's result, so they must agree on T; a null or empty kind takes nobody's. A result is
// co-owned by every caller that took it and never changed after the job returned: copy out of it.
// The job follows runBounded's ownership rule. Throws std::system_error when no thread can be started.
template <class T, class Job>
GateResult<T> runGated(BoundedGate& gate, const char* kind, uint32_t boundMs, Job job) {
    BoundedGate::Call call = gate.run(kind, boundMs, [job = std::move(job)]() -> std::shared_ptr<const void> {
        return job();
    });
    return {call.outcome, std::static_pointer_cast<const T>(call.result)};
}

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
