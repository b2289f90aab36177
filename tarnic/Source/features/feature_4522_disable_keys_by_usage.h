#pragma once

#include <memory>
#include <vector>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Disabled keys by usage, feature 0x4522: lists of keys named by the low
// byte of their usage codes, each list ended by a 0x00 byte on the wire.
class IFeature4522DKU {
public:
    virtual ~IFeature4522DKU() = default;
    // Function 0: the device's limit on a list (payload byte 0), written on
    // success only.
    virtual bool GetCapabilities(u32& usageLimit) = 0;
    // Function 1, 15 usages and the end byte per request; the rest goes to
    // SendKeyUsages again. The first failed request ends it.
    virtual bool SendKeyUsages(const std::vector<u32>& usages) = 0;
    // Function 2 in one request: the usages cut to the device's limit.
    virtual bool SendLimitedKeyUsages(const std::vector<u32>& usages) = 0;
    // Function 3 without parameters.
    virtual bool SendFunction3() = 0;
};

class Feature4522DisableKeysByUsage : public Feature,
                                      public IFeature4522DKU,
                                      public FeatureCreator<Feature4522DisableKeysByUsage> {
public:
    static constexpr u32 kFeatureId = 0x4522;

    Feature4522DisableKeysByUsage(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                  u32 protocol_kind);
    ~Feature4522DisableKeysByUsage() override;

    bool GetCapabilities(u32& usageLimit) override;
    bool SendKeyUsages(const std::vector<u32>& usages) override;
    bool SendLimitedKeyUsages(const std::vector<u32>& usages) override;
    bool SendFunction3() override;
};

} // namespace tarnic
