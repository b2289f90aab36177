#include "features/feature_4530_dual_platform.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kGetPlatform{0, kPlainRequest, 1};
const PlainOperation kSetPlatform{1};

const PlainEvent k4530PlatformChange{FunctionFilter::any(), 1, ShortPayload::Error,
                                     "Feature4530DualPlatform::Report::onPlatformChangeEvent"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature4530DualPlatform, IFeature4530DualPlatform,
                        Feature4530DualPlatform::kFeatureId, kKxp20);

Feature4530DualPlatform::Feature4530DualPlatform(u32 feature_id, u8 feature_index,
                                                 std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature4530DualPlatform::~Feature4530DualPlatform() = default;

bool Feature4530DualPlatform::GetPlatform(u16* platform) {
    return run(*this, kGetPlatform, {}, [&](const Bytes& p) {
        if (platform) *platform = p[0];
    });
}

bool Feature4530DualPlatform::SetPlatform(u16 platform) {
    Bytes parameters;
    put_u8(parameters, platform);
    return run(*this, kSetPlatform, parameters);
}

void Feature4530DualPlatform::handleFeatureReport(u32 function_id,
                                                  const std::vector<Byte>& payload) {
    publish<IIFeature4530DualPlatform::Report>(
        *this, k4530PlatformChange, function_id, payload, [](const Bytes& p) {
            const short platform = p[0];
            return [platform](IIFeature4530DualPlatform::Report* s) {
                s->onPlatformChangeEvent(platform);
            };
        });
}

} // namespace tarnic
