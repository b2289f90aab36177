/*
 * Simulates a Bluetooth bus and its devices in memory, so that a test drives connections, pairing
 * and radios by plain calls. State changes under the object's own mutex and the event is published
 * after the mutex is released, so a subscriber that runs at once can call back into the object.
 * The bus holds its devices by shared pointer while a device refers to its bus weakly, which
 * avoids an ownership cycle; `add` sets that link, and the device's questions about radios depend
 * on it.
 */
#include "support/sim_bluetooth.h"

#include <utility>

#include "async/error_record.h"

namespace tarnic::test {

using BT = IIBluetoothDevice;
using Radios = IIBluetoothBus::RadioArrivalRemovalExternal;

std::shared_ptr<SimBluetoothDevice> SimBluetoothDevice::create(Options options) {
    return std::make_shared<SimBluetoothDevice>(std::move(options), Key{});
}

SimBluetoothDevice::SimBluetoothDevice(Options options, Key)
    : address(std::move(options.address)), type(options.hardware_type),
      name_(std::move(options.name)), radio_(std::move(options.radio)),
      connected(options.connected) {}

bool SimBluetoothDevice::is_connected() {
    std::lock_guard lock(mutex);
    return connected;
}

// Ignores both arguments. The stored radio survives a disconnect but is reported only while
// connected.
std::string SimBluetoothDevice::radio(std::string, u32) {
    std::lock_guard lock(mutex);
    return connected ? radio_ : std::string();
}

// The answer has two parts: the return value tells whether the question could be asked, and
// `radio` carries the result. For a radio that is present, a paired device returns true and leaves
// the text alone, while an unpaired one returns true and empties it.
bool SimBluetoothDevice::verify_pairing(std::string& radio) {
    // As the system's stack: a radio not yet learnt passes, a radio that is
    // not there cannot be asked.
    if (radio == "unknown") return true;
    // Null when the device was never added to a bus, when the bus is gone, or when the owner is
    // another kind of bus.
    auto bus = std::dynamic_pointer_cast<SimBluetoothBus>(owner().lock());
    if (!bus) {
        set_last_error(ErrorCode::ShuttingDown);
        return false;
    }
    if (!bus->has_radio(radio)) {
        set_last_error(ErrorCode::NoBluetoothRadio);
        return false;
    }
    // Taken only now because `owner()` above locks this same mutex; holding it from the top would
    // lock it twice.
    std::lock_guard lock(mutex);
    if (!paired) radio.clear();
    set_last_error(ErrorCode::Success);
    return true;
}

bool SimBluetoothDevice::has_radio(std::string radio) {
    auto bus = std::dynamic_pointer_cast<SimBluetoothBus>(owner().lock());
    return bus && bus->has_radio(radio);
}

u32 SimBluetoothDevice::hardware_type() {
    return type;
}

std::string SimBluetoothDevice::name() {
    std::lock_guard lock(mutex);
    // Counts each request, so a test can tell through `name_requests` how often the name was asked
    // for.
    ++names_asked;
    return name_;
}

bool SimBluetoothDevice::reserved_7() {
    std::lock_guard lock(mutex);
    return present;
}

std::weak_ptr<IBluetoothBus> SimBluetoothDevice::owner() {
    std::lock_guard lock(mutex);
    return owner_;
}

std::string SimBluetoothDevice::address_text() {
    return address;
}

void SimBluetoothDevice::connect(const std::string& radio) {
    {
        std::lock_guard lock(mutex);
        connected = true;
        radio_ = radio;
    }
    // `BtFastConnect` subscribers are notified before `BtConnect` ones, here and in `disconnect`.
    // The radio is captured by value, since an executor may run the job after the caller's string
    // is gone.
    Producer<BT::BtFastConnect>::notify(
        [radio](BT::BtFastConnect* s) { s->onBtFastConnect(radio); },
        "SimBluetoothDevice::BtFastConnect::onBtFastConnect");
    Producer<BT::BtConnect>::notify([radio](BT::BtConnect* s) { s->onBtConnect(radio); },
                                    "SimBluetoothDevice::BtConnect::onBtConnect");
}

void SimBluetoothDevice::disconnect() {
    {
        std::lock_guard lock(mutex);
        // Pairing is left as it was, so `verify_pairing` answers as before.
        connected = false;
    }
    Producer<BT::BtFastConnect>::notify([](BT::BtFastConnect* s) { s->onBtFastDisconnect(); },
                                        "SimBluetoothDevice::BtFastConnect::onBtFastDisconnect");
    Producer<BT::BtConnect>::notify([](BT::BtConnect* s) { s->onBtDisconnect(); },
                                    "SimBluetoothDevice::BtConnect::onBtDisconnect");
}

// Only publishes. The paired flag does not change, so a test that wants another answer from
// `verify_pairing` must change the state too.
void SimBluetoothDevice::pairing_update(const std::string& radio) {
    Producer<BT::BtConnect>::notify([radio](BT::BtConnect* s) { s->onBtPairingUpdate(radio); },
                                    "SimBluetoothDevice::BtConnect::onBtPairingUpdate");
}

void SimBluetoothDevice::unpair(const std::string& radio) {
    {
        std::lock_guard lock(mutex);
        // From now on `verify_pairing` empties the radio it is given. A connected device stays
        // connected.
        paired = false;
    }
    Producer<BT::BtUnpair>::notify([radio](BT::BtUnpair* s) { s->onBtUnpair(radio); },
                                   "SimBluetoothDevice::BtUnpair::onBtUnpair");
}

void SimBluetoothDevice::set_name(std::string name) {
    std::lock_guard lock(mutex);
    name_ = std::move(name);
}

void SimBluetoothDevice::set_present(bool value) {
    std::lock_guard lock(mutex);
    present = value;
}

void SimBluetoothDevice::set_owner(std::weak_ptr<IBluetoothBus> bus) {
    std::lock_guard lock(mutex);
    owner_ = std::move(bus);
}

int SimBluetoothDevice::name_requests() const {
    std::lock_guard lock(mutex);
    return names_asked;
}

std::shared_ptr<SimBluetoothBus> SimBluetoothBus::create() {
    return std::make_shared<SimBluetoothBus>();
}

std::shared_ptr<IBluetoothDevice> SimBluetoothBus::device_for_path(std::string path) {
    std::lock_guard lock(mutex);
    auto found = devices.find(path);
    return found == devices.end() ? nullptr : found->second;
}

void SimBluetoothBus::add(const std::string& path, std::shared_ptr<SimBluetoothDevice> device) {
    // `shared_from_this` needs a bus already held by a shared pointer, as `create` returns it.
    device->set_owner(std::static_pointer_cast<IBluetoothBus>(shared_from_this()));
    // Read before the bus mutex is taken, so the device's lock is never nested inside it. The
    // result is empty for a disconnected device, which therefore adds no radio.
    const std::string radio = device->radio("", 0);
    std::lock_guard lock(mutex);
    // Replaces any device already registered under this path.
    devices[path] = std::move(device);
    if (!radio.empty()) radios.insert(radio);
}

void SimBluetoothBus::forget(const std::string& path) {
    std::lock_guard lock(mutex);
    // The device's radio stays known to the bus; only `radio_removal` takes one away.
    devices.erase(path);
}

bool SimBluetoothBus::has_radio(const std::string& radio) const {
    std::lock_guard lock(mutex);
    // "unknown" asks whether any radio is there.
    if (radio == "unknown") return !radios.empty();
    return radios.count(radio) != 0;
}

void SimBluetoothBus::radio_arrival(const std::string& radio) {
    {
        std::lock_guard lock(mutex);
        radios.insert(radio);
    }
    // Sent even when the radio was already known, so a repeated arrival is published again.
    Producer<Radios>::notify([radio](Radios* s) { s->onRadioArrival(radio); },
                             "SimBluetoothBus::RadioArrivalRemoval::onRadioArrival");
}

void SimBluetoothBus::radio_removal(const std::string& radio) {
    {
        std::lock_guard lock(mutex);
        // Devices connected through this radio are not touched; a test disconnects them itself.
        radios.erase(radio);
    }
    Producer<Radios>::notify([radio](Radios* s) { s->onRadioRemoval(radio); },
                             "SimBluetoothBus::RadioArrivalRemoval::onRadioRemoval");
}

} // namespace tarnic::test
