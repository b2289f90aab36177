#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "async/error_record.h"
#include "features/codec_table.h"
#include "features/feature_0000_root.h"
#include "features/feature_8310_equalizer.h"
#include "features/feature_8330_microphone_polar_pattern.h"
#include "features/feature_8350_microphone_blend_adjust.h"
#include "features/feature_8360_8370_level_adjust.h"
#include "features/feature_registry.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Equalizer = IFeature8310Equalizer;
using PolarPattern = IFeature8330MicrophonePolarPattern;
using PolarPatternKind = IIFeature8330MicrophonePolarPattern::PolarPattern;
using Patterns = std::vector<PolarPatternKind>;
using Blend = IFeature8350MicrophoneBlendAdjust;
using BlendMode = IIFeature8350MicrophoneBlendAdjust::Mode;
using Headphone = IFeature8360MicrophoneHeadphoneAdjust;
using MicGain = IFeature8370MicrophoneGainAdjust;

class HeadsetLevelsTest : public CodecTableTest {};

// The headphone and microphone-gain classes share one protocol: the same
// codec cases for each, with bytes of their own.
struct LevelCase {
    u16 id;
    // GetInfo, GetChannelInfo, GetLevel, SetLevel.
    const char* names[4];
    std::vector<CodecRow> (*rows)(const LevelCase& c);
    u8 info;
    // GetChannelInfo(channel) gives first and second.
    u8 channel, first, second;
    // GetLevel(channel, selector) gives level and last; SetLevel sets
    // set_level.
    u8 selector, level, last, set_level;
};

template <class I>
std::vector<CodecRow> level_codec_rows(const LevelCase& c) {
    const u8 ch = c.channel, sel = c.selector, set = c.set_level;
    return {
        {c.names[0],
         c.id,
         0,
         {c.info},
         {},
         [](Feature& f, bool& ok) {
             u32 v = 7;
             ok = as<I>(f).GetInfo(v);
             return Outputs(v);
         },
         Outputs(u32{c.info})},
        {c.names[1],
         c.id,
         1,
         {c.first, c.second},
         {ch},
         [ch](Feature& f, bool& ok) {
             u32 a = 7, b = 7;
             ok = as<I>(f).GetChannelInfo(ch, a, b);
             return Outputs(a, b);
         },
         Outputs(u32{c.first}, u32{c.second})},
        {c.names[2],
         c.id,
         2,
         {ch, sel, c.level, c.last},
         {ch, sel},
         [ch, sel](Feature& f, bool& ok) {
             u32 a = 7, b = 7, d = 7, e = 7;
             ok = as<I>(f).GetLevel(ch, sel, a, b, d, e);
             return Outputs(a, b, d, e);
         },
         Outputs(u32{ch}, u32{sel}, u32{c.level}, u32{c.last})},
        {c.names[3],
         c.id,
         3,
         {ch, sel, set},
         {ch, sel, set},
         [ch, sel, set](Feature& f, bool& ok) {
             u32 a = 7, b = 7, d = 7;
             ok = as<I>(f).SetLevel(ch, sel, set, a, b, d);
             return Outputs(a, b, d);
         },
         Outputs(u32{ch}, u32{sel}, u32{set})},
    };
}

const LevelCase kLevelCases[] = {
    {.id = 0x8360,
     .names = {"8360 GetInfo", "8360 GetChannelInfo", "8360 GetLevel", "8360 SetLevel"},
     .rows = level_codec_rows<Headphone>,
     .info = 0x11,
     .channel = 0x01,
     .first = 0x05,
     .second = 0xFF,
     .selector = 0x00,
     .level = 0x40,
     .last = 0xFF,
     .set_level = 0x40},
    {.id = 0x8370,
     .names = {"8370 GetInfo", "8370 GetChannelInfo", "8370 GetLevel", "8370 SetLevel"},
     .rows = level_codec_rows<MicGain>,
     .info = 0x12,
     .channel = 0x02,
     .first = 0x06,
     .second = 0x80,
     .selector = 0x01,
     .level = 0x10,
     .last = 0x20,
     .set_level = 0x30},
};

