#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "device/tarnic_exceptions.h"
#include "features/codec_table.h"
#include "features/feature_1b00_1b03_special_keys.h"
#include "features/feature_1b04_special_keys.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Keys1B00 = IFeature1B00SpecialKeys;
using Keys1B03 = IFeature1B03SpecialKeys;
using Keys1B04 = IFeature1B04SpecialKeys;
using Texts = std::vector<std::string>;

class SpecialKeysTest : public CodecTableTest {};

TEST_F(SpecialKeysTest, Codecs) {
    const CodecRow rows[] = {
        {"1B00 GetCount",
         0x1B00,
         0,
         {0x0C},
         {},
         [](Feature& f, bool& ok) {
             u32 count = 7;
             ok = as<Keys1B00>(f).GetCount(&count);
             return Outputs(count);
         },
         Outputs(12),
         true},
        {"1B00 GetCtrlIdInfo",
         0x1B00,
         1,
         {0x00, 0x50, 0x00, 0x38, 0x01},
         {0x03},
         [](Feature& f, bool& ok) {
             u32 ctrl = 7, task = 7;
             u8 flags = 7;
             ok = as<Keys1B00>(f).GetCtrlIdInfo(3, &ctrl, &task, &flags);
             return Outputs(ctrl, task, flags);
         },
         Outputs(80, 56, 1),
         true},
        {"1B00 GetCtrlIdInfo without outputs",
         0x1B00,
         1,
         {0x00, 0x50, 0x00, 0x38, 0x01},
         {0xFE},
         [](Feature& f, bool& ok) {
             ok = as<Keys1B00>(f).GetCtrlIdInfo(0xFE, nullptr, nullptr, nullptr);
             return Outputs();
         },
         Outputs(),
         true},
        {"1B03 GetCount",
         0x1B03,
         0,
         {0xFF},
         {},
         [](Feature& f, bool& ok) {
             u32 count = 7;
             ok = as<Keys1B03>(f).GetCount(&count);
             return Outputs(count);
         },
         Outputs(255),
         true},
        {"1B03 GetCtrlIdInfo",
         0x1B03,
         1,
         {0xAB, 0xCD, 0x12, 0x34, 0x80},
         {0x00},
         [](Feature& f, bool& ok) {
             u32 ctrl = 7, task = 7;
             u8 flags = 7;
             ok = as<Keys1B03>(f).GetCtrlIdInfo(0, &ctrl, &task, &flags);
             return Outputs(ctrl, task, flags);
         },
         Outputs(0xABCD, 0x1234, 0x80),
         true},
        {"1B03 GetCtrlIdReporting",
         0x1B03,
         4,
         {0x00, 0xC3, 0x01},
         {0x00, 0xC3},
         [](Feature& f, bool& ok) {
             u8 flags = 7;
             ok = as<Keys1B03>(f).GetCtrlIdReporting(0x00C3, &flags);
             return Outputs(flags);
         },
         Outputs(1)},
        // The echoed id is not compared; the id goes out as its low 16 bits.
        {"1B03 GetCtrlIdReporting other echo",
         0x1B03,
         4,
         {0x99, 0x99, 0xFE},
         {0x34, 0x56},
         [](Feature& f, bool& ok) {
             u8 flags = 7;
             ok = as<Keys1B03>(f).GetCtrlIdReporting(0x123456, &flags);
             return Outputs(flags);
         },
         Outputs(0xFE)},
        {"1B03 SetCtrlIdReporting",
         0x1B03,
         5,
         {},
         {0x00, 0xC3, 0x03},
         [](Feature& f, bool& ok) {
             ok = as<Keys1B03>(f).SetCtrlIdReporting(0x00C3, 0x03);
             return Outputs();
         },
         Outputs()},
        {"1B03 SetCtrlIdReporting low 16 bits",
         0x1B03,
         5,
         {},
         {0xAB, 0xCD, 0x01},
         [](Feature& f, bool& ok) {
             ok = as<Keys1B03>(f).SetCtrlIdReporting(0x1ABCD, 0x01);
             return Outputs();
         },
         Outputs()},
        {"1B04 GetCount",
         0x1B04,
         0,
         {0x05},
         {},
         [](Feature& f, bool& ok) {
             u32 count = 7;
             ok = as<Keys1B04>(f).GetCount(&count);
             return Outputs(count);
         },
         Outputs(5),
         true},
        {"1B04 GetCtrlIdInfo",
         0x1B04,
         1,
         {0x00, 0x50, 0x00, 0x38, 0x05, 0x00, 0x01, 0x00, 0x00},
         {0x02},
         [](Feature& f, bool& ok) {
             u32 ctrl = 7, task = 7, position = 7, group = 7;
             u8 flags = 7, mask = 7, more = 7;
             ok = as<Keys1B04>(f).GetCtrlIdInfo(2, &ctrl, &task, &flags, &position, &group, &mask,
                                                &more);
             return Outputs(ctrl, task, flags, position, group, mask, more);
         },
         Outputs(0x50, 0x38, 5, 0, 1, 0, 0),
         true},
        {"1B04 GetCtrlIdInfo every byte",
         0x1B04,
         1,
         {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0xEE},
         {0x09},
         [](Feature& f, bool& ok) {
             u32 ctrl = 7, task = 7, position = 7, group = 7;
             u8 flags = 7, mask = 7, more = 7;
             ok = as<Keys1B04>(f).GetCtrlIdInfo(9, &ctrl, &task, &flags, &position, &group, &mask,
                                                &more);
             return Outputs(ctrl, task, flags, position, group, mask, more);
         },
         Outputs(0x1234, 0x5678, 0x9A, 0xBC, 0xDE, 0xF0, 0x11),
         true},
        {"1B04 GetCtrlIdInfo without outputs",
         0x1B04,
         1,
         {0x12, 0x34},
         {0x01},
         [](Feature& f, bool& ok) {
             ok = as<Keys1B04>(f).GetCtrlIdInfo(1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
             return Outputs();
         },
         Outputs(),
         true},
        {"1B04 GetCtrlIdReporting",
         0x1B04,
         2,
         {0x00, 0x50, 0x03, 0x00, 0xC3, 0x01},
         {0x00, 0x50},
         [](Feature& f, bool& ok) {
             u8 flags = 7, extra = 7;
             u32 remap = 7;
             ok = as<Keys1B04>(f).GetCtrlIdReporting(0x0050, &flags, &remap, &extra);
             return Outputs(flags, remap, extra);
         },
         Outputs(3, 0xC3, 1)},
        {"1B04 GetCtrlIdReporting other echo",
         0x1B04,
         2,
         {0xFF, 0xFF, 0x80, 0x12, 0x34, 0x7F},
         {0x01, 0x02},
         [](Feature& f, bool& ok) {
             u8 flags = 7, extra = 7;
             u32 remap = 7;
             ok = as<Keys1B04>(f).GetCtrlIdReporting(0x0102, &flags, &remap, &extra);
             return Outputs(flags, remap, extra);
         },
         Outputs(0x80, 0x1234, 0x7F)},
        {"1B04 SetCtrlIdReporting",
         0x1B04,
         3,
         {0xAA},
         {0x00, 0x50, 0x03, 0x00, 0xC3, 0x00},
         [](Feature& f, bool& ok) {
             ok = as<Keys1B04>(f).SetCtrlIdReporting(0x0050, 0x03, 0x00C3, 0x00);
             return Outputs();
         },
         Outputs()},
        {"1B04 SetCtrlIdReporting high bytes",
         0x1B04,
         3,
         {},
         {0xFE, 0xDC, 0xFF, 0xBA, 0x98, 0x80},
         [](Feature& f, bool& ok) {
             ok = as<Keys1B04>(f).SetCtrlIdReporting(0xFEDC, 0xFF, 0xBA98, 0x80);
             return Outputs();
         },
         Outputs()},
    };
    for (const CodecRow& row : rows)
        check(row);
}

struct KeyChanges1B00 : EventLog<IIFeature1B00SpecialKeys::KeyReport> {
    void onKeyChange(const std::vector<u32>& keys) override { add(Outputs(keys)); }
};
struct Keys1B03Events : EventLog<IIFeature1B03SpecialKeys::KeyReport> {
    void onKeyChange(const std::vector<u32>& keys) override { add(Outputs(keys)); }
    void OnKeyDiverted(u32 software_id, u32 ctrl, bool diverted) override {
        add(Outputs("diverted", software_id, ctrl, diverted));
    }
};
struct Keys1B04Events : EventLog<IIFeature1B04SpecialKeys::KeyReport> {
    void onKeyChange(const std::vector<u32>& keys) override { add(Outputs(keys)); }
    void OnKeyDiverted(u32 software_id, u32 ctrl, bool bit1, bool bit0, u32 remap) override {
        add(Outputs("diverted", software_id, ctrl, bit1, bit0, remap));
    }
    void onKeyEvents(const std::vector<u32>& keys, const std::vector<u32>& values) override {
        add(Outputs(keys, values));
    }
};
struct RawXYEvents : EventLog<IIFeature1B04SpecialKeys::RawXYReport> {
    void onRawXY(int x, int y) override { add(Outputs(x, y)); }
};
struct RawWheel : EventLog<IIFeature1B04SpecialKeys::RawWheelReport> {
    void onRawWheel(bool high, u32 low, int delta) override { add(Outputs(high, low, delta)); }
};

TEST_F(SpecialKeysTest, Events) {
    const Bytes keys{0x00, 0x50, 0x00, 0x51, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34};
    const std::vector<u32> held{80, 81, 0, 0};
    const EventRow rows[] = {
        // Every function is a key change.
        {"1B00",
         0x1B00,
         listen_as<KeyChanges1B00, Keys1B00>(),
         {{0, keys}, {9, {0xFF, 0xFF, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00}}},
         {Outputs(held).text(), Outputs(std::vector<u32>{0xFFFF, 1, 0x8000, 0}).text()},
         "Feature1B00SpecialKeys::KeyReport::onKeyChange"},
        {"1B03",
         0x1B03,
         listen_as<Keys1B03Events, Keys1B03>(),
         {{5, keys}},
         {Outputs(held).text()},
         "Feature1B03SpecialKeys::KeyReport::onKeyChange"},
        // Key events go under the name of the key change; function 3 is none.
        {"1B04 keys",
         0x1B04,
         listen_as<Keys1B04Events, Keys1B04>(),
         {{3, keys},
          {0, {0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
          {2,
           {0x00, 0x50, 0x01, 0x00, 0x51, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00}},
          {2,
           {0x12, 0x34, 0xFF, 0xAB, 0xCD, 0x80, 0x00, 0x01, 0x02, 0x00, 0x00, 0x03, 0xFF, 0xFE,
            0x04}}},
         {Outputs(std::vector<u32>{0x50, 0, 0, 0}).text(),
          Outputs(std::vector<u32>{0x50, 0x51, 0, 0, 0}, std::vector<u32>{1, 0, 0, 0, 0}).text(),
          Outputs(std::vector<u32>{0x1234, 0xABCD, 1, 0, 0xFFFE},
                  std::vector<u32>{0xFF, 0x80, 2, 3, 4})
              .text()},
         "Feature1B04SpecialKeys::KeyReport::onKeyChange"},
        {"1B04 raw XY",
         0x1B04,
         listen_as<RawXYEvents, Keys1B04>(),
         {{0, keys}, {1, {0xFF, 0xFE, 0x00, 0x05}}, {1, {0x80, 0x00, 0x7F, 0xFF}}},
         {Outputs(-2, 5).text(), Outputs(-32768, 32767).text()},
         "Feature1B04SpecialKeys::RawXYReport::onRawXY"},
        {"1B04 raw wheel",
         0x1B04,
         listen_as<RawWheel, Keys1B04>(),
         {{4, {0x1F, 0x80, 0x00}}, {4, {0x00, 0x00, 0x01}}, {4, {0xE3, 0xFF, 0xFF}}},
         {Outputs(true, 15, -32768).text(), Outputs(false, 0, 1).text(),
          Outputs(false, 3, -1).text()},
         "Feature1B04SpecialKeys::RawWheelReport::onRawWheel"},
    };
    for (const EventRow& row : rows)
        check(row);
}

// Reporting replies that no request awaits; other functions publish nothing.
TEST_F(SpecialKeysTest, DiversionFromUnawaitedReportingReplies) {
    {
        auto f = served<Keys1B03>(0x1B03);
        Keys1B03Events events;
        events.listen(f);
        responder->unexpected(index, 4, 12, {0x00, 0x50, 0x01});
        responder->unexpected(index, 5, 12, {0x00, 0x50, 0x01});
        responder->unexpected(index, 5, 3, {0x00, 0x50, 0x02});
        ASSERT_TRUE(events.wait_for(2));
        ASSERT_TRUE(sim->settle());
        EXPECT_EQ(events.texts(), (Texts{Outputs("diverted", 12, 80, true).text(),
                                         Outputs("diverted", 3, 80, false).text()}));
        EXPECT_EQ(events.jobs(), Texts(2, "Feature1B03SpecialKeys::KeyReport::OnKeyDiverted"));
        TearDown();
    }
    {
        auto f = served<Keys1B04>(0x1B04);
        Keys1B04Events events;
        events.listen(f);
        responder->unexpected(index, 2, 2, {0x00, 0x50, 0x03, 0x00, 0xC3});
        responder->unexpected(index, 3, 2, {0x00, 0x50, 0x03, 0x00, 0xC3});
        responder->unexpected(index, 3, 14, {0x00, 0x50, 0x01, 0x00, 0xC3});
        responder->unexpected(index, 3, 9, {0xFF, 0xFF, 0x02, 0xFF, 0xFE});
        ASSERT_TRUE(events.wait_for(3));
        ASSERT_TRUE(sim->settle());
        EXPECT_EQ(events.texts(),
                  (Texts{Outputs("diverted", 2, 0x50, true, true, 0xC3).text(),
                         Outputs("diverted", 14, 0x50, false, true, 0xC3).text(),
                         Outputs("diverted", 9, 0xFFFF, true, false, 0xFFFE).text()}));
        EXPECT_EQ(events.jobs(), Texts(3, "Feature1B04SpecialKeys::KeyReport::OnKeyDiverted"));
    }
}

// 0x1B00 keeps the base's hook: an unawaited reply is no event of its own.
TEST_F(SpecialKeysTest, SpecialKeys1B00IgnoresUnawaitedReplies) {
    auto f = served<Keys1B00>(0x1B00);
    KeyChanges1B00 events;
    events.listen(f);
    responder->unexpected(index, 5, 12, {0x00, 0x50, 0x01, 0x00, 0x51, 0x00, 0x00, 0x00});
    responder->event(index, 0, {0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04});
    ASSERT_TRUE(events.wait_for(1));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(), (Texts{Outputs(std::vector<u32>{1, 2, 3, 4}).text()}));
}

TEST_F(SpecialKeysTest, AsynchronousRecords) {
    auto f = served<Keys1B04>(0x1B04);
    responder->payload(index, 1, {0x00, 0x50, 0x00, 0x38, 0x05, 0x00, 0x01, 0x00, 0x00});
    const auto info = f->GetCtrlIdInfoAsync(2).get();
    EXPECT_EQ(Outputs(info.ctrlId, info.taskId, info.flags, info.position, info.group,
                      info.groupMask, info.additionalFlags),
              Outputs(0x50, 0x38, 5, 0, 1, 0, 0));
    responder->payload(index, 2, {0x00, 0x50, 0x03, 0x00, 0xC3, 0x01});
    const auto reporting = f->GetCtrlIdReportingAsync(0x0050).get();
    EXPECT_EQ(Outputs(reporting.reportingFlags, reporting.remap, reporting.extraReportingFlags),
              Outputs(3, 0xC3, 1));
    responder->payload(index, 0, {0x21});
    EXPECT_EQ(f->GetCountAsync().get().count, 0x21u);
    responder->payload(index, 3, {});
    f->SetCtrlIdReportingAsync(0x0050, 1, 2, 3).get();
    EXPECT_EQ(responder->last_parameters(index, 3), (Bytes{0x00, 0x50, 0x01, 0x00, 0x02, 0x03}));
}

// A failed request: the future carries its exception, the twin answers false
// with its code and writes nothing.
TEST_F(SpecialKeysTest, AsynchronousFailures) {
    auto f = served<Keys1B04>(0x1B04);
    responder->error(index, 2, Kxp20Error::OutOfRange);
    EXPECT_THROW(f->GetCtrlIdReportingAsync(0x0050).get(), TarnicExceptionKxp20OutOfRange);
    u8 flags = 7, extra = 7;
    u32 remap = 7;
    EXPECT_FALSE(f->GetCtrlIdReporting(0x0050, &flags, &remap, &extra));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20OutOfRange);
    EXPECT_EQ(Outputs(flags, remap, extra), Outputs(7, 7, 7));

    responder->error(index, 0, Kxp20Error::InvalidArgument);
    u32 count = 7;
    EXPECT_FALSE(f->GetCount(&count));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20InvalidArgument);
    responder->error(index, 1, Kxp20Error::HwError);
    u32 ctrl = 7;
    EXPECT_FALSE(f->GetCtrlIdInfo(1, &ctrl, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20HwError);
    EXPECT_EQ(Outputs(count, ctrl), Outputs(7, 7));
    responder->error(index, 3, Kxp20Error::NotAllowed);
    EXPECT_FALSE(f->SetCtrlIdReporting(1, 2, 3, 4));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20NotAllowed);

    // The device object gone: nothing sent, DeviceRemoved.
    const std::size_t written = sim->write_count();
    std::weak_ptr<FeatureTestDevice> weak = device;
    device.reset();
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    EXPECT_THROW(f->GetCountAsync().get(), TarnicExceptionDeviceRemoved);
    EXPECT_FALSE(f->GetCtrlIdReporting(0x0050, &flags, &remap, &extra));
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    EXPECT_THROW(f->SetCtrlIdReportingAsync(1, 2, 3, 4).get(), TarnicExceptionDeviceRemoved);
    EXPECT_FALSE(f->SetCtrlIdReporting(1, 2, 3, 4));
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    EXPECT_EQ(sim->write_count(), written);
}

