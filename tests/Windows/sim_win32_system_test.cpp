// The substitute table behaves as the system does where the library relies
// on it: the SetupAPI size protocol, pipe handles that carry one report per
// message, broken pipes reported as a removed device, held and cancelled
// writes, and notification bookkeeping.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "support/sim_win32_system.h"

namespace tarnic::test {
namespace {

using namespace std::chrono_literals;

class SimTable : public ::testing::Test {
protected:
    void SetUp() override {
        system = SimWin32System::create();
        auto setup = SimHidSetup::long_collection(0xB012);
        setup.firmware = std::make_shared<SimFirmware>();
        device = system->add(setup);
    }
    void TearDown() override {
        for (HANDLE h : opened)
            CloseHandle(h);
        EXPECT_EQ(system->open_handles(), 0u);
        EXPECT_EQ(system->info_sets_open(), 0u);
    }

    HANDLE open() {
        auto wide = to_wide(device->library_path());
        HANDLE h = system->CreateFileW(wide.data(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OVERLAPPED, nullptr);
        if (h != INVALID_HANDLE_VALUE) opened.push_back(h);
        return h;
    }

    // One overlapped call on the handle through the table's file calls,
    // waited for; the outcome and the Windows error.
    struct Outcome {
        BOOL ok;
        DWORD error;
        DWORD count;
    };
    Outcome read(HANDLE h, std::vector<Byte>& buffer) {
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        OVERLAPPED o{};
        o.hEvent = event;
        DWORD n = 0;
        BOOL ok =
            system->io().ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &n, &o);
        if (!ok && GetLastError() == ERROR_IO_PENDING)
            ok = system->io().GetOverlappedResult(h, &o, &n, TRUE);
        const Outcome out{ok, ok ? 0 : GetLastError(), n};
        CloseHandle(event);
        return out;
    }

