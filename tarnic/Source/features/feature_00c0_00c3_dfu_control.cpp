#include "features/feature_00c0_00c3_dfu_control.h"

#include <utility>

#include "features/failure_as_one.h"
#include "features/feature_helpers.h"
#include "features/sync_wait.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kEnterDfu{0};
const PlainOperation kGetControl00c1{0};
const PlainOperation kSetControl00c1{1};
const PlainOperation kGetControl00c2{0, kPlainRequest, 3};
const PlainOperation kGetControl00c3{0, kPlainRequest, 7};
constexpr u32 kSetControlFunction = 1;

const PlainEvent kCookieSet{FunctionFilter::only(1), 0, ShortPayload::Silent,
                            "IFeature00c0DFUControl::ConfigReport::onCookieSet"};
const PlainEvent kDfuTimeout{FunctionFilter::only(0), 0, ShortPayload::Silent,
                             "Feature00c3DFUControl::Events::onDfuTimeoutEvent"};

Bytes with_guard(Bytes parameters) {
    parameters.insert(parameters.end(), kDfuControlGuard.begin(), kDfuControlGuard.end());
    return parameters;
}

// Written without waiting for a reply; a failed write is reported as 1.
bool write_control(Feature& f, u8 p0, u8 p1) {
    if (wait_written([&] {
            return f.sendRequest(kSetControlFunction, with_guard({p0, p1, 0x00, 0x00}));
        }))
        return true;
    set_last_error(ErrorCode::Failure);
    return false;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature00c0DFUControl, IFeature00c0DFUControl,
                        Feature00c0DFUControl::kFeatureId, kKxp20);
TARNIC_REGISTER_FEATURE(Feature00c1DFUControl, IFeature00c1DFUControl,
                        Feature00c1DFUControl::kFeatureId, kKxp20);
TARNIC_REGISTER_FEATURE(Feature00c2DFUControl, IFeature00c2DFUControl,
                        Feature00c2DFUControl::kFeatureId, kKxp20);
TARNIC_REGISTER_FEATURE(Feature00c3DFUControl, IFeature00c3DFUControl,
                        Feature00c3DFUControl::kFeatureId, kKxp20);

// ---- 0x00C0 ----

Feature00c0DFUControl::Feature00c0DFUControl(u32 feature_id, u8 feature_index,
                                             std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature00c0DFUControl::~Feature00c0DFUControl() = default;

bool Feature00c0DFUControl::EnterDfu() {
    return run(*this, kEnterDfu, with_guard({}));
}

void Feature00c0DFUControl::handleUnexpectedResponse(u32 function_id, u32 software_id,
                                                     const std::vector<Byte>& payload) {
    publish<IIFeature00c0DFUControl::ConfigReport>(
        *this, kCookieSet, function_id, payload, [software_id](const Bytes& p) {
            const u16 cookie = be16_at(p, 0);
            return [software_id, cookie](IIFeature00c0DFUControl::ConfigReport* s) {
                s->onCookieSet(software_id, cookie);
            };
        });
}

// ---- 0x00C1 ----

Feature00c1DFUControl::Feature00c1DFUControl(u32 feature_id, u8 feature_index,
                                             std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature00c1DFUControl::~Feature00c1DFUControl() = default;

bool Feature00c1DFUControl::GetDfuControl(u32& value) {
    return run(*this, kGetControl00c1, {}, [&](const Bytes& p) { value = byte_at(p, 1); });
}

bool Feature00c1DFUControl::SetDfuControl(u8 p0, u8 p1, u8 p2, u8 p3) {
    return run(*this, kSetControl00c1, with_guard({p0, p1, p2, p3}));
}

// ---- 0x00C2 ----

Feature00c2DFUControl::Feature00c2DFUControl(u32 feature_id, u8 feature_index,
                                             std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature00c2DFUControl::~Feature00c2DFUControl() = default;

bool Feature00c2DFUControl::GetDfuControl(bool& enabled) {
    return run_reporting_failure(*this, kGetControl00c2, {},
                                 [&](const Bytes& p) { enabled = bit(p[2], 0); });
}

bool Feature00c2DFUControl::SetDfuControl(u8 p0, u8 p1) {
    return write_control(*this, p0, p1);
}

// ---- 0x00C3 ----

Feature00c3DFUControl::Feature00c3DFUControl(u32 feature_id, u8 feature_index,
                                             std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature00c3DFUControl::~Feature00c3DFUControl() = default;

bool Feature00c3DFUControl::GetDfuControl(u8* enabled, u8* byte1, u8* byte2, u8* byte3,
                                          std::vector<Byte>* tail) {
    return run_reporting_failure(*this, kGetControl00c3, {}, [&](const Bytes& p) {
        if (enabled) *enabled = p[0] & 0x01;
        if (byte1) *byte1 = p[1];
        if (byte2) *byte2 = p[2];
        if (byte3) *byte3 = p[3];
        if (tail) tail->assign(p.begin() + 4, p.begin() + 7);
    });
}

bool Feature00c3DFUControl::SetDfuControl(u8 p0, u8 p1) {
    return write_control(*this, p0, p1);
}

void Feature00c3DFUControl::handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) {
    publish<IIFeature00c3DFUControl::Events>(
        *this, kDfuTimeout, function_id, payload, [](const Bytes&) {
            return [](IIFeature00c3DFUControl::Events* s) { s->onDfuTimeoutEvent(); };
        });
}

} // namespace tarnic
