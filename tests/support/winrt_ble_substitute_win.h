#pragma once

// Substitute Bluetooth classes of the Windows Runtime, reached by the library
// through the system's activation functions (winrt_substitute_win.h): the
// radio, the device watchers, the advertisement watcher, Bluetooth and
// Bluetooth LE device objects with their GATT services and characteristics,
// buffers and data readers. A maker's device answers its protocol
// characteristic from a simulated firmware, with notifications sent from a
// thread of their own as the platform sends them.

#include <windows.h>

#include <activation.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "async/job_queue.h"
#include "async/types.h"
#include "bluetooth/winrt_loader.h"
#include "support/sim_firmware.h"
#include "support/winrt_ble_stubs_win.h"
#include "support/winrt_substitute_win.h"

namespace tarnic::test {

struct StubIActivationFactory : IActivationFactory {
    using iface = IActivationFactory;
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
        if (instance) *instance = nullptr;
        return E_NOTIMPL;
    }
};

// A substitute object over stub bases; it answers each base's interface and
// is agile.
template <class... Stubs>
class Sub : public Stubs... {
public:
    Sub() = default;
    Sub(const Sub&) = delete;
    Sub& operator=(const Sub&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IInspectable) ||
            iid == __uuidof(IAgileObject)) {
            *out = first();
        } else {
            (match<Stubs>(iid, out) || ...);
        }
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
        *count = 0;
        *iids = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
        *name = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
        *level = BaseTrust;
        return S_OK;
    }

protected:
    virtual ~Sub() = default;

private:
    using First = std::tuple_element_t<0, std::tuple<Stubs...>>;
    IInspectable* first() {
        return static_cast<IInspectable*>(
            static_cast<typename First::iface*>(static_cast<First*>(this)));
    }
    template <class S>
    bool match(REFIID iid, void** out) {
        if (iid != __uuidof(typename S::iface)) return false;
        *out = static_cast<typename S::iface*>(static_cast<S*>(this));
        return true;
    }
    std::atomic<ULONG> refs_{1};
};

template <class T, class... Args>
ComPtr<T> make_sub(Args&&... args) {
    ComPtr<T> object;
    object.Attach(new T(std::forward<Args>(args)...));
    return object;
}

// An event of a substitute: handlers by token, raised on the raising thread.
template <class H>
class SubEvent {
public:
    HRESULT add(H* handler, EventRegistrationToken* token) {
        if (!handler || !token) return E_POINTER;
        std::lock_guard lock(mutex_);
        token->value = ++next_;
        handlers_[token->value] = handler;
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        std::unique_lock lock(mutex_);
        handlers_.erase(token.value);
        if (!wait_on_remove_) return S_OK;
        // As Windows may: the removal returns once no call of the handler is
        // under way on another thread. A wait beyond a generous limit gives
        // up and is counted as stalled.
        auto others = [&] {
            for (const auto& [t, thread] : calling_)
                if (t == token.value && thread != std::this_thread::get_id()) return true;
            return false;
        };
        ++waiting_;
        if (!idle_.wait_for(lock, std::chrono::seconds(20), [&] { return !others(); })) ++stalled_;
        --waiting_;
        return S_OK;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return handlers_.size();
    }
    template <class... A>
    void raise(A... args) {
        std::map<INT64, ComPtr<H>> copy;
        {
            std::lock_guard lock(mutex_);
            copy = handlers_;
        }
        for (auto& [token, handler] : copy) {
            std::multimap<INT64, std::thread::id>::iterator call;
            {
                std::lock_guard lock(mutex_);
                call = calling_.emplace(token, std::this_thread::get_id());
            }
            handler->Invoke(args...);
            {
                std::lock_guard lock(mutex_);
                calling_.erase(call);
            }
            idle_.notify_all();
        }
    }

