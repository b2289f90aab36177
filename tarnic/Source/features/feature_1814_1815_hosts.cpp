#include "features/feature_1814_1815_hosts.h"

#include <algorithm>
#include <utility>

#include "async/error_record.h"
#include "features/feature_helpers.h"
#include "features/sync_wait.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation k1814GetInfo{0, kPlainRequest, 2};
const PlainOperation kChangeHost{1};
const PlainOperation kGetCookies{2};
const PlainOperation kSetCookie{3};

const PlainOperation kGetFeatureInfo{0, kPlainRequest, 4};
const PlainOperation kGetHostInfo{1, kPlainRequest, 6};
const PlainOperation kGetHostBlock{2, kPlainRequest, 16};
const PlainOperation kGetHostNameChunk{3, kPlainRequest, 2, ShortPayload::Silent};
const PlainOperation kSetHostNameChunk{4};
const PlainOperation k1814SendFunction5{5};
const PlainOperation k1814SendFunction6{6};
const PlainOperation kGetHostRecord{7, kPlainRequest, 7};
const PlainOperation kSetHostRecord{8};

constexpr std::size_t kNameChunkParameters = 16;
constexpr std::size_t kLongestNameChunk = 14;
constexpr u16 kLargestByte = 0xFF;

} // namespace

TARNIC_REGISTER_FEATURE(Feature1814ChangeHost, IFeature1814ChangeHost,
                        Feature1814ChangeHost::kFeatureId, kKxp20);
TARNIC_REGISTER_FEATURE(Feature1815HostsInfos, IFeature1815HostsInfos,
                        Feature1815HostsInfos::kFeatureId, kKxp20);

// ---- 0x1814 ----

