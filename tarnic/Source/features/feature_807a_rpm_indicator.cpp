/*
 * Reads and sets an RPM indicator's mode, LED thresholds and three RPM values through synchronous
 * requests, and passes mode changes on to subscribers. Thresholds can only be packed or unpacked
 * once the device's value kind is known, and the LED list only cut to size once the LED count is.
 * Both are remembered in members after the first read and fetched on demand, so callers need not
 * call GetInfo first. In both members 0 stands for not yet known.
 */
#include "features/feature_807a_rpm_indicator.h"

#include <utility>

#include "async/error_record.h"
#include "device/error_code.h"
#include "features/byte_packing.h"
#include "features/feature_helpers.h"

namespace tarnic {

namespace {

constexpr u32 kKind = 0;
constexpr u32 k807AFunctionGetInfo = 0;
constexpr u32 kFunctionGetLedInfo = 1;
constexpr u32 kFunctionGetMode = 2;
constexpr u32 kFunctionSetMode = 3;
constexpr u32 kFunctionGetThresholds = 4;
constexpr u32 kFunctionSetThresholds = 5;
constexpr u32 kFunctionSetRpm = 6;
constexpr u32 kFunctionGetRpm = 7;

constexpr u32 kEventModeChanged = 0;

// Value kinds: how threshold values travel.
constexpr u8 k807AValues24Bit = 1;
constexpr u8 k807AValues8Bit = 2;
constexpr u8 k807AValues1Bit = 3;

// A long report carries 16 parameter bytes; the first index and the count
// take two of them.
constexpr std::size_t kMaxPackedBytes = 14;

// 0 is not among them, which leaves it free to mark an unread kind.
bool is_known_kind(u8 kind) {
    return kind == k807AValues24Bit || kind == k807AValues8Bit || kind == k807AValues1Bit;
}

// The caller must have made sure that byte at + 1 exists; 12 34 gives 0x1234.
u32 big_endian16(const std::vector<Byte>& payload, std::size_t at) {
    return (static_cast<u32>(payload[at]) << 8) | payload[at + 1];
}

// Only the low 16 bits travel: 0x12345 goes out as 23 45.
void append_big_endian16(std::vector<Byte>& out, u32 value) {
    out.push_back(static_cast<Byte>((value >> 8) & 0xFF));
    out.push_back(static_cast<Byte>(value & 0xFF));
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature807ARpmIndicator, IFeature807ARpmIndicator,
                        Feature807ARpmIndicator::kFeatureId, features::kKxp20);

Feature807ARpmIndicator::Feature807ARpmIndicator(u32 feature_id, u8 feature_index,
                                                 std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature807ARpmIndicator::~Feature807ARpmIndicator() = default;

bool Feature807ARpmIndicator::GetInfo(u8* value_kind, u32* info, u32* led_count) {
    std::vector<Byte> payload;
    if (!requestSyncAtLeast(k807AFunctionGetInfo, {}, payload, kKind, 3)) return false;
    if (value_kind) {
        *value_kind = payload[0];
        // The kind is remembered only when the caller asks for it, which is why known_value_kind
        // passes a pointer. The LED count below is kept on every successful call.
        value_kind_.store(payload[0]);
    }
    if (info) *info = payload[1];
    led_count_.store(payload[2]);
    if (led_count) *led_count = payload[2];
    return true;
}

bool Feature807ARpmIndicator::GetLedInfo(std::vector<Byte>& out) {
    // A device that reports 0 LEDs is asked again on each call, and then yields an empty list and
    // true.
    if (led_count_.load() == 0) {
        // Function 0 of its own, not GetInfo: only the count is kept.
        std::vector<Byte> info;
        if (!requestSyncAtLeast(k807AFunctionGetInfo, {}, info, kKind, 3)) return false;
        led_count_.store(info[2]);
    }
    std::vector<Byte> payload;
    if (!requestSync(kFunctionGetLedInfo, {}, payload, kKind)) return false;
    const u32 count = led_count_.load();
    // A reply may be longer than the count, and the surplus is cut off: with 10 LEDs and 16 bytes
    // the first 10 are kept. A shorter one fails and leaves the output alone.
    if (payload.size() < count) return false;
    out.assign(payload.begin(), payload.begin() + count);
    return true;
}

bool Feature807ARpmIndicator::GetMode(mode* m) {
    if (!m) return false;
    std::vector<Byte> payload;
    if (!requestSyncAtLeast(kFunctionGetMode, {}, payload, kKind, 1)) return false;
    *m = static_cast<mode>(payload[0]);
    return true;
}

bool Feature807ARpmIndicator::SetMode(mode m, u8* result) {
    std::vector<Byte> payload;
    // A reply byte is demanded only when the caller wants it, so an empty reply is still a success
    // with a null result.
    if (!requestSyncAtLeast(kFunctionSetMode, {static_cast<Byte>(m)}, payload, kKind,
                            result ? 1 : 0))
        return false;
    if (result) *result = payload[0];
    return true;
}

// Gives the value kind that both threshold methods switch on, reading it from the device while the
// cache holds 0. An unknown kind other than 0, such as 4, stays cached and is refused again
// without a new request.
bool Feature807ARpmIndicator::known_value_kind(u8& kind) {
    bool read_ok = true;
    if (value_kind_.load() == 0) {
        u8 fetched = 0;
        read_ok = GetInfo(&fetched, nullptr, nullptr);
    }
    // Another caller may have filled the cache meanwhile: use the cache.
    kind = value_kind_.load();
    if (is_known_kind(kind)) return true;
    // After a failed read its own error stands and is not overwritten.
    if (read_ok) set_last_error(ErrorCode::UnexpectedResponse, "unknown LED value kind");
    return false;
}

bool Feature807ARpmIndicator::GetLedThresholds(u8 first, u8 count, std::vector<u32>& values) {
    std::vector<Byte> payload;
    if (!requestSyncAtLeast(kFunctionGetThresholds, {first, count}, payload, kKind, 2))
        return false;
    u8 kind = 0;
    if (!known_value_kind(kind)) return false;
    // Decoding goes by the count in the reply, which may differ from the one asked for.
    const u8 available = payload[1];
    const std::vector<Byte> packed(payload.begin() + 2, payload.end());
    std::vector<u32> decoded;
    switch (kind) {
    case k807AValues24Bit: unpack_rgb24(available, decoded, packed); break;
    case k807AValues8Bit: unpack_bytes(available, decoded, packed); break;
    case k807AValues1Bit: unpack_bits(available, decoded, packed); break;
    }
    // The caller's list is replaced only here, so a failed request or an unknown kind leaves it as
    // it was.
    values = std::move(decoded);
    return true;
}

bool Feature807ARpmIndicator::SetLedThresholds(u8 first, u8 count, const std::vector<u32>& values) {
    u8 kind = 0;
    // The kind must be known before anything can be packed, so the first call may send a GetInfo
    // request ahead of the write.
    if (!known_value_kind(kind)) return false;
    std::vector<Byte> packed;
    switch (kind) {
    case k807AValues24Bit: pack_rgb24(count, packed, values); break;
    case k807AValues8Bit: pack_bytes(count, packed, values); break;
    case k807AValues1Bit: pack_bits(count, packed, values); break;
    }
    // One report, never split: a longer list is refused whole.
    if (packed.size() > kMaxPackedBytes) {
        // At three bytes each, four 24-bit values take 12 bytes and pass, while five take 15 and
        // are refused before the write is sent.
        set_last_error(ErrorCode::Kxp20InvalidArgument, "LED thresholds do not fit one report");
        return false;
    }
    std::vector<Byte> parameters{first, count};
    parameters.insert(parameters.end(), packed.begin(), packed.end());
    std::vector<Byte> payload;
    return requestSync(kFunctionSetThresholds, parameters, payload, kKind);
}

bool Feature807ARpmIndicator::SetRpm(u32 first, u32 second, u32 third) {
    std::vector<Byte> parameters;
    // Argument order fixes the byte positions, two bytes each, matching offsets 0, 2 and 4 in
    // GetRpm.
    for (u32 value : {first, second, third})
        append_big_endian16(parameters, value);
    std::vector<Byte> payload;
    return requestSync(kFunctionSetRpm, parameters, payload, kKind);
}

bool Feature807ARpmIndicator::GetRpm(u32* first, u32* second, u32* third) {
    std::vector<Byte> payload;
    if (!requestSyncAtLeast(kFunctionGetRpm, {}, payload, kKind, 6)) return false;
    if (first) *first = big_endian16(payload, 0);
    if (second) *second = big_endian16(payload, 2);
    if (third) *third = big_endian16(payload, 4);
    return true;
}

void Feature807ARpmIndicator::handleFeatureReport(u32 function_id,
                                                  const std::vector<Byte>& payload) {
    // The empty check protects the read of payload[0] below.
    if (function_id != kEventModeChanged || payload.empty()) return;
    // The byte is cast unchecked, so subscribers may receive a value that mode does not name.
    const mode changed = static_cast<mode>(payload[0]);
    Producer<IIFeature807ARpmIndicator::Report>::notify(
        [changed](IIFeature807ARpmIndicator::Report* s) { s->OnRPMModeChanged(changed); },
        "Feature807ARpmIndicator::report::OnRPMModeChanged");
}

} // namespace tarnic
