// Arbitrary payloads reach the feature classes of the sixth feature package:
// their event hooks, their unexpected-response hooks, and the decoders of
// their operations, whose replies are the input's bytes. Nothing may read
// outside a payload, whatever its length (shorter than the 16 bytes of a
// padded report too, and longer).
//
// To add a class: one row in kProbes with its id and a function that calls
// each of its operations (null outputs too) and subscribes where it has
// events, so that handlers and their decoding run.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "features/feature_1a00_presenter_control.h"
#include "features/feature_1a01_3d_sensor.h"
#include "features/feature_40a3_fn_inversion.h"
#include "features/feature_8110_mouse_button_spy.h"
#include "features/feature_8111_latency_monitoring.h"
#include "features/feature_8120_gaming_attachments.h"
#include "features/feature_8127_dual_clutch.h"
#include "features/feature_8132_axis_mapping.h"
#include "features/feature_8135_pedal_status.h"
#include "features/feature_8310_equalizer.h"
#include "features/feature_8330_microphone_polar_pattern.h"
#include "features/feature_8350_microphone_blend_adjust.h"
#include "features/feature_8360_8370_level_adjust.h"
#include "features/feature_9001_test_pmw3816.h"

#include "feature_fuzz_rig.h"

namespace {

using namespace tarnic;
using namespace tarnic::fuzz;

using Probe = ProbeOf<>;

// ---- wheels and pedals ----

struct AxisEvents : Subscriber<IIFeature8132AxisMapping::Event> {
    // Any pair of u8 values is legal, so there is nothing to check; the subscriber is there to
    // have the event decoded and delivered.
    void OnReportAxisUpdated(u8, u8) override {}
};
struct ClutchEvents : Subscriber<IIFeature8127DualClutch::Report> {
    // The two i32 values come from single bytes, and the lower bound catches sign extension: 0x80
    // has to arrive as 128, not as -128. Casting state to u32 lets one comparison cover both ends,
    // because a negative value would turn into a huge one.
    void OnSettingsChanged(bool, i32 second, i32 third, bool,
                           IIFeature8127DualClutch::DualClutchState state, bool) override {
        require(second >= 0 && second <= 255 && third >= 0 && third <= 255 &&
                static_cast<u32>(state) <= 255);
    }
};
struct AttachmentEvents : Subscriber<IIFeature8120GamingAttachments::Report> {
    void onAttachmentChanged(
        const std::vector<IIFeature8120GamingAttachments::AttachmentId>& ids) override {
        // An empty list passes. Zero and ids above 7 must have been filtered out or rejected by
        // the decoder before the list is published.
        require(ids.size() <= 255);
        for (auto id : ids)
            require(id >= 1 && id <= 7);
    }
};

// ---- mice ----

struct ButtonEvents : Subscriber<IIFeature8110MouseButtonSpy::Report> {
    void onButtonReport(u16) override {}
};
struct LatencyEvents : Subscriber<IIFeature8111LatencyMonitoring::Report> {
    void onLatencyEvent(const IIFeature8111LatencyMonitoring::LatencyEventInfo&) override {}
};
struct SensorTestEvents : Subscriber<IIFeature9001TestPMW3816::Event> {
    void OnTrackingReport(u16, u16, u8, u8, u8, u8, u16, u16, u8, u16) override {}
    // A frame is delivered only with at least 16 bytes, so shorter payloads must be dropped
    // earlier. Longer ones are accepted whole, as no upper bound is set.
    void OnFrameCaptureReport(std::vector<Byte> payload) override { require(payload.size() >= 16); }
};

// ---- headsets ----

using PolarPattern = IIFeature8330MicrophonePolarPattern::PolarPattern;

// A single upper bound does the test, so it relies on Omnidirectional being the highest known
// enumerator. A pattern added after it would fail here until the bound is moved. Unknown has to
// pass too, since the 0x8330 row checks variables that start with that value.
bool named(PolarPattern p) {
    return p <= IIFeature8330MicrophonePolarPattern::Omnidirectional;
}

struct PatternEvents : Subscriber<IIFeature8330MicrophonePolarPattern::Report> {
    void onMicPolarPatternChanged(PolarPattern p) override { require(named(p)); }
};
struct BlendEvents : Subscriber<IIFeature8350MicrophoneBlendAdjust::Report> {
    // The levels are plain ints, so both ends are checked: 0xFF must read as 255 and not as -1.
    void onMicBlendLevelChanged(int a, int b, int c) override {
        require(a >= 0 && a <= 255 && b >= 0 && b <= 255 && c >= 0 && c <= 255);
    }
    void onMicModeChanged(int channel, IIFeature8350MicrophoneBlendAdjust::Mode mode) override {
        require(channel >= 0 && channel <= 255 && mode <= 255);
    }
};
// Shared by the headphone and microphone gain subscribers, whose events have the same shape. An
// empty list of levels passes, and the number of levels is not limited here.
void check_levels(int channel, const std::vector<int>& levels) {
    require(channel >= 0 && channel <= 255);
    for (int l : levels)
        require(l >= 0 && l <= 255);
}
struct HeadphoneEvents : Subscriber<IIFeature8360MicrophoneHeadphoneAdjust::Report> {
    void onJackLevelChanged(int channel, bool, std::vector<int> levels) override {
        check_levels(channel, levels);
    }
};
struct MicGainEvents : Subscriber<IIFeature8370MicrophoneGainAdjust::Report> {
    void onMicLevelChanged(int channel, bool, std::vector<int> levels) override {
        check_levels(channel, levels);
    }
};

// ---- 3D sensor and keyboard ----

struct RawEvents : Subscriber<IIFeature1A013DSensor::RawXYZReport> {
    // The three values use the full range of i16, so no bound could fail.
    void onRawXYZReport(i16, i16, i16) override {}
};
struct Notif1Events : Subscriber<IIFeature1A013DSensor::Notif1Report> {
    void onNotif1(i16, i16, i16) override {}
};
// Aborting in the handler turns the absence of this event into a checked rule: one delivery ends
// the run. The rule is tested only because the 0x1A01 row subscribes this type along with the two
// others.
struct Notif2Events : Subscriber<IIFeature1A013DSensor::Notif2Report> {
    // Never published.
    void onNotif2(i16, i16, i16) override { std::abort(); }
};
struct FLockEvents : Subscriber<IIFeature40A3FnInversion::Report> {
    // Both numbers are held in signed types wider than a byte, hence the check at zero as well as
    // at 255.
    void onFLockChange(i16 selector, bool, bool, i32 extra) override {
        require(selector >= 0 && selector <= 255 && extra >= 0 && extra <= 255);
    }
};

// Output variables mostly start at zero or a named default. That lets the checks that ignore a
// call's result hold when a call fails and writes nothing, so keep the initial values when adding
// or changing a row.
const Probe kProbes[] = {
    {0x8132,
     [](Feature& f, Kept& kept) { listen<AxisEvents>(kept, as<IFeature8132AxisMapping>(f)); },
     [](Feature& f) {
         auto& a = as<IFeature8132AxisMapping>(f);
         // The values chain through the calls: info chooses the axis to describe, axis.byte0
         // chooses the mapping to read, and the mapping read is written back to the same place.
         u8 info = 0, mapping = 0;
         (void)a.GetInfo(info);
         IIFeature8132AxisMapping::AxisInfo axis;
         if (a.GetAxisInfo(info, axis)) require(axis.byte3 <= 255);
         (void)a.GetAxisMapping(axis.byte0, mapping);
         (void)a.SetAxisMapping(axis.byte0, mapping);
     }},
    {0x8127,
     [](Feature& f, Kept& kept) { listen<ClutchEvents>(kept, as<IFeature8127DualClutch>(f)); },
     [](Feature& f) {
         auto& c = as<IFeature8127DualClutch>(f);
         u32 info = 0, value = 0, b1 = 0, b2 = 0;
         bool b0 = false, b3 = false;
         (void)c.GetInfo(&info);
         (void)c.GetInfo(nullptr);
         (void)c.GetValue(static_cast<u8>(info), &value);
         (void)c.GetValue(0, nullptr);
         (void)c.GetSettings(&b0, &b1, &b2, &b3);
         (void)c.GetSettings(nullptr, nullptr, nullptr, nullptr);
         // This has to come before the casts to u8 in SetSettings. A value such as 0x1FF would
         // otherwise be cut to 0xFF there and go unnoticed. It also covers failed calls, for which
         // the zeros remain.
         require(info <= 255 && b1 <= 255 && b2 <= 255);
         (void)c.SetSettings(b0, static_cast<u8>(b1), static_cast<u8>(b2), b3);
     }},
    {0x8135, nullptr,
     [](Feature& f) {
         std::vector<IIFeature8135PedalStatus::PedalStatusEntry> list;
         if (as<IFeature8135PedalStatus>(f).GetPedalStatus(list)) {
             // The list is examined only after a success; an empty one is legal.
             require(list.size() <= 255);
             for (const auto& e : list)
                 require(e.value0 <= 255 && e.value1 <= 255);
         }
     }},
    {0x8120,
     [](Feature& f, Kept& kept) {
         listen<AttachmentEvents>(kept, as<IFeature8120GamingAttachments>(f));
     },
     [](Feature& f) {
         auto& g = as<IFeature8120GamingAttachments>(f);
         // The two lists are joined without removing duplicates, so {1, 2} and {2, 3} go to
         // SetAttachmentList2 as {1, 2, 2, 3}. Its encoder therefore meets repeated ids and lists
         // longer than one reply yielded.
         auto first = g.GetAttachmentList0();
         auto second = g.GetAttachmentList1();
         for (auto id : first)
             require(id >= 1 && id <= 7);
         first.insert(first.end(), second.begin(), second.end());
         (void)g.SetAttachmentList2(first);
     }},
    {0x8111,
     [](Feature& f, Kept& kept) {
         listen<LatencyEvents>(kept, as<IFeature8111LatencyMonitoring>(f));
     },
     [](Feature& f) {
         auto& l = as<IFeature8111LatencyMonitoring>(f);
         // The info bytes are reused as arguments. The first Configure call adds 300, 301 and 302,
         // which do not fit in a byte, and passes six entries; the second passes three, so the
         // encoder sees lists of different length.
         IIFeature8111LatencyMonitoring::LatencyMonitoringInfo info;
         (void)l.GetInfo(info);
         (void)l.Configure(true, info.byte0,
                           {info.byte0, info.byte1, info.byte2, 300u, 301u, 302u});
         (void)l.Configure(false, info.byte1, {info.byte0, info.byte1, info.byte2});
     }},
    {0x8110,
     [](Feature& f, Kept& kept) { listen<ButtonEvents>(kept, as<IFeature8110MouseButtonSpy>(f)); },
     [](Feature& f) {
         auto& b = as<IFeature8110MouseButtonSpy>(f);
         u32 value = 0;
         (void)b.GetFunction0(&value);
         (void)b.GetFunction0(nullptr);
         // Checked here because value goes on to set the length of the block sent at the end of
         // this row.
         require(value <= 255);
         (void)b.SendFunction1();
         (void)b.SendFunction2();
         // The block starts with 40 bytes, more than the 16 a success must leave, so
         // GetFunction3Block has to shrink what it is given and not just fill it.
         std::vector<Byte> block(40, 0);
         if (b.GetFunction3Block(block)) require(block.size() == 16);
         // The remainder gives lengths from 0 to 19, so SetFunction4Block gets blocks that are
         // empty, short, exactly 16 bytes and too long for 16: a value of 36 gives 16, 39 gives 19
         // and 40 gives 0.
         block.resize(value % 20);
         (void)b.SetFunction4Block(block);
     }},
    {0x9001,
     [](Feature& f, Kept& kept) { listen<SensorTestEvents>(kept, as<IFeature9001TestPMW3816>(f)); },
     [](Feature& f) {
         auto& s = as<IFeature9001TestPMW3816>(f);
         // The byte read from register 1 is written back to it and then used as the argument of
         // SendFunction4; it stays zero if nothing is read.
         u8 value = 0;
         (void)s.ReadRegister(1, &value);
         (void)s.ReadRegister(1, nullptr);
         (void)s.WriteRegister(1, value);
         (void)s.SendFunction2();
         (void)s.SendFunction3();
         (void)s.SendFunction4(value);
         (void)s.SendFunction5();
         (void)s.SendFunction6();
     }},
    {0x8310, nullptr,
     [](Feature& f) {
         auto& e = as<IFeature8310Equalizer>(f);
         IFeature8310Equalizer::EqualizerInfo info;
         (void)e.GetInfo(info);
         std::vector<u32> frequencies;
         // The starts cover a negative index, the first two bands, the last band and one past a
         // byte's range. With bandCount 10 the fourth is 9; with bandCount 0 it is -1, a plain int
         // because the cast comes before the subtraction.
         for (int start : {-1, 0, 1, static_cast<int>(info.bandCount) - 1, 300}) {
             if (e.GetBandFrequencies(start, frequencies)) {
                 // One vector serves all the starts, so a success must replace its contents:
                 // entries left from an earlier round would count towards the limit too.
                 require(frequencies.size() <= info.bandCount);
                 for (u32 v : frequencies)
                     require(v <= 0xFFFF);
             }
         }
         std::vector<int> gains;
         if (e.GetBandGains(gains)) {
             require(gains.size() <= info.bandCount);
             // Gains are signed bytes, unlike the frequencies above, which are unsigned and may
             // use 16 bits. The gains then go back through SetBandGains, as an empty list if none
             // were ever read.
             for (int g : gains)
                 require(g >= -128 && g <= 127);
         }
         (void)e.SetBandGains(info.byte3, gains);
         u32 value = 0;
         (void)e.GetSwitch(value);
         (void)e.SetSwitch(value);
     }},
    {0x8330,
     [](Feature& f, Kept& kept) {
         listen<PatternEvents>(kept, as<IFeature8330MicrophonePolarPattern>(f));
     },
     [](Feature& f) {
         auto& p = as<IFeature8330MicrophonePolarPattern>(f);
         std::vector<PolarPattern> patterns;
         // More than four patterns would mean the decoder lists an entry twice or makes one up.
         if (p.GetSupportedPolarPatterns(patterns)) require(patterns.size() <= 4);
         PolarPattern pattern = IIFeature8330MicrophonePolarPattern::Unknown, result = pattern;
         (void)p.GetPolarPattern(pattern);
         (void)p.SetPolarPattern(pattern, result);
         // This runs whatever the two calls returned, so a reply byte outside the enumeration must
         // never be stored in either variable, not even on failure.
         require(named(pattern) && named(result));
         (void)p.PolarPatternToString(result);
     }},
    {0x8350,
     [](Feature& f, Kept& kept) {
         listen<BlendEvents>(kept, as<IFeature8350MicrophoneBlendAdjust>(f));
     },
     [](Feature& f) {
         auto& b = as<IFeature8350MicrophoneBlendAdjust>(f);
         u32 info = 0, channel = 0, selector = 0, level = 0, value = 0, first = 0, second = 0;
         bool flag = false;
         // Both start value-initialized, so SetMode sends a defined mode when GetMode fails, and
         // the check on out below holds when SetMode fails.
         IIFeature8350MicrophoneBlendAdjust::Mode mode{}, out{};
         (void)b.GetInfo(info);
         (void)b.GetLevel(1, 2, channel, selector, flag, level);
         (void)b.SetLevel(1, 2, 3, channel, selector, flag, level);
         (void)b.GetValue(value);
         (void)b.GetChannelInfo(1, first, second);
         (void)b.GetMode(1, channel, mode);
         (void)b.SetMode(1, mode, channel, out);
         // channel and level are reused by several calls, so this sees the last value written to
         // each.
         require(info <= 255 && channel <= 255 && level <= 255 && out <= 255);
         (void)b.ModeToString(out);
     }},
    {0x8360,
     [](Feature& f, Kept& kept) {
         listen<HeadphoneEvents>(kept, as<IFeature8360MicrophoneHeadphoneAdjust>(f));
     },
     [](Feature& f) {
         auto& h = as<IFeature8360MicrophoneHeadphoneAdjust>(f);
         // The four slots are reused as outputs from call to call. GetLevel fills the last one,
         // which SetLevel does not take, so the loop below sees the results of both.
         u32 v[4] = {};
         (void)h.GetInfo(v[0]);
         (void)h.GetChannelInfo(1, v[0], v[1]);
         (void)h.GetLevel(1, 2, v[0], v[1], v[2], v[3]);
         (void)h.SetLevel(1, 2, 3, v[0], v[1], v[2]);
         for (u32 x : v)
             require(x <= 255);
     }},
    {0x8370,
     [](Feature& f, Kept& kept) {
         listen<MicGainEvents>(kept, as<IFeature8370MicrophoneGainAdjust>(f));
     },
     [](Feature& f) {
         auto& m = as<IFeature8370MicrophoneGainAdjust>(f);
         // Same sequence as the 0x8360 row, on a separate class with its own decoders; the two
         // rows should change together.
         u32 v[4] = {};
         (void)m.GetInfo(v[0]);
         (void)m.GetChannelInfo(1, v[0], v[1]);
         (void)m.GetLevel(1, 2, v[0], v[1], v[2], v[3]);
         (void)m.SetLevel(1, 2, 3, v[0], v[1], v[2]);
         for (u32 x : v)
             require(x <= 255);
     }},
    {0x1A01,
     [](Feature& f, Kept& kept) {
         auto& s = as<IFeature1A013DSensor>(f);
         // The class is a Producer of three report types, so the casts pick the base that each
         // subscriber belongs to. Without them the choice of base would be left open.
         listen<RawEvents>(kept, static_cast<Producer<IIFeature1A013DSensor::RawXYZReport>&>(s));
         listen<Notif1Events>(kept, static_cast<Producer<IIFeature1A013DSensor::Notif1Report>&>(s));
         listen<Notif2Events>(kept, static_cast<Producer<IIFeature1A013DSensor::Notif2Report>&>(s));
     },
     [](Feature& f) {
         auto& s = as<IFeature1A013DSensor>(f);
         // The widths must match the pointers GetConfiguration takes, since a u8 pointer does not
         // convert to a u16 one. What was read is then sent back by SetConfiguration, or zeros if
         // nothing was.
         u8 s1 = 0, s3 = 0, s4 = 0, value = 0;
         u16 s2 = 0, s5 = 0, s6 = 0, s7 = 0;
         (void)s.GetConfiguration(&s1, &s2, &s3, &s4, &s5, &s6, &s7);
         (void)s.GetConfiguration(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
         (void)s.SetConfiguration(1, s1, s2, s3, s4, s5, s6, s7);
         (void)s.GetSetting(&value);
         (void)s.GetSetting(nullptr);
         (void)s.SetSetting(value);
         (void)s.GetStatus(&value);
         (void)s.GetStatus(nullptr);
     }},
    {0x1A00, nullptr,
     [](Feature& f) {
         auto& p = as<IFeature1A00PresenterControl>(f);
         // value is read and sent back as a setting, while the s variables make the same round
         // trip through the configuration calls. The getters are also called with null for all
         // outputs at once.
         u16 value = 0, s2 = 0, s4 = 0;
         u8 s1 = 0, s3 = 0, s5 = 0, s6 = 0, s7 = 0, s8 = 0;
         (void)p.GetSetting(&value);
         (void)p.GetSetting(nullptr);
         (void)p.SetSetting(value, 1);
         (void)p.GetConfiguration(&s1, &s2, &s3, &s4, &s5, &s6, &s7, &s8);
         (void)p.GetConfiguration(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr);
         (void)p.SetConfiguration(0, s1, s2, s3, s4, s5, s6, s7, s8);
     }},
    {0x40A3,
     [](Feature& f, Kept& kept) { listen<FLockEvents>(kept, as<IFeature40A3FnInversion>(f)); },
     [](Feature& f) {
         auto& k = as<IFeature40A3FnInversion>(f);
         u8 selector = 0;
         bool a = false, b = false;
         i32 extra = 0;
         (void)k.GetFLockState(selector, a, b, &extra);
         (void)k.GetFLockState(selector, a, b, nullptr);
         // extra is an i32 that is cast to u8 on the next line, so its range is checked first: -1
         // would otherwise go out as 255.
         require(extra >= 0 && extra <= 255);
         (void)k.SetFLockState(selector, static_cast<u8>(extra));
     }},
};

} // namespace

// libFuzzer calls this many times in one process, so state left over from one input would reach
// the next. The data is read-only and may be empty. No answer function is passed, which leaves the
// replies to the default of run_input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return run_input(kProbes, data, size);
}
