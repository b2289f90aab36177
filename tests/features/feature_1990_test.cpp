#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/feature_1990_illumination_light.h"
#include "features/responder_fixture.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Light = IFeature1990IlluminationLight;

using IlluminationTest = ResponderFeatureTest;

Bytes levels_reply(Byte count_in_reply, Byte first, Byte list_count, std::vector<u16> values) {
    Bytes p{static_cast<Byte>(count_in_reply << 5), static_cast<Byte>(first << 4 | list_count)};
    for (u16 v : values) {
        p.push_back(static_cast<Byte>(v >> 8));
        p.push_back(static_cast<Byte>(v & 0xFF));
    }
    return p;
}

std::string levels_text(const IlluminationLevels& l) {
    return Outputs(l.kind, l.value1, l.value2, l.value3, l.levels).text();
}

TEST_F(IlluminationTest, PlainValues) {
    auto f = served<Light>(0x1990);
    responder->payload(index, 0, {0x02});
    bool on = false;
    ASSERT_TRUE(f->GetIllumination(&on));
    EXPECT_TRUE(on);
    responder->payload(index, 1, {});
    ASSERT_TRUE(f->SetIllumination(true));
    ASSERT_TRUE(f->SetIllumination(false));
    EXPECT_EQ(responder->requests(index, 1),
              (std::vector<Bytes>{request(1, {0x01}), request(1, {0x00})}));

    responder->payload(index, 3, {0x12, 0x34});
    responder->payload(index, 8, {0xFF, 0xFE});
    u16 brightness = 0, temperature = 0;
    ASSERT_TRUE(f->GetBrightness(&brightness));
    ASSERT_TRUE(f->GetColorTemperature(&temperature));
    EXPECT_EQ(Outputs(brightness, temperature), Outputs(0x1234, 0xFFFE));
    responder->payload(index, 4, {});
    responder->payload(index, 9, {});
    ASSERT_TRUE(f->SetBrightness(0x1234));
    ASSERT_TRUE(f->SetColorTemperature(0x0ABC));
    EXPECT_EQ(responder->requests(index, 4).back(), request(4, {0x12, 0x34}));
    EXPECT_EQ(responder->requests(index, 9).back(), request(9, {0x0A, 0xBC}));

    for (u8 function : {2, 7}) {
        responder->payload(index, function, {0x05, 0x00, 0x0A, 0x01, 0xF4, 0x00, 0x05, 0xF3});
        IlluminationInfo info;
        ASSERT_TRUE(function == 2 ? f->GetBrightnessInfo(&info)
                                  : f->GetColorTemperatureInfo(&info));
        EXPECT_EQ(Outputs(info.value1, info.value2, info.value3, info.value4, info.flag0,
                          info.flag1, info.flag2),
                  Outputs(10, 500, 5, 3, true, false, true));
    }

    responder->payload(index, 6, {});
    responder->payload(index, 11, {});
    Bytes control(16, 0);
    control[0] = 0x02;
    ASSERT_TRUE(f->SendBrightnessLevelsControl());
    ASSERT_TRUE(f->SendColorTemperatureLevelsControl());
    EXPECT_EQ(responder->requests(index, 6).back(), request(6, control));
    EXPECT_EQ(responder->requests(index, 11).back(), request(11, control));
}

TEST_F(IlluminationTest, LevelReads) {
    auto f = served<Light>(0x1990);
    // The three-value form takes one request; the levels are left alone.
    responder->payload(index, 5, {0x01, 0x00, 0x00, 0x0A, 0x01, 0xF4, 0x00, 0x05});
    IlluminationLevels levels;
    levels.levels = {9};
    ASSERT_TRUE(f->GetBrightnessLevels(&levels));
    EXPECT_EQ(levels_text(levels), Outputs(1, 10, 500, 5, std::vector<u16>{9}).text());
    EXPECT_EQ(responder->requests(index, 5), (std::vector<Bytes>{request(5, {0x00})}));

    // Ten levels, seven per reply.
    responder->payload(index, 10, {0x00}, levels_reply(7, 0, 10, {1, 2, 3, 4, 5, 6, 7}));
    responder->payload(index, 10, {0x70}, levels_reply(3, 7, 10, {8, 9, 10}));
    levels = IlluminationLevels{};
    levels.levels.assign(12, 0xEEEE);
    ASSERT_TRUE(f->GetColorTemperatureLevels(&levels));
    EXPECT_EQ(levels_text(levels),
              Outputs(2, 0, 0, 0, std::vector<u16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).text());
    EXPECT_EQ(responder->requests(index, 10),
              (std::vector<Bytes>{request(10, {0x00}), request(10, {0x70})}));

    // Levels past the count are not stored.
    responder->clear(index);
    responder->payload(index, 5, {0x00}, levels_reply(7, 0, 15, {1, 2, 3, 4, 5, 6, 7}));
    responder->payload(index, 5, {0x70}, levels_reply(5, 7, 15, {8, 9, 10, 11, 12}));
    responder->payload(index, 5, {0xC0}, levels_reply(7, 12, 15, {13, 14, 15, 16, 17, 18, 19}));
    levels = IlluminationLevels{};
    ASSERT_TRUE(f->GetBrightnessLevels(&levels));
    EXPECT_EQ(
        levels_text(levels),
        Outputs(2, 0, 0, 0, std::vector<u16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})
            .text());

    // An empty list ends after its first reply.
    responder->payload(index, 5, {0x00}, levels_reply(0, 0, 0, {}));
    levels.levels = {1, 2};
    ASSERT_TRUE(f->GetBrightnessLevels(&levels));
    EXPECT_EQ(levels_text(levels), Outputs(2, 0, 0, 0, std::vector<u16>{}).text());
}

