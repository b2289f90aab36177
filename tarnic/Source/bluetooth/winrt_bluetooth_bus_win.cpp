#include "bluetooth/winrt_bluetooth_bus.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "Windows/win32_bus.h"
#include "bluetooth/winrt_bluetooth_device.h"
#include "bluetooth/winrt_bluetooth_device_text.h"
#include "bluetooth/winrt_string_vector.h"

namespace tarnic {

using namespace winrt_ble;

namespace {

// Configuration items without a text name.
constexpr ConfigItem kActiveScanningItem = static_cast<ConfigItem>(4);

constexpr const wchar_t* kAddressProperty = L"System.Devices.Aep.DeviceAddress";
constexpr const wchar_t* kConnectedProperty = L"System.Devices.Aep.IsConnected";
constexpr const wchar_t* kPairedProperty = L"System.Devices.Aep.IsPaired";

// DeviceWatcherStatus, RadioAccessStatus, RadioKind, RadioState.
constexpr int kWatcherCreated = 0;
constexpr int kWatcherStarted = 1;
constexpr int kWatcherEnumerationCompleted = 2;
constexpr int kWatcherStopped = 4;
constexpr int kWatcherAborted = 5;
constexpr int kRadioAccessAllowed = 1;
constexpr int kRadioKindBluetooth = 3;
constexpr int kRadioStateOn = 1;

// The watcher's boxed property of that name; none when the map lacks it or
// holds it without a value: a watcher reports a requested property that the
// device has no value for as null.
template <class Map>
ComPtr<IPropertyValue> findProperty(const wchar_t* key, Map* map) {
    if (!map) return {};
    auto name = createHString(key);
    if (!get(map, &Map::HasKey, name.get())) return {};
    auto boxed = get(map, &Map::Lookup, name.get());
    if (!boxed) return {};
    return as<IPropertyValue>(boxed);
}

template <class Map>
std::optional<bool> readBoolProperty(const wchar_t* key, Map* map) {
    auto value = findProperty(key, map);
    if (!value) return std::nullopt;
    get(value, &IPropertyValue::get_Type);
    return get(value, &IPropertyValue::GetBoolean) != 0;
}

std::string propertyString(const ComPtr<IPropertyValue>& value) {
    get(value, &IPropertyValue::get_Type);
    return toUtf8(get(value, &IPropertyValue::GetString));
}

template <class Map>
std::optional<std::string> readStringProperty(const wchar_t* key, Map* map) {
    auto value = findProperty(key, map);
    if (!value) return std::nullopt;
    return propertyString(value);
}

// The key of a watcher's report: the address property, else the id's tail.
template <class Map>
std::string deviceKey(const std::string& id, Map* properties) {
    if (auto address = readStringProperty(kAddressProperty, properties)) return *address;
    if (auto tail = addressOfDeviceId(id)) return *tail;
    throw std::out_of_range("device id without address");
}

int watcherStatus(IDeviceWatcher* watcher) {
    return static_cast<int>(get(watcher, &IDeviceWatcher::get_Status));
}

bool isMakerService(const GUID& uuid) {
    return sameGuid(uuid, kProtocolService) || sameGuid(uuid, kSecondProtocolService);
}

} // namespace

WinRTBluetoothBus::WinRTBluetoothBus(std::shared_ptr<Win32Bus> owner, bool ble) {
    initializeWindowsRuntimeOnThread();
    manager = owner->device_manager();
    // The devices copy this executor: it must be a real one.
    set_executor(owner->get_executor());
    try {
        auto system = winrt_system();
        auto names = winrt::make<WinRTVector>();
        if (!names) throwHresult(E_OUTOFMEMORY);
        for (const wchar_t* property : {kAddressProperty, kConnectedProperty, kPairedProperty}) {
            auto text = createHString(property);
            check(names->Append(text.get()));
        }
        auto properties = as<IIterableHString>(names);
        auto statics = system->device_information_statics();
        if (ble) {
            auto selector = get(system->bluetooth_le_device_statics(),
                                &IBluetoothLEDeviceStatics::GetDeviceSelector);
            le_watcher = get(
                statics, &IDeviceInformationStatics::CreateWatcherAqsFilterAndAdditionalProperties,
                selector.get(), properties.Get());
            watchDevices(le_watcher, le_tokens);
        } else {
            le_enumeration_done = true;
        }
        auto selector =
            get(system->bluetooth_device_statics(), &IBluetoothDeviceStatics::GetDeviceSelector);
        classic_watcher =
            get(statics, &IDeviceInformationStatics::CreateWatcherAqsFilterAndAdditionalProperties,
                selector.get(), properties.Get());
        watchDevices(classic_watcher, classic_tokens);
        advertisement_watcher = system->create_advertisement_watcher();
        received_token = addOwnedHandler(
            advertisement_watcher.Get(), &IBluetoothLEAdvertisementWatcher::add_Received, gate,
            this, [this](auto*, auto* args) { onAdvertisementReceived(args); });
    } catch (...) {
        // No handler registered so far may outlive the half-made bus.
        stop();
        throw;
    }
}

WinRTBluetoothBus::~WinRTBluetoothBus() {
    stop();
}

void WinRTBluetoothBus::watchDevices(const ComPtr<IDeviceWatcher>& watcher,
                                     EventRegistrationToken (&tokens)[4]) {
    IDeviceWatcher* w = watcher.Get();
    tokens[0] = addOwnedHandler(w, &IDeviceWatcher::add_Added, gate, this,
                                [this](auto* sender, auto* info) { onDeviceAdded(sender, info); });
    tokens[1] = addOwnedHandler(w, &IDeviceWatcher::add_EnumerationCompleted, gate, this,
                                [this](auto* sender, auto*) { onEnumerationCompleted(sender); });
    tokens[2] =
        addOwnedHandler(w, &IDeviceWatcher::add_Updated, gate, this,
                        [this](auto* sender, auto* update) { onDeviceUpdated(sender, update); });
    tokens[3] =
        addOwnedHandler(w, &IDeviceWatcher::add_Removed, gate, this,
                        [this](auto* sender, auto* update) { onDeviceRemoved(sender, update); });
}

void WinRTBluetoothBus::unwatchDevices(ComPtr<IDeviceWatcher>& watcher,
                                       EventRegistrationToken (&tokens)[4]) {
    if (!watcher) return;
    watcher->remove_Added(tokens[0]);
    watcher->remove_EnumerationCompleted(tokens[1]);
    watcher->remove_Updated(tokens[2]);
    watcher->remove_Removed(tokens[3]);
    for (auto& token : tokens)
        token = {};
    watcher.Reset();
}

void WinRTBluetoothBus::stop() {
    {
        std::lock_guard<std::mutex> lock(delay_mutex);
        stopping = true;
    }
    delay_wake.notify_all();
    // A handler may be waiting for an operation (a device it opens): the
    // operations end first, then the handlers, which may post to the queue;
    // the queue's jobs never wait for a handler.
    pending->stop();
    gate->close();
    jobs = job_queue("bluetooth bus jobs", 0, 1);
    {
        std::lock_guard<std::mutex> lock(objects_mutex);
        unwatchDevices(le_watcher, le_tokens);
        unwatchDevices(classic_watcher, classic_tokens);
        if (advertisement_watcher) {
            advertisement_watcher->Stop();
            advertisement_watcher->remove_Received(received_token);
            received_token = {};
            advertisement_watcher.Reset();
        }
        if (radio) {
            radio->remove_StateChanged(radio_state_token);
            radio_state_token = {};
            radio.Reset();
        }
    }
    {
        std::lock_guard<std::mutex> lock(advertisement_mutex);
        advertisement_table.clear();
    }
    // A devices() call still waiting has nothing left to wait for.
    markEnumerated();
    // Released outside the lock: a device waits out its own handlers, which
    // may be waiting for the lock.
    std::map<std::string, std::shared_ptr<IHardwareDevice>> dropped;
    std::lock_guard<std::mutex> lock(device_map_mutex);
    dropped.swap(device_map);
}

void WinRTBluetoothBus::on_subscribe(IIHardwareBus::PlugUnplug* /*subscriber*/) {
    auto owner = manager.lock();
    if (!owner) return;
    Subscriber<IIDeviceManager::ConfigChanged>::subscribe(
        owner, make_weak_executor(jobs, weak_from_this()));
}

bool WinRTBluetoothBus::advertisementItem() {
    auto owner = manager.lock();
    return owner && owner->config_get(kActiveScanningItem);
}

// ---- devices and the radio

std::vector<std::shared_ptr<IHardwareDevice>> WinRTBluetoothBus::devices() {
    std::weak_ptr<WinRTBluetoothBus> weak = weak_from_this();
    auto adopted = std::make_shared<std::atomic<bool>>(false);
    auto found = requestBluetoothRadio(jobs);
    found.set_executor(jobs);
    found
        .then(
            [weak, adopted](future<ComRadio> result) {
                auto bus = weak.lock();
                if (!bus) return;
                try {
                    bus->adoptRadio(result.get());
                } catch (...) {
                    // A failed radio chain ends the wait like a missing radio.
                    bus->markEnumerated();
                }
                *adopted = true;
                bus->enumeration_done.notify_all();
            },
            "WinRTBluetoothBus adopt radio")
        .ignore();

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kEnumerationBackstopMs);
    std::unique_lock<std::mutex> lock(enumeration_mutex);
    while (!(le_enumeration_done && classic_enumeration_done)) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        if (enumeration_done.wait_for(lock, std::chrono::milliseconds(100)) !=
                std::cv_status::timeout ||
            !*adopted)
            continue;
        lock.unlock();
        checkWatchersEnded();
        lock.lock();
    }
    lock.unlock();

    std::lock_guard<std::mutex> map_lock(device_map_mutex);
    std::vector<std::shared_ptr<IHardwareDevice>> list;
    list.reserve(device_map.size());
    for (const auto& [key, device] : device_map)
        list.push_back(device);
    return list;
}

