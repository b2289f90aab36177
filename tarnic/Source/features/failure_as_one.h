#pragma once

#include <utility>

#include "async/error_record.h"
#include "device/error_code.h"
#include "features/feature.h"
#include "features/feature_helpers.h"

namespace tarnic::features {

// A plain operation of the classes that report any failed request as 1
// (Failure, no message), whatever the request layer said; a short reply is
// still 2. The guard is not asked for.
template <class Decode>
bool run_reporting_failure(Feature& feature, const PlainOperation& op, const Bytes& parameters,
                           Decode&& decode) {
    Bytes payload;
    if (!feature.requestSync(op.function, parameters, payload, op.kind)) {
        set_last_error(ErrorCode::Failure);
        return false;
    }
    if (payload.size() < op.min_payload) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    std::forward<Decode>(decode)(static_cast<const Bytes&>(payload));
    return true;
}

inline bool run_reporting_failure(Feature& feature, const PlainOperation& op,
                                  const Bytes& parameters = {}) {
    return run_reporting_failure(feature, op, parameters, [](const Bytes&) {});
}

} // namespace tarnic::features
