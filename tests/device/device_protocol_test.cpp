// Protocol detection: the first lookup settles which protocol the device
// speaks, and only the KXP++ 1.0 answer to TargetSw makes it KXP++ 1.0.

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>
#include <vector>

#include "device/discovery_fixture.h"
#include "features/feature_0000_root.h"
#include "features/feature_0001_feature_set.h"
#include "features/feature_0003_firmware_info.h"
#include "features/feature_0005_device_name.h"

namespace tarnic::test {
namespace {

using ProtocolTest = DiscoveryTest;

TEST_F(ProtocolTest, FirstLookupDetectsEachProtocol) {
    struct Case {
        SimProtocol sim;
        u32 protocol;
        ErrorCode lookup;
    };
    const Case cases[] = {
        {SimProtocol::Kxp20, 2, ErrorCode::Success},
        {SimProtocol::Tessaran, 3, ErrorCode::Success},
        {SimProtocol::Kxp10, 1, ErrorCode::NotKxp20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<u32>(c.sim));
        make(with_protocol(c.sim));
        EXPECT_EQ(device->protocol(), 0u);
        auto root = device->feature_by_id(0x0000);
        EXPECT_EQ(get_last_error().code, c.lookup);
        EXPECT_EQ(device->protocol(), c.protocol);
        EXPECT_EQ(target_sw_count(), 1u);
        if (c.lookup == ErrorCode::Success) {
            ASSERT_NE(root, nullptr);
            EXPECT_EQ(root->feature_index(), 0u);
            EXPECT_NE(std::dynamic_pointer_cast<IFeature0000Root>(root), nullptr);
            EXPECT_EQ(device->cached_feature_at_index(0), root);
        } else {
            EXPECT_EQ(root, nullptr);
            // Every later lookup fails the same way without traffic.
            const std::size_t writes = sim->write_count();
            EXPECT_EQ(failure_of(device->feature_by_id_async(0x0003)), ErrorCode::NotKxp20);
            EXPECT_EQ(failure_of(device->feature_by_type_async(typeid(IFeature0001FeatureSet))),
                      ErrorCode::NotKxp20);
            EXPECT_EQ(failure_of(device->feature_count_async()), ErrorCode::NotKxp20);
            EXPECT_EQ(failure_of(device->features_async()), ErrorCode::NotKxp20);
            EXPECT_EQ(failure_of(device->feature_at_index_async(2)), ErrorCode::NotKxp20);
            EXPECT_EQ(sim->write_count(), writes);
        }
        TearDown();
    }
}

TEST_F(ProtocolTest, FailedTargetSwLeavesTheProtocolOpen) {
    struct Case {
        const char* name;
        SimRule rule;
        ErrorCode code;
    };
    const Case cases[] = {
        {"no response", SimRule::silence().on(0x00, 1), ErrorCode::NoResponse},
        {"KXP++ 2.0 error", SimRule::error_reply(Kxp20Error::Unsupported).on(0x00, 1),
         ErrorCode::Kxp20Unsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        // One silent attempt ends the request, and the device stays usable.
        device->set_retry_policy(9, 0, 0);
        short_waits_for_silence(*sim, device, kSilentTimeoutMs, kReplyTimeoutMs);
        sim->add_rule(c.rule);
        EXPECT_EQ(device->feature_by_id(0x0003), nullptr);
        EXPECT_EQ(get_last_error().code, c.code);
        EXPECT_EQ(device->protocol(), 0u);
        EXPECT_TRUE(device->loaded_features().empty());

        auto firmware = device->feature_by_id(0x0003);
        ASSERT_NE(firmware, nullptr);
        EXPECT_EQ(device->protocol(), 2u);
        EXPECT_EQ(target_sw_count(), 2u);
        TearDown();
    }
}

TEST_F(ProtocolTest, ConcurrentFirstLookupsShareOneRoot) {
    make();
    sim->hold_replies(true);
    auto first = device->feature_by_id_async(0x0000);
    auto second = device->feature_by_type_async(typeid(IFeature0001FeatureSet));
    // Both lookups start detecting before either TargetSw is answered.
    ASSERT_TRUE(eventually([&] { return target_sw_count() == 1; }));
    ASSERT_TRUE(manager->drain());
    sim->hold_replies(false);
    sim->release_held();
    auto root = first.get();
    auto set = second.get();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(device->cached_feature_at_index(0), root);
    EXPECT_EQ(set->feature_index(), 1u);
    EXPECT_EQ(device->protocol(), 2u);
}

TEST_F(ProtocolTest, TessaranDeviceUsesOnlyItsRegisteredClasses) {
    make(with_protocol(SimProtocol::Tessaran));
    const u8 name_index = add_plain_feature(0x0005);
    // The firmware feature has no Tessaran class: the firmware step fails
    // without failing the lookup, and no record is kept.
    auto name = device->feature_by_id(0x0005);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->feature_index(), name_index);
    EXPECT_EQ(std::dynamic_pointer_cast<IFeature0005DeviceNameType>(name), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<IFeature0001FeatureSet>(device->feature_by_id(0x0001)),
              nullptr);
    EXPECT_EQ(failure_of(device->feature_by_type_async(typeid(IFeature0003FirmwareInfo))),
              ErrorCode::FeatureNotPresent);
    EXPECT_EQ(device->firmware(), "");
    EXPECT_EQ(sim->request_count(2), 0u);
}

TEST_F(ProtocolTest, ForgettingEverythingDetectsAgain) {
    make();
    ASSERT_NE(device->feature_by_id(0x0003), nullptr);
    EXPECT_TRUE(device->forget("other"));
    EXPECT_EQ(device->protocol(), 2u);
    EXPECT_EQ(device->loaded_features().size(), 2u);

    EXPECT_TRUE(device->forget(nullptr));
    EXPECT_EQ(device->protocol(), 0u);
    EXPECT_TRUE(device->loaded_features().empty());
    EXPECT_EQ(device->firmware(), "");
    EXPECT_NE(device->feature_by_id(0x0003), nullptr);
    EXPECT_EQ(target_sw_count(), 2u);
    EXPECT_NE(device->firmware(), "");
}

} // namespace
} // namespace tarnic::test