// A reply without levels before the count is reached would be asked again
// for ever: the read fails with what it has.
TEST_F(IlluminationTest, LevelReadWithoutProgressFails) {
    auto f = served<Light>(0x1990);
    responder->payload(index, 5, {0x00}, levels_reply(3, 0, 6, {1, 2, 3}));
    responder->payload(index, 5, {0x30}, levels_reply(0, 3, 6, {}));
    IlluminationLevels levels;
    EXPECT_FALSE(f->GetBrightnessLevels(&levels));
    EXPECT_EQ(get_last_error().code, ErrorCode::CommandResponseInvalid);
    EXPECT_EQ(levels_text(levels), Outputs(2, 0, 0, 0, std::vector<u16>{1, 2, 3, 0, 0, 0}).text());
    EXPECT_EQ(responder->count(index, 5), 2u);
}

TEST_F(IlluminationTest, LevelWrites) {
    auto f = served<Light>(0x1990);
    responder->payload(index, 6, {});
    responder->payload(index, 11, {});
    IlluminationLevels levels;
    levels.kind = 2;
    for (u16 v = 1; v <= 10; ++v)
        levels.levels.push_back(static_cast<u16>(0x0100 + v));
    ASSERT_TRUE(f->SetBrightnessLevels(levels));
    const Bytes first{0xE0, 0x0A, 0x01, 0x01, 0x01, 0x02, 0x01, 0x03,
                      0x01, 0x04, 0x01, 0x05, 0x01, 0x06, 0x01, 0x07};
    // Bytes 8 to 15 of the second still hold levels 3 to 6 of the first.
    const Bytes second{0x60, 0x7A, 0x01, 0x08, 0x01, 0x09, 0x01, 0x0A,
                       0x01, 0x04, 0x01, 0x05, 0x01, 0x06, 0x01, 0x07};
    EXPECT_EQ(responder->requests(index, 6),
              (std::vector<Bytes>{request(6, first), request(6, second)}));

    levels = IlluminationLevels{};
    levels.kind = 1;
    levels.value1 = 0x0A0B;
    levels.value2 = 0x0C0D;
    levels.value3 = 0x0E0F;
    levels.levels = {1, 2, 3};
    ASSERT_TRUE(f->SetColorTemperatureLevels(levels));
    Bytes three{0x01, 0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    three.resize(16, 0);
    EXPECT_EQ(responder->requests(index, 11).back(), request(11, three));

    const std::size_t written = sim->write_count();
    levels = IlluminationLevels{};
    levels.kind = 2;
    EXPECT_TRUE(f->SetBrightnessLevels(levels));
    set_last_error(ErrorCode::NoResponse);
    for (u32 kind : {0u, 3u}) {
        levels.kind = kind;
        EXPECT_FALSE(f->SetBrightnessLevels(levels));
    }
    EXPECT_EQ(get_last_error().code, ErrorCode::NoResponse);
    levels.kind = 2;
    levels.levels.assign(16, 1);
    EXPECT_FALSE(f->SetBrightnessLevels(levels));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20InvalidArgument);
    EXPECT_EQ(sim->write_count(), written);
}

TEST_F(IlluminationTest, WriteStopsAtAFailedRequest) {
    auto f = served<Light>(0x1990);
    responder->payload(index, 6, {});
    responder->error(index, 6, {0xE0}, Kxp20Error::NotAllowed);
    IlluminationLevels levels;
    levels.kind = 2;
    levels.levels.assign(15, 1);
    EXPECT_FALSE(f->SetBrightnessLevels(levels));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20NotAllowed);
    EXPECT_EQ(responder->count(index, 6), 1u);
}

