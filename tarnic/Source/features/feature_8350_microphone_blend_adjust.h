#pragma once

#include <memory>
#include <string>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Microphone blend of headsets: per channel a mode of three and byte-sized
// levels addressed by channel and selector, with the device's reports of
// changed levels and modes. Every byte is widened without sign; outputs are
// written only on success.
class IIFeature8350MicrophoneBlendAdjust {
public:
    // On the wire one byte; a byte read back is passed on whatever it holds.
    enum Mode : u16 {
        MicrophoneGain = 0,
        HeadphoneVolume = 1,
        SidetoneBlend = 2,
    };

    class Report {
    public:
        // Event bytes 0, 1 and 2.
        virtual void onMicBlendLevelChanged(int /*first*/, int /*second*/, int /*third*/) {}
        virtual void onMicModeChanged(int /*channel*/, Mode /*mode*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8350MicrophoneBlendAdjust() = default;
    // Function 0: byte 0.
    virtual bool GetInfo(u32& info) = 0;
    // Function 1 with channel and selector: channel, selector, flag (byte 2)
    // and level (byte 3).
    virtual bool GetLevel(u8 channel, u8 selector, u32& outChannel, u32& outSelector, bool& flag,
                          u32& level) = 0;
    // Function 2 with channel, selector and level: the same four, but the
    // level in byte 2 and the flag in byte 3.
    virtual bool SetLevel(u8 channel, u8 selector, u8 level, u32& outChannel, u32& outSelector,
                          bool& flag, u32& outLevel) = 0;
    // Function 3: byte 0.
    virtual bool GetValue(u32& value) = 0;
    // Function 4 with the channel: bytes 0 and 1.
    virtual bool GetChannelInfo(u8 channel, u32& first, u32& second) = 0;
    // Function 5 with the channel: channel and mode.
    virtual bool GetMode(u8 channel, u32& outChannel, Mode& mode) = 0;
    // Function 6 with the channel and the mode's low byte: channel and mode.
    virtual bool SetMode(u8 channel, Mode mode, u32& outChannel, Mode& outMode) = 0;
    // "UNKNOWN MODE" for any number but the three modes'.
    virtual std::string ModeToString(u32 mode) = 0;
};

class IFeature8350MicrophoneBlendAdjust
    : public IIFeature8350MicrophoneBlendAdjust,
      public Producer<IIFeature8350MicrophoneBlendAdjust::Report> {
public:
    ~IFeature8350MicrophoneBlendAdjust() override = default;
};

class Feature8350MicrophoneBlendAdjust : public Feature,
                                         public FeatureCreator<Feature8350MicrophoneBlendAdjust>,
                                         public IFeature8350MicrophoneBlendAdjust {
public:
    static constexpr u32 kFeatureId = 0x8350;

    Feature8350MicrophoneBlendAdjust(u32 feature_id, u8 feature_index,
                                     std::weak_ptr<IDevice> device, u32 protocol_kind);
    ~Feature8350MicrophoneBlendAdjust() override;

    bool GetInfo(u32& info) override;
    bool GetLevel(u8 channel, u8 selector, u32& outChannel, u32& outSelector, bool& flag,
                  u32& level) override;
    bool SetLevel(u8 channel, u8 selector, u8 level, u32& outChannel, u32& outSelector, bool& flag,
                  u32& outLevel) override;
    bool GetValue(u32& value) override;
    bool GetChannelInfo(u8 channel, u32& first, u32& second) override;
    bool GetMode(u8 channel, u32& outChannel, Mode& mode) override;
    bool SetMode(u8 channel, Mode mode, u32& outChannel, Mode& outMode) override;
    std::string ModeToString(u32 mode) override;

    // Event 0: three level bytes; event 1: channel and mode. An empty or
    // short report of either leaves last error 2 on the routing thread.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
