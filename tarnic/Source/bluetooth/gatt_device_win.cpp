#include "bluetooth/gatt_device.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <utility>

#include "Windows/win32_bus.h"
#include "async/error_record.h"
#include "bluetooth/gatt_bus.h"
#include "bluetooth/gatt_reports.h"
#include "manager/device_manager_interface.h"

namespace tarnic {

using namespace gatt;

namespace {

// The two long UUIDs of the protocol characteristic; the first equals the
// protocol service's.
const GUID kFirstForm = {
    0x00010000, 0x0000, 0x1000, {0x80, 0x00, 0x6B, 0x2E, 0x95, 0xC4, 0x7F, 0x3D}};
const GUID kSecondForm = {
    0x00010001, 0x0000, 0x1000, {0x80, 0x00, 0x6B, 0x2E, 0x95, 0xC4, 0x7F, 0x3D}};

// A value buffer of `bytes` bytes, aligned for the value records.
template <class Record>
struct ValueBuffer {
    explicit ValueBuffer(std::size_t bytes) : storage(bytes / sizeof(ULONG64) + 1, 0) {}
    Record* get() { return reinterpret_cast<Record*>(storage.data()); }
    std::vector<ULONG64> storage;
};

bool is_long(const BTH_LE_UUID& uuid, const GUID& value) {
    return !uuid.IsShortUuid && IsEqualGUID(uuid.Value.LongUuid, value);
}

} // namespace

// Reached from the callback only through the registry, by the token of one
// opening: the system may deliver a notification after the device has
// closed, reopened or gone.
struct GattDevice::Control {
    // The delivery lock: guards the fields up to `token`.
    std::mutex mutex;
    std::condition_variable idle;
    std::weak_ptr<GattDevice> device;
    u32 in_flight = 0;
    // Of those, the deliveries whose own thread is closing the device: no
    // close waits for them.
    u32 closing = 0;
    bool alive = true;
    // The current opening's token; 0 while closed. Retired by close, so that
    // a notification of a closed opening finds nothing.
    uintptr_t token = 0;

