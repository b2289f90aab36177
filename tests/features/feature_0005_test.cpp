#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/feature_0005_device_name.h"
#include "features/feature_registry.h"
#include "features/feature_test_fixture.h"

namespace tarnic {
namespace {

using Bytes = std::vector<Byte>;
using test::SimAnswer;
using test::SimCall;

constexpr u16 k0005Id = 0x0005;

class DeviceNameTest : public test::DeviceFeatureTest {
protected:
    // A device whose name is `stored`, reporting `length`, handing out
    // pieces of at most `piece` bytes.
    void make_named(Bytes stored, u8 length, std::size_t piece = 16, u8 kind = 2) {
        make();
        test::SimFeature f{k0005Id, 0, 0, {}};
        f.functions[0] = [length](const SimCall&) { return SimAnswer::payload({length}); };
        f.functions[1] = [stored, piece](const SimCall& c) {
            const std::size_t from = std::min<std::size_t>(c.param(0), stored.size());
            const std::size_t to = std::min(stored.size(), from + piece);
            return SimAnswer::payload(Bytes(stored.begin() + from, stored.begin() + to));
        };
        f.functions[2] = [kind](const SimCall&) { return SimAnswer::payload({kind}); };
        index = sim->firmware().add_feature(std::move(f));
        feature = feature_of<IFeature0005DeviceNameType>(k0005Id);
        ASSERT_TRUE(feature);
    }
    std::vector<u8> piece_indexes() {
        std::vector<u8> out;
        for (const auto& w : written_to(index))
            if ((w[3] >> 4) == 1) out.push_back(w.size() > 4 ? w[4] : 0);
        return out;
    }

    u8 index = 0;
    std::shared_ptr<IFeature0005DeviceNameType> feature;
};

TEST_F(DeviceNameTest, RegisteredForKxp20) {
    make();
    auto made = FeatureRegistry::create_feature(k0005Id, 4, device, 2);
    EXPECT_TRUE(std::dynamic_pointer_cast<IFeature0005DeviceNameType>(made));
}

TEST_F(DeviceNameTest, NameIsAssembledFromPiecesAndCutToItsLength) {
    Bytes stored;
    for (int i = 0; i < 32; ++i)
        stored.push_back(static_cast<Byte>('A' + i % 26));
    make_named(stored, 20);
    std::string name;
    ASSERT_TRUE(feature->GetDeviceName(&name));
    EXPECT_EQ(name, std::string(stored.begin(), stored.begin() + 20));
    EXPECT_EQ(piece_indexes(), (std::vector<u8>{0, 16}));
}

TEST_F(DeviceNameTest, NameEndsAtItsFirstNul) {
    make_named({'M', 'o', 'u', 's', 'e', 0, 'X', 'Y'}, 8);
    std::string name = "old";
    ASSERT_TRUE(feature->GetDeviceName(&name));
    EXPECT_EQ(name, "Mouse");
}

TEST_F(DeviceNameTest, LengthZeroAsksOnlyForTheLength) {
    make_named({'A'}, 0);
    std::string name = "old";
    ASSERT_TRUE(feature->GetDeviceName(&name));
    EXPECT_EQ(name, "");
    EXPECT_TRUE(piece_indexes().empty());
}

TEST_F(DeviceNameTest, NullStringStillReadsTheName) {
    make_named({'P', 'a', 'd'}, 3);
    EXPECT_TRUE(feature->GetDeviceName(nullptr));
    EXPECT_EQ(piece_indexes(), (std::vector<u8>{0}));
}

TEST_F(DeviceNameTest, DeviceTypeInBothForms) {
    make_named({}, 0, 16, 11);
    DeviceType type{};
    ASSERT_TRUE(feature->GetDeviceType(type));
    EXPECT_EQ(type, DeviceType::Gamepad);
    u8 raw = 0;
    ASSERT_TRUE(feature->GetDeviceType(&raw));
    EXPECT_EQ(raw, 11);
    EXPECT_TRUE(feature->GetDeviceType(static_cast<u8*>(nullptr)));
}

TEST_F(DeviceNameTest, ErrorRepliesFail) {
    make_named({'A'}, 1);
    sim->firmware().set_handler(k0005Id, 1, [](const SimCall&) { return SimAnswer::error(5); });
    std::vector<Byte> piece{1, 2};
    EXPECT_FALSE(feature->GetDeviceNamePiece(0, &piece));
    EXPECT_NE(get_last_error().code, ErrorCode::Success);
    EXPECT_FALSE(feature->GetDeviceName(nullptr));
    EXPECT_NE(get_last_error().code, ErrorCode::Success);
}

} // namespace
} // namespace tarnic
