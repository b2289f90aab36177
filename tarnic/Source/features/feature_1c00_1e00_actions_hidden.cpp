#include "features/feature_1c00_1e00_actions_hidden.h"

#include <utility>

#include "features/failure_as_one.h"
#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using ActionRecord = IFeature1C00PersistentRemappableAction::ActionRecord;

const PlainOperation k1C00GetInfo{0, kPlainRequest, 2};
const PlainOperation kGetInfoBytes{1, kPlainRequest, 2};
const PlainOperation kGetIndexedWord{2, kPlainRequest, 2};
const PlainOperation kGetAction{3, kPlainRequest, 8};
const PlainOperation kSetAction{4};
const PlainOperation kResetAction{5};
const PlainOperation kResetAllActions{6};

const PlainOperation kGetHidden{0, kPlainRequest, 1};
const PlainOperation kSetHidden{1, kPlainRequest, 1};

Bytes word_and_byte(u16 word, u8 byte) {
    Bytes p = be16_param(word);
    put_u8(p, byte);
    return p;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature1C00PersistentRemappableAction,
                        IFeature1C00PersistentRemappableAction,
                        Feature1C00PersistentRemappableAction::kFeatureId, kKxp20);
TARNIC_REGISTER_FEATURE(Feature1E00EnableHiddenFeatures, IFeature1E00EnableHiddenFeatures,
                        Feature1E00EnableHiddenFeatures::kFeatureId, kKxp20);

// ---- 0x1C00 ----

Feature1C00PersistentRemappableAction::Feature1C00PersistentRemappableAction(
    u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1C00PersistentRemappableAction::~Feature1C00PersistentRemappableAction() = default;

bool Feature1C00PersistentRemappableAction::GetInfo(u32& info) {
    info = 0;
    return run_reporting_failure(*this, k1C00GetInfo, {},
                                 [&](const Bytes& p) { info = be16_at(p, 0); });
}

bool Feature1C00PersistentRemappableAction::GetInfoBytes(u32& first, u32& second) {
    first = 0xFFFFFFFF;
    second = 0xFFFFFFFF;
    return run_reporting_failure(*this, kGetInfoBytes, {}, [&](const Bytes& p) {
        first = p[0];
        second = p[1];
    });
}

bool Feature1C00PersistentRemappableAction::GetIndexedWord(u8 first, u8 second, u32& word) {
    word = 0xFFFFFFFF;
    return run_reporting_failure(*this, kGetIndexedWord, {first, second},
                                 [&](const Bytes& p) { word = be16_at(p, 0); });
}

bool Feature1C00PersistentRemappableAction::GetAction(u16 word, u8 byte, ActionRecord& record) {
    record = ActionRecord{};
    return run_reporting_failure(*this, kGetAction, word_and_byte(word, byte), [&](const Bytes& p) {
        record.word1 = be16_at(p, 0);
        record.bytes1 = {p[2], p[3]};
        record.word2 = be16_at(p, 4);
        record.bytes2 = {p[6], p[7]};
    });
}

bool Feature1C00PersistentRemappableAction::SetAction(u16 a, u8 b, u8 c, u16 d, u8 e) {
    Bytes p = word_and_byte(a, b);
    put_u8(p, c);
    put_be16(p, d);
    put_u8(p, e);
    return run_reporting_failure(*this, kSetAction, p);
}

bool Feature1C00PersistentRemappableAction::ResetAction(u16 word, u8 byte) {
    return run_reporting_failure(*this, kResetAction, word_and_byte(word, byte));
}

bool Feature1C00PersistentRemappableAction::ResetAllActions(u8 byte) {
    return run_reporting_failure(*this, kResetAllActions, {byte});
}

// ---- 0x1E00 ----

Feature1E00EnableHiddenFeatures::Feature1E00EnableHiddenFeatures(u32 feature_id, u8 feature_index,
                                                                 std::weak_ptr<IDevice> device,
                                                                 u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1E00EnableHiddenFeatures::~Feature1E00EnableHiddenFeatures() = default;

bool Feature1E00EnableHiddenFeatures::GetHiddenFeaturesEnabled(bool& enabled) {
    return run(*this, kGetHidden, {}, [&](const Bytes& p) { enabled = p[0] == 0x01; });
}

bool Feature1E00EnableHiddenFeatures::SetHiddenFeaturesEnabled(bool enabled) {
    return run(*this, kSetHidden, {static_cast<Byte>(enabled ? 0x01 : 0x00)});
}

} // namespace tarnic
