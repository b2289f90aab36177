// The Win32 GATT device over the substitute table: discovery, notifications
// as input reports, reports as characteristic values, the configuration
// descriptors, its failures, and notifications that race its end.

#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Windows/gatt_fixture.h"
#include "async/error_record.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Kind = DeviceEvents::Kind;

Bytes padded(Bytes bytes, std::size_t length = 20) {
    bytes.resize(length, 0);
    return bytes;
}

// Read and Write of a GATT device, recorded on the publishing thread.
class GattEvents : public IIHardwareDevice::Read, public IIHardwareDevice::Write {
public:
    struct Event {
        Kind kind;
        Bytes report;
        u32 code;
        u32 value;
    };
    ~GattEvents() override { detach(); }

    void attach(const std::shared_ptr<GattDevice>& d, bool read = true) {
        device = d;
        static_cast<Producer<IIHardwareDevice::Write>&>(*d).subscribe(this, immediate_executor());
        if (read)
            static_cast<Producer<IIHardwareDevice::Read>&>(*d).subscribe(this,
                                                                         immediate_executor());
    }
    void detach() {
        if (auto d = device.lock()) {
            static_cast<Producer<IIHardwareDevice::Write>&>(*d).unsubscribe(this);
            static_cast<Producer<IIHardwareDevice::Read>&>(*d).unsubscribe(this);
        }
        device.reset();
    }
    std::vector<Event> of(Kind kind) const {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Event> out;
        for (const auto& e : log)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    void set_hook(std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(mutex);
        hook = std::move(fn);
    }

    void onRead(Bytes report, u32 error, u32 length) override {
        add({Kind::Read, std::move(report), error, length});
    }
    void onWrite(Bytes report, ErrorCode code, u32 value) override {
        add({Kind::Write, std::move(report), static_cast<u32>(code), value});
    }

private:
    void add(Event e) {
        std::function<void()> run;
        {
            std::lock_guard<std::mutex> lock(mutex);
            log.push_back(std::move(e));
            run = hook;
        }
        if (run) run();
    }

    std::weak_ptr<GattDevice> device;
    mutable std::mutex mutex;
    std::vector<Event> log;
    std::function<void()> hook;
};

class GattDeviceTest : public GattTest {
protected:
    // Asks the bus to let the handle registered with it go, as the system
    // does before a removal; the handle, null when none is registered.
    HANDLE query_removal() {
        for (const auto& n : system->registrations())
            if (n.active && n.device_type == DBT_DEVTYP_HANDLE) {
                send_device_change(win32->window(), DBT_DEVICEQUERYREMOVE,
                                   handle_broadcast(n.handle, n.notification));
                return n.handle;
            }
        return nullptr;
    }
};

TEST_F(GattDeviceTest, NotificationsBecomeTwentyByteReads) {
    const Bytes six{1, 2, 3, 4, 5, 6};
    Bytes twenty(20);
    for (std::size_t k = 0; k < twenty.size(); ++k)
        twenty[k] = static_cast<Byte>(0x40 + k);
    struct Case {
        const GUID* form;
        Bytes data;
        Bytes report;
        u32 length;
    } cases[] = {
        {&gatt_second_form(), six, padded({0x10, 0xFF, 1, 2, 3, 4, 5, 6}), 8},
        {&gatt_first_form(), six, padded({0x10, 1, 2, 3, 4, 5, 6}), 7},
        {&gatt_second_form(), twenty,
         [&] {
             Bytes r{0x11, 0xFF};
             r.insert(r.end(), twenty.begin(), twenty.begin() + 18);
             return r;
         }(),
         22},
    };
    unsigned serial = 0;
    for (const auto& c : cases) {
        auto sim = add(*c.form, ++serial);
        auto device = device_for(library_path());
        GattEvents events;
        events.attach(device);
        ASSERT_TRUE(device->open()) << last_error_text();
        ASSERT_EQ(sim->notify(c.data), 1u);
        auto reads = events.of(Kind::Read);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].report, c.report);
        EXPECT_EQ(reads[0].code, 0u);
        EXPECT_EQ(reads[0].value, c.length);
        events.detach();
    }
}

