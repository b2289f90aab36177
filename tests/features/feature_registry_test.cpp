#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>
#include <vector>

#include "async/error_record.h"
#include "device/tarnic_exceptions.h"
#include "features/feature.h"
#include "features/feature_0000_root.h"
#include "features/feature_0001_feature_set.h"
#include "features/feature_registry.h"
#include "features/feature_test_fixture.h"

namespace tarnic {

// Classes registered by this test binary under a protocol kind of their own,
// so that the library's own registrations are left as they are.
constexpr u32 kTestKind = 0x7E57;

class IIFeatureF001Probe {
public:
    virtual ~IIFeatureF001Probe() = default;
    virtual int probe_value() = 0;
};
class IFeatureF001Probe : public IIFeatureF001Probe {};

class FeatureF001Probe : public Feature,
                         public FeatureCreator<FeatureF001Probe>,
                         public IFeatureF001Probe {
public:
    using Feature::Feature;
    int probe_value() override { return 1; }
};

// A second class under the same interface and id: its registration loses.
class FeatureF001Other : public Feature,
                         public FeatureCreator<FeatureF001Other>,
                         public IFeatureF001Probe {
public:
    using Feature::Feature;
    int probe_value() override { return 2; }
};

TARNIC_REGISTER_FEATURE(FeatureF001Probe, IFeatureF001Probe, 0xF001, kTestKind);
TARNIC_REGISTER_FEATURE(FeatureF001Other, IFeatureF001Probe, 0xF001, kTestKind);

namespace {

class IFeatureSecondType {
public:
    virtual ~IFeatureSecondType() = default;
};

std::shared_ptr<IFeature> make_probe(u32 id, u8 index, std::weak_ptr<IDevice> device, u32 kind) {
    return std::make_shared<FeatureF001Probe>(id, index, std::move(device), kind);
}
std::shared_ptr<IFeature> make_other(u32 id, u8 index, std::weak_ptr<IDevice> device, u32 kind) {
    return std::make_shared<FeatureF001Other>(id, index, std::move(device), kind);
}

using test::type_of;

int probe_value_of(const std::shared_ptr<IFeature>& feature) {
    auto probe = std::dynamic_pointer_cast<IFeatureF001Probe>(feature);
    return probe ? probe->probe_value() : 0;
}

TEST(FeatureRegistryTest, StaticRegistrationsRanAtLoadAndTheFirstWon) {
    auto feature = FeatureRegistry::create_feature(0xF001, 9, nullptr, kTestKind);
    EXPECT_EQ(probe_value_of(feature), 1);
    EXPECT_EQ(feature->feature_id(), 0xF001u);
    EXPECT_EQ(feature->feature_index(), 9u);
    EXPECT_EQ(feature->protocol_kind(), kTestKind);
    EXPECT_EQ(FeatureRegistry::feature_id_for_type(kTestKind, typeid(IFeatureF001Probe)), 0xF001u);
    EXPECT_EQ(FeatureRegistry::instance().feature_ids(kTestKind), std::vector<u32>{0xF001});
}

TEST(FeatureRegistryTest, FirstRegistrationOfAnIdAndOfATypeWins) {
    FeatureRegistry registry;
    registry.add(typeid(IFeatureF001Probe), 0x1234, make_probe, 2);
    registry.add(typeid(IFeatureF001Probe), 0x1234, make_other, 2);
    EXPECT_EQ(probe_value_of(registry.create(0x1234, 3, nullptr, 2)), 1);

    // The same type under a second id keeps its first id; a new type under
    // the taken id is entered, mapped to the id it gave.
    registry.add(typeid(IFeatureF001Probe), 0x2222, make_other, 2);
    registry.add(typeid(IFeatureSecondType), 0x1234, make_other, 2);
    EXPECT_EQ(registry.id_for_type(2, typeid(IFeatureF001Probe)), 0x1234u);
    EXPECT_EQ(registry.id_for_type(2, typeid(IFeatureSecondType)), 0x1234u);
    EXPECT_EQ(probe_value_of(registry.create(0x1234, 3, nullptr, 2)), 1);
    EXPECT_EQ(probe_value_of(registry.create(0x2222, 3, nullptr, 2)), 2);

    // Kinds are apart.
    registry.add(typeid(IFeatureF001Probe), 0x1234, make_other, 3);
    EXPECT_EQ(probe_value_of(registry.create(0x1234, 3, nullptr, 3)), 2);
}

TEST(FeatureRegistryTest, UnregisteredIdGivesAPlainFeatureAndLookupsAddNothing) {
    FeatureRegistry registry;
    registry.add(typeid(IFeatureF001Probe), 0x1234, make_probe, 2);
    for (int i = 0; i < 3; ++i) {
        auto plain = registry.create(0x4321, 7, nullptr, 2);
        ASSERT_TRUE(plain);
        EXPECT_EQ(type_of(plain), typeid(Feature));
        EXPECT_EQ(plain->feature_id(), 0x4321u);
        EXPECT_EQ(plain->feature_index(), 7u);
        EXPECT_EQ(plain->protocol_kind(), 2u);
        EXPECT_EQ(type_of(registry.create(0x1234, 7, nullptr, 5)), typeid(Feature));
    }
    EXPECT_EQ(registry.feature_ids(2), std::vector<u32>{0x1234});
    EXPECT_TRUE(registry.feature_ids(5).empty());
    EXPECT_FALSE(registry.has_feature(2, 0x4321));
    EXPECT_FALSE(registry.has_feature(5, 0x1234));
}

TEST(FeatureRegistryTest, CreatorThatMakesNothingGivesAPlainFeature) {
    FeatureRegistry registry;
    registry.add(
        typeid(IFeatureF001Probe), 0x0042,
        [](u32, u8, std::weak_ptr<IDevice>, u32) { return std::shared_ptr<IFeature>(); }, 2);
    auto feature = registry.create(0x0042, 1, nullptr, 2);
    ASSERT_TRUE(feature);
    EXPECT_EQ(type_of(feature), typeid(Feature));
}

TEST(FeatureRegistryTest, UnknownTypeOrKindIsFeatureNotPresent) {
    FeatureRegistry registry;
    registry.add(typeid(IFeatureF001Probe), 0x1234, make_probe, 2);
    EXPECT_THROW(registry.id_for_type(2, typeid(IFeatureSecondType)),
                 TarnicExceptionFeatureNotPresent);
    EXPECT_THROW(registry.id_for_type(1, typeid(IFeatureF001Probe)),
                 TarnicExceptionFeatureNotPresent);
    try {
        registry.id_for_type(1, typeid(IFeatureF001Probe));
    } catch (const TarnicException& e) {
        EXPECT_EQ(e.code(), ErrorCode::FeatureNotPresent);
        EXPECT_EQ(e.record().message, nullptr);
    }
    EXPECT_TRUE(registry.feature_ids(1).empty());
}

TEST(FeatureRegistryTest, CreatorsMakeTheirClassWithTheStandardArguments) {
    struct Case {
        std::shared_ptr<IFeature> made;
        const std::type_info& type;
    };
    const Case cases[] = {
        {FeatureCreator<Feature0000Root>::create(0x0000, 0, {}, 2), typeid(Feature0000Root)},
        {FeatureCreator<Feature0000TessaranRoot>::create(0x0000, 0, {}, 3),
         typeid(Feature0000TessaranRoot)},
        {FeatureCreator<Feature0001FeatureSet>::create(0x0001, 1, {}, 2),
         typeid(Feature0001FeatureSet)},
        {FeatureCreator<Feature0001TessaranFeatureSet>::create(0x0001, 1, {}, 3),
         typeid(Feature0001TessaranFeatureSet)},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.made);
        EXPECT_EQ(type_of(c.made), c.type);
        // Owned by a shared_ptr: self works.
        EXPECT_EQ(c.made->self(), c.made);
    }
    EXPECT_EQ(cases[1].made->protocol_kind(), 3u);
    EXPECT_EQ(cases[2].made->feature_index(), 1u);
}

TEST(FeatureRegistryTest, RootAndFeatureSetPerProtocolKind) {
    struct Case {
        u32 id;
        u32 kind;
        const std::type_info& made;
    };
    const Case cases[] = {
        {0x0000, 2, typeid(Feature0000Root)},
        {0x0000, 3, typeid(Feature0000TessaranRoot)},
        {0x0000, 1, typeid(Feature)},
        {0x0001, 2, typeid(Feature0001FeatureSet)},
        {0x0001, 3, typeid(Feature0001TessaranFeatureSet)},
        {0x0001, 1, typeid(Feature)},
        // A Tessaran device has no other registered class.
        {0x0003, 3, typeid(Feature)},
    };
    for (const Case& c : cases) {
        auto feature = FeatureRegistry::create_feature(c.id, 0, nullptr, c.kind);
        ASSERT_TRUE(feature);
        EXPECT_EQ(type_of(feature), c.made) << c.id << " kind " << c.kind;
        EXPECT_EQ(feature->protocol_kind(), c.kind);
    }
    for (u32 kind : {2u, 3u}) {
        EXPECT_EQ(FeatureRegistry::feature_id_for_type(kind, typeid(IFeature0000Root)), 0x0000u);
        EXPECT_EQ(FeatureRegistry::feature_id_for_type(kind, typeid(IFeature0001FeatureSet)),
                  0x0001u);
    }
    EXPECT_THROW(FeatureRegistry::feature_id_for_type(1, typeid(IFeature0001FeatureSet)),
                 TarnicExceptionFeatureNotPresent);
    EXPECT_EQ(FeatureRegistry::instance().feature_ids(3), (std::vector<u32>{0x0000, 0x0001}));
}

class TypedLookupTest : public test::DeviceFeatureTest {};

TEST_F(TypedLookupTest, GetFeatureCastsTheDevicesFeature) {
    make();
    auto root = feature_of(0x0000);
    ASSERT_TRUE(root);
    std::shared_ptr<IFeature0000Root> typed = get_feature<IFeature0000Root>(*device);
    ASSERT_TRUE(typed);
    EXPECT_EQ(std::dynamic_pointer_cast<IFeature>(typed), root);
    // A type that no class registered: the device's lookup fails.
    EXPECT_THROW(get_feature<IFeatureSecondType>(*device), TarnicExceptionFeatureNotPresent);
}

TEST_F(TypedLookupTest, FeatureOfAnotherClassGivesNothing) {
    make();
    // The device holds a plain feature under the root's id.
    device->add_feature(0, 0x0000, std::make_shared<Feature>(0x0000, 0, device, 2));
    set_last_error(ErrorCode::Success);
    EXPECT_EQ(get_feature<IFeature0000Root>(*device), nullptr);
    EXPECT_EQ(get_last_error().code, ErrorCode::Failure);
    EXPECT_STREQ(get_last_error().message, "cannot cast feature to proper type");
}

} // namespace
} // namespace tarnic
