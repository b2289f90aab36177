#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "accessory_fixture.h"
#include "async/error_record.h"
#include "device/tarnic_exceptions.h"
#include "receiver/accessory_bus.h"
#include "receiver/accessory_device.h"
#include "support/request_test_support.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using AccessoryDeviceTest = AccessoryBusTest;

const Bytes kRequest{0x10, 0xFF, 0x05, 0x1A, 0x01, 0x02, 0x03};

TEST_F(AccessoryDeviceTest, IdentityComesFromTheBusAndTheParent) {
    auto accessory = attach(3, true, 0x21);
    ASSERT_TRUE(accessory);
    EXPECT_EQ(accessory->path(), "sim:parent:3");
    EXPECT_EQ(accessory->device_index(), 3u);
    EXPECT_EQ(accessory->hardware_type(), HardwareType::Accessory);
    EXPECT_EQ(accessory->product_id(), 0xB012u);
    EXPECT_EQ(accessory->name(), "Accessory #3");
    EXPECT_EQ(accessory->name_async().get(), "Accessory #3");
    EXPECT_EQ(accessory->activity(), 0u);
    EXPECT_EQ(accessory->combine_key(), "sim:parent:3");
    std::vector<std::string> paths;
    accessory->paths(paths);
    EXPECT_EQ(paths, std::vector<std::string>{"sim:parent:3"});
    EXPECT_EQ(accessory->report_length(), 20u);
    EXPECT_TRUE(accessory->open());
    EXPECT_TRUE(accessory->is_connected());
    EXPECT_TRUE(accessory->is_present());
    EXPECT_EQ(accessory->owner().lock(), std::static_pointer_cast<IHardwareBus>(bus));
    EXPECT_EQ(accessory->owner_handle(), parent->handle());
    EXPECT_EQ(accessory->get_executor().impl(), manager->get_executor().impl());
}

TEST_F(AccessoryDeviceTest, IdsThatAddressTheParentAreRefused) {
    for (u32 id : {0u, 255u, 256u}) {
        EXPECT_THROW(AccessoryDevice(bus, parent, id, true, 1, "a", 0), TarnicException) << id;
        bus->on_accessory_change(id, true, true, 1, "a", 0);
    }
    EXPECT_EQ(bus->accessory_count(), 0u);
    EXPECT_TRUE(events->take().empty());
    for (u32 id : {1u, 254u})
        EXPECT_NO_THROW(AccessoryDevice(bus, parent, id, true, 1, "a", 0)) << id;
}

TEST_F(AccessoryDeviceTest, WritesGoOutThroughTheParentWithTheAccessoryIndex) {
    auto accessory = attach(3);
    ASSERT_TRUE(accessory);
    EXPECT_EQ(failure_of(accessory->write(kRequest, true)), ErrorCode::Success);
    const auto writes = sim->writes();
    ASSERT_EQ(writes.size(), 1u);
    Bytes expected = kRequest;
    expected[1] = 3;
    EXPECT_EQ(writes[0].report, expected);
    EXPECT_TRUE(writes[0].expect_reply);
}

TEST_F(AccessoryDeviceTest, FailedWritesSendNothing) {
    auto accessory = attach(3);
    ASSERT_TRUE(accessory);
    // Too short to carry the index, whatever the link.
    for (const Bytes& report : {Bytes{}, Bytes{0x10}}) {
        set_last_error(ErrorCode::Success);
        EXPECT_EQ(failure_of(accessory->write(report, false)), ErrorCode::WriteTooShort);
        EXPECT_EQ(get_last_error().code, ErrorCode::WriteTooShort);
    }
    // Link down: NotConnected, and still absent.
    accessory->handle_disconnect();
    EXPECT_FALSE(accessory->is_present());
    set_last_error(ErrorCode::Success);
    EXPECT_EQ(failure_of(accessory->write(kRequest, false)), ErrorCode::NotConnected);
    EXPECT_EQ(get_last_error().code, ErrorCode::NotConnected);
    EXPECT_FALSE(accessory->is_present());
    EXPECT_EQ(sim->write_count(), 0u);
}

TEST_F(AccessoryDeviceTest, AWriteAfterTheParentIsGoneFailsButMarksThePresence) {
    auto accessory = attach(3);
    ASSERT_TRUE(accessory);
    accessory->handle_disconnect();
    accessory->handle_connect();
    EXPECT_FALSE(accessory->is_present());
    manager->remove_device(parent);
    std::weak_ptr<Device> weak = parent;
    parent.reset();
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));

    set_last_error(ErrorCode::Failure, "before", 7);
    try {
        accessory->write(kRequest, false).get();
        ADD_FAILURE() << "written without a parent";
    } catch (const TarnicExceptionDeviceRemoved&) {
    }
    EXPECT_EQ(get_last_error().code, ErrorCode::Failure);
    EXPECT_EQ(get_last_error().value, 7u);
    EXPECT_TRUE(accessory->is_present());
    EXPECT_EQ(accessory->owner_handle(), nullptr);

    // Without the bus: DeviceRemoved as the last error too.
    bus.reset();
    ASSERT_TRUE(accessory->owner().expired());
    EXPECT_EQ(failure_of(accessory->write(kRequest, false)), ErrorCode::DeviceRemoved);
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    EXPECT_EQ(accessory->owner_handle(), nullptr);
    EXPECT_EQ(sim->write_count(), 0u);
}

TEST_F(AccessoryDeviceTest, MatchesComparesTheWholeIdentity) {
    auto accessory = attach(3, true, 0x21);
    ASSERT_TRUE(accessory);
    struct Case {
        u32 product_id;
        std::string name;
        u32 tag;
        bool matches;
    };
    const Case cases[] = {
        {0xB012, "Accessory #3", 0x21, true},
        {0xB013, "Accessory #3", 0x21, false},
        {0xB012, "Accessory #4", 0x21, false},
        {0xB012, "Accessory #3 ", 0x21, false},
        {0xB012, "Accessory #", 0x21, false},
        {0xB012, std::string("Accessory #3\0", 13), 0x21, false},
        {0xB012, "Accessory #3", 0x22, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(accessory->matches(c.product_id, c.name, c.tag), c.matches) << c.name;
}

TEST_F(AccessoryDeviceTest, HandedEventsArePublishedInOrder) {
    auto accessory = attach(3);
    ASSERT_TRUE(accessory);
    events->take();
    accessory->handle_read({0x10}, 0, 1);
    accessory->handle_read({0x11, 0x03, 0x05, 0x1A, 0x09}, 0, 20);
    accessory->handle_write({0x10, 0x03, 0x05}, ErrorCode::Success, 0);
    accessory->handle_traffic_read({0x11, 0x03, 0x06}, ErrorCode::Success, 0);
    accessory->handle_disconnect();
    EXPECT_FALSE(accessory->is_connected());
    accessory->handle_connect();
    accessory->handle_connect();
    EXPECT_TRUE(accessory->is_connected());
    EXPECT_EQ(events->take(),
              (std::vector<std::string>{"read 10", "read 11ff051a09", "write 100305",
                                        "traffic 110306", "fast", "disconnect sim:parent:3",
                                        "connect sim:parent:3", "connect sim:parent:3"}));
}

} // namespace
} // namespace tarnic::test
