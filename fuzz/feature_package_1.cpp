// Arbitrary payloads reach the feature classes of the first feature package:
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

#include "features/feature_1000_battery_level_status.h"
#include "features/feature_1001_battery_voltage.h"
#include "features/feature_1004_unified_battery.h"
#include "features/feature_1010_charging_control.h"
#include "features/feature_1805_oob_state.h"
#include "features/feature_1d4b_wireless_status.h"
#include "features/feature_2205_pointer_motion_scaling.h"
#include "features/feature_2230_angle_snapping.h"
#include "features/feature_40a0_fn_inversion.h"
#include "features/feature_40a2_fn_inversion.h"
#include "features/feature_4220_lock_key_state.h"
#include "features/feature_4530_dual_platform.h"
#include "features/feature_4531_multi_platform.h"
#include "features/feature_4540_kb_layout.h"
#include "features/feature_8040_brightness_control.h"
#include "features/feature_8060_report_rate.h"
#include "features/feature_807a_rpm_indicator.h"
#include "features/feature_807b_rpm_led_pattern.h"
#include "features/feature_8090_mode_status.h"
#include "features/feature_80d0_combined_pedals.h"
#include "features/feature_8131_8133_8136_spring_damping_torque.h"
#include "features/feature_8134_8138_8139_range_brake_hapticor.h"
#include "features/feature_8300_8305_8320_sidetone_bass_jack.h"

#include "feature_fuzz_rig.h"

