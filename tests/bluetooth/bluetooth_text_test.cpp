#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bluetooth/bluetooth_text.h"

namespace tarnic {
namespace {

TEST(BluetoothText, AddressTextPutsTheMostSignificantByteFirstInFourTwoSixGroups) {
    EXPECT_EQ(bluetooth_address_text(0x027F3D000001ull), "027F:3D:000001");
    EXPECT_EQ(bluetooth_address_text(0x02B2C3D4E5F6ull), "02B2:C3:D4E5F6");
    EXPECT_EQ(bluetooth_address_text(0), "0000:00:000000");
    // Only the low six bytes are an address.
    EXPECT_EQ(bluetooth_address_text(0xFFFF0000000000ABull), "0000:00:0000AB");
}

TEST(BluetoothText, AddressFromKeyNameReadsTheLastTwelveCharacters) {
    struct Case {
        const char* name;
        std::optional<u64> address;
    };
    const Case cases[] = {
        {"Dev_02B2C3D4E5F6", 0x02B2C3D4E5F6ull},
        {"{00001124-0000-1000-8000-00805f9b34fb}_VID&00027f3d_PID&b012_02b2c3d4e5f6",
         0x02B2C3D4E5F6ull},
        {"x027F3D000001", 0x027F3D000001ull},
        // Twelve characters or fewer name no address.
        {"02B2C3D4E5F6", std::nullopt},
        {"", std::nullopt},
        // A name whose tail is not twelve hexadecimal digits names none either.
        {"Dev_02B2C3D4E5FG", std::nullopt},
        {"Dev_02B2C3-4E5F6", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(address_from_key_name(c.name), c.address) << c.name;
}

TEST(BluetoothText, FlagsTextNamesEachBitAndGathersTheUnnamedOnes) {
    struct Case {
        u32 flags;
        const char* text;
    };
    const Case cases[] = {
        {0, ""},
        {0x28, "BDIF_PAIRED, BDIF_CONNECTED"},
        {0x800, "800"},
        {0x20021, "BDIF_ADDRESS, BDIF_CONNECTED, BDIF_LE_PERSONAL"},
        {0x80000, "BDIF_LE_PRIVACY_ENABLED"},
        {0x80100900, "BDIF_SSP_SUPPORTED, 80100800"},
        {0xFFFFFFFF,
         "BDIF_ADDRESS, BDIF_COD, BDIF_NAME, BDIF_PAIRED, BDIF_PERSONAL, BDIF_CONNECTED, "
         "BDIF_SHORT_NAME, BDIF_VISIBLE, BDIF_SSP_SUPPORTED, BDIF_SSP_PAIRED, "
         "BDIF_SSP_MITM_PROTECTED, BDIF_RSSI, BDIF_EIR, BDIF_BR, BDIF_LE, BDIF_LE_PAIRED, "
         "BDIF_LE_PERSONAL, BDIF_LE_MITM_PROTECTED, BDIF_LE_PRIVACY_ENABLED, FFF00800"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bdif_flags_text(c.flags), c.text) << std::hex << c.flags;
}

TEST(BluetoothText, ConnectionTypeAndPsmTextsFallBackToTheValue) {
    struct Case {
        std::string (*text)(u32);
        u32 value;
        const char* expected;
    };
    const Case cases[] = {
        {hci_connection_type_text, 1, "HCI_CONNECTION_TYPE_ACL"},
        {hci_connection_type_text, 2, "HCI_CONNECTION_TYPE_SCO"},
        {hci_connection_type_text, 3, "HCI_CONNECTION_TYPE_LE"},
        {hci_connection_type_text, 0, "connType=0"},
        {hci_connection_type_text, 0xFFFFFFFF, "connType=-1"},
        {psm_text, 0x1, "PSM_SDP"},
        {psm_text, 0x3, "PSM_RFCOMM"},
        {psm_text, 0x5, "PSM_TCS_BIN"},
        {psm_text, 0x7, "PSM_TCS_BIN_CORDLESS"},
        {psm_text, 0xF, "PSM_BNEP"},
        {psm_text, 0x11, "PSM_HID_CONTROL"},
        {psm_text, 0x13, "PSM_HID_INTERRUPT"},
        {psm_text, 0x17, "PSM_AVCTP"},
        {psm_text, 0x19, "PSM_AVDTP"},
        {psm_text, 0x1D, "PSM_UDI_C_PLANE"},
        {psm_text, 0, "psm=0x0000"},
        {psm_text, 0x1F, "psm=0x001f"},
        {psm_text, 0xABCDE, "psm=0xabcde"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text(c.value), c.expected) << c.value;
}

} // namespace
} // namespace tarnic
