#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "async/error_record.h"
#include "async/executor.h"
#include "async/future_checks.h"
#include "async/future_error.h"
#include "async/future_state.h"
#include "async/thread_context.h"

namespace tarnic {

template <class T>
class future;
template <class T>
class shared_future;
template <class T>
class promise;

// What wait_result hands back: success for void, the value otherwise.
template <class T>
using wait_result_t = std::conditional_t<std::is_void_v<T>, bool, T>;

template <class T>
wait_result_t<T> wait_result(future<T> f);

namespace detail {

struct promise_access;

template <class T>
struct state_of {
    using type = future_shared_state<T>;
};
template <>
struct state_of<void> {
    using type = future_shared_state_void;
};
template <class T>
using state_of_t = typename state_of<T>::type;

inline constexpr const char* k_future_not_valid = "tarnic future not valid";

template <class T>
constexpr const char* form_text(const char* void_text, const char* typed_text) {
    if constexpr (std::is_void_v<T>)
        return void_text;
    else
        return typed_text;
}

inline bool future_checks_on() noexcept {
    return debug_future_checks.load(std::memory_order_relaxed);
}

} // namespace detail

// The consumer handle of a shared state.
template <class T>
class future_base {
public:
    using state_type = detail::state_of_t<T>;

    future_base() = default;

    explicit future_base(std::shared_ptr<state_type> s, bool ready_at_creation = false,
                         bool already_counted = false)
        : state_(std::move(s)), ready_at_creation_(ready_at_creation), valid_(true) {
        if (!state_) return;
        if (already_counted) {
            state_->trace(
                detail::form_text<T>("already counted future, void construct from state",
                                     "already counted future, nonvoid construct from state"));
        } else {
            state_->add_future();
            state_->trace(detail::form_text<T>("added future, void construct from state",
                                               "added future, nonvoid construct from state"));
        }
    }

    // Copies and moves alike share the state and leave the source usable; the
    // new future carries no executor and no owner. Copies and copy
    // assignments record the same trace text in both forms.
    future_base(const future_base& other)
        : state_(other.state_), ready_at_creation_(other.ready_at_creation_), valid_(other.valid_) {
        if (state_) {
            state_->add_future();
            state_->trace("added future, void construct from future");
        }
    }
    future_base(future_base&& other)
        : state_(other.state_), ready_at_creation_(other.ready_at_creation_), valid_(other.valid_) {
        if (state_) {
            state_->add_future();
            state_->trace(
                detail::form_text<T>("added future, void move", "added future, nonvoid move"));
        }
    }

    future_base& operator=(const future_base& other) {
        assign(other, "removing future, void assignment", "added future, void assignment");
        return *this;
    }
    future_base& operator=(future_base&& other) {
        assign(other,
               detail::form_text<T>("removing future, void move assignment",
                                    "removing future, nonvoid move assignment"),
               detail::form_text<T>("added future, void move assignment",
                                    "added future, nonvoid move assignment"));
        return *this;
    }

    // The first use of a future: a check here and on shared futures; future
    // overrides it with consumption, so a future serves one use.
    virtual void check_valid() {
        if (!valid_ || !state_) throw_no_state(detail::k_future_not_valid);
    }

    virtual ~future_base() {
        if (state_) {
            state_->trace(detail::form_text<T>("removing future, void destructor",
                                               "removing future, nonvoid destructor"));
            state_->release_future();
        }
    }

    bool valid() const noexcept { return valid_; }
    std::shared_ptr<state_type> state() const { return state_; }

    future_base& set_executor(executor e) {
        executor_ = std::move(e);
        return *this;
    }
    future_base& set_weakref(std::weak_ptr<void> owner) {
        has_weakref_ = true;
        owner_ = std::move(owner);
        return *this;
    }

    // Blocks until the result is there; neither checks nor consumes, and
    // leaves a stored exception for a later get.
    void wait() {
        if (!state_) throw_no_state(detail::k_future_not_valid);
        if (detail::future_checks_on() && !ready_at_creation_) check_may_wait(*state_);
        state_->wait();
    }

