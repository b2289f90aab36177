#include "support/test_effect.h"

#include <new>

namespace krff::test {

std::atomic<int> TestEffect::live_{0};
std::atomic<int> TestEffect::totalStops_{0};

TestEffect::TestEffect(DWORD typeId) : typeId_(typeId) {
    ++live_;
}

TestEffect::~TestEffect() {
    --live_;
}

HRESULT TestEffect::Start(DWORD mode, DWORD iterations) {
    playing_ = 1;
    lastMode_ = mode;
    lastIterations_ = iterations;
    ++starts_;
    return S_OK;
}

HRESULT TestEffect::Stop() {
    playing_ = 0;
    ++stops_;
    ++totalStops_;
    return S_OK;
}

HRESULT TestEffect::SetParameters(DWORD flags, const DIEFFECT* params) {
    parameterFlags_.push_back(flags);
    if (!params) return E_POINTER;
    HRESULT hr = S_OK;
    if ((flags & DIEP_AXES) && (params->cAxes == 0 || !params->rgdwAxes)) hr = E_INVALIDARG;
    if ((flags & DIEP_DIRECTION) && (params->cAxes == 0 || !params->rglDirection))
        hr = E_INVALIDARG;
    if (flags & DIEP_START) Start(0, 1);
    return hr;
}

HRESULT TestDevice::CreateEffect(DWORD typeId, CEffect** effect) {
    if (!serveEffects || !IsKnownEffectType(typeId)) return CVDevice::CreateEffect(typeId, effect);
    auto* made = new (std::nothrow) TestEffect(typeId);
    if (!made) return E_OUTOFMEMORY;
    *effect = made;
    return S_OK;
}

} // namespace krff::test