TEST_F(GattDeviceTest, ReportsBecomeCharacteristicValues) {
    Bytes long_report = padded({0x11, 0xFF, 0x0A, 0x1B});
    struct Case {
        const GUID* form;
        Bytes report;
        Bytes value;
        ULONG flags;
        Bytes published;
    } cases[] = {
        {&gatt_second_form(), long_report, {0x0A, 0x1B}, 0x20, long_report},
        {&gatt_second_form(),
         {0x10, 0xFF, 0, 0, 0, 0, 0},
         {0x00},
         0x20,
         {0x10, 0xFF, 0, 0, 0, 0, 0}},
        {&gatt_first_form(),
         {0x10, 0xFF, 0x01, 0x0A},
         padded({0xFF, 0x01, 0x0A}, 19),
         0,
         padded({0x10, 0xFF, 0x01, 0x0A})},
    };
    unsigned serial = 0;
    for (const auto& c : cases) {
        auto sim = add(*c.form, ++serial);
        auto device = device_for(library_path());
        GattEvents events;
        events.attach(device);
        EXPECT_EQ(failure_code(device->write(c.report, true)), ErrorCode::Success);
        auto writes = sim->writes();
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].value, c.value);
        EXPECT_EQ(writes[0].flags, c.flags);
        auto published = events.of(Kind::Write);
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].report, c.published);
        EXPECT_EQ(published[0].code, 0u);
        events.detach();
    }
}

TEST_F(GattDeviceTest, RefusedWritesFailWithTheirCode) {
    struct Case {
        const char* what;
        Bytes report;
        bool blocking;
        bool read;
        HRESULT write_error;
        HRESULT descriptor_error;
        ErrorCode code;
        // The Write event's report, or no event.
        bool event;
        Bytes event_report;
    } cases[] = {
        {"too long",
         Bytes(21, 0x11),
         false,
         true,
         S_OK,
         S_OK,
         ErrorCode::WriteExceedsCollectionSize,
         true,
         {}},
        {"too short", {0x10}, false, true, S_OK, S_OK, ErrorCode::WriteTooShort, true, {}},
        {"blocking, nobody reads",
         {0x10, 0xFF, 1},
         true,
         false,
         S_OK,
         S_OK,
         ErrorCode::CannotPerformWriteWithoutReadThreadRunning,
         true,
         {}},
        {"value refused",
         {0x10, 0xFF, 1},
         false,
         true,
         E_ACCESSDENIED,
         S_OK,
         ErrorCode::WriteError,
         true,
         {0x10, 0xFF, 1}},
        {"descriptor refused",
         {0x10, 0xFF, 1},
         false,
         true,
         S_OK,
         E_ACCESSDENIED,
         ErrorCode::Failure,
         false,
         {}},
    };
    unsigned serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sim = add(gatt_second_form(), ++serial);
        sim->fail_value_writes(c.write_error);
        sim->fail_descriptor_writes(c.descriptor_error);
        auto device = device_for(library_path());
        GattEvents events;
        events.attach(device, c.read);
        EXPECT_EQ(failure_code(device->write(c.report, c.blocking)), c.code);
        auto published = events.of(Kind::Write);
        ASSERT_EQ(published.size(), c.event ? 1u : 0u);
        if (c.event) {
            EXPECT_EQ(published[0].report, c.event_report);
            EXPECT_EQ(published[0].code, static_cast<u32>(c.code));
        }
        const HRESULT hr = FAILED(c.write_error) ? c.write_error : c.descriptor_error;
        if (FAILED(hr)) {
            EXPECT_EQ(get_last_error().value, static_cast<u32>(hr));
        }
        EXPECT_TRUE(sim->writes().empty());
        events.detach();
    }
}

