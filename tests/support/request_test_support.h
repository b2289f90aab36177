#pragma once

#include <cstdint>
#include <memory>

#include "async/error_record.h"
#include "async/executor.h"
#include "async/future.h"
#include "async/types.h"
#include "device/device_interface.h"
#include "device/device_sender.h"
#include "device/error_code.h"
#include "device/tarnic_exceptions.h"
#include "support/sim_hardware_device.h"

namespace tarnic::test {

// The library code a future fails with; Success when it holds a value.
template <class T>
ErrorCode failure_of(future<T> f) {
    try {
        f.get();
    } catch (const TarnicException& e) {
        return e.code();
    } catch (const executor_error& e) {
        set_last_error(e);
        return get_last_error().code;
    }
    return ErrorCode::Success;
}

// Shortens the request path's back-off to milliseconds (and, when asked, the
// unit of the unresponsive time-out) for as long as it lives; the periods are
// shared by every device, so they are put back afterwards.
class ShortRetryPeriods {
public:
    explicit ShortRetryPeriods(bool short_unresponsive_unit) {
        auto& periods = detail::retry_periods();
        periods.backoff_jitter_ms = 1;
        periods.backoff_base_ms = 1;
        if (short_unresponsive_unit) periods.unresponsive_unit_ms = 1;
    }
    ~ShortRetryPeriods() {
        auto& periods = detail::retry_periods();
        periods.backoff_jitter_ms = saved_jitter;
        periods.backoff_base_ms = saved_base;
        periods.unresponsive_unit_ms = saved_unit;
    }
    ShortRetryPeriods(const ShortRetryPeriods&) = delete;
    ShortRetryPeriods& operator=(const ShortRetryPeriods&) = delete;

private:
    const u32 saved_jitter = detail::retry_periods().backoff_jitter_ms;
    const u32 saved_base = detail::retry_periods().backoff_base_ms;
    const u32 saved_unit = detail::retry_periods().unresponsive_unit_ms;
};

// Gives the exchanges of `device` that `sim` leaves unanswered a reply wait of
// `silent_ms` and all others one of `reply_ms`: a test of time-outs then never
// sees an answer come late because the machine is busy.
inline void short_waits_for_silence(SimHardwareDevice& sim, const std::shared_ptr<IDevice>& device,
                                    std::int32_t silent_ms, std::int32_t reply_ms) {
    std::weak_ptr<IDevice> weak = device;
    sim.on_write_taken([weak, silent_ms, reply_ms](bool answered) {
        if (auto d = weak.lock()) d->set_response_timeout(answered ? reply_ms : silent_ms);
    });
}

} // namespace tarnic::test
