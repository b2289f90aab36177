#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Fn inversion, feature 0x40A2: the Fn-inversion setting with a second flag
// of the device's, and a change event.
class IIFeature40A2FnInversion {
public:
    class SettingChange {
    public:
        // `softwareId` is that of the reply that carried the change.
        virtual void onSettingChange(unsigned int /*softwareId*/, bool /*inverted*/) {}
        virtual ~SettingChange() = default;
    };

    virtual ~IIFeature40A2FnInversion() = default;

    // Function 0 with the parameter byte 0: inverted when payload byte 0 is
    // not 0, `second` when byte 1 is not 0. Both are written on success only.
    virtual bool GetFnInversion(bool& inverted, bool& second) = 0;
    // Function 1 with 0 or 1, once the device counts this feature as
    // configured; the reply is not examined.
    virtual bool SetFnInversion(bool inverted) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature40A2FnInversion : public IIFeature40A2FnInversion,
                                public Producer<IIFeature40A2FnInversion::SettingChange> {
public:
    ~IFeature40A2FnInversion() override = default;
};

class Feature40A2FnInversion : public Feature,
                               public IFeature40A2FnInversion,
                               public FeatureCreator<Feature40A2FnInversion> {
public:
    static constexpr u32 kFeatureId = 0x40A2;

    Feature40A2FnInversion(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                           u32 protocol_kind);
    ~Feature40A2FnInversion() override;

    bool GetFnInversion(bool& inverted, bool& second) override;
    bool SetFnInversion(bool inverted) override;

    // A reply of function 1 that no request awaits (another client's write,
    // or one that came too late) is a change of the setting.
    void handleUnexpectedResponse(u32 function_id, u32 software_id,
                                  const std::vector<Byte>& payload) override;
};

} // namespace tarnic
