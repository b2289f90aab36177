#include <gtest/gtest.h>

#include "device/request_path_fixture.h"

namespace tarnic::test {
namespace {

using namespace std::chrono_literals;
using Type = IIDevice::ReportType;

// Every report the device publishes, with its classification.
class ReportLog : public Subscriber<IIDevice::Report> {
public:
    void onReport(const std::vector<Byte>& report, u32, u32, Type type) override {
        std::lock_guard lock(mutex);
        seen.emplace_back(report, type);
    }
    std::vector<std::pair<std::vector<Byte>, Type>> all() {
        std::lock_guard lock(mutex);
        return seen;
    }
    std::optional<Type> type_of(const std::vector<Byte>& report) {
        std::lock_guard lock(mutex);
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->first == report) return it->second;
        return std::nullopt;
    }

private:
    std::mutex mutex;
    std::vector<std::pair<std::vector<Byte>, Type>> seen;
};

// What one feature object is handed by report routing.
class FeatureListener : public Subscriber<IIFeature::FeatureReport> {
public:
    void onFeatureReport(int function, const std::vector<Byte>& payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(function, payload);
    }
    void onUnexpectedResponse(unsigned function, unsigned software_id,
                              const std::vector<Byte>& payload) override {
        std::lock_guard lock(mutex);
        unexpected.push_back({function, software_id, payload});
    }
    struct Unexpected {
        unsigned function;
        unsigned software_id;
        std::vector<Byte> payload;
    };
    std::vector<std::pair<int, std::vector<Byte>>> event_list() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::vector<Unexpected> unexpected_list() {
        std::lock_guard lock(mutex);
        return unexpected;
    }

private:
    std::mutex mutex;
    std::vector<std::pair<int, std::vector<Byte>>> events;
    std::vector<Unexpected> unexpected;
};

class TrafficLog : public Subscriber<IIDevice::WriteReport> {
public:
    void onWriteReport(const std::vector<Byte>&, ErrorCode, u32) override { ++writes; }
    void onReadReport(const std::vector<Byte>&, ErrorCode, u32) override { ++reads; }
    std::atomic<int> writes{0};
    std::atomic<int> reads{0};
};

class RoutingTest : public RequestPathTest {
protected:
    void make_connected(SimHardwareDevice::Options options = {}) {
        make(options);
        echo = add_echo_feature();
        reports.subscribe(std::shared_ptr<Producer<IIDevice::Report>>(device),
                          immediate_executor());
        // The first request makes the device subscribe to the reads.
        auto first = send(command(echo, 0, {0x01}));
        ASSERT_TRUE(first->wait());
        ASSERT_TRUE(first->ok());
    }

    // A feature object at `index` in the device's table, watched.
    std::shared_ptr<Feature> add_table_feature(Byte index, u32 id, FeatureListener& listener) {
        auto feature = std::make_shared<Feature>(id, index, std::weak_ptr<IDevice>(device),
                                                 static_cast<u32>(ProtocolKind::Kxp20));
        device->add_feature(index, id, feature);
        listener.subscribe(std::shared_ptr<Producer<IIFeature::FeatureReport>>(feature),
                           immediate_executor());
        return feature;
    }

    // Injects a report and waits until the device has routed it. A count of
    // deliveries would not do: the delivery of a reply that a test has
    // already received can still be under way.
    void route(std::vector<Byte> report) {
        sim->inject(std::move(report));
        ASSERT_TRUE(sim->settle());
    }

    static std::vector<Byte> long_report(Byte index, Byte index_byte3, std::vector<Byte> payload,
                                         Byte device_index = 0xFF) {
        std::vector<Byte> r{0x11, device_index, index, index_byte3};
        r.insert(r.end(), payload.begin(), payload.end());
        r.resize(20, 0);
        return r;
    }

