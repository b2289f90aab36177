/*
 * Drives an accessory bus under a simulated parent device with presence changes, parent reports,
 * write traffic and activity changes, and checks which accessories exist and what is published. An
 * event recorder turns each notification into a string, and `take()` hands over what has gathered
 * and empties the record, so a test clears the set-up events before the step it checks. The lists
 * are compared whole, so an extra event or a changed order fails too. What passes through the
 * manager's worker needs `drain()` before the record is read. The last part lets the parent, the
 * bus and an accessory lose their final references during a read delivery.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "accessory_fixture.h"
#include "async/error_record.h"
#include "async/future.h"
#include "receiver/accessory_bus.h"
#include "receiver/accessory_device.h"
#include "support/request_test_support.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Strings = std::vector<std::string>;

TEST_F(AccessoryBusTest, AccessoryChangesCreateUpdateReplaceAndRemove) {
    // Absent and unknown: nothing.
    bus->on_accessory_change(3, false, false, 0xB012, "Accessory #3", 0);
    EXPECT_TRUE(events->take().empty());

    // New and connected: created connected, plugged, no Connect of its own.
    auto first = attach(3);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->is_connected());
    EXPECT_EQ(events->take(), Strings{"plug sim:parent:3"});

    // Same identity: only the link state, every time.
    bus->on_accessory_change(3, true, true, 0xB012, "Accessory #3", 0);
    bus->on_accessory_change(3, true, true, 0xB012, "Accessory #3", 0);
    bus->on_accessory_change(3, true, false, 0xB012, "Accessory #3", 0);
    // The second connected report changes nothing about the link and still gives its own connect;
    // "fast" comes once, after both.
    EXPECT_EQ(events->take(), (Strings{"connect sim:parent:3", "connect sim:parent:3", "fast",
                                       "disconnect sim:parent:3"}));
    EXPECT_EQ(bus->find_accessory(3), first);

    // Another identity under the id: the old one leaves, a new one comes.
    struct Case {
        u32 product_id;
        std::string name;
        u32 tag;
    };
    // Each case differs from the accessory then under the id in one field: first the product id
    // (0xB012 to 0xB013), then the name, then the tag. So a difference in any one of the three is
    // enough for a replacement.
    const Case others[] = {{0xB013, "Accessory #3", 0}, {0xB013, "Other", 0}, {0xB013, "Other", 1}};
    for (const Case& c : others) {
        auto before = bus->find_accessory(3);
        bus->on_accessory_change(3, true, false, c.product_id, c.name, c.tag);
        auto after = bus->find_accessory(3);
        ASSERT_TRUE(after);
        EXPECT_NE(after, before);
        EXPECT_TRUE(after->matches(c.product_id, c.name, c.tag));
        EXPECT_FALSE(after->is_connected());
        EXPECT_EQ(events->take(), (Strings{"unplug sim:parent:3", "plug sim:parent:3"}));
    }

    // Absent: removed without being told to disconnect.
    auto last = bus->find_accessory(3);
    // The loop's accessories came straight from the bus, not through `attach`, so this one is
    // watched explicitly; a disconnect could otherwise go unrecorded and the list below would
    // prove less.
    events->watch(last);
    bus->on_accessory_change(3, false, false, 0, "", 0);
    EXPECT_EQ(events->take(), Strings{"unplug sim:parent:3"});
    EXPECT_EQ(bus->accessory_count(), 0u);
}

TEST_F(AccessoryBusTest, AnAccessoryThatLeftItsIdWritesNothingToTheNextOne) {
    const Bytes request{0x10, 0xFF, 0x05, 0x1A, 0x01, 0x02, 0x03};
    struct Case {
        const char* what;
        bool present;
    };
    const Case cases[] = {{"removed", false}, {"replaced", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto old = attach(3, true, 0);
        ASSERT_TRUE(old);
        // Reported again as it is, it stays and writes.
        bus->on_accessory_change(3, true, true, parent->product_id(), "Accessory #3", 0);
        // `attach` uses the parent's product id and this name, so the repeated report with tag 0
        // matches on every field and the same object must stay.
        ASSERT_EQ(bus->find_accessory(3), old);
        EXPECT_EQ(failure_of(old->write(request, false)), ErrorCode::Success);
        // Gone, or reported with another tag: then another accessory under
        // the id, before the manager has heard of the change.
        bus->on_accessory_change(3, c.present, true, parent->product_id(), "Accessory #3", 1);
        // With `present` true the change to tag 1 has already made the successor. With false the
        // id is empty, so one is attached here, under tag 2.
        if (!c.present) attach(3, true, 2);
        auto successor = bus->find_accessory(3);
        // `old` is still held, so the successor cannot have been given its address and comparing
        // the pointers is sound.
        ASSERT_TRUE(successor && successor != old);
        const auto written = sim->write_count();
        // Cleared first, so that the NotConnected read below must come from this write and not
        // from an earlier call.
        set_last_error(ErrorCode::Success);
        EXPECT_EQ(failure_of(old->write(request, false)), ErrorCode::NotConnected);
        EXPECT_EQ(get_last_error().code, ErrorCode::NotConnected);
        // The parent's hardware count has not moved: the refusal comes before anything is sent,
        // although the id is in use again.
        EXPECT_EQ(sim->write_count(), written);
        EXPECT_EQ(failure_of(successor->write(request, false)), ErrorCode::Success);
        EXPECT_EQ(sim->write_count(), written + 1);
        bus->on_accessory_change(3, false, false, 0, "", 0);
        events->take();
    }
}

TEST_F(AccessoryBusTest, DevicesAreListedInIdOrder) {
    // Seeded with a failure to show that an empty list is a success and that the call resets the
    // last error itself.
    set_last_error(ErrorCode::Failure);
    EXPECT_TRUE(bus->hardware_devices().empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    // Attached out of order, so insertion order would fail. Sorting the paths as text would fail
    // too, since "254" comes before "9" there; the ids are ordered as numbers.
    for (u32 id : {9u, 2u, 254u, 1u})
        ASSERT_TRUE(attach(id));
    Strings paths;
    for (const auto& d : bus->hardware_devices())
        paths.push_back(d->path());
    EXPECT_EQ(paths, (Strings{"sim:parent:1", "sim:parent:2", "sim:parent:9", "sim:parent:254"}));
    EXPECT_EQ(bus->accessory_count(), 4u);
    // The bus face answers the same list.
    EXPECT_EQ(static_cast<IIHardwareBus&>(*bus).devices().size(), 4u);
}

TEST_F(AccessoryBusTest, WithoutTheParentNothingNewIsMadeButRemovalsGoOn) {
    ASSERT_TRUE(attach(3));
    events->take();
    manager->remove_device(parent);
    // The bus is still alive while this pointer expires, so it must not own its parent. The wait
    // allows for references that other threads let go a little later.
    std::weak_ptr<Device> weak = parent;
    parent.reset();
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    EXPECT_EQ(static_cast<IIReceiver&>(*bus).device(), nullptr);

    bus->on_accessory_change(4, true, true, 0xB012, "Accessory #4", 0);
    EXPECT_EQ(bus->find_accessory(4), nullptr);
    bus->on_accessory_change(3, false, false, 0xB012, "Accessory #3", 0);
    // The removal still carries the full path, so the path must not depend on the parent being
    // alive.
    EXPECT_EQ(events->take(), Strings{"unplug sim:parent:3"});
    EXPECT_EQ(bus->accessory_count(), 0u);
}

TEST_F(AccessoryBusTest, ABusNobodyOwnsCannotMakeAccessories) {
    // Built on the stack, so no shared_ptr owns it and it cannot hand out a reference to itself.
    // The throw must leave nothing behind, hence the count of 0 after it.
    AccessoryBus unowned(manager, parent);
    EXPECT_THROW(unowned.on_accessory_change(3, true, true, 1, "a", 0), std::bad_weak_ptr);
    EXPECT_EQ(unowned.accessory_count(), 0u);
}

TEST_F(AccessoryBusTest, ParentReportsReachTheAddressedAccessoryOnly) {
    ASSERT_TRUE(attach(3));
    ASSERT_TRUE(attach(4));
    events->take();
    const auto report = [](Byte index, std::size_t size) {
        Bytes r{0x11, index, 0x05, 0x1A, 0x01, 0x02, 0x03};
        // Cuts the seven bytes to six or pads them with 0x0E up to the wanted size.
        r.resize(size, 0x0E);
        return r;
    };
    // Six bytes are one too few even for an attached id. The next three reports are long enough
    // but carry 0, 0xFF and 5, none of which is attached.
    bus->onReport(report(3, 6), 0, 20, IIDevice::ReportType::Other);
    bus->onReport(report(0, 20), 0, 20, IIDevice::ReportType::Other);
    bus->onReport(report(0xFF, 20), 0, 20, IIDevice::ReportType::Other);
    bus->onReport(report(5, 20), 0, 20, IIDevice::ReportType::Other);
    EXPECT_TRUE(events->take().empty());

    const Bytes seven = report(3, 7);
    bus->onReport(seven, 0, 20, IIDevice::ReportType::Other);
    // The accessory sees 0xFF where the parent's report had its id, 03.
    EXPECT_EQ(events->take(), Strings{"read 11ff051a010203"});
    // The id is replaced in a copy; the caller's report stays as it was.
    EXPECT_EQ(seven[1], 3);
}

TEST_F(AccessoryBusTest, TrafficFromADisconnectedAccessoryConnectsItUnlessItIsAnErrorReply) {
    auto accessory = attach(3, false);
    ASSERT_TRUE(accessory);
    events->take();
    bus->onReport({0x10, 0x03, 0x8F, 0x05, 0x1A, 0x04, 0x00}, 0, 20, IIDevice::ReportType::Other);
    EXPECT_EQ(events->take(), Strings{"read 10ff8f051a0400"});
    EXPECT_FALSE(accessory->is_connected());
    bus->onReport({0x11, 0x03, 0x05, 0x1A, 0x01, 0x02, 0x03}, 0, 20, IIDevice::ReportType::Other);
    // The read is published before the connect that it causes.
    EXPECT_EQ(events->take(), (Strings{"read 11ff051a010203", "connect sim:parent:3"}));
    EXPECT_TRUE(accessory->is_connected());
    // Connected already: a read only.
    bus->onReport({0x11, 0x03, 0x05, 0x1A, 0x01, 0x02, 0x03}, 0, 20, IIDevice::ReportType::Other);
    EXPECT_EQ(events->take(), Strings{"read 11ff051a010203"});
}

TEST_F(AccessoryBusTest, WriteTrafficReachesTheAccessoryOnceItsWriteEventIsWatched) {
    auto accessory = attach(3);
    ASSERT_TRUE(accessory);
    events->take();
    // The parent's own write traffic as its hardware device reports it.
    sim->Producer<IIHardwareDevice::Write>::notify(
        [](IIHardwareDevice::Write* w) {
            w->onWrite({0x10, 0x03, 0x05, 0x1A, 0x00, 0x00, 0x00}, ErrorCode::Success, 0);
            w->onTrafficRead({0x11, 0x03, 0x05, 0x1A, 0x07, 0x00, 0x00}, ErrorCode::Success, 0);
            // Neither this report, whose second byte is no accessory's id, nor the three-byte one
            // after it may show up in the list.
            w->onWrite({0x10, 0xFF, 0x05, 0x1A, 0x00, 0x00, 0x00}, ErrorCode::Success, 0);
            w->onWrite({0x10, 0x03, 0x05}, ErrorCode::Success, 0);
        },
        "test");
    ASSERT_TRUE(manager->drain());
    // Traffic read is published while the parent is active only.
    EXPECT_EQ(events->take(), (Strings{"write 1003051a000000", "traffic 1103051a070000"}));
}

TEST_F(AccessoryBusTest, BecomingActiveAsksForAnotherEnumeration) {
    // Only a step from inactive to active asks: the first true and the last one. The repeated true
    // adds nothing, which makes two.
    for (bool active : {false, true, true, false, true})
        bus->onActiveChanged(active);
    EXPECT_EQ(events->take(), (Strings{"reenumerate", "reenumerate"}));

    // Through the manager, on its worker.
    auto fresh = AccessoryBus::create(manager, parent);
    AccessoryEvents seen;
    seen.watch_bus(fresh);
    for (bool active : {true, true, false, true})
        ASSERT_TRUE(manager->set_active(active));
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(seen.take(), (Strings{"reenumerate", "reenumerate"}));
}

TEST_F(AccessoryBusTest, ReceiverDevicesNeedTheManagerAndTheParentAndMustNotWaitOnTheWorker) {
    auto receiver = std::static_pointer_cast<IReceiver>(bus);
    EXPECT_EQ(receiver->device(), parent);
    set_last_error(ErrorCode::Failure);
    EXPECT_TRUE(receiver->devices().empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);

    // On the manager's worker the wait would never end.
    ErrorCode on_worker = ErrorCode::Success;
    ASSERT_TRUE(manager->run_on_jobs([&] {
        EXPECT_TRUE(receiver->devices().empty());
        // Read inside the job, on the same thread that made the refused call.
        on_worker = get_last_error().code;
    }));
    EXPECT_EQ(on_worker, ErrorCode::CannotPerformBlockingWriteOnReadThread);

    // The rest of the receiver face is the stub's.
    EXPECT_EQ(receiver->receiver_kind(), 3u);
    EXPECT_EQ(receiver->slot_count(), 0u);
    EXPECT_TRUE(receiver->refresh_activity());

    auto orphan = AccessoryBus::create(manager, nullptr);
    static_cast<IReceiver&>(*orphan).devices();
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    auto stranded = AccessoryBus::create(nullptr, parent);
    // Here the parent is present, so the error is due to the manager alone.
    static_cast<IReceiver&>(*stranded).devices();
    EXPECT_EQ(get_last_error().code, ErrorCode::ShuttingDown);
}

} // namespace
} // namespace tarnic::test

namespace tarnic::test {
namespace {

// Drops the test's references from inside an accessory's Read delivery, on
// the parent's read thread: the parent, its bus and the accessory may all end
// there.
class DropOnRead : public Subscriber<IIHardwareDevice::Read> {
public:
    void onRead(std::vector<Byte> /*report*/, u32 /*system_error*/, u32 /*length*/) override {
        std::lock_guard lock(mutex);
        // Cleared before `reads` is raised, so whoever sees 1 under the lock knows that these
        // references are gone. Destructors that this sets off run with the mutex held, so they
        // must not take it.
        held.clear();
        ++reads;
    }
    std::mutex mutex;
    // Type-erased so that one list holds all three kinds; shared_ptr<void> still destroys each
    // object as its real type.
    std::vector<std::shared_ptr<void>> held;
    int reads = 0;
};