    // Drops the result without waiting; a stored exception is dropped too.
    void ignore() {
        check_valid();
        state_->ignore();
    }

protected:
    // Steps of a blocking get up to the rethrow of a stored exception.
    void get_result() {
        if (detail::future_checks_on() && !ready_at_creation_ && state_) check_may_wait(*state_);
        check_valid();
        state_->get();
    }

    std::shared_ptr<state_type> state_;
    bool ready_at_creation_ = false;
    bool valid_ = false;
    executor executor_;
    bool has_weakref_ = false;
    std::weak_ptr<void> owner_;

private:
    void assign(const future_base& other, const char* removing, const char* adding) {
        if (this == &other) return;
        if (state_) {
            state_->trace(removing);
            state_->release_future();
        }
        ready_at_creation_ = other.ready_at_creation_;
        valid_ = other.valid_;
        state_ = other.state_;
        if (state_) {
            state_->add_future();
            state_->trace(adding);
        }
    }
};

// The single-consumer future: its first get, ignore, share or then uses it up.
template <class T>
class future : public future_base<T> {
public:
    using typename future_base<T>::state_type;

    future() = default;
    explicit future(std::shared_ptr<state_type> s, bool ready_at_creation = false,
                    bool already_counted = false)
        : future_base<T>(std::move(s), ready_at_creation, already_counted) {}
    future(const future&) = default;
    future(future&&) = default;
    future& operator=(const future&) = default;
    future& operator=(future&&) = default;
    ~future() override = default;

    void check_valid() override { consume(); }

    void consume() {
        future_base<T>::check_valid();
        this->valid_ = false;
    }

    future& set_executor(executor e) {
        future_base<T>::set_executor(std::move(e));
        return *this;
    }
    future& set_weakref(std::weak_ptr<void> owner) {
        future_base<T>::set_weakref(std::move(owner));
        return *this;
    }

    // Waits without a time-out and returns the value or rethrows the stored
    // exception. The value is moved out of the state: another future on the
    // same state (a copy, or a second get_future) then gets an empty value of
    // a type that moves (string, vector, shared_ptr); plain values are copied.
    T get() {
        this->get_result();
        if constexpr (!std::is_void_v<T>) return this->state_->take_value();
    }

    shared_future<void> share() requires std::is_void_v<T>;

    // Runs `f(future<T>)` once the result is there, on this future's executor
    // (the thread pool when it carries none). A callable returning future<R>
    // is unwrapped. Defined in continuation.h.
    template <class F>
    auto then(F&& f, const char* job_name);

private:
    template <class U>
    friend wait_result_t<U> wait_result(future<U> f);
};

template <class T>
class shared_future;

// A future whose result may be taken any number of times.
template <>
class shared_future<void> : public future_base<void> {
public:
    shared_future() = default;
    explicit shared_future(std::shared_ptr<state_type> s, bool ready_at_creation = false,
                           bool already_counted = false)
        : future_base<void>(std::move(s), ready_at_creation, already_counted) {}
    shared_future(const shared_future&) = default;
    shared_future(shared_future&&) = default;
    shared_future& operator=(const shared_future&) = default;
    shared_future& operator=(shared_future&&) = default;
    ~shared_future() override = default;

    shared_future& set_executor(executor e) {
        future_base<void>::set_executor(std::move(e));
        return *this;
    }
    shared_future& set_weakref(std::weak_ptr<void> owner) {
        future_base<void>::set_weakref(std::move(owner));
        return *this;
    }

    void get() { get_result(); }
};

template <class T>
shared_future<void> future<T>::share() requires std::is_void_v<T> {
    consume();
    return shared_future<void>(this->state_, false, false);
}

// The producer handle. Destroyed before completing its state (and not
// delegated), it fails the state with broken_promise.
template <class T>
class promise {
public:
    using state_type = detail::state_of_t<T>;

