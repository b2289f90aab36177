#include "bluetooth/winrt_bluetooth_handler_gate.h"

namespace tarnic {

namespace {
std::atomic<std::size_t> g_closers_waiting{0};
// The calling thread's innermost pass. Trivially destructible on purpose: a
// thread-local object with a destructor can be destroyed after its storage
// on MinGW, which corrupts the heap as the thread ends.
thread_local HandlerGate::Pass* t_innermost_pass = nullptr;
} // namespace

HandlerGate::Pass::Pass(HandlerGate* g) : gate(g), outer(t_innermost_pass) {
    t_innermost_pass = this;
}

HandlerGate::Pass::~Pass() {
    if (!gate) return;
    // Passes end innermost first; the search holds for any other order.
    for (Pass** link = &t_innermost_pass; *link; link = &(*link)->outer) {
        if (*link != this) continue;
        *link = outer;
        break;
    }
    gate->leave();
}

HandlerGate::Pass HandlerGate::enter() {
    std::lock_guard<std::mutex> lock(mutex);
    if (is_closed) return Pass();
    ++inside[std::this_thread::get_id()];
    return Pass(this);
}

void HandlerGate::leave() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto self = std::this_thread::get_id();
        // Passes end innermost first: one entered after an excuse is the one
        // that ends before the excused ones.
        if (auto found = inside.find(self); found != inside.end()) {
            if (--found->second == 0) inside.erase(found);
        } else if (auto late = excused.find(self); late != excused.end()) {
            if (--late->second == 0) excused.erase(late);
        }
    }
    idle.notify_all();
}

void HandlerGate::excuse() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = inside.find(std::this_thread::get_id());
        if (found == inside.end()) return;
        excused[found->first] += found->second;
        inside.erase(found);
    }
    // A close waiting for this thread may end now.
    idle.notify_all();
}

bool HandlerGate::excuse_calling_thread(const void* owner) {
    if (!owner) return false;
    bool inside_owner = false;
    for (Pass* pass = t_innermost_pass; pass; pass = pass->outer) {
        if (pass->gate->owner != owner) continue;
        pass->gate->excuse();
        inside_owner = true;
    }
    return inside_owner;
}

bool HandlerGate::closed_around_calling_thread(const void* owner) {
    if (!owner) return false;
    for (Pass* pass = t_innermost_pass; pass; pass = pass->outer)
        if (pass->gate->owner == owner && pass->gate->closed()) return true;
    return false;
}

bool HandlerGate::excused_here() const {
    std::lock_guard<std::mutex> lock(mutex);
    return excused.count(std::this_thread::get_id()) != 0;
}

void HandlerGate::close() {
    std::unique_lock<std::mutex> lock(mutex);
    is_closed = true;
    const auto self = std::this_thread::get_id();
    auto alone = [&] {
        return inside.empty() || (inside.size() == 1 && inside.begin()->first == self);
    };
    if (alone()) return;
    ++g_closers_waiting;
    idle.wait(lock, alone);
    --g_closers_waiting;
}

void HandlerGate::shut() {
    std::lock_guard<std::mutex> lock(mutex);
    is_closed = true;
}

std::size_t HandlerGate::closers_waiting() {
    return g_closers_waiting.load();
}

bool HandlerGate::closed() const {
    std::lock_guard<std::mutex> lock(mutex);
    return is_closed;
}

bool HandlerGate::vacant() const {
    std::lock_guard<std::mutex> lock(mutex);
    return inside.empty();
}

} // namespace tarnic
