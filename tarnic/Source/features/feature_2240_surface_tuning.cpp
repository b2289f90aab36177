#include "features/feature_2240_surface_tuning.h"

#include <algorithm>
#include <utility>

#include "async/error_record.h"
#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using Tuning = IIFeature2240SurfaceTuning;

constexpr u32 k2240GetInfo = 0;
constexpr std::size_t k2240InfoLength = 9;
// Below this the reply is too short; from it to the description's length it
// is refused without an error of its own.
constexpr std::size_t kInfoMinimum = 2;
const PlainOperation kSetParameters{1};
const PlainOperation kCommand2{2};
const PlainOperation kCommand3{3};
const PlainOperation kCommand4{4};
const PlainOperation kCommand5{5};
const PlainOperation kCommand6{6};

const PlainEvent kShutterDone{FunctionFilter::only(0), 3, ShortPayload::Silent,
                              "Feature2240SurfaceTuning::Report::onShutterCalibrationDone"};
const PlainEvent kSqualDone{FunctionFilter::only(1), 3, ShortPayload::Silent,
                            "Feature2240SurfaceTuning::Report::onSqualCalibrationDone"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature2240SurfaceTuning, IFeature2240SurfaceTuning,
                        Feature2240SurfaceTuning::kFeatureId, kKxp20);

Feature2240SurfaceTuning::Feature2240SurfaceTuning(u32 feature_id, u8 feature_index,
                                                   std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature2240SurfaceTuning::~Feature2240SurfaceTuning() = default;

bool Feature2240SurfaceTuning::GetInfo(std::array<Byte, 9>* info) {
    if (!info) return false;
    Bytes p;
    if (!requestSyncAtLeast(k2240GetInfo, {}, p, kPlainRequest, kInfoMinimum)) return false;
    if (p.size() < k2240InfoLength) return false;
    std::copy_n(p.begin(), k2240InfoLength, info->begin());
    return true;
}

bool Feature2240SurfaceTuning::SetParameters(const std::array<Byte, 3>* params) {
    if (!params) return false;
    return run(*this, kSetParameters, {(*params)[0], (*params)[1], (*params)[2], 0x01});
}

bool Feature2240SurfaceTuning::SendCommand2() {
    return run(*this, kCommand2);
}

bool Feature2240SurfaceTuning::SendCommand3() {
    return run(*this, kCommand3);
}

bool Feature2240SurfaceTuning::SendCommand4() {
    return run(*this, kCommand4);
}

bool Feature2240SurfaceTuning::SendCommand5() {
    return run(*this, kCommand5);
}

bool Feature2240SurfaceTuning::SendCommand6() {
    return run(*this, kCommand6);
}

void Feature2240SurfaceTuning::handleFeatureReport(u32 function_id,
                                                   const std::vector<Byte>& payload) {
    publish<Tuning::Report>(*this, kShutterDone, function_id, payload, [](const Bytes& p) {
        const bool success = p[0] == 0;
        const Byte value = p[1];
        return [=](Tuning::Report* s) { s->onShutterCalibrationDone(success, value); };
    });
    publish<Tuning::Report>(*this, kSqualDone, function_id, payload, [](const Bytes& p) {
        const bool success = p[0] == 0;
        const Byte first = p[1], second = p[2];
        return [=](Tuning::Report* s) { s->onSqualCalibrationDone(success, first, second); };
    });
}

} // namespace tarnic
