#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Dual-clutch settings of wheels: two flags and two numbers read and
// written as four bytes, an information byte, a 32-bit value per selector
// and the device's own reports of changed settings. Every out-pointer may
// be null; nothing is kept.
class IIFeature8127DualClutch {
public:
    // The state byte of a change report, unchanged (0 to 255).
    enum DualClutchState : u32 {};

    class Report {
    public:
        virtual void OnSettingsChanged(bool /*first*/, i32 /*second*/, i32 /*third*/,
                                       bool /*fourth*/, DualClutchState /*state*/, bool /*sixth*/) {
        }
        virtual ~Report() = default;
    };

    virtual ~IIFeature8127DualClutch() = default;
    // Function 0: byte 0.
    virtual bool GetInfo(u32* info) = 0;
    // Function 1 with the selector: bytes 0 to 3, most significant first;
    // missing bytes read as 0.
    virtual bool GetValue(u8 selector, u32* value) = 0;
    // Function 2 with four zero bytes: bytes 0 to 3; missing bytes read as 0.
    virtual bool GetSettings(bool* b0, u32* b1, u32* b2, bool* b3) = 0;
    // Function 3 with the four bytes.
    virtual bool SetSettings(u8 b0, u8 b1, u8 b2, u8 b3) = 0;
};

class IFeature8127DualClutch : public IIFeature8127DualClutch,
                               public Producer<IIFeature8127DualClutch::Report> {
public:
    ~IFeature8127DualClutch() override = default;
};

class Feature8127DualClutch : public Feature,
                              public FeatureCreator<Feature8127DualClutch>,
                              public IFeature8127DualClutch {
public:
    static constexpr u32 kFeatureId = 0x8127;

    Feature8127DualClutch(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                          u32 protocol_kind);
    ~Feature8127DualClutch() override;

    bool GetInfo(u32* info) override;
    bool GetValue(u8 selector, u32* value) override;
    bool GetSettings(bool* b0, u32* b1, u32* b2, bool* b3) override;
    bool SetSettings(u8 b0, u8 b1, u8 b2, u8 b3) override;

    // Event 0: six bytes.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
