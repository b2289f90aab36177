/*
 * Simulates the Windows Bluetooth LE GATT calls in memory: a SimGattSetup lists services,
 * characteristics and descriptors, and SimGattDevice answers enumeration, reads, writes and event
 * registration from it. A value write is logged, turned into a long report for the firmware model,
 * and the replies are queued in pending_. The deliverer_ thread takes them from there and calls
 * the callback of each active registration. mutex_ guards the logs, registrations, error settings
 * and queue; it is released around callbacks, hooks and the firmware, so these may call back into
 * the device. changed_ serves every wait here, which is why it is signalled with notify_all.
 */
#include "support/sim_gatt_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace tarnic::test {

using namespace gatt;

namespace {

// Doubles as the UUID of the first-form characteristic, and set_characteristic_value tells the two
// forms apart by comparing with it.
const GUID kProtocolService = {
    0x00010000, 0x0000, 0x1000, {0x80, 0x00, 0x6B, 0x2E, 0x95, 0xC4, 0x7F, 0x3D}};
const GUID kSecondForm = {
    0x00010001, 0x0000, 0x1000, {0x80, 0x00, 0x6B, 0x2E, 0x95, 0xC4, 0x7F, 0x3D}};

constexpr HRESULT kMoreData = HRESULT_FROM_WIN32(ERROR_MORE_DATA);
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
constexpr HRESULT kInvalid = E_INVALIDARG;
// Length of a notification in the second form. The first form also carries the device index, so
// its notifications are one byte longer, 19.
constexpr std::size_t kNotificationBytes = 18;

USHORT service_handle(std::size_t s) {
    return static_cast<USHORT>((s + 1) * 0x10);
}
// Each characteristic takes two handles, its own and the value handle right after it. Service 1
// has handle 0x20, so its characteristic 0 gets 0x21 with the value at 0x22. Services lie 0x10
// apart, so at most seven characteristics fit in one before the handles run into the next service.
USHORT characteristic_handle(std::size_t s, std::size_t c) {
    return static_cast<USHORT>(service_handle(s) + 2 * c + 1);
}

// Copies `items` into a caller's buffer of `count` entries as the system
// does: the number in `actual`, ERROR_MORE_DATA when they do not fit.
template <class T>
HRESULT hand_out(const std::vector<T>& items, USHORT count, T* out, USHORT* actual) {
    // The count is written before any other check, so a caller can ask for the size with a null
    // buffer, get ERROR_MORE_DATA and call again with enough room.
    if (!actual) return kInvalid;
    *actual = static_cast<USHORT>(items.size());
    // An empty list fails as not found even for a size query; `actual` is already 0 by then.
    if (items.empty()) return kNotFound;
    // Nothing is copied unless the whole list fits. With three items and room for two, `out` stays
    // untouched and `actual` says 3.
    if (!out || count < items.size()) return kMoreData;
    std::copy(items.begin(), items.end(), out);
    return S_OK;
}

} // namespace

const GUID& gatt_protocol_service() {
    return kProtocolService;
}
const GUID& gatt_first_form() {
    return kProtocolService;
}
const GUID& gatt_second_form() {
    return kSecondForm;
}

// The flag and the union member must agree: readers look at IsShortUuid first to know which of the
// two members holds the value.
BTH_LE_UUID SimGattSetup::long_uuid(const GUID& value) {
    BTH_LE_UUID uuid{};
    uuid.IsShortUuid = FALSE;
    uuid.Value.LongUuid = value;
    return uuid;
}

BTH_LE_UUID SimGattSetup::short_uuid(USHORT value) {
    BTH_LE_UUID uuid{};
    uuid.IsShortUuid = TRUE;
    uuid.Value.ShortUuid = value;
    return uuid;
}

// `form` picks only the characteristic's UUID, and with it the layout of writes and notifications.
// The service UUID is the same for both forms, so a client has to look at the characteristic to
// know which one it has.
SimGattSetup SimGattSetup::protocol(const GUID& form) {
    SimGattSetup setup;
    // Device information: serial number and PnP id, short UUIDs.
    setup.services.push_back(
        {short_uuid(0x180A), {{short_uuid(0x2A25), {}}, {short_uuid(0x2A50), {}}}});
    Characteristic protocol{long_uuid(form),
                            {CharacteristicUserDescription, ClientCharacteristicConfiguration}};
    setup.services.push_back({long_uuid(kProtocolService), {protocol}});
    return setup;
}

