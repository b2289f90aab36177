#include "features/feature_1f1f_firmware_properties.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>
#include <utility>

#include "async/error_record.h"
#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

constexpr u32 kGetPropertyCount = 0;
constexpr u32 kGetPropertyInfo = 1;
constexpr u32 kGetPropertyName = 2;
constexpr u32 kGetPropertyValue = 3;
constexpr u32 kSetPropertyValue = 4;
constexpr u32 kSendCommand5 = 5;
constexpr u32 kSendCommand6 = 6;

constexpr std::size_t kPropertyReply = 16;
constexpr Byte kNoIndex = 0xFF;
constexpr Byte kEndOfEntries = 0xFF;
// The value of a reply or an event entry starts two bytes after the number.
constexpr u32 kValueOffset = 2;
constexpr std::size_t kValueBytes = 4;

constexpr u8 kKindMask = 0x70;
constexpr u8 kKindInteger = 0x00;
constexpr u8 kKindFloat = 0x10;

bool fits(const Bytes& buffer, u32 index) {
    return holds(buffer, index, kValueBytes);
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature1F1FFirmwareProperties, IFeature1F1FFirmwareProperties,
                        Feature1F1FFirmwareProperties::kFeatureId, kKxp20);

// ---- one property ----

Feature1F1FFirmwareProperty::Feature1F1FFirmwareProperty(
    std::weak_ptr<IFeature1F1FFirmwareProperties> owner, u32 number)
    : owner(std::move(owner)), id(number) {}

Feature1F1FFirmwareProperty::~Feature1F1FFirmwareProperty() = default;

void Feature1F1FFirmwareProperty::NotifyPropertyChanged() {
    notify([](Notification* s) { s->onPropertyChanged(); },
           "IFeature1F1FFirmwareProperty::Notification::onPropertyChanged");
}

std::string Feature1F1FFirmwareProperty::GetDisplayName() {
    return locked(name);
}

bool Feature1F1FFirmwareProperty::GetFlagsBit1() {
    return locked(flagsBit1);
}

bool Feature1F1FFirmwareProperty::GetTypeBit7() {
    return locked(typeBit7);
}

u32 Feature1F1FFirmwareProperty::GetSize() {
    return locked(size);
}

bool Feature1F1FFirmwareProperty::GetReservedFlag() {
    return locked(reservedFlag);
}

std::shared_ptr<IFeature1F1FFirmwareProperties> Feature1F1FFirmwareProperty::lock_owner() {
    auto o = owner.lock();
    if (!o) set_last_error(ErrorCode::DeviceRemoved);
    return o;
}

bool Feature1F1FFirmwareProperty::SendCommand5() {
    auto o = lock_owner();
    return o && o->SendPropertyCommand5(this);
}

bool Feature1F1FFirmwareProperty::SendCommand6() {
    auto o = lock_owner();
    return o && o->SendPropertyCommand6(this);
}

bool Feature1F1FFirmwareProperty::IsInteger() {
    return locked(isInteger);
}

i32 Feature1F1FFirmwareProperty::GetIntValue() {
    return locked(intValue);
}

i32 Feature1F1FFirmwareProperty::GetIntMin() {
    return locked(intMin);
}

i32 Feature1F1FFirmwareProperty::GetIntMax() {
    return locked(intMax);
}

bool Feature1F1FFirmwareProperty::write_value(Pending value) {
    std::lock_guard writing(write_mutex);
    auto o = lock_owner();
    if (!o) return false;
    {
        std::lock_guard lock(mutex);
        pending = value;
    }
    const bool ok = o->SetPropertyValue(this);
    std::lock_guard lock(mutex);
    // An accepted write keeps the value written; the echo already replaced
    // the value of the kind that went out. A failed one changes nothing.
    if (ok && value.integer && !isInteger) intValue = *value.integer;
    if (ok && value.real && (isInteger || !isFloat)) floatValue = *value.real;
    pending = Pending{};
    return ok;
}

bool Feature1F1FFirmwareProperty::SetIntValue(i32 value) {
    return write_value(Pending{value, std::nullopt});
}

bool Feature1F1FFirmwareProperty::IsFloat() {
    return locked(isFloat);
}

float Feature1F1FFirmwareProperty::GetFloatValue() {
    return locked(floatValue);
}

float Feature1F1FFirmwareProperty::GetFloatMin() {
    return locked(floatMin);
}

