/*
 * Keeps one model's force settings in a named shared-memory block that the processes using that
 * model read and write together, and copies chosen values to and from the registry. Open maps the
 * block and fills it when it is new or implausible; ApplyModelDefaults, LoadRegistry and the
 * setters then change it, and RecomputeGains must follow a change of gain or strength to bring the
 * derived gains and the force curve up to date. Without a block, setters do nothing and getters
 * answer with fixed or model defaults. Flag bytes beside the values decide what LoadRegistry and
 * StoreRegistry touch.
 */
#include "driver/global_data.h"

#include <algorithm>
#include <cwchar>

#include "driver/muldiv.h"

namespace {

// Shared by the object names, the registry key paths and the text of float values; counted in wide
// characters, terminator included.
constexpr DWORD kNameLength = 260;
// The open lock guards the creation and first initialisation of a block. Any
// process of the session can take it, so an opener waits only this long and
// then goes on unguarded: the block is vetted either way.
constexpr DWORD kOpenLockTimeoutMs = 2000;

// "<prefix>VID_%04X&PID_%04X", cut short to the buffer and always ended.
void FormatModelName(wchar_t* buffer, std::size_t size, const wchar_t* prefix,
                     std::uint32_t modelId) {
    if (!buffer || size == 0) return;
    wchar_t name[kNameLength];
    const int length = std::swprintf(name, kNameLength, L"%lsVID_%04X&PID_%04X", prefix,
                                     static_cast<unsigned>(modelId >> 16),
                                     static_cast<unsigned>(modelId & 0xFFFF));
    // A failed format counts as length 0 and gives an empty string; otherwise at most size - 1
    // characters are copied, leaving room for the terminator. A modelId of 0x12345678 ends as
    // VID_1234&PID_5678.
    const std::size_t copied = length < 0 ? 0 : std::min<std::size_t>(length, size - 1);
    std::wmemcpy(buffer, name, copied);
    buffer[copied] = L'\0';
}

// Holds a named mutex for its lifetime when it can be had in time.
class NamedLock {
public:
    // When the mutex cannot be created or the wait times out, owned_ stays false and the caller
    // goes on without the lock; nothing reports this to it.
    NamedLock(const wchar_t* name, DWORD timeoutMs) {
        mutex_ = CreateMutexW(nullptr, FALSE, name);
        if (!mutex_) return;
        const DWORD wait = WaitForSingleObject(mutex_, timeoutMs);
        // An abandoned lock is ours now; what its holder left half done is vetted.
        owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    ~NamedLock() {
        // Only the thread that owns a mutex can release it, so the lock must be destroyed on the
        // thread that made it, and only a successful wait may be undone.
        if (owned_) ReleaseMutex(mutex_);
        if (mutex_) CloseHandle(mutex_);
    }

private:
    HANDLE mutex_ = nullptr;
    bool owned_ = false;
};

std::uint8_t FlagBits(std::uint8_t store, std::uint8_t load) {
    // Only the lowest bit of each argument counts: store lands in bit 0 and load in bit 1, so (1,
    // 0) gives 1, (0, 1) gives 2 and (1, 1) gives 3.
    return static_cast<std::uint8_t>((store & 1) | ((load & 1) << 1));
}

void OrFlags(std::uint8_t& flags, std::uint8_t store, std::uint8_t load) {
    // The atomic OR keeps bits that another process sets at the same moment. Bits are only added:
    // passing 0 leaves a flag as it was, so a value marked 2 by SetDefaults and then set with
    // store 1 ends at 3.
    std::atomic_ref<std::uint8_t>(flags).fetch_or(FlagBits(store, load), std::memory_order_relaxed);
}

// The registry-backed values in the order in which they are loaded and stored.
struct RegistryValue {
    const wchar_t* name;
    // Both bounds are inclusive; a registry value outside them is refused, not clamped.
    std::uint32_t minimum;
    std::uint32_t maximum;
    std::uint8_t SettingsBlock::*flags;
    std::uint32_t (*get)(const CGlobalData&);
    void (*set)(CGlobalData&, std::uint32_t, std::uint8_t, std::uint8_t);
};

// Apart from the centering spring limits, which are handled on their own, a value missing here is
// neither loaded nor stored: the effective gains, the device gain and the centering spring state
// are examples. Setting OverallStrength also refreshes the effective gain, while the spring and
// damper gains wait for the RecomputeGains call that ends LoadRegistry.
const RegistryValue kRegistryValues[] = {
    {L"AmplitudeBasedForce", 0, 1, &SettingsBlock::amplitudeBasedForceFlags,
     [](const CGlobalData& s) { return s.GetAmplitudeBasedForce(); },
     [](CGlobalData& s, std::uint32_t v, std::uint8_t st, std::uint8_t ld) {
         s.SetAmplitudeBasedForce(v, st, ld);
     }},
    {L"AmplitudeBasedForceThreshold", 0, 10000, &SettingsBlock::amplitudeBasedForceThresholdFlags,
     [](const CGlobalData& s) { return s.GetAmplitudeBasedForceThreshold(); },
     [](CGlobalData& s, std::uint32_t v, std::uint8_t st, std::uint8_t ld) {
         s.SetAmplitudeBasedForceThreshold(v, st, ld);
     }},
    {L"DamperStrength", 0, kMaxStrength, &SettingsBlock::damperStrengthFlags,
     [](const CGlobalData& s) { return s.GetDamperStrength(); },
     [](CGlobalData& s, std::uint32_t v, std::uint8_t st, std::uint8_t ld) {
         s.SetDamperStrength(v, st, ld);
     }},
    {L"PersistentCenteringSpring", 0, 1, &SettingsBlock::persistentCenteringSpringFlags,
     [](const CGlobalData& s) { return s.GetPersistentCenteringSpring(); },
     [](CGlobalData& s, std::uint32_t v, std::uint8_t st, std::uint8_t ld) {
         s.SetPersistentCenteringSpring(v, st, ld);
     }},
    {L"CenteringSpring", 0, kMaxStrength, &SettingsBlock::centeringSpringFlags,
     [](const CGlobalData& s) { return s.GetCenteringSpring(); },
     [](CGlobalData& s, std::uint32_t v, std::uint8_t st, std::uint8_t ld) {
         s.SetCenteringSpring(v, st, ld);
     }},
    {L"DeltaSpringAdjustDown", 0, 1, &SettingsBlock::deltaSpringAdjustDownFlags,
     [](const CGlobalData& s) { return s.GetDeltaSpringAdjustDown(); },
     [](CGlobalData& s, std::uint32_t v, std::uint8_t st, std::uint8_t ld) {
         s.SetDeltaSpringAdjustDown(v, st, ld);
     }},
    {L"DeltaSpringXAdjust", 0, 255, &SettingsBlock::deltaSpringXAdjustFlags,
     [](const CGlobalData& s) { return static_cast<std::uint32_t>(s.GetDeltaSpringXAdjust()); },
     [](CGlobalData& s, std::uint32_t v, std::uint8_t st, std::uint8_t ld) {
         // The maximum of 255 lets the narrowing cast keep the whole value.
         s.SetDeltaSpringXAdjust(static_cast<std::uint8_t>(v), st, ld);
     }},
    {L"DeltaSpringYAdjust", 0, 255, &SettingsBlock::deltaSpringYAdjustFlags,
     [](const CGlobalData& s) { return static_cast<std::uint32_t>(s.GetDeltaSpringYAdjust()); },
     [](CGlobalData& s, std::uint32_t v, std::uint8_t st, std::uint8_t ld) {
         s.SetDeltaSpringYAdjust(static_cast<std::uint8_t>(v), st, ld);
     }},
    {L"FlipDeltaSpringToY", 0, 1, &SettingsBlock::flipDeltaSpringToYFlags,
     [](const CGlobalData& s) { return s.GetFlipDeltaSpringToY(); },
     [](CGlobalData& s, std::uint32_t v, std::uint8_t st, std::uint8_t ld) {
         s.SetFlipDeltaSpringToY(v, st, ld);
     }},
    {L"ForceEnabled", 0, 1, &SettingsBlock::forceEnabledFlags,
     [](const CGlobalData& s) { return s.GetForceEnabled(); },
     [](CGlobalData& s, std::uint32_t v, std::uint8_t st, std::uint8_t ld) {
         s.SetForceEnabled(v, st, ld);
     }},
    {L"OverallStrength", 0, kMaxStrength, &SettingsBlock::overallStrengthFlags,
     [](const CGlobalData& s) { return s.GetOverallStrength(); },
     [](CGlobalData& s, std::uint32_t v, std::uint8_t st, std::uint8_t ld) {
         s.SetOverallStrength(v, st, ld);
     }},
    {L"SpringStrength", 0, kMaxStrength, &SettingsBlock::springStrengthFlags,
     [](const CGlobalData& s) { return s.GetSpringStrength(); },
     [](CGlobalData& s, std::uint32_t v, std::uint8_t st, std::uint8_t ld) {
         s.SetSpringStrength(v, st, ld);
     }},
};

// The order is fixed: the first three are the K limits and the last three the Clip limits, each as
// minimum, default, maximum, matching the index use in LoadRegistry and StoreRegistry.
const wchar_t* const kLimitNames[6] = {L"CSminK",    L"CSdefaultK",    L"CSmaxK",
                                       L"CSminClip", L"CSdefaultClip", L"CSmaxClip"};

// Writes one value under the model's key in the given registry view.
LSTATUS WriteValue(const wchar_t* key, const wchar_t* name, DWORD type, const BYTE* data,
                   DWORD size, REGSAM view) {
    HKEY handle = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_WRITE | view, nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(handle, name, 0, type, data, size);
    RegCloseKey(handle);
    return status;
}

// The default view and the 32-bit view alike; the first failure is the result.
LSTATUS WriteValueBothViews(const wchar_t* key, const wchar_t* name, DWORD type, const BYTE* data,
                            DWORD size) {
    // Both writes are attempted even when the first fails, so one refused view does not keep the
    // value out of the other.
    const LSTATUS first = WriteValue(key, name, type, data, size, 0);
    const LSTATUS second = WriteValue(key, name, type, data, size, KEY_WOW64_32KEY);
    return first != ERROR_SUCCESS ? first : second;
}

} // namespace

// Neither constructor opens anything; until Open succeeds the object answers from model_ and the
// fixed fallbacks.
CGlobalData::CGlobalData() : model_(kBaseSettingsDefaults) {}

CGlobalData::CGlobalData(const ModelSettingsDefaults& model) : model_(model) {}

CGlobalData::~CGlobalData() {
    Release();
}

// Returns the object to its unopened state and may be called repeatedly; Open relies on that to
// switch models. The block itself lasts while anyone else still has the named mapping open.
void CGlobalData::Release() {
    if (block_) UnmapViewOfFile(block_);
    block_ = nullptr;
    // INVALID_HANDLE_VALUE is this class's mark for no mapping, so it must not reach CloseHandle.
    if (mapping_ != INVALID_HANDLE_VALUE && mapping_ != nullptr) CloseHandle(mapping_);
    mapping_ = INVALID_HANDLE_VALUE;
}

// When the block cannot be mapped, block_ stays null and the object keeps working as if unopened,
// but modelId_ is already set, so registry reads and writes still find the model's key.
void CGlobalData::Open(std::uint32_t modelId) {
    Release();
    modelId_ = modelId;

    wchar_t name[kNameLength];
    wchar_t lockName[kNameLength];
    FormatModelName(name, kNameLength, L"KrJoyFrcData_", modelId);
    FormatModelName(lockName, kNameLength, L"KrJoyFrcLock_", modelId);

    // Creation and initialisation under one lock, so that no opener of this
    // driver meets a block whose defaults are still being written.
    NamedLock lock(lockName, kOpenLockTimeoutMs);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(SettingsBlock), name);
    if (!mapping) return;
    // Read at once, before another API call can replace the last error; this is the only sign that
    // the block was made by someone else.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    // Stored before the view is mapped, so a failure below leaves the handle for Release to close.
    mapping_ = mapping;
    // Someone else may have made a smaller object under the name: the view
    // must hold a whole block before it is read as one.
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SettingsBlock));
    if (!view) return;
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(view, &region, sizeof(region)) != sizeof(region) ||
        region.RegionSize < sizeof(SettingsBlock)) {
        UnmapViewOfFile(view);
        return;
    }
    // Must be set before SetDefaults, whose setters do nothing without a block.
    block_ = static_cast<SettingsBlock*>(view);

    // A block left unfinished or damaged by anyone, another version of the
    // driver included, starts again from the model defaults.
    if (!existed || !SettingsBlockPlausible(*block_, model_)) SetDefaults();
}

