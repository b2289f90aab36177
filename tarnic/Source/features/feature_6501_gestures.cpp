#include "features/feature_6501_gestures.h"

#include <functional>
#include <utility>

#include "features/feature_6501_description.h"
#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using GestureReport = IIFeature6501Gestures::GestureReport;

constexpr u32 kDescription = 0;
constexpr Byte kOneMaskPair = 0x01;
constexpr Byte kValueEnd = 0xFF;
// A spec or parameter index travels in one byte.
constexpr u32 kLastSendableIndex = 0xFF;

constexpr const char* kTriggerXYJob = "Feature6501Gestures::GestureReport::OnGestureTriggerXY";
constexpr const char* kFingerStartJob = "Feature6501Gestures::GestureReport::OnGestureFingerStart";
constexpr const char* kFingerProgressJob =
    "Feature6501Gestures::GestureReport::OnGestureFingerProgress";
constexpr const char* kDxDyJob = "Feature6501Gestures::GestureReport::OnGestureDxDy";
constexpr const char* kUnknownJob = "Feature6501Gestures::GestureReport::OnGestureUnknown";
constexpr const char* kEnabledJob = "Feature6501Gestures::GestureReport::OnGestureEnabled";
constexpr const char* kDivertedJob = "Feature6501Gestures::GestureReport::OnGestureDiverted";
constexpr const char* kParamChangeJob = "Feature6501Gestures::GestureReport::OnParamChange";

// Types of a gesture's read-only values that shape its event format.
constexpr u32 kIndexWidthSpec = 1;
constexpr u32 kFieldWidthsSpec = 2;
constexpr u32 kLeadingFieldSpec = 3;

bool fail(ErrorCode code) {
    set_last_error(code);
    return false;
}

// The byte and the bit of a gesture's enable or divert bit.
Bytes switch_parameters(u32 bit_number) {
    Bytes out;
    put_u8(out, bit_number >> 3);
    put_u8(out, kOneMaskPair);
    put_u8(out, 1u << (bit_number & 7));
    return out;
}

} // namespace

struct Feature6501Gestures::Switch {
    u32 get_function;
    u32 set_function;
    bool GestureInfo::*capability;
    u32 GestureInfo::*bit_number;
    std::map<u32, bool> GestureGroup::*values;
    std::set<u32> GestureGroup::*dirty;
    // Diverting needs the gesture's event format.
    bool prepares;
};

struct Feature6501Gestures::Value {
    u32 function;
    u32 kind;
    // Parameters (else read-only values).
    bool param;
    // Where the group looks first, and whether a read is kept there.
    std::map<u32, Bytes> GestureGroup::*cache;
    bool keep;
};

namespace {

const Feature6501Gestures::Switch kEnable{1,
                                          2,
                                          &IIFeature6501Gestures::GestureInfo::canEnable,
                                          &IIFeature6501Gestures::GestureInfo::enableIndex,
                                          &GestureGroup::enableValues,
                                          &GestureGroup::enableDirty,
                                          false};
const Feature6501Gestures::Switch kDivert{3,
                                          4,
                                          &IIFeature6501Gestures::GestureInfo::canDivert,
                                          &IIFeature6501Gestures::GestureInfo::divertIndex,
                                          &GestureGroup::divertValues,
                                          &GestureGroup::divertDirty,
                                          true};

const Feature6501Gestures::Value kSpecValue{5, kCacheableRequest, false, &GestureGroup::specCache,
                                            true};
const Feature6501Gestures::Value kCacheableParam{6, kCacheableRequest, true,
                                                 &GestureGroup::cacheableParamCache, true};
// A group answers with its pending write; a read is not kept.
const Feature6501Gestures::Value kParamValue{7, kPlainRequest, true, &GestureGroup::paramValues,
                                             false};
constexpr u32 kParamWriteFunction = 8;

} // namespace

TARNIC_REGISTER_FEATURE(Feature6501Gestures, IFeature6501Gestures, Feature6501Gestures::kFeatureId,
                        kKxp20);

Feature6501Gestures::Feature6501Gestures(u32 feature_id, u8 feature_index,
                                         std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind),
      state(std::make_unique<GestureState>()) {}

Feature6501Gestures::~Feature6501Gestures() = default;

