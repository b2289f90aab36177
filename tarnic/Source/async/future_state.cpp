#include "async/future_state.h"

#include <cstdlib>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define TARNIC_HAVE_CXXABI 1
#endif

#include "async/executors.h"
#include "async/future_checks.h"
#include "async/future_error.h"

namespace tarnic {

namespace {

constexpr u32 k_guard0 = 0x12344321;
constexpr u32 k_guard1 = 0xABCDDCBA;
constexpr u32 k_dead = 0xDEADBEEF;

std::string type_name(const std::type_info& type) {
    const char* raw = type.name();
#ifdef TARNIC_HAVE_CXXABI
    int status = 0;
    char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    if (status == 0 && demangled) {
        std::string name(demangled);
        std::free(demangled);
        return name;
    }
    std::free(demangled);
#endif
    return raw;
}

std::string describe(const std::exception_ptr& error) {
    if (!error) return std::string();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::string text = type_name(typeid(e));
        if (const char* what = e.what()) {
            text += ", ";
            text += what;
        }
        return text;
    } catch (...) {
        return "not std::exception";
    }
}

} // namespace

future_shared_state_void::future_shared_state_void()
    : guard{k_guard0, k_guard1, k_dead, k_guard0}, future_count(0), ready(false), observed(false),
      tail_guard(guard[1]) {}

future_shared_state_void::~future_shared_state_void() {
    check_guards();
    // Volatile, so the compiler keeps these stores although the object dies:
    // a later use of this memory must fail the damage test.
    volatile u32* fourth = &guard[3];
    volatile u32* tail = &tail_guard;
    *fourth = guard[2];
    *tail = guard[2];
}

void future_shared_state_void::release_future() {
    check_guards();
    const u32 left = future_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // A future dropped by unwinding counts as looked at: the failure that
    // unwinds is being reported already.
    // Asked only when it can change something: the query is a thread-local
    // lookup, on the path of every future that goes.
    if (!observed.load(std::memory_order_relaxed) && std::uncaught_exceptions() != 0)
        observed.store(true, std::memory_order_release);
    if (left != 0 || observed.load(std::memory_order_acquire)) return;
    if (debug_future_strict.load())
        throw_unobserved_result("Future being destructed without prior get() or ignore() call");
    observed.store(true, std::memory_order_release);
}

future_shared_state_void::diagnostics& future_shared_state_void::diagnostics_locked() {
    if (!diag) diag = std::make_unique<diagnostics>();
    return *diag;
}

void future_shared_state_void::append_trace(const char* event) {
    check_guards();
    std::string line(event);
    line += ", count=";
    std::lock_guard<std::mutex> lock(mutex);
    line += std::to_string(static_cast<std::int32_t>(future_count.load()));
    if (std::uncaught_exceptions() != 0) line += "exception";
    diagnostics_locked().trace_log.push_back(std::move(line));
}

void future_shared_state_void::wait() {
    trace("wait");
    // Ready is stored with release after the result, under the mutex.
    if (ready.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock(mutex);
    if (ready.load(std::memory_order_relaxed)) return;
    if (!ready_cv) ready_cv = std::make_unique<std::condition_variable>();
    ++waiters;
    ready_cv->wait(lock, [this] { return ready.load(std::memory_order_relaxed); });
    --waiters;
}

void future_shared_state_void::get() {
    trace("get");
    wait();
    observed.store(true, std::memory_order_release);
    if (exception) std::rethrow_exception(exception);
}

void future_shared_state_void::ignore() {
    trace("ignore");
    observed.store(true, std::memory_order_release);
}

void future_shared_state_void::make_ready() {
    complete(nullptr, nullptr);
}

void future_shared_state_void::complete(void (*store)(void*), void* context) {
    trace("make_ready");
    check_guards();
    std::shared_ptr<future_shared_state_void> kept;
    // Read under the mutex: made there, and never replaced once made.
    std::condition_variable* wake = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Refused before anything is stored, so the first result stays intact.
        // Thrown directly: the strict switch must not turn it into an abort.
        if (ready.load(std::memory_order_relaxed))
            throw future_error(future_errc::promise_already_satisfied);
        if (store) store(context);
        ready.store(true, std::memory_order_release);
        kept.swap(keep_alive_ptr);
        if (waiters != 0) wake = ready_cv.get();
    }
    // The kept state may go with its last reference; no lock of ours is held.
    kept.reset();
    if (wake) wake->notify_all();
    // Once ready, nobody else touches the list (add_callback posts at once,
    // the count reads as 0), so it is posted in place: moving it out would
    // cost every link of an immediate chain a large frame. Each entry's
    // pieces leave it before its continuation runs, so a continuation that
    // lets the state go frees nothing it still uses. This is the last use of
    // the state.
    callbacks.post_all();
}

