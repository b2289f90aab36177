/*
 * Pins what a receiver that does nothing answers, and how receiver events reach subscribers. The
 * first tests call a bare `Stub` and check return values, untouched output arguments, the last
 * error, futures that are ready on return, and silence towards subscribers. The interface test
 * then publishes through the stub's own producers by hand, with `ReceiverEvents` logging handler
 * calls and `NamingExecutor` logging job names, so that order and names can both be compared. The
 * last test puts a `StubBus` behind a simulated device and asks the device about its receiver.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async/error_record.h"
#include "async/executor.h"
#include "async/executors.h"
#include "device/device.h"
#include "device/hardware_bus.h"
#include "receiver/receiver_stub.h"
#include "support/naming_executor.h"
#include "support/sim_hardware_device.h"
#include "support/test_device_manager.h"

namespace tarnic {
namespace {

using Bytes = std::vector<Byte>;

// The stub with the one operation it leaves to its users.
class Stub : public ReceiverStub {
public:
    // Null in these tests, since none of them assigns `own`; the stub's other answers are thus
    // obtained without any device.
    std::shared_ptr<IDevice> device() override { return own; }
    std::shared_ptr<IDevice> own;
};

// A bus whose receiver face is a stub, as the accessory bus has it. The two
// faces list different kinds of devices, so each answers from its own class.
class BusFace : public IHardwareBus {
public:
    // This override sits in a class of its own because C++ cannot overload on return type alone,
    // so one class could not declare both `devices()` functions.
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override { return {}; }
};
// Calling `devices()` directly on a `StubBus` would be ambiguous; go through one of its bases.
class StubBus : public BusFace, public Stub {};

// Looks at the shared state without calling `get()`, so a test can tell that the answer was
// already there. The order of the checks matters: the state is dereferenced only once it is known
// to be non-null.
template <class T>
bool ready(const future<T>& f) {
    return f.valid() && f.state() && f.state()->is_ready();
}

// Every answer comes at once, leaves the caller's outputs and its last error
// alone, and sends nothing anywhere.
TEST(ReceiverStub, AnswersAtOnceWithNeutralValues) {
    Stub stub;
    // A marker with a recognisable code, text and number. The end of the test compares all three,
    // so a call in between that replaces or clears the error shows up.
    set_last_error(ErrorCode::Kxp20Busy, "before", 7);
    EXPECT_TRUE(stub.devices().empty());
    EXPECT_EQ(stub.slot_count(), 0u);
    // With zero slots each of these indexes is out of range, the negative one included, and the
    // answer is still 0 rather than a failure.
    for (int index : {0, 3, 6, 7, 99, -1})
        EXPECT_EQ(stub.pairing_info(index), 0u) << index;
    EXPECT_EQ(stub.receiver_kind(), 3u);
    // For a state query neutral means false. The calls that follow are operations, and for those
    // neutral means reporting success although nothing was carried out.
    EXPECT_FALSE(stub.is_locking_open());
    EXPECT_TRUE(stub.refresh_activity());
    EXPECT_TRUE(stub.set_register_b2_action1());
    EXPECT_TRUE(stub.set_register_b2_action7());
    EXPECT_TRUE(stub.set_register_b2_action2());
    EXPECT_TRUE(stub.set_register_action3(4));
    EXPECT_TRUE(stub.set_register_c0(1, 2));
    EXPECT_TRUE(stub.set_register_c1_action1("02:7f:3d:00:00:05", 1, 2));
    // Text that is no address gets the same answer as a well-formed one, so true says nothing
    // about the argument.
    EXPECT_TRUE(stub.set_register_c1_action1("not an address", 0, 0));
    EXPECT_TRUE(stub.set_register_c1_action2());
    EXPECT_TRUE(stub.set_register_c1_action3(9));
    EXPECT_TRUE(stub.set_register_f0(2, 1, 2, 3));
    EXPECT_TRUE(stub.set_register_f9(1));
    EXPECT_TRUE(stub.set_register_fa(1));

    // The output starts at a non-zero value so that even a write of zero would be noticed. A
    // caller must initialise its outputs, because success here does not mean that a value was
    // stored.
    u32 value = 7;
    EXPECT_TRUE(stub.read_register_c0(&value));
    EXPECT_EQ(value, 7u);
    EXPECT_TRUE(stub.read_register_c0(nullptr));
    u8 status = 5;
    EXPECT_TRUE(stub.set_register_f7(Bytes(16, 1), &status));
    EXPECT_TRUE(stub.set_register_f8(Bytes(40, 1), &status));
    EXPECT_TRUE(stub.set_register_f7({}, nullptr));
    // One check covers both calls above that were given `&status`.
    EXPECT_EQ(status, 5);
    // Three different values, so that a write to any one of them or a swap would break the
    // comparison.
    u8 b0 = 1, b1 = 2, b2 = 3;
    EXPECT_TRUE(stub.read_register_f9(&b0, &b1, &b2));
    EXPECT_EQ((Bytes{b0, b1, b2}), (Bytes{1, 2, 3}));
    EXPECT_TRUE(stub.read_register_f9(nullptr, nullptr, nullptr));
    // Starts non-empty so that clearing the vector would be seen as well as appending to it.
    Bytes fb{8, 9};
    EXPECT_TRUE(stub.read_register_fb(&fb));
    EXPECT_EQ(fb, (Bytes{8, 9}));
    EXPECT_TRUE(stub.read_register_fb(nullptr));

    const ErrorRecord after = get_last_error();
    EXPECT_EQ(after.code, ErrorCode::Kxp20Busy);
    // The message is compared as a C string, by its text and not by its pointer.
    EXPECT_STREQ(after.message, "before");
    EXPECT_EQ(after.value, 7u);
}

TEST(ReceiverStub, AsynchronousReadsAreReadyWithDefaultRecords) {
    Stub stub;
    auto dfu = stub.read_dfu_control();
    ASSERT_TRUE(ready(dfu));
    const IIReceiver::DfuControlInfo control = dfu.get();
    // The record's defaults are not all zero: they are false, 30 and 1. Filling the record with
    // zeros instead of default-constructing it would fail here.
    EXPECT_FALSE(control.enabled);
    EXPECT_EQ(control.param1, 30u);
    EXPECT_EQ(control.param2, 1u);

    for (const Bytes& parameters : {Bytes{}, Bytes{1, 2, 3}}) {
        auto set = stub.set_dfu_control(1, parameters);
        ASSERT_TRUE(ready(set));
        // A future that failed is ready too, so readiness alone proves little; `get()` would
        // rethrow a stored exception.
        EXPECT_NO_THROW(set.get());
    }

    auto fb = stub.read_register_fb_async();
    ASSERT_TRUE(ready(fb));
    EXPECT_TRUE(fb.get().empty());

    // Both ends of the `u8` range and a value next to the lowest: the selector makes no difference
    // to the result.
    for (u8 selector : {0, 1, 255}) {
        auto info = stub.read_firmware_info_async(selector);
        ASSERT_TRUE(ready(info));
        EXPECT_EQ(info.get(), IIReceiver::FirmwareInfo{});
    }
    // The comparison in the loop would also hold if the default record carried data, so its
    // emptiness is pinned separately.
    EXPECT_EQ(IIReceiver::FirmwareInfo{}.data.size(), 0u);

    // A continuation of a ready future goes to its executor at once.
    auto chained = stub.read_dfu_control();
    chained.set_executor(immediate_executor());
    // Needs no lock, because the continuation writes it on this thread inside `then`. A default id
    // equals that of no running thread, so a continuation that had not run would fail the
    // comparison below.
    std::thread::id ran_on;
    auto param1 = chained.then(
        [&](future<IIReceiver::DfuControlInfo> f) {
            ran_on = std::this_thread::get_id();
            return f.get().param1;
        },
        "stub continuation");
    // Checked before `param1.get()`, so that call cannot be what made the continuation run.
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(param1.get(), 30u);
}

// One subscriber of every receiver event, each handler logged by name.
class ReceiverEvents : public IIReceiver::TavrelDiscovery,
                       public IIReceiver::TavrelPairing,
                       public IIReceiver::DfuControlTimeout,
                       public IIReceiver::LockingChange,
                       public IIReceiver::RegisterZeroOverwritten {
public:
    void onDiscoveryDeviceAdvertise(std::shared_ptr<IDevice>, ProtocolType, DeviceType,
                                    int product_id, std::string address, int, int,
                                    ::tarnic::TavrelPairing::AuthenticationMethod authentication,
                                    std::string name) override {
        add("advertise " + std::to_string(product_id) + " " + address + " " +
            std::to_string(authentication.value) + " " + name);
    }
    void onDiscoveryStatusChange(std::shared_ptr<IDevice>, TavrelDiscovery::State,
                                 TavrelDiscovery::ErrorType) override {
        add("status");
    }
    void onDiscoveryDeviceRecovery(std::shared_ptr<IDevice>, ProtocolType, int, std::string, int,
                                   unsigned, std::string) override {
        add("recovery");
    }
    // Logs the slot first and then the state as a number, so slot 2 with `Completed` reads
    // "pairing 2 2".
    void onPairingStatusChange(std::shared_ptr<IDevice>, std::string, int slot,
                               TavrelPairing::State state, TavrelPairing::ErrorType) override {
        add("pairing " + std::to_string(slot) + " " + std::to_string(static_cast<int>(state)));
    }
    void onPassKeyDisplay(std::shared_ptr<IDevice>, std::string, std::vector<Byte>) override {
        add("display");
    }
    void onPassKeyEntry(std::shared_ptr<IDevice>, std::string,
                        TavrelPairing::PassKeyCode) override {
        add("entry");
    }
    void onDfuControlTimeout(std::shared_ptr<IDevice>) override { add("dfu"); }
    void onLockingChange(std::shared_ptr<IDevice>, LockingChange::State state,
                         LockingChange::ErrorType) override {
        add("locking " + std::to_string(static_cast<int>(state)));
    }
    void onRegisterZeroOverwritten() override { add("register zero"); }

    // Each cast selects one `Producer` base. The receiver has several, each with its own
    // `subscribe`, so an unqualified call would be ambiguous. A new event class needs a line here
    // as well as a handler above.
    void subscribe_all(IReceiver& r, executor ex) {
        static_cast<Producer<TavrelDiscovery>&>(r).subscribe(this, ex);
        static_cast<Producer<TavrelPairing>&>(r).subscribe(this, ex);
        static_cast<Producer<DfuControlTimeout>&>(r).subscribe(this, ex);
        static_cast<Producer<LockingChange>&>(r).subscribe(this, ex);
        static_cast<Producer<RegisterZeroOverwritten>&>(r).subscribe(this, ex);
    }
    // Hands out a copy made under the lock, so the caller can compare it while handlers may still
    // be adding.
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return log;
    }

private:
    // The handlers all log through here. The lock is needed because the subscriber's executor
    // decides which thread a handler runs on.
    void add(std::string text) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(text));
    }
    std::mutex mutex;
    std::vector<std::string> log;
};

// A stub never publishes, whatever it is asked.
TEST(ReceiverStub, SubscribersHearNothing) {
    Stub stub;
    auto naming = std::make_shared<test::NamingExecutor>();
    ReceiverEvents events;
    // Wraps the same object that `naming` keeps, so the posted names can be read afterwards.
    events.subscribe_all(stub, executor(naming));
    // Shows that a subscription really took; otherwise the silence checked below could simply mean
    // that nobody was listening.
    EXPECT_EQ(static_cast<Producer<IIReceiver::TavrelPairing>&>(stub).subscriber_count(), 1u);
    stub.refresh_activity();
    stub.set_register_c1_action1("02:7f:3d:00:00:05", 0, 0);
    stub.set_dfu_control(0, {}).get();
    stub.read_dfu_control().get();
    stub.read_register_fb_async().get();
    EXPECT_TRUE(events.seen().empty());
    // Stronger than the empty event log: the executor records a name before it runs the job, so a
    // posted job would show even if its handler logged nothing.
    EXPECT_TRUE(naming->taken().empty());
}

// What a receiver that publishes relies on: one producer per event class,
// each with its own subscribers, and the job name of every handler.
TEST(ReceiverInterface, EachEventClassHasItsOwnProducerAndJobNames) {
    Stub stub;
    auto naming = std::make_shared<test::NamingExecutor>();
    ReceiverEvents all;
    all.subscribe_all(stub, executor(naming));
    // Able to log every event but subscribed to one producer only, so anything else in its log
    // would have crossed from another producer.
    ReceiverEvents locking_only;
    static_cast<Producer<IIReceiver::LockingChange>&>(stub).subscribe(&locking_only,
                                                                      immediate_executor());
    // Two against one: the extra subscriber is counted by its own producer and not by its
    // neighbour.
    EXPECT_EQ(static_cast<Producer<IIReceiver::LockingChange>&>(stub).subscriber_count(), 2u);
    EXPECT_EQ(static_cast<Producer<IIReceiver::DfuControlTimeout>&>(stub).subscriber_count(), 1u);

    using D = IIReceiver::TavrelDiscovery;
    using P = IIReceiver::TavrelPairing;
    using L = IIReceiver::LockingChange;
    // A null device will do, since the handlers of `ReceiverEvents` ignore that argument.
    std::shared_ptr<IDevice> none;
    ::tarnic::TavrelPairing::AuthenticationMethod auth;
    auth.value = 0x21;
    // The lambdas may capture locals by reference, and the log order equals the call order,
    // because both executors used here run a job at once on this thread. With an executor that
    // defers jobs neither would hold.
    static_cast<Producer<D>&>(stub).notify(
        [&](D* s) {
            s->onDiscoveryDeviceAdvertise(none, ProtocolType::Tavrel, DeviceType::Mouse, 0xB0A1,
                                          "01:02:03:04:05:06", 0, 0, auth, "Pad");
        },
        D::kOnDiscoveryDeviceAdvertiseJob);
    static_cast<Producer<D>&>(stub).notify(
        [&](D* s) { s->onDiscoveryStatusChange(none, D::State{1}, D::ErrorType{0}); },
        D::kOnDiscoveryStatusChangeJob);
    static_cast<Producer<D>&>(stub).notify(
        [&](D* s) { s->onDiscoveryDeviceRecovery(none, ProtocolType::Tavrel, 1, "", 0, 0, ""); },
        D::kOnDiscoveryDeviceRecoveryJob);
    static_cast<Producer<P>&>(stub).notify(
        [&](P* s) {
            s->onPairingStatusChange(none, "", 2, P::State::Completed, P::ErrorType::None);
        },
        P::kOnPairingStatusChangeJob);
    static_cast<Producer<P>&>(stub).notify(
        [&](P* s) {
            s->onPassKeyDisplay(none, "", {1, 2});
        },
        P::kOnPassKeyDisplayJob);
    static_cast<Producer<P>&>(stub).notify(
        [&](P* s) { s->onPassKeyEntry(none, "", P::PassKeyCode{3}); }, P::kOnPassKeyEntryJob);
    static_cast<Producer<IIReceiver::DfuControlTimeout>&>(stub).notify(
        [&](IIReceiver::DfuControlTimeout* s) { s->onDfuControlTimeout(none); },
        IIReceiver::DfuControlTimeout::kOnDfuControlTimeoutJob);
    static_cast<Producer<L>&>(stub).notify(
        [&](L* s) { s->onLockingChange(none, L::State::Open, L::ErrorType{0}); },
        L::kOnLockingChangeJob);
    static_cast<Producer<IIReceiver::RegisterZeroOverwritten>&>(stub).notify(
        [&](IIReceiver::RegisterZeroOverwritten* s) { s->onRegisterZeroOverwritten(); },
        IIReceiver::RegisterZeroOverwritten::kOnRegisterZeroOverwrittenJob);

    // Numbers are logged in decimal: product id 0xB0A1 becomes 45217 and authentication 0x21
    // becomes 33.
    EXPECT_EQ(all.seen(), (std::vector<std::string>{
                              "advertise 45217 01:02:03:04:05:06 33 Pad",
                              "status",
                              "recovery",
                              "pairing 2 2",
                              "display",
                              "entry",
                              "dfu",
                              "locking 1",
                              "register zero",
                          }));
    // Nine events were published and this subscriber saw one.
    EXPECT_EQ(locking_only.seen(), (std::vector<std::string>{"locking 1"}));
    // Whole strings are compared, prefixes included. The locking job appears once despite its two
    // subscribers, because the second one uses an executor that records nothing.
    EXPECT_EQ(naming->taken(), (std::vector<std::string>{
                                   "IIReceiver::TavrelDiscovery::onDiscoveryDeviceAdvertise",
                                   "IReceiver::TavrelDiscovery::onDiscoveryStatusChange",
                                   "IIReceiver::TavrelDiscovery::onDiscoveryDeviceRecovery",
                                   "IIReceiver::TavrelPairing::onPairingStatusChange",
                                   "IIReceiver::TavrelPairing::onPassKeyDisplay",
                                   "IIReceiver::TavrelPairing::onPassKeyEntry",
                                   "IIReceiver::DfuControlTimeout::onDfuControlTimeout",
                                   "IReceiver::LockingChange::onLockingChange",
                                   "IReceiver::RegisterZeroOverwritten::onRegisterZeroOverwritten",
                               }));

    // Handlers that a subscriber leaves alone do nothing.
    IIReceiver::RegisterZeroOverwritten plain;
    EXPECT_NO_THROW(plain.onRegisterZeroOverwritten());
}

// A device behind a stub has a receiver, but of no kind that the device's
// receiver-type tests accept.
TEST(ReceiverStub, NoReceiverTypeTestHoldsBehindAStub) {
    auto manager = test::TestDeviceManager::create(10);
    test::SimHardwareDevice::Options options;
    options.hardware_type = HardwareType::Meridan;
    options.device_index = 1;
    auto sim = test::SimHardwareDevice::create(options);
    auto bus = std::make_shared<StubBus>();
    // The device finds its receiver through this owner. The bus goes in as `IHardwareBus` and is
    // found again as `IReceiver`.
    sim->set_owner(std::static_pointer_cast<IHardwareBus>(bus));
    auto device = manager->make_device(sim);
    ASSERT_TRUE(device);
    // Both sides are `IReceiver` pointers, which matters because the two bases of a `StubBus` lie
    // at different addresses.
    EXPECT_EQ(device->receiver(), std::static_pointer_cast<IReceiver>(bus));
    // Having a receiver does not imply one of the three types, so code that branches on the type
    // must cope with none of them matching.
    EXPECT_TRUE(device->has_receiver());
    EXPECT_FALSE(device->on_receiver_type0());
    EXPECT_FALSE(device->on_receiver_type1());
    EXPECT_FALSE(device->on_receiver_type2());
    EXPECT_FALSE(device->is_receiver());
    manager->remove_device(device);
}

} // namespace
} // namespace tarnic
