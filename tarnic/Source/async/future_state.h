#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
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
    // A continuation waiting for the result. Calling `work` posts the
    // continuation's job; the state never runs a continuation body itself.
    struct callback_entry {
        std::function<void()> work;
        std::string job_name;
    };

    future_shared_state_void();
    future_shared_state_void(const future_shared_state_void&) = delete;
    future_shared_state_void& operator=(const future_shared_state_void&) = delete;
    ~future_shared_state_void();

    // Ends the process when the guard words show damage or a destroyed state.
    void check_guards() const noexcept;

    void add_future();
    void release_future();

    // Appends to the trace history while the trace switch is on.
    void trace(const char* event) {
        if (debug_future_trace.load(std::memory_order_relaxed)) append_trace(event);
    }
    void trace(const std::string& event) {
        if (debug_future_trace.load(std::memory_order_relaxed)) append_trace(event.c_str());
    }
    // The event text is `prefix` followed by `name`, built only while tracing.
    void trace(const char* prefix, const std::string& name) {
        if (debug_future_trace.load(std::memory_order_relaxed))
            append_trace((prefix + name).c_str());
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
    void add_callback(std::function<void()> work, std::shared_ptr<job::invoker> inv,
                      std::string job_name, executor ex, bool has_weakref,
                      std::weak_ptr<void> owner);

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

    u32 guard[4];
    std::mutex mutex;
    // Atomic: the promise destructor and get_future read it without the mutex.
    std::atomic<bool> ready;
    std::exception_ptr exception;
    std::string exception_text;
    std::vector<callback_entry> callbacks;
    std::condition_variable ready_cv;
    // Atomic: get and ignore set it without the mutex.
    std::atomic<bool> observed;
    std::shared_ptr<future_shared_state_void> keep_alive_ptr;
    std::atomic<u32> future_count;
    std::vector<std::string> trace_log;
    std::set<executor> required;
    std::set<executor> blocked;
    u32 tail_guard;
};

// The typed shared state: the header followed by the value, which starts
// value-initialised (zero, false, null, empty).
template <class T>
class future_shared_state : public future_shared_state_void {
public:
    future_shared_state() = default;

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
    // futures of one state read it safely from two threads.
    T take_value() {
        std::lock_guard<std::mutex> lock(this->state_mutex());
        return std::move(value);
    }
    // Copies the value and leaves it in the state (wait_result).
    T copy_value() {
        std::lock_guard<std::mutex> lock(this->state_mutex());
        return value;
    }

private:
    T value{};
};

} // namespace tarnic
