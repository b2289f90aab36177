#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/feature_6010_6012_gestures.h"
#include "features/feature_6100_touchpad_raw_xy.h"
#include "features/responder_fixture.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Flags8 = IIFeature6010Gestures::GestureFlags;
using Flags4 = IIFeature6012Gestures::GestureFlags;
using TouchRawXY = IIFeature6100TouchPadRawXY;

std::string flags_text(const Flags8& f) {
    return Outputs(f.bit7, f.bit6, f.bit5, f.bit4, f.bit3, f.bit2, f.bit1, f.bit0).text();
}
std::string flags_text(const Flags4& f) {
    return Outputs(f.bit3, f.bit2, f.bit1, f.bit0).text();
}
std::string contact_text(const TouchRawXY::XYData& c) {
    return Outputs(c.reserved1, c.reserved2, c.x, c.y, c.byte4, c.byte5, c.byte6HighNibble).text();
}

class TouchGestureFlagsTest : public ResponderFeatureTest {};

// ---- 0x6010 and 0x6012 ----

TEST_F(TouchGestureFlagsTest, EightFlagsPerByte) {
    auto f = served<IFeature6010Gestures>(0x6010);
    responder->payload(index, 0, {0x81, 0x00, 0xFF, 0x40, 0x99});
    Flags8 b0, b1, b2, b3;
    ASSERT_TRUE(f->GetGestureFlags(b0, b1, b2, b3));
    EXPECT_EQ(flags_text(b0), Outputs(1, 0, 0, 0, 0, 0, 0, 1).text());
    EXPECT_EQ(flags_text(b1), Outputs(0, 0, 0, 0, 0, 0, 0, 0).text());
    EXPECT_EQ(flags_text(b2), Outputs(1, 1, 1, 1, 1, 1, 1, 1).text());
    EXPECT_EQ(flags_text(b3), Outputs(0, 1, 0, 0, 0, 0, 0, 0).text());
    EXPECT_EQ(responder->requests(index, 0), std::vector<Bytes>{request(0, {0x00})});

    responder->payload(index, 1, {});
    Flags8 two;
    two.bit7 = two.bit1 = true;
    const Flags8 all{true, true, true, true, true, true, true, true};
    ASSERT_TRUE(f->SetGestureFlags(two));
    ASSERT_TRUE(f->SetGestureFlags(all));
    EXPECT_EQ(responder->requests(index, 1),
              (std::vector<Bytes>{request(1, {0x82}), request(1, {0xFF})}));
}

TEST_F(TouchGestureFlagsTest, FourFlagsPerByteInTheLowNibble) {
    auto f = served<IFeature6012Gestures>(0x6012);
    responder->payload(index, 0, {0xF9, 0x06, 0x10, 0x0F});
    Flags4 b0, b1, b2, b3;
    ASSERT_TRUE(f->GetGestureFlags(b0, b1, b2, b3));
    EXPECT_EQ(flags_text(b0), Outputs(1, 0, 0, 1).text());
    EXPECT_EQ(flags_text(b1), Outputs(0, 1, 1, 0).text());
    EXPECT_EQ(flags_text(b2), Outputs(0, 0, 0, 0).text());
    EXPECT_EQ(flags_text(b3), Outputs(1, 1, 1, 1).text());
    EXPECT_EQ(responder->requests(index, 0), std::vector<Bytes>{request(0, {0x00})});

    responder->payload(index, 1, {});
    ASSERT_TRUE(f->SetGestureFlags({true, true, true, true}));
    ASSERT_TRUE(f->SetGestureFlags({true, false, false, false}));
    EXPECT_EQ(responder->requests(index, 1),
              (std::vector<Bytes>{request(1, {0x0F}), request(1, {0x08})}));
}

// Neither write waits for the configuration; the 0x6100 mode write does.
TEST_F(TouchGestureFlagsTest, OnlyTheModeWriteWaitsForTheConfiguration) {
    make();
    device->script_configuration = true;
    device->configured_result = false;
    const u8 flags8 = serve(0x6010), flags4 = serve(0x6012), raw = serve(0x6100);
    for (u8 at : {flags8, flags4, raw}) {
        responder->payload(at, 1, {});
        responder->payload(at, 2, {});
    }
    auto f8 = feature_of<IFeature6010Gestures>(0x6010);
    auto f4 = feature_of<IFeature6012Gestures>(0x6012);
    auto fr = feature_of<IFeature6100TouchPadRawXY>(0x6100);
    EXPECT_TRUE(f8->SetGestureFlags({}));
    EXPECT_TRUE(f4->SetGestureFlags({}));
    EXPECT_FALSE(fr->SetMode(3));
    EXPECT_EQ(get_last_error().code, ErrorCode::NotConfigured);
    EXPECT_EQ(responder->count(flags8, 1), 1u);
    EXPECT_EQ(responder->count(flags4, 1), 1u);
    EXPECT_EQ(responder->count(raw, 2), 0u);
    device->configured_result = true;
    EXPECT_TRUE(fr->SetMode(3));
    index = raw;
    EXPECT_EQ(responder->requests(raw, 2), std::vector<Bytes>{request(2, {0x03})});
}

