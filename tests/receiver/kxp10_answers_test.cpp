#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "async/future.h"
#include "device/tarnic_exceptions.h"
#include "receiver/kxp10_command.h"
#include "receiver/receiver_fixture.h"

namespace tarnic::test {
namespace {

using K = KXP10Command;

// The decoding of single answers: fixed lengths, missing bytes read as 0,
// nothing of the answer judged.
class Kxp10Answers : public ReceiverTest {
protected:
    template <class T>
    T value_of(future<T> f) {
        T out = wait_result(std::move(f));
        EXPECT_EQ(get_last_error().code, ErrorCode::Success);
        return out;
    }
};

TEST_F(Kxp10Answers, PairingInfo) {
    // Answer bytes 5 on; 7 and 8 big-endian, 9, 11.
    sim->set_page(0xB5, 0x23, {0x00, 0x00, 0x12, 0x34, 0x05, 0xEE, 0x02, 0xEE, 0xEE});
    EXPECT_EQ(value_of(K::read_pairing_info(receiver(), 3)), (PairingInfo{0x02, 0x05, 0x1234}));
    EXPECT_EQ(sim->requests().back(), (Bytes{0x10, 0xFF, 0x83, 0xB5, 0x23, 0x00, 0x00}));

    // Handed only ten bytes, byte 11 is missing.
    device->set_answer_filter(cut_to(10));
    EXPECT_EQ(value_of(K::read_pairing_info(receiver(), 3)), (PairingInfo{0x00, 0x05, 0x1234}));
}

TEST_F(Kxp10Answers, TavrelPairingInfo) {
    struct Case {
        Byte r16;
        bool field5;
    };
    for (const Case c : {Case{0x00, true}, Case{0x01, false}, Case{0x80, false}}) {
        SCOPED_TRACE(static_cast<int>(c.r16));
        sim->set_page(0xB5, 0x53,
                      {0xF7, 0x34, 0x12, 0xA1, 0xB2, 0xC3, 0xD4, 0x0C, 0x0D, 0x0E, 0x0F, c.r16});
        const TavrelPairing::Info info = value_of(K::tavrel_read_pairing_info(receiver(), 2));
        EXPECT_EQ(info.field1, 0x0E);
        EXPECT_EQ(info.field2, 0x07u) << "low four bits of byte 5";
        EXPECT_EQ(info.field3, 0x1234u) << "little-endian";
        EXPECT_EQ(info.field4, 0x0Fu);
        EXPECT_EQ(info.field5, c.field5);
        EXPECT_EQ(info.field6, 0xA1B2C3D4u) << "byte 8 most significant";
        EXPECT_EQ(info.field7, 0x0Cu);
        EXPECT_EQ(info.field8, 0x0Du);
    }
    EXPECT_EQ(sim->requests().back(), (Bytes{0x10, 0xFF, 0x83, 0xB5, 0x53, 0x00, 0x00}));
}

TEST_F(Kxp10Answers, DfuControl) {
    struct Case {
        Byte r4;
        bool enabled;
    };
    for (const Case c :
         {Case{0x02, false}, Case{0x03, true}, Case{0x01, true}, Case{0xFE, false}}) {
        SCOPED_TRACE(static_cast<int>(c.r4));
        sim->set_long(0xF5, {c.r4, 0x99, 0x10, 0x20});
        EXPECT_EQ(value_of(K::read_dfu_control(receiver())),
                  (K::DfuControlInfo{c.enabled, 0x10, 0x20}));
    }
    // A decoded record keeps no default: five bytes give 0 and 0, not 30
    // and 1.
    device->set_answer_filter(cut_to(5));
    EXPECT_EQ(value_of(K::read_dfu_control(receiver())), (K::DfuControlInfo{false, 0, 0}));
}

TEST_F(Kxp10Answers, ConnectionStateAndFirmwareInfo) {
    sim->set_short(0x02, {0x00, 0x03, 0x09});
    EXPECT_EQ(value_of(K::read_receiver_connection_state(receiver())),
              (K::ReceiverConnectionStateResponse{3, 9}));
    device->set_answer_filter(cut_to(6));
    EXPECT_EQ(value_of(K::read_receiver_connection_state(receiver())),
              (K::ReceiverConnectionStateResponse{3, 0}));
    device->set_answer_filter({});

    // Always five data bytes, whatever they are.
    sim->set_long(0xF4, {0x07, 0x08, 0x09, 0xAB, 0xCD, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF});
    EXPECT_EQ(value_of(K::read_receiver_firmware_info(receiver(), 0x01)),
              (K::ReceiverFirmwareInfo{7, 8, 9, 0xABCD, {0, 0, 0, 0, 0}}));
    EXPECT_EQ(sim->requests().back(), (Bytes{0x10, 0xFF, 0x83, 0xF4, 0x01, 0x00, 0x00}));
    device->set_answer_filter(cut_to(11));
    EXPECT_EQ(value_of(K::read_receiver_firmware_info(receiver(), 0x01)),
              (K::ReceiverFirmwareInfo{7, 8, 9, 0xABCD, {0, 0, 0, 0, 0}}));
}

// Register 0xFB: from answer byte 4 up to the first zero byte, on the answer
// as it came.
TEST_F(Kxp10Answers, RegisterFbUpToTheFirstZero) {
    struct Case {
        const char* name;
        Bytes value;
        std::size_t cut;
        Bytes expected;
    };
    const Bytes full(16, 0x5A);
    const std::vector<Case> cases = {
        {"zero after three", {0x41, 0x42, 0x43, 0x00, 0x44}, 20, {0x41, 0x42, 0x43}},
        {"no zero", full, 20, full},
        {"no zero, cut", full, 7, {0x5A, 0x5A, 0x5A}},
        {"zero first", {0x00, 0x41}, 20, {}},
        {"four bytes", full, 4, {}},
        {"three bytes", full, 3, {}},
        {"nothing", full, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim->set_long(0xFB, c.value);
        device->set_answer_filter(cut_to(c.cut));
        EXPECT_EQ(value_of(K::read_register_fb(receiver())), c.expected);
    }
}

// A failed request fails the record's future with its own exception.
TEST_F(Kxp10Answers, FailedRequestsFailTheFuture) {
    sim->set_page(0xB5, 0x21, {});
    sim->error_reply({0x83, 0xB5, 0x21}, Kxp10Error::UnknownDevice);
    auto f = K::read_pairing_info(receiver(), 1);
    EXPECT_THROW(f.get(), TarnicExceptionKxp10UnknownDevice);

    sim->error_reply({0x83, 0xF4}, Kxp10Error::InvalidAddress);
    EXPECT_EQ(code_of(K::read_receiver_firmware_info(receiver(), 0)),
              ErrorCode::Kxp10InvalidAddress);
    // No such register at all.
    EXPECT_EQ(code_of(K::read_receiver_connection_state(receiver())),
              ErrorCode::Kxp10InvalidAddress);
}

} // namespace
} // namespace tarnic::test
