#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Dual platform, feature 0x4530: the platform a device is set for, a number
// of the device's, read, written and reported on change. One byte on the
// wire: reads give it widened without sign, writes send the low 8 bits.
class IIFeature4530DualPlatform {
public:
    class Report {
    public:
        virtual void onPlatformChangeEvent(short /*platform*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature4530DualPlatform() = default;

    // Function 0: payload byte 0. A null `platform` is skipped; the request
    // is still sent.
    virtual bool GetPlatform(u16* platform) = 0;
    // Function 1 with the low 8 bits; the reply is not examined.
    virtual bool SetPlatform(u16 platform) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature4530DualPlatform : public IIFeature4530DualPlatform,
                                 public Producer<IIFeature4530DualPlatform::Report> {
public:
    ~IFeature4530DualPlatform() override = default;
};

class Feature4530DualPlatform : public Feature,
                                public IFeature4530DualPlatform,
                                public FeatureCreator<Feature4530DualPlatform> {
public:
    static constexpr u32 kFeatureId = 0x4530;

    Feature4530DualPlatform(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                            u32 protocol_kind);
    ~Feature4530DualPlatform() override;

    bool GetPlatform(u16* platform) override;
    bool SetPlatform(u16 platform) override;

    // Every event report, whatever its function id, is a platform change; an
    // empty one publishes nothing and leaves error 2 on the routing thread.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
