/*
 * Reports misuse of futures and detects waits that could not end. Each state's diagnostics hold
 * two sets: executors blocked by waits on it, and executors needed to complete it. A wait fills
 * the first through mark_blocked, a continuation the second through check_not_blocked, and
 * whichever comes later finds the overlap and throws will_deadlock.
 */
#include "async/future_checks.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "async/future_state.h"
#include "async/thread_context.h"

namespace tarnic {

void throw_future_error(future_errc code, const char* message) {
    // Aborts before an exception exists, so no handler can swallow the misuse.
    if (debug_future_strict.load()) std::abort();
    throw future_error(code, message);
}

void throw_must_not_wait(const char* message) {
    throw_future_error(future_errc::must_not_wait, message);
}

void throw_no_state(const char* message) {
    throw_future_error(future_errc::no_state, message);
}

void throw_unobserved_result(const char* message) {
    throw_future_error(future_errc::unobserved_result, message);
}

void throw_will_deadlock(const char* message) {
    throw_future_error(future_errc::will_deadlock, message);
}

void check_may_wait(future_shared_state_void& state) {
    ThreadContext& ctx = thread_context();
    if (ctx.must_not_block) throw_must_not_wait("tarnic waiting in context which must not block");
    const std::set<executor>& served = served_executors();
    // With no served executors there is nothing to mark, and the continuation check below is
    // skipped too.
    if (served.empty()) return;
    mark_blocked(state, served);
    // A continuation that waits makes its own result need whatever the
    // awaited result needs.
    if (ctx.continuation_state)
        check_not_blocked_all(*ctx.continuation_state, state.required_executors());
}

void mark_blocked(future_shared_state_void& state, const std::set<executor>& executors) {
    if (executors.empty()) return;
    future_shared_state_void* current = &state;
    std::shared_ptr<future_shared_state_void> hold; // keeps `current` alive past its unlock
    while (current) {
        current->check_guards();
        std::shared_ptr<future_shared_state_void> next;
        {
            std::unique_lock<std::mutex> lock(current->mutex);
            auto& diag = current->diagnostics_locked();
            // The insert stays even when the check throws. Example: a wait on A by a thread
            // serving E gives A.blocked = {E}; if A keeps B alive and B.required = {E}, the second
            // round throws.
            diag.blocked.insert(executors.begin(), executors.end());
            for (const executor& e : diag.blocked) {
                if (diag.required.count(e))
                    throw_will_deadlock(
                        "blocking the executor required to complete continuation, will deadlock");
            }
            // Copied under the lock because complete() swaps this pointer out under the same
            // mutex.
            next = current->keep_alive_ptr;
        }
        // One state's mutex at a time: the next state is locked only after
        // this one was released.
        hold = std::move(next);
        current = hold.get();
    }
}

void check_not_blocked(future_shared_state_void& state, executor e) {
    if (!e) return;
    state.check_guards();
    std::unique_lock<std::mutex> lock(state.mutex);
    auto& diag = state.diagnostics_locked();
    // Recorded before the test, so a later mark_blocked on this state sees the executor.
    diag.required.insert(e);
    if (diag.blocked.count(e))
        throw_will_deadlock("executor required to complete continuation is blocked, will deadlock");
}

void check_not_blocked_all(future_shared_state_void& state, const std::set<executor>& executors) {
    for (const executor& e : executors)
        check_not_blocked(state, e);
}

} // namespace tarnic
