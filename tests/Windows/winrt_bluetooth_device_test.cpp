// The Bluetooth LE device over the Windows Runtime: GATT discovery, writes,
// notifications as reads, the connection, and its lifetime against the
// Windows Runtime's threads.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>

#include "Windows/winrt_bluetooth_fixture.h"
#include "device/device.h"
#include "features/feature.h"

namespace tarnic::test {
namespace {

// Runs a WinRTBluetoothDevice against a substitute Windows Runtime world, in which a test changes
// statuses, raises notifications or drops the link and then reads what the device did. Most tests
// add a maker's device to the world, let the bus report it and take it from there through
// `plugged`; two construct the device themselves. Subscribers use the immediate executor, so an
// event is delivered on the thread that raised it, before the raising call returns. The later
// tests hold a handler or a discovery halfway on one thread while another releases, disconnects or
// switches, and check that nothing is destroyed too early or blocked on the device's lock.
class Reads : public IIHardwareDevice::Read {
public:
    void onRead(std::vector<Byte> report, u32 error, u32 length) override {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(report);
        last_error = error;
        last_length = length;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.size();
    }
    // Guards the fields below. A test that reads them directly does so after notify_here has
    // returned on its own thread, when no delivery is under way.
    std::mutex mutex;
    std::vector<std::vector<Byte>> reports;
    // Starts at 1 so that an expected 0 can only come from a delivered read.
    u32 last_error = 1;
    u32 last_length = 0;
};

class Writes : public IIHardwareDevice::Write {
public:
    void onWrite(std::vector<Byte> report, ErrorCode code, u32) override {
        std::lock_guard<std::mutex> lock(mutex);
        log.emplace_back(std::move(report), code);
    }
    std::mutex mutex;
    std::vector<std::pair<std::vector<Byte>, ErrorCode>> log;
};

class WinRTBluetoothDeviceTest : public WinRTBluetoothTest {
protected:
    // Starts the reports and returns the one device on the bus, or null when there is none or more
    // than one, so callers assert on the result. The substitute must already be in the world and
    // changed as the test needs it. The bus stays an owner beside the caller.
    std::shared_ptr<WinRTBluetoothDevice> plugged() {
        report_on_start();
        auto devices = bus->devices();
        if (devices.size() != 1) return nullptr;
        return std::static_pointer_cast<WinRTBluetoothDevice>(devices[0]);
    }

