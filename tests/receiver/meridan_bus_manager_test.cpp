#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "../manager/manager_fixture.h"
#include "device/device.h"
#include "features/feature_0009_subdevices.h"
#include "receiver/meridan_bus.h"
#include "receiver/meridan_device.h"
#include "support/job_probe.h"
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

// Holds the first thread that reaches one point of a bus's table
// transitions until opened (or until a minute has passed, so that a failed
// test cannot hang).
class PointGate {
public:
    PointGate(const std::shared_ptr<MeridanBus>& bus, MeridanBus::TestPoint point, u32 slot)
        : watched(bus) {
        bus->set_test_hook([state = state, point, slot](MeridanBus::TestPoint p, u32 s) {
            if (p != point || s != slot || state->taken.exchange(true)) return;
            state->reached.open();
            state->released.wait_for(std::chrono::minutes(1));
        });
    }
    ~PointGate() {
        open();
        if (auto bus = watched.lock()) bus->set_test_hook(nullptr);
    }
    PointGate(const PointGate&) = delete;
    PointGate& operator=(const PointGate&) = delete;

    bool reached() { return state->reached.wait_for(std::chrono::seconds(30)); }
    void open() { state->released.open(); }

private:
    struct State {
        std::atomic<bool> taken{false};
        gate reached;
        gate released;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    std::weak_ptr<MeridanBus> watched;
};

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
    // The receiver announces its devices but keeps back its acknowledgement
    // of the next announcement request until release_held.
    void hold_next_announcement() {
        sim->hardware()->add_rule(
            SimRule::hold().on(kSetShortRegister).when([](const std::vector<Byte>& r) {
                return SimRegister(kSetShortRegister, 0x02, 0x02).selects(r);
            }));
    }
    // The paired devices the bus lists, and those the manager holds for it.
    Strings listed_by_bus() {
        Strings paths;
        for (auto& device : bus()->hardware_devices())
            paths.push_back(device->path());
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    Strings held_by_manager() {
        Strings paths;
        for (auto& path : paths_of(manager->devices()))
            if (path.rfind(std::string(kPath) + ":", 0) == 0) paths.push_back(path);
        std::sort(paths.begin(), paths.end());
        return paths;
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
    ASSERT_TRUE(wait_until([&] { return announce_requests() == 2; }, std::chrono::seconds(5)))
        << announce_requests() << " " << events->all().size();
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

// While a re-enumeration waits for the acknowledgement of its announcement
// request, the receiver reports a change; then that enumeration fails.
struct ChangeMeanwhile {
    const char* name;
    std::function<void(SimReceiver&, MeridanBus&, ManagerEvents&)> change;
    Strings paired;
    Strings removals;
};

void PrintTo(const ChangeMeanwhile& c, std::ostream* os) {
    *os << c.name;
}

class FailedReenumerationTest : public ReceiverManagerTest,
                                public ::testing::WithParamInterface<ChangeMeanwhile> {};

TEST_P(FailedReenumerationTest, LeavesTheTableAsTheManagerKnowsIt) {
    plug_with(2);
    auto receiver = bus();
    ASSERT_TRUE(receiver);
    const auto first = receiver->paired_device(0);
    const auto second = receiver->paired_device(1);
    // Every count disagrees, and the second attempt's read fails.
    sim->report_connected_count(5);
    sim->error_reply(SimRegister(kGetShortRegister, 0x02), Kxp10Error::InvalidValue, 2, 1);
    hold_next_announcement();
    ASSERT_TRUE(manager->set_active(false));
    ASSERT_TRUE(manager->set_active(true));
    // Announced again: counted, not published.
    ASSERT_TRUE(wait_until([&] {
        if (sim->hardware()->held_count() == 0) return false;
        auto a = receiver->paired_device(0);
        auto b = receiver->paired_device(1);
        return a && a != first && b && b != second;
    }));
    GetParam().change(*sim, *receiver, *events);
    sim->hardware()->release_held();
    ASSERT_TRUE(wait_until([&] { return receiver->paired_device(0) == first; }));
    for (auto& path : GetParam().paired)
        ASSERT_TRUE(events->wait_for("arrival " + path, 1)) << path;
    manager->devices();
    EXPECT_EQ(listed_by_bus(), GetParam().paired);
    EXPECT_EQ(held_by_manager(), GetParam().paired);
    EXPECT_EQ(events->of("removal"), GetParam().removals);
}

INSTANTIATE_TEST_SUITE_P(
    ReceiverManagerTest, FailedReenumerationTest,
    ::testing::Values(ChangeMeanwhile{"ADevicePairedInAnEmptySlot",
                                      [](SimReceiver& sim, MeridanBus& bus, ManagerEvents&) {
                                          sim.pair(2, kFirstProduct + 2);
                                          sim.announce(2);
                                          ASSERT_TRUE(wait_until(
                                              [&] { return bus.paired_device(2) != nullptr; }));
                                      },
                                      {slot_path(0), slot_path(1), slot_path(2)},
                                      {}},
                      ChangeMeanwhile{"ADeviceUnpaired",
                                      [](SimReceiver& sim, MeridanBus&, ManagerEvents& events) {
                                          sim.unpair(1);
                                          ASSERT_TRUE(events.wait_for("removal", 1));
                                      },
                                      {slot_path(0)},
                                      {"removal " + slot_path(1)}}),
    [](const ::testing::TestParamInfo<ChangeMeanwhile>& info) { return info.param.name; });

TEST_F(ReceiverManagerTest, ALinkReportedWhileAFailedReenumerationPutsTheTableBackKeepsItsDevice) {
    plug_with(2);
    auto receiver = bus();
    ASSERT_TRUE(receiver);
    const auto first = receiver->paired_device(0);
    // The re-enumeration's announcement request is never answered: the
    // enumeration fails and the old table is put back.
    short_waits_for_silence(*sim->hardware(), receiver, 200, 20000);
    sim->silence(SimRegister(kSetShortRegister, 0x02, 0x02), 1, 0);
    PointGate made(receiver, MeridanBus::TestPoint::DeviceMade, 0);
    ASSERT_TRUE(manager->set_active(false));
    ASSERT_TRUE(manager->set_active(true));
    ASSERT_TRUE(wait_until([&] { return announce_requests() >= 2; }));
    // The emptied slot hears that its device went down: the read thread makes
    // a device for it and is held there while the table is put back.
    sim->disconnect(0);
    ASSERT_TRUE(made.reached());
    ASSERT_TRUE(wait_until([&] { return receiver->paired_device(0) == first; }));
    made.open();
    ASSERT_TRUE(sim->hardware()->settle());
    manager->devices();
    EXPECT_EQ(receiver->paired_device(0).get(), first.get());
    EXPECT_FALSE(first->is_connected());
    sim->connect(0);
    EXPECT_TRUE(wait_until([&] { return first->is_connected(); }));
    EXPECT_EQ(receiver->paired_device(0).get(), first.get());
    EXPECT_EQ(held_by_manager(), (Strings{slot_path(0), slot_path(1)}));
    EXPECT_TRUE(events->of("removal").empty());
}

TEST_F(ReceiverManagerTest, ALinkDownReportedAsTheTableIsPutBackIsNotUndone) {
    plug_with(2);
    auto receiver = bus();
    ASSERT_TRUE(receiver);
    const auto first = receiver->paired_device(0);
    // The re-enumeration finds the same devices, connected, and puts the old
    // ones back; the manager's worker is held right after that.
    PointGate restored(receiver, MeridanBus::TestPoint::Reenumerated, 0);
    ASSERT_TRUE(manager->set_active(false));
    ASSERT_TRUE(manager->set_active(true));
    ASSERT_TRUE(restored.reached());
    ASSERT_EQ(receiver->paired_device(0).get(), first.get());
    sim->disconnect(0);
    ASSERT_TRUE(wait_until([&] { return !first->is_connected(); }));
    restored.open();
    manager->devices();
    ASSERT_TRUE(sim->hardware()->settle());
    EXPECT_FALSE(first->is_connected());
    EXPECT_TRUE(receiver->paired_device(1)->is_connected());
}

TEST_F(ReceiverManagerTest, AReactivationDuringTheFirstEnumerationFollowsIt) {
    sim->pair(0, kFirstProduct);
    sim->pair(1, kFirstProduct + 1);
    hold_next_announcement();
    // However long the pulse takes, the held acknowledgement is not late.
    events->on_arrival = [](const std::shared_ptr<IDevice>& device) {
        if (device->path() == kPath) device->set_response_timeout(120000);
    };
    seam.bus->add_device(sim->hardware());
    events->listen_arrivals(manager);
    ASSERT_TRUE(events->wait_for("arrival " + std::string(kPath), 1));
    auto receiver = std::dynamic_pointer_cast<MeridanBus>(events->last_device());
    ASSERT_TRUE(receiver);
    ASSERT_TRUE(wait_until([&] {
        return sim->hardware()->held_count() > 0 && receiver->paired_device(0) &&
               receiver->paired_device(1);
    }));
    // What the first enumeration found, which the manager is to list.
    const auto first = receiver->paired_device(0);
    const auto second = receiver->paired_device(1);
    ASSERT_TRUE(manager->set_active(false));
    ASSERT_TRUE(manager->set_active(true));
    // Queued behind the bus's handling of the pulse.
    ASSERT_TRUE(manager->set_active(true));
    sim->hardware()->release_held();
    ASSERT_TRUE(events->wait_for("arrival " + std::string(kPath) + ":", 2));
    // Then the re-enumeration, which finds the same devices.
    ASSERT_TRUE(wait_until([&] { return announce_requests() == 2; }));
    ASSERT_TRUE(wait_until([&] {
        return receiver->paired_device(0) == first && receiver->paired_device(1) == second;
    }));
    manager->devices();
    EXPECT_EQ(listed_by_bus(), (Strings{slot_path(0), slot_path(1)}));
    EXPECT_EQ(held_by_manager(), (Strings{slot_path(0), slot_path(1)}));
    EXPECT_TRUE(events->of("removal").empty());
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

// The re-asserts' clock in test time: it moves only when the test moves it,
// and its timer keeps every period it is started with and fires only when
// the test lets it.
class ManualClock : public MeridanBus::ReassertClock {
public:
    class Timer : public ITimer {
    public:
        Timer(ManualClock& clock, int tag) : clock(clock), tag(tag) {}
        bool kick(int period_ms) override { return start(period_ms); }
        bool start(int period_ms) override {
            {
                std::lock_guard lock(clock.mutex);
                clock.periods.push_back(period_ms);
            }
            clock.changed.notify_all();
            return true;
        }
        bool stop() override { return true; }
        void fire() {
            const int fired = tag;
            notify([fired](TimerEvent* s) { s->onTimerEvent(fired); },
                   "Timer::TimerEvent::onTimerEvent");
        }

    private:
        ManualClock& clock;
        const int tag;
    };

    std::chrono::nanoseconds now() override {
        std::lock_guard lock(mutex);
        return time;
    }
    std::shared_ptr<ITimer> make_timer(int tag) override {
        auto made = std::make_shared<Timer>(*this, tag);
        std::lock_guard lock(mutex);
        timer = made;
        return made;
    }

    void advance(std::chrono::milliseconds by) {
        std::lock_guard lock(mutex);
        time += by;
    }
    // Once the timer has been started `n` times, the period it was started
    // with last; -1 when that does not happen.
    int period_of_start(std::size_t n) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return periods.size() >= n; }))
            return -1;
        return periods[n - 1];
    }
    std::size_t starts() {
        std::lock_guard lock(mutex);
        return periods.size();
    }
    void fire() {
        std::shared_ptr<Timer> t;
        {
            std::lock_guard lock(mutex);
            t = timer;
        }
        ASSERT_TRUE(t);
        t->fire();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::chrono::nanoseconds time{std::chrono::hours(1)};
    std::vector<int> periods;
    std::shared_ptr<Timer> timer;
};

// A receiver whose first re-asserts have ended, timed by the manual clock
// with a short interval. From then on it does not keep the bits, and
// another program clears the register, which the receiver reports.
class ReassertBackOffTest : public ReceiverManagerTest {
protected:
    static constexpr int kInterval = 10;

