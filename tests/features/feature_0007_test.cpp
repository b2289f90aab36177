#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/feature_0007_friendly_name.h"
#include "features/feature_registry.h"
#include "features/feature_test_fixture.h"

namespace tarnic {
namespace {

using Bytes = std::vector<Byte>;
using test::SimAnswer;
using test::SimCall;

constexpr u16 k0007Id = 0x0007;

// The device side of the feature: a current and a default name, each a byte
// buffer of `max` bytes addressed by offset.
struct NameStore {
    std::mutex mutex;
    Bytes current;
    Bytes fallback;
    u8 length = 0;
    u8 max = 0;
    int fail_write_at = -1; // the write at this offset answers an error
    std::vector<Bytes> writes;

    static Bytes piece_of(const Bytes& name, std::size_t offset) {
        Bytes out{0};
        for (std::size_t i = 0; i < 15; ++i)
            out.push_back(offset + i < name.size() ? name[offset + i] : 0);
        return out;
    }
};

class FriendlyNameTest : public test::DeviceFeatureTest {
protected:
    void make_store(std::string current, u8 max, std::string fallback = "Default") {
        make();
        store = std::make_shared<NameStore>();
        store->current.assign(current.begin(), current.end());
        store->fallback.assign(fallback.begin(), fallback.end());
        store->length = static_cast<u8>(current.size());
        store->max = max;
        auto s = store;
        test::SimFeature f{k0007Id, 0, 0, {}};
        f.functions[0] = [s](const SimCall&) {
            std::lock_guard lock(s->mutex);
            return SimAnswer::payload({s->length, s->max, static_cast<Byte>(s->fallback.size())});
        };
        f.functions[1] = [s](const SimCall& c) {
            std::lock_guard lock(s->mutex);
            return SimAnswer::payload(NameStore::piece_of(s->current, c.param(0)));
        };
        f.functions[2] = [s](const SimCall& c) {
            std::lock_guard lock(s->mutex);
            return SimAnswer::payload(NameStore::piece_of(s->fallback, c.param(0)));
        };
        f.functions[3] = [s](const SimCall& c) {
            std::lock_guard lock(s->mutex);
            s->writes.push_back(c.params);
            if (s->fail_write_at == c.param(0)) return SimAnswer::error(2);
            const std::size_t offset = c.param(0);
            if (s->current.size() < offset + 15) s->current.resize(offset + 15, 0);
            for (std::size_t i = 0; i < 15; ++i)
                s->current[offset + i] = c.param(1 + i);
            s->length = static_cast<u8>(std::min<std::size_t>(s->max, offset + 15));
            return SimAnswer::payload({c.param(0)});
        };
        f.functions[4] = [s](const SimCall&) {
            std::lock_guard lock(s->mutex);
            s->current = s->fallback;
            s->length = static_cast<u8>(s->fallback.size());
            return SimAnswer::payload();
        };
        index = sim->firmware().add_feature(std::move(f));
        feature = feature_of<IFeature0007DeviceFriendlyName>(k0007Id);
        ASSERT_TRUE(feature);
    }
    std::vector<Byte> read_offsets(u8 function) {
        std::vector<Byte> out;
        for (const auto& w : written_to(index))
            if ((w[3] >> 4) == function) out.push_back(w[4]);
        return out;
    }

