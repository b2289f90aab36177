// The Win32 GATT device and bus where an opening ends or the device comes
// back: late notifications of a closed opening, a vetoed removal, and a
// presence check overtaken by the device's arrival.

#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Windows/gatt_fixture.h"
#include "support/job_probe.h"

namespace tarnic::test {
namespace {

class ReadCount : public IIHardwareDevice::Read {
public:
    void onRead(std::vector<Byte>, u32, u32) override { ++count; }
    std::atomic<int> count{0};
};

class GattOpeningTest : public GattTest {
protected:
    // The handle registration the bus holds for the device's open handle.
    std::optional<SimNotification> handle_registration() {
        for (const auto& n : system->registrations())
            if (n.active && n.device_type == DBT_DEVTYP_HANDLE) return n;
        return std::nullopt;
    }
    void broadcast(UINT event, const SimNotification& n) {
        send_device_change(win32->window(), event, handle_broadcast(n.handle, n.notification));
    }
};

TEST_F(GattOpeningTest, NothingOfAClosedOpeningIsPublished) {
    auto sim = add();
    auto device = device_for(library_path());
    ReadCount reads;
    device->Producer<IIHardwareDevice::Read>::subscribe(&reads, immediate_executor());
    ASSERT_TRUE(device->open());
    const auto first = sim->registrations().at(0);
    device->close();
    // Windows had it under way when the event was unregistered.
    SimGattDevice::deliver(first, {1, 2, 3});
    EXPECT_EQ(reads.count.load(), 0);

    ASSERT_TRUE(device->open());
    SimGattDevice::deliver(first, {4, 5, 6});
    EXPECT_EQ(reads.count.load(), 0) << "a report of the closed opening as one of the new";
    EXPECT_EQ(sim->notify({7}), 1u);
    EXPECT_EQ(reads.count.load(), 1);
    device->Producer<IIHardwareDevice::Read>::unsubscribe(&reads);
}

TEST_F(GattOpeningTest, AVetoedRemovalOpensTheDeviceAnew) {
    auto sim = add();
    auto device = device_for(library_path());
    ReadCount reads;
    device->Producer<IIHardwareDevice::Read>::subscribe(&reads, immediate_executor());
    ASSERT_TRUE(device->open());
    auto n = handle_registration();
    ASSERT_TRUE(n);
    broadcast(DBT_DEVICEQUERYREMOVE, *n);
    broadcast(DBT_DEVICEQUERYREMOVEFAILED, *n);
    ASSERT_TRUE(manager->drain());

    EXPECT_EQ(system->open_handles(), 1u);
    EXPECT_EQ(sim->active_registrations(), 1u);
    EXPECT_EQ(failure_code(device->write({0x10, 0xFF, 1}, false)), ErrorCode::Success);
    EXPECT_EQ(sim->notify({7}), 1u);
    EXPECT_EQ(reads.count.load(), 1);
    device->Producer<IIHardwareDevice::Read>::unsubscribe(&reads);
}

TEST_F(GattOpeningTest, AVetoedRemovalOfAClosedDeviceOpensNothing) {
    auto sim = add();
    auto device = device_for(library_path());
    ASSERT_TRUE(device->open());
    auto n = handle_registration();
    ASSERT_TRUE(n);
    // The queue is held so that the close comes between the veto and the
    // reopening it asks for.
    gate held;
    gate go;
    std::thread holder([&] {
        manager->run_on_jobs([&] {
            held.open();
            go.wait();
        });
    });
    ASSERT_TRUE(held.wait_for());
    broadcast(DBT_DEVICEQUERYREMOVE, *n);
    broadcast(DBT_DEVICEQUERYREMOVEFAILED, *n);
    device->close();
    go.open();
    holder.join();
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(system->open_handles(), 0u);
    EXPECT_EQ(sim->active_registrations(), 0u);
}

// The device leaves and comes back while a presence check, its enumeration
// made, still opens the other devices it found.
TEST_F(GattOpeningTest, APresenceCheckOvertakenByTheArrivalUnplugsNothing) {
    BusEvents events;
    bus->Producer<IIHardwareBus::PlugUnplug>::subscribe(&events, immediate_executor());
    add(gatt_second_form(), 0);
    const std::wstring wide = last_path;
    const std::string path = library_path();
    auto other = add(gatt_second_form(), 1);
    system->find(path)->unplug();

    gate inside;
    gate go;
    std::atomic<bool> first{true};
    other->on_services = [&] {
        if (!first.exchange(false)) return;
        inside.open();
        go.wait();
    };
    bool present = false;
    std::thread checker([&] { present = bus->has_path(path); });
    ASSERT_TRUE(inside.wait_for());
    add(gatt_second_form(), 0);
    ASSERT_EQ(last_path, wide);
    send_device_change(win32->window(), DBT_DEVICEARRIVAL,
                       interface_broadcast(wide, gatt_protocol_service()));
    go.open();
    checker.join();
    EXPECT_TRUE(present);
    EXPECT_EQ(events.events(), (std::vector<std::string>{"plug " + path}));
    bus->Producer<IIHardwareBus::PlugUnplug>::unsubscribe(&events);
}

} // namespace
} // namespace tarnic::test
