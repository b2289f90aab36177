#pragma once

#include <array>
#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Mode status, feature 0x8090: the device's mode status bytes, read,
// written and reported as they are; their meaning is the device's.
class IIFeature8090ModeStatus {
public:
    // Reply bytes 0 and 1.
    struct StatusPair {
        Byte byte0 = 0;
        Byte byte1 = 0;
    };

    class Report {
    public:
        virtual void onStatusReport(Byte /*byte0*/, Byte /*byte1*/, Byte /*byte2*/,
                                    Byte /*byte3*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8090ModeStatus() = default;

    // Synchronous requests: false with the thread's last error (2 for a reply
    // shorter than two bytes); the pair is written only on success. The
    // pointers are required: a null one fails without a request.

    // Function 0.
    virtual bool GetModeStatus(StatusPair* status) = 0;
    // Function 1 with the four bytes as they are.
    virtual bool SetModeStatus(const std::array<Byte, 4>* bytes) = 0;
    // Function 2.
    virtual bool GetModeInfo(StatusPair* status) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature8090ModeStatus : public IIFeature8090ModeStatus,
                               public Producer<IIFeature8090ModeStatus::Report> {
public:
    ~IFeature8090ModeStatus() override = default;
};

class Feature8090ModeStatus : public Feature,
                              public IFeature8090ModeStatus,
                              public FeatureCreator<Feature8090ModeStatus> {
public:
    static constexpr u32 kFeatureId = 0x8090;

    Feature8090ModeStatus(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                          u32 protocol_kind);
    ~Feature8090ModeStatus() override;

    bool GetModeStatus(StatusPair* status) override;
    bool SetModeStatus(const std::array<Byte, 4>* bytes) override;
    bool GetModeInfo(StatusPair* status) override;

    // Status reports: event 0, bytes 0 to 3.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
