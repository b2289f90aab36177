#include "features/feature_8080_per_key_lighting.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "async/error_record.h"
#include "device/tarnic_exceptions.h"
#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using KeyColor = IFeature8080PerKeyLighting::KeyColor;

const PlainOperation k8080GetInfo{0, kPlainRequest, 7};
const PlainOperation kGetKeyInfo{1, kPlainRequest, 5};
constexpr u32 kGetKeyColors = 2;
constexpr u32 kSetKeyColors = 3;
constexpr u32 kSetAllKeys = 4;
constexpr u32 kFlush = 5;

constexpr std::size_t kKeysPerRequest = 14;
constexpr std::size_t k8080EntryLength = 4;
constexpr std::size_t kChunkHead = 4;

constexpr u32 kClearsFlagBit1 = 0xB114;
constexpr u32 kFiltersKeys = 0xB115;
constexpr u16 kFilteredSelector = 64;
constexpr u16 kFlagBit1 = 0x0002;

const char* const kSetKeyColorsJob =
    "decoding Feature8080PeerKeyLighting::SetKeyColorsAsync response";

// Function 3's parameters for the keys from `first` on, at most 14.
Bytes key_chunk(u16 selector, const std::vector<KeyColor>& keys, std::size_t first) {
    const std::size_t n = std::min(keys.size() - first, kKeysPerRequest);
    Bytes parameters = be16_param(selector);
    put_be16(parameters, static_cast<u32>(n));
    for (std::size_t i = first; i < first + n; ++i)
        parameters.insert(parameters.end(),
                          {keys[i].keyId, keys[i].red, keys[i].green, keys[i].blue});
    return parameters;
}

// The chunks' parameters in list order; one chunk of no keys for no keys.
std::vector<Bytes> key_chunks(u16 selector, const std::vector<KeyColor>& keys) {
    std::vector<Bytes> chunks;
    std::size_t first = 0;
    do {
        chunks.push_back(key_chunk(selector, keys, first));
        first += kKeysPerRequest;
    } while (first < keys.size());
    return chunks;
}

future<void> discard_reply(future<std::vector<Byte>> reply, const char* job_name) {
    return detail::decode_reply(
        std::move(reply), [](future<std::vector<Byte>> f) { (void)f.get(); }, job_name);
}

} // namespace

struct Feature8080PerKeyLighting::Chain {
    std::vector<Bytes> chunks;
    std::size_t next = 0;
    promise<void> done;
};

TARNIC_REGISTER_FEATURE(Feature8080PerKeyLighting, IFeature8080PerKeyLighting,
                        Feature8080PerKeyLighting::kFeatureId, kKxp20);

