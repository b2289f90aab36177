/*
 * Answers the driver's DirectInput, SetupAPI, HID and file calls from simulated joysticks. The
 * constructor of SimulatedSystem binds a table of the Sim functions for the driver, and these find
 * the system again through one global pointer. A device is looked up by path, instance GUID,
 * handle or preparsed data, and its setup then decides the answer. Reads and writes go on to the
 * real Win32 calls on the handle that the joystick opened, with report lengths checked and pipe
 * errors turned into HID ones. The system's mutex guards the devices, the lookup tables and the
 * counters; the lookups lock it themselves, so a caller must not hold it already.
 */
#include "support/sim_system.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwctype>
#include <stdexcept>

namespace krff::test {

namespace {

// The one system in being, or null. The substitutes are plain functions with fixed Windows
// signatures and have no context argument, so this pointer is their way to the simulation.
std::atomic<SimulatedSystem*> g_current{nullptr};

// Throws instead of returning null, so a substitute called before a system is made or after it is
// gone ends in an exception. DirectInput objects use it too, in their constructor and in their
// last Release, so they have to be released while the system lives.
SimulatedSystem& Sim() {
    SimulatedSystem* sim = g_current.load();
    if (!sim) throw std::logic_error("no simulated system bound");
    return *sim;
}

// Compares without regard to case, as Windows does with device paths. A null path matches nothing.
bool SamePath(const std::wstring& a, const wchar_t* b) {
    if (!b) return false;
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    // The loop ends with the shorter string, so both must have ended here: "ab" against "abc"
    // stops at i = 2, where b still holds a 'c', and is no match.
    return i == a.size() && b[i] == L'\0';
}

// Property GUIDs of DirectInput are small integers cast to GUID references.
bool IsProperty(REFGUID property, const GUID& expected) {
    // Compares addresses, never contents: the reference is made from a small integer, and reading
    // a GUID through it would touch memory that is not there.
    return &property == &expected;
}

// ---- DirectInput

// The IUnknown of the DirectInput substitutes. Each live object is counted,
// so tests can see that the driver released everything it made.
template <class Interface>
class CountedUnknown : public Interface {
public:
    // The count of references starts at 1 and belongs to whoever asked for the object, so a
    // creator hands the pointer out without an AddRef.
    explicit CountedUnknown(REFIID iid) : iid_(iid) {
        std::lock_guard<std::mutex> lock(Sim().mutex);
        ++Sim().liveDirectInputObjects;
    }

    // Knows two ids, IUnknown and the interface the object was made for. Any other id clears the
    // caller's pointer, so that a failed query leaves no stale value behind.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, iid_)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The result is kept in a local because the object, and refs_ with it, may be gone by the
        // time it is returned.
        const ULONG left = --refs_;
        if (left == 0) {
            {
                // The inner block gives the mutex back before the object is deleted. The live
                // count drops on the last Release only, so one leaked reference keeps it above
                // zero.
                std::lock_guard<std::mutex> lock(Sim().mutex);
                --Sim().liveDirectInputObjects;
            }
            delete this;
        }
        return left;
    }

protected:
    // Protected, so outside code cannot delete an object directly and has to go through Release;
    // virtual, so that the delete there destroys the derived class.
    virtual ~CountedUnknown() = default;

private:
    const IID iid_;
    std::atomic<ULONG> refs_{1};
};

// One DirectInput device object. It keeps the order of calls DirectInput demands: a data format
// first, then Acquire or reads by offset, and no new format while acquired. The joystick is held
// by reference and owned by the system; each object has its own format and acquired state, even
// when two objects stand for the same joystick.
class SubstituteDevice final : public CountedUnknown<IDirectInputDevice8W> {
public:
    explicit SubstituteDevice(SimulatedJoystick& joystick)
        : CountedUnknown(IID_IDirectInputDevice8W), joystick_(joystick) {}

