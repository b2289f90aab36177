#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "bluetooth/bluetooth_bus.h"
#include "bluetooth/bluetooth_device.h"

namespace tarnic::test {

class SimBluetoothBus;

// The Bluetooth view of one simulated device: its link, the radios that
// remember its pairing, its name. Events are published from the calling
// thread, as the system's stack delivers them on a thread of its own.
class SimBluetoothDevice : public IBluetoothDevice,
                           public std::enable_shared_from_this<SimBluetoothDevice> {
public:
    struct Options {
        std::string address = "02:7f:3d:00:00:01";
        // 2 classic, 3 Bluetooth LE.
        u32 hardware_type = 2;
        std::string name = "Simulated Bluetooth device";
        // The radio it is paired through.
        std::string radio = "sim:radio#1";
        bool connected = true;
    };

    static std::shared_ptr<SimBluetoothDevice> create(Options options);
    static std::shared_ptr<SimBluetoothDevice> create() { return create(Options{}); }

    // IIBluetoothDevice.
    bool is_connected() override;
    std::string radio(std::string hint, u32 kind) override;
    bool verify_pairing(std::string& radio) override;
    bool has_radio(std::string radio) override;
    u32 hardware_type() override;
    std::string name() override;
    bool reserved_7() override;
    std::weak_ptr<IBluetoothBus> owner() override;
    std::string address_text() override;

    // The link comes up through `radio` (fast connect, then connect).
    void connect(const std::string& radio);
    // The link goes down (fast disconnect, then disconnect).
    void disconnect();
    void pairing_update(const std::string& radio);
    // `radio` forgets the pairing.
    void unpair(const std::string& radio);
    void set_name(std::string name);
    void set_present(bool present);
    void set_owner(std::weak_ptr<IBluetoothBus> bus);
    int name_requests() const;

private:
    struct Key {};

public:
    SimBluetoothDevice(Options options, Key);

private:
    const std::string address;
    const u32 type;
    mutable std::mutex mutex;
    std::string name_;
    std::string radio_;
    bool connected;
    bool paired = true;
    bool present = true;
    int names_asked = 0;
    std::weak_ptr<IBluetoothBus> owner_;
};

// A bus of paired Bluetooth devices: which device stands behind a HID path,
// and the radios that are present.
class SimBluetoothBus : public IBluetoothBus, public std::enable_shared_from_this<SimBluetoothBus> {
public:
    static std::shared_ptr<SimBluetoothBus> create();

    std::shared_ptr<IBluetoothDevice> device_for_path(std::string path) override;

    // The device stands behind `path` (and its radio is present).
    void add(const std::string& path, std::shared_ptr<SimBluetoothDevice> device);
    // No longer known behind `path`.
    void forget(const std::string& path);
    bool has_radio(const std::string& radio) const;
    // A radio appears or goes, announced to outside subscribers.
    void radio_arrival(const std::string& radio);
    void radio_removal(const std::string& radio);

private:
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<SimBluetoothDevice>> devices;
    std::set<std::string> radios;
};

} // namespace tarnic::test
