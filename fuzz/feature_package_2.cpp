// Arbitrary payloads reach the feature classes of the second feature package
// (special keys, usage reporting, firmware properties, ADC, the wheels, DPI,
// surface, activity and hybrid tracking): their event hooks, their
// unexpected-response hooks, and the decoders of their operations, whose
// replies are the input's bytes. Nothing may read outside a payload,
// whatever its length (shorter than the 16 bytes of a padded report too, and
// longer).
//
// Subscribers live for the whole process: the thumb wheel's re-read
// publishes from the thread pool after a run has ended.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "features/feature_1b00_1b03_special_keys.h"
#include "features/feature_1b04_special_keys.h"
#include "features/feature_1bc0_report_hid_usages.h"
#include "features/feature_1f1f_firmware_properties.h"
#include "features/feature_1f20_adc_measurement.h"
#include "features/feature_2121_hires_wheel.h"
#include "features/feature_2130_ratchet_wheel.h"
#include "features/feature_2150_thumbwheel.h"
#include "features/feature_2201_adjustable_dpi.h"
#include "features/feature_2240_surface_tuning.h"
#include "features/feature_2250_activity_tracking.h"
#include "features/feature_2400_hybrid_tracking.h"

#include "feature_fuzz_rig.h"

namespace {

using namespace tarnic;
using namespace tarnic::fuzz;

// The parameter is deliberately wider than the range tested: 0x10000 is refused here, whereas a
// u16 parameter would cut it to 0 and let it pass.
bool is_u16(u32 v) {
    return v <= 0xFFFF;
}

// ---- subscribers: the decoded values stay within their fields ----

struct Keys1B00 : Subscriber<IIFeature1B00SpecialKeys::KeyReport> {
    void onKeyChange(const std::vector<u32>& keys) override {
        // A published report has four keys whatever the payload length, so a subscriber may index
        // 0 to 3 without looking at the size.
        require(keys.size() == 4);
        for (u32 k : keys)
            require(is_u16(k));
    }
};
struct Keys1B03 : Subscriber<IIFeature1B03SpecialKeys::KeyReport> {
    void onKeyChange(const std::vector<u32>& keys) override { require(keys.size() == 4); }
    void OnKeyDiverted(u32 software_id, u32 ctrl, bool) override {
        // ctrl is a u32 in the interface but a 16-bit quantity; the software id is the nibble from
        // input byte 1, hence at most 15.
        require(software_id <= 15 && is_u16(ctrl));
    }
};
struct Keys1B04 : Subscriber<IIFeature1B04SpecialKeys::KeyReport> {
    void onKeyChange(const std::vector<u32>& keys) override { require(keys.size() == 4); }
    void OnKeyDiverted(u32 software_id, u32 ctrl, bool, bool, u32 remap) override {
        require(software_id <= 15 && is_u16(ctrl) && is_u16(remap));
    }
    void onKeyEvents(const std::vector<u32>& keys, const std::vector<u32>& values) override {
        // The two vectors run in parallel: entry i of values belongs to the same position in keys,
        // so both must have exactly five entries even if the payload ends early.
        require(keys.size() == 5 && values.size() == 5);
        for (u32 v : values)
            require(v <= 255);
    }
};
struct RawXY : Subscriber<IIFeature1B04SpecialKeys::RawXYReport> {
    void onRawXY(int x, int y) override {
        // The coordinates are signed 16-bit numbers held in an int. The bits 0x8000 must arrive as
        // -32768; without sign extension they would be 32768 and abort.
        require(x >= -32768 && x <= 32767 && y >= -32768 && y <= 32767);
    }
};
struct RawWheel : Subscriber<IIFeature1B04SpecialKeys::RawWheelReport> {
    void onRawWheel(bool, u32 low, int delta) override {
        // low has to be a single nibble, and delta a sign-extended 16-bit number.
        require(low <= 15 && delta >= -32768 && delta <= 32767);
    }
};
struct UsageEvents : Subscriber<IIFeature1BC0ReportHIDUsages::Report> {
    void OnUsageEvent(const IIFeature1BC0ReportHIDUsages::UsagePackage& p) override {
        require(is_u16(p.prefix));
        // Zero entries must have been dropped before publishing. A list may be empty, in which
        // case the loop has nothing to check.
        for (u32 u : p.usages)
            require(u != 0 && is_u16(u));
    }
};
struct PropertyChanges : Subscriber<IIFeature1F1FFirmwareProperty::Notification> {
    void onPropertyChanged() override {}
};
struct StatusEvents : Subscriber<IIFeature1F20ADCMeasurement::Report> {
    void onStatusChange(const IIFeature1F20ADCMeasurement::DeviceState&) override {}
};
struct HiResEvents : Subscriber<IIFeature2121HiResWheel::Report> {
    void onGetAnalyticsData(u32 software_id, const std::vector<Byte>& d) override {
        // The event carries exactly 16 bytes, also for longer payloads. The reply read with
        // GetAnalyticsData is checked less strictly, for at least 16.
        require(software_id <= 15 && d.size() == 16);
    }
    void onWheelMovement(bool, u32 low, int, int) override { require(low <= 15); }
};
struct HiResSettings : Subscriber<IIFeature2121HiResWheel::SettingChange> {
    void onSettingChange(u32 software_id, bool, bool, bool, u32 v1, u32 v2, bool) override {
        // v1 and v2 are declared as u32 but must stay within one byte each, like the software id
        // within its nibble.
        require(software_id <= 15 && v1 <= 255 && v2 <= 255);
    }
};
struct HiResRatchet : Subscriber<IIFeature2121HiResWheel::RatchetSwitch> {
    void onRatchetSwitch(bool) override {}
};
struct RatchetEvents : Subscriber<IIFeature2130RatchetWheel::Report> {
    void onWheelMovement(int a, int b) override {
        // Each movement is one signed byte: 0xFF has to arrive as -1, since 255 would abort.
        require(a >= -128 && a <= 127 && b >= -128 && b <= 127);
    }
    void onModeChanged(unsigned int software_id, u16 mode) override {
        require(software_id <= 15 && mode <= 255);
    }
};
struct ThumbEvents : Subscriber<IIFeature2150Thumbwheel::Event> {
    // Only b is declared wider than its field and so needs a check; for the other parameters the
    // type itself is the limit.
    void OnThumbwheelEvent(u16, u32 b, u8, bool, bool, bool) override { require(is_u16(b)); }
    void OnThumbwheelReportingChanged(unsigned int software_id, u8 mode, u8 bit0) override {
        // Both values must be reduced to a single bit before they are published, so a raw byte
        // such as 0x02 may not get through.
        require(software_id <= 15 && mode <= 1 && bit0 <= 1);
    }
};
struct SurfaceEvents : Subscriber<IIFeature2240SurfaceTuning::Report> {
    void onShutterCalibrationDone(bool, Byte) override {}
    void onSqualCalibrationDone(bool, Byte, Byte) override {}
};
struct ActivityEvents : Subscriber<IIFeature2250ActivityTracking::Event> {
    void onModeChanged(u32 software_id, bool) override { require(software_id <= 15); }
    // The four counters may take any u32 value, which leaves the software id as the one argument
    // with a bound.
    void onDataFetched(u32 software_id, u32, u32, u32, u32) override { require(software_id <= 15); }
};
struct HybridEvents : Subscriber<IIFeature2400HybridTracking::Report> {
    // Raw data may be longer than a padded report but never shorter, so a subscriber can read the
    // first 16 bytes without a size test.
    void onHybridRawData(const std::vector<Byte>& p) override { require(p.size() >= 16); }
    void onHybridStateChange(const HybridReporting::SpeedInfo& s) override {
        require(s.byte0 <= 255 && s.bytes1415 <= 0xFFFF);
    }
};

using Probe = ProbeOf<const Bytes&>;

// Input byte 0 indexes this table: 0 picks 0x1B00, 12 picks 0x2400, and 13 to 255 run all rows.
// Saved inputs depend on the row order. The operations here also take the payload, which the rows
// 0x1BC0 and 0x1F1F use directly.
const Probe kProbes[] = {
    {0x1B00, [](Feature& f, Kept& kept) { listen<Keys1B00>(kept, as<IFeature1B00SpecialKeys>(f)); },
     [](Feature& f, const Bytes&) {
         auto& k = as<IFeature1B00SpecialKeys>(f);
         u32 count = 0, ctrl = 0, task = 0;
         u8 flags = 0;
         if (k.GetCount(&count)) require(count <= 255);
         // The outputs are checked only after a true result; the call below repeats the query with
         // null for each output.
         if (k.GetCtrlIdInfo(1, &ctrl, &task, &flags)) require(is_u16(ctrl) && is_u16(task));
         (void)k.GetCtrlIdInfo(1, nullptr, nullptr, nullptr);
     }},
    {0x1B03, [](Feature& f, Kept& kept) { listen<Keys1B03>(kept, as<IFeature1B03SpecialKeys>(f)); },
     [](Feature& f, const Bytes&) {
         auto& k = as<IFeature1B03SpecialKeys>(f);
         // ctrl links the calls: the id decoded by GetCtrlIdInfo selects what the reporting calls
         // read and write. It stays 32 bits wide here, while the 0x1B04 row narrows it to u16.
         u32 count = 0, ctrl = 0, task = 0;
         u8 flags = 0;
         (void)k.GetCount(&count);
         (void)k.GetCtrlIdInfo(2, &ctrl, &task, &flags);
         (void)k.GetCtrlIdReporting(ctrl, &flags);
         (void)k.GetCtrlIdReporting(ctrl, nullptr);
         (void)k.SetCtrlIdReporting(ctrl, flags);
     }},
    {0x1B04,
     [](Feature& f, Kept& kept) {
         auto& k = as<IFeature1B04SpecialKeys>(f);
         // This class publishes three event types, so listen cannot deduce which Producer base is
         // meant. The casts name one base each; without them the call does not compile.
         listen<Keys1B04>(kept, static_cast<Producer<IIFeature1B04SpecialKeys::KeyReport>&>(k));
         listen<RawXY>(kept, static_cast<Producer<IIFeature1B04SpecialKeys::RawXYReport>&>(k));
         listen<RawWheel>(kept,
                          static_cast<Producer<IIFeature1B04SpecialKeys::RawWheelReport>&>(k));
     },
     [](Feature& f, const Bytes&) {
         auto& k = as<IFeature1B04SpecialKeys>(f);
         u32 count = 0, ctrl = 0, task = 0, position = 0, group = 0, remap = 0;
         u8 flags = 0, mask = 0, more = 0, extra = 0;
         if (k.GetCount(&count)) require(count <= 255);
         if (k.GetCtrlIdInfo(3, &ctrl, &task, &flags, &position, &group, &mask, &more))
             require(is_u16(ctrl) && is_u16(task) && position <= 255 && group <= 255);
         (void)k.GetCtrlIdInfo(3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
         // Narrowing ctrl to u16 is exact after a successful query, because the check above has
         // already bounded it; after a failed one that left it alone it is 0.
         if (k.GetCtrlIdReporting(static_cast<u16>(ctrl), &flags, &remap, &extra))
             require(is_u16(remap));
         (void)k.SetCtrlIdReporting(static_cast<u16>(ctrl), flags, static_cast<u16>(remap), extra);
         (void)k.GetCountAsync().get().count;
     }},
    {0x1BC0,
     [](Feature& f, Kept& kept) { listen<UsageEvents>(kept, as<IFeature1BC0ReportHIDUsages>(f)); },
     [](Feature& f, const Bytes& payload) {
         auto& u = as<IFeature1BC0ReportHIDUsages>(f);
         // The package is filled with numbers that do not fit 16 bits: the prefix is 0x12345, and
         // a payload byte 0x41 becomes the usage 0x10041. The encoder thus has to deal with the
         // excess bits.
         IIFeature1BC0ReportHIDUsages::UsagePackage package;
         package.prefix = 0x12345;
         // There is one usage for each payload byte, so the length of the input decides how many
         // are sent, from none up to more than one report can hold.
         for (Byte b : payload)
             package.usages.push_back(0x10000u | b);
         (void)u.SendUsages(payload.empty() ? 0 : payload[0], package);
         (void)u.SendCommand2();
         // Support must still be reported after both sends, whatever the replies contained.
         require(u.IsSupported());
     }},
    {0x1F1F, nullptr,
     [](Feature& f, const Bytes& payload) {
         auto& p = as<IFeature1F1FFirmwareProperties>(f);
         u32 count = 0;
         (void)p.GetPropertyCount(&count);
         (void)p.GetPropertyCount(nullptr);
         (void)p.LoadProperties();
         require(p.GetLoadedPropertyCount() <= 255);
         // The properties exist only after LoadProperties, so they cannot be subscribed to in the
         // row's subscribe entry, which is null. Listening keeps a plain reference to its
         // producer, and the local pointer ends with each pass, so the feature must keep the
         // properties alive until this list is released at the end of the function.
         Kept kept;
         for (u32 n = 0; n < p.GetLoadedPropertyCount(); ++n) {
             auto property = p.GetProperty(n);
             // The loaded count does not promise an object for each index, so a null property is
             // skipped and not treated as an error.
             if (!property) continue;
             listen<PropertyChanges>(kept, *property);
             // A property's id must equal the index it was fetched by, and its size must fit four
             // bits. One with the reserved flag set may not be handed out at all.
             require(property->GetId() == n && property->GetSize() <= 15 &&
                     !property->GetReservedFlag());
         }
         // run() has already dispatched the payload once, but before any property was loaded. This
         // second event, with function 0, meets loaded properties that have listeners, which is a
         // different path through the class.
         f.dispatch_feature_report(0, payload);
         if (auto property = p.GetProperty(0)) {
             (void)p.GetPropertyValue(property.get());
             (void)property->SetIntValue(property->GetIntValue());
             (void)property->SetFloatValue(property->GetFloatValue());
             (void)property->SendCommand5();
             (void)property->SendCommand6();
             // The buffer is three bytes while a property may have a size of up to 15, so both
             // calls must respect the end of the buffer and not just the property size. ReadValue
             // then takes back what WriteValue left there.
             Bytes buffer(3);
             property->WriteValue(buffer, 0);
             property->ReadValue(buffer, 0);
             // The raw payload goes in unfiltered, so it may be empty or of any length.
             property->SetValueAndRange(payload);
         }
         // The count is at most 255, so the last possible index is 254 and 256 must give null. An
         // index cut to eight bits would become 0 and could wrongly return the first property.
         require(!p.GetProperty(256));
     }},
    {0x1F20,
     [](Feature& f, Kept& kept) { listen<StatusEvents>(kept, as<IFeature1F20ADCMeasurement>(f)); },
     [](Feature& f, const Bytes&) {
         auto& a = as<IFeature1F20ADCMeasurement>(f);
         IIFeature1F20ADCMeasurement::DeviceState state;
         (void)a.GetMeasurement(state, 0x05);
         // The byte from GetInfo is reused as the argument of SetControl and SetOption, which
         // feeds input bytes into both writes.
         u8 info = 0;
         (void)a.GetInfo(info);
         (void)a.SetControl(info);
         u32 flags = 0;
         bool on = false;
         if (a.GetOptions(flags, on)) require(flags <= 255);
         (void)a.SetOption(1, info);
     }},
    {0x2121,
     [](Feature& f, Kept& kept) {
         auto& w = as<IFeature2121HiResWheel>(f);
         // As with 0x1B04, the class has several Producer bases, so each cast selects the one that
         // fits its subscriber.
         listen<HiResEvents>(kept, static_cast<Producer<IIFeature2121HiResWheel::Report>&>(w));
         listen<HiResSettings>(kept,
                               static_cast<Producer<IIFeature2121HiResWheel::SettingChange>&>(w));
         listen<HiResRatchet>(kept,
                              static_cast<Producer<IIFeature2121HiResWheel::RatchetSwitch>&>(w));
     },
     [](Feature& f, const Bytes&) {
         auto& w = as<IFeature2121HiResWheel>(f);
         u32 v0 = 0, v2 = 0, v3 = 0, v1 = 0, v = 0;
         // The flags are shared between calls: the settings reads overwrite b[0] to b[3] from the
         // capabilities query, so the writes send settings, not capabilities. GetWheelSettings and
         // SetWheelSettings each have a short and a long overload, chosen by the number of
         // arguments, and both are called.
         bool b[6] = {};
         if (w.GetWheelCapabilities(&v0, &b[0], &b[1], &b[2], &b[3], &b[4], &v2, &v3))
             require(v0 <= 255 && v2 <= 255 && v3 <= 255);
         (void)w.GetWheelCapabilities(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
         (void)w.GetWheelSettings(&b[0], &b[1], &v1, &v);
         (void)w.GetWheelSettings(&b[0], &b[1], &b[2], &v1, &v, &b[3]);
         (void)w.SetWheelSettings(b[0], b[1], v1, v, &b[0], &b[1], &v1, &v);
         (void)w.SetWheelSettings(b[0], b[1], b[2], v1, v, b[3], nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr);
         (void)w.GetRatchetSwitchState(&b[5]);
         Bytes data;
         // The vector must hold a full 16 bytes whenever the call reports success, even if the
         // reply was shorter.
         if (w.GetAnalyticsData(&data)) require(data.size() >= 16);
     }},
    {0x2130,
     [](Feature& f, Kept& kept) { listen<RatchetEvents>(kept, as<IFeature2130RatchetWheel>(f)); },
     [](Feature& f, const Bytes&) {
         auto& r = as<IFeature2130RatchetWheel>(f);
         u16 mode = 0;
         if (r.GetMode(&mode)) require(mode <= 255);
         (void)r.GetMode(nullptr);
         (void)r.SetMode(static_cast<u8>(mode));
     }},
    {0x2150,
     [](Feature& f, Kept& kept) { listen<ThumbEvents>(kept, as<IFeature2150Thumbwheel>(f)); },
     [](Feature& f, const Bytes&) {
         auto& t = as<IFeature2150Thumbwheel>(f);
         u16 a = 0, b = 0, g = 0;
         // c is first filled by GetInfo, and its first three flags are then used again as outputs
         // of GetReporting.
         bool c[5] = {};
         (void)t.GetInfo(&a, &b, &c[0], &c[1], &c[2], &c[3], &c[4], &g);
         (void)t.GetInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
         u8 mode = 0;
         // mode must be 0 or 1 after a good read; it starts at 0, so SetReporting below gets one
         // of the two also when the read fails and stores nothing.
         if (t.GetReporting(&mode, &c[0], &c[1], &c[2])) require(mode <= 1);
         (void)t.GetReporting(nullptr, nullptr, nullptr, nullptr);
         (void)t.SetReporting(mode, 1);
     }},
    {0x2201, nullptr,
     [](Feature& f, const Bytes&) {
         auto& d = as<IFeature2201AdjustableDPI>(f);
         u32 count = 0, step = 0;
         if (d.GetSensorCount(&count)) require(count <= 255);
         std::vector<u16> dpis;
         if (d.GetSensorDpiList(dpis, &step, 0)) require(step <= 255);
         // Both reads store into dpi, so the writes use the default value if that second read
         // succeeds. The plain and the clamped setter receive the same number.
         u16 dpi = 0;
         (void)d.GetSensorDpi(&dpi, 0);
         (void)d.GetDefaultSensorDpi(&dpi, 0);
         (void)d.SetSensorDpi(dpi, 0, 1);
         (void)d.SetSensorDpiClamped(dpi, 0, 1);
     }},
    {0x2240,
     [](Feature& f, Kept& kept) { listen<SurfaceEvents>(kept, as<IFeature2240SurfaceTuning>(f)); },
     [](Feature& f, const Bytes&) {
         auto& s = as<IFeature2240SurfaceTuning>(f);
         std::array<Byte, 9> info{};
         (void)s.GetInfo(&info);
         // Only the first three of the nine bytes are sent back. They are zero if GetInfo stored
         // nothing, because info is value-initialised.
         const std::array<Byte, 3> params{info[0], info[1], info[2]};
         (void)s.SetParameters(&params);
         (void)s.SendCommand2();
         (void)s.SendCommand3();
         (void)s.SendCommand4();
         (void)s.SendCommand5();
         (void)s.SendCommand6();
     }},
    {0x2250,
     [](Feature& f, Kept& kept) {
         listen<ActivityEvents>(kept, as<IFeature2250ActivityTracking>(f));
     },
     [](Feature& f, const Bytes&) {
         auto& a = as<IFeature2250ActivityTracking>(f);
         // The second output of GetMode is optional, so the call is made with and without it;
         // enabled is what the write passes on as 1 or 0.
         bool enabled = false, flag = false;
         (void)a.GetMode(enabled, &flag);
         (void)a.GetMode(enabled, nullptr);
         (void)a.SetMode(enabled ? 1 : 0);
         u32 v[4] = {};
         (void)a.FetchData(v[0], v[1], v[2], v[3]);
     }},
    {0x2400,
     [](Feature& f, Kept& kept) { listen<HybridEvents>(kept, as<IFeature2400HybridTracking>(f)); },
     [](Feature& f, const Bytes&) {
         auto& h = as<IFeature2400HybridTracking>(f);
         bool enabled = false;
         (void)h.GetEnabled(&enabled);
         // The start value 7 is outside the accepted set on purpose of the check below: a call
         // that returns true without storing a mode would be caught. If the read fails and leaves
         // it alone, SetMode is tried with 7.
         u32 mode = 7;
         if (h.GetMode(&mode)) require(mode == 0 || mode == 1 || mode == 255);
         (void)h.SetEnabled(enabled ? 1 : 0);
         (void)h.SetMode(static_cast<u8>(mode));
     }},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // For the two-byte input 0C 10, row 12 (0x2400) runs with function 1, software id 0 and an
    // empty payload, so the hooks and each reply decoder have no bytes to read.
    return run_input(kProbes, data, size);
}
