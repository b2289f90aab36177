#pragma once

// Continuations: then, async, delegate. Included by future.h; may be included
// alone.

#include "async/future.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tarnic {

namespace detail {

template <class X>
struct unwrap {
    using type = X;
    static constexpr bool is_future = false;
};
template <class R>
struct unwrap<future<R>> {
    using type = R;
    static constexpr bool is_future = true;
};

// The executor of the forwarding continuation of delegate (the immediate one).
const executor& forwarding_executor();

// Completes `p` from what `call` returns: a value, nothing, or a future whose
// outcome becomes ours.
template <class R, class Call>
void complete_from(promise<R>& p, Call&& call) {
    using Ret = std::remove_cvref_t<std::invoke_result_t<Call&>>;
    if constexpr (unwrap<Ret>::is_future) {
        p.delegate(call());
    } else if constexpr (std::is_void_v<Ret>) {
        call();
        p.set_value();
    } else {
        p.set_value(call());
    }
}

// The work of a continuation's job: runs the body through the job's invoker
// (whose wrappers may refuse it), completes the result promise with whatever
// is thrown, and marks the thread as running a continuation for the result.
template <class R, class Body>
void run_continuation(promise<R>& result, const std::shared_ptr<job::invoker>& inv,
                      future_shared_state_void* result_state, Body& body) {
    ThreadContext& ctx = thread_context();
    future_shared_state_void* saved = ctx.continuation_state;
    ctx.continuation_state = result_state;
    try {
        run_inner(inv, std::function<void()>(std::ref(body)));
    } catch (...) {
        try {
            result.set_exception(std::current_exception());
        } catch (...) {
            // The result was completed already; nothing is left to report to.
        }
    }
    ctx.continuation_state = saved;
}

template <class T, class R, class Fn>
struct then_closure {
    std::shared_ptr<promise<R>> result;
    std::shared_ptr<Fn> callable;
    std::shared_ptr<job::invoker> inv;
    std::shared_ptr<state_of_t<T>> source;
    future_shared_state_void* result_state;

    void operator()() const {
        auto body = [this] {
            // Takes over the count that then raised for it; known to be ready.
            future<T> arg(source, true, true);
            complete_from(*result, [&] { return (*callable)(std::move(arg)); });
        };
        run_continuation(*result, inv, result_state, body);
    }
};

template <class R, class Fn>
struct async_closure {
    std::shared_ptr<promise<R>> result;
    std::shared_ptr<Fn> callable;
    std::shared_ptr<job::invoker> inv;
    future_shared_state_void* result_state;

    void operator()() const {
        auto body = [this] { complete_from(*result, [&] { return (*callable)(); }); };
        run_continuation(*result, inv, result_state, body);
    }
};

// Completes the delegating promise's state from the future it delegates to.
template <class R>
struct forwarder {
    std::shared_ptr<promise<R>> target;

    void operator()(future<R> h) const {
        try {
            if constexpr (std::is_void_v<R>) {
                h.get();
                target->set_value();
            } else {
                target->set_value(h.get());
            }
        } catch (...) {
            target->set_exception(std::current_exception());
        }
    }
};

} // namespace detail

template <class T>
template <class F>
auto future<T>::then(F&& f, const char* job_name) {
    using Fn = std::decay_t<F>;
    using Ret = std::remove_cvref_t<std::invoke_result_t<Fn&, future<T>>>;
    using R = typename detail::unwrap<Ret>::type;

    consume();
    std::shared_ptr<state_type> source = this->state_;
    // This count stands for the future that the continuation is handed.
    source->add_future();
    struct count_undo {
        state_type* s;
        ~count_undo() {
            if (s) s->release_future();
        }
    } undo{source.get()};
    source->trace("added future, nonvoid then");

    auto result = std::make_shared<promise<R>>();
    result->keep_alive(source);
    future<R> result_future = result->get_future();
    std::shared_ptr<job::invoker> inv = job::make_invoker();
    auto holder = std::make_shared<Fn>(std::forward<F>(f));
    future_shared_state_void* result_state = result->state().get();
    if (detail::future_checks_on()) check_not_blocked(*result_state, this->executor_);

    std::function<void()> work =
        detail::then_closure<T, R, Fn>{result, std::move(holder), inv, source, result_state};
    // From here on the continuation owns the count.
    undo.s = nullptr;
    source->add_callback(std::move(work), inv, job_name ? job_name : "", this->executor_,
                         this->has_weakref_, this->owner_);
    return result_future;
}

// Runs `f()` as a job posted at once to `x`; a callable returning future<R>
// is unwrapped.
template <class F>
auto async(const continuable& x, F&& f, const char* job_name) {
    using Fn = std::decay_t<F>;
    using Ret = std::remove_cvref_t<std::invoke_result_t<Fn&>>;
    using R = typename detail::unwrap<Ret>::type;

    auto result = std::make_shared<promise<R>>();
    future<R> result_future = result->get_future();
    std::shared_ptr<job::invoker> inv = job::make_invoker();
    auto holder = std::make_shared<Fn>(std::forward<F>(f));
    future_shared_state_void* result_state = result->state().get();
    if (detail::future_checks_on()) check_not_blocked(*result_state, executor(x.impl()));

    std::function<void()> work =
        detail::async_closure<R, Fn>{std::move(result), std::move(holder), inv, result_state};
    x.post(job(std::move(work), inv, job_name ? job_name : ""));
    return result_future;
}

template <class T>
void promise<T>::delegate(future<T>&& g) {
    require_state();
    // Refused before this promise hands its state on, so that the refusal
    // (no_state) can still complete it.
    if (!g.valid() || !g.state()) throw_no_state(detail::k_future_not_valid);
    state_->trace("promise delegating");
    delegated_ = true;
    std::shared_ptr<promise<T>> forward_to(new promise<T>(state_));
    g.set_executor(detail::forwarding_executor());
    future<void> forwarded = g.then(detail::forwarder<T>{std::move(forward_to)}, "unwrap future");
    std::shared_ptr<future_shared_state_void> forwarded_state = forwarded.state();
    state_->keep_alive(forwarded_state);
    if (detail::future_checks_on())
        check_not_blocked_all(*state_, forwarded_state->required_executors());
    forwarded.ignore();
}

} // namespace tarnic
