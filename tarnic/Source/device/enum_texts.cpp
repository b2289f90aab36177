/*
 * Maps enumeration values to fixed texts for logs, and writes bytes as numbers or hex digits. Each
 * name function casts its enumerator to an integer and passes it, with that enumeration's table,
 * to lookup, which supplies the fallback when there is no text. The stream operators for the
 * enumerations go through these functions. A text's position in its table is the enumerator's
 * value, so tables and enumerations must change together.
 */
#include "device/enum_texts.h"

#include <array>
#include <iomanip>
#include <ostream>

namespace tarnic {

namespace {

constexpr const char* kUnknown = "Unknown";

// Text of `value` in a table indexed from 0; null entries are holes.
template <std::size_t N>
const char* lookup(const std::array<const char*, N>& texts, std::uint64_t value,
                   const char* fallback) {
    // The bounds test must come first, since texts[value] may be read only inside the table. With
    // kDeviceTypes, 6 hits a hole and 14 is past the end; both give the fallback.
    if (value >= N || texts[value] == nullptr) return fallback;
    return texts[value];
}

// The null at 4 keeps "Accessory" at index 5, its enumerator's value.
constexpr std::array<const char*, 6> kHardwareTypes{
    "USB", "Meridan", "Bluetooth", "BLE", nullptr, "Accessory",
};

constexpr std::array<const char*, 13> kConfigItems{
    "Bluetooth",
    "Ble",
    "BleMonitor",
    "Gattkx",
    nullptr,
    "Meridan",
    "Usb",
    "BleDisableCccd",
    "MeridanBrb",
    "GenericCache",
    "IgnoreKxp20Busy",
    "SystemCommandMutex",
    "ResetPolicy2",
};

constexpr std::array<const char*, 14> kDeviceTypes{
    nullptr,    "Keyboard",          "Mouse",     "Numpad",   "Presenter", "SpeakerPhone",
    nullptr,    "RemoteControl",     "Trackball", "Touchpad", "Tablet",    "Gamepad",
    "Joystick", "IlluminationLight",
};

constexpr std::array<const char*, 17> kProtocolTypes{
    nullptr,         "Bluetooth", "TwentySevenMhz", "Dravo",
    "Zelvox",        "DfuLite",   "ZelvoxLite",     "ZelvoxHighReportRate",
    "ZelvoxGamepad", "Halvesk",   "SpindorRom",     "MeridanV2",
    "Rapidel1",      "Rapidel2",  "Rapidel2LLPM",   "Rapidel2CA",
    "Tavrel",
};

constexpr std::array<const char*, 4> kProtocolKinds{
    nullptr,
    "KXP++ 1.0",
    "KXP++ 2.0",
    "Tessaran++",
};

constexpr std::array<const char*, 4> kPixelFormats{nullptr, "Rgb888", "Mono8", "Mono1"};

} // namespace

const char* hardwareTypeName(const HardwareType& type) {
    return lookup(kHardwareTypes, static_cast<u32>(type), kUnknown);
}

const char* configItemName(const ConfigItem& item) {
    const auto value = static_cast<std::int32_t>(item);
    // Turns negatives away before the cast to unsigned, where -1 would become a huge index.
    if (value < 0) return kUnknown;
    return lookup(kConfigItems, static_cast<std::uint64_t>(value), kUnknown);
}

const char* deviceTypeName(const DeviceType& type) {
    return lookup(kDeviceTypes, static_cast<u32>(type), kUnknown);
}

const char* protocolTypeName(const ProtocolType& type) {
    return lookup(kProtocolTypes, static_cast<u32>(type), kUnknown);
}

const char* featureProtocolName(const ProtocolKind& kind) {
    return lookup(kProtocolKinds, static_cast<u32>(kind), "Unknown Feature Protocol");
}

std::string pixelFormatName(const PixelFormat& format) {
    return lookup(kPixelFormats, static_cast<u8>(format), kUnknown);
}

std::ostream& operator<<(std::ostream& os, HardwareType type) {
    return os << hardwareTypeName(type);
}

std::ostream& operator<<(std::ostream& os, ConfigItem item) {
    return os << configItemName(item);
}

std::ostream& operator<<(std::ostream& os, DeviceType type) {
    return os << deviceTypeName(type);
}

std::ostream& operator<<(std::ostream& os, ProtocolKind kind) {
    return os << featureProtocolName(kind);
}

std::ostream& operator<<(std::ostream& os, ProtocolType type) {
    return os << protocolTypeName(type);
}

// The cast selects numeric output: byte 65 prints as 65 in a decimal stream, not as A.
std::ostream& operator<<(std::ostream& os, Byte b) {
    return os << static_cast<int>(b);
}

std::ostream& write_hex(const Byte* first, const Byte* last, std::ostream& os) {
    os << std::hex;
    // A null or empty range writes no digits but still leaves the stream in decimal.
    if (first == nullptr || last == nullptr || !(first < last)) return os << std::dec;
    // setw lasts for one insertion, so it is repeated per byte; 0x0A then gives 0a, not a.
    for (const Byte* p = first; p < last; ++p)
        os << std::setw(2) << std::setfill('0') << static_cast<int>(*p);
    return os << std::dec;
}

} // namespace tarnic
