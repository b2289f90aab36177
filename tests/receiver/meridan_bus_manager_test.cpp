#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../manager/manager_fixture.h"
#include "device/device.h"
#include "features/feature_0009_subdevices.h"
#include "receiver/meridan_bus.h"
#include "receiver/meridan_device.h"
#include "support/request_test_support.h"
#include "support/sim_receiver.h"

namespace tarnic::test {
namespace {

using Strings = std::vector<std::string>;

constexpr const char* kPath = "sim:receiver#1";
constexpr u32 kSixSlots = 0xB201;
constexpr u32 kFirstProduct = 0x4001;
constexpr u16 kFirmwareInfo = 0x0003;
constexpr u16 kSubdevices = 0x0009;

std::string slot_path(u32 slot) {
    return std::string(kPath) + ":" + std::to_string(slot);
}

// A receiver with paired devices plugged into the real manager over the
// platform-bus seam, with "Meridan" on.
class ReceiverManagerTest : public ManagerTest {
protected:
    void SetUp() override {
        MeridanBus::reassert_interval() = std::chrono::milliseconds(0);
        ManagerTest::SetUp();
        ASSERT_TRUE(manager->config_set(ConfigItem::Meridan, true));
        SimReceiver::Options options;
        options.path = kPath;
        options.product_id = kSixSlots;
        sim = SimReceiver::create(options);
    }
    void TearDown() override {
        ManagerTest::TearDown();
        MeridanBus::reassert_interval() = saved_interval;
    }

    // Pairs `count` connected devices in slots 0 on and plugs the receiver.
    void plug_with(u32 count) {
        for (u32 slot = 0; slot < count; ++slot)
            sim->pair(slot, kFirstProduct + slot);
        seam.bus->add_device(sim->hardware());
        start();
        ASSERT_TRUE(events->wait_for("arrival " + std::string(kPath) + ":", count));
    }

    std::shared_ptr<IDevice> device_at(const std::string& path) {
        for (auto& d : manager->devices())
            if (d->path() == path) return d;
        return nullptr;
    }
    std::shared_ptr<MeridanBus> bus() {
        return std::dynamic_pointer_cast<MeridanBus>(device_at(kPath));
    }
    std::size_t announce_requests() const {
        return sim->request_count(SimRegister(kSetShortRegister, 0x02, 0x02));
    }
    std::size_t register_zero_writes() const {
        return sim->request_count(SimRegister(kSetShortRegister, 0x00));
    }

