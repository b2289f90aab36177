#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <memory>
#include <utility>

#include "async/continuation.h"
#include "async/error_record.h"
#include "async/executors.h"
#include "device/failed_future.h"
#include "receiver/kxp10_command.h"
#include "receiver/meridan_bus.h"
#include "receiver/meridan_device.h"

namespace tarnic {

namespace {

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
    future<bool> set = register_zero([] { return std::pair<Byte, Byte>{kNotificationBit, 0}; });
    set.set_executor(job_executor());
    return set.then(
        [this](future<bool> done) {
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
        // One that is over but for its end is not joined: how it ended is
        // not this request's answer.
        if (enumeration.valid() && !enumeration.state()->is_ready())
            return future<void>(enumeration.state());
        running = finished.get_future().share();
        enumeration = running;
    }
    future<void> steps;
    try {
        steps = enumerate_now();
    } catch (...) {
        steps = failed_future(std::current_exception());
    }
    end_enumeration_after(bus, std::move(steps), std::move(finished), running);
    return future<void>(running.state());
}

void MeridanBus::end_enumeration_after(const std::shared_ptr<MeridanBus>& bus, future<void> steps,
                                       promise<void> finished, const shared_future<void>& running) {
    // On the immediate executor: it completes the caller's future also when
    // a step was refused by a queue that stopped.
    steps.set_executor(immediate_executor());
    std::weak_ptr<Device> weak = bus;
    steps
        .then(
            [this, weak, finished = std::move(finished),
             ended = running.state()](future<void> done) mutable {
                try {
                    done.get();
                    finished.set_value();
                } catch (...) {
                    finished.set_exception(std::current_exception());
                }
                auto alive = weak.lock();
                if (!alive) return;
                // Over only behind what its completion set going, the
                // manager's listing of the table included: a re-enumeration
                // asked until then empties the table after that.
                async(
                    job_executor(), [this, ended] { end_enumeration(ended.get()); },
                    "MeridanBus::end_enumeration")
                    .ignore();
            },
            "")
        .ignore();
}

void MeridanBus::end_enumeration(const void* ended) {
    bool again = false;
    {
        std::lock_guard lock(enumeration_mutex);
        // An enumeration started since is over at its own end.
        if (enumeration.state().get() != ended) return;
        enumeration = shared_future<void>();
        again = std::exchange(reenumerate_after, false);
    }
    if (again) reenumerate();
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
    // another overwrite: one at a time, not more often than the interval,
    // and less and less often while they do not hold.
    std::unique_lock lock(reassert_mutex);
    reassert_wanted = true;
    if (reassert_running || reassert_timer_armed) return;
    reassert_or_wait(lock);
}

std::chrono::milliseconds MeridanBus::reassert_wait_locked() const {
    const std::chrono::milliseconds interval = reassert_interval().load();
    const std::chrono::milliseconds longest = std::max(interval, kLongestReassertWait);
    std::chrono::milliseconds wait = interval;
    for (u32 i = 0; i < reassert_doublings && wait < longest; ++i)
        wait *= 2;
    return std::min(wait, longest);
}

void MeridanBus::reassert_or_wait(std::unique_lock<std::mutex>& lock) {
    const std::int64_t now = reassert_clock->now().count();
    const std::int64_t wait =
        std::chrono::duration_cast<std::chrono::nanoseconds>(reassert_wait_locked()).count();
    const std::int64_t due = last_reassert_ns + wait;
    if (last_reassert_ns != 0 && now < due) {
        if (!reassert_timer) {
            reassert_timer = reassert_clock->make_timer(kReassertTimer);
            Subscriber<IITimer::TimerEvent>::subscribe(
                std::shared_ptr<Producer<IITimer::TimerEvent>>(reassert_timer), job_executor());
        }
        constexpr std::int64_t kNsPerMs = 1000000;
        const std::int64_t wait_ms = (due - now + kNsPerMs - 1) / kNsPerMs;
        reassert_timer_armed = true;
        reassert_timer->start(static_cast<int>(std::min<std::int64_t>(wait_ms, INT_MAX)));
        return;
    }
    reassert_wanted = false;
    reassert_running = true;
    last_reassert_ns = now;
    lock.unlock();
    future<bool> reasserted_bits;
    try {
        reasserted_bits = register_zero([this] {
            return std::pair<Byte, Byte>{
                static_cast<Byte>(kNotificationBit | (sp_bit_set ? kSpBit : 0)), 0};
        });
    } catch (...) {
        reasserted_bits = failed_future<bool>(std::current_exception());
    }
    reasserted_bits.set_executor(continuation_executor());
    reasserted_bits
        .then(
            [this](future<bool> done) {
                Reassert outcome = Reassert::Failed;
                try {
                    outcome = done.get() ? Reassert::Wrote : Reassert::FoundSet;
                } catch (...) {
                    // Neither held nor dropped: the back-off stays as it is.
                }
                reasserted(outcome);
            },
            "")
        .ignore();
}

void MeridanBus::reasserted(Reassert outcome) {
    constexpr u32 kMostDoublings = 32;
    std::unique_lock lock(reassert_mutex);
    reassert_running = false;
    if (outcome == Reassert::FoundSet) {
        reassert_doublings = 0;
        reassert_wrote_last = false;
    } else if (outcome == Reassert::Wrote) {
        // The bits the one before wrote did not hold.
        if (reassert_wrote_last && reassert_doublings < kMostDoublings) ++reassert_doublings;
        reassert_wrote_last = true;
    }
    if (reassert_wanted && !reassert_timer_armed) reassert_or_wait(lock);
}

void MeridanBus::reassert_from_start() {
    std::lock_guard lock(reassert_mutex);
    reassert_doublings = 0;
    reassert_wrote_last = false;
    // A re-assert held back by a longer wait is due by the interval again:
    // the timer's event decides anew.
    if (reassert_timer_armed) reassert_timer->start(0);
}

void MeridanBus::onConnect(std::shared_ptr<IHardwareDevice> link) {
    reassert_from_start();
    Device::onConnect(std::move(link));
}

void MeridanBus::onDisconnect(std::shared_ptr<IHardwareDevice> link) {
    reassert_from_start();
    Device::onDisconnect(std::move(link));
}

void MeridanBus::onTimerEvent(int tag) {
    if (tag != kReassertTimer) {
        Device::onTimerEvent(tag);
        return;
    }
    std::unique_lock lock(reassert_mutex);
    reassert_timer_armed = false;
    if (reassert_wanted && !reassert_running) reassert_or_wait(lock);
}

MeridanBus::Table MeridanBus::snapshot() {
    Table copy(slots);
    for (u32 slot = 0; slot < slots; ++slot)
        copy[slot] = paired_device(slot);
    return copy;
}

MeridanBus::Table MeridanBus::restore_locked(const Table& old) {
    using Handler = void (IIHardwareBus::PlugUnplug::*)(std::shared_ptr<IHardwareDevice>);
    std::vector<std::pair<Handler, std::shared_ptr<MeridanDevice>>> told;
    Table leaving;
    // Each old device back with the link state that the receiver reported
    // last: the reports of its slot went to the device that the enumeration
    // made, and later ones wait for plug_mutex.
    std::vector<std::pair<std::shared_ptr<MeridanDevice>, bool>> links;
    {
        std::lock_guard lock(table_mutex);
        for (u32 slot = 0; slot < slots; ++slot) {
            const std::shared_ptr<MeridanDevice>& before = old[slot];
            std::shared_ptr<MeridanDevice>& now = paired_devices[slot];
            SlotNews& heard = news[slot];
            if (before && !heard.gone) {
                // The manager holds the old device.
                if (!now || now->product_id() == before->product_id()) {
                    if (now && now != before) {
                        links.emplace_back(before, now->is_connected());
                        now->mark_left();
                    }
                    leaving.push_back(std::exchange(now, before));
                    continue;
                }
                // Another product arrived meanwhile: the old one leaves.
                before->mark_left();
                told.emplace_back(&IIHardwareBus::PlugUnplug::onUnplug, before);
                told.emplace_back(&IIHardwareBus::PlugUnplug::onPlug, now);
                heard.shown = true;
                continue;
            }
            // The manager holds nothing for the slot: the old device left
            // with its unplug, and one announced meanwhile was not told.
            if (now && !heard.shown) {
                told.emplace_back(&IIHardwareBus::PlugUnplug::onPlug, now);
                heard.shown = true;
            }
        }
    }
    for (auto& [kept, connected] : links) {
        if (kept->is_connected() == connected) continue;
        if (connected)
            kept->handle_connect();
        else
            kept->handle_disconnect();
    }
    for (auto& [handler, device] : told)
        publish_plug(handler, device,
                     handler == &IIHardwareBus::PlugUnplug::onPlug
                         ? "MeridanBus::PlugUnplug::onPlug"
                         : "MeridanBus::PlugUnplug::onUnplug");
    return leaving;
}

void MeridanBus::reenumerated(const Table& old, bool found) {
    Table leaving;
    {
        // The comparison, the table and the events in one step: a plug of
        // the read thread comes before it or after it, never in between.
        std::lock_guard order(plug_mutex);
        {
            // From here on the table routes: restored, or replaced with what
            // the events below tell.
            std::lock_guard lock(table_mutex);
            reenumerating.clear();
        }
        const auto before = occupied(old);
        const auto now = occupied(snapshot());
        if (!found || same_products(before, now)) {
            leaving = restore_locked(old);
        } else {
            // The manager heard a slot's device leave when it left: another
            // unplug of its path would remove what was announced there since.
            Table unplugged;
            {
                std::lock_guard lock(table_mutex);
                for (u32 slot = 0; slot < slots; ++slot)
                    if (old[slot] && !news[slot].gone) unplugged.push_back(old[slot]);
            }
            for (auto& device : before)
                device->mark_left();
            for (auto& device : unplugged)
                publish_plug(&IIHardwareBus::PlugUnplug::onUnplug, device,
                             "MeridanBus::PlugUnplug::onUnplug");
            for (auto& device : now)
                publish_plug(&IIHardwareBus::PlugUnplug::onPlug, device,
                             "MeridanBus::PlugUnplug::onPlug");
        }
    }
    reach(TestPoint::Reenumerated, 0);
}

void MeridanBus::onActiveChanged(bool now_active) {
    const bool was_active = active.load();
    Device::onActiveChanged(now_active);
    if (was_active == now_active || !now_active) return;
    reenumerate();
}

void MeridanBus::reenumerate() {
    auto bus = self();
    promise<void> decided;
    shared_future<void> reenumeration;
    {
        // One enumeration or undecided re-enumeration at a time: emptying
        // the table before it is over would lose what it found, or what it
        // is about to put back. This one follows it instead.
        std::lock_guard lock(enumeration_mutex);
        // Deactivated again, or removed, since it was asked.
        if (!active || is_detached()) return;
        if (enumeration.valid()) {
            reenumerate_after = true;
            return;
        }
        // Held until the decision: whoever joins it meanwhile lists the table
        // as the decision leaves it.
        reenumeration = decided.get_future().share();
        enumeration = reenumeration;
    }
    Table old(slots);
    {
        std::lock_guard order(plug_mutex);
        std::lock_guard lock(table_mutex);
        old.swap(paired_devices);
        news.assign(slots, SlotNews{});
        reenumerating = old;
    }
    future<void> steps;
    try {
        steps = enumerate_now();
    } catch (...) {
        steps = failed_future(std::current_exception());
    }
    steps.set_executor(job_executor());
    future<void> outcome = steps.then(
        [this, old](future<void> done) {
            try {
                done.get();
            } catch (...) {
                // Nothing is lost: the old devices stay.
                reenumerated(old, false);
                throw;
            }
            reenumerated(old, true);
        },
        "");
    end_enumeration_after(bus, std::move(outcome), std::move(decided), reenumeration);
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
