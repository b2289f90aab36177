#pragma once

// The base of every downloaded effect, as the virtual device drives it.

#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0800
#endif

#include <windows.h>

#include <dinput.h>

#include <cstdint>

class CSimThread;

class CEffect {
public:
    CEffect() = default;
    CEffect(const CEffect&) = delete;
    CEffect& operator=(const CEffect&) = delete;
    virtual ~CEffect() = default;

    // Non-zero while the effect plays.
    virtual DWORD IsPlaying() = 0;
    // Starts the first iteration; the DIES_* mode is the effect's to interpret.
    virtual HRESULT Start(DWORD mode, DWORD iterations) = 0;
    virtual HRESULT Stop() = 0;
    // Copies the parameters named by the DIEP_* flags.
    virtual HRESULT SetParameters(DWORD flags, const DIEFFECT* params) = 0;
    // The live gain value that scales the effect; it lives in the model's
    // settings block, so later changes reach the effect without a call.
    virtual void SetGainSource(const std::int32_t* gain) = 0;
    // The simulation thread the effect queues its commands on; null detaches it.
    virtual void SetSimThread(CSimThread* thread) = 0;
};
