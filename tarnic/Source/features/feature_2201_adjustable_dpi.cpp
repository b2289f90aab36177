#include "features/feature_2201_adjustable_dpi.h"

#include <utility>

#include "async/error_record.h"
#include "features/root_version.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kGetSensorCount{0, kCacheableRequest, 1};
constexpr u32 kGetSensorDpiList = 1;
const PlainOperation kGetSensorDpi{2, kPlainRequest, 3};
const PlainOperation kGetDefaultSensorDpi{2, kCacheableRequest, 0};
const PlainOperation kSetSensorDpi{3};

constexpr std::size_t kMinListPayload = 5;
constexpr Byte kStepMarker = 0xE0;
// From this version on the write carries the extra byte; so does an unknown
// version (255).
constexpr u32 kExtraByteVersion = 2;

bool takes_extra_byte(u32 version) {
    return version >= kExtraByteVersion;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature2201AdjustableDPI, IFeature2201AdjustableDPI,
                        Feature2201AdjustableDPI::kFeatureId, kKxp20);

Feature2201AdjustableDPI::Feature2201AdjustableDPI(u32 feature_id, u8 feature_index,
                                                   std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature2201AdjustableDPI::~Feature2201AdjustableDPI() = default;

u32 Feature2201AdjustableDPI::feature_version() {
    return version.get_or_read(
        [this] { return read_version_from_root(*this, static_cast<u16>(kFeatureId)); });
}

bool Feature2201AdjustableDPI::GetSensorCount(u32* count) {
    if (!count) return false;
    return run(*this, kGetSensorCount, {}, [&](const Bytes& p) { *count = p[0]; });
}

bool Feature2201AdjustableDPI::GetSensorDpiList(std::vector<u16>& dpis, u32* step, u8 sensor) {
    if (!step) return false;
    dpis.clear();
    *step = 0;
    Bytes p;
    if (!requestSync(kGetSensorDpiList, {sensor}, p, kCacheableRequest)) return false;
    if (p.size() < kMinListPayload) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    if (p[0] != sensor) {
        set_last_error(ErrorCode::CommandResponseInvalid);
        return false;
    }
    // A last single byte is no entry: a full payload of values without a
    // terminator is a whole list.
    for (std::size_t i = 1; i + 1 < p.size(); i += 2) {
        const Byte hi = p[i], lo = p[i + 1];
        if (hi == 0 && lo == 0) break;
        if (hi == kStepMarker)
            *step = lo;
        else
            dpis.push_back(static_cast<u16>(hi << 8 | lo));
    }
    return true;
}

bool Feature2201AdjustableDPI::GetSensorDpi(u16* dpi, u8 sensor) {
    if (!dpi) return false;
    *dpi = 0;
    return run(*this, kGetSensorDpi, {sensor}, [&](const Bytes& p) { *dpi = be16_at(p, 1); });
}

bool Feature2201AdjustableDPI::GetDefaultSensorDpi(u16* dpi, u8 sensor) {
    if (!dpi) return false;
    *dpi = 0;
    // Missing bytes read as 0: never too short.
    return run(*this, kGetDefaultSensorDpi, {sensor},
               [&](const Bytes& p) { *dpi = be16_at(p, 3); });
}

bool Feature2201AdjustableDPI::SetSensorDpi(u16 dpi, u8 sensor, u8 extra) {
    Bytes parameters{sensor};
    put_be16(parameters, dpi);
    if (takes_extra_byte(feature_version())) put_u8(parameters, extra);
    return run(*this, kSetSensorDpi, parameters);
}

bool Feature2201AdjustableDPI::SetSensorDpiClamped(u16 dpi, u8 sensor, u8 extra) {
    IFeature2201AdjustableDPI& self = *this;
    std::vector<u16> dpis;
    u32 step = 0;
    if (!self.GetSensorDpiList(dpis, &step, sensor)) return false;
    // No value to clamp to: nothing is sent.
    if (dpis.empty()) {
        set_last_error(ErrorCode::CommandResponseInvalid);
        return false;
    }
    u16 clamped = dpi;
    if (clamped < dpis.front())
        clamped = dpis.front();
    else if (clamped > dpis.back())
        clamped = dpis.back();
    return self.SetSensorDpi(clamped, sensor, takes_extra_byte(feature_version()) ? extra : 0);
}

} // namespace tarnic
