/*
 * Tests how a device marks its settings with a cookie stored through feature 0x0020. The first
 * feature to be configured makes the device read the stored cookie, reset a foreign one and write
 * its own; a reconnect compares the two to tell whether the settings survived. The tests run the
 * real device, mostly against a simulator, inject errors through rules, and compare the 0x0020
 * requests, connect events and configuration changes. make() has to come before listen() and
 * setting_feature(), and listen() before reconnect(). A test that builds several devices calls
 * drop() in between.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "async/executors.h"
#include "async/future.h"
#include "device/device.h"
#include "device/device_sender.h"
#include "device/tarnic_exceptions.h"
#include "features/feature.h"
#include "features/feature_registry.h"
#include "receiver/meridan_device.h"
#include "support/job_probe.h"
#include "support/sim_hardware_device.h"
#include "support/test_device_manager.h"

namespace tarnic::test {
namespace {

using namespace std::chrono_literals;

constexpr u8 kConfigIndex = 3; // where the simulator keeps feature 0x0020

// The real device with its protocol settled by the test and its cookie state
// in view; the cookie it draws may be fixed.
class CookieDevice : public Device {
public:
    using Device::Device;
    // Stores the protocol directly, so the device need not detect it and no detection requests mix
    // with the ones under test.
    void set_protocol(ProtocolKind kind) { protocol_kind = static_cast<u32>(kind); }
    u16 own() const { return own_cookie; }
    u16 from_device() const { return device_cookie; }
    bool check_failed() const { return config_check_failed; }

    u32 random_in_range(u32 lo, u32 hi) override {
        // A fixed value is returned without looking at lo and hi, so a test has to choose one
        // within the range itself. Left empty, the device draws its own.
        if (drawn) return *drawn;
        return Device::random_in_range(lo, hi);
    }
    std::optional<u32> drawn;
};

class ConfigChanges : public Subscriber<IIDevice::ConfigChange> {
public:
    void onConfigChange() override { ++count; }
    // Atomic because a notification may arrive on a job thread while the test thread reads the
    // count.
    std::atomic<int> count{0};
};

// Records connect events in order. The overload with a flag carries the answer on retained
// settings and the plain one the connect itself, so a full reconnect leaves three entries:
// disconnect, connect and connect(true or false).
class CookieConnectLog : public Subscriber<IIDevice::Connect> {
public:
    void onConnect(std::shared_ptr<IDevice>, bool retained) override {
        add(retained ? "connect(true)" : "connect(false)");
    }
    void onConnect(std::shared_ptr<IDevice>) override { add("connect"); }
    void onDisconnect(std::shared_ptr<IDevice>) override { add("disconnect"); }
    // Returns a copy made under the lock, so the caller can compare it while further events are
    // being added.
    std::vector<std::string> list() {
        std::lock_guard lock(mutex);
        return events;
    }

private:
    void add(const char* what) {
        std::lock_guard lock(mutex);
        events.emplace_back(what);
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

// One request to feature 0x0020 as written: function and cookie parameter.
struct CookieCall {
    u8 function;
    u16 cookie;
    // Lets whole lists of calls be compared at once; the operator below makes a mismatch readable.
    bool operator==(const CookieCall&) const = default;
};

// Function 0 carries no cookie, so none is printed. A reset appears as SetComplete(0).
std::ostream& operator<<(std::ostream& out, const CookieCall& c) {
    if (c.function == 0) return out << "GetCookie";
    return out << "SetComplete(" << c.cookie << ")";
}

class CookieTest : public ::testing::Test {
protected:
    // Cuts the retry back-off and the delay before a deactivation to a few milliseconds. These
    // periods are shared by the whole process, so the old values are kept for TearDown().
    void SetUp() override {
        auto& retry = detail::retry_periods();
        saved_jitter = retry.backoff_jitter_ms;
        saved_base = retry.backoff_base_ms;
        retry.backoff_jitter_ms = 1;
        retry.backoff_base_ms = 1;
        saved_deactivate = detail::connection_periods().deactivate_ms;
        detail::connection_periods().deactivate_ms = 30;
    }

    void TearDown() override {
        // Runs before the periods are restored, so the device works with the short ones until it
        // is gone.
        drop();
        auto& retry = detail::retry_periods();
        retry.backoff_jitter_ms = saved_jitter;
        retry.backoff_base_ms = saved_base;
        detail::connection_periods().deactivate_ms = saved_deactivate;
    }

    // Gives up the test's reference and waits until the device is really destroyed, since running
    // jobs may hold it a little longer. The simulator and the manager are released after that.
    // Features a test still holds must not own the device, or the wait would fail. A second call
    // finds everything empty and does nothing.
    void drop() {
        if (device) {
            std::weak_ptr<CookieDevice> weak = device;
            device.reset();
            EXPECT_TRUE(eventually([&] { return weak.expired(); }));
        }
        sim.reset();
        manager.reset();
    }

    // A KXP++ 2.0 device whose feature table already holds feature 0x0020
    // (unless `with_config_feature` is false: then the simulator lacks it).
    // With `settled` false the device starts as a fresh one: protocol and
    // feature table unknown.
    void make(bool reset_policy = true, bool with_config_feature = true, bool settled = true) {
        manager = TestDeviceManager::create(10);
        manager->configuration()->set(static_cast<int>(ConfigItem::ResetPolicy2),
                                      reset_policy ? 1 : 0);
        sim = SimHardwareDevice::create();
        if (!with_config_feature) {
            // Done before the device exists, so it cannot have seen the feature.
            ASSERT_TRUE(sim->firmware().remove_feature(0x0020));
        }
        // Opening, construction and init() run together as one job of the manager. A failed ASSERT
        // in here leaves just the lambda, not make().
        ASSERT_TRUE(manager->run_on_jobs([&] {
            ASSERT_TRUE(sim->open());
            device = std::make_shared<CookieDevice>(manager, sim, manager->configuration());
            device->init(manager);
        }));
        // Every request here is answered: no wait may end early on a busy machine.
        device->set_response_timeout(20000);
        changes.subscribe(std::shared_ptr<Producer<IIDevice::ConfigChange>>(device),
                          immediate_executor());
        if (!settled) return;
        device->set_protocol(ProtocolKind::Kxp20);
        const u32 kxp20 = static_cast<u32>(ProtocolKind::Kxp20);
        // Filling the table by hand spares the device the lookup of feature 0x0020. Without that
        // feature only the root is entered, and the device has to find out for itself that 0x0020
        // is absent.
        device->add_feature(0, 0x0000, FeatureRegistry::create_feature(0x0000, 0, device, kxp20));
        if (with_config_feature) {
            auto made = FeatureRegistry::create_feature(0x0020, kConfigIndex, device, kxp20);
            device->add_feature(kConfigIndex, 0x0020, made);
        }
    }

    void listen() {
        // The log is attached before connect(). A device that is already connected reports nothing
        // here, so the log starts out empty.
        log.subscribe(std::shared_ptr<Producer<IIDevice::Connect>>(device), immediate_executor());
        ASSERT_TRUE(device->connect());
    }

    // A plain feature that writes settings, as a client's feature would.
    std::shared_ptr<Feature> setting_feature(u16 id = 0x1234, u8 index = 9) {
        // The object is not entered in the device's table. Its index has to differ from
        // kConfigIndex, or its requests would be counted by cookie_calls().
        return std::make_shared<Feature>(id, index, device, static_cast<u32>(ProtocolKind::Kxp20));
    }

    std::vector<CookieCall> cookie_calls() {
        std::vector<CookieCall> out;
        for (const auto& w : sim->writes()) {
            const auto& r = w.report;
            // Byte 2 holds the feature index, so requests to other features, such as those of a
            // discovery, are left out, as are reports too short to have a function byte.
            if (r.size() < 4 || r[2] != kConfigIndex) continue;
            const u8 function = static_cast<u8>(r[3] >> 4);
            // Bytes missing from a short report read as 0. The cookie is stored high byte first:
            // 0x02 and 0xBC give 700.
            const auto at = [&](std::size_t i) -> u16 { return i < r.size() ? r[i] : 0; };
            out.push_back(
                {function, function == 1 ? static_cast<u16>(at(4) << 8 | at(5)) : u16{0}});
        }
        return out;
    }

    // Reconnects the hardware and waits for the settings_retained answer.
    std::vector<std::string> reconnect() {
        // The log covers the whole test; remembering its size lets the function return just the
        // events of this reconnect. Without a prior listen() the log stays empty and the wait
        // below fails.
        const std::size_t before = log.list().size();
        sim->set_connected(false);
        sim->set_connected(true);
        EXPECT_TRUE(eventually([&] { return log.list().size() >= before + 3; }));
        // The third event may be published before the job behind it has finished. Draining lets
        // the flags and counts settle before the caller checks them.
        EXPECT_TRUE(manager->drain());
        auto all = log.list();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before),
                                        all.end());
    }

    std::shared_ptr<TestDeviceManager> manager;
    std::shared_ptr<SimHardwareDevice> sim;
    std::shared_ptr<CookieDevice> device;
    ConfigChanges changes;
    CookieConnectLog log;
    u32 saved_jitter = 0;
    u32 saved_base = 0;
    int saved_deactivate = 0;
};

using Calls = std::vector<CookieCall>;
using Events = std::vector<std::string>;

TEST_F(CookieTest, FirstSettingChoosesACookieOnceAndStepsOverTheDevicesOwn) {
    // The drawn value is stepped up when it reaches the device's cookie, so
    // the result is never 0 and never what the device held.
    struct Case {
        const char* name;
        u16 held;
        u32 drawn;
        u16 chosen;
    };
    // A draw below the held cookie is kept: 699 against 700 stays 699. From the held value upwards
    // it moves by one: 700 becomes 701, and 65534 against 0 becomes 65535. With 65535 held, 65534
    // is still below it and stays, so the result fits 16 bits.
    const Case cases[] = {
        {"fresh device, lowest draw", 0, 1, 2},
        {"fresh device, highest draw", 0, 65534, 65535},
        {"foreign cookie above the draw", 700, 699, 699},
        {"foreign cookie equal to the draw", 700, 700, 701},
        {"foreign cookie at the top", 65535, 65534, 65534},
        {"foreign cookie 1", 1, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        sim->firmware().set_cookie(c.held);
        device->drawn = c.drawn;
        auto first = setting_feature();
        EXPECT_TRUE(first->ensure_configured());
        EXPECT_TRUE(first->is_configured());
        EXPECT_TRUE(device->is_configured());

        // The cookie is read first in every case. A reset follows only when a foreign cookie was
        // found, then the new one is written: for 700 held and 700 drawn that is GetCookie,
        // SetComplete(0), SetComplete(701).
        Calls expected{{0, 0}};
        if (c.held != 0) expected.push_back({1, 0});
        expected.push_back({1, c.chosen});
        EXPECT_EQ(cookie_calls(), expected);
        EXPECT_EQ(device->own(), c.chosen);
        EXPECT_EQ(sim->firmware().cookie(), c.chosen);
        // This keeps the value that was read from the device, not the one written afterwards.
        EXPECT_EQ(device->from_device(), c.held);
        EXPECT_EQ(changes.count, 1);

        // A second feature only registers.
        auto second = setting_feature(0x5678, 10);
        EXPECT_TRUE(second->ensure_configured());
        EXPECT_EQ(cookie_calls(), expected);
        EXPECT_EQ(changes.count, 2);
        // The counter belongs to the fixture and outlives the device, so drop() does not reset it.
        changes.count = 0;
        drop();
    }
}

TEST_F(CookieTest, AFreshDeviceFindsItsFeatureAndKeepsTheCookie) {
    make(true, true, false);
    listen();
    auto feature = setting_feature();
    ASSERT_TRUE(feature->ensure_configured());
    EXPECT_EQ(device->protocol(), static_cast<u32>(ProtocolKind::Kxp20));
    // Detection and discovery wrote requests too, but cookie_calls() filters them out. A fresh
    // simulator holds cookie 0, hence no reset between the read and the write.
    EXPECT_EQ(cookie_calls(), (Calls{{0, 0}, {1, device->own()}}));
    EXPECT_EQ(reconnect(), (Events{"disconnect", "connect", "connect(true)"}));
}

TEST_F(CookieTest, AFailedCookieStepRegistersNothing) {
    struct Case {
        const char* name;
        u16 held;
        u8 function; // the failing function of feature 0x0020
        u32 skip;    // requests to it let through first
    };
    const Case cases[] = {
        {"reading the cookie", 0, 0, 0},
        {"resetting a foreign cookie", 44, 1, 0},
        {"writing the new cookie", 44, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        sim->firmware().set_cookie(c.held);
        // skip picks the step when two of them use the same function. With a foreign cookie 44,
        // function 1 is first the reset and then the write, so skipping one request lets the reset
        // pass and fails the write.
        sim->add_rule(
            SimRule::error_reply(Kxp20Error::HwError).on(kConfigIndex, c.function).after(c.skip));
        auto feature = setting_feature();
        // Called directly instead of through ensure_configured(), so that the device's own result
        // and error are what is checked.
        EXPECT_FALSE(device->set_configured(feature));
        EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20HwError);
        EXPECT_FALSE(device->is_configured());
        EXPECT_EQ(changes.count, 0);
        drop();
    }
}

TEST_F(CookieTest, WithoutFeature0020TheDeviceIsConfiguredWithoutACookie) {
    make(true, false);
    listen();
    auto feature = setting_feature();
    EXPECT_TRUE(feature->ensure_configured());
    EXPECT_TRUE(device->is_configured());
    EXPECT_EQ(changes.count, 1);
    // 0 stands for having no cookie; a chosen one is at least 1.
    EXPECT_EQ(device->own(), 0);

    // The check on reconnect cannot find the cookie: settings are taken as
    // lost, and shutdown still tries its reset.
    EXPECT_EQ(reconnect(), (Events{"disconnect", "connect", "connect(false)"}));
    EXPECT_TRUE(device->check_failed());
    EXPECT_FALSE(device->is_configured());
    EXPECT_FALSE(feature->is_configured());
    // One change came from configuring and the second from losing the configuration on reconnect.
    EXPECT_EQ(changes.count, 2);
    EXPECT_TRUE(device->shutdown());
    EXPECT_FALSE(device->check_failed());
}

TEST_F(CookieTest, ReconnectingComparesTheCookie) {
    make();
    listen();
    // Before any setting there is nothing to compare: the cookie is not read.
    EXPECT_EQ(reconnect(), (Events{"disconnect", "connect", "connect(false)"}));
    EXPECT_TRUE(cookie_calls().empty());

    auto feature = setting_feature();
    ASSERT_TRUE(feature->ensure_configured());
    EXPECT_EQ(reconnect(), (Events{"disconnect", "connect", "connect(true)"}));
    EXPECT_TRUE(device->is_configured());
    // Retained settings are no change, so the count stays at the one from configuring.
    EXPECT_EQ(changes.count, 1);

    // The device was reset meanwhile: its settings are gone.
    sim->firmware().set_cookie(0);
    EXPECT_EQ(reconnect(), (Events{"disconnect", "connect", "connect(false)"}));
    EXPECT_FALSE(device->is_configured());
    EXPECT_FALSE(feature->is_configured());
    EXPECT_EQ(changes.count, 2);
    // The check stores what it has just read, here the 0 of the reset device.
    EXPECT_EQ(device->from_device(), 0);

    // Configured again, then another host writes its cookie.
    ASSERT_TRUE(feature->ensure_configured());
    EXPECT_TRUE(device->own() != 0 && device->own() == sim->firmware().cookie());
    sim->firmware().set_cookie(4242);
    EXPECT_EQ(reconnect(), (Events{"disconnect", "connect", "connect(false)"}));
    EXPECT_EQ(device->from_device(), 4242);
    // The cookie was read without trouble and merely differs. The failure flag stands for a check
    // that could not get an answer.
    EXPECT_FALSE(device->check_failed());
}

TEST_F(CookieTest, ARequestGivenUpForgetsTheOwnCookie) {
    // Even when the device kept the cookie, the next check reports a
    // mismatch: what the device did with the lost request is unknown.
    struct Case {
        const char* name;
        u8 error;
    };
    const Case cases[] = {
        {"error that is not retried", Kxp20Error::InvalidArgument},
        {"busy until the attempts ran out", Kxp20Error::Busy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        listen();
        device->set_retry_policy(1, 2, 3600);
        auto feature = setting_feature();
        ASSERT_TRUE(feature->ensure_configured());
        ASSERT_NE(device->own(), 0);
        // Function 2 is neither the read nor the write of the cookie, so the cookie steps keep
        // working and just the request sent below fails.
        sim->add_rule(SimRule::error_reply(c.error).on(kConfigIndex, 2).always());
        std::vector<Byte> reply;
        EXPECT_FALSE(device->send_request({0x10, 0xFF, kConfigIndex, 0x20, 0, 0, 0}, reply, 0, {}));
        EXPECT_EQ(device->own(), 0);
        // The simulator still holds the cookie written earlier, but own() is 0 now, so the two
        // differ and the settings count as lost.
        EXPECT_EQ(reconnect(), (Events{"disconnect", "connect", "connect(false)"}));
        EXPECT_FALSE(device->is_configured());
        drop();
    }
}

TEST_F(CookieTest, FailedCookieReadOnReconnect) {
    make();
    listen();
    auto feature = setting_feature();
    ASSERT_TRUE(feature->ensure_configured());
    // Added after configuring, because that reads the cookie as well and would otherwise run into
    // the error.
    sim->add_rule(SimRule::error_reply(Kxp20Error::HwError).on(kConfigIndex, 0));
    EXPECT_EQ(reconnect(), (Events{"disconnect", "connect", "connect(false)"}));
    EXPECT_TRUE(device->check_failed());
    EXPECT_FALSE(device->is_configured());
    EXPECT_EQ(changes.count, 2);
}

TEST_F(CookieTest, ShutdownResetsAConfiguredDeviceAndEndsConfiguring) {
    make();
    auto feature = setting_feature();
    ASSERT_TRUE(feature->ensure_configured());
    // Drops the read and the write made while configuring, so the list below shows what shutdown()
    // sent: one reset, with no read before it.
    sim->clear_writes();
    EXPECT_TRUE(device->shutdown());
    EXPECT_EQ(cookie_calls(), (Calls{{1, 0}}));
    EXPECT_EQ(sim->firmware().cookie(), 0);
    EXPECT_FALSE(device->is_configured());
    // The feature's own flag is left: it will not ask again.
    EXPECT_TRUE(feature->is_configured());

    // After shutdown a feature's first setting configures nothing.
    auto other = setting_feature(0x5678, 10);
    // Returns true although nothing is registered or sent, so a feature's setting does not fail
    // because the device is shutting down.
    EXPECT_TRUE(device->set_configured(other));
    EXPECT_FALSE(device->is_configured());
    EXPECT_EQ(cookie_calls(), (Calls{{1, 0}}));

    // A failing reset is swallowed.
    drop();
    // Configuring no longer works after shutdown(), so the failing reset needs a new device.
    make();
    ASSERT_TRUE(setting_feature()->ensure_configured());
    sim->add_rule(SimRule::error_reply(Kxp20Error::HwError).on(kConfigIndex, 1));
    EXPECT_TRUE(device->shutdown());
    // The configuration ends on the host even though the device refused the reset.
    EXPECT_FALSE(device->is_configured());
}

TEST_F(CookieTest, ShutdownOfAnUnconfiguredDeviceSendsNothing) {
    make();
    EXPECT_TRUE(device->shutdown());
    EXPECT_EQ(sim->write_count(), 0u);
}

TEST_F(CookieTest, WithoutTheResetPolicyNothingIsSent) {
    make(false);
    auto feature = setting_feature();
    // Success here means that there was nothing to do: without the policy no feature gets
    // registered.
    EXPECT_TRUE(device->set_configured(feature));
    EXPECT_FALSE(device->is_configured());
    EXPECT_TRUE(device->shutdown());
    // Called by a client, the check sends only its empty request.
    auto checked = device->configure_async();
    // The empty request completes without a write, which is why the count below stays 0, and the
    // check then ends with NotConfigured.
    EXPECT_FALSE(wait_result(std::move(checked)));
    EXPECT_EQ(get_last_error().code, ErrorCode::NotConfigured);
    EXPECT_EQ(sim->write_count(), 0u);
    EXPECT_EQ(changes.count, 0);
}

TEST_F(CookieTest, DeactivationResetsOnlyTheDevicesOwnConfiguration) {
    for (bool foreign : {false, true}) {
        SCOPED_TRACE(foreign ? "another host wrote its cookie" : "device holds our cookie");
        make();
        listen();
        auto feature = setting_feature();
        ASSERT_TRUE(feature->ensure_configured());
        const u16 own = device->own();
        // Flipping one bit gives a value that is certain to differ from the device's own cookie.
        if (foreign) sim->firmware().set_cookie(static_cast<u16>(own ^ 0x0100));
        sim->clear_writes();
        ASSERT_TRUE(manager->set_active(false));
        if (foreign) {
            // A fresh device was configured, so the remembered value is still 0. It changes once
            // the deactivation has read the foreign cookie, which makes it the sign to wait for.
            ASSERT_TRUE(eventually([&] { return device->from_device() != 0; }));
            EXPECT_EQ(device->from_device(), static_cast<u16>(own ^ 0x0100));
            EXPECT_TRUE(device->is_configured());
            // The read shows another host's cookie, so no reset follows: it would wipe the
            // settings of that host.
            EXPECT_EQ(cookie_calls(), (Calls{{0, 0}}));
        } else {
            ASSERT_TRUE(eventually([&] { return !device->is_configured(); }));
            // The job that ended the configuration resets the features after.
            ASSERT_TRUE(manager->drain());
            // The cookie is read first, and because it matches, the reset is sent.
            EXPECT_EQ(cookie_calls(), (Calls{{0, 0}, {1, 0}}));
            EXPECT_EQ(sim->firmware().cookie(), 0);
            EXPECT_FALSE(feature->is_configured());
        }
        drop();
    }
}

TEST_F(CookieTest, BehindAReceiverItsSpBitComesFirst) {
    // Built by hand because make() puts a simulator underneath. sim stays null, which drop()
    // accepts.
    manager = TestDeviceManager::create(10);
    // Paired to a receiver that is gone: the SP bit, asked for first, fails.
    auto paired = std::make_shared<MeridanDevice>(nullptr, 0, 0xB012, 0, 0, true);
    ASSERT_TRUE(manager->run_on_jobs([&] {
        device = std::make_shared<CookieDevice>(manager, paired, manager->configuration());
        device->init(manager);
    }));
    device->set_protocol(ProtocolKind::Kxp20);
    // The failure of the first step has to end the whole configuration, so the feature must not be
    // registered.
    EXPECT_FALSE(device->set_configured(setting_feature()));
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    EXPECT_FALSE(device->is_configured());
    // The receiver is shut down even though nothing was configured.
    EXPECT_FALSE(device->shutdown());
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
}

TEST_F(CookieTest, ForgetEndsTheConfigurationButNotTheFeaturesFlags) {
    make();
    auto feature = setting_feature();
    ASSERT_TRUE(feature->ensure_configured());
    EXPECT_TRUE(device->forget(nullptr));
    EXPECT_FALSE(device->is_configured());
    // A reconnect that finds the settings lost clears this flag, whereas forget() leaves it set,
    // so the feature still takes itself for configured.
    EXPECT_TRUE(feature->is_configured());
    // Forgetting counts as a change of its own, after the one from configuring.
    EXPECT_EQ(changes.count, 2);
}

} // namespace
} // namespace tarnic::test
