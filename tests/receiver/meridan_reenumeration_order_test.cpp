#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "../manager/manager_fixture.h"
#include "async/executors.h"
#include "receiver/meridan_bus.h"
#include "receiver/meridan_device.h"
#include "support/job_probe.h"
#include "support/sim_device_manager.h"
#include "support/sim_receiver.h"
#include "support/test_device_manager.h"

namespace tarnic::test {
namespace {
namespace reenumeration_order {

constexpr u32 kReceiverProduct = 0xB201;
constexpr u32 kSlots = 6;
constexpr u32 kProduct = 0x4021;
constexpr u32 kPaired = 2;
constexpr const char* kLastStep = "enumerate devices 5";

// The bus's job queue as a test sees it: every job goes on to the manager's
// queue as posted, except that once armed, the post of the named step and
// every post after it wait until let go. They then go on together, in the
// order posted or with the step behind the others, before any job posted
// later.
class HoldingQueue : public IExecutor {
public:
    explicit HoldingQueue(executor inner) : inner(std::move(inner)) {}

    void post(job j) override {
        std::unique_lock lock(mutex);
        if (!holding && (armed.empty() || j.get_name() != armed)) {
            lock.unlock();
            inner.post(std::move(j));
            return;
        }
        if (!holding) step_at = held.size();
        holding = true;
        armed.clear();
        held.push_back(std::move(j));
        changed.notify_all();
    }
    void hold_from(std::string step) {
        std::lock_guard lock(mutex);
        armed = std::move(step);
    }
    bool wait_held(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return held.size() >= n; });
    }
    void let_go(bool step_last = false) {
        std::vector<job> batch;
        {
            std::lock_guard lock(mutex);
            if (step_last && step_at < held.size()) {
                job step = std::move(held[step_at]);
                held.erase(held.begin() + static_cast<std::ptrdiff_t>(step_at));
                held.push_back(std::move(step));
            }
            batch.swap(held);
        }
        // Not under the lock: a refused job completes at once and may post
        // again. What is posted meanwhile follows the batch.
        for (;;) {
            for (job& j : batch)
                inner.post(std::move(j));
            batch.clear();
            std::lock_guard lock(mutex);
            if (held.empty()) {
                holding = false;
                return;
            }
            batch.swap(held);
        }
    }

private:
    executor inner;
    std::mutex mutex;
    std::condition_variable changed;
    std::string armed;
    bool holding = false;
    std::size_t step_at = 0;
    std::vector<job> held;
};

// What a manager holds of the bus's paired devices, by path: the listing it
// takes on its queue once the bus's first enumeration is over, then every
// plug (a path it holds keeps its device) and unplug.
class HeldDevices : public Subscriber<IIHardwareBus::PlugUnplug> {
public:
    void onPlug(std::shared_ptr<IHardwareDevice> device) override { add(device); }
    void onUnplug(std::shared_ptr<IHardwareDevice> device) override {
        std::lock_guard lock(mutex);
        held.erase(device->path());
    }
    void add(const std::shared_ptr<IHardwareDevice>& device) {
        std::lock_guard lock(mutex);
        held.emplace(device->path(), device);
    }
    std::shared_ptr<IHardwareDevice> at(const std::string& path) {
        std::lock_guard lock(mutex);
        auto found = held.find(path);
        return found == held.end() ? nullptr : found->second;
    }

private:
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<IHardwareDevice>> held;
};

// What the test queues with the enumeration's last step, before it runs.
enum class Change { Deactivate, Activate, Detach };

struct Gap {
    const char* name;
    // Behind the first enumeration (the manager's addition of the bus)
    // rather than behind a re-enumeration.
    bool behind_addition;
    // The re-enumeration's connection-state read fails: so does its
    // enumeration.
    bool enumeration_fails;
    std::vector<Change> changes;
    // The changes run before the last step rather than after it.
    bool changes_first;
    // Decisions of re-enumerations from the reactivation on, once all is
    // over.
    std::size_t decisions;
};

void PrintTo(const Gap& gap, std::ostream* os) {
    *os << gap.name;
}

// A receiver bus over the simulated receiver with two paired devices, on a
// test manager whose queue it reaches through a HoldingQueue.
class HeldQueueBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        MeridanBus::reassert_interval() = std::chrono::milliseconds(0);
        SimReceiver::Options options;
        options.product_id = kReceiverProduct;
        sim = SimReceiver::create(options);
        for (u32 slot = 0; slot < kPaired; ++slot)
            sim->pair(slot, kProduct + slot);
        queue = std::make_shared<HoldingQueue>(manager->get_executor());
        ASSERT_TRUE(manager->run_on_jobs([&] {
            ASSERT_TRUE(sim->hardware()->open());
            bus = MeridanBus::create(manager, sim->hardware(), kSlots, manager->configuration());
            bus->set_executor(executor(queue));
            bus->init(manager);
        }));
        bus->set_test_hook([this](MeridanBus::TestPoint point, u32) {
            if (point == MeridanBus::TestPoint::Reenumerated) ++decisions;
        });
        held->Subscriber<IIHardwareBus::PlugUnplug>::subscribe(
            std::shared_ptr<Producer<IIHardwareBus::PlugUnplug>>(bus), manager->get_executor());
    }
    void TearDown() override {
        queue->let_go();
        bus->set_test_hook(nullptr);
        std::weak_ptr<MeridanBus> weak = bus;
        bus.reset();
        EXPECT_TRUE(eventually([&] { return weak.expired(); }));
        MeridanBus::reassert_interval() = saved_interval;
    }

    // The manager's addition of the bus: its enumeration, then the listing.
    future<void> add_bus() {
        future<void> enumerated = bus->enumerate_async();
        enumerated.set_executor(manager->get_executor());
        return enumerated.then(
            [this](future<void> done) {
                done.get();
                for (auto& device : bus->hardware_devices())
                    held->add(device);
            },
            "test manager's listing");
    }
    void apply(Change change) {
        switch (change) {
        case Change::Deactivate: ASSERT_TRUE(manager->set_active(false)); break;
        case Change::Activate: ASSERT_TRUE(manager->set_active(true)); break;
        case Change::Detach:
            async(
                executor(queue), [this] { bus->detach(); }, "test detach")
                .ignore();
            break;
        }
    }
    // Until every job and every answer they wait for has come and gone.
    void settle() {
        for (int round = 0; round < 50; ++round) {
            const std::size_t before = decisions;
            ASSERT_TRUE(manager->drain());
            ASSERT_TRUE(sim->hardware()->settle());
            ASSERT_TRUE(manager->drain());
            if (decisions == before) return;
        }
        FAIL() << "the bus never settled";
    }

    std::shared_ptr<TestDeviceManager> manager = TestDeviceManager::create(10);
    std::shared_ptr<SimReceiver> sim;
    std::shared_ptr<HoldingQueue> queue;
    std::shared_ptr<MeridanBus> bus;
    std::shared_ptr<HeldDevices> held = std::make_shared<HeldDevices>();
    std::atomic<std::size_t> decisions{0};
    const std::chrono::milliseconds saved_interval = MeridanBus::reassert_interval();
};