    ReportLog reports;
    Byte echo = 0;
};

TEST_F(RoutingTest, ShortReplyIsPaddedForTheRequestAndPublishedAsRead) {
    make_connected();
    SimFeature shorty{0x5555, 0, 0, {}};
    shorty.functions[0] = [](const SimCall&) { return SimAnswer::short_payload({7, 8, 9}); };
    const Byte index = sim->firmware().add_feature(std::move(shorty));
    auto reply = send(command(index, 0));
    ASSERT_TRUE(reply->wait());
    ASSERT_TRUE(reply->ok());
    const std::vector<Byte> padded = reply->value();
    ASSERT_EQ(padded.size(), 20u);
    EXPECT_EQ(padded[6], 9);
    std::vector<Byte> as_read(padded.begin(), padded.begin() + 7);
    // The reply is handed over before it is published.
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(reports.type_of(as_read), Type::Reply);
}

TEST_F(RoutingTest, EventReachesItsFeatureOnlyWhileActive) {
    make_connected();
    FeatureListener listener;
    add_table_feature(echo, 0x4321, listener);

    const auto event = long_report(echo, 0x30, {1, 2, 3});
    route(event);
    ASSERT_EQ(listener.event_list().size(), 1u);
    EXPECT_EQ(listener.event_list()[0].first, 3);
    const std::vector<Byte> payload = listener.event_list()[0].second;
    ASSERT_EQ(payload.size(), 16u);
    EXPECT_EQ(payload[2], 3);
    EXPECT_EQ(reports.type_of(event), Type::FeatureEvent);

    ASSERT_TRUE(manager->set_active(false));
    ASSERT_TRUE(manager->drain());
    const auto quiet = long_report(echo, 0x20, {4});
    const std::size_t published = reports.all().size();
    route(quiet);
    EXPECT_EQ(listener.event_list().size(), 1u);
    EXPECT_EQ(reports.all().size(), published);
}

TEST_F(RoutingTest, ReportsThatAreNoEventsOfAKnownFeature) {
    make_connected();
    FeatureListener listener;
    add_table_feature(echo, 0x4321, listener);
    struct Case {
        const char* what;
        std::vector<Byte> report;
        Type type;
    };
    const Byte unknown = static_cast<Byte>(echo + 5);
    const std::vector<Case> cases = {
        {"software id 0 at an index without a feature", long_report(unknown, 0x10, {1}),
         Type::Unmatched},
        {"for a device behind this one", long_report(echo, 0x10, {1}, 0x03), Type::Other},
        {"a receiver notification", long_report(0x41, 0x00, {1}), Type::FeatureEvent},
        {"a receiver notification, 0x4B", long_report(0x4B, 0x05, {1}), Type::FeatureEvent},
        {"0x43 is no notification", long_report(0x43, 0x05, {1}), Type::Unmatched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        route(c.report);
        EXPECT_EQ(reports.type_of(c.report), c.type);
    }
    EXPECT_TRUE(listener.event_list().empty());
    EXPECT_TRUE(listener.unexpected_list().empty());
}

TEST_F(RoutingTest, ReceiverNotificationNeverCompletesThePendingRequest) {
    make_connected();
    device->set_response_timeout(20000);
    sim->hold_replies(true);
    // A request to index 0x41: its true reply would look like the
    // notification below.
    auto request = send(command(0x41, 0));
    ASSERT_TRUE(eventually([&] { return sim->held_count() == 1; }));
    const auto look_alike = long_report(0x41, 0x0A, {});
    route(look_alike);
    EXPECT_EQ(reports.type_of(look_alike), Type::FeatureEvent);
    EXPECT_FALSE(request->ready());
    sim->hold_replies(false);
    sim->release_held();
    ASSERT_TRUE(request->wait());
    EXPECT_TRUE(request->failed_with<TarnicExceptionKxp20InvalidFeatureIndex>());
}

TEST_F(RoutingTest, ForeignUseOfTheSoftwareIdMovesTheDeviceToAnother) {
    make_connected();
    FeatureListener listener;
    add_table_feature(echo, 0x4321, listener);
    ASSERT_EQ(device->software_id(), 10u);

    // A reply with our software id that answers nothing we sent (the last
    // request was function 0).
    const auto foreign = long_report(echo, 0x1A, {0x42});
    route(foreign);
    EXPECT_EQ(reports.type_of(foreign), Type::Unmatched);
    ASSERT_EQ(listener.unexpected_list().size(), 1u);
    EXPECT_EQ(listener.unexpected_list()[0].function, 1u);
    EXPECT_EQ(listener.unexpected_list()[0].software_id, 10u);
    EXPECT_EQ(listener.unexpected_list()[0].payload[0], 0x42);

    // The next request probes first and moves to the least recently seen id:
    // every stamp but 10's is 0, and the highest id wins the tie.
    auto next = send(command(echo, 0, {0x02}));
    ASSERT_TRUE(next->wait());
    ASSERT_TRUE(next->ok());
    EXPECT_EQ(device->software_id(), 15u);
    const auto pings = written_to(0x00);
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0][3], 0x1F);
    EXPECT_EQ(written_to(echo).back()[3] & 0x0F, 15);

    // Ids seen in unmatched replies are avoided: 14 was seen before 15.
    route(long_report(echo, 0x1E, {0x43}));
    route(long_report(echo, 0x1F, {0x44}));
    auto after = send(command(echo, 0, {0x03}));
    ASSERT_TRUE(after->wait());
    ASSERT_TRUE(after->ok());
    EXPECT_EQ(device->software_id(), 13u);
}

TEST_F(RoutingTest, LateCopyOfThePreviousReplyRaisesNoConflict) {
    make_connected();
    auto request = send(command(echo, 0, {0x05}));
    ASSERT_TRUE(request->wait());
    ASSERT_TRUE(request->ok());
    const std::vector<Byte> copy = request->value();
    route(copy);
    EXPECT_EQ(reports.type_of(copy), Type::Unmatched);
    auto next = send(command(echo, 0, {0x06}));
    ASSERT_TRUE(next->wait());
    EXPECT_TRUE(next->ok());
    EXPECT_TRUE(written_to(0x00).empty()) << "no probe";
    EXPECT_EQ(device->software_id(), 10u);
}

