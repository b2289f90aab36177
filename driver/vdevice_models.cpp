/*
 * Fits the device models to the shared family code: a device class picks its simulation thread,
 * centering spring bytes, condition effects and settings object, and the family methods of
 * CVDevice do the work. The family destructors close the device themselves, so the thread is gone
 * before the rest of the object is. Wheels with open and close reports write one before the thread
 * starts and one before it is stopped. The Ardwin wheel is also opened and closed by presence
 * callbacks from another thread; openLock_ keeps these apart from Init and Close, and
 * closedOnPurpose_ tells a deliberate close from a wheel that left.
 */
#include "driver/vdevice_models.h"

#include <mmsystem.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "driver/device_id_registry.h"
#include "driver/family_sim_threads.h"
#include "driver/global_data.h"
#include "driver/model_settings.h"
#include "driver/muldiv.h"
#include "driver/native_effects.h"
#include "driver/sim_thread.h"
#include "driver/simulated_effects.h"
#include "driver/tarnic_thread.h"
#include "driver/timer_resolution.h"

namespace {

// Gives each thread class a plain function that fits SimThreadFactory. A failed allocation gives
// null, which OpenFamily takes as a device that is open but silent; what a constructor throws is
// caught there too.
template <class Thread>
CSimThread* MakeThread(CVDevice* device) {
    return new (std::nothrow) Thread(device);
}

// The open and close reports of the wheels that have them: byte 2 is 0x03 on
// open and 0x01 on close.
constexpr BYTE kOpenReport = 0x03;
constexpr BYTE kCloseReport = 0x01;

void WriteModelReport(CSimThread* thread, WORD outputLength, BYTE kind) {
    // A close report finds no thread when the device is already closed, and is then skipped.
    if (!thread) return;
    // Sized for the larger of the thread's buffer and the output length plus one: sizes of 65 and
    // 8 give 65 bytes, 0 and 8 give 9. Bytes 1 and 2 are set below, so it must come to at least 3;
    // the rest, byte 0 included, stays zero.
    std::vector<BYTE> report(std::max<DWORD>(thread->ReportBufferSize(), outputLength + 1u), 0);
    report[1] = 0x09;
    report[2] = kind;
    // Goes through WriteReport and not the queue: on open the thread is not yet started, and on
    // close it is about to be stopped.
    thread->WriteReport(report.data(), outputLength);
}

} // namespace

// ---- joystick family

CVJoystickDevice::~CVJoystickDevice() {
    // The thread was made with a pointer to this device, so it must be stopped before the object
    // goes. After an earlier Close this finds no thread and does nothing.
    CloseFamily();
}

HRESULT CVJoystickDevice::SetSetting(SettingRecord* record) {
    // False marks a device that is not a rumble one: the two centering spring settings are served,
    // the amplitude and delta spring settings refused.
    return SetFamilySetting(record, false);
}

HRESULT CVJoystickDevice::GetSetting(SettingRecord* record) {
    return GetFamilySetting(record, false);
}

HRESULT CVJoystickDevice::Init(DWORD externalId) {
    return OpenFamily(externalId, &MakeThread<CJoystickSimThread>);
}

HRESULT CVJoystickDevice::Close() {
    CloseFamily();
    return S_OK;
}

HRESULT CVJoystickDevice::ApplySettings() {
    // True sends the centering spring again with the current strength before the change stamp is
    // noted.
    return ApplyFamilySettings(true);
}

HRESULT CVJoystickDevice::OnStateChanged() {
    return FamilyStateChanged(true);
}

DWORD CVJoystickDevice::GetCenteringSpringState() {
    // Otherwise the value QueueCenteringSpring stored last: the clip when the spring was enabled,
    // 0 when it was switched off.
    return settings_ ? settings_->GetCenteringSpringState() : 100;
}

HRESULT CVLowResJoystickDevice::DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                               DWORD flags) {
    return DownloadFamilyEffect(typeId, handle, params, flags);
}

HRESULT CVLowResJoystickDevice::SetCenteringSpring(DWORD strength) {
    // Low-resolution devices use spring type 0x03 and swap a k of 5 with 6; the high-resolution
    // ones use 0x0D and send k as computed.
    return QueueCenteringSpring(strength, 0x03, true, 0xF4);
}

HRESULT CVHiResJoystickDevice::DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                              DWORD flags) {
    return DownloadFamilyEffect(typeId, handle, params, flags);
}

