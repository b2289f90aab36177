#pragma once

#include <exception>
#include <utility>

#include "async/error_record.h"
#include "async/executor.h"
#include "async/future_error.h"
#include "device/error_code.h"
#include "device/tarnic_exceptions.h"

namespace tarnic::features {

// The last error for an exception of a wait: a library error as it is, an
// executor error its code, a broken promise (a request dropped unanswered,
// as when its device went away) BrokenPromise, any other future error or
// exception UnexpectedException.
inline void record_wait_failure(std::exception_ptr e) {
    try {
        std::rethrow_exception(std::move(e));
    } catch (const TarnicException& t) {
        set_last_error_from(t);
    } catch (const executor_error& x) {
        set_last_error(x);
    } catch (const future_error& f) {
        const bool broken = f.code() == future_errc::broken_promise;
        set_last_error(broken ? ErrorCode::BrokenPromise : ErrorCode::UnexpectedException,
                       "request ended without an answer", static_cast<u32>(f.code()));
    } catch (...) {
        set_last_error(ErrorCode::UnexpectedException, "request ended without an answer");
    }
}

} // namespace tarnic::features