// A Write handler that writes again must not change what the first write
// reports: its own failure and the thread's last error stay the first one's.
TEST_F(GattDeviceTest, AWriteFromAWriteHandlerLeavesTheFirstWritesFailure) {
    struct Case {
        const char* what;
        Bytes report;
        HRESULT write_error;
        ErrorCode code;
    } cases[] = {
        {"too short", {0x10}, S_OK, ErrorCode::WriteTooShort},
        {"value refused", {0x10, 0xFF, 1}, E_ACCESSDENIED, ErrorCode::WriteError},
    };
    unsigned serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sim = add(gatt_second_form(), ++serial);
        sim->fail_value_writes(c.write_error);
        auto device = device_for(library_path());
        GattEvents events;
        events.attach(device);
        std::atomic<bool> nested{false};
        events.set_hook([&] {
            if (!nested.exchange(true)) (void)device->write(Bytes(21, 0x11), false);
        });
        EXPECT_EQ(failure_code(device->write(c.report, false)), c.code);
        EXPECT_EQ(get_last_error().code, c.code);
        EXPECT_TRUE(nested.load());
        events.set_hook({});
        events.detach();
    }
}

TEST_F(GattDeviceTest, DescriptorsAreWrittenOnceUntilAskedForPresence) {
    auto sim = add();
    auto device = device_for(library_path());
    GattEvents events;
    events.attach(device);
    const Bytes report{0x10, 0xFF, 0x01, 0x0A};
    EXPECT_EQ(failure_code(device->write(report, true)), ErrorCode::Success);
    EXPECT_EQ(failure_code(device->write(report, true)), ErrorCode::Success);
    EXPECT_EQ(sim->descriptor_writes(), (std::vector<bool>{true}));
    EXPECT_TRUE(device->is_present());
    EXPECT_EQ(failure_code(device->write(report, true)), ErrorCode::Success);
    EXPECT_EQ(sim->descriptor_writes(), (std::vector<bool>{true, true}));
    EXPECT_EQ(sim->writes().size(), 3u);
    events.detach();
}

TEST_F(GattDeviceTest, DisabledDescriptorWritesTurnNotificationsOffAndAbandonWrites) {
    ASSERT_TRUE(manager->config_set(ConfigItem::BleDisableCccd, true));
    auto sim = add();
    auto device = device_for(library_path());
    GattEvents events;
    events.attach(device);
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(failure_code(device->write({0x10, 0xFF, 0x01}, false)), ErrorCode::Abandoned);
    EXPECT_EQ(sim->descriptor_writes(), (std::vector<bool>{false}));
    EXPECT_TRUE(sim->writes().empty());
    EXPECT_TRUE(events.of(Kind::Write).empty());
    events.detach();
}

TEST_F(GattDeviceTest, DiscoveryNeedsTheCharacteristicAndItsDescriptor) {
    using Setup = SimGattSetup;
    Setup no_descriptor = Setup::protocol(gatt_second_form());
    no_descriptor.services[1].characteristics[0].descriptors = {
        gatt::CharacteristicUserDescription};
    Setup short_only = Setup::protocol(gatt_second_form());
    short_only.services.pop_back();
    Setup other_long = Setup::protocol(gatt_second_form());
    other_long.services[1].characteristics[0].uuid = Setup::long_uuid(
        {0x00050001, 0x0000, 0x1000, {0x80, 0x00, 0x6B, 0x2E, 0x95, 0xC4, 0x7F, 0x3D}});
    // The descriptor of a characteristic that does not match does not count.
    Setup descriptor_elsewhere = other_long;
    descriptor_elsewhere.services[1].characteristics.push_back(
        {Setup::long_uuid(gatt_second_form()), {}});
    struct Case {
        const char* what;
        Setup setup;
        HRESULT services_error;
        bool opens;
    } cases[] = {
        {"found", Setup::protocol(gatt_second_form()), S_OK, true},
        {"no configuration descriptor", no_descriptor, S_OK, false},
        {"short UUIDs only", short_only, S_OK, false},
        {"another long UUID", other_long, S_OK, false},
        {"descriptor of another characteristic", descriptor_elsewhere, S_OK, false},
        {"services refused", Setup::protocol(gatt_second_form()), E_FAIL, false},
    };
    unsigned serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sim = add(c.setup, ++serial);
        sim->fail_services(c.services_error);
        auto device = device_for(library_path());
        EXPECT_EQ(device->open(), c.opens);
        if (c.opens) {
            EXPECT_EQ(device->product_id(), 0xB012u);
        } else {
            EXPECT_EQ(get_last_error().code, ErrorCode::Failure);
        }
        device->close();
        EXPECT_EQ(system->open_handles(), 0u);
    }
}

