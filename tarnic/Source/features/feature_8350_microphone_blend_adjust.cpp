#include "features/feature_8350_microphone_blend_adjust.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using Mode = IIFeature8350MicrophoneBlendAdjust::Mode;
using BlendReport = IIFeature8350MicrophoneBlendAdjust::Report;

const PlainOperation k8350GetInfo{0, kPlainRequest, 1};
const PlainOperation k8350GetLevel{1, kPlainRequest, 4};
const PlainOperation k8350SetLevel{2, kPlainRequest, 4};
const PlainOperation k8350GetValue{3, kPlainRequest, 1};
const PlainOperation k8350GetChannelInfo{4, kPlainRequest, 2};
const PlainOperation k8350GetMode{5, kPlainRequest, 2};
const PlainOperation k8350SetMode{6, kPlainRequest, 2};
const PlainEvent kLevelChanged{FunctionFilter::only(0), 3, ShortPayload::Error,
                               "Feature8350MicrophoneBlendAdjust::Report::onMicBlendLevelChanged"};
const PlainEvent k8350ModeChanged{FunctionFilter::only(1), 2, ShortPayload::Error,
                                  "Feature8350MicrophoneBlendAdjust::Report::onMicModeChanged"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature8350MicrophoneBlendAdjust, IFeature8350MicrophoneBlendAdjust,
                        Feature8350MicrophoneBlendAdjust::kFeatureId, kKxp20);

Feature8350MicrophoneBlendAdjust::Feature8350MicrophoneBlendAdjust(u32 feature_id, u8 feature_index,
                                                                   std::weak_ptr<IDevice> device,
                                                                   u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8350MicrophoneBlendAdjust::~Feature8350MicrophoneBlendAdjust() = default;

bool Feature8350MicrophoneBlendAdjust::GetInfo(u32& info) {
    return run(*this, k8350GetInfo, {}, [&](const Bytes& p) { info = p[0]; });
}

bool Feature8350MicrophoneBlendAdjust::GetLevel(u8 channel, u8 selector, u32& outChannel,
                                                u32& outSelector, bool& flag, u32& level) {
    return run(*this, k8350GetLevel, {channel, selector}, [&](const Bytes& p) {
        outChannel = p[0];
        outSelector = p[1];
        flag = p[2] != 0;
        level = p[3];
    });
}

bool Feature8350MicrophoneBlendAdjust::SetLevel(u8 channel, u8 selector, u8 level, u32& outChannel,
                                                u32& outSelector, bool& flag, u32& outLevel) {
    // The reply swaps the two: level first, then the flag.
    return run(*this, k8350SetLevel, {channel, selector, level}, [&](const Bytes& p) {
        outChannel = p[0];
        outSelector = p[1];
        outLevel = p[2];
        flag = p[3] != 0;
    });
}

bool Feature8350MicrophoneBlendAdjust::GetValue(u32& value) {
    return run(*this, k8350GetValue, {}, [&](const Bytes& p) { value = p[0]; });
}

bool Feature8350MicrophoneBlendAdjust::GetChannelInfo(u8 channel, u32& first, u32& second) {
    return run(*this, k8350GetChannelInfo, {channel}, [&](const Bytes& p) {
        first = p[0];
        second = p[1];
    });
}

bool Feature8350MicrophoneBlendAdjust::GetMode(u8 channel, u32& outChannel, Mode& mode) {
    return run(*this, k8350GetMode, {channel}, [&](const Bytes& p) {
        outChannel = p[0];
        mode = static_cast<Mode>(p[1]);
    });
}

bool Feature8350MicrophoneBlendAdjust::SetMode(u8 channel, Mode mode, u32& outChannel,
                                               Mode& outMode) {
    return run(*this, k8350SetMode, {channel, static_cast<Byte>(mode & 0xFF)}, [&](const Bytes& p) {
        outChannel = p[0];
        outMode = static_cast<Mode>(p[1]);
    });
}

std::string Feature8350MicrophoneBlendAdjust::ModeToString(u32 mode) {
    switch (mode) {
    case MicrophoneGain: return "Microphone Gain";
    case HeadphoneVolume: return "Headphone Volume";
    case SidetoneBlend: return "Sidetone Blend";
    default: return "UNKNOWN MODE";
    }
}

void Feature8350MicrophoneBlendAdjust::handleFeatureReport(u32 function_id,
                                                           const std::vector<Byte>& payload) {
    if (payload.empty()) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return;
    }
    if (publish<BlendReport>(*this, kLevelChanged, function_id, payload, [](const Bytes& p) {
            const int first = p[0], second = p[1], third = p[2];
            return [=](BlendReport* s) { s->onMicBlendLevelChanged(first, second, third); };
        }))
        return;
    publish<BlendReport>(*this, k8350ModeChanged, function_id, payload, [](const Bytes& p) {
        const int channel = p[0];
        const auto mode = static_cast<Mode>(p[1]);
        return [=](BlendReport* s) { s->onMicModeChanged(channel, mode); };
    });
}

} // namespace tarnic
