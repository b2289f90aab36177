#include "bluetooth/winrt_bluetooth_device.h"

#include <utility>

#include "async/thread_context.h"
#include "bluetooth/winrt_bluetooth_bus.h"
#include "bluetooth/winrt_bluetooth_device_text.h"

namespace tarnic {

using namespace winrt_ble;

namespace {

constexpr int kConnected = 1;

future<void> failWith(ErrorCode code, const char* message) {
    set_last_error(code, message, 0);
    return make_exceptional_future(TarnicException::from_last_error());
}

// Closes an object that offers IClosable; the GATT characteristic offers
// none, so for it this does nothing.
template <class T>
void closeIfClosable(const ComPtr<T>& object) {
    ComPtr<IClosable> closable;
    if (object && SUCCEEDED(object.As(&closable))) closable->Close();
}

} // namespace

WinRTBluetoothDevice::WinRTBluetoothDevice(std::shared_ptr<WinRTBluetoothBus> bus, std::string path,
                                           std::string name, bool is_ble)
    : m_bus(bus), m_path(std::move(path)), m_name(capText(std::move(name))), m_is_ble(is_ble),
      m_operations(std::make_shared<PendingOperations>(bus ? bus->operations() : nullptr)) {
    if (bus) set_executor(bus->get_executor());
}

WinRTBluetoothDevice::~WinRTBluetoothDevice() {
    // No handler of the device runs its body now (each holds the device),
    // so none can be waiting for this thread, whichever it is.
    shutDown(true);
    currentGate()->close();
    currentValueGate()->close();
}

std::shared_ptr<HandlerGate> WinRTBluetoothDevice::currentGate() {
    std::lock_guard<std::mutex> lock(m_gate_mutex);
    return m_gate;
}

std::shared_ptr<HandlerGate> WinRTBluetoothDevice::currentValueGate() {
    std::lock_guard<std::mutex> lock(m_gate_mutex);
    return m_value_gate;
}

std::shared_ptr<HandlerGate> WinRTBluetoothDevice::swapValueGate() {
    std::lock_guard<std::mutex> lock(m_gate_mutex);
    return std::exchange(m_value_gate, std::make_shared<HandlerGate>(this));
}

executor WinRTBluetoothDevice::writeExecutor() {
    std::lock_guard<std::mutex> lock(m_write_jobs_mutex);
    return m_write_jobs;
}

// ---- plain operations

std::weak_ptr<IHardwareBus> WinRTBluetoothDevice::owner() {
    return m_bus.lock();
}

std::string WinRTBluetoothDevice::path() {
    return m_path;
}

u32 WinRTBluetoothDevice::product_id() {
    std::lock_guard<std::mutex> lock(m_characteristic_mutex);
    return m_product_id;
}

std::string WinRTBluetoothDevice::name() {
    std::lock_guard<std::mutex> lock(m_characteristic_mutex);
    return m_name;
}

future<std::string> WinRTBluetoothDevice::name_async() {
    return make_ready_future(name());
}

HardwareType WinRTBluetoothDevice::hardware_type() {
    return m_is_ble ? HardwareType::BLE : HardwareType::Bluetooth;
}

u32 WinRTBluetoothDevice::device_index() {
    return 0;
}

void WinRTBluetoothDevice::setPaired(bool paired) {
    m_paired.store(paired);
}

bool WinRTBluetoothDevice::lastKnownConnected() const {
    return m_connected.load();
}

bool WinRTBluetoothDevice::paired() const {
    return m_paired.load();
}

void WinRTBluetoothDevice::updateName(std::string name) {
    if (name.empty()) return;
    std::lock_guard<std::mutex> lock(m_characteristic_mutex);
    m_name = capText(std::move(name));
}

std::string WinRTBluetoothDevice::serialNumber() {
    std::lock_guard<std::mutex> lock(m_characteristic_mutex);
    return m_serial_number;
}

// ---- device objects and the connection

template <class Object, class Statics>
ComPtr<Object> WinRTBluetoothDevice::retrieveDevice(ComPtr<Object>& kept, std::mutex& mutex,
                                                    EventRegistrationToken& token, Statics* statics,
                                                    const char* failure) {
    u64 closes = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (kept) return kept;
        // A handler still running after a close that did not wait for it (a
        // close from another handler): a closed device makes no new object.
        if (HandlerGate::closed_around_calling_thread(this))
            throw TarnicExceptionFailure(failure, kWaitCancelled);
        closes = m_closes.load();
    }
    // The lookup is waited for without the lock: close takes it, and cancels
    // the lookup.
    auto operation = get(statics, &Statics::FromBluetoothAddressAsync, parseAddress(m_path));
    ComPtr<Object> made = wait_bounded(operation, m_operations);
    if (!made) throw TarnicExceptionFailure(failure, 0);
    std::lock_guard<std::mutex> lock(mutex);
    // Closed meanwhile: the object belongs to no opening.
    if (m_closes.load() != closes) throw TarnicExceptionFailure(failure, 0);
    if (kept) return kept;
    token = addOwnedHandler(made.Get(), &Object::add_ConnectionStatusChanged, currentGate(), this,
                            [this](auto*, auto*) { onConnectionStatusChanged(); });
    kept = made;
    return kept;
}

