#pragma once

#include <memory>
#include <string>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Unified battery, feature 0x1004: the charge, level, charging and external
// power status, two bytes of information, a parameterless function 2, and
// the battery-status event.
class IIFeature1004UnifiedBattery {
public:
    enum class BatteryLevel : u32 { Critical = 0, Low = 1, Good = 2, Full = 3 };
    // The device's codes, carried as numbers.
    enum class ChargingStatus : u32 {};
    enum class ExternalPowerStatus : u32 {};

    class BatteryStatus {
    public:
        virtual void onBatteryStatus(unsigned int /*charge*/, BatteryLevel /*level*/,
                                     ChargingStatus /*charging*/,
                                     ExternalPowerStatus /*external_power*/) {}
        virtual ~BatteryStatus() = default;
    };

    virtual ~IIFeature1004UnifiedBattery() = default;

    // Synchronous requests: false with the thread's last error; outputs are
    // written only on success, and a null one is skipped.

    // Function 0: payload bytes 0 and 1.
    virtual bool GetInfo(u8* first, u8* second) = 0;
    // Function 1. The level is the lowest of bits 0-3 of byte 1 that is set;
    // with none of them set it is not written. Bytes 2 and 3 are the charging
    // and external power status, all eight bits.
    virtual bool GetStatus(unsigned int* charge, BatteryLevel* level, ChargingStatus* charging,
                           ExternalPowerStatus* external_power) = 0;
    // Function 2; the reply's payload is not examined.
    virtual bool Trigger() = 0;
};

// "Critical", "Low", "Good", "Full"; "Unknown" for any other value.
std::string to_string(IIFeature1004UnifiedBattery::BatteryLevel level);

// The public interface, by which the feature is registered and looked up.
class IFeature1004UnifiedBattery : public IIFeature1004UnifiedBattery,
                                   public Producer<IIFeature1004UnifiedBattery::BatteryStatus> {
public:
    ~IFeature1004UnifiedBattery() override = default;
};

class Feature1004UnifiedBattery : public Feature,
                                  public IFeature1004UnifiedBattery,
                                  public FeatureCreator<Feature1004UnifiedBattery> {
public:
    static constexpr u32 kFeatureId = 0x1004;

    Feature1004UnifiedBattery(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                              u32 protocol_kind);
    ~Feature1004UnifiedBattery() override;

    bool GetInfo(u8* first, u8* second) override;
    bool GetStatus(unsigned int* charge, BatteryLevel* level, ChargingStatus* charging,
                   ExternalPowerStatus* external_power) override;
    bool Trigger() override;

    // Function 0 is the battery-status event. It decodes unlike GetStatus:
    // no level bit set means Full, and both status bytes keep bits 0-2 only.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