TEST_F(GattDeviceTest, AFailedEventRegistrationFailsTheOpen) {
    auto sim = add();
    sim->fail_registrations(E_OUTOFMEMORY);
    auto device = device_for(library_path());
    GattEvents events;
    events.attach(device);
    EXPECT_FALSE(device->open());
    EXPECT_EQ(get_last_error().value, static_cast<u32>(E_OUTOFMEMORY));
    EXPECT_EQ(system->open_handles(), 0u);
    sim->fail_registrations(S_OK);
    EXPECT_TRUE(device->open());
    EXPECT_EQ(sim->active_registrations(), 1u);
    events.detach();
}

TEST_F(GattDeviceTest, AClosedHandleFailsTheWriteUntilReopened) {
    auto sim = add();
    auto device = device_for(library_path());
    GattEvents events;
    events.attach(device);
    ASSERT_TRUE(device->open());
    ASSERT_NE(query_removal(), nullptr);
    EXPECT_EQ(failure_code(device->write({0x10, 0xFF, 1}, false)), ErrorCode::FileHandleClosed);
    device->close();
    EXPECT_EQ(failure_code(device->write({0x10, 0xFF, 1}, false)), ErrorCode::Success);
    events.detach();
}

TEST_F(GattDeviceTest, AHandleTheBusClosedIsNeverUsedAgain) {
    auto sim_a = add(gatt_second_form(), 0);
    auto device_a = device_for(library_path());
    auto sim_b = add(gatt_second_form(), 1);
    auto device_b = device_for(library_path());
    ASSERT_TRUE(device_a->open());
    // The bus closes A's handle; B opens under the value A had, unless
    // another thread of the process took it first. A use of the value by A
    // then reaches B's device, or counts as a call on a closed handle.
    const HANDLE handle = query_removal();
    ASSERT_NE(handle, nullptr);
    system->reuse_handle_value(handle);
    ASSERT_TRUE(device_b->open());
    const std::size_t stale = system->gatt_calls_on_closed_handles();

    GattEvents events;
    events.attach(device_a);
    EXPECT_TRUE(sim_a->registrations().empty());
    EXPECT_TRUE(sim_b->registrations().empty());
    EXPECT_EQ(failure_code(device_a->write({0x10, 0xFF, 1}, false)), ErrorCode::FileHandleClosed);
    EXPECT_TRUE(sim_b->descriptor_writes().empty());
    EXPECT_TRUE(sim_b->writes().empty());
    EXPECT_EQ(system->gatt_calls_on_closed_handles(), stale);

    // A's next open opens anew and registers there.
    ASSERT_TRUE(device_a->open());
    EXPECT_EQ(sim_a->active_registrations(), 1u);
    EXPECT_TRUE(sim_b->registrations().empty());
    EXPECT_EQ(system->gatt_calls_on_closed_handles(), stale);
    events.detach();
}

TEST_F(GattDeviceTest, ALateNotificationFindsNoDevice) {
    auto sim = add();
    auto device = device_for(library_path());
    GattEvents events;
    events.attach(device);
    ASSERT_TRUE(device->open());
    const auto registration = sim->registrations().at(0);
    events.detach();
    device.reset();
    EXPECT_EQ(sim->active_registrations(), 0u);
    // The system may still deliver one it had under way.
    SimGattDevice::deliver(registration, {1, 2, 3});
    EXPECT_TRUE(events.of(Kind::Read).empty());
}

