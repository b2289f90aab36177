#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/codec_table.h"
#include "features/feature_807b_rpm_led_pattern.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Values = std::vector<u32>;
using LedPattern = IFeature807BRpmLedPattern;
using LedPatternDescription = IIFeature807BRpmLedPattern::Description;

constexpr u16 k807bId = 0x807B;

class RpmLedPatternTest : public CodecTableTest {
protected:
    // A pattern feature whose function 0 answers `description`.
    std::shared_ptr<LedPattern> with(const Bytes& description,
                                     const SimHardwareDevice::Options& options = {}) {
        make(options);
        index = serve(k807bId);
        responder->payload(index, 0, description);
        for (u8 function = 1; function < 5; ++function)
            responder->payload(index, function, {});
        auto f = feature_of<LedPattern>(k807bId);
        EXPECT_TRUE(f);
        return f;
    }
    // A device whose input and output reports are `length` bytes long.
    static SimHardwareDevice::Options reports_of(std::size_t length) {
        SimHardwareDevice::Options options;
        options.output_report_length = length;
        options.input_report_length = length;
        return options;
    }
    // The functions the feature sent, in order.
    std::vector<int> functions() {
        std::vector<int> out;
        for (const auto& r : responder->requests(index))
            out.push_back(r[3] >> 4);
        return out;
    }

    u8 index = 0;
};

TEST_F(RpmLedPatternTest, SingleRequestCodecs) {
    const CodecRow rows[] = {
        {"description",
         k807bId,
         0,
         {2, 3, 10, 2, 12, 0x77},
         {},
         [](Feature& f, bool& ok) {
             LedPatternDescription d{9, 9, 9, 9, 9};
             ok = as<LedPattern>(f).GetInfo(&d);
             return Outputs(d);
         },
         Outputs(LedPatternDescription{2, 3, 10, 2, 12}),
         true},
        {"empty name",
         k807bId,
         3,
         {0x02, 0x00, 0x41},
         {0x02},
         [](Feature& f, bool& ok) {
             std::string name = "old";
             ok = as<LedPattern>(f).GetPatternName(2, name);
             return Outputs(name);
         },
         Outputs(std::string())},
        // Zero bytes are part of the name.
        {"name",
         k807bId,
         3,
         {0x07, 0x04, 'a', 0x00, 'c', 'd', 'e'},
         {0x07},
         [](Feature& f, bool& ok) {
             std::string name = "old";
             ok = as<LedPattern>(f).GetPatternName(7, name);
             return Outputs(Bytes(name.begin(), name.end()));
         },
         Outputs(Bytes{'a', 0x00, 'c', 'd'})},
    };
    for (const CodecRow& row : rows)
        check(row);
}

