#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

namespace HybridReporting {
// A state-change report's 16 bytes; byte 13 is not used.
struct SpeedInfo {
    u16 byte0 = 0;
    // Signed big-endian 16-bit values.
    i32 bytes12 = 0;
    i32 bytes34 = 0;
    i32 bytes56 = 0;
    i32 bytes78 = 0;
    u16 bytes910 = 0;
    u16 bytes1112 = 0;
    u32 bytes1415 = 0;
};
} // namespace HybridReporting

// Hybrid tracking, feature 0x2400: an on/off flag and a three-valued mode
// read and written, and the state-change and raw-data reports.
class IIFeature2400HybridTracking {
public:
    class Report {
    public:
        // The whole payload, as received.
        virtual void onHybridRawData(const std::vector<Byte>& /*payload*/) {}
        virtual void onHybridStateChange(const HybridReporting::SpeedInfo& /*info*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature2400HybridTracking() = default;

    // Synchronous requests: false with the thread's last error (2 for an
    // empty payload); outputs are required and written only on success.

    // Function 0: true only for byte value 1.
    virtual bool GetEnabled(bool* enabled) = 0;
    // Function 1 with the byte.
    virtual bool SetEnabled(u8 enabled) = 0;
    // Function 2: 0, 1 or 255; any other value fails without a last error.
    virtual bool GetMode(u32* mode) = 0;
    // Function 3 with the byte.
    virtual bool SetMode(u8 mode) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature2400HybridTracking : public IIFeature2400HybridTracking,
                                   public Producer<IIFeature2400HybridTracking::Report> {
public:
    ~IFeature2400HybridTracking() override = default;
};

class Feature2400HybridTracking : public Feature,
                                  public FeatureCreator<Feature2400HybridTracking>,
                                  public IFeature2400HybridTracking {
public:
    static constexpr u32 kFeatureId = 0x2400;

    Feature2400HybridTracking(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                              u32 protocol_kind);
    ~Feature2400HybridTracking() override;

    bool GetEnabled(bool* enabled) override;
    bool SetEnabled(u8 enabled) override;
    bool GetMode(u32* mode) override;
    bool SetMode(u8 mode) override;

    // At least 16 bytes: function 1 state change, function 15 raw data.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
