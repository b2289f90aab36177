#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Axis response curve, feature 0x80A4: the curve of an axis as a list of
// points, read in chunks and written inside a transaction on one axis
// (begin, point writes, end or cancel), and the curve's output for one input.
class IIFeature80A4AxisResponseCurve {
public:
    // x then y, each big-endian on the wire.
    struct CurvePoint {
        u16 x = 0;
        u16 y = 0;
    };

    struct CurvePoints {
        u8 status = 0;
        std::vector<CurvePoint> points;
    };

    // The reply of function 1, field by field; the values are the device's.
    struct AxisInfo {
        u8 byte0 = 0;
        u16 bytes1to2 = 0;
        u16 bytes3to4 = 0;
        u8 byte5 = 0;
        u64 bytes6to7 = 0;
        u64 bytes8to9 = 0;
        u8 byte10 = 0;
    };

    struct ResponseValue {
        u8 byte0 = 0;
        u16 bytes1to2 = 0;
        u16 bytes3to4 = 0;
    };

    // Description byte 0 is the device's; byte 1 the most points one read may
    // ask for, byte 2 the most one write may carry.
    using Description = std::array<Byte, 3>;

    virtual ~IIFeature80A4AxisResponseCurve() = default;
};

class IFeature80A4AxisResponseCurve : public IIFeature80A4AxisResponseCurve {
public:
    ~IFeature80A4AxisResponseCurve() override = default;

    // Function 0, cacheable. A null `description` fails without a request.
    virtual bool GetInfo(Description* description) = 0;
    // Function 1 with the axis; a null `info` only sends the request.
    virtual bool GetAxisInfo(u8 axis, AxisInfo* info) = 0;
    // Function 2, one request per chunk, from `start` on. The record's points
    // are emptied first and keep what arrived before a failure.
    virtual bool GetCurvePoints(u8 axis, u16 start, u8 count, CurvePoints* points) = 0;
    // Function 3: opens the write transaction on `axis`; false without a
    // request while one is open. The axis stays recorded when the request
    // fails.
    virtual bool BeginCurveWrite(u8 axis) = 0;
    // Function 4, one request per chunk, onto the open transaction's axis.
    virtual bool WriteCurvePoints(const std::vector<CurvePoint>& points) = 0;
    // Function 5: closes the open transaction before its request; the
    // status byte and value of the reply go to the outputs given.
    virtual bool EndCurveWrite(u8* status, u64* value) = 0;
    // Function 6 with the axis, always sent; closes any transaction first.
    virtual bool CancelCurveWrite(u8 axis) = 0;
    // Function 7 with the axis and the input, big-endian.
    virtual bool GetResponseValue(u8 axis, u16 input, ResponseValue* value) = 0;
};

class Feature80A4AxisResponseCurve : public Feature,
                                     public IFeature80A4AxisResponseCurve,
                                     public FeatureCreator<Feature80A4AxisResponseCurve> {
public:
    static constexpr u32 kFeatureId = 0x80A4;

    Feature80A4AxisResponseCurve(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                 u32 protocol_kind);
    ~Feature80A4AxisResponseCurve() override;

    bool GetInfo(Description* description) override;
    bool GetAxisInfo(u8 axis, AxisInfo* info) override;
    bool GetCurvePoints(u8 axis, u16 start, u8 count, CurvePoints* points) override;
    bool BeginCurveWrite(u8 axis) override;
    bool WriteCurvePoints(const std::vector<CurvePoint>& points) override;
    bool EndCurveWrite(u8* status, u64* value) override;
    bool CancelCurveWrite(u8 axis) override;
    bool GetResponseValue(u8 axis, u16 input, ResponseValue* value) override;

private:
    static constexpr u16 kNoTransaction = 0xFFFF;

    // Held across the requests of a transaction operation, so that two
    // threads' transactions do not interleave.
    std::mutex transaction_mutex_;
    u16 axis_in_write_ = kNoTransaction;
};

} // namespace tarnic
