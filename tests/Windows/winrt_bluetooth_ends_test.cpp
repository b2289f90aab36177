// The Bluetooth LE bus and device over the Windows Runtime where their ends
// meet the Windows Runtime's threads: operations that never end, a
// connection lost while a device opens or while a notification is being
// handled.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Windows/winrt_bluetooth_fixture.h"
#include "bluetooth/winrt_bluetooth_device_text.h"

namespace tarnic::test {
namespace {

constexpr auto kHangLimit = std::chrono::seconds(10);

// Holds the n-th call of a substitute's hook made once armed, until the test
// lets it go; every other call passes.
class NthCall {
public:
    std::function<void()> hook() {
        return [s = state, held = hold.hook()] {
            const int n = s->wanted.load();
            if (n != 0 && ++s->calls == n) held();
        };
    }
    void arm(int n) {
        state->calls = 0;
        state->wanted = n;
    }
    bool arrived() { return hold.arrived(1); }
    void release() { hold.release(1); }

private:
    struct State {
        std::atomic<int> calls{0};
        std::atomic<int> wanted{0};
    };
    CallHold hold;
    std::shared_ptr<State> state = std::make_shared<State>();
};

class WinRTBluetoothEndsTest : public WinRTBluetoothTest {
protected:
    void TearDown() override {
        // What a failed test left waiting ends with it.
        parked_operations().end_all();
        operation_wait_bound_ms() = saved_bound;
        WinRTBluetoothTest::TearDown();
        parked_operations().end_all();
    }

    // Runs `work` on a thread of its own; false when it has not returned
    // within a generous limit, after which the parked operations are ended so
    // that it can.
    static bool returns_in_time(const std::function<void()>& work) {
        gate done;
        std::thread runner([&] {
            work();
            done.open();
        });
        const bool in_time = done.wait_for(kHangLimit);
        if (!in_time) parked_operations().end_all();
        runner.join();
        return in_time;
    }

    // A maker's device on the bus, reported with `properties`, its
    // notifications switched on by a first blocking write.
    struct Notifying {
        ComPtr<SubLEDevice> sub;
        std::shared_ptr<WinRTBluetoothDevice> device; // null on failure
        ComPtr<SubCharacteristic> characteristic;
    };
    Notifying notifying_device(const SubProperties& properties) {
        make_bus();
        Notifying made;
        made.sub = maker_device_reported();
        report_on_start(properties);
        auto devices = bus->devices();
        EXPECT_EQ(devices.size(), 1u);
        if (devices.size() != 1u) return made;
        auto device = std::static_pointer_cast<WinRTBluetoothDevice>(devices[0]);
        try {
            device->write({0x10, 0xFF, 0x00, 0x10, 1, 2, 3}, true).get();
        } catch (const TarnicException& e) {
            ADD_FAILURE() << e.what();
            return made;
        }
        made.characteristic = world->protocol_characteristic(made.sub);
        EXPECT_EQ(made.characteristic->handler_count(), 1u);
        made.device = device;
        return made;
    }

    // Joins both threads once `ended` counts both; false when that has not
    // come within a generous limit, and they are left as they are.
    static bool both_end(std::thread& a, std::thread& b, const std::atomic<int>& ended) {
        if (!eventually([&] { return ended.load() == 2; })) {
            a.detach();
            b.detach();
            return false;
        }
        a.join();
        b.join();
        return true;
    }

    std::shared_ptr<WinRTBluetoothDevice> device_at(const std::string& address) {
        return std::make_shared<WinRTBluetoothDevice>(bus, address, "Quill Pad", true);
    }

    // Lists the bus's devices on a thread of its own, which takes the bus's
    // map; joined when it goes.
    class MapProbe {
    public:
        explicit MapProbe(WinRTBluetoothBus& bus)
            : lister([this, &bus] {
                  bus.devices();
                  listed = true;
              }) {}
        ~MapProbe() { lister.join(); }
        // False when the list has not come within a generous limit.
        bool free() {
            return eventually([&] { return listed.load(); }, kHangLimit);
        }

    private:
        std::atomic<bool> listed{false};
        std::thread lister;
    };

    // Runs `run` once per case, each on a bus and a world of its own.
    template <class Case, class Name, class Run>
    void each_alone(std::initializer_list<Case> cases, Name name, Run run) {
        for (Case c : cases) {
            SCOPED_TRACE(name(c));
            run(c);
            TearDown();
            log.clear();
            SetUp();
        }
    }

    // How a link that came back is reported first.
    enum class Return { StatusChange, WatcherReport };
    static const char* return_name(Return by) {
        return by == Return::StatusChange ? "status change" : "watcher report";
    }
    // The link of `sub` comes back, reported by its status change on the
    // calling thread; or first by the watcher's IsConnected, while the status
    // change waits before its question, on `late`, held by `status_read`.
    void link_back(Return by, SubLEDevice& sub, NthCall& status_read, std::thread& late);

