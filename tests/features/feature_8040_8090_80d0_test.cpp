#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/codec_table.h"
#include "features/feature_8040_brightness_control.h"
#include "features/feature_8090_mode_status.h"
#include "features/feature_80d0_combined_pedals.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Brightness = IFeature8040BrightnessControl;
using BrightnessInfo = IIFeature8040BrightnessControl::BrightnessInfo;
using ModeStatus = IFeature8090ModeStatus;
using StatusPair = IIFeature8090ModeStatus::StatusPair;
using Pedals = IFeature80D0CombinedPedals;

// A void operation, or a getter whose false is a value, succeeded when it
// left no error.
class LightingPedalsTest : public CodecTableTest {};

TEST_F(LightingPedalsTest, Codecs) {
    const CodecRow rows[] = {
        {"8040 GetInfo",
         0x8040,
         0,
         {0x03, 0xE8, 0x0A, 0x05, 0x66, 0x77},
         {},
         [](Feature& f, bool& ok) {
             BrightnessInfo i{7, 7, 7};
             ok = as<Brightness>(f).GetInfo(i);
             return Outputs(i.bytes01, i.byte2, i.byte3);
         },
         Outputs(1000, 10, 5)},
        {"8040 GetBrightness",
         0x8040,
         1,
         {0x00, 0x64},
         {},
         [](Feature& f, bool& ok) {
             u16 b = 7;
             ok = as<Brightness>(f).GetBrightness(b);
             return Outputs(b);
         },
         Outputs(100)},
        {"8040 GetBrightness high byte",
         0x8040,
         1,
         {0xFF, 0x00},
         {},
         [](Feature& f, bool& ok) {
             u16 b = 7;
             ok = as<Brightness>(f).GetBrightness(b);
             return Outputs(b);
         },
         Outputs(65280)},
        {"8040 SetBrightness",
         0x8040,
         2,
         {},
         {0x01, 0x2C},
         [](Feature& f, bool& ok) {
             ok = as<Brightness>(f).SetBrightness(300);
             return Outputs();
         },
         Outputs()},
        {"8090 GetModeStatus",
         0x8090,
         0,
         {0x12, 0x34, 0x56},
         {},
         [](Feature& f, bool& ok) {
             StatusPair p{7, 7};
             ok = as<ModeStatus>(f).GetModeStatus(&p);
             return Outputs(p.byte0, p.byte1);
         },
         Outputs(0x12, 0x34)},
        {"8090 SetModeStatus",
         0x8090,
         1,
         {},
         {0x01, 0x00, 0x01, 0x00},
         [](Feature& f, bool& ok) {
             const std::array<Byte, 4> bytes{0x01, 0x00, 0x01, 0x00};
             ok = as<ModeStatus>(f).SetModeStatus(&bytes);
             return Outputs();
         },
         Outputs()},
        {"8090 GetModeInfo",
         0x8090,
         2,
         {0xAB, 0xCD},
         {},
         [](Feature& f, bool& ok) {
             StatusPair p{7, 7};
             ok = as<ModeStatus>(f).GetModeInfo(&p);
             return Outputs(p.byte0, p.byte1);
         },
         Outputs(0xAB, 0xCD)},
        {"80D0 GetCombinedPedals on",
         0x80D0,
         0,
         {0x03},
         {},
         [](Feature& f, bool& ok) {
             const bool on = as<Pedals>(f).GetCombinedPedals();
             ok = no_error();
             return Outputs(on);
         },
         Outputs(true)},
        {"80D0 GetCombinedPedals off",
         0x80D0,
         0,
         {0x02},
         {},
         [](Feature& f, bool& ok) {
             const bool on = as<Pedals>(f).GetCombinedPedals();
             ok = no_error();
             return Outputs(on);
         },
         Outputs(false)},
        {"80D0 SetCombinedPedals 1",
         0x80D0,
         1,
         {},
         {0x01},
         [](Feature& f, bool& ok) {
             as<Pedals>(f).SetCombinedPedals(1);
             ok = no_error();
             return Outputs();
         },
         Outputs()},
        {"80D0 SetCombinedPedals 2",
         0x80D0,
         1,
         {},
         {0x02},
         [](Feature& f, bool& ok) {
             as<Pedals>(f).SetCombinedPedals(2);
             ok = no_error();
             return Outputs();
         },
         Outputs()},
    };
    for (const CodecRow& row : rows)
        check(row);
}

struct BrightnessEvents : EventLog<IIFeature8040BrightnessControl::Report> {
    void onBrightnessChanged(u16 b) override { add(Outputs(b)); }
};
struct ModeStatusEvents : EventLog<IIFeature8090ModeStatus::Report> {
    void onStatusReport(Byte a, Byte b, Byte c, Byte d) override { add(Outputs(a, b, c, d)); }
};
struct PedalEvents : EventLog<IIFeature80D0CombinedPedals::Event> {
    void onCombinedPedalsChanged(bool on) override { add(Outputs(on)); }
};

