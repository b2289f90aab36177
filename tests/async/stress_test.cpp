// Bounded stress: many threads posting and completing promises whose
// continuations run on every kind of executor; every continuation must run
// exactly once or fail exactly once with job_queue_stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "async/executors.h"
#include "async/future.h"
#include "async/job_queue.h"

namespace tarnic {
namespace {

constexpr int kThreads = 8;
constexpr int kPerThread = 300;

TEST(AsyncStress, ContinuationsAcrossExecutorsRunExactlyOnce) {
    job_queue serial("stress serial", 0, 1);
    job_queue wide("stress wide", 0, 4);
    const executor executors[] = {immediate_executor(), serial, wide, executor()};

    constexpr int total = kThreads * kPerThread;
    std::vector<std::atomic<int>> runs(total);
    std::vector<std::atomic<int>> finals(total);
    std::vector<promise<int>> promises(total);
    std::vector<future<int>> sources(total);
    for (int i = 0; i < total; ++i)
        sources[i] = promises[i].get_future();
    std::vector<future<int>> results(total);

    // Posters register continuations front to back while completers complete
    // the same promises back to front, all let go at once: on each chain
    // completion comes before, during or after registration.
    std::atomic<bool> go{false};
    auto wait_for_go = [&go] {
        while (!go.load())
            std::this_thread::yield();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            wait_for_go();
            for (int i = t * kPerThread; i < (t + 1) * kPerThread; ++i) {
                future<int> f = std::move(sources[i]);
                f.set_executor(executors[i % 4]);
                results[i] = f.then(
                                  [&runs, i](future<int> src) {
                                      runs[i].fetch_add(1);
                                      return src.get() + 1;
                                  },
                                  "stress step")
                                 .set_executor(immediate_executor())
                                 .then(
                                     [&finals, i](future<int> src) {
                                         finals[i].fetch_add(1);
                                         return src.get() * 2;
                                     },
                                     "stress final");
            }
        });
        threads.emplace_back([&, t] {
            wait_for_go();
            const int base = t * kPerThread;
            for (int i = base + kPerThread - 1; i >= base; --i)
                promises[i].set_value(i);
        });
    }
    go = true;
    for (auto& t : threads)
        t.join();

    for (int i = 0; i < total; ++i)
        EXPECT_EQ(results[i].get(), (i + 1) * 2) << i;
    for (int i = 0; i < total; ++i) {
        EXPECT_EQ(runs[i].load(), 1) << i;
        EXPECT_EQ(finals[i].load(), 1) << i;
    }
}

// Chains built on some threads and run, so freed, on others, all at once:
// more nodes than the runtime keeps for reuse, some of them too large to be
// kept at all.
TEST(AsyncStress, ChainNodesMadeOnOneThreadAreFreedOnAnother) {
    constexpr int kChains = 4 * kThreads;
    constexpr int kLinks = 300;
    struct wide {
        unsigned char bytes[600] = {};
    };
    std::vector<promise<int>> promises(kChains);
    std::vector<future<int>> results(kChains);
    std::vector<std::atomic<bool>> built(kChains);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int c = t; c < kChains; c += kThreads) {
                future<int> f = promises[c].get_future();
                for (int i = 0; i < kLinks; ++i) {
                    f.set_executor(immediate_executor());
                    if (i % 2 == 0)
                        f = f.then([](future<int> x) { return x.get() + 1; }, "small link");
                    else
                        f = f.then(
                            [pad = wide{}](future<int> x) { return x.get() + 1 + pad.bytes[0]; },
                            "wide link");
                }
                results[c] = std::move(f);
                built[c].store(true, std::memory_order_release);
            }
        });
        threads.emplace_back([&, t] {
            for (int c = t; c < kChains; c += kThreads) {
                while (!built[c].load(std::memory_order_acquire))
                    std::this_thread::yield();
                promises[c].set_value(c);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    for (int c = 0; c < kChains; ++c)
        EXPECT_EQ(results[c].get(), c + kLinks) << c;
}

TEST(AsyncStress, StoppingAQueueFailsEveryPendingContinuation) {
    auto queue = std::make_unique<job_queue>("stress stopped", 0, 1);
    const executor target = *queue;

    std::atomic<bool> release{false};
    // Holds the only worker until every continuation below is queued.
    future<void> blocker = async(
        target,
        [&release] {
            while (!release.load())
                std::this_thread::yield();
        },
        "stress blocker");

    constexpr int pending = 200;
    std::atomic<int> ran{0};
    std::vector<future<int>> results;
    for (int i = 0; i < pending; ++i) {
        future<int> ready = make_ready_future(i);
        ready.set_executor(target);
        results.push_back(ready.then(
            [&ran](future<int> v) {
                ran.fetch_add(1);
                return v.get();
            },
            "stress pending"));
    }

    // Stop from another thread while the worker is still busy: the waiting
    // jobs are taken out and failed once the running one has ended.
    std::thread stopper([&] { queue->stop(); });
    // A post refused inside post itself shows that stop has taken the queue;
    // a probe that is still accepted just waits in line and is failed later.
    auto refused_at_once = [&target] {
        auto inv = job::make_invoker();
        auto refused = std::make_shared<std::atomic<bool>>(false);
        target.post(job(
            [inv, refused] {
                try {
                    if (inv->wrap) inv->wrap([] {});
                } catch (const executor_error&) {
                    refused->store(true);
                }
            },
            inv, "stress probe"));
        return refused->load();
    };
    while (!refused_at_once())
        std::this_thread::yield();
    release = true;
    stopper.join();
    blocker.get();

    int failed = 0;
    for (auto& r : results) {
        try {
            r.get();
        } catch (const executor_error& e) {
            if (e.code() == executor_errc::job_queue_stopped) ++failed;
        }
    }
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(failed, pending);
}

TEST(AsyncStress, RacingStopLosesNoContinuation) {
    for (int round = 0; round < 5; ++round) {
        auto queue = std::make_unique<job_queue>("stress race", 0, 2);
        const executor target = *queue;
        std::atomic<int> ran{0};
        std::atomic<int> failed{0};
        std::atomic<int> other{0};
        std::mutex results_mutex;
        std::vector<future<void>> results;

        std::vector<std::thread> posters;
        for (int t = 0; t < 4; ++t) {
            posters.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    future<void> f = async(
                        target, [&ran] { ran.fetch_add(1); }, "stress race");
                    std::lock_guard<std::mutex> lock(results_mutex);
                    results.push_back(std::move(f));
                }
            });
        }
        std::thread stopper([&] {
            std::this_thread::yield();
            queue->stop();
        });
        for (auto& p : posters)
            p.join();
        stopper.join();

        for (auto& r : results) {
            try {
                r.get();
            } catch (const executor_error& e) {
                (e.code() == executor_errc::job_queue_stopped ? failed : other).fetch_add(1);
            }
        }
        EXPECT_EQ(other.load(), 0);
        EXPECT_EQ(ran.load() + failed.load(), 800) << "round " << round;
    }
}

} // namespace
} // namespace tarnic
