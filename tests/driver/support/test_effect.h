#pragma once

// An effect with the playback state of a downloaded effect, and a virtual
// device that serves it for every effect type, so the device's effect table
// can be exercised before the real effect classes serve DownloadEffect.

#include "driver/effect.h"
#include "driver/vdevice.h"

#include <atomic>
#include <vector>

namespace krff::test {

class TestEffect final : public CEffect {
public:
    explicit TestEffect(DWORD typeId);
    ~TestEffect() override;

    DWORD IsPlaying() override { return playing_; }
    HRESULT Start(DWORD mode, DWORD iterations) override;
    HRESULT Stop() override;
    // Copies nothing but checks what the real effects check: parameters must
    // be given, and axes and a direction must not be empty. DIEP_START starts.
    HRESULT SetParameters(DWORD flags, const DIEFFECT* params) override;
    void SetGainSource(const std::int32_t* gain) override { gainSource_ = gain; }
    void SetSimThread(CSimThread* thread) override { simThread_ = thread; }
    bool IsSimulated() override { return false; }

    DWORD typeId() const { return typeId_; }
    DWORD lastMode() const { return lastMode_; }
    DWORD lastIterations() const { return lastIterations_; }
    int starts() const { return starts_; }
    int stops() const { return stops_; }
    std::vector<DWORD> parameterFlags() const { return parameterFlags_; }
    const std::int32_t* gainSource() const { return gainSource_; }

    // Effects alive in the process, and stops of any effect.
    static int Live() { return live_.load(); }
    static int TotalStops() { return totalStops_.load(); }

private:
    static std::atomic<int> live_;
    static std::atomic<int> totalStops_;
    DWORD typeId_;
    DWORD playing_ = 0;
    DWORD lastMode_ = 0;
    DWORD lastIterations_ = 0;
    int starts_ = 0;
    int stops_ = 0;
    std::vector<DWORD> parameterFlags_;
    const std::int32_t* gainSource_ = nullptr;
    CSimThread* simThread_ = nullptr;
};

// A device of no model; optionally with the settings of the model given.
class TestDevice final : public CVDevice {
public:
    TestDevice() = default;
    // Opens the settings of a model, as a model's constructor does.
    TestDevice(CGlobalData* settings, DWORD modelId) { OpenModelSettings(settings, modelId); }

    HRESULT DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                           DWORD flags) override {
        return DownloadFamilyEffect(typeId, handle, params, flags);
    }
    HRESULT OnStateChanged() override {
        ++stateChanges;
        return S_OK;
    }

    TestEffect* Effect(DWORD handle) {
        return handle >= 1 && handle <= kEffectSlots
                   ? static_cast<TestEffect*>(GetEffect(handle - 1))
                   : nullptr;
    }

    int stateChanges = 0;
    // While false, CreateEffect answers as the device's families do today.
    bool serveEffects = true;

protected:
    HRESULT CreateEffect(DWORD typeId, CEffect** effect) override;
};

} // namespace krff::test
