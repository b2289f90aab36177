#pragma once

#include <functional>
#include <memory>

namespace tarnic {

class DeviceManager;
class IHardwareBus;

// Makes the bus at the bottom of a manager's bus stack.
using PlatformBusFactory =
    std::function<std::shared_ptr<IHardwareBus>(std::shared_ptr<DeviceManager>)>;

// The platform's HID bus for `manager`, or what the installed factory makes.
// Every connection pass makes a new one.
std::shared_ptr<IHardwareBus> make_platform_bus(std::shared_ptr<DeviceManager> manager);

// Replaces the platform's bus for every manager, for the connection passes
// that start from now on (tests hand in a simulated bus here). An empty
// factory restores the platform's own. Answers the factory it replaced.
PlatformBusFactory set_platform_bus_factory(PlatformBusFactory factory);

namespace detail {
// The platform's own bus: the Win32 HID bus on Windows; elsewhere a bus that
// finds no device.
std::shared_ptr<IHardwareBus> make_default_platform_bus(std::shared_ptr<DeviceManager> manager);
} // namespace detail

} // namespace tarnic
