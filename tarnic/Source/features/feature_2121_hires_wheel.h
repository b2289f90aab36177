#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// High-resolution wheel, feature 0x2121: the wheel's capabilities, its
// settings (four flags and two values), the ratchet switch and an analytics
// record; wheel movement and ratchet events, and setting changes and
// analytics seen in replies nobody awaited. Every value is the device's.
class IIFeature2121HiResWheel {
public:
    class Report {
    public:
        virtual void onGetAnalyticsData(u32 /*software_id*/, const std::vector<Byte>& /*data*/) {}
        virtual void onWheelMovement(bool /*bit4*/, u32 /*low_bits*/, int /*first*/,
                                     int /*second*/) {}
        virtual ~Report() = default;
    };
    class SettingChange {
    public:
        virtual void onSettingChange(u32 /*software_id*/, bool /*flagA*/, bool /*flagB*/,
                                     bool /*flagC*/, u32 /*value1*/, u32 /*value2*/,
                                     bool /*flagD*/) {}
        virtual ~SettingChange() = default;
    };
    class RatchetSwitch {
    public:
        virtual void onRatchetSwitch(bool /*state*/) {}
        virtual ~RatchetSwitch() = default;
    };

    virtual ~IIFeature2121HiResWheel() = default;

    // Synchronous requests: false with the thread's last error (2 for a
    // short payload); outputs are written only on success and a null one is
    // skipped.

    // Function 0, cacheable: byte 0, bits 0-4 of byte 1, bytes 2 and 3.
    virtual bool GetWheelCapabilities(u32* value0, bool* flag0, bool* flag1, bool* flag2,
                                      bool* flag3, bool* flag4, u32* value2, u32* value3) = 0;
    // Function 1: flags A and B and the two values of the settings record.
    virtual bool GetWheelSettings(bool* flagA, bool* flagB, u32* value1, u32* value2) = 0;
    virtual bool GetWheelSettings(bool* flagA, bool* flagB, bool* flagC, u32* value1, u32* value2,
                                  bool* flagD) = 0;
    // Function 2 with the settings record, after the configuration guard;
    // the outputs are the record the device answers. The short form sends
    // flags C and D clear.
    virtual bool SetWheelSettings(bool flagA, bool flagB, u32 value1, u32 value2, bool* outFlagA,
                                  bool* outFlagB, u32* outValue1, u32* outValue2) = 0;
    virtual bool SetWheelSettings(bool flagA, bool flagB, bool flagC, u32 value1, u32 value2,
                                  bool flagD, bool* outFlagA, bool* outFlagB, bool* outFlagC,
                                  u32* outValue1, u32* outValue2, bool* outFlagD) = 0;
    // Function 3: bit 0 of byte 0.
    virtual bool GetRatchetSwitchState(bool* state) = 0;
    // Function 4: the whole payload, at least 16 bytes.
    virtual bool GetAnalyticsData(std::vector<Byte>* data) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature2121HiResWheel : public IIFeature2121HiResWheel,
                               public Producer<IIFeature2121HiResWheel::Report>,
                               public Producer<IIFeature2121HiResWheel::SettingChange>,
                               public Producer<IIFeature2121HiResWheel::RatchetSwitch> {
public:
    ~IFeature2121HiResWheel() override = default;
};

class Feature2121HiResWheel : public Feature,
                              public FeatureCreator<Feature2121HiResWheel>,
                              public IFeature2121HiResWheel {
public:
    static constexpr u32 kFeatureId = 0x2121;

    Feature2121HiResWheel(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                          u32 protocol_kind);
    ~Feature2121HiResWheel() override;

    bool GetWheelCapabilities(u32* value0, bool* flag0, bool* flag1, bool* flag2, bool* flag3,
                              bool* flag4, u32* value2, u32* value3) override;
    bool GetWheelSettings(bool* flagA, bool* flagB, u32* value1, u32* value2) override;
    bool GetWheelSettings(bool* flagA, bool* flagB, bool* flagC, u32* value1, u32* value2,
                          bool* flagD) override;
    bool SetWheelSettings(bool flagA, bool flagB, u32 value1, u32 value2, bool* outFlagA,
                          bool* outFlagB, u32* outValue1, u32* outValue2) override;
    bool SetWheelSettings(bool flagA, bool flagB, bool flagC, u32 value1, u32 value2, bool flagD,
                          bool* outFlagA, bool* outFlagB, bool* outFlagC, u32* outValue1,
                          u32* outValue2, bool* outFlagD) override;
    bool GetRatchetSwitchState(bool* state) override;
    bool GetAnalyticsData(std::vector<Byte>* data) override;

    // Function 0: wheel movement (5 bytes); function 1: ratchet switch.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
    // Function 2: setting change (3 bytes); function 4: analytics (exactly
    // 16 bytes).
    void handleUnexpectedResponse(u32 function_id, u32 software_id,
                                  const std::vector<Byte>& payload) override;
};

} // namespace tarnic