// Passes store 0 and load 1 for the settings that have registry names, so they may be read from
// the registry but are not marked for writing to it. The limits, curve threshold, report id and
// force bounds are the base ones; ApplyModelDefaults replaces them with the model's own.
void CGlobalData::SetDefaults() {
    if (!block_) return;
    SetAmplitudeBasedForce(0, 0, 1);
    SetAmplitudeBasedForceThreshold(kDefaultAmplitudeThreshold, 0, 1);
    SetChangeStamp(0);
    SetCenteringSpringState(100, 0, 1);
    SetDamperStrength(kDefaultGain, 0, 1);
    SetPersistentCenteringSpring(0, 0, 1);
    SetCenteringSpring(kDefaultGain, 0, 1);
    SetDeltaSpringAdjustDown(0, 0, 1);
    SetDeltaSpringXAdjust(0, 0, 1);
    SetDeltaSpringYAdjust(0, 0, 1);
    SetFlipDeltaSpringToY(0, 0, 1);
    SetForceEnabled(1, 0, 1);
    SetCurveThreshold(kBaseSettingsDefaults.curveThreshold);
    SetOverallStrength(kDefaultGain, 0, 1);
    SetEffectiveDamperGain(kDefaultGain, 1, 1);
    SetEffectiveSpringGain(kDefaultGain, 1, 1);
    SetSpringStrength(kDefaultGain, 0, 1);
    const CenteringSpringLimits& limits = kBaseSettingsDefaults.limits;
    SetCenteringSpringLimits(limits.minK, limits.defaultK, limits.maxK, limits.minClip,
                             limits.defaultClip, limits.maxClip, 0, 1);
    SetReportId(kBaseSettingsDefaults.reportId);
    SetForceBounds(kBaseSettingsDefaults.forceMinimum, kBaseSettingsDefaults.forceMaximum);
    // SetOverallStrength has already computed an effective gain from the device gain the block
    // held before, so this call settles it on the default.
    SetDeviceGain(kDefaultGain);
    RecomputeGains();
}

