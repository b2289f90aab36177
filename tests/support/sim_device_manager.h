#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device.h"
#include "manager/device_manager.h"
#include "support/sim_bus.h"
#include "support/sim_hardware_device.h"

namespace tarnic::test {

// A protocol device that is also a bus of devices behind it, the way a
// receiver is: what the manager's make_device returns for a device that
// opens a child bus.
class SimChildBus : public Device, public SimBusFace {
public:
    SimChildBus(std::shared_ptr<IDeviceManager> manager, std::shared_ptr<IHardwareDevice> hardware,
                std::shared_ptr<Configuration> configuration);

protected:
    std::weak_ptr<IHardwareBus> self_bus() override;
};

// The real device manager, whose make_device makes a child bus for the paths
// a test scripted, and a plain device for every other one.
class SimDeviceManager : public DeviceManager {
public:
    struct ChildScript {
        // Listed by the child bus from its start.
        std::vector<SimHardwareDevice::Options> children;
        // Its first enumerations that fail (SimBusFace::kAlways: every one).
        u32 failing_enumerations = 0;
        ErrorCode failure = ErrorCode::Failure;
        // Its enumerations wait until the test releases them.
        bool hold_enumerations = false;
    };

    static std::shared_ptr<SimDeviceManager> create();

    // The device made for `path` from now on is a child bus.
    void script_child_bus(const std::string& path, ChildScript script);
    // The child bus made last for `path`, if any.
    std::shared_ptr<SimChildBus> child_bus(const std::string& path) const;

    std::shared_ptr<IDevice> make_device(std::shared_ptr<IHardwareDevice> hardware,
                                         u32 skip_receiver_check, u32 product_id) override;

private:
    mutable std::mutex mutex;
    std::map<std::string, ChildScript> scripts;
    std::map<std::string, std::weak_ptr<SimChildBus>> made;
};

} // namespace tarnic::test
