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
    std::shared_ptr<MeridanDevice> created;
    if (!known || known->product_id() != product_id) {
        if (known) {
            mark_disconnected(slot);
            unplug_device(bus, slot);
        }
        created = std::make_shared<MeridanDevice>(bus, static_cast<int>(slot), product_id,
                                                  device_type, protocol, connected);
        set_paired_device(slot, created);
    }
    if (connected)
        mark_connected(slot);
    else
        mark_disconnected(slot);
    if (counting) count_arrival(slot);
    // An arrival counted as the enumeration ended may miss the device list
    // the manager reads after it: published then as well (the manager makes
    // one device per path).
    if (created && (!counting || !counting_arrivals.load())) publish_plugged(slot, created);
}

void MeridanBus::publish_plugged(u32 slot, const std::shared_ptr<MeridanDevice>& device) {
    std::lock_guard order(plug_mutex);
    {
        std::lock_guard lock(table_mutex);
        // A failed re-enumeration that put the table back told it already.
        if (news[slot].shown) return;
        news[slot].shown = true;
    }
    publish_plug(&IIHardwareBus::PlugUnplug::onPlug, device, "MeridanBus::PlugUnplug::onPlug");
}

void MeridanBus::unplug_device(const std::shared_ptr<MeridanBus>& bus, u32 slot) {
    if (slot >= slots) return;
    // The placeholder answers the path of the slot's device.
    auto placeholder = std::make_shared<MeridanDevice>(bus, static_cast<int>(slot), 0, 0, 0, false);
    std::shared_ptr<MeridanDevice> leaving;
    std::lock_guard order(plug_mutex);
    // Out of the table before the event: a listing taken once the manager
    // has handled the unplug would hand the device back to it.
    {
        std::lock_guard lock(table_mutex);
        leaving = std::exchange(paired_devices[slot], nullptr);
        news[slot] = SlotNews{true, false};
    }
    publish_plug(&IIHardwareBus::PlugUnplug::onUnplug, placeholder,
                 "MeridanBus::PlugUnplug::onUnplug");
}

void MeridanBus::mark_connected(u32 slot) {
    if (auto device = paired_device(slot)) device->handle_connect();
}

void MeridanBus::mark_disconnected(u32 slot) {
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
    std::shared_ptr<MeridanDevice> leaving;
    {
        std::lock_guard lock(table_mutex);
        if (slot >= paired_devices.size()) return;
        leaving = std::exchange(paired_devices[slot], std::move(device));
    }
    // The device that leaves may go with this reference: not under the lock.
}

std::shared_ptr<MeridanDevice> MeridanBus::paired_device(u32 slot) {
    std::lock_guard lock(table_mutex);
    if (slot >= paired_devices.size()) return nullptr;
    return paired_devices[slot];
}

bool MeridanBus::subscribe_write() {
    Subscriber<IIHardwareDevice::Write>::subscribe(
        std::shared_ptr<Producer<IIHardwareDevice::Write>>(hardware), continuation_executor());
    return true;
}

} // namespace tarnic
