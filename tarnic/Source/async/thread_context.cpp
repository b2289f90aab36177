#include "async/thread_context.h"

namespace tarnic {

namespace {
constinit thread_local ThreadContext t_context{false, nullptr, nullptr, 0, nullptr, 0};
const std::set<executor> k_no_executors;
} // namespace

std::atomic<bool> debug_future_checks{false};
std::atomic<bool> debug_future_strict{false};
std::atomic<bool> debug_future_trace{false};

ThreadContext& thread_context() noexcept {
    return t_context;
}

void add_served_executor(const executor& e) {
    if (!t_context.served_executors) t_context.served_executors = new std::set<executor>();
    t_context.served_executors->insert(e);
}

const std::set<executor>& served_executors() noexcept {
    return t_context.served_executors ? *t_context.served_executors : k_no_executors;
}

void release_served_executors() noexcept {
    delete t_context.served_executors;
    t_context.served_executors = nullptr;
}

namespace detail {
void set_debug_future_switches(bool checks, bool strict, bool trace) noexcept {
    debug_future_checks.store(checks);
    debug_future_strict.store(strict);
    debug_future_trace.store(trace);
}
} // namespace detail

} // namespace tarnic
