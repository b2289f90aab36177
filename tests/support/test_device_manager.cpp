/*
 * Stands in for the device manager in tests: it holds the settings, a software id, a persist
 * folder and the devices it made, and tells listeners of changes. Setters, device creation and
 * removal run as jobs on a queue with one worker, so they follow one another; the plain bool
 * variants post the same job and wait for it. Fields read from other threads are copied under the
 * mutex, which is released before a listener or a device is called. Jobs hold the manager weakly,
 * so it must be owned by a shared_ptr, as create() arranges.
 */
#include "support/test_device_manager.h"

#include <algorithm>
#include <utility>

#include "async/error_record.h"
#include "async/executors.h"
#include "device/device.h"
#include "device/random_source.h"

namespace tarnic::test {

namespace {

constexpr u32 kMustNotBlock = 1;
// With a single worker, a job posted here sees the finished effects of the jobs before it; the
// read-then-write steps below rely on that.
constexpr u32 kOneWorker = 1;

// Ids 1 and 15 pass unchanged, while 0, 16 or a negative number is replaced by a random id, so the
// result lies in 1 to 15.
int checked_software_id(int id) {
    if (id >= 1 && id <= 15) return id;
    return static_cast<int>(random_in_range(10, 14));
}

} // namespace

std::shared_ptr<TestDeviceManager> TestDeviceManager::create(int software_id) {
    return std::make_shared<TestDeviceManager>(software_id, Key{});
}

TestDeviceManager::TestDeviceManager(int software_id, Key)
    : jobs("tarnic internal jobs", kMustNotBlock, kOneWorker),
      config(std::make_shared<Configuration>()), swid(checked_software_id(software_id)) {
    // Sets the executor that the later get_executor() calls post to.
    set_executor(jobs);
    // The real manager's defaults; 4, 10 and 11 stay unset.
    for (ConfigItem on : {ConfigItem::BleMonitor, ConfigItem::MeridanBrb, ConfigItem::ResetPolicy2})
        config->set(static_cast<int>(on), 1);
    // These are written as explicit zeros, which keeps them apart from the items that have no
    // entry in the store.
    for (int off : {0, 1, 3, 5, 6, 7, 9, 13})
        config->set(off, 0);
}

// Swapping the list out under the lock and clearing it after lets device destructors run with the
// mutex free. jobs is the first member declared, so it is destroyed after the other members.
TestDeviceManager::~TestDeviceManager() {
    // The devices go before the job queue stops, so that what they post on
    // the way is refused by a queue that still exists.
    std::vector<std::shared_ptr<Device>> left;
    {
        std::lock_guard<std::mutex> lock(mutex);
        left.swap(made);
    }
    left.clear();
}

// Starts the shutdown of each device in turn and returns the future of the last one; the earlier
// futures are ignored. With no devices the result is ready at once.
future<void> TestDeviceManager::shutdown_async() {
    future<void> last = make_ready_future();
    for (auto& device : made_devices()) {
        last.ignore();
        last = device->shutdown_async();
    }
    return last;
}

future<DeviceList> TestDeviceManager::devices_async() {
    return make_ready_future(devices());
}

future<DeviceList> TestDeviceManager::devices_on_bus_async(std::shared_ptr<IDevice> /*bus*/) {
    return make_ready_future(DeviceList{});
}

DeviceList TestDeviceManager::devices() {
    const auto made_now = made_devices();
    return DeviceList(made_now.begin(), made_now.end());
}

DeviceList TestDeviceManager::devices_on_bus(std::shared_ptr<IDevice> /*bus*/) {
    return {};
}

future<void> TestDeviceManager::set_persist_async(std::string folder) {
    std::weak_ptr<TestDeviceManager> weak = weak_from_this();
    // The job captures a weak pointer because the queue is a member of the manager: a strong one
    // would let a waiting job keep its own queue's owner alive.
    return async(
        get_executor(),
        [weak, folder = std::move(folder)]() mutable {
            auto self = weak.lock();
            if (!self) throw executor_error(executor_errc::capture_expired);
            // "cache" becomes "cache/", while "cache/", a trailing backslash and the empty string
            // stay as they are.
            if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += "/";
            std::vector<std::shared_ptr<Device>> devices;
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                self->persist = folder;
                // The list is copied so that set_cache_directory runs without the mutex held.
                devices = self->made;
            }
            for (auto& d : devices)
                d->set_cache_directory(folder);
        },
        "DevMgr set_persist");
}

