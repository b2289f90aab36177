#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Brightness control, feature 0x8040: the brightness description, the
// brightness as a 16-bit value, and the event that it changed.
class IIFeature8040BrightnessControl {
public:
    // Function 0's reply: bytes 0-1 big-endian, byte 2 and byte 3, as the
    // device gives them.
    struct BrightnessInfo {
        u16 bytes01 = 0;
        u8 byte2 = 0;
        u16 byte3 = 0;
    };

    class Report {
    public:
        virtual void onBrightnessChanged(u16 /*brightness*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8040BrightnessControl() = default;

    // Synchronous requests: false with the thread's last error (2 for a reply
    // shorter than the operation reads); outputs are written only on
    // success.

    // Function 0; the reply holds at least six bytes.
    virtual bool GetInfo(BrightnessInfo& info) = 0;
    // Function 1: bytes 0-1 big-endian.
    virtual bool GetBrightness(u16& brightness) = 0;
    // Function 2 with the brightness, high byte first.
    virtual bool SetBrightness(u16 brightness) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature8040BrightnessControl : public IIFeature8040BrightnessControl,
                                      public Producer<IIFeature8040BrightnessControl::Report> {
public:
    ~IFeature8040BrightnessControl() override = default;
};

class Feature8040BrightnessControl : public Feature,
                                     public IFeature8040BrightnessControl,
                                     public FeatureCreator<Feature8040BrightnessControl> {
public:
    static constexpr u32 kFeatureId = 0x8040;

    Feature8040BrightnessControl(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                 u32 protocol_kind);
    ~Feature8040BrightnessControl() override;

    bool GetInfo(BrightnessInfo& info) override;
    bool GetBrightness(u16& brightness) override;
    bool SetBrightness(u16 brightness) override;

    // Brightness changes: event 0, bytes 0-1 big-endian.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
