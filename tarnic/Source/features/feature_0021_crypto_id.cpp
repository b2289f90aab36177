#include "features/feature_0021_crypto_id.h"

#include <utility>

#include "async/error_record.h"
#include "device/device_request.h"
#include "device/error_code.h"
#include "device/hardware_device.h"

namespace tarnic {

namespace {

constexpr u32 kFunctionFirstHalf = 0;
constexpr u32 kFunctionSecondHalf = 1;
constexpr u32 kFunctionRegenerate = 2;
constexpr std::size_t kHalf = 16;

} // namespace

TARNIC_REGISTER_FEATURE(Feature0021CryptoIdentifier, IFeature0021CryptoIdentifier,
                        Feature0021CryptoIdentifier::kFeatureId,
                        static_cast<u32>(ProtocolKind::Kxp20));

Feature0021CryptoIdentifier::Feature0021CryptoIdentifier(u32 feature_id, u8 feature_index,
                                                         std::weak_ptr<IDevice> device,
                                                         u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature0021CryptoIdentifier::~Feature0021CryptoIdentifier() = default;

bool Feature0021CryptoIdentifier::GetIdentifier(std::vector<Byte>& identifier) {
    identifier.clear();
    for (u32 function : {kFunctionFirstHalf, kFunctionSecondHalf}) {
        std::vector<Byte> payload;
        if (!requestSyncAtLeast(function, {}, payload, kRequestKindOrdinary, kHalf)) return false;
        identifier.insert(identifier.end(), payload.begin(), payload.begin() + kHalf);
    }
    return true;
}

bool Feature0021CryptoIdentifier::RegenerateIdentifier() {
    std::vector<Byte> payload;
    return requestSync(kFunctionRegenerate, {}, payload, kRequestKindOrdinary);
}

void Feature0021CryptoIdentifier::handleUnexpectedResponse(u32 function_id, u32 software_id,
                                                           const std::vector<Byte>& /*payload*/) {
    if (function_id != kFunctionRegenerate) return;
    Producer<RegenDetect>::notify(
        [software_id](RegenDetect* r) { r->onRegenerateIdentifier(software_id); },
        "Feature0021CryptoIdentifier::RegenDetect::onRegenerateIdentifier");
}

} // namespace tarnic
