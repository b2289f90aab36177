// The firmware record: read once after detection, compared with the device
// before an exchange whenever there is reason to doubt it, and a changed
// firmware treated as a new device.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device/discovery_fixture.h"

namespace tarnic::test {
namespace {

using FirmwareTest = DiscoveryTest;

constexpr u8 kFirmwareIndex = 2;

SimFirmwareEntity entity(u8 type, const char* name, u16 number, u16 build, bool active) {
    return SimFirmwareEntity{type, name, number, build, active, {}};
}

TEST_F(FirmwareTest, FirstLookupKeepsTheFirmwareText) {
    struct Case {
        const char* name;
        u8 version;
        u32 product;
        std::vector<SimFirmwareEntity> entities;
        std::string text;
        u32 entity;
    };
    const auto app = entity(0, "APP", 0x0102, 0x0034, true);
    const auto app_off = entity(0, "APP", 0x0102, 0x0034, false);
    const auto bot = entity(1, "BOT", 0x0001, 0x0007, true);
    const auto bot_off = entity(1, "BOT", 0x0001, 0x0007, false);
    const Case cases[] = {
        {"version 0: entity 0, no id", 0, 0xB012, {app_off, bot}, "0APP01020034", 0},
        {"version 1: first active entity", 1, 0xB012, {app, bot}, "0APP010200345A1D0C0D", 0},
        {"version 1: entity 0 inactive", 1, 0xB012, {app_off, bot}, "1BOT000100075A1D0C0D", 1},
        {"version 1: none active", 1, 0xB012, {app_off, bot_off}, "0APP010200345A1D0C0D", 0},
        {"version 2: product without id", 2, 0xB116, {app, bot}, "0APP0102003400000000", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimHardwareDevice::Options options;
        options.product_id = c.product;
        make(options);
        ASSERT_TRUE(sim->firmware().set_feature_version(0x0003, c.version));
        sim->firmware().set_entities(c.entities);
        ASSERT_NE(device->feature_by_id(0x0000), nullptr);
        EXPECT_EQ(device->firmware(), c.text);
        EXPECT_EQ(device->firmware_entity(), c.entity);
        EXPECT_EQ(device->firmware_index(), kFirmwareIndex);
        EXPECT_FALSE(device->check_pending());
        TearDown();
    }
}

TEST_F(FirmwareTest, ReconnectComparesTheFirmware) {
    struct Case {
        const char* name;
        bool update;
    };
    for (const Case c : {Case{"same firmware", false}, Case{"updated firmware", true}}) {
        SCOPED_TRACE(c.name);
        make();
        add_plain_feature(0x0005);
        listen();
        ASSERT_NE(device->feature_by_id(0x0000), nullptr);
        const std::string before = device->firmware();
        ASSERT_FALSE(before.empty());

        if (c.update) sim->firmware().set_entities({entity(0, "APP", 0x0103, 0x0001, true)});
        sim->set_connected(false);
        sim->set_connected(true);
        ASSERT_TRUE(eventually([&] { return device->check_pending(); }));
        const std::size_t target_sw = target_sw_count();

        auto looked_up = device->feature_by_id_async(0x0005);
        if (!c.update) {
            EXPECT_EQ(failure_of(std::move(looked_up)), ErrorCode::Success);
            EXPECT_FALSE(device->check_pending());
            EXPECT_EQ(device->firmware(), before);
            EXPECT_EQ(device->protocol(), 2u);
            ASSERT_TRUE(manager->drain());
            EXPECT_EQ(events->list(), (Events{"disconnect", "connect", "connect(false)"}));
            TearDown();
            continue;
        }
        // The request that found the change fails; everything learnt is
        // forgotten and the change is published once.
        EXPECT_EQ(failure_of(std::move(looked_up)), ErrorCode::FwVersionChanged);
        ASSERT_TRUE(eventually([&] { return events->size() >= 4; }));
        ASSERT_TRUE(manager->drain());
        EXPECT_EQ(events->list(), (Events{"disconnect", "connect", "connect(false)", "firmware"}));
        EXPECT_EQ(device->protocol(), 0u);
        EXPECT_TRUE(device->loaded_features().empty());
        EXPECT_FALSE(device->check_pending());
        // The next lookup detects again and keeps the new text.
        ASSERT_NE(device->feature_by_id(0x0005), nullptr);
        EXPECT_EQ(target_sw_count(), target_sw + 1);
        EXPECT_EQ(device->firmware(), "0APP010300015A1D0C0D");
        ASSERT_TRUE(manager->drain());
        EXPECT_EQ(events->size(), 4u);
        TearDown();
    }
}

TEST_F(FirmwareTest, ConfigurationCheckAfterReconnectFindsTheUpdate) {
    make({}, true);
    listen();
    ASSERT_NE(device->feature_by_id(0x0000), nullptr);
    ASSERT_EQ(device->firmware(), "0APP010200345A1D0C0D");
    sim->firmware().set_entities({entity(0, "APP", 0x0103, 0x0001, true)});
    sim->set_connected(false);
    sim->set_connected(true);
    // The configuration check's empty request finds the change: the device
    // reports it once, and its settings as lost.
    ASSERT_TRUE(eventually([&] {
        const auto list = events->list();
        return std::count(list.begin(), list.end(), "firmware") == 1 &&
               std::count(list.begin(), list.end(), "connect(false)") == 1;
    }));
    ASSERT_TRUE(manager->drain());
    ASSERT_NE(device->feature_by_id(0x0001), nullptr);
    EXPECT_EQ(device->protocol(), 2u);
    EXPECT_EQ(device->firmware(), "0APP010300015A1D0C0D");
    EXPECT_EQ(target_sw_count(), 2u);
    ASSERT_TRUE(manager->drain());
    const auto list = events->list();
    EXPECT_EQ(std::count(list.begin(), list.end(), "firmware"), 1);
}

TEST_F(FirmwareTest, CheckAsksTheLastEntityFirstAndSkipsInactiveOnes) {
    make();
    const auto off = entity(0, "BOT", 0x0001, 0x0001, false);
    const auto app = entity(0, "APP", 0x0200, 0x0010, true);
    sim->firmware().set_entities({off, app, app});
    ASSERT_NE(device->feature_by_id(0x0000), nullptr);
    ASSERT_EQ(device->firmware_entity(), 1u);

    // Unchanged: the entity of the record is read first, and alone.
    sim->clear_writes();
    device->set_check_pending();
    EXPECT_NE(device->feature_by_id(0x0020), nullptr);
    EXPECT_EQ(entity_reads(kFirmwareIndex), (std::vector<u8>{1}));
    EXPECT_FALSE(device->check_pending());

    // That entity is no longer active: the others are tried in order, and
    // the one found is asked first next time.
    sim->firmware().set_entities({off, entity(0, "APP", 0x0200, 0x0010, false), app});
    sim->clear_writes();
    device->set_check_pending();
    EXPECT_NE(device->feature_by_id(0x0001), nullptr);
    EXPECT_EQ(entity_reads(kFirmwareIndex), (std::vector<u8>{1, 0, 2}));
    EXPECT_EQ(device->firmware_entity(), 2u);
    sim->clear_writes();
    device->set_check_pending();
    EXPECT_EQ(device->feature_by_id(0x0007), nullptr);
    EXPECT_EQ(get_last_error().code, ErrorCode::FeatureNotPresent);
    EXPECT_EQ(entity_reads(kFirmwareIndex), (std::vector<u8>{2}));
    EXPECT_EQ(device->protocol(), 2u);
}

TEST_F(FirmwareTest, FailedReadKeepsTheCheckPending) {
    struct Case {
        const char* name;
        SimRule rule;
    };
    // Each read fails twice: at the recorded index, and again after the
    // root named the index anew. Entity 1 has another text: a failed read of
    // entity 0 must not make the check take entity 1's text as the device's
    // firmware.
    const Case cases[] = {
        {"entity count", SimRule::error_reply(Kxp20Error::HwError).on(kFirmwareIndex, 0).count(2)},
        {"entity of the record",
         SimRule::error_reply(Kxp20Error::HwError).on(kFirmwareIndex, 1).count(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        listen();
        sim->firmware().set_entities({entity(0, "APP", 1, 1, true), entity(0, "APP", 2, 2, true)});
        ASSERT_NE(device->feature_by_id(0x0000), nullptr);
        const std::string before = device->firmware();
        device->set_check_pending();
        sim->add_rule(c.rule);
        EXPECT_EQ(failure_of(device->feature_by_id_async(0x0005)), ErrorCode::Kxp20HwError);
        EXPECT_TRUE(device->check_pending());
        EXPECT_EQ(device->firmware(), before);
        // The read works again: the check passes and the flag clears.
        EXPECT_EQ(failure_of(device->feature_by_id_async(0x0020)), ErrorCode::Success);
        EXPECT_FALSE(device->check_pending());
        ASSERT_TRUE(manager->drain());
        for (const auto& e : events->list())
            EXPECT_NE(e, "firmware");
        EXPECT_EQ(device->protocol(), 2u);
        TearDown();
    }
}

TEST_F(FirmwareTest, DeviceWithoutFirmwareFeatureHasNoRecord) {
    make();
    ASSERT_TRUE(sim->firmware().remove_feature(0x0003));
    ASSERT_NE(device->feature_by_id(0x0000), nullptr);
    EXPECT_EQ(device->firmware(), "");
    EXPECT_EQ(device->protocol(), 2u);
    // With no record the check always passes, without reads.
    device->set_check_pending();
    sim->clear_writes();
    EXPECT_NE(device->feature_by_id(0x0020), nullptr);
    EXPECT_FALSE(device->check_pending());
    ASSERT_FALSE(sim->writes().empty());
    for (const auto& w : sim->writes())
        EXPECT_EQ(w.report[2], 0x00);
}

TEST_F(FirmwareTest, FirmwareFeatureGoneIsAChange) {
    make();
    listen();
    ASSERT_NE(device->feature_by_id(0x0000), nullptr);
    ASSERT_FALSE(device->firmware().empty());
    // The update left the device with the root and the feature set only:
    // reading at the old index fails, and the root reports no firmware
    // feature. Root functions are never read as firmware.
    ASSERT_TRUE(sim->firmware().remove_feature(0x0003));
    ASSERT_TRUE(sim->firmware().remove_feature(0x0020));
    device->set_check_pending();
    sim->clear_writes();
    EXPECT_EQ(failure_of(device->feature_by_id_async(0x0001)), ErrorCode::FwVersionChanged);
    // Entity 0 of index 0 would be the TargetSw bytes.
    EXPECT_EQ(target_sw_count(), 0u);
    // Reported once everything learnt is forgotten, which takes more than
    // the protocol's reset.
    EXPECT_TRUE(eventually([&] {
        const auto list = events->list();
        return std::find(list.begin(), list.end(), "firmware") != list.end();
    }));
    EXPECT_EQ(device->protocol(), 0u);
}

} // namespace
} // namespace tarnic::test