void WinRTBluetoothBus::checkWatchersEnded() {
    // A watcher that stopped or aborted after it was started never reports
    // its enumeration.
    bool le_ended = false;
    bool classic_ended = false;
    try {
        std::lock_guard<std::mutex> lock(objects_mutex);
        auto ended = [](const ComPtr<IDeviceWatcher>& w) {
            if (!w) return true;
            const int status = watcherStatus(w.Get());
            return status == kWatcherStopped || status == kWatcherAborted;
        };
        le_ended = ended(le_watcher);
        classic_ended = ended(classic_watcher);
    } catch (const std::exception&) {
        le_ended = classic_ended = true;
    }
    std::lock_guard<std::mutex> lock(enumeration_mutex);
    if (le_ended) le_enumeration_done = true;
    if (classic_ended) classic_enumeration_done = true;
    if (le_ended || classic_ended) enumeration_done.notify_all();
}

void WinRTBluetoothBus::markEnumerated() {
    std::lock_guard<std::mutex> lock(enumeration_mutex);
    le_enumeration_done = true;
    classic_enumeration_done = true;
    enumeration_done.notify_all();
}

future<WinRTBluetoothBus::ComRadio> WinRTBluetoothBus::requestBluetoothRadio(executor ex) {
    auto statics = winrt_system()->radio_statics();
    // Tracked until their continuations run: stop cancels them.
    auto asked = get(statics, &IRadioStatics::RequestAccessAsync);
    auto access_ticket =
        std::make_shared<PendingOperations::Ticket>(PendingOperations::track(pending, asked, {}));
    auto access = wait_results(asked);
    access.set_executor(ex);
    return access.then(
        [statics, ex, access_ticket, operations = pending](auto status) -> future<ComRadio> {
            if (static_cast<int>(status.get()) != kRadioAccessAllowed)
                return make_ready_future(ComRadio());
            auto listing = get(statics, &IRadioStatics::GetRadiosAsync);
            auto list_ticket = std::make_shared<PendingOperations::Ticket>(
                PendingOperations::track(operations, listing, {}));
            auto radios = wait_results(listing);
            radios.set_executor(ex);
            return radios.then(
                [list_ticket](auto list_future) -> ComRadio {
                    auto list = list_future.get();
                    UINT32 size = 0;
                    if (!list || FAILED(list->get_Size(&size))) return {};
                    for (UINT32 i = 0; i < size; ++i) {
                        ComRadio candidate;
                        if (FAILED(list->GetAt(i, &candidate)) || !candidate) continue;
                        if (static_cast<int>(get(candidate, &IRadio::get_Kind)) ==
                            kRadioKindBluetooth)
                            return candidate;
                    }
                    return {};
                },
                "WinRTBluetoothBus radio list");
        },
        "WinRTBluetoothBus radio access");
}

