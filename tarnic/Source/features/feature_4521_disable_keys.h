#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Disabled keys, feature 0x4521: which of five keys of a keyboard are
// disabled, as five bools in the order bit 4 down to bit 0 of the device's
// mask byte, and a change event.
class IIFeature4521DisableKeys {
public:
    class SettingChange {
    public:
        // `softwareId` is that of the reply that carried the change.
        virtual void onSettingChange(unsigned int /*softwareId*/, bool /*key4*/, bool /*key3*/,
                                     bool /*key2*/, bool /*key1*/, bool /*key0*/) {}
        virtual ~SettingChange() = default;
    };

    virtual ~IIFeature4521DisableKeys() = default;
};

// The public interface, by which the feature is registered and looked up.
class IFeature4521DisableKeys : public IIFeature4521DisableKeys,
                                public Producer<IIFeature4521DisableKeys::SettingChange> {
public:
    ~IFeature4521DisableKeys() override = default;

    // Function 0, cacheable: the device's fixed mask. The five outputs are
    // written together, on success only.
    virtual bool GetCapabilities(bool& key4, bool& key3, bool& key2, bool& key1, bool& key0) = 0;
    // Function 1: the current mask.
    virtual bool GetDisabledKeys(bool& key4, bool& key3, bool& key2, bool& key1, bool& key0) = 0;
    // Function 2 with the mask, once the device counts this feature as
    // configured; the reply is not examined beyond its length.
    virtual bool SetDisabledKeys(const bool& key4, const bool& key3, const bool& key2,
                                 const bool& key1, const bool& key0) = 0;
};

class Feature4521DisableKeys : public Feature,
                               public IFeature4521DisableKeys,
                               public FeatureCreator<Feature4521DisableKeys> {
public:
    static constexpr u32 kFeatureId = 0x4521;

    Feature4521DisableKeys(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                           u32 protocol_kind);
    ~Feature4521DisableKeys() override;

    bool GetCapabilities(bool& key4, bool& key3, bool& key2, bool& key1, bool& key0) override;
    bool GetDisabledKeys(bool& key4, bool& key3, bool& key2, bool& key1, bool& key0) override;
    bool SetDisabledKeys(const bool& key4, const bool& key3, const bool& key2, const bool& key1,
                         const bool& key0) override;

    // A reply of function 2 that no request awaits (another client's write,
    // or one that came too late) is a change of the mask.
    void handleUnexpectedResponse(u32 function_id, u32 software_id,
                                  const std::vector<Byte>& payload) override;
};

} // namespace tarnic
