#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Macro-record key, feature 0x8030: one state byte written to the device,
// and whether the key's button report has bit 0 set.
class IIFeature8030MR {
public:
    class Report {
    public:
        // Bit 0 of byte 0 of the event payload.
        virtual void onButtonReport(const bool& /*pressed*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8030MR() = default;

    // Function 0 with the state; the reply is not examined.
    virtual bool SetState(u8 state) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature8030MR : public IIFeature8030MR, public Producer<IIFeature8030MR::Report> {
public:
    ~IFeature8030MR() override = default;
};

class Feature8030MR : public Feature, public IFeature8030MR, public FeatureCreator<Feature8030MR> {
public:
    static constexpr u32 kFeatureId = 0x8030;

    Feature8030MR(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                  u32 protocol_kind);
    ~Feature8030MR() override;

    bool SetState(u8 state) override;

    // Event 0 is a button report.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
