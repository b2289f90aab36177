#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "async/executor.h"
#include "async/thread_context.h"
#include "async/types.h"

namespace tarnic {

class future_shared_state_void;

void mark_blocked(future_shared_state_void& state, const std::set<executor>& executors);
void check_not_blocked(future_shared_state_void& state, executor e);

// The shared result of a promise and its futures, without a value. Shared
// through std::shared_ptr; the typed form adds the value after this header.
class future_shared_state_void {
public:
    // A continuation waiting for the result: the pieces of its job and the
    // executor it goes to. Empty `to` stands for the immediate executor, which
    // lives as long as the process and makes no job, so it needs neither a
    // reference nor the job's name (add_callback puts the thread pool in place
    // of no executor). Posted exactly once, so posting moves them on.
    struct callback_entry {
        callback_entry(std::function<void()>&& w, std::shared_ptr<job::invoker>&& i,
                       std::string&& n, std::shared_ptr<IExecutor>&& t) noexcept
            : work(std::move(w)), inv(std::move(i)), job_name(std::move(n)), to(std::move(t)) {}
        // For the immediate executor: no name, no executor.
        callback_entry(std::function<void()>&& w, std::shared_ptr<job::invoker>&& i) noexcept
            : work(std::move(w)), inv(std::move(i)) {}

        std::function<void()> work;
        std::shared_ptr<job::invoker> inv;
        std::string job_name;
        std::shared_ptr<IExecutor> to;

        // Posts the continuation's job; the state never runs a continuation
        // body itself.
        void post();
    };

    // The continuations in registration order. Most states get one, which
    // sits in place; only further ones take an allocation.
    class callback_list {
    public:
        bool empty() const noexcept { return !first; }
        std::size_t size() const noexcept { return first ? 1 + (more ? more->size() : 0) : 0; }
        // Builds the entry in its place: no temporary record to move.
        template <class... Args>
        void emplace_back(Args&&... args) {
            if (!first)
                first.emplace(std::forward<Args>(args)...);
            else
                more_entries().emplace_back(std::forward<Args>(args)...);
        }
        // Posts every entry in order; what one throws is dropped and stops
        // none of the others. Reads nothing of the list once the first entry
        // is posted: a continuation may let the state go.
        void post_all() noexcept;

    private:
        std::vector<callback_entry>& more_entries() {
            if (!more) more = std::make_unique<std::vector<callback_entry>>();
            return *more;
        }

        std::optional<callback_entry> first;
        // Made for a second continuation only: a pointer keeps the state small.
        std::unique_ptr<std::vector<callback_entry>> more;
    };

    future_shared_state_void();
    future_shared_state_void(const future_shared_state_void&) = delete;
    future_shared_state_void& operator=(const future_shared_state_void&) = delete;
    ~future_shared_state_void();

    // Ends the process when the guard words show damage or a destroyed state.
    // Inline: every future and completion passes here.
    void check_guards() const noexcept {
        const volatile u32* g = guard;
        const volatile u32* tail = &tail_guard;
        if (g[3] != g[0] || *tail != g[1]) std::abort();
    }

    // The live-future count changes atomically; nothing else it guards.
    void add_future() {
        check_guards();
        future_count.fetch_add(1, std::memory_order_relaxed);
    }
    void release_future();

    // Appends to the trace history while the trace switch is on.
    void trace(const char* event) {
        if (debug_future_trace.load(std::memory_order_relaxed)) append_trace(event);
    }
    void trace(const std::string& event) {
        if (debug_future_trace.load(std::memory_order_relaxed)) append_trace(event.c_str());
    }
    // The event text is `prefix` followed by `name`, built only while tracing.
    void trace(const char* prefix, const char* name) {
        if (debug_future_trace.load(std::memory_order_relaxed))
            append_trace((std::string(prefix) + name).c_str());
    }

    void wait();
    // Waits, marks the result observed and rethrows a stored exception (which
    // stays stored, so every get rethrows it).
    void get();
    void ignore();

    // Completes the state. A second completion throws promise_already_satisfied
    // and changes nothing.
    void make_ready();
    void set_exception(std::exception_ptr error);

