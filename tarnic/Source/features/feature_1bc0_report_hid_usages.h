#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// HID usage reporting, feature 0x1BC0: packages of 16-bit usages sent to the
// device in requests of at most six, and the device's usage events.
class IIFeature1BC0ReportHIDUsages {
public:
    struct UsagePackage {
        // Only the low 16 bits of the prefix and of each usage travel.
        u32 prefix = 0;
        std::vector<u32> usages;
    };

    class Report {
    public:
        virtual void OnUsageEvent(const UsagePackage& /*package*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature1BC0ReportHIDUsages() = default;

    // No request: always true.
    virtual bool IsSupported() = 0;
    // Function 1: the code, the prefix and up to six usages in one request;
    // the rest of the package by a further SendUsages call. A package of
    // fewer than two usages is refused without a request and without a last
    // error (the rest of an accepted one is not). False with the request's
    // last error at the first failed request; the rest is not sent.
    virtual bool SendUsages(u8 code, UsagePackage package) = 0;
    // Function 2 without parameters; the reply is not examined.
    virtual bool SendCommand2() = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature1BC0ReportHIDUsages : public IIFeature1BC0ReportHIDUsages,
                                    public Producer<IIFeature1BC0ReportHIDUsages::Report> {
public:
    ~IFeature1BC0ReportHIDUsages() override = default;
};

class Feature1BC0ReportHIDUsages : public Feature,
                                   public FeatureCreator<Feature1BC0ReportHIDUsages>,
                                   public IFeature1BC0ReportHIDUsages {
public:
    static constexpr u32 kFeatureId = 0x1BC0;

    Feature1BC0ReportHIDUsages(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                               u32 protocol_kind);
    ~Feature1BC0ReportHIDUsages() override;

    bool IsSupported() override;
    bool SendUsages(u8 code, UsagePackage package) override;
    bool SendCommand2() override;

    // Function 0: the prefix, then every non-zero byte pair as a usage; one
    // event per report, with no usage too.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