TEST_F(HeadsetLevelsTest, Codecs) {
    const CodecRow rows[] = {
        {"8310 GetInfo",
         0x8310,
         0,
         {0x0A, 0x0C, 0x03, 0x01, 0x02, 0xEE},
         {},
         [](Feature& f, bool& ok) {
             IFeature8310Equalizer::EqualizerInfo i{7, 7, 7, 7, 7};
             ok = as<Equalizer>(f).GetInfo(i);
             return Outputs(i.bandCount, i.byte1, i.byte2, i.byte3, i.byte4);
         },
         Outputs(10, 12, 3, 1, 2),
         true},
        {"8310 SetBandGains",
         0x8310,
         3,
         {},
         {0x01, 0xF4, 0x00, 0x05},
         [](Feature& f, bool& ok) {
             ok = as<Equalizer>(f).SetBandGains(1, {-12, 0, 5});
             return Outputs();
         },
         Outputs()},
        // Unchecked: the low byte of a gain out of range.
        {"8310 SetBandGains wide",
         0x8310,
         3,
         {},
         {0x00, 0x2C, 0x80},
         [](Feature& f, bool& ok) {
             ok = as<Equalizer>(f).SetBandGains(0, {300, -128});
             return Outputs();
         },
         Outputs()},
        {"8310 GetSwitch",
         0x8310,
         4,
         {0xC8},
         {},
         [](Feature& f, bool& ok) {
             u32 v = 7;
             ok = as<Equalizer>(f).GetSwitch(v);
             return Outputs(v);
         },
         Outputs(200)},
        {"8310 SetSwitch",
         0x8310,
         5,
         {},
         {0x01},
         [](Feature& f, bool& ok) {
             ok = as<Equalizer>(f).SetSwitch(1);
             return Outputs();
         },
         Outputs()},
        {"8330 GetSupportedPolarPatterns all",
         0x8330,
         0,
         {0x0F},
         {},
         [](Feature& f, bool& ok) {
             Patterns p;
             ok = as<PolarPattern>(f).GetSupportedPolarPatterns(p);
             return Outputs(p);
         },
         Outputs(Patterns{PolarPatternKind::Cardioid_Stereo, PolarPatternKind::Cardioid_Mono,
                          PolarPatternKind::Bidirectional, PolarPatternKind::Omnidirectional})},
        // Appended behind what the vector held.
        {"8330 GetSupportedPolarPatterns two",
         0x8330,
         0,
         {0x0A},
         {},
         [](Feature& f, bool& ok) {
             Patterns p{PolarPatternKind::Bidirectional};
             ok = as<PolarPattern>(f).GetSupportedPolarPatterns(p);
             return Outputs(p);
         },
         Outputs(Patterns{PolarPatternKind::Bidirectional, PolarPatternKind::Cardioid_Mono,
                          PolarPatternKind::Omnidirectional})},
        {"8330 GetSupportedPolarPatterns high bits",
         0x8330,
         0,
         {0xF0},
         {},
         [](Feature& f, bool& ok) {
             Patterns p;
             ok = as<PolarPattern>(f).GetSupportedPolarPatterns(p);
             return Outputs(p);
         },
         Outputs(Patterns{})},
        {"8330 GetPolarPattern",
         0x8330,
         1,
         {0x04},
         {},
         [](Feature& f, bool& ok) {
             PolarPatternKind p = PolarPatternKind::Unknown;
             ok = as<PolarPattern>(f).GetPolarPattern(p);
             return Outputs(p);
         },
         Outputs(PolarPatternKind::Omnidirectional)},
        {"8330 GetPolarPattern unknown",
         0x8330,
         1,
         {0x05},
         {},
         [](Feature& f, bool& ok) {
             PolarPatternKind p = PolarPatternKind::Bidirectional;
             ok = as<PolarPattern>(f).GetPolarPattern(p);
             return Outputs(p);
         },
         Outputs(PolarPatternKind::Unknown)},
        {"8330 SetPolarPattern",
         0x8330,
         2,
         {0x01},
         {0x03},
         [](Feature& f, bool& ok) {
             PolarPatternKind p = PolarPatternKind::Unknown;
             ok = as<PolarPattern>(f).SetPolarPattern(PolarPatternKind::Bidirectional, p);
             return Outputs(p);
         },
         Outputs(PolarPatternKind::Cardioid_Stereo)},
        {"8330 SetPolarPattern unknown",
         0x8330,
         2,
         {0xFF},
         {0x00},
         [](Feature& f, bool& ok) {
             PolarPatternKind p = PolarPatternKind::Bidirectional;
             ok = as<PolarPattern>(f).SetPolarPattern(PolarPatternKind::Unknown, p);
             return Outputs(p);
         },
         Outputs(PolarPatternKind::Unknown)},
        {"8350 GetInfo",
         0x8350,
         0,
         {0x81},
         {},
         [](Feature& f, bool& ok) {
             u32 v = 7;
             ok = as<Blend>(f).GetInfo(v);
             return Outputs(v);
         },
         Outputs(0x81)},
        {"8350 GetLevel",
         0x8350,
         1,
         {0x01, 0x02, 0x00, 0x07},
         {0x01, 0x02},
         [](Feature& f, bool& ok) {
             u32 c = 9, s = 9, l = 9;
             bool flag = true;
             ok = as<Blend>(f).GetLevel(1, 2, c, s, flag, l);
             return Outputs(c, s, flag, l);
         },
         Outputs(1, 2, false, 7)},
        {"8350 GetLevel any flag",
         0x8350,
         1,
         {0x01, 0x02, 0x80, 0x07},
         {0x01, 0x02},
         [](Feature& f, bool& ok) {
             u32 c = 9, s = 9, l = 9;
             bool flag = false;
             ok = as<Blend>(f).GetLevel(1, 2, c, s, flag, l);
             return Outputs(c, s, flag, l);
         },
         Outputs(1, 2, true, 7)},
        // The reply has the level before the flag.
        {"8350 SetLevel",
         0x8350,
         2,
         {0x01, 0x02, 0x07, 0x00},
         {0x01, 0x02, 0x07},
         [](Feature& f, bool& ok) {
             u32 c = 9, s = 9, l = 9;
             bool flag = true;
             ok = as<Blend>(f).SetLevel(1, 2, 7, c, s, flag, l);
             return Outputs(c, s, flag, l);
         },
         Outputs(1, 2, false, 7)},
        {"8350 GetValue",
         0x8350,
         3,
         {0xFE},
         {},
         [](Feature& f, bool& ok) {
             u32 v = 7;
             ok = as<Blend>(f).GetValue(v);
             return Outputs(v);
         },
         Outputs(254)},
        {"8350 GetChannelInfo",
         0x8350,
         4,
         {0x03, 0x40},
         {0x02},
         [](Feature& f, bool& ok) {
             u32 a = 7, b = 7;
             ok = as<Blend>(f).GetChannelInfo(2, a, b);
             return Outputs(a, b);
         },
         Outputs(3, 64)},
        {"8350 GetMode",
         0x8350,
         5,
         {0x03, 0x05},
         {0x03},
         [](Feature& f, bool& ok) {
             u32 c = 9;
             BlendMode m = BlendMode::MicrophoneGain;
             ok = as<Blend>(f).GetMode(3, c, m);
             return Outputs(c, m, as<Blend>(f).ModeToString(m).c_str());
         },
         Outputs(3, 5, "UNKNOWN MODE")},
        {"8350 SetMode",
         0x8350,
         6,
         {0x03, 0x02},
         {0x03, 0x02},
         [](Feature& f, bool& ok) {
             u32 c = 9;
             BlendMode m = BlendMode::MicrophoneGain;
             ok = as<Blend>(f).SetMode(3, BlendMode::SidetoneBlend, c, m);
             return Outputs(c, m);
         },
         Outputs(3, 2)},
    };
    for (const CodecRow& row : rows)
        check(row);
    for (const LevelCase& c : kLevelCases)
        for (const CodecRow& row : c.rows(c))
            check(row);
}