// Marks the values in its model's group with both flags, so StoreRegistry writes them and
// LoadRegistry reads them. The group depends on model_.stored; the limits, curve threshold, bounds
// and report id are set for every model, and the limits are marked for loading only.
void CGlobalData::ApplyModelDefaults() {
    if (!block_) return;
    switch (model_.stored) {
    case StoredSettings::Rumble:
        SetDamperStrength(kDefaultGain, 1, 1);
        SetForceEnabled(1, 1, 1);
        SetOverallStrength(kDefaultGain, 1, 1);
        SetSpringStrength(kDefaultGain, 1, 1);
        SetAmplitudeBasedForce(0, 1, 1);
        SetAmplitudeBasedForceThreshold(kDefaultAmplitudeThreshold, 1, 1);
        SetDeltaSpringAdjustDown(0, 1, 1);
        SetDeltaSpringXAdjust(0, 1, 1);
        SetDeltaSpringYAdjust(0, 1, 1);
        SetFlipDeltaSpringToY(0, 1, 1);
        break;
    case StoredSettings::Centering:
        SetDamperStrength(kDefaultGain, 1, 1);
        SetPersistentCenteringSpring(0, 1, 1);
        SetCenteringSpring(kDefaultGain, 1, 1);
        SetForceEnabled(1, 1, 1);
        SetOverallStrength(kDefaultGain, 1, 1);
        SetSpringStrength(kDefaultGain, 1, 1);
        break;
    case StoredSettings::None: break;
    }
    const CenteringSpringLimits& limits = model_.limits;
    SetCenteringSpringLimits(limits.minK, limits.defaultK, limits.maxK, limits.minClip,
                             limits.defaultClip, limits.maxClip, 0, 1);
    SetCurveThreshold(model_.curveThreshold);
    SetForceBounds(model_.forceMinimum, model_.forceMaximum);
    SetReportId(model_.reportId);
    RecomputeGains();
}

