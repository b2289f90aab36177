#include "features/feature_8100_onboard_profiles.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using ProfilesReport = IIFeature8100OnboardProfiles::Report;
using ProfileId = IIFeature8100OnboardProfiles::ProfileId;

const PlainOperation k8100GetInfo{0, kPlainRequest, 10};
const PlainOperation kSetOnboardMode{1};
const PlainOperation kGetOnboardMode{2, kPlainRequest, 1};
const PlainOperation k8100SetCurrentProfile{3};
const PlainOperation k8100GetCurrentProfile{4, kPlainRequest, 2};
constexpr u32 kReadMemory = 5;
const PlainOperation kStartMemoryWrite{6};
const PlainOperation kWriteMemoryChunk{7, kPlainRequest, 2};
const PlainOperation kEndMemoryWrite{8};
const PlainOperation kFunction9{9};
const PlainOperation kFunction10{10};
const PlainOperation kFunction11{11};
const PlainOperation kFunction12{12};

constexpr std::size_t kChunk = 16;

const PlainEvent kProfileActivated{FunctionFilter::only(0), 2, ShortPayload::Silent,
                                   "Feature8100OnboardProfiles::Report::onProfileActivated"};
const PlainEvent kResolutionChanged{
    FunctionFilter::only(1), 1, ShortPayload::Silent,
    "Feature8100OnboardProfiles::Report::onActiveProfileResolutionChanged"};

Bytes address(u16 sector, u16 offset) {
    Bytes parameters = be16_param(sector);
    put_be16(parameters, offset);
    return parameters;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature8100OnboardProfiles, IFeature8100OnboardProfiles,
                        Feature8100OnboardProfiles::kFeatureId, kKxp20);

Feature8100OnboardProfiles::Feature8100OnboardProfiles(u32 feature_id, u8 feature_index,
                                                       std::weak_ptr<IDevice> device,
                                                       u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8100OnboardProfiles::~Feature8100OnboardProfiles() = default;

bool Feature8100OnboardProfiles::GetInfo(OnboardProfilesInfo& info) {
    return run(*this, k8100GetInfo, {}, [&](const Bytes& p) {
        info.byte0 = p[0];
        info.byte1 = p[1];
        info.byte2 = p[2];
        info.byte3 = p[3];
        info.byte4 = p[4];
        info.byte5 = p[5];
        info.byte6 = p[6];
        info.word7 = be16_at(p, 7);
        info.bits0to1Equal2 = (p[9] & 0x03) == 0x02;
        info.bits2to3Equal2 = (p[9] & 0x0C) == 0x08;
        info.bits4to5 = bits(p[9], 4, 2);
    });
}

bool Feature8100OnboardProfiles::SetOnboardMode(bool onboard) {
    return run(*this, kSetOnboardMode, {static_cast<Byte>(onboard ? 1 : 2)});
}

bool Feature8100OnboardProfiles::GetOnboardMode(bool& onboard) {
    return run(*this, kGetOnboardMode, {}, [&](const Bytes& p) { onboard = p[0] == 1; });
}

bool Feature8100OnboardProfiles::SetCurrentProfile(u16 profile) {
    return run(*this, k8100SetCurrentProfile, be16_param(profile));
}

bool Feature8100OnboardProfiles::GetCurrentProfile(u32& profile) {
    return run(*this, k8100GetCurrentProfile, {}, [&](const Bytes& p) { profile = be16_at(p, 0); });
}

bool Feature8100OnboardProfiles::ReadMemory(u16 sector, u16 offset, u8 count,
                                            std::vector<Byte>& data) {
    Bytes parameters = address(sector, offset);
    put_u8(parameters, count);
    const PlainOperation op{kReadMemory, kPlainRequest, count};
    return run(*this, op, parameters, [&](const Bytes& p) { data = p; });
}

bool Feature8100OnboardProfiles::ReadMemory(u16 sector, u16 offset, std::vector<Byte>& data) {
    const PlainOperation op{kReadMemory, kPlainRequest, kChunk};
    return run(*this, op, address(sector, offset), [&](const Bytes& p) { data = p; });
}

bool Feature8100OnboardProfiles::StartMemoryWrite(u16 sector, u16 offset, u16 length) {
    Bytes parameters = address(sector, offset);
    put_be16(parameters, length);
    return run(*this, kStartMemoryWrite, parameters);
}

bool Feature8100OnboardProfiles::WriteMemoryChunk(const std::vector<Byte>& chunk, u32& reply) {
    if (chunk.empty() || chunk.size() > kChunk) return false;
    Bytes parameters = chunk;
    parameters.resize(kChunk, 0);
    return run(*this, kWriteMemoryChunk, parameters,
               [&](const Bytes& p) { reply = be16_at(p, 0); });
}

bool Feature8100OnboardProfiles::EndMemoryWrite() {
    return run(*this, kEndMemoryWrite);
}

bool Feature8100OnboardProfiles::SendFunction9(u16 first, u16 second) {
    return run(*this, kFunction9, address(first, second));
}

bool Feature8100OnboardProfiles::ReadFunction10(u16 argument, std::vector<Byte>& payload) {
    return run(*this, kFunction10, be16_param(argument), [&](const Bytes& p) { payload = p; });
}

bool Feature8100OnboardProfiles::GetFunction11(u32& value) {
    return run(*this, kFunction11, {}, [&](const Bytes& p) { value = byte_at(p, 0); });
}

bool Feature8100OnboardProfiles::SetFunction12(u8 value) {
    return run(*this, kFunction12, {value});
}

void Feature8100OnboardProfiles::handleFeatureReport(u32 function_id,
                                                     const std::vector<Byte>& payload) {
    if (publish<ProfilesReport>(*this, kProfileActivated, function_id, payload, [](const Bytes& p) {
            const auto profile = static_cast<ProfileId>(be16_at(p, 0));
            return [profile](ProfilesReport* s) { s->onProfileActivated(profile); };
        }))
        return;
    publish<ProfilesReport>(*this, kResolutionChanged, function_id, payload, [](const Bytes& p) {
        const int resolution = byte_at(p, 0);
        return [resolution](ProfilesReport* s) { s->onActiveProfileResolutionChanged(resolution); };
    });
}

} // namespace tarnic
