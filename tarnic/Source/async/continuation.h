#pragma once

// Continuations: then, async, delegate. Included by future.h; may be included
// alone.

#include "async/future.h"
#include "async/node_pool.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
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

// The job's invoker of a continuation lives, with its reference count, in
// storage inside the continuation's node, so a continuation costs a single
// allocation. When the last job or record holding the invoker lets it go, the
// node hears of it through `release`.
struct invoker_home {
    // Room for the invoker with its count (88 bytes with the usual standard
    // library); a larger one is allocated apart.
    alignas(std::max_align_t) unsigned char storage[96];
    void (*release)(invoker_home*) noexcept = nullptr;
};

template <class T>
struct invoker_allocator {
    using value_type = T;

    explicit invoker_allocator(invoker_home* h) noexcept : home(h) {}
    template <class U>
    invoker_allocator(const invoker_allocator<U>& other) noexcept : home(other.home) {}

    T* allocate(std::size_t n) {
        if (n * sizeof(T) <= sizeof(home->storage) && alignof(T) <= alignof(std::max_align_t))
            return reinterpret_cast<T*>(home->storage);
        return std::allocator<T>().allocate(n);
    }
    // The last use of the storage: the node may end inside `release`.
    void deallocate(T* p, std::size_t n) noexcept {
        invoker_home* const h = home;
        if (reinterpret_cast<unsigned char*>(p) != h->storage) std::allocator<T>().deallocate(p, n);
        h->release(h);
    }
    friend bool operator==(const invoker_allocator& a, const invoker_allocator& b) noexcept {
        return a.home == b.home;
    }

    invoker_home* home;
};

// Everything one continuation owns, in one allocation: its result state, the
// job's invoker, the result promise, the callable (placed once, never copied)
// and, for then, the source. The result's futures share the node's reference
// count; the promise, a reference too, keeps the node alive for as long as
// the job's invoker exists, which every job and record that can run the work
// holds. When the last one goes, run or not, the node lets go of the callable
// and the source and drops the promise, which, still unsatisfied, fails the
// result with broken_promise.
template <class R, class Fn>
struct continuation_node : invoker_home {
    template <class F>
    explicit continuation_node(F&& f) : callable(std::in_place, std::forward<F>(f)) {}
    continuation_node(const continuation_node&) = delete;
    continuation_node& operator=(const continuation_node&) = delete;

    // The job's invoker once the node is owned by `self`.
    template <class Node>
    std::shared_ptr<job::invoker> start(const std::shared_ptr<Node>& self) {
        result_state.trace("promise ctor");
        result.emplace(promise_access::on<R>(std::shared_ptr<state_of_t<R>>(self, &result_state)));
        std::shared_ptr<job::invoker> made;
        try {
            made = std::allocate_shared<job::invoker>(invoker_allocator<job::invoker>(this));
        } catch (...) {
            result.reset();
            throw;
        }
        release = [](invoker_home* home) noexcept { static_cast<Node*>(home)->works_gone(); };
        inv = made.get();
        return made;
    }

    void works_gone() noexcept {
        callable.reset();
        // Out of the node first: dropping the last reference may end it.
        promise<R> last = std::move(*result);
        result.reset();
    }

    state_of_t<R> result_state;
    job::invoker* inv = nullptr;
    std::optional<promise<R>> result;
    std::optional<Fn> callable;
};

template <class T, class R, class Fn>
struct then_node : continuation_node<R, Fn> {
    template <class F>
    then_node(F&& f, std::shared_ptr<state_of_t<T>> s)
        : continuation_node<R, Fn>(std::forward<F>(f)), source(std::move(s)) {}

    void run() {
        auto body = [this] {
            // The argument takes over the count that then raised for it, and
            // the source reference, which the node needs no longer; it is
            // known to be ready.
            complete_from(*this->result, [this] {
                return (*this->callable)(future<T>(std::move(source), true, true));
            });
        };
        run_continuation(*this->result, *this->inv, &this->result_state, body);
    }

    void works_gone() noexcept {
        source.reset();
        continuation_node<R, Fn>::works_gone();
    }

    std::shared_ptr<state_of_t<T>> source;
};

template <class R, class Fn>
struct async_node : continuation_node<R, Fn> {
    using continuation_node<R, Fn>::continuation_node;

    void run() {
        auto body = [this] {
            complete_from(*this->result, [this] { return (*this->callable)(); });
        };
        run_continuation(*this->result, *this->inv, &this->result_state, body);
    }
};

// The work of a continuation's job: a plain pointer to its node, which
// std::function keeps in place. The job's invoker, beside it, keeps the node.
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

    auto node = std::allocate_shared<node_type>(detail::node_allocator<node_type>(),
                                                std::forward<F>(f), this->state_);
    // From here a failure drops the invoker, which breaks the result.
    std::shared_ptr<job::invoker> inv = node->start(node);
    std::function<void()> work = detail::node_work<node_type>{node.get()};
    // Nobody else sees the result state before add_callback publishes it.
    node->result_state.keep_alive_unshared(this->state_);
    future<R> result_future = node->result->get_future();
    if (detail::future_checks_on()) check_not_blocked(node->result_state, this->executor_);
    // From here on the continuation owns the count.
    undo.s = nullptr;
    source->add_callback(std::move(work), std::move(inv), job_name, this->executor_,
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

    auto node =
        std::allocate_shared<node_type>(detail::node_allocator<node_type>(), std::forward<F>(f));
    std::shared_ptr<job::invoker> inv = node->start(node);
    std::function<void()> work = detail::node_work<node_type>{node.get()};
    future<R> result_future = node->result->get_future();
    if (detail::future_checks_on()) check_not_blocked(node->result_state, executor(x.impl()));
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