    u8 index = 0;
    std::shared_ptr<NameStore> store;
    std::shared_ptr<IFeature0007DeviceFriendlyName> feature;
};

TEST_F(FriendlyNameTest, RegisteredForKxp20) {
    make();
    auto made = FeatureRegistry::create_feature(k0007Id, 4, device, 2);
    EXPECT_TRUE(std::dynamic_pointer_cast<IFeature0007DeviceFriendlyName>(made));
}

TEST_F(FriendlyNameTest, LengthsAreTheFirstThreeBytes) {
    make_store("Kitchen", 32, "Mouse");
    u16 length = 0, max = 0, fallback = 0;
    ASSERT_TRUE(feature->GetFriendlyNameLen(&length, &max, &fallback));
    EXPECT_EQ(length, 7);
    EXPECT_EQ(max, 32);
    EXPECT_EQ(fallback, 5);
    EXPECT_TRUE(feature->GetFriendlyNameLen(nullptr, nullptr, nullptr));
}

TEST_F(FriendlyNameTest, NameEndsAtItsLengthOrFirstZeroByte) {
    struct Case {
        const char* what;
        std::string stored;
        u8 reported_length;
        std::string name;
        Bytes offsets_read;
    };
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    const Case cases[] = {
        // The second piece comes back with ten zero bytes after the name.
        {"padded last piece", twenty, 20, twenty, {0, 15}},
        {"one whole piece", twenty.substr(0, 15), 15, twenty.substr(0, 15), {0}},
        {"two whole pieces", twenty + "0123456789", 30, twenty + "0123456789", {0, 15}},
        // The device holds more than it reports.
        {"shorter length", twenty, 17, twenty.substr(0, 17), {0, 15}},
        // A zero byte ends the name before its length; no later piece is read.
        {"zero inside", std::string("Ab\0cd", 5), 20, "Ab", {0}},
        {"zero at the start", std::string(20, '\0'), 20, "", {0}},
        {"no length", twenty, 0, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_store(c.stored, 32);
        store->length = c.reported_length;
        std::string name = "old";
        ASSERT_TRUE(feature->GetFriendlyName(&name));
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(read_offsets(1), c.offsets_read);
        TearDown();
    }
}

TEST_F(FriendlyNameTest, DefaultNameUsesItsOwnLengthAndFunction) {
    make_store("", 32, "Gamepad");
    std::string name;
    ASSERT_TRUE(feature->GetDefaultFriendlyName(&name));
    EXPECT_EQ(name, "Gamepad");
    EXPECT_EQ(read_offsets(2), (Bytes{0}));
    EXPECT_TRUE(read_offsets(1).empty());
    Bytes piece;
    ASSERT_TRUE(feature->GetDefaultFriendlyName(0, &piece));
    EXPECT_EQ(piece.size(), 15u);
    EXPECT_EQ(piece[0], 'G');
}

TEST_F(FriendlyNameTest, NoStringFails) {
    make_store("Abc", 32);
    for (bool default_name : {false, true}) {
        SCOPED_TRACE(default_name);
        set_last_error(ErrorCode::Success);
        EXPECT_FALSE(default_name ? feature->GetDefaultFriendlyName(nullptr)
                                  : feature->GetFriendlyName(nullptr));
        EXPECT_EQ(get_last_error().code, ErrorCode::Failure);
    }
}

TEST_F(FriendlyNameTest, WritesAreCutToTheMaximumWithoutSplittingACharacter) {
    // 15 letters and a two-byte character: 17 bytes.
    const std::string name = std::string(15, 'a') + "\xC3\xA9";
    struct Case {
        u8 max;
        std::vector<Bytes> writes;
    };
    Bytes first{0};
    first.insert(first.end(), 15, 'a');
    Bytes second{15, 0xC3, 0xA9};
    second.resize(16, 0);
    const Case cases[] = {
        {16, {first}},
        {17, {first, second}},
        {40, {first, second}},
        {10, {[] {
             Bytes b{0};
             b.insert(b.end(), 10, 'a');
             b.resize(16, 0);
             return b;
         }()}},
        {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max);
        make_store("", c.max);
        EXPECT_TRUE(feature->SetFriendlyName(name));
        EXPECT_EQ(store->writes, c.writes);
        TearDown();
    }
}

TEST(FriendlyNameFit, LeadBytesDecideBySequenceLength) {
    struct Case {
        std::string name;
        std::size_t length;
        std::size_t max;
        std::size_t fit;
    };
    const Case cases[] = {
        {"abc", 3, 3, 3},
        {"ab\xE2\x82\xAC", 4, 4, 2},       // three-byte character cut after one byte
        {"ab\xE2\x82\xAC", 5, 5, 5},       // whole
        {"\xF0\x9F\x98\x80", 3, 3, 0},     // four-byte character alone
        {"\x80\x80\x80", 2, 2, 2},         // continuation bytes only
        {"a\xFC\x80\x80\x80\x80", 4, 4, 1} // six-byte lead
    };
    for (const Case& c : cases)
        EXPECT_EQ(Feature0007DeviceFriendlyName::utf8_fit(c.name, c.length, c.max), c.fit)
            << c.length << " " << c.max;
}

TEST_F(FriendlyNameTest, FailedWriteStopsLaterPieces) {
    make_store("", 45);
    store->fail_write_at = 15;
    EXPECT_FALSE(feature->SetFriendlyName(std::string(40, 'x')));
    EXPECT_NE(get_last_error().code, ErrorCode::Success);
    ASSERT_EQ(store->writes.size(), 2u);
    EXPECT_EQ(store->writes[1][0], 15);
}

TEST_F(FriendlyNameTest, WrittenNameReadsBackAndResets) {
    make_store("Old", 32, "Wheel");
    ASSERT_TRUE(feature->SetFriendlyName("Desk wheel"));
    std::string name;
    ASSERT_TRUE(feature->GetFriendlyName(&name));
    EXPECT_EQ(name, "Desk wheel");
    ASSERT_TRUE(feature->ResetFriendlyName());
    ASSERT_TRUE(feature->GetFriendlyName(&name));
    EXPECT_EQ(name, "Wheel");
}

TEST_F(FriendlyNameTest, ErrorRepliesFail) {
    make_store("Abc", 32);
    for (u8 fn = 0; fn < 5; ++fn)
        sim->firmware().set_handler(k0007Id, fn,
                                    [](const SimCall&) { return SimAnswer::error(5); });
    std::string name;
    Bytes piece;
    EXPECT_FALSE(feature->GetFriendlyNameLen(nullptr, nullptr, nullptr));
    EXPECT_FALSE(feature->GetFriendlyName(&name));
    EXPECT_FALSE(feature->GetFriendlyName(0, &piece));
    EXPECT_FALSE(feature->SetFriendlyName(0, Bytes(15, 'a')));
    EXPECT_FALSE(feature->ResetFriendlyName());
    EXPECT_NE(get_last_error().code, ErrorCode::Success);
}

} // namespace
} // namespace tarnic
