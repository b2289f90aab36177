#include "features/feature_4521_disable_keys.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation k4521GetCapabilities{0, kCacheableRequest, 2};
const PlainOperation kGetDisabledKeys{1, kPlainRequest, 2};
const PlainOperation kSetDisabledKeys{2, kPlainRequest, 2, ShortPayload::Error, true};

const PlainEvent k4521SettingChange{FunctionFilter::only(2), 1, ShortPayload::Silent,
                                    "Feature4521DisableKeys::SettingChange::onSettingChange"};

// Bits 4 down to 0 of the mask byte; bits 5 to 7 are not the feature's.
bool read_mask(Feature& feature, const PlainOperation& op, bool& key4, bool& key3, bool& key2,
               bool& key1, bool& key0) {
    return run(feature, op, {0x00}, [&](const Bytes& p) {
        const u32 mask = p[0];
        key4 = bit(mask, 4);
        key3 = bit(mask, 3);
        key2 = bit(mask, 2);
        key1 = bit(mask, 1);
        key0 = bit(mask, 0);
    });
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature4521DisableKeys, IFeature4521DisableKeys,
                        Feature4521DisableKeys::kFeatureId, kKxp20);

Feature4521DisableKeys::Feature4521DisableKeys(u32 feature_id, u8 feature_index,
                                               std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature4521DisableKeys::~Feature4521DisableKeys() = default;

bool Feature4521DisableKeys::GetCapabilities(bool& key4, bool& key3, bool& key2, bool& key1,
                                             bool& key0) {
    return read_mask(*this, k4521GetCapabilities, key4, key3, key2, key1, key0);
}

bool Feature4521DisableKeys::GetDisabledKeys(bool& key4, bool& key3, bool& key2, bool& key1,
                                             bool& key0) {
    return read_mask(*this, kGetDisabledKeys, key4, key3, key2, key1, key0);
}

bool Feature4521DisableKeys::SetDisabledKeys(const bool& key4, const bool& key3, const bool& key2,
                                             const bool& key1, const bool& key0) {
    const Byte mask = static_cast<Byte>((key4 ? 0x10 : 0) | (key3 ? 0x08 : 0) | (key2 ? 0x04 : 0) |
                                        (key1 ? 0x02 : 0) | (key0 ? 0x01 : 0));
    return run(*this, kSetDisabledKeys, {mask});
}

void Feature4521DisableKeys::handleUnexpectedResponse(u32 function_id, u32 software_id,
                                                      const std::vector<Byte>& payload) {
    publish<IIFeature4521DisableKeys::SettingChange>(
        *this, k4521SettingChange, function_id, payload, [software_id](const Bytes& p) {
            const u32 mask = p[0];
            return [software_id, mask](IIFeature4521DisableKeys::SettingChange* s) {
                s->onSettingChange(software_id, bit(mask, 4), bit(mask, 3), bit(mask, 2),
                                   bit(mask, 1), bit(mask, 0));
            };
        });
}

} // namespace tarnic
