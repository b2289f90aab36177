#include "features/feature_8300_8305_8320_sidetone_bass_jack.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kGetSidetoneInfo{0, kPlainRequest, 1};
const PlainOperation kSetSidetone{1};
const PlainOperation kGetSidetone{2, kPlainRequest, 1};
const PlainOperation kSetSidetonePair{3};
const PlainEvent kSidetoneEvent{FunctionFilter::only(0), 3, ShortPayload::Silent,
                                "Feature8300Sidetone::Report::onSidetoneChangeEvent"};

const PlainOperation kGetBassTone{0, kPlainRequest, 1};
const PlainOperation kSetBassTone{1};
// Three bytes, of which only the first is read.
const PlainEvent kBassToneEvent{FunctionFilter::only(0), 3, ShortPayload::Silent,
                                "Feature8305BassTone::Report::onBassToneChangeEvent"};

const PlainOperation kGetJackState{0, kPlainRequest, 2};
const PlainEvent kJackEvent{FunctionFilter::only(0), 2, ShortPayload::Silent,
                            "Feature8320JackDetection::Report::onJackChange"};

bool get_byte0(Feature& f, const PlainOperation& op, u32& value) {
    return run(f, op, {}, [&](const Bytes& p) { value = p[0]; });
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature8300Sidetone, IFeature8300Sidetone, Feature8300Sidetone::kFeatureId,
                        kKxp20);
TARNIC_REGISTER_FEATURE(Feature8305BassTone, IFeature8305BassTone, Feature8305BassTone::kFeatureId,
                        kKxp20);
TARNIC_REGISTER_FEATURE(Feature8320JackDetection, IFeature8320JackDetection,
                        Feature8320JackDetection::kFeatureId, kKxp20);

// ---- 0x8300 ----

Feature8300Sidetone::Feature8300Sidetone(u32 feature_id, u8 feature_index,
                                         std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8300Sidetone::~Feature8300Sidetone() = default;

bool Feature8300Sidetone::GetInfo(u32& value) {
    return get_byte0(*this, kGetSidetoneInfo, value);
}

bool Feature8300Sidetone::SetSidetone(const u8& value) {
    return run(*this, kSetSidetone, {value});
}

bool Feature8300Sidetone::GetSidetone(u32& value) {
    return get_byte0(*this, kGetSidetone, value);
}

bool Feature8300Sidetone::SetSidetonePair(const u8& first, const u8& second) {
    return run(*this, kSetSidetonePair, {first, second});
}

void Feature8300Sidetone::handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) {
    publish<IIFeature8300Sidetone::Report>(
        *this, kSidetoneEvent, function_id, payload, [](const Bytes& p) {
            const unsigned int first = p[0], second = p[1], third = p[2];
            return [=](IIFeature8300Sidetone::Report* s) {
                s->onSidetoneChangeEvent(first, second, third);
            };
        });
}

// ---- 0x8305 ----

Feature8305BassTone::Feature8305BassTone(u32 feature_id, u8 feature_index,
                                         std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8305BassTone::~Feature8305BassTone() = default;

bool Feature8305BassTone::GetBassTone(u32& value) {
    return get_byte0(*this, kGetBassTone, value);
}

bool Feature8305BassTone::SetBassTone(const u8& value) {
    return run(*this, kSetBassTone, {value});
}

void Feature8305BassTone::handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) {
    publish<IIFeature8305BassTone::Report>(
        *this, kBassToneEvent, function_id, payload, [](const Bytes& p) {
            const unsigned int value = p[0];
            return [value](IIFeature8305BassTone::Report* s) { s->onBassToneChangeEvent(value); };
        });
}

// ---- 0x8320 ----

Feature8320JackDetection::Feature8320JackDetection(u32 feature_id, u8 feature_index,
                                                   std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8320JackDetection::~Feature8320JackDetection() = default;

bool Feature8320JackDetection::GetJackState(u16& first, u16& second) {
    return run(*this, kGetJackState, {}, [&](const Bytes& p) {
        first = p[0];
        second = p[1];
    });
}

void Feature8320JackDetection::handleFeatureReport(u32 function_id,
                                                   const std::vector<Byte>& payload) {
    publish<IIFeature8320JackDetection::Report>(
        *this, kJackEvent, function_id, payload, [](const Bytes& p) {
            const short first = p[0], second = p[1];
            return [first, second](IIFeature8320JackDetection::Report* s) {
                s->onJackChange(first, second);
            };
        });
}

} // namespace tarnic
