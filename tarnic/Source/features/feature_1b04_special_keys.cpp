#include "features/feature_1b04_special_keys.h"

#include <exception>
#include <utility>

#include "device/failed_future.h"
#include "features/feature_helpers.h"
#include "features/out_parameters.h"
#include "features/sync_wait.h"

namespace tarnic {

namespace {

using namespace features;
using Keys = IIFeature1B04SpecialKeys;

constexpr u32 k1B04GetCount = 0;
constexpr u32 k1B04GetCtrlIdInfo = 1;
constexpr u32 k1B04GetCtrlIdReporting = 2;
constexpr u32 k1B04SetCtrlIdReporting = 3;

// Every report shorter than this is dropped, whatever its function.
constexpr std::size_t kMinEventPayload = 8;
const PlainEvent kKeyChange{FunctionFilter::only(0), kMinEventPayload, ShortPayload::Silent,
                            "Feature1B04SpecialKeys::KeyReport::onKeyChange"};
const PlainEvent kRawXY{FunctionFilter::only(1), kMinEventPayload, ShortPayload::Silent,
                        "Feature1B04SpecialKeys::RawXYReport::onRawXY"};
// Key events have no job name of their own: they go under onKeyChange's.
const PlainEvent kKeyEvents{FunctionFilter::only(2), 15, ShortPayload::Silent,
                            "Feature1B04SpecialKeys::KeyReport::onKeyChange"};
const PlainEvent kRawWheel{FunctionFilter::only(4), kMinEventPayload, ShortPayload::Silent,
                           "Feature1B04SpecialKeys::RawWheelReport::onRawWheel"};
const PlainEvent k1B04KeyDiverted{FunctionFilter::only(3), 5, ShortPayload::Silent,
                                  "Feature1B04SpecialKeys::KeyReport::OnKeyDiverted"};

// The reply brought to exactly the record's length: a missing byte reads 0.
Bytes fitted(future<Bytes>& reply, std::size_t length) {
    Bytes p = reply.get();
    p.resize(length, 0);
    return p;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature1B04SpecialKeys, IFeature1B04SpecialKeys,
                        Feature1B04SpecialKeys::kFeatureId, kKxp20);

Feature1B04SpecialKeys::Feature1B04SpecialKeys(u32 feature_id, u8 feature_index,
                                               std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1B04SpecialKeys::~Feature1B04SpecialKeys() = default;

// The continuations hold nothing of the feature: a pending operation still
// completes when the feature goes first.

future<Keys::GetCountResponse> Feature1B04SpecialKeys::GetCountAsync() {
    return detail::decode_reply(
        requestAsync(k1B04GetCount, {}, kCacheableRequest, {}, {}, 0, 0),
        [](future<Bytes> reply) {
            const Bytes p = fitted(reply, 1);
            return GetCountResponse{p[0]};
        },
        "decoding Feature1B04SpecialKeys::GetCountResponse");
}

bool Feature1B04SpecialKeys::GetCount(u32* count) {
    return wait_then([&] { return GetCountAsync(); },
                     [&](const GetCountResponse& r) { store(count, r.count); });
}

future<Keys::GetCtrlIdInfoResponse> Feature1B04SpecialKeys::GetCtrlIdInfoAsync(u8 index) {
    return detail::decode_reply(
        requestAsync(k1B04GetCtrlIdInfo, {index}, kCacheableRequest, {}, {}, 0, 0),
        [](future<Bytes> reply) {
            const Bytes p = fitted(reply, 9);
            GetCtrlIdInfoResponse r;
            r.ctrlId = be16_at(p, 0);
            r.taskId = be16_at(p, 2);
            r.flags = p[4];
            r.position = p[5];
            r.group = p[6];
            r.groupMask = p[7];
            r.additionalFlags = p[8];
            return r;
        },
        "decoding Feature1B04SpecialKeys::GetCtrlIdInfoResponse");
}

bool Feature1B04SpecialKeys::GetCtrlIdInfo(u8 index, u32* ctrlId, u32* taskId, u8* flags,
                                           u32* position, u32* group, u8* groupMask,
                                           u8* additionalFlags) {
    return wait_then([&] { return GetCtrlIdInfoAsync(index); },
                     [&](const GetCtrlIdInfoResponse& r) {
                         store(ctrlId, r.ctrlId);
                         store(taskId, r.taskId);
                         store(flags, r.flags);
                         store(position, r.position);
                         store(group, r.group);
                         store(groupMask, r.groupMask);
                         store(additionalFlags, r.additionalFlags);
                     });
}

future<Keys::GetCtrlIdReportingResponse>
Feature1B04SpecialKeys::GetCtrlIdReportingAsync(u16 ctrlId) {
    return detail::decode_reply(
        requestAsync(k1B04GetCtrlIdReporting, be16_param(ctrlId), kPlainRequest, {}, {}, 0, 0),
        [](future<Bytes> reply) {
            const Bytes p = fitted(reply, 6);
            GetCtrlIdReportingResponse r;
            r.reportingFlags = p[2];
            r.remap = be16_at(p, 3);
            r.extraReportingFlags = p[5];
            return r;
        },
        "decoding Feature1B04SpecialKeys::GetCtrlIdReportingResponse");
}

bool Feature1B04SpecialKeys::GetCtrlIdReporting(u16 ctrlId, u8* reportingFlags, u32* remap,
                                                u8* extraReportingFlags) {
    return wait_then([&] { return GetCtrlIdReportingAsync(ctrlId); },
                     [&](const GetCtrlIdReportingResponse& r) {
                         store(reportingFlags, r.reportingFlags);
                         store(remap, r.remap);
                         store(extraReportingFlags, r.extraReportingFlags);
                     });
}

future<void> Feature1B04SpecialKeys::SetCtrlIdReportingAsync(u16 ctrlId, u8 reportingFlags,
                                                             u16 remap, u8 extraReportingFlags) {
    // The guard's error, not a success that sent nothing.
    if (std::exception_ptr refused = configuration_refusal(*this))
        return failed_future<void>(std::move(refused));
    Bytes parameters = be16_param(ctrlId);
    put_u8(parameters, reportingFlags);
    put_be16(parameters, remap);
    put_u8(parameters, extraReportingFlags);
    return detail::decode_reply(
        requestAsync(k1B04SetCtrlIdReporting, parameters, kPlainRequest, {}, {}, 0, 0),
        [](future<Bytes> reply) { (void)reply.get(); }, "ignore 1B04 SET_REPORTING result");
}

bool Feature1B04SpecialKeys::SetCtrlIdReporting(u16 ctrlId, u8 reportingFlags, u16 remap,
                                                u8 extraReportingFlags) {
    return wait_then(
        [&] { return SetCtrlIdReportingAsync(ctrlId, reportingFlags, remap, extraReportingFlags); },
        [] {});
}

void Feature1B04SpecialKeys::handleFeatureReport(u32 function_id,
                                                 const std::vector<Byte>& payload) {
    publish<Keys::KeyReport>(*this, kKeyChange, function_id, payload, [](const Bytes& p) {
        std::vector<u32> keys{be16_at(p, 0), be16_at(p, 2), be16_at(p, 4), be16_at(p, 6)};
        return [keys = std::move(keys)](Keys::KeyReport* s) { s->onKeyChange(keys); };
    });
    publish<Keys::RawXYReport>(*this, kRawXY, function_id, payload, [](const Bytes& p) {
        const int x = sign_extend16(be16_at(p, 0));
        const int y = sign_extend16(be16_at(p, 2));
        return [=](Keys::RawXYReport* s) { s->onRawXY(x, y); };
    });
    publish<Keys::KeyReport>(*this, kKeyEvents, function_id, payload, [](const Bytes& p) {
        std::vector<u32> keys, values;
        for (std::size_t at = 0; at < 15; at += 3) {
            keys.push_back(be16_at(p, at));
            values.push_back(p[at + 2]);
        }
        return [keys = std::move(keys), values = std::move(values)](Keys::KeyReport* s) {
            s->onKeyEvents(keys, values);
        };
    });
    publish<Keys::RawWheelReport>(*this, kRawWheel, function_id, payload, [](const Bytes& p) {
        const bool high = bit(p[0], 4);
        const u32 low = bits(p[0], 0, 4);
        const int delta = sign_extend16(be16_at(p, 1));
        return [=](Keys::RawWheelReport* s) { s->onRawWheel(high, low, delta); };
    });
}

void Feature1B04SpecialKeys::handleUnexpectedResponse(u32 function_id, u32 software_id,
                                                      const std::vector<Byte>& payload) {
    publish<Keys::KeyReport>(*this, k1B04KeyDiverted, function_id, payload,
                             [software_id](const Bytes& p) {
                                 const u32 ctrl_id = be16_at(p, 0);
                                 const bool bit1 = bit(p[2], 1);
                                 const bool bit0 = bit(p[2], 0);
                                 const u32 remap = be16_at(p, 3);
                                 return [=](Keys::KeyReport* s) {
                                     s->OnKeyDiverted(software_id, ctrl_id, bit1, bit0, remap);
                                 };
                             });
}

} // namespace tarnic
