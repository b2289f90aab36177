#include <gtest/gtest.h>

#include <vector>

#include "features/byte_packing.h"

namespace tarnic {
namespace {

using Bytes = std::vector<Byte>;
using Values = std::vector<u32>;

using PackFn = void (*)(u8, Bytes&, const Values&);
using UnpackFn = void (*)(u8, Values&, const Bytes&);

// Output vectors start non-empty: every function appends.
TEST(BytePacking, Pack) {
    struct Case {
        const char* what;
        PackFn pack;
        u8 count;
        Values values;
        Bytes appended;
    };
    const Case cases[] = {
        {"bits over two bytes", pack_bits, 10, {1, 0, 1, 1, 0, 0, 0, 1, 1, 0}, {0x8D, 0x01}},
        {"bits, count 0", pack_bits, 0, {1, 1}, {}},
        {"bits, no values", pack_bits, 8, {}, {}},
        {"bits, count below the values", pack_bits, 3, {1, 1, 1, 1, 1, 1, 1, 1}, {0x07}},
        {"bits, any non-zero is 1", pack_bits, 8, {0, 2, 0, 0x80000000u, 0, 0, 0, 0xFF}, {0x8A}},
        {"bits, full 255", pack_bits, 255, Values(255, 1),
         [] {
             Bytes b(31, 0xFF);
             b.push_back(0x7F);
             return b;
         }()},
        {"bytes keep the low byte", pack_bytes, 3, {0x1FF, 0x12, 0xABCDEF}, {0xFF, 0x12, 0xEF}},
        {"bytes, fewer values than count", pack_bytes, 5, {1, 2}, {1, 2}},
        {"bytes, count below the values", pack_bytes, 1, {1, 2}, {1}},
        {"rgb24 packs every value",
         pack_rgb24,
         1,
         {0x123456, 0xFFABCDEF},
         {0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF}},
        {"rgb24, count 0", pack_rgb24, 0, {0x010203}, {0x01, 0x02, 0x03}},
    };
    for (const Case& c : cases) {
        Bytes out{0xEE};
        c.pack(c.count, out, c.values);
        Bytes expected{0xEE};
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(out, expected) << c.what;
    }
}

TEST(BytePacking, Unpack) {
    struct Case {
        const char* what;
        UnpackFn unpack;
        u8 count;
        Bytes bytes;
        Values appended;
    };
    const Case cases[] = {
        {"bits over two bytes", unpack_bits, 10, {0x8D, 0x01}, {1, 0, 1, 1, 0, 0, 0, 1, 1, 0}},
        {"bits stop at the input's end",
         unpack_bits,
         20,
         {0x8D, 0x01},
         {1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"bits, count 0", unpack_bits, 0, {0xFF}, {}},
        {"bits, no input", unpack_bits, 8, {}, {}},
        {"bytes up to count", unpack_bytes, 2, {7, 8, 9}, {7, 8}},
        {"bytes stop at the input's end", unpack_bytes, 9, {7, 8}, {7, 8}},
        {"rgb24 skips an incomplete group",
         unpack_rgb24,
         3,
         {1, 2, 3, 4, 5, 6, 7},
         {0x010203, 0x040506}},
        {"rgb24 up to count", unpack_rgb24, 1, {0xFF, 0xFE, 0xFD, 1, 2, 3}, {0xFFFEFD}},
        {"rgb24, fewer than three bytes", unpack_rgb24, 255, {1, 2}, {}},
    };
    for (const Case& c : cases) {
        Values out{42};
        c.unpack(c.count, out, c.bytes);
        Values expected{42};
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(out, expected) << c.what;
    }
}

TEST(BytePacking, RoundTrips) {
    Values values;
    for (u32 i = 0; i < 255; ++i)
        values.push_back((i * 2654435761u) & 0xFFFFFF);

    Values bits_in;
    for (u32 v : values)
        bits_in.push_back(v & 1);
    Bytes packed;
    pack_bits(255, packed, bits_in);
    EXPECT_EQ(packed.size(), 32u);
    Values bits_out;
    unpack_bits(255, bits_out, packed);
    EXPECT_EQ(bits_out, bits_in);

    packed.clear();
    pack_rgb24(255, packed, values);
    Values rgb_out;
    unpack_rgb24(255, rgb_out, packed);
    EXPECT_EQ(rgb_out, values);
}

} // namespace
} // namespace tarnic
