#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Windows/win32_device_fixture.h"

namespace tarnic::test {
namespace {

using namespace std::chrono_literals;

// A Bluetooth LE HID collection: no ids in its attributes, the long-report
// collection of usage page 0xFF43, and a path that may carry the ids.
SimHidSetup le_collection(const std::wstring& path) {
    SimHidSetup s = SimHidSetup::long_collection(0xB012, 40);
    s.path = path;
    s.vendor_id = 0;
    s.product_id = 0;
    s.version = 0;
    s.usage_page = 0xFF43;
    s.usage = 0x0202;
    s.parent_enumerator = L"BTHLEDEVICE";
    return s;
}

const std::wstring kLePrefix = L"\\\\?\\hid#{00001812-0000-1000-8000-00805f9b34fb}_dev_vid&02";

// The HID parser's calls leave the Windows error as it was: any value.
constexpr u32 kAnyValue = 0xFFFFFFFF;

struct OpenRow {
    const char* name;
    std::function<void(SimHidSetup&)> change;
    ErrorCode code; // Success: it opens
    u32 value = 0;
};

class OpenChecks : public Win32DeviceTest, public ::testing::WithParamInterface<OpenRow> {};

TEST_P(OpenChecks, DecideWhetherTheCollectionIsTheMakers) {
    SimHidSetup setup = SimHidSetup::long_collection(0xB012);
    GetParam().change(setup);
    auto i = add(setup);
    auto device = device_for(i);
    const bool opened = device->open();
    const auto [code, value] = last_error_pair();
    if (GetParam().code == ErrorCode::Success) {
        EXPECT_TRUE(opened) << "last error " << static_cast<u32>(code);
    } else {
        EXPECT_FALSE(opened);
        EXPECT_EQ(code, GetParam().code);
        if (GetParam().value != kAnyValue) {
            EXPECT_EQ(value, GetParam().value);
        }
        // Nothing that the failed open made is left behind.
        EXPECT_EQ(system->open_handles(), 0u);
        EXPECT_EQ(system->active_notifications(), 0u);
    }
    EXPECT_EQ(system->preparsed_open(), 0u);
}

const OpenRow kOpenRows[] = {
    {"VendorPageUsage2", [](SimHidSetup&) {}, ErrorCode::Success},
    {"VendorPageUsage1", [](SimHidSetup& s) { s = SimHidSetup::short_collection(0xB012); },
     ErrorCode::Success},
    {"VendorPageUsage3", [](SimHidSetup& s) { s.usage = 3; }, ErrorCode::NotKxppUsageCode},
    {"OtherVendor", [](SimHidSetup& s) { s.vendor_id = 0x1234; }, ErrorCode::NotPendralVendorId,
     0x1234},
    {"NoVendorButAVersion",
     [](SimHidSetup& s) {
         s.vendor_id = 0;
         s.product_id = 0;
         s.version = 0x0100;
     },
     ErrorCode::NotPendralVendorId, 0},
    {"NoVendorButAProduct",
     [](SimHidSetup& s) {
         s.vendor_id = 0;
         s.version = 0;
     },
     ErrorCode::NotPendralVendorId, 0},
    {"CollectionsPageKind2OfKinds6",
     [](SimHidSetup& s) {
         s.usage_page = 0xFF43;
         s.usage = 0x0602;
     },
     ErrorCode::Success},
    {"CollectionsPageKindNotInKinds",
     [](SimHidSetup& s) {
         s.usage_page = 0xFF43;
         s.usage = 0x0402;
     },
     ErrorCode::NotKxppUsageCode},
    {"CollectionsPageNoKindBit",
     [](SimHidSetup& s) {
         s.usage_page = 0xFF43;
         s.usage = 0x0300;
     },
     ErrorCode::NotKxppUsageCode},
    {"CollectionsPageTwoKindBits",
     [](SimHidSetup& s) {
         s.usage_page = 0xFF43;
         s.usage = 0x0303;
     },
     ErrorCode::NotKxppUsageCode},
    {"GenericDesktopPage",
     [](SimHidSetup& s) {
         s.usage_page = 0x0001;
         s.usage = 0x0004;
     },
     ErrorCode::NonVendorUsagePage},
    {"TwoOutputReports",
     [](SimHidSetup& s) {
         s.output_value_ids = {0x10, 0x11};
     },
     ErrorCode::NotKxppUsageCode},
    {"OutputAsButtonsAndValues", [](SimHidSetup& s) { s.output_button_ids = {0x12}; },
     ErrorCode::NotKxppUsageCode},
    {"NoInputReport", [](SimHidSetup& s) { s.input_value_caps = 0; }, ErrorCode::NotKxppUsageCode},
    {"InputLongerThanOutput", [](SimHidSetup& s) { s.input_length = 64; },
     ErrorCode::NotKxppUsageCode},
    {"OutputReportAsAButton",
     [](SimHidSetup& s) {
         s.output_value_ids.clear();
         s.output_button_ids = {0x11};
     },
     ErrorCode::Success},
    {"CannotOpen", [](SimHidSetup& s) { s.open_error = ERROR_ACCESS_DENIED; },
     ErrorCode::FailedToOpenDevice, ERROR_ACCESS_DENIED},
    {"NoAttributes", [](SimHidSetup& s) { s.attributes_error = ERROR_GEN_FAILURE; },
     ErrorCode::CannotGetHidAttributes, ERROR_GEN_FAILURE},
    {"NoPreparsedData", [](SimHidSetup& s) { s.preparsed_error = ERROR_NOT_ENOUGH_MEMORY; },
     ErrorCode::CannotGetPreparsedData, ERROR_NOT_ENOUGH_MEMORY},
    {"NoCaps", [](SimHidSetup& s) { s.caps_status = HIDP_STATUS_INVALID_PREPARSED_DATA; },
     ErrorCode::CannotGetHidCaps, kAnyValue},
    {"NoValueCaps",
     [](SimHidSetup& s) { s.value_caps_status = HIDP_STATUS_INVALID_PREPARSED_DATA; },
     ErrorCode::CannotGetHidCaps, kAnyValue},
    {"LeCollectionWithShortReportId",
     [](SimHidSetup& s) {
         s = le_collection(kLePrefix + L"7f3d_pid&b012");
         s.output_value_ids = {0x10};
     },
     ErrorCode::NotKxppUsageCode},
    {"LeCollectionOfShortReports",
     [](SimHidSetup& s) {
         s = le_collection(kLePrefix + L"7f3d_pid&b012");
         s.usage = 0x0301;
     },
     ErrorCode::NotKxppUsageCode},
};

INSTANTIATE_TEST_SUITE_P(Win32Device, OpenChecks, ::testing::ValuesIn(kOpenRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Win32DeviceTest, IdentificationIsKeptAcrossReopens) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    auto device = device_for(i);
    ASSERT_TRUE(device->open());
    EXPECT_EQ(device->vendor_id(), 0x7F3D);
    EXPECT_EQ(device->product_id(), 0xB012u);
    EXPECT_EQ(device->version_number(), 0x0100);
    EXPECT_EQ(device->report_length(), 20u);
    EXPECT_EQ(device->report_lengths(), (std::map<u8, i32>{{0x11, 20}}));
    EXPECT_EQ(device->protocol_kind(), ProtocolKind::Kxp20);
    EXPECT_EQ(device->hardware_type(), HardwareType::USB);
    EXPECT_EQ(system->handles_opened(), 1u);

    // Open again while the handle is registered: no system call at all.
    ASSERT_TRUE(device->open());
    EXPECT_EQ(system->handles_opened(), 1u);

    device->close();
    EXPECT_EQ(system->open_handles(), 0u);
    ASSERT_TRUE(device->open());
    EXPECT_EQ(system->handles_opened(), 2u);
    EXPECT_EQ(device->product_id(), 0xB012u);
    device->close();
}

TEST_F(Win32DeviceTest, ProductStringKeepsItsTerminator) {
    struct Row {
        std::wstring product;
        std::string name;
    };
    const std::wstring long_text(200, L'W');
    const std::vector<Row> rows = {
        {L"Vorrel R\u00E4d", "Vorrel R\xC3\xA4"
                             "d"},
        {L"", ""},
        // Cut to the 126 characters offered; never read past the buffer.
        {long_text, std::string(126, 'W')},
    };
    unsigned serial = 1;
    for (const auto& row : rows) {
        auto setup = SimHidSetup::long_collection(0xB012, serial++);
        setup.product = row.product;
        auto device = device_for(add(setup));
        ASSERT_TRUE(device->open());
        EXPECT_EQ(device->name(), row.name);
        EXPECT_EQ(device->name_async().get(), row.name);
        device->close();
    }
}

TEST_F(Win32DeviceTest, ACollectionOfAWholeDeviceIsGroupedByItsParent) {
    struct Row {
        const char* name;
        u16 product;
        u16 page;
        u16 usage;
        u32 kind;
        u32 kinds;
    };
    const std::vector<Row> rows = {
        {"long collection", 0xB012, 0xFF00, 2, 2, 3},
        {"short collection", 0xB012, 0xFF00, 1, 1, 3},
        {"kinds in the usage", 0xB012, 0xFF43, 0x0602, 2, 6},
        {"single long collection", 0xB170, 0xFF00, 2, 2, 2},
        {"own kinds only", 0xB012, 0xFF43, 0x0202, 2, 2},
    };
    unsigned serial = 1;
    for (const auto& row : rows) {
        auto setup = row.usage == 1 ? SimHidSetup::short_collection(row.product, serial)
                                    : SimHidSetup::long_collection(row.product, serial);
        ++serial;
        setup.usage_page = row.page;
        setup.usage = row.usage;
        auto device = device_for(add(setup));
        ASSERT_TRUE(device->open()) << row.name;
        EXPECT_EQ(device->report_kind(), row.kind) << row.name;
        EXPECT_EQ(device->report_kinds(), row.kinds) << row.name;
        const std::string parent = to_utf8_lower(setup.parent_instance_id.c_str());
        if (row.kind != row.kinds) {
            EXPECT_EQ(device->combine_key(), parent) << row.name;
            EXPECT_EQ(device->parent_instance_id(), parent) << row.name;
        } else {
            EXPECT_EQ(device->combine_key(), device->path()) << row.name;
            EXPECT_EQ(device->parent_instance_id(), "") << row.name;
        }
        device->close();
    }
}

TEST_F(Win32DeviceTest, AConfigurationBlobSelectsTheSecondProtocol) {
    // Usage 3 fails the usage rules, which the blob's collection skips.
    ConfigBlob blob;
    blob.first = 0xFF00;
    blob.second = 3;
    manager->config_set_blob_async(0xB012, blob).get();
    host = SimWin32Host::create(system, manager);
    auto setup = SimHidSetup::long_collection(0xB012);
    setup.usage = 3;
    auto device = device_for(add(setup));
    ASSERT_TRUE(device->open());
    EXPECT_EQ(device->protocol_kind(), ProtocolKind::Tessaran);
    EXPECT_EQ(device->report_kind(), 1u);
    EXPECT_EQ(device->report_kinds(), 1u);
    device->close();

    // A blob of another usage leaves the rules in force.
    auto other = SimHidSetup::long_collection(0xB012, 2);
    other.usage = 4;
    auto refused = device_for(add(other));
    EXPECT_FALSE(refused->open());
    EXPECT_EQ(last_error_pair().first, ErrorCode::NotKxppUsageCode);
}

TEST_F(Win32DeviceTest, LeIdsAreTakenFromThePathWithoutAProbe) {
    auto i = add(le_collection(kLePrefix + L"7f3d_pid&b012_rev&0001#9&1&0&0000#{x}"));
    auto device = device_for(i);
    ASSERT_TRUE(device->open());
    EXPECT_EQ(device->vendor_id(), 0x7F3D);
    EXPECT_EQ(device->product_id(), 0xB012u);
    EXPECT_TRUE(i->written().empty()) << "no probe";
    device->close();
}

TEST_F(Win32DeviceTest, AnLePathWithoutItsIdsLeavesThemToTheProbe) {
    struct Row {
        const char* name;
        std::wstring path;
    };
    const std::vector<Row> rows = {
        // Nothing follows the product id.
        {"ids at the very end", kLePrefix + L"7f3d_pid&b012"},
        {"not hexadecimal", kLePrefix + L"7f3g_pid&b012_rev&0001#x"},
        {"a sign before the digits", kLePrefix + L"-7f3_pid&b012_rev&0001#x"},
        {"another vendor", kLePrefix + L"1234_pid&b012_rev&0001#x"},
        {"product 0", kLePrefix + L"7f3d_pid&0000_rev&0001#x"},
    };
    unsigned serial = 0;
    for (const auto& row : rows) {
        auto setup = le_collection(row.path);
        setup.instance_id += std::to_wstring(++serial);
        // The firmware answers the probe with the long-report transport bit
        // and product id 0xB013.
        setup.firmware = std::make_shared<SimFirmware>();
        setup.firmware->set_model(0x0002, 0xB013, 0);
        auto i = add(setup);
        auto device = device_for(i);
        ASSERT_TRUE(device->open()) << row.name;
        EXPECT_EQ(device->vendor_id(), 0x7F3D) << row.name;
        EXPECT_EQ(device->product_id(), 0xB013u) << row.name;
        ASSERT_EQ(i->written().size(), 1u) << row.name;
        const std::vector<Byte> probe = {0x11, 0xFF, 0x02, 0x0F, 0, 0, 0, 0, 0, 0,
                                         0,    0,    0,    0,    0, 0, 0, 0, 0, 0};
        EXPECT_EQ(i->written().front(), probe) << row.name;
        device->close();

        // Known now: a reopen sends no second probe.
        ASSERT_TRUE(device->open()) << row.name;
        EXPECT_EQ(i->written().size(), 1u) << row.name;
        device->close();
    }
}

TEST_F(Win32DeviceTest, AProbeWithoutAnAnswerFailsTheOpen) {
    auto setup = le_collection(kLePrefix + L"7f3d_pid&b012");
    auto i = add(setup);
    // A reply of another transport is no answer either.
    i->set_responder([](const std::vector<Byte>& request) {
        std::vector<Byte> reply = request;
        reply[10] = 0x04;
        return std::vector<std::vector<Byte>>{reply};
    });
    auto device = device_for(i);
    EXPECT_FALSE(device->open());
    EXPECT_EQ(last_error_pair().first, ErrorCode::NotKxppUsageCode);
    EXPECT_EQ(i->written().size(), 1u);
    EXPECT_EQ(device->vendor_id(), 0);
    EXPECT_EQ(system->open_handles(), 0u);
}

TEST_F(Win32DeviceTest, OpenFailsWhenTheBusCannotTakeTheHandle) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    auto device = device_for(i);
    system->fail_registrations(ERROR_INVALID_DATA);
    EXPECT_FALSE(device->open());
    EXPECT_EQ(last_error_pair(), std::make_pair(ErrorCode::CannotOpenHandleToDevice,
                                                static_cast<u32>(ERROR_INVALID_DATA)));
    system->fail_registrations(0);
    host->set_no_window(true);
    EXPECT_FALSE(device->open());
    EXPECT_EQ(last_error_pair().first, ErrorCode::ShuttingDown);
    EXPECT_EQ(system->open_handles(), 0u);

