#include "async/executors.h"

#include <exception>
#include <functional>

namespace tarnic {

namespace {
// Out of line, so that the frame of every immediate run stays small.
[[gnu::noinline]] void drop(job& j) noexcept {
    job gone(std::move(j));
}
} // namespace

void immediate_impl::post(job j) {
    try {
        j.run();
    } catch (...) {
        drop(j); // the job goes before its exception reaches the poster
        throw;
    }
}

// Both process-wide executors are created once and intentionally never
// destroyed. The pool's destructor would join its workers, and at DLL unload
// the loader lock is held, which a thread needs to end: unload would hang.
// Leaving them alive lets unload wait for nothing.
const executor& immediate_executor() {
    static const executor* const instance = new executor(std::make_shared<immediate_impl>());
    return *instance;
}

namespace detail {
const IExecutor* immediate_implementation() noexcept {
    static const IExecutor* const instance = immediate_executor().impl().get();
    return instance;
}
} // namespace detail

const job_queue& threadpool_executor() {
    static const job_queue* const instance = new job_queue("tarnic threadpool", 0, 100);
    return *instance;
}

namespace detail {
void post_weak(const executor& inner, const std::weak_ptr<void>& owner, job j) {
    if (auto inv = j.invoker_ptr()) {
        auto chain = job::make_invoker(*inv);
        inv->assign(
            [owner, chain](std::function<void()> body) {
                auto alive = owner.lock();
                if (!alive) throw executor_error(executor_errc::capture_expired);
                run_inner(chain, std::move(body));
            },
            "weak_executor");
    }
    inner.post(std::move(j));
}
} // namespace detail

weak_executor_impl::weak_executor_impl(const executor& in, std::weak_ptr<void> own)
    : inner(in), owner(std::move(own)) {}

void weak_executor_impl::post(job j) {
    detail::post_weak(inner, owner, std::move(j));
}

weak_executor::weak_executor(const executor& inner, std::weak_ptr<void> owner)
    : safe_executor(std::make_shared<weak_executor_impl>(inner, std::move(owner))) {}

safe_executor make_weak_executor(const executor& inner, std::weak_ptr<void> owner) {
    return weak_executor(inner, std::move(owner));
}

} // namespace tarnic