    // Off at first: a removal returns at once.
    void wait_on_remove(bool on) {
        std::lock_guard lock(mutex_);
        wait_on_remove_ = on;
    }
    std::size_t removals_waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    std::size_t stalled_removals() const {
        std::lock_guard lock(mutex_);
        return stalled_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    INT64 next_ = 0;
    std::map<INT64, ComPtr<H>> handlers_;
    // Calls under way, by token, with their threads.
    std::multimap<INT64, std::thread::id> calling_;
    bool wait_on_remove_ = false;
    std::size_t waiting_ = 0;
    std::size_t stalled_ = 0;
};

// How a substitute's operations end: completed with the result, or with a
// handler the operation refuses, a GetResults that fails, or a cancellation.
struct OperationFault {
    HRESULT refuse_handler = S_OK;
    HRESULT fail_results = S_OK;
    bool canceled = false;
    // The operation stays Started; with `ignores_cancel` a Cancel leaves it
    // so too.
    bool never_ends = false;
    bool ignores_cancel = false;
};

// The operations made to stay Started, so that a test sees them waited for
// and ends them (as Canceled) before it goes.
class ParkedOperations {
public:
    template <class T>
    void park(const ComPtr<SubstituteOperation<T>>& op) {
        std::lock_guard lock(mutex_);
        parked_.push_back({[op] { return op->has_handler(); },
                           [op] { op->finish(winrt::AsyncStatus::Canceled); }});
    }
    // Parked operations that have a completion handler: waited for.
    std::size_t awaited() const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& p : parked_)
            n += p.awaited() ? 1 : 0;
        return n;
    }
    void end_all() {
        std::vector<Parked> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(parked_);
        }
        for (auto& p : taken)
            p.end();
    }

private:
    struct Parked {
        std::function<bool()> awaited;
        std::function<void()> end;
    };
    mutable std::mutex mutex_;
    std::vector<Parked> parked_;
};
inline ParkedOperations& parked_operations() {
    static ParkedOperations parked;
    return parked;
}

template <class T>
ComPtr<IAsyncOperation<T>> finished(wait_results_t<T> value, const OperationFault& fault = {}) {
    auto op = winrt::make<SubstituteOperation<T>>();
    if (FAILED(fault.refuse_handler)) op->refuse_handler(fault.refuse_handler);
    if (FAILED(fault.fail_results)) op->fail_results(fault.fail_results);
    if (fault.ignores_cancel) op->ignore_cancel();
    if (fault.never_ends) {
        parked_operations().park(op);
        return op;
    }
    if (fault.canceled)
        op->finish(AsyncStatus::Canceled);
    else
        op->complete(std::move(value));
    return op;
}

// A string handle made through the library's own loader, as the library
// reads it.
inline HSTRING hstring(const std::wstring& text) {
    return createHString(text).release();
}
std::wstring text_of(HSTRING text);

// ---- values and collections

class SubPropertyValue final : public Sub<StubIPropertyValue> {
public:
    explicit SubPropertyValue(bool value) : boolean_(value) {}
    explicit SubPropertyValue(std::wstring value) : string_(std::move(value)) {}
    HRESULT STDMETHODCALLTYPE get_Type(PropertyType* type) override;
    HRESULT STDMETHODCALLTYPE GetBoolean(boolean* value) override;
    HRESULT STDMETHODCALLTYPE GetString(HSTRING* value) override;

private:
    std::optional<bool> boolean_;
    std::optional<std::wstring> string_;
};

// A watcher report's properties: the address, connected and paired, each
// without a value when absent.
struct SubProperties {
    std::optional<std::wstring> address;
    std::optional<bool> connected;
    std::optional<bool> paired;
};

// As a watcher reports them: every property it was asked for is a key, and
// one without a value is there with a null value.
class SubPropertyMap final : public Sub<StubIMapView<HSTRING, IInspectable*>> {
public:
    SubPropertyMap(const std::vector<std::wstring>& requested, const SubProperties& properties);
    HRESULT STDMETHODCALLTYPE Lookup(HSTRING key, IInspectable** value) override;
    HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override;
    HRESULT STDMETHODCALLTYPE HasKey(HSTRING key, boolean* found) override;

private:
    std::map<std::wstring, ComPtr<IInspectable>> values_;
};