struct PatternEvents : EventLog<IIFeature8330MicrophonePolarPattern::Report> {
    void onMicPolarPatternChanged(PolarPatternKind p) override { add(Outputs(p)); }
};
struct BlendEvents : EventLog<IIFeature8350MicrophoneBlendAdjust::Report> {
    void onMicBlendLevelChanged(int a, int b, int c) override { add(Outputs("level", a, b, c)); }
    void onMicModeChanged(int channel, BlendMode m) override { add(Outputs("mode", channel, m)); }
};
struct HeadphoneEvents : EventLog<IIFeature8360MicrophoneHeadphoneAdjust::Report> {
    void onJackLevelChanged(int channel, bool flag, std::vector<int> levels) override {
        add(Outputs(channel, flag, levels));
    }
};
struct MicGainEvents : EventLog<IIFeature8370MicrophoneGainAdjust::Report> {
    void onMicLevelChanged(int channel, bool flag, std::vector<int> levels) override {
        add(Outputs(channel, flag, levels));
    }
};

std::vector<int> levels(std::vector<int> head) {
    head.resize(14, 0);
    return head;
}

TEST_F(HeadsetLevelsTest, Events) {
    const EventRow rows[] = {
        {"8330",
         0x8330,
         listen_as<PatternEvents, PolarPattern>(),
         {{0, {0x02}}, {1, {0x02}}, {0, {0x09}}},
         {Outputs(PolarPatternKind::Cardioid_Mono).text(),
          Outputs(PolarPatternKind::Unknown).text()},
         "Feature8330MicrophonePolarPattern::Report::onMicPolarPatternChanged"},
        {"8350 levels",
         0x8350,
         listen_as<BlendEvents, Blend>(),
         {{0, {0x01, 0x02, 0x32}}, {2, {0x01, 0x02, 0x32}}},
         {Outputs("level", 1, 2, 50).text()},
         "Feature8350MicrophoneBlendAdjust::Report::onMicBlendLevelChanged"},
        {"8350 mode",
         0x8350,
         listen_as<BlendEvents, Blend>(),
         {{1, {0x00, 0x01}}, {1, {0x04, 0xFF}}},
         {Outputs("mode", 0, BlendMode::HeadphoneVolume).text(), Outputs("mode", 4, 255).text()},
         "Feature8350MicrophoneBlendAdjust::Report::onMicModeChanged"},
        // A padded report: fourteen levels, the filling zeros too; the flag
        // only for exactly 1.
        {"8360",
         0x8360,
         listen_as<HeadphoneEvents, Headphone>(),
         {{0, {0x02, 0x01, 0x0A, 0x14}}, {1, {0x02, 0x01}}, {0, {0x02, 0x02}}, {0, {0x03, 0x00}}},
         {Outputs(2, true, levels({10, 20})).text(), Outputs(2, false, levels({})).text(),
          Outputs(3, false, levels({})).text()},
         "Feature8360MicrophoneHeadphoneAdjust::Report::onJackLevelChanged"},
        {"8370",
         0x8370,
         listen_as<MicGainEvents, MicGain>(),
         {{0, {0x01, 0x01, 0xFF}}, {3, {0x01, 0x01}}},
         {Outputs(1, true, levels({255})).text()},
         "Feature8370MicrophoneGainAdjust::Report::onMicLevelChanged"},
    };
    for (const EventRow& row : rows)
        check(row);
}

