#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "async/error_record.h"
#include "features/codec_table.h"
#include "features/feature_8070_color_led_effects.h"
#include "features/feature_8071_rgb_effects.h"
#include "features/lighting_test_support.h"
#include "support/request_test_support.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using ColorLed = IFeature8070ColorLEDEffects;
using Rgb = IFeature8071RGBEffects;

constexpr u16 kColorLed = 0x8070;
constexpr u16 kRgb = 0x8071;

// One lighting zone of the simulated device: its location and the ids of the
// effects it offers.
struct Zone {
    u16 location;
    std::vector<u16> effects;
};

class ColorLedTest : public CodecTableTest {
protected:
    using CodecTableTest::request;
    using ResponderFeatureTest::request;

    // The feature with a zone table answered from `zones`, effect writes
    // answered, on a device that reports `version`.
    std::shared_ptr<ColorLed> with(const std::vector<Zone>& zones, u8 version = 0) {
        auto f = served<ColorLed>(kColorLed, version);
        responder->payload(index, 0, {static_cast<Byte>(zones.size()), 0x12, 0x34, 0x56, 0x78});
        for (std::size_t z = 0; z < zones.size(); ++z) {
            const Byte zi = static_cast<Byte>(z);
            const Zone& zone = zones[z];
            responder->payload(index, 1, {zi},
                               {zi, static_cast<Byte>(zone.location >> 8),
                                static_cast<Byte>(zone.location & 0xFF),
                                static_cast<Byte>(zone.effects.size()), 0xA5});
            for (std::size_t e = 0; e < zone.effects.size(); ++e)
                responder->payload(
                    index, 2, {zi, static_cast<Byte>(e)},
                    {zi, static_cast<Byte>(e), static_cast<Byte>(zone.effects[e] >> 8),
                     static_cast<Byte>(zone.effects[e] & 0xFF), 0x01, 0x02, 0x03, 0x04});
        }
        responder->payload(index, 3, {});
        return f;
    }

    // The function and first two parameter bytes of every request, in order.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const Bytes& r : responder->requests(index)) {
            std::string s = std::to_string(r[3] >> 4);
            if ((r[3] >> 4) != 0) s += ":" + std::to_string(r[4]) + "," + std::to_string(r[5]);
            out.push_back(s);
        }
        return out;
    }
};

TEST_F(ColorLedTest, Codecs) {
    const CodecRow rows[] = {
        {"GetInfo",
         kColorLed,
         0,
         {0x03, 0x01, 0x02, 0x03, 0x04},
         {},
         [](Feature& f, bool& ok) {
             u32 count = 7, word1 = 7, word2 = 7;
             ok = as<ColorLed>(f).GetInfo(count, word1, word2);
             return Outputs(count, word1, word2);
         },
         Outputs(3, 0x0102, 0x0304)},
        {"GetZoneEffectInfo",
         kColorLed,
         2,
         {0x01, 0x02, 0xBE, 0xEF, 0x11, 0x22, 0x33, 0x44},
         {0x01, 0x02, 0x00, 0x00},
         [](Feature& f, bool& ok) {
             ColorLed::EffectInfo info;
             ok = as<ColorLed>(f).GetZoneEffectInfo(1, 2, info);
             return Outputs(info.effectId, info.effectWord1, info.effectWord2);
         },
         Outputs(0xBEEF, 0x1122, 0x3344)},
        {"SetZoneEffectByIndex",
         kColorLed,
         3,
         {},
         {0x00, 0x02, 0x10, 0x20, 0x30},
         [](Feature& f, bool& ok) {
             ok = as<ColorLed>(f).SetZoneEffectByIndex(0, 2, {0x10, 0x20, 0x30}, false);
             return Outputs();
         },
         Outputs()},
    };
    for (const CodecRow& row : rows)
        check(row);
}

