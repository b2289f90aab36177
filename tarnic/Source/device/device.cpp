/*
 * Puts one device on top of its hardware object. Facts that are read once at construction are
 * answered directly, while calls that need the hardware run as jobs on the device's queue, with
 * blocking forms that wait for the asynchronous ones. The name, feature tables, response cache,
 * firmware data and accessory bus each sit behind a mutex of their own. Connection, configuration
 * and attribute changes go out to subscribers through the Producer bases. init() sets up timers
 * and subscriptions, and detach() ends the hardware and manager subscriptions and closes the
 * hardware.
 */
#include "device/device.h"

#include <exception>
#include <utility>

#include "async/error_record.h"
#include "device/device_sender.h"
#include "device/failed_future.h"
#include "device/tarnic_exceptions.h"
#include "features/feature.h"
#include "features/feature_registry.h"
#include "receiver/accessory_bus.h"
#include "receiver/meridan_device.h"
#include "receiver/receiver_interface.h"

namespace tarnic {

namespace {

// Without a manager the result is a default-constructed executor, so the constructor can call this
// unconditionally.
executor executor_of(const std::shared_ptr<IDeviceManager>& manager) {
    return manager ? manager->get_executor() : executor();
}

} // namespace

namespace detail {
ConnectionPeriods& connection_periods() {
    // One object shared by the whole process; it is created on the first call, and the language
    // makes that creation thread-safe.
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

// hw must not be null, since its type, index, path and product id are read right here. A null
// manager is accepted: both configuration flags are then false and the software id is 0. manager
// is copied rather than moved into manager_link because later initialisers and the body still use
// it.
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
    // Only the low four bits are kept, so a manager's id of 0x1B becomes 0x0B here.
    current_software_id = manager ? static_cast<u32>(manager->software_id()) & 0x0F : 0;
    swid_conflict = false;
    probe_needed = false;
    firmware_check_pending = false;
    active = true;
}

// Outstanding requests are dealt with first, then unsaved cache entries are written, and the
// sender stops last. shared_from_this() cannot be used on this path, because the last owner is
// already gone.
Device::~Device() {
    disconnected = true;
    fast_disconnect_requests();
    if (cache_dirty) {
        try {
            save_cache();
        } catch (const std::exception&) {
            // A destructor must not throw; the entries are only lost.
        }
    }
    stop_sender();
}

executor Device::job_executor() const {
    // The executor is tied to a weak reference, so holding it does not keep the device alive. The
    // const_cast is needed because weak_from_this() on a const object gives a pointer to const.
    return make_weak_executor(get_executor(), const_cast<Device*>(this)->weak_from_this());
}

executor Device::continuation_executor() const {
    return make_weak_executor(immediate_executor(), const_cast<Device*>(this)->weak_from_this());
}

// Must run once a shared_ptr owns the device: job_executor() uses weak_from_this(), which is still
// empty inside the constructor.
void Device::init(std::shared_ptr<IDeviceManager> manager) {
    if (manager) {
        Subscriber<IIDeviceManager::ActiveChanged>::subscribe(
            std::shared_ptr<Producer<IIDeviceManager::ActiveChanged>>(manager), job_executor());
        // Read after subscribing, so a change that falls between the two steps is not missed.
        active = manager->is_active();
    }
    auto make = [this](std::shared_ptr<ITimer>& timer, int tag) {
        // A timer that already exists is kept, so it gets neither a replacement nor a second
        // subscription.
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

// The flag is set before anything is taken down, and the subscriptions end before the hardware is
// closed, so events raised by closing do not come back through them. The manager may already be
// gone, in which case there is nothing to unsubscribe from.
void Device::detach() {
    detached = true;
    ++connection_generation;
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
    // The plain calls here are blocking forms: they wait for the matching asynchronous call and
    // hand on its result.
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
            // Null when the owner no longer exists, and also when it exists but is not a receiver.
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

// A known name is returned at once without a job. Otherwise a job asks the hardware and the
// continuation stores the answer for later calls. Calls that arrive before the first answer each
// start a fetch of their own.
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
                    // get() rethrows a failed fetch before anything is stored, so name_known stays
                    // false and the next call tries again.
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
    // Asked of the hardware on each call; unlike the name, nothing is remembered.
    return async(
        jobs, [this] { return hardware->activity(); }, "activity_async");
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
            // Any text other than "cache" empties just the response cache and ends here. A null
            // pointer or "cache" itself goes on to the full reset below.
            if (text && *text != "cache") {
                std::lock_guard lock(cache_mutex);
                response_cache.clear();
                cache_dirty = true;
                return;
            }
            // Taken before the tables are emptied, so the decision to publish rests on the state
            // the device had when the job began.
            const bool was_configured = is_configured();
            {
                // Each group of data is cleared under its own mutex, one after another and never
                // nested. Another thread can therefore see the features gone while the response
                // cache is still filled.
                std::lock_guard lock(feature_mutex);
                features_by_index.clear();
                features_by_id.clear();
                expected_feature_count = 0;
                ++table_generation;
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
                // Marks the emptied cache as unsaved, so the destructor writes it out if nothing
                // has done so before.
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

void* Device::handle() {
    return wait_result(handle_async());
}

future<void*> Device::handle_async() {
    return async(
        jobs, [this] { return hardware->owner_handle(); }, "");
}

future<TavrelPairing::Info> Device::tavrel_pairing_info_async() {
    auto paired = std::dynamic_pointer_cast<MeridanDevice>(hardware);
    // The wrong kind of hardware is reported through the returned future, not thrown at the
    // caller, so callers have one place to handle errors.
    if (!paired) return failed_future<TavrelPairing::Info>(TarnicExceptionWrongType(nullptr, 0));
    return async(
        jobs, [paired] { return paired->tavrel_pairing_info_async(); },
        "tavrel_pairing_info_async");
}

future<PairingInfo> Device::pairing_info_async() {
    auto paired = std::dynamic_pointer_cast<MeridanDevice>(hardware);
    if (!paired) return failed_future<PairingInfo>(TarnicExceptionWrongType(nullptr, 0));
    // The job captures the cast pointer by value, which keeps the hardware object alive until the
    // job has run.
    return async(
        jobs, [paired] { return paired->pairing_info_async(); }, "pairing_info_async");
}

namespace {
std::optional<u32> kind_of(IIReceiver* receiver) {
    // An empty optional compares unequal to every number, so a missing receiver is not mistaken
    // for kind 0.
    if (!receiver) return std::nullopt;
    return receiver->receiver_kind();
}
} // namespace

bool Device::is_receiver() {
    // The cast inspects the complete object, so it succeeds when a derived class also implements
    // IReceiver. An accessory bus attached to the device does not count here, although
    // as_receiver() would return it.
    return dynamic_cast<IReceiver*>(static_cast<IIDevice*>(this)) != nullptr;
}

bool Device::has_receiver() {
    return receiver() != nullptr;
}

bool Device::is_receiver_type0() {
    return kind_of(dynamic_cast<IReceiver*>(static_cast<IIDevice*>(this))) == 0u;
}

// The is_ forms ask about this object itself; the on_ forms ask about the receiver that owns its
// hardware. The type test comes first because receiver() blocks on a job, which other hardware
// types are spared.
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
        // An existing bus is returned without a new notification.
        if (accessory_bus_value) return accessory_bus_value;
    }
    std::shared_ptr<AccessoryBus> made;
    if (auto manager = manager_link.lock()) {
        // The bus is created without holding the mutex, so two threads may both get this far. The
        // second check keeps the one stored first, and both callers return that same bus.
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
    // An attached bus takes precedence; without one the device itself is tried, and the result is
    // null if it is no receiver.
    if (auto bus = accessory_bus()) return std::static_pointer_cast<IReceiver>(bus);
    return std::dynamic_pointer_cast<IReceiver>(
        std::static_pointer_cast<IIDevice>(shared_from_this()));
}

void Device::publish_connect_now(void (IIDevice::Connect::*handler)(std::shared_ptr<IDevice>),
                                 const std::shared_ptr<IDevice>& self, const char* job_name) {
    // self is captured by value, so the device stays alive for as long as the notification holds
    // the lambda. The member pointer selects which Connect callback runs.
    Producer<IIDevice::Connect>::notify(
        [self, handler](IIDevice::Connect* s) { (s->*handler)(self); }, job_name);
}

void Device::publish_connect(void (IIDevice::Connect::*handler)(std::shared_ptr<IDevice>),
                             const char* job_name) {
    // shared_from_this() throws std::bad_weak_ptr when no shared_ptr owns the device, so this form
    // is unusable from the constructor or destructor; publish_connect_now takes the pointer from
    // its caller instead.
    std::shared_ptr<IDevice> self = shared_from_this();
    publish_connect_now(handler, self, job_name);
}

void Device::publish_connect_retained(bool settings_retained) {
    std::shared_ptr<IDevice> self = shared_from_this();
    // Separate from publish_connect because onConnect takes a second argument, which that handler
    // type has no room for.
    Producer<IIDevice::Connect>::notify(
        [self, settings_retained](IIDevice::Connect* s) { s->onConnect(self, settings_retained); },
        "Device::Connect::onConnect");
}

void Device::publish_config_change() {
    Producer<IIDevice::ConfigChange>::notify([](IIDevice::ConfigChange* s) { s->onConfigChange(); },
                                             "Device::Report::onConfigChange");
}

} // namespace tarnic
