#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/codec_table.h"
#include "features/feature_8120_gaming_attachments.h"
#include "features/feature_8127_dual_clutch.h"
#include "features/feature_8132_axis_mapping.h"
#include "features/feature_8135_pedal_status.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using AxisMapping = IFeature8132AxisMapping;
using DualClutch = IFeature8127DualClutch;
using PedalStatus = IFeature8135PedalStatus;
using Attachments = IFeature8120GamingAttachments;
using AttachmentId = IIFeature8120GamingAttachments::AttachmentId;
using Ids = std::vector<AttachmentId>;

Ids ids(std::initializer_list<u32> values) {
    Ids out;
    for (u32 v : values)
        out.push_back(static_cast<AttachmentId>(v));
    return out;
}

class WheelAttachmentTest : public CodecTableTest {};

TEST_F(WheelAttachmentTest, Codecs) {
    const CodecRow rows[] = {
        {"8132 GetInfo",
         0x8132,
         0,
         {0x03},
         {},
         [](Feature& f, bool& ok) {
             u8 info = 7;
             ok = as<AxisMapping>(f).GetInfo(info);
             return Outputs(info);
         },
         Outputs(3),
         true},
        // byte3 is declared before byte2.
        {"8132 GetAxisInfo",
         0x8132,
         1,
         {0x02, 0x05, 0x07, 0x09, 0x01, 0x2C},
         {0x02},
         [](Feature& f, bool& ok) {
             IIFeature8132AxisMapping::AxisInfo i;
             ok = as<AxisMapping>(f).GetAxisInfo(2, i);
             return Outputs(i.byte0, i.byte1, i.byte3, i.byte2, i.word4);
         },
         Outputs(2, 5, 9, 7, 0x012C)},
        {"8132 GetAxisMapping",
         0x8132,
         2,
         {0x01, 0x04, 0x00},
         {0x01},
         [](Feature& f, bool& ok) {
             u8 mapping = 7;
             ok = as<AxisMapping>(f).GetAxisMapping(1, mapping);
             return Outputs(mapping);
         },
         Outputs(4)},
        {"8132 SetAxisMapping",
         0x8132,
         3,
         {},
         {0x03, 0x00},
         [](Feature& f, bool& ok) {
             ok = as<AxisMapping>(f).SetAxisMapping(3, 0);
             return Outputs();
         },
         Outputs()},
        {"8127 GetInfo",
         0x8127,
         0,
         {0xA5},
         {},
         [](Feature& f, bool& ok) {
             u32 info = 7;
             ok = as<DualClutch>(f).GetInfo(&info);
             return Outputs(info);
         },
         Outputs(0xA5)},
        {"8127 GetValue",
         0x8127,
         1,
         {0x00, 0x01, 0x86, 0xA0},
         {0x05},
         [](Feature& f, bool& ok) {
             u32 value = 7;
             ok = as<DualClutch>(f).GetValue(5, &value);
             return Outputs(value);
         },
         Outputs(100000)},
        {"8127 GetValue three bytes",
         0x8127,
         1,
         {0x12, 0x34, 0x56},
         {0x05},
         [](Feature& f, bool& ok) {
             u32 value = 7;
             ok = as<DualClutch>(f).GetValue(5, &value);
             return Outputs(value);
         },
         Outputs(0x12345600)},
        {"8127 GetSettings",
         0x8127,
         2,
         {0x01, 0x28, 0x0A, 0x00},
         {0x00, 0x00, 0x00, 0x00},
         [](Feature& f, bool& ok) {
             bool b0 = false, b3 = true;
             u32 b1 = 7, b2 = 7;
             ok = as<DualClutch>(f).GetSettings(&b0, &b1, &b2, &b3);
             return Outputs(b0, b1, b2, b3);
         },
         Outputs(true, 40, 10, false)},
        {"8127 GetSettings null outputs",
         0x8127,
         2,
         {0x01, 0x28, 0x0A, 0x00},
         {0x00, 0x00, 0x00, 0x00},
         [](Feature& f, bool& ok) {
             ok = as<DualClutch>(f).GetSettings(nullptr, nullptr, nullptr, nullptr);
             return Outputs();
         },
         Outputs()},
        {"8127 SetSettings",
         0x8127,
         3,
         {},
         {0x01, 0x28, 0x0A, 0x00},
         [](Feature& f, bool& ok) {
             ok = as<DualClutch>(f).SetSettings(1, 40, 10, 0);
             return Outputs();
         },
         Outputs()},
        // The list is replaced.
        {"8135 GetPedalStatus",
         0x8135,
         0,
         {0x02, 0x01, 0x05, 0x03, 0x00},
         {},
         [](Feature& f, bool& ok) {
             std::vector<IIFeature8135PedalStatus::PedalStatusEntry> list(3);
             ok = as<PedalStatus>(f).GetPedalStatus(list);
             std::vector<u32> flat;
             for (const auto& e : list) {
                 flat.push_back(e.value0);
                 flat.push_back(e.value1);
             }
             return Outputs(flat);
         },
         Outputs(std::vector<u32>{1, 5, 3, 0})},
        {"8135 GetPedalStatus empty",
         0x8135,
         0,
         {0x00},
         {},
         [](Feature& f, bool& ok) {
             std::vector<IIFeature8135PedalStatus::PedalStatusEntry> list(3);
             ok = as<PedalStatus>(f).GetPedalStatus(list);
             return Outputs(list.size());
         },
         Outputs(0)},
        {"8135 GetPedalStatus seven entries",
         0x8135,
         0,
         {0x07, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF},
         {},
         [](Feature& f, bool& ok) {
             std::vector<IIFeature8135PedalStatus::PedalStatusEntry> list;
             ok = as<PedalStatus>(f).GetPedalStatus(list);
             return Outputs(list.size(), list.back().value0, list.back().value1);
         },
         Outputs(7, 13, 14)},
        {"8120 GetAttachmentList0",
         0x8120,
         0,
         {0x02, 0x03, 0x05},
         {},
         [](Feature& f, bool& ok) {
             const Ids list = as<Attachments>(f).GetAttachmentList0();
             ok = get_last_error().code == ErrorCode::Success;
             return Outputs(list);
         },
         Outputs(ids({3, 5}))},
        {"8120 GetAttachmentList1 fifteen",
         0x8120,
         1,
         {0x0F, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7, 1},
         {},
         [](Feature& f, bool& ok) {
             const Ids list = as<Attachments>(f).GetAttachmentList1();
             ok = get_last_error().code == ErrorCode::Success;
             return Outputs(list);
         },
         Outputs(ids({1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7, 1}))},
        {"8120 SetAttachmentList2",
         0x8120,
         2,
         {},
         {0x02, 0x02, 0x04},
         [](Feature& f, bool& ok) {
             ok = as<Attachments>(f).SetAttachmentList2(ids({2, 4}));
             return Outputs();
         },
         Outputs()},
        {"8120 SetAttachmentList2 empty",
         0x8120,
         2,
         {},
         {0x00},
         [](Feature& f, bool& ok) {
             ok = as<Attachments>(f).SetAttachmentList2({});
             return Outputs();
         },
         Outputs()},
    };
    for (const CodecRow& row : rows)
        check(row);
}