bool WinRTBluetoothBus::isRadioOn(ComRadio candidate) {
    if (!candidate) return false;
    return static_cast<int>(get(candidate, &IRadio::get_State)) == kRadioStateOn;
}

WinRTBluetoothBus::ComRadio WinRTBluetoothBus::adopt(ComRadio found) {
    std::lock_guard<std::mutex> lock(objects_mutex);
    if (!radio && found) {
        radio = found;
        radio_state_token =
            addOwnedHandler(radio.Get(), &IRadio::add_StateChanged, gate, this,
                            [this](auto* sender, auto*) { onRadioStateChanged(sender); });
    }
    return radio;
}

void WinRTBluetoothBus::adoptRadio(ComRadio found) {
    if (gate->closed()) return;
    if (!isRadioOn(adopt(std::move(found)))) {
        markEnumerated();
        return;
    }
    startDeviceWatchers();
    if (advertisementItem()) startAdvertisementWatcher();
}

void WinRTBluetoothBus::onConfigChanged(ConfigItem item, bool value) {
    if (item != kActiveScanningItem) return;
    std::weak_ptr<WinRTBluetoothBus> weak = weak_from_this();
    try {
        auto found = requestBluetoothRadio(jobs);
        found.set_executor(jobs);
        found
            .then(
                [weak, value](future<ComRadio> result) {
                    auto bus = weak.lock();
                    if (!bus || bus->gate->closed()) return;
                    ComRadio adopted = bus->adopt(result.get());
                    if (!bus->isRadioOn(adopted)) return;
                    if (value)
                        bus->startAdvertisementWatcher();
                    else
                        bus->stopAdvertisementWatcher();
                },
                "WinRTBluetoothBus scanning item")
            .ignore();
    } catch (const std::exception&) {
        // The radio cannot be asked now; the next change asks again.
    }
}

