#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../manager/manager_fixture.h"
#include "async/executors.h"
#include "device/device.h"
#include "receiver/meridan_bus.h"
#include "receiver/meridan_device.h"
#include "support/request_test_support.h"
#include "support/sim_receiver.h"

namespace tarnic::test {
namespace {
namespace reenumeration {

using Bytes = std::vector<Byte>;

constexpr const char* kReceiverPath = "sim:receiver#7";
constexpr u32 kReceiverProduct = 0xB201;
constexpr u32 kProduct = 0x4011;
constexpr u16 kFirmwareInfoFeature = 0x0003;

// What one paired device publishes of its slot's traffic, counted per kind
// ("read", "write", "traffic") and feature index (report byte 2).
class SlotTraffic : public Subscriber<IIHardwareDevice::Read>,
                    public Subscriber<IIHardwareDevice::Write> {
public:
    void listen(const std::shared_ptr<MeridanDevice>& device) {
        Subscriber<IIHardwareDevice::Read>::subscribe(device, immediate_executor());
        Subscriber<IIHardwareDevice::Write>::subscribe(device, immediate_executor());
    }
    void onRead(Bytes report, u32, u32) override { add("read", report); }
    void onWrite(Bytes report, ErrorCode, u32) override { add("write", report); }
    void onTrafficRead(Bytes report, ErrorCode, u32) override { add("traffic", report); }

    std::size_t count(const std::string& kind, Byte feature_index) {
        std::lock_guard lock(mutex);
        return seen[kind + "@" + std::to_string(feature_index)];
    }
    std::size_t total() {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (auto& [key, count] : seen)
            n += count;
        return n;
    }

private:
    void add(const std::string& kind, const Bytes& report) {
        if (report.size() < 3) return;
        std::lock_guard lock(mutex);
        ++seen[kind + "@" + std::to_string(report[2])];
    }

    std::mutex mutex;
    std::map<std::string, std::size_t> seen;
};

class ReenumerationTrafficTest : public ManagerTest {
protected:
    void SetUp() override {
        MeridanBus::reassert_interval() = std::chrono::milliseconds(0);
        ManagerTest::SetUp();
        ASSERT_TRUE(manager->config_set(ConfigItem::Meridan, true));
        SimReceiver::Options options;
        options.path = kReceiverPath;
        options.product_id = kReceiverProduct;
        sim = SimReceiver::create(options);
    }
    void TearDown() override {
        ManagerTest::TearDown();
        MeridanBus::reassert_interval() = saved_interval;
    }

    std::shared_ptr<IDevice> device_at(const std::string& path) {
        for (auto& d : manager->devices())
            if (d->path() == path) return d;
        return nullptr;
    }
    static Bytes look_up_command() {
        return {0x10,
                0xFF,
                0x00,
                0x0A,
                static_cast<Byte>(kFirmwareInfoFeature >> 8),
                static_cast<Byte>(kFirmwareInfoFeature & 0xFF),
                0x00};
    }
    // The root feature's lookup of the firmware information feature, through
    // the manager's device; the feature's index, or 0 when it failed.
    static Byte look_up(IDevice& device) {
        try {
            const Bytes reply = device.send_request_async(look_up_command(), 0, {}, {}, 0, 0).get();
            return reply.size() > 4 ? reply[4] : 0;
        } catch (const std::exception&) {
            return 0;
        }
    }

    // The reports written to the receiver for the device with this index.
    std::size_t written_to(Byte index) const {
        std::size_t n = 0;
        for (const SimWrite& w : sim->hardware()->writes())
            n += w.report.size() > 1 && w.report[1] == index ? 1u : 0u;
        return n;
    }
    // The next fake-arrival write is taken and announced, but its
    // acknowledgement waits for release_held.
    void hold_fake_arrival() {
        sim->hardware()->add_rule(
            SimRule::hold().on(kSetShortRegister).when([](const std::vector<Byte>& r) {
                return SimRegister(kSetShortRegister, 0x02, 0x02).selects(r);
            }));
    }

    // The receiver announces its devices again but keeps back its
    // acknowledgement: the re-enumeration has not decided yet, and does not
    // give up waiting before the test lets it go on. True once slot 0 holds
    // the object that the announcement made.
    bool reactivate_undecided(MeridanBus& receiver, const std::shared_ptr<MeridanDevice>& held) {
        receiver.set_response_timeout(120000);
        hold_fake_arrival();
        if (!manager->set_active(false) || !manager->set_active(true)) return false;
        return wait_until([&] {
            auto now = receiver.paired_device(0);
            return sim->hardware()->held_count() != 0 && now && now != held;
        });
    }