// The thread starts inside the initializer list and may run at once, so everything run_deliveries
// touches has to be declared ahead of deliverer_ in the class.
SimGattDevice::SimGattDevice(SimGattSetup setup)
    : setup_(std::move(setup)), deliverer_([this] { run_deliveries(); }) {}

// Notifications still queued are dropped, but a callback already running is waited for. Must not
// run on deliverer_ itself, since a thread cannot join itself.
SimGattDevice::~SimGattDevice() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    deliverer_.join();
}

void SimGattDevice::run_deliveries() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        // Checked before the queue is used, so a stop wins over notifications that are still
        // pending.
        if (stopping_) return;
        std::vector<Byte> data = std::move(pending_.front());
        pending_.pop_front();
        // notify takes mutex_ itself and runs foreign callbacks, so the lock must be given up
        // first. The entry is already off the queue, so nothing else can deliver it again.
        lock.unlock();
        notify(data);
        lock.lock();
    }
}

// Builds the variable-length value the callback expects. The storage is made of 64-bit words for
// alignment, and the extra word rounds the size up: with Data at offset 4, 18 bytes of data give
// (4 + 18) / 8 + 1 = 3 words, or 24 bytes. Event and value live only until the callback returns.
void SimGattDevice::deliver(const Registration& registration, const std::vector<Byte>& data) {
    std::vector<ULONG64> storage(
        (offsetof(BTH_LE_GATT_CHARACTERISTIC_VALUE, Data) + data.size()) / sizeof(ULONG64) + 1);
    auto* value = reinterpret_cast<BTH_LE_GATT_CHARACTERISTIC_VALUE*>(storage.data());
    value->DataSize = static_cast<ULONG>(data.size());
    if (!data.empty()) std::memcpy(value->Data, data.data(), data.size());
    BLUETOOTH_GATT_VALUE_CHANGED_EVENT event{};
    // The event names the value handle, one above the characteristic's own handle that the
    // registration stores.
    event.ChangedAttributeHandle = static_cast<USHORT>(registration.characteristic + 1);
    // This is the size of the whole rounded buffer; the payload length is in DataSize.
    event.CharacteristicValueDataSize = storage.size() * sizeof(ULONG64);
    event.CharacteristicValue = value;
    registration.callback(CharacteristicValueChangedEvent, &event, registration.context);
}

// Works on a copy of the active registrations taken under the lock. One that is unregistered after
// the copy is still called, and wait_deliveries is what lets the caller wait that out. Returns how
// many callbacks were called, on the calling thread.
std::size_t SimGattDevice::notify(const std::vector<Byte>& data) {
    std::vector<Registration> active;
    std::vector<UnderWay> under_way;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& r : registrations_)
            if (r.active) active.push_back(r);
        // Has to happen under the same lock as the copy. Otherwise an unregistration could slip in
        // between, find no delivery under way and return while the callback is still to come.
        under_way = track_locked(active);
    }
    deliver_tracked(active, under_way, data);
    return active.size();
}

// `index` counts registrations in the order they were made, inactive ones included. An index out
// of range or an inactive entry calls nothing and returns false.
bool SimGattDevice::notify_one(std::size_t index, const std::vector<Byte>& data) {
    std::vector<Registration> chosen;
    std::vector<UnderWay> under_way;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index < registrations_.size() && registrations_[index].active)
            chosen.push_back(registrations_[index]);
        under_way = track_locked(chosen);
    }
    deliver_tracked(chosen, under_way, data);
    return !chosen.empty();
}

// Must be called with mutex_ held. Marks each chosen handle as being delivered on this thread; one
// handle may have several marks when threads deliver at the same time, so each mark is kept to be
// erased singly.
std::vector<SimGattDevice::UnderWay>
SimGattDevice::track_locked(const std::vector<Registration>& chosen) {
    std::vector<UnderWay> under_way;
    for (const auto& r : chosen)
        under_way.push_back(delivering_.emplace(r.handle, std::this_thread::get_id()));
    return under_way;
}