void WinRTBluetoothBus::onRadioStateChanged(IRadio* sender) {
    // A report without its radio says nothing about the state.
    if (!sender) return;
    // Followed on the bus's queue, one report after the other, each reading
    // the state when its turn comes: a quick Off and On ends with the
    // watchers running. The wait before scanning stays off the Windows
    // Runtime's thread too.
    std::weak_ptr<WinRTBluetoothBus> weak = weak_from_this();
    async(
        jobs,
        [weak, reported = ComRadio(sender)] {
            if (auto bus = weak.lock()) bus->followRadioState(reported);
        },
        "WinRTBluetoothBus radio state")
        .ignore();
}

void WinRTBluetoothBus::followRadioState(ComRadio sender) {
    if (gate->closed()) return;
    if (!isRadioOn(std::move(sender))) {
        stopDeviceWatchers();
        return;
    }
    radioTurnedOn();
}

void WinRTBluetoothBus::radioTurnedOn() {
    startDeviceWatchers();
    if (!advertisementItem()) return;
    {
        std::unique_lock<std::mutex> lock(delay_mutex);
        if (delay_wake.wait_for(lock, std::chrono::milliseconds(kAdvertisementDelayMs),
                                [this] { return stopping; }))
            return;
    }
    startAdvertisementWatcher();
}