// Two zones of 3 and 1 effects: one load, in order; later operations are
// served from the table.
TEST_F(ColorLedTest, TheZoneTableLoadsOnceInOrder) {
    auto f = with({{0x0100, {10, 11, 12}}, {0x0200, {20}}});
    ColorLed::ZoneInfo info;
    ASSERT_TRUE(f->GetZoneInfo(1, info));
    EXPECT_EQ(Outputs(info.index, info.location, info.effectCount, info.attributes),
              Outputs(1, 0x0200, 1, 0xA5));
    const std::vector<std::string> load{"0",     "1:0,0", "2:0,0", "2:0,1",
                                        "2:0,2", "1:1,0", "2:1,0", "1:1,0"};
    EXPECT_EQ(sent(), load);
    EXPECT_TRUE(f->SetZoneEffect(0x0100, 12, {0x7F}, false));
    EXPECT_TRUE(f->SetEffectForAllZones(20, {}, false));
    EXPECT_EQ(responder->count(index, 0), 1u);
    EXPECT_EQ(responder->count(index, 2), 4u);
    EXPECT_EQ(responder->requests(index, 3),
              (std::vector<Bytes>{request(3, {0x00, 0x02, 0x7F}), request(3, {0x01, 0x00})}));
}

// A load that fails part-way leaves nothing behind: the next operation
// starts again from function 0.
TEST_F(ColorLedTest, AFailedLoadIsReadAgainWhole) {
    auto f = with({{0x0100, {10, 11, 12}}, {0x0200, {20}}});
    responder->error(index, 2, {1, 0}, Kxp20Error::HwError);
    set_last_error(ErrorCode::Success);
    EXPECT_FALSE(f->SetZoneEffect(0x0100, 10, {}, false));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20HwError);
    EXPECT_EQ(responder->count(index, 3), 0u);

    responder->payload(index, 2, {1, 0}, {1, 0, 0x00, 20});
    EXPECT_TRUE(f->SetZoneEffect(0x0200, 20, {}, false));
    EXPECT_EQ(responder->count(index, 0), 2u);
    EXPECT_EQ(responder->count(index, 2), 8u);
}

// No zones: every indexed operation fails without its own request and asks
// for the zone count again each time.
TEST_F(ColorLedTest, ADeviceWithoutZones) {
    auto f = with({}, 1);
    ColorLed::ZoneInfo info;
    u32 effect = 0, value = 0;
    Bytes bytes;
    EXPECT_FALSE(f->GetZoneInfo(0, info));
    EXPECT_FALSE(f->GetZoneEffect(0, effect, bytes, 0));
    EXPECT_FALSE(f->GetZoneBytes(0, value, bytes));
    EXPECT_FALSE(f->SetZoneWord(0, 1));
    EXPECT_TRUE(f->SetEffectForAllZones(1, {}, false));
    EXPECT_EQ(responder->count(index, 0), 5u);
    EXPECT_EQ(responder->requests(index).size(), 5u);
}

// Callers that arrive while the table loads wait for that one load.
TEST_F(ColorLedTest, ConcurrentCallersShareOneLoad) {
    auto f = with({{0x0100, {10, 11}}, {0x0200, {20}}, {0x0300, {30, 31, 32}}});
    std::atomic<int> done{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&, i] {
            if (f->SetZoneEffect(0x0100 * static_cast<u32>(1 + i % 3), 10 * (1 + i % 3), {}, false))
                ++done;
        });
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(done.load(), 4);
    EXPECT_EQ(responder->count(index, 0), 1u);
    EXPECT_EQ(responder->count(index, 1), 3u);
    EXPECT_EQ(responder->count(index, 2), 6u);
}

// Zone indices outside the table, negative ones too, are refused without a
// request and without an error of their own.
TEST_F(ColorLedTest, IndicesOutsideTheTableAreRefused) {
    auto f = with({{0x0100, {10}}, {0x0200, {20}}}, 1);
    ColorLed::ZoneInfo info;
    ASSERT_TRUE(f->GetZoneInfo(0, info));
    const std::size_t before = responder->requests(index).size();
    for (i32 zone : {-1, -256, 2, 255, 256}) {
        SCOPED_TRACE(zone);
        u32 a = 0, b = 0, c = 0;
        Bytes bytes;
        set_last_error(ErrorCode::Kxp20Busy);
        EXPECT_FALSE(f->GetZoneInfo(zone, info));
        EXPECT_FALSE(f->GetZoneEffect(zone, a, bytes, 0));
        EXPECT_FALSE(f->GetZoneBytes(zone, a, bytes));
        EXPECT_FALSE(f->SendZoneCommand(zone));
        EXPECT_FALSE(f->GetZoneTriple(zone, a, b, c));
        EXPECT_FALSE(f->SetZoneWord(zone, 1));
        EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20Busy);
    }
    EXPECT_EQ(responder->requests(index).size(), before);
}

