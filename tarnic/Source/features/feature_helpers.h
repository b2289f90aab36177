#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "async/error_record.h"
#include "async/producer.h"
#include "async/types.h"
#include "device/device_interface.h"
#include "device/error_code.h"
#include "features/feature.h"
#include "features/sync_wait.h"

// The small pieces most feature classes are made of: checked readers of
// payload bytes, parameter encoders, sign extension and bit fields, one plain
// request with its length check, one plain event with its filter, the
// feature's own cached version and the coalescing predicate of queued
// writes. A class with real logic writes it by hand on top of these; each
// class states its own quirks in its own source.
namespace tarnic::features {

using Bytes = std::vector<Byte>;

// Request kinds.
inline constexpr u32 kPlainRequest = 0;
inline constexpr u32 kCacheableRequest = 1;
// The protocol kind every feature class here registers for.
inline constexpr u32 kKxp20 = 2;

// ---- checked readers: empty when the payload does not hold the field ----

inline bool holds(const Bytes& p, std::size_t at, std::size_t width) {
    return at <= p.size() && width <= p.size() - at;
}

inline std::optional<u8> read_u8(const Bytes& p, std::size_t at) {
    if (!holds(p, at, 1)) return std::nullopt;
    return p[at];
}

// Most significant byte first; `width` 1 to 4 bytes.
inline std::optional<u32> read_be(const Bytes& p, std::size_t at, std::size_t width) {
    if (width == 0 || width > 4 || !holds(p, at, width)) return std::nullopt;
    u32 v = 0;
    for (std::size_t i = 0; i < width; ++i)
        v = (v << 8) | p[at + i];
    return v;
}

// Least significant byte first; `width` 1 to 4 bytes.
inline std::optional<u32> read_le(const Bytes& p, std::size_t at, std::size_t width) {
    if (width == 0 || width > 4 || !holds(p, at, width)) return std::nullopt;
    u32 v = 0;
    for (std::size_t i = width; i-- > 0;)
        v = (v << 8) | p[at + i];
    return v;
}

inline std::optional<u16> read_be16(const Bytes& p, std::size_t at) {
    auto v = read_be(p, at, 2);
    if (!v) return std::nullopt;
    return static_cast<u16>(*v);
}
inline std::optional<u32> read_be24(const Bytes& p, std::size_t at) {
    return read_be(p, at, 3);
}
inline std::optional<u32> read_be32(const Bytes& p, std::size_t at) {
    return read_be(p, at, 4);
}
inline std::optional<u16> read_le16(const Bytes& p, std::size_t at) {
    auto v = read_le(p, at, 2);
    if (!v) return std::nullopt;
    return static_cast<u16>(*v);
}
inline std::optional<u32> read_le32(const Bytes& p, std::size_t at) {
    return read_le(p, at, 4);
}

// Unchecked-looking forms for decoders that already checked the payload's
// length: a missing byte reads as 0, never past the end.
inline u8 byte_at(const Bytes& p, std::size_t at) {
    return at < p.size() ? p[at] : 0;
}
inline u16 be16_at(const Bytes& p, std::size_t at) {
    return static_cast<u16>(byte_at(p, at) << 8 | byte_at(p, at + 1));
}
inline u32 be24_at(const Bytes& p, std::size_t at) {
    return static_cast<u32>(byte_at(p, at)) << 16 | static_cast<u32>(be16_at(p, at + 1));
}
inline u32 be32_at(const Bytes& p, std::size_t at) {
    return static_cast<u32>(be16_at(p, at)) << 16 | be16_at(p, at + 2);
}
inline u16 le16_at(const Bytes& p, std::size_t at) {
    return static_cast<u16>(byte_at(p, at) | byte_at(p, at + 1) << 8);
}
inline u32 le32_at(const Bytes& p, std::size_t at) {
    return static_cast<u32>(le16_at(p, at)) | static_cast<u32>(le16_at(p, at + 2)) << 16;
}

// ---- parameter encoders: append to `out` ----

inline Byte low(u32 v) {
    return static_cast<Byte>(v & 0xFF);
}
inline void put_u8(Bytes& out, u32 v) {
    out.push_back(static_cast<Byte>(v & 0xFF));
}
inline void put_be16(Bytes& out, u32 v) {
    put_u8(out, v >> 8);
    put_u8(out, v);
}
inline void put_be24(Bytes& out, u32 v) {
    put_u8(out, v >> 16);
    put_be16(out, v);
}
inline void put_be32(Bytes& out, u32 v) {
    put_be16(out, v >> 16);
    put_be16(out, v);
}
inline void put_le16(Bytes& out, u32 v) {
    put_u8(out, v);
    put_u8(out, v >> 8);
}
inline void put_le32(Bytes& out, u32 v) {
    put_le16(out, v);
    put_le16(out, v >> 16);
}
// Fresh parameter lists.
inline Bytes be16_param(u32 v) {
    Bytes out;
    put_be16(out, v);
    return out;
}
inline Bytes be32_param(u32 v) {
    Bytes out;
    put_be32(out, v);
    return out;
}

// ---- sign extension and bit fields ----

// The low `bits` bits of `v` (1 to 32) as a two's-complement number.
constexpr i32 sign_extend(u32 v, unsigned bits) {
    if (bits == 0 || bits >= 32) return static_cast<i32>(v);
    const u32 mask = (u32{1} << bits) - 1;
    const u32 sign = u32{1} << (bits - 1);
    const u32 field = v & mask;
    return (field & sign) ? static_cast<i32>(field) - static_cast<i32>(mask) - 1
                          : static_cast<i32>(field);
}
constexpr i32 sign_extend8(u32 v) {
    return sign_extend(v, 8);
}
constexpr i32 sign_extend14(u32 v) {
    return sign_extend(v, 14);
}
constexpr i32 sign_extend16(u32 v) {
    return sign_extend(v, 16);
}

constexpr bool bit(u32 v, unsigned n) {
    return n < 32 && ((v >> n) & 1u) != 0;
}
// `count` bits of `v` from bit `first` on (bit 0 is the least significant).
constexpr u32 bits(u32 v, unsigned first, unsigned count) {
    if (first >= 32 || count == 0) return 0;
    const u32 shifted = v >> first;
    return count >= 32 ? shifted : shifted & ((u32{1} << count) - 1);
}
// `v` with `count` bits from bit `first` on replaced by the low bits of `field`.
constexpr u32 with_bits(u32 v, unsigned first, unsigned count, u32 field) {
    if (first >= 32 || count == 0) return v;
    const u32 low = count >= 32 ? ~u32{0} : (u32{1} << count) - 1;
    const u32 mask = low << first;
    return (v & ~mask) | ((field << first) & mask);
}

// ---- one plain operation ----

// What a payload shorter than an operation's or an event's minimum does.
enum class ShortPayload {
    Error,  // last error 2 (CommandResponseTooShort)
    Silent, // no error of its own: the last error stays as it was
};

// One request of a feature: function, request kind, the payload length its
// decoder needs, the policy for a shorter payload, and whether the setting
// asks the device to mark itself configured first (only where a class says
// so).
struct PlainOperation {
    u32 function = 0;
    u32 kind = kPlainRequest;
    std::size_t min_payload = 0;
    ShortPayload on_short = ShortPayload::Error;
    bool guarded = false;
};

// Sends the operation with `parameters` and waits; on success runs
// `decode(payload)` and answers true. False, with the request's last error
// (or the guard's, which never throws), when the request failed; false with
// the short policy when the payload is shorter than the minimum. `decode`
// writes the outputs, so nothing is written on failure.
template <class Decode>
bool run(Feature& feature, const PlainOperation& op, const Bytes& parameters, Decode&& decode) {
    if (op.guarded && !configured_for_setting(feature)) return false;
    Bytes payload;
    if (!feature.requestSync(op.function, parameters, payload, op.kind)) return false;
    if (payload.size() < op.min_payload) {
        if (op.on_short == ShortPayload::Error) set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    std::forward<Decode>(decode)(static_cast<const Bytes&>(payload));
    return true;
}

// The same without a decoder: the request's result, the payload only
// checked for its minimum.
inline bool run(Feature& feature, const PlainOperation& op, const Bytes& parameters = {}) {
    return run(feature, op, parameters, [](const Bytes&) {});
}

// For a void operation, or a getter whose false is also a value: the thread's
// last error is cleared when it starts, so that after it the record holds the
// request's code exactly when the request failed.
inline void clear_last_error() {
    set_last_error(ErrorCode::Success);
}

// ---- one plain event ----

// Which function ids of event reports an event takes (0 to 15).
class FunctionFilter {
public:
    static constexpr FunctionFilter any() { return FunctionFilter(0xFFFF); }
    static constexpr FunctionFilter only(u32 function) {
        return FunctionFilter(function < 16 ? static_cast<u16>(1u << function) : 0);
    }
    static constexpr FunctionFilter of(std::initializer_list<u32> functions) {
        u16 mask = 0;
        for (u32 f : functions)
            if (f < 16) mask = static_cast<u16>(mask | (1u << f));
        return FunctionFilter(mask);
    }
    constexpr bool takes(u32 function) const { return function < 16 && ((mask >> function) & 1u); }

private:
    explicit constexpr FunctionFilter(u16 m) : mask(m) {}
    u16 mask;
};

// One event of a feature: the function ids it takes, the payload length its
// decoder needs with the policy for a shorter one, and its job name, a
// literal of its class (copied as the class gives it, odd spellings too).
struct PlainEvent {
    FunctionFilter functions = FunctionFilter::any();
    std::size_t min_payload = 0;
    ShortPayload on_short = ShortPayload::Silent;
    const char* job_name = "";

    // Whether a report is this event's; a short one of its functions gets the
    // short policy (on the routing thread).
    bool takes(u32 function_id, const Bytes& payload) const {
        if (!functions.takes(function_id)) return false;
        if (payload.size() < min_payload) {
            if (on_short == ShortPayload::Error) set_last_error(ErrorCode::CommandResponseTooShort);
            return false;
        }
        return true;
    }
};

// Publishes the event through `producer` when the report is its: `deliver`
// (a callable taking the subscriber E*) is made by `decode(payload)` on the
// routing thread, so subscribers get decoded values, not the bytes.
template <class E, class Decode>
bool publish(Producer<E>& producer, const PlainEvent& event, u32 function_id, const Bytes& payload,
             Decode&& decode) {
    if (!event.takes(function_id, payload)) return false;
    producer.notify(std::forward<Decode>(decode)(payload), event.job_name);
    return true;
}

// ---- the feature's own copy of its version ----

// A version the class reads itself and keeps; `unset` is the value before
// the first read (0xFF for the classes that keep one; what it means when the
// device reports it is each class's). Atomic: any caller thread may fill it.
class OwnVersion {
public:
    static constexpr u32 kUnset = 0xFF;

    explicit OwnVersion(u32 unset = kUnset) : unset_(unset), value_(unset) {}

    u32 get() const { return value_.load(); }
    bool known() const { return value_.load() != unset_; }
    void set(u32 v) { value_.store(v); }
    void reset() { value_.store(unset_); }
    // The kept version; `read` fills it first when it is still unset. `read`
    // answers the version or nothing; nothing leaves it unset for next time.
    template <class Read>
    u32 get_or_read(Read&& read) {
        const u32 kept = value_.load();
        if (kept != unset_) return kept;
        std::optional<u32> fetched = std::forward<Read>(read)();
        if (fetched) value_.store(*fetched);
        return value_.load();
    }

private:
    const u32 unset_;
    std::atomic<u32> value_;
};

// ---- coalescing of queued writes ----

// The predicate by which a new request supersedes a queued one that is not
// sent yet: both parameter lists hold at least `length` bytes (at least one)
// and their first `length` bytes are equal.
RequestPredicate same_parameter_prefix(std::size_t length = 1);

} // namespace tarnic::features
