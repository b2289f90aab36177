// Fan-out of one event to its subscribers on the immediate executor, against
// calling the same handler on each subscriber directly.
#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "async/executors.h"
#include "async/producer.h"

namespace {

class tick_events {
public:
    virtual ~tick_events() = default;
    virtual void on_tick(int n) = 0;
};

class tick_counter final : public tick_events {
public:
    void on_tick(int n) override { total += n; }
    long total = 0;
};

long sum_of(const std::vector<tick_counter>& counters) {
    long sum = 0;
    for (const auto& c : counters)
        sum += c.total;
    return sum;
}

void direct_calls(benchmark::State& state) {
    // Sized once and never grown, so the addresses stored in `targets` stay valid for the whole
    // run.
    std::vector<tick_counter> counters(static_cast<std::size_t>(state.range(0)));
    std::vector<tick_events*> targets;
    for (auto& c : counters)
        targets.push_back(&c);
    // The std::function adds an indirect call to each delivery, on top of the virtual call to
    // on_tick.
    const std::function<void(tick_events*)> deliver = [](tick_events* e) { e->on_tick(1); };
    for (auto _ : state) {
        for (tick_events* t : targets)
            deliver(t);
        // Makes the compiler treat the totals as observed after each round, so it cannot merge
        // rounds into one addition.
        benchmark::ClobberMemory();
    }
    // Each round adds 1 to every counter: 1000 iterations over 10 counters must sum to 10000.
    if (sum_of(counters) != static_cast<long>(state.iterations()) * state.range(0))
        state.SkipWithError("lost deliveries");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(direct_calls)->Arg(1)->Arg(10)->Arg(100);

void producer_notify(benchmark::State& state) {
    tarnic::Producer<tick_events> producer;
    std::vector<tick_counter> counters(static_cast<std::size_t>(state.range(0)));
    // The producer is given the address of each element, so the vector must not reallocate after
    // this loop.
    for (auto& c : counters)
        producer.subscribe(&c, tarnic::immediate_executor());
    for (auto _ : state)
        producer.notify([](tick_events* e) { e->on_tick(1); }, "tick");
    // Read without any wait, which relies on the immediate executor having run every handler by
    // the time notify returns.
    if (sum_of(counters) != static_cast<long>(state.iterations()) * state.range(0))
        state.SkipWithError("lost deliveries");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(producer_notify)->Arg(1)->Arg(10)->Arg(100);

} // namespace
