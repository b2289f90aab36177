#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>

#include "device/device.h"
#include "device/device_sender.h"
#include "device/tarnic_exceptions.h"

namespace tarnic {

namespace {

using ConnectHandler = void (IIDevice::Connect::*)(std::shared_ptr<IDevice>);

// The one-argument onConnect among its overloads.
constexpr ConnectHandler kOnConnect = &IIDevice::Connect::onConnect;

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void Device::on_subscribe(IIDevice::Connect* /*subscriber*/) {
    try {
        async(
            jobs, [this] { initDevice(); }, "Dev on_subscribe start_connecting")
            .ignore();
    } catch (const std::bad_weak_ptr&) {
        // Subscribed while being destroyed, or not owned: nothing to connect.
    }
}

future<bool> Device::connect_async() {
    return async(
        jobs,
        [this] {
            initDevice();
            if (connection_state == kNeverReported)
                connection_state = connected ? kConnectReported : kDisconnectReported;
            return connected.load();
        },
        "Dev connected");
}

bool Device::initDevice() {
    // A removed device never listens to its hardware again.
    if (initialised || detached) return true;
    Subscriber<IIHardwareDevice::Connect>::subscribe(
        std::shared_ptr<Producer<IIHardwareDevice::Connect>>(hardware), job_executor());
    Subscriber<IIHardwareDevice::FastDisconnect>::subscribe(
        std::shared_ptr<Producer<IIHardwareDevice::FastDisconnect>>(hardware),
        continuation_executor());
    if (!hardware->is_connected()) {
        connected = false;
    } else {
        subscribe_read();
        connected = active.load();
    }
    initialised = true;
    return true;
}

bool Device::subscribe_read() {
    if (detached || read_subscribed) return true;
    const auto me = std::this_thread::get_id();
    {
        std::unique_lock lock(read_subscribe_mutex);
        const auto bound =
            std::chrono::milliseconds(std::max<std::int32_t>(sender->reply_timeout_ms.load(), 0));
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            if (detached || read_subscribed) return true;
            if (!read_subscriber) break;
            // Called back from the hardware device while this thread
            // subscribes: the subscription is in its map already.
            if (*read_subscriber == me) return true;
            ++read_subscribe_waiters;
            const bool expired =
                read_subscribe_ended.wait_until(lock, deadline) == std::cv_status::timeout;
            --read_subscribe_waiters;
            if (expired && read_subscriber && !read_subscribed && !detached) {
                set_last_error(ErrorCode::NotConnected);
                return false;
            }
        }
        read_subscriber = me;
    }
    auto producer = std::shared_ptr<Producer<IIHardwareDevice::Read>>(hardware);
    struct Ended {
        Device* device;
        bool subscribed = false;
        ~Ended() {
            {
                std::lock_guard lock(device->read_subscribe_mutex);
                device->read_subscriber.reset();
                if (subscribed) device->read_subscribed = true;
            }
            device->read_subscribe_ended.notify_all();
        }
    } ended{this};
    Subscriber<IIHardwareDevice::Read>::subscribe(producer, continuation_executor());
    // A detach that ran meanwhile unsubscribed before this subscribe.
    if (detached) {
        Subscriber<IIHardwareDevice::Read>::unsubscribe(producer);
        return true;
    }
    ended.subscribed = true;
    return true;
}

void Device::reconnect() {
    if (initialised && hardware->is_connected()) onConnect(nullptr);
}

void Device::onConnect(std::shared_ptr<IHardwareDevice> /*hardware*/) {
    // Posted before the detach, run after it.
    if (detached) return;
    std::shared_ptr<IDevice> self = shared_from_this();
    reset_request_state();
    disconnected = false;
    subscribe_read();
    if (!active) {
        if (is_configured() && deactivate_timer)
            deactivate_timer->start(detail::connection_periods().deactivate_ms);
        return;
    }
    clear_buffered_responses();
    connected = true;
    if (connection_state == kConnectReported) {
        if (idle_timer) idle_timer->kick(detail::connection_periods().idle_ms);
        return;
    }
    connection_state = kConnectReported;
    publish_connect_now(kOnConnect, self, "Device::Connect::onConnect");
    if (reset_policy) {
        const u64 connection = connection_generation;
        future<void> checked = configure_async();
        checked.set_executor(job_executor());
        checked
            .then([this,
                   connection](future<void> done) { after_configure(connection, std::move(done)); },
                  "use settings_retained result to produce onConnect(bool) events")
            .ignore();
    } else {
        firmware_check_pending = true;
        publish_connect_retained(false);
    }
}

void Device::after_configure(u64 connection, future<void> checked) {
    bool retained = false;
    try {
        checked.get();
        retained = true;
    } catch (const TarnicExceptionNotConnected&) {
        // The device went away during the check; its disconnect follows.
        return;
    } catch (...) {
        retained = false;
    }
    // The connection it was run for was reported lost meanwhile.
    if (connection != connection_generation) return;
    publish_connect_retained(retained);
}

void Device::onDisconnect(std::shared_ptr<IHardwareDevice> /*hardware*/) {
    if (detached) return;
    disconnect_handler();
}

void Device::disconnect_handler() {
    ++connection_generation;
    if (deactivate_timer) deactivate_timer->stop();
    if (idle_timer) idle_timer->stop();
    unresponsive = false;
    if (unresponsive_timer) unresponsive_timer->stop();
    connected = false;
    if (connection_state != kDisconnectReported) {
        connection_state = kDisconnectReported;
        publish_connect(&IIDevice::Connect::onDisconnect, "Device::Connect::onDisconnect");
    }
}

void Device::onAccessDenied() {
    if (detached) return;
    publish_connect(&IIDevice::Connect::onAccessDenied, "Device::Connect::onAccessDenied");
}

void Device::onAccessRestored() {
    if (detached) return;
    publish_connect(&IIDevice::Connect::onAccessRestored, "Device::Connect::onAccessRestored");
}

void Device::onFastDisconnect() {
    // Runs on the transport's read thread: flags and the pending request only.
    disconnected = true;
    fast_disconnect_requests();
}

void Device::onActiveChanged(bool now_active) {
    if (active.exchange(now_active) == now_active) return;
    if (!initialised || !hardware->is_connected()) return;
    if (now_active) {
        if (deactivate_timer) deactivate_timer->stop();
        onConnect(nullptr);
    } else {
        disconnect_handler();
        if (is_configured() && deactivate_timer)
            deactivate_timer->start(detail::connection_periods().deactivate_ms);
    }
}

void Device::onWirelessStatusEvent(bool /*first*/, bool reconnected, bool /*third*/) {
    if (detached || !reconnected || connection_state != kConnectReported) return;
    if (reset_policy) {
        const u64 connection = connection_generation;
        future<void> checked = configure_async();
        checked.set_executor(job_executor());
        checked
            .then([this, connection](
                      future<void> done) { after_wireless_configure(connection, std::move(done)); },
                  "use settings_retained result to produce onConnect(bool) events")
            .ignore();
    } else {
        bounce_connection();
    }
}

void Device::after_wireless_configure(u64 connection, future<void> checked) {
    try {
        checked.get();
        return;
    } catch (const TarnicExceptionNotConnected&) {
        return;
    } catch (...) {
    }
    if (connection == connection_generation && connection_state == kConnectReported)
        bounce_connection();
}

void Device::bounce_connection() {
    std::shared_ptr<IDevice> self = shared_from_this();
    ++connection_generation;
    connection_state = kDisconnectReported;
    publish_connect_now(&IIDevice::Connect::onDisconnect, self, "Device::Connect::onDisconnect");
    connection_state = kConnectReported;
    publish_connect_now(kOnConnect, self, "Device::Connect::onConnect");
    publish_connect_retained(false);
}

void Device::onTimerEvent(int tag) {
    // A removed device only keeps its cache.
    if (detached && tag != kCacheSaveTimer) return;
    switch (tag) {
    case kDeactivateTimer: deactivate(); break;
    case kCacheSaveTimer: save_cache(); break;
    case kIdleTimer: idle_check(); break;
    case kUnresponsiveTimer:
        if (unresponsive.exchange(false))
            publish_connect(&IIDevice::Connect::onUnresponsiveTimeout,
                            "Device::Connect::onUnresponsiveTimeout");
        break;
    default: break;
    }
}

void Device::idle_check() {
    if (connection_state != kConnectReported) return;
    const int period_ms = detail::connection_periods().idle_ms;
    const std::int64_t quiet_ns = steady_now_ns() - last_traffic_ns.load();
    if (quiet_ns < static_cast<std::int64_t>(period_ms) * 1000000) {
        if (idle_timer) idle_timer->kick(period_ms);
        return;
    }
    if (reset_policy && is_configured()) {
        onWirelessStatusEvent(false, true, false);
        return;
    }
    firmware_check_pending = true;
    send_request_async({}, 0, {}, {}, 0, 0).ignore();
}

} // namespace tarnic