void WinRTBluetoothBus::startDeviceWatchers() {
    std::lock_guard<std::mutex> lock(objects_mutex);
    for (IDeviceWatcher* watcher : {le_watcher.Get(), classic_watcher.Get()}) {
        if (!watcher) continue;
        const int status = watcherStatus(watcher);
        if (status == kWatcherCreated || status == kWatcherStopped || status == kWatcherAborted)
            check(watcher->Start());
    }
}

void WinRTBluetoothBus::stopDeviceWatchers() {
    std::lock_guard<std::mutex> lock(objects_mutex);
    for (IDeviceWatcher* watcher : {le_watcher.Get(), classic_watcher.Get()}) {
        if (!watcher) continue;
        const int status = watcherStatus(watcher);
        if (status == kWatcherStarted || status == kWatcherEnumerationCompleted)
            check(watcher->Stop());
    }
}

void WinRTBluetoothBus::startAdvertisementWatcher() {
    std::lock_guard<std::mutex> lock(objects_mutex);
    if (!advertisement_watcher) return;
    check(advertisement_watcher->put_ScanningMode(BluetoothLEScanningMode::Active));
    check(advertisement_watcher->Start());
}

void WinRTBluetoothBus::stopAdvertisementWatcher() {
    {
        std::lock_guard<std::mutex> lock(objects_mutex);
        if (!advertisement_watcher) return;
        advertisement_watcher->Stop();
    }
    std::lock_guard<std::mutex> lock(advertisement_mutex);
    advertisement_table.clear();
}

// ---- arrival and removal

void WinRTBluetoothBus::publish(bool plug, const std::shared_ptr<IHardwareDevice>& device) {
    if (plug) {
        Producer<IIHardwareBus::PlugUnplug>::notify(
            [device](IIHardwareBus::PlugUnplug* s) { s->onPlug(device); },
            "WinRTBluetoothBus::PlugUnplug::onPlug");
    } else {
        Producer<IIHardwareBus::PlugUnplug>::notify(
            [device](IIHardwareBus::PlugUnplug* s) { s->onUnplug(device); },
            "WinRTBluetoothBus::PlugUnplug::onUnplug");
    }
}

// One report's claim on a key while its new device opens without the map's
// lock. Made with the lock held; its end takes the lock again if need be.
class WinRTBluetoothBus::OpeningClaim {
public:
    OpeningClaim(WinRTBluetoothBus& bus, std::unique_lock<std::mutex>& lock, const std::string& key)
        : bus_(bus), lock_(lock), entry_(bus.opening.try_emplace(key).first),
          seen_(entry_->second.removals) {
        ++entry_->second.openers;
    }
    OpeningClaim(const OpeningClaim&) = delete;
    OpeningClaim& operator=(const OpeningClaim&) = delete;
    ~OpeningClaim() {
        if (!lock_.owns_lock()) lock_.lock();
        if (--entry_->second.openers == 0) bus_.opening.erase(entry_);
    }
    // A removal of the key came after the claim; the lock is held.
    bool removed() const { return entry_->second.removals != seen_; }

private:
    WinRTBluetoothBus& bus_;
    std::unique_lock<std::mutex>& lock_;
    std::map<std::string, Opening>::iterator entry_;
    u64 seen_;
};

void WinRTBluetoothBus::onDeviceAdded(IDeviceWatcher* sender, IDeviceInformation* info) {
    const std::string id = toUtf8(get(info, &IDeviceInformation::get_Id));
    std::string name = capText(toUtf8(get(info, &IDeviceInformation::get_Name)));
    auto properties = get(info, &IDeviceInformation::get_Properties);
    plugOrUpdateDevice(sender, id, properties.Get(), std::move(name));
}

void WinRTBluetoothBus::onDeviceUpdated(IDeviceWatcher* sender, IDeviceInformationUpdate* update) {
    const std::string id = toUtf8(get(update, &IDeviceInformationUpdate::get_Id));
    auto properties = get(update, &IDeviceInformationUpdate::get_Properties);
    plugOrUpdateDevice(sender, id, properties.Get(), std::string());
}

