// Events that arrive after what they were sent for has ended: hardware events
// queued behind a detach, and a configuration check that finishes after the
// disconnect of the connection it was run for.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/device_fixture.h"
#include "features/feature.h"

namespace tarnic::test {
namespace {

constexpr u8 kCookieFeature = 3; // where the simulator keeps feature 0x0020

class LateEventTest : public DeviceFixture {
protected:
    // Every step of a chain is one job: each drain lets every chain that is
    // still going take at least one more step.
    void finish_chains() {
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(manager->drain());
    }

    // Keeps the manager's worker busy until the gate opens.
    std::shared_ptr<gate> hold_worker() {
        auto g = std::make_shared<gate>();
        async(
            manager->get_executor(), [g] { g->wait_for(); }, "test holds the worker")
            .ignore();
        return g;
    }

    void post(std::function<void()> work) {
        async(manager->get_executor(), std::move(work), "test job").ignore();
    }

    // As if a feature had written a setting.
    void configure() {
        device->record_configured(
            std::make_shared<Feature>(0x1234, 9, device, static_cast<u32>(ProtocolKind::Kxp20)));
    }
};

TEST_F(LateEventTest, DetachedDeviceIgnoresEventsQueuedBehindItsDetach) {
    struct Case {
        const char* name;
        // Brings the device into the state the late event would change.
        std::function<void()> prepare;
        // Raises the late event; what it posts runs after the detach.
        std::function<void()> late;
    };
    const Case cases[] = {
        {"connect after a disconnect",
         [this] {
             sim->set_connected(false);
             events_after(1);
         },
         [this] { sim->set_connected(true); }},
        {"disconnect", [] {}, [this] { sim->set_connected(false); }},
        {"access denied", [] {}, [this] { sim->raise_access_denied(); }},
        {"access restored", [] {}, [this] { sim->raise_access_restored(); }},
        {"end of the unresponsive state", [this] { device->set_unresponsive(); },
         [this] { post([this] { device->onTimerEvent(Device::kUnresponsiveTimer); }); }},
        {"new Connect subscriber", [] {},
         [this] {
             auto other = std::make_shared<ConnectEvents>();
             other->subscribe(std::shared_ptr<Producer<IIDevice::Connect>>(device),
                              immediate_executor());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        listen();
        ASSERT_TRUE(device->connect());
        c.prepare();
        ASSERT_TRUE(sim->settle());
        ASSERT_TRUE(manager->drain());
        const Events before = events->list();

        auto worker = hold_worker();
        post([this] { device->detach(); });
        c.late();
        ASSERT_TRUE(sim->settle());
        worker->open();
        finish_chains();

        EXPECT_TRUE(device->is_detached());
        EXPECT_EQ(events->list(), before);
        EXPECT_FALSE(device->is_initialised());
        EXPECT_EQ(hardware_subscribers<IIHardwareDevice::Connect>(), 0u);
        EXPECT_EQ(hardware_subscribers<IIHardwareDevice::FastDisconnect>(), 0u);
        EXPECT_EQ(hardware_subscribers<IIHardwareDevice::Read>(), 0u);
        TearDown();
    }
}

TEST_F(LateEventTest, CheckOfAConnectionReportedLostPublishesNothing) {
    struct Case {
        const char* name;
        // Starts the configuration check whose cookie read is held.
        std::function<void()> start;
        Events started;
        // Everything published, the check of the connection that came back
        // included.
        Events all;
    };
    const Case cases[] = {
        {"check after a connect",
         [this] {
             sim->set_connected(false);
             sim->set_connected(true);
         },
         {"disconnect", "connect"},
         {"disconnect", "connect", "disconnect", "connect", "connect(false)"}},
        {"check after a wireless reconnection",
         [this] { post([this] { device->onWirelessStatusEvent(false, true, false); }); },
         {},
         {"disconnect", "connect", "connect(false)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        device->set_response_timeout(20000);
        listen();
        ASSERT_TRUE(device->connect());
        configure();
        sim->add_rule(SimRule::hold().on(kCookieFeature, 0));
        c.start();
        ASSERT_TRUE(eventually([&] { return sim->held_count() == 1; }));
        EXPECT_EQ(events->list(), c.started);

        // The link drops while the cookie read is held, and comes back.
        sim->set_connected(false);
        sim->set_connected(true);
        ASSERT_TRUE(eventually([&] { return events->size() >= c.started.size() + 2; }));
        sim->release_held();
        EXPECT_EQ(events_after(c.all.size()), c.all);
        finish_chains();
        EXPECT_EQ(events->list(), c.all);
        TearDown();
    }
}

} // namespace
} // namespace tarnic::test
