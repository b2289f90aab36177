#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Byte-sized level settings per channel of headsets, with the device's
// reports of changed levels: headphone adjust 0x8360 and microphone gain
// adjust 0x8370, alike but for their names. Every byte is widened without
// sign; outputs are written only on success.

class IIFeature8360MicrophoneHeadphoneAdjust {
public:
    class Report {
    public:
        // Flag: byte 1 is exactly 1. Levels: every byte after the first two.
        virtual void onJackLevelChanged(int /*channel*/, bool /*flag*/,
                                        std::vector<int> /*levels*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8360MicrophoneHeadphoneAdjust() = default;
    // Function 0: byte 0.
    virtual bool GetInfo(u32& info) = 0;
    // Function 1 with the channel: bytes 0 and 1.
    virtual bool GetChannelInfo(u8 channel, u32& first, u32& second) = 0;
    // Function 2 with channel and selector: bytes 0 to 3.
    virtual bool GetLevel(u8 channel, u8 selector, u32& value0, u32& value1, u32& value2,
                          u32& value3) = 0;
    // Function 3 with channel, selector and level: bytes 0 to 2.
    virtual bool SetLevel(u8 channel, u8 selector, u8 level, u32& value0, u32& value1,
                          u32& value2) = 0;
};

class IFeature8360MicrophoneHeadphoneAdjust
    : public IIFeature8360MicrophoneHeadphoneAdjust,
      public Producer<IIFeature8360MicrophoneHeadphoneAdjust::Report> {
public:
    ~IFeature8360MicrophoneHeadphoneAdjust() override = default;
};

class Feature8360MicrophoneHeadphoneAdjust
    : public Feature,
      public FeatureCreator<Feature8360MicrophoneHeadphoneAdjust>,
      public IFeature8360MicrophoneHeadphoneAdjust {
public:
    static constexpr u32 kFeatureId = 0x8360;

    Feature8360MicrophoneHeadphoneAdjust(u32 feature_id, u8 feature_index,
                                         std::weak_ptr<IDevice> device, u32 protocol_kind);
    ~Feature8360MicrophoneHeadphoneAdjust() override;

    bool GetInfo(u32& info) override;
    bool GetChannelInfo(u8 channel, u32& first, u32& second) override;
    bool GetLevel(u8 channel, u8 selector, u32& value0, u32& value1, u32& value2,
                  u32& value3) override;
    bool SetLevel(u8 channel, u8 selector, u8 level, u32& value0, u32& value1,
                  u32& value2) override;

    // Event 0: channel, flag and levels. An empty report of any function,
    // or one byte of function 0, leaves last error 2 on the routing thread.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

class IIFeature8370MicrophoneGainAdjust {
public:
    class Report {
    public:
        // Flag: byte 1 is exactly 1. Levels: every byte after the first two.
        virtual void onMicLevelChanged(int /*channel*/, bool /*flag*/,
                                       std::vector<int> /*levels*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8370MicrophoneGainAdjust() = default;
    // Function 0: byte 0.
    virtual bool GetInfo(u32& info) = 0;
    // Function 1 with the channel: bytes 0 and 1.
    virtual bool GetChannelInfo(u8 channel, u32& first, u32& second) = 0;
    // Function 2 with channel and selector: bytes 0 to 3.
    virtual bool GetLevel(u8 channel, u8 selector, u32& value0, u32& value1, u32& value2,
                          u32& value3) = 0;
    // Function 3 with channel, selector and level: bytes 0 to 2.
    virtual bool SetLevel(u8 channel, u8 selector, u8 level, u32& value0, u32& value1,
                          u32& value2) = 0;
};

class IFeature8370MicrophoneGainAdjust
    : public IIFeature8370MicrophoneGainAdjust,
      public Producer<IIFeature8370MicrophoneGainAdjust::Report> {
public:
    ~IFeature8370MicrophoneGainAdjust() override = default;
};

class Feature8370MicrophoneGainAdjust : public Feature,
                                        public FeatureCreator<Feature8370MicrophoneGainAdjust>,
                                        public IFeature8370MicrophoneGainAdjust {
public:
    static constexpr u32 kFeatureId = 0x8370;

    Feature8370MicrophoneGainAdjust(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                    u32 protocol_kind);
    ~Feature8370MicrophoneGainAdjust() override;

    bool GetInfo(u32& info) override;
    bool GetChannelInfo(u8 channel, u32& first, u32& second) override;
    bool GetLevel(u8 channel, u8 selector, u32& value0, u32& value1, u32& value2,
                  u32& value3) override;
    bool SetLevel(u8 channel, u8 selector, u8 level, u32& value0, u32& value1,
                  u32& value2) override;

    // As 0x8360's.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