    std::shared_ptr<SimReceiver> sim;
    const std::chrono::milliseconds saved_interval = MeridanBus::reassert_interval();
};

TEST_F(ReenumerationTrafficTest, TheManagersDeviceKeepsItsSlotsTrafficWhileTheReceiverReannounces) {
    sim->pair(0, kProduct);
    sim->pair(1, kProduct + 1);
    seam.bus->add_device(sim->hardware());
    start();
    const std::string slot_path = std::string(kReceiverPath) + ":0";
    ASSERT_TRUE(events->wait_for("arrival " + std::string(kReceiverPath) + ":", 2));
    auto receiver = std::dynamic_pointer_cast<MeridanBus>(device_at(kReceiverPath));
    ASSERT_TRUE(receiver);
    auto held = receiver->paired_device(0);
    auto paired = device_at(slot_path);
    ASSERT_TRUE(held && paired);
    const Byte index = look_up(*paired);
    ASSERT_NE(index, 0);
    auto kept = std::make_shared<SlotTraffic>();
    kept->listen(held);

    ASSERT_TRUE(reactivate_undecided(*receiver, held));
    auto announced = std::make_shared<SlotTraffic>();
    announced->listen(receiver->paired_device(0));

    // A request meanwhile is answered, and an event of the device reaches
    // the device the manager holds, write, answer and event alike.
    EXPECT_EQ(look_up(*paired), index);
    sim->raise_paired_event(0, index, 0, {0x01});
    ASSERT_TRUE(sim->hardware()->settle());
    EXPECT_TRUE(wait_until([&] {
        return kept->count("write", 0) != 0 && kept->count("read", 0) != 0 &&
               kept->count("traffic", 0) != 0 && kept->count("read", index) != 0;
    })) << kept->total();
    EXPECT_EQ(announced->total(), 0u);

    sim->hardware()->release_held();
    ASSERT_TRUE(wait_until([&] { return receiver->paired_device(0) == held; }));
    EXPECT_EQ(look_up(*paired), index);
    EXPECT_TRUE(events->of("removal").empty());
}

TEST_F(ReenumerationTrafficTest, AnotherProductAnnouncedInTheSlotGetsItsTraffic) {
    sim->pair(0, kProduct);
    seam.bus->add_device(sim->hardware());
    start();
    ASSERT_TRUE(events->wait_for("arrival " + std::string(kReceiverPath) + ":", 1));
    auto receiver = std::dynamic_pointer_cast<MeridanBus>(device_at(kReceiverPath));
    ASSERT_TRUE(receiver);
    auto held = receiver->paired_device(0);
    ASSERT_TRUE(held);
    auto kept = std::make_shared<SlotTraffic>();
    kept->listen(held);

    // Paired again while the manager was inactive: the slot's device is
    // another product now, and the manager's device is not kept.
    sim->pair(0, kProduct + 7);
    constexpr u8 index = 1;
    ASSERT_TRUE(reactivate_undecided(*receiver, held));
    auto now = receiver->paired_device(0);
    ASSERT_EQ(now->product_id(), kProduct + 7);
    auto announced = std::make_shared<SlotTraffic>();
    announced->listen(now);
    sim->raise_paired_event(0, index, 0, {0x01});
    ASSERT_TRUE(sim->hardware()->settle());
    EXPECT_TRUE(wait_until([&] { return announced->count("read", index) != 0; }));
    EXPECT_EQ(kept->count("read", index), 0u);

    sim->hardware()->release_held();
    ASSERT_TRUE(events->wait_for("removal", 1));
    ASSERT_TRUE(events->wait_for("arrival " + std::string(kReceiverPath) + ":0", 2));
    EXPECT_EQ(device_at(std::string(kReceiverPath) + ":0")->product_id(), kProduct + 7);
}

TEST_F(ReenumerationTrafficTest, TheManagersDeviceOfASlotPairedAgainWritesNothingToTheNewProduct) {
    sim->pair(0, kProduct);
    seam.bus->add_device(sim->hardware());
    start();
    const std::string slot_path = std::string(kReceiverPath) + ":0";
    ASSERT_TRUE(events->wait_for("arrival " + slot_path, 1));
    auto receiver = std::dynamic_pointer_cast<MeridanBus>(device_at(kReceiverPath));
    ASSERT_TRUE(receiver);
    auto held = receiver->paired_device(0);
    auto paired = device_at(slot_path);
    ASSERT_TRUE(held && paired);
    ASSERT_NE(look_up(*paired), 0);

    // Paired again with another product while the manager was inactive. As
    // soon as the re-enumeration hears of it, the manager's device is not
    // the slot's any more: its request fails at once and nothing of it is
    // written with the slot's index, before and after the decision.
    sim->pair(0, kProduct + 7);
    ASSERT_TRUE(reactivate_undecided(*receiver, held));
    ASSERT_EQ(receiver->paired_device(0)->product_id(), kProduct + 7);
    constexpr Byte index = 1;
    const std::size_t before = written_to(index);
    EXPECT_EQ(failure_of(paired->send_request_async(look_up_command(), 0, {}, {}, 0, 0)),
              ErrorCode::NotConnected);
    EXPECT_EQ(written_to(index), before);

    sim->hardware()->release_held();
    ASSERT_TRUE(events->wait_for("removal " + slot_path, 1));
    EXPECT_EQ(failure_of(held->write(look_up_command(), true)), ErrorCode::NotConnected);
    EXPECT_EQ(get_last_error().code, ErrorCode::NotConnected);
    EXPECT_EQ(failure_of(held->name_async()), ErrorCode::NotConnected);
    EXPECT_EQ(failure_of(held->pairing_info_async()), ErrorCode::NotConnected);
    EXPECT_EQ(written_to(index), before);
    ASSERT_TRUE(events->wait_for("arrival " + slot_path, 2));
    auto successor = device_at(slot_path);
    ASSERT_TRUE(successor);
    EXPECT_EQ(successor->product_id(), kProduct + 7);
}

TEST_F(ReenumerationTrafficTest, ARefreshDuringTheReenumerationReachesTheDevicesTheManagerKeeps) {
    sim->pair(0, kProduct);
    sim->pair(1, kProduct + 1);
    sim->set_long(0xB3, {0x21, 0x22, 0x00, 0x00, 0x00, 0x00});
    seam.bus->add_device(sim->hardware());
    start();
    ASSERT_TRUE(events->wait_for("arrival " + std::string(kReceiverPath) + ":", 2));
    auto receiver = std::dynamic_pointer_cast<MeridanBus>(device_at(kReceiverPath));
    ASSERT_TRUE(receiver);
    const std::shared_ptr<MeridanDevice> held[] = {receiver->paired_device(0),
                                                   receiver->paired_device(1)};
    ASSERT_TRUE(held[0] && held[1]);
    receiver->set_response_timeout(120000);

    // The refresh's read is answered only once the manager has become active
    // again and the re-enumeration has taken the table out; the
    // re-enumeration then waits for its acknowledgement until the refresh
    // has handed out what it read.
    sim->hardware()->add_rule(
        SimRule::hold().on(kGetLongRegister).when([](const std::vector<Byte>& r) {
            return SimRegister(kGetLongRegister, 0xB3).selects(r);
        }));
    bool refreshed = false;
    std::thread refresh([&] { refreshed = receiver->refresh_activity(); });
    const bool read_held = wait_until([&] { return sim->hardware()->held_count() != 0; });
    const bool reactivated = manager->set_active(false) && manager->set_active(true) &&
                             wait_until([&] { return !receiver->paired_device(0); });
    hold_fake_arrival();
    sim->hardware()->release_held();
    refresh.join();
    ASSERT_TRUE(read_held && reactivated);
    EXPECT_TRUE(refreshed);
    EXPECT_EQ(held[0]->activity(), 0x21u);
    EXPECT_EQ(held[1]->activity(), 0x22u);

    ASSERT_TRUE(wait_until([&] { return sim->hardware()->held_count() != 0; }));
    sim->hardware()->release_held();
    ASSERT_TRUE(wait_until([&] {
        return receiver->paired_device(0) == held[0] && receiver->paired_device(1) == held[1];
    }));
    EXPECT_EQ(device_at(std::string(kReceiverPath) + ":0")->activity(), 0x21u);
    EXPECT_EQ(device_at(std::string(kReceiverPath) + ":1")->activity(), 0x22u);
    EXPECT_TRUE(events->of("removal").empty());
}

} // namespace reenumeration
} // namespace
} // namespace tarnic::test
