/*
 * Wraps function 0 (feature lookup) and function 1 (ping) of the root feature in asynchronous and
 * blocking calls. A call packs its parameters into bytes and hands them to the request helpers of
 * Feature. The static decoders or short inline checks then turn the reply into a result.
 * GetFeature and TargetSw wait on their asynchronous forms, while Ping and PingReply send
 * synchronous requests and check the payload themselves. TargetSw, the pings and PingReply share
 * function 1 and differ in parameters, request kind and what they read back. Both protocol kinds
 * run this code, and Ping_Async branches on the kind.
 */
#include "features/feature_0000_root.h"

#include <exception>
#include <utility>

#include "async/error_record.h"
#include "async/executors.h"
#include "device/device_request.h"
#include "device/hardware_device.h"
#include "device/tarnic_exceptions.h"
#include "features/sync_wait.h"

namespace tarnic {

namespace {

constexpr u32 kFunctionGetFeature = 0;
constexpr u32 kFunctionPing = 1;

// The waiting ping whose third parameter byte has the same low nibble as the
// new one's is superseded.
bool same_ping_nibble(const std::vector<Byte>& queued, const std::vector<Byte>& fresh) {
    // With third bytes 0x13 and 0x73 the low nibbles are both 3, so the two match; 0x13 and 0x14
    // do not. A request with fewer than three parameter bytes matches nothing.
    return queued.size() >= 3 && fresh.size() >= 3 && (queued[2] & 0x0F) == (fresh[2] & 0x0F);
}

// A byte past the end reads as 0, so the decoders accept a short or empty reply without a length
// check.
Byte at(const std::vector<Byte>& payload, std::size_t i) {
    return i < payload.size() ? payload[i] : Byte{0};
}

} // namespace

// Both registrations use the same feature id and interface; the protocol kind is what tells the
// two classes apart.
TARNIC_REGISTER_FEATURE(Feature0000Root, IFeature0000Root, Feature0000Root::kFeatureId,
                        static_cast<u32>(ProtocolKind::Kxp20));
TARNIC_REGISTER_FEATURE(Feature0000TessaranRoot, IFeature0000Root, Feature0000Root::kFeatureId,
                        static_cast<u32>(ProtocolKind::Tessaran));

Feature0000Root::Feature0000Root(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                 u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature0000Root::~Feature0000Root() = default;

// Byte 0 is the index, the top three bits of byte 1 are the flags and byte 2 is the version. For
// {0x05, 0x60, 0x02} that gives index 5, flags 6 and 5 set, flag 7 clear, version 2. An empty
// payload decodes to index 0, the same answer as for a feature the device lacks.
IIFeature0000Root::GetFeatureResponse
Feature0000Root::decode_get_feature(const std::vector<Byte>& payload) {
    GetFeatureResponse r;
    r.index = at(payload, 0);
    const Byte type = at(payload, 1);
    r.type_flag_7 = (type & 0x80) != 0;
    r.type_flag_6 = (type & 0x40) != 0;
    r.type_flag_5 = (type & 0x20) != 0;
    r.version = at(payload, 2);
    return r;
}

IIFeature0000Root::TargetSwResponse
Feature0000Root::decode_target_sw(const std::vector<Byte>& payload) {
    return TargetSwResponse{at(payload, 0), at(payload, 1)};
}

future<IIFeature0000Root::GetFeatureResponse> Feature0000Root::GetFeature_Async(u16 feature_id,
                                                                                u32 kind) {
    // The id travels high byte first: 0x1B04 becomes {0x1B, 0x04}.
    const std::vector<Byte> parameters{static_cast<Byte>(feature_id >> 8),
                                       static_cast<Byte>(feature_id & 0xFF)};
    // f.get() rethrows a failed request's exception, so the decoder sees nothing but payloads that
    // arrived.
    return detail::decode_reply(
        requestAsync(kFunctionGetFeature, parameters, kind, {}, {}, 0, kRequestFlagProbeFirst),
        [](future<std::vector<Byte>> f) { return decode_get_feature(f.get()); },
        "decoding IFeature0000Root::GetFeature");
}

bool Feature0000Root::GetFeature(u16 feature_id, u32* index, bool* type_flag_7, bool* type_flag_6,
                                 bool* type_flag_5, u32* version, u32 kind) {
    IFeature0000Root& root = *this;
    return features::wait_then([&] { return root.GetFeature_Async(feature_id, kind); },
                               [&](const GetFeatureResponse& r) {
                                   if (index) *index = r.index;
                                   if (type_flag_7) *type_flag_7 = r.type_flag_7;
                                   if (type_flag_6) *type_flag_6 = r.type_flag_6;
                                   if (type_flag_5) *type_flag_5 = r.type_flag_5;
                                   if (version) *version = r.version;
                               });
}

future<IIFeature0000Root::TargetSwResponse> Feature0000Root::TargetSw_Async() {
    // The feature stays alive until its decoder ran; with no owner left
    // (being destroyed) it needs nothing kept.
    std::weak_ptr<Feature> weak = weak_from_this();
    return detail::decode_reply(
        requestAsync(kFunctionPing, {0, 0, 0}, 1, {}, {}, 0, 0),
        [kept = weak.lock()](future<std::vector<Byte>> f) { return decode_target_sw(f.get()); },
        "decoding Feature0000Root::TargetSw");
}

bool Feature0000Root::TargetSw(u8* byte0, u32* byte1) {
    IFeature0000Root& root = *this;
    return features::wait_then([&] { return root.TargetSw_Async(); },
                               [&](const TargetSwResponse& r) {
                                   if (byte0) *byte0 = static_cast<u8>(r.byte0);
                                   if (byte1) *byte1 = r.byte1;
                               });
}

// The ping value and the position list belong together: parameter 2 holds the value and the list
// names index 2. For Tessaran the value moves to parameter 0 and the list is emptied, so changing
// one without the other would break the match.
future<void> Feature0000Root::Ping_Async(u8 ping) {
    std::vector<Byte> parameters{0, 0, ping};
    std::vector<u32> positions{2};
    if (protocol_kind() == static_cast<u32>(ProtocolKind::Tessaran)) {
        parameters = {ping, 0, 0};
        positions.clear();
    }
    // The payload is dropped, but f.get() must stay: it carries a request error into the returned
    // future.
    return detail::decode_reply(
        requestAsync(kFunctionPing, parameters, 0, {}, std::move(positions), 0, 0),
        [](future<std::vector<Byte>> f) { f.get(); }, "decoding Feature0000Root::Ping");
}

bool Feature0000Root::Ping(u8 ping) {
    std::vector<Byte> payload;
    if (!requestSyncEx(kFunctionPing, {0, 0, ping}, payload, 0, {2})) return false;
    // The length is checked before payload[2] is read. A short reply and a wrong echo leave
    // different last errors, so a caller can tell them apart.
    if (payload.size() < 3) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    if (payload[2] != ping) {
        set_last_error(ErrorCode::UnexpectedResponse);
        return false;
    }
    return true;
}

bool Feature0000Root::PingReply(u8 value, u8* out0, u8* out1, u8* out2) {
    std::vector<Byte> payload;
    // With value 0 the command is TargetSw's, cacheable like it.
    const u32 kind = value == 0 ? 1 : 0;
    // The final 3 is the minimum payload length that the reads of payload[0] to payload[2] rely
    // on.
    if (!requestSyncAtLeast(kFunctionPing, {0, 0, value}, payload, kind, 3)) return false;
    if (out0) *out0 = payload[0];
    if (out1) *out1 = payload[1];
    if (out2) *out2 = payload[2];
    return true;
}

// Hands back the raw payload and uses kind 0 for every value, including 0. Passing
// same_ping_nibble lets a new call replace a waiting one.
future<std::vector<Byte>> Feature0000Root::PingReply_Async(u8 value) {
    return requestAsync(kFunctionPing, {0, 0, value}, 0, same_ping_nibble, {}, 0, 0);
}

// The protocol kind passed on here is what Ping_Async later tests; the class adds no behaviour of
// its own.
Feature0000TessaranRoot::Feature0000TessaranRoot(u32 feature_id, u8 feature_index,
                                                 std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature0000Root(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature0000TessaranRoot::~Feature0000TessaranRoot() = default;

} // namespace tarnic
