#include "features/feature_8135_pedal_status.h"

#include <cstddef>
#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kGetPedalStatus{0, kPlainRequest, 1, ShortPayload::Silent};

} // namespace

TARNIC_REGISTER_FEATURE(Feature8135PedalStatus, IFeature8135PedalStatus,
                        Feature8135PedalStatus::kFeatureId, kKxp20);

Feature8135PedalStatus::Feature8135PedalStatus(u32 feature_id, u8 feature_index,
                                               std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8135PedalStatus::~Feature8135PedalStatus() = default;

bool Feature8135PedalStatus::GetPedalStatus(std::vector<PedalStatusEntry>& status) {
    bool complete = false;
    const bool answered = run(*this, kGetPedalStatus, {}, [&](const Bytes& p) {
        const std::size_t n = p[0];
        if (p.size() < 2 * n + 1) return;
        std::vector<PedalStatusEntry> entries;
        entries.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            entries.push_back({p[1 + 2 * i], p[2 + 2 * i]});
        status = std::move(entries);
        complete = true;
    });
    return answered && complete;
}

} // namespace tarnic
