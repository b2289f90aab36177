#include "manager/platform_bus.h"

#include <mutex>
#include <utility>

#include "device/hardware_bus.h"

namespace tarnic {

namespace {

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
    return detail::make_default_platform_bus(std::move(manager));
}

PlatformBusFactory set_platform_bus_factory(PlatformBusFactory factory) {
    std::lock_guard<std::mutex> lock(factory_mutex());
    std::swap(installed_factory(), factory);
    return factory;
}

} // namespace tarnic
