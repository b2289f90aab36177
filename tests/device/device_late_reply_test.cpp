// Replies that come after their request timed out: the device has moved to
// another software id meanwhile, so such a reply answers no later request and
// is never cached as another request's answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// Under KXP++ 1.0 an answer carries nothing of its request but its register,
// so the device keeps count of the writes that may still be answered.
class RegisterAnswerTest : public LateReplyTest {
protected:
    const std::vector<Byte> read{0x10, 0xFF, 0x81, 0xC0, 0x00, 0x00, 0x00};

    // A device in use (it listens to its hardware device) whose short
    // register 0xC0 reads 0x5A.
    void make_in_use() {
        SimHardwareDevice::Options options;
        options.protocol = SimProtocol::Kxp10;
        make(options, ProtocolKind::Kxp10);
        sim->firmware().set_short_register(0xC0, {0x5A, 0x00, 0x00});
        sim->firmware().set_short_register(0xC1, {0x01, 0x00, 0x00});
        auto other = send({0x10, 0xFF, 0x81, 0xC1, 0x00, 0x00, 0x00});
        ASSERT_TRUE(other->wait());
        ASSERT_TRUE(other->ok());
    }

    // Writes of `read` the device took.
    long reads() {
        const auto all = sim->writes();
        return std::count_if(all.begin(), all.end(),
                             [&](const SimWrite& w) { return w.report == read; });
    }

    // Keeps the manager's worker, and with it every write, busy until the
    // gate opens.
    std::shared_ptr<gate> hold_worker() {
        auto g = std::make_shared<gate>();
        async(
            manager->get_executor(), [g] { g->wait_for(); }, "test holds the worker")
            .ignore();
        return g;
    }
};

// A write refused before it reached the hardware may never be answered: the
// next read of that register takes its own answer, even with retries off.
TEST_F(RegisterAnswerTest, AWriteRefusedBeforeItLeftIsOwedNoAnswer) {
    enum class Refusal { OpenFails, QueuedBehindAFastDisconnect };
    const struct {
        const char* name;
        Refusal refusal;
    } cases[] = {
        {"the handle cannot be opened", Refusal::OpenFails},
        {"a fast disconnect while the write waited for the job queue",
         Refusal::QueuedBehindAFastDisconnect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_in_use();
        device->set_retry_policy(0, 0, 0);

        if (c.refusal == Refusal::OpenFails) {
            // Polls while another program holds the device: the handle was
            // closed and cannot be opened again.
            sim->close();
            sim->set_open_failure(ErrorCode::CannotOpenHandleToDevice);
            for (int i = 0; i < 3; ++i) {
                auto refused = send(read);
                ASSERT_TRUE(refused->wait());
                EXPECT_EQ(refused->code(), ErrorCode::CannotOpenHandleToDevice);
            }
            sim->set_open_failure(ErrorCode::Success);
        } else {
            auto worker = hold_worker();
            auto refused = send(read);
            const bool writing = eventually([&] { return device->exchange_pending(); });
            sim->disconnect();
            const bool lost = eventually([&] { return device->lost(); });
            worker->open();
            ASSERT_TRUE(writing);
            ASSERT_TRUE(lost);
            ASSERT_TRUE(refused->wait());
            EXPECT_EQ(refused->code(), ErrorCode::NotConnected);
            sim->restore();
            sim->set_connected(true);
            ASSERT_TRUE(eventually([&] { return !device->lost(); }));
        }
        ASSERT_EQ(reads(), 0);

        sim->firmware().set_short_register(0xC0, {0x6B, 0x00, 0x00});
        auto own = send(read);
        // Longer than the reply time-out: a wrong count fails the request.
        ASSERT_TRUE(own->wait(std::chrono::seconds(60)));
        EXPECT_EQ(own->code(), ErrorCode::Success);
        const std::vector<Byte> answer = own->value();
        EXPECT_EQ(answer.size() > 4 ? answer[4] : Byte{0}, 0x6B);
        EXPECT_EQ(reads(), 1);
        TearDown();
    }
}

// A report that comes while the request's write still waits to leave
// answers no write of it, however much it looks like its answer.
TEST_F(RegisterAnswerTest, AReportBeforeTheWriteLeftAnswersNothing) {
    make_in_use();
    auto worker = hold_worker();
    auto request = send(read);
    const bool writing = eventually([&] { return device->exchange_pending(); });
    sim->inject({0x10, 0xFF, 0x81, 0xC0, 0x11, 0x00, 0x00});
    const bool delivered = sim->settle();
    worker->open();
    ASSERT_TRUE(writing);
    ASSERT_TRUE(delivered);
    ASSERT_TRUE(request->wait());
    ASSERT_TRUE(request->ok());
    EXPECT_EQ(request->value()[4], 0x5A);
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
