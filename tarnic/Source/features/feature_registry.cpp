#include "features/feature_registry.h"

#include <utility>

#include "device/tarnic_exceptions.h"

namespace tarnic {

FeatureRegistry& FeatureRegistry::instance() {
    static FeatureRegistry registry;
    return registry;
}

void FeatureRegistry::add(const std::type_info& interface_type, u32 feature_id,
                          FeatureCreateFunction create, u32 protocol_kind) {
    // emplace keeps an entry that is already there: the first registration
    // of an id, and of a type, wins.
    creators[protocol_kind].emplace(feature_id, std::move(create));
    types[protocol_kind].emplace(std::type_index(interface_type), feature_id);
}

std::shared_ptr<IFeature> FeatureRegistry::create(u32 feature_id, u8 feature_index,
                                                  const std::shared_ptr<IDevice>& device,
                                                  u32 protocol_kind) const {
    // Lookups only read: find, never operator[].
    auto kind = creators.find(protocol_kind);
    if (kind != creators.end()) {
        auto found = kind->second.find(feature_id);
        if (found != kind->second.end() && found->second) {
            std::shared_ptr<IFeature> made = found->second(
                feature_id, feature_index, std::weak_ptr<IDevice>(device), protocol_kind);
            if (made) return made;
        }
    }
    return std::make_shared<Feature>(feature_id, feature_index, std::weak_ptr<IDevice>(device),
                                     protocol_kind);
}

u32 FeatureRegistry::id_for_type(u32 protocol_kind, const std::type_info& interface_type) const {
    auto kind = types.find(protocol_kind);
    if (kind != types.end()) {
        auto found = kind->second.find(std::type_index(interface_type));
        if (found != kind->second.end()) return found->second;
    }
    throw TarnicExceptionFeatureNotPresent(nullptr, 0);
}

bool FeatureRegistry::has_feature(u32 protocol_kind, u32 feature_id) const {
    auto kind = creators.find(protocol_kind);
    return kind != creators.end() && kind->second.count(feature_id) != 0;
}

std::vector<u32> FeatureRegistry::feature_ids(u32 protocol_kind) const {
    std::vector<u32> ids;
    auto kind = creators.find(protocol_kind);
    if (kind == creators.end()) return ids;
    ids.reserve(kind->second.size());
    for (const auto& entry : kind->second)
        ids.push_back(entry.first);
    return ids;
}

std::shared_ptr<IFeature> FeatureRegistry::create_feature(u32 feature_id, u8 feature_index,
                                                          const std::shared_ptr<IDevice>& device,
                                                          u32 protocol_kind) {
    return instance().create(feature_id, feature_index, device, protocol_kind);
}

u32 FeatureRegistry::feature_id_for_type(u32 protocol_kind, const std::type_info& interface_type) {
    return instance().id_for_type(protocol_kind, interface_type);
}

void registerFeature(const std::type_info& interface_type, u32 feature_id,
                     FeatureCreateFunction create, u32 protocol_kind) {
    FeatureRegistry::instance().add(interface_type, feature_id, std::move(create), protocol_kind);
}

} // namespace tarnic
