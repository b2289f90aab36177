#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "async/error_record.h"
#include "device/tarnic_exceptions.h"
#include "manager/ctarnic.h"
#include "manager_fixture.h"
#include "support/request_test_support.h"
#include "support/test_helpers.h"

namespace tarnic::test {
namespace {

// A fresh entry object over the simulated bus for every test; the one the
// library keeps, g_tarnic, is the same class.
class EntryTest : public ::testing::Test {
protected:
    void TearDown() override {
        auto manager = entry->current_manager();
        entry.reset();
        release(manager);
    }

    PlatformBusSeam seam;
    std::shared_ptr<ManagerEvents> events = std::make_shared<ManagerEvents>();
    std::unique_ptr<CTarnic> entry = std::make_unique<CTarnic>();
};

TEST_F(EntryTest, FirstConfigSetMakesTheOneManagerAndLaterCallsReuseIt) {
    EXPECT_EQ(entry->current_manager(), nullptr);
    EXPECT_TRUE(entry->config_set(ConfigItem::Usb, true));
    auto manager = entry->current_manager();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(entry->config_get(ConfigItem::Usb));
    EXPECT_TRUE(entry->config_set(ConfigItem::Usb, true));
    EXPECT_EQ(entry->device_manager(), manager);
    EXPECT_EQ(entry->get_executor(), manager->get_executor());
    // Configuring starts nothing.
    EXPECT_EQ(seam.made, 0);
}

TEST_F(EntryTest, ConcurrentFirstUseMakesExactlyOneManager) {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::shared_ptr<DeviceManager>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (!go)
                std::this_thread::yield();
            // Every kind of first call: each makes the manager when none is.
            switch (i % 4) {
            case 0: entry->config_get(ConfigItem::Usb); break;
            case 1: entry->software_id(); break;
            case 2: entry->arrival_removal_producer(); break;
            default: entry->devices_async().ignore(); break;
            }
            seen[static_cast<std::size_t>(i)] = entry->current_manager();
        });
    }
    while (ready < kThreads)
        std::this_thread::yield();
    go = true;
    for (auto& t : threads)
        t.join();
    std::set<DeviceManager*> managers;
    for (auto& m : seen)
        managers.insert(m.get());
    EXPECT_EQ(managers.size(), 1u);
    EXPECT_NE(*managers.begin(), nullptr);
}

TEST_F(EntryTest, ReportsAndUnsubscriptionsMakeNoManager) {
    set_last_error(ErrorCode::Failure, "x", 1);
    entry->report_unreported_error("context");
    entry->report_sentry_event(IIDeviceManager::SentryEvent::Severity::Error,
                               IIDeviceManager::SentryEvent::Category::HidWrite, "text", false);
    entry->unsubscribe(static_cast<IIDeviceManager::ArrivalRemoval*>(events.get()));
    EXPECT_EQ(entry->current_manager(), nullptr);
}

TEST_F(EntryTest, SubscriptionsReachTheManagersProducersAndStartIt) {
    seam.bus->add_device(sim_options("sim:a"));
    ASSERT_TRUE(entry->config_set(ConfigItem::Usb, true));
    auto manager = entry->current_manager();
    events->listen(manager);
    std::shared_ptr<Producer<IIDeviceManager::ArrivalRemoval>> through_entry(
        entry.get(), [](Producer<IIDeviceManager::ArrivalRemoval>*) {});
    events->listen_arrivals(through_entry);

    ASSERT_TRUE(events->wait_for("arrival sim:a", 1));
    EXPECT_EQ(manager->Producer<IIDeviceManager::ArrivalRemoval>::subscriber_count(), 1u);
    EXPECT_EQ(entry->Producer<IIDeviceManager::ArrivalRemoval>::subscriber_count(), 0u);

    // ConfigChanged goes to the manager too.
    auto config = std::make_shared<ManagerEvents>();
    std::shared_ptr<Producer<IIDeviceManager::ConfigChanged>> entry_config(
        entry.get(), [](Producer<IIDeviceManager::ConfigChanged>*) {});
    config->Subscriber<IIDeviceManager::ConfigChanged>::subscribe(entry_config,
                                                                  config->deliveries());
    ASSERT_TRUE(entry->config_set(ConfigItem::Bluetooth, true));
    EXPECT_EQ(config->of("config"), std::vector<std::string>{"config 0 1"});

    entry->unsubscribe(static_cast<IIDeviceManager::ArrivalRemoval*>(events.get()));
    EXPECT_EQ(manager->Producer<IIDeviceManager::ArrivalRemoval>::subscriber_count(), 0u);
}