void TestDeviceManager::set_software_id(int id) {
    std::lock_guard<std::mutex> lock(mutex);
    swid = checked_software_id(id);
}

int TestDeviceManager::software_id() {
    std::lock_guard<std::mutex> lock(mutex);
    return swid;
}

bool TestDeviceManager::config_default(ConfigItem item, bool& value) {
    value = config_default(item);
    return true;
}

// Answers from a fixed list that has to match the items the constructor sets to 1;
// config_set_async does not change it.
bool TestDeviceManager::config_default(ConfigItem item) {
    switch (item) {
    case ConfigItem::BleMonitor:
    case ConfigItem::MeridanBrb:
    case ConfigItem::ResetPolicy2: return true;
    default: return false;
    }
}

bool TestDeviceManager::config_get(ConfigItem item, bool& value) {
    value = config->get(static_cast<int>(item)) != 0;
    return true;
}

bool TestDeviceManager::config_get(ConfigItem item) {
    return config->get(static_cast<int>(item)) != 0;
}

future<void> TestDeviceManager::config_set_async(ConfigItem item, bool value) {
    std::weak_ptr<TestDeviceManager> weak = weak_from_this();
    return async(
        get_executor(),
        [weak, item, value] {
            auto self = weak.lock();
            if (!self) throw executor_error(executor_errc::capture_expired);
            const bool old = self->config->get(static_cast<int>(item)) != 0;
            self->config->set(static_cast<int>(item), value ? 1 : 0);
            // Listeners hear of real changes only: setting true over true stores 1 again and stops
            // here.
            if (old == value) return;
            self->Producer<ConfigChanged>::notify(
                [item, value](ConfigChanged* s) { s->onConfigChanged(item, value); },
                "DeviceManager::ConfigChanged::onConfigChanged");
        },
        "DevMgr config_set");
}

// Unlike config_set_async, this writes on the calling thread and notifies nobody; the blob is
// stored before the ready future is returned.
future<void> TestDeviceManager::config_set_blob_async(u32 key, ConfigBlob blob) {
    config->set_blob(static_cast<int>(key), std::move(blob));
    return make_ready_future();
}

std::map<int, ConfigBlob> TestDeviceManager::config_blobs() {
    return config->blobs();
}

bool TestDeviceManager::is_active() {
    std::lock_guard<std::mutex> lock(mutex);
    return active;
}

future<void> TestDeviceManager::set_active_async(bool value) {
    std::weak_ptr<TestDeviceManager> weak = weak_from_this();
    return async(
        get_executor(),
        [weak, value] {
            auto self = weak.lock();
            if (!self) throw executor_error(executor_errc::capture_expired);
            bool old;
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                old = self->active;
                self->active = value;
            }
            // Only false to false is silent. Setting true while already active notifies again, as
            // do both real changes.
            if (!old && !value) return;
            self->Producer<ActiveChanged>::notify(
                [value](ActiveChanged* s) { s->onActiveChanged(value); },
                "DeviceManager::ActiveChanged::onActiveChanged");
        },
        "DevMgr set_active");
}

// Reads the error of the calling thread, so it has to be called where the failure happened;
// Success reports nothing.
void TestDeviceManager::report_unreported_error(const char* context) {
    const ErrorRecord last = get_last_error();
    if (last.code == ErrorCode::Success) return;
    const ErrorCode code = last.code;
    const char* message = last.message;
    const u32 value = last.value;
    Producer<UnreportedError>::notify(
        [context, code, message, value](UnreportedError* s) {
            s->onUnreportedError(context, code, message, value);
        },
        "DeviceManager::UnreportedError::onUnreportedError");
}

