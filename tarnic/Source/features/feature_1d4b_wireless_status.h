#pragma once

#include "async/producer.h"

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

} // namespace tarnic
