/*
 * Supplies default answers for the optional bus operations, so a bus overrides only what it needs.
 */
#include "device/hardware_bus.h"

#include "device/hardware_device.h"

namespace tarnic {

u32 IHardwareBus::reserved_2() {
    return 0;
}

// Already complete, so a caller waiting on it continues at once.
future<void> IHardwareBus::enumerate_async() {
    return make_ready_future();
}

shared_future<void> IHardwareBus::enumerated() {
    return shared_future<void>();
}

// Drops the future; a bus that must return it overrides this and enumerated() together.
void IHardwareBus::set_added_future(shared_future<void> /*added*/) {}

std::vector<std::shared_ptr<IBluetoothBus>> IHardwareBus::bluetooth_buses() {
    return {};
}

void IHardwareBus::set_persist(std::string /*folder*/) {}

bool IHardwareBus::needs_combining() {
    return false;
}

std::vector<std::shared_ptr<IHardwareBus>> IHardwareBus::secondary_buses() {
    return {};
}

void IHardwareBus::verify_pairings() {}

void IHardwareSecondaryBus::on_device_change(u32 /*event_code*/, const void* /*record*/) {}

} // namespace tarnic
