#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "async/error_record.h"
#include "features/feature_helpers.h"
#include "features/responder_fixture.h"

namespace tarnic::features {
namespace {

using test::SimAnswer;

TEST(FeatureHelpers, CheckedReadersStayInsideThePayload) {
    const Bytes p{0x12, 0x34, 0x56, 0x78, 0x9A};
    EXPECT_EQ(read_be16(p, 0), 0x1234);
    EXPECT_EQ(read_le16(p, 0), 0x3412);
    EXPECT_EQ(read_be24(p, 2), 0x56789Au);
    EXPECT_EQ(read_be32(p, 1), 0x3456789Au);
    EXPECT_EQ(read_le32(p, 1), 0x9A785634u);
    EXPECT_EQ(read_u8(p, 4), 0x9A);
    // One byte short, at the end and far beyond it (no overflow of at + width).
    EXPECT_FALSE(read_be16(p, 4));
    EXPECT_FALSE(read_be32(p, 2));
    EXPECT_FALSE(read_u8(p, 5));
    EXPECT_FALSE(read_be(p, static_cast<std::size_t>(-1), 2));
    EXPECT_FALSE(read_le(p, 0, 5));
    EXPECT_FALSE(read_be16({}, 0));
    // The forms for checked payloads read missing bytes as zero.
    EXPECT_EQ(be16_at(p, 4), 0x9A00);
    EXPECT_EQ(le16_at(p, 4), 0x009A);
    EXPECT_EQ(be32_at(p, 3), 0x789A0000u);
}

TEST(FeatureHelpers, EncodersWriteTheWidthAsked) {
    Bytes out;
    put_u8(out, 0x1FF);
    put_be16(out, 0xABCDEF);
    put_be24(out, 0x123456);
    put_le16(out, 0x1234);
    put_le32(out, 0x01020304);
    put_be32(out, 0xCAFEBABE);
    EXPECT_EQ(out, (Bytes{0xFF, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x34, 0x12, 0x04, 0x03, 0x02, 0x01,
                          0xCA, 0xFE, 0xBA, 0xBE}));
    EXPECT_EQ(be16_param(0x0102), (Bytes{1, 2}));
}

TEST(FeatureHelpers, SignExtension) {
    struct Case {
        u32 raw;
        unsigned bits;
        i32 value;
    };
    const Case cases[] = {
        {0x7F, 8, 127},      {0x80, 8, -128},      {0xFF, 8, -1},    {0x1FF, 8, -1},
        {0x1FFF, 14, 8191},  {0x2000, 14, -8192},  {0x3FFF, 14, -1}, {0xC000, 14, 0},
        {0x7FFF, 16, 32767}, {0x8000, 16, -32768}, {0xFFFF, 16, -1}, {0x12345, 16, 0x2345},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sign_extend(c.raw, c.bits), c.value) << std::hex << c.raw << " " << c.bits;
    EXPECT_EQ(sign_extend8(0xFE), -2);
    EXPECT_EQ(sign_extend14(0x3FFE), -2);
    EXPECT_EQ(sign_extend16(0xFFFE), -2);
}

TEST(FeatureHelpers, BitFields) {
    EXPECT_TRUE(bit(0x80, 7));
    EXPECT_FALSE(bit(0x80, 6));
    EXPECT_FALSE(bit(0xFFFFFFFF, 32));
    EXPECT_EQ(bits(0x9D, 0, 3), 5u);
    EXPECT_EQ(bits(0xABCD, 4, 8), 0xBCu);
    EXPECT_EQ(bits(0xFFFFFFFF, 0, 32), 0xFFFFFFFFu);
    EXPECT_EQ(with_bits(0xFF, 2, 3, 0), 0xE3u);
    EXPECT_EQ(with_bits(0, 4, 4, 0x1F), 0xF0u);
}

TEST(FeatureHelpers, FunctionFilterTakesOnlyItsIds) {
    EXPECT_TRUE(FunctionFilter::any().takes(15));
    EXPECT_FALSE(FunctionFilter::any().takes(16));
    EXPECT_TRUE(FunctionFilter::only(0).takes(0));
    EXPECT_FALSE(FunctionFilter::only(0).takes(1));
    EXPECT_FALSE(FunctionFilter::only(16).takes(0));
    const auto some = FunctionFilter::of({1, 3});
    EXPECT_TRUE(some.takes(1) && some.takes(3));
    EXPECT_FALSE(some.takes(2));
}

TEST(FeatureHelpers, ShortEventPayloadPolicy) {
    const PlainEvent loud{FunctionFilter::any(), 3, ShortPayload::Error, "a"};
    const PlainEvent quiet{FunctionFilter::only(0), 4, ShortPayload::Silent, "b"};
    set_last_error(ErrorCode::Success);
    EXPECT_FALSE(loud.takes(5, {1, 2}));
    EXPECT_EQ(get_last_error().code, ErrorCode::CommandResponseTooShort);
    set_last_error(ErrorCode::Success);
    EXPECT_FALSE(quiet.takes(0, {1, 2, 3}));
    EXPECT_FALSE(quiet.takes(1, {1, 2, 3, 4}));
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    EXPECT_TRUE(quiet.takes(0, {1, 2, 3, 4}));
    EXPECT_TRUE(loud.takes(9, {1, 2, 3}));
}

TEST(FeatureHelpers, OwnVersionIsReadUntilKnown) {
    OwnVersion v;
    EXPECT_FALSE(v.known());
    int reads = 0;
    EXPECT_EQ(v.get_or_read([&]() -> std::optional<u32> {
        ++reads;
        return std::nullopt;
    }),
              0xFFu);
    EXPECT_EQ(v.get_or_read([&]() -> std::optional<u32> {
        ++reads;
        return 3;
    }),
              3u);
    EXPECT_EQ(v.get_or_read([&]() -> std::optional<u32> {
        ++reads;
        return 9;
    }),
              3u);
    EXPECT_EQ(reads, 2);
    v.reset();
    EXPECT_FALSE(v.known());
}

TEST(FeatureHelpers, SamePrefixPredicate) {
    const auto first = same_parameter_prefix();
    EXPECT_TRUE(first({3, 1}, {3, 9}));
    EXPECT_FALSE(first({3}, {4}));
    EXPECT_FALSE(first({}, {}));
    EXPECT_FALSE(first({3}, {}));
    const auto two = same_parameter_prefix(2);
    EXPECT_TRUE(two({1, 2, 3}, {1, 2}));
    EXPECT_FALSE(two({1, 2}, {1, 3}));
    EXPECT_FALSE(two({1}, {1}));
}

// The plain operation over a real device: request bytes, kinds, the minimum
// and its policies, the guard.
class PlainOperationTest : public test::ResponderFeatureTest {};

TEST_F(PlainOperationTest, RunSendsDecodesAndChecksTheMinimum) {
    const u8 index = serve(0x1234);
    auto f = feature_of<Feature>(0x1234);
    ASSERT_TRUE(f);
    responder->payload(index, 2, {0x01}, {0xAA, 0xBB, 0xCC});
    responder->payload(index, 2, {0x02}, {0xDD});

    Bytes seen;
    EXPECT_TRUE(run(*f, {2, kPlainRequest, 3}, {0x01, 0x7F},
                    [&](const Bytes& p) { seen.assign(p.begin(), p.begin() + 3); }));
    EXPECT_EQ(seen, (Bytes{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(
        responder->requests(index, 2).back(),
        (Bytes{0x10, 0xFF, index, static_cast<Byte>(0x20 | device->software_id()), 0x01, 0x7F}));

    // The padded reply always holds 16 bytes: a minimum above that fails.
    seen.clear();
    set_last_error(ErrorCode::Success);
    EXPECT_FALSE(run(*f, {2, kPlainRequest, 17}, {0x02}, [&](const Bytes& p) { seen = p; }));
    EXPECT_EQ(get_last_error().code, ErrorCode::CommandResponseTooShort);
    set_last_error(ErrorCode::Success);
    EXPECT_FALSE(run(*f, {2, kPlainRequest, 17, ShortPayload::Silent}, {0x02},
                     [&](const Bytes& p) { seen = p; }));
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    EXPECT_TRUE(seen.empty());

    // No row: the firmware's unknown-function error passes through.
    EXPECT_FALSE(run(*f, {3}));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20InvalidFunctionId);
}

TEST_F(PlainOperationTest, GuardAsksTheDeviceFirstAndStopsOnItsRefusal) {
    const u8 index = serve(0x1234);
    auto f = feature_of<Feature>(0x1234);
    ASSERT_TRUE(f);
    responder->payload(index, 1, {});
    device->script_configuration = true;
    device->configured_result = false;
    EXPECT_FALSE(run(*f, {1, kPlainRequest, 0, ShortPayload::Error, true}));
    EXPECT_EQ(get_last_error().code, ErrorCode::NotConfigured);
    EXPECT_EQ(responder->count(index, 1), 0u);
    device->configured_result = true;
    EXPECT_TRUE(run(*f, {1, kPlainRequest, 0, ShortPayload::Error, true}));
    EXPECT_EQ(device->set_configured_calls.load(), 2);
    EXPECT_EQ(responder->count(index, 1), 1u);
    // Unguarded: no question.
    EXPECT_TRUE(run(*f, {1}));
    EXPECT_EQ(device->set_configured_calls.load(), 2);
}

TEST_F(PlainOperationTest, CacheableRequestIsAnsweredOnceByTheDevice) {
    const u8 index = serve(0x1234);
    auto f = feature_of<Feature>(0x1234);
    ASSERT_TRUE(f);
    responder->payload(index, 1, {0x07});
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(run(*f, {1, kCacheableRequest, 1}));
    EXPECT_EQ(responder->count(index, 1), 1u);
    EXPECT_TRUE(run(*f, {1, kPlainRequest, 1}));
    EXPECT_EQ(responder->count(index, 1), 2u);
}

} // namespace
} // namespace tarnic::features
