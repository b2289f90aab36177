// Register answers that come after their request timed out. Under KXP++ 1.0
// byte 3 is the register, so no software id tells such an answer from the
// next request's: the device takes it for the late answer it is (the
// receiver answers in order), and a later request gets its own answer or
// fails.

#include <gtest/gtest.h>

#include <atomic>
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
