#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "async/error_record.h"
#include "async/executors.h"
#include "device/failed_future.h"
#include "receiver/kxp10_command.h"
#include "receiver/meridan_bus.h"
#include "receiver/meridan_device.h"

namespace tarnic {

namespace {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool same_products(const std::vector<std::shared_ptr<MeridanDevice>>& a,
                   const std::vector<std::shared_ptr<MeridanDevice>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i]->product_id() != b[i]->product_id()) return false;
    return true;
}

std::vector<std::shared_ptr<MeridanDevice>>
occupied(const std::vector<std::shared_ptr<MeridanDevice>>& table) {
    std::vector<std::shared_ptr<MeridanDevice>> listed;
    for (auto& device : table)
        if (device) listed.push_back(device);
    return listed;
}

} // namespace

future<void> MeridanBus::enable_receiver_notifications() {
    if (notifications_enabled) return make_ready_future();
    subscribe_register_zero();
    future<void> set = register_zero([] { return std::pair<Byte, Byte>{kNotificationBit, 0}; });
    set.set_executor(job_executor());
    return set.then(
        [this](future<void> done) {
            done.get();
            notifications_enabled = true;
        },
        "enable_receiver_notifications");
}

future<void> MeridanBus::enumerate_async() {
    auto bus = self();
    promise<void> finished;
    shared_future<void> running;
    {
        std::lock_guard lock(enumeration_mutex);
        if (enumeration.valid()) return future<void>(enumeration.state());
        running = finished.get_future().share();
        enumeration = running;
    }
    future<void> steps;
    try {
        steps = enumerate_now();
    } catch (...) {
        steps = failed_future(std::current_exception());
    }
    steps.set_executor(immediate_executor());
    std::weak_ptr<Device> weak = bus;
    steps
        .then(
            [this, weak, finished = std::move(finished)](future<void> done) mutable {
                if (auto alive = weak.lock()) {
                    std::lock_guard lock(enumeration_mutex);
                    enumeration = shared_future<void>();
                }
                try {
                    done.get();
                    finished.set_value();
                } catch (...) {
                    finished.set_exception(std::current_exception());
                }
            },
            "")
        .ignore();
    return future<void>(running.state());
}

future<void> MeridanBus::enumerate_now() {
    if (!active) return make_ready_future();
    auto matched = std::make_shared<bool>(false);
    future<void> enabled = enable_receiver_notifications();
    enabled.set_executor(job_executor());
    future<bool> first = enabled.then(
        [this](future<void> done) {
            done.get();
            return enumerate_devices_attempt();
        },
        "enumerate devices 1");
    first.set_executor(job_executor());
    future<void> again = first.then(
        [this, matched](future<bool> done) {
            if (done.get()) {
                *matched = true;
                return make_ready_future();
            }
            notifications_enabled = false;
            return enable_receiver_notifications();
        },
        "enumerate devices 2");
    again.set_executor(job_executor());
    future<bool> second = again.then(
        [this, matched](future<void> done) {
            done.get();
            if (*matched) return make_ready_future<bool>(true);
            return enumerate_devices_attempt();
        },
        "enumerate devices 3");
    second.set_executor(job_executor());
    future<bool> third = second.then(
        [this](future<bool> done) {
            if (done.get()) return make_ready_future<bool>(true);
            return enumerate_devices_attempt();
        },
        "enumerate devices 4");
    third.set_executor(job_executor());
    return third.then([](future<bool> done) { done.get(); }, "enumerate devices 5");
}

future<bool> MeridanBus::enumerate_devices_attempt() {
    future<KXP10Command::ReceiverConnectionStateResponse> state =
        KXP10Command::read_receiver_connection_state(self());
    state.set_executor(job_executor());
    future<void> written = state.then(
        [this](future<KXP10Command::ReceiverConnectionStateResponse> done) {
            const auto connection = done.get();
            expected_arrivals = static_cast<std::int32_t>(connection.connected_count);
            {
                std::lock_guard lock(arrival_mutex);
                arrival_counts.clear();
            }
            counting_arrivals = true;
            try {
                return KXP10Command::set_receiver_connection_state(self(), 1);
            } catch (...) {
                counting_arrivals = false;
                throw;
            }
        },
        "enumerate_devices_attempt 1");
    written.set_executor(job_executor());
    return written.then(
        [this](future<void> done) {
            counting_arrivals = false;
            done.get();
            std::size_t announced = 0;
            {
                std::lock_guard lock(arrival_mutex);
                announced = arrival_counts.size();
            }
            if (static_cast<std::int64_t>(announced) == std::int64_t{expected_arrivals})
                return true;
            set_last_error(ErrorCode::MeridanFakeArrivalMismatch,
                           "Meridan device arrival unique count mismatch", 0);
            if (auto owner = manager_link.lock()) owner->report_unreported_error("MeridanBus");
            return false;
        },
        "enumerate_devices_attempt 2");
}

