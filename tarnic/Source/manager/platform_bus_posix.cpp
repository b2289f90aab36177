#include "manager/platform_bus.h"

#include <utility>

#include "device/hardware_bus.h"
#include "manager/device_manager.h"

namespace tarnic {

namespace {

// The native build has no HID bus of its own: it finds no device.
class NoDeviceBus final : public IHardwareBus {
public:
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override { return {}; }
};

} // namespace

std::shared_ptr<IHardwareBus>
detail::make_default_platform_bus(std::shared_ptr<DeviceManager> manager) {
    auto bus = std::make_shared<NoDeviceBus>();
    if (manager) bus->set_executor(manager->get_executor());
    return bus;
}

} // namespace tarnic