TEST_F(HeadsetLevelsTest, Texts) {
    auto blend = served<Blend>(0x8350);
    EXPECT_EQ(blend->ModeToString(0), "Microphone Gain");
    EXPECT_EQ(blend->ModeToString(1), "Headphone Volume");
    EXPECT_EQ(blend->ModeToString(2), "Sidetone Blend");
    EXPECT_EQ(blend->ModeToString(3), "UNKNOWN MODE");
    EXPECT_EQ(blend->ModeToString(0x10000), "UNKNOWN MODE");
    auto polar = served<PolarPattern>(0x8330);
    EXPECT_EQ(polar->PolarPatternToString(PolarPatternKind::Cardioid_Mono), "Cardioid_Mono");
    EXPECT_EQ(polar->PolarPatternToString(static_cast<PolarPatternKind>(7)), "Unknown");
    EXPECT_EQ(polar->PolarPatternToValue(PolarPatternKind::Omnidirectional), 4);
    EXPECT_EQ(polar->PolarPatternFromValue(3), PolarPatternKind::Bidirectional);
    EXPECT_EQ(polar->PolarPatternFromValue(0), PolarPatternKind::Unknown);
    EXPECT_EQ(polar->PolarPatternFromValue(200), PolarPatternKind::Unknown);
    EXPECT_EQ(responder->count(index), 0u);
}

