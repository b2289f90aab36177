#include "support/sim_device_manager.h"

#include <utility>

namespace tarnic::test {

SimChildBus::SimChildBus(std::shared_ptr<IDeviceManager> manager,
                         std::shared_ptr<IHardwareDevice> hardware,
                         std::shared_ptr<Configuration> configuration)
    : Device(std::move(manager), std::move(hardware), std::move(configuration)) {}

std::weak_ptr<IHardwareBus> SimChildBus::self_bus() {
    return std::shared_ptr<IHardwareBus>(shared_from_this(), static_cast<IHardwareBus*>(this));
}

std::shared_ptr<SimDeviceManager> SimDeviceManager::create() {
    return std::make_shared<SimDeviceManager>();
}

void SimDeviceManager::script_child_bus(const std::string& path, ChildScript script) {
    std::lock_guard<std::mutex> lock(mutex);
    scripts[path] = std::move(script);
}

std::shared_ptr<SimChildBus> SimDeviceManager::child_bus(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = made.find(path);
    return found == made.end() ? nullptr : found->second.lock();
}

std::shared_ptr<IDevice> SimDeviceManager::make_device(std::shared_ptr<IHardwareDevice> hardware,
                                                       u32 skip_receiver_check, u32 product_id) {
    const std::string path = hardware->path();
    ChildScript script;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = scripts.find(path);
        if (found == scripts.end())
            return DeviceManager::make_device(std::move(hardware), skip_receiver_check, product_id);
        script = found->second;
    }
    auto self = std::static_pointer_cast<DeviceManager>(shared_from_this());
    auto bus = std::make_shared<SimChildBus>(self, std::move(hardware), current_configuration());
    bus->init(self);
    for (auto& child : script.children)
        bus->add_device(child);
    if (script.failing_enumerations != 0)
        bus->fail_enumerations(script.failing_enumerations, script.failure);
    bus->hold_enumerations(script.hold_enumerations);
    std::lock_guard<std::mutex> lock(mutex);
    made[path] = bus;
    return bus;
}

} // namespace tarnic::test
