#include "Windows/bluetooth_microsoft_device.h"

#include <optional>
#include <utility>

#include "Windows/bluetooth_microsoft_bus.h"
#include "async/error_record.h"

namespace tarnic {

BluetoothMicrosoftDevice::BluetoothMicrosoftDevice(std::shared_ptr<BluetoothMicrosoftBus> bus,
                                                   std::string address_text, u64 address, u32 kind)
    : address_text_(std::move(address_text)), bus_(bus), address_(address), kind_(kind) {
    if (bus) set_executor(bus->get_executor());
}

BluetoothMicrosoftDevice::~BluetoothMicrosoftDevice() = default;

bool BluetoothMicrosoftDevice::is_connected() {
    bool answered = false;
    bool connected = false;
    std::string radio;
    u64 asked = 0;
    if (auto bus = bus_.lock()) {
        if (!bus->start()) return false;
        {
            // Read before the question: whatever is recorded after it is
            // newer than the answer.
            std::lock_guard<std::mutex> lock(mutex_);
            asked = records_;
        }
        answered = bus->get_connect_state_via_bgdi(address_, kind_, &connected, &radio, nullptr);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // An event the stack sent meanwhile, or a radio's removal (the answer
    // may name the radio gone), stands over the answer.
    if (answered && records_ == asked) {
        record_locked(connected, std::move(radio));
    } else if (!state_known_) {
        // Never read from the stack: taken as connected through a radio it
        // does not know.
        connected_ = true;
        if (radio_.empty()) radio_ = kUnknownRadio;
        return true;
    }
    return connected_;
}

std::string BluetoothMicrosoftDevice::radio(std::string hint, u32 kind) {
    std::string result;
    u64 asked = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (connected_) result = radio_;
        asked = records_;
    }
    if (result != kUnknownRadio || kind == kStoredRadioOnly || hint.empty()) return result;
    auto bus = bus_.lock();
    if (!bus) {
        set_last_error(ErrorCode::ShuttingDown);
        return result;
    }
    std::string found = bus->radio_of_device_path(std::move(hint));
    if (found.empty()) return result;
    std::lock_guard<std::mutex> lock(mutex_);
    // A connection recorded during the lookup names the radio in use.
    if (records_ != asked) return connected_ ? radio_ : std::string();
    radio_ = found;
    ++records_;
    return found;
}

bool BluetoothMicrosoftDevice::verify_pairing(std::string& radio) {
    auto bus = bus_.lock();
    if (!bus) {
        set_last_error(ErrorCode::ShuttingDown);
        return false;
    }
    if (!bus->start()) return false;
    return bus->verify_pairing(address_, radio, kind_);
}

bool BluetoothMicrosoftDevice::has_radio(std::string radio) {
    auto bus = bus_.lock();
    return bus && bus->has_radio(std::move(radio));
}

u32 BluetoothMicrosoftDevice::hardware_type() {
    return kind_;
}

std::string BluetoothMicrosoftDevice::name() {
    std::string name;
    auto bus = bus_.lock();
    if (!bus) {
        set_last_error(ErrorCode::ShuttingDown);
        return name;
    }
    if (bus->start()) bus->get_connect_state_via_bgdi(address_, kind_, nullptr, nullptr, &name);
    return name;
}

std::weak_ptr<IBluetoothBus> BluetoothMicrosoftDevice::owner() {
    return bus_.lock();
}

std::string BluetoothMicrosoftDevice::address_text() {
    return address_text_;
}

void BluetoothMicrosoftDevice::record_locked(bool connected, std::string radio) {
    connected_ = connected;
    state_known_ = true;
    radio_ = connected ? std::move(radio) : std::string();
    ++records_;
}

void BluetoothMicrosoftDevice::notify_connected(std::string radio) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The state the events say, so that the last one sent says it.
        record_locked(true, radio);
        ++connects_;
        outbox_.push_back([this, radio] {
            Producer<BtFastConnect>::notify(
                [radio](BtFastConnect* s) { s->onBtFastConnect(radio); },
                "BluetoothMicrosoftDevice::BtFastConnect::onBtFastConnect");
        });
        outbox_.push_back([this, radio] {
            Producer<BtConnect>::notify([radio](BtConnect* s) { s->onBtConnect(radio); },
                                        "BluetoothMicrosoftDevice::BtConnect::onBtConnect");
        });
    }
    deliver();
}

