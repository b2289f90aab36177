#pragma once

// Raises the system timer resolution for as long as the driver needs 1-ms
// timing.

#include <windows.h>

class TimerResolutionGuard {
public:
    TimerResolutionGuard() = default;
    // Two guards must not end the same raised period.
    TimerResolutionGuard(const TimerResolutionGuard&) = delete;
    TimerResolutionGuard& operator=(const TimerResolutionGuard&) = delete;
    ~TimerResolutionGuard() { End(); }

    // Raises the period to the finest the timer allows (at least 1 ms); does
    // nothing while this guard holds one.
    void Begin();
    void End();

    bool IsActive() const { return active_ != 0; }
    UINT Period() const { return period_; }

    // A timeGetTime stamp the owner keeps; the guard never reads it.
    DWORD time = 0;

private:
    UINT period_ = 0;
    DWORD active_ = 0;
};
