/*
 * Builds a simulated Bluetooth environment for tests: records shaped like Windows device-change
 * messages, a scratch registry, listeners that write events down as text, and a fixture joining
 * them around one classic bus. A test adds radios, starts the bus and sends a message through the
 * HID bus's window; the fixture then drains the manager's queue so that the logs are complete when
 * read. Listeners subscribe with the immediate executor and so log on whichever thread publishes,
 * which is why the log has a lock. They are subscribed by plain pointer and must be unsubscribed
 * before they are destroyed.
 */
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <bthdef.h>
#include <dbt.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Windows/bluetooth_microsoft_bus.h"
#include "Windows/bluetooth_microsoft_device.h"
#include "Windows/win32_bus_fixture.h"
#include "async/executors.h"
#include "support/job_probe.h"
#include "support/sim_bluetooth_radios.h"
#include "support/sim_win32_bus.h"
#include "support/sim_win32_system.h"
#include "support/test_device_manager.h"

namespace tarnic::test {

// The stack's event classes.
inline constexpr GUID kL2capEvent = {
    0x7EAE4030, 0xB709, 0x4AA8, {0xAC, 0x55, 0xE9, 0x53, 0x82, 0x9C, 0x9D, 0xAA}};
inline constexpr GUID kRadioInRangeEvent = {
    0xEA3B5B82, 0x26EE, 0x450E, {0xB0, 0xD8, 0xD2, 0x6F, 0xE3, 0x0A, 0x38, 0x69}};
inline constexpr GUID kHciEvent = {
    0xFC240062, 0x1541, 0x49BE, {0xB4, 0x63, 0x84, 0xC4, 0xDC, 0xD7, 0xBF, 0x7F}};

// A custom event on a radio handle: the handle broadcast with `data` after
// its fixed part, `size` bytes of it (less than the data cuts it short).
inline std::vector<BYTE> stack_event(HANDLE radio, HDEVNOTIFY notification, const GUID& event,
                                     const void* data, std::size_t size) {
    // The payload starts at the struct's trailing data field. That offset is smaller than sizeof,
    // which also counts the placeholder element and padding, so sizeof would put the payload in
    // the wrong place.
    const std::size_t at = offsetof(DEV_BROADCAST_HANDLE, dbch_data);
    // The buffer is at least one whole struct, so code that reads the fixed type stays inside it
    // even for an empty or very short payload. Bytes not written stay zero.
    std::vector<BYTE> bytes(std::max(at + size, sizeof(DEV_BROADCAST_HANDLE)), 0);
    DEV_BROADCAST_HANDLE head{};
    // The size field covers just the bytes given, not the padded buffer, so a reader that checks
    // it sees a shortened record as short.
    head.dbch_size = static_cast<DWORD>(at + size);
    head.dbch_devicetype = DBT_DEVTYP_HANDLE;
    head.dbch_handle = radio;
    head.dbch_hdevnotify = notification;
    head.dbch_eventguid = event;
    // An offset of -1 says that the event data carries no name string.
    head.dbch_nameoffset = -1;
    std::memcpy(bytes.data(), &head, at);
    // The guard lets a caller pass a null pointer with size 0, which memcpy does not allow.
    if (size) std::memcpy(bytes.data() + at, data, size);
    return bytes;
}

inline BTH_L2CAP_EVENT_INFO l2cap(u64 address, USHORT psm, bool connected) {
    BTH_L2CAP_EVENT_INFO info{};
    info.bthAddress = address;
    info.psm = psm;
    info.connected = connected ? 1 : 0;
    return info;
}

inline BTH_RADIO_IN_RANGE in_range(u64 address, ULONG flags, ULONG previous) {
    BTH_RADIO_IN_RANGE info{};
    info.deviceInfo.flags = flags;
    info.deviceInfo.address = address;
    info.previousDeviceFlags = previous;
    return info;
}

// A registry tree of the test's own, in place of HKEY_LOCAL_MACHINE, removed
// at the end.
class ScratchRegistry {
public:
    ScratchRegistry() {
        // The counter is shared by every instance in the process, and the process id separates
        // test programs running side by side. The first tree of process 4120 is bt-4120-0, the
        // next bt-4120-1.
        static std::atomic<unsigned> serial{0};
        name_ = "Software\\TarnicTests\\bt-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(serial.fetch_add(1));
        RegCreateKeyExA(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &root_, nullptr);
    }
    ~ScratchRegistry() {
        // The handle is closed before the tree is deleted, because Windows keeps a deleted key
        // around until its last handle is closed.
        RegCloseKey(root_);
        RegDeleteTreeA(HKEY_CURRENT_USER, name_.c_str());
    }
    // A copy would close the same handle twice and delete a tree that the other object still uses.
    ScratchRegistry(const ScratchRegistry&) = delete;
    ScratchRegistry& operator=(const ScratchRegistry&) = delete;

    HKEY root() const { return root_; }

