// The Win32 HID bus's hidden window: arrival, removal and resume as the
// system sends them, handle notifications and their removal queries, the
// request records, malformed broadcasts, and the window thread's end.

#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Windows/win32_bus.h"
#include "Windows/win32_bus_fixture.h"
#include "Windows/win32_device_fixture.h"
#include "async/error_record.h"
#include "manager/device_manager_interface.h"

namespace tarnic::test {
namespace {

// Null if the device is of another kind or the pointer is null. The result shares ownership, so
// holding it keeps the device alive even after the bus has ended.
std::shared_ptr<Win32Device> as_win32(const std::shared_ptr<IHardwareDevice>& d) {
    return std::dynamic_pointer_cast<Win32Device>(d);
}

TEST_F(Win32BusTest, ADeviceIsPluggedAndUnpluggedThroughTheWindow) {
    HWND window = start();
    ASSERT_NE(window, nullptr);
    auto i = add(SimHidSetup::long_collection(0xB012));
    // Spelt as the system spells it: the event carries the library's form.
    send_device_change(window, DBT_DEVICEARRIVAL, interface_broadcast(i->setup().path));
    // Read without polling: the tests count on the window having handled a broadcast by the time
    // send_device_change returns.
    ASSERT_EQ(events.events(), (std::vector<std::string>{"plug " + i->library_path()}));
    auto plugged = as_win32(events.last_device());
    ASSERT_NE(plugged, nullptr);
    EXPECT_EQ(plugged->owner().lock(), bus);
    EXPECT_EQ(i->opens(), 0u) << "handed over unopened";
    ASSERT_TRUE(plugged->open()) << ErrorRecord::to_string(get_last_error());
    plugged->close();

    i->unplug();
    send_device_change(window, DBT_DEVICEREMOVECOMPLETE, interface_broadcast(i->setup().path));
    ASSERT_EQ(events.events().size(), 2u);
    EXPECT_EQ(events.events()[1], "unplug " + i->library_path());
    // The removal event still carries a device with its path, though the interface is gone by
    // then.
    EXPECT_EQ(events.last_device()->path(), i->library_path());

    // A failed removal query brings it back.
    i->plug();
    send_device_change(window, DBT_DEVICEQUERYREMOVEFAILED, interface_broadcast(i->setup().path));
    EXPECT_EQ(events.events().back(), "plug " + i->library_path());
}

TEST_F(Win32BusTest, BroadcastsThatAreNotHidInterfacesPublishNothing) {
    HWND window = start();
    // Any class other than HID will do. The four broadcasts below differ in what disqualifies
    // them: the class, an event without a record, an arrival without a record, and an event code
    // that is neither arrival nor removal.
    const GUID other = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    send_device_change(window, DBT_DEVICEARRIVAL, interface_broadcast(L"\\\\?\\x#y#z", other));
    send_device_change(window, DBT_DEVNODES_CHANGED, {});
    send_device_change(window, DBT_DEVICEARRIVAL, {});
    // An event that is neither arrival nor removal, with a HID interface.
    send_device_change(window, DBT_CUSTOMEVENT, interface_broadcast(L"\\\\?\\hid#a#b"));
    EXPECT_TRUE(events.events().empty());
}

TEST_F(Win32BusTest, OnlyAnAutomaticResumeIsPublished) {
    HWND window = start();
    // Windows sends PBT_APMRESUMEAUTOMATIC on every resume and PBT_APMRESUMESUSPEND after it when
    // a user is there, so publishing both would report one wake twice. The recorder writes the
    // published event as "power off".
    SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
    SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    EXPECT_TRUE(events.events().empty());
    SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    EXPECT_EQ(events.events(), (std::vector<std::string>{"power off"}));
}

TEST_F(Win32BusTest, AFailedHidRegistrationAtTheStartIsReportedOnceAndTheBusRunsOn) {
    struct Errors : IIDeviceManager::UnreportedError {
        // With the immediate executor this runs on whichever thread reports the error, so the list
        // is locked. An entry reads context, code and value: value 13 below is ERROR_INVALID_DATA,
        // set through fail_registrations.
        void onUnreportedError(const char* context, ErrorCode code, const char* /*message*/,
                               unsigned long value) override {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(std::string(context) + " " + std::to_string(static_cast<int>(code)) +
                           " " + std::to_string(value));
        }
        std::mutex mutex;
        std::vector<std::string> seen;
    } errors;
    manager->Producer<IIDeviceManager::UnreportedError>::subscribe(&errors, immediate_executor());
    // Set before start(), because the bus makes its own HID registration while the window thread
    // starts up.
    system->fail_registrations(ERROR_INVALID_DATA);
    HWND window = start();
    ASSERT_NE(window, nullptr);
    manager->drain();
    {
        std::lock_guard<std::mutex> lock(errors.mutex);
        EXPECT_EQ(errors.seen, (std::vector<std::string>{"Win32Bus::window_thread 63 13"}));
    }
    EXPECT_EQ(system->active_notifications(), 0u);
    system->fail_registrations(0);
    // Without HID notifications of its own it still serves the window.
    SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    EXPECT_EQ(events.events(), (std::vector<std::string>{"power off"}));
    // The subscriber is a local object, so it must be unsubscribed before the test returns and
    // destroys it.
    manager->Producer<IIDeviceManager::UnreportedError>::unsubscribe(&errors);
}

// ---- handle notifications

class Win32BusHandleTest : public Win32BusTest {
protected:
    // Opens one device and keeps the pair that identifies its registration, handle and
    // notification; a handle broadcast has to carry both to be acted on. The pair describes this
    // first open only. A test that opens the device again has to fetch the new handle and
    // notification itself.
    void SetUp() override {
        Win32BusTest::SetUp();
        window = start();
        i = add(SimHidSetup::long_collection(0xB012));
        auto list = bus->devices();
        ASSERT_EQ(list.size(), 1u);
        device = as_win32(list[0]);
        ASSERT_TRUE(device->open());
        file = i->last_handle();
        notification = notification_on(file);
        ASSERT_NE(notification, nullptr);
        ASSERT_TRUE(bus->is_handle_registered(notification, file));
    }
    void TearDown() override {
        device.reset();
        Win32BusTest::TearDown();
    }