template <class T>
class SubView final : public Sub<StubIVectorView<T>> {
public:
    using Element = std::remove_pointer_t<T>;
    explicit SubView(std::vector<ComPtr<Element>> items) : items_(std::move(items)) {}
    HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T* item) override {
        *item = nullptr;
        if (index >= items_.size()) return E_BOUNDS;
        *item = ComPtr<Element>(items_[index]).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override {
        *size = static_cast<UINT32>(items_.size());
        return S_OK;
    }

private:
    std::vector<ComPtr<Element>> items_;
};

class SubGuidVector final : public Sub<StubIVector<GUID>> {
public:
    explicit SubGuidVector(std::vector<GUID> items) : items_(std::move(items)) {}
    HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, GUID* item) override;
    HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override;

private:
    std::vector<GUID> items_;
};

class SubBuffer final : public Sub<StubIBuffer> {
public:
    explicit SubBuffer(std::vector<Byte> bytes) : bytes(std::move(bytes)) {}
    HRESULT STDMETHODCALLTYPE get_Capacity(UINT32* capacity) override;
    HRESULT STDMETHODCALLTYPE get_Length(UINT32* length) override;
    const std::vector<Byte> bytes;
};

// ---- device enumeration

class SubDeviceWatcher final : public Sub<StubIDeviceWatcher> {
public:
    explicit SubDeviceWatcher(std::vector<std::wstring> property_names)
        : property_names(std::move(property_names)) {}

    HRESULT STDMETHODCALLTYPE add_Added(DeviceInformationHandler* h,
                                        EventRegistrationToken* t) override;
    HRESULT STDMETHODCALLTYPE remove_Added(EventRegistrationToken t) override;
    HRESULT STDMETHODCALLTYPE add_Updated(DeviceInformationUpdateHandler* h,
                                          EventRegistrationToken* t) override;
    HRESULT STDMETHODCALLTYPE remove_Updated(EventRegistrationToken t) override;
    HRESULT STDMETHODCALLTYPE add_Removed(DeviceInformationUpdateHandler* h,
                                          EventRegistrationToken* t) override;
    HRESULT STDMETHODCALLTYPE remove_Removed(EventRegistrationToken t) override;
    HRESULT STDMETHODCALLTYPE add_EnumerationCompleted(DeviceWatcherHandler* h,
                                                       EventRegistrationToken* t) override;
    HRESULT STDMETHODCALLTYPE remove_EnumerationCompleted(EventRegistrationToken t) override;
    HRESULT STDMETHODCALLTYPE get_Status(DeviceWatcherStatus* status) override;
    HRESULT STDMETHODCALLTYPE Start() override;
    HRESULT STDMETHODCALLTYPE Stop() override;

    // Reports as the platform sends them, on the calling thread.
    void added(const std::wstring& id, const std::wstring& name, const SubProperties& properties);
    void updated(const std::wstring& id, const SubProperties& properties);
    void removed(const std::wstring& id, const SubProperties& properties);
    void enumeration_completed();
    void set_status(DeviceWatcherStatus status) { status_ = status; }
    DeviceWatcherStatus status() const { return status_; }
    std::size_t handler_count() const;
    int starts() const { return starts_; }

    // Runs after each Start, on the starting thread; a test usually reports
    // from there through the substitutes' own thread.
    std::function<void(SubDeviceWatcher&)> on_start;
    const std::vector<std::wstring> property_names;

private:
    std::atomic<DeviceWatcherStatus> status_{DeviceWatcherStatus::Created};
    std::atomic<int> starts_{0};
    SubEvent<DeviceInformationHandler> added_;
    SubEvent<DeviceInformationUpdateHandler> updated_;
    SubEvent<DeviceInformationUpdateHandler> removed_;
    SubEvent<DeviceWatcherHandler> completed_;
};

// ---- radios

class SubRadio final : public Sub<StubIRadio> {
public:
    SubRadio(RadioKind kind, RadioState state) : kind_(kind), state_(state) {}
    HRESULT STDMETHODCALLTYPE add_StateChanged(RadioHandler* h, EventRegistrationToken* t) override;
    HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken t) override;
    HRESULT STDMETHODCALLTYPE get_State(RadioState* state) override;
    HRESULT STDMETHODCALLTYPE get_Kind(RadioKind* kind) override;

    // Changes the state and reports it on the calling thread.
    void switch_to(RadioState state);
    std::size_t handler_count() const { return changed_.count(); }

    // Runs inside each get_State once the state was read, on the reading
    // thread: a test holds the reader there with the state it read.
    std::function<void()> on_state_read;

