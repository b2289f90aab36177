// The declared interfaces against the platform's vtable: each member the
// library calls or implements must sit in the slot the platform gives it. A
// probe object whose every slot records its own number stands in for the
// platform's object.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <utility>

#include "bluetooth/winrt_abi.h"

namespace {

using namespace tarnic::winrt;

struct Probe {
    void* const* vtable;
    int hit = -1;
};

template <int N>
HRESULT STDMETHODCALLTYPE record_slot(Probe* self) {
    self->hit = N;
    return S_OK;
}

template <int... N>
constexpr auto make_vtable(std::integer_sequence<int, N...>) {
    return std::array<void*, sizeof...(N)>{reinterpret_cast<void*>(&record_slot<N>)...};
}

const auto k_vtable = make_vtable(std::make_integer_sequence<int, 48>());

template <class I>
int slot_of(const std::function<void(I*)>& call) {
    Probe probe{k_vtable.data()};
    call(reinterpret_cast<I*>(&probe));
    return probe.hit;
}

struct SlotCase {
    std::string member;
    int slot;
    std::function<int()> measure;
};

template <class I>
SlotCase at(std::string member, int slot, std::function<void(I*)> call) {
    return {std::move(member), slot, [call] { return slot_of<I>(call); }};
}

// Out values land in scratch storage: the probe writes nothing.
UINT32 u32;
UINT64 u64;
HSTRING text;
boolean flag;
GUID guid;
EventRegistrationToken token;
IInspectable* inspectable;
template <class T>
T* out() {
    static T* value;
    return reinterpret_cast<T*>(&value);
}

TEST(WinRTAbi, MembersSitInThePlatformsSlots) {
    const SlotCase cases[] = {
        at<IBluetoothLEAdvertisementWatcher>(
            "watcher put_ScanningMode", 12,
            [](auto* i) { i->put_ScanningMode(BluetoothLEScanningMode::Active); }),
        at<IBluetoothLEAdvertisementWatcher>("watcher Start", 17, [](auto* i) { i->Start(); }),
        at<IBluetoothLEAdvertisementWatcher>("watcher Stop", 18, [](auto* i) { i->Stop(); }),
        at<IBluetoothLEAdvertisementWatcher>("watcher add_Received", 19,
                                             [](auto* i) { i->add_Received(nullptr, &token); }),
        at<IBluetoothLEAdvertisementWatcher>("watcher remove_Received", 20,
                                             [](auto* i) { i->remove_Received(token); }),
        at<IBluetoothLEAdvertisementReceivedEventArgs>(
            "received get_BluetoothAddress", 7, [](auto* i) { i->get_BluetoothAddress(&u64); }),
        at<IBluetoothLEAdvertisementReceivedEventArgs>(
            "received get_AdvertisementType", 8,
            [](auto* i) { i->get_AdvertisementType(out<BluetoothLEAdvertisementType>()); }),
        at<IBluetoothLEAdvertisementReceivedEventArgs>(
            "received get_Advertisement", 10,
            [](auto* i) { i->get_Advertisement(out<IBluetoothLEAdvertisement*>()); }),
        at<IBluetoothLEAdvertisement>(
            "advertisement get_Flags", 6,
            [](auto* i) { i->get_Flags(out<IAdvertisementFlagsReference*>()); }),
        at<IBluetoothLEAdvertisement>("advertisement get_LocalName", 8,
                                      [](auto* i) { i->get_LocalName(&text); }),
        at<IBluetoothLEAdvertisement>("advertisement get_ServiceUuids", 10,
                                      [](auto* i) { i->get_ServiceUuids(out<IVectorGuid*>()); }),
        at<IBluetoothDeviceStatics>(
            "device statics FromBluetoothAddressAsync", 8,
            [](auto* i) { i->FromBluetoothAddressAsync(0, out<IBluetoothDeviceOperation*>()); }),
        at<IBluetoothDeviceStatics>("device statics GetDeviceSelector", 9,
                                    [](auto* i) { i->GetDeviceSelector(&text); }),
        at<IBluetoothDevice>(
            "device get_ConnectionStatus", 12,
            [](auto* i) { i->get_ConnectionStatus(out<BluetoothConnectionStatus>()); }),
        at<IBluetoothDevice>("device add_ConnectionStatusChanged", 18,
                             [](auto* i) { i->add_ConnectionStatusChanged(nullptr, &token); }),
        at<IBluetoothDevice>("device remove_ConnectionStatusChanged", 19,
                             [](auto* i) { i->remove_ConnectionStatusChanged(token); }),
        at<IBluetoothLEDeviceStatics>(
            "LE statics FromBluetoothAddressAsync", 7,
            [](auto* i) { i->FromBluetoothAddressAsync(0, out<IBluetoothLEDeviceOperation*>()); }),
        at<IBluetoothLEDeviceStatics>("LE statics GetDeviceSelector", 8,
                                      [](auto* i) { i->GetDeviceSelector(&text); }),
        at<IBluetoothLEDeviceStatics2>("LE statics2 last member", 12,
                                       [](auto* i) {
                                           i->FromBluetoothAddressWithBluetoothAddressTypeAsync(
                                               0, 0, out<IBluetoothLEDeviceOperation*>());
                                       }),
        at<IBluetoothLEDevice>("LE device get_Name", 7, [](auto* i) { i->get_Name(&text); }),
        at<IBluetoothLEDevice>(
            "LE device get_ConnectionStatus", 9,
            [](auto* i) { i->get_ConnectionStatus(out<BluetoothConnectionStatus>()); }),
        at<IBluetoothLEDevice>("LE device add_ConnectionStatusChanged", 16,
                               [](auto* i) { i->add_ConnectionStatusChanged(nullptr, &token); }),
        at<IBluetoothLEDevice>("LE device remove_ConnectionStatusChanged", 17,
                               [](auto* i) { i->remove_ConnectionStatusChanged(token); }),
        at<IBluetoothLEDevice3>("LE device3 GetGattServicesWithCacheModeAsync", 9,
                                [](auto* i) {
                                    i->GetGattServicesWithCacheModeAsync(
                                        BluetoothCacheMode::Uncached,
                                        out<IGattServicesOperation*>());
                                }),
        at<IGattDeviceServicesResult>(
            "services result get_Status", 6,
            [](auto* i) { i->get_Status(out<GattCommunicationStatus>()); }),
        at<IGattDeviceServicesResult>("services result get_Services", 8,
                                      [](auto* i) { i->get_Services(out<IGattServiceList*>()); }),
        at<IGattDeviceService>("service get_Uuid", 9, [](auto* i) { i->get_Uuid(&guid); }),
        at<IGattDeviceService3>(
            "service3 RequestAccessAsync", 9,
            [](auto* i) { i->RequestAccessAsync(out<IDeviceAccessOperation*>()); }),
        at<IGattDeviceService3>("service3 OpenAsync", 10,
                                [](auto* i) {
                                    i->OpenAsync(GattSharingMode::SharedReadAndWrite,
                                                 out<IGattOpenOperation*>());
                                }),
        at<IGattDeviceService3>("service3 GetCharacteristicsWithCacheModeAsync", 12,
                                [](auto* i) {
                                    i->GetCharacteristicsWithCacheModeAsync(
                                        BluetoothCacheMode::Uncached,
                                        out<IGattCharacteristicsOperation*>());
                                }),
        at<IGattCharacteristicsResult>(
            "characteristics result get_Status", 6,
            [](auto* i) { i->get_Status(out<GattCommunicationStatus>()); }),
        at<IGattCharacteristicsResult>(
            "characteristics result get_Characteristics", 8,
            [](auto* i) { i->get_Characteristics(out<IGattCharacteristicList*>()); }),
        at<IGattCharacteristic>("characteristic get_Uuid", 11, [](auto* i) { i->get_Uuid(&guid); }),
        at<IGattCharacteristic>("characteristic ReadValueAsync", 14,
                                [](auto* i) { i->ReadValueAsync(out<IGattReadOperation*>()); }),
        at<IGattCharacteristic>("characteristic WriteValueWithOptionAsync", 17,
                                [](auto* i) {
                                    i->WriteValueWithOptionAsync(
                                        nullptr, GattWriteOption::WriteWithoutResponse,
                                        out<IGattCommunicationOperation*>());
                                }),
        at<IGattCharacteristic>("characteristic add_ValueChanged", 20,
                                [](auto* i) { i->add_ValueChanged(nullptr, &token); }),
        at<IGattCharacteristic>("characteristic remove_ValueChanged", 21,
                                [](auto* i) { i->remove_ValueChanged(token); }),
        at<IGattCharacteristic3>("characteristic3 descriptor write", 12,
                                 [](auto* i) {
                                     i->WriteClientCharacteristicConfigurationDescriptorWithResultAsync(
                                         GattClientCharacteristicConfigurationDescriptorValue::
                                             Notify,
                                         out<IGattWriteOperation*>());
                                 }),
        at<IGattReadResult>("read result get_Status", 6,
                            [](auto* i) { i->get_Status(out<GattCommunicationStatus>()); }),
        at<IGattReadResult>("read result get_Value", 7,
                            [](auto* i) { i->get_Value(out<IBuffer*>()); }),
        at<IGattWriteResult>("write result get_Status", 6,
                             [](auto* i) { i->get_Status(out<GattCommunicationStatus>()); }),
        at<IGattValueChangedEventArgs>(
            "value changed get_CharacteristicValue", 6,
            [](auto* i) { i->get_CharacteristicValue(out<IBuffer*>()); }),
        at<IDeviceInformationStatics>("device information statics watcher", 15,
                                      [](auto* i) {
                                          i->CreateWatcherAqsFilterAndAdditionalProperties(
                                              nullptr, nullptr, out<IDeviceWatcher*>());
                                      }),
        at<IDeviceWatcher>("watcher add_Added", 6, [](auto* i) { i->add_Added(nullptr, &token); }),
        at<IDeviceWatcher>("watcher remove_Added", 7, [](auto* i) { i->remove_Added(token); }),
        at<IDeviceWatcher>("watcher add_Updated", 8,
                           [](auto* i) { i->add_Updated(nullptr, &token); }),
        at<IDeviceWatcher>("watcher remove_Updated", 9, [](auto* i) { i->remove_Updated(token); }),
        at<IDeviceWatcher>("watcher add_Removed", 10,
                           [](auto* i) { i->add_Removed(nullptr, &token); }),
        at<IDeviceWatcher>("watcher remove_Removed", 11, [](auto* i) { i->remove_Removed(token); }),
        at<IDeviceWatcher>("watcher add_EnumerationCompleted", 12,
                           [](auto* i) { i->add_EnumerationCompleted(nullptr, &token); }),
        at<IDeviceWatcher>("watcher remove_EnumerationCompleted", 13,
                           [](auto* i) { i->remove_EnumerationCompleted(token); }),
        at<IDeviceWatcher>("watcher get_Status", 16,
                           [](auto* i) { i->get_Status(out<DeviceWatcherStatus>()); }),
        at<IDeviceWatcher>("watcher Start", 17, [](auto* i) { i->Start(); }),
        at<IDeviceWatcher>("watcher Stop", 18, [](auto* i) { i->Stop(); }),
        at<IDeviceInformation>("information get_Id", 6, [](auto* i) { i->get_Id(&text); }),
        at<IDeviceInformation>("information get_Name", 7, [](auto* i) { i->get_Name(&text); }),
        at<IDeviceInformation>("information get_Properties", 11,
                               [](auto* i) { i->get_Properties(out<IPropertyMap*>()); }),
        at<IDeviceInformationUpdate>("update get_Id", 6, [](auto* i) { i->get_Id(&text); }),
        at<IDeviceInformationUpdate>("update get_Properties", 7,
                                     [](auto* i) { i->get_Properties(out<IPropertyMap*>()); }),
        at<IRadioStatics>("radio statics GetRadiosAsync", 6,
                          [](auto* i) { i->GetRadiosAsync(out<IRadioListOperation*>()); }),
        at<IRadioStatics>("radio statics RequestAccessAsync", 9,
                          [](auto* i) { i->RequestAccessAsync(out<IRadioAccessOperation*>()); }),
        at<IRadio>("radio add_StateChanged", 7,
                   [](auto* i) { i->add_StateChanged(nullptr, &token); }),
        at<IRadio>("radio remove_StateChanged", 8, [](auto* i) { i->remove_StateChanged(token); }),
        at<IRadio>("radio get_State", 9, [](auto* i) { i->get_State(out<RadioState>()); }),
        at<IRadio>("radio get_Kind", 11, [](auto* i) { i->get_Kind(out<RadioKind>()); }),
        at<IDataReaderStatics>("reader statics FromBuffer", 6,
                               [](auto* i) { i->FromBuffer(nullptr, out<IDataReader*>()); }),
        at<IDataReader>("reader ReadBytes", 14, [](auto* i) { i->ReadBytes(0, nullptr); }),
        at<IBuffer>("buffer get_Length", 7, [](auto* i) { i->get_Length(&u32); }),
        at<ICryptographicBufferStatics>(
            "crypto CreateFromByteArray", 9,
            [](auto* i) { i->CreateFromByteArray(0, nullptr, out<IBuffer*>()); }),
        at<IPropertyValue>("property get_Type", 6,
                           [](auto* i) { i->get_Type(out<PropertyType>()); }),
        at<IPropertyValue>("property GetBoolean", 18, [](auto* i) { i->GetBoolean(&flag); }),
        at<IPropertyValue>("property GetString", 19, [](auto* i) { i->GetString(&text); }),
        at<IPropertyValue>("property last member", 44,
                           [](auto* i) { i->GetRectArray(&u32, out<Rect*>()); }),
        at<IClosable>("Close", 6, [](auto* i) { i->Close(); }),
        at<IVectorChangedEventArgs>(
            "args get_CollectionChange", 6,
            [](auto* i) { i->get_CollectionChange(out<CollectionChange>()); }),
        at<IVectorChangedEventArgs>("args get_Index", 7, [](auto* i) { i->get_Index(&u32); }),
        at<IPropertyMap>("map Lookup", 6, [](auto* i) { i->Lookup(nullptr, &inspectable); }),
        at<IPropertyMap>("map HasKey", 8, [](auto* i) { i->HasKey(nullptr, &flag); }),
        at<IAdvertisementFlagsReference>(
            "reference get_Value", 6,
            [](auto* i) { i->get_Value(out<BluetoothLEAdvertisementFlags>()); }),
        at<IVectorGuid>("vector of GUID GetAt", 6, [](auto* i) { i->GetAt(0, &guid); }),
        at<IVectorGuid>("vector of GUID get_Size", 7, [](auto* i) { i->get_Size(&u32); }),
        at<IRadioList>("view GetAt", 6, [](auto* i) { i->GetAt(0, out<IRadio*>()); }),
        at<IRadioList>("view get_Size", 7, [](auto* i) { i->get_Size(&u32); }),
        at<IVectorViewHString>("view IndexOf", 8,
                               [](auto* i) { i->IndexOf(nullptr, &u32, &flag); }),
        at<IVectorViewHString>("view GetMany", 9, [](auto* i) { i->GetMany(0, 0, nullptr, &u32); }),
        at<IVectorHString>("vector GetView", 8,
                           [](auto* i) { i->GetView(out<IVectorViewHString*>()); }),
        at<IVectorHString>("vector IndexOf", 9, [](auto* i) { i->IndexOf(nullptr, &u32, &flag); }),
        at<IVectorHString>("vector SetAt", 10, [](auto* i) { i->SetAt(0, nullptr); }),
        at<IVectorHString>("vector InsertAt", 11, [](auto* i) { i->InsertAt(0, nullptr); }),
        at<IVectorHString>("vector RemoveAt", 12, [](auto* i) { i->RemoveAt(0); }),
        at<IVectorHString>("vector Append", 13, [](auto* i) { i->Append(nullptr); }),
        at<IVectorHString>("vector RemoveAtEnd", 14, [](auto* i) { i->RemoveAtEnd(); }),
        at<IVectorHString>("vector Clear", 15, [](auto* i) { i->Clear(); }),
        at<IVectorHString>("vector GetMany", 16, [](auto* i) { i->GetMany(0, 0, nullptr, &u32); }),
        at<IVectorHString>("vector ReplaceAll", 17, [](auto* i) { i->ReplaceAll(0, nullptr); }),
        at<IObservableVectorHString>("observable add", 6,
                                     [](auto* i) { i->add_VectorChanged(nullptr, &token); }),
        at<IObservableVectorHString>("observable remove", 7,
                                     [](auto* i) { i->remove_VectorChanged(token); }),
        at<IIterableHString>("iterable First", 6,
                             [](auto* i) { i->First(out<IIteratorHString*>()); }),
        at<IIteratorHString>("iterator get_Current", 6, [](auto* i) { i->get_Current(&text); }),
        at<IIteratorHString>("iterator get_HasCurrent", 7,
                             [](auto* i) { i->get_HasCurrent(&flag); }),
        at<IIteratorHString>("iterator MoveNext", 8, [](auto* i) { i->MoveNext(&flag); }),
        at<IIteratorHString>("iterator GetMany", 9, [](auto* i) { i->GetMany(0, nullptr, &u32); }),
        at<IRadioAccessOperation>("operation put_Completed", 6,
                                  [](auto* i) { i->put_Completed(nullptr); }),
        at<IRadioAccessOperation>("operation GetResults", 8,
                                  [](auto* i) { i->GetResults(out<RadioAccessStatus>()); }),
        at<RadioAccessCompletedHandler>(
            "completion Invoke", 3, [](auto* i) { i->Invoke(nullptr, AsyncStatus::Completed); }),
        at<AdvertisementReceivedHandler>("event handler Invoke", 3,
                                         [](auto* i) { i->Invoke(nullptr, nullptr); }),
        at<VectorChangedHandlerHString>("vector handler Invoke", 3,
                                        [](auto* i) { i->Invoke(nullptr, nullptr); }),
        at<IWeakReferenceSource>("GetWeakReference", 3,
                                 [](auto* i) { i->GetWeakReference(out<IWeakReference*>()); }),
        at<IWeakReference>("Resolve", 3,
                           [](auto* i) { i->Resolve(__uuidof(IInspectable), &inspectable); }),
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.measure(), c.slot) << c.member;
}

} // namespace
