/*
 * Drives the classic Bluetooth bus through simulated Windows radios and checks what reaches its
 * listeners, which handles stay open and which notifications stay registered. Radios are put into
 * the simulated system, then device-change messages go through the HID bus's window. The fixture's
 * broadcast helpers drain the manager's queue before they return, so the expectations after them
 * see finished work. Tests about ordering hold that queue with gates instead and send straight to
 * the window, to look at the state between a message and the job it queues. The logs are emptied
 * by take(), so an expectation covers only what happened since the previous take.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Windows/bluetooth_fixture.h"
#include "support/job_probe.h"

namespace tarnic::test {
namespace {

using Events = std::vector<std::string>;

TEST_F(BluetoothBusTest, StartOpensAndAnnouncesThePresentRadiosOnce) {
    add_radio(1);
    add_radio(2);
    // "unknown" is not a radio path: the bus answers it with whether any radio is open. It is
    // false here, before start, and true below with two radios open, while the well-formed path of
    // absent radio 3 stays false.
    EXPECT_FALSE(bus->has_radio("unknown"));
    ASSERT_TRUE(bus->start());
    EXPECT_TRUE(is_open(1));
    EXPECT_TRUE(is_open(2));
    EXPECT_TRUE(bus->has_radio("unknown"));
    EXPECT_FALSE(bus->has_radio(radio_path(3)));
    EXPECT_EQ(radio_events.log.take(),
              (Events{"arrival " + radio_path(1), "arrival " + radio_path(2)}));
    EXPECT_EQ(system->radios().open_handles(), 2u);
    EXPECT_NE(notification_of(1), nullptr);
    EXPECT_NE(notification_of(2), nullptr);
    // The radio interface class is followed as well.
    bool follows_radios = false;
    // An entry can be inactive, so the active flag is tested along with the type and the class; a
    // registration that had already been undone would not count.
    for (const auto& r : system->registrations())
        follows_radios |= r.active && r.device_type == DBT_DEVTYP_DEVICEINTERFACE &&
                          IsEqualGUID(r.interface_class, radio_class());
    EXPECT_TRUE(follows_radios);

    // Starting a running bus succeeds but must not touch the radios again. handles_opened() is a
    // running total, so a close followed by a reopen would show as 4 even though two handles were
    // open.
    ASSERT_TRUE(bus->start());
    EXPECT_EQ(system->radios().handles_opened(), 2u);
    EXPECT_EQ(radio_events.log.size(), 0u);
}

// The bus starts before the radio exists, so start finds nothing to open and the first broadcast
// takes the running total of opened handles from 0 to 1.
TEST_F(BluetoothBusTest, RadioBroadcastsOpenAndCloseRadiosOnTheManagerQueue) {
    ASSERT_TRUE(bus->start());
    add_radio(1);
    struct Step {
        UINT event;
        int radio;
        bool open_after;
        std::size_t handles_opened_after;
        Events events;
    };
    const std::string r1 = radio_path(1);
    const std::string r2 = radio_path(2);
    // The steps run in order on one bus and build on each other: radio 1 is opened by the first,
    // stays open through the second and third, and is closed by the fourth. The total stays at 1
    // because nothing is reopened.
    const Step steps[] = {
        {DBT_DEVICEARRIVAL, 1, true, 1, {"arrival " + r1}},
        // Already open: announced again, not opened again.
        {DBT_DEVICEARRIVAL, 1, true, 1, {"arrival " + r1}},
        {DBT_DEVICEREMOVEPENDING, 1, true, 1, {}},
        {DBT_DEVICEREMOVECOMPLETE, 1, false, 1, {"removal " + r1}},
        // A radio never opened is still announced as gone.
        {DBT_DEVICEREMOVECOMPLETE, 2, false, 1, {"removal " + r2}},
    };
    for (const auto& s : steps) {
        radio_broadcast(s.event, s.radio);
        SCOPED_TRACE(testing::Message() << std::hex << s.event);
        EXPECT_EQ(is_open(s.radio), s.open_after);
        EXPECT_EQ(system->radios().handles_opened(), s.handles_opened_after);
        EXPECT_EQ(radio_events.log.take(), s.events);
        // Radio 1 is the only one ever open here, so the flag of the step's radio gives the
        // overall count as well. In the last step radio 2 is not open and radio 1 was closed a
        // step earlier, which makes 0.
        EXPECT_EQ(system->radios().open_handles(), s.open_after ? 1u : 0u);
    }
    // Interfaces of other classes are not this bus's.
    broadcast(DBT_DEVICEARRIVAL, interface_broadcast(wide_radio_path(1), hid_class()));
    // That broadcast carried radio 1's real path with the HID class, so only the class can have
    // made the bus ignore it.
    EXPECT_FALSE(is_open(1));
    EXPECT_EQ(radio_events.log.size(), 0u);
}

TEST_F(BluetoothBusTest, AVetoedRemovalOfARadioOpensItAgain) {
    add_radio(1);
    ASSERT_TRUE(bus->start());
    radio_events.log.take();
    // The system asks the radio handle's registration alone, and tells it
    // alone that the removal was vetoed.
    HANDLE handle = handle_of(1);
    // The handle and its notification are read while the radio is open. The bus closes the handle
    // on the query, yet the later "query failed" message still names the old pair, and the bus has
    // to find the radio from it.
    HDEVNOTIFY notification = notification_of(1);
    broadcast(DBT_DEVICEQUERYREMOVE, handle_broadcast(handle, notification));
    EXPECT_FALSE(is_open(1));
    EXPECT_FALSE(bus->has_radio("unknown"));
    EXPECT_EQ(system->radios().open_handles(), 0u);
    EXPECT_EQ(radio_events.log.take(), (Events{"removal " + radio_path(1)}));
    broadcast(DBT_DEVICEQUERYREMOVEFAILED, handle_broadcast(handle, notification));
    EXPECT_TRUE(is_open(1));
    // One open came from start and one from the veto. With one handle open now, the first must
    // have been closed rather than leaked.
    EXPECT_EQ(system->radios().handles_opened(), 2u);
    EXPECT_EQ(system->radios().open_handles(), 1u);
    EXPECT_EQ(radio_events.log.take(), (Events{"arrival " + radio_path(1)}));
    // The HID bus's and the radio interface's, and the new handle's only.
    EXPECT_EQ(system->active_notifications(), 3u);

    // A removal that goes through: the query, then the handle's and the
    // interface's completions.
    handle = handle_of(1);
    // The reopened radio has a new handle and a new notification, so the pair read above no longer
    // stands for it.
    notification = notification_of(1);
    ASSERT_NE(notification, nullptr);
    broadcast(DBT_DEVICEQUERYREMOVE, handle_broadcast(handle, notification));
    broadcast(DBT_DEVICEREMOVEPENDING, handle_broadcast(handle, notification));
    broadcast(DBT_DEVICEREMOVECOMPLETE, handle_broadcast(handle, notification));
    radio_broadcast(DBT_DEVICEREMOVECOMPLETE, 1);
    EXPECT_FALSE(is_open(1));
    EXPECT_EQ(system->radios().open_handles(), 0u);
    // The query gives one removal and the interface's completion gives the other, since that is
    // announced even for a radio already closed. The handle's own pending and complete messages
    // add nothing, because the query had released the handle.
    EXPECT_EQ(radio_events.log.take(),
              (Events{"removal " + radio_path(1), "removal " + radio_path(1)}));
    EXPECT_EQ(system->active_notifications(), 2u);
}

TEST_F(BluetoothBusTest, ARadioWhoseRemovalIsAskedIsClosedAtOnceForItsQueries) {
    add_radio(1);
    ASSERT_TRUE(bus->start());
    radio_events.log.take();
    // The manager's queue is busy: the release's own job waits.
    gate running;
    // The blocking job opens "running" once it occupies the queue and then waits on "held".
    // Without the first gate the message could be sent before the job had started, and the bus's
    // job might run ahead of it.
    gate held;
    async(
        manager->get_executor(),
        [&] {
            running.open();
            held.wait();
        },
        "test holds the queue")
        .ignore();
    running.wait();
    // This is sent directly and not through broadcast(), whose drain would wait for the held job
    // while that job waits for this thread to open the gate.
    send_device_change(win32->window(), DBT_DEVICEQUERYREMOVE,
                       handle_broadcast(handle_of(1), notification_of(1)));
    EXPECT_FALSE(is_open(1));
    EXPECT_FALSE(bus->has_radio("unknown"));
    bool connected = true;
    // The query is made while the release's job is still stuck, so the refusal must come from
    // state changed by the message itself.
    EXPECT_FALSE(bus->get_connect_state_via_bgdi(0x102, 2, &connected, nullptr, nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoBluetoothRadio);
    // The gate has to open before the drain, or the drain would have nothing to wait for but a job
    // that cannot finish.
    held.open();
    manager->drain();
    EXPECT_EQ(radio_events.log.take(), (Events{"removal " + radio_path(1)}));
    EXPECT_EQ(errors.log.size(), 0u);
}

TEST_F(BluetoothBusTest, AStartThatFailsUndoesItsRadioRegistration) {
    add_radio(1);
    auto radio_registrations = [&] {
        std::size_t n = 0;
        // Each comparison is a bool added to a count, so an entry adds 1 only when it is active,
        // of the interface type and of the radio class.
        for (const auto& r : system->registrations())
            n += r.active && r.device_type == DBT_DEVTYP_DEVICEINTERFACE &&
                 IsEqualGUID(r.interface_class, radio_class());
        return n;
    };
    // The simulated system throws during start; start has to turn that into a false result and a
    // last error instead of letting it escape.
    system->throw_on_class_devs(true);
    EXPECT_FALSE(bus->start());
    system->throw_on_class_devs(false);
    EXPECT_EQ(get_last_error().code, ErrorCode::DynamicLinkError);
    EXPECT_EQ(radio_registrations(), 0u);
    // The retry shows that the failed start left nothing behind: a leftover registration would
    // make the count below 2 instead of 1.
    ASSERT_TRUE(bus->start());
    EXPECT_EQ(radio_registrations(), 1u);
    EXPECT_TRUE(is_open(1));
}

TEST_F(BluetoothBusTest, ARadioThatCannotBeOpenedOrRegisteredIsReportedAndNotAnnounced) {
    ASSERT_TRUE(bus->start());
    add_radio(1, ERROR_ACCESS_DENIED);
    radio_broadcast(DBT_DEVICEARRIVAL, 1);
    EXPECT_FALSE(is_open(1));
    // The text is context, error code, Windows error. The last number is the one injected:
    // ERROR_ACCESS_DENIED is 5, and ERROR_INVALID_DATA in the second half is 13.
    EXPECT_EQ(errors.log.take(), (Events{"BluetoothMicrosoftBus::onRadioArrival 42 5"}));

    add_radio(2);
    system->fail_registrations(ERROR_INVALID_DATA);
    radio_broadcast(DBT_DEVICEARRIVAL, 2);
    // The injected failure is switched off before the checks, so later registrations in this
    // fixture work again.
    system->fail_registrations(0);
    EXPECT_FALSE(is_open(2));
    // The refused open of radio 1 is not counted. Radio 2 did open, hence 1, and was closed again
    // when its notification could not be registered, hence no open handle.
    EXPECT_EQ(system->radios().handles_opened(), 1u);
    EXPECT_EQ(system->radios().open_handles(), 0u);
    EXPECT_EQ(errors.log.take(), (Events{"BluetoothMicrosoftBus::onRadioArrival 42 13"}));
    EXPECT_EQ(radio_events.log.size(), 0u);
}

TEST_F(BluetoothBusTest, TheHidBusMakesOneClassicBusEnabledByEitherBluetoothItem) {
    struct Case {
        bool bluetooth;
        bool ble;
        bool starts;
    };
    const Case cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
    add_radio(1);
    for (const auto& c : cases) {
        ASSERT_TRUE(manager->config_set(ConfigItem::Bluetooth, c.bluetooth));
        ASSERT_TRUE(manager->config_set(ConfigItem::Ble, c.ble));
        auto made = Win32Bus::create(manager);
        // One classic bus is made in every row, also with both items off. The configuration is
        // weighed when the bus starts, not when it is made.
        ASSERT_EQ(made->bluetooth_buses().size(), 1u);
        auto classic = std::dynamic_pointer_cast<BluetoothMicrosoftBus>(made->bluetooth_buses()[0]);
        ASSERT_TRUE(classic);
        // Only the disabled row goes on to call start(). The bus here is made by Win32Bus::create,
        // which is not given the simulated system.
        if (c.starts) continue;
        // Refused every time, before anything is set up.
        for (int k = 0; k < 2; ++k) {
            // The last error is reset in each round, so the second round proves that the refusal
            // sets it again and is not reading the first round's value.
            set_last_error(ErrorCode::Success);
            EXPECT_FALSE(classic->start());
            EXPECT_EQ(get_last_error().code, ErrorCode::IgnoringBluetoothDevice);
        }
        EXPECT_EQ(made->window(), nullptr);
        EXPECT_EQ(
            classic->Producer<IIBluetoothBus::RadioArrivalRemovalInternal>::subscriber_count(), 0u);
    }
}

TEST_F(BluetoothBusTest, ARemovedRadioDisconnectsOnlyTheDevicesOnIt) {
    add_radio(1);
    add_radio(2);
    ASSERT_TRUE(bus->start());
    radio_events.log.take();
    stack_broadcast(1, kL2capEvent, l2cap(0xA1, 0x13, true));
    stack_broadcast(2, kL2capEvent, l2cap(0xB2, 0x13, true));
    auto on_one = bus->find_device(0xA1);
    auto on_two = bus->find_device(0xB2);
    ASSERT_TRUE(on_one && on_two);
    // Only a device found connected keeps its radio as its connection's.
    answer(1, 0xA1, stack_answer(true, true, L"one"));
    answer(2, 0xB2, stack_answer(true, true, L"two"));
    ASSERT_TRUE(on_one->is_connected());
    ASSERT_TRUE(on_two->is_connected());
    // The listeners are attached only after both devices are connected, so their logs hold nothing
    // but the effects of the removal.
    BtDeviceEvents one, two;
    one.attach(on_one);
    two.attach(on_two);

    radio_broadcast(DBT_DEVICEREMOVECOMPLETE, 1);
    EXPECT_EQ(one.log.take(), (Events{"fast disconnect", "disconnect"}));
    EXPECT_EQ(two.log.size(), 0u);
    EXPECT_EQ(radio_events.log.take(), (Events{"removal " + radio_path(1)}));
    // Subscriptions are made with the listener's plain pointer, so they are undone while the
    // listeners still exist.
    one.detach(on_one);
    two.detach(on_two);
}

TEST_F(BluetoothBusTest, ARadioRemovalDisconnectsNoDeviceThatConnectedThroughAnotherMeanwhile) {
    add_radio(1);
    add_radio(2);
    ASSERT_TRUE(bus->start());
    radio_events.log.take();
    stack_broadcast(1, kL2capEvent, l2cap(0xA1, 0x13, true));
    auto device = bus->find_device(0xA1);
    ASSERT_TRUE(device);
    answer(1, 0xA1, stack_answer(true, true, L"one"));
    ASSERT_TRUE(device->is_connected());
    ASSERT_EQ(device->radio({}, BluetoothMicrosoftDevice::kStoredRadioOnly), radio_path(1));

    // The removal of radio 1 is held as it tells the device, right after the
    // fast disconnect; meanwhile the device's interrupt channel opens on
    // radio 2.
    struct HeldEvents : BtDeviceEvents {
        // The handler is called on the publishing thread, so blocking in it stops the removal's
        // job halfway: the fast disconnect is out and the ordinary one is not. The bounded wait
        // turns a missed signal into a failed expectation instead of a hang.
        void onBtFastDisconnect() override {
            BtDeviceEvents::onBtFastDisconnect();
            told.open();
            EXPECT_TRUE(go_on.wait_for());
        }
        gate told;
        gate go_on;
    } events;
    events.attach(device);
    send_device_change(win32->window(), DBT_DEVICEREMOVECOMPLETE,
                       interface_broadcast(wide_radio_path(1), radio_class()));
    ASSERT_TRUE(events.told.wait_for());
    const auto channel = l2cap(0xA1, 0x13, true);
    // This reaches the window on the test's thread while the queue is stuck in the handler, which
    // is what puts the new connection in the middle of the removal.
    send_device_change(
        win32->window(), DBT_CUSTOMEVENT,
        stack_event(handle_of(2), notification_of(2), kL2capEvent, &channel, sizeof channel));
    events.go_on.open();
    manager->drain();

    // There is no plain "disconnect": once the device is connected through radio 2, the rest of
    // radio 1's removal must leave it alone. Both connect events name radio 2.
    EXPECT_EQ(events.log.take(), (Events{"fast disconnect", "fast connect " + radio_path(2),
                                         "connect " + radio_path(2)}));
    EXPECT_EQ(device->radio({}, BluetoothMicrosoftDevice::kStoredRadioOnly), radio_path(2));
    EXPECT_EQ(radio_events.log.take(), (Events{"removal " + radio_path(1)}));
    events.detach(device);
}

// A radio pulled out: its handle's "remove complete" and its interface's
// removal reach the window while the manager's queue is busy, in either
// order. Its device is told once that it disconnected, whichever of the two
// jobs runs first.
TEST_F(BluetoothBusTest, APulledRadiosDeviceIsToldOnceWhicheverRemovalMessageComesFirst) {
    struct Case {
        const char* name;
        bool handle_first;
        Events radio_events;
    };
    const std::string r1 = radio_path(1);
    // With the handle's message first, both messages announce the removal. With the interface's
    // first, the radio is already released when the handle's message comes, so there is one. The
    // device's own events are the same in both rows.
    const Case cases[] = {
        {"handle first", true, {"removal " + r1, "removal " + r1}},
        {"interface first", false, {"removal " + r1}},
    };
    auto run = [&](const Case& c) {
        add_radio(1);
        ASSERT_TRUE(bus->start());
        radio_events.log.take();
        answer(1, 0xA1, stack_answer(true, true));
        stack_broadcast(1, kL2capEvent, l2cap(0xA1, 0x13, true));
        auto device = bus->find_device(0xA1);
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->is_connected());
        BtDeviceEvents events;
        events.attach(device);

        gate running;
        gate held;
        async(
            manager->get_executor(),
            [&] {
                running.open();
                EXPECT_TRUE(held.wait_for());
            },
            "test holds the queue")
            .ignore();
        ASSERT_TRUE(running.wait_for());
        // Both messages are built before either is sent, because the handle and its notification
        // can be looked up only while the radio is open.
        auto handle_message = handle_broadcast(handle_of(1), notification_of(1));
        auto interface_message = interface_broadcast(wide_radio_path(1), radio_class());
        if (c.handle_first)
            send_device_change(win32->window(), DBT_DEVICEREMOVECOMPLETE, handle_message);
        send_device_change(win32->window(), DBT_DEVICEREMOVECOMPLETE, interface_message);
        if (!c.handle_first)
            send_device_change(win32->window(), DBT_DEVICEREMOVECOMPLETE, handle_message);
        EXPECT_FALSE(is_open(1));
        held.open();
        manager->drain();

        EXPECT_EQ(events.log.take(), (Events{"fast disconnect", "disconnect"}));
        EXPECT_EQ(radio_events.log.take(), c.radio_events);
        EXPECT_EQ(system->radios().open_handles(), 0u);
        events.detach(device);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
        // The second case needs a fresh bus, so the fixture is taken down and set up by hand. The
        // pairs still balance, as the framework's own TearDown ends the last SetUp. The device and
        // listener are locals of the lambda and are gone by now.
        TearDown();
        SetUp();
    }
}

TEST_F(BluetoothBusTest, EventsADeviceHandlerCausesGoOutAfterTheOneItHandles) {
    add_radio(1);
    ASSERT_TRUE(bus->start());
    stack_broadcast(1, kL2capEvent, l2cap(0xA1, 0x13, true));
    auto device = bus->find_device(0xA1);
    ASSERT_TRUE(device);
    // A handler that hears the connection goes and tells the device of a
    // disconnection: its subscribers hear the whole connect first.
    struct Reentering : BtDeviceEvents {
        void onBtFastConnect(std::string radio) override {
            BtDeviceEvents::onBtFastConnect(radio);
            // The call is made from inside the delivery of "fast connect". Delivered at once, it
            // would log both disconnects before the pending "connect".
            if (auto d = target.lock()) d->notify_disconnected(radio);
        }
        std::weak_ptr<BluetoothMicrosoftDevice> target;
    } events;
    events.target = device;
    events.attach(device);
    // The first broadcast made the device known so that a listener could be attached; this second
    // one is the connection the listener hears.
    stack_broadcast(1, kL2capEvent, l2cap(0xA1, 0x13, true));
    EXPECT_EQ(events.log.take(),
              (Events{"fast connect " + radio_path(1), "connect " + radio_path(1),
                      "fast disconnect", "disconnect"}));
    events.detach(device);
}

TEST_F(BluetoothBusTest, ABusReleasedBeforeItsHidBusUndoesItsRegistrations) {
    add_radio(1);
    // This is a second bus over the same HID bus. The fixture's own was not started, so the counts
    // below belong to this one.
    auto own = std::make_shared<BluetoothMicrosoftBus>(win32, true);
    ASSERT_TRUE(own->start());
    ASSERT_EQ(system->radios().open_handles(), 1u);
    // The HID bus's own interface notification, and the radio's two.
    EXPECT_EQ(system->active_notifications(), 3u);
    own.reset();
    EXPECT_EQ(system->radios().open_handles(), 0u);
    // Of the three notifications two went with the bus. The one left is the HID bus's, which is
    // still alive.
    EXPECT_EQ(system->active_notifications(), 1u);
}

TEST_F(BluetoothBusTest, TheHidBusTakesItsOpenRadiosDownWithIt) {
    add_radio(1);
    add_radio(2);
    ASSERT_TRUE(bus->start());
    ASSERT_EQ(system->radios().open_handles(), 2u);
    // TearDown checks that every radio handle is closed and every
    // notification undone once both buses are gone.
}

} // namespace
} // namespace tarnic::test