void future_shared_state_void::set_exception(std::exception_ptr error) {
    trace("set_exception");
    std::pair<future_shared_state_void*, std::exception_ptr*> args{this, &error};
    complete(
        [](void* p) {
            auto* a = static_cast<decltype(args)*>(p);
            a->first->exception = std::move(*a->second);
        },
        &args);
}

void future_shared_state_void::keep_alive(std::shared_ptr<future_shared_state_void> other) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A ready state keeps nothing; the argument goes when we return.
        if (!ready.load(std::memory_order_relaxed)) keep_alive_ptr.swap(other);
    }
    other.reset();
}

void future_shared_state_void::callback_entry::post() {
    if (!to) {
        // What the immediate executor does with the job, without making it:
        // run the work at once, then let it go, before an exception passes
        // on. Both are taken out of the entry before the work runs: the work
        // may let the state go, and the entry with it, while the invoker
        // must keep the continuation alive until its work has ended. A chain
        // of immediate continuations runs every link inside this frame, so
        // it stays small.
        const std::shared_ptr<job::invoker> running_inv = std::move(inv);
        const std::function<void()> running_work = std::move(work);
        if (!running_work) throw std::bad_function_call();
        running_work();
        return;
    }
    const std::shared_ptr<IExecutor> executor_of_job = std::move(to);
    executor_of_job->post(job(std::move(work), std::move(inv), std::move(job_name)));
}

void future_shared_state_void::callback_list::post_all() noexcept {
    if (!first) return;
    auto post_one = [](callback_entry& entry) noexcept {
        try {
            entry.post();
        } catch (...) {
            // One continuation's failure never stops the others.
        }
    };
    // From the first post on, the state, this list with it, may be gone:
    // the others are taken out before.
    if (!more) {
        post_one(*first);
        return;
    }
    const std::unique_ptr<std::vector<callback_entry>> rest = std::move(more);
    post_one(*first);
    for (callback_entry& entry : *rest)
        post_one(entry);
}

void future_shared_state_void::add_callback(std::function<void()> work,
                                            std::shared_ptr<job::invoker> inv, const char* job_name,
                                            const executor& ex, bool has_weakref,
                                            const std::weak_ptr<void>& owner) {
    if (!job_name) job_name = "";
    trace("add_callback enter, ", job_name);
    if (has_weakref && inv) {
        std::shared_ptr<job::invoker> inner = job::make_invoker(*inv);
        inv->assign(
            [owner, inner](std::function<void()> body) {
                std::shared_ptr<void> alive = owner.lock();
                if (!alive) throw executor_error(executor_errc::capture_expired);
                run_inner(inner, std::move(body));
            },
            "future_weakref");
    }
    std::shared_ptr<IExecutor> to;
    std::string name;
    const std::shared_ptr<IExecutor>& target = detail::implementation_of(ex);
    if (!target) {
        to = detail::implementation_of(threadpool_executor());
        name = job_name;
    } else if (target.get() != detail::immediate_implementation()) {
        to = target;
        name = job_name;
    }
    check_guards();
    bool was_ready;
    {
        std::lock_guard<std::mutex> lock(mutex);
        was_ready = ready.load(std::memory_order_relaxed);
        if (!was_ready) {
            if (to)
                callbacks.emplace_back(std::move(work), std::move(inv), std::move(name),
                                       std::move(to));
            else
                callbacks.emplace_back(std::move(work), std::move(inv));
        }
    }
    if (was_ready) {
        try {
            callback_entry(std::move(work), std::move(inv), std::move(name), std::move(to)).post();
        } catch (...) {
            // Posting failures never reach the registering code.
        }
    }
    trace("add_callback exit, ", job_name);
}

std::set<executor> future_shared_state_void::required_executors() {
    check_guards();
    std::lock_guard<std::mutex> lock(mutex);
    return diag ? diag->required : std::set<executor>();
}

std::string future_shared_state_void::description() {
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(mutex);
        error = exception;
    }
    // Outside the lock: describing runs the exception's what().
    return describe(error);
}

std::vector<std::string> future_shared_state_void::trace_history() {
    std::lock_guard<std::mutex> lock(mutex);
    return diag ? diag->trace_log : std::vector<std::string>();
}

std::set<executor> future_shared_state_void::blocked_executors() {
    std::lock_guard<std::mutex> lock(mutex);
    return diag ? diag->blocked : std::set<executor>();
}

std::size_t future_shared_state_void::pending_callbacks() {
    std::lock_guard<std::mutex> lock(mutex);
    // A ready state's entries were posted; only their empty shells are left.
    return ready.load(std::memory_order_relaxed) ? 0 : callbacks.size();
}

bool future_shared_state_void::holds_keep_alive() {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<bool>(keep_alive_ptr);
}

} // namespace tarnic
