#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "async/types.h"

namespace tarnic {

// The alive token that every callback handed to the Windows Runtime holds
// instead of a pointer it could not check: a callback runs its target only
// inside an admitted pass, and close waits out the passes still running, so
// the target may go once close has returned. A pass of the closing thread
// itself (the target released from inside its own callback) is not waited
// for.
class HandlerGate {
public:
    class Pass {
    public:
        Pass() = default;
        Pass(Pass&& other) noexcept : gate(other.gate) { other.gate = nullptr; }
        Pass& operator=(Pass&&) = delete;
        ~Pass() {
            if (gate) gate->leave();
        }
        explicit operator bool() const noexcept { return gate != nullptr; }

    private:
        friend class HandlerGate;
        explicit Pass(HandlerGate* g) : gate(g) {}
        HandlerGate* gate = nullptr;
    };

    // An empty pass once closed.
    Pass enter();
    // Refuses every later pass and waits until no other thread is inside.
    void close();
    bool closed() const;
    // Closes of any gate that are waiting for a pass of another thread now:
    // tests see a close held by a handler through it.
    static std::size_t closers_waiting();

private:
    void leave();

    mutable std::mutex mutex;
    std::condition_variable idle;
    std::map<std::thread::id, u32> inside;
    bool is_closed = false;
};

} // namespace tarnic
