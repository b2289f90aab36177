#include "features/feature_1500_force_pairing.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using Capabilities = IIFeature1500ForcePairing::GetCapabilitiesResponse;

constexpr u32 k1500GetCapabilities = 0;
constexpr u32 kSetForcePairing = 1;
const PlainEvent kTimeout{FunctionFilter::only(0), 0, ShortPayload::Silent,
                          "IFeature1500ForcePairing::Report::onForcePairingTimeoutEvent"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature1500ForcePairing, IFeature1500ForcePairing,
                        Feature1500ForcePairing::kFeatureId, kKxp20);

Feature1500ForcePairing::Feature1500ForcePairing(u32 feature_id, u8 feature_index,
                                                 std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1500ForcePairing::~Feature1500ForcePairing() = default;

future<Capabilities> Feature1500ForcePairing::getCapabilities() {
    return detail::decode_reply(
        requestAsync(k1500GetCapabilities, {}, kCacheableRequest, {}, {}, 0, 0),
        [](future<Bytes> f) {
            const Bytes p = f.get();
            return Capabilities{byte_at(p, 0), byte_at(p, 1)};
        },
        "decoding Feature1500ForcePairing::getCapabilities() response");
}

future<void> Feature1500ForcePairing::setForcePairing(std::vector<Byte> parameters) {
    return detail::decode_reply(
        requestAsync(kSetForcePairing, parameters, kPlainRequest, {}, {}, 0, 0),
        [](future<Bytes> f) { (void)f.get(); },
        "decoding Feature1500ForcePairing::setForcePairing() response");
}

void Feature1500ForcePairing::handleFeatureReport(u32 function_id,
                                                  const std::vector<Byte>& payload) {
    publish<IIFeature1500ForcePairing::Report>(
        *this, kTimeout, function_id, payload, [](const Bytes&) {
            return [](IIFeature1500ForcePairing::Report* s) { s->onForcePairingTimeoutEvent(); };
        });
}

} // namespace tarnic
