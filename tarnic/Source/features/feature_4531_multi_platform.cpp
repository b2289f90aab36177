#include "features/feature_4531_multi_platform.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation k4531GetInfo{0, kPlainRequest, 7};
const PlainOperation kGetBlock{1, kPlainRequest, 16};
const PlainOperation kGetEntry{2, kPlainRequest, 6};
const PlainOperation kSetEntry{3};

const PlainEvent k4531PlatformChange{FunctionFilter::any(), 3, ShortPayload::Error,
                                     "Feature4531MultiPlatform::Report::onPlatformChangeEvent"};

Bytes index_param(u16 index) {
    Bytes out;
    put_u8(out, index);
    return out;
}

void store(u16* out, Byte value) {
    if (out) *out = value;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature4531MultiPlatform, IFeature4531MultiPlatform,
                        Feature4531MultiPlatform::kFeatureId, kKxp20);

Feature4531MultiPlatform::Feature4531MultiPlatform(u32 feature_id, u8 feature_index,
                                                   std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature4531MultiPlatform::~Feature4531MultiPlatform() = default;

bool Feature4531MultiPlatform::GetInfo(i32* bytes01, u16* byte2, u16* byte3, u16* byte4, u16* byte5,
                                       u16* byte6) {
    return run(*this, k4531GetInfo, {}, [&](const Bytes& p) {
        if (bytes01) *bytes01 = sign_extend16(be16_at(p, 0));
        store(byte2, p[2]);
        store(byte3, p[3]);
        store(byte4, p[4]);
        store(byte5, p[5]);
        store(byte6, p[6]);
    });
}

bool Feature4531MultiPlatform::GetBlock(u16 index, std::vector<Byte>* block) {
    return run(*this, kGetBlock, index_param(index), [&](const Bytes& p) {
        if (block) *block = p;
    });
}

bool Feature4531MultiPlatform::GetEntry(u16 index, u16* byte0, u16* byte1, u16* byte2, u16* byte3,
                                        u16* byte4, u16* byte5) {
    return run(*this, kGetEntry, index_param(index), [&](const Bytes& p) {
        store(byte0, p[0]);
        store(byte1, p[1]);
        store(byte2, p[2]);
        store(byte3, p[3]);
        store(byte4, p[4]);
        store(byte5, p[5]);
    });
}

bool Feature4531MultiPlatform::SetEntry(u16 index, u16 value) {
    Bytes parameters = index_param(index);
    put_u8(parameters, value);
    return run(*this, kSetEntry, parameters);
}

void Feature4531MultiPlatform::handleFeatureReport(u32 function_id,
                                                   const std::vector<Byte>& payload) {
    publish<IIFeature4531MultiPlatform::Report>(
        *this, k4531PlatformChange, function_id, payload, [](const Bytes& p) {
            const short byte0 = p[0], byte1 = p[1], byte2 = p[2];
            return [=](IIFeature4531MultiPlatform::Report* s) {
                s->onPlatformChangeEvent(byte0, byte1, byte2);
            };
        });
}

} // namespace tarnic
