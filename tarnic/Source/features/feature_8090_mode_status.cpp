#include "features/feature_8090_mode_status.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using StatusPair = IIFeature8090ModeStatus::StatusPair;

const PlainOperation kGetModeStatus{0, kPlainRequest, 2};
const PlainOperation kSetModeStatus{1};
const PlainOperation kGetModeInfo{2, kPlainRequest, 2};

const PlainEvent k8090StatusEvent{FunctionFilter::only(0), 4, ShortPayload::Silent,
                                  "Feature8090ModeStatus::Report::onStatusReport"};

bool read_pair(Feature& f, const PlainOperation& op, StatusPair* status) {
    if (!status) return false;
    return run(f, op, {}, [&](const Bytes& p) { *status = StatusPair{p[0], p[1]}; });
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature8090ModeStatus, IFeature8090ModeStatus,
                        Feature8090ModeStatus::kFeatureId, kKxp20);

Feature8090ModeStatus::Feature8090ModeStatus(u32 feature_id, u8 feature_index,
                                             std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8090ModeStatus::~Feature8090ModeStatus() = default;

bool Feature8090ModeStatus::GetModeStatus(StatusPair* status) {
    return read_pair(*this, kGetModeStatus, status);
}

bool Feature8090ModeStatus::SetModeStatus(const std::array<Byte, 4>* bytes) {
    if (!bytes) return false;
    return run(*this, kSetModeStatus, Bytes(bytes->begin(), bytes->end()));
}

bool Feature8090ModeStatus::GetModeInfo(StatusPair* status) {
    return read_pair(*this, kGetModeInfo, status);
}

void Feature8090ModeStatus::handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) {
    publish<IIFeature8090ModeStatus::Report>(
        *this, k8090StatusEvent, function_id, payload, [](const Bytes& p) {
            const Byte b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
            return [=](IIFeature8090ModeStatus::Report* s) { s->onStatusReport(b0, b1, b2, b3); };
        });
}

} // namespace tarnic
