/*
 * Checks what a pairing device leaves behind when the device underneath it throws from a
 * subscribe, an unsubscribe, an open or a close. The failure comes either from the simulated
 * primary, told to fail its next Read subscribe, or from a small inner device that throws once for
 * one chosen operation. Tests then compare three things: who listens to the pairing device, whom
 * the pairing device follows underneath, and which link events the listeners heard. Because a
 * failure is spent after one throw, the same step can be repeated to show that the device
 * recovered. Tests about overlap hold one thread inside the primary's Read subscribe, act from
 * another, then release and join before asserting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/job_probe.h"
#include "transport/pairing_fixture.h"

namespace tarnic::test {
namespace {

using Strings = std::vector<std::string>;
using HW = IIHardwareDevice;

// What an inner device refuses, once.
// Leave: its Read unsubscribe's hook fails after the subscriber was taken out.
enum class Refused { Nothing, Read, FastDisconnect, Write, Open, Close, Leave };

// These names end up in the names of parameterized tests, so they have to stay plain letters and
// differ from each other. The "?" after the switch is reached only by a value outside the enum and
// would not be valid in a test name.
const char* refused_name(Refused r) {
    switch (r) {
    case Refused::Nothing: return "Nothing";
    case Refused::Read: return "Read";
    case Refused::FastDisconnect: return "FastDisconnect";
    case Refused::Write: return "Write";
    case Refused::Open: return "Open";
    case Refused::Close: return "Close";
    case Refused::Leave: return "Leave";
    }
    return "?";
}

// GoogleTest finds this overload through the argument's namespace and prints the name in failure
// messages instead of a raw value.
void PrintTo(Refused r, std::ostream* os) {
    *os << refused_name(r);
}

// An inner device one of whose subscribes, or its open or close, fails the
// first time, as a device fails whose reader thread cannot start.
class RefusingInner : public RecordingDevice {
public:
    // With the default, nothing is refused: no hook calls refuse() with Nothing, so such an
    // instance serves as the healthy device that a test attaches after a failing one.
    explicit RefusingInner(Refused r = Refused::Nothing) : refused(r) {}

    bool open() override {
        refuse(Refused::Open);
        return true;
    }
    void close() override { refuse(Refused::Close); }

    // Who follows each event a pairing device republishes: Read,
    // FastDisconnect, Write.
    std::vector<u32> followers() {
        return {Producer<HW::Read>::subscriber_count(),
                Producer<HW::FastDisconnect>::subscriber_count(),
                Producer<HW::Write>::subscriber_count()};
    }
    // Raises the event of that kind.
    void raise(Refused kind) {
        // Nothing, Open, Close and Leave raise no event. Raising is allowed without followers,
        // which is how a test shows that a released device's reports no longer come through.
        if (kind == Refused::Read) read({0x11, 0xFF, 0x01});
        if (kind == Refused::FastDisconnect) fast_disconnect();
        if (kind == Refused::Write) traffic({0x11, 0xFF, 0x02});
    }

protected:
    using Producer<HW::Connect>::on_subscribe;
    // The exception leaves through the subscribe call that ran the hook. Overriding some overloads
    // hides the inherited ones of the same name, so the using declarations here keep the hooks for
    // the remaining events visible.
    void on_subscribe(HW::Read*) override { refuse(Refused::Read); }
    void on_subscribe(HW::FastDisconnect*) override { refuse(Refused::FastDisconnect); }
    void on_subscribe(HW::Write*) override { refuse(Refused::Write); }
    using Producer<HW::Connect>::on_unsubscribe;
    using Producer<HW::FastDisconnect>::on_unsubscribe;
    using Producer<HW::Write>::on_unsubscribe;
    void on_unsubscribe(HW::Read*) override { refuse(Refused::Leave); }

private:
    void refuse(Refused what) {
        // The order of the two conditions matters: an operation of another kind returns before it
        // touches the flag. With Write refused, the Read and FastDisconnect subscribes pass and
        // leave the failure unspent, the first Write subscribe throws, and the second one passes.
        // The atomic exchange lets a single thread throw even if two arrive together.
        if (what != refused || done.exchange(true)) return;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "inner device refused");
    }

    const Refused refused;
    std::atomic<bool> done{false};
};

// Subscribes to one kind alone, so that the pairing device has a reason to follow just that event.
// The qualified calls pick one of the several Subscriber bases of DeviceEvents. Callers count what
// was heard right after raising, with no drain between, which relies on the immediate executor.
void listen_to(DeviceEvents& events, const std::shared_ptr<IHardwareDevice>& device, Refused kind) {
    if (kind == Refused::Read) events.listen_reads(device);
    if (kind == Refused::FastDisconnect)
        events.Subscriber<HW::FastDisconnect>::subscribe(device, immediate_executor());
    if (kind == Refused::Write)
        events.Subscriber<HW::Write>::subscribe(device, immediate_executor());
}

// How many events of that kind `events` heard.
std::size_t heard_of(DeviceEvents& events, Refused kind) {
    // Callbacks may be writing these records on another thread, hence the lock. Read and Write
    // keep a list whose size is taken, while FastDisconnect keeps a plain counter.
    std::lock_guard lock(events.mutex);
    if (kind == Refused::Read) return events.reads.size();
    if (kind == Refused::FastDisconnect) return static_cast<std::size_t>(events.fast_disconnects);
    return events.traffic.size();
}

// Counts the outer side, the listeners of the pairing device itself; followers_of() and
// followers() count the inner side. A failed listen has to bring both back to 0.
u32 listeners_of(PairingDevice& device, Refused kind) {
    if (kind == Refused::Read) return device.Producer<HW::Read>::subscriber_count();
    if (kind == Refused::FastDisconnect)
        return device.Producer<HW::FastDisconnect>::subscriber_count();
    return device.Producer<HW::Write>::subscriber_count();
}

// Gives the same order as RefusingInner::followers(), for inner devices without that method, so
// that both compare against the same triples: {1, 1, 1} when followed whole, {0, 0, 0} when let
// go.
std::vector<u32> followers_of(IHardwareDevice& inner) {
    return {inner.Producer<HW::Read>::subscriber_count(),
            inner.Producer<HW::FastDisconnect>::subscriber_count(),
            inner.Producer<HW::Write>::subscriber_count()};
}

constexpr const char* kLinkPath = "bt:classic#1";

// A paired, connected device of the pairing bus, whose primary is the inner
// bus's simulated device.
struct PairingFailureTest : PairingFixture {
    // An ASSERT in a helper returns from the helper alone, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE; otherwise a test would go on with a null device.
    void start() {
        make_bus();
        bt = paired(kLinkPath);
        SimHardwareDevice::Options link;
        link.path = kLinkPath;
        link.hardware_type = HardwareType::Bluetooth;
        primary = inner->add_device(link);
        device = listed(kLinkPath);
        ASSERT_TRUE(device);
    }
    // A device without a Bluetooth device, connected from the start.
    std::shared_ptr<PairingDevice> unlinked(std::shared_ptr<IHardwareDevice> first) {
        // Needs make_bus() first, as the device is created on that bus. A null first gives a
        // device without a primary, which later attach calls fill. With no link to wait for,
        // attaching and detaching alone decide the connect and disconnect events.
        return PairingDevice::create(bus, std::move(first), "sim:usb#9", 0xB012, "Pad", nullptr,
                                     PairingDevice::kUnknownRadio, HardwareType::USB);
    }
    // Whether a report of the simulated primary reaches `who` through the
    // device.
    bool heard(DeviceEvents& who, const Bytes& report) {
        // False also covers an open that fails or a primary that does not settle, so a true result
        // vouches for the whole path. Settling has to come between the injection and the look at
        // the reports, and the search accepts the report anywhere among others.
        if (!device->open()) return false;
        primary->inject(report);
        if (!primary->settle()) return false;
        const auto got = who.read_reports();
        return std::find(got.begin(), got.end(), report) != got.end();
    }

    // Null until start() has run. Tests that build their own device with unlinked() leave these
    // three empty and therefore cannot use heard().
    std::shared_ptr<SimBluetoothDevice> bt;
    std::shared_ptr<SimHardwareDevice> primary;
    std::shared_ptr<PairingDevice> device;
    std::shared_ptr<DeviceEvents> seen = std::make_shared<DeviceEvents>();
};

TEST_F(PairingFailureTest, AListenerWhoseReadSubscribeFailedLeavesTheNextOneServed) {
    ASSERT_NO_FATAL_FAILURE(start());
    primary->fail_read_subscribes(1);
    {
        // The scope destroys the refused listener before the counts are taken, so what is checked
        // is the state the next listener will find.
        auto unlucky = std::make_shared<DeviceEvents>();
        EXPECT_THROW(unlucky->listen_reads(device), std::system_error);
    }
    EXPECT_EQ(device->Producer<HW::Read>::subscriber_count(), 0u);
    EXPECT_EQ(primary->Producer<HW::Read>::subscriber_count(), 0u);
    // The link goes down and up meanwhile.
    seen->listen_links(device);
    ASSERT_TRUE(manager->drain());
    bt->disconnect();
    ASSERT_TRUE(manager->drain());
    bt->connect(kRadio);
    ASSERT_TRUE(manager->drain());
    // The first connect is for the link that was already up, the other three for the drop and the
    // return. The failed Read subscribe must not cost a listener any of them.
    EXPECT_EQ(seen->take_links(), (Strings{"connect", "fast disconnect", "disconnect", "connect"}));

    seen->listen_reads(device);
    EXPECT_TRUE(heard(*seen, {0x11, 0xFF, 0x01}));
}

TEST_F(PairingFailureTest, AListenerArrivingWhileTheFirstOnesFollowFailsIsServed) {
    ASSERT_NO_FATAL_FAILURE(start());
    primary->fail_read_subscribes(1);
    primary->hold_read_subscribe(true);
    auto first = std::make_shared<DeviceEvents>();
    std::thread unlucky([&] { EXPECT_THROW(first->listen_reads(device), std::system_error); });
    // The result is kept and asserted only after the joins. An ASSERT here would return while the
    // thread is still joinable, and destroying a joinable std::thread ends the process.
    const bool held = primary->wait_read_subscribe_held();
    std::thread next;
    bool in = false;
    if (held) {
        next = std::thread([&] { seen->listen_reads(device); });
        // The second listener is taken in while the first one's follow is
        // held; its own follow is left to it.
        in = eventually([&] { return device->Producer<HW::Read>::subscriber_count() == 2; });
    }
    // Released even if the hold was never reached, so that the joins can finish. The second thread
    // is started only when it was, hence the joinable check.
    primary->hold_read_subscribe(false);
    unlucky.join();
    if (next.joinable()) next.join();
    ASSERT_TRUE(held);
    EXPECT_TRUE(in);

    // Two listeners were in; the first was taken out with its failure. The remaining one must have
    // the primary followed on its behalf, and once, not once per attempt.
    EXPECT_EQ(device->Producer<HW::Read>::subscriber_count(), 1u);
    EXPECT_EQ(primary->Producer<HW::Read>::subscriber_count(), 1u);
    seen->listen_links(device);
    ASSERT_TRUE(manager->drain());
    EXPECT_TRUE(heard(*seen, {0x11, 0xFF, 0x01}));
    EXPECT_TRUE(first->read_reports().empty());
}

TEST_F(PairingFailureTest, AListenerThatLeavesWhileItsFollowFailsLeavesNoReaderWanted) {
    ASSERT_NO_FATAL_FAILURE(start());
    primary->fail_read_subscribes(1);
    primary->hold_read_subscribe(true);
    auto leaving = std::make_shared<DeviceEvents>();
    std::thread listener([&] { EXPECT_THROW(leaving->listen_reads(device), std::system_error); });
    const bool held = primary->wait_read_subscribe_held();
    // Leaves from this thread while the other is still inside its subscribe, so the failure that
    // follows has to be undone for a listener that is already out.
    if (held) leaving->Subscriber<HW::Read>::unsubscribe(device);
    primary->hold_read_subscribe(false);
    listener.join();
    ASSERT_TRUE(held);
    EXPECT_EQ(device->Producer<HW::Read>::subscriber_count(), 0u);

    // Nobody reads: a primary that cannot be read yet is attached all the
    // same, and not followed.
    device->detach();
    // Works as a probe: a single Read subscribe on it would throw out of the attach. An attach
    // that does not throw therefore shows that no leftover wish to read made the device try.
    auto unreadable = std::make_shared<RefusingInner>(Refused::Read);
    EXPECT_NO_THROW(device->attach(unreadable));
    EXPECT_EQ(unreadable->followers(), (std::vector<u32>{0, 0, 0}));
}

TEST_F(PairingFailureTest, ASecondaryTakenWhileTheFirstListenerFollowsIsNotFollowed) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto secondary = std::make_shared<RecordingDevice>();
    device->set_secondary(secondary);
    primary->hold_read_subscribe(true);
    std::thread listener([&] { seen->listen_reads(device); });
    const bool held = primary->wait_read_subscribe_held();
    if (held) {
        // The listener's thread is still busy with the primary here, so the secondary goes away
        // before that thread is done following. Once released it must not follow a device that was
        // handed out in the meantime.
        EXPECT_EQ(device->take_secondary(nullptr), secondary);
    }
    primary->hold_read_subscribe(false);
    listener.join();
    ASSERT_TRUE(held);

    EXPECT_EQ(secondary->Producer<HW::Read>::subscriber_count(), 0u);
    // Raised straight on the secondary that was taken, to prove by delivery what the count above
    // says. The primary is then checked to be still served.
    secondary->read({0x11, 0xFF, 0x03});
    EXPECT_TRUE(seen->read_reports().empty());
    seen->listen_links(device);
    ASSERT_TRUE(manager->drain());
    EXPECT_TRUE(heard(*seen, {0x11, 0xFF, 0x01}));
}

// A listener of any kind whose follow failed leaves nothing that a primary
// attached later would be followed for; the next listener is served.
class PairingListenerRefused : public PairingFailureTest,
                               public ::testing::WithParamInterface<Refused> {};

// The refusing device is the primary from the start, so the first listener's subscribe is what
// makes the pairing device follow it, and the refusal comes back out of that subscribe.
TEST_P(PairingListenerRefused, LeavesNoMarkAndTheNextListenerIsServed) {
    const Refused kind = GetParam();
    make_bus();
    auto linkless = unlinked(std::make_shared<RefusingInner>(kind));
    {
        auto unlucky = std::make_shared<DeviceEvents>();
        EXPECT_THROW(listen_to(*unlucky, linkless, kind), std::system_error);
    }
    EXPECT_EQ(listeners_of(*linkless, kind), 0u);

    linkless->detach();
    // A healthy device lets a leftover mark show: if the failed Read listener were still counted
    // as wanting reports, the followers would be {1, 0, 0} here.
    auto fresh = std::make_shared<RefusingInner>();
    linkless->attach(fresh);
    EXPECT_EQ(fresh->followers(), (std::vector<u32>{0, 0, 0}));

    listen_to(*seen, linkless, kind);
    fresh->raise(kind);
    EXPECT_EQ(heard_of(*seen, kind), 1u);
}

INSTANTIATE_TEST_SUITE_P(PairingDevice, PairingListenerRefused,
                         ::testing::Values(Refused::Read, Refused::FastDisconnect, Refused::Write),
                         [](const ::testing::TestParamInfo<Refused>& info) {
                             return std::string(refused_name(info.param));
                         });

TEST_F(PairingFailureTest, AnAttachThatCannotReadItsPrimaryLeavesItOutAndTheNextOneFollowsIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    seen->listen(device);
    ASSERT_TRUE(manager->drain());
    ASSERT_EQ(seen->take_links(), Strings{"connect"});
    // Its hardware leaves, and comes back with a reader that cannot start.
    device->detach();
    ASSERT_EQ(seen->take_links(), Strings{"disconnect"});
    primary->fail_read_subscribes(1);
    // The refusal comes before any Connect is sent, so the listeners hear neither a connect nor a
    // disconnect. The device stays without a primary, and a write meanwhile answers NotConnected.
    EXPECT_THROW(device->attach(primary), std::system_error);
    EXPECT_EQ(device->primary(), nullptr);
    EXPECT_FALSE(device->is_connected());
    EXPECT_EQ(followers_of(*primary), (std::vector<u32>{0, 0, 0}));
    EXPECT_EQ(failure_of(device->write(Bytes(20, 0x11), false)), ErrorCode::NotConnected);
    ASSERT_TRUE(manager->drain());
    EXPECT_TRUE(seen->take_links().empty());

    // Announced again: attached, followed and told this time.
    device->attach(primary);
    EXPECT_EQ(device->primary(), primary);
    EXPECT_EQ(seen->take_links(), Strings{"connect"});
    EXPECT_EQ(followers_of(*primary), (std::vector<u32>{1, 1, 1}));
    EXPECT_TRUE(heard(*seen, {0x11, 0xFF, 0x01}));
    EXPECT_EQ(failure_of(device->write(Bytes(20, 0x11), false)), ErrorCode::Success);
    // Its answer reaches the listener before the listener goes.
    EXPECT_TRUE(primary->settle());
}

// Whichever follow of the primary fails, the attach is undone whole, and the
// listeners were told nothing or that it ended.
class PairingAttachRefused : public PairingFailureTest,
                             public ::testing::WithParamInterface<Refused> {};

// The expected links show the order inside an attach: Read and FastDisconnect are followed first,
// then Connect goes out, then Write is followed. A refused Read or FastDisconnect is thus unheard,
// while a refused Write has to be taken back with a disconnect.
TEST_P(PairingAttachRefused, LeavesNothingAttachedAndTheNextAttachFollowsEverything) {
    const Refused kind = GetParam();
    make_bus();
    auto linkless = unlinked(nullptr);
    seen->listen(linkless);
    auto inner_device = std::make_shared<RefusingInner>(kind);
    EXPECT_THROW(linkless->attach(inner_device), std::system_error);
    // Its Connect went out before its writes were followed.
    EXPECT_EQ(seen->take_links(),
              kind == Refused::Write ? (Strings{"connect", "disconnect"}) : Strings{});
    EXPECT_EQ(linkless->primary(), nullptr);
    EXPECT_EQ(inner_device->followers(), (std::vector<u32>{0, 0, 0}));

    linkless->attach(inner_device);
    EXPECT_EQ(seen->take_links(), Strings{"connect"});
    EXPECT_EQ(inner_device->followers(), (std::vector<u32>{1, 1, 1}));
    // Exactly one of each: a subscription left over from the failed attach would deliver the event
    // twice.
    for (Refused k : {Refused::Read, Refused::FastDisconnect, Refused::Write}) {
        inner_device->raise(k);
        EXPECT_EQ(heard_of(*seen, k), 1u) << refused_name(k);
    }
}

INSTANTIATE_TEST_SUITE_P(PairingDevice, PairingAttachRefused,
                         ::testing::Values(Refused::Read, Refused::FastDisconnect, Refused::Write),
                         [](const ::testing::TestParamInfo<Refused>& info) {
                             return std::string(refused_name(info.param));
                         });

TEST_F(PairingFailureTest, AnAttachHandedToAnotherThreadThatCannotBeFollowedIsUndoneThere) {
    ASSERT_NO_FATAL_FAILURE(start());
    seen->listen(device);
    ASSERT_TRUE(manager->drain());
    device->detach();
    ASSERT_EQ(seen->take_links(), (Strings{"connect", "disconnect"}));

    // One thread attaches the simulated primary and is held following it;
    // meanwhile it is detached and a primary that cannot be read attached.
    auto refusing = std::make_shared<RefusingInner>(Refused::Read);
    primary->hold_read_subscribe(true);
    // Neither attach throws. This thread's own primary was detached while it was held, and the
    // refusal it meets afterwards belongs to the device the other thread asked for.
    std::thread attacher([&] { EXPECT_NO_THROW(device->attach(primary)); });
    const bool held = primary->wait_read_subscribe_held();
    if (held) {
        device->detach();
        // Handed to the thread at work, which cannot follow it.
        EXPECT_NO_THROW(device->attach(refusing));
    }
    primary->hold_read_subscribe(false);
    attacher.join();
    ASSERT_TRUE(held);

    // The pair belongs to the simulated primary. The refusing one fails at its Read, before a
    // Connect would go out, so it adds nothing.
    EXPECT_EQ(seen->take_links(), (Strings{"connect", "disconnect"}));
    EXPECT_EQ(device->primary(), nullptr);
    EXPECT_EQ(followers_of(*primary), (std::vector<u32>{0, 0, 0}));
    EXPECT_EQ(refusing->followers(), (std::vector<u32>{0, 0, 0}));
    // Its one refusal is spent, so this attach succeeding also shows that no half-done state of
    // the earlier one is in the way.
    device->attach(refusing);
    EXPECT_EQ(seen->take_links(), Strings{"connect"});
    EXPECT_EQ(refusing->followers(), (std::vector<u32>{1, 1, 1}));
}

// A listener that changes the primary from inside the onConnect of an attach,
// on the attaching thread, whether or not that attach then fails.
class Reattaching : public DeviceEvents {
public:
    std::function<void()> inside;
    void onConnect(std::shared_ptr<IHardwareDevice> device) override {
        DeviceEvents::onConnect(device);
        // The step is taken out before it runs, because an attach inside it brings another
        // onConnect, which would otherwise run it again. The base class records the connect first,
        // so the recorded order is that of the events.
        if (auto step = std::exchange(inside, nullptr)) step();
    }
};

TEST_F(PairingFailureTest, AListenerThatDetachesInsideTheConnectOfAnAttachEndsAsItLeftIt) {
    struct Row {
        Refused refused;
        bool attach_again;
        Strings links;
    };
    // In the second row both the inner detach and the failed attach end the same primary, yet one
    // disconnect is told. In the third the outer attach still throws, but the attach made inside
    // it stands: the device is the primary and is followed as {1, 1, 1}.
    const std::vector<Row> rows = {
        {Refused::Nothing, false, {"connect", "disconnect"}},
        {Refused::Write, false, {"connect", "disconnect"}},
        {Refused::Write, true, {"connect", "disconnect", "connect"}},
    };
    make_bus();
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(refused_name(row.refused)) + (row.attach_again ? " again" : ""));
        auto linkless = unlinked(nullptr);
        auto listener = std::make_shared<Reattaching>();
        listener->listen(linkless);
        auto inner_device = std::make_shared<RefusingInner>(row.refused);
        listener->inside = [&] {
            linkless->detach();
            if (row.attach_again) linkless->attach(inner_device);
        };
        if (row.refused == Refused::Nothing)
            EXPECT_NO_THROW(linkless->attach(inner_device));
        else
            EXPECT_THROW(linkless->attach(inner_device), std::system_error);
        EXPECT_EQ(listener->take_links(), row.links);
        const u32 n = row.attach_again ? 1 : 0;
        EXPECT_EQ(linkless->primary(), row.attach_again ? inner_device : nullptr);
        EXPECT_EQ(inner_device->followers(), (std::vector<u32>{n, n, n}));
    }
}

TEST_F(PairingFailureTest, ADetachWhosePrimaryFailsToLetGoStillEndsItsPrimary) {
    make_bus();
    auto leaving = std::make_shared<RefusingInner>(Refused::Leave);
    auto linkless = unlinked(leaving);
    seen->listen(linkless);
    EXPECT_EQ(leaving->followers(), (std::vector<u32>{1, 1, 1}));
    // The error of the Read hook stays inside the detach and must not stop it halfway: the other
    // two events are let go and the disconnect is told as well.
    EXPECT_NO_THROW(linkless->detach());
    EXPECT_EQ(seen->take_links(), Strings{"disconnect"});
    EXPECT_EQ(leaving->followers(), (std::vector<u32>{0, 0, 0}));
    leaving->raise(Refused::Read);
    EXPECT_TRUE(seen->read_reports().empty());

    auto fresh = std::make_shared<RefusingInner>();
    linkless->attach(fresh);
    EXPECT_EQ(seen->take_links(), Strings{"connect"});
    EXPECT_EQ(fresh->followers(), (std::vector<u32>{1, 1, 1}));
}

// The link goes up or down while the primary cannot be opened or closed:
// the listeners are told all the same, and later changes are told too.
class PairingLinkRefused : public PairingFailureTest,
                           public ::testing::WithParamInterface<Refused> {};

TEST_P(PairingLinkRefused, TheListenersAreToldEachChangeOfTheLink) {
    make_bus();
    SimBluetoothDevice::Options down;
    down.radio = kRadio;
    // The link starts down, so the device has a primary but is not connected, and no link event is
    // due until onBtConnect.
    down.connected = false;
    auto link = SimBluetoothDevice::create(down);
    auto inner_device = std::make_shared<RefusingInner>(GetParam());
    auto linked = PairingDevice::create(bus, inner_device, kLinkPath, 0xB012, "Pad", link, kRadio,
                                        HardwareType::Bluetooth);
    // A reader, so that the link's coming up opens the primary.
    seen->listen(linked);
    ASSERT_TRUE(manager->drain());
    ASSERT_TRUE(seen->take_links().empty());

    // With Open refused, the failure falls in this call; with Close, in the disconnect below. The
    // last connect runs with the refusal spent in either case and shows that the link state was
    // kept up to date.
    EXPECT_NO_THROW(linked->onBtConnect(kRadio));
    EXPECT_EQ(seen->take_links(), Strings{"connect"});
    EXPECT_NO_THROW(linked->onBtDisconnect());
    EXPECT_EQ(seen->take_links(), (Strings{"fast disconnect", "disconnect"}));
    linked->onBtConnect(kRadio);
    EXPECT_EQ(seen->take_links(), Strings{"connect"});
}

INSTANTIATE_TEST_SUITE_P(PairingDevice, PairingLinkRefused,
                         ::testing::Values(Refused::Open, Refused::Close),
                         [](const ::testing::TestParamInfo<Refused>& info) {
                             return std::string(refused_name(info.param));
                         });

} // namespace
} // namespace tarnic::test