TEST_F(ColorLedTest, AZoneReplyForAnotherZoneIsInvalid) {
    auto f = with({{0x0100, {}}, {0x0200, {}}});
    ColorLed::ZoneInfo info;
    ASSERT_TRUE(f->GetZoneInfo(0, info));
    responder->payload(index, 1, {1}, {2, 0x03, 0x00, 0, 0});
    EXPECT_FALSE(f->GetZoneInfo(1, info));
    EXPECT_EQ(get_last_error().code, ErrorCode::CommandResponseInvalid);
}

// SetZoneEffect searches every zone of the location; the asynchronous form
// only the first, and fails (46) where the synchronous one finds nothing.
TEST_F(ColorLedTest, FindingTheZoneOfALocation) {
    auto f = with({{0x0100, {10}}, {0x0100, {11}}, {0x0200, {12}}});
    EXPECT_TRUE(f->SetZoneEffect(0x0100, 11, {0x01}, false));
    EXPECT_EQ(responder->last_parameters(index, 3), (Bytes{0x01, 0x00, 0x01}));

    set_last_error(ErrorCode::Kxp20Busy);
    EXPECT_FALSE(f->SetZoneEffect(0x0100, 12, {}, false));
    EXPECT_FALSE(f->SetZoneEffect(0x0300, 10, {}, false));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20Busy);

    EXPECT_EQ(failure_of(f->SetZoneEffectAsync(0x0100, 11, {})), ErrorCode::Kxp20InvalidArgument);
    EXPECT_EQ(failure_of(f->SetZoneEffectAsync(0x0300, 10, {})), ErrorCode::Kxp20InvalidArgument);
    EXPECT_EQ(failure_of(f->SetZoneEffectAsync(0x0100, 10, {0x09})), ErrorCode::Success);
    EXPECT_EQ(responder->requests(index, 3),
              (std::vector<Bytes>{request(3, {0x01, 0x00, 0x01}), request(3, {0x00, 0x00, 0x09})}));
}

TEST_F(ColorLedTest, TheAsynchronousFormCarriesAFailedLoad) {
    auto f = with({{0x0100, {10}}});
    responder->error(index, 1, {0}, Kxp20Error::NotAllowed);
    EXPECT_EQ(failure_of(f->SetZoneEffectAsync(0x0100, 10, {})), ErrorCode::Kxp20NotAllowed);
    EXPECT_EQ(responder->count(index, 3), 0u);
}

// Every zone that offers the effect is written; the first failure is the
// result.
TEST_F(ColorLedTest, SetEffectForAllZonesReportsTheFirstFailure) {
    auto f = with({{0x0100, {7}}, {0x0200, {8, 7}}, {0x0300, {7}}});
    responder->error(index, 3, {1}, Kxp20Error::HwError);
    responder->error(index, 3, {2}, Kxp20Error::NotAllowed);
    set_last_error(ErrorCode::Success);
    EXPECT_FALSE(f->SetEffectForAllZones(7, {0x55}, false));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20HwError);
    EXPECT_EQ(responder->requests(index, 3),
              (std::vector<Bytes>{request(3, {0x00, 0x00, 0x55}), request(3, {0x01, 0x01, 0x55}),
                                  request(3, {0x02, 0x00, 0x55})}));
    // Without waiting nothing is known to fail.
    EXPECT_TRUE(f->SetEffectForAllZones(7, {0x56}, true));
    ASSERT_TRUE(eventually([&] { return responder->count(index, 3) == 6u; }));
}

