// What the Win32 GATT device reads from an interface path and how reports
// become characteristic values and notifications become reports.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/gatt_reports.h"

namespace tarnic::gatt_reports {
namespace {

using Bytes = std::vector<Byte>;

TEST(GattProductId, IsReadFromTheVendorMarkOnly) {
    const std::string head = "\\\\?\\bthledevice#{00010000-0000-1000-8000-6b2e95c47f3d}";
    struct Case {
        std::string path;
        u16 expected;
    } cases[] = {
        {head + "_dev_vid&027f3d_pid&1234_rev&0001_a1b2c3d4e5f6#9&1&0", 0x1234},
        {head + "_dev_vid&027f3d_pid&b01a_rev&", 0xB01A},
        // Nothing after the digits: the path is too short to hold an id.
        {head + "_dev_vid&027f3d_pid&1234", 0},
        {head + "_dev_vid&027f3d_pid&1234_", 0x1234},
        // Not hexadecimal: the leading digits only, none gives 0.
        {head + "_dev_vid&027f3d_pid&12zz_rev&", 0x12},
        {head + "_dev_vid&027f3d_pid&zz12_rev&", 0},
        {head + "_dev_vid&017f3d_pid&1234_rev&", 0},
        {"", 0},
        {"}_dev_vid&02", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(product_id_from_path(c.path), c.expected) << c.path;
}

TEST(GattInputReport, IsAlwaysTwentyBytesWithTheReportIdOfItsLength) {
    const Bytes six{1, 2, 3, 4, 5, 6};
    Bytes twenty(20);
    for (std::size_t k = 0; k < twenty.size(); ++k)
        twenty[k] = static_cast<Byte>(0xA0 + k);

    Bytes second_six{0x10, 0xFF, 1, 2, 3, 4, 5, 6};
    second_six.resize(20, 0);
    EXPECT_EQ(input_report(six.data(), six.size(), false), second_six);

    Bytes first_six{0x10, 1, 2, 3, 4, 5, 6};
    first_six.resize(20, 0);
    EXPECT_EQ(input_report(six.data(), six.size(), true), first_six);

    Bytes second_twenty{0x11, 0xFF};
    second_twenty.insert(second_twenty.end(), twenty.begin(), twenty.begin() + 18);
    EXPECT_EQ(input_report(twenty.data(), twenty.size(), false), second_twenty);

    const Bytes seven(7, 0x33), eight(8, 0x33);
    EXPECT_EQ(input_report(seven.data(), seven.size(), true)[0], 0x10);
    EXPECT_EQ(input_report(eight.data(), eight.size(), true)[0], 0x11);

    Bytes empty{0x10, 0xFF};
    empty.resize(20, 0);
    EXPECT_EQ(input_report(nullptr, 0, false), empty);
}

TEST(GattCharacteristicValue, SecondFormDropsHeaderAndTrailingZeros) {
    Bytes long_report{0x11, 0xFF, 0x0A, 0x1B};
    long_report.resize(20, 0);
    struct Case {
        Bytes report;
        Bytes value;
    } cases[] = {
        {long_report, {0x0A, 0x1B}},
        {{0x10, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x00}},
        {{0x10, 0xFF, 0x00, 0x07, 0x00}, {0x00, 0x07}},
        {{0x10, 0xFF}, {0x00}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(characteristic_value(c.report, false), c.value);
}

TEST(GattCharacteristicValue, FirstFormIsThePaddedReportWithoutItsId) {
    Bytes expected{0xFF, 0x01, 0x0A};
    expected.resize(19, 0);
    EXPECT_EQ(characteristic_value({0x10, 0xFF, 0x01, 0x0A, 0x00}, true), expected);
    Bytes full(20, 0x5A);
    EXPECT_EQ(characteristic_value(full, true), Bytes(19, 0x5A));
}

} // namespace
} // namespace tarnic::gatt_reports
