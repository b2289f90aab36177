#include "features/feature_8081_per_key_lighting.h"

#include <algorithm>
#include <utility>

#include "async/error_record.h"
#include "device/failed_future.h"
#include "device/tarnic_exceptions.h"
#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using Lighting = IFeature8081PerKeyLighting;
using Parameters = std::optional<Bytes>;

constexpr u32 k8081GetInfo = 0;
constexpr u32 kIndividual = 1;
constexpr u32 kConsecutive = 2;
constexpr u32 kDelta5 = 3;
constexpr u32 kDelta4 = 4;
constexpr u32 kRanges = 5;
constexpr u32 kSingleValue = 6;
constexpr u32 kFrameEnd = 7;

constexpr std::size_t k8081Block = 16;
constexpr std::size_t kMaxZones = 4;
constexpr std::size_t kMaxColors = 5;
constexpr std::size_t kMaxRanges = 3;
constexpr std::size_t kMaxZoneIds = 13;
constexpr u8 kNoZone = 0xFF;

const char* const kRefused = "more items than one report carries";

Parameters individual(const std::vector<Lighting::RgbZone>& zones) {
    if (zones.size() > kMaxZones) return std::nullopt;
    Bytes block(k8081Block, 0);
    for (std::size_t i = 0; i < zones.size(); ++i) {
        block[4 * i] = zones[i].zoneId;
        block[4 * i + 1] = zones[i].red;
        block[4 * i + 2] = zones[i].green;
        block[4 * i + 3] = zones[i].blue;
    }
    return block;
}

Parameters consecutive(const Lighting::ConsecutiveRgbZones& zones) {
    if (zones.colors.size() > kMaxColors) return std::nullopt;
    Bytes block(k8081Block, 0);
    block[0] = zones.firstZoneId;
    for (std::size_t i = 0; i < zones.colors.size(); ++i) {
        block[1 + 3 * i] = zones.colors[i].red;
        block[2 + 3 * i] = zones.colors[i].green;
        block[3 + 3 * i] = zones.colors[i].blue;
    }
    return block;
}

Parameters delta5(const Lighting::Block& block) {
    return Bytes(block.begin(), block.end());
}

Parameters ranges_of(const std::vector<Lighting::RgbZoneRange>& ranges) {
    if (ranges.size() > kMaxRanges) return std::nullopt;
    Bytes block(k8081Block, 0);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        block[5 * i] = ranges[i].firstZoneId;
        std::copy(ranges[i].rangeData.begin(), ranges[i].rangeData.end(),
                  block.begin() + static_cast<std::ptrdiff_t>(5 * i + 1));
    }
    return block;
}

Parameters single_value(const Lighting::RgbZonesSingleValue& zones) {
    if (zones.zoneIds.size() > kMaxZoneIds) return std::nullopt;
    Bytes block(k8081Block, 0);
    block[0] = zones.red;
    block[1] = zones.green;
    block[2] = zones.blue;
    std::copy(zones.zoneIds.begin(), zones.zoneIds.end(), block.begin() + 3);
    return block;
}

Parameters frame_end(u8 value, u16 first, u16 second) {
    Bytes parameters{value};
    put_be16(parameters, first);
    put_be16(parameters, second);
    return parameters;
}

// The reply echoes `zone` in its first byte, in a whole block.
bool echoes_block(const Bytes& payload, u8 zone) {
    if (payload.size() >= k8081Block && payload[0] == zone) return true;
    set_last_error(ErrorCode::UnexpectedResponse);
    return false;
}

bool too_short(const Bytes& payload, std::size_t needed) {
    if (payload.size() >= needed) return false;
    set_last_error(ErrorCode::CommandResponseTooShort);
    return true;
}

bool unexpected() {
    set_last_error(ErrorCode::UnexpectedResponse);
    return false;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature8081PerKeyLighting, IFeature8081PerKeyLighting,
                        Feature8081PerKeyLighting::kFeatureId, kKxp20);

Feature8081PerKeyLighting::Feature8081PerKeyLighting(u32 feature_id, u8 feature_index,
                                                     std::weak_ptr<IDevice> device,
                                                     u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8081PerKeyLighting::~Feature8081PerKeyLighting() = default;

bool Feature8081PerKeyLighting::send(u32 function, const Parameters& parameters, Bytes& payload) {
    if (!parameters) {
        set_last_error(ErrorCode::Kxp20InvalidArgument, kRefused);
        return false;
    }
    return requestSync(function, *parameters, payload, kPlainRequest);
}

future<void> Feature8081PerKeyLighting::send_async(u32 function, const Parameters& parameters,
                                                   const char* job_name) {
    if (!parameters) return failed_future(TarnicExceptionKxp20InvalidArgument(kRefused, 0));
    return detail::decode_reply(
        requestAsync(function, *parameters, kPlainRequest, {}, {}, 0, 0),
        [](future<std::vector<Byte>> f) { (void)f.get(); }, job_name);
}

Bytes Feature8081PerKeyLighting::command(u32 function, const Parameters& parameters) {
    Bytes request;
    if (!parameters) {
        set_last_error(ErrorCode::Kxp20InvalidArgument, kRefused);
        return request;
    }
    if (!build_request(function, *parameters, request)) request.clear();
    return request;
}

bool Feature8081PerKeyLighting::GetInfo(Block& block) {
    Bytes payload;
    if (!requestSync(k8081GetInfo, {block[0], block[1]}, payload, kPlainRequest)) return false;
    if (too_short(payload, k8081Block)) return false;
    std::copy_n(payload.begin(), k8081Block, block.begin());
    return true;
}

bool Feature8081PerKeyLighting::SetIndividualRgbZones(std::vector<RgbZone> zones) {
    Bytes p;
    if (!send(kIndividual, individual(zones), p)) return false;
    if (too_short(p, 4 * zones.size())) return false;
    if (zones.empty() || zones[0].zoneId == kNoZone) return true;
    return p[0] == zones[0].zoneId || unexpected();
}

bool Feature8081PerKeyLighting::SetConsecutiveRgbZones(ConsecutiveRgbZones zones) {
    Bytes p;
    return send(kConsecutive, consecutive(zones), p) && echoes_block(p, zones.firstZoneId);
}

bool Feature8081PerKeyLighting::SetConsecutiveRgbZonesDeltaCompression_5bit(const Block& block) {
    Bytes p;
    return send(kDelta5, delta5(block), p) && echoes_block(p, block[0]);
}

bool Feature8081PerKeyLighting::SetConsecutiveRgbZonesDeltaCompression_4bit(
    ConsecutiveRgbZones zones) {
    Bytes p;
    return send(kDelta4, consecutive(zones), p) && echoes_block(p, zones.firstZoneId);
}

bool Feature8081PerKeyLighting::SetRangeRgbZones(std::vector<RgbZoneRange> ranges) {
    Bytes p;
    if (!send(kRanges, ranges_of(ranges), p)) return false;
    if (too_short(p, 5 * ranges.size())) return false;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].firstZoneId == kNoZone) return true;
        if (p[i] != ranges[i].firstZoneId) return unexpected();
    }
    return true;
}

