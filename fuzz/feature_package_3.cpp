// Arbitrary payloads reach the feature classes of the third feature package:
// their event hooks, their unexpected-response hooks, and the decoders of
// their operations (the multi-request ones too), whose replies are the
// input's bytes. Nothing may read outside a payload, whatever its length,
// and no multi-request operation may loop for ever.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "features/feature_00c0_00c3_dfu_control.h"
#include "features/feature_00d0_dfu.h"
#include "features/feature_1300_led_control.h"
#include "features/feature_1500_force_pairing.h"
#include "features/feature_1800_1801_test_modes.h"
#include "features/feature_1802_1806_reset_properties.h"
#include "features/feature_1814_1815_hosts.h"
#include "features/feature_18a1_1890_led_state_rf_test.h"
#include "features/feature_1981_1982_1983_backlights.h"
#include "features/feature_1990_illumination_light.h"
#include "features/feature_1c00_1e00_actions_hidden.h"
#include "features/feature_2005_2006_button_swap_axes.h"
#include "features/feature_2110_2111_ratchory.h"

#include "feature_fuzz_rig.h"

namespace {

using namespace tarnic;
using namespace tarnic::fuzz;

using Probe = ProbeOf<>;

// The future's value, or nothing when it failed.
template <class T>
void settle(future<T> f) {
    // get() waits for the operation to end and rethrows whatever it stored. A TarnicException
    // counts as a normal outcome of a bad reply and stops here; an exception of another type goes
    // on to the caller, so an unexpected kind of failure is not hidden.
    try {
        (void)f.get();
    } catch (const TarnicException&) {
    }
}

// ---- events ----

struct CookieSetEvents : Subscriber<IIFeature00c0DFUControl::ConfigReport> {
    // The id must fit in four bits: 15 passes, 16 fails. The u16 gets no check, since its type
    // already allows no more than its range.
    void onCookieSet(u32 software_id, u16) override { require(software_id <= 15); }
};
struct DfuTimeoutEvents : Subscriber<IIFeature00c3DFUControl::Events> {
    // The event carries no value, so there is nothing to check; the subscriber only gives the
    // event hook someone to call.
    void onDfuTimeoutEvent() override {}
};
struct DfuStatusEvents : Subscriber<IIFeature00d0DFU::Report> {
    void onDfuStatus(unsigned int, Bytes) override {}
};
struct PairingEvents : Subscriber<IIFeature1500ForcePairing::Report> {
    void onForcePairingTimeoutEvent() override {}
};
struct GenericTestEvents : Subscriber<IIFeature1800GenericTest::GenericResponse> {
    // function is a signed int, so both ends are checked: a value that went negative on the way
    // fails just as 16 does.
    void onTestResponse(int function, const Bytes&) override {
        require(function >= 0 && function <= 15);
    }
};
struct ManufacturingEvents : Subscriber<IIFeature1801ManufacturingMode::GenericResponse> {
    void onTestResponse(int function, const Bytes&) override {
        require(function >= 0 && function <= 15);
    }
};
struct CookieChangeEvents : Subscriber<IIFeature1814ChangeHost::CookieChange> {
    // Both numbers come from bytes but travel as signed i16. A byte of 0xFF has to arrive as 255;
    // if it were sign-extended it would arrive as -1 and fail.
    void onCookieChange(std::shared_ptr<IDevice>, i16 index, i16 cookie) override {
        require(index >= 0 && index <= 255 && cookie >= 0 && cookie <= 255);
    }
};
struct Backlight1981Events : Subscriber<IIFeature1981KeyboardBacklight::Report> {
    // The same byte-in-a-signed-type rule holds for all three values: 0 to 255, never negative.
    void onBacklightChangeEvent(i16 a, i16 b, i16 c) override {
        require(a >= 0 && a <= 255 && b >= 0 && b <= 255 && c >= 0 && c <= 255);
    }
};
struct Backlight1982Events : Subscriber<IIFeature1982Backlight::Report> {
    // The Byte arguments can hold no value outside their range, so there is no check to make here.
    void onBacklightInfoEvent(Byte, Byte, IIFeature1982Backlight::BacklightStatus,
                              IIFeature1982Backlight::BacklightEffect) override {}
};
struct Backlight1983Events : Subscriber<IIFeature1983KeyboardBacklight::Report> {
    void onBacklightEventChange(Byte, Byte,
                                IIFeature1983KeyboardBacklight::BacklightStatus) override {}
};
struct LightEvents : Subscriber<IIFeature1990IlluminationLight::Report> {
    void onIlluminationChanged(bool) override {}
    void onBrightnessChanged(u16) override {}
    void onColorTemperatureChanged(u16) override {}
};
struct SwapEvents : Subscriber<IIFeature2005ButtonSwapCancel::SettingChange> {
    void onSettingChange(unsigned int software_id, bool) override { require(software_id <= 15); }
};

// An entry holds a feature number, a function that attaches a subscriber (nullptr where none is
// attached) and a function that calls the operations. A reply may be rejected, so outputs are
// checked only where the call reports success, and results cast to void may go either way.
const Probe kProbes[] = {
    {0x00C0,
     [](Feature& f, Kept& kept) { listen<CookieSetEvents>(kept, as<IFeature00c0DFUControl>(f)); },
     [](Feature& f) { (void)as<IFeature00c0DFUControl>(f).EnterDfu(); }},
    {0x00C1, nullptr,
     [](Feature& f) {
         auto& c = as<IFeature00c1DFUControl>(f);
         u32 v = 0;
         // v is 32 bits wide, but a successful read must leave a value that fits one byte.
         if (c.GetDfuControl(v)) require(v <= 255);
         (void)c.SetDfuControl(1, 2, 3, 4);
     }},
    {0x00C2, nullptr,
     [](Feature& f) {
         auto& c = as<IFeature00c2DFUControl>(f);
         bool enabled = false;
         (void)c.GetDfuControl(enabled);
         (void)c.SetDfuControl(1, 2);
     }},
    {0x00C3,
     [](Feature& f, Kept& kept) { listen<DfuTimeoutEvents>(kept, as<IFeature00c3DFUControl>(f)); },
     [](Feature& f) {
         auto& c = as<IFeature00c3DFUControl>(f);
         u8 e = 0, a = 0, b = 0, d = 0;
         // The vector starts with nine bytes so that the size check below can tell replacing from
         // appending: a call that appended three bytes would leave 12, not 3.
         Bytes tail(9, 1);
         // The success of this call is what makes e and tail meaningful. The call after it passes
         // null for all five outputs, so each pointer has to be tested before it is written
         // through.
         if (c.GetDfuControl(&e, &a, &b, &d, &tail)) require(e <= 1 && tail.size() == 3);
         (void)c.GetDfuControl(nullptr, nullptr, nullptr, nullptr, nullptr);
         (void)c.SetDfuControl(1, 2);
     }},
    {0x00D0, [](Feature& f, Kept& kept) { listen<DfuStatusEvents>(kept, as<IFeature00d0DFU>(f)); },
     [](Feature& f) {
         // The operations go through the class Feature00d0DFU, while the subscriber above is
         // attached through the interface IFeature00d0DFU.
         auto& d = as<Feature00d0DFU>(f);
         u32 status = 0;
         Bytes payload;
         // Four bytes go in first, with both outputs wanted. The next call passes a single byte
         // and a null payload, so a short argument and an absent output are reached as well.
         if (d.DfuStart({1, 2, 3, 4}, &status, &payload)) require(status <= 255);
         (void)d.DfuStart({1}, &status, nullptr);
         (void)d.DfuCmdData(3, {5});
         // 0xFFFFFFFF is the largest u32, so adding one to it wraps to 0. settle waits for the
         // result, which keeps this operation from overlapping the next one.
         settle(d.DfuCmdDataResultAsync(0xFFFFFFFF, {6}));
         (void)d.DfuCmdData1({7}, &status, &payload);
         (void)d.DfuRestart(1);
     }},
    {0x1300, nullptr,
     [](Feature& f) {
         auto& l = as<IFeature1300LEDControl>(f);
         u32 count = 0, value = 0, a = 0, b = 0, c = 0;
         u8 has = 0;
         bool enabled = false;
         IFeature1300LEDControl::LedInfo info{};
         (void)l.GetLedCount(&count);
         (void)l.GetLedInfo(1, &info);
         (void)l.GetControl(&enabled);
         // has must be 0 or 1, and c must be 0 whenever has is 0. c was set to 0 above, so a call
         // that leaves it alone passes as well as one that writes 0.
         if (l.GetLedStateEx(2, &a, &b, &has, &c)) require(has <= 1 && (has || c == 0));
         (void)l.GetLedState(2, &value);
         (void)l.GetLedValue(2, &value);
         (void)l.SetLedState(2, 1, 2, 3, 4, false);
         (void)l.SetLedState(2, 1, 2, 3, 4, true);
         // This is the asynchronous form of the call above, without its final flag; a failure
         // arrives through the future and not as a return value.
         settle(l.SetLedStateAsync(2, 1, 2, 3, 4));
         // value holds what the two reads above left in it, or 0 if neither wrote it. Only its low
         // byte is converted: 0x0104 gives 4 and needs a non-empty list, while 0x0100 gives 0 and
         // may yield an empty one.
         require(!to_mode_list(static_cast<u8>(value)).empty() || (value & 0xFF) == 0);
     }},
    {0x1500,
     [](Feature& f, Kept& kept) { listen<PairingEvents>(kept, as<IFeature1500ForcePairing>(f)); },
     [](Feature& f) {
         auto& p = as<IFeature1500ForcePairing>(f);
         // settle would discard the value, and here the value has to be checked, so the same catch
         // is written out.
         try {
             auto caps = p.getCapabilities().get();
             require(caps.value0 <= 255 && caps.value1 <= 255);
         } catch (const TarnicException&) {
         }
         settle(p.setForcePairing({1, 2, 3}));
     }},
    {0x1800,
     [](Feature& f, Kept& kept) {
         listen<GenericTestEvents>(kept, as<IFeature1800GenericTest>(f));
     },
     [](Feature& f) {
         Bytes response;
         // The first byte of the response must repeat the 5 that was sent. The empty test comes
         // first because response[0] may not be read from an empty vector.
         if (as<IFeature1800GenericTest>(f).SendTest(5, {1, 2}, &response))
             require(!response.empty() && response[0] == 5);
     }},
    {0x1801,
     [](Feature& f, Kept& kept) {
         listen<ManufacturingEvents>(kept, as<IFeature1801ManufacturingMode>(f));
     },
     [](Feature& f) {
         // The first call below wants a response; the second sends no bytes and passes null for
         // it.
         Bytes response;
         (void)as<IFeature1801ManufacturingMode>(f).SendCommand(3, {1}, &response);
         (void)as<IFeature1801ManufacturingMode>(f).SendCommand(3, {}, nullptr);
     }},
    {0x1802, nullptr, [](Feature& f) { as<IFeature1802DeviceReset>(f).ResetDevice(); }},
    {0x1806, nullptr,
     [](Feature& f) {
         // SetLength(300) below passes a number that one byte cannot hold, and SetPropertyRecord
         // gets an empty byte list.
         auto& p = as<IFeature1806ConfigurableDeviceProperties>(f);
         u32 maximum = 0;
         if (p.GetMaxLength(maximum)) require(maximum <= 255);
         (void)p.WriteData(200, Bytes(60, 1), 0);
         (void)p.SetLength(300);
         (void)p.SetValue(1);
         (void)p.SetPropertyRecord(1, 1, 1, {});
         u32 byte0 = 0, low7 = 0;
         u8 flag = 0;
         Bytes data;
         // data starts empty, so a size of exactly 14 shows that a successful call filled it. flag
         // is a single bit and low7 has seven, hence the limits 1 and 0x7F.
         if (p.GetPropertyRecord(byte0, flag, low7, data))
             require(byte0 <= 255 && flag <= 1 && low7 <= 0x7F && data.size() == 14);
     }},
    {0x1814,
     [](Feature& f, Kept& kept) {
         listen<CookieChangeEvents>(kept, as<IFeature1814ChangeHost>(f));
     },
     [](Feature& f) {
         auto& h = as<IFeature1814ChangeHost>(f);
         // Whatever GetInfo stores in a and b is later passed to SetCookie, so reply bytes also
         // become arguments. They stay 0 if nothing is written.
         u16 a = 0, b = 0, c = 0;
         (void)h.GetInfo(&a, &b, &c);
         (void)h.GetInfo(nullptr, nullptr, nullptr);
         std::array<u16, 64> cookies{};
         // count works both ways: it goes in as the room in cookies, here 64, and comes back as
         // the number of entries. A larger result would claim entries past the end of the array.
         i16 count = static_cast<i16>(cookies.size());
         if (h.GetCookies(&count, cookies.data())) require(count >= 0 && count <= 64);
         (void)h.SetCookie(a, b);
         (void)h.ChangeHost(1, true);
         (void)h.ChangeHost(1, false);
     }},
    {0x1815, nullptr,
     [](Feature& f) {
         auto& h = as<IFeature1815HostsInfos>(f);
         i32 first = 0;
         u16 v[6] = {};
         // first is 32 bits wide but must keep to the range of a signed 16-bit number. A reply
         // word of 0xFFFF passes as -1; widened without its sign it would be 65535 and fail.
         if (h.GetFeatureInfo(&first, &v[0], &v[1])) require(first >= -32768 && first <= 32767);
         (void)h.GetHostInfo(1, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
         Bytes block;
         (void)h.GetHostBlock(1, 2, &block);
         std::string name;
         // The last argument is tried with both values, and name is reused, so the second call
         // starts with the text the first one left.
         if (h.GetHostName(1, &name, false)) require(name.size() <= 255);
         (void)h.GetHostName(1, &name, true);
         (void)h.SetHostNameChunk(1, 0, {'a'});
         u16 a = 0, b = 0;
         u32 c = 0, d = 0, e = 0;
         // d and e are u32 but must fit 16 bits, so 0x10000 fails; c has no such limit. All five
         // values then go back through SetHostRecord, whether or not the read succeeded.
         if (h.GetHostRecord(1, &a, &b, &c, &d, &e)) require(d <= 0xFFFF && e <= 0xFFFF);
         (void)h.SetHostRecord(a, b, c, d, e);
         (void)h.SendFunction5(1, 2);
         (void)h.SendFunction6(1);
     }},
    {0x18A1, nullptr,
     [](Feature& f) {
         auto& l = as<IFeature18A1LEDState>(f);
         // One object serves all three calls, so SetLedState sends what the two reads left in it.
         IFeature18A1LEDState::LedStateFlags flags;
         if (l.GetLedState(flags))
             for (u8 flag : flags.flags)
                 require(flag <= 1);
         (void)l.GetLedStateInfo(flags);
         (void)l.SetLedState(flags);
     }},
    {0x1890, nullptr,
     [](Feature& f) {
         auto& r = as<IFeature1890RfTest>(f);
         u32 result = 0;
         if (r.RunRfTest0(1, 2, 3, 4, 5, 6, 7, 8, 9, result)) require(result <= 0xFFFF);
         (void)r.RunRfTest3(1, 2, 3, 4, 5, 6, 7);
         (void)r.RunRfTest6(1, 2, 3, 4, 5, 6, 7);
     }},
    {0x1981,
     [](Feature& f, Kept& kept) {
         listen<Backlight1981Events>(kept, as<IFeature1981KeyboardBacklight>(f));
     },
     [](Feature& f) {
         // v keeps its 0 if the read writes nothing, and is written back in either case.
         u16 v = 0;
         if (as<IFeature1981KeyboardBacklight>(f).GetBacklightValue(&v)) require(v <= 255);
         (void)as<IFeature1981KeyboardBacklight>(f).SetBacklightValue(v);
     }},
    {0x1982,
     [](Feature& f, Kept& kept) {
         listen<Backlight1982Events>(kept, as<IFeature1982Backlight>(f));
     },
     [](Feature& f) {
         auto& b = as<IFeature1982Backlight>(f);
         IIFeature1982Backlight::BacklightSettingFlags s;
         // The pointers passed below are to std::array, so the lengths 3 and 7 are part of the
         // parameter types and no separate size is needed.
         std::array<bool, 3> three{};
         std::array<bool, 7> seven{};
         (void)b.GetBacklightSettings(&s, &three, &seven);
         (void)b.GetBacklightSettings(nullptr, nullptr, nullptr);
         u8 a = 0, c = 0, d = 0, e = 0;
         (void)b.GetBacklightInfo(&a, &c, &d, &e);
         (void)b.SetBacklightSettings(s, a);
     }},
    {0x1983,
     [](Feature& f, Kept& kept) {
         listen<Backlight1983Events>(kept, as<IFeature1983KeyboardBacklight>(f));
     },
     [](Feature& f) {
         auto& b = as<IFeature1983KeyboardBacklight>(f);
         // GetBacklightSettings below gets null in place of f1 and f3, mixed with real pointers.
         // Those two therefore still hold the values from GetBacklightFlags when
         // SetBacklightSettings sends all four.
         bool f0 = false, f1 = false, f2 = false, f3 = false;
         u16 v = 0;
         (void)b.GetBacklightFlags(&f0, &f1, &f2, &f3);
         (void)b.GetBacklightSettings(&v, &f0, nullptr, &f2, nullptr);
         u8 x = 0, y = 0, z = 0;
         (void)b.GetBacklightInfo(&x, &y, &z);
         (void)b.SetBacklightSettings(v, f0, f1, f2, f3);
     }},
    {0x1990,
     [](Feature& f, Kept& kept) {
         listen<LightEvents>(kept, as<IFeature1990IlluminationLight>(f));
     },
     [](Feature& f) {
         auto& l = as<IFeature1990IlluminationLight>(f);
         bool on = false;
         (void)l.GetIllumination(&on);
         IlluminationInfo info;
         if (l.GetBrightnessInfo(&info)) require(info.value4 <= 15);
         u16 v = 0;
         (void)l.GetColorTemperature(&v);
         IlluminationLevels levels;
         // Twenty entries are put in beforehand, more than the 15 allowed below, so a successful
         // read that left the old list in place would be noticed unless kind is 1.
         levels.levels.assign(20, 1);
         if (l.GetBrightnessLevels(&levels))
             require(levels.kind == 1 || levels.levels.size() <= 15);
         (void)l.SetBrightnessLevels(levels);
         (void)l.GetColorTemperatureLevels(&levels);
         (void)l.SendColorTemperatureLevelsControl();
     }},
    {0x1C00, nullptr,
     [](Feature& f) {
         auto& a = as<IFeature1C00PersistentRemappableAction>(f);
         u32 x = 0, y = 0;
         if (a.GetInfo(x)) require(x <= 0xFFFF);
         (void)a.GetInfoBytes(x, y);
         (void)a.GetIndexedWord(1, 2, x);
         IFeature1C00PersistentRemappableAction::ActionRecord r;
         // word1 and word2 must each fit 16 bits after a successful read.
         if (a.GetAction(1, 2, r)) require(r.word1 <= 0xFFFF && r.word2 <= 0xFFFF);
         (void)a.SetAction(1, 2, 3, 4, 5);
     }},
    {0x1E00, nullptr,
     [](Feature& f) {
         bool enabled = false;
         (void)as<IFeature1E00EnableHiddenFeatures>(f).GetHiddenFeaturesEnabled(enabled);
         (void)as<IFeature1E00EnableHiddenFeatures>(f).SetHiddenFeaturesEnabled(enabled);
     }},
    {0x2005,
     [](Feature& f, Kept& kept) { listen<SwapEvents>(kept, as<IFeature2005ButtonSwapCancel>(f)); },
     [](Feature& f) {
         // The state that was read is written back, turned into 1 or 0; it is false if the read
         // wrote nothing.
         bool enabled = false;
         (void)as<IFeature2005ButtonSwapCancel>(f).GetButtonSwapCancel(&enabled);
         (void)as<IFeature2005ButtonSwapCancel>(f).SetButtonSwapCancel(enabled ? 1 : 0);
     }},
    {0x2006, nullptr,
     [](Feature& f) {
         u16 v = 0, r = 0;
         (void)as<IFeature2006PointerAxesOrientation>(f).GetPointerAxesOrientation(&v);
         (void)as<IFeature2006PointerAxesOrientation>(f).SetPointerAxesOrientation(v, &r);
     }},
    {0x2110, nullptr,
     [](Feature& f) {
         auto& r = as<IFeature2110Ratchory>(f);
         u32 mode = 0;
         // 0x77 is a marker. GetScrollMode takes the address of b but must leave it unwritten, so
         // the marker has to survive the call.
         u8 a = 0, b = 0x77;
         if (r.GetScrollMode(&mode, &a, &b)) require(mode <= 255 && b == 0x77);
         (void)r.SetScrollMode(1, 2, 3, &mode, &a, &b);
         // A null first output must make the call fail, even though the other three pointers are
         // valid. Those three share one address, so nothing may rely on the outputs being
         // distinct.
         require(!r.GetCapabilities(nullptr, &a, &a, &a));
     }},
    {0x2111, nullptr,
     [](Feature& f) {
         auto& r = as<IFeature2111RatchoryWithTunableTorque>(f);
         u32 mode = 0;
         // Here b starts at 0 and is not checked after GetScrollMode, unlike the marker in the
         // 0x2110 entry.
         u8 a = 0, b = 0, c = 0;
         bool flag = false;
         if (r.GetScrollMode(&mode, &a, &b)) require(mode <= 255);
         (void)r.SetScrollMode(1, 2, 3, &mode, &a, &b);
         (void)r.GetCapabilities(&flag, &a, &b, &c);
     }},
};

} // namespace

// libFuzzer looks this function up by its plain name, so it needs C linkage. It may be called with
// a size of 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return run_input(kProbes, data, size);
}
