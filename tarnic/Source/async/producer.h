#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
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

    // A subscriber already present keeps its first executor and no hook runs.
    virtual void subscribe(E* subscriber, executor ex) {
        bool added;
        {
            std::lock_guard<std::mutex> lock(mutex);
            added = subscribers.emplace(subscriber, std::move(ex)).second;
        }
        if (added) on_subscribe(subscriber);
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
// subscribe or unsubscribe again. A subscription is recorded before the
// producer is called; an unsubscribe that takes the record away meanwhile
// wins, so the sink is never left with a producer it has no record of.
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
        for (const auto& weak : left) {
            if (auto producer = weak.lock()) producer->unsubscribe(static_cast<E*>(this));
        }
    }

    // A second subscribe to the same producer does nothing.
    virtual void subscribe(std::shared_ptr<Producer<E>> producer, executor ex) {
        if (!producer) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::erase_if(producers, [](const auto& weak) { return weak.expired(); });
            if (!producers.insert(producer).second) return;
        }
        try {
            producer->subscribe(static_cast<E*>(this), std::move(ex));
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            producers.erase(producer);
            throw;
        }
        bool taken_away;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Recorded again meanwhile: that later subscribe keeps it.
            taken_away = producers.count(producer) == 0;
        }
        if (taken_away) producer->unsubscribe(static_cast<E*>(this));
    }

    virtual void unsubscribe(std::shared_ptr<Producer<E>> producer) {
        if (!producer) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto found = producers.find(producer);
            if (found == producers.end()) return;
            producers.erase(found);
        }
        producer->unsubscribe(static_cast<E*>(this));
    }

private:
    using Records =
        std::set<std::weak_ptr<Producer<E>>, std::owner_less<std::weak_ptr<Producer<E>>>>;

    std::mutex mutex;
    Records producers;
};

} // namespace tarnic
