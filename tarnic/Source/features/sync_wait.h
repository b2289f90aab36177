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

// What the synchronous forms wait for: a callable that makes the future.
// The wait calls it inside its own try, so that what making the future
// throws (a request thread that cannot start, say) becomes a failure like
// any other; a future made before the wait could throw past it.
template <class Make>
concept FutureMaker = std::is_invocable_v<Make&>;

// Waits for the future `make` makes and hands its value (none for void) to
// `use`; true then. Leaves the last error as it was on success.
template <FutureMaker Make, class Use>
bool wait_value(Make&& make, Use&& use) {
    try {
        auto f = make();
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

// wait_value with the last error cleared first: after it the record holds a
// code exactly when the operation failed.
template <FutureMaker Make, class Use>
bool wait_then(Make&& make, Use&& use) {
    set_last_error(ErrorCode::Success);
    return wait_value(std::forward<Make>(make), std::forward<Use>(use));
}

// The same for a write whose result is only its success.
template <FutureMaker Make>
bool wait_written(Make&& make) {
    return wait_then(std::forward<Make>(make), [](const auto&...) {});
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
