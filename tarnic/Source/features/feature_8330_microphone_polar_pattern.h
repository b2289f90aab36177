#pragma once

#include <memory>
#include <string>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// The pick-up pattern of a headset's microphone: the supported patterns,
// the active one, choosing one, and the device's report of a change. A
// pattern byte other than 1 to 4 reads as Unknown.
class IIFeature8330MicrophonePolarPattern {
public:
    enum PolarPattern : u16 {
        Unknown = 0,
        Cardioid_Stereo = 1,
        Cardioid_Mono = 2,
        Bidirectional = 3,
        Omnidirectional = 4,
    };

    class Report {
    public:
        virtual void onMicPolarPatternChanged(PolarPattern /*pattern*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8330MicrophonePolarPattern() = default;
    // Function 0: bits 0 to 3 of byte 0, appended in that order.
    virtual bool GetSupportedPolarPatterns(std::vector<PolarPattern>& patterns) = 0;
    // Function 1: byte 0.
    virtual bool GetPolarPattern(PolarPattern& pattern) = 0;
    // Function 2 with the pattern's number, unchecked: the pattern byte 0 of
    // the reply names.
    virtual bool SetPolarPattern(PolarPattern pattern, PolarPattern& result) = 0;
    virtual std::string PolarPatternToString(PolarPattern pattern) = 0;
    virtual u16 PolarPatternToValue(PolarPattern pattern) = 0;
    virtual PolarPattern PolarPatternFromValue(u8 value) = 0;
};

class IFeature8330MicrophonePolarPattern
    : public IIFeature8330MicrophonePolarPattern,
      public Producer<IIFeature8330MicrophonePolarPattern::Report> {
public:
    ~IFeature8330MicrophonePolarPattern() override = default;
};

class Feature8330MicrophonePolarPattern : public Feature,
                                          public IFeature8330MicrophonePolarPattern,
                                          public FeatureCreator<Feature8330MicrophonePolarPattern> {
public:
    static constexpr u32 kFeatureId = 0x8330;

    Feature8330MicrophonePolarPattern(u32 feature_id, u8 feature_index,
                                      std::weak_ptr<IDevice> device, u32 protocol_kind);
    ~Feature8330MicrophonePolarPattern() override;

    bool GetSupportedPolarPatterns(std::vector<PolarPattern>& patterns) override;
    bool GetPolarPattern(PolarPattern& pattern) override;
    bool SetPolarPattern(PolarPattern pattern, PolarPattern& result) override;
    std::string PolarPatternToString(PolarPattern pattern) override;
    u16 PolarPatternToValue(PolarPattern pattern) override;
    PolarPattern PolarPatternFromValue(u8 value) override;

    // Event 0: the pattern of byte 0.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
