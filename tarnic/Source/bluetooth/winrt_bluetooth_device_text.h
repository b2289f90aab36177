#pragma once

// The texts and byte layouts of the Bluetooth LE bus and device over the
// Windows Runtime that need no Windows header: addresses, keys taken from
// device ids, the reports as they travel over the protocol characteristic,
// and the device-supplied values.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "async/types.h"
#include "device/error_code.h"

namespace tarnic {

// The longest device name Bluetooth carries, in bytes; longer texts are cut.
inline constexpr std::size_t kMaxDeviceTextBytes = 248;
// The GATT packet: a report without its report id and device index.
inline constexpr std::size_t kGattPacketBytes = 18;
inline constexpr std::size_t kGattReportBytes = 20;
// An address as text: six byte pairs and five colons.
inline constexpr std::size_t kAddressTextLength = 17;

// The first six bytes of `bytes` as "aa:bb:cc:dd:ee:ff", byte 0 first; fewer
// than six bytes give an empty text.
std::string formatBluetoothAddress(const std::vector<Byte>& bytes);
// The six low-order bytes of `address`, most significant first, as text.
std::string formatBluetoothAddress(u64 address);
// The text without its colons read as hexadecimal up to the first character
// that is not a digit; nothing readable gives 0.
u64 parseAddress(const std::string& text);
// The key of a device reported without an address: the last 17 characters of
// its id; none when the id is shorter.
std::optional<std::string> addressOfDeviceId(const std::string& id);

// A notified value as the protocol device reads it: report id 0x11 for more
// than 7 bytes (0x10 otherwise), device index 0xFF, the value, cut or padded
// to 20 bytes. `length` is 2 plus the value's length, before the cut.
struct NotificationReport {
    std::vector<Byte> report;
    u32 length;
};
NotificationReport notificationReport(const std::vector<Byte>& value);

// The GATT packet of a report: its bytes from 2 on, padded to 18. A report of
// fewer than 2 or more than 20 bytes has no packet: `refusal` tells why.
struct GattPacket {
    std::vector<Byte> packet;
    ErrorCode refusal = ErrorCode::Success;
};
GattPacket gattPacket(const std::vector<Byte>& report);

// The product id of a PnP ID value (bytes 3 and 4, little-endian); none when
// the value is too short to hold it.
std::optional<u32> pnpProductId(const std::vector<Byte>& value);

// `text` cut to at most `max` bytes, never inside a UTF-8 sequence.
std::string capText(std::string text, std::size_t max = kMaxDeviceTextBytes);

} // namespace tarnic
