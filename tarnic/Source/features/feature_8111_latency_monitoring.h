#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Latency monitoring of mice: three information bytes, a configuration of
// an enable flag, a mode and six increasing one-byte thresholds, and the
// device's latency events of eight 16-bit values.
class IIFeature8111LatencyMonitoring {
public:
    struct LatencyMonitoringInfo {
        u8 byte0 = 0;
        u8 byte1 = 0;
        u8 byte2 = 0;
    };

    struct LatencyEventInfo {
        u16 value0 = 0;
        u16 value1 = 0;
        u16 value2 = 0;
        u16 value3 = 0;
        u16 value4 = 0;
        u16 value5 = 0;
        u16 value6 = 0;
        u16 value7 = 0;
    };

    class Report {
    public:
        virtual void onLatencyEvent(const LatencyEventInfo& /*info*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8111LatencyMonitoring() = default;
    // Function 0: bytes 0 to 2.
    virtual bool GetInfo(LatencyMonitoringInfo& info) = 0;
    // Function 1 with enable, mode and the thresholds' bytes. Enabling takes
    // exactly six thresholds; every list must increase strictly. Refused
    // without a request (last error as it was); a threshold above 255, which
    // one byte cannot carry, is refused with last error 46.
    virtual bool Configure(bool enable, u8 mode, const std::vector<u32>& thresholds) = 0;
};

class IFeature8111LatencyMonitoring : public IIFeature8111LatencyMonitoring,
                                      public Producer<IIFeature8111LatencyMonitoring::Report> {
public:
    ~IFeature8111LatencyMonitoring() override = default;
};

class Feature8111LatencyMonitoring : public Feature,
                                     public IFeature8111LatencyMonitoring,
                                     public FeatureCreator<Feature8111LatencyMonitoring> {
public:
    static constexpr u32 kFeatureId = 0x8111;

    Feature8111LatencyMonitoring(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                 u32 protocol_kind);
    ~Feature8111LatencyMonitoring() override;

    bool GetInfo(LatencyMonitoringInfo& info) override;
    bool Configure(bool enable, u8 mode, const std::vector<u32>& thresholds) override;

    // Event 0: sixteen bytes.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
