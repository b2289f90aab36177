#include "bluetooth/winrt_bluetooth_handler_gate.h"

namespace tarnic {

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
    idle.wait(lock, [&] {
        return inside.empty() || (inside.size() == 1 && inside.begin()->first == self);
    });
}

bool HandlerGate::closed() const {
    std::lock_guard<std::mutex> lock(mutex);
    return is_closed;
}

} // namespace tarnic
