#pragma once

#include <atomic>
#include <set>
#include <type_traits>

#include "async/executor.h"
#include "async/types.h"

namespace tarnic {

class future_shared_state_void;

// Per-thread context. Kept trivially destructible: it lives in a DLL, and a
// thread that ends after the DLL was unloaded must not run code of ours. The
// one owning member, served_executors, is released explicitly by the thread
// that filled it (a job-queue worker, before it ends).
struct ThreadContext {
    bool must_not_block;
    std::set<executor>* served_executors;
    future_shared_state_void* continuation_state;
    // The thread's last error; see error_record.h.
    u32 last_code;
    const char* last_message;
    u32 last_value;
};
static_assert(std::is_trivially_destructible_v<ThreadContext>,
              "a thread may end after the DLL is gone: its context must run no code of ours");

ThreadContext& thread_context() noexcept;

// Adds `e` to the calling thread's served executors unless it is there.
void add_served_executor(const executor& e);
// The calling thread's served executors; empty for most threads.
const std::set<executor>& served_executors() noexcept;
void release_served_executors() noexcept;

// Process-wide switches of the future checks; off unless a test turns them on.
extern std::atomic<bool> debug_future_checks;
extern std::atomic<bool> debug_future_strict;
extern std::atomic<bool> debug_future_trace;

namespace detail {
// Internal: the system itself never turns the checks on; tests do.
void set_debug_future_switches(bool checks, bool strict, bool trace) noexcept;
} // namespace detail

} // namespace tarnic
