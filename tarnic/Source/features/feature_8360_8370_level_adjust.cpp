#include "features/feature_8360_8370_level_adjust.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

// The two features share their wire forms; only names differ.
const PlainOperation k8360GetInfo{0, kPlainRequest, 1};
const PlainOperation k8360GetChannelInfo{1, kPlainRequest, 2};
const PlainOperation k8360GetLevel{2, kPlainRequest, 4};
const PlainOperation k8360SetLevel{3, kPlainRequest, 3};
const PlainEvent kHeadphoneLevelChanged{
    FunctionFilter::only(0), 2, ShortPayload::Error,
    "Feature8360MicrophoneHeadphoneAdjust::Report::onJackLevelChanged"};
const PlainEvent kMicLevelChanged{FunctionFilter::only(0), 2, ShortPayload::Error,
                                  "Feature8370MicrophoneGainAdjust::Report::onMicLevelChanged"};

bool get_info(Feature& f, u32& info) {
    return run(f, k8360GetInfo, {}, [&](const Bytes& p) { info = p[0]; });
}

bool get_channel_info(Feature& f, u8 channel, u32& first, u32& second) {
    return run(f, k8360GetChannelInfo, {channel}, [&](const Bytes& p) {
        first = p[0];
        second = p[1];
    });
}

bool get_level(Feature& f, u8 channel, u8 selector, u32& v0, u32& v1, u32& v2, u32& v3) {
    return run(f, k8360GetLevel, {channel, selector}, [&](const Bytes& p) {
        v0 = p[0];
        v1 = p[1];
        v2 = p[2];
        v3 = p[3];
    });
}

bool set_level(Feature& f, u8 channel, u8 selector, u8 level, u32& v0, u32& v1, u32& v2) {
    return run(f, k8360SetLevel, {channel, selector, level}, [&](const Bytes& p) {
        v0 = p[0];
        v1 = p[1];
        v2 = p[2];
    });
}

// Publishes the level event through `producer`; `call` is the subscriber's
// handler. An empty report is short whatever its function.
template <class E, class Call>
void publish_levels(Producer<E>& producer, const PlainEvent& event, u32 function_id,
                    const Bytes& payload, Call call) {
    if (payload.empty()) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return;
    }
    publish<E>(producer, event, function_id, payload, [call](const Bytes& p) {
        const int channel = p[0];
        const bool flag = p[1] == 1;
        std::vector<int> levels(p.begin() + 2, p.end());
        return [=](E* s) { call(s, channel, flag, levels); };
    });
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature8360MicrophoneHeadphoneAdjust, IFeature8360MicrophoneHeadphoneAdjust,
                        Feature8360MicrophoneHeadphoneAdjust::kFeatureId, kKxp20);
TARNIC_REGISTER_FEATURE(Feature8370MicrophoneGainAdjust, IFeature8370MicrophoneGainAdjust,
                        Feature8370MicrophoneGainAdjust::kFeatureId, kKxp20);

// ---- 0x8360 ----

Feature8360MicrophoneHeadphoneAdjust::Feature8360MicrophoneHeadphoneAdjust(
    u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8360MicrophoneHeadphoneAdjust::~Feature8360MicrophoneHeadphoneAdjust() = default;

bool Feature8360MicrophoneHeadphoneAdjust::GetInfo(u32& info) {
    return get_info(*this, info);
}

bool Feature8360MicrophoneHeadphoneAdjust::GetChannelInfo(u8 channel, u32& first, u32& second) {
    return get_channel_info(*this, channel, first, second);
}

bool Feature8360MicrophoneHeadphoneAdjust::GetLevel(u8 channel, u8 selector, u32& value0,
                                                    u32& value1, u32& value2, u32& value3) {
    return get_level(*this, channel, selector, value0, value1, value2, value3);
}

bool Feature8360MicrophoneHeadphoneAdjust::SetLevel(u8 channel, u8 selector, u8 level, u32& value0,
                                                    u32& value1, u32& value2) {
    return set_level(*this, channel, selector, level, value0, value1, value2);
}

void Feature8360MicrophoneHeadphoneAdjust::handleFeatureReport(u32 function_id,
                                                               const std::vector<Byte>& payload) {
    using Report = IIFeature8360MicrophoneHeadphoneAdjust::Report;
    publish_levels<Report>(*this, kHeadphoneLevelChanged, function_id, payload,
                           [](Report* s, int channel, bool flag, const std::vector<int>& levels) {
                               s->onJackLevelChanged(channel, flag, levels);
                           });
}

// ---- 0x8370 ----

Feature8370MicrophoneGainAdjust::Feature8370MicrophoneGainAdjust(u32 feature_id, u8 feature_index,
                                                                 std::weak_ptr<IDevice> device,
                                                                 u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8370MicrophoneGainAdjust::~Feature8370MicrophoneGainAdjust() = default;

bool Feature8370MicrophoneGainAdjust::GetInfo(u32& info) {
    return get_info(*this, info);
}

bool Feature8370MicrophoneGainAdjust::GetChannelInfo(u8 channel, u32& first, u32& second) {
    return get_channel_info(*this, channel, first, second);
}

bool Feature8370MicrophoneGainAdjust::GetLevel(u8 channel, u8 selector, u32& value0, u32& value1,
                                               u32& value2, u32& value3) {
    return get_level(*this, channel, selector, value0, value1, value2, value3);
}

bool Feature8370MicrophoneGainAdjust::SetLevel(u8 channel, u8 selector, u8 level, u32& value0,
                                               u32& value1, u32& value2) {
    return set_level(*this, channel, selector, level, value0, value1, value2);
}

void Feature8370MicrophoneGainAdjust::handleFeatureReport(u32 function_id,
                                                          const std::vector<Byte>& payload) {
    using Report = IIFeature8370MicrophoneGainAdjust::Report;
    publish_levels<Report>(*this, kMicLevelChanged, function_id, payload,
                           [](Report* s, int channel, bool flag, const std::vector<int>& levels) {
                               s->onMicLevelChanged(channel, flag, levels);
                           });
}

} // namespace tarnic