struct AxisEvents : EventLog<IIFeature8132AxisMapping::Event> {
    void OnReportAxisUpdated(u8 axis, u8 mapping) override { add(Outputs(axis, mapping)); }
};
struct ClutchEvents : EventLog<IIFeature8127DualClutch::Report> {
    void OnSettingsChanged(bool a, i32 b, i32 c, bool d, IIFeature8127DualClutch::DualClutchState s,
                           bool e) override {
        add(Outputs(a, b, c, d, s, e));
    }
};
struct AttachmentEvents : EventLog<IIFeature8120GamingAttachments::Report> {
    void onAttachmentChanged(const Ids& list) override { add(Outputs(list)); }
};

TEST_F(WheelAttachmentTest, Events) {
    const EventRow rows[] = {
        {"8132",
         0x8132,
         listen_as<AxisEvents, AxisMapping>(),
         {{0, {0x03, 0x02}}, {1, {0x03, 0x02}}, {0, {0xFF, 0x80}}},
         {Outputs(3, 2).text(), Outputs(255, 128).text()},
         "IFeature8132AxisMapping::Report::OnReportAxisUpdated"},
        {"8127",
         0x8127,
         listen_as<ClutchEvents, DualClutch>(),
         {{0, {0x01, 0x05, 0x06, 0x00, 0x02, 0x01}},
          {2, {0x01, 0x05, 0x06, 0x00, 0x02, 0x01}},
          {0, {0x00, 0xFF, 0x80, 0x40, 0xFE, 0x00}}},
         {Outputs(true, 5, 6, false, 2, true).text(),
          Outputs(false, 255, 128, true, 254, false).text()},
         "feature8127dualclutch::report::OnSettingsChanged"},
        // A malformed list is published empty.
        {"8120",
         0x8120,
         listen_as<AttachmentEvents, Attachments>(),
         {{0, {0x01, 0x06}}, {1, {0x01, 0x06}}, {0, {0x01, 0x00}}, {0, {0x02, 0x07, 0x01}}},
         {Outputs(ids({6})).text(), Outputs(Ids{}).text(), Outputs(ids({7, 1})).text()},
         "Feature8120GamingAttachments::Report::onAttachmentChanged"},
    };
    for (const EventRow& row : rows)
        check(row);
}