struct LightEvents : EventLog<IIFeature1990IlluminationLight::Report> {
    void onIlluminationChanged(bool on) override { add(Outputs(std::string("on"), on)); }
    void onBrightnessChanged(u16 v) override { add(Outputs(std::string("brightness"), v)); }
    void onColorTemperatureChanged(u16 v) override { add(Outputs(std::string("temperature"), v)); }
};

TEST_F(IlluminationTest, Events) {
    auto f = served<Light>(0x1990);
    LightEvents events;
    events.listen(f);
    responder->event(index, 0, {0x02});
    responder->event(index, 0, {0x01});
    responder->event(index, 1, {0x12, 0x34});
    responder->event(index, 2, {0x0F, 0xA0});
    responder->event(index, 3, {0x01});
    ASSERT_TRUE(events.wait_for(4));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(),
              (std::vector<std::string>{Outputs(std::string("on"), false).text(),
                                        Outputs(std::string("on"), true).text(),
                                        Outputs(std::string("brightness"), 0x1234).text(),
                                        Outputs(std::string("temperature"), 4000).text()}));
    EXPECT_EQ(events.jobs(), (std::vector<std::string>{
                                 "IFeature1990IlluminationLight::Report::onIlluminationChanged",
                                 "IFeature1990IlluminationLight::Report::onIlluminationChanged",
                                 "IFeature1990IlluminationLight::Report::onBrightnessChanged",
                                 "IFeature1990IlluminationLight::Report::onColorTemperatureChanged",
                             }));
}

Outcome read_levels(Feature& f, bool brightness) {
    IlluminationLevels l;
    l.kind = 7;
    l.levels = {7};
    const std::string before = levels_text(l);
    const bool ok = brightness ? as<Light>(f).GetBrightnessLevels(&l)
                               : as<Light>(f).GetColorTemperatureLevels(&l);
    return Outcome{ok, Outputs(before), Outputs(levels_text(l))};
}

Outcome write_levels(Feature& f, bool brightness) {
    IlluminationLevels l;
    l.kind = 2;
    l.levels = {1, 2};
    return Outcome{brightness ? as<Light>(f).SetBrightnessLevels(l)
                              : as<Light>(f).SetColorTemperatureLevels(l),
                   {},
                   {}};
}

const SharedRow kIlluminationRows[] = {
    {"GetIllumination", 0x1990, 0,
     [](Feature& f) {
         bool on = true;
         Outputs before(on);
         const bool ok = as<Light>(f).GetIllumination(&on);
         return Outcome{ok, before, Outputs(on)};
     }},
    {"SetIllumination", 0x1990, 1,
     [](Feature& f) {
         return Outcome{as<Light>(f).SetIllumination(true), {}, {}};
     }},
    {"GetBrightnessInfo", 0x1990, 2,
     [](Feature& f) {
         IlluminationInfo i;
         i.value1 = 7;
         Outputs before(i.value1, i.value4, i.flag0);
         const bool ok = as<Light>(f).GetBrightnessInfo(&i);
         return Outcome{ok, before, Outputs(i.value1, i.value4, i.flag0)};
     }},
    {"GetBrightness", 0x1990, 3,
     [](Feature& f) {
         u16 v = 7;
         Outputs before(v);
         const bool ok = as<Light>(f).GetBrightness(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetBrightness", 0x1990, 4,
     [](Feature& f) {
         return Outcome{as<Light>(f).SetBrightness(1), {}, {}};
     }},
    {"GetBrightnessLevels",
     0x1990,
     5,
     [](Feature& f) { return read_levels(f, true); },
     {},
     Differs::KeepsPartialLists},
    {"SetBrightnessLevels", 0x1990, 6, [](Feature& f) { return write_levels(f, true); }},
    {"SendBrightnessLevelsControl", 0x1990, 6,
     [](Feature& f) {
         return Outcome{as<Light>(f).SendBrightnessLevelsControl(), {}, {}};
     }},
    {"GetColorTemperatureLevels",
     0x1990,
     10,
     [](Feature& f) { return read_levels(f, false); },
     {},
     Differs::KeepsPartialLists},
    {"SetColorTemperatureLevels", 0x1990, 11, [](Feature& f) { return write_levels(f, false); }},
};
INSTANTIATE_TEST_SUITE_P(Illumination, SharedBehaviourTest, ::testing::ValuesIn(kIlluminationRows),
                         SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
