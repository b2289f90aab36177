#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/failure_code_table.h"
#include "features/feature_1c00_1e00_actions_hidden.h"
#include "features/feature_2005_2006_button_swap_axes.h"
#include "features/feature_2110_2111_ratchory.h"
#include "features/responder_fixture.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Actions = IFeature1C00PersistentRemappableAction;
using ActionRecord = IFeature1C00PersistentRemappableAction::ActionRecord;
using Hidden = IFeature1E00EnableHiddenFeatures;
using ButtonSwap = IFeature2005ButtonSwapCancel;
using Axes = IFeature2006PointerAxesOrientation;
using Ratchory = IFeature2110Ratchory;
using Tunable = IFeature2111RatchoryWithTunableTorque;

using SettingsTest = ResponderFeatureTest;

std::string record_text(const ActionRecord& r) {
    return Outputs(r.word1, r.bytes1, r.word2, r.bytes2).text();
}

// ---- 0x1C00 ----

TEST_F(SettingsTest, ActionRecords) {
    auto f = served<Actions>(0x1C00);
    responder->payload(index, 3, {0x00, 0xC3, 0x02, 0x00, 0x12, 0x34, 0xAB, 0xCD});
    ActionRecord r;
    ASSERT_TRUE(f->GetAction(0x00C3, 2, r));
    EXPECT_EQ(responder->requests(index, 3).back(), request(3, {0x00, 0xC3, 0x02}));
    ActionRecord expected;
    expected.word1 = 0x00C3;
    expected.bytes1 = {0x02, 0x00};
    expected.word2 = 0x1234;
    expected.bytes2 = {0xAB, 0xCD};
    EXPECT_EQ(record_text(r), record_text(expected));

    responder->payload(index, 4, {});
    responder->payload(index, 5, {});
    responder->payload(index, 6, {});
    ASSERT_TRUE(f->SetAction(0x00C3, 2, 1, 0x1234, 5));
    ASSERT_TRUE(f->ResetAction(0x0102, 3));
    ASSERT_TRUE(f->ResetAllActions(9));
    EXPECT_EQ(responder->requests(index, 4).back(),
              request(4, {0x00, 0xC3, 0x02, 0x01, 0x12, 0x34, 0x05}));
    EXPECT_EQ(responder->requests(index, 5).back(), request(5, {0x01, 0x02, 0x03}));
    EXPECT_EQ(responder->requests(index, 6).back(), request(6, {0x09}));

    responder->payload(index, 0, {0x01, 0x02});
    responder->payload(index, 1, {0x0A, 0x0B});
    responder->payload(index, 2, {0xFF, 0xFE});
    u32 info = 0, a = 0, b = 0, word = 0;
    ASSERT_TRUE(f->GetInfo(info));
    ASSERT_TRUE(f->GetInfoBytes(a, b));
    ASSERT_TRUE(f->GetIndexedWord(4, 5, word));
    EXPECT_EQ(Outputs(info, a, b, word), Outputs(258, 10, 11, 0xFFFE));
    EXPECT_EQ(responder->requests(index, 2).back(), request(2, {0x04, 0x05}));
}

// Outputs are preset before the request, and any failed request is 1.
TEST_F(SettingsTest, ActionFailuresKeepThePresets) {
    auto f = served<Actions>(0x1C00);
    responder->error(index, 0, Kxp20Error::NotAllowed);
    responder->error(index, 3, Kxp20Error::NotAllowed);
    u32 info = 5;
    EXPECT_FALSE(f->GetInfo(info));
    EXPECT_EQ(get_last_error().code, ErrorCode::Failure);
    EXPECT_EQ(get_last_error().message, nullptr);
    EXPECT_EQ(info, 0u);
    ActionRecord r;
    r.word1 = r.word2 = 1;
    r.bytes1 = r.bytes2 = {1, 1};
    EXPECT_FALSE(f->GetAction(1, 1, r));
    EXPECT_EQ(record_text(r), record_text(ActionRecord{}));
}

// ---- 0x1E00 ----

TEST_F(SettingsTest, HiddenFeatures) {
    auto f = served<Hidden>(0x1E00);
    struct Case {
        Byte reply;
        bool enabled;
    };
    for (const Case& c : {Case{0x01, true}, Case{0x02, false}, Case{0x00, false}}) {
        responder->payload(index, 0, {c.reply});
        bool enabled = !c.enabled;
        ASSERT_TRUE(f->GetHiddenFeaturesEnabled(enabled));
        EXPECT_EQ(enabled, c.enabled);
    }
    responder->payload(index, 1, {});
    ASSERT_TRUE(f->SetHiddenFeaturesEnabled(true));
    ASSERT_TRUE(f->SetHiddenFeaturesEnabled(false));
    EXPECT_EQ(responder->requests(index, 1),
              (std::vector<Bytes>{request(1, {0x01}), request(1, {0x00})}));
}

// ---- 0x2005 and 0x2006 ----

