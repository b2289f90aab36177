#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/text.h"

namespace tarnic {
namespace {

using Bytes = std::vector<Byte>;

TEST(Text, BytesToHex) {
    EXPECT_EQ(bytes_to_hex({0x00, 0xAB, 0x7F}), "00AB7F");
    EXPECT_EQ(bytes_to_hex({}), "");
    EXPECT_EQ(bytes_to_hex({0xFF, 0x01, 0x10}), "FF0110");
}

TEST(Text, HexToBytes) {
    struct Case {
        std::string text;
        Bytes bytes;
    };
    const Case cases[] = {
        {"00ab7F", {0x00, 0xAB, 0x7F}},
        {"ABC", {0xAB}},
        {"A", {}},
        {"", {}},
        {"zz01", {0x01}},
        {"0G12", {0x12}},  // no resynchronisation
        {"12 34", {0x12}}, // " 3" is skipped, the lone "4" ignored
        {"\xC2\xB1"
         "FF",
         {0xFF}}, // bytes from 0x80 are no digits
        {"fFgG0a", {0xFF, 0x0A}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex_to_bytes(c.text), c.bytes) << c.text;

    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<Byte>(i);
    EXPECT_EQ(hex_to_bytes(bytes_to_hex(all)), all);
}

TEST(Text, HexDigitValue) {
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('9'), 9);
    EXPECT_EQ(hex_digit_value('A'), 10);
    EXPECT_EQ(hex_digit_value('f'), 15);
    for (int c : {int('/'), int(':'), int('@'), int('G'), int('`'), int('g'), int(' '), 0, -1, -80,
                  0xB0, 256 + '1'})
        EXPECT_EQ(hex_digit_value(c), -1) << c;
}

TEST(Text, ToHexString) {
    EXPECT_EQ(to_hex_string(255u), "FF");
    EXPECT_EQ(to_hex_string(0u), "0");
    EXPECT_EQ(to_hex_string(0xDEADBEEFu), "DEADBEEF");
    EXPECT_EQ(to_hex_string(70u, 4u), "0046");
    EXPECT_EQ(to_hex_string(0x123u, 2u), "123");
    EXPECT_EQ(to_hex_string(0u, 0u), "0");
    EXPECT_EQ(to_hex_string(0u, 3u), "000");
    // The width applies to that one number only.
    EXPECT_EQ(to_hex_string(1u, 2u) + to_hex_string(1u), "011");
}

TEST(Text, BytesToDisplayText) {
    EXPECT_EQ(bytes_to_display_text({'H', 'e', 'l', 'l', 'o'}), "\"Hello\"");
    EXPECT_EQ(bytes_to_display_text({'a', 'b', 'c'}), "616263");
    EXPECT_EQ(bytes_to_display_text({0x48, 0x00, 0x49, 0x4A}), "4800494A");
    EXPECT_EQ(bytes_to_display_text({' ', '"', 0x7F, '~'}), "\" \"\x7F~\""); // nothing escaped
    EXPECT_EQ(bytes_to_display_text({'A', 'B', 'C', 0x80}), "41424380");
    EXPECT_EQ(bytes_to_display_text({}), "");
}

} // namespace
} // namespace tarnic