    void SetUp() override {
        ReceiverManagerTest::SetUp();
        previous_clock = MeridanBus::set_reassert_clock(clock);
        plug_with(1);
        receiver = bus();
        ASSERT_TRUE(receiver);
        std::size_t seen = 0;
        do {
            seen = reads();
            ASSERT_TRUE(sim->hardware()->settle());
            manager->devices();
        } while (reads() != seen);
        base = reads();
        MeridanBus::reassert_interval() = std::chrono::milliseconds(kInterval);
        sim->forget_register_zero(true);
        // Long after the re-asserts of the plug.
        clock->advance(std::chrono::hours(1));
        overwrite();
    }
    void TearDown() override {
        if (sim) sim->forget_register_zero(false);
        receiver.reset();
        ReceiverManagerTest::TearDown();
        MeridanBus::set_reassert_clock(previous_clock);
    }

    void overwrite() {
        sim->set_short(0x00, {0x00, 0x00, 0x00});
        sim->notify(0xFF, kSetShortRegister, {0x00, 0x00, 0x00});
    }
    std::size_t reads() const { return sim->request_count(SimRegister(kGetShortRegister, 0x00)); }
    // The re-assert that the n-th start of the timer follows: each one that
    // writes brings an overwrite report, which waits for the timer.
    int reassert_then_wait(std::size_t n) {
        const int wait = clock->period_of_start(n);
        EXPECT_EQ(reads(), base + n) << n;
        return wait;
    }
    // Lets the timer's period pass and fire.
    void elapse(int period_ms) {
        clock->advance(std::chrono::milliseconds(period_ms));
        clock->fire();
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MeridanBus::ReassertClock> previous_clock;
    std::shared_ptr<MeridanBus> receiver;
    std::size_t base = 0;
};

TEST_F(ReassertBackOffTest, ReassertsThatDoNotHoldWaitTwiceAsLongUpToAMinuteUntilOneHolds) {
    // The first re-assert answers the overwrite at once; its own write is
    // reported too, and waits for the interval.
    ASSERT_EQ(reassert_then_wait(1), kInterval);
    // A timer event before the wait has passed sends nothing.
    clock->fire();
    ASSERT_EQ(clock->period_of_start(2), kInterval);
    EXPECT_EQ(reads(), base + 1);
    // Each re-assert after it had to write the bits again, so the one before
    // did not hold.
    int wait = kInterval;
    for (std::size_t n = 2; n <= 15; ++n) {
        elapse(wait);
        wait = std::min(2 * wait, 60000);
        ASSERT_EQ(clock->period_of_start(n + 1), wait) << n;
        EXPECT_EQ(reads(), base + n) << n;
    }
    EXPECT_EQ(wait, 60000);
    // The receiver keeps the bits from now on: this write holds, and the
    // re-assert after it finds them and writes nothing.
    sim->forget_register_zero(false);
    elapse(wait);
    ASSERT_EQ(clock->period_of_start(17), 60000);
    const std::size_t writes = register_zero_writes();
    const std::size_t starts = clock->starts();
    elapse(wait);
    ASSERT_TRUE(wait_until([&] { return reads() == base + 17; }));
    ASSERT_TRUE(sim->hardware()->settle());
    manager->devices();
    EXPECT_EQ(register_zero_writes(), writes);
    EXPECT_EQ(clock->starts(), starts);
    // Back to the interval: an overwrite now waits for that alone.
    overwrite();
    EXPECT_EQ(clock->period_of_start(starts + 1), kInterval);
    EXPECT_EQ(reads(), base + 17);
}

TEST_F(ReassertBackOffTest, AChangeOfTheReceiversLinkEndsTheBackOff) {
    int wait = kInterval;
    ASSERT_EQ(reassert_then_wait(1), wait);
    for (std::size_t n = 2; n <= 4; ++n) {
        elapse(wait);
        wait *= 2;
        ASSERT_EQ(clock->period_of_start(n), wait) << n;
    }
    // Each change of the link asks again at once; the wait is the interval.
    sim->hardware()->set_connected(false);
    ASSERT_EQ(clock->period_of_start(5), 0);
    sim->hardware()->set_connected(true);
    ASSERT_EQ(clock->period_of_start(6), 0);
    elapse(kInterval);
    // Its write is the first of a new run: the wait after it is the interval.
    ASSERT_EQ(clock->period_of_start(7), kInterval);
    EXPECT_EQ(reads(), base + 5);
}

TEST_F(ReceiverManagerTest, AnOverwriteSoonAfterTheLastReassertIsReassertedWhenTheIntervalEnds) {
    MeridanBus::reassert_interval() = std::chrono::milliseconds(500);
    plug_with(1);
    auto receiver = bus();
    ASSERT_EQ(failure_of(receiver->set_sp_bit_async()), ErrorCode::Success);
    auto bits = [&] { return (*sim->short_value(0x00))[1]; };
    constexpr Byte kBoth = MeridanBus::kNotificationBit | MeridanBus::kSpBit;
    // Another program clears the register twice in a row; the receiver
    // reports each write.
    for (int overwrite = 1; overwrite <= 2; ++overwrite) {
        sim->set_short(0x00, {0x00, 0x00, 0x00});
        sim->notify(0xFF, kSetShortRegister, {0x00, 0x00, 0x00});
        ASSERT_TRUE(wait_until([&] { return bits() == kBoth; })) << overwrite;
    }
    // Whatever the last report of the receiver left pending ends with the
    // bus, before the next test.
    std::weak_ptr<MeridanBus> weak = receiver;
    receiver.reset();
    seam.bus->unplug(kPath);
    EXPECT_TRUE(wait_until([&] { return weak.expired(); }));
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
