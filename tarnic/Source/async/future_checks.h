#pragma once

#include <set>

#include "async/executor.h"
#include "async/future_error.h"

namespace tarnic {

class future_shared_state_void;

// The one way the runtime reports misuse of futures: throws future_error, or
// ends the process when the strict switch is on.
[[noreturn]] void throw_future_error(future_errc code, const char* message);
[[noreturn]] void throw_must_not_wait(const char* message);
[[noreturn]] void throw_no_state(const char* message);
[[noreturn]] void throw_unobserved_result(const char* message);
[[noreturn]] void throw_will_deadlock(const char* message);

// Run before a blocking wait on `state` (checks switch on, future not ready
// when it was made): refuses waits on must-not-block threads and waits that
// would block the only thread of an executor the result needs.
void check_may_wait(future_shared_state_void& state);

// Marks `executors` as blocked on `state` and on every state it keeps alive.
void mark_blocked(future_shared_state_void& state, const std::set<executor>& executors);

// Records that a continuation completing `state` will run on `e`.
void check_not_blocked(future_shared_state_void& state, executor e);
void check_not_blocked_all(future_shared_state_void& state, const std::set<executor>& executors);

} // namespace tarnic
