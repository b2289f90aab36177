#include "features/feature_8310_equalizer.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "features/feature_0000_root.h"
#include "features/sync_wait.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation k8310GetInfo{0, kCacheableRequest, 5};
const PlainOperation kGetBandFrequencies{1, kCacheableRequest, 2};
const PlainOperation kGetBandGains{2, kPlainRequest, 1};
const PlainOperation kSetBandGains{3};
const PlainOperation kGetSwitch{4, kPlainRequest, 1};
const PlainOperation kSetSwitch{5};

} // namespace

TARNIC_REGISTER_FEATURE(Feature8310Equalizer, IFeature8310Equalizer,
                        Feature8310Equalizer::kFeatureId, kKxp20);

Feature8310Equalizer::Feature8310Equalizer(u32 feature_id, u8 feature_index,
                                           std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8310Equalizer::~Feature8310Equalizer() = default;

bool Feature8310Equalizer::GetInfo(EqualizerInfo& info) {
    return run(*this, k8310GetInfo, {}, [&](const Bytes& p) {
        info = {p[0], p[1], p[2], p[3], p[4]};
    });
}

bool Feature8310Equalizer::GetBandFrequencies(int startBand, std::vector<u32>& frequencies) {
    EqualizerInfo info;
    if (!GetInfo(info)) return false;
    const long long bands = info.bandCount;
    if (startBand < 0 || startBand > bands - 1) return false;
    return run(*this, kGetBandFrequencies, {static_cast<Byte>(startBand)}, [&](const Bytes& p) {
        const std::size_t n =
            std::min(static_cast<std::size_t>(bands - startBand), (p.size() - 1) / 2);
        frequencies.clear();
        for (std::size_t i = 1; i <= n; ++i)
            frequencies.push_back(be16_at(p, 2 * i - 1));
    });
}

bool Feature8310Equalizer::GetBandGains(std::vector<int>& gains) {
    EqualizerInfo info;
    if (!GetInfo(info)) return false;
    return run(*this, kGetBandGains, {}, [&](const Bytes& p) {
        const std::size_t n = std::min<std::size_t>(p.size(), info.bandCount);
        for (std::size_t i = 0; i < n; ++i)
            gains.push_back(sign_extend8(p[i]));
    });
}

bool Feature8310Equalizer::SetBandGains(const u8& leadByte, const std::vector<int>& gains) {
    Bytes parameters{leadByte};
    for (int gain : gains)
        put_u8(parameters, static_cast<u32>(gain));
    return run(*this, kSetBandGains, parameters);
}

bool Feature8310Equalizer::GetSwitch(u32& value) {
    return run(*this, kGetSwitch, {}, [&](const Bytes& p) { value = p[0]; });
}

bool Feature8310Equalizer::SetSwitch(const u32& value) {
    if (value > 1) {
        set_last_error(ErrorCode::Kxp20InvalidArgument);
        return false;
    }
    return run(*this, kSetSwitch, {static_cast<Byte>(value)});
}

u32 Feature8310Equalizer::feature_version() {
    return version_.get_or_read([this]() -> std::optional<u32> {
        auto dev = device();
        if (!dev) return std::nullopt;
        // No failure result: whatever the lookup throws leaves the version
        // unread, its code in the last error.
        try {
            auto root = get_feature<IFeature0000Root>(*dev);
            if (!root) return std::nullopt;
            u32 version = 0;
            if (!root->GetFeature(static_cast<u16>(kFeatureId), nullptr, nullptr, nullptr, nullptr,
                                  &version, kPlainRequest))
                return std::nullopt;
            return version;
        } catch (...) {
            record_wait_failure(std::current_exception());
        }
        return std::nullopt;
    });
}

} // namespace tarnic
