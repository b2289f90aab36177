#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "async/executors.h"
#include "async/producer.h"
#include "bluetooth/bluetooth_bus.h"
#include "device/hardware_bus.h"
#include "device/hardware_device.h"

namespace tarnic {

class IBluetoothDevice;
class IDeviceManager;
class PairingDevice;

// The top of the bus stack: offers every device of the inner bus as a
// pairing device and follows the pairing, radio and connection of those that
// come over Bluetooth, which it keeps in paired.xml in the persist folder so
// that they are listed before their HID devices appear. Of the two
// transports of one Bluetooth LE device it offers the one "Gattkx" chooses;
// with "BleMonitor" on, the other becomes the secondary device of the first.
//
// Every handler, the listing, the pairing check and the persist folder run
// on the manager's queue, the radio events included: that queue alone
// touches the table, the waiting map and the file.
class PairingBus : public IHardwareBus,
                   public Subscriber<IIHardwareBus::PlugUnplug>,
                   public Subscriber<IIBluetoothBus::RadioArrivalRemovalExternal>,
                   public std::enable_shared_from_this<PairingBus> {
public:
    PairingBus(const std::shared_ptr<IDeviceManager>& manager,
               const std::shared_ptr<IHardwareBus>& inner);
    ~PairingBus() override;

    std::vector<std::shared_ptr<IHardwareDevice>> devices() override;
    void set_persist(std::string folder) override;
    void verify_pairings() override;

    void onPlug(std::shared_ptr<IHardwareDevice> device) override;
    void onUnplug(std::shared_ptr<IHardwareDevice> device) override;
    void onPowerChange(bool on) override;
    void onRadioArrival(std::string radio) override;
    void onRadioRemoval(std::string radio) override;

    // From a pairing device whose radio became known or changed.
    void publishPlug(const std::shared_ptr<PairingDevice>& device);
    // From a pairing device whose Bluetooth device lost a pairing.
    void onDeviceUnpaired(const std::shared_ptr<PairingDevice>& device);

    std::shared_ptr<IDeviceManager> manager() const { return manager_.lock(); }
    const std::shared_ptr<IHardwareBus>& inner_bus() const { return inner; }
    // The full path of paired.xml; empty while no folder is set.
    const std::string& file_path() const { return file; }

protected:
    void on_subscribe(IIHardwareBus::PlugUnplug* subscriber) override;

private:
    using Table = std::map<std::string, std::shared_ptr<PairingDevice>>;

    void follow_buses();
    void follow_radios();
    std::shared_ptr<IBluetoothDevice> findBluetoothDevice(const std::string& path);
    bool holdBackSecondary(const std::shared_ptr<IBluetoothDevice>& bluetooth,
                           const std::shared_ptr<IHardwareDevice>& device);
    void attachWaitingSecondary(const std::shared_ptr<PairingDevice>& device);
    void parkSecondary(const std::shared_ptr<PairingDevice>& device);
    void releaseSecondary(const std::shared_ptr<IHardwareDevice>& device);
    // Wraps a device the inner buses offer; null when it is held back.
    std::shared_ptr<PairingDevice> wrap(const std::shared_ptr<IHardwareDevice>& device,
                                        const std::string& path);
    void publish_unplug(const std::shared_ptr<PairingDevice>& device);
    void loadPairedDevices();
    // Never throws.
    void savePairedDevices();
    void save_table();
    std::vector<std::shared_ptr<IHardwareBus>> followed_secondaries();

    const std::shared_ptr<IHardwareBus> inner;
    const std::weak_ptr<IDeviceManager> manager_;
    const executor manager_queue;
    Table table;
    std::map<std::string, std::shared_ptr<IHardwareDevice>> waiting;
    std::string file;
    const bool ble_monitor;
    const bool gattkx;
};

} // namespace tarnic
