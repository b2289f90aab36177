#pragma once

// A wheel turned without pause: a thread feeds input report after input
// report to a simulated joystick, each as soon as the driver has handled the
// one before it (it has started its next read), so that every alertable wait
// of the driver's simulation thread keeps being woken by its input completion.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#include "support/sim_joystick.h"

namespace krff::test {

class InputStream {
public:
    explicit InputStream(SimulatedJoystick& joystick) : joystick_(joystick) {
        thread_ = std::thread([this] { Run(); });
    }
    ~InputStream() { Stop(); }
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The reports the driver has handled so far.
    std::size_t Handled() const { return handled_.load(); }

private:
    void Run() {
        ULONG x = 0;
        while (!stop_) {
            const std::size_t started = joystick_.ReadsStarted();
            x = (x + 1) % 1000;
            if (!joystick_.SendInputReport(joystick_.MakeInputReport(x, 500, {}))) {
                // No handle open: nobody reads.
                Sleep(1);
                continue;
            }
            if (joystick_.WaitForReadsStarted(started + 1, std::chrono::milliseconds(200)))
                ++handled_;
        }
    }

    SimulatedJoystick& joystick_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> handled_{0};
    std::thread thread_;
};

} // namespace krff::test