struct NoReports : EventLog<IIFeature6010Gestures::Report> {};
struct NoReports4 : EventLog<IIFeature6012Gestures::Report> {};

// Reports of these features go nowhere; only the raw report subscribers of
// the base see them.
TEST_F(TouchGestureFlagsTest, FlagFeaturesPublishNothing) {
    make();
    const u8 at8 = serve(0x6010), at4 = serve(0x6012);
    auto f8 = feature_of<Feature6010Gestures>(0x6010);
    auto f4 = feature_of<Feature6012Gestures>(0x6012);
    NoReports log8;
    NoReports4 log4;
    log8.listen(f8);
    log4.listen(f4);
    responder->event(at8, 0, {0xFF, 0xFF, 0xFF, 0xFF});
    responder->event(at4, 1, {0xFF});
    responder->unexpected(at8, 1, 3, {0x01});
    ASSERT_TRUE(sim->settle());
    EXPECT_TRUE(log8.jobs().empty());
    EXPECT_TRUE(log4.jobs().empty());
}

// ---- 0x6100 ----

TEST_F(TouchGestureFlagsTest, TouchpadInfo) {
    auto f = served<IFeature6100TouchPadRawXY>(0x6100);
    responder->payload(
        index, 0, {0x12, 0x34, 0xFF, 0xFE, 4, 5, 6, 7, 8, 0xFE, 0xAA, 0xBB, 12, 0x0D, 0x0E, 0x0F});
    TouchRawXY::RawXYInfo info;
    ASSERT_TRUE(f->GetInfo(&info));
    EXPECT_EQ(Outputs(info.bytes0to1, info.bytes2to3, info.byte4, info.byte5, info.byte6,
                      info.byte7, info.byte8, info.byte9Bit0, info.byte12, info.bytes13to14,
                      info.byte15),
              Outputs(0x1234, 0xFFFE, 4, 5, 6, 7, 8, false, 12, 0x0D0E, 0x0F));
    // Bytes 10 and 11 go nowhere; bit 0 of byte 9 is the flag.
    responder->payload(
        index, 0, {0x12, 0x34, 0xFF, 0xFE, 4, 5, 6, 7, 8, 0x01, 0x00, 0x00, 12, 0x0D, 0x0E, 0x0F});
    TouchRawXY::RawXYInfo second;
    ASSERT_TRUE(f->GetInfo(&second));
    EXPECT_TRUE(second.byte9Bit0);
    EXPECT_TRUE(f->GetInfo(nullptr));
    EXPECT_EQ(responder->requests(index, 0), std::vector<Bytes>(3, request(0)));

    responder->payload(index, 1, {0x07});
    u8 mode = 0;
    ASSERT_TRUE(f->GetMode(&mode));
    EXPECT_EQ(mode, 7);
    EXPECT_TRUE(f->GetMode(nullptr));
    EXPECT_EQ(responder->requests(index, 1), std::vector<Bytes>(2, request(1)));
}

struct RawEvents : EventLog<TouchRawXY::Report> {
    void onReserved() override { add(Outputs("reserved")); }
    void onDualXYData(TouchRawXY::DualXYData d) override {
        add(Outputs(d.bytes0to1, contact_text(d.contact1), contact_text(d.contact2), d.byte8Bit0,
                    d.byte8Bit1, d.byte8Bit2, d.byte8Bit3, d.byte15LowNibble));
    }
    void onModeChanged(unsigned int software_id) override { add(Outputs("mode", software_id)); }
};

