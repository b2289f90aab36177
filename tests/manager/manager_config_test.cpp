#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "async/job_queue.h"
#include "manager_fixture.h"

namespace tarnic::test {
namespace {

using ConfigTest = ManagerTest;

TEST(ManagerObjectTest, NewManagerHasItsDefaultsAndADrawnSoftwareId) {
    PlatformBusSeam seam;
    auto manager = std::make_shared<DeviceManager>();
    EXPECT_GE(manager->software_id(), 10);
    EXPECT_LE(manager->software_id(), 14);
    EXPECT_TRUE(manager->is_active());
    for (int item = 0; item <= 14; ++item) {
        const bool on = item == 2 || item == 8 || item == 12;
        bool value = !on;
        EXPECT_TRUE(manager->config_default(static_cast<ConfigItem>(item), value));
        EXPECT_EQ(value, on) << item;
        value = !on;
        EXPECT_TRUE(manager->config_get(static_cast<ConfigItem>(item), value));
        EXPECT_EQ(value, on) << item;
        EXPECT_EQ(manager->config_default(static_cast<ConfigItem>(item)), on) << item;
    }
    EXPECT_TRUE(manager->config_blobs().empty());
    EXPECT_EQ(seam.made, 0);
}

TEST(ManagerObjectTest, SoftwareIdKeepsOneToFifteenAndDrawsForAnythingElse) {
    auto manager = std::make_shared<DeviceManager>();
    for (int id : {0, 16, -1, 1000}) {
        manager->set_software_id(id);
        EXPECT_GE(manager->software_id(), 10) << id;
        EXPECT_LE(manager->software_id(), 14) << id;
    }
    for (int id : {1, 7, 15}) {
        manager->set_software_id(id);
        EXPECT_EQ(manager->software_id(), id);
    }
}

struct ItemCase {
    int item;
    bool reconnects;
};

class ItemChangeTest : public ManagerTest, public ::testing::WithParamInterface<ItemCase> {};

TEST_P(ItemChangeTest, AChangePublishesAndReconnectsWhereTheItemAsks) {
    const ItemCase c = GetParam();
    seam.bus->add_device(sim_options("sim:a"));
    start();
    ASSERT_TRUE(events->wait_for("arrival", 1));
    const auto item = static_cast<ConfigItem>(c.item);
    const bool changed_to = !manager->config_get(item);

    ASSERT_TRUE(manager->config_set(item, changed_to));
    EXPECT_EQ(manager->config_get(item), changed_to);
    EXPECT_EQ(events->of("config " + std::to_string(c.item) + " "),
              std::vector<std::string>{"config " + std::to_string(c.item) + " " +
                                       std::to_string(changed_to)});
    EXPECT_EQ(paths_of(manager->devices()), std::vector<std::string>{"sim:a"});
    EXPECT_EQ(seam.made, c.reconnects ? 2 : 1);
    EXPECT_EQ(events->of("removal").size(), c.reconnects ? 1u : 0u);
    EXPECT_EQ(events->of("arrival").size(), c.reconnects ? 2u : 1u);

    // The same value again: nothing.
    ASSERT_TRUE(manager->config_set(item, changed_to));
    EXPECT_EQ(events->of("config " + std::to_string(c.item) + " ").size(), 1u);
    EXPECT_EQ(seam.made, c.reconnects ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Items, ItemChangeTest,
                         ::testing::Values(ItemCase{0, true}, ItemCase{1, true}, ItemCase{2, true},
                                           ItemCase{3, true}, ItemCase{4, false}, ItemCase{5, true},
                                           ItemCase{7, true}, ItemCase{8, false},
                                           ItemCase{9, false}, ItemCase{10, false},
                                           ItemCase{11, false}, ItemCase{12, true},
                                           ItemCase{13, true}, ItemCase{14, false},
                                           ItemCase{99, false}),
                         [](const auto& info) { return std::to_string(info.param.item); });

TEST_F(ConfigTest, UsbOffReconnectsAndTheUsbDeviceIsNoLongerKept) {
    seam.bus->add_device(sim_options("sim:a"));
    start();
    ASSERT_TRUE(events->wait_for("arrival", 1));
    ASSERT_TRUE(manager->config_set(ConfigItem::Usb, false));
    EXPECT_TRUE(manager->devices().empty());
    EXPECT_EQ(events->of("removal"), std::vector<std::string>{"removal sim:a"});
    EXPECT_EQ(seam.made, 2);
}

TEST_F(ConfigTest, AChangeDuringTheFirstPassCompletesAtOnceAndThePassStartsOver) {
    seam.bus->add_device(sim_options("sim:a", 0xB201));
    ASSERT_TRUE(manager->config_set(ConfigItem::Usb, false));
    seam.bus->hold_enumerations(true);
    auto listed = manager->devices_async();
    ASSERT_TRUE(seam.bus->wait_for_enumerations(1));

    ASSERT_TRUE(manager->config_set(ConfigItem::Meridan, true));
    EXPECT_EQ(seam.bus->held_count(), 1u);
    seam.bus->hold_enumerations(false);
    seam.bus->release_enumerations();

    // The pass that started without "Meridan" connected again with it.
    EXPECT_EQ(paths_of(wait_result(std::move(listed))), std::vector<std::string>{"sim:a"});
    EXPECT_EQ(seam.made, 2);
}

TEST_F(ConfigTest, TwoReconnectingChangesInARowLeaveOneBusStack) {
    seam.bus->add_device(sim_options("sim:a"));
    start();
    ASSERT_TRUE(events->wait_for("arrival", 1));

    seam.bus->hold_enumerations(true);
    auto first = manager->config_set_async(ConfigItem::Bluetooth, true);
    ASSERT_TRUE(seam.bus->wait_for_enumerations(2));
    // Asked while the first change's pass runs: that pass connects again.
    EXPECT_TRUE(wait_result(manager->config_set_async(ConfigItem::Ble, true)));
    seam.bus->hold_enumerations(false);
    seam.bus->release_enumerations();
    EXPECT_TRUE(wait_result(std::move(first)));

    EXPECT_EQ(paths_of(manager->devices()), std::vector<std::string>{"sim:a"});
    EXPECT_EQ(seam.made, 3);
    EXPECT_EQ(seam.bus->Producer<IIHardwareBus::PlugUnplug>::subscriber_count(), 1u);
    EXPECT_EQ(events->of("arrival").size() - events->of("removal").size(), 1u);
}

TEST_F(ConfigTest, TwoChangesBackToBackWithoutWaitingLeaveOneBusStack) {
    seam.bus->add_device(sim_options("sim:a"));
    start();
    auto first = manager->config_set_async(ConfigItem::Bluetooth, true);
    auto second = manager->config_set_async(ConfigItem::Ble, true);
    auto third = manager->config_set_async(ConfigItem::MeridanBrb, false);
    EXPECT_TRUE(wait_result(std::move(first)));
    EXPECT_TRUE(wait_result(std::move(second)));
    EXPECT_TRUE(wait_result(std::move(third)));
    EXPECT_EQ(paths_of(manager->devices()), std::vector<std::string>{"sim:a"});
    EXPECT_GE(seam.made, 2);
    EXPECT_LE(seam.made, 3);
    EXPECT_EQ(seam.bus->Producer<IIHardwareBus::PlugUnplug>::subscriber_count(), 1u);
    EXPECT_EQ(events->of("arrival").size() - events->of("removal").size(), 1u);
}

TEST_F(ConfigTest, EveryBlobReconnectsAndPublishesNothing) {
    seam.bus->add_device(sim_options("sim:a"));
    // Before the start: stored, nothing to reconnect.
    ConfigBlob blob{0xFF00, 1, {0x12, 0x34}, true, 64};
    EXPECT_TRUE(wait_result(manager->config_set_blob_async(0xB012, blob)));
    EXPECT_EQ(seam.made, 0);
    start();
    EXPECT_TRUE(wait_result(manager->config_set_blob_async(0xB012, blob)));
    EXPECT_TRUE(wait_result(manager->config_set_blob_async(0xB012, blob)));
    EXPECT_EQ(seam.made, 3);
    EXPECT_EQ(manager->config_blobs(), (std::map<int, ConfigBlob>{{0xB012, blob}}));
    EXPECT_EQ(events->of("config"), std::vector<std::string>{"config 6 1"});
    // The blob is sim:a's: made over the Tessaran layers, it keeps its path.
    EXPECT_EQ(paths_of(manager->devices()), std::vector<std::string>{"sim:a"});
}

TEST_F(ConfigTest, ActivityPublishesEveryValueButARepeatedFalse) {
    ASSERT_TRUE(manager->set_active(true));
    ASSERT_TRUE(manager->set_active(false));
    EXPECT_FALSE(manager->is_active());
    ASSERT_TRUE(manager->set_active(false));
    ASSERT_TRUE(manager->set_active(true));
    ASSERT_TRUE(manager->set_active(true));
    EXPECT_EQ(events->of("active"),
              (std::vector<std::string>{"active 1", "active 0", "active 1", "active 1"}));
    EXPECT_TRUE(manager->is_active());
    EXPECT_EQ(seam.made, 0);
}

TEST_F(ConfigTest, PersistFolderEndsInASeparatorAndReachesEveryBus) {
    start();
    const std::string base = ::testing::TempDir() + "tarnic_manager_persist";
    for (const auto& [given, stored] : std::vector<std::pair<std::string, std::string>>{
             {base, base + "/"}, {base + "/", base + "/"}, {base + "\\", base + "\\"}, {"", ""}}) {
        ASSERT_TRUE(manager->set_persist(given));
        EXPECT_EQ(seam.bus->persist_folders().back(), stored) << given;
    }
    // A bus added later gets the folder once its devices are handled.
    ASSERT_TRUE(manager->set_persist(base));
    ASSERT_TRUE(manager->config_set(ConfigItem::Bluetooth, true));
    EXPECT_EQ(seam.bus->persist_folders().back(), base + "/");
    ASSERT_TRUE(manager->set_persist(""));
}

class ReportSink : public Subscriber<IIDeviceManager::UnreportedError>,
                   public Subscriber<IIDeviceManager::SentryEvent> {
public:
    void onUnreportedError(const char* context, ErrorCode code, const char* message,
                           unsigned long value) override {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(std::string(context) + "|" + std::to_string(static_cast<int>(code)) + "|" +
                        (message ? message : "(none)") + "|" + std::to_string(value));
    }
    void onSentryEvent(IIDeviceManager::SentryEvent::Severity severity,
                       IIDeviceManager::SentryEvent::Category category, std::string text,
                       bool flag) override {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back("sentry|" + std::to_string(static_cast<u32>(severity)) + "|" +
                        std::to_string(static_cast<u32>(category)) + "|" + text + "|" +
                        std::to_string(flag));
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }

private:
    std::mutex mutex;
    std::vector<std::string> texts;
};

TEST_F(ConfigTest, ReportsCarryCopiesOfTheirTextsAndNeedAFailure) {
    // Deliveries wait on a queue of their own until the texts have changed.
    job_queue deliveries("report deliveries", 0, 1);
    auto gate = std::make_shared<promise<void>>();
    auto opened = std::make_shared<future<void>>(gate->get_future());
    async(
        deliveries, [opened] { opened->get(); }, "gate")
        .ignore();
    ReportSink sink;
    sink.Subscriber<IIDeviceManager::UnreportedError>::subscribe(
        std::shared_ptr<Producer<IIDeviceManager::UnreportedError>>(manager), deliveries);
    sink.Subscriber<IIDeviceManager::SentryEvent>::subscribe(
        std::shared_ptr<Producer<IIDeviceManager::SentryEvent>>(manager), deliveries);

    set_last_error(ErrorCode::Success);
    manager->report_unreported_error("nothing failed");
    char context[] = "context one";
    set_last_error(ErrorCode::CouldNotOpenDevice, "first message", 7);
    manager->report_unreported_error(context);
    std::strcpy(context, "overwritten");
    set_last_error(ErrorCode::NoResponse);
    manager->report_sentry_event(IIDeviceManager::SentryEvent::Severity::Error,
                                 IIDeviceManager::SentryEvent::Category::HidWrite, "pid", true);
    gate->set_value();
    EXPECT_TRUE(wait_result(async(
        deliveries, [] {}, "after deliveries")));

    EXPECT_EQ(sink.seen(),
              (std::vector<std::string>{"context one|3|first message|7", "sentry|3|2|pid|1"}));
}

TEST_F(ConfigTest, ShutdownShutsTheDevicesDownAndKeepsThem) {
    EXPECT_TRUE(wait_result(manager->shutdown_async()));
    seam.bus->add_device(sim_options("sim:a"));
    seam.bus->add_device(sim_options("sim:b"));
    start();
    auto device = manager->devices().at(0);
    ASSERT_TRUE(device->connect());
    EXPECT_TRUE(wait_result(manager->shutdown_async()));
    EXPECT_EQ(paths_of(manager->devices()), (std::vector<std::string>{"sim:a", "sim:b"}));
}

} // namespace
} // namespace tarnic::test
