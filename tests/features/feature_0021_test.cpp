#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "async/error_record.h"
#include "async/executors.h"
#include "features/feature_0021_crypto_id.h"
#include "features/feature_registry.h"
#include "features/feature_test_fixture.h"

namespace tarnic {
namespace {

using Bytes = std::vector<Byte>;
using test::SimAnswer;
using test::SimCall;

constexpr u16 k0021Id = 0x0021;

Bytes half(Byte first) {
    Bytes b;
    for (Byte i = 0; i < 16; ++i)
        b.push_back(static_cast<Byte>(first + i));
    return b;
}

class RegenRecorder : public IIFeature0021CryptoIdentifier::RegenDetect {
public:
    void onRegenerateIdentifier(u32 software_id) override {
        std::lock_guard lock(mutex);
        seen.push_back(software_id);
    }
    std::vector<u32> events() {
        std::lock_guard lock(mutex);
        return seen;
    }

private:
    std::mutex mutex;
    std::vector<u32> seen;
};

class CryptoIdTest : public test::DeviceFeatureTest {
protected:
    void make_feature() {
        make();
        test::SimFeature f{k0021Id, 0, 0, {}};
        f.functions[0] = [](const SimCall&) { return SimAnswer::payload(half(0x00)); };
        f.functions[1] = [](const SimCall&) { return SimAnswer::payload(half(0x80)); };
        f.functions[2] = [](const SimCall&) { return SimAnswer::payload(); };
        index = sim->firmware().add_feature(std::move(f));
        feature = feature_of<IFeature0021CryptoIdentifier>(k0021Id);
        ASSERT_TRUE(feature);
    }
    Bytes regen_reply(Byte software_id) {
        Bytes r(20, 0);
        r[0] = 0x11;
        r[1] = 0xFF;
        r[2] = index;
        r[3] = static_cast<Byte>(0x20 | software_id);
        return r;
    }

    u8 index = 0;
    std::shared_ptr<IFeature0021CryptoIdentifier> feature;
};

TEST_F(CryptoIdTest, RegisteredForKxp20) {
    make();
    auto made = FeatureRegistry::create_feature(k0021Id, 4, device, 2);
    EXPECT_TRUE(std::dynamic_pointer_cast<IFeature0021CryptoIdentifier>(made));
}

TEST_F(CryptoIdTest, IdentifierIsBothHalvesInOrder) {
    make_feature();
    Bytes id{9, 9, 9};
    ASSERT_TRUE(feature->GetIdentifier(id));
    Bytes expected = half(0x00);
    const Bytes second = half(0x80);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(id, expected);
}

TEST_F(CryptoIdTest, FailedSecondHalfKeepsTheFirst) {
    make_feature();
    sim->firmware().set_handler(k0021Id, 1, [](const SimCall&) { return SimAnswer::error(4); });
    Bytes id;
    EXPECT_FALSE(feature->GetIdentifier(id));
    EXPECT_NE(get_last_error().code, ErrorCode::Success);
    EXPECT_EQ(id, half(0x00));
}

TEST_F(CryptoIdTest, FailedFirstHalfLeavesItEmpty) {
    make_feature();
    sim->firmware().set_handler(k0021Id, 0, [](const SimCall&) { return SimAnswer::error(4); });
    Bytes id{1, 2, 3};
    EXPECT_FALSE(feature->GetIdentifier(id));
    EXPECT_TRUE(id.empty());
    EXPECT_EQ(sim->request_count(index, 1), 0u);
}

TEST_F(CryptoIdTest, OwnRegenerationRaisesNoEventAForeignOneDoes) {
    make_feature();
    RegenRecorder recorder;
    feature->subscribe(&recorder, immediate_executor());

    EXPECT_TRUE(feature->RegenerateIdentifier());
    EXPECT_EQ(sim->request_count(index, 2), 1u);
    EXPECT_TRUE(sim->settle());
    EXPECT_TRUE(recorder.events().empty());

    // Another program's regenerate reply, and an unasked first-half reply.
    Bytes other = regen_reply(4);
    other[3] = 0x04;
    sim->inject(other);
    sim->inject(regen_reply(3));
    EXPECT_TRUE(test::eventually([&] { return !recorder.events().empty(); }));
    EXPECT_TRUE(sim->settle());
    EXPECT_EQ(recorder.events(), (std::vector<u32>{3}));
    feature->unsubscribe(&recorder);
}

TEST_F(CryptoIdTest, FailedRegenerationFails) {
    make_feature();
    sim->firmware().set_handler(k0021Id, 2, [](const SimCall&) { return SimAnswer::error(5); });
    EXPECT_FALSE(feature->RegenerateIdentifier());
    EXPECT_NE(get_last_error().code, ErrorCode::Success);
}

} // namespace
} // namespace tarnic