// Functions 4 to 13 only on versions 1 to 254; function 14 on any.
TEST_F(ColorLedTest, TheExtendedFunctionsFollowTheVersion) {
    struct Case {
        u8 version;
        bool open;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{254, true}, Case{255, false}}) {
        SCOPED_TRACE(+c.version);
        auto f = with({{0x0100, {}}}, c.version);
        for (u8 function = 4; function <= 14; ++function)
            responder->payload(index, function, {0x00, 0x01, 0x02, 0x03, 0x04});
        EXPECT_EQ(f->HasExtendedFunctions(), c.open);
        u8 v0 = 0;
        bool flag1 = false, flag2 = false;
        std::array<u32, 4> words{};
        EXPECT_EQ(f->GetKeyedBytes(0x1234, &v0, nullptr, nullptr, nullptr, nullptr), c.open);
        EXPECT_EQ(f->SetKeyedBytes(0x1234, 1, 2, 3), c.open);
        EXPECT_EQ(f->GetFourWords(1, 2, words), c.open);
        EXPECT_EQ(f->GetFlags(flag1, flag2), c.open);
        EXPECT_EQ(f->SetFlags(1, 0), c.open);
        EXPECT_EQ(f->SendByteCommand(9), c.open);
        EXPECT_EQ(f->SendZoneCommand(0), c.open);
        u32 effect = 0;
        Bytes parameters;
        EXPECT_TRUE(f->GetZoneEffect(0, effect, parameters, 3));
        for (u8 function = 4; function <= 13; ++function)
            EXPECT_EQ(responder->count(index, function),
                      c.open && function != 9 && function != 12 && function != 13 ? 1u : 0u)
                << +function;
        if (c.open) {
            EXPECT_EQ(responder->last_parameters(index, 4), (Bytes{0x12, 0x34}));
            EXPECT_EQ(v0, 0x02);
            EXPECT_EQ(words, (std::array<u32, 4>{0x0203, 0x0400, 0, 0}));
            EXPECT_FALSE(flag1);
            EXPECT_TRUE(flag2);
        }
        TearDown();
    }
}

// A failed root lookup is not kept: the next question asks again.
TEST_F(ColorLedTest, AFailedVersionLookupIsAskedAgain) {
    auto f = with({}, 3);
    auto root_asks = [&] {
        std::size_t n = 0;
        for (const SimWrite& w : sim->writes())
            if (w.report.size() > 5 && w.report[2] == 0 && (w.report[3] >> 4) == 0 &&
                w.report[4] == 0x80 && w.report[5] == 0x70)
                ++n;
        return n;
    };
    const std::size_t before = root_asks();
    sim->add_rule(SimRule::error_reply(Kxp20Error::HwError).on(0, 0));
    set_last_error(ErrorCode::Kxp20Busy);
    EXPECT_FALSE(f->HasExtendedFunctions());
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20Busy);
    EXPECT_TRUE(f->HasExtendedFunctions());
    EXPECT_TRUE(f->HasExtendedFunctions());
    EXPECT_EQ(std::dynamic_pointer_cast<Feature>(f)->feature_version(), 3u);
    EXPECT_EQ(root_asks() - before, 2u);
}

TEST_F(ColorLedTest, ZoneReadsAndParameterBytes) {
    auto f = with({{0x0100, {}}}, 1);
    Bytes payload(16);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<Byte>(0xB0 + i);
    responder->payload(index, 14, payload);
    responder->payload(index, 9, payload);
    responder->payload(index, 12, payload);
    responder->payload(index, 13, {});
    u32 effect = 0;
    Bytes parameters{0x01};
    ASSERT_TRUE(f->GetZoneEffect(0, effect, parameters, 0x44));
    EXPECT_EQ(effect, 0xB1u);
    EXPECT_EQ(parameters, Bytes(payload.begin() + 2, payload.begin() + 12));
    EXPECT_EQ(responder->last_parameters(index, 14), (Bytes{0x00, 0x44}));

    responder->error(index, 14, Kxp20Error::HwError);
    EXPECT_FALSE(f->GetZoneEffect(0, effect, parameters, 0));
    EXPECT_TRUE(parameters.empty());

    Bytes bytes;
    u32 first = 0;
    ASSERT_TRUE(f->GetZoneBytes(0, first, bytes));
    ASSERT_TRUE(f->GetZoneBytes(0, first, bytes));
    EXPECT_EQ(first, 0xB0u);
    ASSERT_EQ(bytes.size(), 30u);
    EXPECT_EQ(Bytes(bytes.begin() + 15, bytes.end()), Bytes(payload.begin() + 1, payload.end()));

    u32 a = 0, b = 0, c = 0;
    ASSERT_TRUE(f->GetZoneTriple(0, a, b, c));
    EXPECT_EQ(Outputs(a, b, c), Outputs(0xB1, 0xB2, 0xB3));
    ASSERT_TRUE(f->SetZoneWord(0, 0x0140));
    EXPECT_EQ(responder->last_parameters(index, 13), (Bytes{0x00, 0x01, 0x40}));
}

