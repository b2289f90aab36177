#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "async/executors.h"
#include "async/producer.h"
#include "async/timer.h"
#include "bluetooth/bluetooth_bus.h"
#include "device/hardware_bus.h"
#include "device/hardware_device.h"

namespace tarnic {

class IBluetoothDevice;
class IDeviceManager;
class PairingDevice;

namespace detail {
// How long a failed save of paired.xml waits before it is tried again: the
// first wait, doubled after each failure up to the longest. Shared by every
// bus; tests shorten or lengthen them.
struct PairedSaveRetry {
    int first_ms = 500;
    int longest_ms = 30000;
};
PairedSaveRetry& paired_save_retry();
} // namespace detail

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
                   public Subscriber<IITimer::TimerEvent>,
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
    // The retry of a failed save.
    void onTimerEvent(int tag) override;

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
    // Never throws. A save that fails is tried again at the next change, on
    // a back-off, and at the latest when the bus ends; its failure, and a
    // table that does not fit the file, are reported once while they last.
    void savePairedDevices();
    // False when the file could not be written.
    bool save_table();
    void retry_save_later();
    void report_once(bool& reported, const char* message);
    std::vector<std::shared_ptr<IHardwareBus>> followed_secondaries();

    const std::shared_ptr<IHardwareBus> inner;
    const std::weak_ptr<IDeviceManager> manager_;
    const executor manager_queue;
    Table table;
    std::map<std::string, std::shared_ptr<IHardwareDevice>> waiting;
    std::string file;
    // The file lacks changes of the table that a save failed to write.
    bool save_failed = false;
    bool failure_reported = false;
    bool cut_reported = false;
    int retry_ms = 0;
    std::shared_ptr<ITimer> retry_timer;
    const bool ble_monitor;
    const bool gattkx;
};

} // namespace tarnic
