#pragma once

#include <iosfwd>
#include <string>

#include "async/config_store.h"
#include "async/types.h"
#include "device/hardware_device.h"

namespace tarnic {

// Kind of device, as devices and receivers report it.
enum class DeviceType : u32 {
    Keyboard = 1,
    Mouse = 2,
    Numpad = 3,
    Presenter = 4,
    SpeakerPhone = 5,
    RemoteControl = 7,
    Trackball = 8,
    Touchpad = 9,
    Tablet = 10,
    Gamepad = 11,
    Joystick = 12,
    IlluminationLight = 13,
};

// Radio protocol, as devices and receivers report it.
enum class ProtocolType : u32 {
    Bluetooth = 1,
    TwentySevenMhz = 2,
    Dravo = 3,
    Zelvox = 4,
    DfuLite = 5,
    ZelvoxLite = 6,
    ZelvoxHighReportRate = 7,
    ZelvoxGamepad = 8,
    Halvesk = 9,
    SpindorRom = 10,
    MeridanV2 = 11,
    Rapidel1 = 12,
    Rapidel2 = 13,
    Rapidel2LLPM = 14,
    Rapidel2CA = 15,
    Tavrel = 16,
};

enum class PixelFormat : u8 {
    Rgb888 = 1,
    Mono8 = 2,
    Mono1 = 3,
};

// Texts for diagnostics and logs: static text, one fallback text for every
// value without a text of its own.
const char* hardwareTypeName(const HardwareType& type);
const char* configItemName(const ConfigItem& item);
const char* deviceTypeName(const DeviceType& type);
const char* protocolTypeName(const ProtocolType& type);
const char* featureProtocolName(const ProtocolKind& kind);
std::string pixelFormatName(const PixelFormat& format);

std::ostream& operator<<(std::ostream& os, HardwareType type);
std::ostream& operator<<(std::ostream& os, ConfigItem item);
std::ostream& operator<<(std::ostream& os, DeviceType type);
std::ostream& operator<<(std::ostream& os, ProtocolKind kind);
std::ostream& operator<<(std::ostream& os, ProtocolType type);
// A byte as a number in the stream's base, width and fill, never a character.
std::ostream& operator<<(std::ostream& os, Byte b);

// Two hexadecimal digits per byte, no separator, in the stream's letter case;
// leaves the stream in decimal with fill '0'.
std::ostream& write_hex(const Byte* first, const Byte* last, std::ostream& os);

} // namespace tarnic
