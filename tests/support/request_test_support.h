#pragma once

#include "async/error_record.h"
#include "async/executor.h"
#include "async/future.h"
#include "async/types.h"
#include "device/device_sender.h"
#include "device/error_code.h"
#include "device/tarnic_exceptions.h"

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

} // namespace tarnic::test