    const u32 saved_bound = operation_wait_bound_ms().load();
};

void WinRTBluetoothEndsTest::link_back(Return by, SubLEDevice& sub, NthCall& status_read,
                                       std::thread& late) {
    if (by == Return::StatusChange) {
        sub.set_connected(true);
        return;
    }
    status_read.arm(1);
    late = std::thread([&sub] { sub.set_connected(true); });
    EXPECT_TRUE(status_read.arrived());
    world->le_watcher()->updated(kLeId, {kAddressWide, true, false});
}

// Each operation the device waits for, made to stay Started: close ends the
// wait, whether the cancellation completes the operation or not.
TEST_F(WinRTBluetoothEndsTest, CloseEndsTheWaitForAnOperationThatNeverEnds) {
    enum class Stuck { Lookup, Listing, ServiceAccess };
    struct Case {
        Stuck stuck;
        bool ignores_cancel;
    } cases[] = {{Stuck::Lookup, false},
                 {Stuck::Lookup, true},
                 {Stuck::Listing, false},
                 {Stuck::ServiceAccess, true}};
    make_bus();
    UINT64 address = kAddress;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.stuck) * 10 + c.ignores_cancel);
        ++address;
        auto sub = world->add_maker_device(address, L"Quill Pad", {'S', 'N'}, kProductId);
        sub->set_connected(true);
        OperationFault stays{S_OK, S_OK, false, true, c.ignores_cancel};
        world->le_device_fault = c.stuck == Stuck::Lookup ? stays : OperationFault{};
        if (c.stuck == Stuck::Listing) sub->listing_fault = stays;
        if (c.stuck == Stuck::ServiceAccess)
            for (auto& service : sub->services)
                service->access_fault = stays;
        auto device = device_at(formatBluetoothAddress(address));
        const int cancels = substitute_cancels().load();

        bool answer = true;
        std::thread waiter([&] {
            try {
                answer = c.stuck == Stuck::Lookup ? device->is_connected() : device->open();
            } catch (const TarnicException&) {
                answer = false;
            }
        });
        ASSERT_TRUE(eventually([] { return parked_operations().awaited() == 1; }));
        EXPECT_TRUE(returns_in_time([&] { device->close(); })) << "close waits for the operation";
        bool joined = false;
        EXPECT_TRUE(returns_in_time([&] {
            waiter.join();
            joined = true;
        })) << "the wait outlives the close";
        if (!joined) waiter.join();
        EXPECT_FALSE(answer);
        EXPECT_EQ(substitute_cancels().load(), cancels + 1);
        parked_operations().end_all();
    }
}

TEST_F(WinRTBluetoothEndsTest, AWaitThatRunsOutFailsAndCancelsTheOperation) {
    make_bus();
    world->add_maker_device(kAddress, L"Quill Pad", {'S', 'N'}, kProductId)->set_connected(true);
    world->le_device_fault.never_ends = true;
    operation_wait_bound_ms() = 200;
    auto device = device_at(kAddressText);
    const int cancels = substitute_cancels().load();
    bool answer = true;
    EXPECT_TRUE(returns_in_time([&] { answer = device->is_connected(); }));
    EXPECT_FALSE(answer);
    EXPECT_EQ(substitute_cancels().load(), cancels + 1);

    // The next lookup asks anew and finds the device.
    world->le_device_fault = {};
    EXPECT_TRUE(device->is_connected());
}

// An Added report opens its device inside the bus's handler; stop cancels the
// device's operation instead of waiting for it.
TEST_F(WinRTBluetoothEndsTest, StopEndsAnAdditionWaitingForItsDevice) {
    make_bus();
    auto sub = world->add_maker_device(kAddress, L"Quill Pad", {'S', 'N'}, kProductId);
    sub->set_connected(true);
    sub->listing_fault.never_ends = true;
    sub->listing_fault.ignores_cancel = true;
    auto watcher = world->le_watcher();
    ASSERT_NE(watcher, nullptr);
    std::thread reporter([&] { watcher->added(kLeId, L"Quill Pad", {kAddressWide, true, true}); });
    ASSERT_TRUE(eventually([] { return parked_operations().awaited() == 1; }));
    EXPECT_TRUE(returns_in_time([&] { bus->stop(); })) << "stop waits for the handler";
    reporter.join();
    EXPECT_TRUE(log.events().empty());
}

// The open of an advertised device connects it; a device that is neither
// connected nor paired once its open ends is not announced, and a lost
// connection reported during the open counts against it.
TEST_F(WinRTBluetoothEndsTest, AnAdvertisedDeviceThatCannotBeUsedIsNotAnnounced) {
    struct Case {
        const char* name;
        bool connected;
        bool drops_during_open;
    } cases[] = {{"never connected", false, false}, {"dropped while opening", true, true}};
    make_bus();
    UINT64 address = kAddress;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++address;
        auto sub = world->add_maker_device(address, L"Quill Pad", {'S', 'N'}, kProductId);
        sub->set_connected(c.connected);
        if (c.drops_during_open) {
            // The link drops and comes back before the services are listed.
            SubLEDevice* raw = sub.Get();
            sub->on_services_listing = [raw] {
                raw->set_connected(false);
                raw->set_connected(true);
            };
        }
        world->advertisement_watcher()->advertise(address, L"Quill Pad", {kSubProtocolService});
        EXPECT_TRUE(log.events().empty());
        sub->on_services_listing = nullptr;
    }
    complete_on_start();
    EXPECT_TRUE(bus->devices().empty());
}

// Read, Connect and PlugUnplug of one device and its bus, in the order they
// were published.
class EventOrder : public IIHardwareDevice::Read,
                   public IIHardwareDevice::Connect,
                   public IIHardwareBus::PlugUnplug {
public:
    void onRead(std::vector<Byte>, u32, u32) override { add("read"); }
    void onConnect(std::shared_ptr<IHardwareDevice>) override { add("connect"); }
    void onDisconnect(std::shared_ptr<IHardwareDevice>) override { add("disconnect"); }
    void onPlug(std::shared_ptr<IHardwareDevice>) override { add("plug"); }
    void onUnplug(std::shared_ptr<IHardwareDevice>) override { add("unplug"); }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }

private:
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(std::move(e));
    }
    mutable std::mutex mutex;
    std::vector<std::string> log;
};

TEST_F(WinRTBluetoothEndsTest, NothingIsPublishedAfterTheDisconnection) {
    // Connected but not paired: the lost connection unplugs it too.
    auto [sub, device, characteristic] = notifying_device({kAddressWide, true, false});
    ASSERT_TRUE(device);

    EventOrder order;
    device->Producer<IIHardwareDevice::Read>::subscribe(&order, immediate_executor());
    device->Producer<IIHardwareDevice::Connect>::subscribe(&order, immediate_executor());
    bus->Producer<IIHardwareBus::PlugUnplug>::subscribe(&order, immediate_executor());
    // Held inside the handler, past the gate, before it publishes.
    CallHold hold;
    characteristic->on_value_read = hold.hook();
    std::thread notifier([&] { characteristic->notify_here({0x01, 0x02}); });
    ASSERT_TRUE(hold.arrived(1));
    std::thread disconnecter([&] { sub->set_connected(false); });
    // The disconnection either went ahead or waits for the handler.
    EXPECT_TRUE(
        eventually([&] { return !order.events().empty() || HandlerGate::closers_waiting() > 0; }));
    hold.release(1);
    notifier.join();
    disconnecter.join();
    EXPECT_EQ(order.events(), (std::vector<std::string>{"read", "disconnect", "unplug"}));

    bus->Producer<IIHardwareBus::PlugUnplug>::unsubscribe(&order);
    device->Producer<IIHardwareDevice::Connect>::unsubscribe(&order);
    device->Producer<IIHardwareDevice::Read>::unsubscribe(&order);
}

// As above, with the lost connection reported twice: by the status change
// and by the watcher, either one first. The first report's disconnection
// waits for the notification; the second one's unplug goes out after the
// disconnection's events, not before them.
TEST_F(WinRTBluetoothEndsTest, ASecondReportDoesNotUnplugAheadOfTheDisconnection) {
    enum class First { StatusChange, WatcherReport };
    auto name = [](First f) { return f == First::StatusChange ? "status first" : "watcher first"; };
    each_alone({First::StatusChange, First::WatcherReport}, name, [&](First first) {
        auto [sub, device, characteristic] = notifying_device({kAddressWide, true, false});
        ASSERT_TRUE(device);
        EventOrder order;
        device->Producer<IIHardwareDevice::Read>::subscribe(&order, immediate_executor());
        device->Producer<IIHardwareDevice::Connect>::subscribe(&order, immediate_executor());
        bus->Producer<IIHardwareBus::PlugUnplug>::subscribe(&order, immediate_executor());
        CallHold hold;
        characteristic->on_value_read = hold.hook();
        std::thread notifier([&] { characteristic->notify_here({0x01, 0x02}); });
        ASSERT_TRUE(hold.arrived(1));
        std::function<void()> status_change = [&] { sub->set_connected(false); };
        std::function<void()> watcher_report = [&] {
            world->le_watcher()->updated(kLeId, {kAddressWide, false, false});
        };
        std::thread reporter(first == First::StatusChange ? status_change : watcher_report);
        EXPECT_TRUE(eventually([] { return HandlerGate::closers_waiting() > 0; }));
        if (first == First::StatusChange)
            watcher_report();
        else
            status_change();
        hold.release(1);
        notifier.join();
        reporter.join();
        EXPECT_EQ(order.events(), (std::vector<std::string>{"read", "disconnect", "unplug"}));

        bus->Producer<IIHardwareBus::PlugUnplug>::unsubscribe(&order);
        device->Producer<IIHardwareDevice::Connect>::unsubscribe(&order);
        device->Producer<IIHardwareDevice::Read>::unsubscribe(&order);
    });
}