void SimGattDevice::deliver_tracked(const std::vector<Registration>& chosen,
                                    const std::vector<UnderWay>& under_way,
                                    const std::vector<Byte>& data) {
    // Each mark goes as soon as its own callback returns, so an unregistration of the first handle
    // need not wait for the callbacks after it. The two vectors run in parallel, entry for entry.
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        deliver(chosen[k], data);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            delivering_.erase(under_way[k]);
        }
        changed_.notify_all();
    }
}

std::vector<SimGattWrite> SimGattDevice::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

// Returns at once if enough writes are already logged, and false if 20 seconds pass first. The
// count covers the device's whole life and leaves out writes refused with an error.
bool SimGattDevice::wait_writes(std::size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return writes_.size() >= count; });
}

std::vector<bool> SimGattDevice::descriptor_writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return descriptor_writes_;
}

std::vector<SimGattDevice::Registration> SimGattDevice::registrations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registrations_;
}

std::size_t SimGattDevice::active_registrations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count_if(registrations_.begin(), registrations_.end(),
                                                  [](const auto& r) { return r.active; }));
}

// The error stays in force for every later call until a success code such as S_OK replaces it. The
// other fail_ setters work the same way.
void SimGattDevice::fail_services(HRESULT hr) {
    std::lock_guard<std::mutex> lock(mutex_);
    services_error_ = hr;
}
void SimGattDevice::fail_registrations(HRESULT hr) {
    std::lock_guard<std::mutex> lock(mutex_);
    register_error_ = hr;
}
void SimGattDevice::fail_value_writes(HRESULT hr) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_error_ = hr;
}
void SimGattDevice::fail_descriptor_writes(HRESULT hr) {
    std::lock_guard<std::mutex> lock(mutex_);
    descriptor_error_ = hr;
}

// Recomputes the handle of each characteristic and compares, so only a characteristic's own handle
// matches, not its value handle. setup_ is read without mutex_, so it must stay unchanged while
// calls are made. `found` is left alone on failure.
bool SimGattDevice::find_characteristic(USHORT attribute, Found& found) const {
    for (std::size_t s = 0; s < setup_.services.size(); ++s) {
        for (std::size_t c = 0; c < setup_.services[s].characteristics.size(); ++c) {
            if (characteristic_handle(s, c) == attribute) {
                found = {s, c};
                return true;
            }
        }
    }
    return false;
}

HRESULT SimGattDevice::services(USHORT count, BTH_LE_GATT_SERVICE* out, USHORT* actual) {
    // Runs before the error is read and without the lock, so the hook can call fail_services and
    // have it apply to this very call.
    if (on_services) on_services();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (FAILED(services_error_)) return services_error_;
    }
    std::vector<BTH_LE_GATT_SERVICE> list;
    for (std::size_t s = 0; s < setup_.services.size(); ++s)
        list.push_back({setup_.services[s].uuid, service_handle(s)});
    return hand_out(list, count, out, actual);
}

HRESULT SimGattDevice::characteristics(const BTH_LE_GATT_SERVICE* service, USHORT count,
                                       BTH_LE_GATT_CHARACTERISTIC* out, USHORT* actual) {
    if (!service) return kInvalid;
    // The service is found again by its handle alone; the UUID in the caller's record is not
    // looked at.
    for (std::size_t s = 0; s < setup_.services.size(); ++s) {
        if (service_handle(s) != service->AttributeHandle) continue;
        std::vector<BTH_LE_GATT_CHARACTERISTIC> list;
        for (std::size_t c = 0; c < setup_.services[s].characteristics.size(); ++c) {
            BTH_LE_GATT_CHARACTERISTIC record{};
            record.ServiceHandle = service_handle(s);
            record.CharacteristicUuid = setup_.services[s].characteristics[c].uuid;
            record.AttributeHandle = characteristic_handle(s, c);
            record.CharacteristicValueHandle = static_cast<USHORT>(record.AttributeHandle + 1);
            record.IsWritable = record.IsWritableWithoutResponse = record.IsNotifiable = TRUE;
            list.push_back(record);
        }
        return hand_out(list, count, out, actual);
    }
    return kNotFound;
}

