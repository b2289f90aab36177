#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/codec_table.h"
#include "features/feature_4521_disable_keys.h"
#include "features/feature_4522_disable_keys_by_usage.h"
#include "features/feature_4600_vorrel.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using DisableKeys = IFeature4521DisableKeys;
using ByUsage = IFeature4522DKU;
using Vorrel = IFeature4600Vorrel;
using VorrelInfo = IIFeature4600Vorrel::VorrelInfo;
using VorrelMode = IIFeature4600Vorrel::VorrelMode;

Outputs info_text(const VorrelInfo& i) {
    return Outputs(i.byte0Bit0, i.byte0Bit1, i.byte0Bit2, i.byte0Bit3, i.byte0Bit4, i.byte0Bit5,
                   i.byte1Bit0, i.byte1Bit1, i.byte1Bit2, i.byte1Bit3, i.bytes2to3, i.bytes4to5);
}
Outputs mode_text(const VorrelMode& m) {
    return Outputs(m.byte0, m.byte1, m.byte2, m.byte3, m.byte4);
}

class KeysDialTest : public CodecTableTest {};

TEST_F(KeysDialTest, Codecs) {
    const CodecRow rows[] = {
        {"4521 GetDisabledKeys bits 4 and 0",
         0x4521,
         1,
         {0x11, 0x00},
         {0x00},
         [](Feature& f, bool& ok) {
             bool k[5] = {false, true, true, true, false};
             ok = as<DisableKeys>(f).GetDisabledKeys(k[0], k[1], k[2], k[3], k[4]);
             return Outputs(k[0], k[1], k[2], k[3], k[4]);
         },
         Outputs(true, false, false, false, true)},
        {"4521 GetDisabledKeys high bits ignored",
         0x4521,
         1,
         {0xE0, 0xFF},
         {0x00},
         [](Feature& f, bool& ok) {
             bool k[5] = {true, true, true, true, true};
             ok = as<DisableKeys>(f).GetDisabledKeys(k[0], k[1], k[2], k[3], k[4]);
             return Outputs(k[0], k[1], k[2], k[3], k[4]);
         },
         Outputs(false, false, false, false, false)},
        {"4521 GetCapabilities",
         0x4521,
         0,
         {0x0A, 0x00},
         {0x00},
         [](Feature& f, bool& ok) {
             bool k[5] = {};
             ok = as<DisableKeys>(f).GetCapabilities(k[0], k[1], k[2], k[3], k[4]);
             return Outputs(k[0], k[1], k[2], k[3], k[4]);
         },
         Outputs(false, true, false, true, false),
         true},
        {"4521 SetDisabledKeys",
         0x4521,
         2,
         {},
         {0x12},
         [](Feature& f, bool& ok) {
             ok = as<DisableKeys>(f).SetDisabledKeys(true, false, false, true, false);
             return Outputs();
         },
         Outputs()},
        {"4521 SetDisabledKeys all",
         0x4521,
         2,
         {},
         {0x1F},
         [](Feature& f, bool& ok) {
             ok = as<DisableKeys>(f).SetDisabledKeys(true, true, true, true, true);
             return Outputs();
         },
         Outputs()},
        {"4522 GetCapabilities",
         0x4522,
         0,
         {0xC8},
         {},
         [](Feature& f, bool& ok) {
             u32 limit = 7;
             ok = as<ByUsage>(f).GetCapabilities(limit);
             return Outputs(limit);
         },
         Outputs(200)},
        {"4522 SendKeyUsages low bytes",
         0x4522,
         1,
         {},
         {0x04, 0x39, 0x00},
         [](Feature& f, bool& ok) {
             ok = as<ByUsage>(f).SendKeyUsages({0x104, 0x39});
             return Outputs();
         },
         Outputs()},
        {"4522 SendKeyUsages usage 0 looks like the end",
         0x4522,
         1,
         {},
         {0x00, 0x05, 0x00},
         [](Feature& f, bool& ok) {
             ok = as<ByUsage>(f).SendKeyUsages({0x300, 0x05});
             return Outputs();
         },
         Outputs()},
        {"4522 SendKeyUsages empty",
         0x4522,
         1,
         {},
         {0x00},
         [](Feature& f, bool& ok) {
             ok = as<ByUsage>(f).SendKeyUsages({});
             return Outputs();
         },
         Outputs()},
        {"4522 SendFunction3",
         0x4522,
         3,
         {0xFF},
         {},
         [](Feature& f, bool& ok) {
             ok = as<ByUsage>(f).SendFunction3();
             return Outputs();
         },
         Outputs()},
        {"4600 GetInfo",
         0x4600,
         0,
         {0x2A, 0x09, 0x01, 0x02, 0x03, 0x04},
         {},
         [](Feature& f, bool& ok) {
             VorrelInfo i;
             ok = as<Vorrel>(f).GetInfo(i);
             return info_text(i);
         },
         Outputs(false, true, false, true, false, true, true, false, false, true, 258, 772),
         true},
        {"4600 GetInfo dropped bits",
         0x4600,
         0,
         {0xC0, 0xF0, 0xFF, 0xFF, 0x80, 0x00},
         {},
         [](Feature& f, bool& ok) {
             VorrelInfo i;
             i.byte0Bit0 = i.byte1Bit3 = true;
             ok = as<Vorrel>(f).GetInfo(i);
             return info_text(i);
         },
         Outputs(false, false, false, false, false, false, false, false, false, false, 65535,
                 32768),
         true},
        {"4600 GetMode short reply",
         0x4600,
         1,
         {0x01, 0x02, 0x03},
         {},
         [](Feature& f, bool& ok) {
             VorrelMode m{9, 9, 9, 9, 9};
             ok = as<Vorrel>(f).GetMode(m);
             return mode_text(m);
         },
         Outputs(1, 2, 3, 0, 0)},
        {"4600 SetMode keeps the device's answer",
         0x4600,
         2,
         {0x0A, 0x0B, 0x0C, 0x0D, 0xFE},
         {0x01, 0x02, 0xFF, 0x04, 0x05},
         [](Feature& f, bool& ok) {
             VorrelMode m{1, 2, 0x1FF, 4, 5};
             ok = as<Vorrel>(f).SetMode(m);
             return mode_text(m);
         },
         Outputs(10, 11, 12, 13, 254)},
    };
    for (const CodecRow& row : rows)
        check(row);
}