HRESULT CVHiResJoystickDevice::SetCenteringSpring(DWORD strength) {
    return QueueCenteringSpring(strength, 0x0D, false, 0xF4);
}

// ---- wheel family

CVWheelDevice::~CVWheelDevice() {
    CloseFamily();
}

HRESULT CVWheelDevice::SetSetting(SettingRecord* record) {
    return SetFamilySetting(record, false);
}

HRESULT CVWheelDevice::GetSetting(SettingRecord* record) {
    return GetFamilySetting(record, false);
}

HRESULT CVWheelDevice::Init(DWORD externalId) {
    // Goes through WheelInit so that a derived wheel with an Init of its own can still run the
    // plain family open.
    return WheelInit(externalId);
}

HRESULT CVWheelDevice::Close() {
    return WheelClose();
}

// With a container id the joystick is opened only inside that container; with null the joystick id
// alone decides.
HRESULT CVWheelDevice::WheelInit(DWORD externalId, const GUID* containerId) {
    return OpenFamily(externalId, &MakeThread<CWheelSimThread>, containerId);
}

HRESULT CVWheelDevice::WheelClose() {
    CloseFamily();
    return S_OK;
}

HRESULT CVWheelDevice::ApplySettings() {
    return ApplyFamilySettings(true);
}

HRESULT CVWheelDevice::OnStateChanged() {
    return FamilyStateChanged(true);
}

HRESULT CVLowResWheelDevice::DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                            DWORD flags) {
    return DownloadFamilyEffect(typeId, handle, params, flags);
}

HRESULT CVLowResWheelDevice::SetCenteringSpring(DWORD strength) {
    return QueueCenteringSpring(strength, 0x03, true, 0xF4);
}

HRESULT CVHiResWheelDevice::DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                           DWORD flags) {
    return DownloadFamilyEffect(typeId, handle, params, flags);
}

HRESULT CVHiResWheelDevice::SetCenteringSpring(DWORD strength) {
    // The one family here whose enable command is 0x14; the other report-based ones use 0xF4.
    return QueueCenteringSpring(strength, 0x0D, false, 0x14);
}

// ---- the family effects

HRESULT CVLowResJoystickDevice::CreateEffect(DWORD typeId, CEffect** effect) {
    // The first entry serves type 7, the second types 8, 9 and 10, each with the gain its effects
    // follow.
    static constexpr ConditionClasses kConditions{
        {&New<CLowResJoystickSpringEffect>, &CGlobalData::GetEffectiveSpringGainPointer},
        {&New<CLowResJoystickDamperEffect>, &CGlobalData::GetEffectiveDamperGainPointer}};
    return CreateFamilyEffect(typeId, effect, kConditions);
}

HRESULT CVHiResJoystickDevice::CreateEffect(DWORD typeId, CEffect** effect) {
    static constexpr ConditionClasses kConditions{
        {&New<CHiResJoystickSpringEffect>, &CGlobalData::GetEffectiveSpringGainPointer},
        {&New<CHiResJoystickDamperEffect>, &CGlobalData::GetEffectiveDamperGainPointer}};
    return CreateFamilyEffect(typeId, effect, kConditions);
}

HRESULT CVLowResWheelDevice::CreateEffect(DWORD typeId, CEffect** effect) {
    // These wheels have no native conditions: the host plays them on the raw
    // strengths.
    static constexpr ConditionClasses kConditions{
        {&New<CSimulatedSpringEffect>, &CGlobalData::GetSpringStrengthPointer},
        {&New<CSimulatedDamperEffect>, &CGlobalData::GetDamperStrengthPointer}};
    return CreateFamilyEffect(typeId, effect, kConditions);
}

HRESULT CVHiResWheelDevice::CreateEffect(DWORD typeId, CEffect** effect) {
    static constexpr ConditionClasses kConditions{
        {&New<CHiResWheelSpringEffect>, &CGlobalData::GetEffectiveSpringGainPointer},
        {&New<CHiResWheelDamperEffect>, &CGlobalData::GetEffectiveDamperGainPointer}};
    // One model plays its dampers on the host.
    static constexpr ConditionClasses kSimulatedDamper{
        kConditions.spring, {&New<CSimulatedDamperEffect>, &CGlobalData::GetDamperStrengthPointer}};
    // Stays 0 without an input object or for an unknown type, which CreateFamilyEffect refuses
    // anyway, so the device is not asked in vain.
    DWORD product = 0;
    if (input_ && IsKnownEffectType(typeId)) input_->GetModelId(nullptr, &product);
    return CreateFamilyEffect(typeId, effect,
                              product == CVZendrelWheelDevice::kProductId ? kSimulatedDamper
                                                                          : kConditions);
}