    // An instance key of an enumerator ("BTHENUM", "BTHLEDevice"), with its
    // values as given; `address` goes to "Device Parameters" when it is set
    // (its bytes as stored), which exists when `parameters` is set.
    void add(const std::string& enumerator, const std::string& device, const std::string& instance,
             std::optional<std::string> parent_prefix, std::optional<std::vector<BYTE>> address,
             bool parameters = true) {
        // The path repeats the layout below HKEY_LOCAL_MACHINE, so code pointed at root() finds
        // the same relative keys. Missing levels in between are made by the create call.
        const std::string path =
            "SYSTEM\\CurrentControlSet\\Enum\\" + enumerator + "\\" + device + "\\" + instance;
        HKEY key = create(root_, path);
        // Without a prefix the value is not written at all, which differs from writing an empty
        // string. The stored size is one more than the text, for the terminating zero of a REG_SZ.
        if (parent_prefix)
            RegSetValueExA(key, "ParentIDPrefix", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(parent_prefix->c_str()),
                           static_cast<DWORD>(parent_prefix->size() + 1));
        // With "parameters" false the subkey is missing altogether and an address passed along is
        // ignored.
        if (parameters) {
            HKEY p = create(key, "Device Parameters");
            if (address)
                RegSetValueExA(p, "BluetoothAddress", 0, REG_BINARY, address->data(),
                               static_cast<DWORD>(address->size()));
            RegCloseKey(p);
        }
        RegCloseKey(key);
    }

    // Stores the lowest byte first: 0x0102 with count 8 gives 02 01 and six zeros, and with count
    // 1 just 02, for a value that is too short. The count must not exceed 8, as shifting a 64-bit
    // value by 64 bits or more is undefined.
    static std::vector<BYTE> address_bytes(u64 address, std::size_t count = 8) {
        std::vector<BYTE> bytes(count);
        for (std::size_t k = 0; k < count; ++k)
            bytes[k] = static_cast<BYTE>(address >> (8 * k));
        return bytes;
    }

private:
    static HKEY create(HKEY parent, const std::string& path) {
        HKEY key = nullptr;
        RegCreateKeyExA(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr);
        return key;
    }