// A Read subscriber that closes the device from its handler while the
// connection drops: the disconnection waits for the notification in flight,
// and that notification's close waits for none of the device's handlers, nor
// does it remove one where the removal waits for its calls under way on other
// threads, as Windows may. Nothing of the notification is published after the
// disconnection.
TEST_F(WinRTBluetoothEndsTest, AReadHandlerMayCloseTheDeviceWhileItsConnectionDrops) {
    auto name = [](bool waits) { return waits ? "removal waits for calls" : "removal at once"; };
    each_alone({false, true}, name, [&](bool removal_waits) {
        // Connected but not paired: the lost connection unplugs it too.
        auto [sub, device, characteristic] = notifying_device({kAddressWide, true, false});
        ASSERT_TRUE(device);
        characteristic->removal_waits_for_calls(removal_waits);
        sub->removal_waits_for_calls(removal_waits);

        // The closer comes first in the delivery, the other reader after it.
        struct Reader : IIHardwareDevice::Read {
            void onRead(std::vector<Byte>, u32, u32) override {
                ++reads;
                if (on_read) on_read();
            }
            std::atomic<int> reads{0};
            std::function<void()> on_read;
        } readers[2];
        std::weak_ptr<WinRTBluetoothDevice> weak = device;
        readers[0].on_read = [weak] {
            if (auto d = weak.lock()) d->close();
        };
        for (auto& reader : readers)
            device->Producer<IIHardwareDevice::Read>::subscribe(&reader, immediate_executor());
        EventOrder order;
        device->Producer<IIHardwareDevice::Connect>::subscribe(&order, immediate_executor());
        bus->Producer<IIHardwareBus::PlugUnplug>::subscribe(&order, immediate_executor());

        // Held inside the handler, past the gate, before it publishes.
        CallHold hold;
        characteristic->on_value_read = hold.hook();
        std::atomic<int> ended{0};
        std::thread notifier([&] {
            characteristic->notify_here({0x01, 0x02});
            ++ended;
        });
        EXPECT_TRUE(hold.arrived(1));
        std::thread disconnecter([&] {
            sub->set_connected(false);
            ++ended;
        });
        // The disconnection waits for the notification in flight.
        EXPECT_TRUE(eventually([&] {
            return HandlerGate::closers_waiting() > 0 || characteristic->removals_waiting() > 0;
        }));
        hold.release(1);
        ASSERT_TRUE(both_end(notifier, disconnecter, ended))
            << "the close and the disconnection wait for each other";
        EXPECT_EQ(readers[0].reads.load(), 1);
        EXPECT_EQ(readers[1].reads.load(), 0) << "published after the disconnection";
        EXPECT_EQ(order.events(), (std::vector<std::string>{"disconnect", "unplug"}));
        // The close's removals and the device object's Close happen all the
        // same, none of them given up.
        EXPECT_TRUE(eventually([&] { return characteristic->handler_count() == 0; }));
        EXPECT_TRUE(eventually([&] { return sub->handler_count() == 0; }));
        EXPECT_TRUE(eventually([&] { return sub->closes() >= 1; }));
        EXPECT_EQ(characteristic->stalled_removals(), 0u);
        EXPECT_EQ(sub->stalled_removals(), 0u);

        bus->Producer<IIHardwareBus::PlugUnplug>::unsubscribe(&order);
        device->Producer<IIHardwareDevice::Connect>::unsubscribe(&order);
        for (auto& reader : readers)
            device->Producer<IIHardwareDevice::Read>::unsubscribe(&reader);
    });
}

// Two notifications handled at once on two threads, each closing the device
// from its Read handler: both end, each having published once.
TEST_F(WinRTBluetoothEndsTest, TwoReadHandlersMayCloseTheDeviceAtOnce) {
    auto name = [](bool waits) { return waits ? "removal waits for calls" : "removal at once"; };
    each_alone({false, true}, name, [&](bool removal_waits) {
        auto [sub, device, characteristic] = notifying_device({kAddressWide, true, true});
        ASSERT_TRUE(device);
        characteristic->removal_waits_for_calls(removal_waits);
        sub->removal_waits_for_calls(removal_waits);
        struct Closer : IIHardwareDevice::Read {
            void onRead(std::vector<Byte>, u32, u32) override {
                ++reads;
                if (auto d = device.lock()) d->close();
            }
            std::atomic<int> reads{0};
            std::weak_ptr<WinRTBluetoothDevice> device;
        } closer;
        closer.device = device;
        device->Producer<IIHardwareDevice::Read>::subscribe(&closer, immediate_executor());
        // Both held inside the handler, then let go together.
        CallHold hold(2);
        characteristic->on_value_read = hold.hook();
        std::atomic<int> ended{0};
        std::thread first([&] {
            characteristic->notify_here({0x01});
            ++ended;
        });
        std::thread second([&] {
            characteristic->notify_here({0x02});
            ++ended;
        });
        EXPECT_TRUE(hold.arrived(2));
        hold.release(2);
        ASSERT_TRUE(both_end(first, second, ended)) << "the two closes wait for each other";
        EXPECT_EQ(closer.reads.load(), 2);
        EXPECT_TRUE(eventually([&] { return characteristic->handler_count() == 0; }));
        EXPECT_TRUE(eventually([&] { return sub->handler_count() == 0; }));
        EXPECT_EQ(characteristic->stalled_removals(), 0u);
        EXPECT_EQ(sub->stalled_removals(), 0u);
        device->Producer<IIHardwareDevice::Read>::unsubscribe(&closer);
    });
}

