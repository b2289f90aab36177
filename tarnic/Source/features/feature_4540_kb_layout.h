#pragma once

#include <memory>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Keyboard layout, feature 0x4540: the layout number a keyboard reports;
// which layout each number names is the device's.
class IFeature4540KBLayout {
public:
    virtual ~IFeature4540KBLayout() = default;
    // Function 0, cacheable: payload byte 0, written on success only.
    virtual bool GetKeyboardLayout(u32& layout) = 0;
};

class Feature4540KBLayout : public Feature,
                            public IFeature4540KBLayout,
                            public FeatureCreator<Feature4540KBLayout> {
public:
    static constexpr u32 kFeatureId = 0x4540;

    Feature4540KBLayout(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                        u32 protocol_kind);
    ~Feature4540KBLayout() override;

    bool GetKeyboardLayout(u32& layout) override;
};

} // namespace tarnic
