#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "async/producer.h"

namespace tarnic {

class IITimer {
public:
    virtual ~IITimer() = default;
    virtual bool kick(int period_ms) = 0;
    virtual bool start(int period_ms) = 0;
    virtual bool stop() = 0;

    class TimerEvent {
    public:
        virtual ~TimerEvent() = default;
        virtual void onTimerEvent(int /*tag*/) {}
    };
};

class ITimer : public IITimer, public Producer<IITimer::TimerEvent> {};

// One-shot timer with a thread per run: publishes onTimerEvent(tag) once its
// period has passed, unless it was stopped or restarted first.
//
// start, kick and stop are serialised with each other. Called from a handler
// that runs on the timer thread during publication (a subscriber on the
// immediate executor), they cannot wait for that thread: stop then only marks
// the run stopped, and start (or a kick that restarts) begins the new run on
// the same thread once publication is over. Destroying the timer there leaves
// the ending thread detached.
class Timer : public ITimer, public std::enable_shared_from_this<Timer> {
public:
    explicit Timer(int tag);
    ~Timer() override;

    bool kick(int period_ms) override;
    bool start(int period_ms) override;
    bool stop() override;

private:
    struct Run;

    bool on_timer_thread() const noexcept;
    bool start_locked(int period_ms);
    void stop_locked();
    static void body(Timer* self, std::shared_ptr<Run> run, int period_ms);

    // Serialises start, kick and stop of other threads.
    std::mutex control;
    std::unique_ptr<std::thread> thread;
    // What the timer thread shares with the timer: it outlives a timer that
    // is destroyed on its own thread.
    std::shared_ptr<Run> run;
    const int tag;
};

std::shared_ptr<ITimer> make_timer(int tag);

} // namespace tarnic
