#include "bluetooth/winrt_bluetooth_handler_gate.h"

#include <iterator>

namespace tarnic {

namespace {
std::atomic<std::size_t> g_closers_waiting{0};
// The gates the calling thread is inside a pass of, innermost last.
thread_local std::vector<HandlerGate*> t_entered;
} // namespace

HandlerGate::Pass HandlerGate::enter() {
    std::lock_guard<std::mutex> lock(mutex);
    if (is_closed) return Pass();
    ++inside[std::this_thread::get_id()];
    t_entered.push_back(this);
    return Pass(this);
}

void HandlerGate::leave() {
    for (auto it = t_entered.rbegin(); it != t_entered.rend(); ++it) {
        if (*it != this) continue;
        t_entered.erase(std::next(it).base());
        break;
    }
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

void HandlerGate::excuse_calling_thread(const void* owner) {
    if (!owner) return;
    for (HandlerGate* gate : t_entered)
        if (gate->owner == owner) gate->excuse();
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

std::size_t HandlerGate::closers_waiting() {
    return g_closers_waiting.load();
}

bool HandlerGate::closed() const {
    std::lock_guard<std::mutex> lock(mutex);
    return is_closed;
}

} // namespace tarnic
