#include <gtest/gtest.h>

#include "device/request_path_fixture.h"

namespace tarnic::test {
namespace {

using namespace std::chrono_literals;

constexpr Byte kRoot = 0x00;

class RetryTest : public RequestPathTest {
protected:
    void make_device(SimHardwareDevice::Options options = {},
                     ProtocolKind protocol = ProtocolKind::Kxp20) {
        make(options, protocol);
        echo = add_echo_feature();
        connects.subscribe(std::shared_ptr<Producer<IIDevice::Connect>>(device),
                           immediate_executor());
    }

    void set_item(ConfigItem item, bool on) {
        manager->configuration()->set(static_cast<int>(item), on ? 1 : 0);
    }

    std::size_t probes() { return written_to(kRoot).size(); }
    std::size_t requests() { return written_to(echo).size(); }

    std::vector<std::string> sentry_texts() {
        std::vector<std::string> out;
        for (const auto& s : manager->sentry_events())
            out.push_back(s.text);
        return out;
    }

    // A KXP++ 1.0 error reply (0x8F) to a request with byte 2 `index` and
    // byte 3 `byte3`.
    static std::vector<Byte> kxp10_error(Byte index, Byte byte3, Byte error) {
        return {0x10, 0xFF, 0x8F, index, byte3, error, 0x00};
    }

    ConnectLog connects;
    Byte echo = 0;
};

TEST_F(RetryTest, SilentDeviceClosesItsHandlesThenBecomesUnresponsive) {
    make_device();
    quick_silent_timeouts();
    sim->add_rule(SimRule::silence().always());
    auto request = send(command(echo, 0, {1}));
    ASSERT_TRUE(request->wait());
    EXPECT_TRUE(request->failed_with<TarnicExceptionNoResponse>());

    // The request, then two probes; the handles were closed before the third
    // write, which opened them again.
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(probes(), 2u);
    EXPECT_EQ(sim->close_count(), 1u);
    EXPECT_EQ(sim->open_count(), 2u);
    EXPECT_EQ(sentry_texts(),
              std::vector<std::string>{"device pid 0xB012 after 2 no response, closing handles"});
    EXPECT_TRUE(device->is_unresponsive());
    EXPECT_EQ(connects.unresponsive, 1);

    // While unresponsive every request fails at once, unsent.
    const std::size_t written = sim->write_count();
    auto refused = send(command(echo, 0, {2}));
    ASSERT_TRUE(refused->wait());
    EXPECT_TRUE(refused->failed_with<TarnicExceptionNoResponse>());
    EXPECT_EQ(sim->write_count(), written);
}

TEST_F(RetryTest, UnresponsiveStateEndsWithItsTimer) {
    make_device();
    quick_silent_timeouts();
    device->set_retry_policy(9, 2, 60);
    sim->add_rule(SimRule::silence().count(3));
    auto request = send(command(echo, 0, {1}));
    ASSERT_TRUE(request->wait());
    EXPECT_TRUE(request->failed_with<TarnicExceptionNoResponse>());
    EXPECT_EQ(connects.unresponsive, 1);
    // 60 s of unresponsiveness, shortened for the test.
    ASSERT_TRUE(eventually([&] { return connects.unresponsive_timeout == 1; }));
    EXPECT_FALSE(device->is_unresponsive());
    auto later = send(command(echo, 0, {2}));
    ASSERT_TRUE(later->wait());
    EXPECT_TRUE(later->ok());
}

TEST_F(RetryTest, WithoutUnresponsiveTimeoutTheDeviceIsNeverMarked) {
    make_device();
    quick_silent_timeouts();
    device->set_retry_policy(9, 2, 0);
    sim->add_rule(SimRule::silence().count(3));
    auto request = send(command(echo, 0, {1}));
    ASSERT_TRUE(request->wait());
    EXPECT_TRUE(request->failed_with<TarnicExceptionNoResponse>());
    EXPECT_FALSE(device->is_unresponsive());
    EXPECT_EQ(connects.unresponsive, 0);
    auto later = send(command(echo, 0, {2}));
    ASSERT_TRUE(later->wait());
    EXPECT_TRUE(later->ok());
}

TEST_F(RetryTest, RecoveryAfterTwoSilentTimeoutsIsReported) {
    make_device();
    quick_silent_timeouts();
    sim->add_rule(SimRule::silence().count(2));
    auto request = send(command(echo, 0, {1}));
    ASSERT_TRUE(request->wait());
    ASSERT_TRUE(request->ok());
    EXPECT_EQ(request->value()[4], 1);
    EXPECT_EQ(sentry_texts(),
              (std::vector<std::string>{"device pid 0xB012 after 2 no response, closing handles",
                                        "device pid 0xB012 after 2 no response, recovered"}));
    EXPECT_FALSE(device->is_unresponsive());
}

TEST_F(RetryTest, TimeoutWithOtherTrafficCountsAsAnAttempt) {
    make_device();
    quick_silent_timeouts();
    device->set_cookie(0x0102);
    device->set_retry_policy(2, 2, 3600);
    // The device never answers this feature, but answers every probe, so no
    // time-out of the request is silent.
    sim->add_rule(SimRule::silence().on(echo).always());
    auto request = send(command(echo, 0, {1}));
    ASSERT_TRUE(request->wait());
    EXPECT_TRUE(request->failed_with<TarnicExceptionNoResponse>());
    // One silent time-out, then three counted ones (attempts 1, 2, 3 > 2).
    EXPECT_EQ(requests(), 4u);
    EXPECT_EQ(probes(), 3u);
    EXPECT_EQ(sim->close_count(), 0u);
    EXPECT_FALSE(device->is_unresponsive());
    EXPECT_TRUE(sentry_texts().empty());
    // A request given up after its attempts resets the cookie.
    EXPECT_EQ(device->cookie(), 0);
}

TEST_F(RetryTest, AttemptLimits) {
    struct Case {
        std::int32_t max_attempts;
        std::size_t writes;
    };
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{-1, 0}}) {
        SCOPED_TRACE(c.max_attempts);
        make_device();
        device->set_cookie(7);
        device->set_retry_policy(c.max_attempts, 2, 3600);
        sim->add_rule(SimRule::error_reply(Kxp20Error::Busy).on(echo).always());
        auto request = send(command(echo, 0, {1}));
        ASSERT_TRUE(request->wait());
        EXPECT_TRUE(request->failed_with<TarnicExceptionNoResponse>());
        EXPECT_EQ(requests(), c.writes);
        EXPECT_EQ(device->cookie(), 0);
        release_device();
    }
}

