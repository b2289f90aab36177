// The module that the system's own activation functions load for every
// substitute runtime class: the registry names it as each class's DllPath. It
// hands the request to the test program, which registered its table here.

#include <windows.h>

#include <activation.h>

#include <atomic>

namespace {

using Provider = HRESULT (*)(HSTRING class_id, IActivationFactory** factory);
std::atomic<Provider> provider{nullptr};

} // namespace

extern "C" __declspec(dllexport) void winrt_substitute_set_provider(Provider p) {
    provider = p;
}

extern "C" __declspec(dllexport) HRESULT WINAPI
    DllGetActivationFactory(HSTRING class_id, IActivationFactory** factory) {
    if (!factory) return E_POINTER;
    *factory = nullptr;
    Provider p = provider.load();
    return p ? p(class_id, factory) : CLASS_E_CLASSNOTAVAILABLE;
}

// The test program keeps the module loaded until it ends.
extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() {
    return S_FALSE;
}