namespace {

using namespace tarnic;
using namespace tarnic::fuzz;

using Probe = ProbeOf<>;

// ---- battery and wireless status ----

struct LevelStatusEvents : Subscriber<IIFeature1000BatteryUnifiedLevelStatus::Report> {
    // The parameters are signed shorts, so the lower bound matters as much as the upper one: a
    // byte 0xFF that was sign-extended on the way arrives as -1 and aborts, while a correct
    // widening gives 255 and passes.
    void onBatteryLevelStatus(short level, short next, short status) override {
        require(level >= 0 && level <= 255 && next >= 0 && next <= 255 && status >= 0 &&
                status <= 255);
    }
};
// BatteryInfo reaches the target by two paths, and its from_event flag must tell them apart. This
// handler demands true; the 0x1001 row demands false for the same type when it comes back from
// GetBatteryInfo.
struct VoltageEvents : Subscriber<IIFeature1001BatteryVoltage::Report> {
    void OnBatteryInfoChange(const IIFeature1001BatteryVoltage::BatteryInfo& info) override {
        require(info.from_event && info.status_code <= 7);
    }
};
struct UnifiedEvents : Subscriber<IIFeature1004UnifiedBattery::BatteryStatus> {
    void onBatteryStatus(unsigned int charge, IIFeature1004UnifiedBattery::BatteryLevel level,
                         IIFeature1004UnifiedBattery::ChargingStatus charging,
                         IIFeature1004UnifiedBattery::ExternalPowerStatus power) override {
        // The enums are compared as u32 because a cast from a raw byte can hold a value with no
        // enumerator. A negative underlying value would wrap to a large number and fail the same
        // upper bound.
        require(charge <= 255 && static_cast<u32>(level) <= 3 && static_cast<u32>(charging) <= 7 &&
                static_cast<u32>(power) <= 7);
    }
};
struct WirelessEvents : Subscriber<IIFeature1D4BWirelessStatus::Report> {
    // A bool has no out-of-range value to test, so the body is empty. The subscription still gives
    // the decoded event a receiver.
    void onWirelessStatusEvent(bool, bool, bool) override {}
};

// ---- pointer, keyboard and report rate ----

struct FnInversionChanges : Subscriber<IIFeature40A2FnInversion::SettingChange> {
    // dispatch passes the low nibble of input byte 1, so 15 is the largest id that can be right.
    // With byte 1 = 0xA3 the function is 10 and the software id 3; a handler that got 0xA3 would
    // abort.
    void onSettingChange(unsigned int software_id, bool) override { require(software_id <= 15); }
};
struct LockKeyEvents : Subscriber<IIFeature4220LockKeyState::Report> {
    void onLockKeyChange(short state) override { require(state >= 0 && state <= 255); }
};
struct DualPlatformEvents : Subscriber<IIFeature4530DualPlatform::Report> {
    void onPlatformChangeEvent(short platform) override {
        require(platform >= 0 && platform <= 255);
    }
};
struct MultiPlatformEvents : Subscriber<IIFeature4531MultiPlatform::Report> {
    void onPlatformChangeEvent(short a, short b, short c) override {
        // All three values are single bytes carried in signed shorts, so each is tested for sign
        // extension below 0 as well as for a value above 255.
        require(a >= 0 && a <= 255 && b >= 0 && b <= 255 && c >= 0 && c <= 255);
    }
};

// ---- pattern, brightness, mode status, pedals, wheel and headset settings ----

struct BrightnessEvents : Subscriber<IIFeature8040BrightnessControl::Report> {
    // Every u16 is an acceptable value here, so no range check could fail; the same holds for the
    // other empty handlers that take a u16 or a Byte.
    void onBrightnessChanged(u16) override {}
};
struct ModeStatusEvents : Subscriber<IIFeature8090ModeStatus::Report> {
    void onStatusReport(Byte, Byte, Byte, Byte) override {}
};
struct PedalEvents : Subscriber<IIFeature80D0CombinedPedals::Event> {
    void onCombinedPedalsChanged(bool) override {}
};
struct SpringEvents : Subscriber<IIFeature8131CenterSpring::Event> {
    void onCenterSpringUpdated(u16) override {}
};
struct DampingEvents : Subscriber<IIFeature8133GlobalDamping::Event> {
    void OnGlobalDampingUpdated(u16) override {}
};
struct TorqueEvents : Subscriber<IIFeature8136TorqueLimit::Event> {
    void onTorqueLimitUpdated(u16) override {}
};
struct RangeEvents : Subscriber<IIFeature8138OperatingRange::Event> {
    void operatingRangeUpdated(u16) override {}
};
struct LoadPointEvents : Subscriber<IIFeature8134BrakeForce::Event> {
    void OnMaxLoadPointChanged(u16) override {}
};
// One event interface carries both gain notifications, so a single subscription covers the two
// overrides.
struct GainEvents : Subscriber<IIFeature8139Hapticor::Event> {
    void onGainKFUpdated(u16) override {}
    void onGainHCUpdated(u16) override {}
};
struct SidetoneEvents : Subscriber<IIFeature8300Sidetone::Report> {
    void onSidetoneChangeEvent(unsigned int a, unsigned int b, unsigned int c) override {
        // The interface widens to unsigned int, so a decoder that joined two bytes by mistake,
        // giving 0x0102 = 258 for example, is caught here.
        require(a <= 255 && b <= 255 && c <= 255);
    }
};
using RpmMode = IIFeature807ARpmIndicator::mode;

struct RpmEvents : Subscriber<IIFeature807ARpmIndicator::Report> {
    // The mode is accepted as it comes: no bound is set on the enum, neither here nor after
    // GetMode in the 0x807A row.
    void OnRPMModeChanged(RpmMode) override {}
};

struct BassToneEvents : Subscriber<IIFeature8305BassTone::Report> {
    void onBassToneChangeEvent(unsigned int v) override { require(v <= 255); }
};
struct JackEvents : Subscriber<IIFeature8320JackDetection::Report> {
    void onJackChange(short a, short b) override {
        require(a >= 0 && a <= 255 && b >= 0 && b <= 255);
    }
};

// Row order is part of the input format, because byte 0 is an index into this table: 0 picks
// 0x1000, 28 picks 0x1805, and 29 to 255 run all rows. A row inserted in the middle makes saved
// inputs reach other classes, whereas one added at the end only takes over the value 29.
const Probe kProbes[] = {
    {0x1000,
     [](Feature& f, Kept& kept) {
         // listen deduces the event type from the Producer base of the class, which works because
         // the class offers just one. The cast inside as() is a dynamic_cast to a reference, so a
         // feature that lacks the interface throws std::bad_cast instead of going on with a bad
         // pointer.
         listen<LevelStatusEvents>(kept, as<IFeature1000BatteryUnifiedLevelStatus>(f));
     },
     [](Feature& f) {
         auto& b = as<IFeature1000BatteryUnifiedLevelStatus>(f);
         // The results are discarded, so the outputs start from a defined value. The same pattern
         // in the other rows lets a setter or a check use an output after a read that failed.
         short level = 0, next = 0, status = 0;
         (void)b.GetBatteryLevelStatus(&level, &next, &status);
         (void)b.GetBatteryLevelStatus(nullptr, nullptr, nullptr);
         u16 first = 0, second = 0;
         u32 third = 0, fourth = 0;
         (void)b.GetBatteryCapability(&first, &second, &third, &fourth);
         // This check does not depend on the result of the read: third starts at 0, which passes
         // if the read leaves it alone.
         require(third <= 0xFFFF);
     }},
    {0x1001,
     [](Feature& f, Kept& kept) { listen<VoltageEvents>(kept, as<IFeature1001BatteryVoltage>(f)); },
     [](Feature& f) {
         auto& b = as<IFeature1001BatteryVoltage>(f);
         IIFeature1001BatteryVoltage::BatteryInfo info;
         // info has no initialiser at its declaration and is looked at only after a true result.
         if (b.GetBatteryInfo(info)) require(!info.from_event && info.status_code <= 7);
         (void)b.Trigger();
     }},
    {0x1004,
     [](Feature& f, Kept& kept) { listen<UnifiedEvents>(kept, as<IFeature1004UnifiedBattery>(f)); },
     [](Feature& f) {
         auto& b = as<IFeature1004UnifiedBattery>(f);
         u8 first = 0, second = 0;
         (void)b.GetInfo(&first, &second);
         unsigned int charge = 0;
         // The start value has to satisfy the check below on its own, since that check also runs
         // when GetStatus fails and leaves level untouched.
         auto level = IIFeature1004UnifiedBattery::BatteryLevel::Good;
         IIFeature1004UnifiedBattery::ChargingStatus charging{};
         IIFeature1004UnifiedBattery::ExternalPowerStatus power{};
         (void)b.GetStatus(&charge, &level, &charging, &power);
         (void)b.GetStatus(nullptr, nullptr, nullptr, nullptr);
         // The range test comes first, so to_string is called only for 0 to 3, and each of those
         // must have a non-empty text.
         require(static_cast<u32>(level) <= 3 && !to_string(level).empty());
         (void)b.Trigger();
     }},
    {0x1010, nullptr,
     [](Feature& f) {
         auto& c = as<IFeature1010ChargingControl>(f);
         // The value read is written back, so the setter sees a byte that came from the input, or
         // 0 if the read failed without storing anything.
         u8 value = 0;
         (void)c.GetChargingControl(&value);
         (void)c.GetChargingControl(nullptr);
         (void)c.SetChargingControl(value);
     }},
    {0x1D4B,
     [](Feature& f, Kept& kept) {
         // This row has a null operations entry, which call() skips. The two dispatches in run()
         // are therefore all that reaches this class.
         listen<WirelessEvents>(kept, as<IFeature1D4BWirelessStatus>(f));
     },
     nullptr},
    {0x2205, nullptr,
     [](Feature& f) {
         auto& s = as<IFeature2205PointerMotionScaling>(f);
         u32 scaling = 0;
         // The output is 32 bits wide but the setter takes 16. After a successful read the bound
         // guarantees that the cast below loses nothing.
         if (s.GetScaling(&scaling)) require(scaling <= 0xFFFF);
         (void)s.GetScaling(nullptr);
         (void)s.SetScaling(static_cast<u16>(scaling));
     }},
    {0x2230, nullptr,
     [](Feature& f) {
         auto& s = as<IFeature2230AngleSnapping>(f);
         bool enabled = false;
         (void)s.GetAngleSnapping(enabled);
         (void)s.SetAngleSnapping(enabled ? 1 : 0);
     }},
    {0x40A0, nullptr,
     [](Feature& f) {
         auto& s = as<IFeature40A0FnInversion>(f);
         bool inverted = false;
         (void)s.GetFnInversion(inverted);
         (void)s.SetFnInversion(inverted);
     }},
    {0x40A2,
     [](Feature& f, Kept& kept) {
         listen<FnInversionChanges>(kept, as<IFeature40A2FnInversion>(f));
     },
     [](Feature& f) {
         auto& s = as<IFeature40A2FnInversion>(f);
         // The getter fills two flags, and it is the second one that is passed on to the setter.
         bool inverted = false, second = false;
         (void)s.GetFnInversion(inverted, second);
         (void)s.SetFnInversion(second);
     }},
    {0x4220,
     [](Feature& f, Kept& kept) { listen<LockKeyEvents>(kept, as<IFeature4220LockKeyState>(f)); },
     [](Feature& f) {
         auto& s = as<IFeature4220LockKeyState>(f);
         u16 state = 0;
         // The getter stores into a u16, so a value made from two bytes would fit the type; the
         // bound of 255 is what shows that just one byte was used.
         if (s.GetLockKeyState(&state)) require(state <= 255);
         (void)s.GetLockKeyState(nullptr);
     }},
    {0x4530,
     [](Feature& f, Kept& kept) {
         listen<DualPlatformEvents>(kept, as<IFeature4530DualPlatform>(f));
     },
     [](Feature& f) {
         auto& s = as<IFeature4530DualPlatform>(f);
         u16 platform = 0;
         if (s.GetPlatform(&platform)) require(platform <= 255);
         (void)s.GetPlatform(nullptr);
         (void)s.SetPlatform(platform);
     }},
    {0x4531,
     [](Feature& f, Kept& kept) {
         listen<MultiPlatformEvents>(kept, as<IFeature4531MultiPlatform>(f));
     },
     [](Feature& f) {
         auto& s = as<IFeature4531MultiPlatform>(f);
         // The first value must be a sign-extended 16-bit number. The bits 0xFFFE have to arrive
         // as -2; zero-extended they would be 65534 and abort.
         i32 first = 0;
         // The array is shared by two reads: GetInfo fills v[0] to v[4], then GetEntry fills v[0]
         // to v[5].
         u16 v[6] = {};
         if (s.GetInfo(&first, &v[0], &v[1], &v[2], &v[3], &v[4]))
             require(first >= -32768 && first <= 32767);
         (void)s.GetInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
         Bytes block;
         // A true result promises at least 16 bytes, although the payload behind the reply may be
         // empty. Longer blocks are accepted, hence >= and not ==.
         if (s.GetBlock(1, &block)) require(block.size() >= 16);
         (void)s.GetBlock(1, nullptr);
         (void)s.GetEntry(2, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
         (void)s.GetEntry(2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
         // The loop also runs when GetEntry has failed, and then sees what GetInfo left behind.
         // The bound of 255 therefore has to hold for the outputs of both calls.
         for (u16 e : v)
             require(e <= 255);
         (void)s.SetEntry(v[0], v[1]);
     }},
    {0x4540, nullptr,
     [](Feature& f) {
         u32 layout = 0;
         if (as<IFeature4540KBLayout>(f).GetKeyboardLayout(layout)) require(layout <= 255);
     }},
    {0x8060, nullptr,
     [](Feature& f) {
         auto& s = as<IFeature8060ReportRate>(f);
         // rate is limited to 1 to 8 after a good read, but list may be any byte. Passing both to
         // SetReportRate tries the setter inside and outside that range.
         u8 list = 0, rate = 0;
         (void)s.GetReportRateList(&list);
         if (s.GetReportRate(&rate)) require(rate >= 1 && rate <= 8);
         (void)s.SetReportRate(rate);
         (void)s.SetReportRate(list);
     }},
    // The first threshold read fetches the value kind; the later calls use it.
    {0x807A,
     [](Feature& f, Kept& kept) { listen<RpmEvents>(kept, as<IFeature807ARpmIndicator>(f)); },
     [](Feature& f) {
         auto& r = as<IFeature807ARpmIndicator>(f);
         // The size check keeps the cast in the write below exact: 255 entries stay 255, while 256
         // would become 0. The second write does not depend on the input; it hands over 200
         // entries starting at 3, each with the value 0x123456, which needs more than 16 bits.
         std::vector<u32> thresholds;
         if (r.GetLedThresholds(0, 255, thresholds)) require(thresholds.size() <= 255);
         (void)r.SetLedThresholds(0, static_cast<u8>(thresholds.size()), thresholds);
         (void)r.SetLedThresholds(3, 200, std::vector<u32>(200, 0x123456));
         // leds is used for two reads in this function. The later one gets a vector that may
         // already hold entries, so the class has to cope with an output that is not empty.
         std::vector<Byte> leds;
         if (r.GetLedInfo(leds)) require(leds.size() <= 255);
         // kind is filled by GetInfo and later lent to SetMode as its second argument, which is
         // also tried as null.
         u8 kind = 0;
         u32 info = 0, count = 0;
         if (r.GetInfo(&kind, &info, &count)) require(info <= 255 && count <= 255);
         (void)r.GetInfo(nullptr, nullptr, nullptr);
         (void)r.GetLedInfo(leds);
         RpmMode mode{};
         (void)r.GetMode(&mode);
         (void)r.GetMode(nullptr);
         (void)r.SetMode(mode, &kind);
         (void)r.SetMode(mode, nullptr);
         u32 first = 0, second = 0, third = 0;
         // The three values are stored in u32 but must fit 16 bits. They are written back by
         // SetRpm, as zeros if the read stored nothing.
         if (r.GetRpm(&first, &second, &third))
             require(first <= 0xFFFF && second <= 0xFFFF && third <= 0xFFFF);
         (void)r.GetRpm(nullptr, nullptr, nullptr);
         (void)r.SetRpm(first, second, third);
     }},
    {0x807B, nullptr,
     [](Feature& f) {
         auto& p = as<IFeature807BRpmLedPattern>(f);
         // The braces zero the description. Its elements are used below whatever GetInfo returned,
         // as pattern and name selectors and as a size limit, so they must never be indeterminate.
         IIFeature807BRpmLedPattern::Description d{};
         (void)p.GetInfo(&d);
         (void)p.GetInfo(nullptr);
         u8 attribute = 0;
         std::vector<u32> values;
         (void)p.GetPattern(d[0], &attribute, values);
         // d[4] is the largest number of values a pattern may have, yet it is not passed to
         // GetPattern; the class has to keep to that limit by itself. If d[4] is 10, an eleventh
         // value aborts, and if it is 0 the vector must be empty.
         require(values.size() <= d[4]);
         (void)p.SetPattern(d[0], attribute, values);
         std::string name;
         if (p.GetPatternName(d[1], name)) require(name.size() <= 255);
         (void)p.SetPatternName(d[1], name);
     }},
    {0x8040,
     [](Feature& f, Kept& kept) {
         listen<BrightnessEvents>(kept, as<IFeature8040BrightnessControl>(f));
     },
     [](Feature& f) {
         auto& b = as<IFeature8040BrightnessControl>(f);
         IIFeature8040BrightnessControl::BrightnessInfo info;
         (void)b.GetInfo(info);
         // The check ignores the result of GetInfo, so byte3 must be within a byte after a failed
         // read too.
         require(info.byte3 <= 255);
         u16 brightness = 0;
         (void)b.GetBrightness(brightness);
         (void)b.SetBrightness(brightness);
     }},
    {0x8090,
     [](Feature& f, Kept& kept) { listen<ModeStatusEvents>(kept, as<IFeature8090ModeStatus>(f)); },
     [](Feature& f) {
         auto& m = as<IFeature8090ModeStatus>(f);
         IIFeature8090ModeStatus::StatusPair pair;
         (void)m.GetModeStatus(&pair);
         (void)m.GetModeInfo(&pair);
         (void)m.GetModeStatus(nullptr);
         // The setter takes four bytes while the pair holds two, so the rest is zero. Both reads
         // share the pair, which means GetModeInfo may have replaced what GetModeStatus stored.
         const std::array<Byte, 4> bytes{pair.byte0, pair.byte1, 0, 0};
         (void)m.SetModeStatus(&bytes);
         (void)m.SetModeStatus(nullptr);
     }},
    {0x80D0,
     [](Feature& f, Kept& kept) { listen<PedalEvents>(kept, as<IFeature80D0CombinedPedals>(f)); },
     [](Feature& f) {
         auto& p = as<IFeature80D0CombinedPedals>(f);
         // The getter returns its value directly. Nesting it in the call makes the read finish
         // before the write is sent.
         p.SetCombinedPedals(p.GetCombinedPedals() ? 1 : 0);
     }},
    {0x8131,
     [](Feature& f, Kept& kept) { listen<SpringEvents>(kept, as<IFeature8131CenterSpring>(f)); },
     [](Feature& f) {
         auto& s = as<IFeature8131CenterSpring>(f);
         u16 v = 0;
         (void)s.GetCenterSpring(&v);
         (void)s.GetCenterSpring(nullptr);
         (void)s.SetCenterSpring(v);
     }},
    {0x8133,
     [](Feature& f, Kept& kept) { listen<DampingEvents>(kept, as<IFeature8133GlobalDamping>(f)); },
     [](Feature& f) {
         auto& d = as<IFeature8133GlobalDamping>(f);
         // This getter takes a reference, so there is no null variant to call; the null calls in
         // the table are made where the parameter is a pointer.
         u16 v = 0;
         (void)d.GetGlobalDamping(v);
         (void)d.SetGlobalDamping(v);
     }},
    {0x8136,
     [](Feature& f, Kept& kept) { listen<TorqueEvents>(kept, as<IFeature8136TorqueLimit>(f)); },
     [](Feature& f) {
         auto& t = as<IFeature8136TorqueLimit>(f);
         u8 info = 0;
         (void)t.GetInfo(&info);
         (void)t.GetInfo(nullptr);
         u16 v = 0;
         (void)t.GetTorqueLimit(&v);
         (void)t.GetTorqueLimit(nullptr);
         (void)t.SetTorqueLimit(v);
     }},
    {0x8138,
     [](Feature& f, Kept& kept) { listen<RangeEvents>(kept, as<IFeature8138OperatingRange>(f)); },
     [](Feature& f) {
         auto& r = as<IFeature8138OperatingRange>(f);
         u16 minimum = 0, maximum = 0, third = 0;
         (void)r.GetInfo(&minimum, &maximum, &third);
         (void)r.GetInfo(nullptr, nullptr, nullptr);
         u16 range = 0;
         (void)r.GetOperatingRange(range);
         (void)r.SetOperatingRange(range);
     }},
    {0x8134,
     [](Feature& f, Kept& kept) { listen<LoadPointEvents>(kept, as<IFeature8134BrakeForce>(f)); },
     [](Feature& f) {
         auto& b = as<IFeature8134BrakeForce>(f);
         u8 info = 0;
         (void)b.GetInfo(&info);
         (void)b.GetInfo(nullptr);
         u16 v = 0;
         (void)b.GetMaxLoadPoint(&v);
         (void)b.GetMaxLoadPoint(nullptr);
         (void)b.SetMaxLoadPoint(v);
     }},
    {0x8139, [](Feature& f, Kept& kept) { listen<GainEvents>(kept, as<IFeature8139Hapticor>(f)); },
     [](Feature& f) {
         auto& h = as<IFeature8139Hapticor>(f);
         // Both gains are read before either is written, so each write carries the value decoded
         // for its own gain.
         u16 kf = 0, hc = 0;
         (void)h.GetGainKF(kf);
         (void)h.GetGainHC(hc);
         (void)h.SetGainKF(kf);
         (void)h.SetGainHC(hc);
     }},
    {0x8300,
     [](Feature& f, Kept& kept) { listen<SidetoneEvents>(kept, as<IFeature8300Sidetone>(f)); },
     [](Feature& f) {
         auto& s = as<IFeature8300Sidetone>(f);
         u32 info = 0, value = 0;
         (void)s.GetInfo(info);
         (void)s.GetSidetone(value);
         // The bound is checked before value is narrowed to a byte, so the two writes below send
         // exactly what was read.
         require(info <= 255 && value <= 255);
         const u8 byte = static_cast<u8>(value);
         (void)s.SetSidetone(byte);
         (void)s.SetSidetonePair(byte, byte);
     }},
    {0x8305,
     [](Feature& f, Kept& kept) { listen<BassToneEvents>(kept, as<IFeature8305BassTone>(f)); },
     [](Feature& f) {
         auto& b = as<IFeature8305BassTone>(f);
         u32 value = 0;
         (void)b.GetBassTone(value);
         require(value <= 255);
         (void)b.SetBassTone(static_cast<u8>(value));
     }},
    {0x8320,
     [](Feature& f, Kept& kept) { listen<JackEvents>(kept, as<IFeature8320JackDetection>(f)); },
     [](Feature& f) {
         u16 first = 0, second = 0;
         (void)as<IFeature8320JackDetection>(f).GetJackState(first, second);
         // Both outputs are u16 but may hold one byte each. They start at 0, so the check passes
         // when the read fails without touching them.
         require(first <= 255 && second <= 255);
     }},
    {0x1805, nullptr, [](Feature& f) { as<IFeature1805OOBState>(f).SetOOBState(); }},
};

} // namespace

// C linkage is required, because libFuzzer looks this function up by its unmangled name. Each call
// builds new feature objects, while the device, its manager and the subscribers are kept from one
// input to the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // For the input 03 21 AA, row 3 (0x1010) runs with function 2, software id 1 and the one-byte
    // payload AA, which is also the body of each reply. Inputs below two bytes return 0 without
    // running a probe.
    return run_input(kProbes, data, size);
}
