#include "features/feature_helpers.h"

#include <algorithm>

namespace tarnic::features {

RequestPredicate same_parameter_prefix(std::size_t length) {
    const std::size_t n = std::max<std::size_t>(length, 1);
    return [n](const Bytes& queued, const Bytes& fresh) {
        return queued.size() >= n && fresh.size() >= n &&
               std::equal(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(n),
                          fresh.begin());
    };
}

} // namespace tarnic::features
