#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Ratchet wheel, feature 0x2130: the wheel's mode read and written, wheel
// movement events, and mode changes seen in mode-write replies nobody
// awaited. Keeps nothing.
class IIFeature2130RatchetWheel {
public:
    class Report {
    public:
        // Two signed bytes; a missing one is 0.
        virtual void onWheelMovement(int /*movement*/, int /*second*/) {}
        virtual void onModeChanged(unsigned int /*softwareId*/, u16 /*mode*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature2130RatchetWheel() = default;

    // Function 0: payload byte 0; a null output still sends the request.
    virtual bool GetMode(u16* mode) = 0;
    // Function 1 with the mode, after the configuration guard.
    virtual bool SetMode(u8 mode) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature2130RatchetWheel : public IIFeature2130RatchetWheel,
                                 public Producer<IIFeature2130RatchetWheel::Report> {
public:
    ~IFeature2130RatchetWheel() override = default;
};

class Feature2130RatchetWheel : public Feature,
                                public FeatureCreator<Feature2130RatchetWheel>,
                                public IFeature2130RatchetWheel {
public:
    static constexpr u32 kFeatureId = 0x2130;

    Feature2130RatchetWheel(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                            u32 protocol_kind);
    ~Feature2130RatchetWheel() override;

    bool GetMode(u16* mode) override;
    bool SetMode(u8 mode) override;

    // Function 0: onWheelMovement.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
    // Function 1: onModeChanged with the reply's software id.
    void handleUnexpectedResponse(u32 function_id, u32 software_id,
                                  const std::vector<Byte>& payload) override;
};

} // namespace tarnic
