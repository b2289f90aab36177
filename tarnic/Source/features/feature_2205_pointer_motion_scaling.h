#pragma once

#include <memory>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Pointer motion scaling, feature 0x2205: one unsigned 16-bit scaling value
// of a pointing device.
class IFeature2205PointerMotionScaling {
public:
    virtual ~IFeature2205PointerMotionScaling() = default;
    // Function 0: payload bytes 0-1, big-endian. A null `scaling` is skipped;
    // the request is still sent.
    virtual bool GetScaling(u32* scaling) = 0;
    // Function 1 with the value big-endian, once the device counts this
    // feature as configured; the reply is not examined.
    virtual bool SetScaling(u16 scaling) = 0;
};

class Feature2205PointerMotionScaling : public Feature,
                                        public IFeature2205PointerMotionScaling,
                                        public FeatureCreator<Feature2205PointerMotionScaling> {
public:
    static constexpr u32 kFeatureId = 0x2205;

    Feature2205PointerMotionScaling(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                    u32 protocol_kind);
    ~Feature2205PointerMotionScaling() override;

    bool GetScaling(u32* scaling) override;
    bool SetScaling(u16 scaling) override;
};

} // namespace tarnic
