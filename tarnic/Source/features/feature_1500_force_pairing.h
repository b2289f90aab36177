#pragma once

#include <memory>
#include <vector>

#include "async/future.h"
#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Forced pairing, feature 0x1500: two capability values, a force-pairing
// request of the caller's bytes and the device's time-out event. Both
// operations are asynchronous only; failures are their futures' exceptions.
class IIFeature1500ForcePairing {
public:
    struct GetCapabilitiesResponse {
        u32 value0 = 0;
        u32 value1 = 0;
    };

    class Report {
    public:
        virtual void onForcePairingTimeoutEvent() {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature1500ForcePairing() = default;
    // Function 0, cacheable: bytes 0 and 1.
    virtual future<GetCapabilitiesResponse> getCapabilities() = 0;
    // Function 1 with the bytes as they are; a list longer than the
    // device's output report fails in the write.
    virtual future<void> setForcePairing(std::vector<Byte> parameters) = 0;
};

class IFeature1500ForcePairing : public IIFeature1500ForcePairing,
                                 public Producer<IIFeature1500ForcePairing::Report> {
public:
    ~IFeature1500ForcePairing() override = default;
};

class Feature1500ForcePairing : public Feature,
                                public IFeature1500ForcePairing,
                                public FeatureCreator<Feature1500ForcePairing> {
public:
    static constexpr u32 kFeatureId = 0x1500;

    Feature1500ForcePairing(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                            u32 protocol_kind);
    ~Feature1500ForcePairing() override;

    future<GetCapabilitiesResponse> getCapabilities() override;
    future<void> setForcePairing(std::vector<Byte> parameters) override;

    // Event 0: the forced pairing timed out.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