// Loads until the table holds the gesture or the description is complete.
// A reply that another caller applied meanwhile is dropped and asked again
// from where the words now stand.
bool Feature6501Gestures::load(u32 gestureIndex) {
    GestureDescription& d = state->description;
    for (;;) {
        std::size_t received;
        {
            std::lock_guard lock(mutex);
            if (d.complete || d.table.size() > gestureIndex) return true;
            if (d.words.size() >= GestureDescription::kWordLimit)
                return fail(ErrorCode::CommandResponseInvalid);
            received = d.words.size();
        }
        Bytes payload;
        if (!requestSync(kDescription, be16_param(static_cast<u32>(received)), payload,
                         kCacheableRequest))
            return false;
        if (payload.empty() || payload[0] == 0) return fail(ErrorCode::CommandResponseTooShort);
        std::lock_guard lock(mutex);
        if (d.words.size() != received) continue;
        if (d.apply_reply(payload) == GestureDescription::Reply::CutWord)
            return fail(ErrorCode::CommandResponseInvalid);
    }
}

bool Feature6501Gestures::gesture(u32 gestureIndex, GestureInfo& info) {
    if (!load(gestureIndex)) return false;
    std::lock_guard lock(mutex);
    const GestureDescription& d = state->description;
    if (gestureIndex >= d.table.size()) return fail(ErrorCode::NoMoreItems);
    info = d.table[gestureIndex].info;
    return true;
}

bool Feature6501Gestures::group_exists(u32 group) {
    std::lock_guard lock(mutex);
    if (group != 0 && state->groups.count(group) != 0) return true;
    return fail(ErrorCode::InvalidGroupHandle);
}

bool Feature6501Gestures::GetDescriptionWord(u32 wordIndex, u32& word) {
    for (;;) {
        std::size_t gestures;
        {
            std::lock_guard lock(mutex);
            const GestureDescription& d = state->description;
            if (wordIndex < d.words.size()) {
                word = d.words[wordIndex];
                return true;
            }
            if (d.complete) return fail(ErrorCode::NoMoreItems);
            gestures = d.table.size();
        }
        if (!load(static_cast<u32>(gestures))) return false;
    }
}

bool Feature6501Gestures::GetGestureInfo(u32 gestureIndex, GestureInfo* info) {
    GestureInfo g;
    if (!gesture(gestureIndex, g)) return false;
    if (info) *info = std::move(g);
    return true;
}

bool Feature6501Gestures::get_switch(const Switch& s, u32 gestureIndex, bool* out, u32 group) {
    GestureInfo g;
    if (!gesture(gestureIndex, g)) return false;
    if (!(g.*s.capability)) return fail(ErrorCode::NoCapability);
    if (group != 0) {
        if (!group_exists(group)) return false;
    }
    if (s.prepares && !prepare(gestureIndex, group)) return false;
    if (group != 0) {
        std::lock_guard lock(mutex);
        auto found = state->groups.find(group);
        if (found == state->groups.end()) return fail(ErrorCode::InvalidGroupHandle);
        const auto& values = found->second.*s.values;
        if (auto v = values.find(gestureIndex); v != values.end()) {
            if (out) *out = v->second;
            return true;
        }
    }
    const u32 bit_number = g.*s.bit_number;
    Bytes payload;
    if (!requestSync(s.get_function, switch_parameters(bit_number), payload, kPlainRequest))
        return false;
    if (payload.empty()) return fail(ErrorCode::CommandResponseTooShort);
    const bool value = bit(payload[0], bit_number & 7);
    if (out) *out = value;
    if (group != 0) {
        std::lock_guard lock(mutex);
        auto found = state->groups.find(group);
        if (found != state->groups.end()) (found->second.*s.values)[gestureIndex] = value;
    }
    return true;
}

bool Feature6501Gestures::send_switch(const Switch& s, u32 gestureIndex, bool value) {
    GestureInfo g;
    if (!gesture(gestureIndex, g)) return false;
    if (!(g.*s.capability)) return fail(ErrorCode::NoCapability);
    if (!features::configured_for_setting(*this)) return false;
    if (s.prepares && !prepare_now(gestureIndex)) return false;
    const u32 bit_number = g.*s.bit_number;
    Bytes parameters = switch_parameters(bit_number);
    put_u8(parameters, (value ? 1u : 0u) << (bit_number & 7));
    Bytes payload;
    return requestSync(s.set_function, parameters, payload, kPlainRequest);
}