HRESULT SimGattDevice::descriptors(const BTH_LE_GATT_CHARACTERISTIC* characteristic, USHORT count,
                                   BTH_LE_GATT_DESCRIPTOR* out, USHORT* actual) {
    Found f;
    if (!characteristic || !find_characteristic(characteristic->AttributeHandle, f))
        return kNotFound;
    std::vector<BTH_LE_GATT_DESCRIPTOR> list;
    const auto& types = setup_.services[f.service].characteristics[f.characteristic].descriptors;
    for (std::size_t d = 0; d < types.size(); ++d) {
        BTH_LE_GATT_DESCRIPTOR record{};
        record.ServiceHandle = characteristic->ServiceHandle;
        record.CharacteristicHandle = characteristic->AttributeHandle;
        record.DescriptorType = types[d];
        record.DescriptorUuid = SimGattSetup::short_uuid(static_cast<USHORT>(0x2900 + types[d]));
        // Above the characteristic's value handle, unique per characteristic.
        record.AttributeHandle =
            static_cast<USHORT>(0x1000 + characteristic->AttributeHandle * 8 + d);
        list.push_back(record);
    }
    return hand_out(list, count, out, actual);
}

HRESULT SimGattDevice::characteristic_value(const BTH_LE_GATT_CHARACTERISTIC* characteristic,
                                            ULONG size, BTH_LE_GATT_CHARACTERISTIC_VALUE* value,
                                            USHORT* required) {
    Found f;
    if (!characteristic || !find_characteristic(characteristic->AttributeHandle, f))
        return kNotFound;
    // The size includes the one data byte declared in the structure, although the value handed
    // back is empty.
    const ULONG needed = sizeof(BTH_LE_GATT_CHARACTERISTIC_VALUE);
    if (required) *required = static_cast<USHORT>(needed);
    if (!value || size < needed) return kMoreData;
    value->DataSize = 0;
    return S_OK;
}

HRESULT SimGattDevice::descriptor_value(const BTH_LE_GATT_DESCRIPTOR* descriptor, ULONG size,
                                        BTH_LE_GATT_DESCRIPTOR_VALUE* value, USHORT* required) {
    if (!descriptor) return kInvalid;
    Found f;
    if (!find_characteristic(descriptor->CharacteristicHandle, f)) return kNotFound;
    const ULONG needed = sizeof(BTH_LE_GATT_DESCRIPTOR_VALUE);
    if (required) *required = static_cast<USHORT>(needed);
    if (!value || size < needed) return kMoreData;
    // The value starts out zeroed, so a configuration descriptor reads as not subscribed whatever
    // set_descriptor_value was given before.
    std::memset(value, 0, needed);
    value->DescriptorType = descriptor->DescriptorType;
    value->DescriptorUuid = descriptor->DescriptorUuid;
    return S_OK;
}

HRESULT SimGattDevice::set_descriptor_value(const BTH_LE_GATT_DESCRIPTOR* descriptor,
                                            const BTH_LE_GATT_DESCRIPTOR_VALUE* value) {
    if (!descriptor || !value || value->DescriptorType != descriptor->DescriptorType)
        return kInvalid;
    std::lock_guard<std::mutex> lock(mutex_);
    if (FAILED(descriptor_error_)) return descriptor_error_;
    // Only subscription changes are logged, true for on and false for off. Other descriptor types
    // succeed without a trace, and a write failed by fail_descriptor_writes is not logged.
    if (value->DescriptorType == ClientCharacteristicConfiguration)
        descriptor_writes_.push_back(
            value->ClientCharacteristicConfiguration.IsSubscribeToNotification != FALSE);
    return S_OK;
}