class ReenumerationGapTest : public HeldQueueBusTest, public ::testing::WithParamInterface<Gap> {};

TEST_P(ReenumerationGapTest, EveryPairedDeviceIsTheManagersDeviceOnceAllIsOver) {
    const Gap& gap = GetParam();
    future<void> added;
    if (gap.behind_addition) {
        queue->hold_from(kLastStep);
        added = add_bus();
    } else {
        ASSERT_NO_THROW(add_bus().get());
        if (gap.enumeration_fails)
            sim->error_reply(SimRegister(kGetShortRegister, 0x02), Kxp10Error::InvalidValue);
        queue->hold_from(kLastStep);
        ASSERT_TRUE(manager->set_active(false));
        ASSERT_TRUE(manager->set_active(true));
    }
    // The last step is posted; the changes are queued with it.
    ASSERT_TRUE(queue->wait_held(1));
    for (Change change : gap.changes)
        apply(change);
    ASSERT_TRUE(queue->wait_held(1 + gap.changes.size()));
    queue->let_go(gap.changes_first);
    if (added.valid()) {
        ASSERT_NO_THROW(added.get());
    }
    if (!manager->is_active()) {
        ASSERT_TRUE(manager->set_active(true));
    }
    ASSERT_TRUE(eventually([&] { return decisions >= gap.decisions; }, std::chrono::seconds(30)));
    settle();
    EXPECT_EQ(decisions, gap.decisions);

    // Each device paired throughout is the slot's device and the one the
    // manager holds for its path.
    for (u32 slot = 0; slot < kPaired; ++slot) {
        auto paired = bus->paired_device(slot);
        ASSERT_TRUE(paired) << slot;
        EXPECT_EQ(held->at(paired->path()).get(), static_cast<IHardwareDevice*>(paired.get()))
            << slot;
    }
}

