#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async/executors.h"
#include "async/future.h"
#include "async/job_queue.h"

namespace tarnic {
namespace {

template <class F>
std::string thrown_text(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    } catch (int i) {
        return "int " + std::to_string(i);
    }
    return "nothing thrown";
}

TEST(Then, ImmediateContinuationHasRunWhenSetValueReturns) {
    promise<int> p;
    auto f = p.get_future();
    std::thread::id ran_on;
    auto r = f.set_executor(immediate_executor())
                 .then(
                     [&](future<int> x) {
                         ran_on = std::this_thread::get_id();
                         return x.get() * 2;
                     },
                     "double");
    EXPECT_FALSE(r.state()->is_ready());
    EXPECT_TRUE(r.state()->holds_keep_alive()) << "the result holds its source until ready";
    p.set_value(21);
    EXPECT_TRUE(r.state()->is_ready());
    EXPECT_FALSE(r.state()->holds_keep_alive());
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(r.get(), 42);
}

TEST(Then, OnReadySourceRunsInsideThen) {
    auto r = make_ready_future(std::string("abc"))
                 .set_executor(immediate_executor())
                 .then([](future<std::string> x) { return x.get().size(); }, "");
    EXPECT_TRUE(r.state()->is_ready()) << "an empty job name is accepted";
    EXPECT_EQ(r.get(), 3u);
}

TEST(Then, UsedFutureRefusesThenAndRegistersNothing) {
    struct Use {
        const char* name;
        void (*use)(future<void>&);
    };
    const Use uses[] = {
        {"then", [](future<void>& f) { (void)f.then([](future<void> x) { x.ignore(); }, "1"); }},
        {"get", [](future<void>& f) { f.get(); }},
        {"ignore", [](future<void>& f) { f.ignore(); }},
    };
    for (const Use& u : uses) {
        promise<void> p;
        p.set_value();
        auto f = p.get_future();
        // Immediate: a continuation that got through would have run already.
        f.set_executor(immediate_executor());
        u.use(f);
        const std::size_t callbacks = p.state()->pending_callbacks();
        bool ran = false;
        EXPECT_EQ(thrown_text([&] { (void)f.then([&](future<void>) { ran = true; }, "2"); }),
                  "no_state, tarnic future not valid")
            << u.name;
        EXPECT_EQ(p.state()->pending_callbacks(), callbacks);
        EXPECT_FALSE(ran);
    }
}

TEST(Then, WithoutExecutorRunsOnThePoolNeverInsideSetValue) {
    promise<void> p;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread::id ran_on;
    auto r = p.get_future().then(
        [&ran_on, released](future<void> x) {
            // Run inside set_value, this would never return.
            released.wait();
            ran_on = std::this_thread::get_id();
            x.get();
        },
        "pool");
    p.set_value();
    release.set_value();
    r.get();
    EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(Then, OneWorkerQueueRunsContinuationsInPostingOrder) {
    job_queue q("ordered", 0, 1);
    promise<void> p;
    std::vector<int> order;
    std::vector<std::thread::id> threads(5);
    std::vector<future<void>> results;
    for (int i = 0; i < 5; ++i) {
        results.push_back(p.get_future().set_executor(q).then(
            [&, i](future<void> x) {
                x.get();
                order.push_back(i);
                threads[static_cast<std::size_t>(i)] = std::this_thread::get_id();
            },
            "ordered"));
    }
    p.set_value();
    for (auto& r : results)
        r.get();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (auto id : threads) {
        EXPECT_EQ(id, threads[0]);
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(Then, ImmediateContinuationsOfOneStateRunInRegistrationOrder) {
    promise<void> p;
    std::vector<int> order;
    std::vector<future<void>> results;
    for (int i = 0; i < 3; ++i) {
        results.push_back(p.get_future()
                              .set_executor(immediate_executor())
                              .then(
                                  [&, i](future<void> x) {
                                      x.ignore();
                                      order.push_back(i);
                                  },
                                  "ordered"));
    }
    p.set_value();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    for (auto& r : results)
        r.get();
}

TEST(Then, FailuresTravelAlongTheChain) {
    // On the pool. The results are held past the checks: a failure shared
    // across threads must not be freed by the pool while it is being read.
    const auto failed = [] {
        return make_exceptional_future(std::make_exception_ptr(std::runtime_error("source")));
    };
    auto passed_on = failed().then([](future<void> x) { x.get(); }, "get");
    EXPECT_EQ(thrown_text([&] { passed_on.get(); }), "source");
    auto dropped = failed().then([](future<void> x) { x.ignore(); }, "ignore");
    EXPECT_EQ(thrown_text([&] { dropped.get(); }), "nothing thrown");
    EXPECT_EQ(thrown_text([&] {
                  make_ready_future()
                      .set_executor(immediate_executor())
                      .then(
                          [](future<void> x) -> int {
                              x.get();
                              throw 7;
                          },
                          "throws")
                      .get();
              }),
              "int 7");

    future<void> broken_source;
    {
        promise<void> p;
        broken_source = p.get_future();
        broken_source.set_executor(immediate_executor());
    }
    EXPECT_EQ(thrown_text([&] { broken_source.then([](future<void> x) { x.get(); }, "b").get(); }),
              "future_error, broken_promise");
}

TEST(Then, ContinuationReturningAFutureIsUnwrapped) {
    // Ready inner future: the forwarding runs inside delegate, so the result
    // is ready when the continuation's job ends.
    auto ready = make_ready_future()
                     .set_executor(immediate_executor())
                     .then(
                         [](future<void> x) {
                             x.get();
                             return make_ready_future(7);
                         },
                         "ready inner");
    EXPECT_TRUE(ready.state()->is_ready());
    EXPECT_EQ(ready.get(), 7);

    // Late inner future: the result becomes ready on the thread that
    // completes it.
    promise<std::string> inner;
    auto late = make_ready_future()
                    .set_executor(immediate_executor())
                    .then(
                        [&](future<void> x) {
                            x.get();
                            return inner.get_future();
                        },
                        "late inner");
    EXPECT_FALSE(late.state()->is_ready());
    std::thread::id completed_on;
    auto seen = late.set_executor(immediate_executor())
                    .then(
                        [&](future<std::string> x) {
                            completed_on = std::this_thread::get_id();
                            return x.get();
                        },
                        "watch");
    std::thread completer([&] { inner.set_value("late"); });
    const std::thread::id completer_id = completer.get_id();
    completer.join();
    EXPECT_EQ(completed_on, completer_id);
    EXPECT_EQ(seen.get(), "late");

    // Invalid and broken inner futures.
    auto invalid = make_ready_future()
                       .set_executor(immediate_executor())
                       .then(
                           [](future<void> x) {
                               x.get();
                               return future<int>();
                           },
                           "invalid inner");
    EXPECT_EQ(thrown_text([&] { invalid.get(); }), "no_state, tarnic future not valid");
    auto broken = make_ready_future()
                      .set_executor(immediate_executor())
                      .then(
                          [](future<void> x) {
                              x.get();
                              promise<void> dropped;
                              return dropped.get_future();
                          },
                          "broken inner");
    EXPECT_EQ(thrown_text([&] { broken.get(); }), "future_error, broken_promise");
}

TEST(Delegate, CompletesFromTheOtherFutureAndDoesNotBreak) {
    future<int> f;
    promise<int> source;
    {
        promise<int> p;
        f = p.get_future();
        p.delegate(source.get_future());
    }
    EXPECT_FALSE(f.state()->is_ready()) << "a delegated promise does not break its state";
    source.set_value(9);
    EXPECT_TRUE(f.state()->is_ready());
    EXPECT_EQ(f.get(), 9);

    promise<void> failing;
    promise<void> p2;
    auto f2 = p2.get_future();
    p2.delegate(failing.get_future());
    failing.set_exception(std::make_exception_ptr(std::runtime_error("forwarded")));
    EXPECT_EQ(thrown_text([&] { f2.get(); }), "forwarded");
}

TEST(Then, WeakReferenceOwnerGoneGivesCaptureExpired) {
    auto owner = std::make_shared<int>(1);
    promise<void> p;
    bool ran = false;
    auto r = p.get_future()
                 .set_executor(immediate_executor())
                 .set_weakref(owner)
                 .then(
                     [&](future<void> x) {
                         ran = true;
                         x.get();
                     },
                     "weak");
    owner.reset();
    p.set_value();
    EXPECT_FALSE(ran);
    EXPECT_EQ(thrown_text([&] { r.get(); }), "executor_error, capture_expired");
}

TEST(Then, RunningWeakReferenceContinuationKeepsItsOwner) {
    job_queue q("weakref", 0, 1);
    auto owner = std::make_shared<int>(1);
    std::weak_ptr<int> watch = owner;
    std::promise<void> started, dropped;
    promise<void> p;
    auto r = p.get_future().set_executor(q).set_weakref(owner).then(
        [&](future<void> x) {
            x.get();
            started.set_value();
            dropped.get_future().wait();
            return !watch.expired();
        },
        "weak alive");
    p.set_value();
    started.get_future().wait();
    owner.reset();
    dropped.set_value();
    EXPECT_TRUE(r.get()) << "the owner lives while its continuation runs";
    // ...and goes on the queue's thread once it has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(watch.expired());
}

TEST(Then, WeakExecutorOwnerGoneGivesCaptureExpired) {
    auto device = std::make_shared<int>(1);
    promise<void> p;
    bool ran = false;
    auto r = p.get_future()
                 .set_executor(make_weak_executor(immediate_executor(), device))
                 .then(
                     [&](future<void> x) {
                         ran = true;
                         x.get();
                     },
                     "device gone");
    device.reset();
    p.set_value();
    EXPECT_FALSE(ran);
    EXPECT_EQ(thrown_text([&] { r.get(); }), "executor_error, capture_expired");
}

// Keeps every job it is given, neither running nor failing it.
class KeepingExecutor final : public IExecutor {
public:
    void post(job j) override { kept.push_back(std::move(j)); }
    std::vector<job> kept;
};

TEST(Then, ContinuationDroppedUnrunBreaksItsResultWhenItsLastCopyGoes) {
    auto keeping = std::make_shared<KeepingExecutor>();
    const executor ex(keeping);
    promise<int> p;
    std::atomic<int> ran{0};
    auto r = p.get_future().set_executor(ex).then(
        [&ran](future<int> x) {
            ++ran;
            return x.get();
        },
        "dropped then");
    auto a = async(
        ex,
        [&ran] {
            ++ran;
            return 1;
        },
        "dropped async");
    p.set_value(1);
    ASSERT_EQ(keeping->kept.size(), 2u);
    std::vector<job> copies = keeping->kept;
    keeping->kept.clear();
    EXPECT_FALSE(r.state()->is_ready()) << "a copy of the job still holds the work";
    EXPECT_FALSE(a.state()->is_ready());
    copies.clear();
    EXPECT_EQ(thrown_text([&] { r.get(); }), "future_error, broken_promise");
    EXPECT_EQ(thrown_text([&] { a.get(); }), "future_error, broken_promise");
    EXPECT_EQ(ran, 0);
}

TEST(Then, AcceptsAMoveOnlyCallable) {
    auto payload = std::make_unique<int>(4);
    auto r = make_ready_future()
                 .set_executor(immediate_executor())
                 .then(
                     [payload = std::move(payload)](future<void> x) {
                         x.get();
                         return *payload;
                     },
                     "move only");
    EXPECT_EQ(r.get(), 4);
}

// A callable that then cannot take over: it throws after then has counted
// the future it would hand on, and before anything is registered.
struct RefusesToMove {
    RefusesToMove() = default;
    RefusesToMove(const RefusesToMove&) { throw std::runtime_error("not taken"); }
    RefusesToMove(RefusesToMove&&) { throw std::runtime_error("not taken"); }
    int operator()(future<int> x) const { return x.get(); }
};

TEST(Then, ThatThrowsGivesBackTheCountItTook) {
    promise<int> p;
    const auto state = p.state();
    future<int> f = p.get_future();
    EXPECT_EQ(thrown_text([&] { (void)f.then(RefusesToMove{}, "refused"); }), "not taken");
    EXPECT_EQ(state->live_futures(), 1u) << "only f's own count is left";
    EXPECT_EQ(state->pending_callbacks(), 0u);
    EXPECT_FALSE(f.valid()) << "then consumed it all the same";
    p.set_value(1);
    f = future<int>();
    EXPECT_EQ(state->live_futures(), 0u);
}

TEST(Then, StoppedQueueGivesJobQueueStopped) {
    job_queue stopped("stopped", 0, 1);
    stopped.stop();
    bool ran = false;
    auto r = make_ready_future().set_executor(stopped).then([&](future<void>) { ran = true; },
                                                            "after stop");
    EXPECT_EQ(thrown_text([&] { r.get(); }), "executor_error, job_queue_stopped");

    // A continuation waiting in a queue when it stops.
    job_queue idle("no workers", 0, 0);
    promise<void> p;
    auto waiting =
        p.get_future().set_executor(idle).then([&](future<void>) { ran = true; }, "waiting");
    p.set_value();
    idle.stop();
    EXPECT_EQ(thrown_text([&] { waiting.get(); }), "executor_error, job_queue_stopped");
    EXPECT_FALSE(ran);
}

TEST(Async, RunsOnTheGivenExecutorAndUnwraps) {
    std::thread::id ran_on;
    auto now = async(
        immediate_executor(),
        [&] {
            ran_on = std::this_thread::get_id();
            return 5;
        },
        "now");
    EXPECT_TRUE(now.state()->is_ready());
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(now.get(), 5);

    job_queue q("async", 0, 1);
    auto queued = async(
        q, [] { return make_ready_future(std::string("unwrapped")); }, "queued");
    EXPECT_EQ(queued.get(), "unwrapped");

    EXPECT_EQ(thrown_text([] {
                  async(
                      executor(), [] {}, "nowhere")
                      .get();
              }),
              "executor_error, invalid_executor");
    EXPECT_EQ(thrown_text([] {
                  async(
                      immediate_executor(), []() -> int { throw 3; }, "throws")
                      .get();
              }),
              "int 3");
}

TEST(Then, NestedImmediateContinuationsSetAndRestoreContinuationState) {
    promise<void> outer_source, inner_source;
    std::vector<future_shared_state_void*> seen;
    auto inner = inner_source.get_future()
                     .set_executor(immediate_executor())
                     .then(
                         [&](future<void> x) {
                             x.get();
                             seen.push_back(thread_context().continuation_state);
                         },
                         "inner");
    auto outer = outer_source.get_future()
                     .set_executor(immediate_executor())
                     .then(
                         [&](future<void> x) {
                             x.get();
                             seen.push_back(thread_context().continuation_state);
                             inner_source.set_value();
                             seen.push_back(thread_context().continuation_state);
                         },
                         "outer");
    future_shared_state_void* const outer_state = outer.state().get();
    future_shared_state_void* const inner_state = inner.state().get();
    future_shared_state_void* const before = thread_context().continuation_state;
    outer_source.set_value();
    EXPECT_EQ(seen,
              (std::vector<future_shared_state_void*>{outer_state, inner_state, outer_state}));
    EXPECT_EQ(thread_context().continuation_state, before);
    outer.get();
    inner.get();
}

} // namespace
} // namespace tarnic
