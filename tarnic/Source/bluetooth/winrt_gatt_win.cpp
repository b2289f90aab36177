// The GATT procedures of the Bluetooth LE device over the Windows Runtime:
// discovery of the maker's services, the notification switch, and the write
// of one packet.

#include <utility>

#include "bluetooth/winrt_bluetooth_device.h"
#include "bluetooth/winrt_bluetooth_device_text.h"

namespace tarnic {

using namespace winrt_ble;

namespace {

constexpr int kGattSuccess = 0;
constexpr int kAccessAllowed = 1;
constexpr int kOpenSuccess = 1;
constexpr int kOpenAlreadyOpened = 2;

// The entries of a collection view; an entry that cannot be read is left
// out. None when the size cannot be read.
template <class View>
auto entries(const ComPtr<View>& view) {
    using Entry = typename traits::out<typename traits::method<decltype(&View::GetAt)>::last>::type;
    std::optional<std::vector<Entry>> out;
    UINT32 size = 0;
    if (!view || FAILED(view->get_Size(&size))) return out;
    out.emplace();
    for (UINT32 i = 0; i < size; ++i) {
        Entry entry;
        if (SUCCEEDED(view->GetAt(i, &entry)) && entry) out->push_back(std::move(entry));
    }
    return out;
}

} // namespace

bool WinRTBluetoothDevice::discoverGattServices(const ComPtr<IGattDeviceServicesResult>& result,
                                                u64 opening) {
    if (!result) return false;
    if (static_cast<int>(get(result, &IGattDeviceServicesResult::get_Status)) != kGattSuccess)
        return false;
    auto services = entries(get(result, &IGattDeviceServicesResult::get_Services));
    if (!services) return false;

    for (const auto& service : *services) {
        const GUID uuid = get(service, &IGattDeviceService::get_Uuid);
        const bool information = sameGuid(uuid, kDeviceInformationService);
        const bool maker =
            sameGuid(uuid, kProtocolService) || sameGuid(uuid, kSecondProtocolService);
        if (!information && !maker) continue;
        auto service3 = as<IGattDeviceService3>(service);
        const auto access =
            wait_bounded(get(service3, &IGattDeviceService3::RequestAccessAsync), m_operations);
        if (static_cast<int>(access) != kAccessAllowed) continue;
        const auto opened = wait_bounded(
            get(service3, &IGattDeviceService3::OpenAsync,
                maker ? GattSharingMode::SharedReadAndWrite : GattSharingMode::SharedReadOnly),
            m_operations);
        if (static_cast<int>(opened) != kOpenSuccess &&
            static_cast<int>(opened) != kOpenAlreadyOpened)
            continue;
        auto found =
            wait_bounded(get(service3, &IGattDeviceService3::GetCharacteristicsWithCacheModeAsync,
                             BluetoothCacheMode::Uncached),
                         m_operations);
        if (!found ||
            static_cast<int>(get(found, &IGattCharacteristicsResult::get_Status)) != kGattSuccess)
            continue;
        auto characteristics =
            entries(get(found, &IGattCharacteristicsResult::get_Characteristics));
        if (!characteristics) continue;
        for (const auto& characteristic : *characteristics) {
            const GUID id = get(characteristic, &IGattCharacteristic::get_Uuid);
            if (sameGuid(id, kSerialNumberCharacteristic) || sameGuid(id, kPnpIdCharacteristic)) {
                readDeviceInformation(characteristic, sameGuid(id, kSerialNumberCharacteristic));
            } else if (sameGuid(id, kProtocolCharacteristic) ||
                       sameGuid(id, kSecondProtocolCharacteristic)) {
                DroppedCharacteristic replaced;
                {
                    std::lock_guard<std::mutex> lock(m_characteristic_mutex);
                    // A close since the open began: nothing is kept.
                    if (m_closes.load() != opening)
                        throw TarnicExceptionFailure("wait_results failed", kWaitCancelled);
                    if (m_protocol_characteristic.Get() != characteristic.Get()) {
                        // A handler left on the one it replaces would never be
                        // removed.
                        replaced = takeCharacteristic();
                        m_protocol_characteristic = characteristic;
                    }
                }
                removeHandler(replaced);
            }
        }
    }
    return true;
}

void WinRTBluetoothDevice::readDeviceInformation(const Characteristic& characteristic,
                                                 bool serial) {
    auto read =
        wait_bounded(get(characteristic, &IGattCharacteristic::ReadValueAsync), m_operations);
    if (!read || static_cast<int>(get(read, &IGattReadResult::get_Status)) != kGattSuccess) return;
    auto buffer = get(read, &IGattReadResult::get_Value);
    if (!buffer) return;
    auto value = readBuffer(buffer);
    std::lock_guard<std::mutex> lock(m_characteristic_mutex);
    if (serial) {
        // Binary as it came, only bounded.
        m_serial_number.assign(value.begin(), value.end());
        if (m_serial_number.size() > kMaxDeviceTextBytes)
            m_serial_number.resize(kMaxDeviceTextBytes);
    } else if (auto product = pnpProductId(value)) {
        m_product_id = *product;
    }
}

void WinRTBluetoothDevice::enable_or_disable_notifications(
    bool enable, const Characteristic& characteristic, future<ComPtr<IGattWriteResult>> written) {
    DroppedCharacteristic disabled;
    {
        std::lock_guard<std::mutex> lock(m_characteristic_mutex);
        switchNotifications(enable, characteristic, std::move(written), disabled);
    }
    removeHandler(disabled);
}

void WinRTBluetoothDevice::switchNotifications(bool enable, const Characteristic& characteristic,
                                               future<ComPtr<IGattWriteResult>> written,
                                               DroppedCharacteristic& disabled) {
    try {
        auto result = written.get();
        if (!result || static_cast<int>(get(result, &IGattWriteResult::get_Status)) != kGattSuccess)
            throw TarnicExceptionFailure("enable_or_disable_notifications", 0);
        if (enable) {
            // A second blocking write may have asked before the first one's
            // switch came back: one handler is enough.
            if (m_value_changed_token.value != 0) return;
            // The characteristic may have gone meanwhile (a disconnection).
            if (m_protocol_characteristic.Get() != characteristic.Get())
                throw TarnicExceptionFailure("enable_or_disable_notifications", 0);
            auto gate = currentValueGate();
            m_value_changed_token = addOwnedHandler(
                characteristic.Get(), &IGattCharacteristic::add_ValueChanged, gate, this,
                [this, gate](auto*, auto* args) { onValueChanged(args, gate); });
            if (m_value_changed_token.value == 0)
                throw TarnicExceptionFailure("enable_or_disable_notifications", 0);
        } else {
            disabled.characteristic = characteristic;
            disabled.token = std::exchange(m_value_changed_token, {});
        }
    } catch (const TarnicException& e) {
        m_value_changed_token = {};
        throw TarnicException(e.record());
    }
}

future<void> WinRTBluetoothDevice::writeProtocolPacket(std::vector<Byte> packet,
                                                       future<void> preceding) {
    preceding.get();
    std::lock_guard<std::mutex> lock(m_characteristic_mutex);
    if (!m_protocol_characteristic) throw TarnicExceptionWriteError("No KXP++ characteristic", 0);
    auto buffer = get(winrt_system()->cryptographic_buffer_statics(),
                      &ICryptographicBufferStatics::CreateFromByteArray,
                      static_cast<UINT32>(packet.size()), packet.data());
    if (!buffer) throwHresult(E_POINTER);
    HRESULT started = S_OK;
    auto operation = getKeeping(started, m_protocol_characteristic.Get(),
                                &IGattCharacteristic::WriteValueWithOptionAsync, buffer.Get(),
                                GattWriteOption::WriteWithoutResponse);
    // Close cancels the write: its future then fails.
    auto ticket = std::make_shared<PendingOperations::Ticket>(
        PendingOperations::track(m_operations, operation, {}));
    auto status = wait_results(operation);
    status.set_executor(writeExecutor());
    std::weak_ptr<WinRTBluetoothDevice> weak = weak_from_this();
    return status.then(
        [weak, packet = std::move(packet), started, ticket](auto outcome) {
            const int code = static_cast<int>(outcome.get());
            auto self = weak.lock();
            if (!self) throw TarnicExceptionShuttingDown("device gone", 0);
            const ErrorCode result =
                code == kGattSuccess ? ErrorCode::Success : ErrorCode::WriteError;
            self->Producer<IIHardwareDevice::Write>::notify(
                [packet, result, started](IIHardwareDevice::Write* s) {
                    s->onWrite(packet, result, static_cast<u32>(started));
                },
                "WinRTBluetoothDevice::Write::onWrite");
            if (result != ErrorCode::Success)
                throw TarnicExceptionWriteError("GATT write failed", static_cast<u32>(code));
        },
        "");
}

} // namespace tarnic
