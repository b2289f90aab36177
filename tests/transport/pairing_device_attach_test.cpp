#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/job_probe.h"
#include "transport/pairing_fixture.h"

namespace tarnic::test {
namespace {

using Strings = std::vector<std::string>;
using HW = IIHardwareDevice;

// A primary that is gone when asked and that can hold the first thread that
// follows its reads or writes (or leaves its reads) until released; one that
// refuses writes fails its first Write subscribe, once released.
class HeldPrimary : public RecordingDevice {
public:
    enum class Hold { None, Follow, FollowWrites, Leave };
    explicit HeldPrimary(Hold h = Hold::None, bool refuses_writes = false)
        : hold(h), refuses_writes(refuses_writes) {}

    bool is_present() override { return false; }

    bool reached() { return reached_gate.wait_for(std::chrono::seconds(30)); }
    void release() { released.open(); }
    // Who follows each of the events the pairing device republishes.
    std::vector<u32> followers() {
        return {Producer<HW::Read>::subscriber_count(),
                Producer<HW::FastDisconnect>::subscriber_count(),
                Producer<HW::Write>::subscriber_count()};
    }

protected:
    using Producer<HW::Connect>::on_subscribe;
    using Producer<HW::FastDisconnect>::on_subscribe;
    using Producer<HW::Connect>::on_unsubscribe;
    using Producer<HW::FastDisconnect>::on_unsubscribe;
    using Producer<HW::Write>::on_unsubscribe;
    void on_subscribe(HW::Read*) override {
        if (hold == Hold::Follow) held();
    }
    void on_subscribe(HW::Write*) override {
        if (hold == Hold::FollowWrites) held();
        if (refuses_writes && !refused.exchange(true))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "write path could not start");
    }
    void on_unsubscribe(HW::Read*) override {
        if (hold == Hold::Leave) held();
    }

private:
    void held() {
        if (taken.exchange(true)) return;
        reached_gate.open();
        released.wait_for(std::chrono::minutes(1));
    }