using C = Change;

INSTANTIATE_TEST_SUITE_P(
    ReenumerationGapTest, ReenumerationGapTest,
    ::testing::Values(
        // The re-enumeration that follows waits for the decision, and the
        // addition's follows the manager's listing.
        Gap{"AReactivationBehindAReenumeration",
            false,
            false,
            {C::Deactivate, C::Activate},
            false,
            2},
        Gap{"AReactivationAheadOfAReenumerationsLastStep",
            false,
            false,
            {C::Deactivate, C::Activate},
            true,
            2},
        Gap{"AReactivationBehindTheAddition", true, false, {C::Deactivate, C::Activate}, false, 1},
        Gap{"AReactivationAheadOfTheAdditionsLastStep",
            true,
            false,
            {C::Deactivate, C::Activate},
            true,
            1},
        Gap{"AReactivationBehindAFailedReenumeration",
            false,
            true,
            {C::Deactivate, C::Activate},
            false,
            2},
        // Asked twice meanwhile, it runs once after the decision.
        Gap{"TwoReactivationsBehindAReenumeration",
            false,
            false,
            {C::Deactivate, C::Activate, C::Deactivate, C::Activate},
            false,
            2},
        // Inactive at the decision: the next activation re-enumerates.
        Gap{"ADeactivationBehindAReenumeration", false, false, {C::Deactivate}, false, 2},
        // Removed before the decision: what was asked does not run.
        Gap{"AReactivationAndARemovalBehindAReenumeration",
            false,
            false,
            {C::Deactivate, C::Activate, C::Detach},
            false,
            1}),
    [](const ::testing::TestParamInfo<Gap>& info) { return info.param.name; });

TEST_F(HeldQueueBusTest, ARequestAsAFailedEnumerationEndsIsAnsweredByAnotherEnumeration) {
    // The connection-state read fails once: so does the first enumeration.
    // Its end is held; a request meanwhile is not answered with that failure.
    sim->error_reply(SimRegister(kGetShortRegister, 0x02), Kxp10Error::InvalidValue);
    queue->hold_from("MeridanBus::end_enumeration");
    future<void> failed = bus->enumerate_async();
    ASSERT_TRUE(queue->wait_held(1));
    EXPECT_ANY_THROW(failed.get());
    future<void> again = bus->enumerate_async();
    queue->let_go();
    EXPECT_NO_THROW(again.get());
    EXPECT_EQ(sim->request_count(SimRegister(kGetShortRegister, 0x02)), 2u);
    EXPECT_EQ(bus->hardware_devices().size(), kPaired);
}

