#pragma once

// The process-wide service that hands out the statics of the Windows Runtime
// classes the Bluetooth LE code uses, and its advertisement watcher. Each call
// asks the runtime anew; a failure throws TarnicExceptionFailure
// "hresult_error" with the HRESULT.

#include <memory>

#include "bluetooth/winrt_abi.h"
#include "bluetooth/winrt_object.h"

namespace tarnic {

// Slot order matters.
class IWinRTSystem {
public:
    virtual ~IWinRTSystem() = default;
    virtual winrt::ComPtr<winrt::IBluetoothLEAdvertisementWatcher>
    create_advertisement_watcher() = 0;
    virtual winrt::ComPtr<winrt::IBluetoothDeviceStatics> bluetooth_device_statics() = 0;
    // Kept as it has always been: it asks BluetoothLEDevice's factory for the
    // id of BluetoothDevice's second statics, which that factory most likely
    // refuses. Nothing calls it.
    virtual winrt::ComPtr<winrt::IBluetoothDeviceStatics2> bluetooth_le_device_factory() = 0;
    virtual winrt::ComPtr<winrt::IBluetoothLEDeviceStatics> bluetooth_le_device_statics() = 0;
    virtual winrt::ComPtr<winrt::IBluetoothLEDeviceStatics2> bluetooth_le_device_statics2() = 0;
    virtual winrt::ComPtr<winrt::ICryptographicBufferStatics> cryptographic_buffer_statics() = 0;
    virtual winrt::ComPtr<winrt::IDeviceInformationStatics> device_information_statics() = 0;
    virtual winrt::ComPtr<winrt::IRadioStatics> radio_statics() = 0;
    virtual winrt::ComPtr<winrt::IDataReaderStatics> data_reader_statics() = 0;
};

class WinRTSystem final : public IWinRTSystem {
public:
    winrt::ComPtr<winrt::IBluetoothLEAdvertisementWatcher> create_advertisement_watcher() override;
    winrt::ComPtr<winrt::IBluetoothDeviceStatics> bluetooth_device_statics() override;
    winrt::ComPtr<winrt::IBluetoothDeviceStatics2> bluetooth_le_device_factory() override;
    winrt::ComPtr<winrt::IBluetoothLEDeviceStatics> bluetooth_le_device_statics() override;
    winrt::ComPtr<winrt::IBluetoothLEDeviceStatics2> bluetooth_le_device_statics2() override;
    winrt::ComPtr<winrt::ICryptographicBufferStatics> cryptographic_buffer_statics() override;
    winrt::ComPtr<winrt::IDeviceInformationStatics> device_information_statics() override;
    winrt::ComPtr<winrt::IRadioStatics> radio_statics() override;
    winrt::ComPtr<winrt::IDataReaderStatics> data_reader_statics() override;
};

// The one service object, made on first use and kept until the process ends.
std::shared_ptr<IWinRTSystem> winrt_system();

// Throws TarnicExceptionFailure "hresult_error" with `hr` when it is a failure.
void check_hresult(HRESULT hr);

} // namespace tarnic
