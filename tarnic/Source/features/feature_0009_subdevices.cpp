#include "features/feature_0009_subdevices.h"

#include <string>
#include <utility>

#include "async/error_record.h"
#include "async/executors.h"
#include "device/error_code.h"
#include "device/hardware_device.h"
#include "receiver/accessory_bus.h"

namespace tarnic {

namespace {

constexpr u32 kFunctionInfo = 0;
constexpr u32 kFunctionState = 1;
constexpr u32 kFunctionReenumerate = 2;
constexpr u32 kEventSubdeviceChanged = 0;

constexpr std::size_t kReplyLength = 2;
constexpr std::size_t kEventLength = 3;

} // namespace

TARNIC_REGISTER_FEATURE(Feature0009Subdevices, IFeature0009Subdevices,
                        Feature0009Subdevices::kFeatureId, static_cast<u32>(ProtocolKind::Kxp20));

Feature0009Subdevices::Feature0009Subdevices(u32 feature_id, u8 feature_index,
                                             std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature0009Subdevices::~Feature0009Subdevices() = default;

IIFeature0009Subdevices::SubdeviceFlags Feature0009Subdevices::decode_flags(Byte byte) {
    return {(byte & 0x10) != 0, (byte & 0x20) != 0, (byte & 0x40) != 0, (byte & 0x80) != 0};
}

future<void> Feature0009Subdevices::AttachAccessoryBus() {
    std::shared_ptr<IDevice> owner = device();
    std::shared_ptr<AccessoryBus> bus = owner ? owner->become_accessory_bus() : nullptr;
    if (!bus) return make_exceptional_future(exception_from_last_error());
    accessories_enabled.exchange(true);
    // The bus's requests run at once on its thread, and only while this
    // feature lives.
    const weak_executor inline_while_alive(immediate_executor(),
                                           std::weak_ptr<void>(Feature::weak_from_this()));
    Subscriber<IIAccessoryBus::Reenumerate>::subscribe(
        std::static_pointer_cast<Producer<IIAccessoryBus::Reenumerate>>(bus), inline_while_alive);
    return Reenumerate_Async();
}

bool Feature0009Subdevices::GetSubdeviceInfo(u8* count, std::array<bool, 2>* flags) {
    std::vector<Byte> payload;
    if (!requestSyncAtLeast(kFunctionInfo, {}, payload, 0, kReplyLength)) return false;
    if (count) *count = payload[0];
    if (flags) *flags = {(payload[1] & 0x40) != 0, (payload[1] & 0x80) != 0};
    return true;
}

bool Feature0009Subdevices::GetSubdeviceState(u8 index, SubdeviceFlags* flags, u8* extra) {
    std::vector<Byte> payload;
    if (!requestSyncAtLeast(kFunctionState, {index}, payload, 0, kReplyLength)) return false;
    if (flags) *flags = decode_flags(payload[0]);
    if (extra) *extra = payload[1];
    return true;
}

bool Feature0009Subdevices::Reenumerate() {
    std::vector<Byte> payload;
    return requestSync(kFunctionReenumerate, {}, payload, 0);
}

future<void> Feature0009Subdevices::Reenumerate_Async() {
    return detail::decode_reply(
        requestAsync(kFunctionReenumerate, {}, 0, {}, {}, 0, 0),
        [](future<std::vector<Byte>> f) { f.get(); },
        "decoding Feature0009Subdevices::Reenumerate response");
}

void Feature0009Subdevices::handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) {
    if (function_id != kEventSubdeviceChanged || payload.size() < kEventLength) return;
    const u8 index = payload[0];
    const SubdeviceFlags flags = decode_flags(payload[1]);
    const u8 tag = payload[2];
    if (accessories_enabled.load()) {
        std::shared_ptr<IDevice> owner = device();
        std::shared_ptr<AccessoryBus> bus = owner ? owner->accessory_bus() : nullptr;
        if (bus)
            static_cast<IAccessoryBus&>(*bus).on_accessory_change(
                index, flags.present, flags.present, owner->product_id(),
                "Accessory #" + std::to_string(index), tag);
    }
    Producer<Event>::notify([index, flags](Event* e) { e->SubDeviceChanged(index, flags); },
                            "Feature0009Subdevices::Event::SubDeviceChanged");
}

void Feature0009Subdevices::onReenumerate() {
    Reenumerate_Async().ignore();
}

} // namespace tarnic
