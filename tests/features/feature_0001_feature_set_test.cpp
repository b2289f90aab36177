#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "async/error_record.h"
#include "device/tarnic_exceptions.h"
#include "features/feature_0001_feature_set.h"
#include "features/feature_registry.h"
#include "features/feature_test_fixture.h"

namespace tarnic {
namespace {

using Bytes = std::vector<Byte>;
using test::SimAnswer;
using test::SimCall;
using test::SimFeature;
using test::SimProtocol;

class FeatureSetTest : public test::DeviceFeatureTest {
protected:
    std::shared_ptr<IFeature0001FeatureSet> feature_set() {
        return feature_of<IFeature0001FeatureSet>(0x0001);
    }
    // The feature set's function 1 answers with this payload.
    void answer_feature_id_with(Bytes payload) {
        sim->firmware().set_handler(
            0x0001, 1, [payload](const SimCall&) { return SimAnswer::payload(payload); });
    }
    std::size_t feature_id_requests() { return sim->request_count(1, 1); }
};

TEST_F(FeatureSetTest, CountPerProtocol) {
    struct Case {
        SimProtocol protocol;
        Byte count_byte;
        u32 count;
    };
    const Case cases[] = {
        {SimProtocol::Kxp20, 0x0C, 12},
        {SimProtocol::Tessaran, 0x0C, 11},
        {SimProtocol::Kxp20, 0x00, 0},
        {SimProtocol::Tessaran, 0x00, 0},
    };
    for (const Case& c : cases) {
        make(c.protocol);
        const Byte count_byte = c.count_byte;
        sim->firmware().set_handler(
            0x0001, 0, [count_byte](const SimCall&) { return SimAnswer::payload({count_byte}); });
        auto set = feature_set();
        ASSERT_TRUE(set);
        EXPECT_EQ(set->GetCount_Async().get().count, c.count);
        u32 count = 99;
        EXPECT_TRUE(set->GetCount(&count));
        EXPECT_EQ(count, c.count);
        TearDown();
        SetUp();
    }
}

TEST_F(FeatureSetTest, FeatureIdOfAKxp20Device) {
    make();
    const u8 index = sim->firmware().add_feature(SimFeature{0x8123, 0x20, 1, {}});
    auto set = feature_set();
    ASSERT_TRUE(set);
    const std::size_t before = sim->write_count();
    const auto record = set->GetFeatureId_Async(index).get();
    EXPECT_EQ(record.feature_id, 0x8123u);
    EXPECT_TRUE(record.type_flag_5);
    EXPECT_FALSE(record.type_flag_6);
    EXPECT_FALSE(record.type_flag_7);
    EXPECT_EQ(record.version, 1u);
    // A probe, then function 1 with the index byte.
    const auto writes = sim->writes();
    ASSERT_EQ(writes.size(), before + 2);
    EXPECT_EQ(writes[before].report[2], 0x00);
    EXPECT_EQ(writes[before + 1].report, (Bytes{0x10, 0xFF, 0x01, 0x1A, index}));

    // One record per reply, nothing kept: each call asks.
    answer_feature_id_with({0x00, 0x03, 0x20, 0x01, 0x00, 0x05, 0x00, 0x00});
    u32 id = 0;
    bool f5 = false, f6 = true, f7 = true;
    u32 version = 0;
    EXPECT_TRUE(set->GetFeatureId(2, &id, &f5, &f6, &f7, &version));
    EXPECT_EQ(id, 0x0003u);
    EXPECT_TRUE(f5);
    EXPECT_FALSE(f6);
    EXPECT_FALSE(f7);
    EXPECT_EQ(version, 1u);
    const std::size_t asked = feature_id_requests();
    EXPECT_EQ(set->GetFeatureId_Async(3).get().feature_id, 0x0003u);
    EXPECT_EQ(feature_id_requests(), asked + 1);
}

TEST_F(FeatureSetTest, TessaranRepliesFillTheRecordCache) {
    make(SimProtocol::Tessaran);
    auto set = feature_set();
    ASSERT_TRUE(set);
    answer_feature_id_with(
        {0x03, 0x00, 0x05, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x08, 0x80, 0x01});
    EXPECT_EQ(set->GetFeatureId_Async(4).get().feature_id, 0x0005u);
    const std::size_t asked = feature_id_requests();

    auto cached = set->GetFeatureId_Async(5);
    EXPECT_EQ(cached.get().feature_id, 0x0007u);
    const auto six = set->GetFeatureId_Async(6).get();
    EXPECT_EQ(six.feature_id, 0x0008u);
    EXPECT_TRUE(six.type_flag_7);
    EXPECT_EQ(six.version, 1u);
    u32 id = 0;
    EXPECT_TRUE(set->GetFeatureId(5, &id, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(id, 0x0007u);
    EXPECT_EQ(feature_id_requests(), asked);

    // The asked record itself is not kept here: it goes to the device again
    // (whose response cache may answer it).
    EXPECT_EQ(set->GetFeatureId_Async(4).get().feature_id, 0x0005u);
}

TEST_F(FeatureSetTest, TessaranRecordCountsThatCacheNothingOrOnlyWhatIsThere) {
    struct Case {
        Bytes payload;
        // Indexes after the asked one (4) that are answered from the cache.
        std::size_t cached;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00}, 0},
        {{0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00}, 0},
        // More records announced than a 16-byte payload holds: the two
        // that are there, and nothing read beyond.
        {{0xFF, 0x00, 0x05, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x09,
          0x00},
         2},
    };
    for (const Case& c : cases) {
        make(SimProtocol::Tessaran);
        auto set = feature_set();
        ASSERT_TRUE(set);
        answer_feature_id_with(c.payload);
        const auto first = set->GetFeatureId_Async(4).get();
        // A count of 0 still yields the record.
        EXPECT_EQ(first.feature_id, 0x0005u);
        for (std::size_t i = 1; i <= 3; ++i) {
            const std::size_t asked = feature_id_requests();
            set->GetFeatureId_Async(static_cast<std::int32_t>(4 + i)).get();
            EXPECT_EQ(feature_id_requests(), i <= c.cached ? asked : asked + 1) << i;
        }
        TearDown();
        SetUp();
    }
}

TEST_F(FeatureSetTest, FailedRequestKeepsNothing) {
    make(SimProtocol::Tessaran);
    auto set = feature_set();
    ASSERT_TRUE(set);
    sim->firmware().set_handler(0x0001, 1, [](const SimCall&) {
        return SimAnswer::error(test::TessaranError::InvalidParam);
    });
    u32 id = 7;
    EXPECT_FALSE(set->GetFeatureId(4, &id, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::TessppInvalidParam);
    EXPECT_EQ(id, 7u);
}

TEST_F(FeatureSetTest, ReplyAfterTheFeatureIsGoneIsNotDecoded) {
    make(SimProtocol::Tessaran);
    const u8 index = *sim->firmware().index_of(0x0001);
    // Not kept by the device: the test holds the only reference.
    auto set = std::dynamic_pointer_cast<IFeature0001FeatureSet>(
        FeatureRegistry::create_feature(0x0001, index, device, 3));
    ASSERT_TRUE(set);
    sim->hold_replies(true);
    auto pending = set->GetFeatureId_Async(1);
    ASSERT_TRUE(test::eventually([&] { return sim->held_count() >= 1; }));
    set.reset();
    sim->hold_replies(false);
    sim->release_held();
    EXPECT_EQ(test::failure_of(std::move(pending)), ErrorCode::CaptureExpired);
}

} // namespace
} // namespace tarnic