template <class Map>
void WinRTBluetoothBus::plugOrUpdateDevice(IDeviceWatcher* sender, const std::string& id,
                                           Map* properties, std::string name) {
    const bool is_ble = le_watcher && sender == le_watcher.Get();
    const std::string key = deviceKey(id, properties);
    const auto connected = readBoolProperty(kConnectedProperty, properties);
    const auto paired = readBoolProperty(kPairedProperty, properties);

    // Declared before the lock, so released after it: a device waits out its
    // own handlers, which may be waiting for the lock.
    std::shared_ptr<WinRTBluetoothDevice> device;
    std::shared_ptr<WinRTBluetoothDevice> made;
    std::unique_lock<std::mutex> lock(device_map_mutex);
    if (auto found = device_map.find(key); found != device_map.end()) {
        device = std::static_pointer_cast<WinRTBluetoothDevice>(found->second);
    } else {
        // Made and opened without the map's lock: opening waits for the GATT
        // discovery, which must not hold up the other watcher's reports.
        OpeningClaim claim(*this, lock, key);
        lock.unlock();
        made = std::make_shared<WinRTBluetoothDevice>(shared_from_this(), key, name, is_ble);
        made->open();
        if (name.empty()) {
            auto le = made->retrieveBleDevice();
            made->updateName(capText(toUtf8(get(le, &IBluetoothLEDevice::get_Name))));
        }
        const bool has_serial = !made->serialNumber().empty();
        lock.lock();
        // The removal is newer than this report.
        if (claim.removed()) return;
        if (auto again = device_map.find(key); again != device_map.end()) {
            // Another report put it there meanwhile; this report's state
            // still counts.
            device = std::static_pointer_cast<WinRTBluetoothDevice>(again->second);
        } else {
            if (!has_serial) return;
            device = made;
            device_map.emplace(key, device);
            publish(true, device);
        }
    }
    // Recorded and asked without the map's lock: a Connect subscriber served
    // at once may close the device, and the close waits for the device's
    // handlers, whose unplug takes that lock.
    lock.unlock();
    if (connected) device->setConnected(*connected);
    if (paired) device->setPaired(*paired);
    // Read before the question: a state recorded after it is newer than the
    // answer, and its own report decides.
    const u64 asked = device->connectionRecords();
    // A question that a close or its bound cut short is no answer: the state
    // last known stands, so a device that stayed connected stays on the bus.
    const bool connected_now = device->connectionStatus().value_or(device->lastKnownConnected());
    if (connected_now || device->paired()) return;
    // After the device's connection events, which another thread may still
    // be sending: nothing of the device goes out after its unplug.
    std::weak_ptr<WinRTBluetoothBus> weak = weak_from_this();
    device->afterConnectionEvents([weak, device, asked] {
        if (auto bus = weak.lock()) bus->unplugUnlessRecordedSince(device, asked);
    });
}

void WinRTBluetoothBus::unplugUnlessRecordedSince(
    const std::shared_ptr<WinRTBluetoothDevice>& device, u64 asked) {
    std::lock_guard<std::mutex> lock(device_map_mutex);
    if (device->connectionRecords() != asked || device->paired()) return;
    auto found = device_map.find(device->path());
    if (found == device_map.end() || found->second != device) return;
    device_map.erase(found);
    publish(false, device);
}

void WinRTBluetoothBus::onDeviceRemoved(IDeviceWatcher* /*sender*/,
                                        IDeviceInformationUpdate* update) {
    const std::string id = toUtf8(get(update, &IDeviceInformationUpdate::get_Id));
    auto properties = get(update, &IDeviceInformationUpdate::get_Properties);
    const std::string key = deviceKey(id, properties.Get());
    std::shared_ptr<IHardwareDevice> device; // released after the lock
    std::lock_guard<std::mutex> lock(device_map_mutex);
    // An addition still opening its device for the key must not publish it.
    if (auto claimed = opening.find(key); claimed != opening.end()) ++claimed->second.removals;
    auto found = device_map.find(key);
    if (found == device_map.end()) return;
    device = found->second;
    device_map.erase(found);
    publish(false, device);
}

