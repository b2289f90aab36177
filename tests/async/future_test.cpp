/*
 * Checks promises, futures and shared futures from the caller's side, together with the ready-made
 * futures and wait_result, which turns library exceptions into the last error. A promise and its
 * futures meet in one shared state; the tests often keep a pointer to it so that its future count,
 * observed flag and trace can be read after the handles are gone. The trace tests pin the exact
 * text and order of the recorded steps, so a change in how handles are copied, moved or destroyed
 * shows there first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async/error_record.h"
#include "async/executors.h"
#include "async/future.h"
#include "device/tarnic_exceptions.h"
#include "support/test_helpers.h"

namespace tarnic {
namespace {

using test::what_of;

TEST(FutureError, TextsFollowTheCode) {
    struct Case {
        u32 code;
        const char* alone;
        const char* with_message;
    };
    // With a message, the text is the code's name and the message, without the leading
    // "future_error". The value 9 has no name and falls back to "undefined" instead of failing.
    const Case cases[] = {
        {1, "future_error, broken_promise", "broken_promise, m"},
        {2, "future_error, future_already_retrieved", "future_already_retrieved, m"},
        {3, "future_error, promise_already_satisfied", "promise_already_satisfied, m"},
        {4, "future_error, no_state", "no_state, m"},
        {5, "future_error, will_deadlock", "will_deadlock, m"},
        {6, "future_error, unobserved_result", "unobserved_result, m"},
        {7, "future_error, must_not_wait", "must_not_wait, m"},
        {9, "future_error, undefined", "undefined, m"},
    };
    for (const Case& c : cases) {
        const auto code = static_cast<future_errc>(c.code);
        future_error alone(code);
        future_error with_message(code, "m");
        EXPECT_STREQ(alone.what(), c.alone);
        EXPECT_STREQ(with_message.what(), c.with_message);
        EXPECT_EQ(future_error(with_message).code(), code);
    }
}

TEST(Future, IsUsedOnceWhileSharedFutureServesManyGets) {
    promise<int> p;
    auto f = p.get_future();
    p.set_value(5);
    EXPECT_EQ(f.get(), 5);
    // get() uses the future up, and so does share() further down. Such a future fails with the
    // same text as one that never had a state.
    EXPECT_FALSE(f.valid());
    EXPECT_EQ(what_of([&] { f.get(); }), "no_state, tarnic future not valid");
    EXPECT_EQ(what_of([&] { f.ignore(); }), "no_state, tarnic future not valid");
    EXPECT_EQ(what_of([&] { future<int>().get(); }), "no_state, tarnic future not valid");

    promise<void> pv;
    auto fv = pv.get_future();
    shared_future<void> shared = fv.share();
    EXPECT_EQ(what_of([&] { fv.get(); }), "no_state, tarnic future not valid");
    pv.set_value();
    shared.get();
    shared.get();
    EXPECT_TRUE(shared.valid());
    fv.wait(); // a consumed future still waits
}

TEST(Future, WaitWithoutStateFailsNoState) {
    future<void> none;
    EXPECT_EQ(what_of([&] { none.wait(); }), "no_state, tarnic future not valid");
}

TEST(Future, CopiesShareTheStateAndTheFirstGetTakesAMovedValue) {
    promise<std::string> p;
    auto f = p.get_future();
    future<std::string> copy(f);
    future<std::string> moved(std::move(f));
    EXPECT_TRUE(f.valid()) << "the source of a move stays usable";
    // A move takes a count of its own and leaves the source attached, so f, copy and moved make 3.
    EXPECT_EQ(p.state()->live_futures(), 3u);
    p.set_value("device name");
    EXPECT_EQ(copy.get(), "device name");
    // The first get() moved the string out of the state, so the later ones succeed but find it
    // empty. The u32 case below gives 7 twice.
    EXPECT_EQ(moved.get(), "");
    EXPECT_EQ(f.get(), "");

    promise<u32> pn;
    auto a = pn.get_future();
    auto b = pn.get_future();
    pn.set_value(7);
    EXPECT_EQ(a.get(), 7u);
    EXPECT_EQ(b.get(), 7u) << "plain values are copied";
}

TEST(Future, SelfAssignmentKeepsTheFutureAndItsCount) {
    promise<int> p;
    const auto state = p.state();
    future<int> f = p.get_future();
    // The reference is the same object, so both assignments run with source and target equal, and
    // the count must stay at 1 throughout.
    future<int>& same = f; // `f = f` itself draws a warning
    f = same;
    f = std::move(same);
    EXPECT_TRUE(f.valid());
    EXPECT_EQ(state->live_futures(), 1u);
    // Giving the only count back would have marked the result as looked at.
    EXPECT_FALSE(state->is_observed());

    // The temporaries are gone after this statement, so the state counts 1 for shared alone. The
    // alias is a reference and adds nothing.
    shared_future<void> shared = make_ready_future().share();
    shared_future<void>& alias = shared;
    shared = alias;
    shared = std::move(alias);
    EXPECT_EQ(shared.state()->live_futures(), 1u);
    shared.get();

    p.set_value(3);
    EXPECT_EQ(f.get(), 3);
}

// The first get moves the value out. Two futures of one state taking it on
// two threads at once: one gets it whole, the other an empty value, and the
// sanitizers see no race on the way.
TEST(Future, TwoFuturesOfOneStateTakeTheValueOnceAcrossThreads) {
    for (int round = 0; round < 100; ++round) {
        promise<std::vector<int>> p;
        future<std::vector<int>> a = p.get_future();
        future<std::vector<int>> b = p.get_future();
        std::vector<int> got_a, got_b;
        std::thread ta([&] { got_a = a.get(); });
        std::thread tb([&] { got_b = b.get(); });
        // The vector has 64 elements in each round, round 0 included, so an empty result can mean
        // only that the other thread took the value.
        const std::vector<int> value(64, round);
        p.set_value(value);
        ta.join();
        tb.join();
        // Exactly one side may be empty: two empty results would mean a lost value, two full ones
        // a value handed out twice. The next line checks that the winner got it whole.
        EXPECT_TRUE(got_a.empty() != got_b.empty()) << round;
        EXPECT_EQ(got_a.empty() ? got_b : got_a, value) << round;
    }
}

TEST(Future, CopyCarriesNoExecutor) {
    promise<int> p;
    auto f = p.get_future();
    f.set_executor(immediate_executor());
    future<int> copy(f);
    std::thread::id ran_on;
    // The executor set on f stays with f, so this continuation goes to the default one. It writes
    // ran_on before it returns, and r.get() waits for its result, so the read below comes after
    // the write.
    auto r = copy.then(
        [&](future<int> x) {
            ran_on = std::this_thread::get_id();
            return x.get();
        },
        "copy then");
    p.set_value(1);
    EXPECT_EQ(r.get(), 1);
    EXPECT_NE(ran_on, std::this_thread::get_id()) << "ran on the thread pool, not inline";
    f.ignore();
}

TEST(Future, EveryFutureOfAStateWakes) {
    promise<void> p;
    auto a = p.get_future();
    auto b = p.get_future();
    EXPECT_EQ(p.state()->live_futures(), 2u);
    std::thread ta([&] { a.get(); });
    // wait() leaves b usable, unlike get(), so b can still be ignored after the join.
    std::thread tb([&] { b.wait(); });
    p.set_value();
    ta.join();
    tb.join();
    b.ignore();
}

TEST(Promise, DestroyedUnsatisfiedBreaksEveryFuture) {
    future<int> a, b;
    {
        promise<int> p;
        a = p.get_future();
        b = p.get_future();
    }
    // wait() returns normally even though the state holds an error; the error comes out of get().
    a.wait();
    EXPECT_EQ(what_of([&] { a.get(); }), "future_error, broken_promise");
    try {
        b.get();
        FAIL();
    } catch (const future_error& e) {
        EXPECT_EQ(e.code(), future_errc::broken_promise);
    }
}

TEST(Promise, SecondSetValueThrowsAlreadySatisfied) {
    promise<void> p;
    p.set_value();
    try {
        p.set_value();
        FAIL();
    } catch (const future_error& e) {
        EXPECT_EQ(e.code(), future_errc::promise_already_satisfied);
    }
    promise<int> q;
    q.set_exception(std::make_exception_ptr(std::runtime_error("first")));
    EXPECT_THROW(q.set_value(2), future_error);
    // A future may be taken after completion. It still delivers the first exception, so the
    // refused value 2 replaced nothing.
    EXPECT_EQ(what_of([&] { q.get_future().get(); }), "first");
}

TEST(Promise, MovedFromPromiseDoesNothing) {
    future<int> f;
    {
        promise<int> a;
        f = a.get_future();
        // Locals are destroyed in reverse order, so b goes first and a last. By then the state
        // holds 3, and a, having given its state away, must not try to break the promise.
        promise<int> b(std::move(a));
        b.set_value(3);
    }
    EXPECT_EQ(f.get(), 3);
}

TEST(Future, IgnoredFailureThrowsNothing) {
    promise<void> p;
    auto f = p.get_future();
    // Keeps a way to ask the state whether it was observed once f has been used up by ignore().
    auto s = p.state();
    p.set_exception(std::make_exception_ptr(std::runtime_error("dropped")));
    EXPECT_NO_THROW(f.ignore());
    EXPECT_TRUE(s->is_observed());
}

TEST(FutureTrace, VoidLifecycle) {
    std::shared_ptr<future_shared_state_void> s;
    {
        promise<void> p;
        s = p.state();
        auto f = p.get_future();
        p.set_value();
        f.get();
    }
    // An "added" line shows the count after the step, a "removing" line the count before it. f was
    // declared after p and so is destroyed first, which is why the promise's exit line shows 0.
    // The "wait" after "get" comes from get() itself, which waits inside.
    const std::vector<std::string> expected{
        "promise ctor, count=0",
        "promise get_future, count=0",
        "added future, void construct from state, count=1",
        "set_value, count=1",
        "make_ready, count=1",
        "get, count=1",
        "wait, count=1",
        "removing future, void destructor, count=1",
        "promise dtor exit, count=0",
    };
    EXPECT_EQ(s->trace_history(), expected);
}

TEST(FutureTrace, TypedBrokenPromise) {
    std::shared_ptr<future_shared_state_void> s;
    {
        // Declared outside the inner block so that it outlives the promise, whose destructor then
        // has to break it.
        future<int> f;
        {
            promise<int> p;
            s = p.state();
            f = p.get_future();
        }
        f.ignore();
    }
    // Assigning from the temporary returned by get_future takes the count from 1 to 2, and the
    // temporary's destructor brings it back to 1. Breaking the promise goes through set_exception
    // and make_ready, the same path as an ordinary failure.
    const std::vector<std::string> expected{
        "promise ctor, count=0",
        "promise get_future, count=0",
        "added future, nonvoid construct from state, count=1",
        "added future, nonvoid move assignment, count=2",
        "removing future, nonvoid destructor, count=2",
        "promise dtor break promise, count=1",
        "set_exception, count=1",
        "make_ready, count=1",
        "promise dtor exit, count=1",
        "ignore, count=1",
        "removing future, nonvoid destructor, count=1",
    };
    EXPECT_EQ(s->trace_history(), expected);
}

TEST(FutureTrace, CopiesMovesAndAssignments) {
    promise<void> p;
    auto s = p.state();
    auto f = p.get_future();
    // Lines recorded so far belong to the promise and to f; the comparison starts after them.
    const std::size_t start = s->trace_history().size();
    {
        future<void> copy(f);
        future<void> moved(std::move(f));
        copy = moved;
        moved = std::move(copy);
    }
    const std::vector<std::string> all = s->trace_history();
    const std::vector<std::string> got(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
    // f holds 1, and copy and moved raise it to 3. Each assignment gives back the target's count
    // before taking a new one, 3 to 2 to 3, even though both sides share one state. Moving records
    // the same pair as copying, since the source keeps its count. The two destructors leave 1 for
    // f.
    const std::vector<std::string> expected{
        "added future, void construct from future, count=2",
        "added future, void move, count=3",
        "removing future, void assignment, count=3",
        "added future, void assignment, count=3",
        "removing future, void move assignment, count=3",
        "added future, void move assignment, count=3",
        "removing future, void destructor, count=3",
        "removing future, void destructor, count=2",
    };
    EXPECT_EQ(got, expected);
    p.set_value();
    f.get();
}

// `expected` appears in `history` in this order, other entries between.
::testing::AssertionResult in_order(const std::vector<std::string>& history,
                                    const std::vector<std::string>& expected) {
    // Number of expected lines found so far. One history line can match only one of them, so a
    // line expected twice must occur twice. On failure it is the index of the first line not found
    // in order.
    std::size_t at = 0;
    for (const std::string& line : history)
        if (at < expected.size() && line == expected[at]) ++at;
    if (at == expected.size()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "missing \"" << expected[at] << "\" in:";
    for (const std::string& line : history)
        failure << "\n  " << line;
    return failure;
}

TEST(FutureTrace, ThenAndDelegateRecordTheirSteps) {
    promise<int> source, inner;
    auto f = source.get_future();
    f.set_executor(immediate_executor());
    auto r = f.then(
        [&](future<int> x) {
            x.get();
            return inner.get_future();
        },
        "chain");
    // Both states are fetched before completion, because r.get() below uses r up.
    auto source_state = source.state();
    auto result_state = r.state();
    // Runs the continuation inline. It returns a future of inner, so the result promise delegates:
    // it registers the "unwrap future" callback on inner and stays incomplete. The next line,
    // setting 2, is what completes r.
    source.set_value(1);
    inner.set_value(2);
    EXPECT_EQ(r.get(), 2);
    // then() takes a second count on the source for the future it will pass to the continuation.
    // That future is later built on the count already held, so the number stays at 2.
    EXPECT_TRUE(in_order(source_state->trace_history(),
                         {"added future, nonvoid then, count=2",
                          "add_callback enter, chain, count=2", "add_callback exit, chain, count=2",
                          "already counted future, nonvoid construct from state, count=2"}));
    EXPECT_TRUE(in_order(result_state->trace_history(),
                         {"promise ctor, count=0", "promise get_future, count=0",
                          "promise delegating, count=1", "make_ready, count=1"}));
    EXPECT_TRUE(
        in_order(inner.state()->trace_history(), {"added future, nonvoid then, count=2",
                                                  "add_callback enter, unwrap future, count=2"}));
}

TEST(MakeReadyFuture, IsReadyAtOnce) {
    make_ready_future().get();
    EXPECT_EQ(make_ready_future(std::string("hid")).get(), "hid");
    std::shared_ptr<future_shared_state_void> s;
    {
        auto f = make_ready_future(1);
        s = f.state();
        EXPECT_TRUE(s->is_ready());
        f.ignore();
    }
    // The line is written before the count drops, hence 1 and not 0.
    EXPECT_EQ(s->trace_history().back(), "removing future, nonvoid destructor, count=1");
}

TEST(MakeExceptionalFuture, RethrowsThePointerAndStoresAPlainLibraryException) {
    auto error = std::make_exception_ptr(std::runtime_error("early"));
    try {
        make_exceptional_future(error).get();
        FAIL();
    } catch (...) {
        EXPECT_EQ(std::current_exception(), error);
    }

    TarnicExceptionNotConnected specific("not now", 5);
    bool caught_as_subclass = false, caught_as_base = false;
    try {
        // The handler for the subclass stands first and would win if the dynamic type had been
        // kept. Reaching the base handler shows that a plain TarnicException was stored, with
        // code, message, value and text carried over.
        make_exceptional_future(specific).get();
    } catch (const TarnicExceptionNotConnected&) {
        caught_as_subclass = true;
    } catch (const TarnicException& e) {
        caught_as_base = true;
        EXPECT_EQ(e.code(), ErrorCode::NotConnected);
        EXPECT_STREQ(e.record().message, "not now");
        EXPECT_EQ(e.record().value, 5u);
        EXPECT_STREQ(e.what(), specific.what());
    }
    EXPECT_FALSE(caught_as_subclass);
    EXPECT_TRUE(caught_as_base);

    EXPECT_FALSE(wait_result(make_exceptional_future(specific)));
    EXPECT_EQ(get_last_error().code, ErrorCode::NotConnected);
    EXPECT_EQ(get_last_error().value, 5u);
}

TEST(WaitResult, ReturnsTheValueAndKeepsIt) {
    // Leaves an old failure behind so that the checks below can tell a cleared error from one that
    // was never set.
    set_last_error(ErrorCode::Failure, "stale", 1);
    EXPECT_TRUE(wait_result(make_ready_future()));
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    EXPECT_EQ(get_last_error().message, nullptr);

    promise<std::vector<Byte>> p;
    auto f = p.get_future();
    p.set_value({1, 2, 3});
    EXPECT_EQ(wait_result(p.get_future()), (std::vector<Byte>{1, 2, 3}));
    EXPECT_EQ(f.get(), (std::vector<Byte>{1, 2, 3})) << "wait_result copies, the state keeps it";
}

TEST(WaitResult, LibraryErrorsBecomeTheLastErrorOthersPass) {
    struct Case {
        std::exception_ptr error;
        ErrorCode code;
    };
    const Case cases[] = {
        {std::make_exception_ptr(executor_error(executor_errc::job_queue_stopped)),
         ErrorCode::JobQueueStopped},
        {std::make_exception_ptr(executor_error(executor_errc::capture_expired)),
         ErrorCode::CaptureExpired},
        {std::make_exception_ptr(TarnicException(ErrorCode::NoResponse, nullptr, 0)),
         ErrorCode::NoResponse},
    };
    // A failed wait_result returns the empty value of its type, 0 for u32 and false for void, so
    // the reason has to be read from the last error.
    for (const Case& c : cases) {
        promise<u32> p;
        p.set_exception(c.error);
        EXPECT_EQ(wait_result(p.get_future()), 0u);
        EXPECT_EQ(get_last_error().code, c.code);
        promise<void> pv;
        pv.set_exception(c.error);
        EXPECT_FALSE(wait_result(pv.get_future()));
        EXPECT_EQ(get_last_error().code, c.code);
    }

    set_last_error(ErrorCode::Failure);
    future<std::string> broken;
    {
        promise<std::string> p;
        broken = p.get_future();
    }
    // A future_error is not translated and reaches the caller. The last error was still reset,
    // from Failure to Success, before the throw. The future also stays valid, or the ignore()
    // below would throw no_state.
    EXPECT_EQ(what_of([&] { wait_result(broken); }), "future_error, broken_promise");
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    broken.ignore();
}

} // namespace
} // namespace tarnic