HRESULT CVRumbleDevice::CreateEffect(DWORD typeId, CEffect** effect) {
    // The rumble conditions drive the motors on the effective gain.
    static constexpr ConditionClasses kConditions{
        {[](CVDevice& device) -> CEffect* {
             // The cast holds because CreateFamilyEffect passes on the device it was called for,
             // here a CVRumbleDevice. The spring mode is read each time an effect is made. The
             // null after the lambda selects the overall effective gain.
             return new (std::nothrow)
                 CRumbleSpringEffect(static_cast<CVRumbleDevice&>(device).rumbleSpringMode_);
         },
         nullptr},
        {&New<CRumbleDamperEffect>, nullptr}};
    return CreateFamilyEffect(typeId, effect, kConditions);
}

HRESULT CVNorvathJoystickDevice::CreateEffect(DWORD typeId, CEffect** effect) {
    // The tick copies their blocks; they play through no thread.
    static constexpr ConditionClasses kConditions{
        {&New<CNorvathStyleSpringEffect>, &CGlobalData::GetEffectiveSpringGainPointer},
        {&New<CNorvathStyleDamperEffect>, &CGlobalData::GetEffectiveDamperGainPointer}};
    return CreateFamilyEffect(typeId, effect, kConditions);
}

// ---- flight-system family

CVNorvathStyleJoystickDevice::~CVNorvathStyleJoystickDevice() {
    CloseFlightSystem();
}

HRESULT CVNorvathStyleJoystickDevice::SetSetting(SettingRecord* record) {
    return SetFamilySetting(record, false);
}

HRESULT CVNorvathStyleJoystickDevice::GetSetting(SettingRecord* record) {
    return GetFamilySetting(record, false);
}

HRESULT CVNorvathStyleJoystickDevice::Init(DWORD externalId) {
    return OpenFamily(externalId, &MakeThread<CNorvathSimThread>);
}

HRESULT CVNorvathStyleJoystickDevice::Close() {
    CloseFlightSystem();
    return S_OK;
}

// Tests the input and not the thread, so the feature report is sent on each call, from the
// destructor after a Close as well. It goes out while the thread still exists; the lock keeps a
// new open from coming between the report and the close.
void CVNorvathStyleJoystickDevice::CloseFlightSystem() {
    std::lock_guard<std::recursive_mutex> open(openLock_);
    if (input_) {
        // HidD_SetFeature expects the report id in the first byte.
        BYTE feature[2] = {0x04, 0x04};
        // Its result is not looked at.
        DriverSys().HidD_SetFeature(GetHidHandle(), feature, sizeof(feature));
    }
    CloseFamily();
}

HRESULT CVNorvathStyleJoystickDevice::ApplySettings() {
    return ApplyFamilySettings(true);
}

HRESULT CVNorvathStyleJoystickDevice::OnStateChanged() {
    return FamilyStateChanged(true);
}

HRESULT CVNorvathJoystickDevice::DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                                DWORD flags) {
    return DownloadFamilyEffect(typeId, handle, params, flags);
}

// Sets fields of the simulation thread where the other families queue reports. A closed device
// answers E_HANDLE.
HRESULT CVNorvathJoystickDevice::SetCenteringSpring(DWORD strength) {
    CVDeviceLock lock(*this);
    // The cast holds because Init of this family makes no other thread class.
    auto* thread = static_cast<CNorvathSimThread*>(simThread_);
    if (!thread) return E_HANDLE;
    const DWORD state = GetState();
    // Without settings the spring counts as not persistent, so with actuators on the fields are
    // cleared.
    const bool persistent = settings_ && settings_->GetPersistentCenteringSpring() != 0;
    if ((state & DIGFFS_ACTUATORSOFF) || ((state & DIGFFS_ACTUATORSON) && persistent)) {
        // Scales the strength to 0..50: kMaxStrength gives 50 and half of it 25. The strength must
        // not exceed kMaxStrength, which SetFamilySetting sees to for stored values.
        const BYTE level = static_cast<BYTE>(krff::MulDiv(static_cast<std::int32_t>(strength), 50,
                                                          static_cast<std::int32_t>(kMaxStrength)));
        thread->WriteCenteringFields(level);
    }
    if ((state & DIGFFS_ACTUATORSON) && !persistent) thread->ClearCenteringFields();
    return S_OK;
}

