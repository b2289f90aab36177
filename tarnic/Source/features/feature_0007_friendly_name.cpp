#include "features/feature_0007_friendly_name.h"

#include <algorithm>
#include <utility>

#include "async/error_record.h"
#include "device/device_request.h"
#include "device/error_code.h"
#include "device/hardware_device.h"

namespace tarnic {

namespace {

constexpr u32 kFunctionGetLength = 0;
constexpr u32 k0007FunctionGetName = 1;
constexpr u32 kFunctionGetDefaultName = 2;
constexpr u32 kFunctionSetName = 3;
constexpr u32 kFunctionResetName = 4;

constexpr std::size_t kPiece = 15;

} // namespace

TARNIC_REGISTER_FEATURE(Feature0007DeviceFriendlyName, IFeature0007DeviceFriendlyName,
                        Feature0007DeviceFriendlyName::kFeatureId,
                        static_cast<u32>(ProtocolKind::Kxp20));

Feature0007DeviceFriendlyName::Feature0007DeviceFriendlyName(u32 feature_id, u8 feature_index,
                                                             std::weak_ptr<IDevice> device,
                                                             u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature0007DeviceFriendlyName::~Feature0007DeviceFriendlyName() = default;

bool Feature0007DeviceFriendlyName::GetFriendlyNameLen(u16* length, u16* max_length,
                                                       u16* default_length) {
    std::vector<Byte> payload;
    if (!requestSyncAtLeast(kFunctionGetLength, {}, payload, kRequestKindOrdinary, 3)) return false;
    if (length) *length = payload[0];
    if (max_length) *max_length = payload[1];
    if (default_length) *default_length = payload[2];
    return true;
}

bool Feature0007DeviceFriendlyName::read_piece(u32 function_id, u16 offset,
                                               std::vector<Byte>* piece) {
    std::vector<Byte> payload;
    if (!requestSyncAtLeast(function_id, {static_cast<Byte>(offset & 0xFF)}, payload,
                            kRequestKindOrdinary, 1 + kPiece))
        return false;
    if (piece) piece->assign(payload.begin() + 1, payload.end());
    return true;
}

bool Feature0007DeviceFriendlyName::GetFriendlyName(u16 offset, std::vector<Byte>* piece) {
    return read_piece(k0007FunctionGetName, offset, piece);
}

bool Feature0007DeviceFriendlyName::GetDefaultFriendlyName(u16 offset, std::vector<Byte>* piece) {
    return read_piece(kFunctionGetDefaultName, offset, piece);
}

bool Feature0007DeviceFriendlyName::read_name(bool default_name, std::string* name) {
    u16 length = 0;
    u16 default_length = 0;
    if (!GetFriendlyNameLen(&length, nullptr, &default_length)) return false;
    if (!name) {
        set_last_error(ErrorCode::Failure, "no string for the name");
        return false;
    }
    const u32 total = default_name ? default_length : length;
    const u32 function = default_name ? kFunctionGetDefaultName : k0007FunctionGetName;
    name->clear();
    for (u32 offset = 0; offset < total; offset += kPiece) {
        std::vector<Byte> piece;
        if (!read_piece(function, static_cast<u16>(offset), &piece)) return false;
        // The device fills the last piece with zero bytes: the name ends at
        // the length it reported or at its first zero byte.
        const auto wanted = piece.begin() + std::min<std::size_t>(kPiece, total - offset);
        const auto end = std::find(piece.begin(), wanted, Byte{0});
        name->append(piece.begin(), end);
        if (end != wanted) break;
    }
    return true;
}

bool Feature0007DeviceFriendlyName::GetFriendlyName(std::string* name) {
    return read_name(false, name);
}

bool Feature0007DeviceFriendlyName::GetDefaultFriendlyName(std::string* name) {
    return read_name(true, name);
}

std::size_t Feature0007DeviceFriendlyName::utf8_fit(const std::string& name, std::size_t length,
                                                    std::size_t max_length) {
    for (std::size_t i = length; i-- > 0;) {
        const Byte b = static_cast<Byte>(name[i]);
        if ((b & 0xC0) == 0x80) continue;
        if (b < 0x80) return length;
        std::size_t sequence = 2;
        if ((b & 0xFC) == 0xFC)
            sequence = 6;
        else if ((b & 0xF8) == 0xF8)
            sequence = 5;
        else if ((b & 0xF0) == 0xF0)
            sequence = 4;
        else if ((b & 0xE0) == 0xE0)
            sequence = 3;
        return i + sequence > max_length ? i : length;
    }
    return length;
}

bool Feature0007DeviceFriendlyName::SetFriendlyName(const std::string& name) {
    u16 max_length = 0;
    if (!GetFriendlyNameLen(nullptr, &max_length, nullptr)) return false;
    const std::size_t n =
        utf8_fit(name, std::min<std::size_t>(max_length, name.size()), max_length);
    for (std::size_t offset = 0; offset < n; offset += kPiece) {
        const std::size_t take = std::min(kPiece, n - offset);
        std::vector<Byte> piece(name.begin() + static_cast<std::ptrdiff_t>(offset),
                                name.begin() + static_cast<std::ptrdiff_t>(offset + take));
        piece.resize(kPiece, 0);
        if (!SetFriendlyName(static_cast<u16>(offset), piece)) return false;
    }
    return true;
}

bool Feature0007DeviceFriendlyName::SetFriendlyName(u16 offset, const std::vector<Byte>& piece) {
    std::vector<Byte> parameters{static_cast<Byte>(offset & 0xFF)};
    parameters.insert(parameters.end(), piece.begin(), piece.end());
    std::vector<Byte> payload;
    if (!requestSyncAtLeast(kFunctionSetName, parameters, payload, kRequestKindOrdinary, 1))
        return false;
    return true;
}

bool Feature0007DeviceFriendlyName::ResetFriendlyName() {
    std::vector<Byte> payload;
    return requestSync(kFunctionResetName, {}, payload, kRequestKindOrdinary);
}

} // namespace tarnic
