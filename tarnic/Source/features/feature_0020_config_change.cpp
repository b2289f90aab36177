#include "features/feature_0020_config_change.h"

#include <utility>

#include "async/error_record.h"
#include "async/executors.h"
#include "device/error_code.h"
#include "device/hardware_device.h"

namespace tarnic {

namespace {

constexpr u32 kFunctionGetCookie = 0;
constexpr u32 kFunctionSetComplete = 1;

std::vector<Byte> cookie_parameters(u16 cookie) {
    return {static_cast<Byte>(cookie >> 8), static_cast<Byte>(cookie & 0xFF)};
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature0020ConfigChange, IFeature0020ConfigChange,
                        Feature0020ConfigChange::kFeatureId, static_cast<u32>(ProtocolKind::Kxp20));

Feature0020ConfigChange::Feature0020ConfigChange(u32 feature_id, u8 feature_index,
                                                 std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature0020ConfigChange::~Feature0020ConfigChange() = default;

u16 Feature0020ConfigChange::decode_cookie(const std::vector<Byte>& payload) {
    const u32 high = payload.size() > 0 ? payload[0] : 0;
    const u32 low = payload.size() > 1 ? payload[1] : 0;
    return static_cast<u16>(high << 8 | low);
}

future<IIFeature0020ConfigChange::GetCookieResponse> Feature0020ConfigChange::GetCookie_Async() {
    return detail::decode_reply(
        requestAsync(kFunctionGetCookie, {}, 0, {}, {}, 0, 0),
        [](future<std::vector<Byte>> f) { return GetCookieResponse{decode_cookie(f.get())}; },
        "decoding Feature0020ConfigChange::GetCookie response");
}

future<void> Feature0020ConfigChange::SetComplete_Async(u16 cookie) {
    return detail::decode_reply(
        requestAsync(kFunctionSetComplete, cookie_parameters(cookie), 0, {}, {}, 0, 0),
        [](future<std::vector<Byte>> f) { f.get(); },
        "decoding Feature0020ConfigChange::SetComplete response");
}

bool Feature0020ConfigChange::GetCookie(u16* cookie) {
    std::vector<Byte> payload;
    if (!requestSyncAtLeast(kFunctionGetCookie, {}, payload, 0, 2)) return false;
    if (cookie) *cookie = decode_cookie(payload);
    return true;
}

bool Feature0020ConfigChange::SetComplete(u16 cookie) {
    std::vector<Byte> payload;
    return requestSync(kFunctionSetComplete, cookie_parameters(cookie), payload, 0);
}

void Feature0020ConfigChange::handleUnexpectedResponse(u32 function_id, u32 software_id,
                                                       const std::vector<Byte>& payload) {
    if (function_id != kFunctionSetComplete) return;
    const u16 cookie = decode_cookie(payload);
    Producer<ConfigReport>::notify(
        [software_id, cookie](ConfigReport* r) { r->onCookieSet(software_id, cookie); },
        "Feature0020ConfigChange::ConfigReport::onCookieSet");
}

} // namespace tarnic
