/*
 * Pairs each successful timeBeginPeriod with one timeEndPeriod of the same period; a Begin that
 * fails leaves the guard inactive, so End then does nothing.
 */
#include "driver/timer_resolution.h"

#include <mmsystem.h>

#include <algorithm>

void TimerResolutionGuard::Begin() {
    if (active_) return;
    TIMECAPS caps{};
    if (timeGetDevCaps(&caps, sizeof(caps)) != TIMERR_NOERROR) return;
    const UINT period = std::min(std::max<UINT>(caps.wPeriodMin, 1), caps.wPeriodMax);
    if (timeBeginPeriod(period) != TIMERR_NOERROR) return;
    period_ = period;
    active_ = 1;
}

void TimerResolutionGuard::End() {
    if (!active_) return;
    timeEndPeriod(period_);
    active_ = 0;
}
