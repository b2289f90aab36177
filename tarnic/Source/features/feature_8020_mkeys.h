#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// M-keys, feature 0x8020: a value of the device, which of three M-keys is
// marked (or none), and the first byte of each button report.
class IIFeature8020Mkeys {
public:
    class Report {
    public:
        // Byte 0 of the event payload, unchanged.
        virtual void onButtonReport(const Byte& /*buttons*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8020Mkeys() = default;

    // Function 0, cacheable: payload byte 0.
    virtual bool GetCount(u32& count) = 0;
    // Function 1 with the one-hot mask of M-key 1 to 3 (0: none); a
    // selection above 3 fails without a request and without a last error.
    // The reply is not examined.
    virtual bool SetMkey(u32 selection) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature8020Mkeys : public IIFeature8020Mkeys, public Producer<IIFeature8020Mkeys::Report> {
public:
    ~IFeature8020Mkeys() override = default;
};

class Feature8020Mkeys : public Feature,
                         public IFeature8020Mkeys,
                         public FeatureCreator<Feature8020Mkeys> {
public:
    static constexpr u32 kFeatureId = 0x8020;

    Feature8020Mkeys(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                     u32 protocol_kind);
    ~Feature8020Mkeys() override;

    bool GetCount(u32& count) override;
    bool SetMkey(u32 selection) override;

    // Event 0 is a button report.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
