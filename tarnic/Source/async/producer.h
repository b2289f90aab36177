#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "async/error_record.h"
#include "async/executor.h"
#include "async/types.h"

namespace tarnic {

namespace detail {
// A sink's unsubscribe under way on this thread. The producer that takes
// that sink out says so before its hook runs: whatever that hook then waits
// for, the call will not take the sink out again.
template <class E>
struct Unsubscribe_watch {
    const E* subscriber = nullptr;
    virtual void taken_out() noexcept = 0;
    static inline thread_local Unsubscribe_watch* under_way = nullptr;

protected:
    ~Unsubscribe_watch() = default;
};
} // namespace detail

// Event source for one event class E. Subscribers are keyed by the address of
// their E part and each is served on the executor it subscribed with.
template <class E>
class Producer {
public:
    Producer() = default;
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;
    // Frees the map without calling anyone.
    virtual ~Producer() = default;

    // A subscriber already present is served on the new executor from now on
    // and no hook runs. A hook that throws takes the new subscriber out again
    // before the failure passes on: the caller keeps no record of it, and
    // nothing may be delivered to a subscriber that may be gone.
    virtual void subscribe(E* subscriber, executor ex) {
        bool added;
        // The executor replaced goes outside the lock: it may be the last
        // handle on its executor.
        executor replaced;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto [at, inserted] = subscribers.try_emplace(subscriber);
            if (!inserted) replaced = std::move(at->second);
            at->second = std::move(ex);
            added = inserted;
        }
        if (!added) return;
        try {
            on_subscribe(subscriber);
        } catch (...) {
            // Not an unsubscribe: the hook that failed has had its say.
            std::lock_guard<std::mutex> lock(mutex);
            subscribers.erase(subscriber);
            throw;
        }
    }

    virtual void unsubscribe(E* subscriber) {
        bool removed;
        {
            std::lock_guard<std::mutex> lock(mutex);
            removed = subscribers.erase(subscriber) != 0;
        }
        if (!removed) return;
        auto*& watch = detail::Unsubscribe_watch<E>::under_way;
        if (watch && watch->subscriber == subscriber) std::exchange(watch, nullptr)->taken_out();
        on_unsubscribe(subscriber);
    }

    // Posts one job per subscriber, in ascending key order, to the
    // subscriber's executor; returns without waiting. A delivery that is
    // refused, expired or fails with a library error ends silently.
    virtual void notify(std::function<void(E*)> deliver, std::string job_name) {
        std::map<E*, executor> targets;
        {
            std::lock_guard<std::mutex> lock(mutex);
            targets = subscribers;
        }
        // Touches no member from here on: a handler run at once may end this
        // producer.
        auto shared = std::make_shared<const std::function<void(E*)>>(std::move(deliver));
        for (auto& [subscriber, ex] : targets) {
            auto inv = job::make_invoker();
            job delivery(
                [inv, shared, subscriber = subscriber] {
                    try {
                        run_inner(inv, [&] { (*shared)(subscriber); });
                    } catch (const executor_error&) {
                    } catch (const TarnicException&) {
                    }
                },
                inv, job_name);
            ex.post(std::move(delivery));
        }
    }

    virtual u32 subscriber_count() const {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<u32>(subscribers.size());
    }

protected:
    // Run outside the lock after a subscriber was added or removed.
    virtual void on_subscribe(E* /*subscriber*/) {}
    virtual void on_unsubscribe(E* /*subscriber*/) {}

private:
    mutable std::mutex mutex;
    std::map<E*, executor> subscribers;
};