    // True only if the write completed, as get() throws the error of a failed one. A write also
    // opens a device whose handle was given up, so calling this can change the number of opens and
    // of registrations.
    bool writes() {
        try {
            device->write({0x11, 0xFF, 0x00, 0x1A}, false).get();
            return true;
        } catch (...) {
            return false;
        }
    }

    HWND window = nullptr;
    std::shared_ptr<SimHidInterface> i;
    std::shared_ptr<Win32Device> device;
    HANDLE file = nullptr;
    HDEVNOTIFY notification = nullptr;
};

TEST_F(Win32BusHandleTest, ARemovalQueryClosesTheHandleOnceAndTheNextOpenOpensAnew) {
    send_device_change(window, DBT_DEVICEQUERYREMOVE, handle_broadcast(file, notification));
    EXPECT_FALSE(bus->is_handle_registered(notification, file));
    EXPECT_EQ(system->open_handles(), 0u) << "the bus closed it";

    // Another device's handle may now have the closed one's value: the later
    // broadcasts for the closed one must not close it.
    auto j = add(SimHidSetup::long_collection(0xB014, 3));
    auto second = bus->devices();
    // The list now holds both devices, and the tests take the one added last from index 1.
    ASSERT_EQ(second.size(), 2u);
    auto other = as_win32(second[1]);
    ASSERT_TRUE(other->open());
    send_device_change(window, DBT_DEVICEREMOVEPENDING, handle_broadcast(file, notification));
    send_device_change(window, DBT_DEVICEQUERYREMOVEFAILED, handle_broadcast(file, notification));
    // The one open handle is the other device's. Had either late broadcast been matched by handle
    // value alone, the count could have dropped to 0.
    EXPECT_EQ(system->open_handles(), 1u);
    EXPECT_TRUE(bus->is_handle_registered(notification_on(j->last_handle()), j->last_handle()));

    // The device finds its handle given up and opens a new one.
    const std::size_t opens = i->opens();
    ASSERT_TRUE(device->open());
    EXPECT_EQ(i->opens(), opens + 1);
    EXPECT_TRUE(writes());
    other->close();
    device->close();
    EXPECT_EQ(system->open_handles(), 0u);
}

TEST_F(Win32BusHandleTest, ARemovalQueryEndsTheDevicesIoBeforeTheHandleCloses) {
    DeviceEvents reads;
    reads.attach(device);
    // Polled because the reader starts on its own thread: send() gives 1 once a read has taken the
    // report. From here on the device is known to have a running reader.
    ASSERT_TRUE(eventually([&] { return i->send({0x11, 0xFF, 0x00, 0x00}) == 1; }));
    ASSERT_TRUE(reads.wait_count(DeviceEvents::Kind::Read, 1));
    i->hold_writes(true);
    auto pending = device->write({0x11, 0xFF, 0x00, 0x1A}, false);
    // Waits until the write is really in progress; a broadcast sent earlier could arrive before
    // there was anything to cancel.
    ASSERT_TRUE(eventually([&] { return i->held_writes() == 1; }));

    send_device_change(window, DBT_DEVICEQUERYREMOVE, handle_broadcast(file, notification));
    // The held write was cancelled and awaited before the handle closed.
    EXPECT_EQ(failure_code(std::move(pending)), ErrorCode::WriteError);
    EXPECT_EQ(i->cancelled_writes(), 1u);
    EXPECT_EQ(system->open_handles(), 0u);
    EXPECT_TRUE(reads.of(DeviceEvents::Kind::FastDisconnect).empty())
        << "a removal query is not a disconnect";
    reads.detach();
}

TEST_F(Win32BusHandleTest, ARemovalCompleteDisconnectsADeviceWhoseReaderNeverSawItGo) {
    DeviceEvents reads;
    reads.attach(device);
    ASSERT_TRUE(eventually([&] { return i->send({0x11, 0xFF, 0x00, 0x00}) == 1; }));
    ASSERT_TRUE(reads.wait_count(DeviceEvents::Kind::Read, 1));
    // The release stops the reader before any read could fail with 1167.
    send_device_change(window, DBT_DEVICEREMOVECOMPLETE, handle_broadcast(file, notification));
    // Exactly one: the release itself has to announce the disconnect, since the stopped reader
    // cannot, and it must not be announced twice. Unlike after a removal query, the device cannot
    // be opened again.
    EXPECT_EQ(reads.of(DeviceEvents::Kind::FastDisconnect).size(), 1u);
    EXPECT_FALSE(device->open());
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    reads.detach();
}

TEST_F(Win32BusHandleTest, ARemovalOnTheWindowThreadRacingCloseLeavesNoIoOnTheReleasedHandle) {
    DeviceEvents reads;
    reads.attach(device);
    // Even rounds send DBT_DEVICEREMOVEPENDING and odd ones DBT_DEVICEQUERYREMOVE, 20 of each.
    // Handle and notification are fetched anew in every round because each open makes new ones.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(device->open());
        const HANDLE h = i->last_handle();
        const HDEVNOTIFY n = notification_on(h);
        ASSERT_NE(n, nullptr);
        // Gives both sides some I/O to end. Whether the write succeeds depends on who wins the
        // race, so its result is ignored and only the counters after the loop decide.
        auto pending = device->write({0x11, 0xFF, 0x00, 0x1A}, false);
        const UINT event = round % 2 ? DBT_DEVICEQUERYREMOVE : DBT_DEVICEREMOVEPENDING;
        std::thread window_side([&] { send_device_change(window, event, handle_broadcast(h, n)); });
        device->close();
        // Joined within the round, since the thread refers to h, n and event by reference and the
        // next round opens the device again.
        window_side.join();
        pending.ignore();
    }
    EXPECT_EQ(system->io_on_released_handles(), 0u);
    EXPECT_EQ(system->open_handles(), 0u);
    EXPECT_TRUE(reads.of(DeviceEvents::Kind::FastDisconnect).empty());
    reads.detach();
}

// ---- open and close, one at a time

bool settled(std::future<void>& f) {
    // A zero wait asks without blocking. It gives ready only for a task that has finished, so the
    // futures have to come from std::launch::async; a deferred one would never count as settled.
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TEST_F(Win32BusHandleTest, ACloseWhileAnOpenWaitsForItsRegistrationClosesTheNewHandleOnce) {
    // The handle is given up: the write opens a new one.
    send_device_change(window, DBT_DEVICEQUERYREMOVE, handle_broadcast(file, notification));
    // Stops the coming open halfway: the new handle exists but its registration has not been made.
    // The close is then started into that gap.
    system->hold_handle_registrations(true);
    auto writing = std::async(std::launch::async, [&] { writes(); });
    ASSERT_TRUE(system->wait_registration_held(std::chrono::seconds(20)));
    auto closing = std::async(std::launch::async, [&] { device->close(); });
    // Either outcome lets the test go on: the close waits behind the open, or it has run through
    // already. Waiting for the first alone would time out if closes were not serialised, before
    // the checks below could name the harm.
    ASSERT_TRUE(
        eventually([&] { return device->transition_waiters_for_test() == 1 || settled(closing); }));
    system->hold_handle_registrations(false);
    writing.get();
    closing.get();
    EXPECT_EQ(system->registrations_on_closed_handles(), 0u)
        << "the new handle was closed under its registration";
    // A second close makes the final counts independent of whether the open or the first close
    // came last.
    device->close();
    EXPECT_EQ(system->open_handles(), 0u);
    EXPECT_EQ(handle_registrations(), 0u);
}

TEST_F(Win32BusHandleTest, AWriteWhileACloseWaitsForTheWindowLeavesNothingBehind) {
    // Holds the close in the middle of giving up its registration, so that the write below starts
    // while the device is neither open nor closed.
    bus->hold_unregistrations(true);
    system->hold_handle_registrations(true);
    auto closing = std::async(std::launch::async, [&] { device->close(); });
    ASSERT_TRUE(bus->wait_unregistration_held(std::chrono::seconds(20)));
    // The write's open waits for the close, or (unserialised) reaches the
    // window with a new handle.
    auto writing = std::async(std::launch::async, [&] { writes(); });
    ASSERT_TRUE(eventually([&] {
        return device->transition_waiters_for_test() == 1 ||
               system->wait_registration_held(std::chrono::milliseconds(0));
    }));
    // The window serves the one that reached it first, then the other.
    bus->hold_unregistrations(false);
    system->hold_handle_registrations(false);
    closing.get();
    writing.get();
    // Open or closed as a whole: the next open and close account for every
    // handle and notification the device made.
    ASSERT_TRUE(device->open());
    device->close();
    EXPECT_EQ(system->open_handles(), 0u);
    EXPECT_EQ(handle_registrations(), 0u);
}

TEST_F(Win32BusHandleTest, RemovalQueriesRacingClosesAndWritesLeaveNoHandleToCloseTwice) {
    DeviceEvents reads;
    reads.attach(device);
    std::atomic<bool> done{false};
    // The writer opens the device again whenever it finds it closed, and the closer closes it
    // again, so registrations come and go all through the loop below.
    std::thread writer([&] {
        while (!done)
            writes();
    });
    std::thread closer([&] {
        while (!done)
            device->close();
    });
    const UINT kinds[] = {DBT_DEVICEQUERYREMOVE, DBT_DEVICEREMOVEPENDING,
                          DBT_DEVICEQUERYREMOVEFAILED};
    // The kinds take turns by round % 3, so each is used in 100 of the 300 rounds.
    for (int round = 0; round < 300; ++round) {
        for (const auto& n : system->registrations()) {
            // The registration may be undone between this check and the broadcast. That is the
            // race wanted here: the bus has to notice that the pair is no longer its own.
            if (!n.active || n.device_type != DBT_DEVTYP_HANDLE) continue;
            send_device_change(window, kinds[round % 3],
                               handle_broadcast(n.handle, n.notification));
        }
    }
    done = true;
    writer.join();
    closer.join();
    device->close();
    // A vetoed removal puts a reopen on the manager's queue, which may still be waiting after the
    // first close. Draining the queue lets it run, and the second close takes back whatever it
    // opened.
    manager->drain();
    device->close();
    EXPECT_EQ(system->registrations_on_closed_handles(), 0u);
    EXPECT_EQ(system->io_on_released_handles(), 0u);
    EXPECT_EQ(system->open_handles(), 0u);
    EXPECT_EQ(handle_registrations(), 0u);
    reads.detach();
}

TEST_F(Win32BusHandleTest, AReadHandlerThatWritesDuringARemovalQueryIsRefusedAtOnce) {
    // The hook captures these locals by reference and runs on the read thread, so they are
    // declared before reads and are destroyed after it.
    std::promise<void> go;
    std::shared_future<void> going = go.get_future().share();
    std::atomic<bool> inside{false};
    future<void> written;
    DeviceEvents reads;
    reads.set_hook([&](const DeviceEvents::Event& e) {
        // Only the first read is held; exchange returns true from the second on, and those events
        // pass straight through.
        if (e.kind != DeviceEvents::Kind::Read || inside.exchange(true)) return;
        going.wait();
        // As the protocol's Read handler does.
        written = device->write({0x11, 0xFF, 0x00, 0x1A}, false);
    });
    reads.attach(device);
    ASSERT_TRUE(eventually([&] { return i->send({0x11, 0xFF, 0x00, 0x00}) == 1; }));
    ASSERT_TRUE(eventually([&] { return inside.load(); }));
    const std::size_t opens = i->opens();
    std::thread query([&] {
        send_device_change(window, DBT_DEVICEQUERYREMOVE, handle_broadcast(file, notification));
    });
    // The window joins the reader, which is in the handler.
    ASSERT_TRUE(eventually([&] { return device->releasing_for_test(); }));
    go.set_value();
    query.join();
    // The window waits for the reader while the reader is inside this write. If the write waited
    // for the release in turn, neither could go on, so it has to fail at once.
    EXPECT_EQ(failure_code(std::move(written)), ErrorCode::FileHandleClosed);
    EXPECT_EQ(i->opens(), opens) << "reopened during the removal query";
    EXPECT_EQ(system->open_handles(), 0u);
    // Served at once again: no request of the reader timed out behind it.
    EXPECT_TRUE(writes());
    // The reader runs again: stop it before the hook's captures go.
    device->close();
    reads.detach();
}

TEST_F(Win32BusHandleTest, AfterAVetoedRemovalADeviceThatReadsReadsAgain) {
    DeviceEvents reads;
    reads.attach(device);
    send_device_change(window, DBT_DEVICEQUERYREMOVE, handle_broadcast(file, notification));
    ASSERT_EQ(system->open_handles(), 0u);
    // The veto comes after the handle was given up. Because the device has a Read subscriber, the
    // bus opens it again by itself.
    send_device_change(window, DBT_DEVICEQUERYREMOVEFAILED, handle_broadcast(file, notification));
    // Reopened from the manager's queue; nothing is written meanwhile.
    ASSERT_TRUE(eventually([&] { return i->send({0x11, 0xFF, 0x00, 0x00}) == 1; }));
    ASSERT_TRUE(reads.wait_count(DeviceEvents::Kind::Read, 1));
    // Writing would open the device too, so an empty list shows that the reopen came from the
    // veto.
    EXPECT_TRUE(i->written().empty());
    reads.detach();
}

TEST_F(Win32BusHandleTest, ABroadcastForAnUnknownNotificationClosesNothing) {
    const HDEVNOTIFY stranger = reinterpret_cast<HDEVNOTIFY>(0x77770);
    send_device_change(window, DBT_DEVICEQUERYREMOVE, handle_broadcast(file, stranger));
    // The reverse mismatch: the notification is the right one but the handle is null. Neither half
    // of the pair is enough on its own.
    send_device_change(window, DBT_DEVICEREMOVECOMPLETE, handle_broadcast(nullptr, notification));
    EXPECT_TRUE(bus->is_handle_registered(notification, file));
    EXPECT_EQ(system->open_handles(), 1u);
    EXPECT_TRUE(writes());
}

TEST_F(Win32BusHandleTest, UnregisteringAfterTheBusClosedTheHandleDoesNotCloseItAgain) {
    send_device_change(window, DBT_DEVICEREMOVECOMPLETE, handle_broadcast(file, notification));
    ASSERT_EQ(system->open_handles(), 0u);
    // A handle of another device now, possibly with the same value.
    auto j = add(SimHidSetup::long_collection(0xB014, 3));
    auto others = bus->devices();
    ASSERT_EQ(others.size(), 2u);
    auto other = as_win32(others[1]);
    ASSERT_TRUE(other->open());
    // Gives TRUE although there is nothing left to close: the caller wanted the registration gone,
    // and it is. The count of 1 below is the other device's handle, which a second close by value
    // could have hit.
    EXPECT_EQ(bus->unregister_handle_notification(notification, file), TRUE);
    EXPECT_EQ(system->open_handles(), 1u);
    EXPECT_EQ(notification_on(file) == notification, false) << "undone";
    other->close();
}

TEST_F(Win32BusHandleTest, AFailedRegistrationFailsTheOpenWithItsErrorAndClosesTheHandle) {
    // SetUp left the device open. It is closed first so that the next open has to make a new
    // handle and register it, which is the step set to fail.
    device->close();
    system->fail_registrations(ERROR_NOT_ENOUGH_MEMORY);
    set_last_error(ErrorCode::Success);
    EXPECT_FALSE(device->open());
    EXPECT_EQ(get_last_error().code, ErrorCode::CannotOpenHandleToDevice);
    // The system's error travels in value beside the library's code, so a caller can tell why the
    // registration failed.
    EXPECT_EQ(get_last_error().value, static_cast<u32>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(system->open_handles(), 0u);
    system->fail_registrations(0);
}

// ---- request records

TEST_F(Win32BusTest, ARequestServedJustBeforeItsTimeOutCountsAsServed) {
    start();
    // An event is enough here, as any kernel handle can be handed over and closed. Registering
    // passes ownership to the bus, and so the test does not close it itself.
    HANDLE spare = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const std::size_t before = system->active_notifications();
    bus->set_time_out_after_serving(true);
    HDEVNOTIFY n = bus->register_handle_notification(spare, {});
    // A null result would tell the caller that it still owns the handle, and it would then be
    // closed twice: by the caller and with the registration.
    EXPECT_NE(n, nullptr) << "the registration was made, and the handle handed over";
    EXPECT_EQ(system->active_notifications(), before + 1);
    EXPECT_EQ(bus->unregister_handle_notification(n, spare), TRUE);
    bus->set_time_out_after_serving(false);
    EXPECT_EQ(system->active_notifications(), before);
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(spare, &flags)) << "the bus closed the handle it held";
}

TEST_F(Win32BusTest, RequestsOnABusWithoutWindowFailWithShuttingDown) {
    const GUID any = hid_class();
    // Reset before each request, so that the code checked afterwards cannot be left over from an
    // earlier call.
    set_last_error(ErrorCode::Success);
    EXPECT_EQ(bus->register_interface_notification(&any), nullptr);
    EXPECT_EQ(get_last_error().code, ErrorCode::ShuttingDown);
    set_last_error(ErrorCode::Success);
    // GetCurrentProcess() returns a pseudo handle, which CloseHandle leaves without effect, so the
    // process would not suffer if the bus closed it.
    EXPECT_EQ(bus->register_handle_notification(GetCurrentProcess(), {}), nullptr);
    EXPECT_EQ(get_last_error().code, ErrorCode::ShuttingDown);
    EXPECT_EQ(bus->unregister_handle_notification(reinterpret_cast<HDEVNOTIFY>(16), nullptr),
              FALSE);
    bus->unregister_interface_notification(reinterpret_cast<HDEVNOTIFY>(16));
    EXPECT_EQ(system->registrations().size(), 0u);
}

TEST_F(Win32BusTest, InterfaceNotificationsAreRegisteredAndUndoneOnTheWindowThread) {
    start();
    const GUID other = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    // Counted after start(), since the bus holds a HID registration of its own; the checks compare
    // with this number and not with zero.
    const std::size_t before = system->active_notifications();
    HDEVNOTIFY n = bus->register_interface_notification(&other);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(system->active_notifications(), before + 1);
    bus->unregister_interface_notification(n);
    EXPECT_EQ(system->active_notifications(), before);
    // Twice: the second finds nothing to undo.
    bus->unregister_interface_notification(n);
    EXPECT_EQ(system->active_notifications(), before);

    system->fail_registrations(ERROR_INVALID_DATA);
    EXPECT_EQ(bus->register_interface_notification(&other), nullptr);
    EXPECT_EQ(get_last_error().code, ErrorCode::FailedToRegisterDeviceNotification);
    EXPECT_EQ(get_last_error().value, static_cast<u32>(ERROR_INVALID_DATA));
    system->fail_registrations(0);
}

TEST_F(Win32BusTest, OnlyRecordsTheLibraryIssuedAreServed) {
    HWND window = start();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const std::size_t before = system->registrations().size();
    // Filled in as a valid request would be, so that the refusal can only come from the record not
    // being one of the bus's own. The null handle_notification further down shows that the window
    // wrote no answer into it.
    Win32Bus::NotificationRequest record{};
    record.size = sizeof(record);
    record.kind = 1;
    record.handle = event;
    // Well formed, but not issued by the bus.
    EXPECT_EQ(SendMessageW(window, Win32Bus::kRequestMessage, sizeof(record),
                           reinterpret_cast<LPARAM>(&record)),
              0);
    // Wrong sizes and no record.
    EXPECT_EQ(SendMessageW(window, Win32Bus::kRequestMessage, sizeof(record) - 1,
                           reinterpret_cast<LPARAM>(&record)),
              0);
    EXPECT_EQ(SendMessageW(window, Win32Bus::kRequestMessage, sizeof(record), 0), 0);
    EXPECT_EQ(record.handle_notification, nullptr);
    // registrations() also keeps entries that are no longer active, so an equal size rules out a
    // registration that was made and undone again.
    EXPECT_EQ(system->registrations().size(), before);
    CloseHandle(event);
}

// The window thread stays in a subscriber's handler until released.
class WindowBlocker {
public:
    explicit WindowBlocker(BusEvents& events) {
        // The hook captures this, so it has to be cleared before the blocker goes. The wait gives
        // up the mutex, which lets wait_inside() and release() in while the window thread is
        // stopped.
        events.set_hook([this](const std::string&) {
            std::unique_lock<std::mutex> lock(mutex);
            inside = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        });
    }
    void wait_inside() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return inside; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        // Never set back, so the blocker works once: later events run through the hook without
        // stopping.
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;
};

TEST_F(Win32BusHandleTest, ASenderThatGaveUpLeavesNoRegistrationAndItsRemovalIsStillDone) {
    WindowBlocker blocker(events);
    // Posted, not sent: a sent message returns only when the window has handled it, and the test
    // would then block behind its own blocker.
    PostMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    blocker.wait_inside();

    HANDLE spare = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const std::size_t before = system->active_notifications();
    // Both senders time out while the window is busy.
    auto registering = std::async(std::launch::async, [&] {
        // Set on the thread that makes the request and read back there, so that the pair returned
        // shows whether the timed-out call touched the last error.
        set_last_error(ErrorCode::Failure);
        HDEVNOTIFY n = bus->register_handle_notification(spare, {});
        return std::make_pair(n, get_last_error().code);
    });
    auto unregistering = std::async(std::launch::async, [&] {
        return bus->unregister_handle_notification(notification, file);
    });
    const auto registered = registering.get();
    EXPECT_EQ(registered.first, nullptr);
    EXPECT_EQ(registered.second, ErrorCode::Failure) << "the last error stays as it was";
    // FALSE means only that the sender gave up waiting. The request itself stays valid, and the
    // window carries it out once it is free.
    EXPECT_EQ(unregistering.get(), FALSE);

    blocker.release();
    // The window catches up: the removal is done, the registration never
    // made (or undone), and the spare handle still the sender's.
    ASSERT_TRUE(eventually([&] { return system->active_notifications() == before - 1; }));
    EXPECT_FALSE(bus->is_handle_registered(notification, file));
    EXPECT_EQ(system->open_handles(), 0u);
    DWORD flags = 0;
    // Still a valid handle: the sender was told null and kept ownership, so the bus must not have
    // closed it.
    EXPECT_TRUE(GetHandleInformation(spare, &flags));
    CloseHandle(spare);
    // The blocker goes out of scope here while the recorder lives on in the fixture, so the hook
    // that refers to it is removed first.
    events.set_hook({});
}

// ---- malformed broadcasts

// A record laid against an inaccessible page: a read past its end faults.
class GuardedRecord {
public:
    explicit GuardedRecord(const std::vector<BYTE>& bytes) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page = info.dwPageSize;
        base = static_cast<BYTE*>(
            VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(base + page, page, PAGE_NOACCESS, &old);
        // The last byte of the record is the last byte of the first page. With 4096-byte pages a
        // 12-byte record starts at offset 4084, and reading a 13th byte faults. The record must
        // fit into one page, and an odd length leaves it unaligned.
        at = base + page - bytes.size();
        std::memcpy(at, bytes.data(), bytes.size());
    }
    // MEM_RELEASE takes the base address and a size of 0, and frees both pages together.
    ~GuardedRecord() { VirtualFree(base, 0, MEM_RELEASE); }
    LPARAM lparam() const { return reinterpret_cast<LPARAM>(at); }

private:
    DWORD page = 0;
    BYTE* base = nullptr;
    BYTE* at = nullptr;
};

struct MalformedRow {
    const char* name;
    std::vector<BYTE> bytes;
};

// Overwrites the leading four-byte size field and leaves the length of the data alone, so the
// record can claim less than it holds. The vector needs at least four bytes.
std::vector<BYTE> with_size(std::vector<BYTE> bytes, DWORD size) {
    std::memcpy(bytes.data(), &size, sizeof(size));
    return bytes;
}

// Shortens the record and makes its size field agree, so what it claims is true but too little.
// The length must be at least 4, as the size field is written back into the remaining bytes.
std::vector<BYTE> cut(std::vector<BYTE> bytes, std::size_t length) {
    bytes.resize(length);
    return with_size(bytes, static_cast<DWORD>(length));
}

std::vector<MalformedRow> malformed_rows(HANDLE file, HDEVNOTIFY notification) {
    const std::wstring path = L"\\\\?\\HID#VID_7F3D&PID_B012#1#{4d1e55b2-f16f-11cf-88cb-00111100}";
    const std::vector<BYTE> good = interface_broadcast(path);
    const std::vector<BYTE> handle = handle_broadcast(file, notification);
    // Offset 28: three four-byte header fields and the 16-byte class. Cutting at 29 leaves half a
    // wide character, and at 38 five characters without a terminator.
    const std::size_t name_at = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    std::vector<MalformedRow> rows;
    rows.push_back({"size field only", cut(good, 4)});
    rows.push_back({"header shorter than a header", cut(good, 8)});
    rows.push_back({"interface header without class", cut(good, 12)});
    rows.push_back({"interface without a name", cut(good, name_at)});
    rows.push_back({"interface with half a character", cut(good, name_at + 1)});
    rows.push_back({"name without terminator", cut(good, good.size() - sizeof(wchar_t))});
    rows.push_back({"name cut in its middle", cut(good, name_at + 10)});
    rows.push_back({"size field zero", with_size(good, 0)});
    // One below the 12 bytes of the common header, while the data behind it is complete; the size
    // field has to be judged before any other field is used.
    rows.push_back({"size field below the header", with_size(good, 11)});
    rows.push_back({"size field short of the name", with_size(good, name_at + 6)});
    rows.push_back({"handle header only", cut(handle, 12)});
    rows.push_back({"handle without notification",
                    cut(handle, offsetof(DEV_BROADCAST_HANDLE, dbch_hdevnotify))});
    // One byte short of the end of dbch_hdevnotify, so the notification is not wholly covered by
    // the size the record claims and must not be used.
    rows.push_back({"handle size short by one",
                    with_size(handle, offsetof(DEV_BROADCAST_HANDLE, dbch_eventguid) - 1)});
    std::vector<BYTE> unknown = good;
    // Byte 4 is the lowest byte of dbch_devicetype, which follows the size field. The type turns
    // from 5, a device interface, into 0x77.
    unknown[4] = 0x77;
    rows.push_back({"unknown device type", unknown});
    return rows;
}

TEST_F(Win32BusHandleTest, MalformedBroadcastsAreNotReadPastTheirEndAndChangeNothing) {
    const UINT kEvents[] = {DBT_DEVICEARRIVAL,           DBT_DEVICEQUERYREMOVE,
                            DBT_DEVICEQUERYREMOVEFAILED, DBT_DEVICEREMOVEPENDING,
                            DBT_DEVICEREMOVECOMPLETE,    DBT_CUSTOMEVENT};
    for (const MalformedRow& row : malformed_rows(file, notification)) {
        SCOPED_TRACE(row.name);
        GuardedRecord record(row.bytes);
        // Fourteen rows with six events each give 84 broadcasts. A read past a record's end would
        // fault at the guard page, so getting through the loop is itself part of the test.
        for (UINT event : kEvents)
            SendMessageW(window, WM_DEVICECHANGE, event, record.lparam());
        GuardedRecord request(row.bytes);
        SendMessageW(window, Win32Bus::kRequestMessage, sizeof(Win32Bus::NotificationRequest),
                     request.lparam());
        // The same bytes as a request, first with the size of a genuine one and then with their
        // own. The window must turn both down without reading the record, as the bus never issued
        // it.
        SendMessageW(window, Win32Bus::kRequestMessage, row.bytes.size(), request.lparam());
        EXPECT_TRUE(events.events().empty());
        EXPECT_TRUE(bus->is_handle_registered(notification, file));
    }
    EXPECT_TRUE(writes());
    // Still serving: a well-formed arrival goes through.
    GuardedRecord good(interface_broadcast(i->setup().path));
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, good.lparam());
    EXPECT_EQ(events.events(), (std::vector<std::string>{"plug " + i->library_path()}));
    // A complete record that ends right at the guard page has to be accepted: the length checks
    // may refuse what is too short but not what just fits.
    GuardedRecord exact(handle_broadcast(file, notification));
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, exact.lparam());
    EXPECT_FALSE(bus->is_handle_registered(notification, file));
}

