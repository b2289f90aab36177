// Broadcasts, reports and queued jobs of the Win32 HID bus and device that
// arrive after what they were meant for has changed: a handle the bus closed
// and the system gave to another device, a device closed while its reopen
// waits, a device that came back at its path before its old removal was
// reported.

#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Windows/win32_bus.h"
#include "Windows/win32_bus_fixture.h"
#include "Windows/win32_device.h"
#include "Windows/win32_device_fixture.h"
#include "async/error_record.h"
#include "support/job_probe.h"

namespace tarnic::test {
namespace {

constexpr auto kLateWait = std::chrono::seconds(20);

// The bus started, one device of it open, and its handle's registration.
class Win32BusLateTest : public Win32BusTest {
protected:
    void SetUp() override {
        Win32BusTest::SetUp();
        window = start();
        i = add(SimHidSetup::long_collection(0xB012));
        auto list = bus->devices();
        ASSERT_EQ(list.size(), 1u);
        device = std::dynamic_pointer_cast<Win32Device>(list[0]);
        ASSERT_TRUE(device);
    }
    void TearDown() override {
        reads.detach();
        device.reset();
        Win32BusTest::TearDown();
    }

    // Opens the device; its handle and the registration the bus made on it.
    void open_device() {
        ASSERT_TRUE(device->open()) << ErrorRecord::to_string(get_last_error());
        file = i->last_handle();
        notification = notification_on(file);
        ASSERT_NE(notification, nullptr);
    }

    // Holds the manager's queue, which the bus's devices post their jobs to,
    // until the returned gate opens.
    std::shared_ptr<gate> hold_queue() {
        auto running = std::make_shared<gate>();
        auto held = std::make_shared<gate>();
        async(
            manager->get_executor(),
            [running, held] {
                running->open();
                held->wait();
            },
            "test holds the queue")
            .ignore();
        EXPECT_TRUE(running->wait_for(kLateWait));
        return held;
    }