// Event sink for one event class E: E's handlers come from E. Keeps the
// producers it subscribed to, weakly, and leaves those still alive when it is
// destroyed.
//
// The producer is called without this sink's lock held: its hooks may run
// handlers of this sink at once, on this thread or another, which may
// subscribe or unsubscribe again. The record changes first and the producer
// is called afterwards; a call that finds the record changed meanwhile by
// another subscribe or unsubscribe of the same producer brings the producer in
// line with it, executor included, so whichever call reaches the producer last
// leaves the two agreeing. A subscribe that fails leaves no trace on either
// side. A subscribe that finds the record of another one still on its way
// returns only once that one has put the sink in the producer: when that one
// fails, it makes the record anew and tries itself.
//
// A subscribe returns only once every call of the same producer begun before
// it on another thread has settled, since such a call may reach the producer
// after it and then call it again on this subscribe's behalf. When that call
// fails after this subscribe's own call had returned, this subscribe reports
// the failure; when it fails while its own was still under way, which of the
// two the producer took last is not known, and this subscribe calls once more.
// An unsubscribe that had taken the sink out of the producer before this
// subscribe began is not waited for while its hook runs: that hook may wait
// for this very thread (a delivery it drains, a lock the caller holds), and
// the call it makes afterwards finds the sink there.
template <class E>
class Subscriber : public E {
public:
    Subscriber() = default;
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    virtual ~Subscriber() {
        Records left;
        {
            std::lock_guard<std::mutex> lock(mutex);
            left.swap(producers);
        }
        for (const auto& entry : left) {
            if (auto producer = entry.first.lock()) producer->unsubscribe(static_cast<E*>(this));
        }
    }

    // A second subscribe to the same producer does nothing once the first
    // has put the sink in the producer.
    virtual void subscribe(std::shared_ptr<Producer<E>> producer, executor ex) {
        if (!producer) return;
        u64 mine;
        {
            std::unique_lock<std::mutex> lock(mutex);
            const auto me = std::this_thread::get_id();
            const auto until = std::chrono::steady_clock::now() + k_other_subscribe_bound;
            for (;;) {
                std::erase_if(producers, [](const auto& entry) { return entry.first.expired(); });
                auto found = producers.find(producer);
                if (found == producers.end()) break;
                // A subscribe under way on this thread is the one we are
                // inside of (its producer's hook): it cannot be waited for.
                if (found->second.in_producer || found->second.made_on == me) return;
                // One made after a call we are inside of waits for that call,
                // which brings the producer in line with its record once we
                // are done. We cannot wait for it either, and call the
                // producer ourselves: what we return is then what it holds.
                if (unsettled_before(producer.get(), found->second.serial, true)) {
                    executor theirs = found->second.ex;
                    for (Unsettled_call& call : unsettled) {
                        if (call.producer == producer.get() && call.on == me) call.out_at = 0;
                    }
                    lock.unlock();
                    producer->subscribe(static_cast<E*>(this), std::move(theirs));
                    return;
                }
                const u64 theirs = found->second.serial;
                ++waiting;
                const bool woken = settled.wait_until(lock, until) == std::cv_status::no_timeout;
                --waiting;
                if (woken) continue;
                found = producers.find(producer);
                if (found != producers.end() && found->second.serial == theirs &&
                    !found->second.in_producer)
                    throw TarnicException(ErrorCode::Failure,
                                          "Another subscribe of this sink is still under way", 0);
            }
            mine = ++serial;
            producers.try_emplace(producer,
                                  Record{ex, mine, me, false, false, Behalf_outcome::none, {}});
            unsettled.push_back(Unsettled_call{producer.get(), mine, me});
        }
        const Unsettled_scope scope{*this, mine};
        try {
            producer->subscribe(static_cast<E*>(this), std::move(ex));
        } catch (...) {
            leave_after_failure(producer, mine);
            settle(producer, 0);
            throw;
        }
        take_hold(producer, mine);
    }

    virtual void unsubscribe(std::shared_ptr<Producer<E>> producer) {
        if (!producer) return;
        u64 mine;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto found = producers.find(producer);
            if (found == producers.end()) return;
            producers.erase(found);
            mine = ++serial;
            unsettled.push_back(Unsettled_call{producer.get(), mine, std::this_thread::get_id()});
            wake_waiters();
        }
        const Unsettled_scope scope{*this, mine};
        try {
            const Out_watch watch(*this, mine);
            producer->unsubscribe(static_cast<E*>(this));
        } catch (...) {
            settle(producer, 0);
            throw;
        }
        settle(producer, 0);
    }

protected:
    // Subscribes now waiting for another call of this sink to settle; lets
    // tests see one held there.
    u32 subscribes_waiting() {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting;
    }