// ---- rumble family

CVRumbleDevice::~CVRumbleDevice() {
    CloseFamily();
}

HRESULT CVRumbleDevice::DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                                       DWORD flags) {
    return DownloadFamilyEffect(typeId, handle, params, flags);
}

HRESULT CVRumbleDevice::SetSetting(SettingRecord* record) {
    // True serves the amplitude and delta spring settings and refuses the two centering spring
    // ones.
    return SetFamilySetting(record, true);
}

HRESULT CVRumbleDevice::GetSetting(SettingRecord* record) {
    return GetFamilySetting(record, true);
}

HRESULT CVRumbleDevice::Close() {
    CloseFamily();
    return S_OK;
}

HRESULT CVRumbleDevice::ApplySettings() {
    // No centering spring is sent for rumble devices; applying settings just notes the change
    // stamp.
    return ApplyFamilySettings(false);
}

HRESULT CVRumbleDevice::OnStateChanged() {
    return FamilyStateChanged(false);
}

HRESULT CVToravalRumbleDevice::Init(DWORD externalId) {
    // The rumble models share everything but the thread class, so each has its own Init and they
    // share one Close.
    return OpenFamily(externalId, &MakeThread<CToravalRumbleSimThread>);
}

HRESULT CVIlvaneRumbleDevice::Init(DWORD externalId) {
    return OpenFamily(externalId, &MakeThread<CIlvaneRumbleSimThread>);
}

HRESULT CVTolvanRumbleDevice::Init(DWORD externalId) {
    return OpenFamily(externalId, &MakeThread<CTolvanRumbleSimThread>);
}

HRESULT CVWembryRumbleDevice::Init(DWORD externalId) {
    return OpenFamily(externalId, &MakeThread<CWembryRumbleSimThread>);
}

HRESULT CVOmbrelRumbleDevice::Init(DWORD externalId) {
    return OpenFamily(externalId, &MakeThread<COmbrelRumbleSimThread>);
}

// ---- wheels with open and close reports

template <class Wheel>
void CVOpenCloseReportWheel<Wheel>::BeforeThreadStart(CSimThread* thread) {
    // OpenFamily calls this before it starts the thread, and not at all when no thread could be
    // made.
    WriteModelReport(thread, this->GetOutputReportLength(), kOpenReport);
}

template <class Wheel>
HRESULT CVOpenCloseReportWheel<Wheel>::Close() {
    // Taken here as well as inside the family close, so that no open or close on another thread
    // comes between the report and the stop. The report must go first, because WheelClose deletes
    // the thread that writes it.
    std::lock_guard<std::recursive_mutex> open(this->openLock_);
    WriteModelReport(this->simThread_, this->GetOutputReportLength(), kCloseReport);
    return this->WheelClose();
}

// The member bodies stand in this source file, so other sources can link only against the bases
// instantiated here; a further base needs a line of its own.
template class CVOpenCloseReportWheel<CVLowResWheelDevice>;
template class CVOpenCloseReportWheel<CVHiResWheelDevice>;

// ---- the wheel the library can find

CVArdwinWheelDevice::~CVArdwinWheelDevice() {
    // Waits for a callback that is running for this device; none runs later.
    g_deviceIdRegistry.Remove(input_);
    PostTarnicCommand(TarnicThread::kNoOperation, 0);
}

HRESULT CVArdwinWheelDevice::Init(DWORD externalId) {
    // A failed open does not end Init: the wheel is registered all the same, so a presence
    // callback can open it when it turns up. The caller still gets the result of this first open.
    const HRESULT hr = WheelInit(externalId);
    // The wheel as the registry knows it: the library device is matched to
    // it by this container id, and so is the joystick opened again.
    const GUID wheel = input_ ? input_->GetDeviceContainerId() : GUID{};
    // Not under the open lock: the registry's callbacks take it.
    const DWORD id =
        g_deviceIdRegistry.Register(input_, [this, wheel](std::uint32_t joystickId, bool present) {
            OnWheelPresence(joystickId, wheel, present);
        });
    // Stored before the attach command goes out with the same id.
    registryId_.store(id);
    // The wheel may be there already: the bridge looks for it.
    PostTarnicCommand(TarnicThread::kAttach, id);
    return hr;
}

HRESULT CVArdwinWheelDevice::Close() {
    std::lock_guard<std::recursive_mutex> open(openLock_);
    // DirectInput let go of the wheel: a bind that completes later, or a
    // callback waiting for this lock, must not find it merely closed.
    closedOnPurpose_ = true;
    // Closes without removing the registration, so callbacks can still arrive and are turned away
    // by the flag.
    return WheelClose();
}