bool Feature6501Gestures::set_switch(const Switch& s, u32 gestureIndex, bool value, u32 group) {
    if (group == 0) return send_switch(s, gestureIndex, value);
    if (!group_exists(group)) return false;
    if (s.prepares && !prepare(gestureIndex, group)) return false;
    std::lock_guard lock(mutex);
    auto found = state->groups.find(group);
    if (found == state->groups.end()) return fail(ErrorCode::InvalidGroupHandle);
    (found->second.*s.values)[gestureIndex] = value;
    (found->second.*s.dirty).insert(gestureIndex);
    return true;
}

bool Feature6501Gestures::GetGestureEnabled(u32 gestureIndex, bool* enabled, u32 group) {
    return get_switch(kEnable, gestureIndex, enabled, group);
}

bool Feature6501Gestures::SetGestureEnabled(u32 gestureIndex, bool value, u32 group) {
    return set_switch(kEnable, gestureIndex, value, group);
}

bool Feature6501Gestures::GetGestureDiverted(u32 gestureIndex, bool* diverted, u32 group) {
    return get_switch(kDivert, gestureIndex, diverted, group);
}

bool Feature6501Gestures::SetGestureDiverted(u32 gestureIndex, bool value, u32 group) {
    return set_switch(kDivert, gestureIndex, value, group);
}

// With a group the format is fetched when the group is applied.
bool Feature6501Gestures::prepare(u32 gestureIndex, u32 group) {
    if (group == 0) return prepare_now(gestureIndex);
    std::lock_guard lock(mutex);
    auto found = state->groups.find(group);
    if (found == state->groups.end()) return fail(ErrorCode::InvalidGroupHandle);
    found->second.divertPrepare.insert(gestureIndex);
    return true;
}

// The index field's width, once for the feature, and the gesture's event
// format, once for the gesture. Each counts as known only after its reads
// succeeded, so a failed read is tried again by the next operation.
bool Feature6501Gestures::prepare_now(u32 gestureIndex) {
    GestureInfo g;
    if (!gesture(gestureIndex, g)) return false;
    bool width_known, prepared;
    {
        std::lock_guard lock(mutex);
        width_known = state->description.indexFieldWidthKnown;
        prepared = state->description.table[gestureIndex].prepared;
    }
    if (!width_known) {
        u32 width = 0;
        for (const SpecEntry& entry : g.specs) {
            if (entry.type != kIndexWidthSpec) continue;
            Bytes value;
            if (!GetGestureSpec(entry.specIndex, &value, 0)) return false;
            width = value.empty() ? 0 : value[0];
            break;
        }
        std::lock_guard lock(mutex);
        state->description.indexFieldWidth = width;
        state->description.indexFieldWidthKnown = true;
    }
    if (prepared) return true;
    std::optional<Bytes> widths;
    std::optional<u32> leading;
    for (const SpecEntry& entry : g.specs) {
        if (entry.type != kFieldWidthsSpec && entry.type != kLeadingFieldSpec) continue;
        Bytes value;
        if (!GetGestureSpec(entry.specIndex, &value, 0)) return false;
        if (entry.type == kFieldWidthsSpec)
            widths = std::move(value);
        else if (value.size() >= 2)
            leading = be16_at(value, 0);
    }
    std::lock_guard lock(mutex);
    Gesture6501& stored = state->description.table[gestureIndex];
    if (stored.prepared) return true;
    if (widths) stored.fieldWidths = std::move(*widths);
    if (leading) stored.leadingFieldValue = *leading;
    stored.prepared = true;
    return true;
}

bool Feature6501Gestures::read_value(const Value& v, u32 index, Bytes* out, u32 group) {
    u32 size;
    {
        std::lock_guard lock(mutex);
        const GestureDescription& d = state->description;
        const std::vector<u32>& sizes = v.param ? d.paramSizes : d.specSizes;
        if (index >= sizes.size() || index > kLastSendableIndex)
            return fail(ErrorCode::NoCapability);
        size = sizes[index];
    }
    if (group != 0) {
        std::lock_guard lock(mutex);
        auto found = state->groups.find(group);
        if (found == state->groups.end()) return fail(ErrorCode::InvalidGroupHandle);
        const auto& cache = found->second.*v.cache;
        if (auto hit = cache.find(index); hit != cache.end()) {
            if (out) *out = hit->second;
            return true;
        }
    }
    Bytes parameters;
    put_u8(parameters, index);
    put_u8(parameters, kValueEnd);
    Bytes payload;
    if (!requestSync(v.function, parameters, payload, v.kind)) return false;
    payload.resize(size, 0);
    if (group != 0 && v.keep) {
        std::lock_guard lock(mutex);
        auto found = state->groups.find(group);
        if (found != state->groups.end()) (found->second.*v.cache)[index] = payload;
    }
    if (out) *out = std::move(payload);
    return true;
}

