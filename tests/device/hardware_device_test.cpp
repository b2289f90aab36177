#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "async/executors.h"
#include "async/producer.h"
#include "device/hardware_bus.h"
#include "device/hardware_device.h"
#include "receiver/accessory_bus.h"

namespace tarnic {
namespace {

// Supplies only what a transport must supply.
class BareDevice : public IHardwareDevice, public std::enable_shared_from_this<BareDevice> {
public:
    explicit BareDevice(std::string p) : device_path(std::move(p)) {}

    bool is_connected() override { return true; }
    bool open() override { return true; }
    void close() override {}
    future<void> write(std::vector<Byte>, bool) override { return make_ready_future(); }
    std::weak_ptr<IHardwareBus> owner() override { return {}; }
    std::string path() override { return device_path; }
    u32 product_id() override { return 0xB012; }
    std::string name() override { return "bare"; }
    future<std::string> name_async() override { return make_ready_future(name()); }
    HardwareType hardware_type() override { return HardwareType::USB; }
    u32 device_index() override { return 0; }

private:
    std::string device_path;
};

// Supplies only the device list; counts how often subscribing started it.
class BareBus : public IHardwareBus {
public:
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override { return {}; }
    std::atomic<int> starts{0};

protected:
    void on_subscribe(IIHardwareBus::PlugUnplug*) override { ++starts; }
};

TEST(HardwareDevice, DefaultsOfADeviceThatSuppliesOnlyThePureOperations) {
    auto device = std::make_shared<BareDevice>("\\\\?\\hid#vid_7f3d&pid_b012#1");
    IIHardwareDevice& d = *device;
    EXPECT_EQ(d.reserved_2(1, 2, 3), 0u);
    std::vector<std::string> paths{"kept"};
    d.paths(paths);
    EXPECT_EQ(paths, (std::vector<std::string>{"kept", device->path()}));
    EXPECT_EQ(d.activity(), 0u);
    d.reserved_15();
    d.reserved_18(7);
    EXPECT_EQ(d.response_timeout_ms(), 3000u);
    EXPECT_EQ(d.reserved_17(), 0u);
    EXPECT_EQ(d.owner_handle(), nullptr);
    EXPECT_TRUE(d.is_present());
    EXPECT_EQ(d.combine_key(), device->path());
    EXPECT_EQ(d.report_kind(), 2u);
    EXPECT_EQ(d.report_kinds(), 2u);
    EXPECT_EQ(d.report_length(), 20u);
    EXPECT_EQ(d.protocol_kind(), ProtocolKind::Kxp20);
}

struct Listener : Subscriber<IIHardwareDevice::Read>,
                  Subscriber<IIHardwareDevice::Connect>,
                  Subscriber<IIHardwareDevice::Write>,
                  Subscriber<IIHardwareDevice::FastDisconnect> {
    void onRead(std::vector<Byte> report, u32 system_error, u32 length) override {
        reads.push_back(report);
        last_error = system_error;
        last_length = length;
    }
    void onFastDisconnect() override { ++fast_disconnects; }

    std::vector<std::vector<Byte>> reads;
    u32 last_error = 0;
    u32 last_length = 0;
    int fast_disconnects = 0;
};

// Each event class has its own producer; handlers a subscriber does not
// override are harmless.
TEST(HardwareDevice, EventsReachTheSubscribersOfTheirOwnClassOnly) {
    auto device = std::make_shared<BareDevice>("p");
    Listener listener;
    listener.Subscriber<IIHardwareDevice::Read>::subscribe(device, immediate_executor());
    listener.Subscriber<IIHardwareDevice::Connect>::subscribe(device, immediate_executor());
    listener.Subscriber<IIHardwareDevice::Write>::subscribe(device, immediate_executor());
    listener.Subscriber<IIHardwareDevice::FastDisconnect>::subscribe(device, immediate_executor());
    EXPECT_EQ(device->Producer<IIHardwareDevice::Read>::subscriber_count(), 1u);

    const std::vector<Byte> report{0x10, 0xFF, 0x00, 0x1A, 1, 2, 3};
    device->Producer<IIHardwareDevice::Read>::notify(
        [&](IIHardwareDevice::Read* r) { r->onRead(report, 0, 20); }, "BareDevice::Read::onRead");
    device->Producer<IIHardwareDevice::Connect>::notify(
        [](IIHardwareDevice::Connect* c) {
            c->onAccessDenied();
            c->onAccessRestored();
            c->onConnect(nullptr);
        },
        "BareDevice::Connect::onAccessDenied");
    device->Producer<IIHardwareDevice::Write>::notify(
        [&](IIHardwareDevice::Write* w) { w->onWrite(report, ErrorCode::Success, 0); },
        "BareDevice::Write::onWrite");
    device->Producer<IIHardwareDevice::FastDisconnect>::notify(
        [](IIHardwareDevice::FastDisconnect* f) { f->onFastDisconnect(); },
        "BareDevice::FastDisconnect::onFastDisconnect");

    ASSERT_EQ(listener.reads.size(), 1u);
    EXPECT_EQ(listener.reads[0], report);
    EXPECT_EQ(listener.last_length, 20u);
    EXPECT_EQ(listener.fast_disconnects, 1);
}

TEST(HardwareBus, DefaultsOfABusThatSuppliesOnlyItsDevices) {
    auto bus = std::make_shared<BareBus>();
    IIHardwareBus& b = *bus;
    EXPECT_EQ(b.reserved_2(), 0u);
    auto enumerated = b.enumerate_async();
    ASSERT_TRUE(enumerated.state() && enumerated.state()->is_ready());
    enumerated.get();
    EXPECT_FALSE(b.enumerated().valid());
    b.set_added_future(shared_future<void>());
    b.set_persist("folder/");
    b.verify_pairings();
    EXPECT_TRUE(b.bluetooth_buses().empty());
    EXPECT_TRUE(b.secondary_buses().empty());
    EXPECT_FALSE(b.needs_combining());
    EXPECT_FALSE(b.enumerated().valid());
}

struct PlugListener : Subscriber<IIHardwareBus::PlugUnplug> {
    void onPlug(std::shared_ptr<IHardwareDevice> device) override { plugged.push_back(device); }
    std::vector<std::shared_ptr<IHardwareDevice>> plugged;
};

TEST(HardwareBus, SubscribingTwiceStartsTheBusOnceAndDeliversOnce) {
    auto bus = std::make_shared<BareBus>();
    PlugListener listener;
    listener.subscribe(bus, immediate_executor());
    bus->Producer<IIHardwareBus::PlugUnplug>::subscribe(&listener, immediate_executor());
    EXPECT_EQ(bus->starts.load(), 1);

    auto device = std::make_shared<BareDevice>("p");
    bus->notify([&](IIHardwareBus::PlugUnplug* p) { p->onPlug(device); },
                "BareBus::PlugUnplug::onPlug");
    bus->notify([](IIHardwareBus::PlugUnplug* p) { p->onPowerChange(false); },
                "BareBus::PlugUnplug::onPowerChange");
    ASSERT_EQ(listener.plugged.size(), 1u);
    EXPECT_EQ(listener.plugged[0], device);
}

TEST(AccessoryBus, CreateWithoutManagerOrParentGivesAnEmptyBus) {
    auto bus = AccessoryBus::create(nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    set_last_error(ErrorCode::Failure);
    EXPECT_TRUE(bus->hardware_devices().empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    EXPECT_EQ(static_cast<IIReceiver&>(*bus).device(), nullptr);
}

} // namespace
} // namespace tarnic
