// Replies that come after their request timed out: the device has moved to
// another software id meanwhile, so such a reply answers no later request and
// is never cached as another request's answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "device/request_path_fixture.h"

namespace tarnic::test {
namespace {

constexpr Byte kRoot = 0x00;

class LateReplyTest : public RequestPathTest {
protected:
    // The first write the device takes waits kSilentTimeoutMs for its reply,
    // every later one kReplyTimeoutMs.
    void first_write_times_out() {
        auto taken = std::make_shared<std::atomic<int>>(0);
        std::weak_ptr<IDevice> weak = device;
        sim->on_write_taken([weak, taken](bool) {
            if (auto d = weak.lock())
                d->set_response_timeout(++*taken == 1 ? kSilentTimeoutMs : kReplyTimeoutMs);
        });
    }

    // A device with features 0x4321 (the echo) and 0x1234. The requests go
    // to the echo, or to the root's GetFeature; `expected` is the second
    // request's own answer: its first parameter echoed, or the index of
    // feature 0x1234.
    struct Scene {
        Byte echo;
        Byte index;
        Byte expected;
    };
    Scene make_scene(bool get_feature, Byte second_parameter) {
        make();
        const Byte echo = add_echo_feature(0x4321);
        const Byte other = add_echo_feature(0x1234);
        return {echo, get_feature ? kRoot : echo, get_feature ? other : second_parameter};
    }