float Feature1F1FFirmwareProperty::GetFloatMax() {
    return locked(floatMax);
}

bool Feature1F1FFirmwareProperty::SetFloatValue(float value) {
    return write_value(Pending{std::nullopt, value});
}

void Feature1F1FFirmwareProperty::SetDisplayName(const std::string& text) {
    std::lock_guard lock(mutex);
    name = text;
}

void Feature1F1FFirmwareProperty::SetInfo(bool flags_bit1, bool type_bit7, bool has_range,
                                          u8 typeByte) {
    std::lock_guard lock(mutex);
    flagsBit1 = flags_bit1;
    typeBit7 = type_bit7;
    hasRange = has_range;
    size = typeByte & 0x0F;
    if ((typeByte & kKindMask) == kKindInteger) isInteger = true;
    if ((typeByte & kKindMask) == kKindFloat) isFloat = true;
}

void Feature1F1FFirmwareProperty::SetValueAndRange(const std::vector<Byte>& data) {
    std::unique_lock lock(mutex);
    if (isInteger) {
        intValue = static_cast<i32>(le32_at(data, 0));
        if (hasRange) {
            intMin = static_cast<i32>(le32_at(data, 4));
            intMax = static_cast<i32>(le32_at(data, 8));
        } else {
            intMin = std::numeric_limits<i32>::min();
            intMax = std::numeric_limits<i32>::max();
            hasRange = true;
        }
        const i32 value = intValue, low = intMin, high = intMax;
        lock.unlock();
        std::printf("cmm: %d %d %d\n", value, low, high);
    } else if (isFloat) {
        floatValue = std::bit_cast<float>(le32_at(data, 0));
        if (hasRange) {
            floatMin = std::bit_cast<float>(le32_at(data, 4));
            floatMax = std::bit_cast<float>(le32_at(data, 8));
        } else {
            floatMin = std::numeric_limits<float>::lowest();
            floatMax = std::numeric_limits<float>::max();
            hasRange = true;
        }
    }
}

void Feature1F1FFirmwareProperty::ReadValue(const std::vector<Byte>& buffer, u32 index) {
    if (!fits(buffer, index)) return;
    const u32 bits = le32_at(buffer, index);
    std::lock_guard lock(mutex);
    if (isInteger)
        intValue = static_cast<i32>(bits);
    else if (isFloat)
        floatValue = std::bit_cast<float>(bits);
}

void Feature1F1FFirmwareProperty::WriteValue(std::vector<Byte>& buffer, u32 index) {
    if (!fits(buffer, index)) return;
    u32 bits = 0;
    {
        std::lock_guard lock(mutex);
        if (!isInteger && !isFloat) return;
        // The value of the kind that goes out: a write of the other kind
        // sends the cached one.
        bits = isInteger ? static_cast<u32>(pending.integer.value_or(intValue))
                         : std::bit_cast<u32>(pending.real.value_or(floatValue));
    }
    Bytes value;
    put_le32(value, bits);
    std::copy(value.begin(), value.end(), buffer.begin() + index);
}

// ---- the feature ----

