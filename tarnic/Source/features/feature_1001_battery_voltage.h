#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Battery voltage, feature 0x1001: the voltage and a status byte, a
// parameterless function 1, and the battery-information event.
class IIFeature1001BatteryVoltage {
public:
    struct BatteryInfo {
        // True in every record the event delivers; GetBatteryInfo leaves it.
        bool from_event = false;
        // Payload bytes 0-1, big-endian, in the device's unit.
        u16 voltage = 0;
        // Bits 7, 4 and 3 of payload byte 2, and its bits 0-2.
        bool status_bit7 = false;
        bool status_bit4 = false;
        bool status_bit3 = false;
        u32 status_code = 0;
    };

    class Report {
    public:
        virtual void OnBatteryInfoChange(const BatteryInfo& /*info*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature1001BatteryVoltage() = default;

    // Function 0. A payload shorter than three bytes fails without an error
    // of its own.
    virtual bool GetBatteryInfo(BatteryInfo& info) = 0;
    // Function 1; the reply's payload is not examined.
    virtual bool Trigger() = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature1001BatteryVoltage : public IIFeature1001BatteryVoltage,
                                   public Producer<IIFeature1001BatteryVoltage::Report> {
public:
    ~IFeature1001BatteryVoltage() override = default;
};

class Feature1001BatteryVoltage : public Feature,
                                  public IFeature1001BatteryVoltage,
                                  public FeatureCreator<Feature1001BatteryVoltage> {
public:
    static constexpr u32 kFeatureId = 0x1001;

    Feature1001BatteryVoltage(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                              u32 protocol_kind);
    ~Feature1001BatteryVoltage() override;

    bool GetBatteryInfo(BatteryInfo& info) override;
    bool Trigger() override;

    // Function 0 only, at least four payload bytes; other reports are
    // dropped silently.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;

    // Bytes 0-2 into `info`; `from_event` is not touched. The payload holds
    // at least three bytes.
    static void decode_battery_info(const std::vector<Byte>& payload, BatteryInfo& info);
};

} // namespace tarnic