void CVArdwinWheelDevice::OnWheelPresence(DWORD joystickId, const GUID& wheel, bool present) {
    // Runs on the library bridge's thread: nothing may escape to it.
    try {
        // Waits for an Init or Close in progress. The destructor waits in turn for a running
        // callback, so it must not hold this lock while it removes the registration.
        std::lock_guard<std::recursive_mutex> open(openLock_);
        // The wheel left: closed until it comes back, not on purpose.
        if (!present) {
            // closedOnPurpose_ is left alone, so a wheel that comes back is opened again. A second
            // arrival while the thread runs changes nothing.
            WheelClose();
            return;
        }
        // The family's open, not this model's: the device is registered
        // already. The joystick id may name another controller by now, and
        // the wheel be back under another id: only the wheel is opened.
        if (!simThread_ && !closedOnPurpose_) WheelInit(joystickId, &wheel);
    } catch (...) {
    }
}

// ---- models

// A settings object that cannot be made leaves the device on the built-in
// defaults.

CVUstrelJoystickDevice::CVUstrelJoystickDevice() {
    // The model constructors differ in the settings class; kModelId is looked up in the scope of
    // the model itself. Settings are set up at construction, before Init can start a thread.
    OpenModelSettings(new (std::nothrow) CUstrelGlobalData, kModelId);
}

CVPrellinWheelDevice::CVPrellinWheelDevice() {
    OpenModelSettings(new (std::nothrow) CPrellinGlobalData, kModelId);
}

CVToravalRumbleDevice::CVToravalRumbleDevice() {
    // If this object cannot be made, a valid write is accepted and dropped, and the amplitude
    // force threshold reads as 6320.
    OpenModelSettings(new (std::nothrow) CToravalGlobalData, kModelId);
}

CVDrennickJoystickDevice::CVDrennickJoystickDevice() {
    OpenModelSettings(new (std::nothrow) CDrennickGlobalData, kModelId);
}

CVZendrelWheelDevice::CVZendrelWheelDevice() {
    // This model's product id is the one CVHiResWheelDevice::CreateEffect looks for when it
    // chooses the host damper.
    OpenModelSettings(new (std::nothrow) CZendrelGlobalData, kModelId);
}

CVIlvaneRumbleDevice::CVIlvaneRumbleDevice() {
    OpenModelSettings(new (std::nothrow) CIlvaneGlobalData, kModelId);
}

CVHirselWheelDevice::CVHirselWheelDevice() {
    OpenModelSettings(new (std::nothrow) CHirselGlobalData, kModelId);
}

CVFinnowWheelDevice::CVFinnowWheelDevice() {
    OpenModelSettings(new (std::nothrow) CFinnowGlobalData, kModelId);
}

CVTolvanRumbleDevice::CVTolvanRumbleDevice() {
    OpenModelSettings(new (std::nothrow) CTolvanGlobalData, kModelId);
}

CVWembryRumbleDevice::CVWembryRumbleDevice() {
    OpenModelSettings(new (std::nothrow) CWembryGlobalData, kModelId);
}

CVOmbrelRumbleDevice::CVOmbrelRumbleDevice() {
    OpenModelSettings(new (std::nothrow) COmbrelGlobalData, kModelId);
}

CVMarnowWheelDevice::CVMarnowWheelDevice() {
    OpenModelSettings(new (std::nothrow) CMarnowGlobalData, kModelId);
}

CVQuellarJoystickDevice::CVQuellarJoystickDevice() {
    OpenModelSettings(new (std::nothrow) CQuellarGlobalData, kModelId);
}

CVRestowWheelDevice::CVRestowWheelDevice() {
    OpenModelSettings(new (std::nothrow) CRestowGlobalData, kModelId);
}

CVKavelleWheelDevice::CVKavelleWheelDevice() {
    OpenModelSettings(new (std::nothrow) CKavelleGlobalData, kModelId);
}

CVArdwinWheelDevice::CVArdwinWheelDevice() {
    // Registration waits for Init, so no presence callback can reach a half-built device.
    OpenModelSettings(new (std::nothrow) CArdwinGlobalData, kModelId);
}

CVNorvathJoystickDevice::CVNorvathJoystickDevice() {
    OpenModelSettings(new (std::nothrow) CNorvathGlobalData, kModelId);
}