TEST_F(RetryTest, BusyIsRetriedWithoutProbeOnlyWhenConfigured) {
    for (const bool ignore_busy : {true, false}) {
        SCOPED_TRACE(ignore_busy);
        make_device();
        set_item(ConfigItem::IgnoreKxp20Busy, ignore_busy);
        sim->add_rule(SimRule::error_reply(Kxp20Error::Busy).on(echo));
        auto request = send(command(echo, 0, {1}));
        ASSERT_TRUE(request->wait());
        ASSERT_TRUE(request->ok());
        EXPECT_EQ(requests(), 2u);
        EXPECT_EQ(probes(), ignore_busy ? 0u : 1u);
        release_device();
    }
}

TEST_F(RetryTest, Kxp10BusyIsRetriedOnlyForTheRequest) {
    make_device();
    // On the request: retried.
    sim->add_rule(SimRule::replace({kxp10_error(echo, 0x0A, Kxp10Error::Busy)}).on(echo));
    auto retried = send(command(echo, 0, {1}));
    ASSERT_TRUE(retried->wait());
    EXPECT_TRUE(retried->ok());

    // On the probe: the request fails without being written.
    sim->add_rule(SimRule::replace({kxp10_error(kRoot, 0x1A, Kxp10Error::Busy)}).on(kRoot, 1));
    const std::size_t before = requests();
    auto failed = send(command(echo, 0, {2}), 0, kRequestFlagProbeFirst);
    ASSERT_TRUE(failed->wait());
    EXPECT_TRUE(failed->failed_with<TarnicExceptionKxp10Busy>());
    EXPECT_EQ(requests(), before);
}

// Which error replies are retried, and what the others fail with.
TEST_F(RetryTest, ErrorRepliesAreRetriedOrFailByTheirCode) {
    struct Case {
        SimProtocol protocol;
        bool kxp10_reply;
        Byte error;
        ErrorCode code;
        bool retried;
    };
    const std::vector<Case> cases = {
        {SimProtocol::Kxp20, false, Kxp20Error::Unknown, ErrorCode::Kxp20Unknown, false},
        {SimProtocol::Kxp20, false, Kxp20Error::InvalidArgument, ErrorCode::Kxp20InvalidArgument,
         false},
        {SimProtocol::Kxp20, false, Kxp20Error::NotAllowed, ErrorCode::Kxp20NotAllowed, false},
        {SimProtocol::Kxp20, false, Kxp20Error::Busy, ErrorCode::Kxp20Busy, true},
        {SimProtocol::Kxp20, false, Kxp20Error::Unsupported, ErrorCode::Kxp20Unsupported, false},
        {SimProtocol::Kxp20, false, 0, ErrorCode::Kxp20NoError, false},
        {SimProtocol::Kxp20, false, 0xC8, ErrorCode::Kxp20UnknownError, false},
        {SimProtocol::Kxp20, true, Kxp10Error::Busy, ErrorCode::Kxp10Busy, true},
        {SimProtocol::Kxp20, true, Kxp10Error::ResourceError, ErrorCode::Kxp10ResourceError, true},
        {SimProtocol::Kxp20, true, Kxp10Error::InvalidValue, ErrorCode::Kxp10InvalidValue, false},
        {SimProtocol::Tessaran, false, TessaranError::Timeout, ErrorCode::TessppTimeout, true},
        {SimProtocol::Tessaran, false, TessaranError::Malformed, ErrorCode::TessppMalformed, true},
        {SimProtocol::Tessaran, false, TessaranError::Busy, ErrorCode::TessppBusy, false},
        {SimProtocol::Tessaran, false, TessaranError::NotAuthorized, ErrorCode::TessppNotAuthorized,
         false},
        {SimProtocol::Tessaran, false, 13, ErrorCode::TessppUnknownError, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << errorCodeName(c.code));
        SimHardwareDevice::Options options;
        options.protocol = c.protocol;
        make_device(options, c.protocol == SimProtocol::Tessaran ? ProtocolKind::Tessaran
                                                                 : ProtocolKind::Kxp20);
        device->set_retry_policy(1, 2, 3600);
        if (c.kxp10_reply)
            sim->add_rule(SimRule::replace({kxp10_error(echo, 0x0A, c.error)}).on(echo).always());
        else
            sim->add_rule(SimRule::error_reply(c.error).on(echo).always());
        auto request = send(command(echo, 0, {1}));
        ASSERT_TRUE(request->wait());
        if (c.retried) {
            // Retried until the attempts ran out.
            EXPECT_EQ(request->code(), ErrorCode::NoResponse);
            EXPECT_EQ(requests(), 2u);
        } else {
            EXPECT_EQ(request->code(), c.code);
            EXPECT_EQ(requests(), 1u);
        }
        release_device();
    }
}

