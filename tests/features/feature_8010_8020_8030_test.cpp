#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/codec_table.h"
#include "features/feature_8010_qkey.h"
#include "features/feature_8020_mkeys.h"
#include "features/feature_8030_macro_record.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Qkey = IFeature8010Qkey;
using Mkeys = IFeature8020Mkeys;
using MacroRecord = IFeature8030MR;

class ProgrammableKeysTest : public CodecTableTest {};

TEST_F(ProgrammableKeysTest, Codecs) {
    const CodecRow rows[] = {
        {"8010 GetCount",
         0x8010,
         0,
         {0xFF},
         {},
         [](Feature& f, bool& ok) {
             u32 count = 7;
             ok = as<Qkey>(f).GetCount(count);
             return Outputs(count);
         },
         Outputs(255),
         true},
        {"8010 GetInfo",
         0x8010,
         1,
         {0x12, 0x34, 0x56},
         {},
         [](Feature& f, bool& ok) {
             u32 info = 7;
             ok = as<Qkey>(f).GetInfo(info);
             return Outputs(info);
         },
         Outputs(4660),
         true},
        {"8010 SetMode",
         0x8010,
         2,
         {},
         {0x00},
         [](Feature& f, bool& ok) {
             ok = as<Qkey>(f).SetMode(0);
             return Outputs();
         },
         Outputs()},
        {"8020 GetCount",
         0x8020,
         0,
         {0x03},
         {},
         [](Feature& f, bool& ok) {
             u32 count = 7;
             ok = as<Mkeys>(f).GetCount(count);
             return Outputs(count);
         },
         Outputs(3),
         true},
        {"8030 SetState",
         0x8030,
         0,
         {0xEE, 0xEE},
         {0x01},
         [](Feature& f, bool& ok) {
             ok = as<MacroRecord>(f).SetState(1);
             return Outputs();
         },
         Outputs()},
    };
    for (const CodecRow& row : rows)
        check(row);
}

TEST_F(ProgrammableKeysTest, MkeySelectionsAreOneHot) {
    const u8 at = serve(0x8020);
    auto f = feature_of<Mkeys>(0x8020);
    ASSERT_TRUE(f);
    responder->payload(at, 1, {});
    for (u32 selection = 0; selection < 4; ++selection)
        EXPECT_TRUE(f->SetMkey(selection));
    set_last_error(ErrorCode::Kxp20Busy);
    EXPECT_FALSE(f->SetMkey(4));
    EXPECT_FALSE(f->SetMkey(0xFFFFFFFF));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20Busy);
    const auto sent = responder->requests(at, 1);
    ASSERT_EQ(sent.size(), 4u);
    const Byte masks[] = {0x00, 0x01, 0x02, 0x04};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(sent[i], request(at, 1, {masks[i]}));
}

struct QkeyEvents : EventLog<IIFeature8010Qkey::Report> {
    void onButtonReport(const std::vector<Byte>& payload) override { add(Outputs(payload)); }
};
struct MkeyEvents : EventLog<IIFeature8020Mkeys::Report> {
    void onButtonReport(const Byte& buttons) override { add(Outputs(buttons)); }
};
struct MacroRecordEvents : EventLog<IIFeature8030MR::Report> {
    void onButtonReport(const bool& pressed) override { add(Outputs(pressed)); }
};

TEST_F(ProgrammableKeysTest, ButtonReports) {
    Bytes padded = counting(4, 1);
    padded.resize(16, 0x00);
    const EventRow rows[] = {
        {"8010 whole payload",
         0x8010,
         listen_as<QkeyEvents, Qkey>(),
         {{1, counting(16, 1)}, {0, counting(16, 1)}, {0, counting(4, 1)}},
         {Outputs(counting(16, 1)).text(), Outputs(padded).text()},
         "IFeature8010Qkey::Report::onButtonReport"},
        {"8020 first byte",
         0x8020,
         listen_as<MkeyEvents, Mkeys>(),
         {{2, {0x07}}, {0, {0x05, 0x09}}, {0, {0xFF}}},
         {Outputs(0x05).text(), Outputs(0xFF).text()},
         "IFeature8020Mkeys::Report::onButtonReport"},
        {"8030 bit 0",
         0x8030,
         listen_as<MacroRecordEvents, MacroRecord>(),
         {{0, {0x01}}, {1, {0x01}}, {0, {0x02}}, {0, {0x03}}, {0, {0x00}}},
         {Outputs(true).text(), Outputs(false).text(), Outputs(true).text(), Outputs(false).text()},
         "IFeature8030MR::Report::onButtonReport"},
    };
    for (const EventRow& row : rows)
        check(row);
}

// Replies that match no request are not button reports.
TEST_F(ProgrammableKeysTest, UnexpectedRepliesPublishNothing) {
    const u8 qkey = serve(0x8010);
    const u8 mr = serve(0x8030);
    QkeyEvents qkey_events;
    qkey_events.listen(feature_of<Qkey>(0x8010));
    MacroRecordEvents mr_events;
    mr_events.listen(feature_of<MacroRecord>(0x8030));
    responder->unexpected(qkey, 0, 3, counting(16, 1));
    responder->unexpected(mr, 0, 3, {0x01});
    responder->event(mr, 0, {0x01});
    ASSERT_TRUE(mr_events.wait_for(1));
    ASSERT_TRUE(sim->settle());
    EXPECT_TRUE(qkey_events.texts().empty());
    EXPECT_EQ(mr_events.texts(), std::vector<std::string>{Outputs(true).text()});
}

// ---- shared failure behaviour ----

const SharedRow kProgrammableKeyRows[] = {
    {"GetCount", 0x8010, 0,
     [](Feature& f) {
         u32 count = 7;
         Outputs before(count);
         const bool ok = as<Qkey>(f).GetCount(count);
         return Outcome{ok, before, Outputs(count)};
     }},
    {"GetInfo", 0x8010, 1,
     [](Feature& f) {
         u32 info = 7;
         Outputs before(info);
         const bool ok = as<Qkey>(f).GetInfo(info);
         return Outcome{ok, before, Outputs(info)};
     }},
    {"SetMode", 0x8010, 2,
     [](Feature& f) {
         return Outcome{as<Qkey>(f).SetMode(3), {}, {}};
     }},
    {"GetCount", 0x8020, 0,
     [](Feature& f) {
         u32 count = 7;
         Outputs before(count);
         const bool ok = as<Mkeys>(f).GetCount(count);
         return Outcome{ok, before, Outputs(count)};
     }},
    {"SetMkey", 0x8020, 1,
     [](Feature& f) {
         return Outcome{as<Mkeys>(f).SetMkey(2), {}, {}};
     }},
    {"SetState", 0x8030, 0,
     [](Feature& f) {
         return Outcome{as<MacroRecord>(f).SetState(1), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(ProgrammableKeys, SharedBehaviourTest,
                         ::testing::ValuesIn(kProgrammableKeyRows), SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