TEST_F(AccessoryBusTest, TheLastReferencesMayGoOnTheParentsReadThread) {
    // A parent that only the test holds.
    auto own_sim = SimHardwareDevice::create();
    std::shared_ptr<Device> own_parent;
    ASSERT_TRUE(manager->run_on_jobs([&] {
        ASSERT_TRUE(own_sim->open());
        own_parent = Device::create(manager, own_sim, manager->configuration());
        own_parent->init(manager);
    }));
    auto own_bus = own_parent->become_accessory_bus();
    ASSERT_TRUE(own_bus);
    own_bus->on_accessory_change(3, true, true, 1, "Accessory #3", 0);
    auto accessory = own_bus->find_accessory(3);
    ASSERT_TRUE(accessory);
    auto dropper = std::make_shared<DropOnRead>();
    // The immediate executor runs `onRead` within the delivery itself. A queued one would move the
    // release to another thread and miss the case under test.
    dropper->Subscriber<IIHardwareDevice::Read>::subscribe(
        std::shared_ptr<Producer<IIHardwareDevice::Read>>(accessory), immediate_executor());
    ASSERT_TRUE(own_parent->subscribe_read());
    std::weak_ptr<Device> weak_parent = own_parent;
    std::weak_ptr<AccessoryBus> weak_bus = own_bus;
    std::weak_ptr<AccessoryDevice> weak_accessory = accessory;
    {
        std::lock_guard lock(dropper->mutex);
        dropper->held = {own_parent, own_bus, accessory};
    }
    // `held` was filled first, so the objects survive these resets. They must come before the
    // report is injected, or the test's own references would outlive the delivery.
    own_parent.reset();
    own_bus.reset();
    accessory.reset();
    own_sim->inject({0x11, 0x03, 0x05, 0x1A, 0x01, 0x02, 0x03});
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(dropper->mutex);
        return dropper->reads == 1;
    }));
    // Polled, since the delivering thread may still hold references of its own for a moment after
    // `onRead` returns.
    EXPECT_TRUE(eventually([&] { return weak_parent.expired(); }));
    EXPECT_TRUE(eventually([&] { return weak_bus.expired() && weak_accessory.expired(); }));
}

} // namespace
} // namespace tarnic::test
