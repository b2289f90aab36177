/*
 * Converts between fixed-length reports, which carry a report id and, in the second form, a device
 * index, and the bare bytes of a GATT characteristic, and reads a product id out of an interface
 * path. The two report functions are not exact inverses: incoming data is zero-padded or cut to
 * kReportLength, while second-form outgoing data loses its trailing zeros. No state is kept
 * between calls, so their order is free.
 */
#include "bluetooth/gatt_reports.h"

#include <algorithm>

namespace tarnic::gatt_reports {

namespace {

constexpr char kVendorMark[] = "}_dev_vid&02";
// From the '}' to the product id's digits, and how far the path must reach.
constexpr std::size_t kDigitsAt = 21;
constexpr std::size_t kDigitCount = 4;
constexpr std::size_t kReach = 25;

constexpr Byte kShortReportId = 0x10;
constexpr Byte kLongReportId = 0x11;
constexpr Byte kSelfIndex = 0xFF;
// Notifications shorter than this fit a short report.
constexpr std::size_t kLongNotification = 8;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

u16 product_id_from_path(const std::string& path) {
    const std::size_t at = path.find(kVendorMark);
    // One character must follow the digits: with the mark at 10 they take positions 31 to 34, and
    // the path needs at least 36 characters.
    if (at == std::string::npos || at + kReach >= path.size()) return 0;
    // The leading hexadecimal digits of the four; none leaves the id at 0.
    u32 value = 0;
    for (std::size_t k = 0; k < kDigitCount; ++k) {
        const int digit = hex_digit(path[at + kDigitsAt + k]);
        if (digit < 0) break;
        value = value * 16 + static_cast<u32>(digit);
    }
    return static_cast<u16>(value);
}

std::vector<Byte> input_report(const Byte* data, std::size_t size, bool first_form) {
    std::vector<Byte> report;
    report.reserve(kReportLength);
    report.push_back(size < kLongNotification ? kShortReportId : kLongReportId);
    if (!first_form) report.push_back(kSelfIndex);
    // This leaves 19 bytes in first form and 18 in second; longer data is cut there.
    const std::size_t room = kReportLength - report.size();
    if (data) report.insert(report.end(), data, data + std::min(size, room));
    report.resize(kReportLength, 0);
    return report;
}

std::vector<Byte> characteristic_value(const std::vector<Byte>& report, bool first_form) {
    if (first_form) {
        std::vector<Byte> padded = report;
        padded.resize(kReportLength, 0);
        return std::vector<Byte>(padded.begin() + 1, padded.end());
    }
    if (report.size() < kShortestReport) return {0};
    std::size_t end = report.size();
    // Stopping at three bytes keeps one payload byte: 10 FF 05 00 00 gives 05, and 11 FF 00 00
    // gives 00.
    while (end > kShortestReport + 1 && report[end - 1] == 0)
        --end;
    if (end == kShortestReport) return {0};
    return std::vector<Byte>(report.begin() + kShortestReport, report.begin() + end);
}

} // namespace tarnic::gatt_reports
