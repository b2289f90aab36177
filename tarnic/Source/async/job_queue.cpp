#include "async/job_queue.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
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

// A short pause of a waiting loop that leaves the core to its twin.
inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// A poster that keeps posting finds its worker awake: a worker that ran dry
// looks for new jobs for about this long before it sleeps, so that poster and
// worker do not take turns at a wake-up per job.
constexpr std::chrono::microseconds k_worker_spin{2};

// Poster and worker hold the queue's lock only for a push or a take: one that
// finds it taken waits a few pauses for it rather than going to sleep on it.
std::unique_lock<std::mutex> lock_soon(std::mutex& m) {
    // Each try takes the lock's line from its holder, who then waits to get
    // it back to unlock: the pauses between tries grow.
    for (int pauses = 4; pauses <= 128; pauses *= 2) {
        if (m.try_lock()) return std::unique_lock<std::mutex>(m, std::adopt_lock);
        for (int i = 0; i < pauses; ++i)
            cpu_relax();
    }
    return std::unique_lock<std::mutex>(m);
}

// A worker drops what a job throws and goes on with the next one.
void run_dropping_errors(job& j) noexcept {
    if (!j.has_work()) return;
    try {
        j.run();
    } catch (...) {
    }
}
} // namespace

namespace detail {
// The slot count is a power of two, so positions wrap with a mask.
void job_ring::push_back(job&& j) {
    if (count == capacity) {
        // Grow by doubling and lay the jobs out from the start again.
        if (capacity > (u32(1) << 30)) throw std::length_error("job queue full");
        const u32 grown_capacity = capacity == 0 ? 16 : capacity * 2;
        auto grown = std::make_unique<job[]>(grown_capacity);
        for (u32 i = 0; i < count; ++i)
            grown[i] = std::move(slots[(head + i) & (capacity - 1)]);
        slots = std::move(grown);
        capacity = grown_capacity;
        head = 0;
    }
    slots[(head + count) & (capacity - 1)] = std::move(j);
    ++count;
}

job job_ring::pop_front() noexcept {
    job j = std::move(slots[head]);
    head = (head + 1) & (capacity - 1);
    --count;
    return j;
}

void job_ring::swap(job_ring& other) noexcept {
    slots.swap(other.slots);
    std::swap(capacity, other.capacity);
    std::swap(head, other.head);
    std::swap(count, other.count);
}

void job_ring::trim() noexcept {
    constexpr u32 k_kept_slots = 4096;
    if (count == 0 && capacity > k_kept_slots) {
        slots.reset();
        capacity = 0;
        head = 0;
    }
}

job_queue_counts counts_of(const job_queue_impl& q) {
    std::lock_guard lock(q.mutex);
    return {q.workers.size(), q.idle, q.stop_waiters};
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
    std::unique_lock lock = lock_soon(mutex);
    if (stopped) {
        lock.unlock();
        j.fail(stopped_error());
        return;
    }
    const bool was_empty = jobs.empty();
    jobs.push_back(std::move(j));
    if (was_empty) has_jobs.store(true, std::memory_order_relaxed);
    // A worker that waits and is not being woken yet takes the job; none is
    // woken while all that wait have a wake-up on its way.
    const bool wake_one = idle > waking;
    if (wake_one) ++waking;
    if (jobs.size() > idle && workers.size() < max_threads) {
        try {
            workers.reserve(workers.size() + 1);
            workers.emplace_back(&job_queue_impl::worker, this, shared_from_this());
        } catch (...) {
            // The job stays queued for a later worker or for stop; an idle
            // worker may still take it.
            lock.unlock();
            if (wake_one) wake.notify_one();
            throw;
        }
    }
    lock.unlock();
    if (wake_one) wake.notify_one();
}

void job_queue_impl::stop() {
    std::vector<std::thread> taken_workers;
    detail::job_ring taken_jobs;
    const auto me = std::this_thread::get_id();
    {
        std::unique_lock lock(mutex);
        if (stopped) {
            // Whoever owns the queue frees what its jobs use once a stop
            // returns: wait for the one under way, unless it waits for us.
            const bool waited_for =
                me == stopper || std::find(stopped_workers.begin(), stopped_workers.end(), me) !=
                                     stopped_workers.end();
            if (waited_for) return;
            ++stop_waiters;
            stop_finished.wait(lock, [this] { return stop_done && !stopper_in_job; });
            --stop_waiters;
            return;
        }
        // Taken before anything changes: this may throw.
        std::vector<std::thread::id> ids;
        ids.reserve(workers.size());
        for (const auto& t : workers)
            ids.push_back(t.get_id());
        stopped = true;
        stopping.store(true, std::memory_order_release);
        stopper = me;
        stopper_in_job = std::find(ids.begin(), ids.end(), me) != ids.end();
        stopped_workers = std::move(ids);
        taken_workers.swap(workers);
        taken_jobs.swap(jobs);
    }
    // However this stop ends, the stops waiting for it go on.
    struct finished {
        job_queue_impl& q;
        ~finished() {
            {
                std::lock_guard lock(q.mutex);
                q.stop_done = true;
                // Once this thread has left, its id may be another's.
                if (!q.stopper_in_job) q.stopper = std::thread::id();
            }
            q.stop_finished.notify_all();
        }
    } at_end{*this};
    wake.notify_all();
    for (auto& t : taken_workers) {
        if (t.get_id() == me)
            t.detach(); // a job of this queue stops it: its worker ends by itself
        else
            t.join();
    }
    // The one worker is joined or is this thread, inside a job of the batch:
    // what it had taken and not started is older than anything still queued.
    detail::job_ring not_started;
    if (max_threads == 1) not_started.swap(batch);
    const auto error = stopped_error();
    while (!not_started.empty()) {
        job j = not_started.pop_front();
        fail_quietly(j, error);
    }
    while (!taken_jobs.empty()) {
        job j = taken_jobs.pop_front();
        fail_quietly(j, error);
    }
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
    const bool one_worker = max_threads == 1;
    for (;;) {
        job j;
        {
            std::unique_lock lock = lock_soon(mutex);
            if (jobs.empty() && !stopped) {
                ++idle;
                do {
                    wake.wait(lock);
                    // Whichever wake-up this was, one fewer is on its way.
                    if (waking > 0) --waking;
                } while (jobs.empty() && !stopped);
                --idle;
            }
            if (stopped) break;
            if (one_worker)
                batch.swap(jobs);
            else if (j = jobs.pop_front(); jobs.empty())
                jobs.trim();
            if (jobs.empty()) has_jobs.store(false, std::memory_order_relaxed);
        }
        if (!one_worker) {
            run_dropping_errors(j);
            continue;
        }
        // Between two jobs a stop leaves the rest to stop, which fails them.
        // The running job is out of the batch: a job that stops its own
        // queue hands stop only those after it.
        do {
            job running = batch.pop_front();
            run_dropping_errors(running);
        } while (!batch.empty() && !stopping.load(std::memory_order_acquire));
        batch.trim();
        const auto until = std::chrono::steady_clock::now() + k_worker_spin;
        while (!has_jobs.load(std::memory_order_relaxed) &&
               !stopping.load(std::memory_order_relaxed) &&
               std::chrono::steady_clock::now() < until) {
            for (int i = 0; i < 16; ++i)
                cpu_relax();
        }
    }
    // Past the last job: no stop of this thread is to come, and once joined
    // its id may be the next thread's, which must wait like any other. A job
    // of this queue stopped it: the stops that came meanwhile wait until that
    // job is over too.
    {
        const auto me = std::this_thread::get_id();
        std::lock_guard lock(mutex);
        std::erase(stopped_workers, me);
        if (stopper == me) {
            stopper_in_job = false;
            stopper = std::thread::id();
        }
    }
    stop_finished.notify_all();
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