    std::shared_ptr<SimWin32System> system;
    std::shared_ptr<SimHidInterface> device;
    std::vector<HANDLE> opened;
};

TEST_F(SimTable, EnumerationFollowsTheSetupApiSizeProtocol) {
    HDEVINFO set = system->SetupDiGetClassDevsW(&hid_class(), nullptr, nullptr,
                                                DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_TRUE(system->SetupDiEnumDeviceInterfaces(set, nullptr, &hid_class(), 0, &data));
    DWORD required = 0;
    EXPECT_FALSE(
        system->SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<DWORD> storage(required / sizeof(DWORD) + 1);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
    detail->cbSize = 6; // not the size of the fixed part
    EXPECT_FALSE(
        system->SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(
        system->SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, &info));
    EXPECT_EQ(to_utf8_lower(detail->DevicePath), device->library_path());
    EXPECT_EQ(system->instance_id_of_devnode(info.DevInst),
              "hid\\vid_7f3d&pid_b012&mi_02&col02\\8&0000&0&0001");
    EXPECT_FALSE(system->SetupDiEnumDeviceInterfaces(set, nullptr, &hid_class(), 1, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(system->SetupDiDestroyDeviceInfoList(set));

    // An unplugged interface is not listed.
    device->unplug();
    set = system->SetupDiGetClassDevsW(&hid_class(), nullptr, nullptr,
                                       DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_FALSE(system->SetupDiEnumDeviceInterfaces(set, nullptr, &hid_class(), 0, &data));
    system->SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SimTable, TheParentsEnumeratorNameComesInTwoCalls) {
    HDEVINFO set = system->SetupDiCreateDeviceInfoList(nullptr, nullptr);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(system->SetupDiOpenDeviceInterfaceW(set, device->setup().path.c_str(), 0, nullptr));
    ASSERT_TRUE(system->SetupDiEnumDeviceInfo(set, 0, &info));
    DEVINST parent = 0;
    ASSERT_EQ(system->CM_Get_Parent(&parent, info.DevInst, 0), static_cast<CONFIGRET>(CR_SUCCESS));
    const DEVPROPKEY name = {
        {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 24};
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    EXPECT_EQ(system->CM_Get_DevNode_PropertyW(parent, &name, &type, nullptr, &size, 0),
              static_cast<CONFIGRET>(CR_BUFFER_SMALL));
    EXPECT_EQ(type, static_cast<DEVPROPTYPE>(DEVPROP_TYPE_STRING));
    std::vector<BYTE> buffer(size);
    ASSERT_EQ(system->CM_Get_DevNode_PropertyW(parent, &name, &type, buffer.data(), &size, 0),
              static_cast<CONFIGRET>(CR_SUCCESS));
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(buffer.data())), L"USB");
    system->SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SimTable, AHandleIsAMessagePipeServedByTheFirmware) {
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(system->handles_opened(), 1u);
    EXPECT_EQ(system->open_handles(), 1u);
    // Root feature, GetFeature(0x0001), software id 10.
    std::vector<Byte> request(20, 0);
    request[0] = 0x11;
    request[1] = 0xFF;
    request[3] = 0x0A;
    request[5] = 0x01;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED o{};
    o.hEvent = event;
    DWORD n = 0;
    BOOL ok = system->io().WriteFile(h, request.data(), 20, &n, &o);
    if (!ok && GetLastError() == ERROR_IO_PENDING)
        ok = system->io().GetOverlappedResult(h, &o, &n, TRUE);
    CloseHandle(event);
    ASSERT_TRUE(ok);
    std::vector<Byte> reply(20);
    const Outcome r = read(h, reply);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.count, 20u);
    EXPECT_EQ(reply[0], 0x11);
    EXPECT_EQ(reply[3], 0x0A);
    EXPECT_EQ(reply[4], 1) << "the feature set's index";
    EXPECT_EQ(device->written().size(), 1u);
    CloseHandle(h);
    opened.clear();
    EXPECT_EQ(system->open_handles(), 0u);
}

TEST_F(SimTable, AnUnpluggedDevicesReadsFailAsNotConnected) {
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<Byte> buffer(20);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    OVERLAPPED o{};
    o.hEvent = event;
    DWORD n = 0;
    ASSERT_FALSE(system->io().ReadFile(h, buffer.data(), 20, &n, &o));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    device->unplug();
    EXPECT_FALSE(system->io().GetOverlappedResult(h, &o, &n, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    CloseHandle(event);
    // Later reads fail at once, and the interface cannot be opened.
    const Outcome again = read(h, buffer);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(SimTable, ACancelledHeldWriteCompletesLaterAsAborted) {
    HANDLE h = open();
    device->hold_writes(true);
    std::vector<Byte> report(20, 0x11);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    OVERLAPPED o{};
    o.hEvent = event;
    DWORD n = 0;
    ASSERT_FALSE(system->io().WriteFile(h, report.data(), 20, &n, &o));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(system->io().GetOverlappedResult(h, &o, &n, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    ASSERT_TRUE(system->io().CancelIoEx(h, &o));
    EXPECT_FALSE(system->io().GetOverlappedResult(h, &o, &n, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(device->cancelled_writes(), 1u);
    EXPECT_TRUE(device->written().empty());
    CloseHandle(event);

    // A released write reaches the device.
    event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    o = OVERLAPPED{};
    o.hEvent = event;
    ASSERT_FALSE(system->io().WriteFile(h, report.data(), 20, &n, &o));
    device->release_writes();
    EXPECT_TRUE(system->io().GetOverlappedResult(h, &o, &n, TRUE));
    EXPECT_EQ(n, 20u);
    EXPECT_TRUE(device->wait_written(1, 5s));
    CloseHandle(event);
}

TEST_F(SimTable, NotificationsAreRecordedAndUndone) {
    HANDLE h = open();
    DEV_BROADCAST_HANDLE filter{};
    filter.dbch_size = sizeof filter;
    filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
    filter.dbch_handle = h;
    HDEVNOTIFY n =
        system->RegisterDeviceNotificationW(nullptr, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(system->registrations().size(), 1u);
    EXPECT_EQ(system->registrations()[0].handle, h);
    EXPECT_EQ(system->active_notifications(), 1u);
    EXPECT_TRUE(system->io().UnregisterDeviceNotification(n));
    EXPECT_EQ(system->active_notifications(), 0u);
    EXPECT_FALSE(system->io().UnregisterDeviceNotification(n));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    filter.dbch_size = 4; // shorter than a header
    EXPECT_EQ(system->RegisterDeviceNotificationW(nullptr, &filter, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    system->fail_registrations(ERROR_SERVICE_SPECIFIC_ERROR);
    filter.dbch_size = sizeof filter;
    EXPECT_EQ(system->RegisterDeviceNotificationW(nullptr, &filter, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
}

} // namespace
} // namespace tarnic::test
