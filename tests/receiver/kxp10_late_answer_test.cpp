// Register answers that come after their write timed out. Under KXP++ 1.0
// byte 3 is the register, so no software id tells such an answer from the
// next request's: every write that reached the receiver may still be
// answered, the receiver answers in order, and a request gets the answer of
// one of its own writes or fails.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async/future.h"
#include "receiver/kxp10_command.h"
#include "receiver/receiver_fixture.h"

namespace tarnic::test {
namespace {

using K = KXP10Command;

class Kxp10LateAnswer : public ReceiverTest {
protected:
    SimHardwareDevice& hardware() { return *sim->hardware(); }

    // Every answer from now on is held until release_all.
    void hold_all() { hardware().hold_replies(true); }
    void release_all() {
        hardware().hold_replies(false);
        hardware().release_held();
    }
    bool held(std::size_t n) {
        return eventually([&] { return hardware().held_count() == n; });
    }

    // The n-th write the receiver takes waits waits[n - 1] for its answer,
    // every write after them kReplyTimeoutMs.
    void reply_waits(std::vector<std::int32_t> waits) {
        auto written = std::make_shared<std::atomic<std::size_t>>(0);
        std::weak_ptr<IDevice> weak = device;
        hardware().on_write_taken([weak, written, waits](bool) {
            const std::size_t n = ++*written;
            if (auto d = weak.lock())
                d->set_response_timeout(n <= waits.size() ? waits[n - 1] : kReplyTimeoutMs);
        });
    }
};

// What a call gave: whether it succeeded, the thread's last error and the
// value it read.
struct Result {
    bool ok = false;
    ErrorCode code = ErrorCode::Success;
    u32 value = 0;
};

TEST_F(Kxp10LateAnswer, FirmwareInfoIsNeverAnotherSelectorsRecord) {
    sim->set_page(0xF4, 0x01, {0x11, 0x12, 0x00, 0x01});
    sim->set_page(0xF4, 0x02, {0x21, 0x22, 0x00, 0x02});
    hold_all();
    EXPECT_EQ(
        with_short_timeout([&] { return code_of(K::read_receiver_firmware_info(receiver(), 1)); }),
        ErrorCode::NoResponse);

    // Selector 1's answer comes first, while selector 2 waits for its own.
    auto second = K::read_receiver_firmware_info(receiver(), 2);
    ASSERT_TRUE(held(2));
    release_all();
    const K::ReceiverFirmwareInfo info = wait_result(std::move(second));
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    EXPECT_EQ(info.field1, 0x02u);
    EXPECT_EQ(info.field2, 0x21u);
}

TEST_F(Kxp10LateAnswer, StatusWriteRefusedAfterALateAnswerFails) {
    sim->set_long(0xF7, {});
    sim->set_write_answer(0xF7, {0x42, 0x00, 0x00});
    hold_all();
    u8 status = 0;
    EXPECT_FALSE(
        with_short_timeout([&] { return K::set_register_f7(receiver(), {0x01}, &status); }));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoResponse);

    // The receiver refuses the next write; the first write's answer comes
    // before that refusal.
    sim->error_reply({0x82, 0xF7}, Kxp10Error::InvalidValue);
    Outcome refused;
    u8 refused_status = 0;
    std::thread caller([&] {
        refused =
            outcome_of([&] { return K::set_register_f7(receiver(), {0x02}, &refused_status); });
    });
    const bool both_held = held(2);
    release_all();
    caller.join();
    ASSERT_TRUE(both_held);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.code, ErrorCode::Kxp10InvalidValue);
    EXPECT_EQ(refused_status, 0u);

    // Nothing is owed any more: the next write takes its answer at once.
    EXPECT_TRUE(K::set_register_f7(receiver(), {0x03}, &status));
    EXPECT_EQ(status, 0x42u);
    EXPECT_EQ(sim->request_count({0x82, 0xF7}), 3u);
}

