#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/codec_table.h"
#include "features/feature_8123_force_feedback.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using ForceFeedback = IFeature8123ForceFeedback;

constexpr u16 k8123Id = 0x8123;

TEST(ForceFeedbackFractions, Conversions) {
    struct Row {
        const char* form;
        float value;
        u32 wire;
    };
    const Row rows[] = {
        {"signed", 1.0f, 0x7FFF},    {"signed", -1.0f, 0x8001},  {"signed", 0.5f, 0x3FFF},
        {"signed", 2.0f, 0x7FFF},    {"signed", -2.0f, 0x8000},  {"signed", 0.0f, 0x0000},
        {"unsigned", 1.0f, 0x7FFF},  {"unsigned", 2.0f, 0xFFFE}, {"unsigned", 3.0f, 0xFFFF},
        {"unsigned", -0.1f, 0x0000}, {"byte", 1.0f, 0xFF},       {"byte", 0.999f, 0xFE},
        {"byte", -0.5f, 0x00},       {"byte", 7.0f, 0xFF},       {"full", 1.0f, 0xFFFF},
        {"full", 0.5f, 0x7FFF},      {"full", -1.0f, 0x0000},    {"full", 1.5f, 0xFFFF},
    };
    const float infinity = std::numeric_limits<float>::infinity();
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.form) + " " + std::to_string(r.value));
        const std::string form = r.form;
        const u32 wire = form == "signed"     ? features::signed_fraction(r.value)
                         : form == "unsigned" ? features::unsigned_fraction(r.value)
                         : form == "byte"     ? features::byte_fraction(r.value)
                                              : features::full_fraction(r.value);
        EXPECT_EQ(wire, r.wire);
    }
    EXPECT_EQ(features::signed_fraction(infinity), 0x7FFF);
    EXPECT_EQ(features::signed_fraction(-infinity), 0x8000);
    EXPECT_EQ(features::unsigned_fraction(infinity), 0xFFFF);
}

class ForceFeedbackTest : public CodecTableTest {
protected:
    using CodecTableTest::request;
    using ResponderFeatureTest::request;

    std::shared_ptr<ForceFeedback> with(std::size_t report_length) {
        SimHardwareDevice::Options options;
        options.output_report_length = report_length;
        options.input_report_length = report_length;
        make(options);
        auto f = served<ForceFeedback>(k8123Id);
        responder->payload(index, 2, {0x03});
        return f;
    }
};

TEST_F(ForceFeedbackTest, Codecs) {
    const CodecRow rows[] = {
        {"GetInfo",
         k8123Id,
         0,
         {0x81, 0x02},
         {},
         [](Feature& f, bool& ok) {
             u32 a = 7, b = 7;
             ok = as<ForceFeedback>(f).GetInfo(&a, &b);
             return Outputs(a, b);
         },
         Outputs(0x81, 0x02)},
        {"GetInfo without outputs",
         k8123Id,
         0,
         {},
         {},
         [](Feature& f, bool& ok) {
             ok = as<ForceFeedback>(f).GetInfo(nullptr, nullptr);
             return Outputs();
         },
         Outputs()},
        {"SendCommand",
         k8123Id,
         1,
         {},
         {},
         [](Feature& f, bool& ok) {
             ok = as<ForceFeedback>(f).SendCommand();
             return Outputs();
         },
         Outputs()},
        {"SetSlotState",
         k8123Id,
         3,
         {},
         {0x04, 0x01},
         [](Feature& f, bool& ok) {
             ok = as<ForceFeedback>(f).SetSlotState(4, 1);
             return Outputs();
         },
         Outputs()},
        {"SendSlotCommand",
         k8123Id,
         4,
         {},
         {0x05},
         [](Feature& f, bool& ok) {
             ok = as<ForceFeedback>(f).SendSlotCommand(5);
             return Outputs();
         },
         Outputs()},
        {"GetValue",
         k8123Id,
         5,
         {0x12, 0x34},
         {},
         [](Feature& f, bool& ok) {
             u32 v = 7;
             ok = as<ForceFeedback>(f).GetValue(&v);
             return Outputs(v);
         },
         Outputs(0x1234)},
        {"SetValue",
         k8123Id,
         6,
         {},
         {0xAB, 0xCD},
         [](Feature& f, bool& ok) {
             ok = as<ForceFeedback>(f).SetValue(0xABCD);
             return Outputs();
         },
         Outputs()},
        {"GetFractions",
         k8123Id,
         7,
         {0xFF, 0xFF, 0x80, 0x00},
         {},
         [](Feature& f, bool& ok) {
             float a = 7, b = 7;
             ok = as<ForceFeedback>(f).GetFractions(&a, &b);
             return Outputs(a == 1.0f, b == static_cast<float>(32768 / 65535.0));
         },
         Outputs(true, true)},
        {"SetFractions",
         k8123Id,
         8,
         {},
         {0xFF, 0xFF, 0x7F, 0xFF},
         [](Feature& f, bool& ok) {
             ok = as<ForceFeedback>(f).SetFractions(1.0f, 0.5f);
             return Outputs();
         },
         Outputs()},
    };
    for (const CodecRow& row : rows)
        check(row);
}

