#pragma once

#include <array>
#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Surface tuning, feature 0x2240: a nine-byte description, three tuning
// bytes, five parameterless commands, and the two calibration-completion
// events. Every byte is the device's.
class IIFeature2240SurfaceTuning {
public:
    class Report {
    public:
        // Success is a zero byte 0.
        virtual void onShutterCalibrationDone(bool /*success*/, Byte /*value*/) {}
        virtual void onSqualCalibrationDone(bool /*success*/, Byte /*first*/, Byte /*second*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature2240SurfaceTuning() = default;

    // Synchronous requests: false with the request's last error when it
    // fails; a null pointer fails without a request.

    // Function 0: payload bytes 0-8. A payload under 2 bytes sets last error
    // 2; one of 2 to 8 bytes fails without an error of its own.
    virtual bool GetInfo(std::array<Byte, 9>* info) = 0;
    // Function 1 with the three bytes and 0x01.
    virtual bool SetParameters(const std::array<Byte, 3>* params) = 0;
    // Functions 2 to 6 without parameters; the reply is not examined.
    virtual bool SendCommand2() = 0;
    virtual bool SendCommand3() = 0;
    virtual bool SendCommand4() = 0;
    virtual bool SendCommand5() = 0;
    virtual bool SendCommand6() = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature2240SurfaceTuning : public IIFeature2240SurfaceTuning,
                                  public Producer<IIFeature2240SurfaceTuning::Report> {
public:
    ~IFeature2240SurfaceTuning() override = default;
};

class Feature2240SurfaceTuning : public Feature,
                                 public FeatureCreator<Feature2240SurfaceTuning>,
                                 public IFeature2240SurfaceTuning {
public:
    static constexpr u32 kFeatureId = 0x2240;

    Feature2240SurfaceTuning(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                             u32 protocol_kind);
    ~Feature2240SurfaceTuning() override;

    bool GetInfo(std::array<Byte, 9>* info) override;
    bool SetParameters(const std::array<Byte, 3>* params) override;
    bool SendCommand2() override;
    bool SendCommand3() override;
    bool SendCommand4() override;
    bool SendCommand5() override;
    bool SendCommand6() override;

    // At least 3 bytes: function 0 shutter, function 1 squal calibration.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
