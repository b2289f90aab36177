#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "async/error_record.h"
#include "async/executor.h"
#include "async/types.h"

namespace tarnic {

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
        if (removed) on_unsubscribe(subscriber);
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
            producers.try_emplace(producer, Record{ex, mine, me, false});
        }
        try {
            producer->subscribe(static_cast<E*>(this), std::move(ex));
        } catch (...) {
            leave_after_failure(producer, mine);
            settle(producer, 0);
            throw;
        }
        settle(producer, mine);
    }

    virtual void unsubscribe(std::shared_ptr<Producer<E>> producer) {
        if (!producer) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto found = producers.find(producer);
            if (found == producers.end()) return;
            producers.erase(found);
            wake_waiters();
        }
        try {
            producer->unsubscribe(static_cast<E*>(this));
        } catch (...) {
            settle(producer, 0);
            throw;
        }
        settle(producer, 0);
    }

protected:
    // Subscribes now waiting for another one's to reach the producer; lets
    // tests see one held there.
    u32 subscribes_waiting() {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting;
    }

private:
    // A subscribe that finds another one's record still on its way waits
    // this long for it, then fails.
    static constexpr std::chrono::seconds k_other_subscribe_bound{30};

    // The executor a re-subscription uses, which subscribe made the record
    // and on which thread, and whether the producer is known to hold it.
    struct Record {
        executor ex;
        u64 serial;
        std::thread::id made_on;
        bool in_producer;
    };
    using Records =
        std::map<std::weak_ptr<Producer<E>>, Record, std::owner_less<std::weak_ptr<Producer<E>>>>;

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

    // Whether the record made by subscribe `made_by` is still there, and that
    // subscribe has not yet seen it reach the producer.
    bool maker_on_its_way(const std::shared_ptr<Producer<E>>& producer, u64 made_by) {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = producers.find(producer);
        return found != producers.end() && found->second.serial == made_by &&
               !found->second.in_producer;
    }

    // Under the lock: a subscribe waiting for another one looks again.
    void wake_waiters() {
        if (waiting != 0) settled.notify_all();
    }

    // Our last call left the producer holding the record made by the
    // subscribe `put` (0: holding nothing of ours); while the record says
    // otherwise, it was changed meanwhile by a call that may have reached the
    // producer first: call the producer again. What such a call throws
    // belongs to a call that has returned already; a failed subscribe still
    // leaves no trace.
    void settle(const std::shared_ptr<Producer<E>>& producer, u64 put) noexcept {
        for (;;) {
            executor ex;
            u64 wanted = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                auto found = producers.find(producer);
                if (found != producers.end()) wanted = found->second.serial;
                if (wanted == put) {
                    if (wanted != 0 && !found->second.in_producer) {
                        found->second.in_producer = true;
                        wake_waiters();
                    }
                    return;
                }
                if (wanted != 0) ex = found->second.ex;
            }
            try {
                if (wanted != 0)
                    producer->subscribe(static_cast<E*>(this), std::move(ex));
                else
                    producer->unsubscribe(static_cast<E*>(this));
            } catch (...) {
                if (wanted != 0 && maker_on_its_way(producer, wanted)) {
                    // The subscribe that made the record has yet to settle
                    // with its own call: its outcome decides, and what we
                    // would take out of the producer may already be its.
                    return;
                }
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
    // Subscribes waiting for another one's record to reach the producer.
    std::condition_variable settled;
    u32 waiting = 0;
};

} // namespace tarnic
