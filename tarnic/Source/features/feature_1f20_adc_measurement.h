#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_helpers.h"
#include "features/feature_registry.h"

namespace tarnic {

// ADC measurement, feature 0x1F20: a 16-bit measurement with four status
// bits per selector, also sent unasked as an event; an info byte, a control
// byte, and options read and set from feature version 4 on. Reads its own
// version through the root feature and keeps it.
class IIFeature1F20ADCMeasurement {
public:
    struct DeviceState {
        u16 value = 0;
        // Byte 2's bits 1, 0, 2 and 3, in this order.
        bool statusBit1 = false;
        bool statusBit0 = false;
        bool statusBit2 = false;
        bool statusBit3 = false;
    };

    class Report {
    public:
        virtual void onStatusChange(const DeviceState& /*state*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature1F20ADCMeasurement() = default;

    // Synchronous requests: false with the request's last error when it
    // fails; a short payload and a refused argument or version give false
    // without an error of the feature's own, and no output is written.

    // Function 0 with the selector (0 to 15).
    virtual bool GetMeasurement(DeviceState& state, u8 selector) = 0;
    // Function 1: payload byte 0.
    virtual bool GetInfo(u8& info) = 0;
    // Function 2 with the value; the reply is not examined.
    virtual bool SetControl(u8 value) = 0;
    // Function 3, version 4 or later: flags = byte 0; state = bit 0 of byte
    // 1, written only when bit 0 of byte 0 is set.
    virtual bool GetOptions(u32& flags, bool& state) = 0;
    // Function 4 with 0x01 and the value, version 4 or later; option 1 only.
    virtual bool SetOption(i32 option, u8 value) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature1F20ADCMeasurement : public IIFeature1F20ADCMeasurement,
                                   public Producer<IIFeature1F20ADCMeasurement::Report> {
public:
    ~IFeature1F20ADCMeasurement() override = default;
};

class Feature1F20ADCMeasurement : public Feature,
                                  public FeatureCreator<Feature1F20ADCMeasurement>,
                                  public IFeature1F20ADCMeasurement {
public:
    static constexpr u32 kFeatureId = 0x1F20;

    Feature1F20ADCMeasurement(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                              u32 protocol_kind);
    ~Feature1F20ADCMeasurement() override;

    bool GetMeasurement(DeviceState& state, u8 selector) override;
    bool GetInfo(u8& info) override;
    bool SetControl(u8 value) override;
    bool GetOptions(u32& flags, bool& state) override;
    bool SetOption(i32 option, u8 value) override;

    // The version the root feature reports for 0x1F20, read on the first
    // call that finds none kept; 0xFF while it cannot be read. Blocks while
    // it reads: never from a report hook.
    u32 feature_version() override;

    // Function 0 with at least 4 bytes: onStatusChange.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;

private:
    // Whether the device's version has the functions of version 4.
    bool has_version_4();

    features::OwnVersion version;
};

} // namespace tarnic