private:
    // A subscribe that waits for another call of this sink waits this long
    // for it, then fails.
    static constexpr std::chrono::seconds k_other_subscribe_bound{30};

    // What became of the calls made on a subscribe's behalf while it was on
    // its way: one failed while its own call was still under way, or one
    // failed after its own call had returned.
    enum class Behalf_outcome { none, failed_meanwhile, failed_after };

    // The executor a re-subscription uses, which subscribe made the record
    // and on which thread, and whether that subscribe has the sink in force.
    struct Record {
        executor ex;
        u64 serial;
        std::thread::id made_on;
        bool in_producer = false;
        bool own_call_returned = false;
        Behalf_outcome behalf = Behalf_outcome::none;
        std::exception_ptr failure;
    };
    using Records =
        std::map<std::weak_ptr<Producer<E>>, Record, std::owner_less<std::weak_ptr<Producer<E>>>>;

    // A subscribe or unsubscribe that has changed the record and not yet
    // settled with the producer, alive for as long as it is listed.
    struct Unsettled_call {
        const Producer<E>* producer;
        u64 serial;
        std::thread::id on;
        // An unsubscribe whose own call has taken the sink out and is still
        // in the producer: the serial then. Until that call returns it calls
        // the producer no more.
        u64 out_at = 0;
    };

    struct Unsettled_scope {
        Subscriber& sink;
        u64 serial;
        ~Unsettled_scope() {
            std::lock_guard<std::mutex> lock(sink.mutex);
            std::erase_if(sink.unsettled,
                          [this](const Unsettled_call& call) { return call.serial == serial; });
            sink.wake_waiters();
        }
    };

    // Marks the unsubscribe `call` taken out while its own call is in the
    // producer on this thread.
    class Out_watch final : public detail::Unsubscribe_watch<E> {
    public:
        Out_watch(Subscriber& s, u64 c)
            : sink(s), call(c),
              outer(std::exchange(detail::Unsubscribe_watch<E>::under_way, this)) {
            this->subscriber = static_cast<E*>(&s);
        }
        Out_watch(const Out_watch&) = delete;
        Out_watch& operator=(const Out_watch&) = delete;
        ~Out_watch() {
            detail::Unsubscribe_watch<E>::under_way = outer;
            mark(false);
        }
        void taken_out() noexcept override { mark(true); }

    private:
        void mark(bool out) noexcept {
            std::lock_guard<std::mutex> lock(sink.mutex);
            for (Unsettled_call& entry : sink.unsettled) {
                if (entry.serial == call) entry.out_at = out ? sink.serial : 0;
            }
        }
        Subscriber& sink;
        const u64 call;
        detail::Unsubscribe_watch<E>* const outer;
    };

    // Under the lock: whether a call of `producer` begun before the subscribe
    // `serial` on another thread may still call the producer on its behalf.
    // An unsubscribe that had taken the sink out before that subscribe began,
    // and has yet to return from the producer, will not before it returns;
    // waiting for it would wait for whatever its hook waits for, maybe this
    // thread.
    bool held_back(const Producer<E>* producer, u64 serial) const {
        const auto me = std::this_thread::get_id();
        for (const Unsettled_call& call : unsettled) {
            if (call.producer == producer && call.serial < serial && call.on != me &&
                (call.out_at == 0 || call.out_at >= serial))
                return true;
        }
        return false;
    }

    // Under the lock: whether a call of `producer` begun before `serial` is
    // unsettled, on this thread (one we are inside of) or on another.
    bool unsettled_before(const Producer<E>* producer, u64 serial, bool on_this_thread) const {
        const auto me = std::this_thread::get_id();
        for (const Unsettled_call& call : unsettled) {
            if (call.producer == producer && call.serial < serial &&
                (call.on == me) == on_this_thread)
                return true;
        }
        return false;
    }

    // The subscribe `mine` has seen its own call return. Once no call begun
    // before it can still reach the producer, it holds the sink in force, or
    // reports the failure of a call made on its behalf after its own, or,
    // when such a call failed while its own was under way, calls again.
    void take_hold(const std::shared_ptr<Producer<E>>& producer, u64 mine) {
        const auto until = std::chrono::steady_clock::now() + k_other_subscribe_bound;
        for (;;) {
            std::exception_ptr failure;
            executor again;
            {
                std::unique_lock<std::mutex> lock(mutex);
                auto found = producers.find(producer);
                if (found == producers.end() || found->second.serial != mine) {
                    // Unsubscribed meanwhile, maybe subscribed anew.
                    lock.unlock();
                    settle(producer, mine);
                    return;
                }
                Record& record = found->second;
                record.own_call_returned = true;
                // One on this thread is one we are inside of: it settles
                // after us.
                if (held_back(producer.get(), mine)) {
                    if (std::chrono::steady_clock::now() < until) {
                        ++waiting;
                        settled.wait_until(lock, until);
                        --waiting;
                        continue;
                    }
                    failure = std::make_exception_ptr(TarnicException(
                        ErrorCode::Failure, "Another call of this sink is still under way", 0));
                } else if (record.behalf == Behalf_outcome::none) {
                    record.in_producer = true;
                    wake_waiters();
                    return;
                } else if (record.behalf == Behalf_outcome::failed_after) {
                    failure = record.failure;
                } else {
                    record.behalf = Behalf_outcome::none;
                    again = record.ex;
                }
            }
            try {
                if (failure) std::rethrow_exception(failure);
                producer->subscribe(static_cast<E*>(this), std::move(again));
            } catch (...) {
                leave_after_failure(producer, mine);
                settle(producer, 0);
                throw;
            }
        }
    }

    // A subscribe that failed: its record goes, unless a later subscribe
    // made it anew, and the producer keeps nothing of it.
    void leave_after_failure(const std::shared_ptr<Producer<E>>& producer, u64 made_by) noexcept {
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto found = producers.find(producer);
            if (found != producers.end() && found->second.serial == made_by) {
                producers.erase(found);
                wake_waiters();
            }
        }
        try {
            producer->unsubscribe(static_cast<E*>(this));
        } catch (...) {
            // Out of the map before its hook ran; the subscribe's own failure
            // is the one reported.
        }
    }

    // A call made on behalf of the record of subscribe `made_by` failed.
    // While that subscribe has not yet taken hold, it decides: what we would
    // take out of the producer may already be its, and it learns of the
    // failure here.
    bool left_to_maker(const std::shared_ptr<Producer<E>>& producer, u64 made_by,
                       bool after_its_own) noexcept {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = producers.find(producer);
        if (found == producers.end() || found->second.serial != made_by ||
            found->second.in_producer)
            return false;
        Record& record = found->second;
        if (after_its_own) {
            record.behalf = Behalf_outcome::failed_after;
            record.failure = std::current_exception();
        } else if (record.behalf == Behalf_outcome::none) {
            record.behalf = Behalf_outcome::failed_meanwhile;
        }
        return true;
    }

    // Under the lock: a subscribe waiting for another call looks again.
    void wake_waiters() {
        if (waiting != 0) settled.notify_all();
    }

    // Our last call left the producer holding the record made by the
    // subscribe `put` (0: holding nothing of ours); while the record says
    // otherwise, it was changed meanwhile by a call that may have reached the
    // producer first: call the producer again. What such a call throws
    // belongs to a call that has returned already, or to a subscribe still
    // on its way, which is told; a failed subscribe still leaves no trace.
    void settle(const std::shared_ptr<Producer<E>>& producer, u64 put) noexcept {
        for (;;) {
            executor ex;
            u64 wanted = 0;
            bool after_its_own = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                auto found = producers.find(producer);
                if (found != producers.end()) wanted = found->second.serial;
                if (wanted == put) return;
                if (wanted != 0) {
                    const Record& record = found->second;
                    // Its subscribe takes the sink out again itself.
                    if (!record.in_producer && record.behalf == Behalf_outcome::failed_after)
                        return;
                    ex = record.ex;
                    after_its_own = record.own_call_returned;
                }
            }
            try {
                if (wanted != 0)
                    producer->subscribe(static_cast<E*>(this), std::move(ex));
                else
                    producer->unsubscribe(static_cast<E*>(this));
            } catch (...) {
                if (wanted != 0 && left_to_maker(producer, wanted, after_its_own)) return;
                // Either way the map holds no entry for us now.
                if (wanted != 0) leave_after_failure(producer, wanted);
                put = 0;
                continue;
            }
            put = wanted;
        }
    }

    std::mutex mutex;
    Records producers;
    u64 serial = 0;
    // Subscribes and unsubscribes between their change of the record and
    // their settling.
    std::vector<Unsettled_call> unsettled;
    // Subscribes waiting for another call to settle.
    std::condition_variable settled;
    u32 waiting = 0;
};

} // namespace tarnic
