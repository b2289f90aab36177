// The Win32 GATT device and bus where an opening ends or the device comes
// back: late notifications of a closed opening, a vetoed removal, a presence
// check overtaken by the device's arrival, and what an opening or a subscribe
// that fails part way lets go while a notification's subscriber writes.

#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Windows/gatt_fixture.h"
#include "async/error_record.h"
#include "support/job_probe.h"

namespace tarnic::test {
namespace {

class ReadCount : public IIHardwareDevice::Read {
public:
    void onRead(std::vector<Byte>, u32, u32) override { ++count; }
    std::atomic<int> count{0};
};

// A registration the system fails as the device drops during it.
constexpr HRESULT kDropped = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);

// A Read subscriber that, in its first read, says so, waits for `go` and
// writes, as a protocol device answering a report does.
class WritingReader : public IIHardwareDevice::Read {
public:
    explicit WritingReader(std::weak_ptr<GattDevice> device) : device_(std::move(device)) {}
    void onRead(std::vector<Byte>, u32, u32) override {
        ++count;
        if (started_.exchange(true)) return;
        inside.open();
        if (!go.wait_for()) return;
        if (auto device = device_.lock())
            written = failure_code(device->write({0x10, 0xFF, 1}, false));
    }
    gate inside;
    gate go;
    std::atomic<ErrorCode> written{ErrorCode::Failure};
    std::atomic<int> count{0};

private:
    std::weak_ptr<GattDevice> device_;
    std::atomic<bool> started_{false};
};

// A Read subscriber that closes the device on the first report carrying
// `marker`, once `go` opens.
class ClosingReader : public IIHardwareDevice::Read {
public:
    ClosingReader(std::weak_ptr<GattDevice> device, Byte marker)
        : device_(std::move(device)), marker_(marker) {}
    void onRead(std::vector<Byte> report, u32, u32) override {
        if (report.size() < 3 || report[2] != marker_ || started_.exchange(true)) return;
        inside.open();
        if (!go.wait_for()) return;
        if (auto device = device_.lock()) device->close();
        closed = true;
    }
    gate inside;
    gate go;
    std::atomic<bool> closed{false};

private:
    std::weak_ptr<GattDevice> device_;
    const Byte marker_;
    std::atomic<bool> started_{false};
};

// A Write subscriber that closes the device in its first event.
class ClosingWriteHandler : public IIHardwareDevice::Write {
public:
    explicit ClosingWriteHandler(std::weak_ptr<GattDevice> device) : device_(std::move(device)) {}
    void onWrite(std::vector<Byte>, ErrorCode, u32) override {
        if (closed_.exchange(true)) return;
        if (auto device = device_.lock()) device->close();
    }

private:
    std::weak_ptr<GattDevice> device_;
    std::atomic<bool> closed_{false};
};

// The second value-changed registration from now on, held until `go` and
// then failed as the device drops meanwhile; the others are answered.
struct HeldRegistration {
    std::atomic<int> calls{0};
    gate reached;
    gate go;
};

std::shared_ptr<HeldRegistration> hold_second_registration(SimGattDevice& sim) {
    auto h = std::make_shared<HeldRegistration>();
    sim.on_registration = [h]() -> HRESULT {
        if (++h->calls != 2) return S_OK;
        h->reached.open();
        h->go.wait_for();
        return kDropped;
    };
    return h;
}

// A thread joined within a bound or else left running: what it runs owns all
// it uses, so a test that gives up on it leaves nothing dangling.
class LeavableThread {
public:
    explicit LeavableThread(std::function<void()> fn)
        : done_(std::make_shared<gate>()), thread_([fn = std::move(fn), done = done_] {
              fn();
              done->open();
          }) {}
    ~LeavableThread() {
        if (thread_.joinable()) thread_.detach();
    }
    bool join() {
        if (!done_->wait_for()) return false;
        thread_.join();
        return true;
    }

private:
    std::shared_ptr<gate> done_;
    std::thread thread_;
};

class GattOpeningTest : public GattTest {
protected:
    // A protocol service with two characteristics of the second form: one
    // value-changed event each, registered one after the other.
    std::shared_ptr<SimGattDevice> add_two(unsigned serial) {
        SimGattSetup setup = SimGattSetup::protocol(gatt_second_form());
        setup.services[1].characteristics.push_back(setup.services[1].characteristics[0]);
        return add(setup, serial);
    }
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

// The device drops while an opening registers its events: the first
// registration is made, the second fails. A notification of the first is
// under way meanwhile, and its subscriber writes: what the opening made goes
// without the lock that write waits for, and the write opens the device
// whole.
TEST_F(GattOpeningTest, AnOpeningThatFailsPartWayLetsGoWithoutTheLock) {
    enum class Opener { Open, Write, VetoedRemoval };
    struct Case {
        const char* what;
        Opener opener;
    } cases[] = {
        {"open", Opener::Open},
        {"write", Opener::Write},
        {"reopen after a vetoed removal, on the bus's queue", Opener::VetoedRemoval},
    };
    unsigned serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sim = add_two(++serial);
        auto device = device_for(library_path());
        WritingReader reader(device);
        device->Producer<IIHardwareDevice::Read>::subscribe(&reader, immediate_executor());
        std::optional<SimNotification> n;
        if (c.opener == Opener::VetoedRemoval) {
            ASSERT_TRUE(device->open());
            n = handle_registration();
            ASSERT_TRUE(n);
        }
        auto registration = hold_second_registration(*sim);
        ErrorRecord failure;
        std::thread opener([&] {
            switch (c.opener) {
            case Opener::Open:
                EXPECT_FALSE(device->open());
                failure = get_last_error();
                break;
            case Opener::Write:
                EXPECT_EQ(failure_code(device->write({0x10, 0xFF, 2}, false)), ErrorCode::Failure);
                failure = get_last_error();
                break;
            case Opener::VetoedRemoval:
                broadcast(DBT_DEVICEQUERYREMOVE, *n);
                broadcast(DBT_DEVICEQUERYREMOVEFAILED, *n);
                EXPECT_TRUE(manager->drain());
                break;
            }
        });
        EXPECT_TRUE(registration->reached.wait_for());
        const std::size_t first = sim->registrations().size() - 1;
        std::thread notifier([&] { sim->notify_one(first, {7, 7}); });
        EXPECT_TRUE(reader.inside.wait_for());
        reader.go.open();
        registration->go.open();
        opener.join();
        notifier.join();

        EXPECT_EQ(sim->stalled_unregistrations(), 0u) << "an unregistration waited under the lock";
        if (c.opener != Opener::VetoedRemoval) {
            EXPECT_EQ(failure.code, ErrorCode::Failure);
            EXPECT_EQ(failure.value, static_cast<u32>(kDropped));
        }
        EXPECT_EQ(reader.written.load(), ErrorCode::Success);
        EXPECT_EQ(sim->active_registrations(), 2u);
        EXPECT_EQ(sim->notify({8}), 2u);
        device->Producer<IIHardwareDevice::Read>::unsubscribe(&reader);
    }
}

// A Read subscribe registers the first event, then the device drops. A
// notification of that event is under way, its subscriber holding to write,
// when a later subscribe comes: the later one finds nothing of the earlier
// one to unregister under the lock, and the write goes.
TEST_F(GattOpeningTest, ASubscribeThatFailsPartWayLeavesNothingForTheNext) {
    auto sim = add_two(0);
    auto device = device_for(library_path());
    ASSERT_TRUE(device->open());
    auto registration = hold_second_registration(*sim);
    WritingReader first(device);
    std::atomic<bool> first_returned{false};
    std::thread subscriber([&] {
        device->Producer<IIHardwareDevice::Read>::subscribe(&first, immediate_executor());
        first_returned = true;
    });
    EXPECT_TRUE(registration->reached.wait_for());
    std::thread notifier([&] { sim->notify_one(0, {7, 7}); });
    EXPECT_TRUE(first.inside.wait_for());
    registration->go.open();

    ReadCount later;
    std::atomic<bool> later_returned{false};
    std::thread next([&] {
        device->Producer<IIHardwareDevice::Read>::subscribe(&later, immediate_executor());
        later_returned = true;
    });
    // The later subscribe has returned, or it waits in an unregistration:
    // the first, returned, waits in none.
    EXPECT_TRUE(eventually(
        [&] { return later_returned || (first_returned && sim->unregistrations_waiting() == 1); }));
    first.go.open();
    subscriber.join();
    notifier.join();
    next.join();

    EXPECT_EQ(sim->stalled_unregistrations(), 0u) << "an unregistration waited under the lock";
    EXPECT_EQ(first.written.load(), ErrorCode::Success);
    EXPECT_EQ(sim->active_registrations(), 2u);
    EXPECT_EQ(sim->notify({8}), 2u);
    EXPECT_EQ(later.count.load(), 2);
    device->Producer<IIHardwareDevice::Read>::unsubscribe(&first);
    device->Producer<IIHardwareDevice::Read>::unsubscribe(&later);
}

// A notification's subscriber writes after a close elsewhere, and the write's
// opening fails part way while a notification of its first event is under way
// on another thread, whose subscriber closes the device. That close waits for
// the writing delivery, and unregistering that event waits for the closing
// one: what the write let go goes once the writing delivery has ended.
TEST_F(GattOpeningTest, WhatADeliveryLetsGoGoesOnceItHasEnded) {
    auto sim = add_two(0);
    auto device = device_for(library_path());
    // Served in the order of their addresses.
    struct Readers {
        explicit Readers(std::weak_ptr<GattDevice> d) : closer(d, 0x5A), reader(d) {}
        ClosingReader closer;
        WritingReader reader;
        struct : IIHardwareDevice::Read {
            void onRead(std::vector<Byte>, u32, u32) override {
                ++count;
                if (closed && *closed) late = true;
            }
            const std::atomic<bool>* closed = nullptr;
            std::atomic<int> count{0};
            std::atomic<bool> late{false};
        } after;
    } readers(device);
    readers.after.closed = &readers.closer.closed;
    ClosingReader& closer = readers.closer;
    WritingReader& reader = readers.reader;
    for (IIHardwareDevice::Read* r :
         std::initializer_list<IIHardwareDevice::Read*>{&closer, &reader, &readers.after})
        device->Producer<IIHardwareDevice::Read>::subscribe(r, immediate_executor());
    ASSERT_TRUE(device->open());

    std::thread writer([&] { sim->notify_one(0, {7, 7}); });
    EXPECT_TRUE(reader.inside.wait_for());
    // The first opening goes while its notification is held in the writer.
    std::thread first_close([&] { device->close(); });
    EXPECT_TRUE(eventually([&] { return sim->unregistrations_waiting() == 1; }));
    auto registration = hold_second_registration(*sim);
    reader.go.open();
    EXPECT_TRUE(registration->reached.wait_for());

    const std::size_t first = sim->registrations().size() - 1;
    std::thread second_close([&] { sim->notify_one(first, {0x5A}); });
    EXPECT_TRUE(closer.inside.wait_for());
    registration->go.open();
    EXPECT_TRUE(eventually([&] { return sim->unregistrations_waiting() == 2; }));
    closer.go.open();
    second_close.join();
    writer.join();
    first_close.join();

    EXPECT_EQ(sim->stalled_unregistrations(), 0u)
        << "a close and a delivery letting go waited for each other";
    EXPECT_EQ(reader.written.load(), ErrorCode::Failure);
    EXPECT_EQ(readers.after.count.load(), 1) << "the writing delivery's report, and no other";
    EXPECT_FALSE(readers.after.late.load()) << "a report published after a close returned";
    EXPECT_EQ(sim->active_registrations(), 0u);
    for (IIHardwareDevice::Read* r :
         std::initializer_list<IIHardwareDevice::Read*>{&closer, &reader, &readers.after})
        device->Producer<IIHardwareDevice::Read>::unsubscribe(r);
}

// A Write handler closes the device inside the write that published, while
// a notification is under way whose subscriber then writes: the close lets
// go of the events, and waits for that delivery, once the write has let go
// of the lock.
TEST_F(GattOpeningTest, ACloseFromAWriteHandlerWaitsOnlyOnceTheWriteLetsGo) {
    auto sim = add();
    auto device = device_for(library_path());
    // Owned by the threads too: a thread still stuck at the bound is left.
    auto reader = std::make_shared<WritingReader>(device);
    auto closer = std::make_shared<ClosingWriteHandler>(device);
    device->Producer<IIHardwareDevice::Read>::subscribe(reader.get(), immediate_executor());
    ASSERT_TRUE(device->open());
    LeavableThread notifier([sim, reader] { sim->notify({7}); });
    EXPECT_TRUE(reader->inside.wait_for());
    device->Producer<IIHardwareDevice::Write>::subscribe(closer.get(), immediate_executor());
    auto written = std::make_shared<std::atomic<ErrorCode>>(ErrorCode::Failure);
    LeavableThread writer([device, closer, written] {
        *written = failure_code(device->write({0x10, 0xFF, 2}, false));
    });
    EXPECT_TRUE(eventually([&] { return sim->unregistrations_waiting() == 1; }));
    reader->go.open();
    // A thread stuck at the bound holds the lock every clean-up needs.
    ASSERT_TRUE(writer.join()) << "the close waited under the write's lock";
    ASSERT_TRUE(notifier.join());
    EXPECT_EQ(sim->stalled_unregistrations(), 0u);
    EXPECT_EQ(written->load(), ErrorCode::Success);
    device->Producer<IIHardwareDevice::Write>::unsubscribe(closer.get());
    device->Producer<IIHardwareDevice::Read>::unsubscribe(reader.get());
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
