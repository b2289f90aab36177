#include <algorithm>
#include <string>
#include <utility>

#include "async/error_record.h"
#include "device/device.h"
#include "manager/device_manager.h"
#include "receiver/accessory_bus.h"
#include "receiver/meridan_bus.h"
#include "transport/combiner_bus.h"
#include "transport/tessaran_packet_layer.h"
#include "transport/tessaran_transport.h"

namespace tarnic {

namespace {

constexpr int kReceiverBlockFirst = 0xB200;
constexpr int kReceiverBlockLast = 0xB2FF;

bool in_receiver_block(u32 product_id) {
    const auto id = static_cast<std::int32_t>(product_id);
    return id >= kReceiverBlockFirst && id <= kReceiverBlockLast;
}

} // namespace

u32 DeviceManager::receiver_slots(u32 product_id) {
    switch (product_id) {
    case 0xB201: return 6;
    case 0xB202: return 2;
    case 0xB203: return 2;
    case 0xB204: return 1;
    case 0xB205: return 7;
    case 0xB206: return 1;
    case 0xB207: return 1;
    case 0xB209: return 1;
    case 0xB20A: return 1;
    case 0xB20B: return 1;
    case 0xB20C: return 2;
    case 0xB20D: return 1;
    case 0xB20E: return 2;
    case 0xB20F: return 2;
    case 0xB210: return 6;
    default: return 0;
    }
}

void DeviceManager::onPlug(std::shared_ptr<IHardwareDevice> device) {
    // Posted by a bus just before it was removed: its device would stay
    // listed for good, since no unplug of that bus is heard any more.
    if (!device || !from_attached_bus(device)) return;
    onPlugHandler(std::move(device)).ignore();
}

bool DeviceManager::from_attached_bus(const std::shared_ptr<IHardwareDevice>& hardware) const {
    const std::shared_ptr<IHardwareBus> owner = hardware->owner().lock();
    if (!owner) return false;
    // A layer of the stack passes some devices of the bus it wraps through
    // as they are: those answer the wrapped bus as their owner.
    for (const auto& attached : attached_buses) {
        for (auto layer = attached; layer; layer = wrapped_bus(layer))
            if (layer == owner) return true;
    }
    return false;
}

future<void> DeviceManager::onPlugHandler(std::shared_ptr<IHardwareDevice> hardware) {
    const std::string path = hardware->path();
    // Known paths first: a re-listing must not open a known device again.
    auto known = device_map.find(path);
    if (known != device_map.end() && was_pulled_out(known->second.hardware)) {
        // The object kept there was pulled out and can never open again (its
        // unplug was not heard): the device arriving now takes its place.
        drop_device(known);
        known = device_map.end();
    }
    if (known != device_map.end()) {
        auto bus = bus_of(known->second.device);
        if (!bus) return make_ready_future();
        shared_future<void> enumerating = bus->enumerated();
        if (!enumerating.valid()) return make_ready_future();
        future<void> waiting = follow(enumerating);
        waiting.set_executor(immediate_executor());
        return waiting.then([](future<void> done) { done.get(); },
                            "DevMgr onPlugHandler enumerating 2");
    }
    if (!hardware->open()) return make_ready_future();
    if (!is_enabled_by_config(hardware)) return make_ready_future();

    std::shared_ptr<IHardwareDevice> wrapped = wrap_second_protocol(hardware);
    std::shared_ptr<IDevice> device = make_device(wrapped, 0, wrapped->product_id());
    device_map.emplace(path, Entry{wrapped, device});
    Subscriber<IIDevice::AttributeChange>::subscribe(
        std::shared_ptr<Producer<IIDevice::AttributeChange>>(device), queue_executor());
    Producer<IIDeviceManager::ArrivalRemoval>::notify(
        [device](IIDeviceManager::ArrivalRemoval* subscriber) {
            subscriber->onDeviceArrival(device);
        },
        "DeviceManager::ArrivalRemoval::onDeviceArrival");
    if (auto bus = bus_of(device)) return add_child_bus_async(bus);
    return make_ready_future();
}

bool DeviceManager::is_enabled_by_config(const std::shared_ptr<IHardwareDevice>& hardware) const {
    switch (hardware->hardware_type()) {
    case HardwareType::USB:
        if (in_receiver_block(hardware->product_id()) && cached(ConfigItem::Meridan)) return true;
        return cached(ConfigItem::Usb) != 0;
    case HardwareType::Meridan: return cached(ConfigItem::Meridan) != 0;
    case HardwareType::Bluetooth: return cached(ConfigItem::Bluetooth) != 0;
    case HardwareType::BLE: return cached(ConfigItem::Ble) != 0;
    default: return true;
    }
}

namespace {
// Report id and device index lead every Tessaran fragment.
constexpr u32 kTessaranHeaderLength = 2;
} // namespace

std::shared_ptr<IHardwareDevice>
DeviceManager::wrap_second_protocol(std::shared_ptr<IHardwareDevice> hardware) {
    // A product id with a configuration entry speaks the Tessaran protocol
    // inside its reports: framed by the transport, cut and joined by the
    // packet layer over it.
    if (!hardware || !current_config) return hardware;
    const auto blobs = current_config->blobs();
    const auto entry = blobs.find(static_cast<int>(hardware->product_id()));
    if (entry == blobs.end()) return hardware;
    const ConfigBlob& blob = entry->second;
    auto transport = std::make_shared<TessaranTransport>(
        std::move(hardware), blob.prefix, static_cast<Byte>(blob.length_flag), weak_from_this());
    return std::make_shared<TessaranPacketLayer>(std::move(transport), blob.report_length,
                                                 kTessaranHeaderLength);
}

std::shared_ptr<IDevice> DeviceManager::make_device(std::shared_ptr<IHardwareDevice> hardware,
                                                    u32 skip_receiver_check, u32 product_id) {
    auto self = shared_from_this();
    // Only a receiver plugged in itself is one: a paired device that shares
    // a receiver's product id speaks no receiver registers.
    const u32 slots =
        hardware->hardware_type() == HardwareType::USB ? receiver_slots(product_id) : 0;
    if (cached(ConfigItem::Meridan) && skip_receiver_check == 0 && slots != 0) {
        auto bus = MeridanBus::create(self, std::move(hardware), slots, current_config);
        bus->init(self);
        return bus;
    }
    auto device = Device::create(self, std::move(hardware), current_config);
    device->init(self);
    device->set_cache_directory(persist_folder);
    return device;
}

std::shared_ptr<IHardwareBus> DeviceManager::bus_of(const std::shared_ptr<IDevice>& device) {
    if (!device) return nullptr;
    if (auto receiver = std::dynamic_pointer_cast<MeridanBus>(device))
        return std::static_pointer_cast<HardwareBusFace>(receiver);
    if (auto bus = std::dynamic_pointer_cast<IHardwareBus>(device)) return bus;
    return device->accessory_bus();
}

bool DeviceManager::was_pulled_out(const std::shared_ptr<IHardwareDevice>& hardware) {
    // Open already, it answers at once; only a device marked removed fails so.
    return hardware && !hardware->open() && get_last_error().code == ErrorCode::DeviceRemoved;
}

void DeviceManager::onUnplug(std::shared_ptr<IHardwareDevice> hardware) {
    const std::string path = hardware->path();
    for (const auto& unplugged : open_listings)
        unplugged->insert(path);
    auto found = device_map.find(path);
    if (found == device_map.end()) return;
    drop_device(found);
}

void DeviceManager::drop_device(std::map<std::string, Entry>::iterator found) {
    // Out of the map before its children go, so that a child bus that lists
    // its parent's path cannot reach the parent again.
    std::shared_ptr<IDevice> device = std::move(found->second.device);
    device_map.erase(found);
    if (auto bus = bus_of(device)) remove_bus(bus);
    Subscriber<IIDevice::AttributeChange>::unsubscribe(
        std::shared_ptr<Producer<IIDevice::AttributeChange>>(device));
    device->detach();
    Producer<IIDeviceManager::ArrivalRemoval>::notify(
        [device](IIDeviceManager::ArrivalRemoval* subscriber) {
            subscriber->onDeviceRemoval(device);
        },
        "DeviceManager::ArrivalRemoval::onDeviceRemoval");
}

void DeviceManager::onBecomeAccessoryBus(std::shared_ptr<IDevice> device) {
    if (!device) return;
    // Announced before its unplug was handled: the bus of a gone device would
    // be kept, and what it lists would never be removed.
    const bool plugged =
        std::any_of(device_map.begin(), device_map.end(),
                    [&device](const auto& entry) { return entry.second.device == device; });
    if (!plugged) return;
    if (auto bus = device->accessory_bus()) add_child_bus_async(bus).ignore();
}

} // namespace tarnic