// ---- the window thread's end

TEST_F(Win32BusHandleTest, TeardownJoinsTheWindowThreadAndClosesEveryRegisteredHandle) {
    auto j = add(SimHidSetup::long_collection(0xB014, 3));
    auto list = bus->devices();
    ASSERT_EQ(list.size(), 2u);
    auto other = as_win32(list[1]);
    ASSERT_TRUE(other->open());
    ASSERT_EQ(system->open_handles(), 2u);
    const std::size_t opened = system->handles_opened();

    // The recorder is detached first, and then bus is the last reference, so the reset runs the
    // destructor on this thread and the checks below need no polling.
    events.detach();
    std::weak_ptr<SimWin32Bus> weak = bus;
    bus.reset();
    // Joined in the destructor: the window is gone and every handle closed.
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(system->open_handles(), 0u);
    EXPECT_EQ(system->active_notifications(), 0u);
    // The number of handles ever opened is unchanged, so no device was opened again while the bus
    // closed its handle.
    EXPECT_EQ(system->handles_opened(), opened);
    // The devices outlive their bus and close without closing again.
    other->close();
    device->close();
    EXPECT_FALSE(device->open());
}

TEST_F(Win32BusHandleTest, TheBusEndingStopsAReaderBeforeItClosesTheHandle) {
    DeviceEvents reads;
    reads.attach(device);
    ASSERT_TRUE(eventually([&] { return i->send({0x11, 0xFF, 0x00, 0x00}) == 1; }));
    ASSERT_TRUE(reads.wait_count(DeviceEvents::Kind::Read, 1));
    events.detach();
    bus.reset();
    EXPECT_EQ(system->open_handles(), 0u);
    // Bounded in time, because a close that waited for a reader nobody had stopped would otherwise
    // hang the test run.
    EXPECT_TRUE(closes_in_time(device));
    EXPECT_EQ(system->io_on_released_handles(), 0u) << "read on the handle the bus closed";
    // Still the one report sent above; ending the bus must not reach the subscriber as another
    // read.
    EXPECT_EQ(reads.of(DeviceEvents::Kind::Read).size(), 1u);
    reads.detach();
}