    static SimRule hold_once(std::vector<Byte> params) {
        return SimRule::hold().when([params](const std::vector<Byte>& r) {
            return r.size() >= 4 + params.size() &&
                   std::equal(params.begin(), params.end(), r.begin() + 4);
        });
    }
};

TEST_F(LateReplyTest, ReplyAfterATimeOutAnswersNoLaterRequest) {
    struct Case {
        const char* name;
        // Feature index of both requests (the echo feature, or the root's
        // GetFeature), their parameters, and the request kind.
        bool get_feature;
        std::vector<Byte> first;
        std::vector<Byte> second;
        u32 kind;
    };
    const Case cases[] = {
        {"echo", false, {0x11, 0x01}, {0x22, 0x02}, kRequestKindOrdinary},
        {"feature lookup, cached", true, {0x43, 0x21}, {0x12, 0x34}, kRequestKindCacheable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [echo, index, expected] = make_scene(c.get_feature, c.second[0]);

        first_write_times_out();
        sim->add_rule(hold_once(c.first).on(index, 0));
        sim->add_rule(hold_once(c.second).on(index, 0));

        // The first request's first answer is held past its time-out; its
        // second write is answered.
        auto first = send(command(index, 0, c.first), 0, 0, {}, c.kind);
        ASSERT_TRUE(first->wait());
        ASSERT_TRUE(first->ok());
        EXPECT_EQ(device->software_id(), 15u);

        // The held answer comes while the second request waits for its own.
        auto second = send(command(index, 0, c.second), 0, 0, {}, c.kind);
        ASSERT_TRUE(eventually([&] { return sim->held_count() == 2; }));
        sim->release_held();
        ASSERT_TRUE(second->wait());
        ASSERT_TRUE(second->ok());
        ASSERT_GE(second->value().size(), 5u);
        EXPECT_EQ(second->value()[4], expected);
        ASSERT_TRUE(sim->settle());

        // What a cacheable request kept is its own answer.
        const std::size_t written = sim->write_count();
        auto again = send(command(index, 0, c.second), 0, 0, {}, c.kind);
        ASSERT_TRUE(again->wait());
        ASSERT_TRUE(again->ok());
        EXPECT_EQ(again->value()[4], expected);
        EXPECT_EQ(sim->write_count(), written + (c.kind == kRequestKindCacheable ? 0u : 1u));
        TearDown();
    }
}

// An exchange also ends without its reply when a fast disconnect cuts it or
// its write is reported failed after the report reached the device (a write
// cancelled after its time-out). The answer that comes after all answers no
// later request and is not cached.
TEST_F(LateReplyTest, AnswerOfAnExchangeEndedWithoutItAnswersNoLaterRequest) {
    enum class End { Cut, WriteFailed };
    struct Case {
        const char* name;
        End end;
        bool get_feature;
        std::vector<Byte> first;
        std::vector<Byte> second;
        u32 kind;
    };
    const Case cases[] = {
        {"cut, echo", End::Cut, false, {0x11, 0x01}, {0x22, 0x02}, kRequestKindOrdinary},
        {"cut, feature lookup, cached",
         End::Cut,
         true,
         {0x43, 0x21},
         {0x12, 0x34},
         kRequestKindCacheable},
        {"write failed, echo",
         End::WriteFailed,
         false,
         {0x11, 0x01},
         {0x22, 0x02},
         kRequestKindOrdinary},
        {"write failed, feature lookup, cached",
         End::WriteFailed,
         true,
         {0x43, 0x21},
         {0x12, 0x34},
         kRequestKindCacheable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [echo, index, expected] = make_scene(c.get_feature, c.second[0]);

        if (c.end == End::Cut)
            sim->add_rule(SimRule::disconnect().on(index, 0));
        else
            sim->add_rule(SimRule::fail_write(ErrorCode::WriteTimeout).on(index, 0));
        auto first = send(command(index, 0, c.first), 0, 0, {}, c.kind);
        ASSERT_TRUE(first->wait());
        EXPECT_EQ(first->code(),
                  c.end == End::Cut ? ErrorCode::NotConnected : ErrorCode::WriteTimeout);
        const auto taken = written_to(index);
        ASSERT_EQ(taken.size(), 1u);
        if (c.end == End::Cut) {
            sim->restore();
            sim->set_connected(true);
            ASSERT_TRUE(eventually([&] { return !device->lost(); }));
        }

        // The first request's answer comes while the second waits for its
        // own.
        sim->add_rule(hold_once(c.second).on(index, 0));
        auto second = send(command(index, 0, c.second), 0, 0, {}, c.kind);
        ASSERT_TRUE(eventually([&] { return sim->held_count() == 1; }));
        std::vector<Byte> late{0x11, 0xFF, index, taken[0][3]};
        if (c.get_feature)
            late.push_back(echo);
        else
            late.insert(late.end(), c.first.begin(), c.first.end());
        late.resize(20, 0);
        sim->inject(late);
        ASSERT_TRUE(sim->settle());
        sim->release_held();
        ASSERT_TRUE(second->wait());
        ASSERT_TRUE(second->ok());
        EXPECT_EQ(second->value()[4], expected);
        ASSERT_TRUE(sim->settle());

        // What a cacheable request kept is its own answer.
        auto again = send(command(index, 0, c.second), 0, 0, {}, c.kind);
        ASSERT_TRUE(again->wait());
        ASSERT_TRUE(again->ok());
        EXPECT_EQ(again->value()[4], expected);
        TearDown();
    }
}

TEST_F(LateReplyTest, EachTimeOutMovesToTheLeastRecentlySeenSoftwareId) {
    make();
    const Byte echo = add_echo_feature();
    quick_silent_timeouts();
    sim->add_rule(SimRule::silence().on(echo).count(2));
    auto request = send(command(echo, 0, {0x33}));
    ASSERT_TRUE(request->wait());
    ASSERT_TRUE(request->ok());
    // 10 timed out, then 15; every other id was never seen.
    std::vector<Byte> ids;
    for (const auto& w : written_to(echo))
        ids.push_back(w[3] & 0x0F);
    EXPECT_EQ(ids, (std::vector<Byte>{10, 15, 14}));
    EXPECT_EQ(device->software_id(), 14u);
    EXPECT_EQ(request->value()[3] & 0x0F, 14);
}

} // namespace
} // namespace tarnic::test
