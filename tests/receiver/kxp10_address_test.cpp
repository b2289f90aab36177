#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receiver/kxp10_command.h"
#include "receiver/receiver_fixture.h"

namespace tarnic::test {
namespace {

using K = KXP10Command;
using Pieces = std::vector<std::string>;

TEST(Kxp10Split, PiecesBetweenLiteralSeparators) {
    struct Case {
        std::string text;
        std::string separator;
        Pieces pieces;
    };
    const std::vector<Case> cases = {
        {"AA:BB:CC", ":", {"AA", "BB", "CC"}},
        {"AA::BB", ":", {"AA", "", "BB"}},
        {"AA:BB:", ":", {"AA", "BB"}},
        {":AA", ":", {"", "AA"}},
        {":", ":", {""}},
        {"AA", ":", {"AA"}},
        {"", ":", {""}},
        // Taken literally, never as a pattern.
        {"a.b.c", ".", {"a", "b", "c"}},
        {"a+b", "+", {"a", "b"}},
        {"a(b", "(", {"a", "b"}},
        {"a[b]c", "[b]", {"a", "c"}},
        {"AA::BB:CC", "::", {"AA", "BB:CC"}},
        {"AAB", "", {"AAB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "' on '" + c.separator + "'");
        EXPECT_EQ(K::split(c.text, c.separator), c.pieces);
    }
}

TEST(Kxp10ParseAddress, OneByteOfEveryPiece) {
    struct Case {
        std::string text;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"01:02:03:04:05:06", {1, 2, 3, 4, 5, 6}},
        {"0a:B2:c3:D4:e5:F6", {0x0A, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}},
        {"0x1f: 0X2e:\t+3d:-1:-0x10:7", {0x1F, 0x2E, 0x3D, 0xFF, 0xF0, 0x07}},
        // Digits up to the first other character; none read as 0.
        {"1g:zz::0x:0xg:-", {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
        // The low eight bits, however many digits.
        {"100:1ff:123456789abcdef:fffffffffffffffffffffffff", {0x00, 0xFF, 0xEF, 0xFF}},
        {"", {0x00}},
        {"1:2:", {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(K::parse_address(c.text), c.bytes);
    }
}

class Kxp10Address : public ReceiverTest {
protected:
    void SetUp() override {
        ReceiverTest::SetUp();
        sim->set_long(0xC1, {});
    }
};

// The six address bytes go into the request in reverse order; an address of
// fewer than six bytes sends nothing.
TEST_F(Kxp10Address, PairingAddressIsWrittenReversed) {
    struct Case {
        std::string address;
        bool sent;
        Bytes bytes; // request bytes 6 to 11
    };
    const std::vector<Case> cases = {
        {"01:02:03:04:05:06", true, {0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"0E:b1:C2:d3:E4:f5", true, {0xF5, 0xE4, 0xD3, 0xC2, 0xB1, 0x0E}},
        {"01:02:03:04:05:06:07:08", true, {0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"::::::", true, {0, 0, 0, 0, 0, 0}},
        {"01:02:03:04:05", false, {}},
        {"01:02:03:04:05:", false, {}},
        {"", false, {}},
        {"not an address", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        sim->clear_requests();
        const Outcome o = outcome_of(
            [&] { return K::set_register_c1_action1(receiver(), c.address, 0x33, 0x44); });
        EXPECT_EQ(o.ok, c.sent);
        if (!c.sent) {
            EXPECT_EQ(o.code, ErrorCode::Kxp10InvalidParamValue);
            EXPECT_TRUE(sim->requests().empty());
            continue;
        }
        Bytes expected{0x11, 0xFF, 0x82, 0xC1, 0x01, 0x00};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        expected.insert(expected.end(), {0x33, 0x44, 0, 0, 0, 0, 0, 0});
        ASSERT_EQ(sim->requests().size(), 1u);
        EXPECT_EQ(sim->requests()[0], expected);
    }
}

} // namespace
} // namespace tarnic::test
