#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Windows/win32_system.h"
#include "device/tarnic_exceptions.h"
#include "support/sim_win32_system.h"

namespace tarnic::test {
namespace {

// The record of the TarnicException that `f` throws.
template <class F>
ErrorRecord thrown_record(F&& f) {
    try {
        f();
    } catch (const TarnicException& e) {
        return e.record();
    }
    ADD_FAILURE() << "no TarnicException thrown";
    return {};
}

std::string message_of(const ErrorRecord& r) {
    return r.message ? r.message : "";
}

TEST(Win32System, FirstUseLoadsTheModuleFromTheSystemDirectory) {
    ASSERT_EQ(GetModuleHandleW(L"hid.dll"), nullptr) << "nothing else may have loaded it";
    auto system = std::make_shared<Win32System>();
    EXPECT_EQ(system->loaded_module(Win32System::Hid), nullptr) << "nothing is loaded up front";
    GUID guid{};
    system->HidD_GetHidGuid(&guid);
    EXPECT_TRUE(IsEqualGUID(guid, hid_class()));
    EXPECT_NE(system->loaded_module(Win32System::Hid), nullptr);
    EXPECT_EQ(system->loaded_module(Win32System::SetupApi), nullptr);
}

TEST(Win32System, AMissingModuleFailsEachCallWithTheSystemError) {
    // A name that no system directory holds stands for a system without hid.dll.
    Win32System system({L"", L"tarnic_no_such_module.dll"});
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ErrorRecord r = thrown_record([&] {
            HIDD_ATTRIBUTES attributes{};
            system.HidD_GetAttributes(INVALID_HANDLE_VALUE, &attributes);
        });
        EXPECT_EQ(r.code, ErrorCode::DynamicLinkError);
        EXPECT_EQ(message_of(r), "LoadLibrary hid.dll failed");
        EXPECT_EQ(r.value, static_cast<u32>(ERROR_MOD_NOT_FOUND));
        // Not kept: the next call tries to load it again.
        EXPECT_EQ(system.loaded_module(Win32System::Hid), nullptr);
    }
    // The other modules are not affected.
    HDEVINFO set = system.SetupDiCreateDeviceInfoList(nullptr, nullptr);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(system.SetupDiDestroyDeviceInfoList(set));
}

TEST(Win32System, AMissingEntryPointNamesItsFunction) {
    // kernel32 stands for modules that lack the entry points asked for.
    Win32System system({L"", L"kernel32.dll", L"kernel32.dll"});
    struct Row {
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Row> rows = {
        {[&] { system.HidD_GetHidGuid(nullptr); }, "HidD_GetHidGuid ProcAddress Missing"},
        {[&] { system.HidP_GetCaps(nullptr, nullptr); }, "HidP_GetCaps ProcAddress Missing"},
        {[&] { system.CM_Get_Parent(nullptr, 0, 0); }, "CM_Get_Parent ProcAddress Missing"},
        {[&] { system.CM_Get_Device_IDW(0, nullptr, 0, 0); },
         "CM_Get_Device_ID ProcAddress Missing"},
        {[&] { system.CM_Get_DevNode_PropertyW(0, nullptr, nullptr, nullptr, nullptr, 0); },
         "CM_Get_DevNode_Property ProcAddress Missing"},
    };
    for (const auto& row : rows) {
        const ErrorRecord r = thrown_record(row.call);
        EXPECT_EQ(r.code, ErrorCode::DynamicLinkError) << row.message;
        EXPECT_EQ(message_of(r), row.message);
        EXPECT_EQ(r.value, static_cast<u32>(ERROR_PROC_NOT_FOUND)) << row.message;
    }
    // The module stays loaded, and a module that has the function serves it.
    EXPECT_NE(system.loaded_module(Win32System::Hid), nullptr);
    HDEVINFO set = system.SetupDiCreateDeviceInfoList(nullptr, nullptr);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(system.SetupDiDestroyDeviceInfoList(set));
}

TEST(Win32System, DestructionUnloadsTheDeviceModulesButNotTheBluetoothOnes) {
    // The Bluetooth modules of the system under test abort on use: two other
    // modules, which lack the Bluetooth entry points, stand in for them.
    ASSERT_EQ(GetModuleHandleW(L"msimg32.dll"), nullptr);
    ASSERT_EQ(GetModuleHandleW(L"sensapi.dll"), nullptr);
    {
        Win32System system({L"", L"", L"", L"msimg32.dll", L"sensapi.dll"});
        GUID guid{};
        system.HidD_GetHidGuid(&guid);
        HDEVINFO set = system.SetupDiCreateDeviceInfoList(nullptr, nullptr);
        system.SetupDiDestroyDeviceInfoList(set);
        ULONG length = 0;
        system.CM_Get_Device_ID_Size(&length, 0, 0);
        BLUETOOTH_DEVICE_INFO info{};
        info.dwSize = sizeof info;
        EXPECT_EQ(thrown_record([&] { system.BluetoothGetDeviceInfo(nullptr, &info); }).code,
                  ErrorCode::DynamicLinkError);
        EXPECT_EQ(thrown_record([&] { system.BluetoothGATTUnregisterEvent(nullptr, 0); }).code,
                  ErrorCode::DynamicLinkError);
        for (auto m : {Win32System::SetupApi, Win32System::Hid, Win32System::CfgMgr32,
                       Win32System::BthProps, Win32System::BluetoothApis})
            ASSERT_NE(system.loaded_module(m), nullptr) << m;
        ASSERT_NE(GetModuleHandleW(L"hid.dll"), nullptr);
    }
    EXPECT_EQ(GetModuleHandleW(L"hid.dll"), nullptr);
    HMODULE bthprops = GetModuleHandleW(L"msimg32.dll");
    HMODULE bluetooth_apis = GetModuleHandleW(L"sensapi.dll");
    EXPECT_NE(bthprops, nullptr);
    EXPECT_NE(bluetooth_apis, nullptr);
    if (bthprops) FreeLibrary(bthprops);
    if (bluetooth_apis) FreeLibrary(bluetooth_apis);
}

TEST(Win32System, ConcurrentFirstCallsPublishOneModuleAndLeakNoReference) {
    ASSERT_EQ(GetModuleHandleW(L"hid.dll"), nullptr);
    for (int round = 0; round < 5; ++round) {
        auto system = std::make_shared<Win32System>();
        std::vector<std::thread> threads;
        std::atomic<int> ready{0};
        std::vector<HMODULE> seen(8, nullptr);
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < 8)
                    std::this_thread::yield();
                GUID guid{};
                system->HidD_GetHidGuid(&guid);
                seen[t] = system->loaded_module(Win32System::Hid);
            });
        }
        for (auto& t : threads)
            t.join();
        for (HMODULE m : seen)
            EXPECT_EQ(m, seen.front());
        system.reset();
        // A reference taken by a thread that lost the race would keep it.
        EXPECT_EQ(GetModuleHandleW(L"hid.dll"), nullptr) << "round " << round;
    }
}

