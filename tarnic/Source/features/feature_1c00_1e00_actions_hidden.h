#pragma once

#include <array>
#include <memory>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Persistent remappable actions, feature 0x1C00: the device's stored action
// records and three information queries. Synchronous requests; outputs are
// set to their initial values before the request, so a failure leaves those.
// Any failed request gives last error 1, a short reply 2.
class IFeature1C00PersistentRemappableAction {
public:
    struct ActionRecord {
        u32 word1 = 0xFFFFFFFF;
        std::array<Byte, 2> bytes1{0xFF, 0xFF};
        u32 word2 = 0xFFFFFFFF;
        std::array<Byte, 2> bytes2{0xFF, 0xFF};
    };

    virtual ~IFeature1C00PersistentRemappableAction() = default;
    // Function 0: bytes 0-1 (0 before the request).
    virtual bool GetInfo(u32& info) = 0;
    // Function 1: bytes 0 and 1 (0xFFFFFFFF before the request).
    virtual bool GetInfoBytes(u32& first, u32& second) = 0;
    // Function 2 with the two bytes: bytes 0-1 (0xFFFFFFFF before).
    virtual bool GetIndexedWord(u8 first, u8 second, u32& word) = 0;
    // Function 3 with the word and the byte: an 8-byte record.
    virtual bool GetAction(u16 word, u8 byte, ActionRecord& record) = 0;
    // Function 4: a, b, c, d, e in the record's layout.
    virtual bool SetAction(u16 a, u8 b, u8 c, u16 d, u8 e) = 0;
    // Function 5 with the word and the byte.
    virtual bool ResetAction(u16 word, u8 byte) = 0;
    // Function 6 with the byte.
    virtual bool ResetAllActions(u8 byte) = 0;
};

class Feature1C00PersistentRemappableAction
    : public Feature,
      public IFeature1C00PersistentRemappableAction,
      public FeatureCreator<Feature1C00PersistentRemappableAction> {
public:
    static constexpr u32 kFeatureId = 0x1C00;

    Feature1C00PersistentRemappableAction(u32 feature_id, u8 feature_index,
                                          std::weak_ptr<IDevice> device, u32 protocol_kind);
    ~Feature1C00PersistentRemappableAction() override;

    bool GetInfo(u32& info) override;
    bool GetInfoBytes(u32& first, u32& second) override;
    bool GetIndexedWord(u8 first, u8 second, u32& word) override;
    bool GetAction(u16 word, u8 byte, ActionRecord& record) override;
    bool SetAction(u16 a, u8 b, u8 c, u16 d, u8 e) override;
    bool ResetAction(u16 word, u8 byte) override;
    bool ResetAllActions(u8 byte) override;
};

// Hidden features, feature 0x1E00: the flag that enables them. False with
// the request's last error, or 2 for an empty reply.
class IFeature1E00EnableHiddenFeatures {
public:
    virtual ~IFeature1E00EnableHiddenFeatures() = default;
    // Function 0: byte 0 is exactly 1.
    virtual bool GetHiddenFeaturesEnabled(bool& enabled) = 0;
    // Function 1 with 0 or 1.
    virtual bool SetHiddenFeaturesEnabled(bool enabled) = 0;
};

class Feature1E00EnableHiddenFeatures : public Feature,
                                        public IFeature1E00EnableHiddenFeatures,
                                        public FeatureCreator<Feature1E00EnableHiddenFeatures> {
public:
    static constexpr u32 kFeatureId = 0x1E00;

    Feature1E00EnableHiddenFeatures(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                    u32 protocol_kind);
    ~Feature1E00EnableHiddenFeatures() override;

    bool GetHiddenFeaturesEnabled(bool& enabled) override;
    bool SetHiddenFeaturesEnabled(bool enabled) override;
};

} // namespace tarnic
