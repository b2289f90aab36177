#pragma once

// Shared by the lighting classes' tests: padded payloads, and the check of
// a write that supersedes one still waiting in the device's queue.

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "async/future.h"
#include "device/error_code.h"
#include "support/job_probe.h"
#include "support/request_test_support.h"
#include "support/sim_hardware_device.h"

namespace tarnic::test {

// `bytes` zero-filled to 16, as a padded report carries them.
inline std::vector<Byte> sixteen(std::vector<Byte> bytes) {
    bytes.resize(16, 0);
    return bytes;
}

using AsyncCall = std::function<future<void>()>;

// While `in_flight` waits for its held answer, `first`, `middle` and `last`
// queue behind it; then every answer is let go. The outcome of `middle`,
// which `last` may have superseded; the others must succeed.
inline ErrorCode middle_after_last(SimHardwareDevice& sim, const AsyncCall& in_flight,
                                   const AsyncCall& first, const AsyncCall& middle,
                                   const AsyncCall& last) {
    sim.hold_replies(true);
    auto sent = in_flight();
    EXPECT_TRUE(eventually([&] { return sim.held_count() == 1; }));
    auto waiting = first();
    auto superseded = middle();
    auto newest = last();
    sim.hold_replies(false);
    sim.release_held();
    EXPECT_EQ(failure_of(std::move(sent)), ErrorCode::Success);
    EXPECT_EQ(failure_of(std::move(waiting)), ErrorCode::Success);
    const ErrorCode outcome = failure_of(std::move(superseded));
    EXPECT_EQ(failure_of(std::move(newest)), ErrorCode::Success);
    return outcome;
}

} // namespace tarnic::test
