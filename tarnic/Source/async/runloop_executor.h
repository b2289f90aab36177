#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "async/executor.h"
#include "async/types.h"

namespace tarnic {

// Jobs run by an owner thread's own loop: each accepted job gets an id, the
// owner is told the id through its notify callback and later calls run(id) on
// its thread.
class runloop_executor_impl final : public IExecutor,
                                    public std::enable_shared_from_this<runloop_executor_impl> {
public:
    runloop_executor_impl() = default;
    runloop_executor_impl(const runloop_executor_impl&) = delete;
    runloop_executor_impl& operator=(const runloop_executor_impl&) = delete;

    // A throwing notify callback reaches the poster; the job stays pending.
    void post(job j) override;

    void set_notify(std::function<void(u32)> fn);
    void track_notifications() noexcept;
    void set_owner(std::weak_ptr<void> o) noexcept;
    // Runs the job under `id` on the calling thread; an unknown id, an id
    // already run and any id after stop do nothing.
    void run(u32 id);
    void stop();
    void reset() noexcept;

private:
    void call_notify(u32 id);

    bool notify_set = false;
    bool stopped = false;
    std::function<void(u32)> notify;
    bool has_owner = false;
    std::weak_ptr<void> owner;
    bool track = false;
    std::mutex notify_mutex;
    std::condition_variable notify_done;
    u32 in_flight = 0;
    bool notify_closed = false;
    std::mutex mutex;
    u32 next_id = 0;
    std::map<u32, std::shared_ptr<job>> pending;
};

// Owning handle: stops the run loop when destroyed. Copies taken as
// tarnic::executor post to it without owning it.
class runloop_executor : public safe_executor {
public:
    runloop_executor();
    runloop_executor(runloop_executor&& other) noexcept;
    runloop_executor& operator=(runloop_executor&& other);
    runloop_executor(const runloop_executor&) = delete;
    runloop_executor& operator=(const runloop_executor&) = delete;
    ~runloop_executor() override;

    // Only the first non-empty callback is installed; posts are refused until
    // then.
    void set_notify(std::function<void(u32)> notify) const;
    // With tracking, stop waits for notify calls in flight; it must then not
    // be called from inside the callback. Set-up only, before the first post.
    void track_notifications() const;
    // Notify is then called only while the owner lives. Set-up only.
    void set_owner(std::weak_ptr<void> owner) const;
    void run(u32 id) const;
    // Refuses further jobs and fails the pending ones on the calling thread.
    void stop() const;
    // Back to the constructed state, keeping pending jobs. Set-up only: not
    // while the executor is shared.
    void reset() const;

private:
    std::shared_ptr<runloop_executor_impl> loop() const;
};

} // namespace tarnic