TEST(Win32System, TheRealSystemEnumeratesWithoutTheMakersDevices) {
    // The system under test lists its own virtual input devices only.
    auto system = std::make_shared<Win32System>();
    GUID hid{};
    system->HidD_GetHidGuid(&hid);
    const auto paths = listed_interface_paths(*system, hid);
    for (const auto& path : paths) {
        EXPECT_EQ(path.find("vid_7f3d"), std::string::npos) << path;
        // The system under test cannot open an interface by its path, so the
        // lookups find nothing; they answer "" and do not fail.
        EXPECT_NO_THROW(system->instance_id_of_interface(path));
    }
    std::string unknown = "usb\\vid_7f3d&pid_b012\\none";
    EXPECT_EQ(system->parent_instance_id(unknown), "usb\\vid_7f3d&pid_b012\\none");
    EXPECT_EQ(system->interface_path_of_instance(unknown, &hid), "");
}

// ---- lookups, over the substitute's device tree

class Lookups : public ::testing::Test {
protected:
    void SetUp() override {
        system = SimWin32System::create();
        auto second = SimHidSetup::long_collection(0xB012, 7);
        // A second interface of the same class on the same device node.
        auto third = second;
        third.path = L"\\\\?\\HID#VID_7F3D&PID_B012&MI_02&Col02#8&0007&0&0001#{other}";
        system->add(SimHidSetup::short_collection(0xB012, 7));
        system->add(second);
        system->add(third);
        longs = second;
    }
    void TearDown() override { EXPECT_EQ(system->info_sets_open(), 0u); }

