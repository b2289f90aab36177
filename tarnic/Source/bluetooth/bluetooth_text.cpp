#include "bluetooth/bluetooth_text.h"

#include <cstdio>

#include "async/text.h"

namespace tarnic {

namespace {

struct Named {
    u32 value;
    const char* name;
};

constexpr Named kFlagNames[] = {
    {0x1, "BDIF_ADDRESS"},
    {0x2, "BDIF_COD"},
    {0x4, "BDIF_NAME"},
    {0x8, "BDIF_PAIRED"},
    {0x10, "BDIF_PERSONAL"},
    {0x20, "BDIF_CONNECTED"},
    {0x40, "BDIF_SHORT_NAME"},
    {0x80, "BDIF_VISIBLE"},
    {0x100, "BDIF_SSP_SUPPORTED"},
    {0x200, "BDIF_SSP_PAIRED"},
    {0x400, "BDIF_SSP_MITM_PROTECTED"},
    {0x1000, "BDIF_RSSI"},
    {0x2000, "BDIF_EIR"},
    {0x4000, "BDIF_BR"},
    {0x8000, "BDIF_LE"},
    {0x10000, "BDIF_LE_PAIRED"},
    {0x20000, "BDIF_LE_PERSONAL"},
    {0x40000, "BDIF_LE_MITM_PROTECTED"},
    {0x80000, "BDIF_LE_PRIVACY_ENABLED"},
};
constexpr u32 kUnnamedFlags = 0xFFF00800;

constexpr Named kConnectionTypes[] = {
    {1, "HCI_CONNECTION_TYPE_ACL"},
    {2, "HCI_CONNECTION_TYPE_SCO"},
    {3, "HCI_CONNECTION_TYPE_LE"},
};

// The stack's own value of PSM_BNEP; the toolchain's headers give 0.
constexpr Named kPsms[] = {
    {0x1, "PSM_SDP"},
    {0x3, "PSM_RFCOMM"},
    {0x5, "PSM_TCS_BIN"},
    {0x7, "PSM_TCS_BIN_CORDLESS"},
    {0xF, "PSM_BNEP"},
    {0x11, "PSM_HID_CONTROL"},
    {0x13, "PSM_HID_INTERRUPT"},
    {0x17, "PSM_AVCTP"},
    {0x19, "PSM_AVDTP"},
    {0x1D, "PSM_UDI_C_PLANE"},
};

template <std::size_t N>
const char* name_of(const Named (&table)[N], u32 value) {
    for (const auto& entry : table) {
        if (entry.value == value) return entry.name;
    }
    return nullptr;
}

} // namespace

std::string bluetooth_address_text(u64 address) {
    unsigned b[6];
    for (int k = 0; k < 6; ++k)
        b[k] = static_cast<unsigned>((address >> (8 * k)) & 0xFF);
    char text[16];
    std::snprintf(text, sizeof text, "%02X%02X:%02X:%02X%02X%02X", b[5], b[4], b[3], b[2], b[1],
                  b[0]);
    return text;
}

std::optional<u64> address_from_key_name(std::string_view name) {
    constexpr std::size_t kDigits = 12;
    if (name.size() <= kDigits) return std::nullopt;
    u64 address = 0;
    for (char c : name.substr(name.size() - kDigits)) {
        const int digit = hex_digit_value(static_cast<signed char>(c));
        if (digit < 0) return std::nullopt;
        address = (address << 4) | static_cast<u64>(digit);
    }
    return address;
}

std::string bdif_flags_text(u32 flags) {
    std::string text;
    for (const auto& entry : kFlagNames) {
        if (flags & entry.value) {
            text += entry.name;
            text += ", ";
        }
    }
    if (const u32 rest = flags & kUnnamedFlags) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(rest));
        text += hex;
        text += ", ";
    }
    if (!text.empty()) text.resize(text.size() - 2);
    return text;
}

std::string hci_connection_type_text(u32 type) {
    if (const char* name = name_of(kConnectionTypes, type)) return name;
    char text[30];
    std::snprintf(text, sizeof text, "connType=%d", static_cast<int>(type));
    return text;
}

std::string psm_text(u32 psm) {
    if (const char* name = name_of(kPsms, psm)) return name;
    char text[30];
    std::snprintf(text, sizeof text, "psm=0x%04x", static_cast<unsigned>(psm));
    return text;
}

} // namespace tarnic
