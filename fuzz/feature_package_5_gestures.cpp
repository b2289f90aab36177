// Arbitrary payloads reach the gesture and touch features: their event
// hooks, their unexpected-response hooks and the decoders of their
// operations, whose replies are the input's bytes; and, on their own, the
// gesture description interpreter and the bit-field event reader, whose
// state is built from the input. Nothing may read outside a payload.
//
// Input: byte 0 picks the probe (every class probe when it is past the
// table), byte 1 the function id (high nibble) and software id (low
// nibble); the rest is the payload of the event, of the unexpected reply and
// of every reply. The interpreter probe reads the rest as description
// replies of 16 bytes; the event-reader probe takes its first bytes for the
// event format and the rest as the event report.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "features/feature_6010_6012_gestures.h"
#include "features/feature_6100_touchpad_raw_xy.h"
#include "features/feature_6500_gestures.h"
#include "features/feature_6501_description.h"
#include "features/feature_6501_gestures.h"

#include "feature_fuzz_rig.h"

namespace {

using namespace tarnic;
using namespace tarnic::fuzz;

using Probe = ProbeOf<>;

struct RawEvents : Subscriber<IIFeature6100TouchPadRawXY::Report> {
    void onDualXYData(IIFeature6100TouchPadRawXY::DualXYData d) override {
        for (const auto& c : {d.contact1, d.contact2})
            require(c.reserved1 == 0 && c.reserved2 == 0 && c.x >= -8192 && c.x <= 8191 &&
                    c.y >= -8192 && c.y <= 8191 && c.byte6HighNibble <= 15);
        require(d.byte15LowNibble <= 15);
    }
    void onModeChanged(unsigned int software_id) override { require(software_id <= 15); }
};

struct Gesture6500Events : Subscriber<IIFeature6500Gestures::Report> {
    using R = IIFeature6500Gestures::Report;
    void OnGestureScrollEvent(R::GestureId g, R::EventType t, int dx, int dy, int b) override {
        require(g <= 0xFFFF && t <= 15 && dx >= -32768 && dx <= 32767 && dy >= -32768 &&
                dy <= 32767 && b >= 0 && b <= 255);
    }
    void OnGestureSwipeEvent(R::GestureId, R::EventType t, int, int, int, R::Direction d) override {
        require(t <= 15 && d <= R::Right);
    }
    void OnGestureZoomEvent(R::GestureId, R::EventType, int z1, int z2, int, int) override {
        require(z1 == 0 && z2 == 0);
    }
    void OnGestureRotateEvent(R::GestureId, R::EventType, int z1, int z2, int, int) override {
        require(z1 == 0 && z2 == 0);
    }
};

struct Gesture6501Events : Subscriber<IIFeature6501Gestures::GestureReport> {
    void OnGestureTriggerXY(u32, u32, u32 t, int, int) override { require(t <= 15); }
    void OnGestureUnknown(u32, u32, u32 t, std::vector<Byte> data) override {
        require(t <= 15 && !data.empty() && data.size() <= 15);
    }
    void OnGestureEnabled(unsigned sw, unsigned, bool) override { require(sw <= 15); }
    void OnGestureDiverted(unsigned sw, unsigned, bool) override { require(sw <= 15); }
    void OnParamChange(unsigned sw, unsigned, std::vector<Byte> value) override {
        require(sw <= 15 && value.size() <= 15);
    }
};

const Probe kProbes[] = {
    {0x6010, nullptr,
     [](Feature& f) {
         auto& g = as<IFeature6010Gestures>(f);
         IIFeature6010Gestures::GestureFlags a, b, c, d;
         (void)g.GetGestureFlags(a, b, c, d);
         (void)g.SetGestureFlags(a);
     }},
    {0x6012, nullptr,
     [](Feature& f) {
         auto& g = as<IFeature6012Gestures>(f);
         IIFeature6012Gestures::GestureFlags a, b, c, d;
         (void)g.GetGestureFlags(a, b, c, d);
         (void)g.SetGestureFlags(a);
     }},
    {0x6100,
     [](Feature& f, Kept& kept) { listen<RawEvents>(kept, as<IFeature6100TouchPadRawXY>(f)); },
     [](Feature& f) {
         auto& t = as<IFeature6100TouchPadRawXY>(f);
         IIFeature6100TouchPadRawXY::RawXYInfo info;
         (void)t.GetInfo(&info);
         (void)t.GetInfo(nullptr);
         u8 mode = 0;
         (void)t.GetMode(&mode);
         (void)t.GetMode(nullptr);
         (void)t.SetMode(mode);
     }},
    {0x6500,
     [](Feature& f, Kept& kept) { listen<Gesture6500Events>(kept, as<IFeature6500Gestures>(f)); },
     [](Feature& f) {
         auto& g = as<IFeature6500Gestures>(f);
         u32 count = 0;
         if (g.GetGestureCount(&count)) require(count <= 255);
         i32 a = 0, b = 0, c = 0;
         (void)g.GetGestureInfo(1, &a, &b, &c);
         u16 value = 0;
         (void)g.GetGestureValue(2, &value);
         (void)g.GetGestureValue(2, nullptr);
         (void)g.SetGestureValue(2, static_cast<Byte>(value));
         Bytes data;
         (void)g.GetGestureData(1, 2, &data);
         // Payloads of any length straight through the interface.
         for (std::size_t n = 0; n <= data.size(); ++n)
             g.handleFeatureReport(0, Bytes(data.begin(), data.begin() + n));
     }},
    {0x6501,
     [](Feature& f, Kept& kept) { listen<Gesture6501Events>(kept, as<IFeature6501Gestures>(f)); },
     [](Feature& f) {
         auto& g = as<IFeature6501Gestures>(f);
         IIFeature6501Gestures::GestureInfo info;
         // The description is one reply of the input and the end.
         if (g.GetGestureInfo(3, &info)) require(info.pendingPrefix == 0 && info.kind <= 7);
         u32 word = 0;
         (void)g.GetDescriptionWord(5, word);
         const u32 group = g.CreateGroup();
         for (u32 i = 0; i < 4; ++i) {
             bool on = false;
             (void)g.GetGestureEnabled(i, &on, 0);
             (void)g.SetGestureEnabled(i, !on, group);
             (void)g.GetGestureDiverted(i, &on, 0);
             (void)g.SetGestureDiverted(i, on, 0);
             (void)g.SetGestureDiverted(i, !on, group);
             Bytes value;
             if (g.GetGestureSpec(i, &value, group)) require(value.size() <= 15);
             (void)g.GetCacheableParam(i, &value, 0);
             (void)g.GetParam(i, &value, group);
             (void)g.SetParam(i, value, 0);
             (void)g.SetParam(i, value, group);
         }
         (void)g.LoadGroupParams(group, {0, 1});
         (void)g.ApplyGroup(group);
     }},
};

// The class probe, with the events again once the operations may have built
// the table.
void run_twice(const Probe& p, const Input& in) {
    auto feature = make_feature(p.id);
    Kept kept;
    if (p.subscribe) p.subscribe(*feature, kept);
    dispatch(*feature, in);
    call(p.operations, *feature, in.payload);
    dispatch(*feature, in);
}

// The interpreter alone: the input as replies of 16 bytes, applied until the
// description ends, a word is cut or the word limit is passed.
void interpret(const Bytes& input) {
    features::GestureDescription d;
    for (std::size_t at = 0; at < input.size() && !d.complete; at += 16) {
        if (d.words.size() >= features::GestureDescription::kWordLimit) break;
        const Bytes reply(input.begin() + static_cast<std::ptrdiff_t>(at),
                          input.begin() +
                              static_cast<std::ptrdiff_t>(std::min(at + 16, input.size())));
        if (d.apply_reply(reply) == features::GestureDescription::Reply::CutWord) break;
    }
    require(d.words.size() < features::GestureDescription::kWordLimit + 8);
    require(!d.templates.empty());
    for (std::size_t i = 0; i < d.table.size(); ++i) {
        const auto& g = d.table[i].info;
        require(g.pendingPrefix == 0 && g.kind >= 2 && g.kind <= 7);
        for (const auto& s : g.specs)
            require(s.specIndex < d.specSizes.size() && s.size == d.specSizes[s.specIndex]);
        for (const auto& p : g.params)
            require(p.paramIndex < d.paramSizes.size() && p.size == d.paramSizes[p.paramIndex]);
        if (g.canEnable)
            require(g.enableIndex < d.enableList.size() && d.enableList[g.enableIndex] == i);
        if (g.canDivert)
            require(g.divertIndex < d.divertList.size() && d.divertList[g.divertIndex] == i);
    }
}

// The event reader alone: a table of gestures of every kind, the event
// format from the input's first bytes, the rest as the event report and as
// change notifications of each function.
void read_events(u32 function, const Bytes& input) {
    if (input.size() < 4) return;
    features::GestureDescription d;
    const u16 ids[] = {0x0001, 0x005A, 0x0014, 0x0050, 0x0057, 0x0064};
    for (u16 id : ids) {
        d.apply_word(static_cast<u16>(0x2101));
        d.apply_word(static_cast<u16>(0x1300 | id));
    }
    d.indexFieldWidth = input[0];
    d.indexFieldWidthKnown = true;
    const std::size_t widths = std::min<std::size_t>(input[1] & 0x0F, input.size() - 3);
    for (auto& g : d.table) {
        g.fieldWidths.assign(input.begin() + 3,
                             input.begin() + 3 + static_cast<std::ptrdiff_t>(widths));
        g.leadingFieldValue = input[2];
    }
    const Bytes payload(input.begin() + 3 + static_cast<std::ptrdiff_t>(widths), input.end());
    for (const auto& e : features::decode_gesture_events(d, payload)) {
        require(e.gestureIndex < d.table.size() && e.eventType <= 15 && e.data.size() <= 15);
    }
    for (u32 f : {function, 2u, 4u, 8u})
        for (const auto& c : features::decode_gesture_changes(d, f, payload))
            require(c.value.size() <= 15);
    features::FieldReader r(payload);
    for (Byte w : input)
        (void)r.read(w, (w & 1) != 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<Input> in = read_input(data, size);
    if (!in) return 0;
    // The gesture description is the first reply and its end: a run that
    // would go to the word limit through the device costs too long, and the
    // interpreter probe takes long descriptions on its own.
    rig().device->set_answer([payload = in->payload](const Bytes& command) {
        const bool later_description_reply =
            command.size() >= 6 && (command[3] >> 4) == 0 && (command[4] != 0 || command[5] != 0);
        return later_description_reply ? Bytes{0x01} : payload;
    });
    const std::size_t count = sizeof(kProbes) / sizeof(kProbes[0]);
    if (in->pick < count) {
        run_twice(kProbes[in->pick], *in);
    } else if (in->pick == count) {
        interpret(in->payload);
    } else if (in->pick == count + 1) {
        read_events(in->function, in->payload);
    } else {
        for (const Probe& p : kProbes)
            run_twice(p, *in);
        interpret(in->payload);
        read_events(in->function, in->payload);
    }
    return 0;
}
