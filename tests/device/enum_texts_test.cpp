#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "device/enum_texts.h"

namespace tarnic {
namespace {

template <class E>
std::string streamed(E value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

struct Case {
    std::int64_t value;
    const char* text;
};

// Every listed value, the holes and the ends of each range. The stream form
// writes the same text as the name function.
TEST(EnumTexts, NamesAndStreamFormsAgree) {
    for (const Case& c : std::vector<Case>{{0, "USB"},
                                           {1, "Meridan"},
                                           {2, "Bluetooth"},
                                           {3, "BLE"},
                                           {4, "Unknown"},
                                           {5, "Accessory"},
                                           {6, "Unknown"},
                                           {0xFFFFFFFF, "Unknown"}}) {
        const auto v = static_cast<HardwareType>(c.value);
        EXPECT_STREQ(hardwareTypeName(v), c.text) << c.value;
        EXPECT_EQ(streamed(v), c.text) << c.value;
    }
    for (const Case& c : std::vector<Case>{{-1, "Unknown"},
                                           {0, "Bluetooth"},
                                           {1, "Ble"},
                                           {2, "BleMonitor"},
                                           {3, "Gattkx"},
                                           {4, "Unknown"},
                                           {5, "Meridan"},
                                           {6, "Usb"},
                                           {7, "BleDisableCccd"},
                                           {8, "MeridanBrb"},
                                           {9, "GenericCache"},
                                           {10, "IgnoreKxp20Busy"},
                                           {11, "SystemCommandMutex"},
                                           {12, "ResetPolicy2"},
                                           {13, "Unknown"},
                                           {-2147483647 - 1, "Unknown"}}) {
        const auto v = static_cast<ConfigItem>(c.value);
        EXPECT_STREQ(configItemName(v), c.text) << c.value;
        EXPECT_EQ(streamed(v), c.text) << c.value;
    }
    for (const Case& c : std::vector<Case>{{0, "Unknown"},
                                           {1, "Keyboard"},
                                           {5, "SpeakerPhone"},
                                           {6, "Unknown"},
                                           {7, "RemoteControl"},
                                           {11, "Gamepad"},
                                           {12, "Joystick"},
                                           {13, "IlluminationLight"},
                                           {14, "Unknown"}}) {
        const auto v = static_cast<DeviceType>(c.value);
        EXPECT_STREQ(deviceTypeName(v), c.text) << c.value;
        EXPECT_EQ(streamed(v), c.text) << c.value;
    }
    for (const Case& c : std::vector<Case>{{0, "Unknown"},
                                           {1, "Bluetooth"},
                                           {2, "TwentySevenMhz"},
                                           {7, "ZelvoxHighReportRate"},
                                           {14, "Rapidel2LLPM"},
                                           {15, "Rapidel2CA"},
                                           {16, "Tavrel"},
                                           {17, "Unknown"}}) {
        const auto v = static_cast<ProtocolType>(c.value);
        EXPECT_STREQ(protocolTypeName(v), c.text) << c.value;
        EXPECT_EQ(streamed(v), c.text) << c.value;
    }
    for (const Case& c : std::vector<Case>{{0, "Unknown Feature Protocol"},
                                           {1, "KXP++ 1.0"},
                                           {2, "KXP++ 2.0"},
                                           {3, "Tessaran++"},
                                           {4, "Unknown Feature Protocol"}}) {
        const auto v = static_cast<ProtocolKind>(c.value);
        EXPECT_STREQ(featureProtocolName(v), c.text) << c.value;
        EXPECT_EQ(streamed(v), c.text) << c.value;
    }
    for (const Case& c : std::vector<Case>{
             {0, "Unknown"}, {1, "Rgb888"}, {2, "Mono8"}, {3, "Mono1"}, {4, "Unknown"}}) {
        EXPECT_EQ(pixelFormatName(static_cast<PixelFormat>(c.value)), c.text) << c.value;
    }
}

TEST(EnumTexts, StreamSettingsApplyToTheText) {
    std::ostringstream os;
    os << std::setw(6) << std::setfill('.') << HardwareType::BLE;
    EXPECT_EQ(os.str(), "...BLE");
}

TEST(EnumTexts, ByteIsWrittenAsANumberInTheStreamsFormat) {
    std::ostringstream os;
    os << Byte{0x1A} << ' ' << std::hex << Byte{0x1A} << ' ' << std::setw(4) << std::setfill('0')
       << Byte{0x05};
    EXPECT_EQ(os.str(), "26 1a 0005");
}

TEST(EnumTexts, WriteHexLeavesTheStreamDecimal) {
    const Byte bytes[] = {0x10, 0xFF, 0x05};
    std::ostringstream lower;
    write_hex(bytes, bytes + 3, lower) << 26;
    EXPECT_EQ(lower.str(), "10ff0526");

    std::ostringstream upper;
    upper << std::uppercase;
    write_hex(bytes, bytes + 3, upper) << ':' << std::setw(3) << 7;
    EXPECT_EQ(upper.str(), "10FF05:007");

    std::ostringstream empty;
    write_hex(bytes, bytes, empty) << 26;
    write_hex(nullptr, nullptr, empty) << 27;
    // A reversed range writes nothing rather than running past the end.
    write_hex(bytes + 3, bytes, empty) << 28;
    EXPECT_EQ(empty.str(), "262728");
}

} // namespace
} // namespace tarnic