// The real manager, whose receiver bus reaches the manager's queue through a
// HoldingQueue. It remembers the hardware device it made each path's device
// over last.
class HeldReceiverManager : public SimDeviceManager {
public:
    static constexpr const char* kReceiverPath = "sim:receiver#1";

    std::shared_ptr<IDevice> make_device(std::shared_ptr<IHardwareDevice> hardware,
                                         u32 skip_receiver_check, u32 product_id) override {
        {
            std::lock_guard lock(mutex);
            made_over[hardware->path()] = hardware;
        }
        if (hardware->path() != kReceiverPath)
            return SimDeviceManager::make_device(std::move(hardware), skip_receiver_check,
                                                 product_id);
        auto self = std::static_pointer_cast<DeviceManager>(shared_from_this());
        auto bus = MeridanBus::create(self, std::move(hardware), receiver_slots(product_id),
                                      current_configuration());
        bus->set_executor(executor(queue));
        bus->init(self);
        return bus;
    }
    std::shared_ptr<IHardwareDevice> hardware_of(const std::string& path) {
        std::lock_guard lock(mutex);
        auto found = made_over.find(path);
        return found == made_over.end() ? nullptr : found->second.lock();
    }

    const std::shared_ptr<HoldingQueue> queue = std::make_shared<HoldingQueue>(get_executor());

private:
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<IHardwareDevice>> made_over;
};

// The receiver with two paired devices plugged into the real manager, its
// bus's jobs going through the manager's HoldingQueue.
class RealManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        MeridanBus::reassert_interval() = std::chrono::milliseconds(0);
        events->listen(manager);
        ASSERT_TRUE(manager->config_set(ConfigItem::Usb, true));
        ASSERT_TRUE(manager->config_set(ConfigItem::Meridan, true));
        SimReceiver::Options options;
        options.path = HeldReceiverManager::kReceiverPath;
        options.product_id = kReceiverProduct;
        sim = SimReceiver::create(options);
        for (u32 slot = 0; slot < kPaired; ++slot)
            sim->pair(slot, kProduct + slot);
        seam.bus->add_device(sim->hardware());
        events->listen_arrivals(manager);
        ASSERT_TRUE(events->wait_for(arrival(0), 1));
        ASSERT_TRUE(events->wait_for(arrival(1), 1));
        for (auto& device : manager->devices())
            if (device->path() == HeldReceiverManager::kReceiverPath)
                bus = std::dynamic_pointer_cast<MeridanBus>(device);
        ASSERT_TRUE(bus);
        bus->set_test_hook([this](MeridanBus::TestPoint point, u32) {
            if (point == MeridanBus::TestPoint::Reenumerated) ++decisions;
        });
    }
    void TearDown() override {
        manager->queue->let_go();
        if (bus) bus->set_test_hook(nullptr);
        bus.reset();
        release(manager);
        MeridanBus::reassert_interval() = saved_interval;
    }

    static std::string slot_path(u32 slot) {
        return std::string(HeldReceiverManager::kReceiverPath) + ":" + std::to_string(slot);
    }
    static std::string arrival(u32 slot) { return "arrival " + slot_path(slot); }
    // Until every job and every answer they wait for has come and gone.
    void settle() {
        for (int round = 0; round < 50; ++round) {
            const std::size_t before = decisions;
            manager->devices();
            ASSERT_TRUE(sim->hardware()->settle());
            manager->devices();
            if (decisions == before) return;
        }
        FAIL() << "the bus never settled";
    }

    PlatformBusSeam seam;
    std::shared_ptr<ManagerEvents> events = std::make_shared<ManagerEvents>();
    std::shared_ptr<HeldReceiverManager> manager = std::make_shared<HeldReceiverManager>();
    std::shared_ptr<SimReceiver> sim;
    std::shared_ptr<MeridanBus> bus;
    std::atomic<std::size_t> decisions{0};
    const std::chrono::milliseconds saved_interval = MeridanBus::reassert_interval();
};