TEST_F(RoutingTest, TargetSwAnswerIsNeitherStampedNorDispatched) {
    make_connected();
    FeatureListener listener;
    add_table_feature(0x00, 0x0000, listener);
    // Root function 1 with a foreign software id: byte 6 zero is TargetSw's
    // answer and is left alone; any other byte 6 is an unexpected response.
    const auto target_sw = long_report(0x00, 0x1C, {0x04, 0x02, 0x00});
    route(target_sw);
    EXPECT_EQ(reports.type_of(target_sw), Type::Unmatched);
    EXPECT_TRUE(listener.unexpected_list().empty());

    const auto ping_reply = long_report(0x00, 0x1C, {0x04, 0x02, 0x33});
    route(ping_reply);
    EXPECT_EQ(reports.type_of(ping_reply), Type::Unmatched);
    ASSERT_EQ(listener.unexpected_list().size(), 1u);
    EXPECT_EQ(listener.unexpected_list()[0].software_id, 0x0Cu);
}

TEST_F(RoutingTest, BufferedReplyBehindAReceiverEndsThePendingRequest) {
    SimHardwareDevice::Options options;
    options.hardware_type = HardwareType::Meridan;
    options.device_index = 1;
    make_connected(options);
    // Function 1 here: its reply cannot pass for the reply to the third.
    auto second = send(command(echo, 1, {0x02}));
    ASSERT_TRUE(second->wait());
    ASSERT_TRUE(second->ok());

    // The third request is answered with the second one's reply, once.
    sim->add_rule(SimRule::previous().on(echo));
    auto third = send(command(echo, 0, {0x03}));
    ASSERT_TRUE(third->wait());
    ASSERT_TRUE(third->ok());
    EXPECT_EQ(third->value()[4], 0x03);

    const auto sentries = manager->sentry_events();
    ASSERT_EQ(sentries.size(), 1u);
    EXPECT_EQ(sentries[0].text, "buffered response detected");
    EXPECT_EQ(static_cast<u32>(sentries[0].category), 3u);
    EXPECT_TRUE(sentries[0].flag);

    // From now on every command is followed by the flush report.
    auto fourth = send(command(echo, 0, {0x04}));
    ASSERT_TRUE(fourth->wait());
    ASSERT_TRUE(fourth->ok());
    const auto writes = sim->writes();
    ASSERT_GE(writes.size(), 2u);
    const auto& flush = writes.back().report;
    // Under the id the device moved to: the third request's first write got
    // no reply of its own.
    EXPECT_NE(device->software_id(), 10u);
    EXPECT_EQ(flush,
              (std::vector<Byte>{0x00, 0x00, 0x00, static_cast<Byte>(0x10 | device->software_id()),
                                 0x00, 0x00, 0x00}));
    EXPECT_FALSE(writes.back().expect_reply);
    EXPECT_EQ(manager->sentry_events().size(), 1u);
}

TEST_F(RoutingTest, BufferedReplyCheckNeedsItsConfigurationItem) {
    SimHardwareDevice::Options options;
    options.hardware_type = HardwareType::Meridan;
    options.device_index = 1;
    make_connected(options);
    manager->configuration()->set(static_cast<int>(ConfigItem::MeridanBrb), 0);
    auto second = send(command(echo, 1, {0x02}));
    ASSERT_TRUE(second->wait());
    sim->add_rule(SimRule::previous().on(echo).then_answer());
    auto third = send(command(echo, 0, {0x03}));
    ASSERT_TRUE(third->wait());
    EXPECT_TRUE(third->ok());
    EXPECT_TRUE(manager->sentry_events().empty());
}

TEST_F(RoutingTest, TrafficReachesWriteReportSubscribers) {
    make_connected();
    TrafficLog traffic;
    traffic.subscribe(std::shared_ptr<Producer<IIDevice::WriteReport>>(device),
                      immediate_executor());
    auto request = send(command(echo, 0, {0x07}));
    ASSERT_TRUE(request->wait());
    ASSERT_TRUE(request->ok());
    EXPECT_TRUE(eventually([&] { return traffic.writes >= 1 && traffic.reads >= 1; }));

    // Reads are passed on only while the device is active, writes always.
    ASSERT_TRUE(manager->set_active(false));
    ASSERT_TRUE(manager->drain());
    const int reads = traffic.reads;
    route(long_report(echo, 0x05, {1}));
    EXPECT_EQ(traffic.reads, reads);
    const int writes = traffic.writes;
    auto raw = Watched::of(device->write_async(command(echo, 0, {0x08}), false));
    ASSERT_TRUE(raw->wait());
    EXPECT_TRUE(eventually([&] { return traffic.writes > writes; }));
}

} // namespace
} // namespace tarnic::test
