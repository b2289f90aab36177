#include "features/feature_8137_configuration_profiles.h"

#include <algorithm>
#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using Event = IIFeature8137ConfigurationProfiles::Event;

const PlainOperation k8137GetInfo{0, kCacheableRequest, 2, ShortPayload::Silent};
const PlainOperation k8137GetCurrentProfile{1, kPlainRequest, 2, ShortPayload::Silent};
const PlainOperation k8137SetCurrentProfile{2};
const PlainOperation kGetProfileName{3, kPlainRequest, 2, ShortPayload::Silent};
const PlainOperation kSetProfileName{4};

const PlainEvent kStatusChanged{FunctionFilter::only(0), 2, ShortPayload::Silent,
                                "IFeature8137ConfigurationProfiles::Report::OnStatusChanged"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature8137ConfigurationProfiles, IFeature8137ConfigurationProfiles,
                        Feature8137ConfigurationProfiles::kFeatureId, kKxp20);

Feature8137ConfigurationProfiles::Feature8137ConfigurationProfiles(u32 feature_id, u8 feature_index,
                                                                   std::weak_ptr<IDevice> device,
                                                                   u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8137ConfigurationProfiles::~Feature8137ConfigurationProfiles() = default;

bool Feature8137ConfigurationProfiles::GetInfo(u8* profileCount, u8* maxNameLength,
                                               std::vector<ProfileFlags>& flags) {
    return run(*this, k8137GetInfo, {}, [&](const Bytes& p) {
        if (profileCount) *profileCount = p[0];
        if (maxNameLength) *maxNameLength = p[1];
        // Only the profile bytes the reply holds.
        for (std::size_t i = 0; i < p[0] && 2 + i < p.size(); ++i)
            flags.push_back({bit(p[2 + i], 0), bit(p[2 + i], 1)});
    });
}

bool Feature8137ConfigurationProfiles::GetCurrentProfile(CurrentProfile* current) {
    return run(*this, k8137GetCurrentProfile, {}, [&](const Bytes& p) {
        if (!current) return;
        current->profileId = p[0];
        current->flag = p[1] != 0;
    });
}

bool Feature8137ConfigurationProfiles::SetCurrentProfile(u8 profileId) {
    return run(*this, k8137SetCurrentProfile, {profileId});
}

bool Feature8137ConfigurationProfiles::GetProfileName(u8 profileId, ProfileName& name) {
    return run(*this, kGetProfileName, {profileId}, [&](const Bytes& p) {
        name.profileId = profileId;
        const std::size_t length = std::min<std::size_t>(p[1], p.size() - 2);
        if (length == 0) return;
        name.name.assign(p.begin() + 2, p.begin() + 2 + static_cast<std::ptrdiff_t>(length));
    });
}

bool Feature8137ConfigurationProfiles::SetProfileName(u8 profileId, std::string name) {
    u8 count = 0, longest = 0;
    std::vector<ProfileFlags> flags;
    if (!GetInfo(&count, &longest, flags)) return false;
    // An id equal to the count is taken too.
    if (profileId > count || name.size() > longest) return false;
    Bytes parameters{profileId, static_cast<Byte>(name.size())};
    parameters.insert(parameters.end(), name.begin(), name.end());
    return run(*this, kSetProfileName, parameters);
}

void Feature8137ConfigurationProfiles::handleFeatureReport(u32 function_id,
                                                           const std::vector<Byte>& payload) {
    publish<Event>(*this, kStatusChanged, function_id, payload, [](const Bytes& p) {
        const u8 first = p[0], second = p[1];
        return [first, second](Event* s) { s->OnStatusChanged(first, second); };
    });
}

} // namespace tarnic