// ---- pedal status ----

class PedalStatusTest : public ResponderFeatureTest {};

// A count that needs more bytes than the reply holds is refused without an
// error of its own, and the list is kept.
TEST_F(PedalStatusTest, ACountBeyondTheReplyKeepsTheList) {
    auto f = served<PedalStatus>(0x8135);
    responder->payload(index, 0, {0x08, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    std::vector<IIFeature8135PedalStatus::PedalStatusEntry> list{{9, 9}};
    EXPECT_FALSE(f->GetPedalStatus(list));
    // No code of its own: what the request left.
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].value0, 9u);
}

// A longer report carries more pairs than one of 20 bytes.
TEST_F(PedalStatusTest, ALongReportCarriesMorePairs) {
    SimHardwareDevice::Options options;
    options.input_report_length = 64;
    options.output_report_length = 64;
    make(options);
    auto f = served<PedalStatus>(0x8135);
    Bytes payload{0x08};
    for (Byte b = 1; b <= 16; ++b)
        payload.push_back(b);
    responder->payload(index, 0, payload);
    std::vector<IIFeature8135PedalStatus::PedalStatusEntry> list;
    ASSERT_TRUE(f->GetPedalStatus(list));
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[7].value0, 15u);
    EXPECT_EQ(list[7].value1, 16u);
}

// ---- gaming attachments ----

class AttachmentsTest : public ResponderFeatureTest {
protected:
    // The list function 0 answers for `payload`, and the code it leaves
    // after a different one was set.
    std::pair<Ids, ErrorCode> list_for(const Bytes& payload) {
        auto f = served<Attachments>(0x8120);
        responder->payload(index, 0, payload);
        set_last_error(ErrorCode::Kxp20Busy, "earlier");
        Ids list = f->GetAttachmentList0();
        return {list, get_last_error().code};
    }
};

TEST_F(AttachmentsTest, ReplyDecoding) {
    struct Case {
        const char* name;
        Bytes payload;
        Ids list;
        ErrorCode code;
    };
    Bytes sixteen{0x10};
    for (int i = 0; i < 15; ++i)
        sixteen.push_back(1);
    const Case cases[] = {
        {"two", {0x02, 0x03, 0x05}, ids({3, 5}), ErrorCode::Success},
        // An empty list is no failure: the error is cleared.
        {"none", {0x00, 0x05}, {}, ErrorCode::Success},
        {"out of range", {0x02, 0x01, 0x08}, {}, ErrorCode::Kxp20InvalidArgument},
        {"zero", {0x02, 0x00, 0x01}, {}, ErrorCode::Kxp20InvalidArgument},
        // Sixteen identifiers need seventeen bytes.
        {"count beyond the reply", sixteen, {}, ErrorCode::CommandResponseTooShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [list, code] = list_for(c.payload);
        EXPECT_EQ(Outputs(list), Outputs(c.list));
        EXPECT_EQ(code, c.code);
        TearDown();
    }
}

// A failed request's code stays, so that it tells an empty list from a
// failure.
TEST_F(AttachmentsTest, AFailedRequestLeavesItsCode) {
    auto f = served<Attachments>(0x8120);
    responder->error(index, 1, Kxp20Error::NotAllowed);
    EXPECT_TRUE(f->GetAttachmentList1().empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20NotAllowed);
}

TEST_F(AttachmentsTest, AnIdentifierOutsideTheRangeIsNotSent) {
    auto f = served<Attachments>(0x8120);
    responder->payload(index, 2, {});
    set_last_error(ErrorCode::Kxp20Busy, "earlier");
    for (const Ids& bad : {ids({1, 9}), ids({0}), ids({7, 8})})
        EXPECT_FALSE(f->SetAttachmentList2(bad));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20Busy);
    EXPECT_EQ(responder->count(index, 2), 0u);
    EXPECT_TRUE(f->SetAttachmentList2(ids({7, 1})));
    EXPECT_EQ(responder->last_parameters(index, 2), (Bytes{0x02, 0x07, 0x01}));
}

