#pragma once

// The classic Bluetooth radios of the substitute table (SimWin32System): a
// radio is a present interface of the radio interface class in SetupAPI's
// answers, CreateFileW of its path gives an event handle, and
// BluetoothGetDeviceInfo on that handle answers per address as the test
// tells it, returning (and setting as the thread's Windows error) what the
// system returns.
//
// How to use it: SimWin32System::add_radio() makes a radio (unplug() and
// plug() of the interface it gives take it away and back); radios() answers
// the rest. The stack's events are DBT_CUSTOMEVENT broadcasts that a test
// sends to the bus's window itself, on the notification registered for the
// radio's handle.

#include <windows.h>

#include <bluetoothapis.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/types.h"
#include "support/sim_hold_point.h"

namespace tarnic::test {

class SimHidInterface;

// The radio interface class of the system.
const GUID& radio_class();

struct SimRadioSetup {
    // As SetupAPI spells it; matched without regard to case.
    std::wstring path;
    // The radio's device node and the one above it (none: below the root).
    std::wstring instance_id;
    std::wstring parent_instance_id;
    // CreateFileW fails with this error (0: it succeeds).
    DWORD open_error = 0;
};

// What one radio's stack knows of one address.
struct SimBluetoothAnswer {
    // BluetoothGetDeviceInfo's result; the record is filled only for 0.
    DWORD error = ERROR_SUCCESS;
    bool connected = false;
    bool remembered = true;
    std::wstring name;
};

inline SimBluetoothAnswer stack_failure(DWORD error) {
    SimBluetoothAnswer a;
    a.error = error;
    return a;
}
inline SimBluetoothAnswer stack_answer(bool connected, bool remembered, std::wstring name = {}) {
    SimBluetoothAnswer a;
    a.connected = connected;
    a.remembered = remembered;
    a.name = std::move(name);
    return a;
}

class SimBluetoothRadios {
public:
    SimBluetoothRadios() = default;
    ~SimBluetoothRadios();
    SimBluetoothRadios(const SimBluetoothRadios&) = delete;
    SimBluetoothRadios& operator=(const SimBluetoothRadios&) = delete;

    // The answer of `radio` (library path) for `address`. An address without
    // one is not found (ERROR_NOT_FOUND).
    void answer(const std::string& radio, u64 address, SimBluetoothAnswer answer);
    // BluetoothGetDeviceInfo throws DynamicLinkError, as the table does
    // without the module.
    void fail_module(bool fail);

    // Radio handles given out, and those still open somewhere.
    std::size_t handles_opened() const;
    std::size_t open_handles() const;
    // The newest handle of a radio (library path); null before the first.
    HANDLE handle_of(const std::string& radio) const;
    std::size_t queries() const;
    // BluetoothGetDeviceInfo holds its caller here as it is called, with the
    // radio handle it was given, before the radio answers.
    SimHoldPoint& calls() { return calls_hold_; }
    // Runs in each BluetoothGetDeviceInfo on a radio's handle once that radio
    // (library path) has answered, on the calling thread and holding no lock
    // of the table, before the call returns: a test holds a query there
    // whose answer then goes stale. Empty: none.
    void on_answered(std::function<void(const std::string& radio)> hook);

    // For the table.
    void add(std::shared_ptr<SimHidInterface> radio, DWORD open_error);
    // Nothing when `name` is not a radio's; else its handle, or
    // INVALID_HANDLE_VALUE with the Windows error set. The handle takes the
    // value `reuse` holds (and `reuse` is cleared) when that value is free.
    std::optional<HANDLE> open(const wchar_t* name, DWORD disposition, std::atomic<HANDLE>& reuse);
    DWORD device_info(HANDLE radio, BLUETOOTH_DEVICE_INFO* info);

private:
    struct Radio {
        std::shared_ptr<SimHidInterface> port;
        DWORD open_error;
    };
    struct Opened {
        std::string radio;
        HANDLE handle;
        // The simulation's own duplicate: tells whether the handle given out
        // is still open.
        HANDLE duplicate;
    };
    bool still_open(const Opened& opened) const;

    mutable std::mutex mutex_;
    std::vector<Radio> radios_;
    std::vector<Opened> opened_;
    std::map<std::pair<std::string, u64>, SimBluetoothAnswer> answers_;
    bool fail_module_ = false;
    std::size_t queries_ = 0;
    SimHoldPoint calls_hold_;
    std::function<void(const std::string&)> on_answered_;
};

} // namespace tarnic::test
