// The Win32 HID bus's enumeration over the substitute table: probing opens,
// classification by the parent's enumerator, failures of SetupAPI, presence;
// and the real system under Wine.

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "Windows/win32_bus.h"
#include "Windows/win32_bus_fixture.h"
#include "async/error_record.h"

namespace tarnic::test {
namespace {

std::vector<std::string> paths_of(const std::vector<std::shared_ptr<IHardwareDevice>>& list) {
    std::vector<std::string> paths;
    for (const auto& d : list)
        paths.push_back(d->path());
    return paths;
}

TEST_F(Win32BusTest, EnumerationListsTheDevicesThatOpenInSetupApiOrderAndClosesThem) {
    auto first = add(SimHidSetup::long_collection(0xB012, 1));
    SimHidSetup foreign = SimHidSetup::long_collection(0xB013, 2);
    foreign.vendor_id = 0x1234;
    auto other = add(foreign);
    auto second = add(SimHidSetup::short_collection(0xB012, 1));

    set_last_error(ErrorCode::Failure);
    const auto list = bus->devices();
    EXPECT_EQ(paths_of(list),
              (std::vector<std::string>{first->library_path(), second->library_path()}));
    // The foreign device's failed open stays the last error of a non-empty list.
    EXPECT_EQ(get_last_error().code, ErrorCode::NotPendralVendorId);
    EXPECT_EQ(system->open_handles(), 0u) << "enumeration only probes";
    EXPECT_EQ(other->opens(), 1u);
    for (const auto& d : list)
        EXPECT_EQ(d->owner().lock(), bus);
}

TEST_F(Win32BusTest, AnEmptyEnumerationSetsLastErrorZeroEvenAfterAFailedOpen) {
    SimHidSetup foreign = SimHidSetup::long_collection(0xB013);
    foreign.vendor_id = 0x1234;
    add(foreign);
    set_last_error(ErrorCode::Failure, nullptr, 5);
    EXPECT_TRUE(bus->devices().empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    EXPECT_EQ(get_last_error().value, 0u);
}

TEST_F(Win32BusTest, ASetupApiFailureGivesAnEmptyListWithItsCodeAndError) {
    add(SimHidSetup::long_collection(0xB012));
    system->fail_class_devs(ERROR_ACCESS_DENIED);
    EXPECT_TRUE(bus->devices().empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::Win32PnPFailure);
    EXPECT_EQ(get_last_error().value, static_cast<u32>(ERROR_ACCESS_DENIED));
    system->fail_class_devs(0);
    EXPECT_EQ(bus->devices().size(), 1u);
}

struct EnumeratorRow {
    const wchar_t* enumerator;
    u32 kind;
};

class Classification : public Win32BusTest, public ::testing::WithParamInterface<EnumeratorRow> {};

const EnumeratorRow kEnumeratorRows[] = {
    {L"USB", 0},   {L"BTHENUM", 2}, {L"BTHLEDEVICE", 3},
    {L"usb", 6},   {L"USBX", 6},    {L"US", 6},
    {L"BTHLE", 6}, {L"HID", 6},     {L"", 6} /* no enumerator */,
};

TEST_P(Classification, TheParentsEnumeratorNameGivesTheKindExactly) {
    SimHidSetup setup = SimHidSetup::long_collection(0xB012);
    setup.parent_enumerator = GetParam().enumerator;
    auto i = add(setup);
    bus->start();
    const u32 node = bus->deviceInstanceOfPath(i->library_path());
    ASSERT_NE(node, 0u);
    EXPECT_EQ(bus->classifyEnumerator(node), GetParam().kind);
    // Every kind is listed: no Bluetooth LE bus takes any of them away.
    EXPECT_EQ(bus->devices().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Win32Bus, Classification, ::testing::ValuesIn(kEnumeratorRows));

TEST_F(Win32BusTest, ANodeWithoutParentIsClassifiedAsOther) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    bus->start();
    const u32 node = bus->deviceInstanceOfPath(i->library_path());
    DEVINST parent = 0;
    ASSERT_EQ(system->CM_Get_Parent(&parent, node, 0), CR_SUCCESS);
    // The USB parent itself sits below the root only.
    EXPECT_EQ(bus->classifyEnumerator(parent), 6u);
    EXPECT_EQ(bus->classifyEnumerator(0xFFFF), 6u);
}

TEST_F(Win32BusTest, AnUnknownPathHasNoDeviceNode) {
    bus->start();
    try {
        bus->deviceInstanceOfPath("\\\\?\\hid#nothing#here");
        ADD_FAILURE() << "no exception";
    } catch (const TarnicException& e) {
        EXPECT_EQ(e.code(), ErrorCode::Win32PnPFailure);
        EXPECT_EQ(e.record().value, static_cast<u32>(ERROR_NO_SUCH_DEVICE_INTERFACE));
    }
}

TEST_F(Win32BusTest, PresenceEnumeratesAgainAndAnnouncesAPathThatWent) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    start();
    EXPECT_TRUE(bus->is_present(i->library_path()));
    EXPECT_TRUE(events.events().empty());
    i->unplug();
    EXPECT_FALSE(bus->is_present(i->library_path()));
    EXPECT_EQ(events.events(), (std::vector<std::string>{"unplug " + i->library_path()}));
}

TEST_F(Win32BusTest, TheBusAsksForCombiningAndHasNoBluetoothBusYet) {
    EXPECT_TRUE(bus->needs_combining());
    EXPECT_TRUE(bus->bluetooth_buses().empty());
    EXPECT_TRUE(bus->secondary_buses().empty());
    EXPECT_EQ(bus->window(), nullptr) << "made, not started";
}

TEST_F(Win32BusTest, ConfigurationReadsFailWithShuttingDownOnceTheManagerIsGone) {
    manager->config_set(ConfigItem::Usb, true);
    bool value = false;
    EXPECT_TRUE(bus->readConfigItem(ConfigItem::Usb, &value));
    EXPECT_TRUE(value);
    auto lone = SimWin32Bus::create(system, nullptr);
    value = true;
    EXPECT_FALSE(lone->readConfigItem(ConfigItem::Usb, &value));
    EXPECT_TRUE(value) << "not written";
    EXPECT_EQ(get_last_error().code, ErrorCode::ShuttingDown);
}

// Kept on purpose: callers tell "nothing there" from a failure by it.
TEST(Win32BusOnTheRealSystem, UnderWineFindsNoDeviceAndSetsLastErrorZero) {
    auto manager = TestDeviceManager::create(10);
    auto bus = Win32Bus::create(manager);
    set_last_error(ErrorCode::Failure, nullptr, 7);
    EXPECT_TRUE(bus->devices().empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    EXPECT_EQ(get_last_error().value, 0u);
    EXPECT_NE(bus->window(), nullptr);
    bus.reset();
    manager->drain();
}

} // namespace
} // namespace tarnic::test