private:
    const RadioKind kind_;
    std::atomic<RadioState> state_;
    SubEvent<RadioHandler> changed_;
};

// ---- advertisements

class SubAdvertisementWatcher final : public Sub<StubIBluetoothLEAdvertisementWatcher> {
public:
    HRESULT STDMETHODCALLTYPE put_ScanningMode(BluetoothLEScanningMode mode) override;
    HRESULT STDMETHODCALLTYPE Start() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE add_Received(AdvertisementReceivedHandler* h,
                                           EventRegistrationToken* t) override;
    HRESULT STDMETHODCALLTYPE remove_Received(EventRegistrationToken t) override;

    // One advertisement, reported on the calling thread.
    void advertise(UINT64 address, const std::wstring& local_name, std::vector<GUID> uuids);
    bool running() const { return running_; }
    BluetoothLEScanningMode mode() const { return mode_; }
    std::size_t handler_count() const { return received_.count(); }

private:
    std::atomic<bool> running_{false};
    std::atomic<BluetoothLEScanningMode> mode_{BluetoothLEScanningMode::Passive};
    SubEvent<AdvertisementReceivedHandler> received_;
};

// ---- GATT

class SubCharacteristic final : public Sub<StubIGattCharacteristic, StubIGattCharacteristic3> {
public:
    SubCharacteristic(GUID uuid, std::shared_ptr<job_queue> notifier)
        : uuid_(uuid), notifier_(std::move(notifier)) {}

    HRESULT STDMETHODCALLTYPE get_Uuid(GUID* uuid) override;
    HRESULT STDMETHODCALLTYPE ReadValueAsync(IAsyncOperation<IGattReadResult*>** op) override;
    HRESULT STDMETHODCALLTYPE
    WriteValueWithOptionAsync(IBuffer* value, GattWriteOption option,
                              IAsyncOperation<GattCommunicationStatus>** op) override;
    HRESULT STDMETHODCALLTYPE add_ValueChanged(ValueChangedHandler* h,
                                               EventRegistrationToken* t) override;
    HRESULT STDMETHODCALLTYPE remove_ValueChanged(EventRegistrationToken t) override;
    HRESULT STDMETHODCALLTYPE WriteClientCharacteristicConfigurationDescriptorWithResultAsync(
        GattClientCharacteristicConfigurationDescriptorValue value,
        IAsyncOperation<IGattWriteResult*>** op) override;

    // The value a read answers; none answers a read result without a value.
    std::optional<std::vector<Byte>> value;
    GattCommunicationStatus read_status = GattCommunicationStatus::Success;
    GattCommunicationStatus write_status = GattCommunicationStatus::Success;
    GattCommunicationStatus descriptor_status = GattCommunicationStatus::Success;
    // Runs inside each notification's reading of its value, on the
    // notifying thread: a test holds the handler there. Set before notifying.
    std::function<void()> on_value_read;
    // Answers each packet written: the values to notify.
    std::function<std::vector<std::vector<Byte>>(const std::vector<Byte>&)> on_write;

    // Sends a notification from the substitutes' thread.
    void notify(std::vector<Byte> value);
    // Sends it on the calling thread.
    void notify_here(const std::vector<Byte>& value);
    std::vector<std::vector<Byte>> written() const;
    std::vector<GattClientCharacteristicConfigurationDescriptorValue> descriptor_writes() const;
    std::size_t handler_count() const { return changed_.count(); }
    // Removing the ValueChanged handler waits for its calls on other
    // threads, as Windows may; off at first.
    void removal_waits_for_calls(bool on) { changed_.wait_on_remove(on); }
    std::size_t removals_waiting() const { return changed_.removals_waiting(); }
    std::size_t stalled_removals() const { return changed_.stalled_removals(); }

private:
    const GUID uuid_;
    std::shared_ptr<job_queue> notifier_;
    mutable std::mutex mutex_;
    std::vector<std::vector<Byte>> written_;
    std::vector<GattClientCharacteristicConfigurationDescriptorValue> descriptor_writes_;
    SubEvent<ValueChangedHandler> changed_;
};