// A close from one of the device's handlers does not wait for its status
// handler still running: closed by a Connect subscriber inside that handler's
// own delivery, or by a Read subscriber while the handler's first question is
// under way. What the handler still asks makes no new device object or
// handler: the close removes every handler and keeps nothing. The state the
// handler recorded decides what it still does: not paired and disconnected,
// the device leaves the bus.
TEST_F(WinRTBluetoothEndsTest, AHandlerStillRunningAfterACloseMakesNoDeviceObject) {
    enum class Closer { ConnectSubscriber, ReadSubscriber };
    auto name = [](Closer c) {
        return c == Closer::ConnectSubscriber ? "Connect subscriber" : "Read subscriber";
    };
    each_alone({Closer::ConnectSubscriber, Closer::ReadSubscriber}, name, [&](Closer by) {
        // Connected but not paired: the lost connection unplugs it too.
        auto [sub, device, characteristic] = notifying_device({kAddressWide, true, false});
        ASSERT_TRUE(device);
        struct Closing : IIHardwareDevice::Connect, IIHardwareDevice::Read {
            void onConnect(std::shared_ptr<IHardwareDevice>) override {}
            void onDisconnect(std::shared_ptr<IHardwareDevice> d) override {
                if (on_disconnect) d->close();
            }
            void onRead(std::vector<Byte>, u32, u32) override {
                if (auto d = device.lock(); d && !on_disconnect) d->close();
            }
            bool on_disconnect = false;
            std::weak_ptr<WinRTBluetoothDevice> device;
        } closing;
        closing.on_disconnect = by == Closer::ConnectSubscriber;
        closing.device = device;
        device->Producer<IIHardwareDevice::Connect>::subscribe(&closing, immediate_executor());
        device->Producer<IIHardwareDevice::Read>::subscribe(&closing, immediate_executor());
        auto lookups = [&] {
            std::lock_guard<std::mutex> lock(world->mutex);
            return world->le_lookups.size();
        };
        const std::size_t before = lookups();
        const std::string plug = std::string("plug ") + kAddressText;
        const std::string unplug = std::string("unplug ") + kAddressText;

        if (by == Closer::ConnectSubscriber) {
            sub->set_connected(false);
        } else {
            // Held inside the question, the answer "not connected" read.
            NthCall answered;
            sub->on_status_answered = answered.hook();
            answered.arm(1);
            std::thread drop([&] { sub->set_connected(false); });
            EXPECT_TRUE(answered.arrived());
            characteristic->notify_here({0x01, 0x02});
            answered.release();
            drop.join();
        }
        EXPECT_FALSE(device->lastKnownConnected());
        EXPECT_EQ(log.events(), (std::vector<std::string>{plug, unplug}));
        EXPECT_EQ(lookups(), before) << "a closed device looked its device object up";
        EXPECT_TRUE(eventually([&] { return sub->handler_count() == 0; }))
            << "a closed device keeps a status handler";
        EXPECT_TRUE(eventually([&] { return characteristic->handler_count() == 0; }));

        device->Producer<IIHardwareDevice::Read>::unsubscribe(&closing);
        device->Producer<IIHardwareDevice::Connect>::unsubscribe(&closing);
    });
}

// Two notifications held inside the handler; the first one's Read subscriber
// closes the device, which waits for neither. The device's user then closes
// it from outside every handler: that close waits for the second
// notification, still running, so nothing is published after it returns.
TEST_F(WinRTBluetoothEndsTest, ACloseAfterACloseFromAHandlerWaitsForTheHandlersLeftRunning) {
    auto [sub, device, characteristic] = notifying_device({kAddressWide, true, true});
    ASSERT_TRUE(device);
    struct Reader : IIHardwareDevice::Read {
        void onRead(std::vector<Byte>, u32, u32) override {
            if (++reads == 1)
                if (auto d = device.lock()) d->close();
        }
        std::atomic<int> reads{0};
        std::weak_ptr<WinRTBluetoothDevice> device;
    } reader;
    reader.device = device;
    device->Producer<IIHardwareDevice::Read>::subscribe(&reader, immediate_executor());
    CallHold hold(2);
    characteristic->on_value_read = hold.hook();
    std::thread first([&] { characteristic->notify_here({0x01}); });
    ASSERT_TRUE(hold.arrived(1));
    std::thread second([&] { characteristic->notify_here({0x02}); });
    ASSERT_TRUE(hold.arrived(2));
    hold.release(1);
    first.join();
    EXPECT_EQ(reader.reads.load(), 1);

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        device->close();
        closed = true;
    });
    EXPECT_TRUE(eventually([&] { return closed.load() || HandlerGate::closers_waiting() > 0; }));
    EXPECT_FALSE(closed.load()) << "the close returned while a notification still runs";
    hold.release(2);
    second.join();
    closer.join();
    EXPECT_EQ(reader.reads.load(), 2);
    device->Producer<IIHardwareDevice::Read>::unsubscribe(&reader);
}

// The link drops while a notification is being handled and comes straight
// back. The disconnection waits for the notification before it publishes;
// the reconnection, recorded meanwhile from a status change or the watcher's
// report, goes out after it: the last event says the device is connected,
// and the device stays on the bus.
TEST_F(WinRTBluetoothEndsTest, ALinkBackDuringANotificationEndsWithConnect) {
    each_alone({Return::StatusChange, Return::WatcherReport}, return_name, [&](Return by) {
        // Not paired: a device taken for disconnected would be unplugged too.
        auto [sub, device, characteristic] = notifying_device({kAddressWide, true, false});
        ASSERT_TRUE(device);
        NthCall status_read;
        sub->on_status_read = status_read.hook();
        EventOrder order;
        device->Producer<IIHardwareDevice::Read>::subscribe(&order, immediate_executor());
        device->Producer<IIHardwareDevice::Connect>::subscribe(&order, immediate_executor());
        bus->Producer<IIHardwareBus::PlugUnplug>::subscribe(&order, immediate_executor());

        // Held inside the handler, past the gate, before it publishes.
        CallHold hold;
        characteristic->on_value_read = hold.hook();
        std::thread notifier([&] { characteristic->notify_here({0x01, 0x02}); });
        EXPECT_TRUE(hold.arrived(1));
        std::thread disconnecter([&] { sub->set_connected(false); });
        EXPECT_TRUE(eventually([] { return HandlerGate::closers_waiting() > 0; }))
            << "the disconnection does not wait for the notification";
        std::thread late;
        link_back(by, *sub.Get(), status_read, late);
        hold.release(1);
        notifier.join();
        disconnecter.join();
        const std::vector<std::string> expected{"read", "disconnect", "connect"};
        EXPECT_EQ(order.events(), expected);
        // The status change that comes late finds the state it reports.
        status_read.release();
        if (late.joinable()) late.join();
        EXPECT_EQ(order.events(), expected);
        EXPECT_TRUE(device->lastKnownConnected());
        EXPECT_EQ(bus->devices().size(), 1u);

        bus->Producer<IIHardwareBus::PlugUnplug>::unsubscribe(&order);
        device->Producer<IIHardwareDevice::Connect>::unsubscribe(&order);
        device->Producer<IIHardwareDevice::Read>::unsubscribe(&order);
    });
}