ComPtr<IBluetoothLEDevice> WinRTBluetoothDevice::retrieveBleDevice() {
    return retrieveDevice(m_ble_device, m_ble_device_mutex, m_ble_status_token,
                          winrt_system()->bluetooth_le_device_statics().Get(),
                          "Failed to retrieve m_ble_device");
}

ComPtr<IBluetoothDevice> WinRTBluetoothDevice::retrieveBluetoothDevice() {
    return retrieveDevice(m_bluetooth_device, m_bluetooth_device_mutex, m_bluetooth_status_token,
                          winrt_system()->bluetooth_device_statics().Get(),
                          "Failed to retrieve m_bluetooth_device");
}

bool WinRTBluetoothDevice::is_connected() {
    return connectionStatus().value_or(false);
}

std::optional<bool> WinRTBluetoothDevice::connectionStatus() {
    const u64 closes = m_closes.load();
    try {
        if (m_is_ble)
            return static_cast<int>(get(retrieveBleDevice(),
                                        &IBluetoothLEDevice::get_ConnectionStatus)) == kConnected;
        return static_cast<int>(get(retrieveBluetoothDevice(),
                                    &IBluetoothDevice::get_ConnectionStatus)) == kConnected;
    } catch (const TarnicException& e) {
        const u32 value = e.record().value;
        if (value == kWaitCancelled || value == kWaitTimedOut || m_closes.load() != closes)
            return std::nullopt;
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

void WinRTBluetoothDevice::setConnected(bool connected) {
    recordConnected(connected, std::nullopt);
}

u64 WinRTBluetoothDevice::connectionRecords() const {
    return m_connection_records.load();
}

void WinRTBluetoothDevice::setConnectedUnlessRecordedSince(bool connected, u64 records) {
    recordConnected(connected, records);
}

void WinRTBluetoothDevice::recordConnected(bool connected, std::optional<u64> since) {
    auto self = shared_from_this();
    {
        // A record that repeats the state counts too: it is as new as any.
        std::lock_guard<std::mutex> lock(m_connection_mutex);
        if (since && m_connection_records.load() != *since) return;
        ++m_connection_records;
        if (m_connected.exchange(connected) == connected) return;
        if (connected) {
            m_outbox.push_back([self] {
                self->Producer<IIHardwareDevice::Connect>::notify(
                    [self](IIHardwareDevice::Connect* s) { s->onConnect(self); },
                    "WinRTBluetoothDevice::Connect::onConnect");
            });
        } else {
            DroppedCharacteristic dropped;
            std::shared_ptr<HandlerGate> old_gate;
            {
                // Taken with the change: a characteristic found after a
                // reconnection is the next one's.
                std::lock_guard<std::mutex> characteristic_lock(m_characteristic_mutex);
                dropped = takeCharacteristic();
                // The next one's handler holds the fresh gate.
                old_gate = swapValueGate();
            }
            m_outbox.push_back([self, dropped, old_gate]() mutable {
                // A notification already inside its handler publishes before
                // the disconnection, none after it. Outside every lock: its
                // subscribers may write.
                removeHandler(dropped);
                old_gate->close();
                self->Producer<IIHardwareDevice::Connect>::notify(
                    [self](IIHardwareDevice::Connect* s) { s->onDisconnect(self); },
                    "WinRTBluetoothDevice::Connect::onDisconnect");
            });
        }
    }
    deliver();
}

void WinRTBluetoothDevice::afterConnectionEvents(std::function<void()> step) {
    {
        std::lock_guard<std::mutex> lock(m_connection_mutex);
        m_outbox.push_back(std::move(step));
    }
    deliver();
}

void WinRTBluetoothDevice::deliver() {
    std::unique_lock<std::mutex> lock(m_connection_mutex);
    // The thread sending sends this event after those before it; a change
    // recorded while a disconnection waits for a notification does not
    // overtake it.
    if (m_delivering) return;
    m_delivering = true;
    while (!m_outbox.empty()) {
        {
            std::function<void()> next = std::move(m_outbox.front());
            m_outbox.pop_front();
            // Without the lock: a subscriber served at once may record a
            // change itself. Let go of before the lock is taken again.
            lock.unlock();
            try {
                next();
            } catch (...) {
                // A delivery that fails ends silently; the next goes out.
            }
        }
        lock.lock();
    }
    m_delivering = false;
}

bool WinRTBluetoothDevice::disconnectedSince(u64 records) {
    std::lock_guard<std::mutex> lock(m_connection_mutex);
    return m_connection_records.load() == records && !m_connected.load();
}

WinRTBluetoothDevice::DroppedCharacteristic WinRTBluetoothDevice::takeCharacteristic() {
    DroppedCharacteristic dropped;
    dropped.characteristic = std::exchange(m_protocol_characteristic, {});
    dropped.token = std::exchange(m_value_changed_token, {});
    return dropped;
}

void WinRTBluetoothDevice::removeHandler(DroppedCharacteristic& dropped) {
    if (dropped.characteristic && dropped.token.value != 0)
        dropped.characteristic->remove_ValueChanged(dropped.token);
    dropped = {};
}

void WinRTBluetoothDevice::onConnectionStatusChanged() {
    // The handler holds the device (addOwnedHandler) from before the first
    // step: the record's own reference may be the last one when it ends.
    // A question cut short leaves the last known state as it was, and an
    // answer that a newer record overtook changes nothing.
    const u64 first = connectionRecords();
    const auto now = connectionStatus();
    if (!now) return;
    setConnectedUnlessRecordedSince(*now, first);
    if (!m_is_ble || m_paired.load()) return;
    // Read before the question: a state recorded after it is newer than the
    // answer, which then unplugs nothing.
    const u64 asked = connectionRecords();
    // Cut short, the question leaves the state recorded to decide.
    if (connectionStatus().value_or(lastKnownConnected())) return;
    // After the disconnection's events, which another thread may still be
    // sending: nothing of the device goes out after its unplug.
    std::weak_ptr<WinRTBluetoothBus> bus = m_bus;
    afterConnectionEvents([bus, self = shared_from_this(), asked] {
        if (auto owner = bus.lock()) owner->unplugDevice(self, asked);
    });
}

// ---- open and close

bool WinRTBluetoothDevice::open() {
    ThreadContext& context = thread_context();
    struct Restore {
        ThreadContext& context;
        bool saved;
        ~Restore() { context.must_not_block = saved; }
    } restore{context, context.must_not_block};
    context.must_not_block = false;
    set_last_error(ErrorCode::Success, nullptr, 0);
    if (!m_is_ble) return true;
    const u64 opening = m_closes.load();
    {
        std::lock_guard<std::mutex> lock(m_characteristic_mutex);
        if (m_protocol_characteristic) return true;
    }
    // Failures before the listing is under way leave open as exceptions.
    auto le = retrieveBleDevice();
    auto operation =
        get(as<IBluetoothLEDevice3>(le), &IBluetoothLEDevice3::GetGattServicesWithCacheModeAsync,
            BluetoothCacheMode::Uncached);
    try {
        return discoverGattServices(wait_bounded(operation, m_operations), opening);
    } catch (const TarnicException& e) {
        set_last_error_from(e);
        return false;
    }
}

void WinRTBluetoothDevice::close() {
    // A close from inside one of the device's own handlers (a subscriber
    // closing from its delivery): no other close or disconnection waits for
    // that handler, and it waits for none of the others, which may be
    // waiting for it (a disconnection waits for the notification in flight).
    shutDown(!HandlerGate::excuse_calling_thread(this));
}

void WinRTBluetoothDevice::shutDown(bool may_wait) {
    // The waits under way end first: they hold no lock that close takes, but
    // an open or a lookup on another thread returns sooner.
    m_operations->cancel_all();
    {
        job_queue fresh("device write jobs", 0, 1);
        job_queue old(std::move(fresh));
        {
            std::lock_guard<std::mutex> lock(m_write_jobs_mutex);
            std::swap(old, m_write_jobs);
        }
        // `old` stops here: its running job is waited for, the queued ones
        // fail.
    }
    std::shared_ptr<HandlerGate> old_gate;
    std::vector<std::shared_ptr<HandlerGate>> left_running;
    {
        std::lock_guard<std::mutex> lock(m_gate_mutex);
        old_gate = std::exchange(m_gate, std::make_shared<HandlerGate>(this));
        if (may_wait) left_running.swap(m_shut_gates);
    }
    // Outside every lock: a running handler may take the characteristic's.
    // A close that may wait also waits for the handlers that an earlier
    // close from a handler left running.
    if (may_wait) {
        old_gate->close();
        for (const auto& gate : left_running)
            gate->close();
    } else {
        old_gate->shut();
    }

    Released released;
    std::shared_ptr<HandlerGate> old_value_gate;
    {
        std::lock_guard<std::mutex> lock(m_characteristic_mutex);
        released.characteristic = takeCharacteristic();
        old_value_gate = swapValueGate();
        if (m_is_ble) {
            std::lock_guard<std::mutex> device_lock(m_ble_device_mutex);
            ++m_closes;
            released.le = std::exchange(m_ble_device, {});
            released.status_token = std::exchange(m_ble_status_token, {});
        } else {
            std::lock_guard<std::mutex> device_lock(m_bluetooth_device_mutex);
            ++m_closes;
            released.classic = std::exchange(m_bluetooth_device, {});
            released.status_token = std::exchange(m_bluetooth_status_token, {});
        }
    }
    if (!may_wait) {
        old_value_gate->shut();
        {
            std::lock_guard<std::mutex> lock(m_gate_mutex);
            std::erase_if(m_shut_gates, [](const auto& gate) { return gate->vacant(); });
            m_shut_gates.push_back(old_gate);
            m_shut_gates.push_back(old_value_gate);
        }
        // A removal may wait for the handler's calls on other threads, and
        // those may be waiting for this one: the removals go to a thread
        // that is inside no handler. The gates refuse the calls until then.
        try {
            async(
                threadpool_executor(), [released]() mutable { released.release(); },
                "WinRTBluetoothDevice release")
                .ignore();
        } catch (...) {
            // Refused: the handlers stay registered, behind their shut
            // gates.
        }
        return;
    }
    // The handlers are removed outside the locks, as everywhere.
    old_value_gate->close();
    released.release();
}

void WinRTBluetoothDevice::Released::release() {
    removeHandler(characteristic);
    if (le) {
        if (status_token.value != 0) le->remove_ConnectionStatusChanged(status_token);
        closeIfClosable(le);
    }
    if (classic) {
        if (status_token.value != 0) classic->remove_ConnectionStatusChanged(status_token);
        closeIfClosable(classic);
    }
    *this = {};
}

// ---- writes and reports

future<void> WinRTBluetoothDevice::write(std::vector<Byte> report, bool blocking) {
    if (!m_connected.load()) return failWith(ErrorCode::NotConnected, "Not connected");
    GattPacket packet = gattPacket(report);
    if (packet.refusal == ErrorCode::WriteTooShort)
        return failWith(packet.refusal, "Report too short");
    if (packet.refusal != ErrorCode::Success) return failWith(packet.refusal, "Report too long");
    std::lock_guard<std::mutex> lock(m_characteristic_mutex);
    if (!m_protocol_characteristic)
        return failWith(ErrorCode::WriteError, "No KXP++ characteristic");
    try {
        future<void> preceding =
            blocking ? setNotifications(m_protocol_characteristic, true) : make_ready_future();
        preceding.set_executor(writeExecutor());
        std::weak_ptr<WinRTBluetoothDevice> weak = weak_from_this();
        return preceding.then(
            [weak, bytes = std::move(packet.packet)](future<void> before) mutable {
                auto self = weak.lock();
                if (!self) throw TarnicExceptionShuttingDown("device gone", 0);
                return self->writeProtocolPacket(std::move(bytes), std::move(before));
            },
            "WinRTBluetoothDevice write");
    } catch (const TarnicException& e) {
        return make_exceptional_future(e);
    }
}

future<void> WinRTBluetoothDevice::setNotifications(Characteristic characteristic, bool enable) {
    // Called with the characteristic's lock held.
    if ((m_value_changed_token.value != 0) == enable) return make_ready_future();
    auto operation =
        get(as<IGattCharacteristic3>(characteristic),
            &IGattCharacteristic3::WriteClientCharacteristicConfigurationDescriptorWithResultAsync,
            enable ? GattClientCharacteristicConfigurationDescriptorValue::Notify
                   : GattClientCharacteristicConfigurationDescriptorValue::None);
    auto ticket = std::make_shared<PendingOperations::Ticket>(
        PendingOperations::track(m_operations, operation, {}));
    auto written = wait_results(operation);
    written.set_executor(writeExecutor());
    std::weak_ptr<WinRTBluetoothDevice> weak = weak_from_this();
    return written.then(
        [weak, enable, characteristic, ticket](auto result) {
            auto self = weak.lock();
            if (!self) throw TarnicExceptionShuttingDown("device gone", 0);
            self->enable_or_disable_notifications(enable, characteristic, std::move(result));
        },
        "WinRTBluetoothDevice notifications");
}

void WinRTBluetoothDevice::onValueChanged(IGattValueChangedEventArgs* args,
                                          const std::shared_ptr<HandlerGate>& gate) {
    auto value = readBuffer(get(args, &IGattValueChangedEventArgs::get_CharacteristicValue));
    auto report = notificationReport(value);
    Producer<IIHardwareDevice::Read>::notify(
        [report, gate](IIHardwareDevice::Read* s) {
            // A subscriber before this one closed the device: the rest of
            // the delivery is late, and nobody waited for it.
            if (gate->excused_here()) return;
            s->onRead(report.report, 0, report.length);
        },
        "WinRTBluetoothDevice::Read::onRead");
}

} // namespace tarnic