    const Hold hold;
    const bool refuses_writes;
    std::atomic<bool> taken{false};
    std::atomic<bool> refused{false};
    gate reached_gate;
    gate released;
};

// One thread is held inside an attach or a detach while another thread
// changes the primary or the link.
struct Overlap {
    const char* name;
    // Attached before the held operation starts.
    bool old_attached;
    HeldPrimary::Hold hold;
    // The held primary's first Write subscribe fails.
    bool refuses_writes;
    // The held operation, on its own thread, given the held primary.
    std::function<void(PairingDevice&, const std::shared_ptr<HeldPrimary>&)> held_op;
    // What the test's thread does meanwhile, given a fresh primary.
    std::function<void(PairingDevice&, const std::shared_ptr<HeldPrimary>&)> meanwhile;
    Strings links;
    // Which one is the primary at the end: "held", "fresh" or "none".
    std::string primary;
};

void PrintTo(const Overlap& o, std::ostream* os) {
    *os << o.name;
}

class PairingOverlapTest : public PairingFixture, public ::testing::WithParamInterface<Overlap> {};

TEST_P(PairingOverlapTest, TheListenersAndTheFollowedPrimaryEndAsTheLastStepLeftThem) {
    const Overlap& c = GetParam();
    make_bus();
    auto bt = paired("bt:classic#1");
    SimHardwareDevice::Options link;
    link.path = "bt:classic#1";
    link.hardware_type = HardwareType::Bluetooth;
    inner->add_device(link);
    auto device = listed("bt:classic#1");
    ASSERT_TRUE(device);
    auto seen = std::make_shared<DeviceEvents>();
    seen->listen(device);
    ASSERT_TRUE(manager->drain());
    ASSERT_EQ(seen->take_links(), Strings{"connect"});
    // Connected, without a primary.
    device->detach();
    ASSERT_EQ(seen->take_links(), Strings{"disconnect"});

    auto held = std::make_shared<HeldPrimary>(c.hold, c.refuses_writes);
    auto fresh = std::make_shared<HeldPrimary>();
    if (c.old_attached) {
        device->attach(held);
        ASSERT_EQ(seen->take_links(), Strings{"connect"});
    }
    std::thread worker([&] { c.held_op(*device, held); });
    const bool reached = held->reached();
    if (reached) c.meanwhile(*device, fresh);
    held->release();
    worker.join();
    ASSERT_TRUE(reached);
    ASSERT_TRUE(manager->drain());

    EXPECT_EQ(seen->take_links(), c.links);
    const std::shared_ptr<IHardwareDevice> expected = c.primary == "held"    ? held
                                                      : c.primary == "fresh" ? fresh
                                                                             : nullptr;
    EXPECT_EQ(device->primary(), expected);
    // Only the primary is followed, and for every event.
    for (auto& [primary, name] : {std::pair{held, "held"}, std::pair{fresh, "fresh"}}) {
        const u32 n = c.primary == name ? 1 : 0;
        EXPECT_EQ(primary->followers(), (std::vector<u32>{n, n, n})) << name;
    }
    // What a released primary still reports comes out no more.
    for (auto& primary : {held, fresh}) {
        if (primary == expected) continue;
        primary->fast_disconnect();
        primary->read({0x11, 0xFF, 0x01});
        primary->traffic({0x11, 0xFF, 0x02});
    }
    EXPECT_TRUE(seen->take_links().empty());
    EXPECT_TRUE(seen->read_reports().empty());
}

void attach_held(PairingDevice& d, const std::shared_ptr<HeldPrimary>& p) {
    d.attach(p);
}

void attach_refused(PairingDevice& d, const std::shared_ptr<HeldPrimary>& p) {
    EXPECT_THROW(d.attach(p), std::system_error);
}

INSTANTIATE_TEST_SUITE_P(
    PairingDevice, PairingOverlapTest,
    ::testing::Values(
        Overlap{"APresenceCheckDetachesThePrimaryBeingAttached",
                false,
                HeldPrimary::Hold::Follow,
                false,
                attach_held,
                [](PairingDevice& d, const std::shared_ptr<HeldPrimary>&) {
                    EXPECT_FALSE(d.is_present());
                },
                {"connect", "disconnect"},
                "none"},
        Overlap{
            "AnotherPrimaryIsAttachedWhileTheOldOneIsLeft",
            true,
            HeldPrimary::Hold::Leave,
            false,
            [](PairingDevice& d, const std::shared_ptr<HeldPrimary>&) { d.detach(); },
            [](PairingDevice& d, const std::shared_ptr<HeldPrimary>& fresh) { d.attach(fresh); },
            {"disconnect", "connect"},
            "fresh"},
        Overlap{"TheLinkGoesDownWhileThePrimaryIsBeingAttached",
                false,
                HeldPrimary::Hold::Follow,
                false,
                attach_held,
                [](PairingDevice& d, const std::shared_ptr<HeldPrimary>&) { d.onBtDisconnect(); },
                {"connect", "fast disconnect", "disconnect"},
                "held"},
        // Its writes cannot be followed: undone after its connect went out.
        Overlap{"AnotherPrimaryIsAttachedWhileAFailedAttachIsUndone",
                false,
                HeldPrimary::Hold::Leave,
                true,
                attach_refused,
                [](PairingDevice& d, const std::shared_ptr<HeldPrimary>& fresh) {
                    EXPECT_EQ(d.primary(), nullptr);
                    d.attach(fresh);
                },
                {"connect", "disconnect", "connect"},
                "fresh"},
        Overlap{"TheLinkGoesDownWhileAFailingAttachIsUnderWay",
                false,
                HeldPrimary::Hold::FollowWrites,
                true,
                attach_refused,
                [](PairingDevice& d, const std::shared_ptr<HeldPrimary>&) { d.onBtDisconnect(); },
                {"connect", "disconnect"},
                "none"}),
    [](const ::testing::TestParamInfo<Overlap>& info) { return info.param.name; });

} // namespace
} // namespace tarnic::test