    // Continuations (see continuation.h for then, async and delegate).
    void keep_alive(std::shared_ptr<future_shared_state_void> other);
    // keep_alive for a state that no other thread can see yet (a result that
    // then is making): nothing to lock against.
    void keep_alive_unshared(std::shared_ptr<future_shared_state_void> other) noexcept {
        keep_alive_ptr = std::move(other);
    }
    void add_callback(std::function<void()> work, std::shared_ptr<job::invoker> inv,
                      const char* job_name, const executor& ex, bool has_weakref,
                      const std::weak_ptr<void>& owner);

    std::set<executor> required_executors();

    // Inspection, for diagnostics and tests.
    bool is_ready() const noexcept { return ready.load(std::memory_order_acquire); }
    bool is_observed() const noexcept { return observed.load(std::memory_order_acquire); }
    u32 live_futures() const noexcept { return future_count.load(std::memory_order_acquire); }
    std::string description();
    std::vector<std::string> trace_history();
    std::set<executor> blocked_executors();
    std::size_t pending_callbacks();
    bool holds_keep_alive();

protected:
    // Completes the state, storing the result through `store(context)` under
    // the mutex once the state is known not to be ready yet.
    void complete(void (*store)(void*), void* context);
    std::mutex& state_mutex() noexcept { return mutex; }

private:
    friend void mark_blocked(future_shared_state_void&, const std::set<executor>&);
    friend void check_not_blocked(future_shared_state_void&, executor);

    void append_trace(const char* event);

    // The members are ordered so that no padding lies between them: every
    // link of a chain makes one state.
    u32 guard[4];
    std::mutex mutex;
    std::atomic<u32> future_count;
    // Threads blocked in wait: completion wakes them only when there are some.
    u32 waiters = 0;
    // Its text (description) is made when asked for, not on every failure.
    std::exception_ptr exception;
    callback_list callbacks;
    // Made by the first thread that waits, under the mutex, and kept until the
    // state goes: most states are never waited on.
    std::unique_ptr<std::condition_variable> ready_cv;
    std::shared_ptr<future_shared_state_void> keep_alive_ptr;
    // The trace history and the executor sets of the checks. Both switches
    // are off in normal operation, so this stays unmade and the state small.
    struct diagnostics {
        std::vector<std::string> trace_log;
        std::set<executor> required;
        std::set<executor> blocked;
    };
    // Under the mutex: the bookkeeping, made on first use.
    diagnostics& diagnostics_locked();
    std::unique_ptr<diagnostics> diag;
    // Atomic: the promise destructor and get_future read it without the mutex.
    std::atomic<bool> ready;
    // Atomic: get and ignore set it without the mutex.
    std::atomic<bool> observed;
    u32 tail_guard;
};

// The typed shared state: the header followed by the value, which starts
// value-initialised (zero, false, null, empty).
template <class T>
class future_shared_state : public future_shared_state_void {
public:
    // User-provided, so that making a state does not clear the whole object
    // first: every member has its own initialiser, the value `value{}`.
    future_shared_state() {}

    void set_value(const T& v) {
        std::pair<future_shared_state*, const T*> args{this, &v};
        complete(
            [](void* p) {
                auto* a = static_cast<std::pair<future_shared_state*, const T*>*>(p);
                a->first->value = *a->second;
            },
            &args);
    }
    void set_value(T&& v) {
        std::pair<future_shared_state*, T*> args{this, &v};
        complete(
            [](void* p) {
                auto* a = static_cast<std::pair<future_shared_state*, T*>*>(p);
                a->first->value = std::move(*a->second);
            },
            &args);
    }

    // Moves the value out (a get); copies of the future that come later see an
    // empty value for types that move. Taken under the mutex so that two
    // futures of one state read it safely from two threads; a value that is
    // only ever copied needs no lock, its readers never write it.
    T take_value() {
        if constexpr (std::is_trivially_copyable_v<T>) {
            return value;
        } else {
            std::lock_guard<std::mutex> lock(this->state_mutex());
            return std::move(value);
        }
    }
    // Copies the value and leaves it in the state (wait_result).
    T copy_value() {
        if constexpr (std::is_trivially_copyable_v<T>) {
            return value;
        } else {
            std::lock_guard<std::mutex> lock(this->state_mutex());
            return value;
        }
    }

private:
    T value{};
};

} // namespace tarnic
