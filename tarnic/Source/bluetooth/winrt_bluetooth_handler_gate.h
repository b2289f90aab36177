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
// for, nor a pass whose thread is closing the gate's owner (excused: such a
// callback keeps its owner alive itself).
class HandlerGate {
public:
    // `owner`: the object whose callbacks pass the gate; compared only while
    // the calling thread is inside a pass, so while the owner lives.
    explicit HandlerGate(const void* of = nullptr) : owner(of) {}

    // Stays where it was made: the passes of a thread are linked through
    // their addresses.
    class Pass {
    public:
        Pass() = default;
        Pass(Pass&&) = delete;
        Pass& operator=(Pass&&) = delete;
        ~Pass();
        explicit operator bool() const noexcept { return gate != nullptr; }

    private:
        friend class HandlerGate;
        explicit Pass(HandlerGate* g);
        HandlerGate* gate = nullptr;
        // The pass of this thread entered before this one.
        Pass* outer = nullptr;
    };

    // An empty pass once closed.
    Pass enter();
    // Refuses every later pass and waits until no other thread is inside.
    void close();
    // Refuses every later pass and waits for none inside.
    void shut();
    bool closed() const;
    // No pass is inside but excused ones: a close would not wait.
    bool vacant() const;
    // The calling thread is closing `owner`: its passes of every gate of
    // that owner are no longer waited for by any close, and what they had
    // still to deliver is dropped (excused_here). Whether it holds any such
    // pass: whether it closes from inside one of the owner's callbacks.
    static bool excuse_calling_thread(const void* owner);
    // Whether the calling thread holds an excused pass of this gate.
    bool excused_here() const;
    // Whether the calling thread is inside a pass of one of `owner`'s gates
    // that has been closed since: a callback still running after its owner's
    // close, which starts nothing new for it.
    static bool closed_around_calling_thread(const void* owner);
    // Closes of any gate that are waiting for a pass of another thread now:
    // tests see a close held by a handler through it.
    static std::size_t closers_waiting();

private:
    void leave();
    void excuse();

    const void* const owner;
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::map<std::thread::id, u32> inside;
    std::map<std::thread::id, u32> excused;
    bool is_closed = false;
};

} // namespace tarnic