    // With the bus gone the device cannot be opened either.
    host->set_no_window(false);
    host.reset();
    EXPECT_FALSE(device->open());
    EXPECT_EQ(last_error_pair().first, ErrorCode::ShuttingDown);
    EXPECT_EQ(system->open_handles(), 0u);
}

TEST_F(Win32DeviceTest, AnEmptyPathOrAMissingInterfaceCannotBeOpened) {
    auto empty = host->make_device("");
    EXPECT_FALSE(empty->open());
    EXPECT_EQ(last_error_pair().first, ErrorCode::DevicePathEmpty);
    auto missing = host->make_device("\\\\?\\hid#vid_7f3d&pid_b012#none");
    EXPECT_FALSE(missing->open());
    EXPECT_EQ(last_error_pair(), std::make_pair(ErrorCode::FailedToOpenDevice,
                                                static_cast<u32>(ERROR_FILE_NOT_FOUND)));
    EXPECT_STREQ(get_last_error().message, "CreateFile failed");
}

TEST_F(Win32DeviceTest, AReleasedHandleIsReopenedAtTheNextOpen) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    auto device = device_for(i);
    ASSERT_TRUE(device->open());
    const HANDLE first = i->last_handle();
    ASSERT_TRUE(host->query_remove(first));
    EXPECT_EQ(system->open_handles(), 0u);
    ASSERT_TRUE(device->open());
    EXPECT_EQ(system->handles_opened(), 2u);
    EXPECT_EQ(system->open_handles(), 1u);
    device->close();
}

} // namespace
} // namespace tarnic::test