void WinRTBluetoothBus::onEnumerationCompleted(IDeviceWatcher* sender) {
    std::lock_guard<std::mutex> lock(enumeration_mutex);
    if (classic_watcher && sender == classic_watcher.Get())
        classic_enumeration_done = true;
    else if (le_watcher && sender == le_watcher.Get())
        le_enumeration_done = true;
    else
        return; // no watcher of this bus: nothing to wake
    enumeration_done.notify_all();
}

void WinRTBluetoothBus::onAdvertisementReceived(IBluetoothLEAdvertisementReceivedEventArgs* args) {
    const std::string address = formatBluetoothAddress(static_cast<u64>(
        get(args, &IBluetoothLEAdvertisementReceivedEventArgs::get_BluetoothAddress)));
    get(args, &IBluetoothLEAdvertisementReceivedEventArgs::get_AdvertisementType);
    auto advertisement = get(args, &IBluetoothLEAdvertisementReceivedEventArgs::get_Advertisement);
    const std::string local_name =
        capText(toUtf8(get(advertisement, &IBluetoothLEAdvertisement::get_LocalName)));
    if (auto flags = get(advertisement, &IBluetoothLEAdvertisement::get_Flags))
        get(flags, &std::remove_reference_t<decltype(*flags.Get())>::get_Value);
    auto uuids = get(advertisement, &IBluetoothLEAdvertisement::get_ServiceUuids);
    using Uuids = std::remove_reference_t<decltype(*uuids.Get())>;
    // No list: the advertisement names no service.
    const UINT32 count = uuids ? get(uuids, &Uuids::get_Size) : 0;
    bool maker = false;
    for (UINT32 i = 0; i < count && !maker; ++i) {
        GUID uuid{};
        if (SUCCEEDED(uuids->GetAt(i, &uuid))) maker = isMakerService(uuid);
    }

    std::shared_ptr<WinRTBluetoothDevice> device;
    {
        std::lock_guard<std::mutex> lock(advertisement_mutex);
        if (auto* known = advertisement_table.find(address)) {
            device = *known;
            device->updateName(local_name);
        } else {
            device = std::make_shared<WinRTBluetoothDevice>(shared_from_this(), address, local_name,
                                                            true);
            advertisement_table.insert(address, device);
        }
    }
    if (!maker || device->name().empty()) return;
    std::unique_lock<std::mutex> lock(device_map_mutex);
    OpeningClaim claim(*this, lock, address);
    lock.unlock();
    // A device that can carry nothing is not announced: the open connects
    // it, and a drop during the open counts as a removal (unplugDevice).
    const bool opened = device->open();
    // Read before the question: a state recorded after it is newer than the
    // answer, which then does not stand.
    const u64 asked = device->connectionRecords();
    const bool connected = opened && device->is_connected();
    // Connected before its device object was made, it raises no status
    // change: recorded so, it can be written once announced. Recorded
    // without the map's lock, which a Connect subscriber's close may wait
    // for through the device's handlers.
    if (connected) device->setConnectedUnlessRecordedSince(true, asked);
    lock.lock();
    if (!opened || claim.removed() || device_map.count(address)) return;
    const bool connected_now =
        device->connectionRecords() == asked ? connected : device->lastKnownConnected();
    if (!connected_now && !device->paired()) return;
    device_map.emplace(address, device);
    publish(true, device);
}

void WinRTBluetoothBus::unplugDevice(const std::shared_ptr<WinRTBluetoothDevice>& device,
                                     u64 asked) {
    if (!device) return;
    std::lock_guard<std::mutex> lock(device_map_mutex);
    // The answer is older than a state recorded since: that state stands,
    // and its own report decides.
    if (!device->disconnectedSince(asked)) return;
    // An opening of the key under way must not announce it.
    if (auto claimed = opening.find(device->path()); claimed != opening.end())
        ++claimed->second.removals;
    auto found = device_map.find(device->path());
    if (found == device_map.end() || found->second != device) return;
    device_map.erase(found);
    publish(false, device);
}

} // namespace tarnic
