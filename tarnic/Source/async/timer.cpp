#include "async/timer.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <system_error>

#include "async/error_record.h"
#include "async/thread_name.h"

namespace tarnic {

namespace {
// The library runs inside other people's processes: what a publication throws
// (an executor that cannot start a worker, a handler run at once that throws
// something else than a library error) must not end one from the timer
// thread. It becomes that thread's last error, and the run goes on.
void record_publication_failure(const std::exception_ptr& error) noexcept {
    static constexpr const char* k_failed = "timer event publication failed";
    try {
        std::rethrow_exception(error);
    } catch (const executor_error& e) {
        set_last_error(e);
    } catch (const TarnicException& e) {
        try {
            set_last_error_from(e);
        } catch (...) {
            // Its nested exception is of neither library kind.
            set_last_error(ErrorCode::Failure, k_failed);
        }
    } catch (const std::system_error& e) {
        set_last_error(ErrorCode::Failure, k_failed, static_cast<u32>(e.code().value()));
    } catch (...) {
        set_last_error(ErrorCode::Failure, k_failed);
    }
}
} // namespace

struct Timer::Run {
    // Held by the timer thread for its whole run except inside its waits, so
    // publication happens under it.
    std::mutex mutex;
    std::condition_variable wake;
    bool stop_requested = false;
    std::atomic<bool> past_half{false};
    // The thread running the body; empty when none runs.
    std::atomic<std::thread::id> runner{};
    // Set by handlers on the timer thread during publication.
    bool restart_pending = false;
    int restart_period = 0;
    // The timer was destroyed on its own thread: the body must not touch it.
    bool orphaned = false;
};

Timer::Timer(int tag) : run(std::make_shared<Run>()), tag(tag) {}

Timer::~Timer() {
    if (on_timer_thread()) {
        // A handler on the timer thread dropped the last reference: the body
        // holds run->mutex and cannot be joined from here.
        run->orphaned = true;
        run->stop_requested = true;
        run->restart_pending = false;
        if (thread) thread->detach();
        return;
    }
    std::lock_guard<std::mutex> lock(control);
    stop_locked();
}

bool Timer::on_timer_thread() const noexcept {
    return run->runner.load() == std::this_thread::get_id();
}

bool Timer::start(int period_ms) {
    if (on_timer_thread()) {
        // Inside publication, under run->mutex: the new run follows on this
        // thread once publication is over.
        run->stop_requested = false;
        run->restart_pending = true;
        run->restart_period = period_ms;
        run->past_half.exchange(false);
        return true;
    }
    std::lock_guard<std::mutex> lock(control);
    return start_locked(period_ms);
}

bool Timer::kick(int period_ms) {
    if (on_timer_thread()) {
        // This run is past its half; only a restart already asked for in this
        // publication is in a first half.
        if (run->restart_pending && !run->past_half.load()) return false;
        return start(period_ms);
    }
    std::lock_guard<std::mutex> lock(control);
    if (thread && !run->past_half.load()) return false;
    return start_locked(period_ms);
}

bool Timer::stop() {
    if (on_timer_thread()) {
        run->stop_requested = true;
        run->restart_pending = false;
        return true;
    }
    std::lock_guard<std::mutex> lock(control);
    stop_locked();
    return true;
}

bool Timer::start_locked(int period_ms) {
    stop_locked();
    // The new thread takes run->mutex first, so it sees `thread` assigned.
    std::lock_guard<std::mutex> lock(run->mutex);
    run->past_half.exchange(false);
    run->stop_requested = false;
    run->restart_pending = false;
    thread = std::make_unique<std::thread>(&Timer::body, this, run, period_ms);
    return true;
}

void Timer::stop_locked() {
    if (!thread) return;
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        run->stop_requested = true;
    }
    run->wake.notify_all();
    thread->join();
    thread.reset();
}

void Timer::body(Timer* self, std::shared_ptr<Run> run, int period_ms) {
    set_thread_name("tarnic timer");
    std::unique_lock<std::mutex> lock(run->mutex);
    run->runner.store(std::this_thread::get_id());
    auto stopped = [&run] { return run->stop_requested; };
    for (;;) {
        const auto half = std::chrono::milliseconds(period_ms / 2);
        bool stop_seen = run->wake.wait_for(lock, half, stopped);
        run->past_half.exchange(true);
        if (!stop_seen && !run->wake.wait_for(lock, half, stopped)) {
            const int tag = self->tag;
            try {
                self->notify([tag](TimerEvent* subscriber) { subscriber->onTimerEvent(tag); },
                             "Timer::TimerEvent::onTimerEvent");
            } catch (...) {
                record_publication_failure(std::current_exception());
            }
        }
        if (run->orphaned || !run->restart_pending || run->stop_requested) break;
        period_ms = run->restart_period;
        run->restart_pending = false;
        run->past_half.exchange(false);
    }
    run->restart_pending = false;
    run->runner.store(std::thread::id());
}

std::shared_ptr<ITimer> make_timer(int tag) {
    return std::make_shared<Timer>(tag);
}

} // namespace tarnic
