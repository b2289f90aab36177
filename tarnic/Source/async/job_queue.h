#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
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
// A FIFO of jobs in one growing ring: moving jobs in and out allocates
// nothing once the ring has grown to the queue's usual depth.
class job_ring {
public:
    bool empty() const noexcept { return count == 0; }
    std::size_t size() const noexcept { return count; }
    void push_back(job&& j);
    job pop_front() noexcept;
    void swap(job_ring& other) noexcept;
    // Gives back the storage of a ring that a burst made large.
    void trim() noexcept;

private:
    // Small, so that it shares one cache line with the queue's lock.
    std::unique_ptr<job[]> slots;
    u32 capacity = 0;
    u32 head = 0;
    u32 count = 0;
};

struct job_queue_counts {
    std::size_t workers;
    u32 idle;
    // Stops waiting for the stop under way to finish.
    u32 stop_waiters;
};
// Internal: lets tests watch the worker-start rule.
job_queue_counts counts_of(const job_queue_impl& q);
} // namespace detail

// A named FIFO of jobs served by up to max_threads workers, started on demand.
class job_queue_impl final : public IExecutor, public std::enable_shared_from_this<job_queue_impl> {
    static constexpr std::size_t k_line = 64;

public:
    job_queue_impl(std::string name, u32 must_not_block, u32 max_threads);
    ~job_queue_impl() override;

    job_queue_impl(const job_queue_impl&) = delete;
    job_queue_impl& operator=(const job_queue_impl&) = delete;

    // Throws std::system_error when a needed worker cannot be started; the job
    // then stays queued.
    void post(job j) override;
    // Joins the workers (detaches the calling one when a job stops its own
    // queue), then fails the jobs that never started. A stop while another is
    // under way returns once that one has finished, unless that one waits
    // for the caller: a job of this queue, or what the stopping thread runs
    // while it fails the jobs.
    void stop();

private:
    void worker(std::shared_ptr<job_queue_impl> self);
    friend detail::job_queue_counts detail::counts_of(const job_queue_impl& q);

    // What every post and every take writes shares one line: the lock, the
    // queued jobs and `stopped`, so that a job handed over moves that line
    // between poster and worker once.
    alignas(k_line) mutable std::mutex mutex;
    detail::job_ring jobs;
    bool stopped = false;
    // Whether `jobs` holds any, written under the lock when that changes: lets
    // the worker of a one-worker queue look for new work a moment before it
    // sleeps. A line of its own, so that the looking leaves the lock's line
    // with the poster.
    alignas(k_line) std::atomic<bool> has_jobs{false};

    alignas(k_line) std::string name;
    std::vector<std::thread> workers;
    std::condition_variable wake;
    u32 must_not_block;
    u32 max_threads;
    u32 idle = 0;
    // Wake-ups sent and not yet taken by a waiting worker: a post wakes a
    // worker only when more wait than are being woken already.
    u32 waking = 0;
    // The stop under way: its thread, the workers it took, whether it has
    // joined them and failed the jobs, and whether it is a job of this queue
    // that has not ended yet. Later stops wait for it there.
    std::thread::id stopper;
    std::vector<std::thread::id> stopped_workers;
    bool stop_done = false;
    bool stopper_in_job = false;
    u32 stop_waiters = 0;
    std::condition_variable stop_finished;
    // The single worker of a one-worker queue takes all waiting jobs at once
    // and runs them from here, in order, without the lock. Only that worker
    // touches it, and stop once the worker is joined (or is the caller). A
    // line of its own: the worker writes it for every job it runs, and a
    // poster's writes beside it would pull the line away each time.
    alignas(k_line) detail::job_ring batch;
    // `stopped`, readable between the jobs of a batch without the lock.
    alignas(k_line) std::atomic<bool> stopping{false};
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