// An empty event report is short whatever its function: last error 2 on the
// routing thread, nothing published.
TEST_F(HeadsetLevelsTest, EmptyEventReportsLeaveTooShort) {
    for (u16 id : {u16{0x8350}, u16{0x8360}, u16{0x8370}}) {
        SCOPED_TRACE(id);
        serve(id);
        auto f = feature_of<Feature>(id);
        ASSERT_TRUE(f);
        for (u32 function : {0u, 2u}) {
            set_last_error(ErrorCode::Success);
            f->handleFeatureReport(function, {});
            EXPECT_EQ(get_last_error().code, ErrorCode::CommandResponseTooShort);
        }
        // A foreign function with bytes is ignored without an error.
        set_last_error(ErrorCode::Success);
        f->handleFeatureReport(5, Bytes(16, 1));
        EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    }
}

// ---- equalizer ----

class EqualizerTest : public ResponderFeatureTest {
protected:
    // An equalizer of `bands` bands; the band functions answer `payload`.
    std::shared_ptr<Equalizer> with(u8 bands, const Bytes& payload,
                                    const SimHardwareDevice::Options& options = {}) {
        make(options);
        auto f = served<Equalizer>(0x8310);
        responder->payload(index, 0, {bands, 0, 0, 0, 0});
        responder->payload(index, 1, payload);
        responder->payload(index, 2, payload);
        responder->payload(index, 3, {});
        return f;
    }
    static SimHardwareDevice::Options reports_of(std::size_t length) {
        SimHardwareDevice::Options options;
        options.output_report_length = length;
        options.input_report_length = length;
        return options;
    }
    Bytes frequencies() {
        Bytes p{0xEE};
        for (u32 v = 1000; v < 1016; ++v) {
            p.push_back(static_cast<Byte>(0x03));
            p.push_back(static_cast<Byte>(0xE8 + (v - 1000)));
        }
        p.resize(16);
        return p;
    }
};

TEST_F(EqualizerTest, BandFrequenciesFromAStartBand) {
    struct Case {
        int start;
        std::vector<u32> values;
    };
    // Seven values fit a reply of sixteen bytes; the bands bound the rest.
    const Case cases[] = {
        {7, {1000, 1001, 1002}},
        {0, {1000, 1001, 1002, 1003, 1004, 1005, 1006}},
        {9, {1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        auto f = with(10, frequencies());
        std::vector<u32> out{1, 2};
        ASSERT_TRUE(f->GetBandFrequencies(c.start, out));
        EXPECT_EQ(out, c.values);
        EXPECT_EQ(responder->last_parameters(index, 1), Bytes{static_cast<Byte>(c.start)});
        TearDown();
    }
}

// A start band outside the bands asks only for the information.
TEST_F(EqualizerTest, AStartBandOutsideTheBandsSendsNoBandRequest) {
    for (int start : {10, -1, 200}) {
        SCOPED_TRACE(start);
        auto f = with(10, frequencies());
        std::vector<u32> out{1, 2};
        EXPECT_FALSE(f->GetBandFrequencies(start, out));
        // No code of its own: what the information request left.
        EXPECT_EQ(get_last_error().code, ErrorCode::Success);
        EXPECT_EQ(out, (std::vector<u32>{1, 2}));
        EXPECT_EQ(responder->count(index, 0), 1u);
        EXPECT_EQ(responder->count(index, 1), 0u);
        TearDown();
    }
    auto f = with(0, frequencies());
    std::vector<u32> out;
    EXPECT_FALSE(f->GetBandFrequencies(0, out));
    EXPECT_EQ(responder->count(index, 1), 0u);
}

TEST_F(EqualizerTest, BandGainsAreAppendedPerBand) {
    Bytes gains{0xF4, 0x7F, 0x80, 0x00};
    gains.resize(16, 0x01);
    auto f = with(10, gains);
    std::vector<int> out{5, 6};
    ASSERT_TRUE(f->GetBandGains(out));
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(out[2], -12);
    EXPECT_EQ(out[3], 127);
    EXPECT_EQ(out[4], -128);
    EXPECT_EQ(out[5], 0);
    TearDown();
    // More bands than the reply holds: as many as it holds.
    f = with(20, gains);
    out.clear();
    ASSERT_TRUE(f->GetBandGains(out));
    EXPECT_EQ(out.size(), 16u);
    TearDown();
    // A longer report holds more.
    Bytes long_gains(20, 0xFF);
    f = with(20, long_gains, reports_of(64));
    out.clear();
    ASSERT_TRUE(f->GetBandGains(out));
    EXPECT_EQ(out, std::vector<int>(20, -1));
}

// The information comes first; when it fails nothing more is sent.
TEST_F(EqualizerTest, AFailedInformationEndsTheBandOperations) {
    auto f = with(10, frequencies());
    responder->error(index, 0, Kxp20Error::NotAllowed);
    std::vector<u32> frequencies_out{1};
    std::vector<int> gains_out{1};
    EXPECT_FALSE(f->GetBandFrequencies(0, frequencies_out));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20NotAllowed);
    EXPECT_FALSE(f->GetBandGains(gains_out));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20NotAllowed);
    EXPECT_EQ(responder->count(index, 1) + responder->count(index, 2), 0u);
    EXPECT_EQ(frequencies_out, std::vector<u32>{1});
    EXPECT_EQ(gains_out, std::vector<int>{1});
}

