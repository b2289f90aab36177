#include "features/feature_0008_keep_alive.h"

#include <utility>

#include "async/error_record.h"
#include "device/device_request.h"
#include "device/error_code.h"
#include "device/hardware_device.h"

namespace tarnic {

namespace {

constexpr u32 k0008FunctionGetInfo = 0;
constexpr u32 kFunctionSet = 1;
constexpr u32 kFunctionKeepAlive = 2;

u16 big_endian(const std::vector<Byte>& p, std::size_t at) {
    return static_cast<u16>(p[at] << 8 | p[at + 1]);
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature0008SwitchAndKeepAlive, IFeature0008SwitchAndKeepAlive,
                        Feature0008SwitchAndKeepAlive::kFeatureId,
                        static_cast<u32>(ProtocolKind::Kxp20));

Feature0008SwitchAndKeepAlive::Feature0008SwitchAndKeepAlive(u32 feature_id, u8 feature_index,
                                                             std::weak_ptr<IDevice> device,
                                                             u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature0008SwitchAndKeepAlive::~Feature0008SwitchAndKeepAlive() = default;

bool Feature0008SwitchAndKeepAlive::GetKeepAliveInfo(u16* first, u16* second) {
    std::vector<Byte> payload;
    if (!requestSyncAtLeast(k0008FunctionGetInfo, {}, payload, kRequestKindOrdinary, 4))
        return false;
    if (first) *first = big_endian(payload, 0);
    if (second) *second = big_endian(payload, 2);
    return true;
}

bool Feature0008SwitchAndKeepAlive::SetKeepAlive(u16 value, u16* reply) {
    // The device takes this value low byte first and answers high byte first.
    const std::vector<Byte> parameters{static_cast<Byte>(value & 0xFF),
                                       static_cast<Byte>(value >> 8)};
    std::vector<Byte> payload;
    if (!requestSyncAtLeast(kFunctionSet, parameters, payload, kRequestKindOrdinary, 2))
        return false;
    if (reply) *reply = big_endian(payload, 0);
    return true;
}

bool Feature0008SwitchAndKeepAlive::KeepAlive() {
    std::vector<Byte> payload;
    return requestSync(kFunctionKeepAlive, {}, payload, kRequestKindOrdinary);
}

} // namespace tarnic