// The four layouts, byte for byte, on a device with 64-byte reports; the
// slot takes the device's answer.
TEST_F(ForceFeedbackTest, DownloadLayouts) {
    auto f = with(64);
    u32 slot = 0x1FF;
    ASSERT_TRUE(
        f->DownloadForceA(&slot, 0x13, 9, 3, 0x0102, 0x0304, 1.0f, 1.0f, 0x0506, 0.5f, 0x0708));
    EXPECT_EQ(slot, 3u);
    EXPECT_EQ(responder->requests(index, 2).back(),
              request(2, {0xFF, 0x93, 0x01, 0x02, 0x03, 0x04, 0x7F, 0xFF, 0xFF, 0x05, 0x06, 0x7F,
                          0x07, 0x08, 0x00, 0x00}));

    slot = 2;
    ASSERT_TRUE(f->DownloadForceB(&slot, 1, 0, 0, 0x0A0B, 0x0C0D, -1.0f, 0.5f, 0x1112, -2.0f, 1.0f,
                                  0x1314, 0.0f, 0x1516, 2.0f));
    const Bytes b = responder->requests(index, 2).back();
    EXPECT_EQ(b, request(2, {0x02, 0x01, 0x0A, 0x0B, 0x0C, 0x0D, 0x80, 0x01, 0x3F, 0xFF, 0x11,
                             0x12, 0x80, 0x00, 0xFF, 0x13, 0x14, 0x00, 0x15, 0x16, 0xFF, 0xFE}));
    EXPECT_EQ(b.size(), 26u);
    EXPECT_EQ(b[0], 0x11);

    slot = 4;
    ASSERT_TRUE(f->DownloadForceC(&slot, 2, 7, 1, 0, 0, 3.0f, 1.0f, -1.0f, 0.0f, 0.5f, -0.1f));
    EXPECT_EQ(responder->requests(index, 2).back(),
              request(2, {0x04, 0xF2, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x7F, 0xFF, 0x80, 0x01,
                          0x00, 0x00, 0x3F, 0xFF, 0x00, 0x00}));

    slot = 5;
    ASSERT_TRUE(
        f->DownloadForceD(&slot, 0x0F, 0, 0, 1, 2, 0.5f, -0.5f, 0.999f, 0x2122, -1.0f, 0x2324));
    EXPECT_EQ(responder->requests(index, 2).back(),
              request(2, {0x05, 0x0F, 0x00, 0x01, 0x00, 0x02, 0x3F, 0xFF, 0xC0, 0x01, 0xFE, 0x21,
                          0x22, 0x00, 0x23, 0x24, 0x00, 0x00}));
}