// A request whose first write went unanswered within the reply time-out is
// written again, and the receiver then answers both writes, in order. Both
// answers are that request's: the next request of the register takes
// neither, whether it is written between them or before both.
TEST_F(Kxp10LateAnswer, BothAnswersOfARequestWrittenTwiceAreItsOwn) {
    struct Scene {
        const char* name;
        std::function<void(SimReceiver&)> registers;
        std::function<Result()> first;
        u32 first_value;
        // Between the two requests.
        std::function<void(SimReceiver&)> before_next;
        std::function<Result()> next;
        Result expected_next;
    };
    auto firmware_info = [this](u8 selector) {
        return [this, selector] {
            const K::ReceiverFirmwareInfo info =
                wait_result(K::read_receiver_firmware_info(receiver(), selector));
            const ErrorCode code = get_last_error().code;
            return Result{code == ErrorCode::Success, code, info.field1};
        };
    };
    auto status_write = [this](Byte data) {
        return [this, data] {
            u8 status = 0;
            const bool ok = K::set_register_f7(receiver(), {data}, &status);
            return Result{ok, get_last_error().code, status};
        };
    };
    const Scene scenes[] = {
        {"firmware information of two selectors",
         [](SimReceiver& r) {
             r.set_page(0xF4, 0x01, {0x11, 0x12, 0x00, 0x01});
             r.set_page(0xF4, 0x02, {0x21, 0x22, 0x00, 0x02});
         },
         firmware_info(1), 0x01, [](SimReceiver&) {}, firmware_info(2),
         Result{true, ErrorCode::Success, 0x02}},
        {"a status write the receiver refuses",
         [](SimReceiver& r) {
             r.set_long(0xF7, {});
             r.set_write_answer(0xF7, {0x42, 0x00, 0x00});
         },
         status_write(0x01), 0x42,
         [](SimReceiver& r) {
             r.error_reply({0x82, 0xF7}, Kxp10Error::InvalidValue);
         },
         status_write(0x02), Result{false, ErrorCode::Kxp10InvalidValue, 0}},
    };
    bool fresh = true;
    for (const Scene& scene : scenes) {
        for (const bool between : {true, false}) {
            SCOPED_TRACE(std::string(scene.name) + (between
                                                        ? ", next written between the answers"
                                                        : ", next written before both answers"));
            if (!fresh) {
                TearDown();
                make();
            }
            fresh = false;
            scene.registers(*sim);
            // A silent write is written again once.
            device->set_retry_policy(2, 1, 0);
            hold_all();
            if (between) {
                // The first write times out, the second waits for its answer.
                reply_waits({kSilentTimeoutMs});
                Result first;
                std::thread caller([&] { first = scene.first(); });
                const bool both_written = held(2);
                hardware().release_held(both_written ? 1 : 2);
                caller.join();
                ASSERT_TRUE(both_written);
                EXPECT_TRUE(first.ok);
                EXPECT_EQ(first.value, scene.first_value);
            } else {
                // Both writes time out: the request fails.
                reply_waits({kSilentTimeoutMs, kSilentTimeoutMs});
                const Result first = scene.first();
                EXPECT_FALSE(first.ok);
                EXPECT_EQ(first.code, ErrorCode::NoResponse);
                ASSERT_TRUE(held(2));
            }

            scene.before_next(*sim);
            Result next;
            std::thread caller([&] { next = scene.next(); });
            const bool written = held(between ? 2 : 3);
            release_all();
            caller.join();
            ASSERT_TRUE(written);
            EXPECT_EQ(next.ok, scene.expected_next.ok);
            EXPECT_EQ(next.code, scene.expected_next.code);
            if (next.ok) {
                EXPECT_EQ(next.value, scene.expected_next.value);
            }

            // Nothing is owed any more: the first request again gets its
            // own answer at once.
            const Result again = scene.first();
            EXPECT_TRUE(again.ok);
            EXPECT_EQ(again.value, scene.first_value);
        }
    }
}

