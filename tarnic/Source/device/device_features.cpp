// The feature table: lookups by id, index and interface type, the feature
// count and the listing of every feature, each discovered on first demand.

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "async/error_record.h"
#include "async/executors.h"
#include "device/device.h"
#include "device/device_request.h"
#include "device/failed_future.h"
#include "device/tarnic_exceptions.h"
#include "features/feature.h"
#include "features/feature_0000_root.h"
#include "features/feature_0001_feature_set.h"
#include "features/feature_1d4b_wireless_status.h"
#include "features/feature_registry.h"

namespace tarnic {

namespace {

using FeaturePtr = std::shared_ptr<IFeature>;

constexpr u32 kRootId = 0x0000;
constexpr u32 kFeatureSetId = 0x0001;

// A new feature object of `id` at `index`, with the type flags and version the
// device reported.
FeaturePtr make_feature(const std::shared_ptr<IDevice>& device, u32 id, u32 index, u32 kind,
                        bool flag_7, bool flag_6, bool flag_5, u32 version) {
    FeaturePtr made = FeatureRegistry::create_feature(id, static_cast<u8>(index), device, kind);
    if (!made) throw TarnicExceptionFailure("cannot create feature", 0);
    if (auto base = std::dynamic_pointer_cast<Feature>(made))
        base->set_type_info(flag_7, flag_6, flag_5, version);
    return made;
}

} // namespace

// ---- the table ----

std::shared_ptr<IFeature> Device::add_feature(u32 index, u32 id,
                                              std::shared_ptr<IFeature> feature) {
    if (!feature) return nullptr;
    std::lock_guard lock(feature_mutex);
    return add_feature_locked(index, id, std::move(feature));
}

std::shared_ptr<IFeature> Device::add_feature_locked(u32 index, u32 id,
                                                     std::shared_ptr<IFeature> feature) {
    auto [at, inserted] = features_by_index.emplace(index, feature);
    if (!inserted) return at->second;
    // An id already standing for a feature keeps it; only an absence record
    // is replaced.
    auto& by_id = features_by_id[id];
    if (!by_id) by_id = feature;
    all_loaded = features_by_index.size() == expected_feature_count;
    return feature;
}

void Device::check_table(u64 table) const {
    if (table != table_generation) throw TarnicExceptionFwVersionChanged(nullptr, 0);
}

std::shared_ptr<IFeature> Device::add_discovered_feature(u64 table, u32 index, u32 id,
                                                         std::shared_ptr<IFeature> feature) {
    if (!feature) return nullptr;
    std::lock_guard lock(feature_mutex);
    check_table(table);
    return add_feature_locked(index, id, std::move(feature));
}

std::shared_ptr<IFeature> Device::cached_feature_at_index(u32 index) {
    std::lock_guard lock(feature_mutex);
    auto at = features_by_index.find(index);
    return at == features_by_index.end() ? nullptr : at->second;
}

std::shared_ptr<IFeature> Device::cached_feature_by_id(u32 id) {
    std::lock_guard lock(feature_mutex);
    auto at = features_by_id.find(id);
    return at == features_by_id.end() ? nullptr : at->second;
}

std::vector<std::shared_ptr<IFeature>> Device::loaded_features() {
    std::vector<FeaturePtr> list;
    {
        std::lock_guard lock(feature_mutex);
        list.reserve(features_by_index.size());
        for (const auto& [index, feature] : features_by_index)
            if (feature) list.push_back(feature);
    }
    if (list.empty()) set_last_error(ErrorCode::Success);
    return list;
}

// ---- by id ----

future<std::shared_ptr<IFeature>> Device::feature_by_id_async(u32 id) {
    return async(
        jobs,
        [this, id]() -> future<FeaturePtr> {
            {
                std::lock_guard lock(feature_mutex);
                auto at = features_by_id.find(id);
                if (at != features_by_id.end()) {
                    if (!at->second) throw TarnicExceptionFeatureNotPresent(nullptr, 0);
                    return make_ready_future(at->second);
                }
            }
            if (all_loaded) throw TarnicExceptionFeatureNotPresent(nullptr, 0);
            future<FeaturePtr> loaded = load_feature(id);
            loaded.set_executor(immediate_executor());
            return loaded.then([](future<FeaturePtr> done) { return done.get(); }, "");
        },
        "feature_by_id_async");
}

future<std::shared_ptr<IFeature>> Device::load_feature(u32 id) {
    const u64 table = table_generation;
    future<void> root_step = load_feature_root();
    root_step.set_executor(job_executor());
    return root_step.then(
        [this, id, table](future<void> settled) -> future<FeaturePtr> {
            if (auto found = cached_feature_by_id(id)) {
                settled.ignore();
                return make_ready_future(std::move(found));
            }
            settled.get();
            check_table(table);
            // A KXP++ 1.0 device.
            if (!is_kxp20_or_tessaran(protocol_kind))
                throw TarnicExceptionFwVersionChanged(nullptr, 0);
            FeaturePtr root_feature = cached_feature_at_index(0);
            if (!root_feature) throw TarnicExceptionFailure("load_feature root feature missing", 0);
            if (id == kRootId) return make_ready_future(std::move(root_feature));
            auto root = feature_cast<IFeature0000Root>(root_feature);
            if (!root) throw TarnicExceptionFailure("load_feature cannot cast root feature", 0);
            // Feature ids are 16 bits on the wire: a wider one would be asked
            // as another feature.
            if (id > 0xFFFF) throw TarnicExceptionFeatureNotPresent(nullptr, 0);

            future<IIFeature0000Root::GetFeatureResponse> reply =
                root->GetFeature_Async(static_cast<u16>(id), kRequestKindCacheable);
            reply.set_executor(job_executor());
            return reply.then(
                [this, id,
                 table](future<IIFeature0000Root::GetFeatureResponse> answered) -> FeaturePtr {
                    // An answer of the firmware that was forgotten meanwhile.
                    if (table != table_generation) {
                        answered.ignore();
                        throw TarnicExceptionFwVersionChanged(nullptr, 0);
                    }
                    const auto response = answered.get();
                    if (response.index == 0) {
                        // Recorded, so that the next lookup sends nothing.
                        std::lock_guard lock(feature_mutex);
                        check_table(table);
                        features_by_id.emplace(id, nullptr);
                        throw TarnicExceptionFeatureNotPresent(nullptr, 0);
                    }
                    FeaturePtr made = make_feature(
                        shared_from_this(), id, response.index, protocol_kind, response.type_flag_7,
                        response.type_flag_6, response.type_flag_5, response.version);
                    return add_discovered_feature(table, response.index, id, std::move(made));
                },
                "use index of feature-by-id to create feature");
        },
        "use feature 0 to get index of feature by id");
}

// ---- by type ----

future<std::shared_ptr<IFeature>> Device::feature_by_type_async(const std::type_info& type) {
    const std::type_info* wanted = &type;
    return async(
        jobs,
        [this, wanted]() -> future<FeaturePtr> {
            const u64 table = table_generation;
            future<void> root_step = load_feature_root();
            root_step.set_executor(job_executor());
            return root_step.then(
                [this, wanted, table](future<void> settled) -> future<FeaturePtr> {
                    settled.get();
                    check_table(table);
                    const u32 id = FeatureRegistry::feature_id_for_type(protocol_kind, *wanted);
                    return feature_by_id_async(id);
                },
                "");
        },
        "feature_by_id_async");
}

// ---- count and by index ----

future<u32> Device::feature_count_async() {
    const u64 table = table_generation;
    future<std::shared_ptr<IFeature0001FeatureSet>> set =
        feature_of_type_async<IFeature0001FeatureSet>();
    set.set_executor(job_executor());
    future<IIFeature0001FeatureSet::GetCountResponse> counted = set.then(
        [](future<std::shared_ptr<IFeature0001FeatureSet>> found) {
            return found.get()->GetCount_Async();
        },
        "after getting IFeature0001FeatureSet, use it to get feature count");
    counted.set_executor(job_executor());
    return counted.then(
        [this, table](future<IIFeature0001FeatureSet::GetCountResponse> answered) -> u32 {
            if (table != table_generation) {
                answered.ignore();
                throw TarnicExceptionFwVersionChanged(nullptr, 0);
            }
            const u32 total = answered.get().count + 1;
            std::lock_guard lock(feature_mutex);
            check_table(table);
            expected_feature_count = total;
            all_loaded = features_by_index.size() == total;
            return total;
        },
        "after getting feature count response, save it");
}

future<std::shared_ptr<IFeature>> Device::feature_at_index_async(u32 index) {
    if (auto found = cached_feature_at_index(index)) return make_ready_future(std::move(found));
    if (all_loaded) return failed_future<FeaturePtr>(TarnicExceptionFeatureNotPresent(nullptr, 0));
    return load_feature_at_index(index);
}

future<std::shared_ptr<IFeature>> Device::load_feature_at_index(u32 index) {
    const u64 table = table_generation;
    future<u32> counted = feature_count_async();
    counted.set_executor(job_executor());
    return counted.then(
        [this, index, table](future<u32> total) -> future<FeaturePtr> {
            total.get();
            check_table(table);
            if (index >= expected_feature_count) throw TarnicExceptionFeatureNotPresent(nullptr, 0);
            if (auto found = cached_feature_at_index(index))
                return make_ready_future(std::move(found));
            auto set = std::dynamic_pointer_cast<IFeature0001FeatureSet>(
                cached_feature_by_id(kFeatureSetId));
            if (!set)
                throw TarnicExceptionFailure(
                    "load_feature_at_index cannot cast existing featureSet feature", 0);
            future<IIFeature0001FeatureSet::GetFeatureIdResponse> reply =
                set->GetFeatureId_Async(static_cast<std::int32_t>(index));
            reply.set_executor(job_executor());
            return reply.then(
                [this, index, table](
                    future<IIFeature0001FeatureSet::GetFeatureIdResponse> answered) -> FeaturePtr {
                    if (auto found = cached_feature_at_index(index)) {
                        answered.ignore();
                        return found;
                    }
                    // An answer of the firmware that was forgotten meanwhile
                    // (whose feature set may be gone with its decoder).
                    if (table != table_generation) {
                        answered.ignore();
                        throw TarnicExceptionFwVersionChanged(nullptr, 0);
                    }
                    const auto response = answered.get();
                    FeaturePtr made =
                        make_feature(shared_from_this(), response.feature_id, index, protocol_kind,
                                     response.type_flag_7, response.type_flag_6,
                                     response.type_flag_5, response.version);
                    return add_discovered_feature(table, index, response.feature_id,
                                                  std::move(made));
                },
                "after getting desired feature, save it");
        },
        "after verifying feature count, see if desired feature is in range and get it");
}

// ---- all ----

future<std::vector<std::shared_ptr<IFeature>>> Device::features_async() {
    return async(
        jobs,
        [this]() -> future<std::vector<FeaturePtr>> {
            if (all_loaded) return make_ready_future(loaded_features());
            // A listing cut by a forget lists nothing: its indexes belong to
            // the forgotten table.
            const u64 table = table_generation;
            future<u32> counted = feature_count_async();
            counted.set_executor(job_executor());
            return counted.then(
                [this, table](future<u32> total) -> future<std::vector<FeaturePtr>> {
                    const u32 n = total.get();
                    check_table(table);
                    // One index at a time: each link asks only after the
                    // previous one succeeded.
                    future<void> chain = make_ready_future();
                    for (u32 i = 2; i < n; ++i) {
                        chain.set_executor(job_executor());
                        chain = chain.then(
                            [this, i, table](future<void> previous) -> future<void> {
                                previous.get();
                                check_table(table);
                                future<FeaturePtr> found = feature_at_index_async(i);
                                found.set_executor(immediate_executor());
                                return found.then([](future<FeaturePtr> done) { done.get(); },
                                                  "ignore feature pointer");
                            },
                            "get next feature");
                    }
                    chain.set_executor(job_executor());
                    return chain.then(
                        [this, table](future<void> last) {
                            if (table != table_generation) {
                                last.ignore();
                                throw TarnicExceptionFwVersionChanged(nullptr, 0);
                            }
                            last.get();
                            return loaded_features();
                        },
                        "return found features");
                },
                "build feature request chain");
        },
        "features_async");
}

// ---- synchronous twins ----

std::shared_ptr<IFeature> Device::feature_by_id(u32 id) {
    return wait_result(feature_by_id_async(id));
}

std::shared_ptr<IFeature> Device::feature_at_index(u32 index) {
    return wait_result(feature_at_index_async(index));
}

u32 Device::feature_count() {
    return wait_result(feature_count_async());
}

std::vector<std::shared_ptr<IFeature>> Device::features() {
    return wait_result(features_async());
}

// ---- wireless status ----

future<void> Device::subscribe_wireless_status() {
    if (hardware_type_value != static_cast<u32>(HardwareType::Meridan)) return make_ready_future();
    std::weak_ptr<Device> weak = weak_from_this();
    auto failed = [weak](const std::exception_ptr& error) {
        auto device = weak.lock();
        if (!device) return;
        device->wireless_status_retry = true;
        try {
            std::rethrow_exception(error);
        } catch (const TarnicException& e) {
            set_last_error_from(e);
        } catch (...) {
        }
    };
    try {
        future<std::shared_ptr<IFeature1D4BWirelessStatus>> typed =
            feature_of_type_async<IFeature1D4BWirelessStatus>();
        typed.set_executor(job_executor());
        future<void> subscribed = typed.then(
            [this](future<std::shared_ptr<IFeature1D4BWirelessStatus>> found) {
                std::shared_ptr<IFeature1D4BWirelessStatus> feature = found.get();
                std::shared_ptr<Producer<IIFeature1D4BWirelessStatus::Report>> producer = feature;
                Subscriber<IIFeature1D4BWirelessStatus::Report>::subscribe(producer,
                                                                           job_executor());
            },
            "subscribe to 1d4b");
        subscribed.set_executor(immediate_executor());
        return subscribed.then(
            [failed](future<void> done) {
                try {
                    done.get();
                } catch (...) {
                    failed(std::current_exception());
                }
            },
            "");
    } catch (...) {
        failed(std::current_exception());
        return make_ready_future();
    }
}

} // namespace tarnic
