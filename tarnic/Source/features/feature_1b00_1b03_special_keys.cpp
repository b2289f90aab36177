#include "features/feature_1b00_1b03_special_keys.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation k1B00GetCount{0, kCacheableRequest, 1};
const PlainOperation k1B00GetCtrlIdInfo{1, kCacheableRequest, 5};
const PlainOperation k1B00GetCtrlIdReporting{4, kPlainRequest, 3};
const PlainOperation k1B00SetCtrlIdReporting{5, kPlainRequest, 0, ShortPayload::Error, true};

const PlainEvent k1B00KeyChange{FunctionFilter::any(), 8, ShortPayload::Silent,
                                "Feature1B00SpecialKeys::KeyReport::onKeyChange"};
const PlainEvent k1B03KeyChange{FunctionFilter::any(), 8, ShortPayload::Silent,
                                "Feature1B03SpecialKeys::KeyReport::onKeyChange"};
const PlainEvent k1B00KeyDiverted{FunctionFilter::only(5), 3, ShortPayload::Silent,
                                  "Feature1B03SpecialKeys::KeyReport::OnKeyDiverted"};

bool get_count(Feature& f, u32* count) {
    return run(f, k1B00GetCount, {}, [&](const Bytes& p) {
        if (count) *count = p[0];
    });
}

bool get_ctrl_id_info(Feature& f, u8 index, u32* ctrlId, u32* taskId, u8* flags) {
    return run(f, k1B00GetCtrlIdInfo, {index}, [&](const Bytes& p) {
        if (ctrlId) *ctrlId = be16_at(p, 0);
        if (taskId) *taskId = be16_at(p, 2);
        if (flags) *flags = p[4];
    });
}

// The four control ids held down, zeros kept.
std::vector<u32> held_keys(const Bytes& p) {
    return {be16_at(p, 0), be16_at(p, 2), be16_at(p, 4), be16_at(p, 6)};
}

template <class KeyReport>
void publish_key_change(Producer<KeyReport>& producer, const PlainEvent& event, u32 function_id,
                        const Bytes& payload) {
    publish<KeyReport>(producer, event, function_id, payload, [](const Bytes& p) {
        return [keys = held_keys(p)](KeyReport* s) { s->onKeyChange(keys); };
    });
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature1B00SpecialKeys, IFeature1B00SpecialKeys,
                        Feature1B00SpecialKeys::kFeatureId, kKxp20);
TARNIC_REGISTER_FEATURE(Feature1B03SpecialKeys, IFeature1B03SpecialKeys,
                        Feature1B03SpecialKeys::kFeatureId, kKxp20);

// ---- 0x1B00 ----

Feature1B00SpecialKeys::Feature1B00SpecialKeys(u32 feature_id, u8 feature_index,
                                               std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1B00SpecialKeys::~Feature1B00SpecialKeys() = default;

bool Feature1B00SpecialKeys::GetCount(u32* count) {
    return get_count(*this, count);
}

bool Feature1B00SpecialKeys::GetCtrlIdInfo(u8 index, u32* ctrlId, u32* taskId, u8* flags) {
    return get_ctrl_id_info(*this, index, ctrlId, taskId, flags);
}

void Feature1B00SpecialKeys::handleFeatureReport(u32 function_id,
                                                 const std::vector<Byte>& payload) {
    publish_key_change<IIFeature1B00SpecialKeys::KeyReport>(*this, k1B00KeyChange, function_id,
                                                            payload);
}

// ---- 0x1B03 ----

Feature1B03SpecialKeys::Feature1B03SpecialKeys(u32 feature_id, u8 feature_index,
                                               std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1B03SpecialKeys::~Feature1B03SpecialKeys() = default;

bool Feature1B03SpecialKeys::GetCount(u32* count) {
    return get_count(*this, count);
}

bool Feature1B03SpecialKeys::GetCtrlIdInfo(u8 index, u32* ctrlId, u32* taskId, u8* flags) {
    return get_ctrl_id_info(*this, index, ctrlId, taskId, flags);
}

bool Feature1B03SpecialKeys::GetCtrlIdReporting(u32 ctrlId, u8* reportingFlags) {
    return run(*this, k1B00GetCtrlIdReporting, be16_param(ctrlId), [&](const Bytes& p) {
        if (reportingFlags) *reportingFlags = p[2];
    });
}

bool Feature1B03SpecialKeys::SetCtrlIdReporting(u32 ctrlId, u8 reportingFlags) {
    Bytes parameters = be16_param(ctrlId);
    put_u8(parameters, reportingFlags);
    return run(*this, k1B00SetCtrlIdReporting, parameters);
}

void Feature1B03SpecialKeys::handleFeatureReport(u32 function_id,
                                                 const std::vector<Byte>& payload) {
    publish_key_change<IIFeature1B03SpecialKeys::KeyReport>(*this, k1B03KeyChange, function_id,
                                                            payload);
}

void Feature1B03SpecialKeys::handleUnexpectedResponse(u32 function_id, u32 software_id,
                                                      const std::vector<Byte>& payload) {
    publish<IIFeature1B03SpecialKeys::KeyReport>(
        *this, k1B00KeyDiverted, function_id, payload, [software_id](const Bytes& p) {
            const u32 ctrl_id = be16_at(p, 0);
            const bool diverted = bit(p[2], 0);
            return [=](IIFeature1B03SpecialKeys::KeyReport* s) {
                s->OnKeyDiverted(software_id, ctrl_id, diverted);
            };
        });
}

} // namespace tarnic