// With retries off, one lost answer costs at most the next request of that
// register: that request's answer is taken for the lost one, and once its
// own write times out the answer is known to have been its own. No read
// after it pays.
TEST_F(Kxp10LateAnswer, WithoutRetriesALostAnswerCostsOneRequestAtMost) {
    sim->set_short(0xC0, {0x5A, 0x00, 0x00});
    device->set_retry_policy(0, 0, 0);
    sim->silence({0x81, 0xC0});
    // The lost write waits briefly; the next one long enough for its answer
    // to come.
    reply_waits({kSilentTimeoutMs, kPatientTimeoutMs});
    u32 value = 0;
    EXPECT_FALSE(K::read_register_c0(receiver(), &value));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoResponse);

    // It may pay for the loss.
    K::read_register_c0(receiver(), &value);

    for (Byte v : {0x11, 0x22, 0x33}) {
        SCOPED_TRACE(static_cast<int>(v));
        sim->set_short(0xC0, {v, 0x00, 0x00});
        value = 0;
        EXPECT_TRUE(K::read_register_c0(receiver(), &value));
        EXPECT_EQ(value, v);
    }
}

// A lost answer (the receiver never sends it) costs the next request of that
// register its first answer, taken for the lost one; the request after it is
// answered at once.
TEST_F(Kxp10LateAnswer, ALostAnswerFencesOneAnswerOnly) {
    sim->set_short(0xC0, {0x5A, 0x01, 0x02});
    device->set_retry_policy(2, 1, 0);
    sim->silence({0x81, 0xC0}, 1, 2);
    u32 value = 0;
    EXPECT_FALSE(with_short_timeout([&] { return K::read_register_c0(receiver(), &value); }));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoResponse);

    EXPECT_TRUE(with_short_timeout([&] { return K::read_register_c0(receiver(), &value); },
                                   kPatientTimeoutMs));
    EXPECT_EQ(value, 0x5Au);
    EXPECT_TRUE(K::read_register_c0(receiver(), &value));
    EXPECT_EQ(value, 0x5Au);
    // The read silent twice, the read that lost its first answer to it and
    // its retry, one read.
    EXPECT_EQ(sim->request_count({0x81, 0xC0}), 5u);
}

// Part 2's first attempt is silent and its answer comes only while part 3
// waits: the answer of one part never passes for another's.
TEST_F(Kxp10LateAnswer, NamePartsTakeOnlyTheirOwnAnswers) {
    device->kind = 0;
    device->set_retry_policy(2, 1, 0);
    std::string name;
    for (int i = 0; i < 60; ++i)
        name.push_back(static_cast<char>('A' + i % 26));
    sim->set_device_name(3, name, true);
    auto part = [](Byte n) {
        return
            [n](const std::vector<Byte>& r) { return r.size() > 5 && r[3] == 0xB5 && r[5] == n; };
    };
    hardware().add_rule(SimRule::hold().when(part(2)));
    hardware().add_rule(SimRule::hold().when(part(3)));
    // Only part 2's first write waits a short time for its answer.
    auto written = std::make_shared<std::atomic<int>>(0);
    std::weak_ptr<IDevice> weak = device;
    hardware().on_write_taken([weak, written](bool) {
        if (auto d = weak.lock())
            d->set_response_timeout(++*written == 2 ? kSilentTimeoutMs : kReplyTimeoutMs);
    });

    auto joined = K::read_receiver_paired_device_name(receiver(), 3, 0);
    // Part 2's first answer and part 3's, in that order.
    ASSERT_TRUE(held(2));
    hardware().release_held();
    const K::ReceiverPairedDeviceNameResponse got = wait_result(std::move(joined));
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    EXPECT_EQ(got.length, 60u);
    EXPECT_EQ(got.name, name);
}

} // namespace
} // namespace tarnic::test
