#include "async/executor.h"

#include <utility>

#include "async/node_pool.h"

namespace tarnic {

executor::executor(std::shared_ptr<IExecutor> impl) : implementation(std::move(impl)) {}

executor& executor::operator=(const executor& other) {
    // Take the new reference before the old one goes: other may be owned by
    // what the old implementation keeps alive.
    std::shared_ptr<IExecutor> keep = other.implementation;
    implementation.swap(keep);
    return *this;
}

executor& executor::operator=(executor&& other) noexcept {
    // As for a copy: the old implementation goes only after the new one is in.
    std::shared_ptr<IExecutor> keep = std::move(other.implementation);
    implementation.swap(keep);
    return *this;
}

void executor::swap(executor& other) noexcept {
    implementation.swap(other.implementation);
}

namespace detail {
void fail_invalid_executor(job& j) {
    j.fail(std::make_exception_ptr(executor_error(executor_errc::invalid_executor)));
}
} // namespace detail

std::shared_ptr<IExecutor> executor::impl() const {
    return implementation;
}

void job::invoker::assign(std::function<void(std::function<void()>)> w, std::string n) {
    wrap = std::move(w);
    name = std::move(n);
}

void job::throw_no_work() {
    throw std::bad_function_call();
}

// Every posted job and every wrapper link makes one, and the worker that runs
// the job frees it: kept blocks spare the heap that hand-over between threads.
std::shared_ptr<job::invoker> job::make_invoker() {
    return std::allocate_shared<invoker>(detail::node_allocator<invoker>());
}

std::shared_ptr<job::invoker> job::make_invoker(invoker& from) {
    auto fresh = make_invoker();
    fresh->wrap = std::move(from.wrap);
    fresh->name = std::move(from.name);
    from.wrap = nullptr;
    from.name.clear();
    return fresh;
}

void job::fail(std::exception_ptr error) {
    if (!inv) return; // nothing to complete: the work is dropped unrun
    inv->assign([error](std::function<void()>) { std::rethrow_exception(error); }, "job_fail");
    run();
}

void run_inner(const std::shared_ptr<job::invoker>& inner, std::function<void()> body) {
    if (inner && inner->wrap) {
        inner->wrap(std::move(body));
    } else {
        if (!body) throw std::bad_function_call();
        body();
    }
}

const char* executor_errc_name(executor_errc code) noexcept {
    switch (code) {
    case executor_errc::capture_expired: return "capture_expired";
    case executor_errc::invalid_executor: return "invalid_executor";
    case executor_errc::job_queue_stopped: return "job_queue_stopped";
    }
    return "undefined";
}

executor_error::executor_error(executor_errc code)
    : std::runtime_error(std::string("executor_error, ") + executor_errc_name(code)), code_(code) {}

} // namespace tarnic