// ---- 0x4521 and 0x4600: events ----

struct KeyChanges : EventLog<IIFeature4521DisableKeys::SettingChange> {
    void onSettingChange(unsigned int software_id, bool k4, bool k3, bool k2, bool k1,
                         bool k0) override {
        add(Outputs(software_id, k4, k3, k2, k1, k0));
    }
};

// Only replies of the write that nobody awaits are changes.
TEST_F(KeysDialTest, DisabledKeysChangeFromAnUnawaitedWriteReply) {
    const u8 at = serve(0x4521);
    auto f = feature_of<DisableKeys>(0x4521);
    ASSERT_TRUE(f);
    KeyChanges events;
    events.listen(f);
    responder->unexpected(at, 1, 5, {0x03});
    responder->event(at, 2, {0x03});
    responder->unexpected(at, 2, 5, {0x03});
    responder->unexpected(at, 2, 12, {0xF0});
    ASSERT_TRUE(events.wait_for(2));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(),
              (std::vector<std::string>{Outputs(5, false, false, false, true, true).text(),
                                        Outputs(12, true, false, false, false, false).text()}));
    EXPECT_EQ(events.jobs(), std::vector<std::string>(
                                 2, "Feature4521DisableKeys::SettingChange::onSettingChange"));
}

struct DialEvents : EventLog<IIFeature4600Vorrel::VorrelEvent> {
    void onVorrelEvent(IIFeature4600Vorrel::VorrelEventData d) override {
        add(Outputs("dial", d.byte0, d.signed1, d.signed2, d.bytes3to6, d.bytes14to15));
    }
    void onModeChanged(unsigned int software_id, VorrelMode m) override {
        add(Outputs("mode", software_id, m.byte0, m.byte1, m.byte2, m.byte3, m.byte4));
    }
};

TEST_F(KeysDialTest, DialEventsAndModeChanges) {
    const u8 at = serve(0x4600);
    auto f = feature_of<Vorrel>(0x4600);
    ASSERT_TRUE(f);
    DialEvents events;
    events.listen(f);
    Bytes turn(16, 0x55);
    turn[0] = 0x07;
    turn[1] = 0xFF;
    turn[2] = 0x80;
    turn[3] = 0x01;
    turn[4] = 0x02;
    turn[5] = 0x03;
    turn[6] = 0x04;
    turn[14] = 0x12;
    turn[15] = 0x34;
    responder->event(at, 1, turn);
    responder->event(at, 2, {0x01, 0x00, 0x02, 0x03, 0x04});
    responder->unexpected(at, 1, 5, {0x01, 0x00, 0x02, 0x03, 0x04});
    responder->event(at, 0, turn);
    responder->event(at, 0, {0x00, 0x7F, 0x01});
    responder->unexpected(at, 2, 5, {0x01, 0x00, 0x02, 0x03, 0x04});
    responder->unexpected(at, 0, 6, turn);
    ASSERT_TRUE(events.wait_for(3));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(), (std::vector<std::string>{
                                  Outputs("dial", 7, -1, -128, Bytes{1, 2, 3, 4}, 0x1234).text(),
                                  Outputs("dial", 0, 127, 1, Bytes{0, 0, 0, 0}, 0).text(),
                                  Outputs("mode", 5, 1, 0, 2, 3, 4).text(),
                              }));
    EXPECT_EQ(events.jobs(), (std::vector<std::string>{
                                 "Feature4600Vorrel::VorrelEvent::onVorrelEvent",
                                 "Feature4600Vorrel::VorrelEvent::onVorrelEvent",
                                 "Feature4600Vorrel::VorrelEvent::onModeChanged",
                             }));
}

