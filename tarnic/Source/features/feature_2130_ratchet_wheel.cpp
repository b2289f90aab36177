#include "features/feature_2130_ratchet_wheel.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using Ratchet = IIFeature2130RatchetWheel;

const PlainOperation k2130GetMode{0};
const PlainOperation k2130SetMode{1, kPlainRequest, 0, ShortPayload::Error, true};

// No length is needed: missing bytes count as 0.
const PlainEvent k2130WheelMovement{FunctionFilter::only(0), 0, ShortPayload::Silent,
                                    "Feature2130RatchetWheel::Report::onWheelMovement"};
const PlainEvent k2130ModeChanged{FunctionFilter::only(1), 0, ShortPayload::Silent,
                                  "Feature2130RatchetWheel::Report::onModeChanged"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature2130RatchetWheel, IFeature2130RatchetWheel,
                        Feature2130RatchetWheel::kFeatureId, kKxp20);

Feature2130RatchetWheel::Feature2130RatchetWheel(u32 feature_id, u8 feature_index,
                                                 std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature2130RatchetWheel::~Feature2130RatchetWheel() = default;

bool Feature2130RatchetWheel::GetMode(u16* mode) {
    return run(*this, k2130GetMode, {}, [&](const Bytes& p) {
        if (mode) *mode = byte_at(p, 0);
    });
}

bool Feature2130RatchetWheel::SetMode(u8 mode) {
    return run(*this, k2130SetMode, {mode});
}

void Feature2130RatchetWheel::handleFeatureReport(u32 function_id,
                                                  const std::vector<Byte>& payload) {
    publish<Ratchet::Report>(*this, k2130WheelMovement, function_id, payload, [](const Bytes& p) {
        const int movement = sign_extend8(byte_at(p, 0));
        const int second = sign_extend8(byte_at(p, 1));
        return [=](Ratchet::Report* s) { s->onWheelMovement(movement, second); };
    });
}

void Feature2130RatchetWheel::handleUnexpectedResponse(u32 function_id, u32 software_id,
                                                       const std::vector<Byte>& payload) {
    publish<Ratchet::Report>(
        *this, k2130ModeChanged, function_id, payload, [software_id](const Bytes& p) {
            const u16 mode = byte_at(p, 0);
            return [software_id, mode](Ratchet::Report* s) { s->onModeChanged(software_id, mode); };
        });
}

} // namespace tarnic