// An advertised device that is not paired loses its link, and its status
// handler asks again whether to unplug it; the answer "not connected" is held
// until the link is back and recorded so. The answer is then older than the
// record and unplugs nothing: a connected device need not advertise, so it
// might never come back to the bus.
TEST_F(WinRTBluetoothEndsTest, AStaleNotConnectedAnswerDoesNotUnplugADeviceThatCameBack) {
    each_alone({Return::StatusChange, Return::WatcherReport}, return_name, [&](Return by) {
        make_bus();
        auto sub = world->add_maker_device(kAddress, L"Quill Pad", {'S', 'N'}, kProductId);
        sub->set_connected(true);
        NthCall answered;
        NthCall status_read;
        sub->on_status_answered = answered.hook();
        sub->on_status_read = status_read.hook();
        world->advertisement_watcher()->advertise(kAddress, L"Quill Pad", {kSubProtocolService});
        const std::vector<std::string> plugged{std::string("plug ") + kAddressText};
        ASSERT_EQ(log.events(), plugged);
        complete_on_start();
        auto devices = bus->devices();
        ASSERT_EQ(devices.size(), 1u);
        auto device = std::static_pointer_cast<WinRTBluetoothDevice>(devices[0]);
        EventOrder order;
        device->Producer<IIHardwareDevice::Connect>::subscribe(&order, immediate_executor());

        // The drop's handler, held with the answer to its second question.
        answered.arm(2);
        std::thread drop([&] { sub->set_connected(false); });
        std::thread late;
        const bool held = answered.arrived();
        EXPECT_TRUE(held);
        if (held) link_back(by, *sub.Get(), status_read, late);
        answered.release();
        drop.join();
        status_read.release();
        if (late.joinable()) late.join();

        EXPECT_EQ(order.events(), (std::vector<std::string>{"disconnect", "connect"}));
        EXPECT_TRUE(device->lastKnownConnected());
        EXPECT_EQ(log.events(), plugged);
        EXPECT_EQ(bus->devices().size(), 1u);
        device->Producer<IIHardwareDevice::Connect>::unsubscribe(&order);
    });
}

// A lost connection's status handler is held with its first answer, "not
// connected", until the link is back and recorded so. The answer is then
// older than the record and changes nothing: the device stays connected and
// on the bus, and no late "disconnect" says otherwise.
TEST_F(WinRTBluetoothEndsTest, AStaleFirstAnswerDoesNotOverwriteANewerRecord) {
    each_alone({Return::StatusChange, Return::WatcherReport}, return_name, [&](Return by) {
        make_bus();
        auto sub = maker_device_reported();
        report_on_start({kAddressWide, true, false});
        auto devices = bus->devices();
        ASSERT_EQ(devices.size(), 1u);
        auto device = std::static_pointer_cast<WinRTBluetoothDevice>(devices[0]);
        const std::vector<std::string> plugged{std::string("plug ") + kAddressText};
        ASSERT_EQ(log.events(), plugged);
        NthCall answered;
        NthCall status_read;
        sub->on_status_answered = answered.hook();
        sub->on_status_read = status_read.hook();
        EventOrder order;
        device->Producer<IIHardwareDevice::Connect>::subscribe(&order, immediate_executor());

        // The drop's handler, held with the answer to its first question.
        answered.arm(1);
        std::thread drop([&] { sub->set_connected(false); });
        std::thread late;
        const bool held = answered.arrived();
        EXPECT_TRUE(held);
        if (held) link_back(by, *sub.Get(), status_read, late);
        answered.release();
        drop.join();
        EXPECT_TRUE(order.events().empty());
        EXPECT_TRUE(device->lastKnownConnected());
        status_read.release();
        if (late.joinable()) late.join();

        EXPECT_TRUE(order.events().empty());
        EXPECT_TRUE(device->lastKnownConnected());
        EXPECT_EQ(log.events(), plugged);
        EXPECT_EQ(bus->devices().size(), 1u);
        device->Producer<IIHardwareDevice::Connect>::unsubscribe(&order);
    });
}