// Fifteen gains fill one long report; a sixteenth fails in the write unless
// the device's output reports are longer.
TEST_F(EqualizerTest, GainsBeyondOneLongReportFailInTheWrite) {
    auto f = with(20, {});
    EXPECT_TRUE(f->SetBandGains(1, std::vector<int>(15, 3)));
    EXPECT_FALSE(f->SetBandGains(1, std::vector<int>(16, 3)));
    EXPECT_EQ(get_last_error().code, ErrorCode::WriteExceedsCollectionSize);
    TearDown();
    f = with(20, {}, reports_of(64));
    EXPECT_TRUE(f->SetBandGains(1, std::vector<int>(16, 3)));
    Bytes sent{1};
    sent.resize(17, 3);
    EXPECT_EQ(responder->last_parameters(index, 3), sent);
}

TEST_F(EqualizerTest, SwitchTakesOnlyZeroAndOne) {
    auto f = with(10, {});
    responder->payload(index, 5, {});
    EXPECT_FALSE(f->SetSwitch(2));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20InvalidArgument);
    EXPECT_EQ(responder->count(index, 5), 0u);
    EXPECT_TRUE(f->SetSwitch(0));
    EXPECT_EQ(responder->last_parameters(index, 5), Bytes{0x00});
}

// The version is asked of the root once; a failed attempt asks again next
// time.
TEST_F(EqualizerTest, VersionIsAskedOnceOfTheRoot) {
    make();
    index = serve(0x8310, 3);
    auto f = feature_of<Feature>(0x8310);
    ASSERT_TRUE(f);
    auto root = feature_of<Feature>(0x0000);
    ASSERT_TRUE(root);
    const std::size_t before = sim->write_count();
    EXPECT_EQ(f->feature_version(), 3u);
    const std::size_t asked = sim->write_count() - before;
    EXPECT_GE(asked, 1u);
    EXPECT_EQ(f->feature_version(), 3u);
    EXPECT_EQ(sim->write_count() - before, asked);
}

TEST_F(EqualizerTest, AFailedVersionRequestIsTriedAgain) {
    make();
    index = serve(0x8310, 4);
    auto f = feature_of<Feature>(0x8310);
    ASSERT_TRUE(f);
    auto root = feature_of<Feature>(0x0000);
    ASSERT_TRUE(root);
    // The root refuses the first lookup of the equalizer and answers the next.
    auto lookups = std::make_shared<std::atomic<int>>(0);
    const u8 at = index;
    ASSERT_TRUE(sim->firmware().set_handler(0x0000, 0, [lookups, at](const SimCall& c) {
        if (c.param(0) == 0x83 && c.param(1) == 0x10 && (*lookups)++ == 0)
            return SimAnswer::error(Kxp20Error::NotAllowed);
        return SimAnswer::payload({at, 0, 4});
    }));
    EXPECT_EQ(f->feature_version(), 0xFFu);
    EXPECT_EQ(f->feature_version(), 4u);
    EXPECT_EQ(lookups->load(), 2);
}

