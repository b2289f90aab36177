#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "async/error_record.h"
#include "async/executors.h"
#include "device/tarnic_exceptions.h"
#include "features/feature_0020_config_change.h"
#include "features/feature_registry.h"
#include "features/feature_test_fixture.h"

namespace tarnic {
namespace {

using Bytes = std::vector<Byte>;
using test::SimAnswer;
using test::SimCall;
using test::SimProtocol;

constexpr u16 k0020Id = 0x0020;

class ConfigChangeTest : public test::DeviceFeatureTest {
protected:
    std::shared_ptr<IFeature0020ConfigChange> config() {
        return feature_of<IFeature0020ConfigChange>(k0020Id);
    }
    void answer_get_cookie_with(SimAnswer answer) {
        sim->firmware().set_handler(k0020Id, 0, [answer](const SimCall&) { return answer; });
    }
    Byte index() { return *sim->firmware().index_of(k0020Id); }
};

class CookieRecorder : public IIFeature0020ConfigChange::ConfigReport {
public:
    void onCookieSet(u32 software_id, u16 cookie) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back({software_id, cookie});
    }
    std::vector<std::pair<u32, u16>> events() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

private:
    std::mutex mutex;
    std::vector<std::pair<u32, u16>> seen;
};

TEST_F(ConfigChangeTest, RegisteredForKxp20) {
    make();
    auto made = FeatureRegistry::create_feature(k0020Id, 3, device, 2);
    EXPECT_TRUE(std::dynamic_pointer_cast<IFeature0020ConfigChange>(made));
}

TEST_F(ConfigChangeTest, SetCompleteSendsTheCookieBigEndian) {
    make(SimProtocol::Kxp20, 11);
    // Feature index 5, as a firmware with two more features before it has.
    sim->firmware().remove_feature(k0020Id);
    add_feature(0x1000, [](const SimCall&) { return SimAnswer::payload(); });
    ASSERT_EQ(sim->firmware().index_of(0x1000), 3);
    add_feature(0x1001, [](const SimCall&) { return SimAnswer::payload(); });
    test::SimFeature cfg{k0020Id, 0, 0, {}};
    cfg.functions[1] = [](const SimCall&) { return SimAnswer::payload(); };
    ASSERT_EQ(sim->firmware().add_feature(std::move(cfg)), 5);
    auto feature = config();
    ASSERT_TRUE(feature);

    EXPECT_TRUE(feature->SetComplete(0x1234));
    feature->SetComplete_Async(0x1234).get();
    const auto writes = written_to(5);
    ASSERT_EQ(writes.size(), 2u);
    for (const auto& w : writes)
        EXPECT_EQ(w, (Bytes{0x10, 0xFF, 0x05, 0x1B, 0x12, 0x34}));
}

TEST_F(ConfigChangeTest, SetCompleteReachesTheDevice) {
    make();
    auto feature = config();
    ASSERT_TRUE(feature);
    EXPECT_TRUE(feature->SetComplete(0xBEEF));
    EXPECT_EQ(sim->firmware().cookie(), 0xBEEF);
    feature->SetComplete_Async(0x0102).get();
    EXPECT_EQ(sim->firmware().cookie(), 0x0102);
    u16 cookie = 0;
    EXPECT_TRUE(feature->GetCookie(&cookie));
    EXPECT_EQ(cookie, 0x0102);
}

TEST_F(ConfigChangeTest, GetCookieDecodesBothForms) {
    make();
    Bytes reply(20, 0);
    reply[0] = 0x11;
    reply[1] = 0xFF;
    reply[2] = index();
    reply[3] = 0x0A; // function 0, software id 10
    reply[4] = 0xAB;
    reply[5] = 0xCD;
    reply[6] = 0x77;
    answer_get_cookie_with(SimAnswer{SimAnswer::Kind::Raw, reply, 0});
    auto feature = config();
    ASSERT_TRUE(feature);
    EXPECT_EQ(feature->GetCookie_Async().get().cookie, 0xABCD);
    u16 cookie = 0;
    EXPECT_TRUE(feature->GetCookie(&cookie));
    EXPECT_EQ(cookie, 0xABCD);
    // A null pointer still asks the device.
    const std::size_t before = sim->request_count(index(), 0);
    EXPECT_TRUE(feature->GetCookie(nullptr));
    EXPECT_EQ(sim->request_count(index(), 0), before + 1);
}

// The device pads every report, so short payloads only reach the decoder.
TEST(ConfigChangeDecode, ShortPayloadsReadMissingBytesAsZero) {
    struct Case {
        Bytes payload;
        u16 cookie;
    };
    const Case cases[] = {
        {{}, 0x0000},
        {{0x42}, 0x4200},
        {{0x12, 0x34}, 0x1234},
        {{0xFF, 0xFE, 0x01}, 0xFFFE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Feature0020ConfigChange::decode_cookie(c.payload), c.cookie);
}

TEST_F(ConfigChangeTest, FailedRequestsPassTheErrorOn) {
    make();
    sim->firmware().set_handler(k0020Id, 0, [](const SimCall&) { return SimAnswer::error(5); });
    sim->firmware().set_handler(k0020Id, 1, [](const SimCall&) { return SimAnswer::error(5); });
    auto feature = config();
    ASSERT_TRUE(feature);
    EXPECT_NE(test::failure_of(feature->GetCookie_Async()), ErrorCode::Success);
    EXPECT_NE(test::failure_of(feature->SetComplete_Async(1)), ErrorCode::Success);
    EXPECT_FALSE(feature->GetCookie(nullptr));
    EXPECT_NE(get_last_error().code, ErrorCode::Success);
    EXPECT_FALSE(feature->SetComplete(1));
    EXPECT_NE(get_last_error().code, ErrorCode::Success);
}

TEST_F(ConfigChangeTest, UnexpectedSetCookieReplyIsPublished) {
    make();
    auto feature = config();
    ASSERT_TRUE(feature);
    CookieRecorder recorder;
    feature->subscribe(&recorder, immediate_executor());
    const Byte idx = index();
    // Routing starts once the device reads: one request first.
    ASSERT_TRUE(feature->GetCookie(nullptr));

    // Another program's set-cookie reply (function 1, software id 3) and a
    // get-cookie reply that nobody asked for.
    Bytes set_reply(20, 0);
    set_reply[0] = 0x11;
    set_reply[1] = 0xFF;
    set_reply[2] = idx;
    set_reply[3] = 0x13;
    set_reply[4] = 0x9A;
    set_reply[5] = 0xBC;
    Bytes get_reply = set_reply;
    get_reply[3] = 0x03;
    sim->inject(get_reply);
    sim->inject(set_reply);
    EXPECT_TRUE(test::eventually([&] { return !recorder.events().empty(); }));
    EXPECT_TRUE(sim->settle());
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, 3u);
    EXPECT_EQ(events[0].second, 0x9ABC);
    feature->unsubscribe(&recorder);
}

} // namespace
} // namespace tarnic
