#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Activity tracking, feature 0x2250: the tracking mode read and set, the
// four 32-bit tracking values, and mode changes and fetched data seen in
// replies nobody awaited.
class IIFeature2250ActivityTracking {
public:
    class Event {
    public:
        virtual void onModeChanged(u32 /*software_id*/, bool /*enabled*/) {}
        virtual void onDataFetched(u32 /*software_id*/, u32 /*value1*/, u32 /*value2*/,
                                   u32 /*value3*/, u32 /*value4*/) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature2250ActivityTracking() = default;

    // Synchronous requests: false with the thread's last error (2 for a
    // short payload); outputs are written only on success.

    // Function 0: enabled = byte 0 not 0; flag (may be null) = bit 0 of
    // byte 1.
    virtual bool GetMode(bool& enabled, bool* flag) = 0;
    // Function 1 with the mode byte, after the configuration guard.
    virtual bool SetMode(u8 mode) = 0;
    // Function 2: four big-endian 32-bit values.
    virtual bool FetchData(u32& value1, u32& value2, u32& value3, u32& value4) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature2250ActivityTracking : public IIFeature2250ActivityTracking,
                                     public Producer<IIFeature2250ActivityTracking::Event> {
public:
    ~IFeature2250ActivityTracking() override = default;
};

class Feature2250ActivityTracking : public Feature,
                                    public FeatureCreator<Feature2250ActivityTracking>,
                                    public IFeature2250ActivityTracking {
public:
    static constexpr u32 kFeatureId = 0x2250;

    Feature2250ActivityTracking(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                u32 protocol_kind);
    ~Feature2250ActivityTracking() override;

    bool GetMode(bool& enabled, bool* flag) override;
    bool SetMode(u8 mode) override;
    bool FetchData(u32& value1, u32& value2, u32& value3, u32& value4) override;

    // Function 1: onModeChanged; function 2 with 16 bytes: onDataFetched (a
    // shorter one leaves error 2 on the routing thread).
    void handleUnexpectedResponse(u32 function_id, u32 software_id,
                                  const std::vector<Byte>& payload) override;
};

} // namespace tarnic
