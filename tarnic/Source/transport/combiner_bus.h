#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "async/executors.h"
#include "async/producer.h"
#include "device/hardware_bus.h"
#include "device/hardware_device.h"

namespace tarnic {

class CombinerDevice;
class IDeviceManager;

// Over a bus whose HID collections may be pieces of one device: a collection
// that covers all report kinds of its device passes through; the others are
// grouped by combine key into a combined device, listed and announced once
// its members cover every report kind, withdrawn when it stops doing so.
// Its handlers and listing run on the manager's queue, which alone touches
// the groups.
class CombinerBus : public IHardwareBus,
                    public Subscriber<IIHardwareBus::PlugUnplug>,
                    public std::enable_shared_from_this<CombinerBus> {
public:
    CombinerBus(const std::shared_ptr<IDeviceManager>& manager,
                std::shared_ptr<IHardwareBus> inner);
    ~CombinerBus() override;

    std::vector<std::shared_ptr<IHardwareDevice>> devices() override;
    std::vector<std::shared_ptr<IBluetoothBus>> bluetooth_buses() override;
    std::vector<std::shared_ptr<IHardwareBus>> secondary_buses() override;

    // The pass-through collections answer this bus as their owner.
    const std::shared_ptr<IHardwareBus>& inner_bus() const { return inner; }

    void onPlug(std::shared_ptr<IHardwareDevice> device) override;
    void onUnplug(std::shared_ptr<IHardwareDevice> device) override;
    void onPowerChange(bool on) override;

protected:
    void on_subscribe(IIHardwareBus::PlugUnplug* subscriber) override;

private:
    void follow_inner();
    void publish_plug(std::shared_ptr<IHardwareDevice> device);
    void publish_unplug(std::shared_ptr<IHardwareDevice> device);

    const std::shared_ptr<IHardwareBus> inner;
    const std::weak_ptr<IDeviceManager> manager;
    const executor manager_queue;
    // By path, which is the combine key.
    std::map<std::string, std::shared_ptr<CombinerDevice>> groups;
};

// The bus a layer of the stack wraps, or null for a bus that wraps none.
std::shared_ptr<IHardwareBus> wrapped_bus(const std::shared_ptr<IHardwareBus>& bus);

} // namespace tarnic
