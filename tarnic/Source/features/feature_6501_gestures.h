#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

namespace features {
struct GestureState;
} // namespace features

// Gestures, feature 0x6501: the device describes its gestures in a stream
// of 16-bit words, which the feature decodes into a gesture table as
// operations need it. Gestures can be enabled and diverted (reported as
// events instead of acted on), and their parameters read and written, at
// once or collected in a group and sent together. Diverted gestures come
// back as events whose bit-field layout each gesture describes.
class IIFeature6501Gestures {
public:
    using GestureId = u32;
    using EventType = u32;

    struct SpecEntry {
        u32 type = 0;
        // Bytes, 0 to 15.
        u32 size = 0;
        // Over the whole description.
        u32 specIndex = 0;
    };
    struct ParamEntry {
        u32 type = 0;
        u32 size = 0;
        u32 paramIndex = 0;
        bool fromOpcode3 = false;
    };
    struct MarkerEntry {
        bool fromOpcode7 = false;
        bool fromOpcode6 = false;
        u32 value = 0;
    };

    // One gesture of the table; its position is its gesture index.
    struct GestureInfo {
        // The decoder's working value; 0 in every stored gesture.
        u32 pendingPrefix = 0;
        u32 extraValue = 0;
        u32 gestureId = 0;
        bool canEnable = false;
        bool canDivert = false;
        bool flagBit10 = false;
        bool flagBit11 = false;
        bool flagBit12 = false;
        bool flagBit13 = false;
        std::vector<SpecEntry> specs;
        std::vector<ParamEntry> params;
        std::vector<MarkerEntry> markers;
        // The event kind of the id: 2 to 6, 7 for any other id.
        u32 kind = 0;
        // Its bit among the gestures that can be enabled (0 when it cannot).
        u32 enableIndex = 0;
        // Its number among the gestures that can be diverted (0 when it cannot).
        u32 divertIndex = 0;
    };

    class GestureReport {
    public:
        // Declared for subscribers; never published.
        virtual void OnGesture(u32 /*gestureIndex*/, GestureId /*gestureId*/,
                               EventType /*eventType*/) {}
        virtual void OnGestureTriggerXY(u32 /*gestureIndex*/, GestureId /*gestureId*/,
                                        EventType /*eventType*/, int /*x*/, int /*y*/) {}
        virtual void OnGestureDxDy(u32 /*gestureIndex*/, GestureId /*gestureId*/,
                                   EventType /*eventType*/, int /*leading*/, int /*value1*/,
                                   int /*value2*/, int /*value3*/, int /*value4*/) {}
        virtual void OnGestureFingerStart(u32 /*gestureIndex*/, GestureId /*gestureId*/,
                                          EventType /*eventType*/, int /*value1*/, int /*value2*/,
                                          int /*value3*/, int /*value4*/) {}
        virtual void OnGestureFingerProgress(u32 /*gestureIndex*/, GestureId /*gestureId*/,
                                             EventType /*eventType*/, int /*leading*/,
                                             int /*value1*/, int /*value2*/, int /*value3*/,
                                             int /*value4*/) {}
        virtual void OnGestureUnknown(u32 /*gestureIndex*/, GestureId /*gestureId*/,
                                      EventType /*eventType*/, std::vector<Byte> /*data*/) {}
        // Changes another program made (replies no request here awaits).
        virtual void OnGestureEnabled(unsigned /*softwareId*/, unsigned /*gestureIndex*/,
                                      bool /*enabled*/) {}
        virtual void OnGestureDiverted(unsigned /*softwareId*/, unsigned /*gestureIndex*/,
                                       bool /*diverted*/) {}
        virtual void OnParamChange(unsigned /*softwareId*/, unsigned /*paramIndex*/,
                                   std::vector<Byte> /*value*/) {}
        virtual ~GestureReport() = default;
    };

    virtual ~IIFeature6501Gestures() = default;
};

