#include "features/root_version.h"

#include "async/error_record.h"
#include "features/feature_0000_root.h"
#include "features/feature_helpers.h"
#include "features/feature_registry.h"
#include "features/sync_wait.h"

namespace tarnic::features {

std::optional<u32> read_version_from_root(IIFeature& feature, u16 feature_id) {
    auto device = feature.device();
    if (!device) return std::nullopt;
    try {
        auto root = get_feature<IFeature0000Root>(*device);
        u32 version = 0;
        if (root && root->GetFeature(feature_id, nullptr, nullptr, nullptr, nullptr, &version,
                                     kPlainRequest))
            return version;
    } catch (...) {
        // The version stays unknown.
        record_wait_failure(std::current_exception());
    }
    return std::nullopt;
}

} // namespace tarnic::features
