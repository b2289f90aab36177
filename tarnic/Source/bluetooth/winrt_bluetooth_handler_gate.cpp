#include "bluetooth/winrt_bluetooth_handler_gate.h"

namespace tarnic {

namespace {
std::atomic<std::size_t> g_closers_waiting{0};
} // namespace

HandlerGate::Pass HandlerGate::enter() {
    std::lock_guard<std::mutex> lock(mutex);
    if (is_closed) return Pass();
    ++inside[std::this_thread::get_id()];
    return Pass(this);
}

void HandlerGate::leave() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = inside.find(std::this_thread::get_id());
        if (found != inside.end() && --found->second == 0) inside.erase(found);
    }
    idle.notify_all();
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