    HWND window = nullptr;
    std::shared_ptr<SimHidInterface> i;
    std::shared_ptr<Win32Device> device;
    HANDLE file = nullptr;
    HDEVNOTIFY notification = nullptr;
    DeviceEvents reads;
};

// ---- a handle value the bus closed

TEST_F(Win32BusLateTest, LaterBroadcastsForAClosedHandleLeaveTheDeviceThatTookItsValueAlone) {
    struct Case {
        const char* name;
        UINT event;
        unsigned serial;
    };
    const Case cases[] = {{"remove pending", DBT_DEVICEREMOVEPENDING, 100},
                          {"remove complete", DBT_DEVICEREMOVECOMPLETE, 200}};
    // The system gives a closed handle's value to the next handle opened,
    // unless another thread of the process takes it first (a lock's event
    // made on first contention): the scene is then played again.
    constexpr unsigned kAttempts = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<SimHidInterface> j;
        std::shared_ptr<Win32Device> other;
        auto theirs = std::make_unique<DeviceEvents>();
        bool reused = false;
        for (unsigned attempt = 0; attempt < kAttempts && !reused; ++attempt) {
            device = std::dynamic_pointer_cast<Win32Device>(bus->devices().at(0));
            open_device();
            j = add(SimHidSetup::long_collection(0xB014, c.serial + attempt));
            other = std::make_shared<Win32Device>(bus, system, j->library_path(), 0);
            theirs = std::make_unique<DeviceEvents>();
            theirs->attach(other);
            send_device_change(window, DBT_DEVICEQUERYREMOVE, handle_broadcast(file, notification));
            ASSERT_EQ(system->open_handles(), 0u) << "the bus closed it";
            // The other device opens next, on the closed handle's value.
            system->reuse_handle_value(file);
            ASSERT_TRUE(other->open()) << ErrorRecord::to_string(get_last_error());
            reused = j->last_handle() == file;
            if (reused) break;
            theirs->detach();
            other->close();
            device->close();
            j->unplug();
        }
        ASSERT_TRUE(reused) << "the value was never given again";

        // It reads and writes on that value.
        ASSERT_TRUE(eventually([&] { return j->send({0x11, 0xFF, 0x00, 0x00}) == 1; }));
        ASSERT_TRUE(theirs->wait_count(DeviceEvents::Kind::Read, 1));
        j->hold_writes(true);
        auto pending = other->write({0x11, 0xFF, 0x00, 0x1A}, false);
        ASSERT_TRUE(eventually([&] { return j->held_writes() == 1; }));

        // The first device's next broadcast on its own registration.
        send_device_change(window, c.event, handle_broadcast(file, notification));
        EXPECT_EQ(j->cancelled_writes(), 0u) << "the other device's write was cancelled";
        j->release_writes();
        EXPECT_EQ(failure_code(std::move(pending)), ErrorCode::Success);
        // Its read goes on: the next report is its next read.
        ASSERT_TRUE(eventually([&] { return j->send({0x11, 0xFF, 0x00, 0x01}) == 1; }));
        ASSERT_TRUE(eventually([&] {
            for (const auto& e : theirs->of(DeviceEvents::Kind::Read))
                if (e.report.size() > 3 && e.report[3] == 0x01) return true;
            return false;
        }));
        for (const auto& e : theirs->of(DeviceEvents::Kind::Read))
            EXPECT_NE(e.value, static_cast<u32>(ERROR_OPERATION_ABORTED))
                << "the other device's read was cancelled";

        // The first device still hears that its own device is gone.
        if (c.event == DBT_DEVICEREMOVECOMPLETE) {
            EXPECT_FALSE(device->open());
            EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
        }
        theirs->detach();
        other->close();
        device->close();
        j->unplug();
        EXPECT_EQ(system->open_handles(), 0u);
        EXPECT_EQ(handle_registrations(), 0u);
    }
}

// ---- the reopen after a vetoed removal

TEST_F(Win32BusLateTest, AVetoedRemovalDoesNotReopenADeviceClosedOrNoLongerReadMeanwhile) {
    struct Case {
        const char* name;
        bool close;
    };
    const Case cases[] = {{"closed", true}, {"Read unsubscribed", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device = std::dynamic_pointer_cast<Win32Device>(bus->devices().at(0));
        reads.attach(device);
        open_device();
        ASSERT_TRUE(eventually([&] { return i->send({0x11, 0xFF, 0x00, 0x00}) == 1; }));
        ASSERT_TRUE(reads.wait_count(DeviceEvents::Kind::Read, 1));

        // The reopen waits on the queue behind the test's job.
        auto held = hold_queue();
        send_device_change(window, DBT_DEVICEQUERYREMOVE, handle_broadcast(file, notification));
        send_device_change(window, DBT_DEVICEQUERYREMOVEFAILED,
                           handle_broadcast(file, notification));
        const std::size_t opens = i->opens();
        if (c.close)
            device->close();
        else
            reads.detach();
        held->open();
        manager->drain();

        EXPECT_EQ(i->opens(), opens) << "reopened after the owner let go";
        EXPECT_EQ(system->open_handles(), 0u);
        if (c.close) {
            EXPECT_EQ(handle_registrations(), 0u);
        }
        reads.detach();
        device->close();
        EXPECT_EQ(handle_registrations(), 0u);
    }
}

TEST_F(Win32BusLateTest, AReadSubscriberThatComesAfterAVetoedRemovalGetsItsReports) {
    struct Case {
        const char* name;
        // A reader came and left before the veto.
        bool read_before;
    };
    const Case cases[] = {{"never read before", false}, {"its reader left before the veto", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device = std::dynamic_pointer_cast<Win32Device>(bus->devices().at(0));
        if (c.read_before) reads.attach(device);
        open_device();
        if (c.read_before) {
            ASSERT_TRUE(eventually([&] { return i->send({0x11, 0xFF, 0x00, 0x00}) == 1; }));
            ASSERT_TRUE(reads.wait_count(DeviceEvents::Kind::Read, 1));
        }
        send_device_change(window, DBT_DEVICEQUERYREMOVE, handle_broadcast(file, notification));
        reads.detach();
        send_device_change(window, DBT_DEVICEQUERYREMOVEFAILED,
                           handle_broadcast(file, notification));
        // Nobody read at the veto: the handle stays given up.
        manager->drain();
        ASSERT_EQ(system->open_handles(), 0u);

        // Its owner still has it open: a subscriber now gets the reports.
        DeviceEvents later;
        later.attach(device);
        ASSERT_TRUE(eventually([&] {
            return i->send({0x11, 0xFF, 0x00, 0x01}) == 1;
        })) << "nothing reads the device";
        ASSERT_TRUE(later.wait_count(DeviceEvents::Kind::Read, 1));
        EXPECT_EQ(later.of(DeviceEvents::Kind::Read).at(0).report.at(3), 0x01);
        later.detach();
        device->close();
        EXPECT_EQ(system->open_handles(), 0u);
        EXPECT_EQ(handle_registrations(), 0u);
    }
}

TEST_F(Win32BusLateTest, ASubscriberAfterAVetoReopensNothingItsOwnerClosedOrReopened) {
    struct Case {
        const char* name;
        bool close;
    };
    const Case cases[] = {{"closed", true}, {"opened again", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device = std::dynamic_pointer_cast<Win32Device>(bus->devices().at(0));
        open_device();
        send_device_change(window, DBT_DEVICEQUERYREMOVE, handle_broadcast(file, notification));
        send_device_change(window, DBT_DEVICEQUERYREMOVEFAILED,
                           handle_broadcast(file, notification));
        // The subscriber's reopen waits on the queue behind the test's job,
        // and the owner acts first.
        auto held = hold_queue();
        DeviceEvents later;
        later.attach(device);
        if (c.close) {
            device->close();
        } else {
            ASSERT_TRUE(device->open()) << ErrorRecord::to_string(get_last_error());
        }
        const std::size_t opens = i->opens();
        held->open();
        manager->drain();
        EXPECT_EQ(i->opens(), opens) << "opened behind its owner's back";
        EXPECT_EQ(system->open_handles(), c.close ? 0u : 1u);
        later.detach();
        device->close();
        EXPECT_EQ(system->open_handles(), 0u);
        EXPECT_EQ(handle_registrations(), 0u);
    }
}

// ---- an unplug for a path announced twice

TEST_F(Win32BusLateTest, AReaderThatReportsItsRemovalAfterARepeatedArrivalIsPublished) {
    struct Case {
        const char* name;
        // The device the test opens was listed (true) or announced.
        bool listed;
    };
    const Case cases[] = {{"listed, then its arrival broadcast", true},
                          {"its arrival broadcast twice", false}};
    const std::string path = i->library_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        if (c.listed) {
            device = std::dynamic_pointer_cast<Win32Device>(bus->devices().at(0));
        } else {
            send_device_change(window, DBT_DEVICEARRIVAL, interface_broadcast(i->setup().path));
            device = std::dynamic_pointer_cast<Win32Device>(events.last_device());
            ASSERT_TRUE(device);
        }
        DeviceEvents theirs;
        theirs.attach(device);
        open_device();
        // Windows announces the device once more, with nothing in between.
        send_device_change(window, DBT_DEVICEARRIVAL, interface_broadcast(i->setup().path));
        ASSERT_TRUE(eventually([&] { return i->send({0x11, 0xFF, 0x00, 0x00}) == 1; }));
        ASSERT_TRUE(theirs.wait_count(DeviceEvents::Kind::Read, 1));

        // Pulled out: only its reader notices.
        i->unplug();
        ASSERT_TRUE(theirs.wait_count(DeviceEvents::Kind::FastDisconnect, 1));
        std::vector<std::string> expected(c.listed ? 1 : 2, "plug " + path);
        expected.push_back("unplug " + path);
        EXPECT_EQ(events.events(), expected);
        theirs.detach();
        device->close();
        i->plug();
    }
}

TEST_F(Win32BusLateTest, AReaderWhoseLookMissedADeviceArrivingMeanwhileRemovesNothing) {
    const std::string path = i->library_path();
    reads.attach(device);
    open_device();
    send_device_change(window, DBT_DEVICEARRIVAL, interface_broadcast(i->setup().path));
    ASSERT_TRUE(eventually([&] { return i->send({0x11, 0xFF, 0x00, 0x00}) == 1; }));
    ASSERT_TRUE(reads.wait_count(DeviceEvents::Kind::Read, 1));

    // The reader, its report older than the last arrival, has looked for the
    // path and found nothing, and is held before it acts on that; the device
    // comes back meanwhile.
    system->listing_ends().hold(true);
    i->unplug();
    ASSERT_TRUE(system->listing_ends().wait_held(kLateWait));
    i->plug();
    send_device_change(window, DBT_DEVICEARRIVAL, interface_broadcast(i->setup().path));
    system->listing_ends().hold(false);
    ASSERT_TRUE(reads.wait_count(DeviceEvents::Kind::FastDisconnect, 1));
    EXPECT_EQ(events.events(), (std::vector<std::string>{"plug " + path, "plug " + path}));
    device->close();
}

// ---- an unplug for a path whose device came back

TEST_F(Win32BusLateTest, AReaderThatReportsItsRemovalAfterTheDeviceCameBackRemovesNothing) {
    reads.attach(device);
    open_device();
    ASSERT_TRUE(eventually([&] { return i->send({0x11, 0xFF, 0x00, 0x00}) == 1; }));
    ASSERT_TRUE(reads.wait_count(DeviceEvents::Kind::Read, 1));

    // The reader meets the removal and is held before it reports it; the
    // window hears the device go and come back at the same path meanwhile.
    system->disconnections().hold(true);
    i->unplug();
    ASSERT_TRUE(system->disconnections().wait_held(kLateWait));
    send_device_change(window, DBT_DEVICEREMOVECOMPLETE, interface_broadcast(i->setup().path));
    i->plug();
    send_device_change(window, DBT_DEVICEARRIVAL, interface_broadcast(i->setup().path));
    system->disconnections().hold(false);
    ASSERT_TRUE(reads.wait_count(DeviceEvents::Kind::FastDisconnect, 1));

    const std::string path = i->library_path();
    EXPECT_EQ(events.events(), (std::vector<std::string>{"unplug " + path, "plug " + path}));
    device->close();
}

TEST_F(Win32BusLateTest, AReaderThatReportsItsRemovalBeforeTheDeviceCameBackIsPublished) {
    reads.attach(device);
    open_device();
    ASSERT_TRUE(eventually([&] { return i->send({0x11, 0xFF, 0x00, 0x00}) == 1; }));
    ASSERT_TRUE(reads.wait_count(DeviceEvents::Kind::Read, 1));
    i->unplug();
    ASSERT_TRUE(reads.wait_count(DeviceEvents::Kind::FastDisconnect, 1));
    const std::string path = i->library_path();
    EXPECT_EQ(events.events(), (std::vector<std::string>{"unplug " + path}));
    device->close();

    // Back, and a device opened for the new arrival reports its own removal.
    i->plug();
    send_device_change(window, DBT_DEVICEARRIVAL, interface_broadcast(i->setup().path));
    auto again = std::dynamic_pointer_cast<Win32Device>(events.last_device());
    ASSERT_TRUE(again);
    DeviceEvents theirs;
    theirs.attach(again);
    ASSERT_TRUE(again->open()) << ErrorRecord::to_string(get_last_error());
    i->unplug();
    ASSERT_TRUE(theirs.wait_count(DeviceEvents::Kind::FastDisconnect, 1));
    EXPECT_EQ(events.events(),
              (std::vector<std::string>{"unplug " + path, "plug " + path, "unplug " + path}));
    theirs.detach();
    again->close();
}

TEST_F(Win32BusLateTest, APresenceCheckThatLookedWhileTheDeviceWasAwayRemovesNothingOnceItIsBack) {
    // The check has looked and found nothing, and is held before it acts on
    // that; the device comes back at the same path meanwhile.
    system->listing_ends().hold(true);
    i->unplug();
    const std::string path = i->library_path();
    auto checking = std::async(std::launch::async, [&] { return bus->is_present(path); });
    ASSERT_TRUE(system->listing_ends().wait_held(kLateWait));
    i->plug();
    send_device_change(window, DBT_DEVICEARRIVAL, interface_broadcast(i->setup().path));
    system->listing_ends().hold(false);
    EXPECT_FALSE(checking.get());
    EXPECT_EQ(events.events(), (std::vector<std::string>{"plug " + path}));

    // Away, with nothing arriving meanwhile: its removal is announced.
    i->unplug();
    EXPECT_FALSE(bus->is_present(path));
    EXPECT_EQ(events.events(), (std::vector<std::string>{"plug " + path, "unplug " + path}));
}

} // namespace
} // namespace tarnic::test
