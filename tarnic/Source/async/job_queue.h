#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async/executor.h"
#include "async/types.h"

namespace tarnic {

class job_queue_impl;

namespace detail {
struct job_queue_counts {
    std::size_t workers;
    u32 idle;
};
// Internal: lets tests watch the worker-start rule.
job_queue_counts counts_of(const job_queue_impl& q);
} // namespace detail

// A named FIFO of jobs served by up to max_threads workers, started on demand.
class job_queue_impl final : public IExecutor, public std::enable_shared_from_this<job_queue_impl> {
public:
    job_queue_impl(std::string name, u32 must_not_block, u32 max_threads);
    ~job_queue_impl() override;

    job_queue_impl(const job_queue_impl&) = delete;
    job_queue_impl& operator=(const job_queue_impl&) = delete;

    // Throws std::system_error when a needed worker cannot be started; the job
    // then stays queued.
    void post(job j) override;
    // Joins the workers (detaches the calling one when a job stops its own
    // queue), then fails the jobs that never started.
    void stop();

private:
    void worker(std::shared_ptr<job_queue_impl> self);
    friend detail::job_queue_counts detail::counts_of(const job_queue_impl& q);

    std::string name;
    std::vector<std::thread> workers;
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    std::list<job> jobs;
    u32 must_not_block;
    u32 max_threads;
    u32 idle = 0;
};

// Owning handle: stops the queue when destroyed. Copies taken as
// tarnic::executor post to the same queue without owning it.
class job_queue : public executor {
public:
    job_queue(std::string name, u32 must_not_block, u32 max_threads);
    job_queue(job_queue&& other) noexcept;
    // Stops the queue held so far, then takes over the other's.
    job_queue& operator=(job_queue&& other);
    // One owner per queue: a second owning handle would stop it behind the
    // first one's back.
    job_queue(const job_queue&) = delete;
    job_queue& operator=(const job_queue&) = delete;
    ~job_queue() override;

    void stop() const;

private:
    std::shared_ptr<job_queue_impl> queue() const;
};

} // namespace tarnic