TEST_F(SettingsTest, ButtonSwapWriteIsGuarded) {
    auto f = served<ButtonSwap>(0x2005);
    responder->payload(index, 0, {0x02});
    bool enabled = false;
    ASSERT_TRUE(f->GetButtonSwapCancel(&enabled));
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(f->GetButtonSwapCancel(nullptr));

    device->script_configuration = true;
    responder->payload(index, 1, {0x00});
    ASSERT_TRUE(f->SetButtonSwapCancel(1));
    EXPECT_EQ(responder->requests(index, 1).back(), request(1, {0x01}));
    EXPECT_EQ(device->set_configured_calls.load(), 1);
    device->configured_result = false;
    EXPECT_FALSE(f->SetButtonSwapCancel(0));
    EXPECT_EQ(get_last_error().code, ErrorCode::NotConfigured);
    EXPECT_EQ(responder->count(index, 1), 1u);
}

struct SwapEvents : EventLog<IIFeature2005ButtonSwapCancel::SettingChange> {
    void onSettingChange(unsigned int software_id, bool value) override {
        add(Outputs(software_id, value));
    }
};

TEST_F(SettingsTest, UnexpectedWriteRepliesAreSettingChanges) {
    auto f = served<ButtonSwap>(0x2005);
    SwapEvents events;
    events.listen(f);
    responder->unexpected(index, 0, 7, {0x01});
    responder->event(index, 1, {0x01});
    responder->unexpected(index, 1, 7, {0x01});
    responder->unexpected(index, 1, 3, {0x00});
    ASSERT_TRUE(events.wait_for(2));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(),
              (std::vector<std::string>{Outputs(7, true).text(), Outputs(3, false).text()}));
    EXPECT_EQ(events.jobs(), std::vector<std::string>(
                                 2, "Feature2005ButtonSwapCancel::SettingChange::onSettingChange"));
}

TEST_F(SettingsTest, AxesOrientation) {
    auto f = served<Axes>(0x2006);
    responder->payload(index, 0, {0xFF, 0xFE});
    u16 value = 0;
    ASSERT_TRUE(f->GetPointerAxesOrientation(&value));
    EXPECT_EQ(value, 65534);
    EXPECT_TRUE(f->GetPointerAxesOrientation(nullptr));
    responder->payload(index, 1, {0x00, 0x05});
    u16 result = 0;
    ASSERT_TRUE(f->SetPointerAxesOrientation(0x0102, &result));
    EXPECT_EQ(result, 5);
    EXPECT_TRUE(f->SetPointerAxesOrientation(0x0102, nullptr));
    EXPECT_EQ(responder->requests(index, 1).back(), request(1, {0x01, 0x02}));
}

// ---- 0x2110 and 0x2111 ----

TEST_F(SettingsTest, RatchoryUsesATwoByteRecord) {
    auto f = served<Ratchory>(0x2110);
    responder->payload(index, 1, {0x02, 0x0A, 0x63});
    u32 mode = 0;
    u8 s1 = 0, s2 = 0x55;
    ASSERT_TRUE(f->SetScrollMode(2, 10, 99, &mode, &s1, &s2));
    EXPECT_EQ(Outputs(mode, s1, s2), Outputs(2, 10, 0x55));
    EXPECT_EQ(responder->requests(index, 1).back(), request(1, {0x02, 0x0A}));
    responder->payload(index, 0, {0x03, 0x04, 0x05});
    ASSERT_TRUE(f->GetScrollMode(&mode, &s1, &s2));
    EXPECT_EQ(Outputs(mode, s1, s2), Outputs(3, 4, 0x55));
    EXPECT_TRUE(f->GetScrollMode(nullptr, nullptr, nullptr));

    // No capabilities: false, nothing sent, the last error as it was.
    const std::size_t written = sim->write_count();
    set_last_error(ErrorCode::NoResponse);
    bool flag = false;
    EXPECT_FALSE(f->GetCapabilities(&flag, &s1, &s1, &s1));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoResponse);
    EXPECT_EQ(sim->write_count(), written);
}

TEST_F(SettingsTest, TunableRatchoryUsesAThreeByteRecord) {
    auto f = served<Tunable>(0x2111);
    responder->payload(index, 2, {0x02, 0x0A, 0x63});
    u32 mode = 0;
    u8 s1 = 0, s2 = 0;
    ASSERT_TRUE(f->SetScrollMode(2, 10, 99, &mode, &s1, &s2));
    EXPECT_EQ(Outputs(mode, s1, s2), Outputs(2, 10, 99));
    EXPECT_EQ(responder->requests(index, 2).back(), request(2, {0x02, 0x0A, 0x63}));
    responder->payload(index, 1, {0xFF, 0x01, 0x02});
    ASSERT_TRUE(f->GetScrollMode(&mode, &s1, &s2));
    EXPECT_EQ(Outputs(mode, s1, s2), Outputs(255, 1, 2));
    responder->payload(index, 0, {0x03, 0x05, 0x06, 0x07});
    bool flag = false;
    u8 a = 0, b = 0, c = 0;
    ASSERT_TRUE(f->GetCapabilities(&flag, &a, &b, &c));
    EXPECT_EQ(Outputs(flag, a, b, c), Outputs(true, 5, 6, 7));
    EXPECT_TRUE(f->GetCapabilities(nullptr, nullptr, nullptr, nullptr));
}

