/*
 * Tests the scripted responder that the feature tests rely on, by sending real requests through
 * the device core and comparing replies, errors and the request log. Each test calls make_served
 * for a device with one served feature, scripts answers for a function number, then sends with
 * ask. The cases cover which row wins, sequences, report lengths, silent and held replies, a
 * vanishing device, and events the device sends unasked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "async/error_record.h"
#include "features/responder_fixture.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;

// The responder as the feature tests see it, through the real device core.
class SimResponderTest : public ResponderFeatureTest {
protected:
    void make_served(const SimHardwareDevice::Options& options = {}) {
        make(options);
        index = serve(0x1234, 5);
        feature = feature_of<Feature>(0x1234);
        ASSERT_TRUE(feature);
    }
    // Gives false when the request fails; the reason is then in the last error.
    bool ask(u8 function, const Bytes& parameters, Bytes& payload) {
        return feature->requestSyncEx(function, parameters, payload, 0, {});
    }

    u8 index = 0;
    std::shared_ptr<Feature> feature;
};

TEST_F(SimResponderTest, LongestPrefixThenLatestRowAnswers) {
    make_served();
    responder->payload(index, 1, {0xA0});
    responder->payload(index, 1, {0x02}, {0xB0});
    responder->payload(index, 1, {0x02, 0x03}, {0xC0});
    responder->error(index, 1, {0x09}, Kxp20Error::InvalidArgument);
    Bytes p;
    // Three rows match 02 03 04: the empty prefix, 02, and 02 03. The longest wins, giving C0.
    // With 02 alone the two-byte prefix no longer fits, so B0 answers.
    ASSERT_TRUE(ask(1, {0x02, 0x03, 0x04}, p));
    EXPECT_EQ(p[0], 0xC0);
    ASSERT_TRUE(ask(1, {0x02}, p));
    EXPECT_EQ(p[0], 0xB0);
    ASSERT_TRUE(ask(1, {}, p));
    EXPECT_EQ(p[0], 0xA0);
    // The row gave a single byte; the rest of the 16 is padding.
    EXPECT_EQ(p.size(), 16u);
    EXPECT_FALSE(ask(1, {0x09}, p));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20InvalidArgument);
    // Same empty prefix as the A0 row, so the later one takes over for parameters that no longer
    // prefix matches.
    responder->payload(index, 1, {0xA1});
    ASSERT_TRUE(ask(1, {0x07}, p));
    EXPECT_EQ(p[0], 0xA1);

    // The log holds exactly what went out, in order.
    const auto log = responder->requests(index, 1);
    ASSERT_EQ(log.size(), 5u);
    // Function 1 sits in the high half of the fourth byte and the software id in the low half.
    // Four header bytes and three parameters make 7, which still fits the short report 0x10.
    EXPECT_EQ(log[0], (Bytes{0x10, 0xFF, index, static_cast<Byte>(0x10 | device->software_id()),
                             0x02, 0x03, 0x04}));
    // Only the first two requests began with 02.
    EXPECT_EQ(responder->count(index, 1, {0x02}), 2u);
    EXPECT_EQ(responder->last_parameters(index, 1), (Bytes{0x07}));
    // The error reply to 09 counts as an answer too.
    EXPECT_EQ(responder->answered(index, 1), 5u);
}

TEST_F(SimResponderTest, SequencedAnswersRepeatTheLast) {
    make_served();
    responder->sequence(index, 2, {},
                        {SimAnswer::long_payload({1}), SimAnswer::error(Kxp20Error::HwError),
                         SimAnswer::long_payload({3})});
    Bytes p;
    ASSERT_TRUE(ask(2, {}, p));
    EXPECT_EQ(p[0], 1);
    EXPECT_FALSE(ask(2, {}, p));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20HwError);
    // The third request uses up the last entry; the fourth, whose payload is checked, must get it
    // again.
    ASSERT_TRUE(ask(2, {}, p));
    ASSERT_TRUE(ask(2, {}, p));
    EXPECT_EQ(p[0], 3);
}

// Replies as long as the device's input reports, and writes refused beyond
// its output report length.
TEST_F(SimResponderTest, ReportLengthsOfTheDevice) {
    struct Case {
        std::size_t length;
        std::size_t payload;
    };
    for (const Case c : {Case{20, 16}, Case{64, 60}}) {
        SCOPED_TRACE(c.length);
        SimHardwareDevice::Options options;
        options.input_report_length = c.length;
        options.output_report_length = c.length;
        make_served(options);
        EXPECT_EQ(sim->report_length(), c.length);
        // Longer than either payload and numbered from 1, so the comparison shows exactly where
        // the reply was cut: a 64-byte report less 4 header bytes leaves 1 to 60.
        Bytes long_payload(70);
        for (std::size_t i = 0; i < long_payload.size(); ++i)
            long_payload[i] = static_cast<Byte>(i + 1);
        responder->payload(index, 3, long_payload);
        Bytes p;
        ASSERT_TRUE(ask(3, {}, p));
        EXPECT_EQ(p, Bytes(long_payload.begin(), long_payload.begin() + c.payload));

        // Header and parameters exactly fill the output report, then one more.
        responder->payload(index, 4, {});
        // For length 20 this sends 16 parameters, 20 bytes in all; the next call makes it 21 and
        // must be refused.
        EXPECT_TRUE(ask(4, Bytes(c.length - 4, 0x55), p));
        EXPECT_FALSE(ask(4, Bytes(c.length - 3, 0x55), p));
        EXPECT_EQ(get_last_error().code, ErrorCode::WriteExceedsCollectionSize);
        // The refused write never reached the responder.
        EXPECT_EQ(responder->answered(index, 4), 1u);
        // Clears the fixture so that the next length gets a new device. The framework calls
        // TearDown again after the body, so it has to bear a repeated call.
        TearDown();
    }
}

TEST_F(SimResponderTest, SilenceAndHold) {
    make_served();
    responder->silence(index, 5);
    // Kept short because the request has to run into it; it is raised below so that the held
    // request does not time out before its release.
    device->set_response_timeout(50);
    Bytes p;
    EXPECT_FALSE(ask(5, {}, p));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoResponse);

    // A held answer waits for its release.
    device->set_response_timeout(20000);
    responder->payload(index, 6, {0x66});
    responder->hold(index, 6);
    std::atomic<bool> done{false};
    bool ok = false;
    // ask blocks until the answer is released, so it needs its own thread.
    std::thread t([&] {
        Bytes q;
        ok = ask(6, {}, q) && q[0] == 0x66;
        done = true;
    });
    ASSERT_TRUE(eventually([&] { return sim->held_count() == 1; }));
    EXPECT_FALSE(done.load());
    responder->release();
    // `ok` is not atomic; joining first makes reading it here well defined.
    t.join();
    EXPECT_TRUE(ok);
}

TEST_F(SimResponderTest, DeviceGoneAfterSomeRequests) {
    make_served();
    responder->payload(index, 1, {0x01});
    // Two requests are answered and the third fails. The fourth shows that the device stays gone.
    responder->gone_after(2);
    Bytes p;
    EXPECT_TRUE(ask(1, {}, p));
    EXPECT_TRUE(ask(1, {}, p));
    EXPECT_FALSE(ask(1, {}, p));
    EXPECT_EQ(get_last_error().code, ErrorCode::NotConnected);
    EXPECT_FALSE(ask(1, {}, p));
    EXPECT_EQ(get_last_error().code, ErrorCode::NotConnected);
    EXPECT_EQ(responder->answered(index, 1), 2u);
}

// The marker bytes E1 and E2 keep other reports out of the counts. Counters are atomic because the
// test polls them while handlers may be running.
struct Seen : IIFeature::FeatureReport {
    std::atomic<int> events{0}, unexpected{0};
    std::atomic<u32> software_id{0};
    void onFeatureReport(int, const std::vector<Byte>& p) override {
        if (p.size() >= 16 && p[0] == 0xE1) ++events;
    }
    void onUnexpectedResponse(unsigned, unsigned sw, const std::vector<Byte>& p) override {
        if (p.size() >= 16 && p[0] == 0xE2) {
            // Stored before the count goes up, so a test that sees the count also sees the id.
            software_id = sw;
            ++unexpected;
        }
    }
};

TEST_F(SimResponderTest, InjectedEventsAndUnexpectedReplies) {
    make_served();
    auto seen = std::make_shared<Seen>();
    // Passes a raw pointer, which does not keep `seen` alive; hence the unsubscribe at the end,
    // before it is destroyed.
    feature->Producer<IIFeature::FeatureReport>::subscribe(seen.get(), immediate_executor());
    responder->event(index, 3, {0xE1});
    responder->unexpected(index, 3, 7, {0xE2});
    EXPECT_TRUE(eventually([&] { return seen->events == 1 && seen->unexpected == 1; }));
    EXPECT_EQ(seen->software_id.load(), 7u);
    feature->Producer<IIFeature::FeatureReport>::unsubscribe(seen.get());
}

} // namespace
} // namespace tarnic::test