void BluetoothMicrosoftDevice::notify_disconnected(std::string /*radio*/) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        record_locked(false, {});
        queue_disconnect_locked(std::nullopt);
    }
    deliver();
}

void BluetoothMicrosoftDevice::notify_radio_removed(const std::string& radio) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // As radio() with kStoredRadioOnly answers: the radio of a device
        // found connected.
        if (!connected_ || radio_ != radio) {
            // Counted all the same: an answer or a lookup asked before it may
            // name the radio gone.
            ++records_;
            return;
        }
        // Told once: a later word of the same removal finds it disconnected.
        record_locked(false, {});
        queue_disconnect_locked(connects_);
    }
    deliver();
}

void BluetoothMicrosoftDevice::queue_disconnect_locked(std::optional<u64> unless_connected_since) {
    // A disconnect decided for a radio that went is dropped once the device
    // has connected again, through whichever radio, before it goes out.
    auto current = [this, unless_connected_since] {
        std::lock_guard<std::mutex> lock(mutex_);
        return !unless_connected_since || *unless_connected_since == connects_;
    };
    outbox_.push_back([this, current] {
        if (!current()) return;
        Producer<BtFastConnect>::notify(
            [](BtFastConnect* s) { s->onBtFastDisconnect(); },
            "BluetoothMicrosoftDevice::BtFastConnect::onBtFastDisconnect");
    });
    outbox_.push_back([this, current] {
        if (!current()) return;
        Producer<BtConnect>::notify([](BtConnect* s) { s->onBtDisconnect(); },
                                    "BluetoothMicrosoftDevice::BtConnect::onBtDisconnect");
    });
}

void BluetoothMicrosoftDevice::notify_unpaired(std::string radio) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        outbox_.push_back([this, radio] {
            Producer<BtUnpair>::notify([radio](BtUnpair* s) { s->onBtUnpair(radio); },
                                       "BluetoothMicrosoftDevice::BtUnpair::onBtUnpair");
        });
    }
    deliver();
}

void BluetoothMicrosoftDevice::notify_pairing_update(std::string radio) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (radio_ != kUnknownRadio) return;
        radio_ = radio;
        ++records_;
        outbox_.push_back([this, radio] {
            Producer<BtConnect>::notify([radio](BtConnect* s) { s->onBtPairingUpdate(radio); },
                                        "BluetoothMicrosoftDevice::BtConnect::onBtPairingUpdate");
        });
    }
    deliver();
}

void BluetoothMicrosoftDevice::deliver() {
    // Keeps the device while a subscriber served at once lets go of it.
    auto self = weak_from_this().lock();
    std::unique_lock<std::mutex> lock(mutex_);
    // The thread delivering already sends this event after its own, in the
    // order decided; nobody waits for another thread's deliveries.
    if (delivering_) return;
    delivering_ = true;
    while (!outbox_.empty()) {
        std::function<void()> next = std::move(outbox_.front());
        outbox_.pop_front();
        // Without the lock: a subscriber served at once may ask the device
        // again, or tell it something new.
        lock.unlock();
        try {
            next();
        } catch (...) {
            // A delivery that fails ends silently; the next goes out.
        }
        lock.lock();
    }
    delivering_ = false;
}

void BluetoothMicrosoftDevice::on_subscribe(IIBluetoothDevice::BtConnect* /*subscriber*/) {
    if (auto bus = bus_.lock()) bus->start();
}

} // namespace tarnic
