#include "async/runloop_executor.h"

#include <system_error>
#include <utility>
#include <vector>

namespace tarnic {

namespace {
std::exception_ptr runloop_stopped_error() {
    return std::make_exception_ptr(executor_error(executor_errc::job_queue_stopped));
}
} // namespace

void runloop_executor_impl::post(job j) {
    auto held = std::make_shared<job>(std::move(j));
    bool accepted = false;
    u32 id = 0;
    {
        std::lock_guard lock(mutex);
        if (notify_set && !stopped) {
            accepted = true;
            id = next_id++;
            pending[id] = held;
        }
    }
    if (!accepted) {
        held->fail(runloop_stopped_error());
        return;
    }
    call_notify(id);
}

void runloop_executor_impl::call_notify(u32 id) {
    // Installed once and never changed while shared, so it is called without
    // a lock: the callback may take the owner's own locks.
    if (has_owner) {
        if (auto alive = owner.lock()) notify(id);
        return;
    }
    if (track) {
        {
            std::lock_guard lock(notify_mutex);
            if (notify_closed) return;
            ++in_flight;
        }
        struct leave {
            runloop_executor_impl& self;
            ~leave() {
                bool last;
                {
                    std::lock_guard lock(self.notify_mutex);
                    last = --self.in_flight == 0;
                }
                if (last) self.notify_done.notify_all();
            }
        } guard{*this};
        notify(id);
        return;
    }
    notify(id);
}

void runloop_executor_impl::set_notify(std::function<void(u32)> fn) {
    if (!fn) return;
    std::lock_guard lock(mutex);
    if (notify_set) return;
    notify = std::move(fn);
    notify_set = true;
}

void runloop_executor_impl::track_notifications() noexcept {
    track = true;
}

void runloop_executor_impl::set_owner(std::weak_ptr<void> o) noexcept {
    owner = std::move(o);
    has_owner = true;
}

void runloop_executor_impl::run(u32 id) {
    std::shared_ptr<job> taken;
    try {
        std::lock_guard lock(mutex);
        if (stopped) return;
        auto it = pending.find(id);
        if (it == pending.end()) return;
        taken = std::move(it->second);
        pending.erase(it);
    } catch (const std::system_error&) {
        return;
    }
    taken->run();
}

void runloop_executor_impl::stop() {
    std::map<u32, std::shared_ptr<job>> taken;
    {
        std::lock_guard lock(mutex);
        stopped = true;
        taken.swap(pending);
    }
    if (track) {
        std::unique_lock lock(notify_mutex);
        notify_done.wait(lock, [this] { return in_flight == 0; });
        notify_closed = true;
    }
    const auto error = runloop_stopped_error();
    for (auto& entry : taken) {
        // One raw job that throws must not keep the others from completing.
        try {
            entry.second->fail(error);
        } catch (...) {
        }
    }
}

void runloop_executor_impl::reset() noexcept {
    notify_set = false;
    stopped = false;
    has_owner = false;
    track = false;
    notify = nullptr;
    owner.reset();
    // Reopen notification too, or a tracked loop set up again after a stop
    // would accept jobs and never announce them.
    notify_closed = false;
}

runloop_executor::runloop_executor() : safe_executor(std::make_shared<runloop_executor_impl>()) {}

runloop_executor::runloop_executor(runloop_executor&& other) noexcept : safe_executor() {
    swap(other);
}

runloop_executor& runloop_executor::operator=(runloop_executor&& other) {
    if (this != &other) {
        stop();
        implementation.reset();
        swap(other);
    }
    return *this;
}

runloop_executor::~runloop_executor() {
    stop();
}

std::shared_ptr<runloop_executor_impl> runloop_executor::loop() const {
    // A swap may have put any executor in this handle.
    return std::dynamic_pointer_cast<runloop_executor_impl>(implementation);
}

void runloop_executor::set_notify(std::function<void(u32)> notify) const {
    if (auto l = loop()) l->set_notify(std::move(notify));
}

void runloop_executor::track_notifications() const {
    if (auto l = loop()) l->track_notifications();
}

void runloop_executor::set_owner(std::weak_ptr<void> owner) const {
    if (auto l = loop()) l->set_owner(std::move(owner));
}

void runloop_executor::run(u32 id) const {
    if (auto l = loop()) l->run(id);
}

void runloop_executor::stop() const {
    if (auto l = loop()) l->stop();
}

void runloop_executor::reset() const {
    if (auto l = loop()) l->reset();
}

} // namespace tarnic