// The configuration guard refuses with its own error and sends nothing: the
// asynchronous write is no ready success then.
TEST_F(SpecialKeysTest, ReportingWritesWaitForTheConfiguration) {
    auto f = served<Keys1B04>(0x1B04);
    device->script_configuration = true;
    device->configured_result = false;
    responder->payload(index, 3, {});
    EXPECT_THROW(f->SetCtrlIdReportingAsync(1, 2, 3, 4).get(), TarnicExceptionNotConfigured);
    EXPECT_FALSE(f->SetCtrlIdReporting(1, 2, 3, 4));
    EXPECT_EQ(get_last_error().code, ErrorCode::NotConfigured);
    EXPECT_EQ(responder->count(index, 3), 0u);
    device->configured_result = true;
    EXPECT_TRUE(f->SetCtrlIdReporting(1, 2, 3, 4));
    EXPECT_EQ(responder->count(index, 3), 1u);
    EXPECT_EQ(device->set_configured_calls.load(), 3);
}

// ---- shared failure behaviour ----

const SharedRow kSpecialKeysRows[] = {
    {"GetCount 1B00", 0x1B00, 0,
     [](Feature& f) {
         u32 count = 7;
         Outputs before(count);
         const bool ok = as<Keys1B00>(f).GetCount(&count);
         return Outcome{ok, before, Outputs(count)};
     }},
    {"GetCtrlIdInfo 1B00", 0x1B00, 1,
     [](Feature& f) {
         u32 ctrl = 7, task = 7;
         u8 flags = 7;
         Outputs before(ctrl, task, flags);
         const bool ok = as<Keys1B00>(f).GetCtrlIdInfo(1, &ctrl, &task, &flags);
         return Outcome{ok, before, Outputs(ctrl, task, flags)};
     }},
    {"GetCount 1B03", 0x1B03, 0,
     [](Feature& f) {
         u32 count = 7;
         Outputs before(count);
         const bool ok = as<Keys1B03>(f).GetCount(&count);
         return Outcome{ok, before, Outputs(count)};
     }},
    {"GetCtrlIdInfo 1B03", 0x1B03, 1,
     [](Feature& f) {
         u32 ctrl = 7, task = 7;
         u8 flags = 7;
         Outputs before(ctrl, task, flags);
         const bool ok = as<Keys1B03>(f).GetCtrlIdInfo(1, &ctrl, &task, &flags);
         return Outcome{ok, before, Outputs(ctrl, task, flags)};
     }},
    {"GetCtrlIdReporting 1B03", 0x1B03, 4,
     [](Feature& f) {
         u8 flags = 7;
         Outputs before(flags);
         const bool ok = as<Keys1B03>(f).GetCtrlIdReporting(0x50, &flags);
         return Outcome{ok, before, Outputs(flags)};
     }},
    {"SetCtrlIdReporting 1B03", 0x1B03, 5,
     [](Feature& f) {
         return Outcome{as<Keys1B03>(f).SetCtrlIdReporting(0x50, 1), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(SpecialKeys, SharedBehaviourTest, ::testing::ValuesIn(kSpecialKeysRows),
                         SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