// A malformed change report is published empty, its code left on the
// routing thread; a report of another function reaches no one.
struct AttachmentCodes : EventLog<IIFeature8120GamingAttachments::Report> {
    void onAttachmentChanged(const Ids& list) override { add(Outputs(list)); }
};

TEST_F(AttachmentsTest, AMalformedReportIsPublishedEmpty) {
    auto f = served<Attachments>(0x8120);
    auto feature = feature_of<Feature>(0x8120);
    AttachmentCodes log;
    log.listen(f);
    set_last_error(ErrorCode::Success);
    feature->handleFeatureReport(0, Bytes(16, 0x09));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20InvalidArgument);
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(log.texts(), std::vector<std::string>{Outputs(Ids{}).text()});
}

// ---- shared failure behaviour ----

const SharedRow kWheelAttachmentRows[] = {
    {"GetInfo", 0x8132, 0,
     [](Feature& f) {
         u8 v = 7;
         Outputs before(v);
         const bool ok = as<AxisMapping>(f).GetInfo(v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"GetAxisInfo", 0x8132, 1,
     [](Feature& f) {
         IIFeature8132AxisMapping::AxisInfo i{1, 2, 3, 4, 5};
         Outputs before(i.byte0, i.byte1, i.byte3, i.byte2, i.word4);
         const bool ok = as<AxisMapping>(f).GetAxisInfo(1, i);
         return Outcome{ok, before, Outputs(i.byte0, i.byte1, i.byte3, i.byte2, i.word4)};
     }},
    {"GetAxisMapping", 0x8132, 2,
     [](Feature& f) {
         u8 v = 7;
         Outputs before(v);
         const bool ok = as<AxisMapping>(f).GetAxisMapping(1, v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetAxisMapping", 0x8132, 3,
     [](Feature& f) {
         return Outcome{as<AxisMapping>(f).SetAxisMapping(1, 2), {}, {}};
     }},
    {"GetInfo", 0x8127, 0,
     [](Feature& f) {
         u32 v = 7;
         Outputs before(v);
         const bool ok = as<DualClutch>(f).GetInfo(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"GetValue", 0x8127, 1,
     [](Feature& f) {
         u32 v = 7;
         Outputs before(v);
         const bool ok = as<DualClutch>(f).GetValue(1, &v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"GetSettings", 0x8127, 2,
     [](Feature& f) {
         bool a = true, d = true;
         u32 b = 7, c = 7;
         Outputs before(a, b, c, d);
         const bool ok = as<DualClutch>(f).GetSettings(&a, &b, &c, &d);
         return Outcome{ok, before, Outputs(a, b, c, d)};
     }},
    {"SetSettings", 0x8127, 3,
     [](Feature& f) {
         return Outcome{as<DualClutch>(f).SetSettings(1, 2, 3, 4), {}, {}};
     }},
    {"GetPedalStatus", 0x8135, 0,
     [](Feature& f) {
         std::vector<IIFeature8135PedalStatus::PedalStatusEntry> list{{4, 5}};
         Outputs before(list.size(), list[0].value0);
         const bool ok = as<PedalStatus>(f).GetPedalStatus(list);
         return Outcome{ok, before, Outputs(list.size(), list[0].value0)};
     }},
    {"GetAttachmentList0", 0x8120, 0,
     [](Feature& f) {
         const Ids list = as<Attachments>(f).GetAttachmentList0();
         return Outcome{!list.empty(), Outputs(Ids{}), Outputs(list)};
     }},
    {"GetAttachmentList1", 0x8120, 1,
     [](Feature& f) {
         const Ids list = as<Attachments>(f).GetAttachmentList1();
         return Outcome{!list.empty(), Outputs(Ids{}), Outputs(list)};
     }},
    {"SetAttachmentList2", 0x8120, 2,
     [](Feature& f) {
         return Outcome{as<Attachments>(f).SetAttachmentList2(ids({1})), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(WheelAttachments, SharedBehaviourTest,
                         ::testing::ValuesIn(kWheelAttachmentRows), SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