// Reads only values whose load flag is set, and passes store 0 so that loading does not mark a
// value for writing.
void CGlobalData::LoadRegistry() {
    if (!block_) return;
    for (const RegistryValue& value : kRegistryValues) {
        if (!(LoadSetting(block_->*value.flags) & kSettingLoaded)) continue;
        // A missing or refused value keeps the current one (a damaged current
        // strength has already been read as its default).
        const std::uint32_t current = value.get(*this);
        value.set(*this, ReadDword(value.name, value.minimum, value.maximum, current), 0, 1);
    }
    if (LoadSetting(block_->centeringSpringLimitsFlags) & kSettingLoaded) {
        // Registry values may narrow the limits, never widen them.
        CenteringSpringLimits c;
        GetCenteringSpringLimits(&c.minK, &c.defaultK, &c.maxK, &c.minClip, &c.defaultClip,
                                 &c.maxClip);
        CenteringSpringLimits n;
        // The current limits bound what is accepted: with K limits of 10, 30 and 50, a CSminK of 5
        // or a CSmaxK of 60 is refused, and 10 or 50 stays.
        n.minK = static_cast<std::uint8_t>(ReadDword(kLimitNames[0], c.minK, c.maxK, c.minK));
        n.defaultK =
            static_cast<std::uint8_t>(ReadDword(kLimitNames[1], n.minK, c.maxK, c.defaultK));
        n.maxK = static_cast<std::uint8_t>(ReadDword(kLimitNames[2], n.defaultK, c.maxK, c.maxK));
        n.minClip =
            static_cast<std::uint8_t>(ReadDword(kLimitNames[3], c.minClip, c.maxClip, c.minClip));
        n.defaultClip = static_cast<std::uint8_t>(
            ReadDword(kLimitNames[4], n.minClip, c.maxClip, c.defaultClip));
        n.maxClip = static_cast<std::uint8_t>(
            ReadDword(kLimitNames[5], n.defaultClip, c.maxClip, c.maxClip));
        SetCenteringSpringLimits(n.minK, n.defaultK, n.maxK, n.minClip, n.defaultClip, n.maxClip, 0,
                                 1);
    }
    RecomputeGains();
}

