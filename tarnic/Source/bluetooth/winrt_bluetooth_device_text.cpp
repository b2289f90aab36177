/*
 * Converts addresses, reports and device-supplied values between raw bytes and the forms the bus
 * and device use. The functions share no state, and short input gives an empty, absent or refused
 * result instead of an exception. notificationReport puts two header bytes in front of an incoming
 * value; gattPacket strips two from an outgoing report.
 */
#include "bluetooth/winrt_bluetooth_device_text.h"

#include <algorithm>
#include <cstdlib>

namespace tarnic {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, Byte b) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0F]);
}

} // namespace

std::string formatBluetoothAddress(const std::vector<Byte>& bytes) {
    if (bytes.size() < 6) return {};
    std::string text;
    text.reserve(kAddressTextLength);
    for (std::size_t i = 0; i < 6; ++i) {
        if (i != 0) text.push_back(':');
        appendHex(text, bytes[i]);
    }
    return text;
}

std::string formatBluetoothAddress(u64 address) {
    std::vector<Byte> bytes(6);
    // The shift falls from 40 to 0, so bits above the low 48 are dropped.
    for (std::size_t i = 0; i < 6; ++i)
        bytes[i] = static_cast<Byte>(address >> (8 * (5 - i)));
    return formatBluetoothAddress(bytes);
}

u64 parseAddress(const std::string& text) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text) {
        if (c != ':') digits.push_back(c);
    }
    // More than 16 significant digits saturate to the largest u64.
    return std::strtoull(digits.c_str(), nullptr, 16);
}

std::optional<std::string> addressOfDeviceId(const std::string& id) {
    if (id.size() < kAddressTextLength) return std::nullopt;
    return id.substr(id.size() - kAddressTextLength);
}

NotificationReport notificationReport(const std::vector<Byte>& value) {
    NotificationReport out;
    out.report.reserve(kGattReportBytes);
    out.report.push_back(value.size() > 7 ? 0x11 : 0x10);
    out.report.push_back(0xFF);
    const std::size_t taken = std::min(value.size(), kGattReportBytes - 2);
    out.report.insert(out.report.end(), value.begin(),
                      value.begin() + static_cast<std::ptrdiff_t>(taken));
    out.report.resize(kGattReportBytes, 0);
    // Capped before the addition so that the u32 cannot wrap. It may exceed the report's size: a
    // 25-byte value gives length 27 beside 20 bytes.
    out.length = static_cast<u32>(std::min<std::size_t>(value.size(), 0xFFFFFFF0u) + 2);
    return out;
}

GattPacket gattPacket(const std::vector<Byte>& report) {
    GattPacket out;
    if (report.size() < 2) {
        out.refusal = ErrorCode::WriteTooShort;
        return out;
    }
    if (report.size() > kGattReportBytes) {
        out.refusal = ErrorCode::WriteExceedsCollectionSize;
        return out;
    }
    // The two leading bytes are dropped unchecked; a 7-byte report becomes 5 bytes and 13 zeros.
    out.packet.assign(report.begin() + 2, report.end());
    out.packet.resize(kGattPacketBytes, 0);
    return out;
}

std::optional<u32> pnpProductId(const std::vector<Byte>& value) {
    if (value.size() < 5) return std::nullopt;
    return static_cast<u32>(value[3]) | (static_cast<u32>(value[4]) << 8);
}

std::string capText(std::string text, std::size_t max) {
    if (text.size() <= max) return text;
    // text[cut] is the first byte dropped; a continuation byte there means a split sequence. With
    // max 4, "abc" plus a two-byte character is cut to "abc".
    std::size_t cut = max;
    // Back off continuation bytes so that no sequence is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text;
}

} // namespace tarnic