    std::string name_;
    HKEY root_ = nullptr;
};

// Events as text, recorded on the publishing thread.
class EventLog {
public:
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back(std::move(e));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        auto out = std::move(log_);
        // A moved-from vector is valid but its content is not specified, so clearing it guarantees
        // that the next take starts empty.
        log_.clear();
        return out;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
};

// The external radio events: "arrival <radio>", "removal <radio>".
struct RadioEvents : IIBluetoothBus::RadioArrivalRemovalExternal {
    void onRadioArrival(std::string radio) override { log.add("arrival " + radio); }
    void onRadioRemoval(std::string radio) override { log.add("removal " + radio); }
    EventLog log;
};

// A device's three events: "connect <radio>", "pairing <radio>",
// "disconnect", "fast connect <radio>", "fast disconnect", "unpair <radio>".
struct BtDeviceEvents : IIBluetoothDevice::BtConnect,
                        IIBluetoothDevice::BtFastConnect,
                        IIBluetoothDevice::BtUnpair {
    // The three event kinds come from separate producers, so each needs its own subscription, and
    // detach() has to undo the same three.
    void attach(const std::shared_ptr<IBluetoothDevice>& device) {
        device->Producer<BtConnect>::subscribe(this, immediate_executor());
        device->Producer<BtFastConnect>::subscribe(this, immediate_executor());
        device->Producer<BtUnpair>::subscribe(this, immediate_executor());
    }
    void detach(const std::shared_ptr<IBluetoothDevice>& device) {
        device->Producer<BtConnect>::unsubscribe(this);
        device->Producer<BtFastConnect>::unsubscribe(this);
        device->Producer<BtUnpair>::unsubscribe(this);
    }
    void onBtConnect(std::string radio) override { log.add("connect " + radio); }
    void onBtPairingUpdate(std::string radio) override { log.add("pairing " + radio); }
    void onBtDisconnect() override { log.add("disconnect"); }
    void onBtFastConnect(std::string radio) override { log.add("fast connect " + radio); }
    void onBtFastDisconnect() override { log.add("fast disconnect"); }
    void onBtUnpair(std::string radio) override { log.add("unpair " + radio); }
    EventLog log;
};

// The manager's UnreportedError events: "<context> <code> <value>".
struct ReportedErrors : IIDeviceManager::UnreportedError {
    void onUnreportedError(const char* context, ErrorCode code, const char* /*message*/,
                           unsigned long value) override {
        // The code is written as its number, so an entry reads like "context 42 5".
        log.add(std::string(context) + " " + std::to_string(static_cast<int>(code)) + " " +
                std::to_string(value));
    }
    EventLog log;
};

// The classic Bluetooth bus as the Win32 HID bus makes it, over the
// substitute table and a scratch registry. Every test ends with both buses
// gone and every radio handle and notification released.
class BluetoothBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        system = SimWin32System::create();
        manager = TestDeviceManager::create(10);
        // One of the two Bluetooth items has to be on, since the bus refuses to start when both
        // are off.
        ASSERT_TRUE(manager->config_set(ConfigItem::Bluetooth, true));
        win32 = SimWin32Bus::create(system, manager);
        win32->create_bluetooth_buses();
        bus = std::dynamic_pointer_cast<BluetoothMicrosoftBus>(win32->bluetooth_buses().at(0));
        ASSERT_TRUE(bus);
        // The registry root is replaced before any test can start the bus, so lookups go to the
        // scratch tree and not to the machine's own keys.
        bus->set_registry_root(registry.root());
        // Subscribing to the external events does not open radios; tests add theirs first and then
        // call start() themselves.
        bus->Producer<IIBluetoothBus::RadioArrivalRemovalExternal>::subscribe(&radio_events,
                                                                              immediate_executor());
        manager->Producer<IIDeviceManager::UnreportedError>::subscribe(&errors,
                                                                       immediate_executor());
    }

    void TearDown() override {
        manager->Producer<IIDeviceManager::UnreportedError>::unsubscribe(&errors);
        // The bus is null when SetUp stopped before it was assigned, and TearDown still runs then.
        if (bus)
            bus->Producer<IIBluetoothBus::RadioArrivalRemovalExternal>::unsubscribe(&radio_events);
        // Weak pointers are taken before the strong ones are dropped, so the wait below can tell
        // whether something else still keeps a bus alive.
        std::weak_ptr<BluetoothMicrosoftBus> weak_bus = bus;
        std::weak_ptr<SimWin32Bus> weak = win32;
        bus.reset();
        win32.reset();
        // Jobs still queued may hold references to the buses. They are run out first, and the wait
        // then allows for a last reference dropped on another thread.
        manager->drain();
        EXPECT_TRUE(eventually([&] { return weak.expired() && weak_bus.expired(); }));
        expect_table_released(*system);
        EXPECT_TRUE(eventually([&] { return system->radios().open_handles() == 0; }))
            << system->radios().open_handles() << " radio handles left open";
    }

    // Radio `n`: its interface below its own USB node.
    std::shared_ptr<SimHidInterface> add_radio(int n, DWORD open_error = 0) {
        SimRadioSetup setup;
        setup.instance_id = L"USB\\VID_7F3D&PID_0A01\\RADIO" + std::to_wstring(n);
        // The path is given in upper case while radio_path() expects lower case, so tests compare
        // against the form the bus reports. Radio 1 ends its device part in RADIO1 here and radio1
        // there.
        setup.path = L"\\\\?\\USB#VID_7F3D&PID_0A01#RADIO" + std::to_wstring(n) +
                     L"#{0850302A-B344-4FDA-9BE9-90576B8D46F0}";
        setup.open_error = open_error;
        return system->add_radio(setup);
    }
    static std::string radio_path(int n) {
        return "\\\\?\\usb#vid_7f3d&pid_0a01#radio" + std::to_string(n) +
               "#{0850302a-b344-4fda-9be9-90576b8d46f0}";
    }
    static std::wstring wide_radio_path(int n) {
        const std::string path = radio_path(n);
        // Widening character by character is enough because the path is plain ASCII.
        return std::wstring(path.begin(), path.end());
    }

    bool is_open(int n) { return bus->has_radio(radio_path(n)); }
    HANDLE handle_of(int n) { return system->radios().handle_of(radio_path(n)); }
    HDEVNOTIFY notification_of(int n) {
        HANDLE handle = handle_of(n);
        // Inactive entries are skipped, so after a reopen the result is the new handle's
        // notification. It is null when the handle has no live registration.
        for (const auto& r : system->registrations())
            if (r.active && r.device_type == DBT_DEVTYP_HANDLE && r.handle == handle)
                return r.notification;
        return nullptr;
    }

    // A device-change broadcast through the window, and the jobs it made.
    void broadcast(UINT event, std::vector<BYTE> record) {
        // Sending and then draining means the jobs caused by the message are done on return. Do
        // not call this while a test's own job blocks the queue.
        send_device_change(win32->window(), event, std::move(record));
        manager->drain();
    }
    void radio_broadcast(UINT event, int n) {
        broadcast(event, interface_broadcast(wide_radio_path(n), radio_class()));
    }
    // The data is copied as raw bytes, so it must be a plain struct. A size below the default
    // sends the event cut short.
    template <class Data>
    void stack_broadcast(int n, const GUID& event, const Data& data,
                         std::size_t size = sizeof(Data)) {
        // The handle and notification are looked up at the moment of sending, so the radio must be
        // open.
        broadcast(DBT_CUSTOMEVENT,
                  stack_event(handle_of(n), notification_of(n), event, &data, size));
    }

    // What radio `n`'s stack knows of an address.
    void answer(int n, u64 address, SimBluetoothAnswer a) {
        system->radios().answer(radio_path(n), address, std::move(a));
    }

    // Members are destroyed in reverse order, so the registry tree outlives the buses that read
    // it, while the listeners at the end go first and depend on TearDown having unsubscribed them.
    ScratchRegistry registry;
    std::shared_ptr<SimWin32System> system;
    std::shared_ptr<TestDeviceManager> manager;
    std::shared_ptr<SimWin32Bus> win32;
    std::shared_ptr<BluetoothMicrosoftBus> bus;
    RadioEvents radio_events;
    ReportedErrors errors;
};

} // namespace tarnic::test
