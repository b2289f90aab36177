/*
 * Answers the library's Windows Runtime Bluetooth calls with objects that a test sets up and
 * drives. Constructing a SubBluetooth registers the activation factories, which then answer from
 * the state it holds: radios, devices by address, the access result and the faults. The Async
 * methods build their result during the call and wrap it with finished, which turns an
 * OperationFault, where one is passed, into a refused, failed, canceled or parked operation. In
 * the other direction a test calls methods such as added, switch_to, advertise, notify or
 * set_connected, which raise a SubEvent to the registered handlers. Notifications go through the
 * notifier queue that SubBluetooth stops when it is destroyed.
 */
#include "support/winrt_ble_substitute_win.h"

#include <cstring>

namespace tarnic::test {

// Passes no length pointer, so the copy ends at the first zero character: a handle holding "ab", a
// zero and "cd" gives "ab". A null buffer pointer gives an empty string.
std::wstring text_of(HSTRING text) {
    const wchar_t* raw = hstringRawBuffer(text, nullptr);
    return raw ? std::wstring(raw) : std::wstring();
}

// ---- values and collections

HRESULT SubPropertyValue::get_Type(PropertyType* type) {
    *type = boolean_ ? PropertyType::Boolean : PropertyType::String;
    return S_OK;
}

// Each constructor fills one of the two optionals, and which one is filled is the value's type.
// The test is on the optional and not on the bool in it, so a stored false is still answered with
// S_OK and 0. On a mismatch the caller's value is left untouched.
HRESULT SubPropertyValue::GetBoolean(boolean* value) {
    if (!boolean_) return TYPE_E_TYPEMISMATCH;
    *value = *boolean_ ? 1 : 0;
    return S_OK;
}

// The output is cleared first, so a caller that releases its handle after a mismatch holds null
// and not garbage. On success each call makes a new handle, which the caller owns.
HRESULT SubPropertyValue::GetString(HSTRING* value) {
    *value = nullptr;
    if (!string_) return TYPE_E_TYPEMISMATCH;
    *value = hstring(*string_);
    return S_OK;
}

// The requested names go in first with null values, then the values that are present overwrite
// them. Asked for IsConnected and IsPaired with only paired set, the map has two keys, and
// IsConnected maps to null. A value that is present is stored even if its name was not requested.
// The key strings must match the names the library asks for, character by character.
SubPropertyMap::SubPropertyMap(const std::vector<std::wstring>& requested,
                               const SubProperties& properties) {
    for (const auto& name : requested)
        values_[name] = nullptr;
    if (properties.address)
        values_[L"System.Devices.Aep.DeviceAddress"] =
            make_sub<SubPropertyValue>(*properties.address);
    if (properties.connected)
        values_[L"System.Devices.Aep.IsConnected"] =
            make_sub<SubPropertyValue>(*properties.connected);
    if (properties.paired)
        values_[L"System.Devices.Aep.IsPaired"] = make_sub<SubPropertyValue>(*properties.paired);
}

// Tells two kinds of absence apart: a key that is not in the map fails with E_BOUNDS, while a
// requested property without a value succeeds with a null pointer. For a real value, the temporary
// ComPtr takes a reference and Detach hands that reference to the caller, so the map keeps its
// own. The other getters that return objects use the same pattern.
HRESULT SubPropertyMap::Lookup(HSTRING key, IInspectable** value) {
    *value = nullptr;
    auto found = values_.find(text_of(key));
    if (found == values_.end()) return E_BOUNDS;
    *value = ComPtr<IInspectable>(found->second).Detach();
    return S_OK;
}

// Counts the keys with null values too, so the size is that of the requested names plus the values
// added beyond them.
HRESULT SubPropertyMap::get_Size(UINT32* size) {
    *size = static_cast<UINT32>(values_.size());
    return S_OK;
}

// True also for a key whose value is null; only Lookup shows whether there is a value behind it.
HRESULT SubPropertyMap::HasKey(HSTRING key, boolean* found) {
    *found = values_.count(text_of(key)) ? 1 : 0;
    return S_OK;
}

// An index equal to the size is already out of range: with two items, 0 and 1 are valid and 2
// gives E_BOUNDS, leaving the item unwritten.
HRESULT SubGuidVector::GetAt(UINT32 index, GUID* item) {
    if (index >= items_.size()) return E_BOUNDS;
    *item = items_[index];
    return S_OK;
}

HRESULT SubGuidVector::get_Size(UINT32* size) {
    *size = static_cast<UINT32>(items_.size());
    return S_OK;
}

// Capacity and length are the same number, since the bytes are const and the buffer cannot grow or
// be partly filled.
HRESULT SubBuffer::get_Capacity(UINT32* capacity) {
    *capacity = static_cast<UINT32>(bytes.size());
    return S_OK;
}

HRESULT SubBuffer::get_Length(UINT32* length) {
    *length = static_cast<UINT32>(bytes.size());
    return S_OK;
}

namespace {

// Reads forward through its own copy of a buffer's bytes. The cursor at_ starts at 0 and moves
// only on a successful read, so it stays at or below the size.
class SubDataReader final : public Sub<StubIDataReader, StubIClosable> {
public:
    explicit SubDataReader(std::vector<Byte> bytes) : bytes_(std::move(bytes)) {}
    HRESULT STDMETHODCALLTYPE ReadBytes(UINT32 count, BYTE* values) override {
        // Compares with what is left instead of adding to the cursor, so a huge count cannot wrap
        // around. With 5 bytes and the cursor at 3, a count of 2 passes and 3 gives E_BOUNDS. A
        // refused read copies nothing and leaves the cursor where it was.
        if (count > bytes_.size() - at_) return E_BOUNDS;
        std::memcpy(values, bytes_.data() + at_, count);
        at_ += count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

private:
    std::vector<Byte> bytes_;
    std::size_t at_ = 0;
};

// Status and value are independent: a Success may carry a null buffer, and a failure status may
// carry bytes. Both cases come from the fields a test sets on SubCharacteristic.
class SubReadResult final : public Sub<StubIGattReadResult> {
public:
    SubReadResult(GattCommunicationStatus status, ComPtr<IBuffer> value)
        : status_(status), value_(std::move(value)) {}
    HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* status) override {
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Value(IBuffer** value) override {
        *value = ComPtr<IBuffer>(value_).Detach();
        return S_OK;
    }

private:
    GattCommunicationStatus status_;
    ComPtr<IBuffer> value_;
};

class SubWriteResult final : public Sub<StubIGattWriteResult> {
public:
    explicit SubWriteResult(GattCommunicationStatus status) : status_(status) {}
    HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* status) override {
        *status = status_;
        return S_OK;
    }

private:
    GattCommunicationStatus status_;
};

// Carries one notification's bytes to the ValueChanged handlers. It keeps its own copy of the
// hook, so replacing the characteristic's on_value_read later does not affect arguments already
// built.
class SubValueChanged final : public Sub<StubIGattValueChangedEventArgs> {
public:
    SubValueChanged(std::vector<Byte> value, std::function<void()> on_read)
        : value_(make_sub<SubBuffer>(std::move(value))), on_read_(std::move(on_read)) {}
    HRESULT STDMETHODCALLTYPE get_CharacteristicValue(IBuffer** value) override {
        // Runs before the buffer is handed out, so a hook that blocks holds the handler in the
        // middle of its call, still without the value.
        if (on_read_) on_read_();
        *value = ComPtr<IBuffer>(value_).Detach();
        return S_OK;
    }

private:
    ComPtr<SubBuffer> value_;
    std::function<void()> on_read_;
};

class SubCharacteristicsResult final : public Sub<StubIGattCharacteristicsResult> {
public:
    SubCharacteristicsResult(GattCommunicationStatus status,
                             std::optional<std::vector<ComPtr<IGattCharacteristic>>> items)
        : status_(status) {
        // No vector at all leaves view_ null, and get_Characteristics then succeeds with a null
        // list. An empty vector gives a real list of size 0. Callers have to cope with both.
        if (items) view_ = make_sub<SubView<IGattCharacteristic*>>(std::move(*items));
    }
    HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* status) override {
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Characteristics(IGattCharacteristicList** list) override {
        *list = ComPtr<IGattCharacteristicList>(view_).Detach();
        return S_OK;
    }

private:
    GattCommunicationStatus status_;
    ComPtr<SubView<IGattCharacteristic*>> view_;
};

class SubServicesResult final : public Sub<StubIGattDeviceServicesResult> {
public:
    SubServicesResult(GattCommunicationStatus status,
                      std::optional<std::vector<ComPtr<IGattDeviceService>>> items)
        : status_(status) {
        // The same distinction as for characteristics: without a vector the services list is null,
        // with an empty one it is a list of size 0.
        if (items) view_ = make_sub<SubView<IGattDeviceService*>>(std::move(*items));
    }
    HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* status) override {
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Services(IGattServiceList** list) override {
        *list = ComPtr<IGattServiceList>(view_).Detach();
        return S_OK;
    }

private:
    GattCommunicationStatus status_;
    ComPtr<SubView<IGattDeviceService*>> view_;
};

// What a watcher's Added handlers receive. The name and id are given as new handles on each call,
// while the property map is one shared object.
class SubDeviceInformation final : public Sub<StubIDeviceInformation> {
public:
    SubDeviceInformation(std::wstring id, std::wstring name, ComPtr<SubPropertyMap> properties)
        : id_(std::move(id)), name_(std::move(name)), properties_(std::move(properties)) {}
    HRESULT STDMETHODCALLTYPE get_Id(HSTRING* id) override {
        *id = hstring(id_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Name(HSTRING* name) override {
        *name = hstring(name_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Properties(IPropertyMap** map) override {
        *map = ComPtr<IPropertyMap>(properties_).Detach();
        return S_OK;
    }

private:
    std::wstring id_, name_;
    ComPtr<SubPropertyMap> properties_;
};

// What the Updated and Removed handlers receive: an id and properties but no name, so a handler
// has to match the device by the id it got from Added.
class SubDeviceInformationUpdate final : public Sub<StubIDeviceInformationUpdate> {
public:
    SubDeviceInformationUpdate(std::wstring id, ComPtr<SubPropertyMap> properties)
        : id_(std::move(id)), properties_(std::move(properties)) {}
    HRESULT STDMETHODCALLTYPE get_Id(HSTRING* id) override {
        *id = hstring(id_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Properties(IPropertyMap** map) override {
        *map = ComPtr<IPropertyMap>(properties_).Detach();
        return S_OK;
    }

private:
    std::wstring id_;
    ComPtr<SubPropertyMap> properties_;
};

class SubAdvertisement final : public Sub<StubIBluetoothLEAdvertisement> {
public:
    SubAdvertisement(std::wstring name, std::vector<GUID> uuids)
        : name_(std::move(name)), uuids_(make_sub<SubGuidVector>(std::move(uuids))) {}
    // Succeeds with a null reference, which is how an optional value that is absent is reported. A
    // caller must check the pointer and not only the result code.
    HRESULT STDMETHODCALLTYPE
    get_Flags(IReference<BluetoothLEAdvertisementFlags>** flags) override {
        *flags = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_LocalName(HSTRING* name) override {
        *name = hstring(name_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ServiceUuids(IVector<GUID>** uuids) override {
        *uuids = ComPtr<IVector<GUID>>(uuids_).Detach();
        return S_OK;
    }

private:
    std::wstring name_;
    ComPtr<SubGuidVector> uuids_;
};

class SubAdvertisementArgs final : public Sub<StubIBluetoothLEAdvertisementReceivedEventArgs> {
public:
    SubAdvertisementArgs(UINT64 address, ComPtr<SubAdvertisement> advertisement)
        : address_(address), advertisement_(std::move(advertisement)) {}
    HRESULT STDMETHODCALLTYPE get_BluetoothAddress(UINT64* address) override {
        *address = address_;
        return S_OK;
    }
    // Fixed for each advertisement, so a test cannot use this class to report other kinds, such as
    // scan responses.
    HRESULT STDMETHODCALLTYPE get_AdvertisementType(BluetoothLEAdvertisementType* type) override {
        *type = BluetoothLEAdvertisementType::ConnectableUndirected;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    get_Advertisement(IBluetoothLEAdvertisement** advertisement) override {
        *advertisement = ComPtr<IBluetoothLEAdvertisement>(advertisement_).Detach();
        return S_OK;
    }

private:
    UINT64 address_;
    ComPtr<SubAdvertisement> advertisement_;
};

// ---- factories

class RadioFactory final : public Sub<StubIActivationFactory, StubIRadioStatics> {
public:
    // Holds a plain reference, as the other factories with a world_ do, so the factory must not be
    // called after the SubBluetooth is gone.
    explicit RadioFactory(SubBluetooth& world) : world_(world) {}
    HRESULT STDMETHODCALLTYPE RequestAccessAsync(IAsyncOperation<RadioAccessStatus>** op) override {
        std::lock_guard lock(world_.mutex);
        *op = finished<RadioAccessStatus>(world_.access, world_.access_fault).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRadiosAsync(IAsyncOperation<IRadioList*>** op) override {
        std::lock_guard lock(world_.mutex);
        // Copies the list under the lock, so a later change to world_.radios does not alter a list
        // already given out. The radio objects themselves are shared, and a state change on them
        // is seen through older lists.
        std::vector<ComPtr<IRadio>> radios(world_.radios.begin(), world_.radios.end());
        ComPtr<IRadioList> list = make_sub<SubView<IRadio*>>(std::move(radios));
        *op = finished<IRadioList*>(list, world_.radios_fault).Detach();
        return S_OK;
    }

private:
    SubBluetooth& world_;
};

class DeviceInformationFactory final
    : public Sub<StubIActivationFactory, StubIDeviceInformationStatics> {
public:
    explicit DeviceInformationFactory(SubBluetooth& world) : world_(world) {}
    // Reads the requested property names out of the caller's iterable at once and gives them to
    // the new watcher, whose reports later use them as map keys. The iterable is not kept after
    // the call.
    HRESULT STDMETHODCALLTYPE CreateWatcherAqsFilterAndAdditionalProperties(
        HSTRING filter, IIterable<HSTRING>* properties, IDeviceWatcher** watcher) override {
        std::vector<std::wstring> names;
        ComPtr<IIterator<HSTRING>> it;
        if (FAILED(properties->First(&it))) return E_INVALIDARG;
        // Starts at 0, so a get_HasCurrent that fails without writing its output reads as an empty
        // list and the loop is skipped.
        boolean has = 0;
        for (it->get_HasCurrent(&has); has; it->MoveNext(&has)) {
            HStringHolder name;
            if (FAILED(it->get_Current(name.put()))) return E_INVALIDARG;
            names.push_back(text_of(name.get()));
        }
        auto made = make_sub<SubDeviceWatcher>(std::move(names));
        // The filter alone decides the watcher's kind: the text LEDeviceFactory gives as its
        // selector means Bluetooth LE, and other text counts as classic. Change that literal in
        // both places or LE watchers are filed as classic. watcher_made takes the world's mutex
        // itself, so it must not be held here: std::mutex is not recursive.
        world_.watcher_made(text_of(filter) == L"le selector", made);
        *watcher = ComPtr<IDeviceWatcher>(made).Detach();
        return S_OK;
    }

private:
    SubBluetooth& world_;
};

class LEDeviceFactory final : public Sub<StubIActivationFactory, StubIBluetoothLEDeviceStatics> {
public:
    explicit LEDeviceFactory(SubBluetooth& world) : world_(world) {}
    // This exact text comes back as a filter in DeviceInformationFactory, which compares it to
    // recognize an LE watcher.
    HRESULT STDMETHODCALLTYPE GetDeviceSelector(HSTRING* selector) override {
        *selector = hstring(L"le selector");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    FromBluetoothAddressAsync(UINT64 address, IAsyncOperation<IBluetoothLEDevice*>** op) override {
        std::lock_guard lock(world_.mutex);
        // Recorded before the search, so lookups of unknown addresses are listed too, and repeated
        // ones appear once per call.
        world_.le_lookups.push_back(address);
        // Stays null for an unknown address. The call still returns S_OK and, without a fault, the
        // operation completes with a null device, so the caller must test the result and not just
        // the status.
        ComPtr<IBluetoothLEDevice> device;
        if (auto found = world_.le_devices.find(address); found != world_.le_devices.end())
            device = found->second;
        *op = finished<IBluetoothLEDevice*>(device, world_.le_device_fault).Detach();
        return S_OK;
    }

private:
    SubBluetooth& world_;
};

class ClassicDeviceFactory final : public Sub<StubIActivationFactory, StubIBluetoothDeviceStatics> {
public:
    explicit ClassicDeviceFactory(SubBluetooth& world) : world_(world) {}
    // Has to differ from the LE selector, because DeviceInformationFactory files whatever is not
    // the LE text as classic.
    HRESULT STDMETHODCALLTYPE GetDeviceSelector(HSTRING* selector) override {
        *selector = hstring(L"classic selector");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    FromBluetoothAddressAsync(UINT64 address, IAsyncOperation<IBluetoothDevice*>** op) override {
        std::lock_guard lock(world_.mutex);
        // As in the LE lookup, an unknown address completes with a null device. Lookups here are
        // not recorded.
        ComPtr<IBluetoothDevice> device;
        if (auto found = world_.classic_devices.find(address);
            found != world_.classic_devices.end())
            device = found->second;
        *op = finished<IBluetoothDevice*>(device, world_.classic_device_fault).Detach();
        return S_OK;
    }

private:
    SubBluetooth& world_;
};

class CryptographicBufferFactory final
    : public Sub<StubIActivationFactory, StubICryptographicBufferStatics> {
public:
    // Copies the bytes, so the caller may reuse its array as soon as this returns. A count of 0
    // gives an empty buffer.
    HRESULT STDMETHODCALLTYPE CreateFromByteArray(UINT32 count, BYTE* values,
                                                  IBuffer** buffer) override {
        *buffer = ComPtr<IBuffer>(make_sub<SubBuffer>(std::vector<Byte>(values, values + count)))
                      .Detach();
        return S_OK;
    }
};

class DataReaderFactory final : public Sub<StubIActivationFactory, StubIDataReaderStatics> {
public:
    HRESULT STDMETHODCALLTYPE FromBuffer(IBuffer* buffer, IDataReader** reader) override {
        *reader = nullptr;
        // Checked before the cast below, which relies on the pointer being a SubBuffer. The reader
        // gets a copy of the bytes, so two readers of one buffer each start at byte 0.
        if (!buffer) return E_POINTER;
        // Every buffer the library reads is one of the substitutes'.
        auto* bytes = static_cast<SubBuffer*>(buffer);
        *reader = ComPtr<IDataReader>(make_sub<SubDataReader>(bytes->bytes)).Detach();
        return S_OK;
    }
};

class AdvertisementWatcherFactory final : public Sub<StubIActivationFactory> {
public:
    explicit AdvertisementWatcherFactory(SubBluetooth& world) : world_(world) {}
    // Activation does not create a watcher but hands out the one the SubBluetooth owns. Repeated
    // activations therefore share handlers, scanning mode and running state, and a test reaches
    // the same object through advertisement_watcher().
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
        *instance = static_cast<IInspectable*>(
            ComPtr<IBluetoothLEAdvertisementWatcher>(world_.advertisement_watcher()).Detach());
        return S_OK;
    }

private:
    SubBluetooth& world_;
};

// Converts a concrete factory to the interface that registration needs. The cast names the
// IActivationFactory base because most factories also derive from a statics interface.
template <class F>
ComPtr<IActivationFactory> factory(ComPtr<F> made) {
    return ComPtr<IActivationFactory>(static_cast<IActivationFactory*>(made.Get()));
}

} // namespace

// ---- device enumeration

HRESULT SubDeviceWatcher::add_Added(DeviceInformationHandler* h, EventRegistrationToken* t) {
    // Each of the four events counts its own tokens from 1, so the first handler of Added and the
    // first of Updated both get token 1. A token must go back to the event that issued it;
    // removing an unknown one does nothing and returns S_OK.
    return added_.add(h, t);
}
HRESULT SubDeviceWatcher::remove_Added(EventRegistrationToken t) {
    return added_.remove(t);
}
HRESULT SubDeviceWatcher::add_Updated(DeviceInformationUpdateHandler* h,
                                      EventRegistrationToken* t) {
    return updated_.add(h, t);
}
HRESULT SubDeviceWatcher::remove_Updated(EventRegistrationToken t) {
    return updated_.remove(t);
}
HRESULT SubDeviceWatcher::add_Removed(DeviceInformationUpdateHandler* h,
                                      EventRegistrationToken* t) {
    return removed_.add(h, t);
}
HRESULT SubDeviceWatcher::remove_Removed(EventRegistrationToken t) {
    return removed_.remove(t);
}
HRESULT SubDeviceWatcher::add_EnumerationCompleted(DeviceWatcherHandler* h,
                                                   EventRegistrationToken* t) {
    return completed_.add(h, t);
}
HRESULT SubDeviceWatcher::remove_EnumerationCompleted(EventRegistrationToken t) {
    return completed_.remove(t);
}
HRESULT SubDeviceWatcher::get_Status(DeviceWatcherStatus* status) {
    *status = status_;
    return S_OK;
}
// The status and the count change before the hook runs, so on_start sees a started watcher. A hook
// that reports directly runs the handlers inside the caller's Start; going through
// SubBluetooth::post moves them to another thread.
HRESULT SubDeviceWatcher::Start() {
    status_ = DeviceWatcherStatus::Started;
    ++starts_;
    if (on_start) on_start(*this);
    return S_OK;
}
// Goes straight to Stopped, without a stopping stage. Handlers stay registered, and the reporting
// methods do not look at the status, so a test can still deliver a late report after Stop.
HRESULT SubDeviceWatcher::Stop() {
    status_ = DeviceWatcherStatus::Stopped;
    return S_OK;
}

// Runs the handlers on the calling thread and returns when they are done. The local ComPtr keeps
// the information alive for that time, so a handler that needs it longer must take its own
// reference.
void SubDeviceWatcher::added(const std::wstring& id, const std::wstring& name,
                             const SubProperties& properties) {
    ComPtr<IDeviceInformation> info = make_sub<SubDeviceInformation>(
        id, name, make_sub<SubPropertyMap>(property_names, properties));
    added_.raise(static_cast<IDeviceWatcher*>(this), info.Get());
}

// The map again has each requested name as a key. An update with only connected set therefore
// still lists a requested address, with a null value: null means not reported here, and a handler
// should not take it as cleared.
void SubDeviceWatcher::updated(const std::wstring& id, const SubProperties& properties) {
    ComPtr<IDeviceInformationUpdate> update = make_sub<SubDeviceInformationUpdate>(
        id, make_sub<SubPropertyMap>(property_names, properties));
    updated_.raise(static_cast<IDeviceWatcher*>(this), update.Get());
}

void SubDeviceWatcher::removed(const std::wstring& id, const SubProperties& properties) {
    ComPtr<IDeviceInformationUpdate> update = make_sub<SubDeviceInformationUpdate>(
        id, make_sub<SubPropertyMap>(property_names, properties));
    removed_.raise(static_cast<IDeviceWatcher*>(this), update.Get());
}

void SubDeviceWatcher::enumeration_completed() {
    // Set before the event is raised, so a handler that asks for the status already sees
    // EnumerationCompleted.
    status_ = DeviceWatcherStatus::EnumerationCompleted;
    completed_.raise(static_cast<IDeviceWatcher*>(this), static_cast<IInspectable*>(nullptr));
}

// Sums four counts taken under four separate locks, so the total is exact only while no other
// thread adds or removes handlers. Zero after teardown shows that each of the four events was
// unregistered.
std::size_t SubDeviceWatcher::handler_count() const {
    return added_.count() + updated_.count() + removed_.count() + completed_.count();
}

// ---- radios

HRESULT SubRadio::add_StateChanged(RadioHandler* h, EventRegistrationToken* t) {
    return changed_.add(h, t);
}
HRESULT SubRadio::remove_StateChanged(EventRegistrationToken t) {
    return changed_.remove(t);
}
HRESULT SubRadio::get_State(RadioState* state) {
    // The state is taken before the hook and returned after it. If it reads On and the hook
    // switches the radio to Off, the caller still gets On, which lets a test produce a stale
    // answer arriving after the change event.
    const RadioState read = state_;
    if (on_state_read) on_state_read();
    *state = read;
    return S_OK;
}
HRESULT SubRadio::get_Kind(RadioKind* kind) {
    *kind = kind_;
    return S_OK;
}
// Stores the state before raising, so a handler that calls get_State gets the new one. The event
// is raised even if the state is the same as before.
void SubRadio::switch_to(RadioState state) {
    state_ = state;
    changed_.raise(static_cast<IRadio*>(this), static_cast<IInspectable*>(nullptr));
}

// ---- advertisements

HRESULT SubAdvertisementWatcher::put_ScanningMode(BluetoothLEScanningMode mode) {
    mode_ = mode;
    return S_OK;
}
// Only sets a flag that running() shows a test; nothing begins to report by itself, and handlers
// are left as they are.
HRESULT SubAdvertisementWatcher::Start() {
    running_ = true;
    return S_OK;
}
HRESULT SubAdvertisementWatcher::Stop() {
    running_ = false;
    return S_OK;
}
HRESULT SubAdvertisementWatcher::add_Received(AdvertisementReceivedHandler* h,
                                              EventRegistrationToken* t) {
    return received_.add(h, t);
}
HRESULT SubAdvertisementWatcher::remove_Received(EventRegistrationToken t) {
    return received_.remove(t);
}
// Does not check running_, so an advertisement is delivered to registered handlers before Start
// and after Stop as well. A test that wants the real order has to check running() first.
void SubAdvertisementWatcher::advertise(UINT64 address, const std::wstring& local_name,
                                        std::vector<GUID> uuids) {
    ComPtr<IBluetoothLEAdvertisementReceivedEventArgs> args = make_sub<SubAdvertisementArgs>(
        address, make_sub<SubAdvertisement>(local_name, std::move(uuids)));
    received_.raise(static_cast<IBluetoothLEAdvertisementWatcher*>(this), args.Get());
}

// ---- GATT

HRESULT SubCharacteristic::get_Uuid(GUID* uuid) {
    *uuid = uuid_;
    return S_OK;
}

HRESULT SubCharacteristic::ReadValueAsync(IAsyncOperation<IGattReadResult*>** op) {
    // Stays null when the characteristic has no value, while the status is still read_status. With
    // a value, the buffer is a copy, so changing the field later does not alter a result already
    // given out.
    ComPtr<IBuffer> buffer;
    if (value) buffer = make_sub<SubBuffer>(*value);
    ComPtr<IGattReadResult> result = make_sub<SubReadResult>(read_status, buffer);
    *op = finished<IGattReadResult*>(result).Detach();
    return S_OK;
}

// Records the packet, queues the firmware's answers as notifications, then returns the finished
// write. Because the answers are queued before the operation exists, a notification can reach its
// handler before the writer learns that the write succeeded.
HRESULT
SubCharacteristic::WriteValueWithOptionAsync(IBuffer* value, GattWriteOption option,
                                             IAsyncOperation<GattCommunicationStatus>** op) {
    // Other write options are refused before the packet is recorded, so such a write does not show
    // up in written().
    if (option != GattWriteOption::WriteWithoutResponse) return E_INVALIDARG;
    // Assumes a non-null SubBuffer, which is what CryptographicBufferFactory makes.
    std::vector<Byte> packet = static_cast<SubBuffer*>(value)->bytes;
    {
        // The lock covers only the list. on_write runs after it is released, so a hook may call
        // written() without deadlocking on this mutex.
        std::lock_guard lock(mutex_);
        written_.push_back(packet);
    }
    // A write with a failure status stays in written() but gets no answer, as if the device had
    // not received it.
    if (on_write && write_status == GattCommunicationStatus::Success) {
        for (auto& answer : on_write(packet))
            notify(std::move(answer));
    }
    *op = finished<GattCommunicationStatus>(write_status).Detach();
    return S_OK;
}

HRESULT SubCharacteristic::add_ValueChanged(ValueChangedHandler* h, EventRegistrationToken* t) {
    return changed_.add(h, t);
}

HRESULT SubCharacteristic::remove_ValueChanged(EventRegistrationToken t) {
    return changed_.remove(t);
}

HRESULT SubCharacteristic::WriteClientCharacteristicConfigurationDescriptorWithResultAsync(
    GattClientCharacteristicConfigurationDescriptorValue value,
    IAsyncOperation<IGattWriteResult*>** op) {
    {
        std::lock_guard lock(mutex_);
        // Recorded whatever descriptor_status says, so a test sees failed attempts too. The value
        // does not switch notifications on or off: notify reaches the registered handlers
        // regardless.
        descriptor_writes_.push_back(value);
    }
    ComPtr<IGattWriteResult> result = make_sub<SubWriteResult>(descriptor_status);
    *op = finished<IGattWriteResult*>(result).Detach();
    return S_OK;
}

void SubCharacteristic::notify(std::vector<Byte> value) {
    // The job holds its own reference, so the characteristic stays alive until the queued
    // notification has run, even if the test and the library have both let go of it.
    ComPtr<SubCharacteristic> self(this);
    notifier_->post(job([self, value = std::move(value)] { self->notify_here(value); }, nullptr,
                        "substitute notification"));
}

// Builds new arguments for this notification and runs the handlers before returning. on_value_read
// is copied here, so a hook set after this point applies only to later notifications.
void SubCharacteristic::notify_here(const std::vector<Byte>& value) {
    ComPtr<IGattValueChangedEventArgs> args = make_sub<SubValueChanged>(value, on_value_read);
    changed_.raise(static_cast<IGattCharacteristic*>(this), args.Get());
}

// Returns a copy made under the lock, so a test can go through it while other threads keep
// writing.
std::vector<std::vector<Byte>> SubCharacteristic::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

std::vector<GattClientCharacteristicConfigurationDescriptorValue>
SubCharacteristic::descriptor_writes() const {
    std::lock_guard lock(mutex_);
    return descriptor_writes_;
}

HRESULT SubService::get_Uuid(GUID* uuid) {
    *uuid = uuid_;
    return S_OK;
}

HRESULT SubService::RequestAccessAsync(IAsyncOperation<DeviceAccessStatus>** op) {
    // Runs before access and access_fault are read, so the hook can still change the answer to
    // this very request.
    if (on_access_request) on_access_request();
    *op = finished<DeviceAccessStatus>(access, access_fault).Detach();
    return S_OK;
}

HRESULT SubService::OpenAsync(GattSharingMode mode, IAsyncOperation<GattOpenStatus>** op) {
    // Noted even when open_status is a failure: it shows which mode was asked for, not that the
    // service is open.
    opened_with = mode;
    *op = finished<GattOpenStatus>(open_status).Detach();
    return S_OK;
}

HRESULT SubService::GetCharacteristicsWithCacheModeAsync(
    BluetoothCacheMode mode, IAsyncOperation<IGattCharacteristicsResult*>** op) {
    // Only uncached listings are accepted, so a caller that switches to cached results fails here
    // at once.
    if (mode != BluetoothCacheMode::Uncached) return E_INVALIDARG;
    std::optional<std::vector<ComPtr<IGattCharacteristic>>> items;
    // A set flag leaves the optional empty and produces a null list; otherwise a service without
    // characteristics gives an empty list.
    if (!null_characteristics) items.emplace(characteristics.begin(), characteristics.end());
    ComPtr<IGattCharacteristicsResult> result =
        make_sub<SubCharacteristicsResult>(characteristics_status, std::move(items));
    *op = finished<IGattCharacteristicsResult*>(result).Detach();
    return S_OK;
}

HRESULT SubLEDevice::get_Name(HSTRING* name) {
    *name = hstring(name_);
    return S_OK;
}

// The two hooks stand on either side of the read of connected_. A change made in on_status_read is
// part of the answer; one made in on_status_answered is not. If the device is connected and the
// second hook disconnects it, the caller still gets Connected.
HRESULT SubLEDevice::get_ConnectionStatus(BluetoothConnectionStatus* status) {
    if (on_status_read) on_status_read();
    *status =
        connected_ ? BluetoothConnectionStatus::Connected : BluetoothConnectionStatus::Disconnected;
    if (on_status_answered) on_status_answered();
    return S_OK;
}

HRESULT SubLEDevice::add_ConnectionStatusChanged(BluetoothLEDeviceHandler* h,
                                                 EventRegistrationToken* t) {
    return changed_.add(h, t);
}

HRESULT SubLEDevice::remove_ConnectionStatusChanged(EventRegistrationToken t) {
    return changed_.remove(t);
}

HRESULT
SubLEDevice::GetGattServicesWithCacheModeAsync(BluetoothCacheMode mode,
                                               IAsyncOperation<IGattDeviceServicesResult*>** op) {
    if (mode != BluetoothCacheMode::Uncached) return E_INVALIDARG;
    // Runs before the count goes up, so while a test holds a caller here, service_listings() does
    // not yet include that call. The services are read afterwards, so the hook may also change
    // them.
    if (on_services_listing) on_services_listing();
    ++listings_;
    std::optional<std::vector<ComPtr<IGattDeviceService>>> items;
    if (!null_services) items.emplace(services.begin(), services.end());
    ComPtr<IGattDeviceServicesResult> result =
        make_sub<SubServicesResult>(services_status, std::move(items));
    *op = finished<IGattDeviceServicesResult*>(result, listing_fault).Detach();
    return S_OK;
}

// Only counts, so a test can check that the device was closed as often as expected. The connection
// and the handlers are not touched.
HRESULT SubLEDevice::Close() {
    ++closes_;
    return S_OK;
}

// Stores the state first, so a handler that reads it back sees the new one. Setting the same state
// again still raises the event.
void SubLEDevice::set_connected(bool connected) {
    connected_ = connected;
    changed_.raise(static_cast<IBluetoothLEDevice*>(this), static_cast<IInspectable*>(nullptr));
}

HRESULT SubClassicDevice::get_ConnectionStatus(BluetoothConnectionStatus* status) {
    *status =
        connected ? BluetoothConnectionStatus::Connected : BluetoothConnectionStatus::Disconnected;
    return S_OK;
}

HRESULT SubClassicDevice::add_ConnectionStatusChanged(BluetoothDeviceHandler* h,
                                                      EventRegistrationToken* t) {
    return changed_.add(h, t);
}

HRESULT SubClassicDevice::remove_ConnectionStatusChanged(EventRegistrationToken t) {
    return changed_.remove(t);
}

// ---- the whole

SubBluetooth::SubBluetooth(RadioState radio_state)
    : radio_(make_sub<SubRadio>(RadioKind::Bluetooth, radio_state)),
      advertisements_(make_sub<SubAdvertisementWatcher>()) {
    // The Wi-Fi radio comes first, so code that takes the first entry instead of checking the kind
    // gets the wrong one. The second entry is the same object as radio_, so switching radio() is
    // seen through the list.
    radios = {make_sub<SubRadio>(RadioKind::WiFi, RadioState::On), radio_};
    // The registrations live in classes_, the last member declared. Members are destroyed in
    // reverse order, so the registrations go before the radios and device maps their factories
    // read. Keep it last when adding members.
    auto add = [this](const wchar_t* name, ComPtr<IActivationFactory> f) {
        classes_.push_back(std::make_unique<ScopedWinRTClass>(name, std::move(f)));
    };
    add(k_class_radio, factory(make_sub<RadioFactory>(*this)));
    add(k_class_device_information, factory(make_sub<DeviceInformationFactory>(*this)));
    add(k_class_bluetooth_le_device, factory(make_sub<LEDeviceFactory>(*this)));
    add(k_class_bluetooth_device, factory(make_sub<ClassicDeviceFactory>(*this)));
    add(k_class_cryptographic_buffer, factory(make_sub<CryptographicBufferFactory>()));
    add(k_class_data_reader, factory(make_sub<DataReaderFactory>()));
    add(k_class_advertisement_watcher, factory(make_sub<AdvertisementWatcherFactory>(*this)));
}

SubBluetooth::~SubBluetooth() {
    // The characteristics share this queue and may outlive the SubBluetooth, so destroying the
    // members would not reliably end it. Stopping it here comes before the state that posted work
    // may use is destroyed.
    notifier->stop();
}

// Keeps only the latest watcher of each kind; an earlier one stays alive only through references
// held elsewhere.
void SubBluetooth::watcher_made(bool le, ComPtr<SubDeviceWatcher> watcher) {
    std::lock_guard lock(mutex);
    (le ? le_watcher_ : classic_watcher_) = std::move(watcher);
}

ComPtr<SubDeviceWatcher> SubBluetooth::le_watcher() const {
    // The mutex is public and not mutable, so a const method has to cast to lock it. The result is
    // a copy of the pointer taken under the lock, null until the library has created such a
    // watcher.
    std::lock_guard lock(const_cast<std::mutex&>(mutex));
    return le_watcher_;
}

ComPtr<SubDeviceWatcher> SubBluetooth::classic_watcher() const {
    std::lock_guard lock(const_cast<std::mutex&>(mutex));
    return classic_watcher_;
}

// Uses the same queue as the characteristics' notifications, so work that blocks here can hold
// those up as well.
void SubBluetooth::post(std::function<void()> work) {
    notifier->post(job(std::move(work), nullptr, "substitute bluetooth"));
}

// Builds the whole device before putting it in the map, so a lookup on another thread does not see
// it half made. An address already in use gets the new device in place of the old. The device
// starts disconnected until set_connected(true).
ComPtr<SubLEDevice> SubBluetooth::add_maker_device(UINT64 address, const std::wstring& name,
                                                   std::vector<Byte> serial, u16 product_id,
                                                   std::shared_ptr<SimFirmware> firmware) {
    auto device = make_sub<SubLEDevice>(name);
    auto information = make_sub<SubService>(kSubDeviceInformation);
    auto serial_number = make_sub<SubCharacteristic>(kSubSerialNumber, notifier);
    serial_number->value = std::move(serial);
    auto pnp = make_sub<SubCharacteristic>(kSubPnpId, notifier);
    // The product id is split low byte first into the fourth and fifth bytes: 0xB034 becomes 0x34,
    // 0xB0.
    pnp->value = std::vector<Byte>{
        0x02, 0x3D, 0x7F, static_cast<Byte>(product_id & 0xFF), static_cast<Byte>(product_id >> 8),
        0x01, 0x00};
    information->characteristics = {serial_number, pnp};
    auto protocol = make_sub<SubService>(kSubProtocolService);
    auto characteristic = make_sub<SubCharacteristic>(kSubProtocolCharacteristic, notifier);
    // Without firmware on_write stays empty: writes are still recorded and succeed, but no
    // notification follows.
    if (firmware) {
        characteristic->on_write = [firmware](const std::vector<Byte>& packet) {
            // Packets on the characteristic lack the two leading bytes the firmware's reports
            // have, so they are put in front here and cut off the answers below. A packet of 18
            // bytes becomes a report of 20, and an answer of 20 is notified as 18.
            std::vector<Byte> report{kLongReport, kSelfIndex};
            report.insert(report.end(), packet.begin(), packet.end());
            std::vector<std::vector<Byte>> values;
            for (auto& answer : firmware->answer(report)) {
                // An answer of two bytes or fewer would have nothing left after the cut, so it is
                // dropped instead of being sent as an empty notification.
                if (answer.size() > 2) values.emplace_back(answer.begin() + 2, answer.end());
            }
            return values;
        };
    }
    protocol->characteristics = {characteristic};
    device->services = {information, protocol};
    // Locked only now, since up to this point no other thread can reach the device.
    std::lock_guard lock(mutex);
    le_devices[address] = device;
    return device;
}

// Returns the first characteristic that has either protocol id, searching the services in order,
// or null if there is none. The device pointer itself must not be null. The result is the live
// object, so hooks set on it affect the library's calls.
ComPtr<SubCharacteristic> SubBluetooth::protocol_characteristic(const ComPtr<SubLEDevice>& device) {
    for (auto& service : device->services) {
        for (auto& c : service->characteristics) {
            GUID id{};
            c->get_Uuid(&id);
            if (id == kSubProtocolCharacteristic || id == kSubSecondCharacteristic) return c;
        }
    }
    return nullptr;
}

} // namespace tarnic::test
