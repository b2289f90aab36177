#include <memory>
#include <utility>

#include "async/executors.h"
#include "receiver/meridan_bus.h"
#include "receiver/meridan_device.h"

namespace tarnic {

void MeridanBus::plug_device(const std::shared_ptr<MeridanBus>& bus, u32 slot, u32 product_id,
                             u32 device_type, u32 protocol, bool connected, bool counting) {
    if (slot >= slots) return;
    std::shared_ptr<MeridanDevice> known = paired_device(slot);
    for (;;) {
        std::shared_ptr<MeridanDevice> created;
        std::shared_ptr<MeridanDevice> placeholder;
        if (!known || known->product_id() != product_id) {
            created = std::make_shared<MeridanDevice>(bus, static_cast<int>(slot), product_id,
                                                      device_type, protocol, connected);
            if (known) placeholder = placeholder_for(bus, slot);
            reach(TestPoint::DeviceMade, slot);
        }
        std::shared_ptr<MeridanDevice> leaving;
        std::lock_guard order(plug_mutex);
        // A restore or an unplug meanwhile: decide again from what the slot
        // holds now.
        if (std::shared_ptr<MeridanDevice> now = paired_device(slot); now != known) {
            known = std::move(now);
            continue;
        }
        if (placeholder) {
            known->handle_disconnect();
            leaving = unplug_locked(placeholder, slot);
        }
        if (created) leaving = store_locked(slot, created);
        const std::shared_ptr<MeridanDevice>& device = created ? created : known;
        if (connected)
            device->handle_connect();
        else
            device->handle_disconnect();
        if (counting) count_arrival(slot);
        // An arrival counted as the enumeration ended may miss the device list
        // the manager reads after it: published then as well (the manager
        // makes one device per path).
        if (created && (!counting || !counting_arrivals.load()))
            publish_plugged_locked(slot, created);
        return;
    }
}

void MeridanBus::publish_plugged_locked(u32 slot, const std::shared_ptr<MeridanDevice>& device) {
    {
        std::lock_guard lock(table_mutex);
        // A failed re-enumeration that put the table back told it already.
        if (news[slot].shown) return;
        news[slot].shown = true;
    }
    publish_plug(&IIHardwareBus::PlugUnplug::onPlug, device, "MeridanBus::PlugUnplug::onPlug");
}

std::shared_ptr<MeridanDevice> MeridanBus::placeholder_for(const std::shared_ptr<MeridanBus>& bus,
                                                           u32 slot) {
    // It answers the path of the slot's device.
    return std::make_shared<MeridanDevice>(bus, static_cast<int>(slot), 0, 0, 0, false);
}

void MeridanBus::unplug_device(const std::shared_ptr<MeridanBus>& bus, u32 slot) {
    if (slot >= slots) return;
    auto placeholder = placeholder_for(bus, slot);
    std::shared_ptr<MeridanDevice> leaving;
    std::lock_guard order(plug_mutex);
    leaving = unplug_locked(placeholder, slot);
}

std::shared_ptr<MeridanDevice>
MeridanBus::unplug_locked(const std::shared_ptr<MeridanDevice>& placeholder, u32 slot) {
    std::shared_ptr<MeridanDevice> leaving;
    // Out of the table before the event: a listing taken once the manager
    // has handled the unplug would hand the device back to it.
    {
        std::lock_guard lock(table_mutex);
        leaving = std::exchange(paired_devices[slot], nullptr);
        news[slot] = SlotNews{true, false};
        // Marked before anyone hears of it: the slot may get another device
        // before the manager has handled the unplug. While a re-enumeration
        // runs, the manager's device for the slot is the one that leaves.
        if (leaving) leaving->mark_left();
        if (slot < reenumerating.size() && reenumerating[slot]) reenumerating[slot]->mark_left();
    }
    publish_plug(&IIHardwareBus::PlugUnplug::onUnplug, placeholder,
                 "MeridanBus::PlugUnplug::onUnplug");
    return leaving;
}

std::shared_ptr<MeridanDevice> MeridanBus::store_locked(u32 slot,
                                                        std::shared_ptr<MeridanDevice> device) {
    std::lock_guard lock(table_mutex);
    if (slot >= paired_devices.size()) return device;
    // Another product in the slot while a re-enumeration holds the manager's
    // device: that device is not kept, and its traffic is not this one's.
    if (slot < reenumerating.size()) {
        const std::shared_ptr<MeridanDevice>& held = reenumerating[slot];
        if (held && device && held->product_id() != device->product_id()) held->mark_left();
    }
    std::shared_ptr<MeridanDevice> leaving = std::exchange(paired_devices[slot], std::move(device));
    if (leaving && leaving != paired_devices[slot]) leaving->mark_left();
    return leaving;
}

void MeridanBus::mark_connected(u32 slot) {
    std::lock_guard order(plug_mutex);
    if (auto device = paired_device(slot)) device->handle_connect();
}

void MeridanBus::mark_disconnected(u32 slot) {
    std::lock_guard order(plug_mutex);
    if (auto device = paired_device(slot)) device->handle_disconnect();
}

void MeridanBus::set_all_connected(bool connected) {
    for (u32 slot = 0; slot < slots; ++slot) {
        if (connected)
            mark_connected(slot);
        else
            mark_disconnected(slot);
    }
}

void MeridanBus::set_paired_device(u32 slot, std::shared_ptr<MeridanDevice> device) {
    // The device that leaves may go with this reference: not under the locks.
    std::shared_ptr<MeridanDevice> leaving;
    std::lock_guard order(plug_mutex);
    leaving = store_locked(slot, std::move(device));
}

std::shared_ptr<MeridanDevice> MeridanBus::paired_device(u32 slot) {
    std::lock_guard lock(table_mutex);
    if (slot >= paired_devices.size()) return nullptr;
    return paired_devices[slot];
}

std::shared_ptr<MeridanDevice> MeridanBus::routed_device(u32 slot) {
    std::lock_guard lock(table_mutex);
    if (slot >= paired_devices.size()) return nullptr;
    const std::shared_ptr<MeridanDevice>& now = paired_devices[slot];
    if (slot >= reenumerating.size() || slot >= news.size()) return now;
    // As the restore decides: the manager's device stays unless it was
    // unplugged or another product took its slot.
    const std::shared_ptr<MeridanDevice>& held = reenumerating[slot];
    if (held && !news[slot].gone && (!now || now->product_id() == held->product_id())) return held;
    return now;
}

void MeridanBus::set_test_hook(std::function<void(TestPoint, u32)> hook) {
    std::lock_guard lock(test_hook_mutex);
    test_hook = std::move(hook);
}

void MeridanBus::reach(TestPoint point, u32 slot) {
    std::function<void(TestPoint, u32)> hook;
    {
        std::lock_guard lock(test_hook_mutex);
        hook = test_hook;
    }
    if (hook) hook(point, slot);
}

bool MeridanBus::subscribe_write() {
    Subscriber<IIHardwareDevice::Write>::subscribe(
        std::shared_ptr<Producer<IIHardwareDevice::Write>>(hardware), continuation_executor());
    return true;
}

} // namespace tarnic