    promise() : state_(std::make_shared<state_type>()) { state_->trace("promise ctor"); }
    promise(const promise&) = delete;
    promise& operator=(const promise&) = delete;
    // A moved-from promise holds no state and does nothing when destroyed.
    promise(promise&& other) noexcept
        : state_(std::move(other.state_)), delegated_(other.delegated_) {}
    promise& operator=(promise&& other) {
        if (this == &other) return *this;
        promise old(std::move(*this)); // breaks the state we held, if pending
        state_ = std::move(other.state_);
        delegated_ = other.delegated_;
        return *this;
    }

    ~promise() {
        if (!state_) return;
        if (!delegated_ && !state_->is_ready()) {
            state_->trace("promise dtor break promise");
            try {
                state_->set_exception(
                    std::make_exception_ptr(future_error(future_errc::broken_promise)));
            } catch (...) {
                // Completed meanwhile by another holder of the state.
            }
        }
        state_->trace("promise dtor exit");
    }

    // May be called more than once; each call makes one more counted future.
    future<T> get_future() {
        require_state();
        state_->trace("promise get_future");
        return future<T>(state_, state_->is_ready(), false);
    }

    void set_value() requires std::is_void_v<T> {
        require_state();
        state_->trace("set_value");
        state_->make_ready();
    }

    template <class U = T>
    requires(!std::is_void_v<U>) void set_value(std::type_identity_t<U> v) {
        require_state();
        state_->set_value(std::move(v));
    }

    void set_exception(std::exception_ptr error) {
        require_state();
        state_->set_exception(std::move(error));
    }

    // Completes this promise with whatever `g` completes with (continuation.h).
    void delegate(future<T>&& g);

    // Keeps `other` alive until this promise's state is ready.
    void keep_alive(std::shared_ptr<future_shared_state_void> other) {
        require_state();
        state_->keep_alive(std::move(other));
    }

    std::shared_ptr<state_type> state() const { return state_; }

private:
    template <class U>
    friend class promise;
    friend struct detail::promise_access;

    // A second promise on an existing state (delegate, continuations).
    explicit promise(std::shared_ptr<state_type> s) : state_(std::move(s)) {}

    void require_state() const {
        if (!state_) throw future_error(future_errc::no_state);
    }

    std::shared_ptr<state_type> state_;
    bool delegated_ = false;
};

namespace detail {
// Internal: a promise on a state that its owner made (a continuation's node).
struct promise_access {
    template <class T>
    static promise<T> on(std::shared_ptr<state_of_t<T>> state) {
        return promise<T>(std::move(state));
    }
};
} // namespace detail

// A future that is ready with no value (void) or with `value`.
inline future<void> make_ready_future() {
    promise<void> p;
    p.set_value();
    return p.get_future();
}

template <class T>
future<std::decay_t<T>> make_ready_future(T&& value) {
    promise<std::decay_t<T>> p;
    p.set_value(std::forward<T>(value));
    return p.get_future();
}

// A future that is ready and failed with `error`.
future<void> make_exceptional_future(std::exception_ptr error);
// Stores a plain TarnicException copy: handlers of a subclass do not catch it,
// handlers of TarnicException do, and its record is intact.
future<void> make_exceptional_future(TarnicException error);

// The blocking wait of synchronous operations: clears the last error, waits,
// and returns true or the value (kept in the state). An executor error or a
// library exception becomes the last error and gives false or an empty value;
// any other exception passes.
template <class T>
wait_result_t<T> wait_result(future<T> f) {
    set_last_error(ErrorCode::Success, nullptr, 0);
    try {
        f.get_result();
        if constexpr (std::is_void_v<T>)
            return true;
        else
            return f.state_->copy_value();
    } catch (const executor_error& e) {
        set_last_error(e);
    } catch (const TarnicException& e) {
        set_last_error_from(e);
    }
    return wait_result_t<T>{};
}

} // namespace tarnic

#include "async/continuation.h"
