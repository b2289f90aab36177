#pragma once

#include <memory>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Angle snapping, feature 0x2230: whether a pointing device snaps its motion
// to straight lines.
class IFeature2230AngleSnapping {
public:
    virtual ~IFeature2230AngleSnapping() = default;
    // Function 0: true only for payload byte 0 equal to 1.
    virtual bool GetAngleSnapping(bool& enabled) = 0;
    // Function 1 with the byte as given, configured or not; the reply is not
    // examined.
    virtual bool SetAngleSnapping(u8 enabled) = 0;
};

class Feature2230AngleSnapping : public Feature,
                                 public IFeature2230AngleSnapping,
                                 public FeatureCreator<Feature2230AngleSnapping> {
public:
    static constexpr u32 kFeatureId = 0x2230;

    Feature2230AngleSnapping(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                             u32 protocol_kind);
    ~Feature2230AngleSnapping() override;

    bool GetAngleSnapping(bool& enabled) override;
    bool SetAngleSnapping(u8 enabled) override;
};

} // namespace tarnic
