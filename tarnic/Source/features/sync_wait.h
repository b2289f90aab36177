#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include "async/error_record.h"
#include "async/executor.h"
#include "async/executors.h"
#include "async/future.h"
#include "async/future_error.h"
#include "device/error_code.h"
#include "device/tarnic_exceptions.h"
#include "features/feature.h"
#include "features/wait_failure.h"

// Synchronous operations let no exception of a wait escape: every failure
// becomes false with a last error, one code for one failure in every class.
namespace tarnic::features {

namespace wait_detail {
// A future as it is, or the one a callable makes (inside the caller's try,
// so that what making it throws is caught too).
template <class Source>
auto future_from(Source&& source) {
    if constexpr (std::is_invocable_v<Source>)
        return std::forward<Source>(source)();
    else
        return std::forward<Source>(source);
}
} // namespace wait_detail

// Waits for a future (or for the one `source` makes) and hands its value
// (none for void) to `use`; true then. Leaves the last error as it was on
// success.
template <class Source, class Use>
bool wait_value(Source&& source, Use&& use) {
    try {
        auto f = wait_detail::future_from(std::forward<Source>(source));
        if constexpr (std::is_void_v<decltype(f.get())>) {
            f.get();
            std::forward<Use>(use)();
        } else {
            std::forward<Use>(use)(f.get());
        }
        return true;
    } catch (...) {
        record_wait_failure(std::current_exception());
    }
    return false;
}

// The runtime's wait_result (clears the last error first) with every other
// exception caught as well.
template <class Source>
bool wait_written(Source&& source) {
    try {
        return wait_result(wait_detail::future_from(std::forward<Source>(source)));
    } catch (...) {
        record_wait_failure(std::current_exception());
    }
    return false;
}

// The configuration step before a guarded setting. It waits for the device,
// and that wait can throw (the must-not-wait check, a broken promise): true
// when the setting may go out, else false with the step's last error.
inline bool configured_for_setting(Feature& feature) {
    if (feature.is_configured()) return true;
    set_last_error(ErrorCode::Success);
    try {
        if (feature.ensure_configured()) return true;
    } catch (...) {
        record_wait_failure(std::current_exception());
        return false;
    }
    // A refusal always names a reason.
    if (get_last_error().code == ErrorCode::Success) set_last_error(ErrorCode::Failure);
    return false;
}

// The same for an asynchronous setting: empty when it may go out, else the
// step's failure, for the setting's future to hold.
inline std::exception_ptr configuration_refusal(Feature& feature) {
    if (configured_for_setting(feature)) return nullptr;
    return make_exception_for_error(get_last_error());
}

// `f` continued at once on the thread that completes it.
template <class T, class F>
auto continue_now(future<T> f, F&& next, const char* job_name) {
    f.set_executor(immediate_executor());
    return f.then(std::forward<F>(next), job_name);
}

} // namespace tarnic::features