    std::shared_ptr<SimReceiver> sim;
    const std::chrono::milliseconds saved_interval = MeridanBus::reassert_interval();
};

TEST_F(ReceiverManagerTest, SixConnectedSlotsArriveAsProtocolDevicesThatAnswerDiscovery) {
    plug_with(6);
    Strings expected{"arrival " + std::string(kPath)};
    for (u32 slot = 0; slot < 6; ++slot)
        expected.push_back("arrival " + slot_path(slot));
    EXPECT_EQ(events->of("arrival"), expected);
    auto receiver = bus();
    ASSERT_TRUE(receiver);
    EXPECT_TRUE(receiver->is_receiver());
    EXPECT_EQ(receiver->hardware_devices().size(), 6u);
    // Enumerated once: the counts agreed.
    EXPECT_EQ(announce_requests(), 1u);
    EXPECT_TRUE(events->of("error").empty());
    for (u32 slot = 0; slot < 6; ++slot) {
        auto paired = device_at(slot_path(slot));
        ASSERT_TRUE(paired);
        EXPECT_EQ(paired->hardware_type(), static_cast<u32>(HardwareType::Meridan));
        EXPECT_EQ(paired->device_index(), slot + 1);
        EXPECT_EQ(paired->product_id(), kFirstProduct + slot);
        EXPECT_TRUE(paired->feature_by_id(kFirmwareInfo)) << slot;
        EXPECT_EQ(paired->receiver().get(), static_cast<IReceiver*>(receiver.get()));
        // Answered on the manager's worker, through the receiver's handle.
        EXPECT_EQ(paired->handle(), sim->hardware()->owner_handle());
    }
    // The receiver face lists the manager's devices on the bus.
    EXPECT_EQ(paths_of(static_cast<IIReceiver&>(*receiver).devices()).size(), 6u);
}

TEST_F(ReceiverManagerTest, LinkChangesUnpairingAndALateAnnouncement) {
    sim->pair(0, kFirstProduct);
    sim->pair(1, kFirstProduct + 1, true, /*late=*/true);
    seam.bus->add_device(sim->hardware());
    start();
    // The late device arrives too, by the list or by its own plug.
    ASSERT_TRUE(events->wait_for("arrival " + std::string(kPath) + ":", 2));
    auto receiver = bus();
    ASSERT_TRUE(receiver);

    sim->disconnect(0);
    ASSERT_TRUE(wait_until([&] { return !receiver->paired_device(0)->is_connected(); }));
    EXPECT_FALSE(receiver->paired_device(0)->is_present());
    sim->connect(0);
    ASSERT_TRUE(wait_until([&] { return receiver->paired_device(0)->is_connected(); }));
    EXPECT_TRUE(events->of("removal").empty());

    sim->unpair(1);
    ASSERT_TRUE(events->wait_for("removal", 1));
    EXPECT_EQ(events->of("removal"), (Strings{"removal " + slot_path(1)}));
    EXPECT_FALSE(receiver->paired_device(1));
    EXPECT_FALSE(device_at(slot_path(1)));

    // A new device in the freed slot is plugged at once.
    sim->pair(1, kFirstProduct + 7);
    sim->announce(1);
    ASSERT_TRUE(events->wait_for("arrival " + slot_path(1), 2));
    EXPECT_EQ(device_at(slot_path(1))->product_id(), kFirstProduct + 7);
}

TEST_F(ReceiverManagerTest, ReactivationEnumeratesOnceAndKeepsTheDevices) {
    plug_with(2);
    auto receiver = bus();
    ASSERT_TRUE(receiver);
    auto first = receiver->paired_device(0);
    ASSERT_TRUE(manager->set_active(false));
    ASSERT_TRUE(manager->set_active(true));
    ASSERT_TRUE(wait_until([&] { return announce_requests() == 2; }));
    ASSERT_TRUE(wait_until([&] { return receiver->paired_device(0) == first; }));
    EXPECT_TRUE(receiver->paired_device(1));
    EXPECT_TRUE(events->of("removal").empty());
    EXPECT_EQ(events->of("arrival").size(), 3u);
}

TEST_F(ReceiverManagerTest, AFailedReenumerationLosesNothing) {
    plug_with(2);
    auto receiver = bus();
    ASSERT_TRUE(receiver);
    const auto before = receiver->hardware_devices();
    const auto reads = sim->request_count(SimRegister(kGetShortRegister, 0x02));
    sim->error_reply(SimRegister(kGetShortRegister, 0x02), Kxp10Error::InvalidValue, 1, 0);
    ASSERT_TRUE(manager->set_active(false));
    ASSERT_TRUE(manager->set_active(true));
    ASSERT_TRUE(wait_until([&] {
        return sim->request_count(SimRegister(kGetShortRegister, 0x02)) > reads &&
               receiver->hardware_devices() == before;
    }));
    manager->devices();
    EXPECT_EQ(receiver->hardware_devices(), before);
    EXPECT_TRUE(events->of("removal").empty());
    EXPECT_TRUE(device_at(slot_path(0)));
    EXPECT_TRUE(device_at(slot_path(1)));
}

TEST_F(ReceiverManagerTest, CountMismatchesAreReportedAndTheEnumerationSucceeds) {
    sim->report_connected_count(3);
    plug_with(2);
    ASSERT_TRUE(events->wait_for("error MeridanBus", 3));
    EXPECT_EQ(events->of("error").front(),
              "error MeridanBus 65 Meridan device arrival unique count mismatch");
    EXPECT_EQ(announce_requests(), 3u);
    EXPECT_EQ(bus()->hardware_devices().size(), 2u);
}

TEST_F(ReceiverManagerTest, TheSpBitIsSetOnceThroughTheReceiverAndClearedAtShutdown) {
    plug_with(2);
    auto receiver = bus();
    auto a = std::dynamic_pointer_cast<Device>(device_at(slot_path(0)));
    auto b = std::dynamic_pointer_cast<Device>(device_at(slot_path(1)));
    ASSERT_TRUE(a && b);
    const auto writes_before = register_zero_writes();
    ASSERT_TRUE(a->set_configured(a->feature_by_id(kFirmwareInfo)));
    EXPECT_TRUE(a->is_configured());
    EXPECT_EQ((*sim->short_value(0x00))[1] & MeridanBus::kSpBit, MeridanBus::kSpBit);
    ASSERT_TRUE(b->set_configured(b->feature_by_id(kFirmwareInfo)));
    EXPECT_EQ(register_zero_writes(), writes_before + 1);

    EXPECT_EQ(failure_of(receiver->shutdown_async()), ErrorCode::Success);
    EXPECT_EQ((*sim->short_value(0x00))[1] & MeridanBus::kSpBit, 0);
    // Shutting down, the receiver keeps the bit clear whoever asks.
    EXPECT_EQ(failure_of(std::dynamic_pointer_cast<MeridanDevice>(receiver->paired_device(0))
                             ->set_receiver_sp_bit_async()),
              ErrorCode::Success);
    EXPECT_EQ((*sim->short_value(0x00))[1] & MeridanBus::kSpBit, 0);
}

TEST_F(ReceiverManagerTest, AFailedSpBitWriteIsNeverSuccessForTheNextCaller) {
    plug_with(1);
    auto receiver = bus();
    sim->error_reply(SimRegister(kSetShortRegister, 0x00), Kxp10Error::InvalidValue);
    EXPECT_NE(failure_of(receiver->set_sp_bit_async()), ErrorCode::Success);
    EXPECT_EQ(failure_of(receiver->set_sp_bit_async()), ErrorCode::Success);
    EXPECT_EQ((*sim->short_value(0x00))[1] & MeridanBus::kSpBit, MeridanBus::kSpBit);
}

TEST_F(ReceiverManagerTest, AReceiverThatDropsItsBitsCannotStartAStorm) {
    MeridanBus::reassert_interval() = std::chrono::hours(1);
    sim->forget_register_zero(true);
    plug_with(1);
    // The enable writes (the bus's subscription and its enumeration each
    // enable), then one re-assert after the first echo; later echoes are not
    // answered again within the interval.
    ASSERT_TRUE(wait_until([&] { return register_zero_writes() >= 2; }));
    std::size_t seen = 0;
    do {
        seen = register_zero_writes();
        ASSERT_TRUE(sim->hardware()->settle());
        manager->devices();
    } while (register_zero_writes() != seen);
    EXPECT_LE(seen, 3u);
}

TEST_F(ReceiverManagerTest, UnplugRemovesAccessoriesThenPairedDevicesThenTheReceiver) {
    sim->pair(0, kFirstProduct);
    SimFeature f{kSubdevices, 0, 0, {}};
    f.functions[0] = [](const SimCall&) { return SimAnswer::payload({0, 0}); };
    f.functions[2] = [](const SimCall&) { return SimAnswer::payload(); };
    const u8 index = sim->paired_firmware(0).add_feature(std::move(f));
    seam.bus->add_device(sim->hardware());
    start();
    ASSERT_TRUE(events->wait_for("arrival " + slot_path(0), 1));
    auto paired = device_at(slot_path(0));
    auto feature =
        std::dynamic_pointer_cast<IFeature0009Subdevices>(paired->feature_by_id(kSubdevices));
    ASSERT_TRUE(feature);
    ASSERT_EQ(failure_of(feature->AttachAccessoryBus()), ErrorCode::Success);
    sim->raise_paired_event(0, index, 0, {3, 0x80, 7});
    sim->raise_paired_event(0, index, 0, {4, 0x80, 7});
    const std::string accessory = slot_path(0) + ":3";
    ASSERT_TRUE(events->wait_for("arrival " + slot_path(0) + ":", 2));
    sim->raise_paired_event(0, index, 0, {4, 0x00, 7});
    ASSERT_TRUE(events->wait_for("removal", 1));
    EXPECT_EQ(events->of("removal"), (Strings{"removal " + slot_path(0) + ":4"}));

    feature.reset();
    paired.reset();
    seam.bus->unplug(kPath);
    ASSERT_TRUE(events->wait_for("removal", 4));
    EXPECT_EQ(events->of("removal"),
              (Strings{"removal " + slot_path(0) + ":4", "removal " + accessory,
                       "removal " + slot_path(0), "removal " + std::string(kPath)}));
}

} // namespace
} // namespace tarnic::test
