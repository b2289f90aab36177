#include "features/feature_6100_touchpad_raw_xy.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using Raw = IIFeature6100TouchPadRawXY;

const PlainOperation k6100GetInfo{0, kPlainRequest, 16};
const PlainOperation k6100GetMode{1, kPlainRequest, 1};
const PlainOperation k6100SetMode{2, kPlainRequest, 0, ShortPayload::Error, true};

const PlainEvent kFrame{FunctionFilter::any(), 16, ShortPayload::Silent,
                        "Feature6100TouchPadRawXY::Report::onDualXYData"};
const PlainEvent kModeChange{FunctionFilter::only(2), 0, ShortPayload::Silent,
                             "Feature6100TouchPadRawXY::Report::onModeChanged"};

// Seven bytes of one contact from `at` on.
Raw::XYData contact(const Bytes& p, std::size_t at) {
    Raw::XYData c;
    c.x = sign_extend14(be16_at(p, at));
    c.y = sign_extend14(be16_at(p, at + 2));
    c.byte4 = byte_at(p, at + 4);
    c.byte5 = byte_at(p, at + 5);
    c.byte6HighNibble = byte_at(p, at + 6) >> 4;
    return c;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature6100TouchPadRawXY, IFeature6100TouchPadRawXY,
                        Feature6100TouchPadRawXY::kFeatureId, kKxp20);

Feature6100TouchPadRawXY::Feature6100TouchPadRawXY(u32 feature_id, u8 feature_index,
                                                   std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature6100TouchPadRawXY::~Feature6100TouchPadRawXY() = default;

bool Feature6100TouchPadRawXY::GetInfo(RawXYInfo* info) {
    return run(*this, k6100GetInfo, {}, [&](const Bytes& p) {
        if (!info) return;
        RawXYInfo r;
        r.bytes0to1 = be16_at(p, 0);
        r.bytes2to3 = be16_at(p, 2);
        r.byte4 = p[4];
        r.byte5 = p[5];
        r.byte6 = p[6];
        r.byte7 = p[7];
        r.byte8 = p[8];
        r.byte9Bit0 = bit(p[9], 0);
        r.byte12 = p[12];
        r.bytes13to14 = be16_at(p, 13);
        r.byte15 = p[15];
        *info = r;
    });
}

bool Feature6100TouchPadRawXY::GetMode(u8* mode) {
    return run(*this, k6100GetMode, {}, [&](const Bytes& p) {
        if (mode) *mode = p[0];
    });
}

bool Feature6100TouchPadRawXY::SetMode(u8 mode) {
    Bytes parameters;
    put_u8(parameters, mode);
    return run(*this, k6100SetMode, parameters);
}

Raw::DualXYData Feature6100TouchPadRawXY::decode_frame(const std::vector<Byte>& p) {
    DualXYData d;
    d.bytes0to1 = be16_at(p, 0);
    d.contact1 = contact(p, 2);
    d.contact2 = contact(p, 9);
    const Byte byte8 = byte_at(p, 8);
    d.byte8Bit0 = bit(byte8, 0);
    d.byte8Bit1 = bit(byte8, 1);
    d.byte8Bit2 = bit(byte8, 2);
    d.byte8Bit3 = bit(byte8, 3);
    d.byte15LowNibble = byte_at(p, 15) & 0x0Fu;
    return d;
}

void Feature6100TouchPadRawXY::handleFeatureReport(u32 function_id,
                                                   const std::vector<Byte>& payload) {
    publish<Raw::Report>(*this, kFrame, function_id, payload, [](const Bytes& p) {
        const DualXYData frame = decode_frame(p);
        return [frame](Raw::Report* s) { s->onDualXYData(frame); };
    });
}

void Feature6100TouchPadRawXY::handleUnexpectedResponse(u32 function_id, u32 software_id,
                                                        const std::vector<Byte>& payload) {
    publish<Raw::Report>(*this, kModeChange, function_id, payload, [software_id](const Bytes&) {
        return [software_id](Raw::Report* s) { s->onModeChanged(software_id); };
    });
}

} // namespace tarnic
