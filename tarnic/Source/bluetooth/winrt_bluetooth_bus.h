#pragma once

// The hardware bus that finds the maker's Bluetooth devices through the
// Windows Runtime's device watchers and advertisements. Windows only.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/config_store.h"
#include "async/job_queue.h"
#include "async/producer.h"
#include "bluetooth/winrt_ble_support.h"
#include "bluetooth/winrt_bluetooth_bus_table.h"
#include "bluetooth/winrt_bluetooth_handler_gate.h"
#include "device/hardware_bus.h"
#include "manager/device_manager_interface.h"

namespace tarnic {

class Win32Bus;
class WinRTBluetoothDevice;

class WinRTBluetoothBus : public IHardwareBus,
                          public Subscriber<IIDeviceManager::ConfigChanged>,
                          public std::enable_shared_from_this<WinRTBluetoothBus> {
public:
    // Initialises the Windows Runtime on the calling thread and makes the
    // watchers; starts nothing. Throws TarnicExceptionFailure.
    WinRTBluetoothBus(std::shared_ptr<Win32Bus> owner, bool ble);
    ~WinRTBluetoothBus() override;

    // Waits until the watchers have enumerated, the radio was found missing
    // or off, or the radio chain failed.
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override;

    // Unhooks and releases every Windows Runtime object; late events are
    // refused from here on.
    void stop();

    void onConfigChanged(ConfigItem item, bool value) override;

    // A Bluetooth LE device that is not paired lost its connection, as an
    // answer asked for after `asked` was read says; an opening of its key
    // counts it as a removal. Decided as the device is now: connected, or
    // recorded anew since, it stays.
    void unplugDevice(const std::shared_ptr<WinRTBluetoothDevice>& device, u64 asked);

    // The operations of the bus and of its devices; stop cancels them.
    std::shared_ptr<PendingOperations> operations() const { return pending; }

    // How long devices() waits at most when nothing ends the enumeration.
    static constexpr u32 kEnumerationBackstopMs = 30000;
    // The wait between the radio's On and the advertisement watcher's start.
    static constexpr u32 kAdvertisementDelayMs = 500;

protected:
    void on_subscribe(IIHardwareBus::PlugUnplug* subscriber) override;

private:
    using ComRadio = winrt::ComPtr<winrt::IRadio>;

    future<ComRadio> requestBluetoothRadio(executor ex);
    bool isRadioOn(ComRadio radio);
    // Keeps the first radio found and follows its state; answers the kept one.
    ComRadio adopt(ComRadio found);
    void adoptRadio(ComRadio found);
    void markEnumerated();
    void startDeviceWatchers();
    void stopDeviceWatchers();
    void startAdvertisementWatcher();
    void stopAdvertisementWatcher();
    void onRadioStateChanged(winrt::IRadio* sender);
    void followRadioState(ComRadio sender);
    void radioTurnedOn();
    bool advertisementItem();
    void checkWatchersEnded();

    void onDeviceAdded(winrt::IDeviceWatcher* sender, winrt::IDeviceInformation* info);
    void onDeviceUpdated(winrt::IDeviceWatcher* sender, winrt::IDeviceInformationUpdate* update);
    void onDeviceRemoved(winrt::IDeviceWatcher* sender, winrt::IDeviceInformationUpdate* update);
    void onEnumerationCompleted(winrt::IDeviceWatcher* sender);
    void onAdvertisementReceived(winrt::IBluetoothLEAdvertisementReceivedEventArgs* args);
    template <class Map>
    void plugOrUpdateDevice(winrt::IDeviceWatcher* sender, const std::string& id, Map* properties,
                            std::string name);
    void publish(bool plug, const std::shared_ptr<IHardwareDevice>& device);
    // A report's "not connected" answer, asked for after `asked` was read,
    // unplugs the device unless it is paired or a state was recorded since.
    void unplugUnlessRecordedSince(const std::shared_ptr<WinRTBluetoothDevice>& device, u64 asked);
    class OpeningClaim;
    void watchDevices(const winrt::ComPtr<winrt::IDeviceWatcher>& watcher,
                      EventRegistrationToken (&tokens)[4]);
    void unwatchDevices(winrt::ComPtr<winrt::IDeviceWatcher>& watcher,
                        EventRegistrationToken (&tokens)[4]);

    std::weak_ptr<IDeviceManager> manager;
    const std::shared_ptr<PendingOperations> pending = std::make_shared<PendingOperations>();
    // Every delegate handed out holds it; stop closes it.
    std::shared_ptr<HandlerGate> gate = std::make_shared<HandlerGate>();
    // Guards the interface pointers below against stop.
    std::mutex objects_mutex;
    ComRadio radio;
    EventRegistrationToken radio_state_token{};
    winrt::ComPtr<winrt::IDeviceWatcher> le_watcher;
    EventRegistrationToken le_tokens[4]{};
    winrt::ComPtr<winrt::IDeviceWatcher> classic_watcher;
    EventRegistrationToken classic_tokens[4]{};
    std::condition_variable enumeration_done;
    std::mutex enumeration_mutex;
    bool le_enumeration_done = false;
    bool classic_enumeration_done = false;
    winrt::ComPtr<winrt::IBluetoothLEAdvertisementWatcher> advertisement_watcher;
    EventRegistrationToken received_token{};
    std::mutex device_map_mutex;
    std::map<std::string, std::shared_ptr<IHardwareDevice>> device_map;
    // Keys whose new device opens outside device_map_mutex (guarded by it):
    // a removal counted while one opens makes its opener drop the device.
    struct Opening {
        u32 openers = 0;
        u64 removals = 0;
    };
    std::map<std::string, Opening> opening;
    std::mutex advertisement_mutex;
    AdvertisementTable<std::shared_ptr<WinRTBluetoothDevice>> advertisement_table;
    // Wakes the advertisement delay early when the bus stops.
    std::mutex delay_mutex;
    std::condition_variable delay_wake;
    bool stopping = false;
    job_queue jobs{"bluetooth bus jobs", 0, 1};
};

} // namespace tarnic