void TestDeviceManager::report_sentry_event(SentryEvent::Severity severity,
                                            SentryEvent::Category category, std::string text,
                                            bool flag) {
    {
        // The record is stored before listeners are told, so a listener can already find it
        // through sentry_events().
        std::lock_guard<std::mutex> lock(mutex);
        sentries.push_back({severity, category, text, flag});
    }
    Producer<SentryEvent>::notify(
        [severity, category, text, flag](SentryEvent* s) {
            s->onSentryEvent(severity, category, text, flag);
        },
        "DeviceManager::SentryEvent::onSentryEvent");
}

// Blocks until the job has run. Called from a job, it would wait for the one worker it occupies;
// the same goes for set_active and config_set.
bool TestDeviceManager::set_persist(std::string folder) {
    return wait_result(set_persist_async(std::move(folder)));
}

bool TestDeviceManager::set_active(bool value) {
    return wait_result(set_active_async(value));
}

bool TestDeviceManager::config_set(ConfigItem item, bool value) {
    return wait_result(config_set_async(item, value));
}

std::string TestDeviceManager::persist_directory() const {
    std::lock_guard<std::mutex> lock(mutex);
    return persist;
}

std::shared_ptr<Device> TestDeviceManager::make_device(std::shared_ptr<IHardwareDevice> hardware) {
    auto self = shared_from_this();
    ErrorRecord failure;
    std::shared_ptr<Device> device;
    // Capturing locals by reference works because run_on_jobs waits for the job to end.
    const bool ran = run_on_jobs([&] {
        if (!hardware->open()) {
            // The last error belongs to the worker thread here, so it is carried out in failure
            // and set again on the caller's thread below.
            failure = get_last_error();
            return;
        }
        device = Device::create(self, hardware, config);
        device->init(self);
        // No set_persist job can run between this line and the push into made, so a new device
        // cannot miss a folder change.
        device->set_cache_directory(persist_directory());
        {
            std::lock_guard<std::mutex> lock(mutex);
            made.push_back(device);
        }
        std::shared_ptr<IDevice> published = device;
        Producer<ArrivalRemoval>::notify(
            [published](ArrivalRemoval* s) { s->onDeviceArrival(published); },
            "DeviceManager::ArrivalRemoval::onDeviceArrival");
    });
    if (!ran) return nullptr;
    if (!device) set_last_error(failure.code, failure.message, failure.value);
    return device;
}

void TestDeviceManager::remove_device(const std::shared_ptr<Device>& device) {
    if (!device) return;
    run_on_jobs([&] {
        // Whoever finds the device in the list removes it, so a second call or a foreign device
        // does nothing and the removal is published once. Listeners receive a device that is
        // already detached.
        bool known;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto found = std::find(made.begin(), made.end(), device);
            known = found != made.end();
            if (known) made.erase(found);
        }
        if (!known) return;
        device->detach();
        std::shared_ptr<IDevice> published = device;
        Producer<ArrivalRemoval>::notify(
            [published](ArrivalRemoval* s) { s->onDeviceRemoval(published); },
            "DeviceManager::ArrivalRemoval::onDeviceRemoval");
    });
}

std::vector<std::shared_ptr<Device>> TestDeviceManager::made_devices() const {
    std::lock_guard<std::mutex> lock(mutex);
    return made;
}

bool TestDeviceManager::run_on_jobs(std::function<void()> work) {
    return wait_result(async(get_executor(), std::move(work), "TestDeviceManager job"));
}

std::vector<TestDeviceManager::SentryRecord> TestDeviceManager::sentry_events() const {
    std::lock_guard<std::mutex> lock(mutex);
    return sentries;
}

} // namespace tarnic::test
