#pragma once

#include <array>
#include <memory>
#include <vector>

#include "async/future.h"
#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_8070_color_led_effects.h"
#include "features/feature_registry.h"

namespace tarnic {

// RGB effects, feature 0x8071: lighting groups and their effects read
// through one information function, a seven-page effect description,
// starting an effect with the caller's parameter bytes, small settings, and
// the sync and user-activity events. Keeps nothing; checks no index.
class IIFeature8071RGBEffects {
public:
    class Report {
    public:
        virtual void onSyncReport(const std::vector<Byte>& /*payload*/) {}
        virtual void onUserActivity(const std::vector<Byte>& /*payload*/) {}
        virtual ~Report() = default;
    };

    struct RgbInfo {
        u16 field1 = 0;
        u32 field2 = 0;
        u32 field3 = 0;
        u16 field4 = 0;
    };

    // The records of 0x8070: a group is told like a zone.
    using GroupInfo = IIFeature8070ColorLEDEffects::ZoneInfo;
    using EffectInfo = IIFeature8070ColorLEDEffects::EffectInfo;

    struct EffectDetails {
        u8 key1 = 0;
        u8 key2 = 0;
        u8 detailByte1 = 0;
        std::array<u16, 5> detailWords{};
        u8 detailByte2 = 0;
        std::array<Byte, 11> block1{};
        std::array<Byte, 5> block2{};
        std::array<std::array<Byte, 11>, 3> blocks{};
    };

    struct WordPair {
        u16 first = 0;
        u16 second = 0;
    };

    virtual ~IIFeature8071RGBEffects() = default;

    // Synchronous requests: false with the thread's last error; outputs are
    // written only on success.

    // Function 0 with FF FF 00.
    virtual bool GetInfo(RgbInfo& info) = 0;
    // Function 0 with the group, FF, 00; 56 when the reply names another group.
    virtual bool GetGroupInfo(i32 groupIndex, GroupInfo& info) = 0;
    // Function 0 with the group, the effect, 00, 00.
    virtual bool GetEffectInfo(u8 groupIndex, u8 effectIndex, EffectInfo& info) = 0;
    // Seven pages of function 0; the record is written after the last one.
    virtual bool GetEffectDetails(EffectDetails& details) = 0;
    // Function 1.
    virtual bool SetEffectByIndex(u8 groupIndex, u8 effectIndex, std::vector<Byte> parameters) = 0;
    // Function 1; a newer write of the same group still waiting in the queue
    // replaces it.
    virtual future<void> SetEffectByIndex_Async(u8 groupIndex, u8 effectIndex,
                                                std::vector<Byte> parameters) = 0;
    // Function 3 read: values 0-2 from 6 payload bytes on, 3-6 from 10 on; a
    // shorter reply fails with no error of its own. Null outputs are skipped.
    virtual bool GetKeyedBytes(u16 key, u8* value0, u8* value1, u8* value2, u8* value3, u8* value4,
                               u8* value5, u8* value6) = 0;
    // Function 3 write.
    virtual bool SetKeyedBytes(u16 key, u8 value0, u8 value1, u8 value2, u8 value3, u8 value4,
                               u8 value5, u8 value6) = 0;
    // Function 5.
    virtual bool GetBytePair(u32& first, u32& second) = 0;
    virtual bool SetBytePair(u8 first, u8 second) = 0;
    // Function 4.
    virtual bool GetFourWords(const u8& first, const u8& second, std::array<u32, 4>& words) = 0;
    // Function 2.
    virtual bool SendTwoBytes(u8 first, u8 second) = 0;
    // Function 7.
    virtual bool GetWordTriple(u32& first, WordPair& pair) = 0;
    virtual bool SetWordTriple(u16 first, WordPair pair) = 0;
    // Function 8.
    virtual bool GetByte(u32& value) = 0;
    virtual bool SetByte(u8 value) = 0;
    // Function 6.
    virtual bool SetGroupWord(u8 groupIndex, u16 value) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature8071RGBEffects : public IIFeature8071RGBEffects,
                               public Producer<IIFeature8071RGBEffects::Report> {
public:
    ~IFeature8071RGBEffects() override = default;
};

class Feature8071RGBEffects : public Feature,
                              public IFeature8071RGBEffects,
                              public FeatureCreator<Feature8071RGBEffects> {
public:
    static constexpr u32 kFeatureId = 0x8071;

    Feature8071RGBEffects(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                          u32 protocol_kind);
    ~Feature8071RGBEffects() override;

    bool GetInfo(RgbInfo& info) override;
    bool GetGroupInfo(i32 groupIndex, GroupInfo& info) override;
    bool GetEffectInfo(u8 groupIndex, u8 effectIndex, EffectInfo& info) override;
    bool GetEffectDetails(EffectDetails& details) override;
    bool SetEffectByIndex(u8 groupIndex, u8 effectIndex, std::vector<Byte> parameters) override;
    future<void> SetEffectByIndex_Async(u8 groupIndex, u8 effectIndex,
                                        std::vector<Byte> parameters) override;
    bool GetKeyedBytes(u16 key, u8* value0, u8* value1, u8* value2, u8* value3, u8* value4,
                       u8* value5, u8* value6) override;
    bool SetKeyedBytes(u16 key, u8 value0, u8 value1, u8 value2, u8 value3, u8 value4, u8 value5,
                       u8 value6) override;
    bool GetBytePair(u32& first, u32& second) override;
    bool SetBytePair(u8 first, u8 second) override;
    bool GetFourWords(const u8& first, const u8& second, std::array<u32, 4>& words) override;
    bool SendTwoBytes(u8 first, u8 second) override;
    bool GetWordTriple(u32& first, WordPair& pair) override;
    bool SetWordTriple(u16 first, WordPair pair) override;
    bool GetByte(u32& value) override;
    bool SetByte(u8 value) override;
    bool SetGroupWord(u8 groupIndex, u16 value) override;

    // Function 0 is the sync report, 1 the user activity.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
