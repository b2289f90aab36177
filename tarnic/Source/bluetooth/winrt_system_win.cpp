/*
 * Fetches Windows Runtime objects by class name and turns failed calls into exceptions. The
 * statics getters share one template that asks for the class's activation factory, while the
 * watcher is a new instance activated on each call. The service keeps no state of its own, so the
 * getters can be called in any order.
 */
#include "bluetooth/winrt_system.h"

#include <string>

#include "bluetooth/winrt_loader.h"
#include "device/tarnic_exceptions.h"

namespace tarnic {

using namespace winrt;

void check_hresult(HRESULT hr) {
    // Only negative values count as failures, so S_FALSE passes like S_OK. The cast keeps the
    // bits: E_OUTOFMEMORY is reported as 0x8007000E.
    if (FAILED(hr)) throw TarnicExceptionFailure("hresult_error", static_cast<u32>(hr));
}

namespace {

// A new reference to the class's statics, each call.
template <class Statics>
ComPtr<Statics> statics_of(const wchar_t* class_name) {
    ComPtr<Statics> result;
    HRESULT hr;
    {
        // The inner scope releases the name string before a failure is thrown. Statics picks the
        // interface, so one class name can serve several getters.
        HStringHolder name = createHString(std::wstring(class_name));
        hr = getActivationFactory(name.get(), __uuidof(Statics),
                                  reinterpret_cast<void**>(result.GetAddressOf()));
    }
    if (FAILED(hr)) result.Reset();
    check_hresult(hr);
    return result;
}

} // namespace

ComPtr<IBluetoothLEAdvertisementWatcher> WinRTSystem::create_advertisement_watcher() {
    ComPtr<IInspectable> instance;
    HRESULT hr;
    {
        HStringHolder name = createHString(std::wstring(k_class_advertisement_watcher));
        hr = activateInstance(name.get(), instance.GetAddressOf());
    }
    check_hresult(hr);
    ComPtr<IBluetoothLEAdvertisementWatcher> watcher;
    // Activation yields only an IInspectable; the watcher's own interface has to be queried from
    // it, and a refusal throws as well.
    check_hresult(instance.As(&watcher));
    return watcher;
}

ComPtr<IBluetoothDeviceStatics> WinRTSystem::bluetooth_device_statics() {
    return statics_of<IBluetoothDeviceStatics>(k_class_bluetooth_device);
}

ComPtr<IBluetoothDeviceStatics2> WinRTSystem::bluetooth_le_device_factory() {
    return statics_of<IBluetoothDeviceStatics2>(k_class_bluetooth_le_device);
}

ComPtr<IBluetoothLEDeviceStatics> WinRTSystem::bluetooth_le_device_statics() {
    return statics_of<IBluetoothLEDeviceStatics>(k_class_bluetooth_le_device);
}

ComPtr<IBluetoothLEDeviceStatics2> WinRTSystem::bluetooth_le_device_statics2() {
    return statics_of<IBluetoothLEDeviceStatics2>(k_class_bluetooth_le_device);
}

ComPtr<ICryptographicBufferStatics> WinRTSystem::cryptographic_buffer_statics() {
    return statics_of<ICryptographicBufferStatics>(k_class_cryptographic_buffer);
}

ComPtr<IDeviceInformationStatics> WinRTSystem::device_information_statics() {
    return statics_of<IDeviceInformationStatics>(k_class_device_information);
}

ComPtr<IRadioStatics> WinRTSystem::radio_statics() {
    return statics_of<IRadioStatics>(k_class_radio);
}

ComPtr<IDataReaderStatics> WinRTSystem::data_reader_statics() {
    return statics_of<IDataReaderStatics>(k_class_data_reader);
}

std::shared_ptr<IWinRTSystem> winrt_system() {
    // A function-local static is initialised once even when several threads arrive together;
    // callers share ownership of the same object.
    static std::shared_ptr<IWinRTSystem> system = std::make_shared<WinRTSystem>();
    return system;
}

} // namespace tarnic