TEST_F(RetryTest, EmptyRequestOnlyProbes) {
    make_device();
    auto request =
        Watched::of(device->send_request_async({}, 0, {}, {}, 0, kRequestFlagProbeFirst));
    ASSERT_TRUE(request->wait());
    ASSERT_TRUE(request->ok());
    EXPECT_TRUE(request->value().empty());
    EXPECT_EQ(probes(), 1u);
    EXPECT_EQ(sim->write_count(), 1u);
}

TEST_F(RetryTest, TessaranProbeCarriesItsValueInByteFour) {
    SimHardwareDevice::Options options;
    options.protocol = SimProtocol::Tessaran;
    make_device(options, ProtocolKind::Tessaran);
    auto request = send(command(echo, 0, {1}), 0, kRequestFlagProbeFirst);
    ASSERT_TRUE(request->wait());
    ASSERT_TRUE(request->ok());
    const auto pings = written_to(kRoot);
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_GE(pings[0][4], 16);
    EXPECT_EQ(pings[0][6], 0);
}

TEST_F(RetryTest, FastDisconnectEndsTheBackOff) {
    make_device();
    device->set_cookie(3);
    // A back-off far longer than the test may take.
    detail::retry_periods().backoff_base_ms = 60000;
    sim->add_rule(SimRule::error_reply(Kxp20Error::Busy).on(echo));
    const auto started = std::chrono::steady_clock::now();
    auto request = send(command(echo, 0, {1}));
    ASSERT_TRUE(eventually([&] { return requests() == 1u; }));
    sim->disconnect();
    ASSERT_TRUE(request->wait());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_TRUE(request->failed_with<TarnicExceptionNotConnected>());
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(device->cookie(), 0);
}

TEST_F(RetryTest, CachedReplyCarriesTheCurrentSoftwareId) {
    make_device();
    auto first = send(command(echo, 0, {1}), 0, 0, {}, kRequestKindCacheable);
    ASSERT_TRUE(first->wait());
    ASSERT_TRUE(first->ok());
    EXPECT_EQ(first->value()[3], 0x0A);

    // Another client's reply with our software id: the device moves to 15.
    sim->inject({0x11, 0xFF, echo, 0x1A, 0, 0, 0});
    ASSERT_TRUE(eventually([&] { return sim->delivered_count() >= 2; }));
    auto moved = send(command(echo, 1, {2}));
    ASSERT_TRUE(moved->wait());
    ASSERT_TRUE(moved->ok());
    ASSERT_EQ(device->software_id(), 15u);

    const std::size_t written = sim->write_count();
    auto cached = send(command(echo, 0, {1}), 0, 0, {}, kRequestKindCacheable);
    ASSERT_TRUE(cached->wait());
    ASSERT_TRUE(cached->ok());
    EXPECT_EQ(sim->write_count(), written);
    EXPECT_EQ(cached->value()[3], 0x0F);
    EXPECT_EQ(cached->value()[4], 1);
}

TEST_F(RetryTest, ConflictsDuringEveryProbeCannotHoldARequestForEver) {
    make_device();
    device->set_retry_policy(3, 2, 3600);
    // Before each probe reply, a foreign reply with every software id: each
    // probe sees a conflict with whatever id the device took.
    SimRule storm = SimRule::answer().on(kRoot, 1).always();
    for (Byte id = 1; id <= 15; ++id)
        storm.preceded_by({0x11, 0xFF, echo, static_cast<Byte>(0x10 | id), 0, 0, 0});
    sim->add_rule(storm);
    auto request = send(command(echo, 0, {1}), 0, kRequestFlagProbeFirst);
    ASSERT_TRUE(request->wait());
    EXPECT_TRUE(request->failed_with<TarnicExceptionNoResponse>());
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(probes(), 4u);
}

} // namespace
} // namespace tarnic::test
