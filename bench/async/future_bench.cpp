// Futures against the standard ones: a value set on one thread and taken on
// another, and a chain of continuations against the same chain of calls and
// against the futures with continuations that users would pick instead.
#include <benchmark/benchmark.h>

// Futures with then, before any header of the library is included.
#define BOOST_THREAD_VERSION 4
#define BOOST_THREAD_PROVIDES_FUTURE_CONTINUATION
#include <boost/thread/future.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "async/executors.h"
#include "async/future.h"

namespace {

struct std_futures {
    using promise = std::promise<int>;
};
struct tarnic_futures {
    using promise = tarnic::promise<int>;
};

// A second thread that completes every promise handed to it and then destroys
// it, so the promise never dies under a set_value still running.
template <class Promise>
class completer {
public:
    completer() : thread([this] { run(); }) {}
    completer(const completer&) = delete;
    completer& operator=(const completer&) = delete;
    ~completer() {
        stop.store(true, std::memory_order_release);
        thread.join();
    }

    void hand(Promise* p) { slot.store(p, std::memory_order_release); }

private:
    void run() {
        int value = 0;
        while (!stop.load(std::memory_order_acquire)) {
            Promise* p = slot.exchange(nullptr, std::memory_order_acq_rel);
            if (!p) {
                std::this_thread::yield();
                continue;
            }
            p->set_value(++value);
            delete p;
        }
    }

    std::atomic<Promise*> slot{nullptr};
    std::atomic<bool> stop{false};
    std::thread thread;
};

template <class Futures>
void set_to_get(benchmark::State& state) {
    using promise = typename Futures::promise;
    completer<promise> other;
    for (auto _ : state) {
        auto* p = new promise;
        auto f = p->get_future();
        other.hand(p);
        benchmark::DoNotOptimize(f.get());
    }
}
BENCHMARK_TEMPLATE(set_to_get, std_futures)->UseRealTime();
BENCHMARK_TEMPLATE(set_to_get, tarnic_futures)->UseRealTime();

constexpr int k_chain_length = 1000;

[[gnu::noinline]] int next_link(int x) {
    return x + 1;
}

void chain_of_calls(benchmark::State& state) {
    for (auto _ : state) {
        int x = 0;
        for (int i = 0; i < k_chain_length; ++i) {
            x = next_link(x);
            benchmark::DoNotOptimize(x);
        }
        if (x != k_chain_length) {
            state.SkipWithError("wrong chain result");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * k_chain_length);
}
BENCHMARK(chain_of_calls);

// The chain is built on a pending promise; setting it runs every link at once.
void chain_of_then(benchmark::State& state) {
    const tarnic::executor& now = tarnic::immediate_executor();
    for (auto _ : state) {
        tarnic::promise<int> p;
        tarnic::future<int> f = p.get_future();
        for (int i = 0; i < k_chain_length; ++i)
            f = f.set_executor(now).then([](tarnic::future<int> x) { return next_link(x.get()); },
                                         "chain link");
        p.set_value(0);
        if (f.get() != k_chain_length) {
            state.SkipWithError("wrong chain result");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * k_chain_length);
}
BENCHMARK(chain_of_then);

// The same chain with the peer's continuations run by the thread that sets
// the value.
void chain_of_boost_then(benchmark::State& state) {
    for (auto _ : state) {
        boost::promise<int> p;
        boost::future<int> f = p.get_future();
        for (int i = 0; i < k_chain_length; ++i)
            f = f.then(boost::launch::sync,
                       [](boost::future<int> x) { return next_link(x.get()); });
        p.set_value(0);
        if (f.get() != k_chain_length) {
            state.SkipWithError("wrong chain result");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * k_chain_length);
}
BENCHMARK(chain_of_boost_then);

} // namespace
