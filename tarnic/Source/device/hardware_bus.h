#pragma once

#include <memory>
#include <string>
#include <vector>

#include "async/executors.h"
#include "async/future.h"
#include "async/producer.h"
#include "async/types.h"

namespace tarnic {

class IBluetoothBus;
class IHardwareBus;
class IHardwareDevice;

// A source of hardware devices of one transport. Slot order matters: it is the
// order of the table of virtual operations.
class IIHardwareBus {
public:
    class PlugUnplug {
    public:
        virtual void onPlug(std::shared_ptr<IHardwareDevice> /*device*/) {}
        // The argument answers the same path as the device that was plugged.
        virtual void onUnplug(std::shared_ptr<IHardwareDevice> /*device*/) {}
        // False: the system resumed from sleep.
        virtual void onPowerChange(bool /*on*/) {}
        virtual ~PlugUnplug() = default;
    };

    // 0
    virtual ~IIHardwareBus() = default;
    // 1: the devices present now; read once enumerate_async has completed.
    virtual std::vector<std::shared_ptr<IHardwareDevice>> devices() = 0;
    // 2: meaning unassigned; answers 0.
    virtual u32 reserved_2() = 0;
    // 3: completes when the bus knows its devices.
    virtual future<void> enumerate_async() = 0;
    // 4, 5: the future of the manager's adding of this bus as a child bus.
    virtual shared_future<void> enumerated() = 0;
    virtual void set_added_future(shared_future<void> added) = 0;
    // 6: a non-empty answer makes the manager put a pairing bus on top.
    virtual std::vector<std::shared_ptr<IBluetoothBus>> bluetooth_buses() = 0;
    // 7: the folder for the bus's files, ending in a path separator.
    virtual void set_persist(std::string folder) = 0;
    // 8: true makes the manager put a combining bus on top.
    virtual bool needs_combining() = 0;
    // 9: further buses the manager adds beside this one.
    virtual std::vector<std::shared_ptr<IHardwareBus>> secondary_buses() = 0;
    // 10
    virtual void verify_pairings() = 0;
};

// Base of every bus: the PlugUnplug producer and the executor. Subscribing
// starts a bus: a bus overrides the producer's on_subscribe hook for that.
class IHardwareBus : public IIHardwareBus,
                     public virtual IJobQueueAccess,
                     public Producer<IIHardwareBus::PlugUnplug> {
public:
    IHardwareBus() = default;
    ~IHardwareBus() override = default;

    u32 reserved_2() override;
    future<void> enumerate_async() override;
    shared_future<void> enumerated() override;
    void set_added_future(shared_future<void> added) override;
    std::vector<std::shared_ptr<IBluetoothBus>> bluetooth_buses() override;
    void set_persist(std::string folder) override;
    bool needs_combining() override;
    std::vector<std::shared_ptr<IHardwareBus>> secondary_buses() override;
    void verify_pairings() override;
};

// A bus that also receives the device-change notifications of the platform
// bus's window.
class IHardwareSecondaryBus : public IHardwareBus {
public:
    // 11: `record` is the broadcast record the system delivered with
    // `event_code`. The default ignores both.
    virtual void on_device_change(u32 event_code, const void* record);
};

} // namespace tarnic