class SubService final
    : public Sub<StubIGattDeviceService, StubIGattDeviceService3, StubIClosable> {
public:
    explicit SubService(GUID uuid) : uuid_(uuid) {}
    HRESULT STDMETHODCALLTYPE get_Uuid(GUID* uuid) override;
    HRESULT STDMETHODCALLTYPE RequestAccessAsync(IAsyncOperation<DeviceAccessStatus>** op) override;
    HRESULT STDMETHODCALLTYPE OpenAsync(GattSharingMode mode,
                                        IAsyncOperation<GattOpenStatus>** op) override;
    HRESULT STDMETHODCALLTYPE GetCharacteristicsWithCacheModeAsync(
        BluetoothCacheMode mode, IAsyncOperation<IGattCharacteristicsResult*>** op) override;
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

    DeviceAccessStatus access = DeviceAccessStatus::Allowed;
    GattOpenStatus open_status = GattOpenStatus::Success;
    GattCommunicationStatus characteristics_status = GattCommunicationStatus::Success;
    std::vector<ComPtr<SubCharacteristic>> characteristics;
    // The characteristics result gives a null list.
    bool null_characteristics = false;
    std::optional<GattSharingMode> opened_with;
    OperationFault access_fault;
    // Runs inside each RequestAccessAsync before it answers, on the calling
    // thread: a test holds the GATT discovery there.
    std::function<void()> on_access_request;

private:
    const GUID uuid_;
};

class SubLEDevice final
    : public Sub<StubIBluetoothLEDevice, StubIBluetoothLEDevice3, StubIClosable> {
public:
    explicit SubLEDevice(std::wstring name) : name_(std::move(name)) {}
    HRESULT STDMETHODCALLTYPE get_Name(HSTRING* name) override;
    HRESULT STDMETHODCALLTYPE get_ConnectionStatus(BluetoothConnectionStatus* status) override;
    HRESULT STDMETHODCALLTYPE add_ConnectionStatusChanged(BluetoothLEDeviceHandler* h,
                                                          EventRegistrationToken* t) override;
    HRESULT STDMETHODCALLTYPE remove_ConnectionStatusChanged(EventRegistrationToken t) override;
    HRESULT STDMETHODCALLTYPE GetGattServicesWithCacheModeAsync(
        BluetoothCacheMode mode, IAsyncOperation<IGattDeviceServicesResult*>** op) override;
    HRESULT STDMETHODCALLTYPE Close() override;

    // Changes the connection and reports it on the calling thread.
    void set_connected(bool connected);
    std::size_t handler_count() const { return changed_.count(); }
    // Removing the ConnectionStatusChanged handler waits for its calls on
    // other threads, as Windows may; off at first.
    void removal_waits_for_calls(bool on) { changed_.wait_on_remove(on); }
    std::size_t stalled_removals() const { return changed_.stalled_removals(); }
    int closes() const { return closes_; }
    int service_listings() const { return listings_; }

    GattCommunicationStatus services_status = GattCommunicationStatus::Success;
    std::vector<ComPtr<SubService>> services;
    // The services result gives a null list.
    bool null_services = false;
    OperationFault listing_fault;
    // Runs inside each ConnectionStatusChanged handler call's reading of the
    // status, on the reporting thread: a test holds the handler there.
    std::function<void()> on_status_read;
    // Runs inside each get_ConnectionStatus once the status is read, before
    // it answers: a test holds a caller whose answer then goes stale.
    std::function<void()> on_status_answered;
    // Runs inside each GetGattServicesWithCacheModeAsync before it answers,
    // on the calling thread: a test holds the GATT discovery there.
    std::function<void()> on_services_listing;

private:
    const std::wstring name_;
    std::atomic<bool> connected_{false};
    std::atomic<int> closes_{0};
    std::atomic<int> listings_{0};
    SubEvent<BluetoothLEDeviceHandler> changed_;
};

