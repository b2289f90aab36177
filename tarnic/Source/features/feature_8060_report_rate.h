#pragma once

#include <memory>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Report rate, feature 0x8060: the report rates a device supports, its
// current one, and a new one. A rate is a number 1 to 8 of the device's;
// other numbers are refused both ways.
class IFeature8060ReportRate {
public:
    virtual ~IFeature8060ReportRate() = default;
    // Function 0: payload byte 0 as it is. A null `rateList` fails without a
    // request and without a last error of its own.
    virtual bool GetReportRateList(u8* rateList) = 0;
    // Function 1: payload byte 0. A null `rate` fails without a request; a
    // reply outside 1-8 fails with `rate` untouched; neither sets a last
    // error.
    virtual bool GetReportRate(u8* rate) = 0;
    // Function 2 with the rate; a rate outside 1-8 fails without a request
    // and without a last error. The reply is not examined.
    virtual bool SetReportRate(u8 rate) = 0;
};

class Feature8060ReportRate : public Feature,
                              public IFeature8060ReportRate,
                              public FeatureCreator<Feature8060ReportRate> {
public:
    static constexpr u32 kFeatureId = 0x8060;

    Feature8060ReportRate(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                          u32 protocol_kind);
    ~Feature8060ReportRate() override;

    bool GetReportRateList(u8* rateList) override;
    bool GetReportRate(u8* rate) override;
    bool SetReportRate(u8 rate) override;
};

} // namespace tarnic
