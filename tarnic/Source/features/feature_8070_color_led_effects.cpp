#include "features/feature_8070_color_led_effects.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "async/error_record.h"
#include "async/executors.h"
#include "device/failed_future.h"
#include "device/tarnic_exceptions.h"
#include "features/feature_0000_root.h"

namespace tarnic {

namespace features {

IIFeature8070ColorLEDEffects::EffectInfo effect_info_of(const std::vector<Byte>& payload) {
    IIFeature8070ColorLEDEffects::EffectInfo info;
    info.effectId = be16_at(payload, 2);
    info.effectWord1 = be16_at(payload, 4);
    info.effectWord2 = be16_at(payload, 6);
    return info;
}

} // namespace features

namespace {

using namespace features;
using ZoneInfo = IIFeature8070ColorLEDEffects::ZoneInfo;
using EffectInfo = IIFeature8070ColorLEDEffects::EffectInfo;

const PlainOperation k8070GetInfo{0, kPlainRequest, 5};
const PlainOperation kGetZoneInfo{1, kPlainRequest, 5};
const PlainOperation kGetZoneEffectInfo{2, kPlainRequest, 8};
constexpr u32 kSetZoneEffect = 3;
const PlainOperation k8070GetKeyedBytes{4, kPlainRequest, 5, ShortPayload::Silent};
const PlainOperation k8070SetKeyedBytes{5};
const PlainOperation kGetFourWords{6};
const PlainOperation k8070GetFlags{7};
const PlainOperation k8070SetFlags{8};
const PlainOperation kGetZoneBytes{9};
const PlainOperation kSendZoneCommand{10};
const PlainOperation kSendByteCommand{11};
const PlainOperation kGetZoneTriple{12};
const PlainOperation kSetZoneWord{13};
const PlainOperation kGetZoneEffect{14};

const PlainEvent k8070SyncReport{FunctionFilter::only(0), 4, ShortPayload::Silent,
                                 "IFeature8070ColorLEDEffects::Report::onSyncReport"};

constexpr std::size_t kMaxEffectParameters = 10;
// The reply of an effect write names the zone it was for.
const std::vector<u32> kZoneEchoed{0};

Byte low_byte(i32 v) {
    return static_cast<Byte>(static_cast<u32>(v) & 0xFF);
}

future<void> no_such_effect() {
    return failed_future(TarnicExceptionKxp20InvalidArgument("no such zone or effect", 0));
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature8070ColorLEDEffects, IFeature8070ColorLEDEffects,
                        Feature8070ColorLEDEffects::kFeatureId, kKxp20);

Feature8070ColorLEDEffects::Feature8070ColorLEDEffects(u32 feature_id, u8 feature_index,
                                                       std::weak_ptr<IDevice> device,
                                                       u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8070ColorLEDEffects::~Feature8070ColorLEDEffects() = default;

u32 Feature8070ColorLEDEffects::feature_version() {
    return version_.get_or_read([this]() -> std::optional<u32> {
        // The lookup is not reported: a failure reads as "unknown" and the
        // caller's last error stays.
        const ErrorRecord saved = get_last_error();
        std::optional<u32> found;
        try {
            if (std::shared_ptr<IDevice> d = device()) {
                if (auto root = get_feature<IFeature0000Root>(*d)) {
                    u32 version = 0;
                    if (root->GetFeature(static_cast<u16>(kFeatureId), nullptr, nullptr, nullptr,
                                         nullptr, &version, kPlainRequest))
                        found = version;
                }
            }
        } catch (const std::exception&) {
        }
        set_last_error_from(saved);
        return found;
    });
}

bool Feature8070ColorLEDEffects::HasExtendedFunctions() {
    return feature_version() - 1u < 254u;
}

bool Feature8070ColorLEDEffects::load_zones() {
    u32 count = 0, word1 = 0, word2 = 0;
    if (!GetInfo(count, word1, word2)) return false;
    for (i32 zone = 0; zone < static_cast<i32>(count); ++zone) {
        // In the table before it is read, so that GetZoneInfo finds it.
        zones_.push_back(Zone{});
        ZoneInfo info;
        if (!GetZoneInfo(zone, info)) return false;
        zones_.back().location = info.location;
        for (u32 effect = 0; effect < info.effectCount; ++effect) {
            EffectInfo e;
            if (!GetZoneEffectInfo(static_cast<u8>(zone), static_cast<u8>(effect), e)) return false;
            zones_.back().effects.push_back(e);
        }
    }
    return true;
}

std::optional<Feature8070ColorLEDEffects::Zones> Feature8070ColorLEDEffects::zones() {
    std::lock_guard lock(zones_mutex_);
    if (zones_.empty() && !load_zones()) {
        // No partial table stays behind.
        zones_.clear();
        return std::nullopt;
    }
    return zones_;
}

std::optional<Feature8070ColorLEDEffects::Zones>
Feature8070ColorLEDEffects::zones_holding(i32 zoneIndex) {
    std::optional<Zones> z = zones();
    if (!z || zoneIndex < 0 || static_cast<std::size_t>(zoneIndex) >= z->size())
        return std::nullopt;
    return z;
}

bool Feature8070ColorLEDEffects::GetInfo(u32& zoneCount, u32& infoWord1, u32& infoWord2) {
    zoneCount = 0;
    return run(*this, k8070GetInfo, {}, [&](const Bytes& p) {
        zoneCount = p[0];
        infoWord1 = be16_at(p, 1);
        infoWord2 = be16_at(p, 3);
    });
}

bool Feature8070ColorLEDEffects::GetZoneInfo(i32 zoneIndex, ZoneInfo& info) {
    if (!zones_holding(zoneIndex)) return false;
    info.index = static_cast<u32>(zoneIndex);
    info.location = 0;
    info.effectCount = 0;
    bool echoed = false;
    const bool ok = run(*this, kGetZoneInfo, {low_byte(zoneIndex), 0x00}, [&](const Bytes& p) {
        echoed = p[0] == low_byte(zoneIndex);
        if (!echoed) return;
        info.location = be16_at(p, 1);
        info.effectCount = p[3];
        info.attributes = p[4];
    });
    if (!ok) return false;
    if (!echoed) set_last_error(ErrorCode::CommandResponseInvalid);
    return echoed;
}

bool Feature8070ColorLEDEffects::GetZoneEffect(i32 zoneIndex, u32& effectIndex,
                                               std::vector<Byte>& parameters, u8 selector) {
    if (!zones_holding(zoneIndex)) return false;
    parameters.clear();
    return run(*this, kGetZoneEffect, {low_byte(zoneIndex), selector}, [&](const Bytes& p) {
        effectIndex = byte_at(p, 1);
        if (p.size() <= 2) return;
        const std::size_t n = std::min(p.size() - 2, kMaxEffectParameters);
        parameters.assign(p.begin() + 2, p.begin() + 2 + static_cast<std::ptrdiff_t>(n));
    });
}

bool Feature8070ColorLEDEffects::GetZoneEffectInfo(u8 zoneIndex, u8 effectIndex, EffectInfo& info) {
    info.effectId = 0xFFFFFFFF;
    return run(*this, kGetZoneEffectInfo, {zoneIndex, effectIndex, 0x00, 0x00},
               [&](const Bytes& p) { info = effect_info_of(p); });
}

future<std::vector<Byte>>
Feature8070ColorLEDEffects::queue_effect(u8 zoneIndex, u8 effectIndex,
                                         const std::vector<Byte>& parameters) {
    Bytes bytes{zoneIndex, effectIndex};
    bytes.insert(bytes.end(), parameters.begin(), parameters.end());
    return requestAsync(kSetZoneEffect, bytes, kPlainRequest, same_parameter_prefix(1), kZoneEchoed,
                        0, 0);
}

bool Feature8070ColorLEDEffects::SetZoneEffectByIndex(u8 zoneIndex, u8 effectIndex,
                                                      std::vector<Byte> parameters, bool noWait) {
    if (noWait) {
        queue_effect(zoneIndex, effectIndex, parameters).ignore();
        return true;
    }
    Bytes bytes{zoneIndex, effectIndex};
    bytes.insert(bytes.end(), parameters.begin(), parameters.end());
    return run(*this, PlainOperation{kSetZoneEffect}, bytes);
}

bool Feature8070ColorLEDEffects::SetZoneEffect(u32 location, u32 effectId,
                                               std::vector<Byte> parameters, bool noWait) {
    const std::optional<Zones> z = zones();
    if (!z) return false;
    for (std::size_t zone = 0; zone < z->size(); ++zone) {
        if ((*z)[zone].location != location) continue;
        const auto& effects = (*z)[zone].effects;
        for (std::size_t effect = 0; effect < effects.size(); ++effect) {
            if (effects[effect].effectId == effectId)
                return SetZoneEffectByIndex(static_cast<u8>(zone), static_cast<u8>(effect),
                                            std::move(parameters), noWait);
        }
    }
    return false;
}

bool Feature8070ColorLEDEffects::SetEffectForAllZones(u32 effectId, std::vector<Byte> parameters,
                                                      bool noWait) {
    const std::optional<Zones> z = zones();
    if (!z) return false;
    std::optional<ErrorRecord> first_failure;
    for (std::size_t zone = 0; zone < z->size(); ++zone) {
        const auto& effects = (*z)[zone].effects;
        for (std::size_t effect = 0; effect < effects.size(); ++effect) {
            if (effects[effect].effectId != effectId) continue;
            if (!SetZoneEffectByIndex(static_cast<u8>(zone), static_cast<u8>(effect), parameters,
                                      noWait) &&
                !first_failure)
                first_failure = get_last_error();
        }
    }
    if (!first_failure) return true;
    set_last_error_from(*first_failure);
    return false;
}

future<void> Feature8070ColorLEDEffects::SetZoneEffectByIndexAsync(u8 zoneIndex, u8 effectIndex,
                                                                   std::vector<Byte> parameters) {
    return detail::decode_reply(
        queue_effect(zoneIndex, effectIndex, parameters),
        [](future<std::vector<Byte>> f) { (void)f.get(); },
        "decoding Feature8070ColorLEDEffects::SetZoneEffectByIndexAsync response");
}

future<void> Feature8070ColorLEDEffects::SetZoneEffectAsync(u32 location, u32 effectId,
                                                            std::vector<Byte> parameters) {
    const std::optional<Zones> z = zones();
    if (!z) return failed_future(make_exception_for_error(get_last_error()));
    for (std::size_t zone = 0; zone < z->size(); ++zone) {
        if ((*z)[zone].location != location) continue;
        // Only the first zone of the location is searched.
        const auto& effects = (*z)[zone].effects;
        for (std::size_t effect = 0; effect < effects.size(); ++effect) {
            if (effects[effect].effectId == effectId)
                return SetZoneEffectByIndexAsync(static_cast<u8>(zone), static_cast<u8>(effect),
                                                 std::move(parameters));
        }
        return no_such_effect();
    }
    return no_such_effect();
}

bool Feature8070ColorLEDEffects::GetKeyedBytes(u16 key, u8* value0, u8* value1, u8* value2,
                                               u8* echo0, u8* echo1) {
    if (!HasExtendedFunctions()) return false;
    return run(*this, k8070GetKeyedBytes, be16_param(key), [&](const Bytes& p) {
        if (value0) *value0 = p[2];
        if (value1) *value1 = p[3];
        if (value2) *value2 = p[4];
        if (echo0) *echo0 = p[0];
        if (echo1) *echo1 = p[1];
    });
}

bool Feature8070ColorLEDEffects::SetKeyedBytes(u16 key, u8 value0, u8 value1, u8 value2) {
    if (!HasExtendedFunctions()) return false;
    Bytes parameters = be16_param(key);
    parameters.insert(parameters.end(), {value0, value1, value2});
    return run(*this, k8070SetKeyedBytes, parameters);
}

bool Feature8070ColorLEDEffects::GetFourWords(const u8& first, const u8& second,
                                              std::array<u32, 4>& words) {
    if (!HasExtendedFunctions()) return false;
    return run(*this, kGetFourWords, {first, second}, [&](const Bytes& p) {
        for (std::size_t i = 0; i < words.size(); ++i)
            words[i] = be16_at(p, 2 + 2 * i);
    });
}

bool Feature8070ColorLEDEffects::GetFlags(bool& flag1, bool& flag2) {
    if (!HasExtendedFunctions()) return false;
    return run(*this, k8070GetFlags, {}, [&](const Bytes& p) {
        flag1 = byte_at(p, 0) != 0;
        flag2 = byte_at(p, 1) != 0;
    });
}

bool Feature8070ColorLEDEffects::SetFlags(u8 flag1, u8 flag2) {
    if (!HasExtendedFunctions()) return false;
    return run(*this, k8070SetFlags, {flag1, flag2});
}

bool Feature8070ColorLEDEffects::GetZoneBytes(i32 zoneIndex, u32& firstByte,
                                              std::vector<Byte>& bytes) {
    if (!HasExtendedFunctions() || !zones_holding(zoneIndex)) return false;
    return run(*this, kGetZoneBytes, {low_byte(zoneIndex), 0x00}, [&](const Bytes& p) {
        firstByte = byte_at(p, 0);
        if (p.size() > 1) bytes.insert(bytes.end(), p.begin() + 1, p.end());
    });
}

bool Feature8070ColorLEDEffects::SendZoneCommand(i32 zoneIndex) {
    if (!HasExtendedFunctions() || !zones_holding(zoneIndex)) return false;
    return run(*this, kSendZoneCommand, {low_byte(zoneIndex), 0x00});
}

bool Feature8070ColorLEDEffects::SendByteCommand(u8 value) {
    if (!HasExtendedFunctions()) return false;
    return run(*this, kSendByteCommand, {value, 0x00});
}

bool Feature8070ColorLEDEffects::GetZoneTriple(i32 zoneIndex, u32& value1, u32& value2,
                                               u32& value3) {
    if (!HasExtendedFunctions() || !zones_holding(zoneIndex)) return false;
    return run(*this, kGetZoneTriple, {low_byte(zoneIndex), 0x00}, [&](const Bytes& p) {
        value1 = byte_at(p, 1);
        value2 = byte_at(p, 2);
        value3 = byte_at(p, 3);
    });
}

bool Feature8070ColorLEDEffects::SetZoneWord(i32 zoneIndex, u16 value) {
    if (!HasExtendedFunctions() || !zones_holding(zoneIndex)) return false;
    Bytes parameters{low_byte(zoneIndex)};
    put_be16(parameters, value);
    return run(*this, kSetZoneWord, parameters);
}

void Feature8070ColorLEDEffects::handleFeatureReport(u32 function_id,
                                                     const std::vector<Byte>& payload) {
    publish<IIFeature8070ColorLEDEffects::Report>(
        *this, k8070SyncReport, function_id, payload, [](const Bytes& p) {
            return [p](IIFeature8070ColorLEDEffects::Report* s) { s->onSyncReport(p); };
        });
}

} // namespace tarnic
