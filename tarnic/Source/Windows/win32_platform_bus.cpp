#include <utility>

#include "Windows/win32_bus.h"
#include "manager/device_manager.h"
#include "manager/platform_bus.h"

namespace tarnic {

std::shared_ptr<IHardwareBus>
detail::make_default_platform_bus(std::shared_ptr<DeviceManager> manager) {
    return Win32Bus::create(std::move(manager));
}

} // namespace tarnic
