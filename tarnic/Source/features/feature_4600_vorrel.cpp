#include "features/feature_4600_vorrel.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using VorrelInfo = IIFeature4600Vorrel::VorrelInfo;
using VorrelMode = IIFeature4600Vorrel::VorrelMode;
using VorrelEventData = IIFeature4600Vorrel::VorrelEventData;

// A short reply reads as zeros past its end; no read of this feature fails
// for its length.
const PlainOperation k4600GetInfo{0, kCacheableRequest};
const PlainOperation k4600GetMode{1};
const PlainOperation k4600SetMode{2, kPlainRequest, 0, ShortPayload::Error, true};

const PlainEvent kDialEvent{FunctionFilter::only(0), 16, ShortPayload::Silent,
                            "Feature4600Vorrel::VorrelEvent::onVorrelEvent"};
constexpr u32 kModeWrite = 2;
constexpr const char* kModeChangedJob = "Feature4600Vorrel::VorrelEvent::onModeChanged";

VorrelMode decode_mode(const Bytes& p) {
    VorrelMode m;
    m.byte0 = byte_at(p, 0);
    m.byte1 = byte_at(p, 1);
    m.byte2 = byte_at(p, 2);
    m.byte3 = byte_at(p, 3);
    m.byte4 = byte_at(p, 4);
    return m;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature4600Vorrel, IFeature4600Vorrel, Feature4600Vorrel::kFeatureId,
                        kKxp20);

Feature4600Vorrel::Feature4600Vorrel(u32 feature_id, u8 feature_index,
                                     std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature4600Vorrel::~Feature4600Vorrel() = default;

bool Feature4600Vorrel::GetInfo(VorrelInfo& info) {
    return run(*this, k4600GetInfo, {}, [&](const Bytes& p) {
        const u32 b0 = byte_at(p, 0);
        const u32 b1 = byte_at(p, 1);
        VorrelInfo i;
        i.byte0Bit0 = bit(b0, 0);
        i.byte0Bit1 = bit(b0, 1);
        i.byte0Bit2 = bit(b0, 2);
        i.byte0Bit3 = bit(b0, 3);
        i.byte0Bit4 = bit(b0, 4);
        i.byte0Bit5 = bit(b0, 5);
        i.byte1Bit0 = bit(b1, 0);
        i.byte1Bit1 = bit(b1, 1);
        i.byte1Bit2 = bit(b1, 2);
        i.byte1Bit3 = bit(b1, 3);
        i.bytes2to3 = be16_at(p, 2);
        i.bytes4to5 = be16_at(p, 4);
        info = i;
    });
}

bool Feature4600Vorrel::GetMode(VorrelMode& mode) {
    return run(*this, k4600GetMode, {}, [&](const Bytes& p) { mode = decode_mode(p); });
}

bool Feature4600Vorrel::SetMode(VorrelMode& mode) {
    Bytes parameters;
    put_u8(parameters, mode.byte0);
    put_u8(parameters, mode.byte1);
    put_u8(parameters, mode.byte2);
    put_u8(parameters, mode.byte3);
    put_u8(parameters, mode.byte4);
    return run(*this, k4600SetMode, parameters, [&](const Bytes& p) { mode = decode_mode(p); });
}

void Feature4600Vorrel::handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) {
    publish<IIFeature4600Vorrel::VorrelEvent>(
        *this, kDialEvent, function_id, payload, [](const Bytes& p) {
            VorrelEventData d;
            d.byte0 = p[0];
            d.signed1 = sign_extend8(p[1]);
            d.signed2 = sign_extend8(p[2]);
            d.bytes3to6 = {p[3], p[4], p[5], p[6]};
            d.bytes14to15 = be16_at(p, 14);
            return [d](IIFeature4600Vorrel::VorrelEvent* s) { s->onVorrelEvent(d); };
        });
}

void Feature4600Vorrel::handleUnexpectedResponse(u32 function_id, u32 software_id,
                                                 const std::vector<Byte>& payload) {
    if (function_id != kModeWrite) return;
    // No length check: the routed payload holds 16 bytes, and a shorter one
    // reads as zeros.
    const VorrelMode mode = decode_mode(payload);
    Producer<IIFeature4600Vorrel::VorrelEvent>::notify(
        [software_id, mode](IIFeature4600Vorrel::VorrelEvent* s) {
            s->onModeChanged(software_id, mode);
        },
        kModeChangedJob);
}

} // namespace tarnic
