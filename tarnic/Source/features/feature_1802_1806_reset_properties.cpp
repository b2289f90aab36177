#include "features/feature_1802_1806_reset_properties.h"

#include <algorithm>
#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kResetDevice{0};

const PlainOperation kGetMaxLength{0, kCacheableRequest, 1};
const PlainOperation kWriteData{1};
const PlainOperation kSetLength{2};
const PlainOperation k1802SetValue{3};
const PlainOperation kSetPropertyRecord{4};
const PlainOperation kGetPropertyRecord{5};

constexpr std::size_t kChunkLength = 15;
constexpr std::size_t kRecordData = 14;
constexpr u32 kLastOffset = 0xFF;

Byte flag_byte(u8 flag, u32 low7) {
    return static_cast<Byte>((flag == 1 ? 0x80 : 0x00) | (low7 & 0x7F));
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature1802DeviceReset, IFeature1802DeviceReset,
                        Feature1802DeviceReset::kFeatureId, kKxp20);
TARNIC_REGISTER_FEATURE(Feature1806ConfigurableDeviceProperties,
                        IFeature1806ConfigurableDeviceProperties,
                        Feature1806ConfigurableDeviceProperties::kFeatureId, kKxp20);

// ---- 0x1802 ----

Feature1802DeviceReset::Feature1802DeviceReset(u32 feature_id, u8 feature_index,
                                               std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1802DeviceReset::~Feature1802DeviceReset() = default;

void Feature1802DeviceReset::ResetDevice() {
    clear_last_error();
    (void)run(*this, kResetDevice);
}

// ---- 0x1806 ----

Feature1806ConfigurableDeviceProperties::Feature1806ConfigurableDeviceProperties(
    u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1806ConfigurableDeviceProperties::~Feature1806ConfigurableDeviceProperties() = default;

bool Feature1806ConfigurableDeviceProperties::GetMaxLength(u32& maxLength) {
    maxLength = 0;
    return run(*this, kGetMaxLength, {}, [&](const Bytes& p) { maxLength = p[0]; });
}

bool Feature1806ConfigurableDeviceProperties::WriteData(u8 offset, std::vector<Byte> data,
                                                        u32 chunkIndex) {
    // The offset field is one byte: no chunk may start past it. Checked for
    // the whole write before its first chunk.
    const std::size_t chunks = data.empty() ? 1 : (data.size() + kChunkLength - 1) / kChunkLength;
    if (offset + (chunks - 1) * kChunkLength > kLastOffset) {
        set_last_error(ErrorCode::Kxp20InvalidArgument);
        return false;
    }
    const std::size_t n = std::min(data.size(), kChunkLength);
    Bytes parameters{offset};
    parameters.insert(parameters.end(), data.begin(),
                      data.begin() + static_cast<std::ptrdiff_t>(n));
    if (!run(*this, kWriteData, parameters)) return false;
    if (data.size() == n) return true;
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    IFeature1806ConfigurableDeviceProperties& self = *this;
    return self.WriteData(static_cast<u8>(offset + n), std::move(data), chunkIndex + 1);
}

bool Feature1806ConfigurableDeviceProperties::SetLength(u32 length) {
    IFeature1806ConfigurableDeviceProperties& self = *this;
    u32 maximum = 0;
    if (!self.GetMaxLength(maximum)) return false;
    return run(*this, kSetLength, {static_cast<Byte>(std::min(length, maximum))});
}

bool Feature1806ConfigurableDeviceProperties::SetValue(u8 value) {
    return run(*this, k1802SetValue, {value});
}

bool Feature1806ConfigurableDeviceProperties::SetPropertyRecord(u8 byte0, u8 flag, u8 low7,
                                                                std::vector<Byte> data) {
    Bytes parameters{byte0, flag_byte(flag, low7)};
    data.resize(kRecordData, 0);
    parameters.insert(parameters.end(), data.begin(), data.end());
    return run(*this, kSetPropertyRecord, parameters);
}

bool Feature1806ConfigurableDeviceProperties::GetPropertyRecord(u32& byte0, u8& flag, u32& low7,
                                                                std::vector<Byte>& data) {
    const Bytes parameters{static_cast<Byte>(byte0 & 0xFF), flag_byte(flag, low7)};
    return run(*this, kGetPropertyRecord, parameters, [&](const Bytes& p) {
        byte0 = byte_at(p, 0);
        flag = bit(byte_at(p, 1), 7) ? 1 : 0;
        low7 = byte_at(p, 1) & 0x7F;
        if (data.size() < kRecordData) data.resize(kRecordData);
        for (std::size_t i = 0; i < kRecordData; ++i)
            data[i] = byte_at(p, 2 + i);
    });
}

} // namespace tarnic