// The asynchronous effect write takes only a reply naming its zone.
TEST_F(ColorLedTest, TheEffectWriteMatchesItsZone) {
    auto f = with({});
    responder->payload(index, 3, {0x05});
    expect_no_answer();
    EXPECT_EQ(failure_of(f->SetZoneEffectByIndexAsync(4, 0, {})), ErrorCode::NoResponse);
    EXPECT_EQ(failure_of(f->SetZoneEffectByIndexAsync(5, 0, {})), ErrorCode::Success);
    // The synchronous form takes any reply of its function.
    EXPECT_TRUE(f->SetZoneEffectByIndex(4, 0, {}, false));
}

struct SyncReports : EventLog<IIFeature8070ColorLEDEffects::Report> {
    void onSyncReport(const std::vector<Byte>& p) override { add(Outputs(p)); }
};
struct RgbReports : EventLog<IIFeature8071RGBEffects::Report> {
    void onSyncReport(const std::vector<Byte>& p) override { add(Outputs("sync", p)); }
    void onUserActivity(const std::vector<Byte>& p) override { add(Outputs("user", p)); }
};

TEST_F(ColorLedTest, Events) {
    const EventRow rows[] = {
        {"8070",
         kColorLed,
         listen_as<SyncReports, ColorLed>(),
         {{1, {0x01}}, {0, {0x01, 0x02, 0x03, 0x04}}},
         {Outputs(sixteen({0x01, 0x02, 0x03, 0x04})).text()},
         "IFeature8070ColorLEDEffects::Report::onSyncReport"},
        {"8071 sync",
         kRgb,
         listen_as<RgbReports, Rgb>(),
         {{2, {0x01}}, {0, {0x09}}},
         {Outputs("sync", sixteen({0x09})).text()},
         "IFeature8071RGBEffects::Report::onSyncReport"},
        {"8071 user activity",
         kRgb,
         listen_as<RgbReports, Rgb>(),
         {{1, {0x0A, 0x0B, 0x0C, 0x0D}}},
         {Outputs("user", sixteen({0x0A, 0x0B, 0x0C, 0x0D})).text()},
         "IFeature8071RGBEffects::Report::onUserActivity"},
    };
    for (const EventRow& row : rows)
        check(row);
}

// ---- 0x8071 ----

class RgbEffectsTest : public CodecTableTest {
protected:
    using CodecTableTest::request;
    using ResponderFeatureTest::request;
};

