#pragma once

// The settings of one device model: a block of named shared memory that every
// process driving the model maps, backed by the current user's registry. Every
// virtual device owns one settings object of its model's class.

#include <windows.h>

#include <cstdint>

#include "driver/model_ids.h"
#include "driver/settings_block.h"

class CGlobalData {
public:
    CGlobalData();
    CGlobalData(const CGlobalData&) = delete;
    CGlobalData& operator=(const CGlobalData&) = delete;

    // Unmaps the block and closes the mapping.
    virtual ~CGlobalData();

    // Maps the model's block, creating it with the model defaults when it is new;
    // a block that fails its checks is given the defaults again. Without a block
    // (the mapping failed) the object still answers with default values.
    virtual void Open(std::uint32_t modelId);
    // The base defaults; a model class adds its own.
    virtual void SetDefaults();
    virtual void LoadRegistry();
    virtual void StoreRegistry();
    virtual std::uint32_t GetModelId() const;
    // The model's key under HKEY_CURRENT_USER; returns 0.
    virtual std::uint32_t FormatRegistryKey(wchar_t* buffer, std::uint32_t size) const;
    virtual float ReadFloat(const wchar_t* name, float minimum, float maximum,
                            float fallback) const;
    virtual std::uint32_t ReadDword(const wchar_t* name, std::uint32_t minimum,
                                    std::uint32_t maximum, std::uint32_t fallback) const;
    // ERROR_SUCCESS, or the first registry error met.
    virtual LSTATUS WriteFloat(const wchar_t* name, float value);
    virtual LSTATUS WriteDword(const wchar_t* name, std::uint32_t value);
    // S_OK; E_NOTIMPL without a block.
    virtual HRESULT BuildForceCurve();
    // curve[v] for v >= 0, -curve[-v] below; v itself without a block. v is
    // limited to -127..127, and an entry that no gain could have made (below
    // the identity or above the curve of gain 15000) reads as the identity.
    virtual std::int32_t LookupForceCurve(std::int32_t v) const;
    virtual void SetChangeStamp(std::uint32_t stamp);
    virtual std::uint32_t GetChangeStamp() const;
    virtual void SetCurveThreshold(std::uint32_t threshold);
    // 1..14999, else the model's threshold.
    virtual std::uint32_t GetCurveThreshold() const;
    // Also refreshes the effective gain.
    virtual void SetOverallStrength(std::uint32_t value, std::uint8_t store, std::uint8_t load);
    // The device gain, and the effective gain = MulDiv(gain, overall strength, 10000).
    virtual void SetDeviceGain(std::uint32_t gain);
    // 0..10000, else 10000.
    virtual std::uint32_t GetDeviceGain() const;
    // 0..15000, else 10000.
    virtual std::uint32_t GetOverallStrength() const;
    // 0..15000, else 10000.
    virtual std::uint32_t GetEffectiveGain() const;
    // Live addresses inside the block, null without one. Whoever reads through
    // them reads outside input: see ReadGainSource.
    virtual std::uint32_t* GetEffectiveGainPointer();
    virtual void SetSpringStrength(std::uint32_t value, std::uint8_t store, std::uint8_t load);
    // 0..15000, else 10000.
    virtual std::uint32_t GetSpringStrength() const;
    virtual std::uint32_t* GetSpringStrengthPointer();
    virtual void SetEffectiveSpringGain(std::uint32_t value, std::uint8_t store, std::uint8_t load);
    // 0..22500, else 10000.
    virtual std::uint32_t GetEffectiveSpringGain() const;
    virtual std::uint32_t* GetEffectiveSpringGainPointer();
    virtual void SetDamperStrength(std::uint32_t value, std::uint8_t store, std::uint8_t load);
    // 0..15000, else 10000.
    virtual std::uint32_t GetDamperStrength() const;
    virtual std::uint32_t* GetDamperStrengthPointer();
    virtual void SetEffectiveDamperGain(std::uint32_t value, std::uint8_t store, std::uint8_t load);
    // 0..22500, else 10000.
    virtual std::uint32_t GetEffectiveDamperGain() const;
    virtual std::uint32_t* GetEffectiveDamperGainPointer();
    virtual void SetCenteringSpring(std::uint32_t value, std::uint8_t store, std::uint8_t load);
    // 0..15000, else 10000.
    virtual std::uint32_t GetCenteringSpring() const;
    virtual void SetPersistentCenteringSpring(std::uint32_t value, std::uint8_t store,
                                              std::uint8_t load);
    virtual std::uint32_t GetPersistentCenteringSpring() const;
    virtual void SetForceEnabled(std::uint32_t value, std::uint8_t store, std::uint8_t load);
    virtual std::uint32_t GetForceEnabled() const;
    virtual void SetCenteringSpringState(std::uint32_t value, std::uint8_t store,
                                         std::uint8_t load);
    virtual std::uint32_t GetCenteringSpringState() const;
    virtual void SetAmplitudeBasedForce(std::uint32_t value, std::uint8_t store, std::uint8_t load);
    virtual std::uint32_t GetAmplitudeBasedForce() const;
    virtual void SetAmplitudeBasedForceThreshold(std::uint32_t value, std::uint8_t store,
                                                 std::uint8_t load);
    // The stored value, whatever a client set: the rumble tick checks it
    // where it reads it (CheckedAmplitudeThreshold).
    virtual std::uint32_t GetAmplitudeBasedForceThreshold() const;
    virtual void SetDeltaSpringXAdjust(std::uint8_t value, std::uint8_t store, std::uint8_t load);
    virtual std::uint8_t GetDeltaSpringXAdjust() const;
    virtual void SetDeltaSpringYAdjust(std::uint8_t value, std::uint8_t store, std::uint8_t load);
    virtual std::uint8_t GetDeltaSpringYAdjust() const;
    virtual void SetDeltaSpringAdjustDown(std::uint32_t value, std::uint8_t store,
                                          std::uint8_t load);
    virtual std::uint32_t GetDeltaSpringAdjustDown() const;
    virtual void SetFlipDeltaSpringToY(std::uint32_t value, std::uint8_t store, std::uint8_t load);
    virtual std::uint32_t GetFlipDeltaSpringToY() const;
    virtual void SetCenteringSpringLimits(std::uint8_t minK, std::uint8_t defaultK,
                                          std::uint8_t maxK, std::uint8_t minClip,
                                          std::uint8_t defaultClip, std::uint8_t maxClip,
                                          std::uint8_t store, std::uint8_t load);
    // The block's limits when they are ordered and within the model's own,
    // else the model's.
    virtual void GetCenteringSpringLimits(std::uint8_t* minK, std::uint8_t* defaultK,
                                          std::uint8_t* maxK, std::uint8_t* minClip,
                                          std::uint8_t* defaultClip, std::uint8_t* maxClip) const;
    virtual void SetReportId(std::uint8_t reportId);
    virtual std::uint8_t GetReportId() const;
    virtual void SetForceBounds(std::uint8_t minimum, std::uint8_t maximum);
    // The block's bounds when they hold the model's no-force byte and lie within
    // the model's own bounds, else the model's.
    virtual void GetForceBounds(std::uint8_t* minimum, std::uint8_t* maximum) const;

    // The effective spring and damper gains from the effective gain, then the
    // force curve; nothing without a block.
    void RecomputeGains();

    // The value behind a gain source handed out by the pointer getters:
    // 0..22500, else (and for null) 10000.
    static std::int32_t ReadGainSource(const std::int32_t* source);
    static std::int32_t ReadGainSource(const std::uint32_t* source);

    // The model defaults this object falls back to.
    const ModelSettingsDefaults& ModelDefaults() const { return model_; }

protected:
    // A model class hands its own defaults to the base.
    explicit CGlobalData(const ModelSettingsDefaults& model);

    // The model's part of SetDefaults, after the base operation.
    void ApplyModelDefaults();

private:
    void Release();

    std::uint32_t modelId_ = kVendorModelId;
    SettingsBlock* block_ = nullptr;
    HANDLE mapping_ = INVALID_HANDLE_VALUE;
    const ModelSettingsDefaults& model_;
};
