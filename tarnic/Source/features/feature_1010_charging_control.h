#pragma once

#include <memory>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Charging control, feature 0x1010: one byte the device keeps, read and
// written as it is.
class IFeature1010ChargingControl {
public:
    virtual ~IFeature1010ChargingControl() = default;
    // Function 0: payload byte 0 (the reply holds at least two). A null
    // `value` fails without a request, the last error untouched.
    virtual bool GetChargingControl(u8* value) = 0;
    // Function 1 with the byte, sent at once; the reply is not examined.
    virtual bool SetChargingControl(u8 value) = 0;
};

class Feature1010ChargingControl : public Feature,
                                   public IFeature1010ChargingControl,
                                   public FeatureCreator<Feature1010ChargingControl> {
public:
    static constexpr u32 kFeatureId = 0x1010;

    Feature1010ChargingControl(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                               u32 protocol_kind);
    ~Feature1010ChargingControl() override;

    bool GetChargingControl(u8* value) override;
    bool SetChargingControl(u8 value) override;
};

} // namespace tarnic
