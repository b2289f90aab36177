/*
 * Drives a MeridanBus over a simulated receiver and checks what it makes of notification reports
 * and which requests it sends. Most tests hand raw bytes to the bus through onRead, then look at
 * its paired devices, its discovery records or the events its subscribers noted. Those subscribers
 * use the immediate executor, so an event is recorded on the thread that publishes it and can be
 * read once the feeding call returns. The fixture opens the hardware and initialises the bus on
 * the manager's job queue before a report is fed, and on the way out it demands that nothing still
 * holds the bus.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "async/executors.h"
#include "async/future_error.h"
#include "device/failed_future.h"
#include "receiver/meridan_bus.h"
#include "receiver/meridan_device.h"
#include "support/job_probe.h"
#include "support/request_test_support.h"
#include "support/sim_receiver.h"
#include "support/test_device_manager.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Strings = std::vector<std::string>;

// The receiver events of a bus as text, on the publishing thread.
class ReceiverEvents : public Subscriber<IIReceiver::TavrelDiscovery>,
                       public Subscriber<IIReceiver::TavrelPairing>,
                       public Subscriber<IIReceiver::LockingChange>,
                       public Subscriber<IIHardwareBus::PlugUnplug> {
public:
    // The bus produces several kinds of event, so each subscription names the Producer base it
    // means. With the immediate executor a test may call take() right after feeding a report.
    void watch(const std::shared_ptr<MeridanBus>& bus) {
        Subscriber<IIReceiver::TavrelDiscovery>::subscribe(
            std::shared_ptr<Producer<IIReceiver::TavrelDiscovery>>(bus), immediate_executor());
        Subscriber<IIReceiver::TavrelPairing>::subscribe(
            std::shared_ptr<Producer<IIReceiver::TavrelPairing>>(bus), immediate_executor());
        Subscriber<IIReceiver::LockingChange>::subscribe(
            std::shared_ptr<Producer<IIReceiver::LockingChange>>(bus), immediate_executor());
    }
    void onDiscoveryDeviceAdvertise(std::shared_ptr<IDevice>, ProtocolType, DeviceType,
                                    int product_id, std::string address, int, int,
                                    ::tarnic::TavrelPairing::AuthenticationMethod,
                                    std::string name) override {
        // The product id is printed in decimal: 0x1234 appears as 4660.
        add("advertise " + address + " " + std::to_string(product_id) + " [" + name + "]");
    }
    void onPassKeyDisplay(std::shared_ptr<IDevice>, std::string address,
                          std::vector<Byte> passkey) override {
        add("passkey " + address + " " + std::to_string(passkey.size()));
    }
    void onPairingStatusChange(std::shared_ptr<IDevice>, std::string address, int slot,
                               IIReceiver::TavrelPairing::State state,
                               IIReceiver::TavrelPairing::ErrorType) override {
        add("pairing " + address + " " + std::to_string(slot) + " " +
            std::to_string(static_cast<int>(state)));
    }
    void onLockingChange(std::shared_ptr<IDevice>, IIReceiver::LockingChange::State state,
                         IIReceiver::LockingChange::ErrorType) override {
        add("locking " + std::to_string(static_cast<int>(state)));
    }
    Strings take() {
        // Swapping under the lock empties the record, so a second take() returns only what came
        // after the first.
        std::lock_guard lock(mutex);
        Strings out;
        out.swap(seen);
        return out;
    }

private:
    void add(std::string e) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(e));
    }
    std::mutex mutex;
    Strings seen;
};

Bytes long_report(Byte index, Byte sub_id, std::vector<std::pair<std::size_t, Byte>> bytes,
                  std::size_t length = 20) {
    // Bytes not named stay zero. The pairs are applied after the three header bytes and their
    // positions are not checked, so each must be below length.
    Bytes r(length, 0);
    r[0] = 0x11;
    r[1] = index;
    r[2] = sub_id;
    for (auto [at, value] : bytes)
        r[at] = value;
    return r;
}

// A receiver bus over the simulated receiver, fed reports directly as its
// read thread would.
class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimReceiver::Options options;
        options.product_id = 0xB201;
        sim = SimReceiver::create(options);
        // The bus is opened and initialised as a job of the manager. The inner ASSERT leaves only
        // the lambda, so the outer one checks separately that the job was run.
        ASSERT_TRUE(manager->run_on_jobs([&] {
            ASSERT_TRUE(sim->hardware()->open());
            // Two slots: device index 1 in a report means slot 0, index 2 means slot 1, and index
            // 3 is already out of range.
            bus = MeridanBus::create(manager, sim->hardware(), 2, manager->configuration());
            bus->init(manager);
        }));
        events->watch(bus);
    }
    void TearDown() override {
        // The weak pointer is taken before the reset, and the check polls because a job may still
        // hold the bus for a moment. If a test has already given up its reference, the pointer is
        // empty and counts as expired.
        std::weak_ptr<MeridanBus> weak = bus;
        bus.reset();
        EXPECT_TRUE(eventually([&] { return weak.expired(); }));
    }
    void feed(const Bytes& r) { bus->onRead(r, 0, static_cast<u32>(r.size())); }

    // Members are destroyed in reverse order, so the manager, declared first, goes after the
    // receiver, the bus and the recorder.
    std::shared_ptr<TestDeviceManager> manager = TestDeviceManager::create(10);
    std::shared_ptr<SimReceiver> sim;
    std::shared_ptr<MeridanBus> bus;
    std::shared_ptr<ReceiverEvents> events = std::make_shared<ReceiverEvents>();
};

TEST_F(NotificationTest, ConnectionNotificationsPlugOnlyValidSlots) {
    struct Case {
        Bytes report;
        bool plugged_slot0;
        bool connected;
    };
    // Byte 1 is the device index, byte 3 the protocol. In byte 4 the bit 0x40 means not connected,
    // so 0x02 and 0x42 both give type 2 but differ in connection. Bytes 5 and 6 are the product
    // id, low byte first: 0x01, 0x40 is 0x4001.
    const Case cases[] = {
        {{0x10, 1, 0x41, 4, 0x02, 0x01, 0x40}, true, true},
        {{0x10, 1, 0x41, 4, 0x42, 0x01, 0x40}, true, false},
        // The 27 MHz protocol, slot 0, a slot past the receiver's, too short.
        {{0x10, 1, 0x41, 2, 0x02, 0x01, 0x40}, false, false},
        {{0x10, 0, 0x41, 4, 0x02, 0x01, 0x40}, false, false},
        {{0x10, 3, 0x41, 4, 0x02, 0x01, 0x40}, false, false},
        {{0x10, 1, 0x41, 4, 0x02, 0x01}, false, false},
    };
    for (const Case& c : cases) {
        feed(c.report);
        auto device = bus->paired_device(0);
        EXPECT_EQ(static_cast<bool>(device), c.plugged_slot0);
        if (device) {
            EXPECT_EQ(device->is_connected(), c.connected);
            EXPECT_EQ(device->product_id(), 0x4001u);
            EXPECT_EQ(device->paired_device_type(), 2u);
        }
        // Empties the slot for the next case; otherwise a report that must be ignored would still
        // find the device of an earlier one.
        bus->set_paired_device(0, nullptr);
    }
    EXPECT_FALSE(bus->paired_device(1));
}

TEST_F(NotificationTest, FieldsCountedFromTheEndAreReadOnlyFromLongReports) {
    // Passkey display: the count in byte 3 runs past the report; the
    // address is bytes 15 down to 10.
    feed(long_report(
        0xFF, 0x4D,
        {{3, 200}, {10, 0x10}, {11, 0x20}, {12, 0x30}, {13, 0x40}, {14, 0x50}, {15, 0x62}}));
    // A short pairing-status report is not parsed.
    feed({0x10, 0xFF, 0x54, 2, 0, 0, 0});
    // The claimed 200 bytes are cut to the 16 that follow the four header bytes of a 20-byte
    // report. The single event also shows that the short report published nothing.
    EXPECT_EQ(events->take(), (Strings{"passkey 62:50:40:30:20:10 16"}));
}

TEST_F(NotificationTest, AnAssembledAdvertisementPlugsOnSuccessfulPairing) {
    // Header, then a 20-character name in two parts.
    feed(long_report(0xFF, 0x4F,
                     {{3, 7},
                      {5, 0},
                      {6, 4},
                      {7, 0x02},
                      {8, 0x34},
                      {9, 0x12},
                      {10, 1},
                      {11, 2},
                      {12, 3},
                      {13, 4},
                      {14, 5},
                      {15, 0xAA}}));
    Bytes part1 = long_report(0xFF, 0x4F, {{3, 7}, {5, 1}, {6, 20}});
    // Part 1 spends byte 6 on the name length, so its text starts at byte 7 and holds 13
    // characters.
    for (std::size_t i = 7; i < 20; ++i)
        part1[i] = 'a';
    feed(part1);
    // The header and the part share key 7 in byte 3, so they count as one record.
    EXPECT_EQ(bus->discoveries_in_progress(), 1u);
    Bytes part2 = long_report(0xFF, 0x4F, {{3, 7}, {5, 2}});
    // Part 2 carries no length, so its text starts at byte 6. Its 7 characters complete the
    // announced 20, which moves the record from in progress to complete.
    for (std::size_t i = 6; i < 13; ++i)
        part2[i] = 'b';
    feed(part2);
    EXPECT_EQ(bus->discoveries_in_progress(), 0u);
    EXPECT_EQ(bus->discoveries_complete(), 1u);
    const std::string address = "aa:05:04:03:02:01";
    // Pairing status: address bytes 10 down to 5, device index byte 11.
    const auto success = long_report(
        0xFF, 0x54, {{3, 2}, {5, 1}, {6, 2}, {7, 3}, {8, 4}, {9, 5}, {10, 0xAA}, {11, 2}});
    // Device index 2 fills slot 1. The status report carries no product id; 0x1234 comes from the
    // advertisement with the same address.
    feed(success);
    auto plugged = bus->paired_device(1);
    ASSERT_TRUE(plugged);
    EXPECT_EQ(plugged->product_id(), 0x1234u);
    EXPECT_FALSE(plugged->is_connected());
    // The slot is cleared and the same success fed again. It stays empty because the first pairing
    // used up the advertisement, though the status event is still published.
    bus->set_paired_device(1, nullptr);
    feed(success);
    EXPECT_FALSE(bus->paired_device(1));
    EXPECT_EQ(events->take(),
              (Strings{"advertise " + address + " 4660 [aaaaaaaaaaaaabbbbbbb]",
                       "pairing " + address + " 2 2", "pairing " + address + " 2 2"}));
}

TEST_F(NotificationTest, DiscoveryRecordsAreCapped) {
    // Each key opens a record of its own that never gets its remaining parts, so only the cap
    // keeps the count down.
    for (int key = 0; key < 200; ++key)
        feed(long_report(0xFF, 0x52, {{3, static_cast<Byte>(key)}, {4, 1}, {5, 0}}));
    EXPECT_EQ(bus->discoveries_in_progress(), MeridanBus::kDiscoveryCap);
    feed({0x10, 0xFF, 0x53, 0, 0, 0, 0});
    EXPECT_EQ(bus->discoveries_in_progress(), 0u);
}

TEST_F(NotificationTest, LockingStateAndRoutingToPairedDevices) {
    feed({0x10, 0xFF, 0x4A, 1, 0, 0, 0});
    EXPECT_TRUE(bus->is_locking_open());
    // The value 3 has its lowest bit set just as 1 has, so that bit alone does not decide whether
    // locking is open.
    feed({0x10, 0xFF, 0x4A, 3, 0, 0, 0});
    EXPECT_FALSE(bus->is_locking_open());

    // 0x42 announces the device as not connected, so a later change of state must come from the
    // reports that follow.
    feed({0x10, 1, 0x41, 4, 0x42, 0x01, 0x40});
    auto device = bus->paired_device(0);
    ASSERT_TRUE(device);
    // An error reply leaves it down; any other report brings it up.
    feed({0x10, 1, 0x8F, 0x00, 0x10, 0x05, 0});
    EXPECT_FALSE(device->is_connected());
    feed({0x10, 1, 0x00, 0x10, 0x04, 0x05, 0});
    EXPECT_TRUE(device->is_connected());
}

// What the bus lists at the moment each of its unplugs is heard.
class ListingAtUnplug : public Subscriber<IIHardwareBus::PlugUnplug> {
public:
    explicit ListingAtUnplug(const std::shared_ptr<MeridanBus>& watched) : bus(watched) {
        subscribe(std::static_pointer_cast<HardwareBusFace>(watched), immediate_executor());
    }
    // Records how many listed devices have the departing device's path at this moment. Matching by
    // path also counts a successor already listed in the same slot, so 0 means that neither is
    // there.
    void onUnplug(std::shared_ptr<IHardwareDevice> device) override {
        std::size_t listed = 0;
        if (auto b = bus.lock())
            for (auto& d : b->hardware_devices())
                listed += d->path() == device->path() ? 1u : 0u;
        std::lock_guard lock(mutex);
        seen.push_back(listed);
    }
    std::vector<std::size_t> take() {
        std::lock_guard lock(mutex);
        return std::exchange(seen, {});
    }

private:
    // Held weakly, so that listening does not keep the bus alive.
    std::weak_ptr<MeridanBus> bus;
    std::mutex mutex;
    std::vector<std::size_t> seen;
};

TEST_F(NotificationTest, AnUnplugIsHeardOnlyOnceTheBusNoLongerListsTheDevice) {
    auto listener = std::make_shared<ListingAtUnplug>(bus);
    // Unpaired, then a slot that gets another product.
    feed({0x10, 1, 0x41, 4, 0x02, 0x01, 0x40});
    feed({0x10, 1, 0x40, 2, 0, 0, 0});
    EXPECT_FALSE(bus->paired_device(0));
    feed({0x10, 2, 0x41, 4, 0x02, 0x01, 0x40});
    // The same slot announces product 0x4002 in place of 0x4001, which counts as an unplug of the
    // first device. With the unpairing above that makes two unplugs.
    feed({0x10, 2, 0x41, 4, 0x02, 0x02, 0x40});
    ASSERT_TRUE(bus->paired_device(1));
    EXPECT_EQ(bus->paired_device(1)->product_id(), 0x4002u);
    EXPECT_EQ(listener->take(), (std::vector<std::size_t>{0, 0}));
}

TEST_F(NotificationTest, ADeviceThatLeftItsSlotReachesNothingOfItsSuccessors) {
    const Bytes request{0x10, 0xFF, 0x05, 0x1A, 0x01, 0x02, 0x03};
    struct Case {
        const char* what;
        Bytes leave;
    };
    const Case cases[] = {
        {"unpaired", {0x10, 1, 0x40, 2, 0, 0, 0}},
        {"replaced by another product", {0x10, 1, 0x41, 4, 0x02, 0x02, 0x40}},
    };
    // Slot 0 gets a name and pairing data, so that a query sent by slot would have something to
    // find.
    sim->set_device_name(0, "Successor", false);
    sim->set_page(0xB5, 0x20, {0x00, 0x00, 0x40, 0x02});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        feed({0x10, 1, 0x41, 4, 0x02, 0x01, 0x40});
        auto old = bus->paired_device(0);
        ASSERT_TRUE(old);
        // Announced again, it stays the slot's device and writes.
        feed({0x10, 1, 0x41, 4, 0x02, 0x01, 0x40});
        ASSERT_EQ(bus->paired_device(0), old);
        EXPECT_EQ(failure_of(old->write(request, false)), ErrorCode::Success);
        // After the first case's report the slot is empty. After the second's it already holds
        // product 0x4002, and the next report only announces that device again.
        feed(c.leave);
        // Another product in the slot, connected: nothing the old device
        // still sends by its slot may reach it.
        feed({0x10, 1, 0x41, 4, 0x02, 0x02, 0x40});
        auto successor = bus->paired_device(0);
        ASSERT_TRUE(successor && successor != old);
        // Counted once the successor is in place, so that only the old device's calls fall between
        // this count and the next.
        const auto written = sim->hardware()->write_count();
        // Cleared first, so that the NotConnected read below must come from this write.
        set_last_error(ErrorCode::Success);
        EXPECT_EQ(failure_of(old->write(request, false)), ErrorCode::NotConnected);
        EXPECT_EQ(get_last_error().code, ErrorCode::NotConnected);
        EXPECT_EQ(failure_of(old->name_async()), ErrorCode::NotConnected);
        EXPECT_EQ(failure_of(old->pairing_info_async()), ErrorCode::NotConnected);
        EXPECT_EQ(failure_of(old->tavrel_pairing_info_async()), ErrorCode::NotConnected);
        // An unchanged count shows that the old device's calls failed before anything reached the
        // hardware.
        EXPECT_EQ(sim->hardware()->write_count(), written);
        EXPECT_EQ(failure_of(successor->write(request, false)), ErrorCode::Success);
        EXPECT_EQ(sim->hardware()->write_count(), written + 1);
        feed({0x10, 1, 0x40, 2, 0, 0, 0});
    }
}

TEST_F(NotificationTest, ShortWritesOfAPairedDeviceFailAndSendNothing) {
    feed({0x10, 1, 0x41, 4, 0x02, 0x01, 0x40});
    auto device = bus->paired_device(0);
    ASSERT_TRUE(device);
    const auto before = sim->hardware()->write_count();
    EXPECT_EQ(failure_of(device->write({0x10}, false)), ErrorCode::WriteTooShort);
    EXPECT_EQ(sim->hardware()->write_count(), before);
    // The path ends in the slot counted from 0, not in the device index 1 of the report.
    EXPECT_EQ(device->path(), sim->hardware()->path() + ":0");
}

TEST_F(NotificationTest, ReceiverOperationsSendTheirRequests) {
    sim->set_short(0xC0, {0, 0, 0});
    sim->set_short(0xB2, {0, 0, 0});
    sim->set_long(0xF4, {1, 2, 3});
    // Drops whatever was sent earlier, because the list at the end is compared whole and in order.
    sim->clear_requests();
    // The two arguments go out in reverse: the request carries 0x02 and then 0x01.
    EXPECT_TRUE(bus->set_register_c0(0x01, 0x02));
    EXPECT_TRUE(bus->set_register_action3(0x05));
    EXPECT_EQ(failure_of(bus->read_firmware_info_async(0x02)), ErrorCode::Success);
    // Both indexes are out of range and are refused without a request, so they add nothing to the
    // list compared below.
    for (int index : {0, 7}) {
        EXPECT_EQ(bus->pairing_info(index), 0u);
        EXPECT_EQ(get_last_error().code, ErrorCode::Kxp10InvalidParamValue);
    }
    EXPECT_EQ(sim->requests(), (std::vector<Bytes>{{0x10, 0xFF, 0x80, 0xC0, 0x02, 0x01, 0x00},
                                                   {0x10, 0xFF, 0x80, 0xB2, 0x03, 0x05, 0x00},
                                                   {0x10, 0xFF, 0x83, 0xF4, 0x02, 0x00, 0x00}}));
}

TEST_F(NotificationTest, PairingInfoTakesOnlyTheAnswerAboutItsPage) {
    sim->set_page(0xB5, 0x31, {0x12, 0x34, 0x56, 0x78});
    sim->set_page(0xB5, 0x32, {0x9A, 0xBC, 0xDE, 0xF0});
    // A late answer about page 0x31 arrives while page 0x32 is asked for.
    sim->hardware()->add_rule(
        SimRule::answer()
            .on(0x83)
            .when([](const Bytes& r) { return r.size() > 4 && r[4] == 0x32; })
            .preceded_by({0x11, 0xFF, 0x83, 0xB5, 0x31, 0x12, 0x34, 0x56, 0x78, 0,
                          0,    0,    0,    0,    0,    0,    0,    0,    0,    0}));
    // Index 3 asks for page 0x32. The late answer matches in sub id and register and differs only
    // in its page byte; taking it would give 0x12345678.
    EXPECT_EQ(bus->pairing_info(3), 0x9ABCDEF0u);
}

// Holds a receiver bus until its first locking change.
class LastHolder : public Subscriber<IIReceiver::LockingChange> {
public:
    void onLockingChange(std::shared_ptr<IDevice>, IIReceiver::LockingChange::State,
                         IIReceiver::LockingChange::ErrorType) override {
        // Drops the reference from inside the delivery, so the bus may lose its last owner on the
        // thread that is publishing.
        held.reset();
    }
    std::shared_ptr<MeridanBus> held;
};

TEST_F(NotificationTest, TheLastReferenceMayGoOnTheReceiversReadThread) {
    sim->set_short(0xC0, {0, 0, 0});
    // A request makes the bus read its receiver; a paired device outlives it.
    ASSERT_TRUE(bus->set_register_c0(0, 0));
    feed({0x10, 1, 0x41, 4, 0x02, 0x01, 0x40});
    std::shared_ptr<MeridanDevice> paired = bus->paired_device(0);
    auto holder = std::make_shared<LastHolder>();
    holder->subscribe(std::shared_ptr<Producer<IIReceiver::LockingChange>>(bus),
                      immediate_executor());
    holder->held = bus;
    std::weak_ptr<MeridanBus> weak = bus;
    // From here the holder has the test's only owning reference to the bus; the paired device does
    // not keep it alive.
    bus.reset();
    // Sent through the simulated receiver instead of feed(), so that the delivery runs on the
    // receiver's thread and not on the test's.
    sim->notify(0xFF, 0x4A, {1, 0, 0});
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    // The holder outlives the delivery that let the bus go.
    ASSERT_TRUE(sim->hardware()->settle());
    EXPECT_FALSE(paired->owner().lock());
    // Seven bytes, so that the write is not refused as too short and the missing owner decides the
    // error.
    EXPECT_EQ(failure_of(paired->write(Bytes(7, 0), false)), ErrorCode::DeviceRemoved);
}

// A receiver bus whose requests end without an answer, as when the promise
// of a request is dropped.
class UnansweredBus : public MeridanBus {
public:
    using MeridanBus::MeridanBus;
    future<Bytes> send_request_async(const Bytes&, u32, const std::vector<u32>&, RequestPredicate,
                                     std::int32_t, u32) override {
        return failed_future<Bytes>(future_error(future_errc::broken_promise));
    }
};

TEST_F(NotificationTest, ReadingRegisterFbTurnsEveryFailureIntoTheLastError) {
    auto other = SimReceiver::create();
    auto unanswered =
        std::make_shared<UnansweredBus>(manager, other->hardware(), 2, manager->configuration());
    // The filler byte and the preset true show that the call itself returned false and left the
    // output untouched.
    Bytes bytes{0x5A};
    bool ok = true;
    EXPECT_NO_THROW(ok = unanswered->read_register_fb(&bytes));
    EXPECT_FALSE(ok);
    EXPECT_EQ(get_last_error().code, ErrorCode::BrokenPromise);
    EXPECT_EQ(bytes, Bytes{0x5A});
}

// A bus that is shut down while set_sp_bit_async is on its way: from the
// hook of the subscription that the call makes first.
class ShutDownMeanwhileBus : public MeridanBus {
public:
    using MeridanBus::MeridanBus;

protected:
    // Starts the shutdown in the middle of set_sp_bit_async without waiting for its result.
    void on_subscribe(IIReceiver::RegisterZeroOverwritten*) override { shutdown_async().ignore(); }
};

TEST_F(NotificationTest, AShutdownWhileTheSpBitIsAskedForKeepsItClear) {
    auto other = SimReceiver::create();
    other->set_short(0x00, {0x00, 0x00, 0x00});
    std::shared_ptr<ShutDownMeanwhileBus> racing;
    ASSERT_TRUE(manager->run_on_jobs([&] {
        ASSERT_TRUE(other->hardware()->open());
        racing = std::make_shared<ShutDownMeanwhileBus>(manager, other->hardware(), 2,
                                                        manager->configuration());
        racing->init(manager);
    }));
    // The call reports success although the bit is not written: a shutdown under way is no error
    // to the caller.
    EXPECT_EQ(failure_of(racing->set_sp_bit_async()), ErrorCode::Success);
    // Lets traffic still under way finish first, so that the checks below do not pass merely by
    // looking too early.
    ASSERT_TRUE(other->hardware()->settle());
    EXPECT_EQ((*other->short_value(0x00))[1] & MeridanBus::kSpBit, 0);
    EXPECT_EQ(other->request_count(SimRegister(kSetShortRegister, 0x00)), 0u);
}

TEST_F(NotificationTest, TheReceiverKindFollowsTheProductId) {
    struct Case {
        u32 product_id;
        u32 kind;
    };
    for (const Case c : {Case{0xB210, 0}, Case{0xB202, 2}, Case{0xB203, 2}, Case{0xB201, 1}}) {
        SimHardwareDevice::Options options;
        options.product_id = c.product_id;
        auto hw = SimHardwareDevice::create(options);
        std::shared_ptr<MeridanBus> other;
        // The hardware is not opened and the bus not initialised, so the kind must be known from
        // creation alone.
        ASSERT_TRUE(manager->run_on_jobs(
            [&] { other = MeridanBus::create(manager, hw, 1, manager->configuration()); }));
        EXPECT_EQ(other->receiver_kind(), c.kind) << c.product_id;
    }
}

} // namespace
} // namespace tarnic::test