TEST_F(Win32BusTest, TheLastReferenceDroppedOnAReaderTheWindowWaitsForEndsTheBus) {
    HWND window = start();
    auto i = add(SimHidSetup::long_collection(0xB012));
    auto list = bus->devices();
    ASSERT_EQ(list.size(), 1u);
    auto device = as_win32(list[0]);
    ASSERT_TRUE(device->open());
    const HANDLE file = i->last_handle();
    const HDEVNOTIFY notification = notification_on(file);

    std::promise<void> let_go;
    std::shared_future<void> released = let_go.get_future().share();
    std::atomic<bool> holding{false};
    DeviceEvents reads;
    reads.set_hook([&](const DeviceEvents::Event& e) {
        if (e.kind != DeviceEvents::Kind::Read || holding.exchange(true)) return;
        // On the read thread: this becomes the bus's last reference.
        std::shared_ptr<IHardwareBus> held = device->owner().lock();
        released.wait();
    });
    reads.attach(device);
    ASSERT_TRUE(eventually([&] { return i->send({0x11, 0xFF, 0x00, 0x00}) == 1; }));
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    // The window stops this reader (and waits for it) on a removal query.
    std::thread query([&] {
        send_device_change(window, DBT_DEVICEQUERYREMOVE, handle_broadcast(file, notification));
    });
    ASSERT_TRUE(eventually([&] {
        DWORD_PTR r = 0;
        // SendMessageTimeoutW gives 0 when the window does not answer within 20 ms. That shows the
        // window thread has taken up the removal query and is waiting for the reader.
        return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, 20, &r) == 0;
    })) << "the window never got busy";
    events.detach();
    std::weak_ptr<SimWin32Bus> weak = bus;
    // Must come before let_go is set: only then is the reference held by the hook the last one.
    bus.reset();
    let_go.set_value();
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
    EXPECT_TRUE(eventually([&] { return !IsWindow(window); })) << "the window thread is stuck";
    // Joined only once the window is gone, because the query's send cannot return while the window
    // thread is stuck.
    query.join();
    EXPECT_TRUE(closes_in_time(device));
    reads.detach();
}