TEST_F(EntryTest, ShutdownOnAFreshEntryMakesAManagerAndCompletes) {
    EXPECT_TRUE(wait_result(entry->shutdown_async()));
    EXPECT_NE(entry->current_manager(), nullptr);
}

TEST_F(EntryTest, ShuttingDownRefusesEverythingButReportsToTheExistingManager) {
    ASSERT_TRUE(entry->config_set(ConfigItem::Usb, true));
    auto manager = entry->current_manager();
    events->listen(manager);
    entry->begin_shutdown();

    EXPECT_TRUE(entry->devices().empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::ShuttingDown);
    EXPECT_EQ(what_of([&] { entry->software_id(); }), "TarnicExceptionShuttingDown");
    EXPECT_THROW(entry->is_active(), TarnicExceptionShuttingDown);
    EXPECT_THROW(entry->config_get(ConfigItem::Usb), TarnicExceptionShuttingDown);
    EXPECT_THROW(entry->config_set_blob_async(1, {}), TarnicExceptionShuttingDown);
    EXPECT_THROW(entry->devices_async().get(), TarnicExceptionShuttingDown);
    EXPECT_EQ(failure_of(entry->config_set_async(ConfigItem::Ble, true)), ErrorCode::ShuttingDown);
    bool value = true;
    EXPECT_FALSE(entry->config_get(ConfigItem::Ble, value));
    EXPECT_TRUE(value);
    EXPECT_FALSE(entry->config_set(ConfigItem::Ble, true));
    EXPECT_FALSE(entry->set_persist("x"));
    EXPECT_FALSE(entry->set_active(true));
    EXPECT_EQ(get_last_error().code, ErrorCode::ShuttingDown);
    EXPECT_EQ(entry->arrival_removal_producer(), nullptr);
    EXPECT_EQ(entry->get_executor(), immediate_executor());

    set_last_error(ErrorCode::NoResponse);
    entry->report_unreported_error("still heard");
    ASSERT_TRUE(events->wait_for("error", 1));
    EXPECT_EQ(events->of("error"), std::vector<std::string>{"error still heard 4 (none)"});
    EXPECT_EQ(entry->current_manager(), manager);
}

TEST_F(EntryTest, ShutdownAndResetWithDevicesAndJobsPendingEndsTheManager) {
    for (const char* path : {"sim:a", "sim:b", "sim:c"})
        seam.bus->add_device(sim_options(path));
    ASSERT_TRUE(entry->config_set(ConfigItem::Usb, true));
    auto manager = entry->current_manager();
    events->listen(manager);
    events->listen_arrivals(entry->arrival_removal_producer());
    ASSERT_TRUE(events->wait_for("arrival", 3));
    auto device = entry->devices().at(0);
    ASSERT_TRUE(device->connect());
    std::weak_ptr<DeviceManager> old = manager;
    manager.reset();

    // Jobs queued behind each other, not yet run when the shutdown starts.
    std::vector<future<void>> pending;
    for (int i = 0; i < 20; ++i)
        pending.push_back(entry->config_set_async(ConfigItem::GenericCache, i % 2 == 0));
    auto listed = entry->devices_async();
    entry->begin_shutdown();
    // From here on nothing reaches the manager, though its jobs still run.
    EXPECT_TRUE(entry->devices().empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::ShuttingDown);
    EXPECT_EQ(failure_of(entry->config_set_async(ConfigItem::Ble, true)), ErrorCode::ShuttingDown);
    entry->reset();

    for (auto& f : pending)
        EXPECT_EQ(failure_of(std::move(f)), ErrorCode::Success);
    // Listed before the manager went, or refused after: never left hanging.
    if (wait_result(std::move(listed)).size() != 3u) {
        const ErrorCode code = get_last_error().code;
        EXPECT_TRUE(code == ErrorCode::CaptureExpired || code == ErrorCode::JobQueueStopped)
            << static_cast<int>(code);
    }
    // The old manager goes once the last job let go of it; its removals are
    // published.
    device.reset();
    EXPECT_TRUE(wait_until([&] { return old.expired(); }));
    EXPECT_TRUE(events->wait_for("removal", 3));

    // A new manager, new from its defaults.
    auto fresh = entry->device_manager();
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->config_get(ConfigItem::Usb));
}