class RealManagerGapTest : public RealManagerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RealManagerGapTest, AReactivationAsAReenumerationEndsLeavesEveryDeviceTheManagers) {
    // The manager's activation handler joins the re-enumeration and lists the
    // bus after it; the bus's own handling of the second activation is
    // queued with the re-enumeration's last step.
    HoldingQueue& queue = *manager->queue;
    queue.hold_from(kLastStep);
    ASSERT_TRUE(manager->set_active(false));
    ASSERT_TRUE(manager->set_active(true));
    ASSERT_TRUE(queue.wait_held(1));
    ASSERT_TRUE(manager->set_active(false));
    ASSERT_TRUE(manager->set_active(true));
    ASSERT_TRUE(queue.wait_held(3));
    queue.let_go(GetParam());
    ASSERT_TRUE(eventually([&] { return decisions >= 2; }, std::chrono::seconds(30)));
    settle();
    EXPECT_EQ(decisions, 2u);

    // Each device paired throughout is the manager's device for its path:
    // never removed, or removed and announced again.
    const auto all = events->all();
    for (u32 slot = 0; slot < kPaired; ++slot) {
        auto paired = bus->paired_device(slot);
        ASSERT_TRUE(paired) << slot;
        EXPECT_EQ(manager->hardware_of(slot_path(slot)).get(),
                  static_cast<IHardwareDevice*>(paired.get()))
            << slot;
        std::string last;
        for (auto& event : all)
            if (event == arrival(slot) || event == "removal " + slot_path(slot)) last = event;
        EXPECT_EQ(last, arrival(slot)) << slot;
        bool listed = false;
        for (auto& device : manager->devices())
            listed = listed || device->path() == slot_path(slot);
        EXPECT_TRUE(listed) << slot;
    }
}

TEST_F(RealManagerTest, ASlotThatChangedHandsWhileAReenumerationDecidesIsNotUnpluggedAgain) {
    // The re-enumeration has found both devices and waits for its last step;
    // meanwhile slot 1's device is unpaired and another product paired
    // there, each told to the manager at once. Then the decision finds other
    // products than before.
    HoldingQueue& queue = *manager->queue;
    queue.hold_from(kLastStep);
    ASSERT_TRUE(manager->set_active(false));
    ASSERT_TRUE(manager->set_active(true));
    ASSERT_TRUE(queue.wait_held(1));
    sim->unpair(1);
    ASSERT_TRUE(events->wait_for("removal " + slot_path(1), 1));
    sim->pair(1, kProduct + 7);
    sim->announce(1);
    ASSERT_TRUE(events->wait_for(arrival(1), 2));
    const auto successor = bus->paired_device(1);
    ASSERT_TRUE(successor);
    queue.let_go();
    ASSERT_TRUE(eventually([&] { return decisions >= 1; }, std::chrono::seconds(30)));
    settle();

    // The manager heard the slot's device leave when it left: the device
    // announced since stays the manager's.
    EXPECT_EQ(bus->paired_device(1), successor);
    EXPECT_EQ(manager->hardware_of(slot_path(1)).get(),
              static_cast<IHardwareDevice*>(successor.get()));
    std::vector<std::string> of_slot;
    for (auto& event : events->all())
        if (event == arrival(1) || event == "removal " + slot_path(1)) of_slot.push_back(event);
    EXPECT_EQ(of_slot,
              (std::vector<std::string>{arrival(1), "removal " + slot_path(1), arrival(1)}));
    // The other slot's device is the manager's, announced again or kept.
    auto first = bus->paired_device(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(manager->hardware_of(slot_path(0)).get(), static_cast<IHardwareDevice*>(first.get()));
}

INSTANTIATE_TEST_SUITE_P(RealManagerGapTest, RealManagerGapTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AheadOfTheLastStep" : "BehindTheLastStep";
                         });

} // namespace reenumeration_order
} // namespace
} // namespace tarnic::test
