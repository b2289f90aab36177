#include "device/device.h"

#include <exception>
#include <utility>

#include "async/error_record.h"
#include "device/device_sender.h"
#include "device/tarnic_exceptions.h"
#include "features/feature.h"
#include "features/feature_registry.h"
#include "receiver/accessory_bus.h"
#include "receiver/meridan_device.h"
#include "receiver/receiver_interface.h"

namespace tarnic {

namespace {

executor executor_of(const std::shared_ptr<IDeviceManager>& manager) {
    return manager ? manager->get_executor() : executor();
}

template <class T, class E>
future<T> failed_future(E error) {
    promise<T> p;
    p.set_exception(std::make_exception_ptr(std::move(error)));
    return p.get_future();
}

// What is not yet part of the library fails honestly rather than pretending.
constexpr const char* kNoDiscovery = "feature discovery is not available";
constexpr const char* kNoCookie = "configuration cookie handling is not available";
constexpr const char* kNoFirmwareRead = "firmware text reading is not available";

} // namespace

namespace detail {
ConnectionPeriods& connection_periods() {
    static ConnectionPeriods periods;
    return periods;
}
} // namespace detail

std::shared_ptr<Device> Device::create(std::shared_ptr<IDeviceManager> manager,
                                       std::shared_ptr<IHardwareDevice> hardware,
                                       std::shared_ptr<Configuration> configuration) {
    return std::make_shared<Device>(std::move(manager), std::move(hardware),
                                    std::move(configuration));
}

Device::Device(std::shared_ptr<IDeviceManager> manager, std::shared_ptr<IHardwareDevice> hw,
               std::shared_ptr<Configuration> config)
    : configuration(std::move(config)), manager_link(manager), hardware(std::move(hw)),
      generic_cache(manager && manager->config_get(ConfigItem::GenericCache)),
      reset_policy(manager && manager->config_get(ConfigItem::ResetPolicy2)), sender(make_sender()),
      hardware_type_value(static_cast<u32>(hardware->hardware_type())),
      device_index_value(hardware->device_index()), path_value(hardware->path()),
      product_id_value(hardware->product_id()), jobs(executor_of(manager), this),
      continuations(immediate_executor(), this) {
    set_executor(executor_of(manager));
    current_software_id = manager ? static_cast<u32>(manager->software_id()) & 0x0F : 0;
    swid_conflict = false;
    probe_needed = false;
    firmware_check_pending = false;
    active = true;
}

Device::~Device() {
    disconnected = true;
    fast_disconnect_requests();
    // A dirty response cache would be saved here; the cache file is not
    // written by this library yet.
    stop_sender();
}

executor Device::job_executor() const {
    return make_weak_executor(get_executor(), const_cast<Device*>(this)->weak_from_this());
}

executor Device::continuation_executor() const {
    return make_weak_executor(immediate_executor(), const_cast<Device*>(this)->weak_from_this());
}

void Device::init(std::shared_ptr<IDeviceManager> manager) {
    if (manager) {
        Subscriber<IIDeviceManager::ActiveChanged>::subscribe(
            std::shared_ptr<Producer<IIDeviceManager::ActiveChanged>>(manager), job_executor());
        active = manager->is_active();
    }
    auto make = [this](std::shared_ptr<ITimer>& timer, int tag) {
        if (timer) return;
        timer = make_timer(tag);
        Subscriber<IITimer::TimerEvent>::subscribe(
            std::shared_ptr<Producer<IITimer::TimerEvent>>(timer), job_executor());
    };
    make(deactivate_timer, kDeactivateTimer);
    make(cache_save_timer, kCacheSaveTimer);
    make(idle_timer, kIdleTimer);
    make(unresponsive_timer, kUnresponsiveTimer);
}

void Device::detach() {
    detached = true;
    Subscriber<IIHardwareDevice::Connect>::unsubscribe(
        std::shared_ptr<Producer<IIHardwareDevice::Connect>>(hardware));
    Subscriber<IIHardwareDevice::FastDisconnect>::unsubscribe(
        std::shared_ptr<Producer<IIHardwareDevice::FastDisconnect>>(hardware));
    Subscriber<IIHardwareDevice::Read>::unsubscribe(
        std::shared_ptr<Producer<IIHardwareDevice::Read>>(hardware));
    read_subscribed = false;
    initialised = false;
    if (auto manager = manager_link.lock()) {
        Subscriber<IIDeviceManager::ActiveChanged>::unsubscribe(
            std::shared_ptr<Producer<IIDeviceManager::ActiveChanged>>(manager));
    }
    hardware->close();
}

bool Device::connect() {
    return wait_result(connect_async());
}

bool Device::is_unresponsive() {
    return unresponsive;
}

u32 Device::forward_to_hardware(u32 a, u32 b, u32 c) {
    return hardware->reserved_2(a, b, c);
}

bool Device::is_detached() {
    return detached;
}

u32 Device::connection_type() {
    return hardware_type_value;
}

u32 Device::hardware_type() {
    return hardware_type_value;
}

u32 Device::device_index() {
    return device_index_value;
}

std::shared_ptr<IReceiver> Device::receiver() {
    return wait_result(receiver_async());
}

future<std::shared_ptr<IReceiver>> Device::receiver_async() {
    return async(
        jobs,
        [this]() -> std::shared_ptr<IReceiver> {
            return std::dynamic_pointer_cast<IReceiver>(hardware->owner().lock());
        },
        "receiver_async");
}

std::string Device::path() {
    return path_value;
}

void Device::paths(std::vector<std::string>& out) {
    out = wait_result(paths_async());
}

future<std::vector<std::string>> Device::paths_async() {
    return async(
        jobs,
        [this] {
            std::vector<std::string> list;
            hardware->paths(list);
            return list;
        },
        "paths_async");
}

u32 Device::product_id() {
    return product_id_value;
}

std::string Device::name() {
    return wait_result(name_async());
}

future<std::string> Device::name_async() {
    {
        std::lock_guard lock(name_mutex);
        if (name_known) return make_ready_future(name_value);
    }
    return async(
        jobs,
        [this] {
            future<std::string> fetched = hardware->name_async();
            fetched.set_executor(continuation_executor());
            return fetched.then(
                [this](future<std::string> done) {
                    std::string text = done.get();
                    std::lock_guard guard(name_mutex);
                    name_value = text;
                    name_known = true;
                    return text;
                },
                "store device name");
        },
        "name_async");
}

u32 Device::software_id() {
    return current_software_id;
}

u32 Device::activity() {
    return wait_result(activity_async());
}

future<u32> Device::activity_async() {
    return async(
        jobs, [this] { return hardware->activity(); }, "activity_async");
}

bool Device::set_configured(std::shared_ptr<IFeature> feature) {
    return wait_result(set_configured_async(std::move(feature)));
}

future<void> Device::set_configured_async(std::shared_ptr<IFeature> feature) {
    if (!reset_policy) return make_ready_future();
    return async(
        jobs,
        [this, feature] {
            if (shutdown_requested) return;
            // Writing the device's own cookie through feature 0x0020 needs the
            // feature lookup, which the library does not have yet.
            throw TarnicExceptionFailure(kNoCookie, 0);
        },
        "set_configured_async");
}

bool Device::is_configured() {
    if (!reset_policy) return false;
    std::lock_guard lock(configured_mutex);
    return !configured_features.empty();
}

bool Device::shutdown() {
    return wait_result(shutdown_async());
}

future<void> Device::shutdown_async() {
    shutdown_requested = true;
    if (!reset_policy) return make_ready_future();
    return async(
        jobs,
        [this] {
            // Nothing was configured and no check failed: nothing to reset.
            if (!is_configured() && !config_check_failed && !receiver_sp_set) return;
            throw TarnicExceptionFailure(kNoCookie, 0);
        },
        "shutdown_async");
}

bool Device::forget(const char* what) {
    return wait_result(forget_async(what));
}

future<void> Device::forget_async(const char* what) {
    // The text is copied now: the caller's buffer may be gone when the job runs.
    std::optional<std::string> text;
    if (what) text = what;
    return async(
        jobs,
        [this, text] {
            if (text && *text != "cache") {
                std::lock_guard lock(cache_mutex);
                response_cache.clear();
                cache_dirty = true;
                return;
            }
            const bool was_configured = is_configured();
            {
                std::lock_guard lock(feature_mutex);
                features_by_index.clear();
                features_by_id.clear();
                expected_feature_count = 0;
            }
            protocol_kind = 0;
            all_loaded = false;
            swid_conflict = false;
            probe_needed = false;
            if (was_configured) publish_config_change();
            {
                std::lock_guard lock(configured_mutex);
                configured_features.clear();
            }
            {
                std::lock_guard lock(cache_mutex);
                response_cache.clear();
                cache_dirty = true;
            }
            {
                std::lock_guard lock(firmware_mutex);
                firmware_text.clear();
                firmware_feature_index = 0;
                firmware_feature_version = 0;
                firmware_entity_index = 0;
            }
            firmware_check_pending = false;
        },
        "forget_async");
}

std::weak_ptr<IDeviceManager> Device::manager() {
    return manager_link;
}

future<std::shared_ptr<IFeature>> Device::feature_by_id_async(u32 id) {
    return async(
        jobs,
        [this, id]() -> std::shared_ptr<IFeature> {
            if (protocol_kind == static_cast<u32>(ProtocolKind::Kxp10))
                throw TarnicExceptionNotKxp20(nullptr, 0);
            if (auto found = cached_feature_by_id(id)) return found;
            throw TarnicExceptionFailure(kNoDiscovery, 0);
        },
        "feature_by_id_async");
}

future<std::shared_ptr<IFeature>> Device::feature_at_index_async(u32 index) {
    if (protocol_kind == static_cast<u32>(ProtocolKind::Kxp10))
        return failed_future<std::shared_ptr<IFeature>>(TarnicExceptionNotKxp20(nullptr, 0));
    if (auto found = cached_feature_at_index(index)) return make_ready_future(std::move(found));
    return failed_future<std::shared_ptr<IFeature>>(TarnicExceptionFailure(kNoDiscovery, 0));
}

future<std::shared_ptr<IFeature>> Device::feature_by_type_async(const std::type_info& type) {
    const std::type_info* wanted = &type;
    return async(
        jobs,
        [this, wanted]() -> std::shared_ptr<IFeature> {
            const u32 kind = protocol_kind;
            if (kind == static_cast<u32>(ProtocolKind::Kxp10))
                throw TarnicExceptionNotKxp20(nullptr, 0);
            // The registry is keyed by the protocol, which only detection
            // settles.
            if (kind == static_cast<u32>(ProtocolKind::Unknown))
                throw TarnicExceptionFailure(kNoDiscovery, 0);
            const u32 id = FeatureRegistry::feature_id_for_type(kind, *wanted);
            if (auto found = cached_feature_by_id(id)) return found;
            throw TarnicExceptionFailure(kNoDiscovery, 0);
        },
        "feature_by_id_async");
}

future<u32> Device::feature_count_async() {
    return failed_future<u32>(TarnicExceptionFailure(kNoDiscovery, 0));
}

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

future<std::vector<std::shared_ptr<IFeature>>> Device::features_async() {
    return async(
        jobs,
        []() -> std::vector<std::shared_ptr<IFeature>> {
            throw TarnicExceptionFailure(kNoDiscovery, 0);
        },
        "features_async");
}

std::vector<std::shared_ptr<IFeature>> Device::loaded_features() {
    std::lock_guard lock(feature_mutex);
    std::vector<std::shared_ptr<IFeature>> list;
    list.reserve(features_by_index.size());
    for (const auto& [index, feature] : features_by_index)
        list.push_back(feature);
    return list;
}

std::shared_ptr<IFeature> Device::add_feature(u32 index, u32 id,
                                              std::shared_ptr<IFeature> feature) {
    if (!feature) return nullptr;
    std::lock_guard lock(feature_mutex);
    auto [at, inserted] = features_by_index.emplace(index, feature);
    if (!inserted) return at->second;
    features_by_id[id] = feature;
    all_loaded = features_by_index.size() == expected_feature_count;
    return feature;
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

void* Device::handle() {
    return wait_result(handle_async());
}

future<void*> Device::handle_async() {
    return async(
        jobs, [this] { return hardware->owner_handle(); }, "");
}

future<void> Device::configure_async() {
    firmware_check_pending = true;
    future<std::vector<Byte>> flushed = send_request_async({}, 0, {}, {}, 0, 0);
    flushed.set_executor(job_executor());
    return flushed.then(
        [this](future<std::vector<Byte>> done) {
            try {
                done.get();
            } catch (const TarnicExceptionNotConnected&) {
                throw;
            } catch (const TarnicException&) {
                report_config_change();
                throw;
            } catch (const executor_error&) {
                report_config_change();
                throw;
            }
            // A device that no feature configured cannot have kept settings.
            if (!is_configured()) throw TarnicExceptionNotConfigured(nullptr, 0);
            // Reading the cookie back needs feature 0x0020.
            throw TarnicExceptionFailure(kNoCookie, 0);
        },
        "after fw version check, examine configuration");
}

future<TavrelPairing::Info> Device::tavrel_pairing_info_async() {
    auto paired = std::dynamic_pointer_cast<MeridanDevice>(hardware);
    if (!paired) return failed_future<TavrelPairing::Info>(TarnicExceptionWrongType(nullptr, 0));
    return async(
        jobs, [paired] { return paired->tavrel_pairing_info_async(); },
        "tavrel_pairing_info_async");
}

future<PairingInfo> Device::pairing_info_async() {
    auto paired = std::dynamic_pointer_cast<MeridanDevice>(hardware);
    if (!paired) return failed_future<PairingInfo>(TarnicExceptionWrongType(nullptr, 0));
    return async(
        jobs, [paired] { return paired->pairing_info_async(); }, "pairing_info_async");
}

namespace {
std::optional<u32> kind_of(IIReceiver* receiver) {
    if (!receiver) return std::nullopt;
    return receiver->receiver_kind();
}
} // namespace

bool Device::is_receiver() {
    return dynamic_cast<IReceiver*>(static_cast<IIDevice*>(this)) != nullptr;
}

bool Device::has_receiver() {
    return receiver() != nullptr;
}

bool Device::is_receiver_type0() {
    return kind_of(dynamic_cast<IReceiver*>(static_cast<IIDevice*>(this))) == 0u;
}

bool Device::on_receiver_type0() {
    if (hardware_type_value != static_cast<u32>(HardwareType::Meridan)) return false;
    return kind_of(receiver().get()) == 0u;
}

bool Device::is_receiver_type1() {
    return kind_of(dynamic_cast<IReceiver*>(static_cast<IIDevice*>(this))) == 1u;
}

bool Device::on_receiver_type1() {
    if (hardware_type_value != static_cast<u32>(HardwareType::Meridan)) return false;
    return kind_of(receiver().get()) == 1u;
}

bool Device::is_receiver_type2() {
    return kind_of(dynamic_cast<IReceiver*>(static_cast<IIDevice*>(this))) == 2u;
}

bool Device::on_receiver_type2() {
    if (hardware_type_value != static_cast<u32>(HardwareType::Meridan)) return false;
    return kind_of(receiver().get()) == 2u;
}

u32 Device::protocol() {
    return protocol_kind;
}

std::shared_ptr<AccessoryBus> Device::become_accessory_bus() {
    {
        std::lock_guard lock(accessory_mutex);
        if (accessory_bus_value) return accessory_bus_value;
    }
    std::shared_ptr<AccessoryBus> made;
    if (auto manager = manager_link.lock()) {
        made = AccessoryBus::create(manager, shared_from_this());
        std::lock_guard lock(accessory_mutex);
        if (!accessory_bus_value) accessory_bus_value = made;
        made = accessory_bus_value;
    } else {
        set_last_error(ErrorCode::ShuttingDown);
    }
    std::shared_ptr<IDevice> self = shared_from_this();
    Producer<IIDevice::AttributeChange>::notify(
        [self](IIDevice::AttributeChange* s) { s->onBecomeAccessoryBus(self); },
        "Device::AttributeChange::onBecomeAccessoryBus");
    return made;
}

std::shared_ptr<AccessoryBus> Device::accessory_bus() {
    std::lock_guard lock(accessory_mutex);
    return accessory_bus_value;
}

std::shared_ptr<IReceiver> Device::as_receiver() {
    if (auto bus = accessory_bus()) return std::static_pointer_cast<IReceiver>(bus);
    return std::dynamic_pointer_cast<IReceiver>(
        std::static_pointer_cast<IIDevice>(shared_from_this()));
}

void Device::set_cache_directory(std::string folder) {
    std::lock_guard lock(cache_mutex);
    cache_directory = std::move(folder);
    // Loading the cache file of a non-empty folder is not part of the library
    // yet; an empty folder forgets what was cached.
    if (cache_directory.empty()) response_cache.clear();
}

void Device::report_config_change() {
    const ErrorRecord saved = get_last_error();
    if (is_configured()) publish_config_change();
    std::vector<std::shared_ptr<IFeature>> list;
    {
        std::lock_guard lock(configured_mutex);
        list.swap(configured_features);
    }
    for (const auto& feature : list) {
        if (auto base = std::dynamic_pointer_cast<Feature>(feature)) base->reset_configured();
    }
    set_last_error(saved.code, saved.message, saved.value);
}

bool Device::forget_cached_info() {
    if (!firmware_check_pending) return true;
    {
        std::lock_guard lock(firmware_mutex);
        if (firmware_text.empty()) {
            firmware_check_pending = false;
            return true;
        }
    }
    // Comparing with a stored record needs feature 0x0003's text, which the
    // library cannot read yet; the flag stays set.
    set_last_error(ErrorCode::Failure, kNoFirmwareRead);
    return false;
}

void Device::publish_connect_now(void (IIDevice::Connect::*handler)(std::shared_ptr<IDevice>),
                                 const std::shared_ptr<IDevice>& self, const char* job_name) {
    Producer<IIDevice::Connect>::notify(
        [self, handler](IIDevice::Connect* s) { (s->*handler)(self); }, job_name);
}

void Device::publish_connect(void (IIDevice::Connect::*handler)(std::shared_ptr<IDevice>),
                             const char* job_name) {
    std::shared_ptr<IDevice> self = shared_from_this();
    publish_connect_now(handler, self, job_name);
}

void Device::publish_connect_retained(bool settings_retained) {
    std::shared_ptr<IDevice> self = shared_from_this();
    Producer<IIDevice::Connect>::notify(
        [self, settings_retained](IIDevice::Connect* s) { s->onConnect(self, settings_retained); },
        "Device::Connect::onConnect");
}

void Device::publish_config_change() {
    Producer<IIDevice::ConfigChange>::notify([](IIDevice::ConfigChange* s) { s->onConfigChange(); },
                                             "Device::Report::onConfigChange");
}

} // namespace tarnic