class IFeature6501Gestures : public IIFeature6501Gestures,
                             public Producer<IIFeature6501Gestures::GestureReport> {
public:
    ~IFeature6501Gestures() override = default;

    // `group` 0 is none; any other must be a group not yet applied (else 60).
    // Gesture indices past the complete table give 57, gestures without the
    // capability and read-only value or parameter indices out of range 58. Outputs may
    // be null unless said otherwise; the request is still sent.

    // The description word, loading the description as far as it needs.
    virtual bool GetDescriptionWord(u32 wordIndex, u32& word) = 0;
    virtual bool GetGestureInfo(u32 gestureIndex, GestureInfo* info) = 0;
    // A group answers from what it holds and keeps what is read.
    virtual bool GetGestureEnabled(u32 gestureIndex, bool* enabled, u32 group) = 0;
    // With a group only recorded, sent by ApplyGroup.
    virtual bool SetGestureEnabled(u32 gestureIndex, bool value, u32 group) = 0;
    virtual bool GetGestureDiverted(u32 gestureIndex, bool* diverted, u32 group) = 0;
    virtual bool SetGestureDiverted(u32 gestureIndex, bool value, u32 group) = 0;
    // Cut or zero-extended to the read-only value's size; cacheable.
    virtual bool GetGestureSpec(u32 specIndex, std::vector<Byte>* value, u32 group) = 0;
    virtual bool GetCacheableParam(u32 paramIndex, std::vector<Byte>* value, u32 group) = 0;
    // A group answers with a pending write but keeps nothing read.
    virtual bool GetParam(u32 paramIndex, std::vector<Byte>* value, u32 group) = 0;
    // Without a group the value must have the parameter's size (else 59).
    virtual bool SetParam(u32 paramIndex, std::vector<Byte> value, u32 group) = 0;
    // A new empty group; handles start at 1 and are never reused.
    virtual u32 CreateGroup() = 0;
    // Read each index into the group, in order; the first failure ends.
    virtual bool LoadGroupEnabled(u32 group, const std::vector<u32>& gestureIndices) = 0;
    virtual bool LoadGroupDiverted(u32 group, const std::vector<u32>& gestureIndices) = 0;
    virtual bool LoadGroupSpecs(u32 group, const std::vector<u32>& specIndices) = 0;
    virtual bool LoadGroupCacheableParams(u32 group, const std::vector<u32>& paramIndices) = 0;
    virtual bool LoadGroupParams(u32 group, const std::vector<u32>& paramIndices) = 0;
    // Sends the group's changes; once all are sent the handle is no longer
    // valid.
    virtual bool ApplyGroup(u32 group) = 0;
};

class Feature6501Gestures : public Feature,
                            public IFeature6501Gestures,
                            public FeatureCreator<Feature6501Gestures> {
public:
    static constexpr u32 kFeatureId = 0x6501;

    Feature6501Gestures(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                        u32 protocol_kind);
    ~Feature6501Gestures() override;

    bool GetDescriptionWord(u32 wordIndex, u32& word) override;
    bool GetGestureInfo(u32 gestureIndex, GestureInfo* info) override;
    bool GetGestureEnabled(u32 gestureIndex, bool* enabled, u32 group) override;
    bool SetGestureEnabled(u32 gestureIndex, bool value, u32 group) override;
    bool GetGestureDiverted(u32 gestureIndex, bool* diverted, u32 group) override;
    bool SetGestureDiverted(u32 gestureIndex, bool value, u32 group) override;
    bool GetGestureSpec(u32 specIndex, std::vector<Byte>* value, u32 group) override;
    bool GetCacheableParam(u32 paramIndex, std::vector<Byte>* value, u32 group) override;
    bool GetParam(u32 paramIndex, std::vector<Byte>* value, u32 group) override;
    bool SetParam(u32 paramIndex, std::vector<Byte> value, u32 group) override;
    u32 CreateGroup() override;
    bool LoadGroupEnabled(u32 group, const std::vector<u32>& gestureIndices) override;
    bool LoadGroupDiverted(u32 group, const std::vector<u32>& gestureIndices) override;
    bool LoadGroupSpecs(u32 group, const std::vector<u32>& specIndices) override;
    bool LoadGroupCacheableParams(u32 group, const std::vector<u32>& paramIndices) override;
    bool LoadGroupParams(u32 group, const std::vector<u32>& paramIndices) override;
    bool ApplyGroup(u32 group) override;

    // Diverted gestures' events, in sub-records.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
    // Enable, divert and parameter writes of another program.
    void handleUnexpectedResponse(u32 function_id, u32 software_id,
                                  const std::vector<Byte>& payload) override;

    // Which switch of a gesture, or which value, an operation works on.
    struct Switch;
    struct Value;

private:
    bool load(u32 gestureIndex);
    bool gesture(u32 gestureIndex, GestureInfo& info);
    bool group_exists(u32 group);
    bool get_switch(const Switch& s, u32 gestureIndex, bool* out, u32 group);
    bool set_switch(const Switch& s, u32 gestureIndex, bool value, u32 group);
    bool send_switch(const Switch& s, u32 gestureIndex, bool value);
    bool prepare(u32 gestureIndex, u32 group);
    bool prepare_now(u32 gestureIndex);
    bool send_param(u32 paramIndex, const std::vector<Byte>& value);
    bool read_value(const Value& v, u32 index, std::vector<Byte>* out, u32 group);
    template <class Read>
    bool load_group(u32 group, const std::vector<u32>& indices, Read read);

    // The table, the lists and the groups: grown by callers' threads, read
    // by the routing thread. Never held across a request.
    std::mutex mutex;
    std::unique_ptr<features::GestureState> state;
};

} // namespace tarnic
