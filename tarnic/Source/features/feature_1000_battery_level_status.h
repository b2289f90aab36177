#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Battery level status, feature 0x1000: the level, the next level and a
// status, four further battery values, and the level-status event. The
// values are the device's; none is interpreted.
class IIFeature1000BatteryUnifiedLevelStatus {
public:
    class Report {
    public:
        // Each argument is one payload byte, 0 to 255.
        virtual void onBatteryLevelStatus(short /*level*/, short /*next_level*/, short /*status*/) {
        }
        virtual ~Report() = default;
    };

    virtual ~IIFeature1000BatteryUnifiedLevelStatus() = default;

    // Synchronous requests: false with the thread's last error; outputs are
    // written only on success, and a null one is skipped.

    // Function 0: payload bytes 0, 1 and 2, each widened without sign.
    virtual bool GetBatteryLevelStatus(short* level, short* next_level, short* status) = 0;
    // Function 1, cacheable: bytes 0 and 1, bytes 2-3 big-endian, byte 4.
    virtual bool GetBatteryCapability(u16* first, u16* second, u32* third, u32* fourth) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature1000BatteryUnifiedLevelStatus
    : public IIFeature1000BatteryUnifiedLevelStatus,
      public Producer<IIFeature1000BatteryUnifiedLevelStatus::Report> {
public:
    ~IFeature1000BatteryUnifiedLevelStatus() override = default;
};

class Feature1000BatteryUnifiedLeveStatus
    : public Feature,
      public IFeature1000BatteryUnifiedLevelStatus,
      public FeatureCreator<Feature1000BatteryUnifiedLeveStatus> {
public:
    static constexpr u32 kFeatureId = 0x1000;

    Feature1000BatteryUnifiedLeveStatus(u32 feature_id, u8 feature_index,
                                        std::weak_ptr<IDevice> device, u32 protocol_kind);
    ~Feature1000BatteryUnifiedLeveStatus() override;

    bool GetBatteryLevelStatus(short* level, short* next_level, short* status) override;
    bool GetBatteryCapability(u16* first, u16* second, u32* third, u32* fourth) override;

    // Every function id is the level-status event; a payload shorter than
    // three bytes publishes nothing and leaves error 2 on the routing thread.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
