#pragma once

#include <memory>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Out-of-box state, feature 0x1805: one command, function 0 without
// parameters; nothing is read back and there are no events.
class IFeature1805OOBState {
public:
    virtual ~IFeature1805OOBState() = default;
    // Sends the command and waits. Clears the thread's last error when it
    // starts and leaves the request's code there when it fails.
    virtual void SetOOBState() = 0;
};

class Feature1805OOBState : public Feature,
                            public IFeature1805OOBState,
                            public FeatureCreator<Feature1805OOBState> {
public:
    static constexpr u32 kFeatureId = 0x1805;

    Feature1805OOBState(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                        u32 protocol_kind);
    ~Feature1805OOBState() override;

    void SetOOBState() override;
};

} // namespace tarnic