TEST_F(TouchGestureFlagsTest, FramesOfEveryFunction) {
    auto f = served<IFeature6100TouchPadRawXY>(0x6100);
    RawEvents events;
    events.listen(f);
    struct Case {
        u8 function;
        Bytes payload;
        std::string contact1;
        std::string contact2;
    };
    // x and y are 14-bit with the two top bits dropped; the reserved fields
    // stay 0 whatever the bytes.
    const Case cases[] = {
        {0,
         {0xAB, 0xCD, 0x3F, 0xFF, 0x1F, 0xFF, 0x11, 0x22, 0x5A, 0x20, 0x00, 0xC0, 0x05, 0x33, 0x44,
          0x23},
         Outputs(0, 0, -1, 8191, 0x11, 0x22, 5).text(),
         Outputs(0, 0, -8192, 5, 0x33, 0x44, 2).text()},
        {3,
         {0x00, 0x01, 0xFF, 0xFF, 0xE0, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00},
         Outputs(0, 0, -1, -8192, 255, 255, 15).text(),
         Outputs(0, 0, 0, 0, 0, 0, 0).text()},
    };
    for (const Case& c : cases)
        responder->event(index, c.function, c.payload);
    ASSERT_TRUE(events.wait_for(2));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(),
              (std::vector<std::string>{
                  Outputs(0xABCD, cases[0].contact1, cases[0].contact2, false, true, false, true, 3)
                      .text(),
                  Outputs(0x0001, cases[1].contact1, cases[1].contact2, true, true, true, true, 0)
                      .text()}));
    EXPECT_EQ(events.jobs(),
              std::vector<std::string>(2, "Feature6100TouchPadRawXY::Report::onDualXYData"));
}

TEST_F(TouchGestureFlagsTest, ModeChangeFromAnUnawaitedModeWriteReply) {
    auto f = served<IFeature6100TouchPadRawXY>(0x6100);
    RawEvents events;
    events.listen(f);
    responder->unexpected(index, 1, 7, {0x05});
    responder->unexpected(index, 2, 7, {0x05});
    responder->unexpected(index, 2, 12, {});
    ASSERT_TRUE(events.wait_for(2));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(),
              (std::vector<std::string>{Outputs("mode", 7).text(), Outputs("mode", 12).text()}));
    EXPECT_EQ(events.jobs(),
              std::vector<std::string>(2, "Feature6100TouchPadRawXY::Report::onModeChanged"));
}

const SharedRow kTouchFlagRows[] = {
    {"GetGestureFlags6010", 0x6010, 0,
     [](Feature& f) {
         Flags8 a{true}, b{true}, c{true}, d{true};
         Outputs before(flags_text(a), flags_text(b), flags_text(c), flags_text(d));
         bool ok = as<IFeature6010Gestures>(f).GetGestureFlags(a, b, c, d);
         return Outcome{ok, before,
                        Outputs(flags_text(a), flags_text(b), flags_text(c), flags_text(d))};
     }},
    {"SetGestureFlags6010", 0x6010, 1,
     [](Feature& f) {
         return Outcome{as<IFeature6010Gestures>(f).SetGestureFlags({}), {}, {}};
     }},
    {"GetGestureFlags6012", 0x6012, 0,
     [](Feature& f) {
         Flags4 a{true}, b{true}, c{true}, d{true};
         Outputs before(flags_text(a), flags_text(b), flags_text(c), flags_text(d));
         bool ok = as<IFeature6012Gestures>(f).GetGestureFlags(a, b, c, d);
         return Outcome{ok, before,
                        Outputs(flags_text(a), flags_text(b), flags_text(c), flags_text(d))};
     }},
    {"SetGestureFlags6012", 0x6012, 1,
     [](Feature& f) {
         return Outcome{as<IFeature6012Gestures>(f).SetGestureFlags({}), {}, {}};
     }},
    {"GetInfo6100", 0x6100, 0,
     [](Feature& f) {
         TouchRawXY::RawXYInfo info;
         info.byte4 = 42;
         Outputs before(info.byte4, info.bytes0to1);
         bool ok = as<IFeature6100TouchPadRawXY>(f).GetInfo(&info);
         return Outcome{ok, before, Outputs(info.byte4, info.bytes0to1)};
     }},
    {"GetMode6100", 0x6100, 1,
     [](Feature& f) {
         u8 mode = 42;
         Outputs before(mode);
         bool ok = as<IFeature6100TouchPadRawXY>(f).GetMode(&mode);
         return Outcome{ok, before, Outputs(mode)};
     }},
    {"SetMode6100", 0x6100, 2,
     [](Feature& f) {
         return Outcome{as<IFeature6100TouchPadRawXY>(f).SetMode(1), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(TouchGestureFlags, SharedBehaviourTest,
                         ::testing::ValuesIn(kTouchFlagRows), SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
