#pragma once

#include <memory>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Fn inversion, feature 0x40A0: whether a keyboard's Fn keys are inverted.
class IFeature40A0FnInversion {
public:
    virtual ~IFeature40A0FnInversion() = default;
    // Function 0: inverted when the low nibble of payload byte 0 is 1; the
    // high nibble is not the setting's.
    virtual bool GetFnInversion(bool& inverted) = 0;
    // Function 1 with 0 or 1; the reply is not examined.
    virtual bool SetFnInversion(bool inverted) = 0;
};

class Feature40A0FnInversion : public Feature,
                               public IFeature40A0FnInversion,
                               public FeatureCreator<Feature40A0FnInversion> {
public:
    static constexpr u32 kFeatureId = 0x40A0;

    Feature40A0FnInversion(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                           u32 protocol_kind);
    ~Feature40A0FnInversion() override;

    bool GetFnInversion(bool& inverted) override;
    bool SetFnInversion(bool inverted) override;
};

} // namespace tarnic
