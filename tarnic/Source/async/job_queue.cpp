#include "async/job_queue.h"

#include <exception>
#include <utility>

#include "async/thread_context.h"
#include "async/thread_name.h"

namespace tarnic {

namespace {
std::exception_ptr stopped_error() {
    return std::make_exception_ptr(executor_error(executor_errc::job_queue_stopped));
}

// A refusal completes the job through its own closure, which by contract
// catches what it is given; a raw job that throws anyway must not end the
// failing of the others.
void fail_quietly(job& j, const std::exception_ptr& error) noexcept {
    try {
        j.fail(error);
    } catch (...) {
    }
}
} // namespace

namespace detail {
job_queue_counts counts_of(const job_queue_impl& q) {
    std::lock_guard lock(q.mutex);
    return {q.workers.size(), q.idle};
}
} // namespace detail

job_queue_impl::job_queue_impl(std::string n, u32 mnb, u32 maxt)
    : name(std::move(n)), must_not_block(mnb), max_threads(maxt) {}

job_queue_impl::~job_queue_impl() {
    // Workers hold the queue alive, so none can be left here unless stop was
    // never called and no worker was ever started.
    for (auto& t : workers)
        if (t.joinable()) t.detach();
}

void job_queue_impl::post(job j) {
    std::unique_lock lock(mutex);
    if (stopped) {
        lock.unlock();
        j.fail(stopped_error());
        return;
    }
    jobs.push_back(std::move(j));
    if (jobs.size() > idle && workers.size() < max_threads) {
        try {
            workers.reserve(workers.size() + 1);
            workers.emplace_back(&job_queue_impl::worker, this, shared_from_this());
        } catch (...) {
            // The job stays queued for a later worker or for stop; an idle
            // worker may still take it.
            lock.unlock();
            wake.notify_one();
            throw;
        }
    }
    lock.unlock();
    wake.notify_one();
}

void job_queue_impl::stop() {
    std::vector<std::thread> taken_workers;
    std::list<job> taken_jobs;
    {
        std::lock_guard lock(mutex);
        if (stopped) return;
        stopped = true;
        taken_workers.swap(workers);
        taken_jobs.swap(jobs);
    }
    wake.notify_all();
    const auto me = std::this_thread::get_id();
    for (auto& t : taken_workers) {
        if (t.get_id() == me)
            t.detach(); // a job of this queue stops it: its worker ends by itself
        else
            t.join();
    }
    const auto error = stopped_error();
    for (auto& j : taken_jobs)
        fail_quietly(j, error);
}

void job_queue_impl::worker(std::shared_ptr<job_queue_impl> self) {
    thread_context().must_not_block = must_not_block == 1;
    set_thread_name(name.c_str());
    if (max_threads == 1) {
        try {
            add_served_executor(executor(self));
        } catch (...) {
            // Without the mark only the deadlock check loses sight of this
            // thread; the jobs still run.
        }
    }
    for (;;) {
        job j;
        {
            std::unique_lock lock(mutex);
            if (!jobs.empty()) {
                j = std::move(jobs.front());
                jobs.pop_front();
            } else {
                ++idle;
                wake.wait(lock, [this] { return !jobs.empty() || stopped; });
                --idle;
            }
            if (stopped) break;
        }
        if (j.has_work()) {
            try {
                j.run();
            } catch (...) {
            }
        }
    }
    // The served set holds a handle on this queue; drop it before the last
    // reference so the queue can be destroyed on this thread.
    release_served_executors();
    self.reset();
}

job_queue::job_queue(std::string name, u32 must_not_block, u32 max_threads)
    : executor(std::make_shared<job_queue_impl>(std::move(name), must_not_block, max_threads)) {}

job_queue::job_queue(job_queue&& other) noexcept : executor() {
    swap(other);
}

job_queue& job_queue::operator=(job_queue&& other) {
    if (this != &other) {
        stop();
        implementation.reset();
        swap(other);
    }
    return *this;
}

job_queue::~job_queue() {
    stop();
}

void job_queue::stop() const {
    if (auto q = queue()) q->stop();
}

std::shared_ptr<job_queue_impl> job_queue::queue() const {
    // A swap may have put any executor in this handle.
    return std::dynamic_pointer_cast<job_queue_impl>(implementation);
}

} // namespace tarnic
