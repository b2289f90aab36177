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

// Synchronous twins that let no exception of their wait escape: a library
// error becomes the last error as it is, an executor error its code, a
// broken promise (the device dropped the request when it went away)
// DeviceRemoved, and anything else Failure.
namespace tarnic::features {

// The last error for an exception of a wait that is not a library error.
inline void record_wait_failure(std::exception_ptr e) {
    try {
        std::rethrow_exception(std::move(e));
    } catch (const TarnicException& t) {
        set_last_error_from(t);
    } catch (const executor_error& x) {
        set_last_error(x);
    } catch (const future_error& f) {
        set_last_error(f.code() == future_errc::broken_promise ? ErrorCode::DeviceRemoved
                                                               : ErrorCode::Failure,
                       "tarnic future error");
    } catch (...) {
        set_last_error(ErrorCode::Failure);
    }
}

// Waits for `f` and hands its value (none for void) to `use`; true then.
// Leaves the last error as it was on success.
template <class T, class Use>
bool wait_value(future<T> f, Use&& use) {
    try {
        if constexpr (std::is_void_v<T>) {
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
inline bool wait_written(future<void> f) {
    try {
        return wait_result(std::move(f));
    } catch (...) {
        record_wait_failure(std::current_exception());
    }
    return false;
}

// `f` continued at once on the thread that completes it.
template <class T, class F>
auto continue_now(future<T> f, F&& next, const char* job_name) {
    f.set_executor(immediate_executor());
    return f.then(std::forward<F>(next), job_name);
}

} // namespace tarnic::features