// Uses the checked getters, so a damaged strength goes to the registry as its checked value. The
// write results are dropped: one failed write does not stop the others.
void CGlobalData::StoreRegistry() {
    if (!block_) return;
    for (const RegistryValue& value : kRegistryValues) {
        if (LoadSetting(block_->*value.flags) & kSettingStored)
            WriteDword(value.name, value.get(*this));
    }
    if (LoadSetting(block_->centeringSpringLimitsFlags) & kSettingStored) {
        std::uint8_t limits[6];
        GetCenteringSpringLimits(&limits[0], &limits[1], &limits[2], &limits[3], &limits[4],
                                 &limits[5]);
        for (int i = 0; i < 6; ++i)
            WriteDword(kLimitNames[i], limits[i]);
    }
}

std::uint32_t CGlobalData::GetModelId() const {
    return modelId_;
}

std::uint32_t CGlobalData::FormatRegistryKey(wchar_t* buffer, std::uint32_t size) const {
    // The result has the same VID and PID tail as the shared block's name, so each model has its
    // own key; the return value is 0 in every case.
    FormatModelName(buffer, size, L"Software\\Pendral\\Corvanta\\DriverSettings\\", modelId_);
    return 0;
}

// Floats are kept as text. The fallback is returned as given, without a range check, when the key
// or value is missing, is too long, does not start with a number or lies outside the inclusive
// bounds.
float CGlobalData::ReadFloat(const wchar_t* name, float minimum, float maximum,
                             float fallback) const {
    wchar_t key[kNameLength];
    FormatRegistryKey(key, kNameLength);
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return fallback;
    float result = fallback;
    // One character more than the registry may fill, so the text always ends.
    wchar_t text[kNameLength + 1] = {};
    // In bytes, as the registry counts: 260 characters are 520 bytes, and the zeroed element after
    // them ends text stored without a terminator.
    DWORD size = kNameLength * sizeof(wchar_t);
    if (RegQueryValueExW(handle, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) ==
        ERROR_SUCCESS) {
        float parsed = 0.0f;
        // NaN fails both comparisons and is refused with the rest.
        if (std::swscanf(text, L"%f", &parsed) == 1 && minimum <= parsed && parsed <= maximum)
            result = parsed;
    }
    RegCloseKey(handle);
    return result;
}

// A missing key, a missing value, data longer than four bytes and a number outside the inclusive
// bounds all lead to the fallback. Nothing is clamped: with bounds 0 to 1, a stored 5 gives the
// fallback, not 1.
std::uint32_t CGlobalData::ReadDword(const wchar_t* name, std::uint32_t minimum,
                                     std::uint32_t maximum, std::uint32_t fallback) const {
    wchar_t key[kNameLength];
    FormatRegistryKey(key, kNameLength);
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return fallback;
    std::uint32_t result = fallback;
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (RegQueryValueExW(handle, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size) ==
            ERROR_SUCCESS &&
        minimum <= data && data <= maximum)
        result = data;
    RegCloseKey(handle);
    return result;
}

// Writes the text form that ReadFloat parses. Six decimals are kept, so 0.5 is stored as 0.500000,
// and a magnitude well below a millionth becomes zero.
LSTATUS CGlobalData::WriteFloat(const wchar_t* name, float value) {
    wchar_t key[kNameLength];
    FormatRegistryKey(key, kNameLength);
    wchar_t text[kNameLength];
    const int length = std::swprintf(text, kNameLength, L"%f", static_cast<double>(value));
    if (length < 0) return ERROR_INVALID_DATA;
    // The size counts bytes and includes the terminator: 0.500000 has 8 characters, so 18 bytes
    // are written.
    return WriteValueBothViews(key, name, REG_SZ, reinterpret_cast<const BYTE*>(text),
                               static_cast<DWORD>((length + 1) * sizeof(wchar_t)));
}

LSTATUS CGlobalData::WriteDword(const wchar_t* name, std::uint32_t value) {
    wchar_t key[kNameLength];
    FormatRegistryKey(key, kNameLength);
    const DWORD data = value;
    return WriteValueBothViews(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                               sizeof(data));
}

// The curve is built from the effective gain and the curve threshold as they are now.
// SetDeviceGain and SetCurveThreshold do not refresh it; RecomputeGains calls this after the
// gains.
HRESULT CGlobalData::BuildForceCurve() {
    if (!block_) return E_NOTIMPL;
    WriteForceCurve(*block_, GetEffectiveGain(), GetCurveThreshold());
    return S_OK;
}

// Without a block there is no curve, so the input passes through unreshaped.
std::int32_t CGlobalData::LookupForceCurve(std::int32_t v) const {
    return block_ ? ReadForceCurve(*block_, v) : v;
}

// None of the value setters moves the stamp, so a writer sets it itself after its changes.
void CGlobalData::SetChangeStamp(std::uint32_t stamp) {
    if (!block_) return;
    // After the values it announces.
    std::atomic_ref<std::uint32_t>(block_->changeStamp).store(stamp, std::memory_order_release);
}