TEST_F(GattDeviceTest, TheLastReferenceMayGoInsideAHandler) {
    auto sim = add();
    auto device = device_for(library_path());
    std::weak_ptr<GattDevice> weak = device;
    GattEvents events;
    events.attach(device);
    ASSERT_TRUE(device->open());
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;
    events.set_hook([&] {
        std::unique_lock<std::mutex> lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    std::thread notifier([&] { sim->notify({7, 7}); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return inside; });
    }
    events.detach();
    device.reset();
    EXPECT_FALSE(weak.expired()) << "the delivery holds the device";
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    notifier.join();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(sim->active_registrations(), 0u);
}

TEST_F(GattDeviceTest, AReadSubscriberMayWriteWhileTheDeviceCloses) {
    auto sim = add();
    auto device = device_for(library_path());
    GattEvents events;
    events.attach(device);
    ASSERT_TRUE(device->open());
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool go = false;
    std::atomic<bool> first{true};
    ErrorCode written = ErrorCode::Failure;
    // Held in its first read until close waits for the notification, then
    // writes, as a protocol device answering a report does.
    events.set_hook([&] {
        if (!first.exchange(false)) return;
        {
            std::unique_lock<std::mutex> lock(mutex);
            inside = true;
            changed.notify_all();
            changed.wait(lock, [&] { return go; });
        }
        written = failure_code(device->write({0x10, 0xFF, 1}, false));
    });
    std::thread notifier([&] { sim->notify({7, 7}); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return inside; });
    }
    std::thread closer([&] { device->close(); });
    EXPECT_TRUE(eventually([&] { return sim->unregistrations_waiting() == 1; }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    changed.notify_all();
    notifier.join();
    closer.join();
    EXPECT_EQ(sim->stalled_unregistrations(), 0u);
    EXPECT_EQ(written, ErrorCode::Success);
    events.detach();
}

// One event per protocol characteristic: the system may deliver two at once,
// on two threads. Each Read subscriber closes the device from its handler;
// neither close waits for the other's delivery.
TEST_F(GattDeviceTest, TwoReadHandlersMayCloseTheDeviceAtOnce) {
    SimGattSetup setup = SimGattSetup::protocol(gatt_second_form());
    setup.services[1].characteristics.push_back(setup.services[1].characteristics[0]);
    auto sim = add(setup, 0);
    auto device = device_for(library_path());
    // The closer comes first in the delivery, the other subscriber after it.
    GattEvents subscribers[2];
    subscribers[0].attach(device);
    subscribers[1].attach(device);
    ASSERT_TRUE(device->open());
    ASSERT_EQ(sim->active_registrations(), 2u);

    struct Meeting {
        std::mutex mutex;
        std::condition_variable changed;
        int inside = 0;
    };
    auto meeting = std::make_shared<Meeting>();
    std::weak_ptr<GattDevice> weak = device;
    // Each handler closes once both are inside their handlers.
    subscribers[0].set_hook([meeting, weak] {
        {
            std::unique_lock<std::mutex> lock(meeting->mutex);
            ++meeting->inside;
            meeting->changed.notify_all();
            meeting->changed.wait_for(lock, std::chrono::seconds(20),
                                      [&] { return meeting->inside >= 2; });
        }
        if (auto d = weak.lock()) d->close();
    });
    EXPECT_TRUE(returns_in_time([sim] {
        std::thread other([sim] { sim->notify_one(1, {2, 2}); });
        sim->notify_one(0, {1, 1});
        other.join();
    })) << "each close waits for the other's delivery";
    EXPECT_EQ(meeting->inside, 2);
    EXPECT_EQ(sim->stalled_unregistrations(), 0u);
    EXPECT_EQ(sim->active_registrations(), 0u);
    // Each delivery reached the closer; what came after its close is late.
    EXPECT_EQ(subscribers[0].of(Kind::Read).size(), 2u);
    EXPECT_TRUE(subscribers[1].of(Kind::Read).empty());
    EXPECT_EQ(sim->notify({3}), 0u);
    subscribers[0].detach();
    subscribers[1].detach();
}

} // namespace
} // namespace tarnic::test