// ---- writes that wait for the configuration ----

TEST_F(KeysDialTest, OnlySomeWritesWaitForTheConfiguration) {
    const GuardRow rows[] = {
        {"SetDisabledKeys", 0x4521, 2, true,
         [](Feature& f) {
             return as<DisableKeys>(f).SetDisabledKeys(true, true, true, true, true);
         }},
        {"SetMode", 0x4600, 2, true,
         [](Feature& f) {
             VorrelMode m{1, 2, 3, 4, 5};
             const bool ok = as<Vorrel>(f).SetMode(m);
             // A refused write leaves the record as it was.
             EXPECT_EQ(mode_text(m), ok ? Outputs(0, 0, 0, 0, 0) : Outputs(1, 2, 3, 4, 5));
             return ok;
         }},
        {"SendKeyUsages", 0x4522, 1, false,
         [](Feature& f) { return as<ByUsage>(f).SendKeyUsages({1}); }},
    };
    if (!sim) make();
    device->script_configuration = true;
    for (const GuardRow& row : rows) {
        SCOPED_TRACE(row.name);
        const u8 at = serve(row.id);
        responder->payload(at, row.function, {});
        auto f = feature_of<Feature>(row.id);
        ASSERT_TRUE(f);
        const int asked = device->set_configured_calls.load();

        device->configured_result = false;
        set_last_error(ErrorCode::Success);
        EXPECT_EQ(row.write(*f), !row.guarded);
        EXPECT_EQ(responder->count(at, row.function), row.guarded ? 0u : 1u);
        if (row.guarded) {
            EXPECT_EQ(get_last_error().code, ErrorCode::NotConfigured);
        }

        device->configured_result = true;
        EXPECT_TRUE(row.write(*f));
        EXPECT_EQ(responder->count(at, row.function), row.guarded ? 1u : 2u);
        EXPECT_EQ(device->set_configured_calls.load() - asked, row.guarded ? 2 : 0);
    }
}

// ---- 0x4522: lists over several requests ----

class UsageListTest : public ResponderFeatureTest {
protected:
    void SetUp() override { f = served<ByUsage>(0x4522); }

    static std::vector<u32> usages(u32 first, std::size_t n) {
        std::vector<u32> out;
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(first + static_cast<u32>(i));
        return out;
    }
    // The request of these usage bytes and the end byte.
    Bytes list_request(u8 function, u32 first, std::size_t n) {
        Bytes parameters;
        for (std::size_t i = 0; i < n; ++i)
            parameters.push_back(static_cast<Byte>(first + i));
        parameters.push_back(0x00);
        return request(function, parameters);
    }

    std::shared_ptr<ByUsage> f;
};

TEST_F(UsageListTest, FifteenUsagesPerRequest) {
    struct Case {
        std::size_t usages;
        std::vector<std::size_t> chunks;
    };
    const Case cases[] = {
        {15, {15}},
        {16, {15, 1}},
        {20, {15, 5}},
        {31, {15, 15, 1}},
    };
    responder->payload(index, 1, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usages);
        const std::size_t before = responder->count(index, 1);
        ASSERT_TRUE(f->SendKeyUsages(usages(0x10, c.usages)));
        const auto sent = responder->requests(index, 1);
        ASSERT_EQ(sent.size() - before, c.chunks.size());
        u32 first = 0x10;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            EXPECT_EQ(sent[before + i], list_request(1, first, c.chunks[i]));
            first += static_cast<u32>(c.chunks[i]);
        }
    }
    // The fullest request is the long report of 16 parameter bytes.
    EXPECT_EQ(responder->requests(index, 1).front().size(), 20u);
}

TEST_F(UsageListTest, AFailedChunkEndsTheList) {
    responder->sequence(
        index, 1, {},
        {SimAnswer::payload(), SimAnswer::error(Kxp20Error::NotAllowed), SimAnswer::payload()});
    EXPECT_FALSE(f->SendKeyUsages(usages(1, 40)));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20NotAllowed);
    EXPECT_EQ(responder->requests(index, 1),
              (std::vector<Bytes>{list_request(1, 1, 15), list_request(1, 16, 15)}));

    responder->error(index, 1, Kxp20Error::HwError);
    EXPECT_FALSE(f->SendKeyUsages(usages(1, 20)));
    EXPECT_EQ(responder->count(index, 1), 3u);
}