// A download longer than a 20-byte report needs the device's longer output
// report: on a device that has none the write fails with 25.
TEST_F(ForceFeedbackTest, LongDownloadsNeedTheLongerOutputReport) {
    auto f = with(20);
    u32 slot = 1;
    EXPECT_TRUE(f->DownloadForceA(&slot, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    slot = 1;
    EXPECT_FALSE(f->DownloadForceB(&slot, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(get_last_error().code, ErrorCode::WriteExceedsCollectionSize);
    EXPECT_FALSE(f->DownloadForceC(&slot, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(get_last_error().code, ErrorCode::WriteExceedsCollectionSize);
    EXPECT_FALSE(f->DownloadForceD(&slot, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(get_last_error().code, ErrorCode::WriteExceedsCollectionSize);
    EXPECT_EQ(slot, 1u);
    EXPECT_EQ(responder->answered(index, 2), 1u);
    EXPECT_EQ(responder->count(index, 2), 4u);
}

// A null slot, and a NaN, which has no nearer bound, are refused before
// anything is sent.
TEST_F(ForceFeedbackTest, RefusedArguments) {
    auto f = with(64);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    set_last_error(ErrorCode::Kxp20Busy);
    EXPECT_FALSE(f->DownloadForceA(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20Busy);
    u32 slot = 9;
    const std::function<bool()> with_nan[] = {
        [&] { return f->DownloadForceA(&slot, 0, 0, 0, 0, 0, 0, 0, 0, nan, 0); },
        [&] { return f->DownloadForceB(&slot, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nan); },
        [&] { return f->DownloadForceC(&slot, 0, 0, 0, 0, 0, nan, 0, 0, 0, 0, 0); },
        [&] { return f->DownloadForceD(&slot, 0, 0, 0, 0, 0, 0, 0, nan, 0, 0, 0); },
        [&] { return f->SetFractions(0.5f, nan); },
    };
    for (const auto& call : with_nan) {
        set_last_error(ErrorCode::Success);
        EXPECT_FALSE(call());
        EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20InvalidArgument);
    }
    EXPECT_EQ(slot, 9u);
    EXPECT_TRUE(responder->requests(index).empty());
}

struct ExpiredForces : EventLog<IIFeature8123ForceFeedback::ForceNotification> {
    void onExpiredForces(const std::vector<u32>& slots) override { add(Outputs(slots)); }
};

// Every event report of the feature, whatever its function, is a count and
// that many slot ids, as many as the payload holds.
TEST_F(ForceFeedbackTest, ExpiredForces) {
    std::vector<u32> fifteen;
    for (u32 i = 1; i <= 15; ++i)
        fifteen.push_back(i);
    Bytes all{20};
    for (Byte i = 1; i <= 15; ++i)
        all.push_back(i);
    const EventRow row{"8123",
                       k8123Id,
                       listen_as<ExpiredForces, ForceFeedback>(),
                       {{0, {0x02, 0x05, 0x07, 0x09}}, {9, {0x00, 0x05}}, {15, all}},
                       {Outputs(std::vector<u32>{5, 7}).text(), Outputs(std::vector<u32>{}).text(),
                        Outputs(fifteen).text()},
                       "Feature8123ForceFeedback::ForceNotification::onExpiredForces"};
    check(row);
}

// ---- shared failure behaviour ----

const SharedRow kForceFeedbackRows[] = {
    {"GetInfo", k8123Id, 0,
     [](Feature& f) {
         u32 a = 7, b = 7;
         Outputs before(a, b);
         const bool ok = as<ForceFeedback>(f).GetInfo(&a, &b);
         return Outcome{ok, before, Outputs(a, b)};
     }},
    {"DownloadForceA", k8123Id, 2,
     [](Feature& f) {
         u32 slot = 7;
         Outputs before(slot);
         const bool ok = as<ForceFeedback>(f).DownloadForceA(&slot, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
         return Outcome{ok, before, Outputs(slot)};
     }},
    {"SetSlotState", k8123Id, 3,
     [](Feature& f) {
         return Outcome{as<ForceFeedback>(f).SetSlotState(1, 2), {}, {}};
     }},
    {"GetValue", k8123Id, 5,
     [](Feature& f) {
         u32 v = 7;
         Outputs before(v);
         const bool ok = as<ForceFeedback>(f).GetValue(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"GetFractions", k8123Id, 7,
     [](Feature& f) {
         float a = 7, b = 7;
         Outputs before(a, b);
         const bool ok = as<ForceFeedback>(f).GetFractions(&a, &b);
         return Outcome{ok, before, Outputs(a, b)};
     }},
    {"SetFractions", k8123Id, 8,
     [](Feature& f) {
         return Outcome{as<ForceFeedback>(f).SetFractions(0.1f, 0.2f), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(ForceFeedback, SharedBehaviourTest,
                         ::testing::ValuesIn(kForceFeedbackRows), SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
