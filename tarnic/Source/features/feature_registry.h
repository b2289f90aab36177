#pragma once

#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "async/error_record.h"
#include "async/types.h"
#include "device/device_interface.h"
#include "features/feature.h"

namespace tarnic {

// Makes the feature object of one registered class.
using FeatureCreateFunction = std::function<std::shared_ptr<IFeature>(
    u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device, u32 protocol_kind)>;

// The library's feature classes by protocol kind (2 KXP++ 2.0, 3 Tessaran):
// feature id -> create function, and public interface type -> feature id. The
// first registration of an id or a type wins. Filled by static registrations
// while the library loads and only read afterwards, so it has no lock.
class FeatureRegistry {
public:
    FeatureRegistry() = default;
    FeatureRegistry(const FeatureRegistry&) = delete;
    FeatureRegistry& operator=(const FeatureRegistry&) = delete;

    // The process-wide registry, made on first use.
    static FeatureRegistry& instance();

    void add(const std::type_info& interface_type, u32 feature_id, FeatureCreateFunction create,
             u32 protocol_kind);

    // The feature object for `feature_id`, never empty: the registered class,
    // or a plain Feature when no class is registered for the id and kind.
    // Errors of a create function pass to the caller.
    std::shared_ptr<IFeature> create(u32 feature_id, u8 feature_index,
                                     const std::shared_ptr<IDevice>& device,
                                     u32 protocol_kind) const;
    // TarnicExceptionFeatureNotPresent when the type is not registered for
    // the kind.
    u32 id_for_type(u32 protocol_kind, const std::type_info& interface_type) const;

    // Whether a class is registered for the id and kind.
    bool has_feature(u32 protocol_kind, u32 feature_id) const;
    // The feature ids registered for the kind, ascending.
    std::vector<u32> feature_ids(u32 protocol_kind) const;

    // The same on the process-wide registry.
    static std::shared_ptr<IFeature> create_feature(u32 feature_id, u8 feature_index,
                                                    const std::shared_ptr<IDevice>& device,
                                                    u32 protocol_kind);
    static u32 feature_id_for_type(u32 protocol_kind, const std::type_info& interface_type);

private:
    std::map<u32, std::map<u32, FeatureCreateFunction>> creators;
    std::map<u32, std::map<std::type_index, u32>> types;
};

// Adds one registration to the process-wide registry.
void registerFeature(const std::type_info& interface_type, u32 feature_id,
                     FeatureCreateFunction create, u32 protocol_kind);

// Empty marker base of every registered feature class; `create` makes one
// object of the class.
template <class T>
class FeatureCreator {
public:
    static std::shared_ptr<IFeature> create(u32 feature_id, u8 feature_index,
                                            std::weak_ptr<IDevice> device, u32 protocol_kind) {
        return std::make_shared<T>(feature_id, feature_index, std::move(device), protocol_kind);
    }

protected:
    FeatureCreator() = default;
    ~FeatureCreator() = default;
};

namespace detail {
// A registration at load time: one namespace-scope object per class.
struct FeatureRegistration {
    FeatureRegistration(const std::type_info& interface_type, u32 feature_id,
                        FeatureCreateFunction create, u32 protocol_kind) {
        registerFeature(interface_type, feature_id, std::move(create), protocol_kind);
    }
};
} // namespace detail

// Registers feature class `Class` under its public interface `Interface`, the
// feature id and the protocol kind. Written once, in the class's own source
// file; the library must be linked whole so that the object is kept.
#define TARNIC_REGISTER_FEATURE(Class, Interface, feature_id, protocol_kind)                       \
    static_assert(std::is_base_of_v<::tarnic::FeatureCreator<Class>, Class>,                       \
                  #Class " must derive from FeatureCreator<" #Class ">");                          \
    static_assert(std::is_base_of_v<Interface, Class>, #Class " must implement " #Interface);      \
    static const ::tarnic::detail::FeatureRegistration tarnic_feature_registration_##Class(        \
        typeid(Interface), (feature_id), &::tarnic::FeatureCreator<Class>::create,                 \
        (protocol_kind))

// The feature of interface type T of `device`, blocking: the device looks the
// type up by its protocol kind. Exceptions of the device's lookup pass to the
// caller (FeatureNotPresent, for one). A feature that is not a T gives an
// empty pointer with last error Failure "cannot cast feature to proper type".
// Must not run on a must-not-block thread or in a feature's report hook.
template <class T>
std::shared_ptr<T> get_feature(IDevice& device) {
    std::shared_ptr<IFeature> feature = device.feature_by_type_async(typeid(T)).get();
    if (!feature) return {};
    std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(feature);
    if (!typed) set_last_error(ErrorCode::Failure, "cannot cast feature to proper type");
    return typed;
}

} // namespace tarnic