    // Waits for the future and turns its exception into a code, Success standing for no exception.
    // The write itself is called while the argument is evaluated, outside this try, so a code
    // compared here has come through the future; an exception thrown by the call would escape into
    // the test.
    static ErrorCode failure_of(future<void> f) {
        try {
            f.get();
        } catch (const TarnicException& e) {
            return e.code();
        }
        return ErrorCode::Success;
    }
};

TEST_F(WinRTBluetoothDeviceTest, FeatureDiscoveryRunsOverTheProtocolCharacteristic) {
    auto firmware = std::make_shared<SimFirmware>();
    make_bus();
    auto sub = maker_device_reported(firmware);
    auto hardware = plugged();
    ASSERT_NE(hardware, nullptr);
    auto characteristic = world->protocol_characteristic(sub);

    auto device = manager->make_device(hardware);
    ASSERT_NE(device, nullptr);
    auto feature = device->feature_by_id(0x0003);
    ASSERT_NE(feature, nullptr);
    // The expected index is asked of the simulated firmware, so the test does not depend on the
    // place it gives the feature.
    EXPECT_EQ(feature->feature_index(), *firmware->index_of(0x0003));

    // The first write that waits for an answer switched notifications on,
    // once; every packet went out as the report without its first two bytes.
    EXPECT_EQ(characteristic->descriptor_writes(),
              std::vector<GattClientCharacteristicConfigurationDescriptorValue>{
                  GattClientCharacteristicConfigurationDescriptorValue::Notify});
    // Discovery makes several exchanges, and a handler added for each would deliver every
    // notification more than once.
    EXPECT_EQ(characteristic->handler_count(), 1u);
    const auto written = characteristic->written();
    ASSERT_FALSE(written.empty());
    for (const auto& packet : written)
        EXPECT_EQ(packet.size(), 18u);
    manager->remove_device(device);
}

TEST_F(WinRTBluetoothDeviceTest, NotificationsBecomeReadsOfTwentyBytes) {
    make_bus();
    auto sub = maker_device_reported();
    auto device = plugged();
    ASSERT_NE(device, nullptr);
    Reads reads;
    // The base is named because the device is a producer of several event types.
    device->Producer<IIHardwareDevice::Read>::subscribe(&reads, immediate_executor());
    // A write without waiting for an answer leaves notifications off.
    ASSERT_EQ(failure_of(device->write({0x10, 0xFF, 0x00, 0x10, 1, 2, 3}, false)),
              ErrorCode::Success);
    auto characteristic = world->protocol_characteristic(sub);
    EXPECT_EQ(characteristic->handler_count(), 0u);
    ASSERT_EQ(failure_of(device->write({0x10, 0xFF, 0x00, 0x10, 1, 2, 3}, true)),
              ErrorCode::Success);
    ASSERT_EQ(characteristic->handler_count(), 1u);

    // Four bytes arrive. The device puts 0x10 0xFF in front, which makes 6, and pads the report
    // with zeros to 20; the length it publishes stays 6.
    characteristic->notify_here({0x01, 0x02, 0x03, 0x04});
    ASSERT_EQ(reads.count(), 1u);
    std::vector<Byte> expected{0x10, 0xFF, 0x01, 0x02, 0x03, 0x04};
    expected.resize(20, 0);
    EXPECT_EQ(reads.reports[0], expected);
    EXPECT_EQ(reads.last_length, 6u);
    EXPECT_EQ(reads.last_error, 0u);
    // `reads` is destroyed before `device`, so it must leave the subscriber list first.
    device->Producer<IIHardwareDevice::Read>::unsubscribe(&reads);
}

TEST_F(WinRTBluetoothDeviceTest, WritesFailWithoutConnectionCharacteristicOrFittingLength) {
    make_bus();
    auto sub = maker_device_reported();
    auto device = plugged();
    ASSERT_NE(device, nullptr);
    // The limits from both sides: 1 byte is too short, 21 is one over the longest report, and 20
    // goes through.
    EXPECT_EQ(failure_of(device->write({0x10}, false)), ErrorCode::WriteTooShort);
    EXPECT_EQ(failure_of(device->write(std::vector<Byte>(21, 0x11), false)),
              ErrorCode::WriteExceedsCollectionSize);
    EXPECT_EQ(failure_of(device->write(std::vector<Byte>(20, 0x11), false)), ErrorCode::Success);

    // A failed GATT write fails its future and still publishes its Write.
    Writes writes;
    device->Producer<IIHardwareDevice::Write>::subscribe(&writes, immediate_executor());
    auto characteristic = world->protocol_characteristic(sub);
    // Set only after the good write above, so that write is unaffected.
    characteristic->write_status = GattCommunicationStatus::Unreachable;
    EXPECT_EQ(failure_of(device->write(std::vector<Byte>(20, 0x11), false)), ErrorCode::WriteError);
    ASSERT_EQ(writes.log.size(), 1u);
    // The event carries what went over the air: the 20-byte report less its first two bytes, 18.
    EXPECT_EQ(writes.log[0].first, std::vector<Byte>(18, 0x11));
    EXPECT_EQ(writes.log[0].second, ErrorCode::WriteError);
    device->Producer<IIHardwareDevice::Write>::unsubscribe(&writes);

    // Disconnected it drops the characteristic; connected again, it has none
    // until it opens again.
    device->setConnected(false);
    EXPECT_EQ(failure_of(device->write(std::vector<Byte>(20, 0x11), false)),
              ErrorCode::NotConnected);
    device->setConnected(true);
    EXPECT_EQ(failure_of(device->write(std::vector<Byte>(20, 0x11), false)), ErrorCode::WriteError);
    // Put back before the open, or the last write would still meet the Unreachable status.
    characteristic->write_status = GattCommunicationStatus::Success;
    ASSERT_TRUE(device->open());
    EXPECT_EQ(failure_of(device->write(std::vector<Byte>(20, 0x11), false)), ErrorCode::Success);
}

TEST_F(WinRTBluetoothDeviceTest, DiscoveryKeepsWhatTheServicesOffer) {
    struct Case {
        const char* what;
        // Applied to the substitute before it is reported. services[0] is the device information
        // service and services[1] the protocol service, so resizing to 1 leaves only the former.
        void (*change)(SubLEDevice&);
        bool plugged;
        // Compared only when the device is plugged; in the other cases the value is not read.
        ErrorCode write;
    } cases[] = {
        {"the whole device", [](SubLEDevice&) {}, true, ErrorCode::Success},
        {"no protocol service", [](SubLEDevice& d) { d.services.resize(1); }, true,
         ErrorCode::WriteError},
        {"protocol service access denied",
         [](SubLEDevice& d) { d.services[1]->access = DeviceAccessStatus::DeniedByUser; }, true,
         ErrorCode::WriteError},
        {"protocol service already opened",
         [](SubLEDevice& d) { d.services[1]->open_status = GattOpenStatus::AlreadyOpened; }, true,
         ErrorCode::Success},
        {"protocol service shared elsewhere",
         [](SubLEDevice& d) { d.services[1]->open_status = GattOpenStatus::SharingViolation; },
         true, ErrorCode::WriteError},
        {"services unreachable",
         [](SubLEDevice& d) { d.services_status = GattCommunicationStatus::Unreachable; }, false,
         ErrorCode::Success},
        {"null service list", [](SubLEDevice& d) { d.null_services = true; }, false,
         ErrorCode::Success},
        {"null protocol characteristic list",
         [](SubLEDevice& d) { d.services[1]->null_characteristics = true; }, true,
         ErrorCode::WriteError},
        {"null device information characteristic list",
         [](SubLEDevice& d) { d.services[0]->null_characteristics = true; }, false,
         ErrorCode::Success},
        {"serial number unreadable",
         [](SubLEDevice& d) {
             // The serial number is the first characteristic of the device information service.
             // Without it the device is not announced, whereas a missing protocol service only
             // makes writes fail.
             d.services[0]->characteristics[0]->read_status =
                 GattCommunicationStatus::ProtocolError;
         },
         false, ErrorCode::Success},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_world();
        make_bus();
        auto sub = maker_device_reported();
        // Must come before `plugged`, whose report starts the discovery that reads these settings.
        c.change(*sub.Get());
        auto device = plugged();
        ASSERT_EQ(device != nullptr, c.plugged);
        if (device) {
            // Comes from the device information service, so it is right even in the cases where
            // the protocol service cannot be used.
            EXPECT_EQ(device->serialNumber(), "SN01");
            EXPECT_EQ(device->product_id(), kProductId);
            EXPECT_EQ(failure_of(device->write(std::vector<Byte>(20, 0x11), false)), c.write);
            EXPECT_EQ(sub->services[0]->opened_with, GattSharingMode::SharedReadOnly);
        }
        // The device goes first, then the log leaves the bus, then the bus and last the world
        // whose substitutes they use. The next case starts with none of them left.
        device.reset();
        log.detach();
        bus.reset();
        world.reset();
    }
}

TEST_F(WinRTBluetoothDeviceTest, FailedNotificationSwitchFailsTheWriteAndSendsNothing) {
    make_bus();
    auto sub = maker_device_reported();
    auto device = plugged();
    ASSERT_NE(device, nullptr);
    auto characteristic = world->protocol_characteristic(sub);
    // Fails the step before the packet is sent: the write ends with Failure, not WriteError, no
    // packet reaches the characteristic and no handler stays behind.
    characteristic->descriptor_status = GattCommunicationStatus::ProtocolError;
    EXPECT_EQ(failure_of(device->write(std::vector<Byte>(20, 0x11), true)), ErrorCode::Failure);
    EXPECT_TRUE(characteristic->written().empty());
    EXPECT_EQ(characteristic->handler_count(), 0u);
}

TEST_F(WinRTBluetoothDeviceTest, LostConnectionUnplugsAnUnpairedDevice) {
    make_bus();
    auto sub = maker_device_reported();
    // Connected but not paired. Pairing would keep the device on the bus after the link is lost.
    report_on_start({kAddressWide, true, false});
    ASSERT_EQ(bus->devices().size(), 1u);
    sub->set_connected(false);
    EXPECT_EQ(log.events().back(), std::string("unplug ") + kAddressText);
    EXPECT_TRUE(bus->devices().empty());
}

// Subscribers that let go of the device's last other owner from inside the
// event its handler publishes, as a wrapper dropping its inner device does.
class DropOnEvent : public IIHardwareDevice::Connect, public IIHardwareDevice::Read {
public:
    // Keeps a reference to the test's own pointer, not a copy: a copy would be one more owner and
    // the reset would not release the device.
    explicit DropOnEvent(std::shared_ptr<WinRTBluetoothDevice>& held) : held(held) {}
    void onDisconnect(std::shared_ptr<IHardwareDevice>) override { held.reset(); }
    // Unlike onDisconnect, this gets no shared pointer as an argument, so after the reset only the
    // running handler can keep the device alive until it returns.
    void onRead(std::vector<Byte>, u32, u32) override { held.reset(); }

private:
    std::shared_ptr<WinRTBluetoothDevice>& held;
};

TEST_F(WinRTBluetoothDeviceTest, DeviceLastReleasedInsideItsOwnEventOutlivesTheHandler) {
    struct Case {
        const char* what;
        // Subscribes `drop` and raises the event on the calling thread.
        void (*raise)(WinRTBluetoothDevice&, DropOnEvent&, SubLEDevice&, SubCharacteristic&);
    } cases[] = {
        {"a notification",
         [](WinRTBluetoothDevice& device, DropOnEvent& drop, SubLEDevice&,
            SubCharacteristic& characteristic) {
             // A blocking write registers the notification handler, without which notify_here
             // would have nothing to call.
             ASSERT_EQ(failure_of(device.write({0x10, 0xFF, 0x00, 0x10, 1, 2, 3}, true)),
                       ErrorCode::Success);
             ASSERT_EQ(characteristic.handler_count(), 1u);
             device.Producer<IIHardwareDevice::Read>::subscribe(&drop, immediate_executor());
             characteristic.notify_here({0x01, 0x02});
         }},
        {"a lost connection",
         [](WinRTBluetoothDevice& device, DropOnEvent& drop, SubLEDevice& sub, SubCharacteristic&) {
             device.Producer<IIHardwareDevice::Connect>::subscribe(&drop, immediate_executor());
             sub.set_connected(false);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_world();
        make_bus();
        auto sub = maker_device_reported();
        auto device = plugged();
        ASSERT_NE(device, nullptr);
        // From here on the test holds the device's only reference.
        bus->stop();
        std::weak_ptr<WinRTBluetoothDevice> weak = device;
        // `device` becomes null while the event is delivered, so the call goes through a plain
        // pointer that owns nothing.
        WinRTBluetoothDevice* raw = device.get();
        DropOnEvent drop(device);
        // Holds the substitute itself, so its handler count can still be read once the device is
        // gone.
        auto characteristic = world->protocol_characteristic(sub);
        c.raise(*raw, drop, *sub.Get(), *characteristic.Get());
        EXPECT_TRUE(weak.expired());
        EXPECT_EQ(sub->handler_count(), 0u);
        EXPECT_EQ(characteristic->handler_count(), 0u);
        EXPECT_GE(sub->closes(), 1);
        log.detach();
        bus.reset();
        world.reset();
    }
}

// Reports what the device's own close has done by the time each
// disconnection reaches it, from inside the handler that publishes it.
class CloseWitness : public IIHardwareDevice::Connect {
public:
    explicit CloseWitness(SubLEDevice& sub) : sub(sub) {}
    void onDisconnect(std::shared_ptr<IHardwareDevice>) override {
        closes_seen = sub.closes();
        handlers_seen = static_cast<int>(sub.handler_count());
        // Counted after the two values above are stored, so a count of 1 means they belong to that
        // disconnection.
        ++disconnects;
    }
    SubLEDevice& sub;
    std::atomic<int> disconnects{0};
    // -1 means no disconnection was seen, which keeps it apart from the 0 closes the test expects.
    std::atomic<int> closes_seen{-1};
    std::atomic<int> handlers_seen{-1};
};

// Holds the status handler on one thread, releases the other owners on a second, and checks that
// destruction comes only after the handler has published and returned.
TEST_F(WinRTBluetoothDeviceTest, DeviceDestroyedWhileItsHandlerRunsWaitsForIt) {
    make_bus();
    auto sub = maker_device_reported();
    auto device = plugged();
    ASSERT_NE(device, nullptr);
    CloseWitness witness(*sub.Get());
    device->Producer<IIHardwareDevice::Connect>::subscribe(&witness, immediate_executor());
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    // Only the first status read is held; later ones pass, so the handler can finish once it is
    // released.
    std::atomic<bool> hold{true};
    sub->on_status_read = [&] {
        if (!hold.exchange(false)) return;
        std::unique_lock<std::mutex> lock(mutex);
        inside = true;
        changed.notify_all();
        // Waiting gives the mutex up, which lets the test see `inside` and set `release`.
        changed.wait(lock, [&] { return release; });
    };
    std::thread platform([&] { sub->set_connected(false); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return inside; });
    }
    // Every other owner lets go while the handler runs.
    std::weak_ptr<WinRTBluetoothDevice> weak = device;
    std::atomic<bool> let_go{false};
    // On its own thread, so that a release which blocked on the handler would fail the check below
    // instead of hanging the test before it can let the handler go.
    std::thread owner_thread([&] {
        bus->stop();
        device.reset();
        let_go = true;
    });
    EXPECT_TRUE(eventually([&] { return let_go.load(); }));
    // The handler still runs: the device has not been closed.
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(sub->closes(), 0);
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    platform.join();
    owner_thread.join();
    // The handler went on to publish the disconnection with the device whole.
    EXPECT_EQ(witness.disconnects.load(), 1);
    // No close and one handler still registered: the event was published from a device not yet
    // taken down.
    EXPECT_EQ(witness.closes_seen.load(), 0);
    EXPECT_EQ(witness.handlers_seen.load(), 1);
    // It was destroyed once the handler had ended.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(sub->handler_count(), 0u);
    EXPECT_GE(sub->closes(), 1);
}

// Held in its first read until the test lets it go, then asking the device
// what a protocol device asks it.
class HeldReader : public IIHardwareDevice::Read {
public:
    explicit HeldReader(WinRTBluetoothDevice& device) : device(device) {}
    void onRead(std::vector<Byte>, u32, u32) override {
        // Later reads return at once, so only one notification is ever held.
        if (!first.exchange(false)) return;
        inside.open();
        go.wait();
        // If the remover held the device's lock here, this question would wait for the lock while
        // the removal waited for this very call, and neither would end.
        product_id = device.product_id();
    }
    WinRTBluetoothDevice& device;
    std::atomic<bool> first{true};
    gate inside;
    gate go;
    std::atomic<u32> product_id{0};
};

// Holds a notification of `characteristic` in the device's Read subscriber
// while `remove` removes the handler on another thread, the removal waiting
// for the notification as Windows may make it wait; the subscriber then asks
// the device what a protocol device asks.
void expect_removal_outside_the_device_lock(WinRTBluetoothDevice& device,
                                            const ComPtr<SubCharacteristic>& characteristic,
                                            const std::function<void()>& remove) {
    ASSERT_EQ(characteristic->handler_count(), 1u);
    // Set before the notification starts, so the removal has a call under way to wait for.
    characteristic->removal_waits_for_calls(true);
    HeldReader reader(device);
    device.Producer<IIHardwareDevice::Read>::subscribe(&reader, immediate_executor());
    std::thread notifier([&] { characteristic->notify_here({0x01, 0x02}); });
    // The remover may start only when the notification is inside the subscriber; earlier, the
    // handler could be gone before anything was held.
    EXPECT_TRUE(reader.inside.wait_for());
    std::thread remover(remove);
    // The reader is let go only once the removal is seen waiting, which proves that the two
    // overlapped.
    EXPECT_TRUE(eventually([&] { return characteristic->removals_waiting() == 1; }));
    reader.go.open();
    notifier.join();
    remover.join();
    EXPECT_EQ(characteristic->stalled_removals(), 0u);
    EXPECT_EQ(characteristic->handler_count(), 0u);
    EXPECT_EQ(reader.product_id.load(), kProductId);
    // Both threads have been joined, so no delivery is using `reader` when it leaves the list and
    // the scope.
    device.Producer<IIHardwareDevice::Read>::unsubscribe(&reader);
}

TEST_F(WinRTBluetoothDeviceTest, LostConnectionRemovesTheNotificationHandlerOutsideTheDeviceLock) {
    make_bus();
    auto sub = maker_device_reported();
    auto device = plugged();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(failure_of(device->write({0x10, 0xFF, 0x00, 0x10, 1, 2, 3}, true)),
              ErrorCode::Success);
    expect_removal_outside_the_device_lock(*device, world->protocol_characteristic(sub),
                                           [&] { sub->set_connected(false); });
}

// A device that can switch notifications off, which none of its writes does.
class SwitchableDevice : public WinRTBluetoothDevice {
public:
    using WinRTBluetoothDevice::WinRTBluetoothDevice;
    // As setNotifications goes on after its descriptor write.
    void notifications_off(const ComPtr<SubCharacteristic>& characteristic) {
        ComPtr<IAsyncOperation<IGattWriteResult*>> written;
        characteristic->WriteClientCharacteristicConfigurationDescriptorWithResultAsync(
            GattClientCharacteristicConfigurationDescriptorValue::None, &written);
        // Takes the result of the descriptor write just made, so the removal follows the device's
        // own path and not a shortcut of the test.
        enable_or_disable_notifications(false, ComPtr<IGattCharacteristic>(characteristic.Get()),
                                        wait_results(written));
    }
};

TEST_F(WinRTBluetoothDeviceTest, NotificationsSwitchedOffRemoveTheHandlerOutsideTheDeviceLock) {
    make_bus();
    auto sub = maker_device_reported();
    // Constructed here because the bus would make the base type. No report reaches this object, so
    // the test marks it connected and opens it itself.
    auto device = std::make_shared<SwitchableDevice>(bus, kAddressText, "Quill Pad", true);
    device->setConnected(true);
    ASSERT_TRUE(device->open());
    ASSERT_EQ(failure_of(device->write({0x10, 0xFF, 0x00, 0x10, 1, 2, 3}, true)),
              ErrorCode::Success);
    auto characteristic = world->protocol_characteristic(sub);
    expect_removal_outside_the_device_lock(*device, characteristic,
                                           [&] { device->notifications_off(characteristic); });
}

TEST_F(WinRTBluetoothDeviceTest,
       RediscoveredCharacteristicRemovesTheOldHandlerOutsideTheDeviceLock) {
    make_bus();
    auto sub = maker_device_reported();
    // Kept from before the second service is added, since this is the characteristic whose handler
    // must go.
    auto first = world->protocol_characteristic(sub);
    // A second protocol service, met after the first: the discovery is held
    // there with the first protocol characteristic in place.
    auto second = make_sub<SubService>(kSubSecondService);
    second->characteristics = {
        make_sub<SubCharacteristic>(kSubSecondCharacteristic, world->notifier)};
    sub->services.push_back(second);
    auto device = std::make_shared<WinRTBluetoothDevice>(bus, kAddressText, "Quill Pad", true);
    device->setConnected(true);

    std::atomic<bool> opened{false};
    std::thread opener;
    // Joins on an early return from a failed assertion, where destroying a joinable thread would
    // end the process. On the normal path the removal has already joined it and this does nothing.
    struct Join {
        std::thread& thread;
        ~Join() {
            if (thread.joinable()) thread.join();
        }
    } join_opener{opener};
    CallHold discovery;
    second->on_access_request = discovery.hook();
    opener = std::thread([&] { opened = device->open(); });
    ASSERT_TRUE(discovery.arrived(1));
    // Written while the discovery is paused, so notifications are switched on at the first
    // characteristic, the one about to be replaced.
    ASSERT_EQ(failure_of(device->write({0x10, 0xFF, 0x00, 0x10, 1, 2, 3}, true)),
              ErrorCode::Success);
    // The discovery goes on and replaces the characteristic.
    expect_removal_outside_the_device_lock(*device, first, [&] {
        discovery.release(1);
        // The removal happens inside the open, so joining the opener makes `remove` return only
        // when the replacement is complete.
        opener.join();
    });
    EXPECT_TRUE(opened);
}

} // namespace
} // namespace tarnic::test
