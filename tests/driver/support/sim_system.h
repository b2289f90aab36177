#pragma once

// The driver's system table bound to simulated joysticks: a substitute
// DirectInput that enumerates them, SetupAPI and HID answers that describe
// them, and HID handles served by their simulations. Making a SimulatedSystem
// binds it; destroying it binds the real functions again. One at a time.

#include "driver/driver_system.h"
#include "support/sim_joystick.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace krff::test {

class SimulatedSystem {
public:
    SimulatedSystem();
    SimulatedSystem(const SimulatedSystem&) = delete;
    SimulatedSystem& operator=(const SimulatedSystem&) = delete;
    ~SimulatedSystem();

    SimulatedJoystick& Add(const SimulatedJoystickSetup& setup);

    // Failures to inject.
    HRESULT createResult = DI_OK;
    HRESULT enumResult = DI_OK;
    bool setupApiFails = false;
    // Runs on the reading thread before a container id is answered, with the
    // device whose id is read: a test may hold the reader there.
    std::function<void(const SimulatedJoystick&)> onContainerIdRead;

    // What the driver asked for and still holds.
    struct Observed {
        int directInputCreates = 0;
        DWORD enumClass = 0;
        DWORD enumFlags = 0;
        int acquires = 0;
        int dataFormatsSet = 0;
        int createFileCalls = 0;
        DWORD openAccess = 0;
        DWORD openShare = 0;
        DWORD openDisposition = 0;
        DWORD openFlags = 0;
        // Property reads by offset made before a data format was set.
        int offsetReadsWithoutFormat = 0;
        // HID parser calls with preparsed data that was freed or never given.
        int badPreparsedData = 0;
    };
    Observed Observations() const;
    int LiveDirectInputObjects() const;
    int LiveDeviceInfoSets() const;
    int LivePreparsedData() const;
    int OpenHandles() const;

    // ---- for the substitutes
    static SimulatedSystem* Current();
    SimulatedJoystick* FindByPath(const wchar_t* path);
    SimulatedJoystick* FindByInstance(const GUID& instance);
    SimulatedJoystick* FindByHandle(HANDLE handle);
    std::vector<SimulatedJoystick*> Devices();
    SimulatedJoystick* FromPreparsed(PHIDP_PREPARSED_DATA data);
    PHIDP_PREPARSED_DATA NewPreparsed(SimulatedJoystick* device);
    bool FreePreparsed(PHIDP_PREPARSED_DATA data);
    void TrackHandle(HANDLE handle, SimulatedJoystick* device);
    bool UntrackHandle(HANDLE handle);
    void* NewDeviceInfoSet();
    bool FreeDeviceInfoSet(void* set);
    bool IsDeviceInfoSet(void* set);

    mutable std::mutex mutex;
    Observed observed;
    int liveDirectInputObjects = 0;

private:
    DriverSystem table_{};
    std::chrono::steady_clock::time_point epoch_;
    std::vector<std::unique_ptr<SimulatedJoystick>> devices_;
    std::map<HANDLE, SimulatedJoystick*> handles_;
    std::map<void*, SimulatedJoystick*> preparsed_;
    std::set<void*> deviceInfoSets_;
};

} // namespace krff::test
