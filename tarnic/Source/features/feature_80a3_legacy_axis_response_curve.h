#pragma once

#include <memory>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Legacy axis response curve, feature 0x80A3: per axis three curve
// parameters and a flag, a description, and the curve's output for one
// input. Axes are the device's; no index is checked.
class IFeature80A3LegacyAxisResponseCurve {
public:
    // Each parameter travels as its low byte; the flag as bit 0 of a fourth.
    struct CurveParameters {
        u32 parameter1 = 0;
        u32 parameter2 = 0;
        u32 parameter3 = 0;
        bool flag = false;
    };

    virtual ~IFeature80A3LegacyAxisResponseCurve() = default;
    // Every output is required: a null one fails without a request and
    // without a last error. Outputs are written on success only.

    // Function 0: payload byte 0.
    virtual bool GetInfo(u32* info) = 0;
    // Function 1 with the axis: payload bytes 0-1 and 2-3 big-endian, byte 4
    // and byte 5.
    virtual bool GetAxisInfo(u8 axis, u32* bytes0to1, u32* bytes2to3, u32* byte4, Byte* byte5) = 0;
    // Function 2 with the axis.
    virtual bool GetCurve(u8 axis, CurveParameters* curve) = 0;
    // Function 3 with the axis, the three parameters' low bytes and the flag
    // as 1 or 0; the reply is not read.
    virtual bool SetCurve(u8 axis, const CurveParameters& curve) = 0;
    // Function 4 with the axis and the low 16 bits of the input, big-endian:
    // payload bytes 0-1 big-endian.
    virtual bool GetResponseValue(u8 axis, u32 input, u32* value) = 0;
};

class Feature80A3LegacyAxisResponseCurve
    : public Feature,
      public IFeature80A3LegacyAxisResponseCurve,
      public FeatureCreator<Feature80A3LegacyAxisResponseCurve> {
public:
    static constexpr u32 kFeatureId = 0x80A3;

    Feature80A3LegacyAxisResponseCurve(u32 feature_id, u8 feature_index,
                                       std::weak_ptr<IDevice> device, u32 protocol_kind);
    ~Feature80A3LegacyAxisResponseCurve() override;

    bool GetInfo(u32* info) override;
    bool GetAxisInfo(u8 axis, u32* bytes0to1, u32* bytes2to3, u32* byte4, Byte* byte5) override;
    bool GetCurve(u8 axis, CurveParameters* curve) override;
    bool SetCurve(u8 axis, const CurveParameters& curve) override;
    bool GetResponseValue(u8 axis, u32 input, u32* value) override;
};

} // namespace tarnic