HRESULT SimGattDevice::register_event(BTH_LE_GATT_EVENT_TYPE type, PVOID parameter,
                                      PFNBLUETOOTH_GATT_EVENT_CALLBACK callback, PVOID context,
                                      BLUETOOTH_GATT_EVENT_HANDLE* handle) {
    if (type != CharacteristicValueChangedEvent || !parameter || !callback || !handle)
        return kInvalid;
    const auto* registration =
        static_cast<const BLUETOOTH_GATT_VALUE_CHANGED_EVENT_REGISTRATION*>(parameter);
    Found f;
    if (registration->NumCharacteristics != 1 ||
        !find_characteristic(registration->Characteristics[0].AttributeHandle, f))
        return kInvalid;
    // Called after the arguments are checked and before anything is recorded, without the lock. A
    // failure code from the hook becomes the result and leaves no registration behind.
    if (on_registration) {
        const HRESULT hr = on_registration();
        if (FAILED(hr)) return hr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (FAILED(register_error_)) return register_error_;
    // Handles are made up from a counter and not reused, so an old handle cannot match a later
    // registration.
    next_handle_ += 0x10;
    Registration r;
    r.callback = callback;
    r.context = context;
    r.characteristic = registration->Characteristics[0].AttributeHandle;
    r.handle = reinterpret_cast<BLUETOOTH_GATT_EVENT_HANDLE>(next_handle_);
    registrations_.push_back(r);
    *handle = r.handle;
    return S_OK;
}

// The entry is only marked inactive, which keeps the indexes used by notify_one stable and lets
// registrations() show past ones. A second call with the same handle returns false. Does not wait
// for running callbacks; wait_deliveries does.
bool SimGattDevice::unregister_event(BLUETOOTH_GATT_EVENT_HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& r : registrations_) {
        if (r.handle == handle && r.active) {
            r.active = false;
            return true;
        }
    }
    return false;
}

void SimGattDevice::wait_deliveries(BLUETOOTH_GATT_EVENT_HANDLE handle) {
    const auto self = std::this_thread::get_id();
    auto busy = [&] {
        auto [from, to] = delivering_.equal_range(handle);
        // Deliveries on the calling thread do not count: a callback that unregisters itself would
        // otherwise wait for its own return.
        return std::any_of(from, to, [&](const auto& d) { return d.second != self; });
    };
    std::unique_lock<std::mutex> lock(mutex_);
    if (!busy()) return;
    ++waiting_;
    changed_.notify_all();
    // The limit keeps a deadlock in the tested code from hanging the run; such a wait ends after
    // 20 seconds and is counted in stalled_.
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !busy(); })) ++stalled_;
    --waiting_;
}

std::size_t SimGattDevice::unregistrations_waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

std::size_t SimGattDevice::stalled_unregistrations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stalled_;
}

HRESULT SimGattDevice::set_characteristic_value(const BTH_LE_GATT_CHARACTERISTIC* characteristic,
                                                const BTH_LE_GATT_CHARACTERISTIC_VALUE* value,
                                                ULONG flags) {
    Found f;
    if (!characteristic || !value || !find_characteristic(characteristic->AttributeHandle, f))
        return kInvalid;
    std::vector<Byte> bytes(value->Data, value->Data + value->DataSize);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (FAILED(write_error_)) return write_error_;
        writes_.push_back({bytes, flags, characteristic->AttributeHandle});
    }
    // Wakes wait_writes before the firmware has worked out its answer, so a logged write does not
    // mean that its reply is queued yet.
    changed_.notify_all();
    if (!setup_.firmware) return S_OK;
    // The second form carries the payload alone, the first form the device
    // index too: the firmware sees a whole long report either way.
    const bool first_form =
        characteristic->CharacteristicUuid.IsShortUuid == FALSE &&
        IsEqualGUID(characteristic->CharacteristicUuid.Value.LongUuid, kProtocolService);
    // Rebuilds the full report and pads it with zeros. First-form bytes follow the report id
    // directly, as they already begin with the index; for the second form kSelfIndex is put in
    // between.
    std::vector<Byte> report{kLongReport};
    if (!first_form) report.push_back(kSelfIndex);
    report.insert(report.end(), bytes.begin(), bytes.end());
    report.resize(kLongLength, 0);
    std::vector<std::vector<Byte>> replies = setup_.firmware->answer(report);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& reply : replies) {
            // Undoes the same framing on the way back. A 20-byte reply loses its id and becomes 19
            // bytes in the first form, and loses id and index to become 18 in the second; a
            // shorter one is padded to that length.
            const std::size_t skip = first_form ? 1 : 2;
            if (reply.size() <= skip) continue;
            std::vector<Byte> data(reply.begin() + skip, reply.end());
            data.resize(first_form ? kNotificationBytes + 1 : kNotificationBytes, 0);
            pending_.push_back(std::move(data));
        }
    }
    changed_.notify_all();
    return S_OK;
}

} // namespace tarnic::test