const SharedRow kActionRows[] = {
    {"GetInfo", 0x1C00, 0,
     [](Feature& f) {
         u32 v = 7;
         const bool ok = as<Actions>(f).GetInfo(v);
         return Outcome{ok, Outputs(0), Outputs(v)};
     }},
    {"GetInfoBytes", 0x1C00, 1,
     [](Feature& f) {
         u32 a = 7, b = 7;
         const bool ok = as<Actions>(f).GetInfoBytes(a, b);
         return Outcome{ok, Outputs(0xFFFFFFFFu, 0xFFFFFFFFu), Outputs(a, b)};
     }},
    {"GetIndexedWord", 0x1C00, 2,
     [](Feature& f) {
         u32 w = 7;
         const bool ok = as<Actions>(f).GetIndexedWord(1, 2, w);
         return Outcome{ok, Outputs(0xFFFFFFFFu), Outputs(w)};
     }},
    {"GetAction", 0x1C00, 3,
     [](Feature& f) {
         ActionRecord r;
         r.word1 = 7;
         const bool ok = as<Actions>(f).GetAction(1, 2, r);
         return Outcome{ok, Outputs(record_text(ActionRecord{})), Outputs(record_text(r))};
     }},
    {"SetAction", 0x1C00, 4,
     [](Feature& f) {
         return Outcome{as<Actions>(f).SetAction(1, 2, 3, 4, 5), {}, {}};
     }},
    {"ResetAction", 0x1C00, 5,
     [](Feature& f) {
         return Outcome{as<Actions>(f).ResetAction(1, 2), {}, {}};
     }},
    {"ResetAllActions", 0x1C00, 6,
     [](Feature& f) {
         return Outcome{as<Actions>(f).ResetAllActions(1), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(Actions, FailureBecomesOneTest, ::testing::ValuesIn(kActionRows),
                         SharedBehaviourTest::name_of);

const SharedRow kSettingRows[] = {
    {"GetHiddenFeaturesEnabled", 0x1E00, 0,
     [](Feature& f) {
         bool v = true;
         Outputs before(v);
         const bool ok = as<Hidden>(f).GetHiddenFeaturesEnabled(v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetHiddenFeaturesEnabled", 0x1E00, 1,
     [](Feature& f) {
         return Outcome{as<Hidden>(f).SetHiddenFeaturesEnabled(true), {}, {}};
     }},
    {"GetButtonSwapCancel", 0x2005, 0,
     [](Feature& f) {
         bool v = true;
         Outputs before(v);
         const bool ok = as<ButtonSwap>(f).GetButtonSwapCancel(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"GetPointerAxesOrientation", 0x2006, 0,
     [](Feature& f) {
         u16 v = 7;
         Outputs before(v);
         const bool ok = as<Axes>(f).GetPointerAxesOrientation(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetPointerAxesOrientation", 0x2006, 1,
     [](Feature& f) {
         u16 v = 7;
         Outputs before(v);
         const bool ok = as<Axes>(f).SetPointerAxesOrientation(1, &v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"GetScrollMode", 0x2110, 0,
     [](Feature& f) {
         u32 m = 7;
         u8 a = 7, b = 7;
         Outputs before(m, a, b);
         const bool ok = as<Ratchory>(f).GetScrollMode(&m, &a, &b);
         return Outcome{ok, before, Outputs(m, a, b)};
     }},
    {"SetScrollMode", 0x2110, 1,
     [](Feature& f) {
         u32 m = 7;
         u8 a = 7, b = 7;
         Outputs before(m, a, b);
         const bool ok = as<Ratchory>(f).SetScrollMode(1, 2, 3, &m, &a, &b);
         return Outcome{ok, before, Outputs(m, a, b)};
     }},
    {"GetCapabilities", 0x2111, 0,
     [](Feature& f) {
         bool flag = true;
         u8 a = 7, b = 7, c = 7;
         Outputs before(flag, a, b, c);
         const bool ok = as<Tunable>(f).GetCapabilities(&flag, &a, &b, &c);
         return Outcome{ok, before, Outputs(flag, a, b, c)};
     }},
    {"GetScrollMode", 0x2111, 1,
     [](Feature& f) {
         u32 m = 7;
         u8 a = 7, b = 7;
         Outputs before(m, a, b);
         const bool ok = as<Tunable>(f).GetScrollMode(&m, &a, &b);
         return Outcome{ok, before, Outputs(m, a, b)};
     }},
    {"SetScrollMode", 0x2111, 2,
     [](Feature& f) {
         u32 m = 7;
         u8 a = 7, b = 7;
         Outputs before(m, a, b);
         const bool ok = as<Tunable>(f).SetScrollMode(1, 2, 3, &m, &a, &b);
         return Outcome{ok, before, Outputs(m, a, b)};
     }},
};
INSTANTIATE_TEST_SUITE_P(PointerSettings, SharedBehaviourTest, ::testing::ValuesIn(kSettingRows),
                         SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