bool Feature8081PerKeyLighting::SetRgbZonesSingleValue(RgbZonesSingleValue zones) {
    // Without a first zone there is nothing to compare the echo with.
    if (zones.zoneIds.empty()) {
        set_last_error(ErrorCode::Kxp20InvalidArgument, "no zone ids");
        return false;
    }
    Bytes p;
    if (!send(kSingleValue, single_value(zones), p)) return false;
    if (too_short(p, zones.zoneIds.size() + 3)) return false;
    return p[3] == zones.zoneIds[0] || unexpected();
}

bool Feature8081PerKeyLighting::FrameEnd(u8 value, u16 first, u16 second) {
    Bytes p;
    return send(kFrameEnd, frame_end(value, first, second), p);
}

future<void> Feature8081PerKeyLighting::SetIndividualRgbZones_Async(std::vector<RgbZone> zones) {
    return send_async(kIndividual, individual(zones),
                      "decoding Feature8081PerKeyLighting::SetIndividualRgbZones_Async response");
}

future<void> Feature8081PerKeyLighting::SetConsecutiveRgbZones_Async(ConsecutiveRgbZones zones) {
    return send_async(kConsecutive, consecutive(zones),
                      "decoding Feature8081PerKeyLighting::SetConsecutiveRgbZones_Async response");
}

future<void>
Feature8081PerKeyLighting::SetConsecutiveRgbZonesDeltaCompression_5bit_Async(const Block& block) {
    return send_async(kDelta5, delta5(block),
                      "decoding "
                      "Feature8081PerKeyLighting::SetConsecutiveRgbZonesDeltaCompression_5bit_"
                      "Async response");
}

future<void> Feature8081PerKeyLighting::SetConsecutiveRgbZonesDeltaCompression_4bit_Async(
    ConsecutiveRgbZones zones) {
    return send_async(kDelta4, consecutive(zones),
                      "decoding "
                      "Feature8081PerKeyLighting::SetConsecutiveRgbZonesDeltaCompression_4bit_"
                      "Async response");
}

future<void> Feature8081PerKeyLighting::SetRangeRgbZones_Async(std::vector<RgbZoneRange> ranges) {
    return send_async(kRanges, ranges_of(ranges),
                      "decoding Feature8081PerKeyLighting::SetRangeRgbZones_Async response");
}

future<void> Feature8081PerKeyLighting::SetRgbZonesSingleValue_Async(RgbZonesSingleValue zones) {
    return send_async(kSingleValue, single_value(zones),
                      "decoding Feature8081PerKeyLighting::SetRgbZonesSingleValue_Async response");
}

future<void> Feature8081PerKeyLighting::FrameEnd_Async(u8 value, u16 first, u16 second) {
    return send_async(kFrameEnd, frame_end(value, first, second),
                      "decoding Feature8081PerKeyLighting::FrameEnd_Async response");
}

Bytes Feature8081PerKeyLighting::SetIndividualRgbZones_Command(std::vector<RgbZone> zones) {
    return command(kIndividual, individual(zones));
}

Bytes Feature8081PerKeyLighting::SetConsecutiveRgbZones_Command(ConsecutiveRgbZones zones) {
    return command(kConsecutive, consecutive(zones));
}

Bytes Feature8081PerKeyLighting::SetConsecutiveRgbZonesDeltaCompression_5bit_Command(
    const Block& block) {
    return command(kDelta5, delta5(block));
}

Bytes Feature8081PerKeyLighting::SetConsecutiveRgbZonesDeltaCompression_4bit_Command(
    ConsecutiveRgbZones zones) {
    return command(kDelta4, consecutive(zones));
}

Bytes Feature8081PerKeyLighting::SetRangeRgbZones_Command(std::vector<RgbZoneRange> ranges) {
    return command(kRanges, ranges_of(ranges));
}

Bytes Feature8081PerKeyLighting::SetRgbZonesSingleValue_Command(RgbZonesSingleValue zones) {
    return command(kSingleValue, single_value(zones));
}

Bytes Feature8081PerKeyLighting::FrameEnd_Command(u8 value, u16 first, u16 second) {
    return command(kFrameEnd, frame_end(value, first, second));
}

} // namespace tarnic