Feature1F1FFirmwareProperties::Feature1F1FFirmwareProperties(u32 feature_id, u8 feature_index,
                                                             std::weak_ptr<IDevice> device,
                                                             u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1F1FFirmwareProperties::~Feature1F1FFirmwareProperties() = default;

bool Feature1F1FFirmwareProperties::GetPropertyCount(u32* count) {
    Bytes payload;
    if (!requestSyncAtLeast(kGetPropertyCount, {}, payload, kPlainRequest, 1)) return false;
    if (count) *count = payload[0];
    return true;
}

template <class Use>
bool Feature1F1FFirmwareProperties::property_request(IFeature1F1FFirmwareProperty* property,
                                                     u32 function, Bytes parameters, Use&& use) {
    Bytes payload;
    if (!requestSyncAtLeast(function, parameters, payload, kPlainRequest, kPropertyReply))
        return false;
    // A reply about another property changes nothing.
    if (payload[0] != static_cast<Byte>(property->GetId())) return false;
    use(payload);
    return true;
}

bool Feature1F1FFirmwareProperties::GetPropertyInfo(IFeature1F1FFirmwareProperty* property) {
    if (!property) return false;
    const Byte id = static_cast<Byte>(property->GetId());
    return property_request(property, kGetPropertyInfo, {id}, [&](const Bytes& p) {
        property->SetInfo(bit(p[2], 1), bit(p[1], 7), bit(p[2], 0), p[1]);
        property->SetValueAndRange(Bytes(p.begin() + 3, p.end()));
    });
}

bool Feature1F1FFirmwareProperties::GetPropertyName(IFeature1F1FFirmwareProperty* property) {
    if (!property) return false;
    const Byte id = static_cast<Byte>(property->GetId());
    return property_request(property, kGetPropertyName, {id}, [&](const Bytes& p) {
        // Zero bytes included: the name is always the rest of the payload.
        property->SetDisplayName(std::string(p.begin() + 1, p.end()));
    });
}

bool Feature1F1FFirmwareProperties::GetPropertyValue(IFeature1F1FFirmwareProperty* property) {
    if (!property) return false;
    const Byte id = static_cast<Byte>(property->GetId());
    return property_request(property, kGetPropertyValue, {id, kNoIndex},
                            [&](const Bytes& p) { property->ReadValue(p, kValueOffset); });
}

bool Feature1F1FFirmwareProperties::SetPropertyValue(IFeature1F1FFirmwareProperty* property) {
    if (!property) return false;
    const Byte id = static_cast<Byte>(property->GetId());
    Bytes parameters(16, 0);
    parameters[0] = id;
    parameters[1] = 0x04;
    property->WriteValue(parameters, kValueOffset);
    parameters[6] = kNoIndex;
    return property_request(property, kSetPropertyValue, parameters,
                            [&](const Bytes& p) { property->ReadValue(p, kValueOffset); });
}

bool Feature1F1FFirmwareProperties::SendPropertyCommand5(IFeature1F1FFirmwareProperty* property) {
    if (!property) return false;
    const Byte id = static_cast<Byte>(property->GetId());
    return property_request(property, kSendCommand5, {id, kNoIndex}, [](const Bytes&) {});
}

bool Feature1F1FFirmwareProperties::SendPropertyCommand6(IFeature1F1FFirmwareProperty* property) {
    if (!property) return false;
    const Byte id = static_cast<Byte>(property->GetId());
    return property_request(property, kSendCommand6, {id, kNoIndex}, [](const Bytes&) {});
}

bool Feature1F1FFirmwareProperties::LoadProperties() {
    u32 count = 0;
    if (!GetPropertyCount(&count)) return false;
    std::printf("props: %d\n", static_cast<int>(count));
    {
        std::lock_guard lock(mutex);
        properties.resize(count);
    }
    std::weak_ptr<IFeature1F1FFirmwareProperties> owner;
    if (auto self_feature = weak_from_this().lock())
        owner = std::static_pointer_cast<Feature1F1FFirmwareProperties>(self_feature);
    for (u32 n = 0; n < count; ++n) {
        auto property =
            std::shared_ptr<Feature1F1FFirmwareProperty>(new Feature1F1FFirmwareProperty(owner, n));
        {
            std::lock_guard lock(mutex);
            if (n < properties.size()) properties[n] = property;
        }
        if (!GetPropertyName(property.get()) || !GetPropertyInfo(property.get())) return false;
    }
    return true;
}

std::size_t Feature1F1FFirmwareProperties::GetLoadedPropertyCount() {
    std::lock_guard lock(mutex);
    return properties.size();
}

std::shared_ptr<IFeature1F1FFirmwareProperty>
Feature1F1FFirmwareProperties::GetProperty(u32 index) {
    std::lock_guard lock(mutex);
    if (index >= properties.size()) return {};
    return properties[index];
}

void Feature1F1FFirmwareProperties::handleFeatureReport(u32 function_id,
                                                        const std::vector<Byte>& payload) {
    if (function_id != 0) return;
    std::size_t p = 0;
    while (p < payload.size()) {
        const Byte number = payload[p];
        if (number == kEndOfEntries) return;
        auto property = GetProperty(number);
        if (!property) return;
        // An entry's value, at least the four bytes read, must lie within
        // the payload.
        const std::size_t value_length = std::max<std::size_t>(property->GetSize(), kValueBytes);
        if (!holds(payload, p + kValueOffset, value_length)) return;
        property->ReadValue(payload, static_cast<u32>(p + kValueOffset));
        property->NotifyPropertyChanged();
        p += property->GetSize() + kValueOffset;
    }
}

} // namespace tarnic
