#pragma once

// Texts and addresses of the classic Bluetooth stack's values: pure
// functions, the same on every platform.

#include <optional>
#include <string>
#include <string_view>

#include "async/types.h"

namespace tarnic {

// The 48-bit address held in the low six bytes, most significant byte first,
// grouped 4:2:6 hexadecimal digits ("0011:22:334455").
std::string bluetooth_address_text(u64 address);

// The address that the last twelve characters of a registry device key name
// spell, six hexadecimal byte pairs of either case, most significant first.
// None for a name of twelve characters or fewer, or when any of those twelve
// is not a hexadecimal digit.
std::optional<u64> address_from_key_name(std::string_view name);

// Diagnostic texts: the device-information flag names joined by ", " (bits
// without a name as one hexadecimal value), the HCI connection type, the
// L2CAP protocol/service multiplexer.
std::string bdif_flags_text(u32 flags);
std::string hci_connection_type_text(u32 type);
std::string psm_text(u32 psm);

} // namespace tarnic
