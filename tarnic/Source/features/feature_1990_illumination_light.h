#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// The information block of brightness or colour temperature.
struct IlluminationInfo {
    u16 value1 = 0;
    u16 value2 = 0;
    u16 value3 = 0;
    u16 value4 = 0; // 0 to 15
    bool flag0 = false;
    bool flag1 = false;
    bool flag2 = false;
};

// The level set of one quantity: three values (kind 1) or a list of at
// most 15 levels (kind 2), carried over several requests.
struct IlluminationLevels {
    u32 kind = 0;
    u16 value1 = 0;
    u16 value2 = 0;
    u16 value3 = 0;
    std::vector<u16> levels;
};

// Illumination light, feature 0x1990: on and off, brightness and colour
// temperature with their information blocks and level sets, and the
// device's change events. Synchronous requests: false with the thread's
// last error (2 for a reply shorter than the operation reads). Outputs are
// required (a null one fails without a request) and written only on
// success, except a level set that a read failing part-way leaves partly
// filled.
class IIFeature1990IlluminationLight {
public:
    class Report {
    public:
        virtual void onIlluminationChanged(bool /*on*/) {}
        virtual void onBrightnessChanged(u16 /*brightness*/) {}
        virtual void onColorTemperatureChanged(u16 /*temperature*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature1990IlluminationLight() = default;
    // Function 0: byte 0 is not 0.
    virtual bool GetIllumination(bool* on) = 0;
    // Function 1.
    virtual bool SetIllumination(bool on) = 0;
    // Function 2.
    virtual bool GetBrightnessInfo(IlluminationInfo* info) = 0;
    // Function 3: bytes 0-1.
    virtual bool GetBrightness(u16* brightness) = 0;
    // Function 4.
    virtual bool SetBrightness(u16 brightness) = 0;
    // Function 5, as many requests as the list needs. A list reply that
    // carries no level before the count is reached fails with 56.
    virtual bool GetBrightnessLevels(IlluminationLevels* levels) = 0;
    // Function 6, seven levels per request. A kind other than 1 or 2 fails
    // without a request and without a last error; more than 15 levels are
    // refused (46).
    virtual bool SetBrightnessLevels(const IlluminationLevels& levels) = 0;
    // Function 6 with the control command.
    virtual bool SendBrightnessLevelsControl() = 0;
    // Functions 7 to 11: the same for the colour temperature.
    virtual bool GetColorTemperatureInfo(IlluminationInfo* info) = 0;
    virtual bool GetColorTemperature(u16* temperature) = 0;
    virtual bool SetColorTemperature(u16 temperature) = 0;
    virtual bool GetColorTemperatureLevels(IlluminationLevels* levels) = 0;
    virtual bool SetColorTemperatureLevels(const IlluminationLevels& levels) = 0;
    virtual bool SendColorTemperatureLevelsControl() = 0;
};

class IFeature1990IlluminationLight : public IIFeature1990IlluminationLight,
                                      public Producer<IIFeature1990IlluminationLight::Report> {
public:
    ~IFeature1990IlluminationLight() override = default;
};

class Feature1990IlluminationLight : public Feature,
                                     public IFeature1990IlluminationLight,
                                     public FeatureCreator<Feature1990IlluminationLight> {
public:
    static constexpr u32 kFeatureId = 0x1990;

    Feature1990IlluminationLight(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                 u32 protocol_kind);
    ~Feature1990IlluminationLight() override;

    bool GetIllumination(bool* on) override;
    bool SetIllumination(bool on) override;
    bool GetBrightnessInfo(IlluminationInfo* info) override;
    bool GetBrightness(u16* brightness) override;
    bool SetBrightness(u16 brightness) override;
    bool GetBrightnessLevels(IlluminationLevels* levels) override;
    bool SetBrightnessLevels(const IlluminationLevels& levels) override;
    bool SendBrightnessLevelsControl() override;
    bool GetColorTemperatureInfo(IlluminationInfo* info) override;
    bool GetColorTemperature(u16* temperature) override;
    bool SetColorTemperature(u16 temperature) override;
    bool GetColorTemperatureLevels(IlluminationLevels* levels) override;
    bool SetColorTemperatureLevels(const IlluminationLevels& levels) override;
    bool SendColorTemperatureLevelsControl() override;

    // Functions 0, 1 and 2: illumination, brightness, colour temperature.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;

private:
    bool read_info(u32 function, IlluminationInfo* info);
    bool read_value(u32 function, u16* value);
    bool read_levels(u32 function, IlluminationLevels* levels);
    bool write_levels(u32 function, const IlluminationLevels& levels);
    bool send_control(u32 function);
};

} // namespace tarnic
