#include "features/feature_8123_force_feedback.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "async/error_record.h"
#include "features/feature_helpers.h"

namespace tarnic {

namespace features {

namespace {

// trunc(f * factor) in single precision, limited to [lowest, highest]: a
// product beyond the range gives its nearer bound.
i32 scaled(float f, float factor, i32 lowest, i32 highest) {
    const float product = f * factor;
    if (product <= static_cast<float>(lowest)) return lowest;
    if (product >= static_cast<float>(highest)) return highest;
    return static_cast<i32>(std::trunc(product));
}

} // namespace

u16 signed_fraction(float f) {
    return static_cast<u16>(scaled(f, 32767.0f, -32768, 32767));
}
u16 unsigned_fraction(float f) {
    return static_cast<u16>(scaled(f, 32767.0f, 0, 65535));
}
u8 byte_fraction(float f) {
    return static_cast<u8>(scaled(f, 255.0f, 0, 255));
}
u16 full_fraction(float f) {
    return static_cast<u16>(scaled(f, 65535.0f, 0, 65535));
}

} // namespace features

namespace {

using namespace features;

const PlainOperation k8123GetInfo{0, kPlainRequest, 1};
const PlainOperation kSendCommand{1, kPlainRequest, 1};
constexpr u32 kDownload = 2;
const PlainOperation kSetSlotState{3, kPlainRequest, 16};
const PlainOperation kSendSlotCommand{4, kPlainRequest, 16};
const PlainOperation k8123GetValue{5, kPlainRequest, 2};
const PlainOperation k8123SetValue{6};
const PlainOperation kGetFractions{7, kPlainRequest, 4};
const PlainOperation kSetFractions{8};

const char* const kExpiredForcesJob =
    "Feature8123ForceFeedback::ForceNotification::onExpiredForces";

bool any_nan(std::initializer_list<float> values) {
    for (float v : values) {
        if (std::isnan(v)) {
            // No nearer bound to clamp to.
            set_last_error(ErrorCode::Kxp20InvalidArgument, "fraction is not a number");
            return true;
        }
    }
    return false;
}

// A download block of `length` bytes filled as it is written.
class Block {
public:
    Block(u32 slot, u32 type, u32 option, u8 flag, u16 a, u16 b) {
        put_u8(bytes, slot);
        put_u8(bytes, (type & 0x0F) | ((option & 7) << 4) | ((flag & 1u) << 7));
        put_be16(bytes, a);
        put_be16(bytes, b);
    }
    Block& sf(float f) { return word(signed_fraction(f)); }
    Block& uf(float f) { return word(unsigned_fraction(f)); }
    Block& bf(float f) {
        put_u8(bytes, byte_fraction(f));
        return *this;
    }
    Block& word(u16 v) {
        put_be16(bytes, v);
        return *this;
    }
    Bytes done(std::size_t length) {
        bytes.resize(length, 0);
        return std::move(bytes);
    }

private:
    Bytes bytes;
};

float fraction_of(u16 v) {
    return static_cast<float>(v / 65535.0);
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature8123ForceFeedback, IFeature8123ForceFeedback,
                        Feature8123ForceFeedback::kFeatureId, kKxp20);

Feature8123ForceFeedback::Feature8123ForceFeedback(u32 feature_id, u8 feature_index,
                                                   std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8123ForceFeedback::~Feature8123ForceFeedback() = default;

bool Feature8123ForceFeedback::GetInfo(u32* info0, u32* info1) {
    return run(*this, k8123GetInfo, {}, [&](const Bytes& p) {
        if (info0) *info0 = byte_at(p, 0);
        if (info1) *info1 = byte_at(p, 1);
    });
}

bool Feature8123ForceFeedback::SendCommand() {
    return run(*this, kSendCommand);
}

bool Feature8123ForceFeedback::download(u32* slot, const std::vector<Byte>& block) {
    // Blocks beyond 16 bytes need the device's longer output report.
    const PlainOperation op{kDownload, kPlainRequest, 1};
    return run(*this, op, block, [&](const Bytes& p) { *slot = p[0]; });
}

bool Feature8123ForceFeedback::DownloadForceA(u32* slot, u32 type, u32 option, u8 flag, u16 a,
                                              u16 b, float c, float d, u16 e, float f, u16 g) {
    if (!slot || any_nan({c, d, f})) return false;
    return download(
        slot, Block(*slot, type, option, flag, a, b).sf(c).bf(d).word(e).bf(f).word(g).done(16));
}

bool Feature8123ForceFeedback::DownloadForceB(u32* slot, u32 type, u32 option, u8 flag, u16 a,
                                              u16 b, float c, float d, u16 e, float f, float g,
                                              u16 h, float i, u16 j, float k) {
    if (!slot || any_nan({c, d, f, g, i, k})) return false;
    return download(slot, Block(*slot, type, option, flag, a, b)
                              .sf(c)
                              .sf(d)
                              .word(e)
                              .sf(f)
                              .bf(g)
                              .word(h)
                              .bf(i)
                              .word(j)
                              .uf(k)
                              .done(22));
}

bool Feature8123ForceFeedback::DownloadForceC(u32* slot, u32 type, u32 option, u8 flag, u16 a,
                                              u16 b, float c, float d, float e, float f, float g,
                                              float h) {
    if (!slot || any_nan({c, d, e, f, g, h})) return false;
    return download(
        slot, Block(*slot, type, option, flag, a, b).uf(c).sf(d).sf(e).sf(f).sf(g).uf(h).done(18));
}

bool Feature8123ForceFeedback::DownloadForceD(u32* slot, u32 type, u32 option, u8 flag, u16 a,
                                              u16 b, float c, float d, float e, u16 f, float g,
                                              u16 h) {
    if (!slot || any_nan({c, d, e, g})) return false;
    return download(
        slot,
        Block(*slot, type, option, flag, a, b).sf(c).sf(d).bf(e).word(f).bf(g).word(h).done(18));
}

bool Feature8123ForceFeedback::SetSlotState(u8 slot, u8 state) {
    return run(*this, kSetSlotState, {slot, state});
}

bool Feature8123ForceFeedback::SendSlotCommand(u8 slot) {
    return run(*this, kSendSlotCommand, {slot});
}

bool Feature8123ForceFeedback::GetValue(u32* value) {
    return run(*this, k8123GetValue, {}, [&](const Bytes& p) {
        if (value) *value = be16_at(p, 0);
    });
}

bool Feature8123ForceFeedback::SetValue(u16 value) {
    return run(*this, k8123SetValue, be16_param(value));
}

bool Feature8123ForceFeedback::GetFractions(float* first, float* second) {
    return run(*this, kGetFractions, {}, [&](const Bytes& p) {
        if (first) *first = fraction_of(be16_at(p, 0));
        if (second) *second = fraction_of(be16_at(p, 2));
    });
}

bool Feature8123ForceFeedback::SetFractions(float first, float second) {
    if (any_nan({first, second})) return false;
    Bytes parameters;
    put_be16(parameters, full_fraction(first));
    put_be16(parameters, full_fraction(second));
    return run(*this, kSetFractions, parameters);
}

void Feature8123ForceFeedback::handleFeatureReport(u32 /*function_id*/,
                                                   const std::vector<Byte>& payload) {
    const std::size_t count = byte_at(payload, 0);
    std::vector<u32> slots;
    for (std::size_t i = 1; i <= count && i < payload.size(); ++i)
        slots.push_back(payload[i]);
    Producer<IIFeature8123ForceFeedback::ForceNotification>::notify(
        [slots](IIFeature8123ForceFeedback::ForceNotification* s) { s->onExpiredForces(slots); },
        kExpiredForcesJob);
}

} // namespace tarnic