Feature8080PerKeyLighting::Feature8080PerKeyLighting(u32 feature_id, u8 feature_index,
                                                     std::weak_ptr<IDevice> device,
                                                     u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8080PerKeyLighting::~Feature8080PerKeyLighting() = default;

std::vector<KeyColor> Feature8080PerKeyLighting::filtered(u16 selector,
                                                          std::vector<KeyColor> keys) {
    std::shared_ptr<IDevice> d = device();
    if (!d || d->product_id() != kFiltersKeys || selector != kFilteredSelector) return keys;
    std::erase_if(keys, [](const KeyColor& k) { return k.keyId != 1 && k.keyId != 2; });
    return keys;
}

bool Feature8080PerKeyLighting::GetInfo(Info& info) {
    Info read;
    if (!run(*this, k8080GetInfo, {}, [&](const Bytes& p) {
            read.flags = be16_at(p, 0);
            read.value1 = be16_at(p, 3);
            read.value2 = be16_at(p, 5);
        }))
        return false;
    std::shared_ptr<IDevice> d = device();
    if (d && d->product_id() == kClearsFlagBit1)
        read.flags = static_cast<u16>(read.flags & ~kFlagBit1);
    info = read;
    return true;
}

bool Feature8080PerKeyLighting::GetKeyInfo(u16 selector, KeyInfo& info) {
    return run(*this, kGetKeyInfo, be16_param(selector), [&](const Bytes& p) {
        info.keyCount = be16_at(p, 0);
        info.extra1 = p[2];
        info.extra2 = p[3];
        info.extra3 = p[4];
    });
}

bool Feature8080PerKeyLighting::GetKeyColors(u16 selector, u8 mode, std::vector<KeyColor>& keys) {
    KeyInfo info;
    if (!GetKeyInfo(selector, info)) return false;
    keys.clear();
    i32 remaining = info.keyCount;
    u32 first = 0;
    while (remaining > 0) {
        const u32 n = std::min<u32>(static_cast<u32>(remaining), kKeysPerRequest);
        Bytes parameters = be16_param(selector);
        put_be16(parameters, first);
        put_u8(parameters, mode);
        const PlainOperation chunk{kGetKeyColors, kPlainRequest, kChunkHead + k8080EntryLength * n};
        if (!run(*this, chunk, parameters, [&](const Bytes& p) {
                // Every whole entry of the reply, also beyond those asked for.
                for (std::size_t at = kChunkHead; at + k8080EntryLength <= p.size();
                     at += k8080EntryLength)
                    if (p[at] != 0) keys.push_back({p[at], p[at + 1], p[at + 2], p[at + 3]});
            }))
            return false;
        remaining -= static_cast<i32>(n);
        first += n;
    }
    return true;
}

bool Feature8080PerKeyLighting::GetKeyColors(u16 selector, std::vector<KeyColor>& keys) {
    return GetKeyColors(selector, 0, keys);
}

bool Feature8080PerKeyLighting::SetKeyColors(u16 selector, std::vector<KeyColor> keys) {
    for (const Bytes& chunk : key_chunks(selector, filtered(selector, std::move(keys))))
        if (!run(*this, PlainOperation{kSetKeyColors}, chunk)) return false;
    return true;
}

bool Feature8080PerKeyLighting::SetAllKeysToColor(u16 selector, u8 red, u8 green, u8 blue) {
    Bytes parameters = be16_param(selector);
    parameters.insert(parameters.end(), {red, green, blue});
    return run(*this, PlainOperation{kSetAllKeys}, parameters);
}

bool Feature8080PerKeyLighting::Flush(u8 persistence) {
    return run(*this, PlainOperation{kFlush}, {persistence});
}

bool Feature8080PerKeyLighting::Flush() {
    return run(*this, PlainOperation{kFlush}, {});
}

void Feature8080PerKeyLighting::send_next(const std::shared_ptr<Feature>& self,
                                          std::shared_ptr<Chain> chain) {
    const Bytes& parameters = chain->chunks[chain->next++];
    std::weak_ptr<Feature> weak = self;
    detail::decode_reply(
        self->requestAsync(kSetKeyColors, parameters, kPlainRequest, {}, {}, 0, 0),
        [weak, chain](future<std::vector<Byte>> f) {
            try {
                (void)f.get();
            } catch (...) {
                chain->done.set_exception(std::current_exception());
                return;
            }
            if (chain->next == chain->chunks.size()) {
                chain->done.set_value();
                return;
            }
            std::shared_ptr<Feature> feature = weak.lock();
            if (!feature) {
                chain->done.set_exception(
                    std::make_exception_ptr(TarnicExceptionDeviceRemoved(nullptr, 0)));
                return;
            }
            send_next(feature, chain);
        },
        kSetKeyColorsJob)
        .ignore();
}

future<void> Feature8080PerKeyLighting::SetKeyColorsAsync(u16 selector,
                                                          std::vector<KeyColor> keys) {
    auto chain = std::make_shared<Chain>();
    chain->chunks = key_chunks(selector, filtered(selector, std::move(keys)));
    future<void> result = chain->done.get_future();
    std::shared_ptr<Feature> self = Feature::weak_from_this().lock();
    if (self) {
        send_next(self, chain);
    } else {
        // Not owned: one request at a time cannot be chained.
        chain->done.set_exception(
            std::make_exception_ptr(TarnicExceptionDeviceRemoved(nullptr, 0)));
    }
    return result;
}

future<void> Feature8080PerKeyLighting::SetAllKeysToColorAsync(u16 selector, u8 red, u8 green,
                                                               u8 blue) {
    Bytes parameters = be16_param(selector);
    parameters.insert(parameters.end(), {red, green, blue});
    // The whole selector: a write of another key set is never superseded.
    return discard_reply(
        requestAsync(kSetAllKeys, parameters, kPlainRequest, same_parameter_prefix(2), {}, 0, 0),
        "decoding Feature8080PeerKeyLighting::SetAllKeysToColorAsync response");
}

future<void> Feature8080PerKeyLighting::FlushAsync(u8 persistence) {
    return discard_reply(
        requestAsync(kFlush, {persistence}, kPlainRequest, {}, {}, 0, 0),
        "decoding Feature8080PeerKeyLighting::FlushAsync with persistence response");
}

future<void> Feature8080PerKeyLighting::FlushAsync() {
    return discard_reply(requestAsync(kFlush, {}, kPlainRequest, {}, {}, 0, 0),
                         "decoding Feature8080PeerKeyLighting::FlushAsync response");
}

} // namespace tarnic