class SubClassicDevice final : public Sub<StubIBluetoothDevice, StubIClosable> {
public:
    HRESULT STDMETHODCALLTYPE get_ConnectionStatus(BluetoothConnectionStatus* status) override;
    HRESULT STDMETHODCALLTYPE add_ConnectionStatusChanged(BluetoothDeviceHandler* h,
                                                          EventRegistrationToken* t) override;
    HRESULT STDMETHODCALLTYPE remove_ConnectionStatusChanged(EventRegistrationToken t) override;
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
    std::atomic<bool> connected{false};

private:
    SubEvent<BluetoothDeviceHandler> changed_;
};

// ---- the whole Bluetooth of the substitutes

// The maker's ids.
inline constexpr GUID kSubDeviceInformation = {
    0x0000180A, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
inline constexpr GUID kSubSerialNumber = {
    0x00002A25, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
inline constexpr GUID kSubPnpId = {
    0x00002A50, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
inline constexpr GUID kSubProtocolService = {
    0x00010000, 0x0000, 0x1000, {0x80, 0x00, 0x6B, 0x2E, 0x95, 0xC4, 0x7F, 0x3D}};
inline constexpr GUID kSubSecondService = {
    0x00050000, 0x0000, 0x1000, {0x80, 0x00, 0x6B, 0x2E, 0x95, 0xC4, 0x7F, 0x3D}};
inline constexpr GUID kSubProtocolCharacteristic = {
    0x00010001, 0x0000, 0x1000, {0x80, 0x00, 0x6B, 0x2E, 0x95, 0xC4, 0x7F, 0x3D}};
inline constexpr GUID kSubSecondCharacteristic = {
    0x00050001, 0x0000, 0x1000, {0x80, 0x00, 0x6B, 0x2E, 0x95, 0xC4, 0x7F, 0x3D}};

class SubBluetooth {
public:
    // Registers every class; the radio starts as given.
    explicit SubBluetooth(RadioState radio_state = RadioState::On);
    ~SubBluetooth();
    SubBluetooth(const SubBluetooth&) = delete;
    SubBluetooth& operator=(const SubBluetooth&) = delete;

    // A maker's Bluetooth LE device at `address`: the Device Information
    // service with serial number and PnP ID, and the protocol service whose
    // characteristic answers from `firmware` (none: writes answer nothing).
    ComPtr<SubLEDevice> add_maker_device(UINT64 address, const std::wstring& name,
                                         std::vector<Byte> serial, u16 product_id,
                                         std::shared_ptr<SimFirmware> firmware = nullptr);
    // The protocol characteristic of a device made by add_maker_device.
    ComPtr<SubCharacteristic> protocol_characteristic(const ComPtr<SubLEDevice>& device);

    // The watchers the bus made; null until it made them.
    ComPtr<SubDeviceWatcher> le_watcher() const;
    ComPtr<SubDeviceWatcher> classic_watcher() const;
    ComPtr<SubAdvertisementWatcher> advertisement_watcher() const { return advertisements_; }
    ComPtr<SubRadio> radio() const { return radio_; }
    // Runs `work` on the substitutes' own thread, as the platform's threads.
    void post(std::function<void()> work);

    std::mutex mutex;
    RadioAccessStatus access = RadioAccessStatus::Allowed;
    OperationFault access_fault;
    OperationFault radios_fault;
    OperationFault le_device_fault;
    OperationFault classic_device_fault;
    OperationFault services_fault;
    std::vector<ComPtr<SubRadio>> radios;
    std::map<UINT64, ComPtr<SubLEDevice>> le_devices;
    std::map<UINT64, ComPtr<SubClassicDevice>> classic_devices;
    std::vector<UINT64> le_lookups;
    std::shared_ptr<job_queue> notifier = std::make_shared<job_queue>("substitute bluetooth", 0, 1);

    // Called by the factories.
    void watcher_made(bool le, ComPtr<SubDeviceWatcher> watcher);

private:
    ComPtr<SubRadio> radio_;
    ComPtr<SubAdvertisementWatcher> advertisements_;
    ComPtr<SubDeviceWatcher> le_watcher_;
    ComPtr<SubDeviceWatcher> classic_watcher_;
    std::vector<std::unique_ptr<ScopedWinRTClass>> classes_;
};

} // namespace tarnic::test