Feature1814ChangeHost::Feature1814ChangeHost(u32 feature_id, u8 feature_index,
                                             std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1814ChangeHost::~Feature1814ChangeHost() = default;

bool Feature1814ChangeHost::GetInfo(u16* first, u16* second, u16* third) {
    return run(*this, k1814GetInfo, {}, [&](const Bytes& p) {
        if (first) *first = p[0];
        if (second) *second = p[1];
        if (third) *third = byte_at(p, 2);
    });
}

bool Feature1814ChangeHost::ChangeHost(u16 host, bool wait_for_reply) {
    if (wait_for_reply) return run(*this, kChangeHost, {low(host)});
    return wait_written([&] { return sendRequest(kChangeHost.function, {low(host)}); });
}

bool Feature1814ChangeHost::GetCookies(i16* count, u16* cookies) {
    if (!count || *count <= 0 || !cookies) return false;
    Bytes payload;
    if (!requestSync(kGetCookies.function, {}, payload, kGetCookies.kind)) return false;
    // Every payload byte is a cookie; the capacity must hold them all.
    if (payload.size() > static_cast<std::size_t>(*count)) return false;
    *count = static_cast<i16>(payload.size());
    std::copy(payload.begin(), payload.end(), cookies);
    return true;
}

bool Feature1814ChangeHost::SetCookie(u16 index, u16 cookie) {
    // Only a byte of each is sent: a larger value would be published as one
    // the device never got.
    if (index > kLargestByte || cookie > kLargestByte) {
        set_last_error(ErrorCode::Kxp20InvalidArgument);
        return false;
    }
    if (!run(*this, kSetCookie, {low(index), low(cookie)})) return false;
    // The device took the cookie; one gone since has nobody to tell, and
    // looking for it must not change what the request left.
    const ErrorRecord left = get_last_error();
    std::shared_ptr<IDevice> d = device();
    set_last_error_from(left);
    if (!d) return true;
    const i16 i = static_cast<i16>(index), c = static_cast<i16>(cookie);
    Producer<IIFeature1814ChangeHost::CookieChange>::notify(
        [d, i, c](IIFeature1814ChangeHost::CookieChange* s) { s->onCookieChange(d, i, c); },
        "Feature1814ChangeHost::CookieChange::onCookieChange");
    return true;
}

// ---- 0x1815 ----

Feature1815HostsInfos::Feature1815HostsInfos(u32 feature_id, u8 feature_index,
                                             std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1815HostsInfos::~Feature1815HostsInfos() = default;

bool Feature1815HostsInfos::GetFeatureInfo(i32* first, u16* second, u16* third) {
    return run(*this, kGetFeatureInfo, {}, [&](const Bytes& p) {
        if (first) *first = sign_extend16(be16_at(p, 0));
        if (second) *second = p[2];
        if (third) *third = p[3];
    });
}

bool Feature1815HostsInfos::GetHostInfo(u16 host, u16* reported_host, u16* info1, u16* info2,
                                        u16* info3, u16* name_length, u16* info5) {
    return run(*this, kGetHostInfo, {low(host)}, [&](const Bytes& p) {
        u16* outputs[] = {reported_host, info1, info2, info3, name_length, info5};
        for (std::size_t i = 0; i < 6; ++i)
            if (outputs[i]) *outputs[i] = p[i];
    });
}

bool Feature1815HostsInfos::GetHostBlock(u16 host, u16 block, std::vector<Byte>* data) {
    return run(*this, kGetHostBlock, {low(host), low(block)}, [&](const Bytes& p) {
        if (data) *data = p;
    });
}

bool Feature1815HostsInfos::GetHostName(u16 host, std::string* name, bool use_cache) {
    if (host >= kHosts) return false;
    CachedName& entry = names_[host];
    if (!use_cache) entry = CachedName{};
    if (entry.cached) {
        if (name) *name = entry.text;
        return true;
    }
    IFeature1815HostsInfos& self = *this;
    u16 reported_host = 0, name_length = 0;
    if (!self.GetHostInfo(host, &reported_host, nullptr, nullptr, nullptr, &name_length, nullptr))
        return false;
    entry.text.clear();
    u16 offset = 0;
    while (static_cast<i16>(offset) < static_cast<i16>(name_length)) {
        std::vector<Byte> chunk;
        if (!self.GetHostNameChunk(reported_host, low(offset), &chunk)) return false;
        if (chunk.empty()) {
            set_last_error(ErrorCode::NameTruncated);
            return false;
        }
        entry.text.append(chunk.begin(), chunk.end());
        offset = static_cast<u16>(offset + chunk.size());
    }
    if (entry.text.size() > name_length) entry.text.resize(name_length);
    entry.cached = true;
    if (name) *name = entry.text;
    return true;
}

bool Feature1815HostsInfos::GetHostNameChunk(u16 host, u16 offset, std::vector<Byte>* chunk) {
    return run(*this, kGetHostNameChunk, {low(host), low(offset)}, [&](const Bytes& p) {
        if (chunk) chunk->assign(p.begin() + 2, p.end());
    });
}

bool Feature1815HostsInfos::SetHostNameChunk(u16 host, u16 offset, std::vector<Byte> chunk) {
    if (chunk.empty()) {
        set_last_error(ErrorCode::Kxp20InvalidArgument);
        return false;
    }
    Bytes parameters{low(host), low(offset)};
    const std::size_t n = std::min(chunk.size(), kLongestNameChunk);
    parameters.insert(parameters.end(), chunk.begin(),
                      chunk.begin() + static_cast<std::ptrdiff_t>(n));
    parameters.resize(kNameChunkParameters, 0x00);
    return run(*this, kSetHostNameChunk, parameters);
}

bool Feature1815HostsInfos::SendFunction5(u16 first, u16 second) {
    return run(*this, k1814SendFunction5, {low(first), low(second)});
}

bool Feature1815HostsInfos::SendFunction6(u16 first) {
    return run(*this, k1814SendFunction6, {low(first)});
}

bool Feature1815HostsInfos::GetHostRecord(u16 host, u16* first, u16* second, u32* third,
                                          u32* fourth, u32* fifth) {
    return run(*this, kGetHostRecord, {low(host)}, [&](const Bytes& p) {
        if (first) *first = p[0];
        if (second) *second = p[1];
        if (third) *third = p[2];
        if (fourth) *fourth = be16_at(p, 3);
        if (fifth) *fifth = be16_at(p, 5);
    });
}

bool Feature1815HostsInfos::SetHostRecord(u16 host, u16 second, u32 third, u32 fourth, u32 fifth) {
    Bytes parameters{low(host), low(second), low(third)};
    put_be16(parameters, fourth);
    put_be16(parameters, fifth);
    return run(*this, kSetHostRecord, parameters);
}

} // namespace tarnic