bool Feature6501Gestures::GetGestureSpec(u32 specIndex, Bytes* value, u32 group) {
    return read_value(kSpecValue, specIndex, value, group);
}

bool Feature6501Gestures::GetCacheableParam(u32 paramIndex, Bytes* value, u32 group) {
    return read_value(kCacheableParam, paramIndex, value, group);
}

bool Feature6501Gestures::GetParam(u32 paramIndex, Bytes* value, u32 group) {
    return read_value(kParamValue, paramIndex, value, group);
}

bool Feature6501Gestures::send_param(u32 paramIndex, const Bytes& value) {
    {
        std::lock_guard lock(mutex);
        const std::vector<u32>& sizes = state->description.paramSizes;
        if (paramIndex >= sizes.size() || paramIndex > kLastSendableIndex)
            return fail(ErrorCode::NoCapability);
        if (value.size() != sizes[paramIndex]) return fail(ErrorCode::WrongSize);
    }
    if (!features::configured_for_setting(*this)) return false;
    Bytes parameters;
    put_u8(parameters, paramIndex);
    parameters.insert(parameters.end(), value.begin(), value.end());
    put_u8(parameters, kValueEnd);
    Bytes payload;
    return requestSync(kParamWriteFunction, parameters, payload, kPlainRequest);
}

bool Feature6501Gestures::SetParam(u32 paramIndex, Bytes value, u32 group) {
    if (group == 0) return send_param(paramIndex, value);
    std::lock_guard lock(mutex);
    auto found = state->groups.find(group);
    if (found == state->groups.end()) return fail(ErrorCode::InvalidGroupHandle);
    found->second.paramValues[paramIndex] = std::move(value);
    found->second.paramDirty.insert(paramIndex);
    return true;
}

u32 Feature6501Gestures::CreateGroup() {
    std::lock_guard lock(mutex);
    const u32 handle = ++state->groupCounter;
    state->groups[handle] = GestureGroup{};
    return handle;
}

template <class Read>
bool Feature6501Gestures::load_group(u32 group, const std::vector<u32>& indices, Read read) {
    if (!group_exists(group)) return false;
    for (u32 i : indices)
        if (!read(i)) return false;
    return true;
}

bool Feature6501Gestures::LoadGroupEnabled(u32 group, const std::vector<u32>& gestureIndices) {
    return load_group(group, gestureIndices,
                      [&](u32 i) { return GetGestureEnabled(i, nullptr, group); });
}

bool Feature6501Gestures::LoadGroupDiverted(u32 group, const std::vector<u32>& gestureIndices) {
    return load_group(group, gestureIndices,
                      [&](u32 i) { return GetGestureDiverted(i, nullptr, group); });
}

bool Feature6501Gestures::LoadGroupSpecs(u32 group, const std::vector<u32>& specIndices) {
    return load_group(group, specIndices, [&](u32 i) { return GetGestureSpec(i, nullptr, group); });
}

bool Feature6501Gestures::LoadGroupCacheableParams(u32 group,
                                                   const std::vector<u32>& paramIndices) {
    return load_group(group, paramIndices,
                      [&](u32 i) { return GetCacheableParam(i, nullptr, group); });
}

bool Feature6501Gestures::LoadGroupParams(u32 group, const std::vector<u32>& paramIndices) {
    return load_group(group, paramIndices, [&](u32 i) { return GetParam(i, nullptr, group); });
}

