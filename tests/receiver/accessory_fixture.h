#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/executors.h"
#include "async/producer.h"
#include "device/device.h"
#include "device/hardware_bus.h"
#include "device/hardware_device.h"
#include "receiver/accessory_bus.h"
#include "receiver/accessory_device.h"
#include "support/job_probe.h"
#include "support/sim_hardware_device.h"
#include "support/test_device_manager.h"

namespace tarnic::test {

// Everything an accessory bus and its accessories publish, as text, in the
// order it was delivered (on the publishing thread): "plug <path>",
// "unplug <path>", "connect <path>", "disconnect <path>", "fast", "read",
// "write", "traffic" (each with the report's bytes in hex) and "reenumerate".
class AccessoryEvents : public Subscriber<IIHardwareBus::PlugUnplug>,
                        public Subscriber<IIHardwareDevice::Connect>,
                        public Subscriber<IIHardwareDevice::FastDisconnect>,
                        public Subscriber<IIHardwareDevice::Read>,
                        public Subscriber<IIHardwareDevice::Write>,
                        public Subscriber<IIAccessoryBus::Reenumerate> {
public:
    void watch_bus(const std::shared_ptr<AccessoryBus>& bus) {
        Subscriber<IIHardwareBus::PlugUnplug>::subscribe(
            std::shared_ptr<Producer<IIHardwareBus::PlugUnplug>>(bus), immediate_executor());
        Subscriber<IIAccessoryBus::Reenumerate>::subscribe(
            std::shared_ptr<Producer<IIAccessoryBus::Reenumerate>>(bus), immediate_executor());
    }
    void watch(const std::shared_ptr<IHardwareDevice>& device) {
        Subscriber<IIHardwareDevice::Connect>::subscribe(
            std::shared_ptr<Producer<IIHardwareDevice::Connect>>(device), immediate_executor());
        Subscriber<IIHardwareDevice::FastDisconnect>::subscribe(
            std::shared_ptr<Producer<IIHardwareDevice::FastDisconnect>>(device),
            immediate_executor());
        Subscriber<IIHardwareDevice::Read>::subscribe(
            std::shared_ptr<Producer<IIHardwareDevice::Read>>(device), immediate_executor());
        Subscriber<IIHardwareDevice::Write>::subscribe(
            std::shared_ptr<Producer<IIHardwareDevice::Write>>(device), immediate_executor());
    }

    void onPlug(std::shared_ptr<IHardwareDevice> d) override { add("plug " + d->path()); }
    void onUnplug(std::shared_ptr<IHardwareDevice> d) override { add("unplug " + d->path()); }
    void onConnect(std::shared_ptr<IHardwareDevice> d) override { add("connect " + d->path()); }
    void onDisconnect(std::shared_ptr<IHardwareDevice> d) override {
        add("disconnect " + d->path());
    }
    void onFastDisconnect() override { add("fast"); }
    void onRead(std::vector<Byte> r, u32 /*system_error*/, u32 /*length*/) override {
        add("read " + hex(r));
    }
    void onWrite(std::vector<Byte> r, ErrorCode /*code*/, u32 /*system_error*/) override {
        add("write " + hex(r));
    }
    void onTrafficRead(std::vector<Byte> r, ErrorCode /*code*/, u32 /*system_error*/) override {
        add("traffic " + hex(r));
    }
    void onReenumerate() override { add("reenumerate"); }

    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        out.swap(seen);
        return out;
    }

    static std::string hex(const std::vector<Byte>& bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (Byte b : bytes) {
            text += digits[b >> 4];
            text += digits[b & 0xF];
        }
        return text;
    }

private:
    void add(std::string event) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(event));
    }

    std::mutex mutex;
    std::vector<std::string> seen;
};

// A parent protocol device over a simulated device, its accessory bus made by
// the device itself, and a recorder of the bus's events.
class AccessoryBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager = TestDeviceManager::create(10);
        SimHardwareDevice::Options options;
        options.path = "sim:parent";
        options.product_id = 0xB012;
        sim = SimHardwareDevice::create(options);
        parent = manager->make_device(sim);
        ASSERT_TRUE(parent);
        bus = parent->become_accessory_bus();
        ASSERT_TRUE(bus);
        events->watch_bus(bus);
    }

    void TearDown() override {
        bus.reset();
        if (parent) manager->remove_device(parent);
        std::weak_ptr<Device> weak = parent;
        parent.reset();
        EXPECT_TRUE(eventually([&] { return weak.expired(); }));
        sim.reset();
        manager.reset();
    }

    // Reported present by the parent, as its subdevices feature does.
    std::shared_ptr<AccessoryDevice> attach(u32 id, bool connected = true, u32 tag = 0) {
        bus->on_accessory_change(id, true, connected, parent->product_id(),
                                 "Accessory #" + std::to_string(id), tag);
        auto accessory = bus->find_accessory(id);
        if (accessory) events->watch(accessory);
        return accessory;
    }

    std::shared_ptr<TestDeviceManager> manager;
    std::shared_ptr<SimHardwareDevice> sim;
    std::shared_ptr<Device> parent;
    std::shared_ptr<AccessoryBus> bus;
    std::shared_ptr<AccessoryEvents> events = std::make_shared<AccessoryEvents>();
};

} // namespace tarnic::test