// The watcher reports a lost connection, and a Connect subscriber served at
// once closes the device on that thread. The close waits for the status
// handler in flight, whose unplug takes the bus's map: the report records and
// publishes without holding it, so both end and the device leaves the bus.
TEST_F(WinRTBluetoothEndsTest, AConnectSubscriberMayCloseTheDeviceFromAWatcherReport) {
    make_bus();
    auto sub = maker_device_reported();
    report_on_start({kAddressWide, true, false});
    auto devices = bus->devices();
    ASSERT_EQ(devices.size(), 1u);
    auto device = std::static_pointer_cast<WinRTBluetoothDevice>(devices[0]);
    struct Closer : IIHardwareDevice::Connect {
        void onConnect(std::shared_ptr<IHardwareDevice>) override {}
        void onDisconnect(std::shared_ptr<IHardwareDevice> d) override {
            ++disconnects;
            d->close();
        }
        std::atomic<int> disconnects{0};
    } closer;
    device->Producer<IIHardwareDevice::Connect>::subscribe(&closer, immediate_executor());
    NthCall answered;
    sub->on_status_answered = answered.hook();

    // The drop's handler, held with its first answer.
    answered.arm(1);
    std::thread drop([&] { sub->set_connected(false); });
    ASSERT_TRUE(answered.arrived());
    std::thread report([&] {
        world->le_watcher()->updated(kLeId, {kAddressWide, false, std::nullopt});
    });
    // The report's close waits for the held handler.
    EXPECT_TRUE(eventually([] { return HandlerGate::closers_waiting() > 0; }));
    // The map stays free meanwhile: the handler's unplug can take it.
    MapProbe probe(*bus);
    const bool free = probe.free();
    EXPECT_TRUE(free) << "the report holds the bus's map while its close waits for a handler";
    // Paired, the handler unplugs nothing and needs no map: the test can end.
    if (!free) device->setPaired(true);
    answered.release();
    drop.join();
    report.join();

    EXPECT_EQ(closer.disconnects.load(), 1);
    EXPECT_EQ(log.events(), (std::vector<std::string>{std::string("plug ") + kAddressText,
                                                      std::string("unplug ") + kAddressText}));
    EXPECT_TRUE(bus->devices().empty());
    device->Producer<IIHardwareDevice::Connect>::unsubscribe(&closer);
}

// An advertisement announces again a device that left the bus recorded as
// disconnected, and records it connected; a Connect subscriber served at once
// closes the device there, and the close waits for a status handler in
// flight. The advertisement records without holding the bus's map, which that
// handler's unplug may take.
TEST_F(WinRTBluetoothEndsTest, AConnectSubscriberMayCloseTheDeviceFromAnAdvertisement) {
    make_bus();
    auto sub = world->add_maker_device(kAddress, L"Quill Pad", {'S', 'N'}, kProductId);
    sub->set_connected(true);
    auto advertiser = world->advertisement_watcher();
    advertiser->advertise(kAddress, L"Quill Pad", {kSubProtocolService});
    complete_on_start();
    auto devices = bus->devices();
    ASSERT_EQ(devices.size(), 1u);
    auto device = std::static_pointer_cast<WinRTBluetoothDevice>(devices[0]);
    // Reported disconnected while the link holds, then taken off the bus.
    auto watcher = world->le_watcher();
    watcher->updated(kLeId, {kAddressWide, false, false});
    watcher->removed(kLeId, {kAddressWide, std::nullopt, std::nullopt});
    ASSERT_FALSE(device->lastKnownConnected());
    const std::string plug = std::string("plug ") + kAddressText;
    const std::string unplug = std::string("unplug ") + kAddressText;
    ASSERT_EQ(log.events(), (std::vector<std::string>{plug, unplug}));
    struct Closer : IIHardwareDevice::Connect {
        void onConnect(std::shared_ptr<IHardwareDevice> d) override {
            ++connects;
            d->close();
        }
        void onDisconnect(std::shared_ptr<IHardwareDevice>) override {}
        std::atomic<int> connects{0};
    } closer;
    device->Producer<IIHardwareDevice::Connect>::subscribe(&closer, immediate_executor());

    // A status handler, held before its question.
    NthCall status_read;
    sub->on_status_read = status_read.hook();
    status_read.arm(1);
    std::thread report([&] { sub->set_connected(true); });
    ASSERT_TRUE(status_read.arrived());
    std::thread advertisement(
        [&] { advertiser->advertise(kAddress, L"Quill Pad", {kSubProtocolService}); });
    // The advertisement's close waits for the held handler.
    EXPECT_TRUE(eventually([] { return HandlerGate::closers_waiting() > 0; }));
    {
        MapProbe probe(*bus);
        EXPECT_TRUE(probe.free())
            << "the advertisement holds the bus's map while its close waits for a handler";
        status_read.release();
    }
    report.join();
    advertisement.join();

    EXPECT_EQ(closer.connects.load(), 1);
    EXPECT_TRUE(device->lastKnownConnected());
    EXPECT_EQ(log.events(), (std::vector<std::string>{plug, unplug, plug}));
    device->Producer<IIHardwareDevice::Connect>::unsubscribe(&closer);
}

// The bus asks a device it holds whether it is connected, and a closed device
// looks its device object up anew to answer: a close during that lookup, or
// a lookup that runs past its bound, is no answer, and a device that stayed
// connected stays on the bus.
TEST_F(WinRTBluetoothEndsTest, AQuestionCutShortLeavesAConnectedDeviceOnTheBus) {
    enum class Cut { ByClose, ByBound };
    make_bus();
    auto sub = maker_device_reported();
    report_on_start({kAddressWide, true, false});
    auto devices = bus->devices();
    ASSERT_EQ(devices.size(), 1u);
    auto device = std::static_pointer_cast<WinRTBluetoothDevice>(devices[0]);
    const std::vector<std::string> plugged{std::string("plug ") + kAddressText};
    ASSERT_EQ(log.events(), plugged);
    auto watcher = world->le_watcher();
    for (Cut cut : {Cut::ByClose, Cut::ByBound}) {
        SCOPED_TRACE(cut == Cut::ByClose ? "closed" : "ran out");
        // Closed by its user: the next question makes a new device object.
        device->close();
        world->le_device_fault.never_ends = true;
        if (cut == Cut::ByBound) operation_wait_bound_ms() = 200;
        // Says nothing of the connection; the device is not paired.
        std::thread reporter([&] { watcher->updated(kLeId, {kAddressWide, std::nullopt, false}); });
        if (cut == Cut::ByClose) {
            EXPECT_TRUE(eventually([] { return parked_operations().awaited() == 1; }));
            device->close();
        }
        reporter.join();
        parked_operations().end_all();
        world->le_device_fault = {};
        operation_wait_bound_ms() = saved_bound;
        EXPECT_EQ(log.events(), plugged);
        EXPECT_EQ(bus->devices().size(), 1u);
    }
    // Asked when the question can be answered, the device stays too.
    watcher->updated(kLeId, {kAddressWide, std::nullopt, false});
    EXPECT_EQ(log.events(), plugged);
}

