#include "manager/ctarnic.h"

#include <exception>
#include <utility>

#include "async/error_record.h"
#include "device/failed_future.h"
#include "device/tarnic_exceptions.h"
#include "manager/device_manager.h"

namespace tarnic {

CTarnic g_tarnic;

namespace {

TarnicExceptionShuttingDown shutting_down_error() {
    return TarnicExceptionShuttingDown(nullptr, 0);
}

template <class T = void>
future<T> refused() {
    return failed_future<T>(shutting_down_error());
}

} // namespace

CTarnic::CTarnic() = default;

CTarnic::~CTarnic() {
    destroyed.exchange(true);
    // Let go while every field still stands: the manager's end publishes
    // removals whose subscribers may call this object again.
    std::shared_ptr<DeviceManager> last;
    {
        std::lock_guard<std::mutex> lock(manager_mutex);
        last.swap(manager_ptr);
    }
    last.reset();
}

std::shared_ptr<DeviceManager> CTarnic::manager() {
    if (destroyed) return nullptr;
    std::lock_guard<std::mutex> lock(manager_mutex);
    if (shutting_down) {
        set_last_error(ErrorCode::ShuttingDown);
        return nullptr;
    }
    if (!manager_ptr) manager_ptr = std::make_shared<DeviceManager>();
    return manager_ptr;
}

std::shared_ptr<DeviceManager> CTarnic::current_manager() {
    if (destroyed) return nullptr;
    std::lock_guard<std::mutex> lock(manager_mutex);
    return manager_ptr;
}

std::shared_ptr<DeviceManager> CTarnic::device_manager() {
    return manager();
}

future<void> CTarnic::shutdown_async() {
    auto m = manager();
    return m ? m->shutdown_async() : refused();
}

future<DeviceList> CTarnic::devices_async() {
    auto m = manager();
    return m ? m->devices_async() : refused<DeviceList>();
}

future<DeviceList> CTarnic::devices_on_bus_async(std::shared_ptr<IDevice> bus) {
    auto m = manager();
    return m ? m->devices_on_bus_async(std::move(bus)) : refused<DeviceList>();
}

future<void> CTarnic::set_persist_async(std::string folder) {
    auto m = manager();
    return m ? m->set_persist_async(std::move(folder)) : refused();
}

void CTarnic::set_software_id(int id) {
    auto m = manager();
    if (!m) throw shutting_down_error();
    m->set_software_id(id);
}

int CTarnic::software_id() {
    auto m = manager();
    if (!m) throw shutting_down_error();
    return m->software_id();
}

bool CTarnic::config_default(ConfigItem item, bool& value) {
    auto m = manager();
    return m && m->config_default(item, value);
}

bool CTarnic::config_default(ConfigItem item) {
    auto m = manager();
    if (!m) throw shutting_down_error();
    return m->config_default(item);
}

bool CTarnic::config_get(ConfigItem item, bool& value) {
    auto m = manager();
    return m && m->config_get(item, value);
}

bool CTarnic::config_get(ConfigItem item) {
    auto m = manager();
    if (!m) throw shutting_down_error();
    return m->config_get(item);
}

future<void> CTarnic::config_set_async(ConfigItem item, bool value) {
    auto m = manager();
    return m ? m->config_set_async(item, value) : refused();
}

future<void> CTarnic::config_set_blob_async(u32 key, ConfigBlob blob) {
    auto m = manager();
    if (!m) throw shutting_down_error();
    return m->config_set_blob_async(key, std::move(blob));
}

std::map<int, ConfigBlob> CTarnic::config_blobs() {
    auto m = manager();
    if (!m) throw shutting_down_error();
    return m->config_blobs();
}

bool CTarnic::is_active() {
    auto m = manager();
    if (!m) throw shutting_down_error();
    return m->is_active();
}

future<void> CTarnic::set_active_async(bool active) {
    auto m = manager();
    return m ? m->set_active_async(active) : refused();
}

void CTarnic::report_unreported_error(const char* context) {
    if (auto m = current_manager()) m->report_unreported_error(context);
}

void CTarnic::report_sentry_event(SentryEvent::Severity severity, SentryEvent::Category category,
                                  std::string text, bool flag) {
    if (auto m = current_manager())
        m->report_sentry_event(severity, category, std::move(text), flag);
}

DeviceList CTarnic::devices() {
    auto m = manager();
    return m ? m->devices() : DeviceList{};
}

DeviceList CTarnic::devices_on_bus(std::shared_ptr<IDevice> bus) {
    auto m = manager();
    return m ? m->devices_on_bus(std::move(bus)) : DeviceList{};
}

bool CTarnic::set_persist(std::string folder) {
    auto m = manager();
    return m && m->set_persist(std::move(folder));
}

bool CTarnic::set_active(bool active) {
    auto m = manager();
    if (!m) {
        set_last_error(ErrorCode::ShuttingDown);
        return false;
    }
    return m->set_active(active);
}

bool CTarnic::config_set(ConfigItem item, bool value) {
    auto m = manager();
    return m && m->config_set(item, value);
}

executor CTarnic::get_executor() const {
    auto m = const_cast<CTarnic*>(this)->manager();
    return m ? m->get_executor() : immediate_executor();
}

namespace {

template <class E>
void relay_subscribe(const std::shared_ptr<DeviceManager>& m, E* subscriber, executor ex) {
    if (m) m->Producer<E>::subscribe(subscriber, safe_executor(ex));
}

template <class E>
void relay_unsubscribe(const std::shared_ptr<DeviceManager>& m, E* subscriber) {
    if (m) m->Producer<E>::unsubscribe(subscriber);
}

} // namespace

void CTarnic::subscribe(ArrivalRemoval* subscriber, executor ex) {
    relay_subscribe(manager(), subscriber, std::move(ex));
}

void CTarnic::unsubscribe(ArrivalRemoval* subscriber) {
    relay_unsubscribe(current_manager(), subscriber);
}

void CTarnic::subscribe(ActiveChanged* subscriber, executor ex) {
    relay_subscribe(manager(), subscriber, std::move(ex));
}

void CTarnic::unsubscribe(ActiveChanged* subscriber) {
    relay_unsubscribe(current_manager(), subscriber);
}

void CTarnic::subscribe(ConfigChanged* subscriber, executor ex) {
    relay_subscribe(manager(), subscriber, std::move(ex));
}

void CTarnic::unsubscribe(ConfigChanged* subscriber) {
    relay_unsubscribe(current_manager(), subscriber);
}

void CTarnic::subscribe(UnreportedError* subscriber, executor ex) {
    relay_subscribe(manager(), subscriber, std::move(ex));
}

void CTarnic::unsubscribe(UnreportedError* subscriber) {
    relay_unsubscribe(current_manager(), subscriber);
}

void CTarnic::subscribe(SentryEvent* subscriber, executor ex) {
    relay_subscribe(manager(), subscriber, std::move(ex));
}

void CTarnic::unsubscribe(SentryEvent* subscriber) {
    relay_unsubscribe(current_manager(), subscriber);
}

std::shared_ptr<Producer<IIDeviceManager::ArrivalRemoval>> CTarnic::arrival_removal_producer() {
    return manager();
}

std::shared_ptr<Producer<IIDeviceManager::ActiveChanged>> CTarnic::active_changed_producer() {
    return manager();
}

std::shared_ptr<Producer<IIDeviceManager::UnreportedError>> CTarnic::unreported_error_producer() {
    return manager();
}

std::shared_ptr<Producer<IIDeviceManager::SentryEvent>> CTarnic::sentry_event_producer() {
    return manager();
}

void CTarnic::begin_shutdown() {
    shutting_down = true;
}

void CTarnic::reset() {
    if (destroyed) return;
    std::shared_ptr<DeviceManager> old;
    {
        std::lock_guard<std::mutex> lock(manager_mutex);
        old.swap(manager_ptr);
    }
    shutting_down = false;
    if (old) {
        try {
            old->shutdown_async().get();
        } catch (...) {
            // The old manager goes whatever its devices answered.
        }
    }
    old.reset();
}

void CTarnic::shutdown_and_reset() {
    shutting_down = true;
    reset();
}

} // namespace tarnic
