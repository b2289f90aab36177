#pragma once

#include <optional>

#include "async/types.h"
#include "features/feature.h"

namespace tarnic::features {

// The version the device's root feature reports for `feature_id`, asked
// synchronously (an ordinary request); nothing when there is no device, no
// root feature or the request fails, with the reason as the last error.
// Blocks: only from operations, never from a report hook.
std::optional<u32> read_version_from_root(IIFeature& feature, u16 feature_id);

} // namespace tarnic::features