TEST_F(EqualizerTest, AGoneDeviceGivesTheUnreadVersion) {
    auto f = served<Feature>(0x8310);
    std::weak_ptr<FeatureTestDevice> weak = device;
    device.reset();
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    const std::size_t written = sim->write_count();
    EXPECT_EQ(f->feature_version(), 0xFFu);
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    EXPECT_EQ(sim->write_count(), written);
}

// The registrations table checks every class's version before a device set
// it; this class asks its root instead, so its registration is checked here.
TEST(EqualizerRegistration, RegisteredUnderItsInterface) {
    constexpr u32 kKxp20 = 2;
    EXPECT_TRUE(FeatureRegistry::instance().has_feature(kKxp20, 0x8310));
    EXPECT_EQ(FeatureRegistry::feature_id_for_type(kKxp20, typeid(IFeature8310Equalizer)), 0x8310u);
    auto feature = FeatureRegistry::create_feature(0x8310, 6, nullptr, kKxp20);
    ASSERT_TRUE(feature);
    const IFeature& object = *feature;
    EXPECT_EQ(typeid(object), typeid(Feature8310Equalizer));
    EXPECT_EQ(feature->self(), feature);
    EXPECT_EQ(feature->feature_version(), 0xFFu);
}

// ---- shared failure behaviour ----

void answer_info(SimResponder& r, u8 index) {
    r.payload(index, 0, {10, 0, 0, 0, 0});
}

