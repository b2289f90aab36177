#include "features/feature_2110_2111_ratchory.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kGetMode2110{0, kPlainRequest, 2};
const PlainOperation kSetMode2110{1, kPlainRequest, 2};

const PlainOperation kGetCapabilities2111{0, kPlainRequest, 4};
const PlainOperation kGetMode2111{1, kPlainRequest, 3};
const PlainOperation kSetMode2111{2, kPlainRequest, 3};

// The scroll-mode record: 2 bytes on 0x2110, 3 on 0x2111.
bool mode_request(Feature& f, const PlainOperation& op, const Bytes& parameters, u32* mode,
                  u8* setting1, u8* setting2, bool has_setting2) {
    return run(f, op, parameters, [&](const Bytes& p) {
        if (mode) *mode = p[0];
        if (setting1) *setting1 = p[1];
        if (has_setting2 && setting2) *setting2 = p[2];
    });
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature2110Ratchory, IFeature2110Ratchory, Feature2110Ratchory::kFeatureId,
                        kKxp20);
TARNIC_REGISTER_FEATURE(Feature2111RatchoryWithTunableTorque, IFeature2111RatchoryWithTunableTorque,
                        Feature2111RatchoryWithTunableTorque::kFeatureId, kKxp20);

// ---- 0x2110 ----

Feature2110Ratchory::Feature2110Ratchory(u32 feature_id, u8 feature_index,
                                         std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature2110Ratchory::~Feature2110Ratchory() = default;

bool Feature2110Ratchory::GetCapabilities(bool*, u8*, u8*, u8*) {
    return false;
}

bool Feature2110Ratchory::GetScrollMode(u32* mode, u8* setting1, u8* setting2) {
    return mode_request(*this, kGetMode2110, {}, mode, setting1, setting2, false);
}

bool Feature2110Ratchory::SetScrollMode(u8 mode, u8 setting1, u8 /*setting2*/, u32* mode_out,
                                        u8* setting1_out, u8* setting2_out) {
    return mode_request(*this, kSetMode2110, {mode, setting1}, mode_out, setting1_out, setting2_out,
                        false);
}

// ---- 0x2111 ----

Feature2111RatchoryWithTunableTorque::Feature2111RatchoryWithTunableTorque(
    u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature2111RatchoryWithTunableTorque::~Feature2111RatchoryWithTunableTorque() = default;

bool Feature2111RatchoryWithTunableTorque::GetCapabilities(bool* flag, u8* value1, u8* value2,
                                                           u8* value3) {
    return run(*this, kGetCapabilities2111, {}, [&](const Bytes& p) {
        if (flag) *flag = bit(p[0], 0);
        if (value1) *value1 = p[1];
        if (value2) *value2 = p[2];
        if (value3) *value3 = p[3];
    });
}

bool Feature2111RatchoryWithTunableTorque::GetScrollMode(u32* mode, u8* setting1, u8* setting2) {
    return mode_request(*this, kGetMode2111, {}, mode, setting1, setting2, true);
}

bool Feature2111RatchoryWithTunableTorque::SetScrollMode(u8 mode, u8 setting1, u8 setting2,
                                                         u32* mode_out, u8* setting1_out,
                                                         u8* setting2_out) {
    return mode_request(*this, kSetMode2111, {mode, setting1, setting2}, mode_out, setting1_out,
                        setting2_out, true);
}

} // namespace tarnic