TEST_F(Win32BusTest, TheLastReferenceDroppedOnTheWindowThreadEndsTheBusThere) {
    HWND window = start();
    auto i = add(SimHidSetup::long_collection(0xB012));
    auto list = bus->devices();
    ASSERT_EQ(list.size(), 1u);
    auto device = as_win32(list[0]);
    ASSERT_TRUE(device->open());

    std::weak_ptr<SimWin32Bus> weak = bus;
    std::promise<void> dropped;
    std::atomic<bool> on_window{false};
    events.set_hook([&](const std::string&) {
        // The window thread holds the bus to publish; the test lets go of it
        // meanwhile, so the window thread's reference is the last.
        on_window = true;
        // get_future() may be called only once per promise, so this hook can serve a single event;
        // a second would throw.
        dropped.get_future().wait();
    });
    PostMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    ASSERT_TRUE(eventually([&] { return on_window.load(); }));
    // Detached while the hook is still running, so that no further event reaches it and the
    // recorder does not hold on to the bus.
    events.detach();
    bus.reset();
    EXPECT_FALSE(weak.expired()) << "still held by the window thread";
    dropped.set_value();
    // The destructor now runs on the window thread, which cannot join itself. The end is therefore
    // seen from outside by polling: first the reference, then the window, then the handles.
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    ASSERT_TRUE(eventually([&] { return !IsWindow(window); }));
    EXPECT_TRUE(eventually([&] { return system->open_handles() == 0; }));
    // The bus has already closed the handle, so this close has to cope with an expired owner and
    // must not close it again.
    device->close();
    device.reset();
}

} // namespace
} // namespace tarnic::test