void MeridanBus::count_arrival(u32 slot) {
    std::lock_guard lock(arrival_mutex);
    ++arrival_counts[static_cast<int>(slot)];
}

void MeridanBus::onRegisterZeroOverwritten() {
    // A receiver that does not keep the bits answers every re-assert with
    // another overwrite: one at a time, and not more often than the interval.
    if (reassert_pending.exchange(true)) return;
    const std::int64_t now = now_ns();
    const std::int64_t interval =
        std::chrono::duration_cast<std::chrono::nanoseconds>(reassert_interval()).count();
    const std::int64_t last = last_reassert_ns.load();
    if (last != 0 && now - last < interval) {
        reassert_pending = false;
        return;
    }
    last_reassert_ns = now;
    future<void> reasserted = register_zero([this] {
        return std::pair<Byte, Byte>{
            static_cast<Byte>(kNotificationBit | (sp_bit_set ? kSpBit : 0)), 0};
    });
    reasserted.set_executor(continuation_executor());
    reasserted
        .then(
            [this](future<void> done) {
                reassert_pending = false;
                done.ignore();
            },
            "")
        .ignore();
}

MeridanBus::Table MeridanBus::snapshot() {
    Table copy(slots);
    for (u32 slot = 0; slot < slots; ++slot)
        copy[slot] = paired_device(slot);
    return copy;
}

void MeridanBus::restore_table(const Table& old) {
    for (u32 slot = 0; slot < slots; ++slot) {
        const std::shared_ptr<MeridanDevice>& before = old[slot];
        // A device the read thread plugged meanwhile into a slot that was
        // empty stays.
        if (!before) continue;
        std::shared_ptr<MeridanDevice> now = paired_device(slot);
        if (now && now->product_id() != before->product_id()) {
            // Another product arrived meanwhile: the old one leaves.
            publish_plug(&IIHardwareBus::PlugUnplug::onUnplug, before,
                         "MeridanBus::PlugUnplug::onUnplug");
            publish_plug(&IIHardwareBus::PlugUnplug::onPlug, now, "MeridanBus::PlugUnplug::onPlug");
            continue;
        }
        set_paired_device(slot, before);
        // The link state the receiver reported meanwhile.
        if (now && now->is_connected() != before->is_connected()) {
            if (now->is_connected())
                before->handle_connect();
            else
                before->handle_disconnect();
        }
    }
}

void MeridanBus::onActiveChanged(bool now_active) {
    const bool was_active = active.load();
    Device::onActiveChanged(now_active);
    if (was_active == now_active || !now_active) return;
    const Table old = snapshot();
    for (u32 slot = 0; slot < slots; ++slot)
        set_paired_device(slot, nullptr);
    future<void> enumerated_again;
    try {
        enumerated_again = enumerate_async();
    } catch (...) {
        restore_table(old);
        return;
    }
    enumerated_again.set_executor(job_executor());
    enumerated_again
        .then(
            [this, old](future<void> done) {
                try {
                    done.get();
                } catch (...) {
                    // Nothing is lost: the old devices stay.
                    restore_table(old);
                    throw;
                }
                const auto before = occupied(old);
                const auto now = occupied(snapshot());
                if (same_products(before, now)) {
                    restore_table(old);
                    return;
                }
                for (auto& device : before)
                    publish_plug(&IIHardwareBus::PlugUnplug::onUnplug, device,
                                 "MeridanBus::PlugUnplug::onUnplug");
                for (auto& device : now)
                    publish_plug(&IIHardwareBus::PlugUnplug::onPlug, device,
                                 "MeridanBus::PlugUnplug::onPlug");
            },
            "")
        .ignore();
}

future<PairingInfo> MeridanBus::get_pairing_info(u32 slot) {
    future<PairingInfo> read = KXP10Command::read_pairing_info(self(), static_cast<u8>(slot));
    read.set_executor(job_executor());
    return read.then([](future<PairingInfo> done) { return done.get(); }, "get_pairing_info");
}

future<::tarnic::TavrelPairing::Info> MeridanBus::get_tavrel_pairing_info(u32 slot) {
    future<::tarnic::TavrelPairing::Info> read =
        KXP10Command::tavrel_read_pairing_info(self(), static_cast<u8>(slot));
    read.set_executor(job_executor());
    return read.then([](future<::tarnic::TavrelPairing::Info> done) { return done.get(); },
                     "get_tavrel_pairing_info");
}

future<std::string> MeridanBus::get_devname(u32 slot) {
    future<KXP10Command::ReceiverPairedDeviceNameResponse> read =
        KXP10Command::read_receiver_paired_device_name(self(), slot, 0);
    read.set_executor(job_executor());
    return read.then(
        [](future<KXP10Command::ReceiverPairedDeviceNameResponse> done) { return done.get().name; },
        "get_devname");
}

} // namespace tarnic