    std::shared_ptr<SimWin32System> system;
    SimHidSetup longs;
};

TEST_F(Lookups, ParentInstanceIdClimbsOneLevelPerCall) {
    std::string id = to_utf8(longs.instance_id.c_str()); // as given, upper case
    EXPECT_EQ(system->parent_instance_id(id), "usb\\vid_7f3d&pid_b012&mi_02\\7&0007&0&0002");
    EXPECT_EQ(id, "usb\\vid_7f3d&pid_b012&mi_02\\7&0007&0&0002");
    EXPECT_EQ(system->parent_instance_id(id), "htree\\root\\0");
    // The root has no parent: the id stays.
    EXPECT_EQ(system->parent_instance_id(id), "htree\\root\\0");
    EXPECT_EQ(id, "htree\\root\\0");
}

TEST_F(Lookups, ParentInstanceIdOfAnUnknownOrEmptyIdLeavesIt) {
    std::string unknown = "USB\\VID_7F3D&PID_0000\\X";
    EXPECT_EQ(system->parent_instance_id(unknown), "USB\\VID_7F3D&PID_0000\\X");
    EXPECT_EQ(unknown, "USB\\VID_7F3D&PID_0000\\X");
    std::string empty;
    EXPECT_EQ(system->parent_instance_id(empty), "");
}

TEST_F(Lookups, InstanceIdOfAnInterfaceIsItsDeviceNodeInLowerCase) {
    EXPECT_EQ(system->instance_id_of_interface(to_utf8_lower(longs.path.c_str())),
              "hid\\vid_7f3d&pid_b012&mi_02&col02\\8&0007&0&0001");
    EXPECT_EQ(system->instance_id_of_interface("\\\\?\\hid#nothing"), "");
    EXPECT_EQ(system->instance_id_of_interface(""), "");
    EXPECT_EQ(system->instance_id_of_devnode(0xDEAD), "");
}

TEST_F(Lookups, InterfacePathOfAnInstanceIsItsFirstInterfaceOnly) {
    const std::string id = to_utf8(longs.instance_id.c_str());
    EXPECT_EQ(system->interface_path_of_instance(id, &hid_class()),
              to_utf8_lower(longs.path.c_str()));
    EXPECT_EQ(system->interface_path_of_instance("", &hid_class()), "");
    EXPECT_EQ(system->interface_path_of_instance("hid\\none", &hid_class()), "");
}

// ---- text

TEST(Win32Text, LowerCaseFoldsAsciiLettersOnly) {
    const wchar_t* path = L"\\\\?\\HID#VID_7F3D&PID_B012#\u00C4\u00DF{ABC}";
    EXPECT_EQ(to_utf8_lower(path), "\\\\?\\hid#vid_7f3d&pid_b012#\xC3\x84\xC3\x9F{abc}");
    EXPECT_EQ(to_utf8(path), "\\\\?\\HID#VID_7F3D&PID_B012#\xC3\x84\xC3\x9F{ABC}");
    EXPECT_EQ(to_utf8_lower(L""), "");
    EXPECT_EQ(to_utf8_lower(nullptr), "");
}

TEST(Win32Text, WideFormCarriesItsTerminator) {
    const auto wide = to_wide("Rad \xE2\x82\xAC");
    ASSERT_EQ(wide.size(), 6u);
    EXPECT_EQ(std::wstring(wide.data()), L"Rad \u20AC");
    EXPECT_EQ(wide.back(), L'\0');
    EXPECT_EQ(to_wide(""), std::vector<wchar_t>{L'\0'});
}

} // namespace
} // namespace tarnic::test