std::uint32_t CGlobalData::GetChangeStamp() const {
    if (!block_) return 0;
    // The acquire pairs with the release store in SetChangeStamp: a reader that sees a new stamp
    // also sees the settings written before it.
    return std::atomic_ref<std::uint32_t>(block_->changeStamp).load(std::memory_order_acquire);
}

void CGlobalData::SetCurveThreshold(std::uint32_t threshold) {
    if (block_) StoreSetting(block_->curveThreshold, threshold);
}

std::uint32_t CGlobalData::GetCurveThreshold() const {
    return block_ ? ReadCurveThreshold(*block_, model_) : model_.curveThreshold;
}

// The effective gain depends on this strength, so the present device gain is set again to
// recompute it. The spring and damper gains and the force curve still need RecomputeGains.
void CGlobalData::SetOverallStrength(std::uint32_t value, std::uint8_t store, std::uint8_t load) {
    if (!block_) return;
    StoreSetting(block_->overallStrength, value);
    OrFlags(block_->overallStrengthFlags, store, load);
    SetDeviceGain(GetDeviceGain());
}

void CGlobalData::SetDeviceGain(std::uint32_t gain) {
    if (!block_) return;
    StoreSetting(block_->deviceGain, gain);
    // The effective gain is gain * overall strength / kDefaultGain, so an overall strength equal
    // to kDefaultGain leaves the device gain as it is.
    const std::int32_t effective = krff::MulDiv(static_cast<std::int32_t>(gain),
                                                static_cast<std::int32_t>(GetOverallStrength()),
                                                static_cast<std::int32_t>(kDefaultGain));
    StoreSetting(block_->effectiveGain, static_cast<std::uint32_t>(effective));
}

std::uint32_t CGlobalData::GetDeviceGain() const {
    return block_ ? CheckedDeviceGain(LoadSetting(block_->deviceGain)) : kDefaultGain;
}

std::uint32_t CGlobalData::GetOverallStrength() const {
    return block_ ? CheckedStrength(LoadSetting(block_->overallStrength)) : kDefaultGain;
}

std::uint32_t CGlobalData::GetEffectiveGain() const {
    return block_ ? CheckedEffectiveGain(LoadSetting(block_->effectiveGain)) : kDefaultGain;
}

// Points into the shared block, so it ends with the next Open, Release or destruction, and reads
// through it skip the checked getter. The other pointer getters follow the same rule.
std::uint32_t* CGlobalData::GetEffectiveGainPointer() {
    return block_ ? &block_->effectiveGain : nullptr;
}

// Changes the strength alone; effectiveSpringGain keeps its old value until RecomputeGains runs.
void CGlobalData::SetSpringStrength(std::uint32_t value, std::uint8_t store, std::uint8_t load) {
    if (!block_) return;
    StoreSetting(block_->springStrength, value);
    OrFlags(block_->springStrengthFlags, store, load);
}

std::uint32_t CGlobalData::GetSpringStrength() const {
    return block_ ? CheckedStrength(LoadSetting(block_->springStrength)) : kDefaultGain;
}

std::uint32_t* CGlobalData::GetSpringStrengthPointer() {
    return block_ ? &block_->springStrength : nullptr;
}

void CGlobalData::SetEffectiveSpringGain(std::uint32_t value, std::uint8_t store,
                                         std::uint8_t load) {
    if (!block_) return;
    StoreSetting(block_->effectiveSpringGain, value);
    OrFlags(block_->effectiveSpringGainFlags, store, load);
}

std::uint32_t CGlobalData::GetEffectiveSpringGain() const {
    return block_ ? CheckedDerivedGain(LoadSetting(block_->effectiveSpringGain)) : kDefaultGain;
}

std::uint32_t* CGlobalData::GetEffectiveSpringGainPointer() {
    return block_ ? &block_->effectiveSpringGain : nullptr;
}

void CGlobalData::SetDamperStrength(std::uint32_t value, std::uint8_t store, std::uint8_t load) {
    if (!block_) return;
    StoreSetting(block_->damperStrength, value);
    OrFlags(block_->damperStrengthFlags, store, load);
}

std::uint32_t CGlobalData::GetDamperStrength() const {
    return block_ ? CheckedStrength(LoadSetting(block_->damperStrength)) : kDefaultGain;
}

std::uint32_t* CGlobalData::GetDamperStrengthPointer() {
    return block_ ? &block_->damperStrength : nullptr;
}

void CGlobalData::SetEffectiveDamperGain(std::uint32_t value, std::uint8_t store,
                                         std::uint8_t load) {
    if (!block_) return;
    StoreSetting(block_->effectiveDamperGain, value);
    OrFlags(block_->effectiveDamperGainFlags, store, load);
}

