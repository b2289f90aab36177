#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Wireless status, feature 0x1D4B: event reports only, no request functions.
class IIFeature1D4BWirelessStatus {
public:
    // One event per event report of the feature: each flag is true exactly
    // when its payload byte (0, 1, 2) is 1. The second one says that the link
    // to the device came up again.
    class Report {
    public:
        virtual void onWirelessStatusEvent(bool first, bool second, bool third) = 0;
        virtual ~Report() = default;
    };

    virtual ~IIFeature1D4BWirelessStatus() = default;
};

// The public interface, by which the feature is registered and looked up.
class IFeature1D4BWirelessStatus : public IIFeature1D4BWirelessStatus,
                                   public Producer<IIFeature1D4BWirelessStatus::Report> {
public:
    ~IFeature1D4BWirelessStatus() override = default;
};

class Feature1D4BWirelessStatus : public Feature,
                                  public IFeature1D4BWirelessStatus,
                                  public FeatureCreator<Feature1D4BWirelessStatus> {
public:
    static constexpr u32 kFeatureId = 0x1D4B;

    Feature1D4BWirelessStatus(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                              u32 protocol_kind);
    ~Feature1D4BWirelessStatus() override;

    // Every event report, whatever its function id, is a status event; one
    // shorter than three bytes publishes nothing and leaves error 2 on the
    // routing thread.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
