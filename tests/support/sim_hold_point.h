#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tarnic::test {

// A point in a substitute call where a test holds the calling thread: while
// held, every thread that reaches it waits there, holding no lock of the
// table, until the hold ends.
class SimHoldPoint {
public:
    void hold(bool on) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = on;
        }
        changed_.notify_all();
    }
    // Waits until a thread is held; false at the limit.
    bool wait_held(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return waiting_ > 0; });
    }
    // Called at the point; keeps the thread's Windows error as it was.
    void pass() {
        const DWORD error = GetLastError();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (held_) {
                ++waiting_;
                changed_.notify_all();
                changed_.wait(lock, [&] { return !held_; });
                --waiting_;
            }
        }
        SetLastError(error);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::size_t waiting_ = 0;
};

} // namespace tarnic::test
