#include "features/feature_4522_disable_keys_by_usage.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation k4522GetCapabilities{0, kPlainRequest, 1};
const PlainOperation kSendKeyUsages{1};
const PlainOperation kSendLimitedKeyUsages{2};
const PlainOperation k4522SendFunction3{3};

// The usages of one request and the byte that ends the list fill at most the
// 16 parameter bytes of a long report.
constexpr std::size_t k4522UsagesPerRequest = 15;

Bytes usage_list(const std::vector<u32>& usages, std::size_t n) {
    Bytes out;
    out.reserve(n + 1);
    for (std::size_t i = 0; i < n; ++i)
        put_u8(out, usages[i]);
    out.push_back(0x00);
    return out;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature4522DisableKeysByUsage, IFeature4522DKU,
                        Feature4522DisableKeysByUsage::kFeatureId, kKxp20);

Feature4522DisableKeysByUsage::Feature4522DisableKeysByUsage(u32 feature_id, u8 feature_index,
                                                             std::weak_ptr<IDevice> device,
                                                             u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature4522DisableKeysByUsage::~Feature4522DisableKeysByUsage() = default;

bool Feature4522DisableKeysByUsage::GetCapabilities(u32& usageLimit) {
    return run(*this, k4522GetCapabilities, {}, [&](const Bytes& p) { usageLimit = p[0]; });
}

bool Feature4522DisableKeysByUsage::SendKeyUsages(const std::vector<u32>& usages) {
    const std::size_t n = std::min(usages.size(), k4522UsagesPerRequest);
    if (!run(*this, kSendKeyUsages, usage_list(usages, n))) return false;
    if (usages.size() == n) return true;
    const std::vector<u32> rest(usages.begin() + static_cast<std::ptrdiff_t>(n), usages.end());
    return static_cast<IFeature4522DKU&>(*this).SendKeyUsages(rest);
}

bool Feature4522DisableKeysByUsage::SendLimitedKeyUsages(const std::vector<u32>& usages) {
    u32 limit = 0;
    if (!static_cast<IFeature4522DKU&>(*this).GetCapabilities(limit)) return false;
    // The device's limit may exceed what one request holds; the list is cut
    // to fit rather than overrun the report.
    const std::size_t n =
        std::min({static_cast<std::size_t>(limit), usages.size(), k4522UsagesPerRequest});
    return run(*this, kSendLimitedKeyUsages, usage_list(usages, n));
}

bool Feature4522DisableKeysByUsage::SendFunction3() {
    return run(*this, k4522SendFunction3);
}

} // namespace tarnic