// A device connected before its device object was made raises no status
// change, and the watcher reports no unpaired device: announced by its
// advertisement as connected, it can be written.
TEST_F(WinRTBluetoothEndsTest, AnAdvertisedConnectedDeviceCanBeWritten) {
    make_bus();
    auto sub = world->add_maker_device(kAddress, L"Quill Pad", {'S', 'N'}, kProductId);
    sub->set_connected(true);
    world->advertisement_watcher()->advertise(kAddress, L"Quill Pad", {kSubProtocolService});
    ASSERT_EQ(log.events(), (std::vector<std::string>{std::string("plug ") + kAddressText}));
    complete_on_start();
    auto devices = bus->devices();
    ASSERT_EQ(devices.size(), 1u);
    try {
        devices[0]->write({0x10, 0xFF, 0x00, 0x10, 1, 2, 3}, true).get();
    } catch (const TarnicException& e) {
        FAIL() << e.what();
    }
    EXPECT_EQ(world->protocol_characteristic(sub)->written().size(), 1u);
}

// The advertisement path asks whether the device is connected and records
// the answer when it announces the device. A connection state recorded
// between the two is newer than the answer and stands: a device disconnected
// meanwhile is not marked connected, and one that is then neither connected
// nor paired is not announced.
TEST_F(WinRTBluetoothEndsTest, AConnectionLostAfterTheAdvertisementAskedIsNotOverridden) {
    struct Case {
        const char* name;
        bool paired;
        bool back; // connected again before the advertisement goes on
    } cases[] = {{"paired", true, false},
                 {"not paired", false, false},
                 {"paired, back", true, true},
                 {"not paired, back", false, true}};
    const std::string plug = std::string("plug ") + kAddressText;
    const std::string unplug = std::string("unplug ") + kAddressText;
    // Each case on a bus and a world of its own, gone before the next.
    auto run = [&](const Case& c) {
        make_world();
        make_bus();
        // The log outlives the bus of each case.
        const std::size_t before = log.events().size();
        auto events = [&] {
            auto all = log.events();
            return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before),
                                            all.end());
        };
        auto sub = world->add_maker_device(kAddress, L"Quill Pad", {'S', 'N'}, kProductId);
        sub->set_connected(true);
        auto advertiser = world->advertisement_watcher();
        advertiser->advertise(kAddress, L"Quill Pad", {kSubProtocolService});
        complete_on_start();
        auto devices = bus->devices();
        ASSERT_EQ(devices.size(), 1u);
        auto device = std::static_pointer_cast<WinRTBluetoothDevice>(devices[0]);
        // The watcher tells the pairing of the advertised device, then takes
        // it off the bus; its next advertisement announces it again.
        auto watcher = world->le_watcher();
        watcher->updated(kLeId, {kAddressWide, std::nullopt, c.paired});
        watcher->removed(kLeId, {kAddressWide, std::nullopt, std::nullopt});
        ASSERT_EQ(events(), (std::vector<std::string>{plug, unplug}));
        EventOrder order;
        device->Producer<IIHardwareDevice::Connect>::subscribe(&order, immediate_executor());

        // Held with its answer "connected" until the connection has dropped.
        CallHold hold;
        sub->on_status_answered = hold.hook();
        std::thread advertisement(
            [&] { advertiser->advertise(kAddress, L"Quill Pad", {kSubProtocolService}); });
        const bool held = hold.arrived(1);
        EXPECT_TRUE(held);
        if (held) {
            sub->set_connected(false);
            if (c.back) sub->set_connected(true);
        }
        hold.release(1);
        advertisement.join();
        sub->on_status_answered = nullptr;

        EXPECT_EQ(device->lastKnownConnected(), c.back);
        if (c.back) {
            EXPECT_EQ(order.events(), (std::vector<std::string>{"disconnect", "connect"}));
        } else {
            EXPECT_EQ(order.events(), std::vector<std::string>{"disconnect"});
            ErrorCode written = ErrorCode::Success;
            try {
                device->write({0x10, 0xFF, 0x00, 0x10, 1, 2, 3}, false).get();
            } catch (const TarnicException& e) {
                written = e.code();
            }
            EXPECT_EQ(written, ErrorCode::NotConnected);
        }
        // A lost connection takes a device that is not paired off the bus.
        if (c.paired)
            EXPECT_EQ(events(), (std::vector<std::string>{plug, unplug, plug}));
        else
            EXPECT_EQ(events(), (std::vector<std::string>{plug, unplug}));
        device->Producer<IIHardwareDevice::Connect>::unsubscribe(&order);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
        TearDown();
        SetUp();
    }
}

} // namespace
} // namespace tarnic::test
