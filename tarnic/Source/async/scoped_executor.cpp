#include "async/scoped_executor.h"

#include <utility>

namespace tarnic {

scoped_executor_impl::scoped_executor_impl(const executor& in) : inner(in) {}

void scoped_executor_impl::post(job j) {
    auto self = shared_from_this();
    if (auto inv = j.invoker_ptr()) {
        auto chain = job::make_invoker(*inv);
        inv->assign(
            [self, chain](std::function<void()> work) { self->admit(chain, std::move(work)); },
            "scoped_executor");
    }
    inner.post(std::move(j));
}

void scoped_executor_impl::admit(const std::shared_ptr<job::invoker>& chain,
                                 std::function<void()> work) {
    {
        std::lock_guard lock(mutex);
        if (closed) throw executor_error(executor_errc::job_queue_stopped);
        ++running;
    }
    struct leave {
        scoped_executor_impl& scope;
        ~leave() {
            bool last;
            {
                std::lock_guard lock(scope.mutex);
                last = --scope.running == 0;
            }
            if (last) scope.idle.notify_all();
        }
    } guard{*this};
    run_inner(chain, std::move(work));
}

void scoped_executor_impl::close() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [this] { return running == 0; });
    closed = true;
}

scoped_executor::scoped_executor(const executor& inner)
    : safe_executor(std::make_shared<scoped_executor_impl>(inner)) {}

scoped_executor::~scoped_executor() {
    // Held across close: a job of the scope may drop the last other reference.
    if (auto scope = std::dynamic_pointer_cast<scoped_executor_impl>(implementation))
        scope->close();
}

} // namespace tarnic
