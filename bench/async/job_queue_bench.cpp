// Post-to-run throughput of a one-worker job queue against the floor, a bare
// mutex-and-condition-variable queue with one worker, and against what users
// would pick instead: an io_context run by one thread.
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "async/job_queue.h"

namespace {

class minimal_queue {
public:
    minimal_queue() : worker([this] { run(); }) {}
    minimal_queue(const minimal_queue&) = delete;
    minimal_queue& operator=(const minimal_queue&) = delete;
    ~minimal_queue() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
        }
        wake.notify_one();
        worker.join();
    }

    void post(std::function<void()> work) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            jobs.push_back(std::move(work));
        }
        wake.notify_one();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopped || !jobs.empty(); });
            if (jobs.empty()) return;
            std::function<void()> work = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopped = false;
    std::thread worker;
};

class one_worker_job_queue {
public:
    void post(std::function<void()> work) {
        // A plain job queue installs no wrapper: the work just runs.
        queue.post(tarnic::job(std::move(work), tarnic::job::make_invoker(), "bench job"));
    }

private:
    tarnic::job_queue queue{"bench queue", 0, 1};
};

// The peer: each job posted as the handler itself, which is how it is used.
class one_thread_io_context {
public:
    one_thread_io_context() : thread([this] { context.run(); }) {}
    one_thread_io_context(const one_thread_io_context&) = delete;
    one_thread_io_context& operator=(const one_thread_io_context&) = delete;
    ~one_thread_io_context() {
        guard.reset();
        thread.join();
    }

    template <class F>
    void post(F&& work) {
        boost::asio::post(context, std::forward<F>(work));
    }

private:
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
        context.get_executor()};
    std::thread thread;
};

constexpr int k_batch = 1000;

// Posts a batch and waits until the worker has run all of it.
template <class Queue>
void post_to_run(benchmark::State& state) {
    Queue queue;
    std::atomic<std::int64_t> ran{0};
    std::int64_t posted = 0;
    for (auto _ : state) {
        for (int i = 0; i < k_batch; ++i)
            queue.post([&ran] { ran.fetch_add(1, std::memory_order_release); });
        posted += k_batch;
        while (ran.load(std::memory_order_acquire) != posted)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(posted);
}
BENCHMARK_TEMPLATE(post_to_run, minimal_queue)->UseRealTime();
BENCHMARK_TEMPLATE(post_to_run, one_worker_job_queue)->UseRealTime();
BENCHMARK_TEMPLATE(post_to_run, one_thread_io_context)->UseRealTime();

} // namespace
