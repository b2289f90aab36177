#pragma once

#include <memory>
#include <utility>

#include "async/executor.h"
#include "async/job_queue.h"

namespace tarnic {

// Runs each job at once on the posting thread, inside post. An exception from
// the work reaches the poster, after the job is destroyed.
class immediate_impl final : public IExecutor {
public:
    void post(job j) override;
};

// The process-wide immediate executor, made on first use.
const executor& immediate_executor();

namespace detail {
// Internal: its implementation, which lives as long as the process.
const IExecutor* immediate_implementation() noexcept;
} // namespace detail

// Passes jobs to an inner executor but lets them run only while the owner
// lives; a job whose owner is gone when it is to run completes with
// capture_expired. Jobs without invoker pass unchecked.
class weak_executor_impl final : public IExecutor {
public:
    weak_executor_impl(const executor& inner, std::weak_ptr<void> owner);
    void post(job j) override;

private:
    executor inner;
    std::weak_ptr<void> owner;
};

class weak_executor : public safe_executor {
public:
    weak_executor(const executor& inner, std::weak_ptr<void> owner);
};

safe_executor make_weak_executor(const executor& inner, std::weak_ptr<void> owner);

namespace detail {
// Installs the "weak_executor" wrapper (when the job has an invoker) and posts
// the job through inner.
void post_weak(const executor& inner, const std::weak_ptr<void>& owner, job j);
} // namespace detail

// Base through which an object T (which also derives
// std::enable_shared_from_this<T>) posts its own work on its executor holding
// only a weak reference to itself.
template <typename T>
class weak_executor_from_this : public continuable {
public:
    weak_executor_from_this(const executor& exec_of_t, T* t) : inner(exec_of_t), self(t) {}
    // The copy would post for the original object.
    weak_executor_from_this(const weak_executor_from_this&) = delete;
    weak_executor_from_this& operator=(const weak_executor_from_this&) = delete;
    ~weak_executor_from_this() override = default;

    // Throws std::bad_weak_ptr when no shared_ptr owns T any more (it is
    // being destroyed); nothing is posted then.
    void post(job j) const override {
        // auto: T may inherit its enable_shared_from_this from a base class.
        auto strong = self->shared_from_this();
        detail::post_weak(inner, std::weak_ptr<void>(strong), std::move(j));
    }

    // The object's own executor, not a weak one: the deadlock checks must see
    // where the work really runs.
    std::shared_ptr<IExecutor> impl() const override { return inner.impl(); }

private:
    executor inner;
    T* self;
};

// The process-wide thread pool "tarnic threadpool" (up to 100 workers), made
// on first use; it starts no thread before its first job.
const job_queue& threadpool_executor();

// Gives each library object its executor. Derived from virtually.
class IJobQueueAccess {
public:
    virtual executor get_executor() const { return exec; }
    virtual ~IJobQueueAccess() = default;

    void set_executor(executor e) { exec = e; }

protected:
    executor exec;
};

} // namespace tarnic
