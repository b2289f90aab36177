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
void run_continuation(promise<R>& result, job::invoker& inv, future_shared_state_void* result_state,
                      Body& body) {
    ThreadContext& ctx = thread_context();
    future_shared_state_void* saved = ctx.continuation_state;
    ctx.continuation_state = result_state;
    try {
        if (inv.wrap)
            inv.wrap(std::function<void()>(std::ref(body)));
        else
            body();
    } catch (...) {
        try {
            result.set_exception(std::current_exception());
        } catch (...) {
            // The result was completed already; nothing is left to report to.
        }
    }
    ctx.continuation_state = saved;
}

// Everything one continuation owns, in one allocation: the job's invoker,
// the result promise, the callable (placed once, never copied) and, for then,
// the source. The node is owned through the job's invoker, which shares the
// node's reference count; the job's work only points at the node. Work and
// invoker always travel together in a job (or in the record that posts one),
// so whoever can run the work holds the node. When the last holder goes
// without the work having run, the promise goes unsatisfied and the result
// fails with broken_promise.
template <class R, class Fn>
struct continuation_node {
    template <class F>
    explicit continuation_node(F&& f) : callable(std::forward<F>(f)) {}

    job::invoker inv;
    promise<R> result;
    Fn callable;
    future_shared_state_void* result_state = nullptr;
};

template <class T, class R, class Fn>
struct then_node : continuation_node<R, Fn> {
    template <class F>
    then_node(F&& f, std::shared_ptr<state_of_t<T>> s)
        : continuation_node<R, Fn>(std::forward<F>(f)), source(std::move(s)) {}

    void run() {
        auto body = [this] {
            // Takes over the count that then raised for it, and the source
            // reference, which the node needs no longer; known to be ready.
            future<T> arg(std::move(source), true, true);
            complete_from(this->result, [&] { return this->callable(std::move(arg)); });
        };
        run_continuation(this->result, this->inv, this->result_state, body);
    }

    std::shared_ptr<state_of_t<T>> source;
};

template <class R, class Fn>
struct async_node : continuation_node<R, Fn> {
    using continuation_node<R, Fn>::continuation_node;

    void run() {
        auto body = [this] { complete_from(this->result, [this] { return this->callable(); }); };
        run_continuation(this->result, this->inv, this->result_state, body);
    }
};

// The work of a continuation's job: a plain pointer, which std::function
// keeps in place without an allocation of its own.
template <class Node>
struct node_work {
    Node* node;
    void operator()() const { node->run(); }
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
    using node_type = detail::then_node<T, R, Fn>;

    consume();
    state_type* source = this->state_.get();
    // This count stands for the future that the continuation is handed.
    source->add_future();
    struct count_undo {
        state_type* s;
        ~count_undo() {
            if (s) s->release_future();
        }
    } undo{source};
    source->trace("added future, nonvoid then");

    auto node = std::make_shared<node_type>(std::forward<F>(f), this->state_);
    std::shared_ptr<detail::state_of_t<R>> result_state = node->result.state();
    // Nobody else sees the result state before add_callback publishes it.
    result_state->keep_alive_unshared(this->state_);
    future<R> result_future = node->result.get_future();
    node->result_state = result_state.get();
    if (detail::future_checks_on()) check_not_blocked(*result_state, this->executor_);

    std::function<void()> work = detail::node_work<node_type>{node.get()};
    job::invoker* node_inv = &node->inv;
    std::shared_ptr<job::invoker> inv(std::move(node), node_inv);
    // From here on the continuation owns the count.
    undo.s = nullptr;
    source->add_callback(std::move(work), std::move(inv), job_name ? job_name : "", this->executor_,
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
    using node_type = detail::async_node<R, Fn>;

    auto node = std::make_shared<node_type>(std::forward<F>(f));
    future<R> result_future = node->result.get_future();
    node->result_state = node->result.state().get();
    if (detail::future_checks_on()) check_not_blocked(*node->result_state, executor(x.impl()));

    std::function<void()> work = detail::node_work<node_type>{node.get()};
    job::invoker* node_inv = &node->inv;
    std::shared_ptr<job::invoker> inv(std::move(node), node_inv);
    x.post(job(std::move(work), std::move(inv), job_name ? job_name : ""));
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