TEST_F(LightingPedalsTest, Events) {
    const EventRow rows[] = {
        {"8040",
         0x8040,
         listen_as<BrightnessEvents, Brightness>(),
         {{1, {0x01, 0x00}}, {0, {0x02, 0x00}}, {2, {0x00, 0x05}}},
         {Outputs(512).text()},
         "Feature8040BrightnessControl::Report::onBrightnessChanged"},
        {"8090",
         0x8090,
         listen_as<ModeStatusEvents, ModeStatus>(),
         {{1, {0x01, 0x02, 0x03, 0x04}}, {0, {0x0A, 0x0B, 0x0C, 0x0D}}},
         {Outputs(0x0A, 0x0B, 0x0C, 0x0D).text()},
         "Feature8090ModeStatus::Report::onStatusReport"},
        {"80D0",
         0x80D0,
         listen_as<PedalEvents, Pedals>(),
         {{0, {0xFF}}, {1, {0x01}}, {0, {0x02}}},
         {Outputs(true).text(), Outputs(false).text()},
         "IFeature80D0CombinedPedals::Event::onCombinedPedalsChanged"},
    };
    for (const EventRow& row : rows)
        check(row);
}

TEST_F(LightingPedalsTest, RequiredPointersSendNothing) {
    const u8 index = serve(0x8090);
    auto f = feature_of<ModeStatus>(0x8090);
    ASSERT_TRUE(f);
    set_last_error(ErrorCode::Kxp20Busy);
    EXPECT_FALSE(f->GetModeStatus(nullptr));
    EXPECT_FALSE(f->GetModeInfo(nullptr));
    EXPECT_FALSE(f->SetModeStatus(nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20Busy);
    EXPECT_TRUE(responder->requests(index).empty());
}

// Both pedal operations start from a clear last error, so that afterwards it
// holds a code exactly when the request failed.
TEST_F(LightingPedalsTest, PedalsClearTheLastErrorFirst) {
    const u8 index = serve(0x80D0);
    auto f = feature_of<Pedals>(0x80D0);
    ASSERT_TRUE(f);
    responder->payload(index, 0, {0x00});
    responder->payload(index, 1, {});
    set_last_error(ErrorCode::Kxp20Busy, "earlier");
    EXPECT_FALSE(f->GetCombinedPedals());
    EXPECT_TRUE(no_error());
    set_last_error(ErrorCode::Kxp20Busy, "earlier");
    f->SetCombinedPedals(1);
    EXPECT_TRUE(no_error());

    responder->error(index, 1, Kxp20Error::OutOfRange);
    f->SetCombinedPedals(3);
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20OutOfRange);
    responder->payload(index, 0, {0x01});
    EXPECT_TRUE(f->GetCombinedPedals());
    EXPECT_TRUE(no_error());
}

// ---- shared failure behaviour ----

const SharedRow kLightingPedalRows[] = {
    {"GetInfo", 0x8040, 0,
     [](Feature& f) {
         BrightnessInfo i{7, 7, 7};
         Outputs before(i.bytes01, i.byte2, i.byte3);
         const bool ok = as<Brightness>(f).GetInfo(i);
         return Outcome{ok, before, Outputs(i.bytes01, i.byte2, i.byte3)};
     }},
    {"GetBrightness", 0x8040, 1,
     [](Feature& f) {
         u16 b = 7;
         Outputs before(b);
         const bool ok = as<Brightness>(f).GetBrightness(b);
         return Outcome{ok, before, Outputs(b)};
     }},
    {"SetBrightness", 0x8040, 2,
     [](Feature& f) {
         return Outcome{as<Brightness>(f).SetBrightness(1), {}, {}};
     }},
    {"GetModeStatus", 0x8090, 0,
     [](Feature& f) {
         StatusPair p{7, 7};
         Outputs before(p.byte0, p.byte1);
         const bool ok = as<ModeStatus>(f).GetModeStatus(&p);
         return Outcome{ok, before, Outputs(p.byte0, p.byte1)};
     }},
    {"SetModeStatus", 0x8090, 1,
     [](Feature& f) {
         const std::array<Byte, 4> bytes{1, 2, 3, 4};
         return Outcome{as<ModeStatus>(f).SetModeStatus(&bytes), {}, {}};
     }},
    {"GetModeInfo", 0x8090, 2,
     [](Feature& f) {
         StatusPair p{7, 7};
         Outputs before(p.byte0, p.byte1);
         const bool ok = as<ModeStatus>(f).GetModeInfo(&p);
         return Outcome{ok, before, Outputs(p.byte0, p.byte1)};
     }},
    {"GetCombinedPedals", 0x80D0, 0,
     [](Feature& f) {
         return Outcome{as<Pedals>(f).GetCombinedPedals(), {}, {}};
     }},
    {"SetCombinedPedals", 0x80D0, 1,
     [](Feature& f) {
         as<Pedals>(f).SetCombinedPedals(1);
         return Outcome{no_error(), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(LightingPedals, SharedBehaviourTest,
                         ::testing::ValuesIn(kLightingPedalRows), SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