const SharedRow kHeadsetLevelRows[] = {
    {"GetInfo", 0x8310, 0,
     [](Feature& f) {
         IFeature8310Equalizer::EqualizerInfo i{1, 2, 3, 4, 5};
         Outputs before(i.bandCount, i.byte1, i.byte2, i.byte3, i.byte4);
         const bool ok = as<Equalizer>(f).GetInfo(i);
         return Outcome{ok, before, Outputs(i.bandCount, i.byte1, i.byte2, i.byte3, i.byte4)};
     }},
    {"GetBandFrequencies", 0x8310, 1,
     [](Feature& f) {
         std::vector<u32> v{1, 2};
         Outputs before(v);
         const bool ok = as<Equalizer>(f).GetBandFrequencies(0, v);
         return Outcome{ok, before, Outputs(v)};
     },
     answer_info},
    {"GetBandGains", 0x8310, 2,
     [](Feature& f) {
         std::vector<int> v{1, 2};
         Outputs before(v);
         const bool ok = as<Equalizer>(f).GetBandGains(v);
         return Outcome{ok, before, Outputs(v)};
     },
     answer_info},
    {"SetBandGains", 0x8310, 3,
     [](Feature& f) {
         return Outcome{as<Equalizer>(f).SetBandGains(1, {1, 2}), {}, {}};
     }},
    {"GetSwitch", 0x8310, 4,
     [](Feature& f) {
         u32 v = 7;
         Outputs before(v);
         const bool ok = as<Equalizer>(f).GetSwitch(v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetSwitch", 0x8310, 5,
     [](Feature& f) {
         return Outcome{as<Equalizer>(f).SetSwitch(1), {}, {}};
     }},
    {"GetSupportedPolarPatterns", 0x8330, 0,
     [](Feature& f) {
         Patterns p{PolarPatternKind::Bidirectional};
         Outputs before(p);
         const bool ok = as<PolarPattern>(f).GetSupportedPolarPatterns(p);
         return Outcome{ok, before, Outputs(p)};
     }},
    {"GetPolarPattern", 0x8330, 1,
     [](Feature& f) {
         PolarPatternKind p = PolarPatternKind::Bidirectional;
         Outputs before(p);
         const bool ok = as<PolarPattern>(f).GetPolarPattern(p);
         return Outcome{ok, before, Outputs(p)};
     }},
    {"SetPolarPattern", 0x8330, 2,
     [](Feature& f) {
         PolarPatternKind p = PolarPatternKind::Bidirectional;
         Outputs before(p);
         const bool ok = as<PolarPattern>(f).SetPolarPattern(PolarPatternKind::Cardioid_Mono, p);
         return Outcome{ok, before, Outputs(p)};
     }},
    {"GetInfo", 0x8350, 0,
     [](Feature& f) {
         u32 v = 7;
         Outputs before(v);
         const bool ok = as<Blend>(f).GetInfo(v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"GetLevel", 0x8350, 1,
     [](Feature& f) {
         u32 c = 7, s = 7, l = 7;
         bool flag = true;
         Outputs before(c, s, flag, l);
         const bool ok = as<Blend>(f).GetLevel(1, 2, c, s, flag, l);
         return Outcome{ok, before, Outputs(c, s, flag, l)};
     }},
    {"SetLevel", 0x8350, 2,
     [](Feature& f) {
         u32 c = 7, s = 7, l = 7;
         bool flag = true;
         Outputs before(c, s, flag, l);
         const bool ok = as<Blend>(f).SetLevel(1, 2, 3, c, s, flag, l);
         return Outcome{ok, before, Outputs(c, s, flag, l)};
     }},
    {"GetValue", 0x8350, 3,
     [](Feature& f) {
         u32 v = 7;
         Outputs before(v);
         const bool ok = as<Blend>(f).GetValue(v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"GetChannelInfo", 0x8350, 4,
     [](Feature& f) {
         u32 a = 7, b = 7;
         Outputs before(a, b);
         const bool ok = as<Blend>(f).GetChannelInfo(1, a, b);
         return Outcome{ok, before, Outputs(a, b)};
     }},
    {"GetMode", 0x8350, 5,
     [](Feature& f) {
         u32 c = 7;
         BlendMode m = BlendMode::SidetoneBlend;
         Outputs before(c, m);
         const bool ok = as<Blend>(f).GetMode(1, c, m);
         return Outcome{ok, before, Outputs(c, m)};
     }},
    {"SetMode", 0x8350, 6,
     [](Feature& f) {
         u32 c = 7;
         BlendMode m = BlendMode::SidetoneBlend;
         Outputs before(c, m);
         const bool ok = as<Blend>(f).SetMode(1, BlendMode::HeadphoneVolume, c, m);
         return Outcome{ok, before, Outputs(c, m)};
     }},
};

// The same failure cases for both level classes.
template <class I>
std::vector<SharedRow> level_shared_rows(u16 id) {
    return {
        {"GetInfo", id, 0,
         [](Feature& f) {
             u32 v = 7;
             Outputs before(v);
             const bool ok = as<I>(f).GetInfo(v);
             return Outcome{ok, before, Outputs(v)};
         }},
        {"GetChannelInfo", id, 1,
         [](Feature& f) {
             u32 a = 7, b = 7;
             Outputs before(a, b);
             const bool ok = as<I>(f).GetChannelInfo(1, a, b);
             return Outcome{ok, before, Outputs(a, b)};
         }},
        {"GetLevel", id, 2,
         [](Feature& f) {
             u32 a = 7, b = 7, c = 7, d = 7;
             Outputs before(a, b, c, d);
             const bool ok = as<I>(f).GetLevel(1, 2, a, b, c, d);
             return Outcome{ok, before, Outputs(a, b, c, d)};
         }},
        {"SetLevel", id, 3,
         [](Feature& f) {
             u32 a = 7, b = 7, c = 7;
             Outputs before(a, b, c);
             const bool ok = as<I>(f).SetLevel(1, 2, 3, a, b, c);
             return Outcome{ok, before, Outputs(a, b, c)};
         }},
    };
}

std::vector<SharedRow> headset_level_rows() {
    std::vector<SharedRow> rows(std::begin(kHeadsetLevelRows), std::end(kHeadsetLevelRows));
    for (const SharedRow& row : level_shared_rows<Headphone>(0x8360))
        rows.push_back(row);
    for (const SharedRow& row : level_shared_rows<MicGain>(0x8370))
        rows.push_back(row);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(HeadsetLevels, SharedBehaviourTest,
                         ::testing::ValuesIn(headset_level_rows()), SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
