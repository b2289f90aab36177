#pragma once

#include <memory>
#include <vector>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// The pedal status of pedal sets: a counted list of value pairs.
class IIFeature8135PedalStatus {
public:
    struct PedalStatusEntry {
        u32 value0 = 0;
        u32 value1 = 0;
    };

    virtual ~IIFeature8135PedalStatus() = default;
    // Function 0: byte 0 counts the pairs that follow. The list is replaced
    // only when the whole reply is accepted; a reply too short for its count
    // answers false without an error of its own.
    virtual bool GetPedalStatus(std::vector<PedalStatusEntry>& status) = 0;
};

class IFeature8135PedalStatus : public IIFeature8135PedalStatus {
public:
    ~IFeature8135PedalStatus() override = default;
};

class Feature8135PedalStatus : public Feature,
                               public FeatureCreator<Feature8135PedalStatus>,
                               public IFeature8135PedalStatus {
public:
    static constexpr u32 kFeatureId = 0x8135;

    Feature8135PedalStatus(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                           u32 protocol_kind);
    ~Feature8135PedalStatus() override;

    bool GetPedalStatus(std::vector<PedalStatusEntry>& status) override;
};

} // namespace tarnic