    // The handle's hand-over to the Win32 bus, which closes it on a removal:
    // every use of the handle runs under handle_mutex while the handle of
    // `generation` is live, and the bus's callback ends that under the same
    // lock before the bus closes it.
    std::mutex handle_mutex;
    u64 generation = 0;
    bool live = false;
};

namespace {

std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<uintptr_t, std::weak_ptr<GattDevice::Control>>& registry() {
    static std::map<uintptr_t, std::weak_ptr<GattDevice::Control>> controls;
    return controls;
}

class Delivery;

// The notification this thread is delivering, innermost, if any.
thread_local Delivery* t_delivery = nullptr;

// One notification being delivered: counted while it runs, and only for the
// current opening.
class Delivery {
public:
    Delivery(GattDevice::Control& control, uintptr_t token) : control_(control) {
        std::lock_guard<std::mutex> lock(control_.mutex);
        if (!control_.alive || control_.token != token) return;
        ++control_.in_flight;
        entered_ = true;
        device_ = control_.device;
        previous_ = t_delivery;
        t_delivery = this;
    }
    ~Delivery() {
        if (!entered_) return;
        t_delivery = previous_;
        {
            std::lock_guard<std::mutex> lock(control_.mutex);
            --control_.in_flight;
            if (closing_) --control_.closing;
        }
        control_.idle.notify_all();
        for (auto& release : afterwards_) {
            try {
                release();
            } catch (...) {
                // Run where nothing may throw; the rest is still released.
            }
        }
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    bool entered() const { return entered_; }
    // The device of the opening, as it was when the delivery entered.
    std::shared_ptr<GattDevice> device() const { return device_.lock(); }

    // This thread's delivery for `control`, if any.
    static Delivery* of(const GattDevice::Control& control) {
        for (Delivery* d = t_delivery; d; d = d->previous_)
            if (&d->control_ == &control) return d;
        return nullptr;
    }
    // The thread is closing the device from inside this delivery: the
    // delivery is on the closing path, and what it has still to publish is
    // late.
    void mark_closing() {
        {
            std::lock_guard<std::mutex> lock(control_.mutex);
            if (closing_) return;
            closing_ = true;
            ++control_.closing;
        }
        control_.idle.notify_all();
    }
    // Only the delivering thread itself marks its delivery: no lock.
    bool closing() const { return closing_; }
    // Runs `release` once the delivery has ended; on this thread only.
    void afterwards(std::function<void()> release) { afterwards_.push_back(std::move(release)); }

private:
    GattDevice::Control& control_;
    bool entered_ = false;
    bool closing_ = false;
    std::weak_ptr<GattDevice> device_;
    Delivery* previous_ = nullptr;
    std::vector<std::function<void()>> afterwards_;
};

// Marks the calling thread's delivery, if any, as one that closes the device.
void closing_from_delivery(GattDevice::Control& control) {
    if (Delivery* own = Delivery::of(control)) own->mark_closing();
}

// Whether the calling thread delivers for `control` and is closing the
// device from there.
bool delivery_closing_here(const GattDevice::Control& control) {
    const Delivery* own = Delivery::of(control);
    return own && own->closing();
}

// Runs `use` with the handle under the handle lock, while the bus has not
// taken it; false with FileHandleClosed otherwise.
template <class Use>
bool with_live_handle(GattDevice::Control& control, Use&& use) {
    std::lock_guard<std::mutex> lock(control.handle_mutex);
    if (!control.live) {
        set_last_error(ErrorCode::FileHandleClosed);
        return false;
    }
    return use();
}

// Waits until every notification still being delivered is one on the
// closing path (the calling thread's own among them): two handlers that
// close the device at once on two threads never wait for each other.
void wait_idle(GattDevice::Control& control) {
    std::unique_lock<std::mutex> lock(control.mutex);
    control.idle.wait(lock, [&] { return control.in_flight <= control.closing; });
}

} // namespace

class GattDevice::OperationLock {
public:
    explicit OperationLock(GattDevice& device) : device_(device) {
        device_.mutex_.lock();
        ++device_.lock_depth_;
    }
    ~OperationLock() {
        std::vector<Released> released;
        bool wait = false;
        if (--device_.lock_depth_ == 0) {
            released = std::exchange(device_.let_go_, {});
            wait = std::exchange(device_.wait_after_release_, false);
        }
        device_.mutex_.unlock();
        if (released.empty() && !wait) return;
        // Let go from inside a delivery not on the closing path: a close
        // waits for that delivery, while an unregistration may wait for the
        // delivery whose subscriber is that close. Released once it has
        // ended, so neither waits for the other.
        Delivery* own = released.empty() ? nullptr : Delivery::of(*device_.control_);
        auto self = own && !own->closing() ? device_.weak_from_this().lock() : nullptr;
        if (self) {
            own->afterwards([self, released = std::move(released)]() mutable {
                const ErrorRecord reason = get_last_error();
                for (auto& r : released)
                    self->release(r);
                set_last_error_from(reason);
            });
            released.clear();
            if (!wait) return;
        }
        // The reason a step failed outlives the release of what it made.
        const ErrorRecord reason = get_last_error();
        for (auto& r : released)
            device_.release(r);
        if (wait) wait_idle(*device_.control_);
        set_last_error_from(reason);
    }
    OperationLock(const OperationLock&) = delete;
    OperationLock& operator=(const OperationLock&) = delete;

private:
    GattDevice& device_;
};

GattDevice::GattDevice(std::shared_ptr<GattBus> bus, std::weak_ptr<Win32Bus> win32_bus,
                       std::shared_ptr<IWin32System> system, std::string path)
    : bus_(bus), win32_bus_(std::move(win32_bus)), system_(std::move(system)),
      path_(std::move(path)), control_(std::make_shared<Control>()) {
    if (bus) set_executor(bus->get_executor());
    if (auto owner = win32_bus_.lock()) {
        if (auto manager = owner->device_manager().lock())
            descriptor_writes_disabled_ = manager->config_get(ConfigItem::BleDisableCccd);
    }
}

GattDevice::~GattDevice() {
    closing_ = true;
    closing_from_delivery(*control_);
    {
        std::lock_guard<std::mutex> lock(control_->mutex);
        control_->alive = false;
    }
    retire_token();
    wait_idle(*control_);
    OperationLock lock(*this);
    let_go(take_handles());
}

// ---- plain answers

bool GattDevice::is_connected() {
    return true;
}

std::weak_ptr<IHardwareBus> GattDevice::owner() {
    return std::weak_ptr<IHardwareBus>(bus_.lock());
}

std::string GattDevice::path() {
    return path_;
}

u32 GattDevice::product_id() {
    return product_id_.load();
}

std::string GattDevice::name() {
    return {};
}

future<std::string> GattDevice::name_async() {
    return make_ready_future(std::string());
}

u32 GattDevice::activity() {
    return 0;
}

HardwareType GattDevice::hardware_type() {
    return HardwareType::Gatt;
}

u32 GattDevice::device_index() {
    return 0;
}

// ---- open and close

bool GattDevice::fail_open(ErrorCode code, u32 value) {
    set_last_error(code, nullptr, value);
    return false;
}

void GattDevice::issue_token() {
    static std::atomic<uintptr_t> next_token{1};
    const uintptr_t token = next_token.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(registry_mutex());
        registry()[token] = control_;
    }
    std::lock_guard<std::mutex> lock(control_->mutex);
    control_->device = weak_from_this();
    control_->token = token;
}

void GattDevice::retire_token() {
    uintptr_t token = 0;
    {
        // Under the delivery lock: a delivery that has not entered by now
        // never does.
        std::lock_guard<std::mutex> lock(control_->mutex);
        token = std::exchange(control_->token, 0);
    }
    if (!token) return;
    std::lock_guard<std::mutex> lock(registry_mutex());
    registry().erase(token);
}

uintptr_t GattDevice::current_token() const {
    std::lock_guard<std::mutex> lock(control_->mutex);
    return control_->token;
}

bool GattDevice::handle_live() const {
    std::lock_guard<std::mutex> lock(control_->handle_mutex);
    return control_->live;
}

bool GattDevice::open() {
    if (closing_) return fail_open(ErrorCode::ShuttingDown);
    {
        OperationLock lock(*this);
        if (open_ && handle_live()) return true;
        // The bus has closed the handle: what was made on it goes, then the
        // device opens anew.
        if (open_) let_go(take_handles());
    }
    OperationLock lock(*this);
    return open_locked();
}

bool GattDevice::open_locked() {
    if (closing_) return fail_open(ErrorCode::ShuttingDown);
    if (open_) return handle_live() || fail_open(ErrorCode::FileHandleClosed);
    if (path_.empty()) return fail_open(ErrorCode::DevicePathEmpty);
    if (!system_) return fail_open(ErrorCode::ShuttingDown);
    auto wide = to_wide(path_);
    HANDLE file = system_->CreateFileW(wide.data(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        set_last_error(ErrorCode::FailedToOpenDevice, "CreateFile failed", GetLastError());
        return false;
    }
    file_ = file;
    open_ = true;
    issue_token();
    u64 generation;
    {
        // Live before the bus can see it: its callback may come as soon as
        // the registration is made.
        std::lock_guard<std::mutex> handle_lock(control_->handle_mutex);
        generation = ++control_->generation;
        control_->live = true;
    }
    // What a later step made goes once the operation mutex is let go: a
    // notification of an event registered meanwhile may be under way, and
    // its subscriber's write waits for the mutex.
    auto close_keeping_error = [this] {
        let_go(take_handles());
        return false;
    };
    if (!discovered_) {
        // Not yet handed to the bus: nobody else can close it meanwhile.
        if (!discover()) return close_keeping_error();
        product_id_ = gatt_reports::product_id_from_path(path_);
        discovered_ = true;
    }
    auto win32_bus = win32_bus_.lock();
    if (!win32_bus) {
        let_go(take_handles());
        return fail_open(ErrorCode::ShuttingDown);
    }
    std::weak_ptr<Control> weak_control = control_;
    notification_ = win32_bus->register_handle_notification(
        file_, [weak_control, generation](HandleEvent event) {
            auto control = weak_control.lock();
            if (!control) return;
            if (event == HandleEvent::QueryRemoveFailed) {
                // The vetoed removal left the handle closed: the device that
                // stays opens anew, off the bus's window thread.
                std::shared_ptr<GattDevice> device;
                {
                    std::lock_guard<std::mutex> lock(control->mutex);
                    device = control->device.lock();
                }
                if (device) device->reopen_later(generation);
                return;
            }
            // Waits for a use of the handle under way; none starts after.
            std::lock_guard<std::mutex> lock(control->handle_mutex);
            if (control->generation == generation) control->live = false;
        });
    if (!notification_) return close_keeping_error();
    if (!handle_live()) {
        // Taken by the bus as soon as registered.
        set_last_error(ErrorCode::FileHandleClosed);
        return close_keeping_error();
    }
    if (read_subscribed_ && !register_events()) return close_keeping_error();
    return true;
}

void GattDevice::reopen_later(u64 generation) {
    std::weak_ptr<GattDevice> weak = weak_from_this();
    try {
        async(
            get_executor(),
            [weak, generation] {
                if (auto self = weak.lock()) self->reopen_after_veto(generation);
            },
            "GattDevice reopen after vetoed removal")
            .ignore();
    } catch (const std::exception&) {
        // No queue to run it on: the next open or write opens anew.
    }
}

void GattDevice::reopen_after_veto(u64 generation) {
    u64 closes = 0;
    {
        OperationLock lock(*this);
        // Only the opening whose handle the bus took, still open and wanted.
        if (closing_ || !open_ || handle_live()) return;
        {
            std::lock_guard<std::mutex> handle_lock(control_->handle_mutex);
            if (control_->generation != generation) return;
        }
        closes = closes_;
        let_go(take_handles());
    }
    OperationLock lock(*this);
    // Closed or opened by someone else meanwhile.
    if (closes_ != closes || open_) return;
    open_locked();
}

void GattDevice::close() {
    // First: while this close waits, once the lock is let go, for an
    // unregistration or for the deliveries, another handler's close must not
    // wait for this one.
    closing_from_delivery(*control_);
    OperationLock lock(*this);
    ++closes_;
    let_go(take_handles());
    // No notification of this opening is published after close returns
    // (from a Write handler: after the write returns).
    wait_after_release_ = true;
}

GattDevice::Released GattDevice::take_handles() {
    Released released;
    configuration_written_ = false;
    released.events = std::exchange(event_handles_, {});
    events_registered_ = false;
    released.file = std::exchange(file_, INVALID_HANDLE_VALUE);
    released.notification = std::exchange(notification_, nullptr);
    open_ = false;
    {
        std::lock_guard<std::mutex> lock(control_->handle_mutex);
        control_->live = false;
    }
    retire_token();
    return released;
}

void GattDevice::let_go(Released released) {
    if (released.events.empty() && released.file == INVALID_HANDLE_VALUE && !released.notification)
        return;
    let_go_.push_back(std::move(released));
}

void GattDevice::let_go_events() {
    Released released;
    released.events = std::exchange(event_handles_, {});
    events_registered_ = false;
    let_go(std::move(released));
}

void GattDevice::release(Released& released) {
    // The events first: they were registered on the handle.
    for (auto handle : released.events) {
        try {
            system_->BluetoothGATTUnregisterEvent(handle, 0);
        } catch (const std::exception&) {
            // Run where nothing may throw; the rest is still released.
        }
    }
    released.events.clear();
    if (released.notification) {
        // The Win32 bus owns a handle it notifies on: it closes it, and a bus
        // that has gone has closed it already.
        if (auto win32_bus = win32_bus_.lock())
            win32_bus->unregister_handle_notification(released.notification, released.file);
    } else if (released.file != INVALID_HANDLE_VALUE) {
        CloseHandle(released.file);
    }
    released.file = INVALID_HANDLE_VALUE;
    released.notification = nullptr;
}

bool GattDevice::is_present() {
    {
        OperationLock lock(*this);
        configuration_written_ = false;
    }
    auto bus = bus_.lock();
    if (!bus) return true;
    return bus->has_path(path_);
}

// ---- discovery

bool GattDevice::discover() {
    characteristics_.clear();
    descriptors_.clear();
    first_form_ = false;
    std::vector<BTH_LE_GATT_SERVICE> services(kDiscoveryEntries);
    USHORT service_count = 0;
    HRESULT hr = system_->BluetoothGATTGetServices(file_, kDiscoveryEntries, services.data(),
                                                   &service_count, 0);
    if (SUCCEEDED(hr)) {
        service_count = std::min(service_count, kDiscoveryEntries);
        for (USHORT s = 0; s < service_count; ++s) {
            std::vector<BTH_LE_GATT_CHARACTERISTIC> found(kDiscoveryEntries);
            USHORT found_count = 0;
            if (SUCCEEDED(system_->BluetoothGATTGetCharacteristics(
                    file_, &services[s], kDiscoveryEntries, found.data(), &found_count, 0))) {
                found_count = std::min(found_count, kDiscoveryEntries);
                for (USHORT c = 0; c < found_count; ++c)
                    discover_characteristic(found[c]);
            }
            std::vector<BTH_LE_GATT_SERVICE> included(kDiscoveryEntries);
            USHORT included_count = 0;
            system_->BluetoothGATTGetIncludedServices(file_, &services[s], kDiscoveryEntries,
                                                      included.data(), &included_count, 0);
        }
    }
    if (characteristics_.empty() || descriptors_.empty()) {
        set_last_error(ErrorCode::Failure);
        return false;
    }
    return true;
}

void GattDevice::discover_characteristic(BTH_LE_GATT_CHARACTERISTIC& characteristic) {
    const BTH_LE_UUID& uuid = characteristic.CharacteristicUuid;
    const bool first = is_long(uuid, kFirstForm);
    const bool matched = first || is_long(uuid, kSecondForm);
    if (matched) characteristics_.push_back(characteristic);
    if (first) first_form_ = true;

    ValueBuffer<BTH_LE_GATT_CHARACTERISTIC_VALUE> value(kValueBufferBytes);
    USHORT required = 0;
    system_->BluetoothGATTGetCharacteristicValue(file_, &characteristic, kValueBufferBytes,
                                                 value.get(), &required, 0);

    std::vector<BTH_LE_GATT_DESCRIPTOR> descriptors(kDiscoveryEntries);
    USHORT count = 0;
    if (FAILED(system_->BluetoothGATTGetDescriptors(file_, &characteristic, kDiscoveryEntries,
                                                    descriptors.data(), &count, 0)))
        return;
    count = std::min(count, kDiscoveryEntries);
    for (USHORT d = 0; d < count; ++d) {
        ValueBuffer<BTH_LE_GATT_DESCRIPTOR_VALUE> read(kValueBufferBytes);
        if (FAILED(system_->BluetoothGATTGetDescriptorValue(
                file_, &descriptors[d], kValueBufferBytes, read.get(), &required, 0)))
            continue;
        if (read.get()->DescriptorType == ClientCharacteristicConfiguration && matched)
            descriptors_.push_back(descriptors[d]);
    }
}

// ---- notifications

void GattDevice::on_subscribe(IIHardwareDevice::Read* /*subscriber*/) {
    OperationLock lock(*this);
    read_subscribed_ = true;
    // On a handle the bus has closed nothing is registered: the next open
    // registers on its new handle.
    if (open_) register_events();
}

void GattDevice::on_unsubscribe(IIHardwareDevice::Read* /*subscriber*/) {
    OperationLock lock(*this);
    // The events stay registered.
    if (Producer<IIHardwareDevice::Read>::subscriber_count() == 0) read_subscribed_ = false;
}

bool GattDevice::register_events() {
    if (events_registered_) return true;
    let_go_events();
    events_registered_ = true;
    const uintptr_t token = current_token();
    const bool registered = with_live_handle(*control_, [&] {
        for (auto& characteristic : characteristics_) {
            BLUETOOTH_GATT_VALUE_CHANGED_EVENT_REGISTRATION registration{};
            registration.NumCharacteristics = 1;
            registration.Characteristics[0] = characteristic;
            BLUETOOTH_GATT_EVENT_HANDLE handle = nullptr;
            const HRESULT hr = system_->BluetoothGATTRegisterEvent(
                file_, CharacteristicValueChangedEvent, &registration, &GattDevice::on_event,
                reinterpret_cast<PVOID>(token), &handle, 0);
            if (FAILED(hr)) {
                set_last_error(ErrorCode::Failure, "BluetoothGATTRegisterEvent failed",
                               static_cast<u32>(hr));
                return false;
            }
            event_handles_.push_back(handle);
        }
        return true;
    });
    // Those registered before the failure may have a notification under way.
    if (!registered) let_go_events();
    return registered;
}

void CALLBACK GattDevice::on_event(BTH_LE_GATT_EVENT_TYPE type, PVOID parameter, PVOID context) {
    // Nothing leaves a callback of the system.
    try {
        if (!parameter || !context || type != CharacteristicValueChangedEvent) return;
        std::shared_ptr<Control> control;
        {
            std::lock_guard<std::mutex> lock(registry_mutex());
            auto found = registry().find(reinterpret_cast<uintptr_t>(context));
            if (found == registry().end()) return;
            control = found->second.lock();
        }
        if (!control) return;
        // Released after the delivery ends: the last reference may go here.
        std::shared_ptr<GattDevice> device;
        Delivery delivery(*control, reinterpret_cast<uintptr_t>(context));
        if (!delivery.entered()) return;
        device = delivery.device();
        if (!device) return;
        const auto* changed = static_cast<const BLUETOOTH_GATT_VALUE_CHANGED_EVENT*>(parameter);
        const BTH_LE_GATT_CHARACTERISTIC_VALUE* value = changed->CharacteristicValue;
        if (!value) return;
        device->publish_value(value->Data, value->DataSize);
    } catch (...) {
        // A failing notification is dropped.
    }
}

void GattDevice::publish_value(const Byte* data, std::size_t size) {
    const bool first_form = first_form_.load();
    std::vector<Byte> report = gatt_reports::input_report(data, size, first_form);
    const u32 length = static_cast<u32>(size + (first_form ? 1 : 2));
    Producer<IIHardwareDevice::Read>::notify(
        [report, length, control = control_](IIHardwareDevice::Read* s) {
            // A subscriber before this one closed the device: the rest of
            // the delivery is late, and no close waits for it.
            if (delivery_closing_here(*control)) return;
            s->onRead(report, 0, length);
        },
        "GattDevice::Read::onRead");
}

// ---- writing

void GattDevice::publish_write(const std::vector<Byte>& report, ErrorCode code, u32 value) {
    // A handler that writes again sets the thread's last error; the write
    // that published still reports its own.
    const ErrorRecord own = get_last_error();
    Producer<IIHardwareDevice::Write>::notify(
        [report, code, value](IIHardwareDevice::Write* s) { s->onWrite(report, code, value); },
        "GattDevice::Write::onWrite");
    set_last_error_from(own);
}

future<void> GattDevice::refuse(bool event) {
    const ErrorRecord reason = get_last_error();
    if (event) publish_write({}, reason.code, reason.value);
    return make_exceptional_future(exception_from_last_error());
}

future<void> GattDevice::refuse(ErrorCode code, bool event) {
    set_last_error(code);
    return refuse(event);
}

future<void> GattDevice::write(std::vector<Byte> report, bool blocking) {
    OperationLock lock(*this);
    // A handle the bus has closed is refused until the device opens anew.
    if (!open_locked()) return refuse(true);
    if (file_ == INVALID_HANDLE_VALUE) return refuse(ErrorCode::InvalidDeviceHandle, true);
    if (notification_) {
        auto win32_bus = win32_bus_.lock();
        if (!win32_bus || !win32_bus->is_handle_registered(notification_, file_))
            return refuse(ErrorCode::FileHandleClosed, true);
    }
    if (characteristics_.empty()) return refuse(ErrorCode::InvalidDeviceHandle, true);
    if (!configuration_written_) {
        const bool written = with_live_handle(*control_, [&] {
            for (auto& descriptor : descriptors_) {
                BTH_LE_GATT_DESCRIPTOR_VALUE value{};
                value.DescriptorType = ClientCharacteristicConfiguration;
                value.ClientCharacteristicConfiguration.IsSubscribeToNotification =
                    descriptor_writes_disabled_ ? FALSE : TRUE;
                const HRESULT hr =
                    system_->BluetoothGATTSetDescriptorValue(file_, &descriptor, &value, 0);
                if (FAILED(hr)) {
                    set_last_error(ErrorCode::Failure, "BluetoothGATTSetDescriptorValue failed",
                                   static_cast<u32>(hr));
                    return false;
                }
            }
            return true;
        });
        if (!written) return refuse(get_last_error().code == ErrorCode::FileHandleClosed);
        configuration_written_ = true;
    }
    if (descriptor_writes_disabled_) return refuse(ErrorCode::Abandoned, false);
    if (report.size() < gatt_reports::kShortestReport)
        return refuse(ErrorCode::WriteTooShort, true);
    if (report.size() > gatt_reports::kReportLength)
        return refuse(ErrorCode::WriteExceedsCollectionSize, true);
    if (blocking && !events_registered_)
        return refuse(ErrorCode::CannotPerformWriteWithoutReadThreadRunning, true);

    const bool first_form = first_form_.load();
    const std::vector<Byte> data = gatt_reports::characteristic_value(report, first_form);
    ValueBuffer<BTH_LE_GATT_CHARACTERISTIC_VALUE> value(
        offsetof(BTH_LE_GATT_CHARACTERISTIC_VALUE, Data) + data.size());
    value.get()->DataSize = static_cast<ULONG>(data.size());
    std::memcpy(value.get()->Data, data.data(), data.size());
    BTH_LE_GATT_CHARACTERISTIC characteristic = characteristics_.back();
    HRESULT hr = S_OK;
    if (!with_live_handle(*control_, [&] {
            hr = system_->BluetoothGATTSetCharacteristicValue(
                file_, &characteristic, value.get(), 0,
                first_form ? BLUETOOTH_GATT_FLAG_NONE : BLUETOOTH_GATT_FLAG_WRITE_WITHOUT_RESPONSE);
            return true;
        }))
        return refuse(true);
    if (first_form) report.resize(gatt_reports::kReportLength, 0);
    if (FAILED(hr)) {
        set_last_error(ErrorCode::WriteError, "BluetoothGATTSetCharacteristicValue failed",
                       static_cast<u32>(hr));
        publish_write(report, ErrorCode::WriteError, static_cast<u32>(hr));
        return make_exceptional_future(exception_from_last_error());
    }
    publish_write(report, ErrorCode::Success, 0);
    return make_ready_future();
}

} // namespace tarnic