TEST_F(RgbEffectsTest, Codecs) {
    const CodecRow rows[] = {
        {"GetInfo",
         kRgb,
         0,
         {0x00, 0x00, 0x07, 0x01, 0x02, 0x03, 0x04, 0x09},
         {0xFF, 0xFF, 0x00},
         [](Feature& f, bool& ok) {
             Rgb::RgbInfo i;
             ok = as<Rgb>(f).GetInfo(i);
             return Outputs(i.field1, i.field2, i.field3, i.field4);
         },
         Outputs(7, 0x0102, 0x0304, 9)},
        {"GetGroupInfo",
         kRgb,
         0,
         {0x02, 0x00, 0x01, 0x40, 0x05, 0x66},
         {0x02, 0xFF, 0x00},
         [](Feature& f, bool& ok) {
             Rgb::GroupInfo i;
             ok = as<Rgb>(f).GetGroupInfo(2, i);
             return Outputs(i.index, i.location, i.effectCount, i.attributes);
         },
         Outputs(2, 0x0140, 5, 0x66)},
        {"GetEffectInfo",
         kRgb,
         0,
         {0x01, 0x03, 0x00, 0x2A, 0xAB, 0xCD, 0xEF, 0x01},
         {0x01, 0x03, 0x00, 0x00},
         [](Feature& f, bool& ok) {
             Rgb::EffectInfo i;
             ok = as<Rgb>(f).GetEffectInfo(1, 3, i);
             return Outputs(i.effectId, i.effectWord1, i.effectWord2);
         },
         Outputs(42, 0xABCD, 0xEF01)},
        {"SetEffectByIndex",
         kRgb,
         1,
         {},
         {0x04, 0x01, 0xAA, 0xBB},
         [](Feature& f, bool& ok) {
             ok = as<Rgb>(f).SetEffectByIndex(4, 1, {0xAA, 0xBB});
             return Outputs();
         },
         Outputs()},
        {"GetKeyedBytes",
         kRgb,
         3,
         {0, 0, 0, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17},
         {0x00, 0x12, 0x34},
         [](Feature& f, bool& ok) {
             u8 v[7] = {};
             ok = as<Rgb>(f).GetKeyedBytes(0x1234, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
             return Outputs(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
         },
         Outputs(0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17)},
        {"GetKeyedBytes without outputs",
         kRgb,
         3,
         {},
         {0x00, 0x00, 0x01},
         [](Feature& f, bool& ok) {
             ok = as<Rgb>(f).GetKeyedBytes(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr);
             return Outputs();
         },
         Outputs()},
        {"SetKeyedBytes",
         kRgb,
         3,
         {},
         {0x01, 0x01, 0x02, 1, 2, 3, 4, 5, 6, 7},
         [](Feature& f, bool& ok) {
             ok = as<Rgb>(f).SetKeyedBytes(0x0102, 1, 2, 3, 4, 5, 6, 7);
             return Outputs();
         },
         Outputs()},
        {"GetBytePair",
         kRgb,
         5,
         {0x00, 0x08, 0x09},
         {0x00, 0x00, 0x00},
         [](Feature& f, bool& ok) {
             u32 a = 0, b = 0;
             ok = as<Rgb>(f).GetBytePair(a, b);
             return Outputs(a, b);
         },
         Outputs(8, 9)},
        {"SetBytePair",
         kRgb,
         5,
         {},
         {0x01, 0x08, 0x09},
         [](Feature& f, bool& ok) {
             ok = as<Rgb>(f).SetBytePair(8, 9);
             return Outputs();
         },
         Outputs()},
        {"GetFourWords",
         kRgb,
         4,
         {0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
         {0x00, 0x0A, 0x0B},
         [](Feature& f, bool& ok) {
             std::array<u32, 4> w{};
             const u8 first = 0x0A, second = 0x0B;
             ok = as<Rgb>(f).GetFourWords(first, second, w);
             return Outputs(w[0], w[1], w[2], w[3]);
         },
         Outputs(0x0102, 0x0304, 0x0506, 0x0708)},
        {"SendTwoBytes",
         kRgb,
         2,
         {},
         {0x05, 0x06},
         [](Feature& f, bool& ok) {
             ok = as<Rgb>(f).SendTwoBytes(5, 6);
             return Outputs();
         },
         Outputs()},
        {"GetWordTriple",
         kRgb,
         7,
         {0x00, 0x12, 0x34, 0x05, 0x06, 0x07, 0x08},
         {0, 0, 0, 0, 0, 0},
         [](Feature& f, bool& ok) {
             u32 first = 0;
             Rgb::WordPair pair;
             ok = as<Rgb>(f).GetWordTriple(first, pair);
             return Outputs(first, pair.first, pair.second);
         },
         Outputs(0x1234, 0x0506, 0x0708)},
        {"SetWordTriple",
         kRgb,
         7,
         {},
         {0x01, 0x12, 0x34, 0x05, 0x06, 0x07, 0x08},
         [](Feature& f, bool& ok) {
             ok = as<Rgb>(f).SetWordTriple(0x1234, {0x0506, 0x0708});
             return Outputs();
         },
         Outputs()},
        {"GetByte",
         kRgb,
         8,
         {0x00, 0xC8},
         {0x00},
         [](Feature& f, bool& ok) {
             u32 v = 0;
             ok = as<Rgb>(f).GetByte(v);
             return Outputs(v);
         },
         Outputs(200)},
        {"SetByte",
         kRgb,
         8,
         {},
         {0x01, 0xC8},
         [](Feature& f, bool& ok) {
             ok = as<Rgb>(f).SetByte(200);
             return Outputs();
         },
         Outputs()},
        {"SetGroupWord",
         kRgb,
         6,
         {},
         {0x03, 0x00, 0x01, 0x40},
         [](Feature& f, bool& ok) {
             ok = as<Rgb>(f).SetGroupWord(3, 0x0140);
             return Outputs();
         },
         Outputs()},
    };
    for (const CodecRow& row : rows)
        check(row);
}

TEST_F(RgbEffectsTest, AGroupReplyMustNameTheGroup) {
    auto f = served<Rgb>(kRgb);
    responder->payload(index, 0, {0x03, 0xFF, 0x00, 0x01, 0x02, 0x03});
    Rgb::GroupInfo info;
    EXPECT_FALSE(f->GetGroupInfo(2, info));
    EXPECT_EQ(get_last_error().code, ErrorCode::CommandResponseInvalid);
    // 259 goes out as 3, and 3 is not 259.
    EXPECT_FALSE(f->GetGroupInfo(259, info));
    EXPECT_EQ(get_last_error().code, ErrorCode::CommandResponseInvalid);
    EXPECT_EQ(responder->last_parameters(index, 0), (Bytes{0x03, 0xFF, 0x00}));
}

// Seven pages, each asked with its number; the record is written after the
// last page only.
TEST_F(RgbEffectsTest, TheEffectDescriptionIsReadInSevenPages) {
    auto f = served<Rgb>(kRgb);
    for (Byte page = 0; page < 7; ++page) {
        Bytes payload(16);
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<Byte>(page * 0x10 + i);
        responder->payload(index, 0, {0xFF, 4, 0x01, 9, page}, payload);
    }
    Rgb::EffectDetails d;
    d.key1 = 4;
    d.key2 = 9;
    ASSERT_TRUE(f->GetEffectDetails(d));
    std::vector<Bytes> expected;
    for (Byte page = 0; page < 7; ++page)
        expected.push_back(request(0, {0xFF, 4, 0x01, 9, page}));
    EXPECT_EQ(responder->requests(index), expected);
    EXPECT_EQ(d.detailByte1, 0x05);
    EXPECT_EQ(d.detailWords, (std::array<u16, 5>{0x0607, 0x0809, 0x1516, 0x1718, 0x191A}));
    EXPECT_EQ(d.detailByte2, 0x1B);
    EXPECT_EQ(d.block1[0], 0x25);
    EXPECT_EQ(d.block1[10], 0x2F);
    EXPECT_EQ(d.block2, (std::array<Byte, 5>{0x35, 0x36, 0x37, 0x38, 0x39}));
    EXPECT_EQ(d.blocks[0][0], 0x45);
    EXPECT_EQ(d.blocks[2][10], 0x6F);

    // A failed fifth page: no sixth, and the record as it was.
    responder->error(index, 0, {0xFF, 4, 0x01, 9, 4}, Kxp20Error::HwError);
    Rgb::EffectDetails untouched = d;
    untouched.detailByte1 = 0x77;
    Rgb::EffectDetails again = untouched;
    EXPECT_FALSE(f->GetEffectDetails(again));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20HwError);
    EXPECT_EQ(again.detailByte1, 0x77);
    EXPECT_EQ(responder->requests(index).size(), 12u);
}

// ---- the asynchronous effect writes of both classes ----

struct AsyncWrite {
    const char* name;
    u16 id;
    u8 function;
    std::function<future<void>(Feature&, u8 zone)> call;
};

const AsyncWrite kAsyncWrites[] = {
    {"8070", kColorLed, 3,
     [](Feature& f, u8 zone) {
         return as<ColorLed>(f).SetZoneEffectByIndexAsync(zone, 1, {0x0F});
     }},
    {"8071", kRgb, 1,
     [](Feature& f, u8 zone) { return as<Rgb>(f).SetEffectByIndex_Async(zone, 1, {0x0F}); }},
};

class LightingAsyncTest : public ResponderFeatureTest {};

TEST_F(LightingAsyncTest, FailuresReachTheFuture) {
    for (const AsyncWrite& w : kAsyncWrites) {
        SCOPED_TRACE(w.name);
        auto f = served<Feature>(w.id);
        responder->payload(index, w.function, {0x02});
        EXPECT_EQ(failure_of(w.call(*f, 2)), ErrorCode::Success);
        EXPECT_EQ(responder->last_parameters(index, w.function), (Bytes{0x02, 0x01, 0x0F}));
        responder->error(index, w.function, Kxp20Error::OutOfRange);
        EXPECT_EQ(failure_of(w.call(*f, 2)), ErrorCode::Kxp20OutOfRange);
        TearDown();
    }
}

// A newer write of the same zone replaces one still waiting in the queue.
TEST_F(LightingAsyncTest, ANewerWriteOfTheZoneSupersedesAWaitingOne) {
    struct Case {
        u8 last_zone;
        ErrorCode middle;
    };
    for (const AsyncWrite& w : kAsyncWrites) {
        for (const Case c : {Case{3, ErrorCode::RequestCancelled}, Case{4, ErrorCode::Success}}) {
            SCOPED_TRACE(std::string(w.name) + " " + std::to_string(c.last_zone));
            auto f = served<Feature>(w.id);
            for (u8 zone = 0; zone < 5; ++zone)
                responder->payload(index, w.function, {zone}, {zone});
            EXPECT_EQ(middle_after_last(
                          *sim, [&] { return w.call(*f, 0); }, [&] { return w.call(*f, 3); },
                          [&] { return w.call(*f, 3); }, [&] { return w.call(*f, c.last_zone); }),
                      c.middle);
            TearDown();
        }
    }
}

// ---- shared failure behaviour ----

void one_zone(SimResponder& r, u8 index) {
    r.payload(index, 0, {1, 0, 0, 0, 0});
    r.payload(index, 1, {0, 0x01, 0x00, 1, 0});
    r.payload(index, 2, {0, 0, 0x00, 0x07, 0, 0, 0, 0});
}

const SharedRow kLightingEffectRows[] = {
    {"GetInfo",
     kColorLed,
     0,
     [](Feature& f) {
         u32 a = 7, b = 7, c = 7;
         Outputs before(a, b, c);
         const bool ok = as<ColorLed>(f).GetInfo(a, b, c);
         return Outcome{ok, before, Outputs(a, b, c)};
     },
     {},
     Differs::PresetsOutputs,
     Outputs(0, 7, 7)},
    {"GetZoneInfo", kColorLed, 1,
     [](Feature& f) {
         ColorLed::ZoneInfo i;
         Outputs before(i.attributes);
         const bool ok = as<ColorLed>(f).GetZoneInfo(0, i);
         return Outcome{ok, before, Outputs(i.attributes)};
     },
     [](SimResponder& r, u8 index) {
         r.payload(index, 0, {1, 0, 0, 0, 0});
     }},
    {"GetZoneEffectInfo", kColorLed, 2,
     [](Feature& f) {
         ColorLed::EffectInfo i;
         i.effectWord1 = 7;
         Outputs before(i.effectId, i.effectWord1);
         const bool ok = as<ColorLed>(f).GetZoneEffectInfo(0, 0, i);
         return Outcome{ok, before, Outputs(i.effectId, i.effectWord1)};
     }},
    {"SetZoneEffect", kColorLed, 3,
     [](Feature& f) {
         return Outcome{as<ColorLed>(f).SetZoneEffect(0x0100, 7, {}, false), {}, {}};
     },
     one_zone},
    {"GetInfo", kRgb, 0,
     [](Feature& f) {
         Rgb::RgbInfo i;
         Outputs before(i.field1, i.field2);
         const bool ok = as<Rgb>(f).GetInfo(i);
         return Outcome{ok, before, Outputs(i.field1, i.field2)};
     }},
    {"GetEffectDetails", kRgb, 0,
     [](Feature& f) {
         Rgb::EffectDetails d;
         Outputs before(d.detailByte1, d.detailByte2);
         const bool ok = as<Rgb>(f).GetEffectDetails(d);
         return Outcome{ok, before, Outputs(d.detailByte1, d.detailByte2)};
     }},
    {"GetKeyedBytes", kRgb, 3,
     [](Feature& f) {
         u8 a = 7;
         Outputs before(a);
         const bool ok = as<Rgb>(f).GetKeyedBytes(1, &a, &a, &a, &a, &a, &a, &a);
         return Outcome{ok, before, Outputs(a)};
     }},
    {"GetFourWords", kRgb, 4,
     [](Feature& f) {
         std::array<u32, 4> w{7, 7, 7, 7};
         Outputs before(w);
         const bool ok = as<Rgb>(f).GetFourWords(1, 2, w);
         return Outcome{ok, before, Outputs(w)};
     }},
    {"SetGroupWord", kRgb, 6,
     [](Feature& f) {
         return Outcome{as<Rgb>(f).SetGroupWord(1, 2), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(LightingEffects, SharedBehaviourTest,
                         ::testing::ValuesIn(kLightingEffectRows), SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
