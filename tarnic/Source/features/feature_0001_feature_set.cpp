/*
 * Asks the device how many features it has and which feature sits at an index, and decodes the
 * replies for both protocol kinds. The blocking calls wait on the asynchronous ones and copy the
 * response to the out-parameters. A Tessaran index reply can hold several records: the first
 * answers the call and the rest go into record_cache under the following indexes. Later Tessaran
 * calls look there before sending a request. cache_mutex guards the map, since lookups and
 * decoders can run on different threads.
 */
#include "features/feature_0001_feature_set.h"

#include <limits>
#include <utility>

#include "async/error_record.h"
#include "async/executors.h"
#include "device/device_request.h"
#include "device/hardware_device.h"
#include "device/tarnic_exceptions.h"
#include "features/sync_wait.h"

namespace tarnic {

namespace {

constexpr u32 k0001FunctionGetCount = 0;
constexpr u32 kFunctionGetFeatureId = 1;

// Two bytes of feature id, one of flags, one of version.
constexpr std::size_t k0001RecordLength = 4;

// The caller must make sure that four bytes exist from `start` on; nothing is checked here. The
// bytes {0x1B, 0x04, 0x20, 0x05} give id 0x1B04, flag 5 set and version 5.
IIFeature0001FeatureSet::GetFeatureIdResponse decode_record(const std::vector<Byte>& p,
                                                            std::size_t start) {
    IIFeature0001FeatureSet::GetFeatureIdResponse r;
    r.feature_id = (static_cast<u32>(p[start]) << 8) | p[start + 1];
    const Byte type = p[start + 2];
    r.type_flag_7 = (type & 0x80) != 0;
    r.type_flag_6 = (type & 0x40) != 0;
    r.type_flag_5 = (type & 0x20) != 0;
    r.version = p[start + 3];
    return r;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature0001FeatureSet, IFeature0001FeatureSet,
                        Feature0001FeatureSet::kFeatureId, static_cast<u32>(ProtocolKind::Kxp20));
TARNIC_REGISTER_FEATURE(Feature0001TessaranFeatureSet, IFeature0001FeatureSet,
                        Feature0001FeatureSet::kFeatureId,
                        static_cast<u32>(ProtocolKind::Tessaran));

Feature0001FeatureSet::Feature0001FeatureSet(u32 feature_id, u8 feature_index,
                                             std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature0001FeatureSet::~Feature0001FeatureSet() = default;

future<IIFeature0001FeatureSet::GetCountResponse> Feature0001FeatureSet::GetCount_Async() {
    // Copied into the decoder, which then needs no access to the feature.
    const u32 kind = protocol_kind();
    return detail::decode_reply(
        requestAsync(k0001FunctionGetCount, {}, kRequestKindCacheable, {}, {}, 0, 0),
        [kind](future<std::vector<Byte>> f) {
            const std::vector<Byte> p = f.get();
            GetCountResponse r;
            // An empty payload counts as 0. The test for a positive count below keeps the unsigned
            // decrement from wrapping to 4294967295; a Tessaran byte of 12 yields 11.
            r.count = p.empty() ? 0 : p[0];
            // The Tessaran count includes the feature set itself.
            if (kind == static_cast<u32>(ProtocolKind::Tessaran) && r.count > 0) --r.count;
            return r;
        },
        "decoding Feature0001FeatureSet::GetCountResponse");
}

bool Feature0001FeatureSet::GetCount(u32* count) {
    IFeature0001FeatureSet& set = *this;
    return features::wait_then([&] { return set.GetCount_Async(); },
                               [&](const GetCountResponse& r) {
                                   if (count) *count = r.count;
                               });
}

future<IIFeature0001FeatureSet::GetFeatureIdResponse>
Feature0001FeatureSet::GetFeatureId_Async(std::int32_t feature_index) {
    const std::vector<Byte> parameters{static_cast<Byte>(feature_index & 0xFF)};
    const u32 kind = protocol_kind();
    if (kind == static_cast<u32>(ProtocolKind::Tessaran)) {
        // The lock ends with this block, before the request is made. decode_feature_id takes the
        // same non-recursive mutex, and would deadlock if it ran on this thread while the lock was
        // still held.
        std::lock_guard lock(cache_mutex);
        auto found = record_cache.find(feature_index);
        if (found != record_cache.end()) return make_ready_future(found->second);
    }
    auto payload = requestAsync(kFunctionGetFeatureId, parameters, kRequestKindCacheable, {}, {}, 0,
                                kRequestFlagProbeFirst);
    // The decoder writes the record cache: it runs only while the feature
    // lives, on the thread that completes the request.
    payload.set_executor(make_weak_executor(immediate_executor(), weak_from_this()));
    // `this` is captured raw and relies on the weak executor set above; a different executor would
    // need its own lifetime guard.
    return payload.then(
        [this, feature_index, kind](future<std::vector<Byte>> f) {
            return decode_feature_id(f.get(), feature_index, kind);
        },
        "decoding Feature0001FeatureSet::GetFeatureIdResponse");
}

// A KXP++ 2.0 reply is one record from byte 0; a Tessaran reply starts with a record count and the
// records follow from byte 1. For index 3 and a 13-byte Tessaran reply with count 3, bytes 1 to 4
// are the result, and the records at 5 and 9 are cached under indexes 4 and 5.
IIFeature0001FeatureSet::GetFeatureIdResponse
Feature0001FeatureSet::decode_feature_id(const std::vector<Byte>& reply_payload,
                                         std::int32_t feature_index, u32 kind) {
    std::vector<Byte> p = reply_payload;
    // Five bytes cover the first record in either layout, so a short reply decodes with zeros for
    // what is absent.
    if (p.size() < 1 + k0001RecordLength) p.resize(1 + k0001RecordLength, 0);
    std::size_t count = 1;
    std::size_t first = 0;
    if (kind == static_cast<u32>(ProtocolKind::Tessaran)) {
        count = p[0];
        first = 1;
    }
    // The first record is returned whatever the count says, even 0, and is not put in the cache.
    const GetFeatureIdResponse result = decode_record(p, first);
    if (count > 1) {
        std::lock_guard lock(cache_mutex);
        for (std::size_t i = 1; i < count; ++i) {
            const std::size_t start = first + k0001RecordLength * i;
            // A count beyond the payload: the records that are not there are
            // not read.
            if (start + k0001RecordLength > p.size()) break;
            // Summed in 64 bits because a large feature_index plus i could overflow a signed
            // 32-bit value; the loop ends once the key no longer fits the map's key type.
            const std::int64_t key =
                static_cast<std::int64_t>(feature_index) + static_cast<std::int64_t>(i);
            if (key > std::numeric_limits<std::int32_t>::max()) break;
            record_cache[static_cast<std::int32_t>(key)] = decode_record(p, start);
        }
    }
    return result;
}

// The flag pointers run 5, 6, 7 here but 7, 6, 5 in the root's GetFeature. They share one type, so
// a swapped call still compiles.
bool Feature0001FeatureSet::GetFeatureId(std::int32_t feature_index, u32* feature_id,
                                         bool* type_flag_5, bool* type_flag_6, bool* type_flag_7,
                                         u32* version) {
    IFeature0001FeatureSet& set = *this;
    return features::wait_then([&] { return set.GetFeatureId_Async(feature_index); },
                               [&](const GetFeatureIdResponse& r) {
                                   if (feature_id) *feature_id = r.feature_id;
                                   if (type_flag_5) *type_flag_5 = r.type_flag_5;
                                   if (type_flag_6) *type_flag_6 = r.type_flag_6;
                                   if (type_flag_7) *type_flag_7 = r.type_flag_7;
                                   if (version) *version = r.version;
                               });
}

Feature0001TessaranFeatureSet::Feature0001TessaranFeatureSet(u32 feature_id, u8 feature_index,
                                                             std::weak_ptr<IDevice> device,
                                                             u32 protocol_kind)
    : Feature0001FeatureSet(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature0001TessaranFeatureSet::~Feature0001TessaranFeatureSet() = default;

} // namespace tarnic
