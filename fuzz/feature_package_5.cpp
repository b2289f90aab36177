// Arbitrary payloads reach the keyboard-key, rotary-dial and axis-curve
// feature classes: their event hooks, their unexpected-response hooks, and
// the decoders of their operations, whose replies are the input's bytes.
// Nothing may read outside a payload, whatever its length, and no request may
// outgrow the long report, whatever the device's limits say.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "features/feature_4521_disable_keys.h"
#include "features/feature_4522_disable_keys_by_usage.h"
#include "features/feature_4600_vorrel.h"
#include "features/feature_8010_qkey.h"
#include "features/feature_8020_mkeys.h"
#include "features/feature_8030_macro_record.h"
#include "features/feature_80a3_legacy_axis_response_curve.h"
#include "features/feature_80a4_axis_response_curve.h"

#include "feature_fuzz_rig.h"

namespace {

using namespace tarnic;
using namespace tarnic::fuzz;

using Probe = ProbeOf<>;

// Builds n consecutive values counting up from 0x100, so usages(3) gives 0x100, 0x101 and 0x102,
// and usages(300) ends at 0x22B. None of them fits in a single byte, and n of zero gives an empty
// list.
std::vector<u32> usages(std::size_t n) {
    std::vector<u32> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(static_cast<u32>(0x100 + i));
    return out;
}

struct KeyChanges : Subscriber<IIFeature4521DisableKeys::SettingChange> {
    // The flags may take either value, so only the software id has a range to check: four bits
    // hold 0 to 15.
    void onSettingChange(unsigned int software_id, bool, bool, bool, bool, bool) override {
        require(software_id <= 15);
    }
};
struct DialEvents : Subscriber<IIFeature4600Vorrel::VorrelEvent> {
    // Both values must arrive as signed bytes: a raw 0x80 passes as -128 and fails as 128.
    void onVorrelEvent(IIFeature4600Vorrel::VorrelEventData d) override {
        require(d.signed1 >= -128 && d.signed1 <= 127 && d.signed2 >= -128 && d.signed2 <= 127);
    }
    void onModeChanged(unsigned int software_id, IIFeature4600Vorrel::VorrelMode m) override {
        require(software_id <= 15 && m.byte2 <= 255 && m.byte3 <= 255 && m.byte4 <= 255);
    }
};
struct QkeyEvents : Subscriber<IIFeature8010Qkey::Report> {
    // A payload under four bytes has to be dropped before it gets here; there is no upper bound,
    // so longer ones pass.
    void onButtonReport(const std::vector<Byte>& payload) override { require(payload.size() >= 4); }
};
struct MkeyEvents : Subscriber<IIFeature8020Mkeys::Report> {
    void onButtonReport(const Byte&) override {}
};
struct MacroRecordEvents : Subscriber<IIFeature8030MR::Report> {
    void onButtonReport(const bool&) override {}
};

// A nullptr in second place marks a row without a subscriber. Results cast to void are ignored on
// purpose: arbitrary bytes may make a decoder fail, and that is a legal outcome.
const Probe kProbes[] = {
    {0x4521,
     [](Feature& f, Kept& kept) { listen<KeyChanges>(kept, as<IFeature4521DisableKeys>(f)); },
     [](Feature& f) {
         auto& k = as<IFeature4521DisableKeys>(f);
         // The flags start as false, so SetDisabledKeys has defined values to encode even when
         // both getters before it fail.
         bool b[5] = {};
         (void)k.GetCapabilities(b[0], b[1], b[2], b[3], b[4]);
         (void)k.GetDisabledKeys(b[0], b[1], b[2], b[3], b[4]);
         (void)k.SetDisabledKeys(b[0], b[1], b[2], b[3], b[4]);
     }},
    {0x4522, nullptr,
     [](Feature& f) {
         auto& k = as<IFeature4522DKU>(f);
         u32 limit = 0;
         // A reported limit may not exceed 255, so the list of 300 handed to SendLimitedKeyUsages
         // below is longer than any limit this check lets through.
         if (k.GetCapabilities(limit)) require(limit <= 255);
         (void)k.SendKeyUsages(usages(40));
         (void)k.SendKeyUsages({});
         (void)k.SendLimitedKeyUsages(usages(300));
         (void)k.SendFunction3();
     }},
    {0x4600, [](Feature& f, Kept& kept) { listen<DialEvents>(kept, as<IFeature4600Vorrel>(f)); },
     [](Feature& f) {
         auto& v = as<IFeature4600Vorrel>(f);
         IIFeature4600Vorrel::VorrelInfo info;
         if (v.GetInfo(info)) require(info.bytes2to3 <= 0xFFFF && info.bytes4to5 <= 0xFFFF);
         IIFeature4600Vorrel::VorrelMode mode;
         (void)v.GetMode(mode);
         // 0x1FF is 511, more than one byte can carry. After a successful SetMode the field must
         // be back within 255, so the oversized request value may not survive in the result.
         mode.byte2 = 0x1FF;
         if (v.SetMode(mode)) require(mode.byte2 <= 255);
     }},
    {0x8010, [](Feature& f, Kept& kept) { listen<QkeyEvents>(kept, as<IFeature8010Qkey>(f)); },
     [](Feature& f) {
         auto& q = as<IFeature8010Qkey>(f);
         // Zero is the fallback that SetMode receives if GetCount fails without writing. After a
         // success the check caps count at 255, so the cast to u8 drops nothing.
         u32 count = 0, info = 0;
         if (q.GetCount(count)) require(count <= 255);
         if (q.GetInfo(info)) require(info <= 0xFFFF);
         (void)q.SetMode(static_cast<u8>(count));
     }},
    {0x8020, [](Feature& f, Kept& kept) { listen<MkeyEvents>(kept, as<IFeature8020Mkeys>(f)); },
     [](Feature& f) {
         auto& m = as<IFeature8020Mkeys>(f);
         u32 count = 0;
         if (m.GetCount(count)) require(count <= 255);
         (void)m.SetMkey(count);
     }},
    {0x8030, [](Feature& f, Kept& kept) { listen<MacroRecordEvents>(kept, as<IFeature8030MR>(f)); },
     [](Feature& f) { (void)as<IFeature8030MR>(f).SetState(1); }},
    {0x80A3, nullptr,
     [](Feature& f) {
         auto& c = as<IFeature80A3LegacyAxisResponseCurve>(f);
         // These outputs feed later calls: info chooses the axis for GetAxisInfo, cut to its low
         // byte (0x0102 asks for axis 2), and a becomes the input of GetResponseValue.
         u32 info = 0, a = 0, b = 0, d = 0;
         Byte e = 0;
         (void)c.GetInfo(&info);
         if (c.GetAxisInfo(static_cast<u8>(info), &a, &b, &d, &e))
             require(a <= 0xFFFF && b <= 0xFFFF && d <= 255);
         IFeature80A3LegacyAxisResponseCurve::CurveParameters curve;
         if (c.GetCurve(0, &curve))
             require(curve.parameter1 <= 255 && curve.parameter2 <= 255 && curve.parameter3 <= 255);
         (void)c.SetCurve(0, curve);
         u32 value = 0;
         if (c.GetResponseValue(0, a, &value)) require(value <= 0xFFFF);
     }},
    {0x80A4, nullptr,
     [](Feature& f) {
         auto& c = as<IFeature80A4AxisResponseCurve>(f);
         IIFeature80A4AxisResponseCurve::Description d{};
         (void)c.GetInfo(&d);
         IIFeature80A4AxisResponseCurve::AxisInfo info;
         if (c.GetAxisInfo(0, &info)) require(info.bytes6to7 <= 0xFFFF && info.bytes8to9 <= 0xFFFF);
         (void)c.GetAxisInfo(0, nullptr);
         // 0xFFF0 and 255 add up to 0x100EF, past what 16 bits hold, so arithmetic on the two
         // arguments is driven over that edge.
         IIFeature80A4AxisResponseCurve::CurvePoints points;
         (void)c.GetCurvePoints(0, 0xFFF0, 255, &points);
         // This holds whether or not the call succeeded. The points then go back out through
         // WriteCurvePoints, followed by ten value-initialized ones in the same write.
         require(points.points.size() <= 255);
         (void)c.BeginCurveWrite(1);
         (void)c.WriteCurvePoints(points.points);
         (void)c.WriteCurvePoints(std::vector<IIFeature80A4AxisResponseCurve::CurvePoint>(10));
         // EndCurveWrite is called again with null outputs, and CancelCurveWrite after that, so
         // both also run once the write has already been asked to end.
         u8 status = 0;
         u64 value = 0;
         if (c.EndCurveWrite(&status, &value)) require(value <= 0xFFFF);
         (void)c.EndCurveWrite(nullptr, nullptr);
         (void)c.CancelCurveWrite(1);
         IIFeature80A4AxisResponseCurve::ResponseValue response;
         (void)c.GetResponseValue(0, 0x1234, &response);
         (void)c.GetResponseValue(0, 0x1234, nullptr);
     }},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The lambda plays the device: it sees the command, checks its size and answers with the
    // payload unchanged, so the decoders face replies that need not fit the request.
    return run_input(kProbes, data, size, [](const Bytes& command, const Bytes& payload) {
        require(command.size() <= test::kLongLength);
        return payload;
    });
}
