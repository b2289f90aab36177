#include "features/feature_0005_device_name.h"

#include <algorithm>
#include <utility>

#include "async/error_record.h"
#include "device/device_request.h"
#include "device/error_code.h"
#include "device/hardware_device.h"

namespace tarnic {

namespace {

constexpr u32 k0005FunctionGetCount = 0;
constexpr u32 k0005FunctionGetName = 1;
constexpr u32 kFunctionGetType = 2;

} // namespace

TARNIC_REGISTER_FEATURE(Feature0005DeviceNameType, IFeature0005DeviceNameType,
                        Feature0005DeviceNameType::kFeatureId,
                        static_cast<u32>(ProtocolKind::Kxp20));

Feature0005DeviceNameType::Feature0005DeviceNameType(u32 feature_id, u8 feature_index,
                                                     std::weak_ptr<IDevice> device,
                                                     u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature0005DeviceNameType::~Feature0005DeviceNameType() = default;

bool Feature0005DeviceNameType::first_byte(u32 function_id, Byte& value) {
    std::vector<Byte> payload;
    if (!requestSyncAtLeast(function_id, {}, payload, kRequestKindCacheable, 1)) return false;
    value = payload[0];
    return true;
}

bool Feature0005DeviceNameType::GetDeviceNameCount(u32* length) {
    Byte value = 0;
    if (!first_byte(k0005FunctionGetCount, value)) return false;
    if (length) *length = value;
    return true;
}

bool Feature0005DeviceNameType::GetDeviceNamePiece(u8 index, std::vector<Byte>* piece) {
    std::vector<Byte> payload;
    if (!requestSync(k0005FunctionGetName, {index}, payload, kRequestKindCacheable)) return false;
    if (piece) *piece = std::move(payload);
    return true;
}

bool Feature0005DeviceNameType::GetDeviceName(std::string* out) {
    u32 length = 0;
    if (!GetDeviceNameCount(&length)) return false;
    std::vector<Byte> buffer;
    u32 index = 0;
    while (index < length) {
        std::vector<Byte> piece;
        if (!GetDeviceNamePiece(static_cast<u8>(index), &piece)) return false;
        // An empty piece would never reach the end.
        if (piece.empty()) {
            set_last_error(ErrorCode::NameTruncated);
            return false;
        }
        buffer.insert(buffer.end(), piece.begin(), piece.end());
        index += static_cast<u32>(piece.size());
    }
    buffer.resize(length, 0);
    const auto end = std::find(buffer.begin(), buffer.end(), Byte{0});
    std::string assembled(buffer.begin(), end);
    {
        std::lock_guard lock(name_mutex);
        name = assembled;
    }
    if (out) *out = std::move(assembled);
    return true;
}

bool Feature0005DeviceNameType::GetDeviceType(DeviceType& type) {
    Byte value = 0;
    if (!first_byte(kFunctionGetType, value)) return false;
    type = static_cast<DeviceType>(value);
    return true;
}

bool Feature0005DeviceNameType::GetDeviceType(u8* type) {
    Byte value = 0;
    if (!first_byte(kFunctionGetType, value)) return false;
    if (type) *type = value;
    return true;
}

} // namespace tarnic
