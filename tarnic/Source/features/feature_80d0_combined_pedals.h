#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Combined pedals, feature 0x80D0: whether a wheel's pedals are combined,
// read, written and reported; bit 0 of one byte on the wire.
class IIFeature80D0CombinedPedals {
public:
    class Event {
    public:
        virtual void onCombinedPedalsChanged(bool /*combined*/) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature80D0CombinedPedals() = default;

    // Both clear the thread's last error when they start and leave the
    // request's code there when it fails.

    // Function 0: the setting itself. False both for a setting that is off
    // and for a failed request; the last error tells them apart.
    virtual bool GetCombinedPedals() = 0;
    // Function 1 with the byte as it is; the reply is not examined.
    virtual void SetCombinedPedals(u8 value) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature80D0CombinedPedals : public IIFeature80D0CombinedPedals,
                                   public Producer<IIFeature80D0CombinedPedals::Event> {
public:
    ~IFeature80D0CombinedPedals() override = default;
};

class Feature80D0CombinedPedals : public Feature,
                                  public IFeature80D0CombinedPedals,
                                  public FeatureCreator<Feature80D0CombinedPedals> {
public:
    static constexpr u32 kFeatureId = 0x80D0;

    Feature80D0CombinedPedals(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                              u32 protocol_kind);
    ~Feature80D0CombinedPedals() override;

    bool GetCombinedPedals() override;
    void SetCombinedPedals(u8 value) override;

    // Setting changes: event 0, bit 0 of byte 0.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
