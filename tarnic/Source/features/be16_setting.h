#pragma once

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_helpers.h"

// One 16-bit big-endian setting of a device, read, written and reported:
// the shape of the wheels' force, range, brake and gain features. Each class
// picks its own minimum, output form and event from these.
namespace tarnic::features {

// The getter: bytes 0-1 into `value` unless it is null.
inline bool get_be16(Feature& feature, const PlainOperation& op, u16* value) {
    return run(feature, op, {}, [&](const Bytes& p) {
        if (value) *value = be16_at(p, 0);
    });
}

// The setter: the value high byte first; the reply is not examined.
inline bool set_be16(Feature& feature, const PlainOperation& op, u16 value) {
    return run(feature, op, be16_param(value));
}

// The event: `handler` of each subscriber with bytes 0-1 of the report.
template <class E>
void publish_be16(Producer<E>& producer, const PlainEvent& event, u32 function_id,
                  const Bytes& payload, void (E::*handler)(u16)) {
    publish<E>(producer, event, function_id, payload, [handler](const Bytes& p) {
        const u16 value = be16_at(p, 0);
        return [handler, value](E* s) { (s->*handler)(value); };
    });
}

} // namespace tarnic::features
