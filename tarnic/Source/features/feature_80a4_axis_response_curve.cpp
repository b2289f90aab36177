#include "features/feature_80a4_axis_response_curve.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using CurvePoint = IIFeature80A4AxisResponseCurve::CurvePoint;

const PlainOperation k80A4GetInfo{0, kCacheableRequest};
const PlainOperation k80A4GetAxisInfo{1};
const PlainOperation kGetCurvePoints{2};
const PlainOperation kBeginCurveWrite{3};
const PlainOperation kWriteCurvePoints{4};
const PlainOperation kEndCurveWrite{5, kPlainRequest, 3, ShortPayload::Silent};
const PlainOperation kCancelCurveWrite{6};
const PlainOperation k80A4GetResponseValue{7, kPlainRequest, 5, ShortPayload::Silent};

// A long report holds 16 parameter bytes: a count and three points on the
// way out, four leading bytes and three points on the way back. A device
// that announces larger chunks gets chunks of three.
constexpr std::size_t kPointsPerReport = 3;
constexpr std::size_t kMostPointsPerWrite = 255;

// The chunk size a description byte allows; 0 when it allows none, which
// would never make progress.
std::size_t chunk_limit(Byte described) {
    return std::min<std::size_t>(described, kPointsPerReport);
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature80A4AxisResponseCurve, IFeature80A4AxisResponseCurve,
                        Feature80A4AxisResponseCurve::kFeatureId, kKxp20);

Feature80A4AxisResponseCurve::Feature80A4AxisResponseCurve(u32 feature_id, u8 feature_index,
                                                           std::weak_ptr<IDevice> device,
                                                           u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature80A4AxisResponseCurve::~Feature80A4AxisResponseCurve() = default;

bool Feature80A4AxisResponseCurve::GetInfo(Description* description) {
    if (!description) return false;
    return run(*this, k80A4GetInfo, {}, [&](const Bytes& p) {
        *description = {byte_at(p, 0), byte_at(p, 1), byte_at(p, 2)};
    });
}

bool Feature80A4AxisResponseCurve::GetAxisInfo(u8 axis, AxisInfo* info) {
    return run(*this, k80A4GetAxisInfo, {axis}, [&](const Bytes& p) {
        if (!info) return;
        info->byte0 = byte_at(p, 0);
        info->bytes1to2 = be16_at(p, 1);
        info->bytes3to4 = be16_at(p, 3);
        info->byte5 = byte_at(p, 5);
        info->bytes6to7 = be16_at(p, 6);
        info->bytes8to9 = be16_at(p, 8);
        info->byte10 = byte_at(p, 10);
    });
}

bool Feature80A4AxisResponseCurve::GetCurvePoints(u8 axis, u16 start, u8 count,
                                                  CurvePoints* points) {
    if (!points) return false;
    points->points.clear();
    Description description{};
    if (!static_cast<IFeature80A4AxisResponseCurve&>(*this).GetInfo(&description)) return false;
    if (count == 0) return true;
    const std::size_t limit = chunk_limit(description[1]);
    if (limit == 0) {
        set_last_error(ErrorCode::CommandResponseInvalid);
        return false;
    }
    std::size_t remaining = count;
    while (remaining > 0) {
        const std::size_t chunk = std::min(remaining, limit);
        Bytes parameters{axis};
        put_be16(parameters, start);
        put_u8(parameters, static_cast<u32>(chunk));
        Bytes payload;
        if (!requestSync(kGetCurvePoints.function, parameters, payload, kGetCurvePoints.kind))
            return false;
        points->status = byte_at(payload, 0);
        if (byte_at(payload, 3) != chunk) return false;
        if (payload.size() < 4 + 4 * chunk) {
            set_last_error(ErrorCode::CommandResponseInvalid);
            return false;
        }
        for (std::size_t i = 0; i < chunk; ++i) {
            const std::size_t at = 4 + 4 * i;
            points->points.push_back({be16_at(payload, at), be16_at(payload, at + 2)});
        }
        start = static_cast<u16>(start + chunk);
        remaining -= chunk;
    }
    return true;
}

bool Feature80A4AxisResponseCurve::BeginCurveWrite(u8 axis) {
    std::lock_guard lock(transaction_mutex_);
    if (axis_in_write_ != kNoTransaction) return false;
    axis_in_write_ = axis;
    return run(*this, kBeginCurveWrite, {axis});
}

bool Feature80A4AxisResponseCurve::WriteCurvePoints(const std::vector<CurvePoint>& points) {
    std::lock_guard lock(transaction_mutex_);
    if (axis_in_write_ == kNoTransaction) return false;
    Description description{};
    if (!static_cast<IFeature80A4AxisResponseCurve&>(*this).GetInfo(&description)) return false;
    if (points.size() > kMostPointsPerWrite) return false;
    if (points.empty()) return true;
    const std::size_t limit = chunk_limit(description[2]);
    if (limit == 0) {
        set_last_error(ErrorCode::CommandResponseInvalid);
        return false;
    }
    for (std::size_t sent = 0; sent < points.size();) {
        const std::size_t chunk = std::min(points.size() - sent, limit);
        Bytes parameters;
        put_u8(parameters, static_cast<u32>(chunk));
        for (std::size_t i = sent; i < sent + chunk; ++i) {
            put_be16(parameters, points[i].x);
            put_be16(parameters, points[i].y);
        }
        if (!run(*this, kWriteCurvePoints, parameters)) return false;
        sent += chunk;
    }
    return true;
}

bool Feature80A4AxisResponseCurve::EndCurveWrite(u8* status, u64* value) {
    std::lock_guard lock(transaction_mutex_);
    if (axis_in_write_ == kNoTransaction) return false;
    axis_in_write_ = kNoTransaction;
    return run(*this, kEndCurveWrite, {}, [&](const Bytes& p) {
        if (status) *status = p[0];
        if (value) *value = be16_at(p, 1);
    });
}

bool Feature80A4AxisResponseCurve::CancelCurveWrite(u8 axis) {
    std::lock_guard lock(transaction_mutex_);
    axis_in_write_ = kNoTransaction;
    return run(*this, kCancelCurveWrite, {axis});
}

bool Feature80A4AxisResponseCurve::GetResponseValue(u8 axis, u16 input, ResponseValue* value) {
    Bytes parameters{axis};
    put_be16(parameters, input);
    return run(*this, k80A4GetResponseValue, parameters, [&](const Bytes& p) {
        if (!value) return;
        value->byte0 = p[0];
        value->bytes1to2 = be16_at(p, 1);
        value->bytes3to4 = be16_at(p, 3);
    });
}

} // namespace tarnic
