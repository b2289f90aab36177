// Feature discovery: lookups by id, index and type, the count, the listing of
// every feature, and the table that remembers what was found.

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>
#include <vector>

#include "device/discovery_fixture.h"
#include "features/feature_0001_feature_set.h"
#include "features/feature_0003_firmware_info.h"
#include "features/feature_0005_device_name.h"
#include "features/feature_0020_config_change.h"

namespace tarnic::test {
namespace {

using FeatureDiscoveryTest = DiscoveryTest;

TEST_F(FeatureDiscoveryTest, LooksUpByIdIndexAndTypeOnce) {
    make();
    const u8 name_index = add_plain_feature(0x0005, 0xA0, 3);
    set_last_error(ErrorCode::Failure);
    EXPECT_TRUE(device->loaded_features().empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    EXPECT_EQ(sim->write_count(), 0u);

    auto by_id = device->feature_by_id(0x0005);
    ASSERT_NE(by_id, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<IFeature0005DeviceNameType>(by_id), nullptr);
    EXPECT_EQ(by_id->feature_id(), 0x0005u);
    EXPECT_EQ(by_id->feature_index(), name_index);
    EXPECT_TRUE(by_id->type_flag_7());
    EXPECT_FALSE(by_id->type_flag_6());
    EXPECT_TRUE(by_id->type_flag_5());
    EXPECT_EQ(by_id->feature_version(), 3u);
    EXPECT_EQ(by_id->protocol_kind(), 2u);

    auto by_type = device->feature_by_type_async(typeid(IFeature0020ConfigChange)).get();
    ASSERT_NE(by_type, nullptr);
    EXPECT_EQ(by_type->feature_index(), *sim->firmware().index_of(0x0020));
    EXPECT_NE(std::dynamic_pointer_cast<IFeature0020ConfigChange>(by_type), nullptr);
    auto typed = device->feature_of_type_async<IFeature0020ConfigChange>().get();
    EXPECT_EQ(std::dynamic_pointer_cast<IFeature>(typed), by_type);

    // Known features cost no request, whichever way they are asked for.
    const std::size_t writes = sim->write_count();
    EXPECT_EQ(device->feature_at_index(name_index), by_id);
    EXPECT_EQ(device->feature_by_id(0x0005), by_id);
    EXPECT_EQ(device->feature_by_id(0x0020), by_type);
    EXPECT_EQ(device->feature_by_id(0x0000)->feature_index(), 0u);
    EXPECT_EQ(sim->write_count(), writes);

    // The table lists what was made, ascending by index: the root, the
    // firmware feature of the detection, the configuration change, the name.
    std::vector<u32> indexes;
    for (const auto& f : device->loaded_features())
        indexes.push_back(f->feature_index());
    EXPECT_EQ(indexes, (std::vector<u32>{0, 2, 3, name_index}));
}

TEST_F(FeatureDiscoveryTest, AbsentFeatureIsRememberedUntilForgotten) {
    make();
    EXPECT_EQ(device->feature_by_id(0x4455), nullptr);
    EXPECT_EQ(get_last_error().code, ErrorCode::FeatureNotPresent);
    const std::size_t asked = sim->request_count(0x00, 0);
    EXPECT_EQ(device->feature_by_id(0x4455), nullptr);
    EXPECT_EQ(get_last_error().code, ErrorCode::FeatureNotPresent);
    EXPECT_EQ(sim->request_count(0x00, 0), asked);
    // An id wider than the protocol's 16 bits is not asked as another one.
    EXPECT_EQ(device->feature_by_id(0x10003), nullptr);
    EXPECT_EQ(get_last_error().code, ErrorCode::FeatureNotPresent);
    EXPECT_EQ(sim->request_count(0x00, 0), asked);

    // The device got the feature (another firmware); after a forget it is
    // asked again.
    const u8 index = add_plain_feature(0x4455);
    EXPECT_TRUE(device->forget(nullptr));
    auto found = device->feature_by_id(0x4455);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->feature_index(), index);
}

TEST_F(FeatureDiscoveryTest, ConcurrentLookupsOfOneFeatureShareOneObject) {
    make();
    add_plain_feature(0x0005);
    ASSERT_NE(device->feature_by_id(0x0000), nullptr);
    sim->hold_replies(true);
    auto first = device->feature_by_id_async(0x0005);
    auto second = device->feature_by_id_async(0x0005);
    auto third = device->feature_at_index_async(*sim->firmware().index_of(0x0005));
    ASSERT_TRUE(eventually([&] { return sim->held_count() >= 1; }));
    ASSERT_TRUE(manager->drain());
    sim->hold_replies(false);
    sim->release_held();
    auto a = first.get();
    auto b = second.get();
    auto c = third.get();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(device->cached_feature_by_id(0x0005), a);
}

TEST_F(FeatureDiscoveryTest, IndexesUpToTheCountAreValid) {
    make();
    const u32 total = static_cast<u32>(sim->firmware().feature_count());
    EXPECT_EQ(device->feature_count(), total);
    EXPECT_EQ(device->expected_count(), total);

    // The count excludes the root: the last valid index equals it minus one.
    auto last = device->feature_at_index(total - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->feature_index(), total - 1);
    EXPECT_EQ(device->feature_at_index(total), nullptr);
    EXPECT_EQ(get_last_error().code, ErrorCode::FeatureNotPresent);
    // Nothing beyond the count is asked of the feature set.
    for (u8 asked : feature_id_reads())
        EXPECT_LT(asked, total);
}

TEST_F(FeatureDiscoveryTest, ListsEveryFeatureThenAnswersFromTheTable) {
    struct Case {
        const char* name;
        std::vector<u16> extra;
    };
    const Case cases[] = {
        {"standard features and more", {0x0005, 0x0007, 0x0008}},
        {"root and feature set only", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        if (c.extra.empty()) {
            ASSERT_TRUE(sim->firmware().remove_feature(0x0003));
            ASSERT_TRUE(sim->firmware().remove_feature(0x0020));
        }
        for (u16 id : c.extra)
            add_plain_feature(id);
        const std::size_t total = sim->firmware().feature_count();

        const auto all = device->features();
        ASSERT_EQ(all.size(), total);
        for (std::size_t i = 0; i < total; ++i)
            EXPECT_EQ(all[i]->feature_index(), i);
        std::vector<u32> ids;
        for (const auto& f : all)
            ids.push_back(f->feature_id());
        std::vector<u32> expected{0x0000, 0x0001};
        if (!c.extra.empty()) expected.insert(expected.end(), {0x0003, 0x0020});
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(ids, expected);
        if (c.extra.empty()) {
            // A count of 1: no GetFeatureId at all.
            EXPECT_EQ(sim->request_count(0x01, 1), 0u);
        }

        // Everything is known now: nothing more is sent, and what is not in
        // the table is missing at once.
        const std::size_t writes = sim->write_count();
        EXPECT_EQ(device->features().size(), total);
        EXPECT_EQ(device->feature_by_id(0x7777), nullptr);
        EXPECT_EQ(get_last_error().code, ErrorCode::FeatureNotPresent);
        EXPECT_EQ(device->feature_at_index(200), nullptr);
        EXPECT_EQ(get_last_error().code, ErrorCode::FeatureNotPresent);
        EXPECT_EQ(sim->write_count(), writes);
        TearDown();
    }
}

TEST_F(FeatureDiscoveryTest, ListingStopsAtTheFirstFailedIndex) {
    make();
    for (u16 id : {0x0005, 0x0007})
        add_plain_feature(id);
    // Index 3 is the configuration change; its GetFeatureId fails.
    sim->add_rule(
        SimRule::error_reply(Kxp20Error::HwError).on(0x01, 1).when([](const std::vector<Byte>& r) {
            return r.size() > 4 && r[4] == 3;
        }));
    EXPECT_TRUE(device->features().empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20HwError);
    EXPECT_EQ(feature_id_reads(), (std::vector<u8>{3}));
    // Index 2 came from the firmware step of the detection, before the list.
    std::vector<u32> indexes;
    for (const auto& f : device->loaded_features())
        indexes.push_back(f->feature_index());
    EXPECT_EQ(indexes, (std::vector<u32>{0, 1, 2}));
}

TEST_F(FeatureDiscoveryTest, IdReportedTwiceKeepsItsFirstFeature) {
    make();
    const u8 first = add_plain_feature(0x0005);
    const u8 again = add_plain_feature(0x0005);
    auto by_id = device->feature_by_id(0x0005);
    ASSERT_NE(by_id, nullptr);
    EXPECT_EQ(by_id->feature_index(), first);
    // The device names the id again at another index: that index gets its
    // own object, and the id stays with the first one.
    auto later = device->feature_at_index(again);
    ASSERT_NE(later, nullptr);
    EXPECT_NE(later, by_id);
    EXPECT_EQ(later->feature_id(), 0x0005u);
    EXPECT_EQ(device->cached_feature_by_id(0x0005), by_id);
    EXPECT_EQ(device->feature_by_id(0x0005), by_id);
}

TEST_F(FeatureDiscoveryTest, OnlyDevicesBehindAReceiverRetryTheWirelessStatus) {
    struct Case {
        HardwareType type;
        bool retry;
    };
    for (const Case c : {Case{HardwareType::USB, false}, Case{HardwareType::Meridan, true}}) {
        SCOPED_TRACE(static_cast<u32>(c.type));
        SimHardwareDevice::Options options;
        options.hardware_type = c.type;
        options.device_index = c.type == HardwareType::Meridan ? 1 : 0;
        make(options);
        add_plain_feature(0x1D4B);
        // The root cannot name the wireless-status feature: the subscription
        // fails, the lookups do not.
        sim->add_rule(SimRule::error_reply(Kxp20Error::HwError)
                          .on(0, 0)
                          .when([](const std::vector<Byte>& r) {
                              return r.size() > 5 && r[4] == 0x1D && r[5] == 0x4B;
                          })
                          .always());
        ASSERT_NE(device->feature_by_type_async(typeid(IFeature0020ConfigChange)).get(), nullptr);
        EXPECT_EQ(device->wireless_retry(), c.retry);
        const std::size_t firmware_reads = sim->request_count(0x02);
        ASSERT_NE(device->feature_by_type_async(typeid(IFeature0001FeatureSet)).get(), nullptr);
        EXPECT_EQ(device->wireless_retry(), c.retry);
        // The retry reads the firmware information again and checks it.
        ASSERT_TRUE(sim->settle());
        ASSERT_TRUE(manager->drain());
        EXPECT_EQ(sim->request_count(0x02) > firmware_reads, c.retry);
        TearDown();
    }
}

} // namespace
} // namespace tarnic::test
