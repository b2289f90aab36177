#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/codec_table.h"
#include "features/feature_1805_oob_state.h"
#include "features/feature_8300_8305_8320_sidetone_bass_jack.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Sidetone = IFeature8300Sidetone;
using BassTone = IFeature8305BassTone;
using Jack = IFeature8320JackDetection;
using OOBState = IFeature1805OOBState;

class HeadsetTest : public CodecTableTest {};

TEST_F(HeadsetTest, Codecs) {
    const CodecRow rows[] = {
        {"8300 GetInfo",
         0x8300,
         0,
         {0x81, 0x02},
         {},
         [](Feature& f, bool& ok) {
             u32 v = 7;
             ok = as<Sidetone>(f).GetInfo(v);
             return Outputs(v);
         },
         Outputs(0x81)},
        {"8300 SetSidetone",
         0x8300,
         1,
         {},
         {0x80},
         [](Feature& f, bool& ok) {
             ok = as<Sidetone>(f).SetSidetone(0x80);
             return Outputs();
         },
         Outputs()},
        {"8300 GetSidetone",
         0x8300,
         2,
         {0xC8},
         {},
         [](Feature& f, bool& ok) {
             u32 v = 7;
             ok = as<Sidetone>(f).GetSidetone(v);
             return Outputs(v);
         },
         Outputs(200)},
        {"8300 SetSidetonePair",
         0x8300,
         3,
         {},
         {0x05, 0x01},
         [](Feature& f, bool& ok) {
             ok = as<Sidetone>(f).SetSidetonePair(5, 1);
             return Outputs();
         },
         Outputs()},
        {"8305 GetBassTone",
         0x8305,
         0,
         {0xFE, 0x01},
         {},
         [](Feature& f, bool& ok) {
             u32 v = 7;
             ok = as<BassTone>(f).GetBassTone(v);
             return Outputs(v);
         },
         Outputs(254)},
        {"8305 SetBassTone",
         0x8305,
         1,
         {},
         {0x0C},
         [](Feature& f, bool& ok) {
             ok = as<BassTone>(f).SetBassTone(0x0C);
             return Outputs();
         },
         Outputs()},
        {"8320 GetJackState",
         0x8320,
         0,
         {0x01, 0x00, 0x05},
         {},
         [](Feature& f, bool& ok) {
             u16 a = 7, b = 7;
             ok = as<Jack>(f).GetJackState(a, b);
             return Outputs(a, b);
         },
         Outputs(1, 0)},
        {"8320 GetJackState wide bytes",
         0x8320,
         0,
         {0xFF, 0x80},
         {},
         [](Feature& f, bool& ok) {
             u16 a = 7, b = 7;
             ok = as<Jack>(f).GetJackState(a, b);
             return Outputs(a, b);
         },
         Outputs(255, 128)},
        // Any reply ends the command; nothing of it is read.
        {"1805 SetOOBState",
         0x1805,
         0,
         {0xDE, 0xAD},
         {},
         [](Feature& f, bool& ok) {
             as<OOBState>(f).SetOOBState();
             ok = no_error();
             return Outputs();
         },
         Outputs()},
    };
    for (const CodecRow& row : rows)
        check(row);
}

struct SidetoneEvents : EventLog<IIFeature8300Sidetone::Report> {
    void onSidetoneChangeEvent(unsigned int a, unsigned int b, unsigned int c) override {
        add(Outputs(a, b, c));
    }
};
struct BassToneEvents : EventLog<IIFeature8305BassTone::Report> {
    void onBassToneChangeEvent(unsigned int v) override { add(Outputs(v)); }
};
struct JackEvents : EventLog<IIFeature8320JackDetection::Report> {
    void onJackChange(short a, short b) override { add(Outputs(a, b)); }
};

// Function 0 only; every byte widened without sign.
TEST_F(HeadsetTest, Events) {
    const EventRow rows[] = {
        {"8300",
         0x8300,
         listen_as<SidetoneEvents, Sidetone>(),
         {{0, {0x0A, 0x01, 0xFF}}, {1, {0x0A, 0x01, 0xFF}}},
         {Outputs(10, 1, 255).text()},
         "Feature8300Sidetone::Report::onSidetoneChangeEvent"},
        {"8305",
         0x8305,
         listen_as<BassToneEvents, BassTone>(),
         {{0, {0x07, 0x00, 0x00}}, {1, {0x08}}, {0, {0xF0, 0x01, 0x02}}},
         {Outputs(7).text(), Outputs(240).text()},
         "Feature8305BassTone::Report::onBassToneChangeEvent"},
        {"8320",
         0x8320,
         listen_as<JackEvents, Jack>(),
         {{0, {0x00, 0x01}}, {2, {0x01, 0x01}}, {0, {0xFF, 0x80}}},
         {Outputs(0, 1).text(), Outputs(255, 128).text()},
         "Feature8320JackDetection::Report::onJackChange"},
    };
    for (const EventRow& row : rows)
        check(row);
}

// The command starts from a clear last error, so that afterwards it holds a
// code exactly when the request failed.
TEST_F(HeadsetTest, OOBStateClearsTheLastErrorFirst) {
    const u8 index = serve(0x1805);
    auto f = feature_of<OOBState>(0x1805);
    ASSERT_TRUE(f);
    responder->payload(index, 0, {});
    set_last_error(ErrorCode::Kxp20Busy, "earlier");
    f->SetOOBState();
    EXPECT_TRUE(no_error());
    responder->error(index, 0, Kxp20Error::NotAllowed);
    f->SetOOBState();
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20NotAllowed);
    // A short report: the header alone.
    EXPECT_EQ(responder->requests(index, 0).back(), request(index, 0, {}));
}

// ---- shared failure behaviour ----

const SharedRow kHeadsetRows[] = {
    {"GetInfo", 0x8300, 0,
     [](Feature& f) {
         u32 v = 7;
         Outputs before(v);
         const bool ok = as<Sidetone>(f).GetInfo(v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetSidetone", 0x8300, 1,
     [](Feature& f) {
         return Outcome{as<Sidetone>(f).SetSidetone(1), {}, {}};
     }},
    {"GetSidetone", 0x8300, 2,
     [](Feature& f) {
         u32 v = 7;
         Outputs before(v);
         const bool ok = as<Sidetone>(f).GetSidetone(v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetSidetonePair", 0x8300, 3,
     [](Feature& f) {
         return Outcome{as<Sidetone>(f).SetSidetonePair(1, 2), {}, {}};
     }},
    {"GetBassTone", 0x8305, 0,
     [](Feature& f) {
         u32 v = 7;
         Outputs before(v);
         const bool ok = as<BassTone>(f).GetBassTone(v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetBassTone", 0x8305, 1,
     [](Feature& f) {
         return Outcome{as<BassTone>(f).SetBassTone(1), {}, {}};
     }},
    {"GetJackState", 0x8320, 0,
     [](Feature& f) {
         u16 a = 7, b = 7;
         Outputs before(a, b);
         const bool ok = as<Jack>(f).GetJackState(a, b);
         return Outcome{ok, before, Outputs(a, b)};
     }},
    {"SetOOBState", 0x1805, 0,
     [](Feature& f) {
         as<OOBState>(f).SetOOBState();
         return Outcome{no_error(), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(Headset, SharedBehaviourTest, ::testing::ValuesIn(kHeadsetRows),
                         SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
