#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "async/future.h"
#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_helpers.h"
#include "features/feature_registry.h"

namespace tarnic {

// Colour LED effects, feature 0x8070: the device's lighting zones, where each
// zone is and which effects it offers, and starting an effect with the
// caller's parameter bytes on a zone. Functions 4 to 13 exist only on
// versions 1 to 254. The zone table is read once and kept.
class IIFeature8070ColorLEDEffects {
public:
    class Report {
    public:
        virtual void onSyncReport(const std::vector<Byte>& /*payload*/) {}
        virtual ~Report() = default;
    };

    struct ZoneInfo {
        u32 index = 0;
        u32 location = 0;
        u32 effectCount = 0;
        u32 attributes = 0;
    };

    struct EffectInfo {
        u32 effectId = 0xFFFFFFFF;
        u16 effectWord1 = 0;
        u16 effectWord2 = 0;
    };

    virtual ~IIFeature8070ColorLEDEffects() = default;

    // Synchronous requests: false with the thread's last error when a request
    // fails. The operations that need the zone table load it first; they,
    // a zone index outside the table and the version gate of functions 4 to
    // 13 fail without a request and without a last error of their own.

    // Function 0; the zone count is 0 until a reply is decoded.
    virtual bool GetInfo(u32& zoneCount, u32& infoWord1, u32& infoWord2) = 0;
    // Function 1; 56 when the reply names another zone.
    virtual bool GetZoneInfo(i32 zoneIndex, ZoneInfo& info) = 0;
    // Function 14 (any version): the effect index and up to 10 parameter
    // bytes; `parameters` is emptied before the request.
    virtual bool GetZoneEffect(i32 zoneIndex, u32& effectIndex, std::vector<Byte>& parameters,
                               u8 selector) = 0;
    // Function 2.
    virtual bool GetZoneEffectInfo(u8 zoneIndex, u8 effectIndex, EffectInfo& info) = 0;
    // Function 3. With `noWait` the request is queued and forgotten: true
    // whatever becomes of it, and a newer write of the same zone still
    // waiting in the queue replaces it.
    virtual bool SetZoneEffectByIndex(u8 zoneIndex, u8 effectIndex, std::vector<Byte> parameters,
                                      bool noWait) = 0;
    // The first zone of that location that offers the effect.
    virtual bool SetZoneEffect(u32 location, u32 effectId, std::vector<Byte> parameters,
                               bool noWait) = 0;
    // Every zone that offers the effect; false with the first failure's last
    // error when one of the writes failed.
    virtual bool SetEffectForAllZones(u32 effectId, std::vector<Byte> parameters, bool noWait) = 0;
    virtual future<void> SetZoneEffectByIndexAsync(u8 zoneIndex, u8 effectIndex,
                                                   std::vector<Byte> parameters) = 0;
    // Only the first zone of that location is searched. No such zone or
    // effect: a failed future (Kxp20InvalidArgument); a failed table load: a
    // failed future of the load's error.
    virtual future<void> SetZoneEffectAsync(u32 location, u32 effectId,
                                            std::vector<Byte> parameters) = 0;
    // Versions 1 to 254.
    virtual bool HasExtendedFunctions() = 0;
    // Function 4; a reply shorter than 5 bytes fails with no error of its own.
    virtual bool GetKeyedBytes(u16 key, u8* value0, u8* value1, u8* value2, u8* echo0,
                               u8* echo1) = 0;
    // Function 5.
    virtual bool SetKeyedBytes(u16 key, u8 value0, u8 value1, u8 value2) = 0;
    // Function 6.
    virtual bool GetFourWords(const u8& first, const u8& second, std::array<u32, 4>& words) = 0;
    // Function 7.
    virtual bool GetFlags(bool& flag1, bool& flag2) = 0;
    // Function 8.
    virtual bool SetFlags(u8 flag1, u8 flag2) = 0;
    // Function 9: every byte after the first is appended to `bytes`.
    virtual bool GetZoneBytes(i32 zoneIndex, u32& firstByte, std::vector<Byte>& bytes) = 0;
    // Function 10.
    virtual bool SendZoneCommand(i32 zoneIndex) = 0;
    // Function 11.
    virtual bool SendByteCommand(u8 value) = 0;
    // Function 12.
    virtual bool GetZoneTriple(i32 zoneIndex, u32& value1, u32& value2, u32& value3) = 0;
    // Function 13.
    virtual bool SetZoneWord(i32 zoneIndex, u16 value) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature8070ColorLEDEffects : public IIFeature8070ColorLEDEffects,
                                    public Producer<IIFeature8070ColorLEDEffects::Report> {
public:
    ~IFeature8070ColorLEDEffects() override = default;
};

namespace features {
// The effect record of a reply, 0x8070's and 0x8071's alike: the effect id
// from bytes 2-3, the two words after it.
IIFeature8070ColorLEDEffects::EffectInfo effect_info_of(const std::vector<Byte>& payload);
} // namespace features

class Feature8070ColorLEDEffects : public Feature,
                                   public IFeature8070ColorLEDEffects,
                                   public FeatureCreator<Feature8070ColorLEDEffects> {
public:
    static constexpr u32 kFeatureId = 0x8070;

    Feature8070ColorLEDEffects(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                               u32 protocol_kind);
    ~Feature8070ColorLEDEffects() override;

    bool GetInfo(u32& zoneCount, u32& infoWord1, u32& infoWord2) override;
    bool GetZoneInfo(i32 zoneIndex, ZoneInfo& info) override;
    bool GetZoneEffect(i32 zoneIndex, u32& effectIndex, std::vector<Byte>& parameters,
                       u8 selector) override;
    bool GetZoneEffectInfo(u8 zoneIndex, u8 effectIndex, EffectInfo& info) override;
    bool SetZoneEffectByIndex(u8 zoneIndex, u8 effectIndex, std::vector<Byte> parameters,
                              bool noWait) override;
    bool SetZoneEffect(u32 location, u32 effectId, std::vector<Byte> parameters,
                       bool noWait) override;
    bool SetEffectForAllZones(u32 effectId, std::vector<Byte> parameters, bool noWait) override;
    future<void> SetZoneEffectByIndexAsync(u8 zoneIndex, u8 effectIndex,
                                           std::vector<Byte> parameters) override;
    future<void> SetZoneEffectAsync(u32 location, u32 effectId,
                                    std::vector<Byte> parameters) override;
    bool HasExtendedFunctions() override;
    bool GetKeyedBytes(u16 key, u8* value0, u8* value1, u8* value2, u8* echo0, u8* echo1) override;
    bool SetKeyedBytes(u16 key, u8 value0, u8 value1, u8 value2) override;
    bool GetFourWords(const u8& first, const u8& second, std::array<u32, 4>& words) override;
    bool GetFlags(bool& flag1, bool& flag2) override;
    bool SetFlags(u8 flag1, u8 flag2) override;
    bool GetZoneBytes(i32 zoneIndex, u32& firstByte, std::vector<Byte>& bytes) override;
    bool SendZoneCommand(i32 zoneIndex) override;
    bool SendByteCommand(u8 value) override;
    bool GetZoneTriple(i32 zoneIndex, u32& value1, u32& value2, u32& value3) override;
    bool SetZoneWord(i32 zoneIndex, u16 value) override;

    // Asks the root feature once it has an answer; 255 until then.
    u32 feature_version() override;
    // Function 0 is the sync report.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;

private:
    struct Zone {
        u32 location = 0;
        std::vector<EffectInfo> effects;
    };
    using Zones = std::vector<Zone>;

    // The zone table, loaded on first need; empty when the device has no
    // zones, nothing when the load failed (its last error stands).
    std::optional<Zones> zones();
    bool load_zones();
    // The table holds the zone.
    std::optional<Zones> zones_holding(i32 zoneIndex);
    future<std::vector<Byte>> queue_effect(u8 zoneIndex, u8 effectIndex,
                                           const std::vector<Byte>& parameters);

    features::OwnVersion version_;
    // Guards the table and makes concurrent first callers wait for one load;
    // recursive because the load reads each zone through GetZoneInfo.
    std::recursive_mutex zones_mutex_;
    Zones zones_;
};

} // namespace tarnic