// The description first, then the pattern, its values appended to what the
// vector held.
TEST_F(RpmLedPatternTest, PatternsAreUnpackedByTheDescription) {
    struct Case {
        const char* name;
        Bytes description;
        Bytes reply;
        Values values;
    };
    const Case cases[] = {
        {"bytes", {2, 3, 10, 2, 3}, {0x01, 0x07, 0x10, 0x20, 0x30, 0x40}, {16, 32, 48}},
        {"bits", {2, 3, 10, 3, 10}, {0x01, 0x07, 0xA5, 0x02}, {1, 0, 1, 0, 0, 1, 0, 1, 0, 1}},
        {"24 bits", {2, 3, 10, 1, 2}, {0x01, 0x07, 0x00, 0x00, 0x07, 0x00, 0x01, 0x02}, {7, 258}},
        // 14 bytes after the first two hold four whole 24-bit values.
        {"24 bits beyond the report",
         {2, 3, 10, 1, 9},
         {0x01, 0x07, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0xFF, 0xFF},
         {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = with(c.description);
        responder->payload(index, 1, c.reply);
        u8 attribute = 0;
        Values values{99};
        ASSERT_TRUE(f->GetPattern(1, &attribute, values));
        EXPECT_EQ(attribute, 0x07);
        Values expected{99};
        expected.insert(expected.end(), c.values.begin(), c.values.end());
        EXPECT_EQ(values, expected);
        EXPECT_EQ(functions(), (std::vector<int>{0, 1}));
        EXPECT_EQ(responder->last_parameters(index, 1), (Bytes{0x01}));
        TearDown();
    }
}

// Kind 1 packs every value whatever the count; kinds 2 and 3 the first n.
TEST_F(RpmLedPatternTest, PatternsArePackedByTheDescription) {
    struct Case {
        const char* name;
        Bytes description;
        u8 index, attribute;
        Values values;
        Bytes parameters;
    };
    const Case cases[] = {
        {"bits",
         {2, 3, 10, 3, 12},
         1,
         0x40,
         {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         {0x01, 0x40, 0x03, 0x08}},
        {"bits, the first n", {2, 3, 10, 3, 3}, 1, 0x40, {1, 0, 1, 1, 1}, {0x01, 0x40, 0x05}},
        {"bytes, the first n", {2, 3, 10, 2, 2}, 4, 0x01, {0x1234, 7, 9}, {0x04, 0x01, 0x34, 0x07}},
        {"bytes, fewer than n", {2, 3, 10, 2, 12}, 0, 0x00, {5}, {0x00, 0x00, 0x05}},
        {"24 bits, every value",
         {2, 3, 10, 1, 1},
         2,
         0x02,
         {0xABCDEF, 16},
         {0x02, 0x02, 0xAB, 0xCD, 0xEF, 0x00, 0x00, 0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = with(c.description);
        ASSERT_TRUE(f->SetPattern(c.index, c.attribute, c.values));
        EXPECT_EQ(functions(), (std::vector<int>{0, 2}));
        EXPECT_EQ(responder->requests(index, 2).back(), request(index, 2, c.parameters));
        TearDown();
    }
}

// An index up to the sum of the two counts is taken (the sum itself too),
// a name up to the longest; refusals send nothing and set no error of their
// own: the record is what the description read left.
TEST_F(RpmLedPatternTest, IndexAndNameLengthBounds) {
    auto f = with({2, 3, 10, 2, 12});
    EXPECT_TRUE(f->SetPattern(5, 0, {1}));
    EXPECT_TRUE(f->SetPatternName(5, std::string(10, 'n')));
    EXPECT_EQ(responder->count(index, 2), 1u);
    EXPECT_EQ(responder->count(index, 4), 1u);
    EXPECT_EQ(responder->requests(index, 4).back(),
              request(index, 4, {0x05, 0x0A, 'n', 'n', 'n', 'n', 'n', 'n', 'n', 'n', 'n', 'n'}));

    EXPECT_FALSE(f->SetPattern(6, 0, {1}));
    EXPECT_FALSE(f->SetPatternName(6, "n"));
    EXPECT_FALSE(f->SetPatternName(2, std::string(11, 'n')));
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    EXPECT_EQ(responder->count(index, 2), 1u);
    EXPECT_EQ(responder->count(index, 4), 1u);

    // The reads check no index.
    u8 attribute = 0;
    Values values;
    EXPECT_TRUE(f->GetPattern(200, &attribute, values));
    std::string name;
    EXPECT_TRUE(f->GetPatternName(200, name));
    EXPECT_EQ(responder->last_parameters(index, 1), (Bytes{200}));
    EXPECT_EQ(responder->last_parameters(index, 3), (Bytes{200}));
}

TEST_F(RpmLedPatternTest, SetPatternNameSendsLengthAndBytes) {
    auto f = with({2, 3, 10, 2, 12});
    ASSERT_TRUE(f->SetPatternName(2, "abc"));
    EXPECT_EQ(functions(), (std::vector<int>{0, 4}));
    EXPECT_EQ(responder->requests(index, 4).back(), request(index, 4, {0x02, 0x03, 'a', 'b', 'c'}));
}

// No known value kind: the read stores the attribute and fails, the write
// sends nothing; neither sets an error of its own.
TEST_F(RpmLedPatternTest, UnknownValueKindReadsTheAttributeOnly) {
    for (Byte kind : {Byte{0}, Byte{4}, Byte{0xFF}}) {
        SCOPED_TRACE(+kind);
        auto f = with({2, 3, 10, kind, 3});
        responder->payload(index, 1, {0x01, 0x33, 0x10, 0x20, 0x30});
        u8 attribute = 0;
        Values values{99};
        EXPECT_FALSE(f->GetPattern(1, &attribute, values));
        EXPECT_EQ(attribute, 0x33);
        EXPECT_EQ(values, (Values{99}));
        EXPECT_EQ(get_last_error().code, ErrorCode::Success);
        EXPECT_FALSE(f->SetPattern(1, 0, {1, 2, 3}));
        EXPECT_EQ(get_last_error().code, ErrorCode::Success);
        EXPECT_EQ(responder->count(index, 1), 1u);
        EXPECT_EQ(responder->count(index, 2), 0u);
        TearDown();
    }
}

// A failed description read stops the operation with its code.
TEST_F(RpmLedPatternTest, FailedDescriptionStopsTheOperation) {
    auto f = with({2, 3, 10, 2, 12});
    responder->error(index, 0, Kxp20Error::HwError);
    u8 attribute = 5;
    Values values;
    EXPECT_FALSE(f->GetPattern(1, &attribute, values));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20HwError);
    EXPECT_FALSE(f->SetPattern(1, 0, {1}));
    EXPECT_FALSE(f->SetPatternName(1, "a"));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20HwError);
    EXPECT_EQ(functions(), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(attribute, 5);
}

// Required outputs: nothing is sent without them.
TEST_F(RpmLedPatternTest, RequiredOutputs) {
    auto f = with({2, 3, 10, 2, 12});
    set_last_error(ErrorCode::Kxp20Busy);
    EXPECT_FALSE(f->GetInfo(nullptr));
    Values values;
    EXPECT_FALSE(f->GetPattern(1, nullptr, values));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20Busy);
    EXPECT_TRUE(responder->requests(index).empty());
}

// Nothing is split across reports: what the device's output report cannot
// carry fails in the write with 25; a device with longer reports takes it.
TEST_F(RpmLedPatternTest, ParametersBeyondTheOutputReportFailInTheWrite) {
    for (std::size_t length : {20u, 64u}) {
        SCOPED_TRACE(length);
        // Five 24-bit values: 2 + 15 parameter bytes, one more than 20 bytes
        // carry; a name of 40 bytes.
        auto f = with({100, 100, 255, 1, 5}, reports_of(length));
        const Values five(5, 0x010203);
        const std::string name(40, 'x');
        const bool fits = length == 64;
        const ErrorCode refused = fits ? ErrorCode::Success : ErrorCode::WriteExceedsCollectionSize;
        EXPECT_EQ(f->SetPattern(1, 0, five), fits);
        EXPECT_EQ(get_last_error().code, refused);
        EXPECT_EQ(f->SetPatternName(1, name), fits);
        EXPECT_EQ(get_last_error().code, refused);

        // The whole request went to the write.
        ASSERT_FALSE(responder->requests(index, 2).empty());
        EXPECT_EQ(responder->requests(index, 2).back().size(), 21u);
        EXPECT_EQ(responder->requests(index, 4).back().size(), 46u);
        EXPECT_EQ(responder->answered(index, 2), fits ? 1u : 0u);
        TearDown();
    }
}

// A name length beyond the reply takes the bytes the reply holds, and a
// device with longer reports carries longer names.
TEST_F(RpmLedPatternTest, NameLengthBeyondTheReply) {
    for (std::size_t length : {20u, 64u}) {
        SCOPED_TRACE(length);
        auto f = with({2, 3, 10, 2, 12}, reports_of(length));
        Bytes reply{0x01, 0xFF};
        for (Byte c = 0; c < 70; ++c)
            reply.push_back(static_cast<Byte>('A' + c % 26));
        responder->payload(index, 3, reply);
        std::string name;
        ASSERT_TRUE(f->GetPatternName(1, name));
        const std::size_t held = length - 4 - 2;
        EXPECT_EQ(name, std::string(reply.begin() + 2, reply.begin() + 2 + held));
        TearDown();
    }
}

// ---- shared failure behaviour ----

void describe(SimResponder& r, u8 index) {
    r.payload(index, 0, {2, 3, 10, 2, 12});
}

const SharedRow kPatternRows[] = {
    {"GetInfo", k807bId, 0,
     [](Feature& f) {
         LedPatternDescription d{7, 7, 7, 7, 7};
         Outputs before(d);
         const bool ok = as<LedPattern>(f).GetInfo(&d);
         return Outcome{ok, before, Outputs(d)};
     }},
    {"GetPattern", k807bId, 1,
     [](Feature& f) {
         u8 attribute = 7;
         Values values{7};
         Outputs before(attribute, values);
         const bool ok = as<LedPattern>(f).GetPattern(1, &attribute, values);
         return Outcome{ok, before, Outputs(attribute, values)};
     },
     describe},
    {"SetPattern", k807bId, 2,
     [](Feature& f) {
         return Outcome{as<LedPattern>(f).SetPattern(1, 2, {3}), {}, {}};
     },
     describe},
    {"GetPatternName", k807bId, 3,
     [](Feature& f) {
         std::string name = "seven";
         Outputs before(name);
         const bool ok = as<LedPattern>(f).GetPatternName(1, name);
         return Outcome{ok, before, Outputs(name)};
     }},
    {"SetPatternName", k807bId, 4,
     [](Feature& f) {
         return Outcome{as<LedPattern>(f).SetPatternName(1, "ab"), {}, {}};
     },
     describe},
};
INSTANTIATE_TEST_SUITE_P(RpmLedPattern, SharedBehaviourTest, ::testing::ValuesIn(kPatternRows),
                         SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