// The result already includes the device gain and the overall strength, so a caller that applied
// them again would scale the damper twice.
std::uint32_t CGlobalData::GetEffectiveDamperGain() const {
    return block_ ? CheckedDerivedGain(LoadSetting(block_->effectiveDamperGain)) : kDefaultGain;
}

std::uint32_t* CGlobalData::GetEffectiveDamperGainPointer() {
    return block_ ? &block_->effectiveDamperGain : nullptr;
}

void CGlobalData::SetCenteringSpring(std::uint32_t value, std::uint8_t store, std::uint8_t load) {
    if (!block_) return;
    StoreSetting(block_->centeringSpring, value);
    OrFlags(block_->centeringSpringFlags, store, load);
}

std::uint32_t CGlobalData::GetCenteringSpring() const {
    return block_ ? CheckedStrength(LoadSetting(block_->centeringSpring)) : kDefaultGain;
}

void CGlobalData::SetPersistentCenteringSpring(std::uint32_t value, std::uint8_t store,
                                               std::uint8_t load) {
    if (!block_) return;
    StoreSetting(block_->persistentCenteringSpring, value);
    OrFlags(block_->persistentCenteringSpringFlags, store, load);
}

std::uint32_t CGlobalData::GetPersistentCenteringSpring() const {
    return block_ ? LoadSetting(block_->persistentCenteringSpring) : 1;
}

void CGlobalData::SetForceEnabled(std::uint32_t value, std::uint8_t store, std::uint8_t load) {
    if (!block_) return;
    StoreSetting(block_->forceEnabled, value);
    OrFlags(block_->forceEnabledFlags, store, load);
}

// Without a block forces count as enabled, matching the value SetDefaults writes.
std::uint32_t CGlobalData::GetForceEnabled() const {
    return block_ ? LoadSetting(block_->forceEnabled) : 1;
}

// Has a flag byte like the others but no entry in kRegistryValues, so the value lives only in the
// shared block.
void CGlobalData::SetCenteringSpringState(std::uint32_t value, std::uint8_t store,
                                          std::uint8_t load) {
    if (!block_) return;
    StoreSetting(block_->centeringSpringState, value);
    OrFlags(block_->centeringSpringStateFlags, store, load);
}

std::uint32_t CGlobalData::GetCenteringSpringState() const {
    return block_ ? LoadSetting(block_->centeringSpringState) : 100;
}

void CGlobalData::SetAmplitudeBasedForce(std::uint32_t value, std::uint8_t store,
                                         std::uint8_t load) {
    if (!block_) return;
    StoreSetting(block_->amplitudeBasedForce, value);
    OrFlags(block_->amplitudeBasedForceFlags, store, load);
}

std::uint32_t CGlobalData::GetAmplitudeBasedForce() const {
    return block_ ? LoadSetting(block_->amplitudeBasedForce) : 0;
}

void CGlobalData::SetAmplitudeBasedForceThreshold(std::uint32_t value, std::uint8_t store,
                                                  std::uint8_t load) {
    if (!block_) return;
    StoreSetting(block_->amplitudeBasedForceThreshold, value);
    OrFlags(block_->amplitudeBasedForceThresholdFlags, store, load);
}

std::uint32_t CGlobalData::GetAmplitudeBasedForceThreshold() const {
    return block_ ? LoadSetting(block_->amplitudeBasedForceThreshold) : kDefaultAmplitudeThreshold;
}

void CGlobalData::SetDeltaSpringXAdjust(std::uint8_t value, std::uint8_t store, std::uint8_t load) {
    if (!block_) return;
    StoreSetting(block_->deltaSpringXAdjust, value);
    OrFlags(block_->deltaSpringXAdjustFlags, store, load);
}

std::uint8_t CGlobalData::GetDeltaSpringXAdjust() const {
    return block_ ? LoadSetting(block_->deltaSpringXAdjust) : std::uint8_t{0};
}

void CGlobalData::SetDeltaSpringYAdjust(std::uint8_t value, std::uint8_t store, std::uint8_t load) {
    if (!block_) return;
    StoreSetting(block_->deltaSpringYAdjust, value);
    OrFlags(block_->deltaSpringYAdjustFlags, store, load);
}

std::uint8_t CGlobalData::GetDeltaSpringYAdjust() const {
    return block_ ? LoadSetting(block_->deltaSpringYAdjust) : std::uint8_t{0};
}

void CGlobalData::SetDeltaSpringAdjustDown(std::uint32_t value, std::uint8_t store,
                                           std::uint8_t load) {
    if (!block_) return;
    StoreSetting(block_->deltaSpringAdjustDown, value);
    OrFlags(block_->deltaSpringAdjustDownFlags, store, load);
}

