#include "manager/platform_bus.h"

#include <mutex>
#include <utility>

#include "device/hardware_bus.h"
#include "manager/device_manager.h"

namespace tarnic {

namespace {

// The platform bus until the Win32 HID bus takes its place: it finds no
// device. The native build has no HID bus of its own.
class NoDeviceBus final : public IHardwareBus {
public:
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override { return {}; }
};

std::mutex& factory_mutex() {
    static std::mutex mutex;
    return mutex;
}

PlatformBusFactory& installed_factory() {
    static PlatformBusFactory factory;
    return factory;
}

} // namespace

std::shared_ptr<IHardwareBus> make_platform_bus(std::shared_ptr<DeviceManager> manager) {
    PlatformBusFactory factory;
    {
        std::lock_guard<std::mutex> lock(factory_mutex());
        factory = installed_factory();
    }
    if (factory) return factory(std::move(manager));
    auto bus = std::make_shared<NoDeviceBus>();
    if (manager) bus->set_executor(manager->get_executor());
    return bus;
}

PlatformBusFactory set_platform_bus_factory(PlatformBusFactory factory) {
    std::lock_guard<std::mutex> lock(factory_mutex());
    std::swap(installed_factory(), factory);
    return factory;
}

} // namespace tarnic