TEST_F(EntryTest, AfterShutdownAndResetTheNextCallMakesANewManager) {
    ASSERT_TRUE(entry->config_set(ConfigItem::Usb, true));
    std::weak_ptr<DeviceManager> old = entry->current_manager();
    entry->shutdown_and_reset();
    EXPECT_EQ(entry->current_manager(), nullptr);
    auto fresh = entry->device_manager();
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(wait_until([&] { return old.expired(); }));
    EXPECT_FALSE(fresh->config_get(ConfigItem::Usb));
}

TEST_F(EntryTest, ProducerPointerKeepsTheManagerAliveAfterReset) {
    auto producer = entry->arrival_removal_producer();
    std::weak_ptr<DeviceManager> manager = entry->current_manager();
    entry->reset();
    EXPECT_EQ(entry->current_manager(), nullptr);
    EXPECT_FALSE(manager.expired());
    producer.reset();
    EXPECT_TRUE(wait_until([&] { return manager.expired(); }));
    auto active = entry->active_changed_producer();
    EXPECT_NE(active, nullptr);
    EXPECT_EQ(std::static_pointer_cast<Producer<IIDeviceManager::ActiveChanged>>(
                  entry->current_manager()),
              active);
    EXPECT_NE(entry->unreported_error_producer(), nullptr);
    EXPECT_NE(entry->sentry_event_producer(), nullptr);
}

TEST_F(EntryTest, SetActiveAnswersTheManagersAnswer) {
    EXPECT_TRUE(entry->set_active(false));
    EXPECT_FALSE(entry->is_active());
    EXPECT_TRUE(entry->set_active(true));
}

// The manager's end publishes its removals while the entry is destroyed; a
// subscriber that calls the entry then gets nothing, and no new manager.
TEST_F(EntryTest, DestroyedEntryHandsOutNothing) {
    seam.bus->add_device(sim_options("sim:a"));
    ASSERT_TRUE(entry->config_set(ConfigItem::Usb, true));
    events->listen_arrivals(entry->arrival_removal_producer());
    ASSERT_TRUE(events->wait_for("arrival sim:a", 1));
    ASSERT_EQ(entry->devices().size(), 1u);

    CTarnic* const destroying = entry.get();
    const std::thread::id destroyer = std::this_thread::get_id();
    std::vector<std::string> answers;
    events->on_removal = [&](const std::shared_ptr<IDevice>&) {
        if (std::this_thread::get_id() != destroyer) return;
        answers.push_back(destroying->device_manager() == nullptr ? "none" : "manager");
        answers.push_back(destroying->current_manager() == nullptr ? "none" : "manager");
        answers.push_back(destroying->arrival_removal_producer() == nullptr ? "none" : "producer");
        answers.push_back(destroying->devices().empty() ? "none" : "devices");
        answers.push_back(destroying->config_set(ConfigItem::Usb, true) ? "set" : "none");
    };
    std::weak_ptr<DeviceManager> manager = entry->current_manager();
    // The entry holds the last reference, so the manager ends in its destructor.
    ASSERT_TRUE(wait_until([&] { return manager.use_count() == 1; }));
    entry.reset();
    EXPECT_TRUE(manager.expired());
    EXPECT_EQ(events->of("removal"), std::vector<std::string>{"removal sim:a"});
    EXPECT_EQ(answers, std::vector<std::string>(5, "none"));
    EXPECT_EQ(seam.made, 1);
    events->on_removal = nullptr;
    entry = std::make_unique<CTarnic>();
}

} // namespace
} // namespace tarnic::test
