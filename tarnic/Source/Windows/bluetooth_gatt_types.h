/*
 * Declares the records and the callback signature exchanged with a system library, so the order,
 * width and padding of the members are a contract: none may be added, dropped or moved. UUIDs and
 * handles identify a service, characteristic or descriptor, and the value records end in a
 * one-element array that stands for as many bytes as their size member says.
 */
#pragma once

// The Bluetooth GATT records and entry-point types of BluetoothApis.dll, laid
// out as the system's SDK lays them out. The cross toolchain's headers do not
// declare them.

#include <windows.h>

namespace tarnic::gatt {

struct BTH_LE_UUID {
    // Tells which union member to read: nonzero means the 16-bit ShortUuid, zero the full
    // LongUuid.
    BOOLEAN IsShortUuid;
    union {
        USHORT ShortUuid;
        GUID LongUuid;
    } Value;
};

struct BTH_LE_GATT_SERVICE {
    BTH_LE_UUID ServiceUuid;
    USHORT AttributeHandle;
};

struct BTH_LE_GATT_CHARACTERISTIC {
    USHORT ServiceHandle;
    BTH_LE_UUID CharacteristicUuid;
    USHORT AttributeHandle;
    USHORT CharacteristicValueHandle;
    BOOLEAN IsBroadcastable;
    BOOLEAN IsReadable;
    BOOLEAN IsWritable;
    BOOLEAN IsWritableWithoutResponse;
    BOOLEAN IsSignedWritable;
    BOOLEAN IsNotifiable;
    BOOLEAN IsIndicatable;
    BOOLEAN HasExtendedProperties;
};

struct BTH_LE_GATT_CHARACTERISTIC_VALUE {
    // Counts the bytes of Data alone. A value of 20 bytes needs a buffer of offsetof(Data) + 20 =
    // 24 bytes, while sizeof of this record is only 8.
    ULONG DataSize;
    UCHAR Data[1];
};

enum BTH_LE_GATT_DESCRIPTOR_TYPE {
    CharacteristicExtendedProperties,
    CharacteristicUserDescription,
    ClientCharacteristicConfiguration,
    ServerCharacteristicConfiguration,
    CharacteristicFormat,
    CharacteristicAggregateFormat,
    CustomDescriptor,
};

struct BTH_LE_GATT_DESCRIPTOR {
    USHORT ServiceHandle;
    USHORT CharacteristicHandle;
    BTH_LE_GATT_DESCRIPTOR_TYPE DescriptorType;
    BTH_LE_UUID DescriptorUuid;
    USHORT AttributeHandle;
};

struct BTH_LE_GATT_DESCRIPTOR_VALUE {
    BTH_LE_GATT_DESCRIPTOR_TYPE DescriptorType;
    BTH_LE_UUID DescriptorUuid;
    // DescriptorType decides which of these structures has meaning; they share storage, so writing
    // one overwrites the others.
    union {
        struct {
            BOOLEAN IsReliableWriteEnabled;
            BOOLEAN IsAuxiliariesWritable;
        } CharacteristicExtendedProperties;
        struct {
            BOOLEAN IsSubscribeToNotification;
            BOOLEAN IsSubscribeToIndication;
        } ClientCharacteristicConfiguration;
        struct {
            BOOLEAN IsBroadcast;
        } ServerCharacteristicConfiguration;
        struct {
            UCHAR Format;
            UCHAR Exponent;
            BTH_LE_UUID Unit;
            UCHAR NameSpace;
            BTH_LE_UUID Description;
        } CharacteristicFormat;
    };
    ULONG DataSize;
    UCHAR Data[1];
};

enum BTH_LE_GATT_EVENT_TYPE {
    CharacteristicValueChangedEvent,
};

// The parameter of a value-changed registration: the characteristics it
// covers, as many as NumCharacteristics says.
struct BLUETOOTH_GATT_VALUE_CHANGED_EVENT_REGISTRATION {
    USHORT NumCharacteristics;
    BTH_LE_GATT_CHARACTERISTIC Characteristics[1];
};

// What a value-changed callback receives as its event parameter.
struct BLUETOOTH_GATT_VALUE_CHANGED_EVENT {
    USHORT ChangedAttributeHandle;
    // Must stay size_t: on 64-bit builds it sits at offset 8 and the pointer at 16, while a ULONG
    // would move the pointer to 8.
    size_t CharacteristicValueDataSize;
    BTH_LE_GATT_CHARACTERISTIC_VALUE* CharacteristicValue;
};

constexpr ULONG BLUETOOTH_GATT_FLAG_NONE = 0x00;
constexpr ULONG BLUETOOTH_GATT_FLAG_WRITE_WITHOUT_RESPONSE = 0x20;

using BTH_LE_GATT_RELIABLE_WRITE_CONTEXT = ULONG64;
using BLUETOOTH_GATT_EVENT_HANDLE = HANDLE;
using PFNBLUETOOTH_GATT_EVENT_CALLBACK = VOID(CALLBACK*)(BTH_LE_GATT_EVENT_TYPE event_type,
                                                         PVOID event_out_parameter, PVOID context);

} // namespace tarnic::gatt
