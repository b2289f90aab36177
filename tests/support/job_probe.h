#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <vector>

#include "async/executor.h"
#include "async/runloop_executor.h"

namespace tarnic::test {

// A job built like the library's closures: its work runs the body through the
// invoker's wrapper when one is set, catches whatever is thrown and records
// it. The record outlives the job, so a test can look after the job is gone.
class job_probe {
public:
    struct record {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool finished = false; // the work ran to its end (body or error)
        bool body_ran = false; // the body was called
        bool dropped = false;  // the work was destroyed without running
        std::exception_ptr error;
        std::thread::id thread;
    };

    explicit job_probe(std::function<void()> body = {}, std::string name = "probe")
        : state(std::make_shared<record>()), inv(job::make_invoker()), body(std::move(body)),
          name(std::move(name)) {}

    // Without invoker: executors can put no condition on it and fail drops it.
    static job_probe without_invoker(std::function<void()> body = {}) {
        job_probe p(std::move(body));
        p.inv.reset();
        return p;
    }

    job make() const {
        auto s = state;
        auto i = inv;
        auto b = body;
        auto token = std::shared_ptr<void>(nullptr, [s](void*) {
            std::lock_guard lock(s->mutex);
            if (!s->finished) s->dropped = true;
            s->changed.notify_all();
        });
        return job(
            [s, i, b, token] {
                std::exception_ptr error;
                bool ran = false;
                try {
                    auto counted = [&] {
                        ran = true;
                        if (b) b();
                    };
                    if (i && i->wrap)
                        i->wrap(counted);
                    else
                        counted();
                } catch (...) {
                    error = std::current_exception();
                }
                std::lock_guard lock(s->mutex);
                s->finished = true;
                s->body_ran = ran;
                s->error = error;
                s->thread = std::this_thread::get_id();
                s->changed.notify_all();
            },
            i, name);
    }

    // Waits until the work finished or was dropped.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lock(state->mutex);
        return state->changed.wait_for(lock, limit,
                                       [this] { return state->finished || state->dropped; });
    }

    template <typename F>
    auto read(F f) const -> decltype(f(std::declval<const record&>())) {
        std::lock_guard lock(state->mutex);
        return f(*state);
    }

    bool finished() const {
        return read([](const record& r) { return r.finished; });
    }
    bool body_ran() const {
        return read([](const record& r) { return r.body_ran; });
    }
    bool dropped() const {
        return read([](const record& r) { return r.dropped; });
    }
    std::thread::id thread() const {
        return read([](const record& r) { return r.thread; });
    }
    std::exception_ptr error() const {
        return read([](const record& r) { return r.error; });
    }

    // The executor error the job completed with, if any.
    std::optional<executor_errc> error_code() const {
        if (auto e = error()) {
            try {
                std::rethrow_exception(e);
            } catch (const executor_error& x) {
                return x.code();
            } catch (...) {
            }
        }
        return std::nullopt;
    }
    std::string error_text() const {
        if (auto e = error()) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                return x.what();
            } catch (...) {
                return "non-standard exception";
            }
        }
        return {};
    }

    const std::shared_ptr<job::invoker>& invoker() const { return inv; }

private:
    std::shared_ptr<record> state;
    std::shared_ptr<job::invoker> inv;
    std::function<void()> body;
    std::string name;
};

// A latch a job body can block on until the test opens it.
class gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex);
            is_open = true;
        }
        changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return is_open; });
    }
    // False when the gate is still shut at the limit.
    bool wait_for(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [this] { return is_open; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool is_open = false;
};

// Waits for a condition that another thread makes true; false at the limit.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A run loop whose jobs the test runs by hand, so a job can be held between
// its post and its run.
struct manual_loop {
    runloop_executor loop;
    std::vector<u32> ids;
    manual_loop() {
        loop.set_notify([this](u32 id) { ids.push_back(id); });
    }
    void run_all() {
        auto taken = ids;
        ids.clear();
        for (u32 id : taken)
            loop.run(id);
    }
};

} // namespace tarnic::test