// Each set is sent in ascending order and emptied once all of it went out;
// on a failure the set keeps its entries and the group stays.
bool Feature6501Gestures::ApplyGroup(u32 group) {
    if (!group_exists(group)) return false;
    // A copy of one of the group's sets with its values; none when the
    // group is gone meanwhile.
    auto take = [&](std::set<u32> GestureGroup::*set, auto values) {
        std::lock_guard lock(mutex);
        using Values = std::remove_reference_t<decltype(GestureGroup{}.*values)>;
        std::optional<std::pair<std::set<u32>, Values>> copy;
        auto found = state->groups.find(group);
        if (found != state->groups.end()) copy.emplace(found->second.*set, found->second.*values);
        return copy;
    };
    auto done = [&](std::set<u32> GestureGroup::*set, const std::set<u32>& sent) {
        std::lock_guard lock(mutex);
        auto found = state->groups.find(group);
        if (found == state->groups.end()) return;
        for (u32 i : sent)
            (found->second.*set).erase(i);
    };
    auto apply = [&](std::set<u32> GestureGroup::*set, auto values, auto send) {
        auto copy = take(set, values);
        if (!copy) return fail(ErrorCode::InvalidGroupHandle);
        for (u32 i : copy->first)
            if (!send(i, copy->second)) return false;
        done(set, copy->first);
        return true;
    };
    if (!apply(&GestureGroup::enableDirty, &GestureGroup::enableValues,
               [&](u32 i, const std::map<u32, bool>& v) {
                   auto found = v.find(i);
                   return send_switch(kEnable, i, found != v.end() && found->second);
               }))
        return false;
    if (!apply(&GestureGroup::divertPrepare, &GestureGroup::divertValues,
               [&](u32 i, const std::map<u32, bool>&) { return prepare_now(i); }))
        return false;
    if (!apply(&GestureGroup::divertDirty, &GestureGroup::divertValues,
               [&](u32 i, const std::map<u32, bool>& v) {
                   auto found = v.find(i);
                   return send_switch(kDivert, i, found != v.end() && found->second);
               }))
        return false;
    if (!apply(&GestureGroup::paramDirty, &GestureGroup::paramValues,
               [&](u32 i, const std::map<u32, Bytes>& v) {
                   auto found = v.find(i);
                   return send_param(i, found != v.end() ? found->second : Bytes{});
               }))
        return false;
    std::lock_guard lock(mutex);
    state->groups.erase(group);
    return true;
}

void Feature6501Gestures::handleFeatureReport(u32, const std::vector<Byte>& payload) {
    std::vector<GestureEvent6501> events;
    {
        std::lock_guard lock(mutex);
        events = decode_gesture_events(state->description, payload);
    }
    Producer<GestureReport>& out = *this;
    using Kind = GestureEvent6501::Kind;
    for (const GestureEvent6501& e : events) {
        const u32 index = e.gestureIndex, id = e.gestureId, type = e.eventType;
        const i32 a = e.values[0], b = e.values[1], c = e.values[2], d = e.values[3],
                  f = e.values[4];
        switch (e.kind) {
        case Kind::TriggerXY:
            out.notify([=](GestureReport* s) { s->OnGestureTriggerXY(index, id, type, a, b); },
                       kTriggerXYJob);
            break;
        case Kind::FingerStart:
            out.notify(
                [=](GestureReport* s) { s->OnGestureFingerStart(index, id, type, a, b, c, d); },
                kFingerStartJob);
            break;
        case Kind::FingerProgress:
            out.notify(
                [=](GestureReport* s) {
                    s->OnGestureFingerProgress(index, id, type, a, b, c, d, f);
                },
                kFingerProgressJob);
            break;
        case Kind::DxDy:
            out.notify([=](GestureReport* s) { s->OnGestureDxDy(index, id, type, a, b, c, d, f); },
                       kDxDyJob);
            break;
        case Kind::Unknown: {
            const Bytes data = e.data;
            out.notify([=](GestureReport* s) { s->OnGestureUnknown(index, id, type, data); },
                       kUnknownJob);
            break;
        }
        }
    }
}

void Feature6501Gestures::handleUnexpectedResponse(u32 function_id, u32 software_id,
                                                   const std::vector<Byte>& payload) {
    std::vector<GestureChange6501> changes;
    {
        std::lock_guard lock(mutex);
        changes = decode_gesture_changes(state->description, function_id, payload);
    }
    Producer<GestureReport>& out = *this;
    using Kind = GestureChange6501::Kind;
    for (const GestureChange6501& c : changes) {
        const unsigned index = c.index;
        const bool on = c.on;
        switch (c.kind) {
        case Kind::Enabled:
            out.notify([=](GestureReport* s) { s->OnGestureEnabled(software_id, index, on); },
                       kEnabledJob);
            break;
        case Kind::Diverted:
            out.notify([=](GestureReport* s) { s->OnGestureDiverted(software_id, index, on); },
                       kDivertedJob);
            break;
        case Kind::Param: {
            const Bytes value = c.value;
            out.notify([=](GestureReport* s) { s->OnParamChange(software_id, index, value); },
                       kParamChangeJob);
            break;
        }
        }
    }
}

} // namespace tarnic