TEST_F(UsageListTest, LimitedListsAreCutToTheDevicesLimit) {
    struct Case {
        Byte limit;
        std::size_t usages;
        std::size_t sent;
    };
    const Case cases[] = {
        {3, 5, 3},
        {0, 5, 0},
        {8, 2, 2},
        {15, 15, 15},
        // More than a request holds: cut to 15 rather than overrun the report.
        {200, 20, 15},
        {255, 255, 15},
    };
    responder->payload(index, 2, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(+c.limit);
        responder->payload(index, 0, {c.limit});
        ASSERT_TRUE(f->SendLimitedKeyUsages(usages(0x20, c.usages)));
        EXPECT_EQ(responder->requests(index, 2).back(), list_request(2, 0x20, c.sent));
        EXPECT_EQ(responder->requests(index, 0).back(), request(0));
    }
    EXPECT_EQ(responder->count(index, 0), std::size(cases));
}

TEST_F(UsageListTest, LimitedListNeedsTheLimit) {
    responder->payload(index, 2, {});
    responder->error(index, 0, Kxp20Error::Unsupported);
    EXPECT_FALSE(f->SendLimitedKeyUsages({1, 2}));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20Unsupported);
    EXPECT_EQ(responder->count(index, 2), 0u);
}

// ---- shared failure behaviour ----

const SharedRow kKeysDialRows[] = {
    {"GetCapabilities", 0x4521, 0,
     [](Feature& f) {
         bool k[5] = {true, false, true, false, true};
         Outputs before(k[0], k[1], k[2], k[3], k[4]);
         const bool ok = as<DisableKeys>(f).GetCapabilities(k[0], k[1], k[2], k[3], k[4]);
         return Outcome{ok, before, Outputs(k[0], k[1], k[2], k[3], k[4])};
     }},
    {"GetDisabledKeys", 0x4521, 1,
     [](Feature& f) {
         bool k[5] = {true, false, true, false, true};
         Outputs before(k[0], k[1], k[2], k[3], k[4]);
         const bool ok = as<DisableKeys>(f).GetDisabledKeys(k[0], k[1], k[2], k[3], k[4]);
         return Outcome{ok, before, Outputs(k[0], k[1], k[2], k[3], k[4])};
     }},
    {"SetDisabledKeys", 0x4521, 2,
     [](Feature& f) {
         return Outcome{
             as<DisableKeys>(f).SetDisabledKeys(false, false, true, false, false), {}, {}};
     }},
    {"GetCapabilities", 0x4522, 0,
     [](Feature& f) {
         u32 limit = 7;
         Outputs before(limit);
         const bool ok = as<ByUsage>(f).GetCapabilities(limit);
         return Outcome{ok, before, Outputs(limit)};
     }},
    {"SendKeyUsages", 0x4522, 1,
     [](Feature& f) {
         return Outcome{as<ByUsage>(f).SendKeyUsages({1, 2}), {}, {}};
     }},
    {"SendLimitedKeyUsages", 0x4522, 2,
     [](Feature& f) {
         return Outcome{as<ByUsage>(f).SendLimitedKeyUsages({1, 2}), {}, {}};
     },
     [](SimResponder& r, u8 at) { r.payload(at, 0, {0x05}); }},
    {"SendFunction3", 0x4522, 3,
     [](Feature& f) {
         return Outcome{as<ByUsage>(f).SendFunction3(), {}, {}};
     }},
    {"GetInfo", 0x4600, 0,
     [](Feature& f) {
         VorrelInfo i;
         i.byte0Bit2 = true;
         i.bytes4to5 = 9;
         const Outputs before = info_text(i);
         const bool ok = as<Vorrel>(f).GetInfo(i);
         return Outcome{ok, before, info_text(i)};
     }},
    {"GetMode", 0x4600, 1,
     [](Feature& f) {
         VorrelMode m{1, 2, 3, 4, 5};
         const Outputs before = mode_text(m);
         const bool ok = as<Vorrel>(f).GetMode(m);
         return Outcome{ok, before, mode_text(m)};
     }},
    {"SetMode", 0x4600, 2,
     [](Feature& f) {
         VorrelMode m{1, 2, 3, 4, 5};
         const Outputs before = mode_text(m);
         const bool ok = as<Vorrel>(f).SetMode(m);
         return Outcome{ok, before, mode_text(m)};
     }},
};
INSTANTIATE_TEST_SUITE_P(KeysDial, SharedBehaviourTest, ::testing::ValuesIn(kKeysDialRows),
                         SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
