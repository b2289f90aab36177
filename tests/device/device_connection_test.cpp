/*
 * Drives a simulated hardware device through connects, disconnects, activity changes, detaching
 * and timer calls, and compares what the device publishes with literal event lists. A test builds
 * its device with make(), mostly attaches the event recorder with listen(), calls connect() where
 * a settled state is needed, and then acts on the simulator or the manager. Results arrive through
 * jobs, so a test waits for events or drains the manager before it looks. The event list grows
 * over the whole test, so a later check repeats the earlier events.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "device/device_fixture.h"
#include "device/tarnic_exceptions.h"

namespace tarnic::test {
namespace {

using namespace std::chrono_literals;

class ConnectionTest : public DeviceFixture {
protected:
    // Waits until the simulator's read thread has delivered what it was told
    // before, and the jobs that posted have run.
    void settle() {
        // The order matters: delivering what the simulator still holds posts new jobs, so draining
        // first could miss them. A failed ASSERT leaves this helper, not the calling test.
        ASSERT_TRUE(sim->settle());
        ASSERT_TRUE(manager->drain());
    }
};

// Construction is lazy. With neither a subscriber nor a call to connect(), initialisation has not
// run, so the device listens to none of the three hardware events and has written nothing.
TEST_F(ConnectionTest, UntouchedDeviceNeverSubscribesToItsHardware) {
    make();
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(hardware_subscribers<IIHardwareDevice::Connect>(), 0u);
    EXPECT_EQ(hardware_subscribers<IIHardwareDevice::FastDisconnect>(), 0u);
    EXPECT_EQ(hardware_subscribers<IIHardwareDevice::Read>(), 0u);
    EXPECT_EQ(sim->write_count(), 0u);
    EXPECT_FALSE(device->is_initialised());
}

TEST_F(ConnectionTest, EachConnectSubscriberStartsConnectingOnce) {
    make();
    listen();
    ConnectEvents second;
    // Comes on top of the subscription made by listen(). The counts of 1 below show that the
    // second subscriber does not make the device subscribe to its hardware again.
    second.subscribe(std::shared_ptr<Producer<IIDevice::Connect>>(device), immediate_executor());
    ASSERT_TRUE(manager->drain());
    EXPECT_TRUE(device->is_initialised());
    EXPECT_EQ(hardware_subscribers<IIHardwareDevice::Connect>(), 1u);
    EXPECT_EQ(hardware_subscribers<IIHardwareDevice::FastDisconnect>(), 1u);
    EXPECT_EQ(hardware_subscribers<IIHardwareDevice::Read>(), 1u);
    // Starting to connect reports nothing.
    EXPECT_EQ(events->size(), 0u);
    // Subscribing leaves the state alone; in the tests below it is connect() that settles it.
    EXPECT_EQ(device->state(), Device::kNeverReported);
}

TEST_F(ConnectionTest, HardwareNotConnectedYetThenConnecting) {
    // Both reset policies report the connect and then settings not retained:
    // the check finds a device that no feature configured.
    for (bool reset_policy : {true, false}) {
        SCOPED_TRACE(reset_policy ? "reset policy on" : "reset policy off");
        SimHardwareDevice::Options options;
        options.connected = false;
        make(options, reset_policy);
        listen();

        // The false answer is also remembered as a reported disconnect, so the later hardware
        // connect counts as a change and gets published.
        EXPECT_FALSE(device->connect());
        EXPECT_EQ(device->state(), Device::kDisconnectReported);
        // No Read subscription before the hardware connects.
        EXPECT_EQ(hardware_subscribers<IIHardwareDevice::Read>(), 0u);
        ASSERT_TRUE(manager->drain());
        EXPECT_EQ(events->size(), 0u);

        sim->set_connected(true);
        EXPECT_EQ(events_after(2), (Events{"connect", "connect(false)"}));
        EXPECT_TRUE(events->all_from(device));
        EXPECT_EQ(device->state(), Device::kConnectReported);
        EXPECT_EQ(hardware_subscribers<IIHardwareDevice::Read>(), 1u);
        if (reset_policy) {
            // The check went through the queue as an empty request, which the
            // sender completed without writing.
            EXPECT_EQ(device->empty_requests, 1);
            EXPECT_EQ(sim->write_count(), 0u);
        } else {
            EXPECT_EQ(device->empty_requests, 0);
            // With the policy off no empty request goes out, and the check is still marked as
            // pending after both events.
            EXPECT_TRUE(device->check_pending());
        }
        // Each pass needs a fresh device and simulator. The framework calls TearDown() once more
        // after the body, so it has to cope with nothing being left to release.
        TearDown();
    }
}

TEST_F(ConnectionTest, ConnectWhoseCheckCannotStartTheRequestThreadStillReportsSettings) {
    SimHardwareDevice::Options options;
    options.connected = false;
    make(options, true);
    listen();
    EXPECT_FALSE(device->connect());
    // Set after connect(), so the refusal meets the check that the hardware connect starts.
    // Subscribers wait for the settings answer, so it has to come even when that check cannot run.
    device->refuse_threads = ThreadRefusal::NoResources;
    sim->set_connected(true);
    EXPECT_EQ(events_after(2), (Events{"connect", "connect(false)"}));
    EXPECT_EQ(sim->write_count(), 0u);
}

TEST_F(ConnectionTest, ConnectOnConnectedDeviceReportsNothingAndRepeatsQuietly) {
    make();
    listen();
    EXPECT_TRUE(device->connect());
    // The caller learned the result from the return value, so the state moves straight to reported
    // without an event.
    EXPECT_EQ(device->state(), Device::kConnectReported);
    // Already connected: a second hardware connect only re-arms the idle timer.
    sim->set_connected(true);
    settle();
    EXPECT_EQ(events->size(), 0u);
}

TEST_F(ConnectionTest, DisconnectIsReportedOnce) {
    make();
    listen();
    ASSERT_TRUE(device->connect());
    sim->set_connected(false);
    // Repeats the state just set. Events keep their order, so a second report would show up as
    // another "disconnect" ahead of the "connect" that follows.
    sim->set_connected(false);
    sim->set_connected(true);
    EXPECT_EQ(events_after(3), (Events{"disconnect", "connect", "connect(false)"}));
}

TEST_F(ConnectionTest, ManagerTurningInactiveAndBack) {
    make();
    listen();
    ASSERT_TRUE(device->connect());
    // The hardware stays connected throughout. Changing the manager's flag alone gives the same
    // events as losing and regaining the link.
    ASSERT_TRUE(manager->set_active(false));
    EXPECT_EQ(events_after(1), (Events{"disconnect"}));
    ASSERT_TRUE(manager->set_active(true));
    EXPECT_EQ(events_after(3), (Events{"disconnect", "connect", "connect(false)"}));
}

TEST_F(ConnectionTest, ActiveChangeBeforeInitialisationOnlyStoresTheFlag) {
    make();
    ASSERT_TRUE(manager->set_active(false));
    ASSERT_TRUE(manager->drain());
    EXPECT_FALSE(device->is_initialised());
    EXPECT_EQ(hardware_subscribers<IIHardwareDevice::Connect>(), 0u);
    // The stored flag decides: an inactive device is not connected.
    EXPECT_FALSE(device->connect());
    listen();
    // connect() answered false above, so turning active is a change from what was reported, and
    // the hardware, connected all along, is now published.
    ASSERT_TRUE(manager->set_active(true));
    EXPECT_EQ(events_after(2), (Events{"connect", "connect(false)"}));
}

TEST_F(ConnectionTest, HardwareConnectWhileInactivePublishesNothing) {
    SimHardwareDevice::Options options;
    options.connected = false;
    make(options);
    listen();
    ASSERT_FALSE(device->connect());
    ASSERT_TRUE(manager->set_active(false));
    sim->set_connected(true);
    // No event is expected, so there is no count to wait for. Letting the simulator and the jobs
    // finish gives a wrong event its chance to appear.
    settle();
    EXPECT_EQ(events->size(), 0u);
    // A connect needs both the hardware and an active manager; with one of them lacking, the
    // earlier disconnect report still holds.
    EXPECT_EQ(device->state(), Device::kDisconnectReported);
}

TEST_F(ConnectionTest, AccessEventsArePassedOn) {
    make();
    listen();
    ASSERT_TRUE(device->connect());
    sim->raise_access_denied();
    sim->raise_access_restored();
    EXPECT_EQ(events_after(2), (Events{"access_denied", "access_restored"}));
    EXPECT_TRUE(events->all_from(device));
}

// One row of the table below. hardware_connected is also the answer expected from connect(), and
// an empty expected list means that the status event must change nothing.
struct WirelessCase {
    const char* name;
    bool reset_policy;
    bool hardware_connected;
    bool second_flag;
    Events expected;
};

TEST_F(ConnectionTest, WirelessStatusEvent) {
    const WirelessCase cases[] = {
        {"second flag clear", false, true, false, {}},
        {"not reported connected", false, false, true, {}},
        {"reset policy off", false, true, true, {"disconnect", "connect", "connect(false)"}},
        // The configuration check fails (nothing configured): the link is
        // reported as lost and found again.
        {"reset policy on", true, true, true, {"disconnect", "connect", "connect(false)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimHardwareDevice::Options options = paired();
        options.connected = c.hardware_connected;
        make(options, c.reset_policy);
        listen();
        EXPECT_EQ(device->connect(), c.hardware_connected);
        ASSERT_TRUE(manager->run_on_jobs(
            [&] { device->onWirelessStatusEvent(false, c.second_flag, false); }));
        if (!c.expected.empty()) {
            EXPECT_EQ(events_after(c.expected.size()), c.expected);
            EXPECT_EQ(device->state(), Device::kConnectReported);
        } else {
            // With nothing to wait for, the pause leaves time for work started by the status
            // event, and the drain then runs what it posted.
            std::this_thread::sleep_for(50ms);
            ASSERT_TRUE(manager->drain());
            EXPECT_EQ(events->list(), c.expected);
        }
        TearDown();
    }
}

TEST_F(ConnectionTest, UnresponsiveTimerEndsOnlyAnUnresponsiveState) {
    make();
    listen();
    ASSERT_TRUE(device->connect());
    // The device still responds here, so the timer has nothing to end and publishes nothing.
    ASSERT_TRUE(manager->run_on_jobs([&] { device->onTimerEvent(Device::kUnresponsiveTimer); }));
    EXPECT_EQ(events->size(), 0u);

    device->set_unresponsive();
    ASSERT_TRUE(device->is_unresponsive());
    ASSERT_TRUE(manager->run_on_jobs([&] { device->onTimerEvent(Device::kUnresponsiveTimer); }));
    // The first call already ended the state, so this one finds it cleared and adds no second
    // timeout event.
    ASSERT_TRUE(manager->run_on_jobs([&] { device->onTimerEvent(Device::kUnresponsiveTimer); }));
    EXPECT_EQ(events_after(1), (Events{"unresponsive_timeout"}));
    EXPECT_FALSE(device->is_unresponsive());
}

TEST_F(ConnectionTest, DisconnectEndsTheUnresponsiveState) {
    make();
    listen();
    ASSERT_TRUE(device->connect());
    device->set_unresponsive();
    sim->set_connected(false);
    EXPECT_EQ(events_after(1), (Events{"disconnect"}));
    // The disconnect clears the state by itself: the list holds no "unresponsive_timeout", and no
    // timer call was needed.
    EXPECT_FALSE(device->is_unresponsive());
}

// Shortens the idle period to 100 ms so that tests can wait for real timers. The period is a
// shared setting, so it must be put back for the tests that run afterwards.
class IdleTest : public ConnectionTest {
protected:
    static constexpr int kPeriodMs = 100;
    void SetUp() override {
        saved = detail::connection_periods().idle_ms;
        detail::connection_periods().idle_ms = kPeriodMs;
    }
    void TearDown() override {
        // The base class releases the device first; the normal period returns once that is done.
        ConnectionTest::TearDown();
        detail::connection_periods().idle_ms = saved;
    }
    int saved = 0;
};

TEST_F(IdleTest, RepeatedConnectChecksAQuietDeviceOnce) {
    make();
    listen();
    ASSERT_TRUE(device->connect());
    // Traffic is stamped at 0 ms and the timer is armed just after. It fires at about 100 ms, when
    // a full period has passed without traffic, so the check goes out.
    device->set_last_traffic(std::chrono::steady_clock::now());
    sim->set_connected(true); // arms the idle timer
    ASSERT_TRUE(eventually([&] { return device->empty_requests == 1; }));
    // Having checked, the timer is not armed again.
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * kPeriodMs));
    EXPECT_EQ(device->empty_requests, 1);
    EXPECT_EQ(events->size(), 0u);
}

TEST_F(IdleTest, RecentTrafficRearmsTheTimer) {
    make();
    ASSERT_TRUE(device->connect());
    // Half a period since the last report: the check waits another period.
    ASSERT_TRUE(manager->run_on_jobs([&] {
        // 50 ms since the last traffic is less than the 100 ms period, so this timer call arms the
        // timer again instead of checking. The count is therefore still 0 right after it and
        // reaches 1 when the new timer fires.
        device->set_last_traffic(std::chrono::steady_clock::now() -
                                 std::chrono::milliseconds(kPeriodMs / 2));
        device->onTimerEvent(Device::kIdleTimer);
    }));
    EXPECT_EQ(device->empty_requests, 0);
    ASSERT_TRUE(eventually([&] { return device->empty_requests == 1; }));
}

TEST_F(IdleTest, NoCheckUnlessReportedConnected) {
    SimHardwareDevice::Options options;
    options.connected = false;
    make(options);
    ASSERT_FALSE(device->connect());
    ASSERT_TRUE(manager->run_on_jobs([&] { device->onTimerEvent(Device::kIdleTimer); }));
    // Two periods are long enough to expose a timer that was armed again instead of being dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kPeriodMs));
    EXPECT_EQ(device->empty_requests, 0);
}

TEST_F(ConnectionTest, FastDisconnectRefusesRequestsUntilTheHardwareConnects) {
    make(paired());
    listen();
    ASSERT_TRUE(device->connect());
    device->set_protocol(ProtocolKind::Kxp20);
    // Byte 2 addresses the root feature at index 0, and the upper half of byte 3 selects function
    // 1. The last byte, 0x5A, is expected back at the same position in the reply.
    const std::vector<Byte> ping{0x10, 0xFF, 0x00, 0x10, 0x00, 0x00, 0x5A};

    sim->disconnect();
    // The link goes down after the fast disconnect reached the device.
    EXPECT_EQ(events_after(1), (Events{"disconnect"}));
    std::vector<Byte> reply;
    // A refusal shows as false, with the reason in the last error. The same request succeeds after
    // restore(), so the refusal came from the link and not from the bytes.
    EXPECT_FALSE(device->send_request(ping, reply, 0, {}));
    EXPECT_EQ(get_last_error().code, ErrorCode::NotConnected);

    sim->restore();
    EXPECT_EQ(events_after(3), (Events{"disconnect", "connect", "connect(false)"}));
    ASSERT_TRUE(device->send_request(ping, reply, 0, {}));
    // Checked with ASSERT because reply[6] on a shorter reply would read past its end.
    ASSERT_GE(reply.size(), 7u);
    EXPECT_EQ(reply[6], 0x5A);
}

TEST_F(ConnectionTest, DetachDropsTheHardwareAndItsEvents) {
    make();
    listen();
    ASSERT_TRUE(device->connect());
    // Taken as a baseline, so the check below counts the one close made by detach() and no earlier
    // ones.
    const u32 closes = sim->close_count();
    device->detach();
    EXPECT_TRUE(device->is_detached());
    EXPECT_FALSE(device->is_initialised());
    EXPECT_EQ(sim->close_count(), closes + 1);
    EXPECT_EQ(hardware_subscribers<IIHardwareDevice::Connect>(), 0u);
    EXPECT_EQ(hardware_subscribers<IIHardwareDevice::FastDisconnect>(), 0u);
    EXPECT_EQ(hardware_subscribers<IIHardwareDevice::Read>(), 0u);
    // The subscription to the manager has to go as well, or activity changes would still reach a
    // detached device. The qualified name picks this one producer among the manager's bases.
    EXPECT_EQ(manager->Producer<IIDeviceManager::ActiveChanged>::subscriber_count(), 0u);
}

} // namespace
} // namespace tarnic::test
