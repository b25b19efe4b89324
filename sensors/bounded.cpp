#include "sensors/bounded.h"

#include <windows.h>
#include <objbase.h>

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
