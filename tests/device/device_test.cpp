/*
 * Exercises a Device on top of a simulated hardware device, through what it returns, the last
 * error it leaves, the events it publishes and the number of writes that reach the simulator.
 * Apart from the name test, which builds its device by hand around a counting wrapper, the tests
 * start with make() and then work on the fixture's manager, sim and device. Tests that go through
 * several set-ups in one body call TearDown() after a pass, so that the next make() starts afresh.
 * A write count of zero is the proof that an answer came from state the device already held.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async/error_record.h"
#include "device/device_fixture.h"
#include "device/hardware_bus.h"
#include "device/tarnic_exceptions.h"
#include "features/feature.h"
#include "receiver/accessory_bus.h"
#include "receiver/receiver_stub.h"

namespace tarnic::test {
namespace {

using namespace std::chrono_literals;

class DeviceTest : public DeviceFixture {
protected:
    // Call it after make(), because it takes its weak reference from the fixture's current device.
    // The closing 2 is the number protocol() reports once the protocol is set to Kxp20.
    std::shared_ptr<Feature> feature(u32 id, u8 index) {
        return std::make_shared<Feature>(id, index, std::weak_ptr<IDevice>(device), 2);
    }
};

// Counts the device's ConfigChange and AttributeChange events.
class AttributeEvents : public Subscriber<IIDevice::ConfigChange>,
                        public Subscriber<IIDevice::AttributeChange> {
public:
    void onConfigChange() override { ++config_changes; }
    // Keeps the bare address for identity checks only. Holding the shared_ptr would keep the
    // device alive and upset tests that release it.
    void onBecomeAccessoryBus(std::shared_ptr<IDevice> d) override {
        std::lock_guard lock(mutex);
        accessory_events.push_back(d.get());
    }
    // Returns a copy made under the lock, so the caller can compare it while further events
    // arrive.
    std::vector<IDevice*> accessory() {
        std::lock_guard lock(mutex);
        return accessory_events;
    }

    void listen(const std::shared_ptr<Device>& device) {
        // Both bases bring their own subscribe, so the call has to name its base; an unqualified
        // one would be ambiguous. The tests read the counts straight after the publishing call,
        // which is why handlers run on the immediate executor and not through a queue.
        Subscriber<IIDevice::ConfigChange>::subscribe(
            std::shared_ptr<Producer<IIDevice::ConfigChange>>(device), immediate_executor());
        Subscriber<IIDevice::AttributeChange>::subscribe(
            std::shared_ptr<Producer<IIDevice::AttributeChange>>(device), immediate_executor());
    }

    std::atomic<int> config_changes{0};

private:
    // Guards accessory_events. config_changes is atomic and needs no lock.
    std::mutex mutex;
    std::vector<IDevice*> accessory_events;
};

TEST_F(DeviceTest, CopiesItsIdentityAndPassesQueriesToTheHardware) {
    struct Case {
        HardwareType type;
        u32 index;
    };
    for (Case c : {Case{HardwareType::USB, 0}, Case{HardwareType::Meridan, 3}}) {
        SimHardwareDevice::Options options;
        options.path = "sim:hid#abc";
        options.product_id = 0xB117;
        options.hardware_type = c.type;
        options.device_index = c.index;
        make(options);
        sim->set_activity(7);

        EXPECT_EQ(device->path(), "sim:hid#abc");
        EXPECT_EQ(device->product_id(), 0xB117u);
        EXPECT_EQ(device->device_index(), c.index);
        EXPECT_EQ(device->hardware_type(), static_cast<u32>(c.type));
        EXPECT_EQ(device->connection_type(), device->hardware_type());
        EXPECT_EQ(device->software_id(), 10u);
        EXPECT_EQ(device->protocol(), 0u);
        EXPECT_EQ(device->manager().lock(), manager);
        EXPECT_FALSE(device->is_detached());
        EXPECT_FALSE(device->is_unresponsive());
        EXPECT_EQ(device->forward_to_hardware(1, 2, 3), 0u);
        EXPECT_EQ(device->handle(), nullptr);
        EXPECT_EQ(device->activity(), 7u);
        // Starts with a stale entry to show that paths() replaces the content of the vector and
        // does not append to it.
        std::vector<std::string> paths{"left over"};
        device->paths(paths);
        EXPECT_EQ(paths, std::vector<std::string>{"sim:hid#abc"});
        // None of it talks to the device.
        EXPECT_EQ(sim->write_count(), 0u);
        // GoogleTest calls TearDown() once more after the body, so it has to cope with a fixture
        // that is already torn down.
        TearDown();
    }
}

// Passes everything to a simulated device, and counts (or fails) the name
// fetches.
class NameCountingHardware : public IHardwareDevice {
public:
    explicit NameCountingHardware(std::shared_ptr<SimHardwareDevice> inner)
        : inner(std::move(inner)) {}

    bool is_connected() override { return inner->is_connected(); }
    bool open() override { return inner->open(); }
    void close() override { inner->close(); }
    future<void> write(std::vector<Byte> report, bool expect_reply) override {
        return inner->write(std::move(report), expect_reply);
    }
    std::weak_ptr<IHardwareBus> owner() override { return inner->owner(); }
    std::string path() override { return inner->path(); }
    u32 product_id() override { return inner->product_id(); }
    std::string name() override { return inner->name(); }
    // Counts the call before deciding its outcome, so failed fetches are included. While failures
    // is above zero, each call uses one up and returns a future that already holds NotConnected;
    // the error therefore surfaces at get() and not as a throw from this call.
    future<std::string> name_async() override {
        ++fetches;
        if (failures > 0) {
            --failures;
            promise<std::string> p;
            p.set_exception(std::make_exception_ptr(TarnicExceptionNotConnected(nullptr, 0)));
            return p.get_future();
        }
        return inner->name_async();
    }
    HardwareType hardware_type() override { return inner->hardware_type(); }
    u32 device_index() override { return inner->device_index(); }

    std::atomic<int> fetches{0};
    std::atomic<int> failures{0};

private:
    std::shared_ptr<SimHardwareDevice> inner;
};

TEST_F(DeviceTest, NameIsFetchedUntilOneFetchSucceeds) {
    manager = TestDeviceManager::create(10);
    sim = SimHardwareDevice::create();
    // make() is not used here because the device must be created on the wrapper, not directly on
    // sim.
    auto hardware = std::make_shared<NameCountingHardware>(sim);
    hardware->failures = 1;
    std::shared_ptr<Device> named;
    ASSERT_TRUE(manager->run_on_jobs([&] {
        named = Device::create(manager, hardware, manager->configuration());
        named->init(manager);
    }));

    // With failures at 1, the first name() fetches, fails and gives an empty string. That failure
    // is not remembered as the name, so the second call fetches again and succeeds. The third is
    // answered without a fetch, which leaves the count at 2.
    EXPECT_EQ(named->name(), "");
    EXPECT_EQ(get_last_error().code, ErrorCode::NotConnected);
    EXPECT_EQ(named->name(), "Simulated device");
    EXPECT_EQ(named->name(), "Simulated device");
    EXPECT_EQ(hardware->fetches, 2);
    named.reset();
}

TEST_F(DeviceTest, PairingInformationNeedsAPairedHardwareDevice) {
    make(paired());
    // The call itself returns normally; the wrong hardware type is reported only when the future
    // is read.
    auto pairing = device->pairing_info_async();
    EXPECT_THROW(pairing.get(), TarnicExceptionWrongType);
    auto tavrel = device->tavrel_pairing_info_async();
    EXPECT_THROW(tavrel.get(), TarnicExceptionWrongType);
}

// A bus that is also a receiver of the given kind. The two faces list
// different kinds of devices, so each face answers from its own class.
class BusFace : public IHardwareBus {
public:
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override { return {}; }
};
class ReceiverFace : public ReceiverStub {
public:
    explicit ReceiverFace(u32 kind) : kind(kind) {}
    std::shared_ptr<IDevice> device() override { return nullptr; }
    u32 receiver_kind() override { return kind; }

private:
    u32 kind;
};
// One object with two base subobjects, so a pointer to it must be cast to the face that is meant,
// IHardwareBus or IReceiver.
class ReceiverBus : public BusFace, public ReceiverFace {
public:
    explicit ReceiverBus(u32 kind) : ReceiverFace(kind) {}
};

TEST_F(DeviceTest, ReceiverBehindTheDevice) {
    // Without an owner, or with an owner that is no receiver: none.
    make(paired());
    EXPECT_EQ(device->receiver(), nullptr);
    EXPECT_FALSE(device->has_receiver());
    EXPECT_FALSE(device->on_receiver_type0());
    auto plain_bus = std::make_shared<BusFace>();
    sim->set_owner(plain_bus);
    EXPECT_EQ(device->receiver(), nullptr);
    EXPECT_FALSE(device->has_receiver());
    // A protocol device is not itself a receiver.
    EXPECT_FALSE(device->is_receiver());
    EXPECT_FALSE(device->is_receiver_type0());
    EXPECT_EQ(device->as_receiver(), nullptr);
    TearDown();

    struct Case {
        HardwareType type;
        u32 kind;
    };
    // The first three passes vary the kind behind Meridan hardware, and exactly one
    // on_receiver_type check holds in each. The last has a kind 1 receiver as owner but USB
    // hardware: has_receiver() is still true, while all three type checks are false.
    for (Case c : {Case{HardwareType::Meridan, 0}, Case{HardwareType::Meridan, 1},
                   Case{HardwareType::Meridan, 2}, Case{HardwareType::USB, 1}}) {
        SCOPED_TRACE(testing::Message()
                     << "type " << static_cast<u32>(c.type) << " kind " << c.kind);
        SimHardwareDevice::Options options = paired();
        options.hardware_type = c.type;
        make(options);
        auto bus = std::make_shared<ReceiverBus>(c.kind);
        // owner() hands out a weak_ptr, so the local bus must stay in scope until the checks of
        // this pass are done.
        sim->set_owner(std::static_pointer_cast<IHardwareBus>(bus));
        EXPECT_EQ(device->receiver(), std::static_pointer_cast<IReceiver>(bus));
        EXPECT_TRUE(device->has_receiver());
        const bool behind = c.type == HardwareType::Meridan;
        EXPECT_EQ(device->on_receiver_type0(), behind && c.kind == 0);
        EXPECT_EQ(device->on_receiver_type1(), behind && c.kind == 1);
        EXPECT_EQ(device->on_receiver_type2(), behind && c.kind == 2);
        EXPECT_FALSE(device->is_receiver_type1());
        TearDown();
    }
}

// name only labels the trace, what is the argument given to forget(), and everything is the
// expected extent of the reset.
struct ForgetCase {
    const char* name;
    const char* what;
    bool everything;
};

// The cache is emptied and marked dirty in all four cases. Counter to what the word suggests,
// "cache" and a null text also drop features, protocol, firmware text and the configured state,
// whereas an empty or different text leaves those alone. Null and empty are thus not
// interchangeable.
TEST_F(DeviceTest, ForgetClearsTheCacheOrEverythingLearnt) {
    const ForgetCase cases[] = {
        {"another text", "names", false},
        {"empty text", "", false},
        {"cache", "cache", true},
        {"no text", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        AttributeEvents seen;
        seen.listen(device);
        auto f = feature(0x1234, 1);
        device->add_feature(1, 0x1234, f);
        device->set_protocol(ProtocolKind::Kxp20);
        device->seed_cache({0x10, 0xFF, 0x01, 0x1A}, {0x11, 0xFF, 0x01, 0x1A, 0x05});
        device->set_firmware_text("fw");
        device->record_configured(f);
        ASSERT_TRUE(device->is_configured());

        EXPECT_TRUE(device->forget(c.what));
        EXPECT_EQ(device->cache_size(), 0u);
        EXPECT_TRUE(device->cache_is_dirty());
        if (c.everything) {
            EXPECT_TRUE(device->loaded_features().empty());
            EXPECT_EQ(device->protocol(), 0u);
            EXPECT_EQ(device->firmware(), "");
            EXPECT_FALSE(device->is_configured());
            EXPECT_EQ(seen.config_changes, 1);
        } else {
            EXPECT_EQ(device->loaded_features().size(), 1u);
            EXPECT_EQ(device->protocol(), 2u);
            EXPECT_EQ(device->firmware(), "fw");
            EXPECT_TRUE(device->is_configured());
            // Zero also shows that record_configured(), which ran after listen(), publishes no
            // ConfigChange; the single event in the other branch comes from forget().
            EXPECT_EQ(seen.config_changes, 0);
        }
        TearDown();
    }
}

TEST_F(DeviceTest, ForgetReadsItsTextWhenCalled) {
    make();
    device->add_feature(1, 0x1234, feature(0x1234, 1));
    // Hold the job queue so that the job runs after the caller's text changed.
    std::mutex gate;
    std::unique_lock held(gate);
    async(
        manager->get_executor(), [&] { std::lock_guard wait(gate); }, "hold jobs")
        .ignore();
    std::string text = "names";
    auto forgotten = device->forget_async(text.c_str());
    // Both words have five letters, so the assignment can reuse the buffer whose address was
    // passed. Were the text read only when the job runs, it would be "cache", and the feature
    // table would end up empty instead of holding one entry.
    text = "cache";
    // Must come before the wait below, since the job in front of the forget job is blocked on this
    // mutex.
    held.unlock();
    EXPECT_TRUE(wait_result(std::move(forgotten)));
    EXPECT_EQ(device->loaded_features().size(), 1u);
}

TEST_F(DeviceTest, ConfiguredOnlyWithTheResetPolicy) {
    // The second argument turns the reset policy off. record_configured() then has no effect, and
    // forget() succeeds without a ConfigChange.
    make({}, false);
    AttributeEvents seen;
    seen.listen(device);
    device->record_configured(feature(0x1234, 1));
    EXPECT_FALSE(device->is_configured());
    EXPECT_TRUE(device->forget(nullptr));
    EXPECT_EQ(seen.config_changes, 0);
}

TEST_F(DeviceTest, ConfigurationCookieOperationsWithoutResetPolicy) {
    // Without the reset policy there is nothing to do and nothing is sent.
    make({}, false);
    // True here means that nothing failed, not that the device is now configured, as the next
    // check shows.
    EXPECT_TRUE(device->set_configured(feature(0x1234, 1)));
    EXPECT_FALSE(device->is_configured());
    EXPECT_TRUE(device->shutdown());
    EXPECT_EQ(sim->write_count(), 0u);
}

TEST_F(DeviceTest, BecomingAnAccessoryBus) {
    make();
    AttributeEvents seen;
    seen.listen(device);
    EXPECT_EQ(device->accessory_bus(), nullptr);
    auto bus = device->become_accessory_bus();
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(device->accessory_bus(), bus);
    EXPECT_EQ(device->as_receiver(), std::static_pointer_cast<IReceiver>(bus));
    // The bus leads back to the device it was made from, so the link can be followed both ways.
    EXPECT_EQ(static_cast<IIReceiver&>(*bus).device(), device);
    ASSERT_EQ(seen.accessory(), std::vector<IDevice*>{device.get()});
    // Later calls keep the bus and publish nothing.
    EXPECT_EQ(device->become_accessory_bus(), bus);
    EXPECT_EQ(seen.accessory().size(), 1u);
}

TEST_F(DeviceTest, NoAccessoryBusOnceTheManagerIsGone) {
    make();
    AttributeEvents seen;
    seen.listen(device);
    std::weak_ptr<TestDeviceManager> weak = manager;
    manager.reset();
    // Something else may still hold the manager briefly after the fixture lets go, so wait until
    // the last reference is gone before asking for the bus.
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    EXPECT_EQ(device->become_accessory_bus(), nullptr);
    EXPECT_EQ(get_last_error().code, ErrorCode::ShuttingDown);
    EXPECT_EQ(device->as_receiver(), nullptr);
    // The event is published once even though no bus came of it, so a subscriber cannot take the
    // event as proof that accessory_bus() is set.
    EXPECT_EQ(seen.accessory().size(), 1u);
    device.reset();
}

TEST_F(DeviceTest, FeatureTableKeepsTheFirstFeaturePerIndex) {
    make();
    auto root = feature(0x0000, 0);
    auto first = feature(0x1234, 3);
    auto second = feature(0x5678, 3);
    // add_feature() returns whichever feature holds the index afterwards. Index 3 goes to first,
    // so adding second there gives first back, and a caller must go on with the returned pointer
    // rather than its own. A null feature is not stored, which is why two entries remain from four
    // calls.
    EXPECT_EQ(device->add_feature(3, 0x1234, first), first);
    EXPECT_EQ(device->add_feature(3, 0x5678, second), first);
    EXPECT_EQ(device->add_feature(0, 0x0000, root), root);
    EXPECT_EQ(device->add_feature(7, 0x7777, nullptr), nullptr);

    const auto loaded = device->loaded_features();
    ASSERT_EQ(loaded.size(), 2u);
    // The list is ordered by index, not by insertion: root was added last of the stored ones but
    // comes first.
    EXPECT_EQ(loaded[0], root);
    EXPECT_EQ(loaded[1], first);
    // The rejected feature must not be reachable by its id either.
    EXPECT_EQ(device->cached_feature_by_id(0x5678), nullptr);

    // Known features are answered from the table, without traffic.
    EXPECT_EQ(device->feature_at_index(3), first);
    EXPECT_EQ(device->feature_by_id(0x1234), first);
    EXPECT_EQ(sim->write_count(), 0u);
}

TEST_F(DeviceTest, AKxp10DeviceHasNoFeatures) {
    make();
    // A device known to speak only KXP++ 1.0 has no features to look up.
    device->set_protocol(ProtocolKind::Kxp10);
    // Both lookups return null and set NotKxp20 without a write. Null alone does not tell the
    // reason, so callers need the last error.
    EXPECT_EQ(device->feature_by_id(0x1234), nullptr);
    EXPECT_EQ(get_last_error().code, ErrorCode::NotKxp20);
    EXPECT_EQ(device->feature_at_index(4), nullptr);
    EXPECT_EQ(get_last_error().code, ErrorCode::NotKxp20);
    EXPECT_EQ(sim->write_count(), 0u);
}

} // namespace
} // namespace tarnic::test