    HRESULT STDMETHODCALLTYPE GetCapabilities(LPDIDEVCAPS caps) override {
        // DirectInput structures carry their own size. A caller that left it unset or used another
        // structure version is turned down before anything is written.
        if (!caps || caps->dwSize != sizeof(DIDEVCAPS)) return DIERR_INVALIDPARAM;
        caps->dwFlags = DIDC_ATTACHED | (joystick_.Setup().forceFeedback ? DIDC_FORCEFEEDBACK : 0);
        caps->dwDevType = DevType();
        caps->dwAxes = 2;
        caps->dwButtons = joystick_.Setup().buttons;
        return DI_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProperty(REFGUID property, LPDIPROPHEADER header) override {
        if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
        const SimulatedJoystickSetup& setup = joystick_.Setup();
        if (IsProperty(property, DIPROP_JOYSTICKID)) {
            if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE)
                return DIERR_INVALIDPARAM;
            // Reads the current id, not the one in the setup, so a change made with SetJoystickId
            // shows up in the next query, also on device objects that exist already.
            reinterpret_cast<DIPROPDWORD*>(header)->dwData = joystick_.JoystickId();
            return DI_OK;
        }
        if (IsProperty(property, DIPROP_GUIDANDPATH)) {
            if (header->dwSize != sizeof(DIPROPGUIDANDPATH) || header->dwHow != DIPH_DEVICE)
                return DIERR_INVALIDPARAM;
            auto* out = reinterpret_cast<DIPROPGUIDANDPATH*>(header);
            out->guidClass = GUID_HIDClass();
            // Copies at most MAX_PATH - 1 characters, 259 of 260, and wcsncpy adds no terminator
            // when the path fills that space; the next line sets one in any case.
            wcsncpy(out->wszPath, setup.hidPath.c_str(), MAX_PATH - 1);
            out->wszPath[MAX_PATH - 1] = L'\0';
            return DI_OK;
        }
        if (IsProperty(property, DIPROP_CALIBRATION)) {
            if (header->dwSize != sizeof(DIPROPCAL)) return DIERR_INVALIDPARAM;
            if (header->dwHow != DIPH_BYOFFSET) return DIERR_UNSUPPORTED;
            // An offset means something only within a data format, so a read by offset before
            // SetDataFormat finds no object. It is also counted, which lets a test tell this
            // mistake from an axis that really has no calibration.
            if (!formatSet_) {
                std::lock_guard<std::mutex> lock(Sim().mutex);
                ++Sim().observed.offsetReadsWithoutFormat;
                return DIERR_OBJECTNOTFOUND;
            }
            // Points to the optional and not to its value, to keep two cases apart: null means the
            // offset is neither X nor Y, while an empty optional means a known axis without
            // calibration. They give different errors.
            const std::optional<SimulatedCalibration>* calibration = nullptr;
            if (header->dwObj == DIJOFS_X) calibration = &setup.calibrationX;
            if (header->dwObj == DIJOFS_Y) calibration = &setup.calibrationY;
            if (!calibration) return DIERR_OBJECTNOTFOUND;
            if (!*calibration) return DIERR_UNSUPPORTED;
            auto* out = reinterpret_cast<DIPROPCAL*>(header);
            out->lMin = (*calibration)->min;
            out->lCenter = (*calibration)->center;
            out->lMax = (*calibration)->max;
            return DI_OK;
        }
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE SetProperty(REFGUID, LPCDIPROPHEADER) override {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE Acquire() override {
        // Without a data format there is nothing to acquire, so the call fails and is not counted.
        // Calls that succeed are counted each time, also when the device was acquired before.
        if (!formatSet_) return DIERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(Sim().mutex);
        ++Sim().observed.acquires;
        acquired_ = true;
        return DI_OK;
    }
    HRESULT STDMETHODCALLTYPE Unacquire() override {
        // DI_NOEFFECT is a success code, so releasing a device that was not acquired does not look
        // like a failure to a FAILED check.
        if (!acquired_) return DI_NOEFFECT;
        acquired_ = false;
        return DI_OK;
    }
    // Checks the size of the format and notes that one was set, but does not look at its objects.
    // GetProperty therefore knows the axes by the joystick offsets DIJOFS_X and DIJOFS_Y, whatever
    // format was given.
    HRESULT STDMETHODCALLTYPE SetDataFormat(LPCDIDATAFORMAT format) override {
        if (!format || format->dwSize != sizeof(DIDATAFORMAT)) return DIERR_INVALIDPARAM;
        // The format cannot change under an acquired device; the caller has to call Unacquire
        // first.
        if (acquired_) return DIERR_ACQUIRED;
        formatSet_ = true;
        std::lock_guard<std::mutex> lock(Sim().mutex);
        ++Sim().observed.dataFormatsSet;
        return DI_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceInfo(LPDIDEVICEINSTANCEW info) override {
        if (!info || info->dwSize != sizeof(DIDEVICEINSTANCEW)) return DIERR_INVALIDPARAM;
        FillInstance(joystick_, info);
        return DI_OK;
    }

    // Nothing the driver may use: it reads no data through DirectInput.
    HRESULT STDMETHODCALLTYPE EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW, LPVOID, DWORD) override {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD, LPVOID) override { return DIERR_NOTACQUIRED; }
    HRESULT STDMETHODCALLTYPE GetDeviceData(DWORD, LPDIDEVICEOBJECTDATA, LPDWORD, DWORD) override {
        return DIERR_NOTACQUIRED;
    }
    HRESULT STDMETHODCALLTYPE SetEventNotification(HANDLE) override { return DIERR_UNSUPPORTED; }
    // Accepted without any effect, and neither the window nor the flags are recorded.
    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD) override { return DI_OK; }
    HRESULT STDMETHODCALLTYPE GetObjectInfo(LPDIDEVICEOBJECTINSTANCEW, DWORD, DWORD) override {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE RunControlPanel(HWND, DWORD) override { return DIERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD, REFGUID) override { return DI_OK; }
    HRESULT STDMETHODCALLTYPE CreateEffect(REFGUID, LPCDIEFFECT, LPDIRECTINPUTEFFECT*,
                                           LPUNKNOWN) override {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE EnumEffects(LPDIENUMEFFECTSCALLBACKW, LPVOID, DWORD) override {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE GetEffectInfo(LPDIEFFECTINFOW, REFGUID) override {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE GetForceFeedbackState(LPDWORD) override { return DIERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE SendForceFeedbackCommand(DWORD) override { return DIERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumCreatedEffectObjects(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK, LPVOID,
                                                       DWORD) override {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE Escape(LPDIEFFESCAPE) override { return DIERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Poll() override { return DIERR_NOTACQUIRED; }
    HRESULT STDMETHODCALLTYPE SendDeviceData(DWORD, LPCDIDEVICEOBJECTDATA, LPDWORD,
                                             DWORD) override {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE EnumEffectsInFile(LPCWSTR, LPDIENUMEFFECTSINFILECALLBACK, LPVOID,
                                                DWORD) override {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE WriteEffectToFile(LPCWSTR, DWORD, LPDIFILEEFFECT, DWORD) override {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE BuildActionMap(LPDIACTIONFORMATW, LPCWSTR, DWORD) override {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE SetActionMap(LPDIACTIONFORMATW, LPCWSTR, DWORD) override {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE GetImageInfo(LPDIDEVICEIMAGEINFOHEADERW) override {
        return DIERR_UNSUPPORTED;
    }

    static DWORD DevType(const SimulatedJoystick& joystick) {
        return joystick.Setup().gameController ? DI8DEVTYPE_JOYSTICK | DIDEVTYPE_HID
                                               : DI8DEVTYPE_1STPERSON | DIDEVTYPE_HID;
    }
    DWORD DevType() const { return DevType(joystick_); }

    // Shared by GetDeviceInfo and EnumDevices, so both describe a joystick alike. It leaves dwSize
    // alone: the first has checked it, the second sets it. The name uses the joystick id of the
    // setup and so stays the same when SetJoystickId changes the current one.
    static void FillInstance(const SimulatedJoystick& joystick, DIDEVICEINSTANCEW* info) {
        info->guidInstance = joystick.InstanceGuid();
        info->guidProduct = joystick.ProductGuid();
        info->dwDevType = DevType(joystick);
        swprintf(info->tszInstanceName, MAX_PATH, L"Simulated joystick %u",
                 joystick.Setup().joystickId);
        swprintf(info->tszProductName, MAX_PATH, L"Simulated %04X", joystick.Setup().productId);
        info->guidFFDriver = GUID{};
        // Generic desktop page and joystick usage of the HID usage tables, reported for every
        // simulated device.
        info->wUsagePage = 0x01;
        info->wUsage = 0x04;
    }

    // The single source of the class GUID, so that the path property, the device interface and the
    // device information agree.
    static const GUID& GUID_HIDClass() {
        static const GUID id = {
            0x745a17a0, 0x74d3, 0x11d0, {0xb6, 0xfe, 0x00, 0xa0, 0xc9, 0x0f, 0x57, 0xda}};
        return id;
    }

private:
    ~SubstituteDevice() = default;

    // The system keeps its joysticks until its destructor runs, so the reference holds for as long
    // as the device object may be used.
    SimulatedJoystick& joystick_;
    // Both flags are plain bools that are also used outside the system's mutex, so calls on one
    // device object must not overlap.
    bool formatSet_ = false;
    bool acquired_ = false;
};

// The DirectInput root object. It holds no state of its own: device lists and lookups come from
// the current system at the time of each call.
class SubstituteDirectInput final : public CountedUnknown<IDirectInput8W> {
public:
    SubstituteDirectInput() : CountedUnknown(IID_IDirectInput8W) {}

    HRESULT STDMETHODCALLTYPE CreateDevice(REFGUID instance, LPDIRECTINPUTDEVICE8W* out,
                                           LPUNKNOWN outer) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // Only instance GUIDs are looked up; a product GUID finds nothing. An unplugged joystick
        // is still found, so a device object can be made for it.
        SimulatedJoystick* joystick = Sim().FindByInstance(instance);
        if (!joystick) return DIERR_DEVICENOTREG;
        *out = new SubstituteDevice(*joystick);
        return DI_OK;
    }

    // Walks the joysticks in the order they were added and calls back for those that pass the
    // filters. The class and flags are recorded before any check, so a test sees what was asked
    // for even when the call fails.
    HRESULT STDMETHODCALLTYPE EnumDevices(DWORD deviceClass, LPDIENUMDEVICESCALLBACKW callback,
                                          LPVOID context, DWORD flags) override {
        SimulatedSystem& sim = Sim();
        {
            std::lock_guard<std::mutex> lock(sim.mutex);
            sim.observed.enumClass = deviceClass;
            sim.observed.enumFlags = flags;
        }
        if (!callback) return DIERR_INVALIDPARAM;
        if (FAILED(sim.enumResult)) return sim.enumResult;
        // Devices() returns a copied list and lets go of the mutex, so the callback may call
        // CreateDevice or other functions that lock it. A joystick added during the walk is not
        // visited.
        for (SimulatedJoystick* joystick : sim.Devices()) {
            const SimulatedJoystickSetup& setup = joystick->Setup();
            if (deviceClass == DI8DEVCLASS_GAMECTRL && !setup.gameController) continue;
            if ((flags & DIEDFL_FORCEFEEDBACK) && !setup.forceFeedback) continue;
            const bool plugged = joystick->IsPlugged();
            // An unplugged joystick is listed only when phantoms are asked for and attached-only
            // is not: DIEDFL_INCLUDEPHANTOMS alone shows it, together with DIEDFL_ATTACHEDONLY it
            // is skipped. The state is read once, so both tests see the same answer.
            if ((flags & DIEDFL_ATTACHEDONLY) && !plugged) continue;
            if (!(flags & DIEDFL_INCLUDEPHANTOMS) && !plugged) continue;
            DIDEVICEINSTANCEW instance{};
            instance.dwSize = sizeof(instance);
            SubstituteDevice::FillInstance(*joystick, &instance);
            // DIENUM_STOP ends the walk early but is no error; the result is the same as after a
            // full walk.
            if (callback(&instance, context) == DIENUM_STOP) break;
        }
        return sim.enumResult;
    }

    HRESULT STDMETHODCALLTYPE GetDeviceStatus(REFGUID instance) override {
        SimulatedJoystick* joystick = Sim().FindByInstance(instance);
        if (!joystick) return DIERR_DEVICENOTREG;
        // DI_NOTATTACHED is a success code as well, so a caller must compare the result with DI_OK
        // to notice an unplugged device.
        return joystick->IsPlugged() ? DI_OK : DI_NOTATTACHED;
    }
    HRESULT STDMETHODCALLTYPE RunControlPanel(HWND, DWORD) override { return DIERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD) override { return DI_OK; }
    HRESULT STDMETHODCALLTYPE FindDevice(REFGUID, LPCWSTR, LPGUID) override {
        return DIERR_DEVICENOTREG;
    }
    HRESULT STDMETHODCALLTYPE EnumDevicesBySemantics(LPCWSTR, LPDIACTIONFORMATW,
                                                     LPDIENUMDEVICESBYSEMANTICSCBW, LPVOID,
                                                     DWORD) override {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE ConfigureDevices(LPDICONFIGUREDEVICESCALLBACK,
                                               LPDICONFIGUREDEVICESPARAMSW, DWORD,
                                               LPVOID) override {
        return DIERR_UNSUPPORTED;
    }

private:
    ~SubstituteDirectInput() = default;
};

// Every call is counted, also those that fail below. The arguments are then checked before the
// failure a test has set in createResult, so a bad call shows its own error and not the injected
// one.
HRESULT WINAPI SimDirectInput8Create(HINSTANCE module, DWORD version, REFIID id, LPVOID* out,
                                     LPUNKNOWN outer) {
    SimulatedSystem& sim = Sim();
    {
        // The lock must end with this block: the constructor of SubstituteDirectInput takes the
        // same mutex to count itself.
        std::lock_guard<std::mutex> lock(sim.mutex);
        ++sim.observed.directInputCreates;
    }
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!module) return DIERR_INVALIDPARAM;
    // Version 0x0800 alone is accepted: 0x0700 is reported as too old and 0x0900 as newer than the
    // library.
    if (version < 0x0800) return DIERR_OLDDIRECTINPUTVERSION;
    if (version > 0x0800) return DIERR_BETADIRECTINPUTVERSION;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!IsEqualIID(id, IID_IDirectInput8W)) return DIERR_NOINTERFACE;
    if (FAILED(sim.createResult)) return sim.createResult;
    *out = static_cast<IDirectInput8W*>(new SubstituteDirectInput);
    return DI_OK;
}

// ---- SetupAPI

struct DeviceInfoSet {
    SimulatedJoystick* device = nullptr;
};

HDEVINFO WINAPI SimSetupDiCreateDeviceInfoList(const GUID*, HWND) {
    SimulatedSystem& sim = Sim();
    if (sim.setupApiFails) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return static_cast<HDEVINFO>(sim.NewDeviceInfoSet());
}

BOOL WINAPI SimSetupDiOpenDeviceInterfaceW(HDEVINFO set, PCWSTR path, DWORD,
                                           PSP_DEVICE_INTERFACE_DATA data) {
    SimulatedSystem& sim = Sim();
    // The handle is looked up among the live sets before it is cast, so a freed or foreign handle
    // gives an error and is not dereferenced.
    if (!sim.IsDeviceInfoSet(set)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    SimulatedJoystick* device = sim.FindByPath(path);
    if (!device) {
        SetLastError(ERROR_NO_SUCH_DEVICE_INTERFACE);
        return FALSE;
    }
    static_cast<DeviceInfoSet*>(set)->device = device;
    data->InterfaceClassGuid = SubstituteDevice::GUID_HIDClass();
    // An unplugged device can still be opened by its path, as Windows remembers the interface;
    // only the active flag is missing.
    data->Flags = device->IsPlugged() ? SPINT_ACTIVE : 0;
    return TRUE;
}

BOOL WINAPI SimSetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA info) {
    SimulatedSystem& sim = Sim();
    if (!sim.IsDeviceInfoSet(set)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!info || info->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    SimulatedJoystick* device = static_cast<DeviceInfoSet*>(set)->device;
    // The set has at most one device, at index 0. A loop that counts up until ERROR_NO_MORE_ITEMS
    // thus ends at index 1, or at once when no interface was opened.
    if (!device || index != 0) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    info->ClassGuid = SubstituteDevice::GUID_HIDClass();
    // Made from the id in the setup, not the current one, so it stays the same after
    // SetJoystickId: a setup id of 2 always gives 0x1002.
    info->DevInst = 0x1000 + device->Setup().joystickId;
    return TRUE;
}

BOOL WINAPI SimSetupDiGetDevicePropertyW(HDEVINFO set, PSP_DEVINFO_DATA info, const DEVPROPKEY* key,
                                         DEVPROPTYPE* type, PBYTE buffer, DWORD size,
                                         PDWORD required, DWORD flags) {
    SimulatedSystem& sim = Sim();
    if (!sim.IsDeviceInfoSet(set)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    SimulatedJoystick* device = static_cast<DeviceInfoSet*>(set)->device;
    if (!info || !key || !type || flags != 0 || !device) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Lets a test act in the middle of the driver's lookup. It runs before the key is compared, so
    // for any property asked for, and without the mutex held, so it may call the system's own
    // methods.
    if (sim.onContainerIdRead) sim.onContainerIdRead(*device);
    if (!IsEqualGUID(key->fmtid, kDeviceContainerIdKey.fmtid) ||
        key->pid != kDeviceContainerIdKey.pid || !device->Setup().containerId) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    *type = DEVPROP_TYPE_GUID;
    // Type and size are written before the buffer is checked, so a first call without a buffer
    // fails with ERROR_INSUFFICIENT_BUFFER but tells the caller how much to provide.
    if (required) *required = sizeof(GUID);
    if (!buffer || size < sizeof(GUID)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, &*device->Setup().containerId, sizeof(GUID));
    return TRUE;
}

BOOL WINAPI SimSetupDiDestroyDeviceInfoList(HDEVINFO set) {
    if (!Sim().FreeDeviceInfoSet(set)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// ---- HID

BOOLEAN NTAPI SimHidD_GetAttributes(HANDLE handle, PHIDD_ATTRIBUTES attributes) {
    SimulatedJoystick* device = Sim().FindByHandle(handle);
    if (!device || !attributes || attributes->Size != sizeof(HIDD_ATTRIBUTES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // This failure and the one for preparsed data apply to a handle that opened well, so a test
    // can stop the driver at a later step than CreateFileW.
    if (device->Setup().attributesFail) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    attributes->VendorID = device->Setup().vendorId;
    attributes->ProductID = device->Setup().productId;
    attributes->VersionNumber = device->Setup().versionNumber;
    return TRUE;
}

BOOLEAN NTAPI SimHidD_GetPreparsedData(HANDLE handle, PHIDP_PREPARSED_DATA* data) {
    SimulatedJoystick* device = Sim().FindByHandle(handle);
    if (!device || !data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (device->Setup().preparsedDataFail) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    *data = Sim().NewPreparsed(device);
    return TRUE;
}

BOOLEAN NTAPI SimHidD_FreePreparsedData(PHIDP_PREPARSED_DATA data) {
    return Sim().FreePreparsed(data) ? TRUE : FALSE;
}

BOOLEAN NTAPI SimHidD_SetFeature(HANDLE handle, PVOID report, ULONG length) {
    SimulatedJoystick* device = Sim().FindByHandle(handle);
    if (!device) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Feature reports do not travel through the pipe, so a broken connection would not show here
    // and the unplugged state has to be asked for.
    if (!device->IsPlugged()) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    // The length must match exactly, report id byte included: with the default of 2, a call with 1
    // or 3 bytes is refused and nothing is recorded.
    if (!report || length != device->Setup().featureReportLength) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    device->RecordFeatureReport(static_cast<const BYTE*>(report), length);
    return TRUE;
}

NTSTATUS NTAPI SimHidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) {
    SimulatedJoystick* device = Sim().FromPreparsed(data);
    if (!device) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    *caps = device->Caps();
    return HIDP_STATUS_SUCCESS;
}

constexpr USAGE kVendorPage = 0xFF00;

ULONG NTAPI SimHidP_MaxUsageListLength(HIDP_REPORT_TYPE type, USAGE page,
                                       PHIDP_PREPARSED_DATA data) {
    SimulatedJoystick* device = Sim().FromPreparsed(data);
    if (!device || type != HidP_Input) return 0;
    const SimulatedJoystickSetup& setup = device->Setup();
    // Page 0 stands for all pages, as in the HID parser. With 12 buttons and 4 vendor buttons it
    // gives 16, page 0x09 gives 12 and the vendor page 4. This is the most entries GetUsagesEx can
    // return for the device.
    if (page == 0) return setup.buttons + setup.vendorButtons;
    if (page == 0x09) return setup.buttons;
    if (page == kVendorPage) return setup.vendorButtons;
    return 0;
}

NTSTATUS NTAPI SimHidP_GetSpecificValueCaps(HIDP_REPORT_TYPE type, USAGE page, USHORT collection,
                                            USAGE usage, PHIDP_VALUE_CAPS caps, PUSHORT count,
                                            PHIDP_PREPARSED_DATA data) {
    SimulatedJoystick* device = Sim().FromPreparsed(data);
    if (!device) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    if (type != HidP_Input && type != HidP_Output && type != HidP_Feature)
        return HIDP_STATUS_INVALID_REPORT_TYPE;
    if (!count) return HIDP_STATUS_NULL;
    std::vector<HIDP_VALUE_CAPS> found;
    if (type == HidP_Input && (page == 0 || page == 0x01) && collection == 0) {
        const SimulatedJoystickSetup& setup = device->Setup();
        // Usages 0x30 and 0x31 are the X and Y axes of the generic desktop page. A usage of 0 asks
        // for both, and they come back in this order.
        for (USAGE axisUsage : {USAGE(0x30), USAGE(0x31)}) {
            if (usage != 0 && usage != axisUsage) continue;
            const SimulatedAxis& axis = axisUsage == 0x30 ? setup.x : setup.y;
            HIDP_VALUE_CAPS entry{};
            entry.UsagePage = 0x01;
            entry.ReportID = setup.inputReportId;
            entry.IsAbsolute = TRUE;
            entry.BitSize = axis.bitSize;
            entry.ReportCount = 1;
            entry.LogicalMin = axis.logicalMin;
            entry.LogicalMax = axis.logicalMax;
            entry.PhysicalMin = axis.logicalMin;
            entry.PhysicalMax = axis.logicalMax;
            // IsRange stays FALSE from the zeroed entry, so the single usage belongs in the
            // NotRange half of the union.
            entry.NotRange.Usage = axisUsage;
            found.push_back(entry);
        }
    }
    if (found.empty()) {
        *count = 0;
        return HIDP_STATUS_USAGE_NOT_FOUND;
    }
    const USHORT room = *count;
    // Fills as many entries as fit but reports the full number. With room for 1 and both axes
    // found, X is copied, the count becomes 2 and the status is HIDP_STATUS_BUFFER_TOO_SMALL, so
    // the caller can retry with enough room.
    const USHORT fill = std::min<USHORT>(room, static_cast<USHORT>(found.size()));
    if (fill && !caps) return HIDP_STATUS_NULL;
    std::copy_n(found.begin(), fill, caps);
    *count = static_cast<USHORT>(found.size());
    return room < found.size() ? HIDP_STATUS_BUFFER_TOO_SMALL : HIDP_STATUS_SUCCESS;
}

// A report the parser accepts: the device's input length and report id.
NTSTATUS CheckInputReport(SimulatedJoystick& device, HIDP_REPORT_TYPE type, PCHAR report,
                          ULONG length) {
    if (type != HidP_Input) return HIDP_STATUS_INVALID_REPORT_TYPE;
    if (!report) return HIDP_STATUS_NULL;
    if (length != device.Setup().inputReportLength) return HIDP_STATUS_INVALID_REPORT_LENGTH;
    if (static_cast<BYTE>(report[0]) != device.Setup().inputReportId)
        return HIDP_STATUS_INCOMPATIBLE_REPORT_ID;
    return HIDP_STATUS_SUCCESS;
}

// Lists every pressed button with its page, the ordinary buttons first and then the vendor ones.
// Usages start at 1 on both pages, so only the page tells button 1 from vendor button 1.
NTSTATUS NTAPI SimHidP_GetUsagesEx(HIDP_REPORT_TYPE type, USHORT collection, PUSAGE_AND_PAGE list,
                                   ULONG* count, PHIDP_PREPARSED_DATA data, PCHAR report,
                                   ULONG length) {
    SimulatedJoystick* device = Sim().FromPreparsed(data);
    if (!device) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    if (!count) return HIDP_STATUS_NULL;
    if (const NTSTATUS status = CheckInputReport(*device, type, report, length);
        status != HIDP_STATUS_SUCCESS)
        return status;
    std::vector<USAGE_AND_PAGE> pressed;
    if (collection == 0) {
        const auto& layout = device->ReportLayout();
        const auto* bytes = reinterpret_cast<const BYTE*>(report);
        auto collect = [&](ULONG offset, USHORT buttons, USAGE page) {
            for (USHORT i = 0; i < buttons; ++i)
                if (bytes[offset + i / 8] & (1u << (i % 8)))
                    pressed.push_back({static_cast<USAGE>(i + 1), page});
        };
        collect(layout.buttonOffset, device->Setup().buttons, 0x09);
        collect(layout.vendorOffset, device->Setup().vendorButtons, kVendorPage);
    }
    const ULONG room = *count;
    *count = static_cast<ULONG>(pressed.size());
    if (room < pressed.size()) return HIDP_STATUS_BUFFER_TOO_SMALL;
    if (!pressed.empty() && !list) return HIDP_STATUS_NULL;
    std::copy(pressed.begin(), pressed.end(), list);
    return HIDP_STATUS_SUCCESS;
}

// Returns the raw bits of one axis. The value is not sign-extended, so a caller with a negative
// logical minimum has to do that itself.
NTSTATUS NTAPI SimHidP_GetUsageValue(HIDP_REPORT_TYPE type, USAGE page, USHORT collection,
                                     USAGE usage, PULONG value, PHIDP_PREPARSED_DATA data,
                                     PCHAR report, ULONG length) {
    SimulatedJoystick* device = Sim().FromPreparsed(data);
    if (!device) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    if (!value) return HIDP_STATUS_NULL;
    if (const NTSTATUS status = CheckInputReport(*device, type, report, length);
        status != HIDP_STATUS_SUCCESS)
        return status;
    if (page != 0x01 || collection != 0 || (usage != 0x30 && usage != 0x31))
        return HIDP_STATUS_USAGE_NOT_FOUND;
    const auto& layout = device->ReportLayout();
    const bool yAxis = usage == 0x31;
    const ULONG offset = yAxis ? layout.yOffset : layout.xOffset;
    const ULONG bytes = yAxis ? layout.yBytes : layout.xBytes;
    const USHORT bits = yAxis ? device->Setup().y.bitSize : device->Setup().x.bitSize;
    ULONG result = 0;
    for (ULONG i = 0; i < bytes; ++i)
        result |= static_cast<ULONG>(static_cast<BYTE>(report[offset + i])) << (8 * i);
    // Drops padding bits above the axis: a 10-bit axis in two bytes reading 0x07FF gives 0x03FF. A
    // 32-bit axis skips the mask, since shifting a 32-bit number by 32 is undefined.
    if (bits < 32) result &= (1u << bits) - 1;
    *value = result;
    return HIDP_STATUS_SUCCESS;
}

// ---- the HID handle

HANDLE WINAPI SimCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                             DWORD disposition, DWORD flags, HANDLE) {
    SimulatedSystem& sim = Sim();
    {
        std::lock_guard<std::mutex> lock(sim.mutex);
        ++sim.observed.createFileCalls;
        sim.observed.openAccess = access;
        sim.observed.openShare = share;
        sim.observed.openDisposition = disposition;
        sim.observed.openFlags = flags;
    }
    SimulatedJoystick* device = sim.FindByPath(path);
    if (!device) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (disposition != OPEN_EXISTING) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Open sets the last error when it fails, and that is passed on as it is. A good handle must
    // be tracked before the driver gets it, because the read, write and HID substitutes find the
    // device by it.
    HANDLE handle = device->Open(access, share, flags);
    if (handle != INVALID_HANDLE_VALUE) sim.TrackHandle(handle, device);
    return handle;
}

BOOL WINAPI SimCloseHandle(HANDLE handle) {
    // Untracked first: once closed, the handle value may be given out again by Windows, and a late
    // erase could remove the entry of a new handle. Handles that were never tracked, such as
    // events, are simply closed.
    Sim().UntrackHandle(handle);
    return ::CloseHandle(handle);
}

// An unplugged HID device answers every transfer with this error.
void TranslatePipeError(HANDLE handle) {
    const DWORD error = GetLastError();
    // These are what a pipe reports when its other end is gone. Other codes, ERROR_IO_PENDING
    // among them, must pass unchanged, because the driver acts on them.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED) {
        if (Sim().FindByHandle(handle)) SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    }
}

// A HID transfer moves exactly one report of the device's length.
bool CheckTransferLength(HANDLE handle, DWORD length, bool input) {
    SimulatedJoystick* device = Sim().FindByHandle(handle);
    // A handle that is not a simulated device has no report length, so its transfer goes through
    // unchecked.
    if (!device) return true;
    const DWORD expected =
        input ? device->Setup().inputReportLength : device->Setup().outputReportLength;
    // A read buffer may be larger than the input report, but a write must match the output report:
    // with the default length of 65, writing 64 bytes fails with ERROR_INVALID_USER_BUFFER and
    // never reaches the pipe.
    if (input ? length >= expected : length == expected) return true;
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return false;
}

// The simulated joystick's length check, then the pipe call, whose errors
// become those of a HID device.
template <class Transfer>
BOOL CheckedTransfer(HANDLE handle, DWORD length, bool input, Transfer transfer) {
    if (!CheckTransferLength(handle, length, input)) return FALSE;
    // The callable runs here, before the function returns, so the lambdas below may capture their
    // arguments by reference.
    const BOOL ok = transfer();
    if (!ok) TranslatePipeError(handle);
    return ok;
}

void NoteReadStarted(HANDLE handle) {
    if (SimulatedJoystick* device = Sim().FindByHandle(handle)) device->NoteReadStarted();
}

BOOL WINAPI SimReadFile(HANDLE handle, LPVOID buffer, DWORD length, LPDWORD done,
                        LPOVERLAPPED overlapped) {
    // Noted before the read is issued, so a test that waits for the count may wake slightly before
    // the read is pending. A read refused for its length is counted as well.
    NoteReadStarted(handle);
    return CheckedTransfer(handle, length, true,
                           [&] { return ::ReadFile(handle, buffer, length, done, overlapped); });
}

BOOL WINAPI SimReadFileEx(HANDLE handle, LPVOID buffer, DWORD length, LPOVERLAPPED overlapped,
                          LPOVERLAPPED_COMPLETION_ROUTINE routine) {
    NoteReadStarted(handle);
    return CheckedTransfer(handle, length, true, [&] {
        // The routine goes to Windows unchanged, so for a read that fails later it receives the
        // pipe's own error code and not the translated one.
        return ::ReadFileEx(handle, buffer, length, overlapped, routine);
    });
}

BOOL WINAPI SimWriteFile(HANDLE handle, LPCVOID buffer, DWORD length, LPDWORD done,
                         LPOVERLAPPED overlapped) {
    return CheckedTransfer(handle, length, false,
                           [&] { return ::WriteFile(handle, buffer, length, done, overlapped); });
}

BOOL WINAPI SimWriteFileEx(HANDLE handle, LPCVOID buffer, DWORD length, LPOVERLAPPED overlapped,
                           LPOVERLAPPED_COMPLETION_ROUTINE routine) {
    return CheckedTransfer(handle, length, false, [&] {
        return ::WriteFileEx(handle, buffer, length, overlapped, routine);
    });
}

BOOL WINAPI SimGetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD done,
                                   BOOL wait) {
    const BOOL ok = ::GetOverlappedResult(handle, overlapped, done, wait);
    // An overlapped transfer that breaks while pending reports its error here and not at its
    // start, so the translation is needed a second time.
    if (!ok) TranslatePipeError(handle);
    return ok;
}

BOOL WINAPI SimCancelIo(HANDLE handle) {
    // CancelIo ends only the transfers started by the calling thread; the direct call keeps that
    // rule for the driver's threads.
    return ::CancelIo(handle);
}

BOOL WINAPI SimCancelIoEx(HANDLE handle, LPOVERLAPPED overlapped) {
    return ::CancelIoEx(handle, overlapped);
}

// Memory behind a PHIDP_PREPARSED_DATA. Its address serves as the key into the system's table,
// which is where lookups get the device from.
struct PreparsedBlock {
    SimulatedJoystick* device;
};

} // namespace

SimulatedSystem::SimulatedSystem() : epoch_(std::chrono::steady_clock::now()) {
    // The entries are matched by position, so their order has to follow the members of
    // DriverSystem. A new member there needs its substitute at the same place here.
    table_ = DriverSystem{
        &SimDirectInput8Create,
        &SimSetupDiCreateDeviceInfoList,
        &SimSetupDiOpenDeviceInterfaceW,
        &SimSetupDiEnumDeviceInfo,
        &SimSetupDiGetDevicePropertyW,
        &SimSetupDiDestroyDeviceInfoList,
        &SimHidD_GetAttributes,
        &SimHidD_GetPreparsedData,
        &SimHidD_FreePreparsedData,
        &SimHidD_SetFeature,
        &SimHidP_GetCaps,
        &SimHidP_MaxUsageListLength,
        &SimHidP_GetSpecificValueCaps,
        &SimHidP_GetUsagesEx,
        &SimHidP_GetUsageValue,
        &SimCreateFileW,
        &SimCloseHandle,
        &SimReadFile,
        &SimReadFileEx,
        &SimWriteFile,
        &SimWriteFileEx,
        &SimGetOverlappedResult,
        &SimCancelIo,
        &SimCancelIoEx,
    };
    // Claims the global pointer only if it is still null. A second system throws before it binds
    // its table, and as its destructor does not run, the first one stays bound.
    SimulatedSystem* expected = nullptr;
    if (!g_current.compare_exchange_strong(expected, this))
        throw std::logic_error("a simulated system is bound already");
    BindDriverSystem(&table_);
}

SimulatedSystem::~SimulatedSystem() {
    // The driver loses the table first, so that new calls do not reach a system that is being
    // taken apart.
    BindDriverSystem(nullptr);
    // Handles the driver still holds stay valid pipe handles; closing them now
    // breaks their connections before the devices go.
    for (const auto& [handle, device] : handles_)
        ::CloseHandle(handle);
    handles_.clear();
    devices_.clear();
    // Frees what the driver did not free itself. Tests that look for leaks must therefore read the
    // live counts before the system is destroyed.
    for (const auto& [block, device] : preparsed_)
        delete static_cast<PreparsedBlock*>(block);
    for (void* set : deviceInfoSets_)
        delete static_cast<DeviceInfoSet*>(set);
    // Cleared last, so Sim() works during the teardown above and no other system can be made until
    // it is done.
    g_current.store(nullptr);
}

SimulatedSystem* SimulatedSystem::Current() {
    return g_current.load();
}

// The reference returned stays valid when more joysticks are added, as the vector moves only the
// owning pointers. All joysticks get the same epoch, so the report times of different devices can
// be compared.
SimulatedJoystick& SimulatedSystem::Add(const SimulatedJoystickSetup& setup) {
    std::lock_guard<std::mutex> lock(mutex);
    devices_.push_back(std::make_unique<SimulatedJoystick>(setup, epoch_));
    return *devices_.back();
}

// Returns a copy taken under the mutex, so the values belong together and do not change while a
// test reads them.
SimulatedSystem::Observed SimulatedSystem::Observations() const {
    std::lock_guard<std::mutex> lock(mutex);
    return observed;
}

int SimulatedSystem::LiveDirectInputObjects() const {
    std::lock_guard<std::mutex> lock(mutex);
    return liveDirectInputObjects;
}

int SimulatedSystem::LiveDeviceInfoSets() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(deviceInfoSets_.size());
}

int SimulatedSystem::LivePreparsedData() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(preparsed_.size());
}

// Counts the device handles opened through SimCreateFileW and not yet closed through
// SimCloseHandle; other handles of the driver are not included.
int SimulatedSystem::OpenHandles() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(handles_.size());
}

// The pointer is used after the mutex is released. That holds because joysticks are removed only
// in the destructor.
SimulatedJoystick* SimulatedSystem::FindByPath(const wchar_t* path) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& device : devices_)
        if (SamePath(device->HidPath(), path)) return device.get();
    return nullptr;
}

SimulatedJoystick* SimulatedSystem::FindByInstance(const GUID& instance) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& device : devices_)
        if (IsEqualGUID(device->InstanceGuid(), instance)) return device.get();
    return nullptr;
}

// Null means the handle is not one of a simulated device. The HID functions treat that as an
// error, while the transfer functions let the call pass.
SimulatedJoystick* SimulatedSystem::FindByHandle(HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second;
}

std::vector<SimulatedJoystick*> SimulatedSystem::Devices() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<SimulatedJoystick*> devices;
    for (const auto& device : devices_)
        devices.push_back(device.get());
    return devices;
}

// Looks the pointer up without dereferencing it, so freed or made-up data is detected. Each such
// use is counted for the tests, on top of the error the caller returns.
SimulatedJoystick* SimulatedSystem::FromPreparsed(PHIDP_PREPARSED_DATA data) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = preparsed_.find(data);
    if (it == preparsed_.end()) {
        ++observed.badPreparsedData;
        return nullptr;
    }
    return it->second;
}

PHIDP_PREPARSED_DATA SimulatedSystem::NewPreparsed(SimulatedJoystick* device) {
    auto* block = new PreparsedBlock{device};
    std::lock_guard<std::mutex> lock(mutex);
    preparsed_[block] = device;
    return reinterpret_cast<PHIDP_PREPARSED_DATA>(block);
}

bool SimulatedSystem::FreePreparsed(PHIDP_PREPARSED_DATA data) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = preparsed_.find(data);
    if (it == preparsed_.end()) {
        // A second free of the same data ends here, because the first one erased its entry.
        ++observed.badPreparsedData;
        return false;
    }
    delete static_cast<PreparsedBlock*>(it->first);
    preparsed_.erase(it);
    return true;
}

void SimulatedSystem::TrackHandle(HANDLE handle, SimulatedJoystick* device) {
    std::lock_guard<std::mutex> lock(mutex);
    // Overwrites an entry with the same value, so a handle number that Windows has reused leads to
    // the newest device.
    handles_[handle] = device;
}

bool SimulatedSystem::UntrackHandle(HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex);
    return handles_.erase(handle) != 0;
}

void* SimulatedSystem::NewDeviceInfoSet() {
    auto* set = new DeviceInfoSet;
    std::lock_guard<std::mutex> lock(mutex);
    deviceInfoSets_.insert(set);
    return set;
}

// The erase is also the check: only a pointer that was in the table is cast and deleted, so a
// double destroy returns false.
bool SimulatedSystem::FreeDeviceInfoSet(void* set) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!deviceInfoSets_.erase(set)) return false;
    delete static_cast<DeviceInfoSet*>(set);
    return true;
}

bool SimulatedSystem::IsDeviceInfoSet(void* set) {
    std::lock_guard<std::mutex> lock(mutex);
    return deviceInfoSets_.count(set) != 0;
}

} // namespace krff::test