std::uint32_t CGlobalData::GetDeltaSpringAdjustDown() const {
    return block_ ? LoadSetting(block_->deltaSpringAdjustDown) : 0;
}

void CGlobalData::SetFlipDeltaSpringToY(std::uint32_t value, std::uint8_t store,
                                        std::uint8_t load) {
    if (!block_) return;
    StoreSetting(block_->flipDeltaSpringToY, value);
    OrFlags(block_->flipDeltaSpringToYFlags, store, load);
}

std::uint32_t CGlobalData::GetFlipDeltaSpringToY() const {
    return block_ ? LoadSetting(block_->flipDeltaSpringToY) : 0;
}

// Six separate stores share one flag byte, so the limits are loaded from and saved to the registry
// as a group. The order of the values is not checked here; reading goes through
// ReadCenteringSpringLimits with the model's limits at hand.
void CGlobalData::SetCenteringSpringLimits(std::uint8_t minK, std::uint8_t defaultK,
                                           std::uint8_t maxK, std::uint8_t minClip,
                                           std::uint8_t defaultClip, std::uint8_t maxClip,
                                           std::uint8_t store, std::uint8_t load) {
    if (!block_) return;
    StoreSetting(block_->csMinK, minK);
    StoreSetting(block_->csDefaultK, defaultK);
    StoreSetting(block_->csMaxK, maxK);
    StoreSetting(block_->csMinClip, minClip);
    StoreSetting(block_->csDefaultClip, defaultClip);
    StoreSetting(block_->csMaxClip, maxClip);
    OrFlags(block_->centeringSpringLimitsFlags, store, load);
}

void CGlobalData::GetCenteringSpringLimits(std::uint8_t* minK, std::uint8_t* defaultK,
                                           std::uint8_t* maxK, std::uint8_t* minClip,
                                           std::uint8_t* defaultClip, std::uint8_t* maxClip) const {
    const CenteringSpringLimits limits =
        block_ ? ReadCenteringSpringLimits(*block_, model_) : model_.limits;
    // Each output pointer may be null, so a caller can ask for just the limits it needs.
    if (minK) *minK = limits.minK;
    if (defaultK) *defaultK = limits.defaultK;
    if (maxK) *maxK = limits.maxK;
    if (minClip) *minClip = limits.minClip;
    if (defaultClip) *defaultClip = limits.defaultClip;
    if (maxClip) *maxClip = limits.maxClip;
}

void CGlobalData::SetReportId(std::uint8_t reportId) {
    if (block_) StoreSetting(block_->reportId, reportId);
}

std::uint8_t CGlobalData::GetReportId() const {
    return block_ ? LoadSetting(block_->reportId) : model_.reportId;
}

// Stored as given and in two steps; GetForceBounds reads the pair through ReadForceBounds with the
// model's values at hand.
void CGlobalData::SetForceBounds(std::uint8_t minimum, std::uint8_t maximum) {
    if (!block_) return;
    StoreSetting(block_->forceMinimum, minimum);
    StoreSetting(block_->forceMaximum, maximum);
}

void CGlobalData::GetForceBounds(std::uint8_t* minimum, std::uint8_t* maximum) const {
    const ForceBounds bounds = block_ ? ReadForceBounds(*block_, model_)
                                      : ForceBounds{model_.forceMinimum, model_.forceMaximum};
    if (minimum) *minimum = bounds.minimum;
    if (maximum) *maximum = bounds.maximum;
}

// Derives what hangs on the effective gain, which it reads as last set and does not compute;
// SetDeviceGain or SetOverallStrength must come first. With an effective gain of 8000, a spring
// strength of 5000 gives 8000 * 5000 / 10000 = 4000.
void CGlobalData::RecomputeGains() {
    if (!block_) return;
    const std::int32_t gain = static_cast<std::int32_t>(GetEffectiveGain());
    SetEffectiveSpringGain(static_cast<std::uint32_t>(krff::MulDiv(
                               gain, static_cast<std::int32_t>(GetSpringStrength()), 10000)),
                           1, 1);
    SetEffectiveDamperGain(static_cast<std::uint32_t>(krff::MulDiv(
                               gain, static_cast<std::int32_t>(GetDamperStrength()), 10000)),
                           1, 1);
    BuildForceCurve();
}

std::int32_t CGlobalData::ReadGainSource(const std::int32_t* source) {
    // The leading :: picks the free function; without it the name would find this class's members
    // and the call would recurse.
    return ::ReadGainSource(source);
}

std::int32_t CGlobalData::ReadGainSource(const std::uint32_t* source) {
    // Lets the results of the pointer getters be passed directly; signed and unsigned views of the
    // same 32-bit integer may alias.
    return ReadGainSource(reinterpret_cast<const std::int32_t*>(source));
}
