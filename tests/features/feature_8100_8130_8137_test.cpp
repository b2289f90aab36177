#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async/error_record.h"
#include "features/codec_table.h"
#include "features/feature_8100_onboard_profiles.h"
#include "features/feature_8130_display_game_data.h"
#include "features/feature_8137_configuration_profiles.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Onboard = IFeature8100OnboardProfiles;
using Display = IFeature8130DisplayGameData;
using Profiles = IFeature8137ConfigurationProfiles;

constexpr u16 kOnboard = 0x8100;
constexpr u16 kDisplay = 0x8130;
constexpr u16 kProfiles = 0x8137;

Bytes sixteen_from(Byte first) {
    Bytes b(16);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<Byte>(first + i);
    return b;
}

class OnboardProfilesTest : public CodecTableTest {
protected:
    using CodecTableTest::request;
    using ResponderFeatureTest::request;
};

TEST_F(OnboardProfilesTest, Codecs) {
    const CodecRow rows[] = {
        {"GetInfo",
         kOnboard,
         0,
         {1, 2, 3, 4, 5, 6, 7, 0x12, 0x34, 0x3A},
         {},
         [](Feature& f, bool& ok) {
             Onboard::OnboardProfilesInfo i;
             ok = as<Onboard>(f).GetInfo(i);
             return Outputs(i.byte0, i.byte1, i.byte2, i.byte3, i.byte4, i.byte5, i.byte6, i.word7,
                            i.bits0to1Equal2, i.bits2to3Equal2, i.bits4to5);
         },
         Outputs(1, 2, 3, 4, 5, 6, 7, 0x1234, true, true, 3)},
        {"GetInfo bits",
         kOnboard,
         0,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01},
         {},
         [](Feature& f, bool& ok) {
             Onboard::OnboardProfilesInfo i;
             ok = as<Onboard>(f).GetInfo(i);
             return Outputs(i.bits0to1Equal2, i.bits2to3Equal2, i.bits4to5);
         },
         Outputs(false, false, 0)},
        {"SetOnboardMode on",
         kOnboard,
         1,
         {},
         {0x01},
         [](Feature& f, bool& ok) {
             ok = as<Onboard>(f).SetOnboardMode(true);
             return Outputs();
         },
         Outputs()},
        {"SetOnboardMode off",
         kOnboard,
         1,
         {},
         {0x02},
         [](Feature& f, bool& ok) {
             ok = as<Onboard>(f).SetOnboardMode(false);
             return Outputs();
         },
         Outputs()},
        {"SetCurrentProfile",
         kOnboard,
         3,
         {},
         {0x01, 0x02},
         [](Feature& f, bool& ok) {
             ok = as<Onboard>(f).SetCurrentProfile(0x0102);
             return Outputs();
         },
         Outputs()},
        {"GetCurrentProfile",
         kOnboard,
         4,
         {0x01, 0x05},
         {},
         [](Feature& f, bool& ok) {
             u32 p = 7;
             ok = as<Onboard>(f).GetCurrentProfile(p);
             return Outputs(p);
         },
         Outputs(0x0105)},
        {"ReadMemory with a count",
         kOnboard,
         5,
         sixteen_from(0x40),
         {0x12, 0x34, 0x00, 0x56, 0x04},
         [](Feature& f, bool& ok) {
             Bytes data;
             ok = as<Onboard>(f).ReadMemory(0x1234, 0x0056, 4, data);
             return Outputs(data);
         },
         Outputs(sixteen_from(0x40))},
        {"ReadMemory",
         kOnboard,
         5,
         sixteen_from(0x50),
         {0x00, 0x01, 0x00, 0x10},
         [](Feature& f, bool& ok) {
             Bytes data;
             ok = as<Onboard>(f).ReadMemory(1, 16, data);
             return Outputs(data);
         },
         Outputs(sixteen_from(0x50))},
        {"StartMemoryWrite",
         kOnboard,
         6,
         {},
         {0x00, 0x01, 0x00, 0x02, 0x01, 0x00},
         [](Feature& f, bool& ok) {
             ok = as<Onboard>(f).StartMemoryWrite(1, 2, 256);
             return Outputs();
         },
         Outputs()},
        {"WriteMemoryChunk of 5",
         kOnboard,
         7,
         {0xAB, 0xCD},
         {1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         [](Feature& f, bool& ok) {
             u32 reply = 0;
             ok = as<Onboard>(f).WriteMemoryChunk({1, 2, 3, 4, 5}, reply);
             return Outputs(reply);
         },
         Outputs(0xABCD)},
        {"WriteMemoryChunk of 16",
         kOnboard,
         7,
         {},
         sixteen_from(1),
         [](Feature& f, bool& ok) {
             u32 reply = 7;
             ok = as<Onboard>(f).WriteMemoryChunk(sixteen_from(1), reply);
             return Outputs(reply);
         },
         Outputs(0)},
        {"EndMemoryWrite",
         kOnboard,
         8,
         {},
         {},
         [](Feature& f, bool& ok) {
             ok = as<Onboard>(f).EndMemoryWrite();
             return Outputs();
         },
         Outputs()},
        {"SendFunction9",
         kOnboard,
         9,
         {},
         {0x11, 0x22, 0x33, 0x44},
         [](Feature& f, bool& ok) {
             ok = as<Onboard>(f).SendFunction9(0x1122, 0x3344);
             return Outputs();
         },
         Outputs()},
        {"ReadFunction10",
         kOnboard,
         10,
         sixteen_from(0x60),
         {0x00, 0x09},
         [](Feature& f, bool& ok) {
             Bytes data;
             ok = as<Onboard>(f).ReadFunction10(9, data);
             return Outputs(data);
         },
         Outputs(sixteen_from(0x60))},
        {"GetFunction11",
         kOnboard,
         11,
         {0xFE},
         {},
         [](Feature& f, bool& ok) {
             u32 v = 0;
             ok = as<Onboard>(f).GetFunction11(v);
             return Outputs(v);
         },
         Outputs(254)},
        {"SetFunction12",
         kOnboard,
         12,
         {},
         {0x33},
         [](Feature& f, bool& ok) {
             ok = as<Onboard>(f).SetFunction12(0x33);
             return Outputs();
         },
         Outputs()},
    };
    for (const CodecRow& row : rows)
        check(row);
}

TEST_F(OnboardProfilesTest, OnboardModeIsOnlyByte1) {
    auto f = served<Onboard>(kOnboard);
    for (const Byte b : {0x00, 0x01, 0x02, 0xFF}) {
        responder->payload(index, 2, {b});
        bool onboard = b != 1;
        ASSERT_TRUE(f->GetOnboardMode(onboard));
        EXPECT_EQ(onboard, b == 1) << +b;
    }
}

// A chunk of 1 to 16 bytes only; a count above the reply's length is short.
TEST_F(OnboardProfilesTest, ChunkAndCountLimits) {
    auto f = served<Onboard>(kOnboard);
    responder->payload(index, 7, {});
    responder->payload(index, 5, {});
    u32 reply = 7;
    set_last_error(ErrorCode::Kxp20Busy);
    EXPECT_FALSE(f->WriteMemoryChunk({}, reply));
    EXPECT_FALSE(f->WriteMemoryChunk(Bytes(17, 1), reply));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20Busy);
    EXPECT_TRUE(responder->requests(index).empty());

    Bytes data{9};
    EXPECT_TRUE(f->ReadMemory(0, 0, 0, data));
    EXPECT_EQ(data.size(), 16u);
    data = {9};
    EXPECT_FALSE(f->ReadMemory(0, 0, 17, data));
    EXPECT_EQ(get_last_error().code, ErrorCode::CommandResponseTooShort);
    EXPECT_EQ(data, Bytes{9});
}

// A count the longer reports of a device can carry.
TEST_F(OnboardProfilesTest, ReadsAsLongAsTheDevicesReports) {
    SimHardwareDevice::Options options;
    options.input_report_length = 64;
    options.output_report_length = 64;
    make(options);
    auto f = served<Onboard>(kOnboard);
    responder->payload(index, 5, Bytes(60, 0x5A));
    Bytes data;
    ASSERT_TRUE(f->ReadMemory(0, 0, 60, data));
    EXPECT_EQ(data, Bytes(60, 0x5A));
}

struct OnboardEvents : EventLog<IIFeature8100OnboardProfiles::Report> {
    void onProfileActivated(IIFeature8100OnboardProfiles::ProfileId p) override {
        add(Outputs("profile", p));
    }
    void onActiveProfileResolutionChanged(int r) override { add(Outputs("resolution", r)); }
};
struct ProfileStatusEvents : EventLog<IIFeature8137ConfigurationProfiles::Event> {
    void OnStatusChanged(u8 a, u8 b) override { add(Outputs(a, b)); }
};

TEST_F(OnboardProfilesTest, Events) {
    const EventRow rows[] = {
        {"8100 profile",
         kOnboard,
         listen_as<OnboardEvents, Onboard>(),
         {{2, {0x00, 0x05}}, {0, {0x00, 0x05}}},
         {Outputs("profile", 5).text()},
         "Feature8100OnboardProfiles::Report::onProfileActivated"},
        {"8100 resolution",
         kOnboard,
         listen_as<OnboardEvents, Onboard>(),
         {{1, {0xFF}}},
         {Outputs("resolution", 255).text()},
         "Feature8100OnboardProfiles::Report::onActiveProfileResolutionChanged"},
        {"8137",
         kProfiles,
         listen_as<ProfileStatusEvents, Profiles>(),
         {{1, {0x02, 0x03}}, {0, {0x01, 0x00}}},
         {Outputs(1, 0).text()},
         "IFeature8137ConfigurationProfiles::Report::OnStatusChanged"},
    };
    for (const EventRow& row : rows)
        check(row);
}

// ---- 0x8130 ----

class DisplayGameDataTest : public ResponderFeatureTest {
protected:
    // The device lists these entries (id, type, B2 to B5).
    std::shared_ptr<Display> listing(const std::vector<Bytes>& entries) {
        auto f = served<Display>(kDisplay);
        responder->payload(index, 0, {static_cast<Byte>(entries.size())});
        for (std::size_t i = 0; i < entries.size(); ++i)
            responder->payload(index, 1, {static_cast<Byte>(i)}, entries[i]);
        responder->payload(index, 2, {});
        responder->payload(index, 3, {});
        return f;
    }
};

TEST_F(DisplayGameDataTest, TheListEndsAtType0AndSkipsUnknownTypes) {
    auto f = listing({{0x21, 3}, {0x24, 12}, {0x25, 1}, {0x22, 0}, {0x23, 6, 1, 1}});
    EXPECT_TRUE(f->HasItemType3());
    EXPECT_TRUE(f->HasItemType1());
    EXPECT_FALSE(f->GetItemType6(nullptr));
    EXPECT_FALSE(f->HasItemType2());
    EXPECT_EQ(
        responder->requests(index, 1),
        (std::vector<Bytes>{request(1, {0}), request(1, {1}), request(1, {2}), request(1, {3})}));
    EXPECT_EQ(responder->requests(index, 0), (std::vector<Bytes>{request(0, {0x00})}));
    ASSERT_TRUE(f->SetItemType3(0x44));
    ASSERT_TRUE(f->SendItemType1());
    EXPECT_EQ(responder->requests(index, 3),
              (std::vector<Bytes>{request(3, {0x21, 0x44}), request(3, {0x25})}));
}

// Each type's texts in fields of their sizes, in the type's wire order.
TEST_F(DisplayGameDataTest, TextFieldsOfEachType) {
    auto f = listing({{0x30, 6, 4, 3},
                      {0x31, 6, 4, 3},
                      {0x32, 8, 2, 3},
                      {0x33, 5, 1, 2},
                      {0x34, 9, 1, 2, 3, 4},
                      {0x35, 4, 3},
                      {0x36, 7, 1, 2}});
    ASSERT_TRUE(f->SetItemType6({"ABCDEF", ""}));
    EXPECT_EQ(responder->last_parameters(index, 3),
              (Bytes{0x31, 'A', 'B', 'C', 'D', 0x00, 0x00, 0x00}));
    EXPECT_EQ(responder->requests(index, 3).back()[0], 0x11);
    ASSERT_TRUE(f->SetItemType8({"xyz", "ab"}));
    EXPECT_EQ(responder->last_parameters(index, 3), (Bytes{0x32, 'a', 'b', 'x', 'y', 'z'}));
    ASSERT_TRUE(f->SetItemType5({7, 9, "pq", "r"}));
    EXPECT_EQ(responder->last_parameters(index, 3), (Bytes{0x33, 7, 9, 'p', 'q', 'r'}));
    ASSERT_TRUE(f->SetItemType9({"00", "1", "2222", "333"}));
    EXPECT_EQ(responder->last_parameters(index, 3),
              (Bytes{0x34, '1', '0', '0', '3', '3', '3', '2', '2', '2', '2'}));
    ASSERT_TRUE(f->SetItemType4({1, 2, "toolong"}));
    EXPECT_EQ(responder->last_parameters(index, 3), (Bytes{0x35, 1, 2, 't', 'o', 'o'}));
    ASSERT_TRUE(f->SetItemType7({"a", "bc"}));
    EXPECT_EQ(responder->last_parameters(index, 3), (Bytes{0x36, 'a', 'b', 'c'}));
    // Not listed: nothing sent.
    EXPECT_FALSE(f->SetItemType10({"a", "b", "c", "d"}));
    EXPECT_FALSE(f->SendItemType2());
    EXPECT_EQ(responder->count(index, 3), 6u);

    std::size_t size = 0;
    std::array<std::size_t, 2> two{};
    std::array<std::size_t, 4> four{};
    ASSERT_TRUE(f->GetItemType4(&size));
    EXPECT_EQ(size, 3u);
    ASSERT_TRUE(f->GetItemType5(&two));
    EXPECT_EQ(two, (std::array<std::size_t, 2>{2, 1}));
    ASSERT_TRUE(f->GetItemType6(&two));
    EXPECT_EQ(two, (std::array<std::size_t, 2>{4, 3}));
    ASSERT_TRUE(f->GetItemType8(&two));
    EXPECT_EQ(two, (std::array<std::size_t, 2>{3, 2}));
    ASSERT_TRUE(f->GetItemType9(&four));
    EXPECT_EQ(four, (std::array<std::size_t, 4>{2, 1, 4, 3}));
    four = {9, 9, 9, 9};
    EXPECT_FALSE(f->GetItemType10(&four));
    EXPECT_EQ(four, (std::array<std::size_t, 4>{9, 9, 9, 9}));
    EXPECT_EQ(responder->count(index, 0), 1u);
}

TEST_F(DisplayGameDataTest, ALaterEntryOfATypeReplacesTheEarlier) {
    auto f = listing({{0x40, 6, 1, 1}, {0x41, 6, 2, 0}});
    std::array<std::size_t, 2> two{};
    ASSERT_TRUE(f->GetItemType6(&two));
    EXPECT_EQ(two, (std::array<std::size_t, 2>{2, 0}));
    ASSERT_TRUE(f->SetItemType6({"xyz", "q"}));
    EXPECT_EQ(responder->last_parameters(index, 3), (Bytes{0x41, 'x', 'y'}));
}

// Kept as the feature has it: the list is read once, and "loaded" is set
// before the outcome is known, so a transient failure of the first reading
// leaves the feature without items for the object's life.
TEST_F(DisplayGameDataTest, ATransientFirstFailureDisablesTheFeatureForTheObjectsLife) {
    auto f = listing({{0x21, 3}});
    responder->error(index, 0, Kxp20Error::HwError);
    EXPECT_FALSE(f->HasItemType3());
    responder->payload(index, 0, {1});
    EXPECT_FALSE(f->HasItemType3());
    EXPECT_FALSE(f->SetItemType3(1));
    EXPECT_EQ(responder->requests(index).size(), 1u);
    // Function 2 reads no list and is sent regardless.
    EXPECT_TRUE(f->CallFunction2());
    EXPECT_EQ(responder->count(index, 2), 1u);
}

// A failing entry ends the reading; the entries before it stay.
TEST_F(DisplayGameDataTest, AFailedEntryKeepsTheEarlierOnes) {
    auto f = listing({{0x21, 3}, {0x22, 1}, {0x23, 2}});
    responder->error(index, 1, {1}, Kxp20Error::HwError);
    EXPECT_TRUE(f->HasItemType3());
    EXPECT_FALSE(f->HasItemType1());
    EXPECT_FALSE(f->HasItemType2());
    EXPECT_EQ(responder->count(index, 1), 2u);
}

// Concurrent first queries wait for the one reading and see all of it.
TEST_F(DisplayGameDataTest, ConcurrentFirstQueriesShareOneReading) {
    auto f = listing({{0x21, 3}, {0x22, 1}, {0x23, 2}});
    std::vector<std::thread> threads;
    std::atomic<int> seen{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (f->HasItemType1() && f->HasItemType2() && f->HasItemType3()) ++seen;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(seen.load(), 4);
    EXPECT_EQ(responder->count(index, 0), 1u);
    EXPECT_EQ(responder->count(index, 1), 3u);
}

// ---- 0x8137 ----

class ConfigurationProfilesTest : public CodecTableTest {
protected:
    using CodecTableTest::request;
    using ResponderFeatureTest::request;
};

TEST_F(ConfigurationProfilesTest, Codecs) {
    const CodecRow rows[] = {
        {"GetInfo",
         kProfiles,
         0,
         {3, 2, 0x05, 0x02},
         {},
         [](Feature& f, bool& ok) {
             u8 count = 9, longest = 9;
             std::vector<Profiles::ProfileFlags> flags{{true, true}};
             ok = as<Profiles>(f).GetInfo(&count, &longest, flags);
             std::vector<int> bits;
             for (const auto& fl : flags)
                 bits.push_back(fl.flag0 * 2 + fl.flag1);
             return Outputs(count, longest, bits);
         },
         // A 16-byte payload: the third profile's byte is 0.
         Outputs(3, 2, std::vector<int>{3, 2, 1, 0}),
         true},
        {"GetCurrentProfile",
         kProfiles,
         1,
         {0x04, 0x80},
         {},
         [](Feature& f, bool& ok) {
             Profiles::CurrentProfile c;
             ok = as<Profiles>(f).GetCurrentProfile(&c);
             return Outputs(c.profileId, c.flag);
         },
         Outputs(4, true)},
        {"GetCurrentProfile without output",
         kProfiles,
         1,
         {},
         {},
         [](Feature& f, bool& ok) {
             ok = as<Profiles>(f).GetCurrentProfile(nullptr);
             return Outputs();
         },
         Outputs()},
        {"SetCurrentProfile",
         kProfiles,
         2,
         {},
         {0x07},
         [](Feature& f, bool& ok) {
             ok = as<Profiles>(f).SetCurrentProfile(7);
             return Outputs();
         },
         Outputs()},
        {"GetProfileName",
         kProfiles,
         3,
         {0x07, 0x03, 'a', 'b', 'c'},
         {0x05},
         [](Feature& f, bool& ok) {
             Profiles::ProfileName n{9, "old"};
             ok = as<Profiles>(f).GetProfileName(5, n);
             return Outputs(n.profileId, n.name.c_str());
         },
         Outputs(5, "abc")},
        {"GetProfileName of length 0",
         kProfiles,
         3,
         {0x07, 0x00, 'a'},
         {0x05},
         [](Feature& f, bool& ok) {
             Profiles::ProfileName n{9, "old"};
             ok = as<Profiles>(f).GetProfileName(5, n);
             return Outputs(n.profileId, n.name.c_str());
         },
         Outputs(5, "old")},
        {"GetProfileName beyond the reply",
         kProfiles,
         3,
         {0x00, 20, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n'},
         {0x01},
         [](Feature& f, bool& ok) {
             Profiles::ProfileName n;
             ok = as<Profiles>(f).GetProfileName(1, n);
             return Outputs(n.name.c_str());
         },
         Outputs("abcdefghijklmn")},
    };
    for (const CodecRow& row : rows)
        check(row);
}

TEST_F(ConfigurationProfilesTest, InfoFlagsOnlyForTheProfileBytesPresent) {
    SimHardwareDevice::Options options;
    options.input_report_length = 64;
    options.output_report_length = 64;
    make(options);
    auto f = served<Profiles>(kProfiles);
    // 20 profiles announced, 18 bytes of them present.
    Bytes reply{20, 8};
    for (int i = 0; i < 18; ++i)
        reply.push_back(static_cast<Byte>(i % 4));
    responder->payload(index, 0, reply);
    std::vector<Profiles::ProfileFlags> flags;
    ASSERT_TRUE(f->GetInfo(nullptr, nullptr, flags));
    ASSERT_EQ(flags.size(), 18u);
    EXPECT_TRUE(flags[3].flag0 && flags[3].flag1);
    EXPECT_TRUE(flags[17].flag0 && !flags[17].flag1);
}

// The id may equal the count; the name may be as long as the maximum.
TEST_F(ConfigurationProfilesTest, NamesAreCheckedAgainstTheInformation) {
    SimHardwareDevice::Options options;
    options.input_report_length = 64;
    options.output_report_length = 64;
    make(options);
    auto f = served<Profiles>(kProfiles);
    responder->payload(index, 0, {4, 10});
    responder->payload(index, 4, {});
    struct Case {
        u8 id;
        std::string name;
        bool sent;
    };
    const Case cases[] = {{4, "0123456789", true},
                          {0, "", true},
                          {5, "a", false},
                          {4, "0123456789A", false},
                          {255, "", false}};
    std::vector<Bytes> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f->SetProfileName(c.id, c.name), c.sent);
        if (!c.sent) continue;
        Bytes parameters{c.id, static_cast<Byte>(c.name.size())};
        parameters.insert(parameters.end(), c.name.begin(), c.name.end());
        expected.push_back(request(4, parameters));
    }
    EXPECT_EQ(responder->requests(index, 4), expected);
    EXPECT_EQ(expected.front().size(), 16u);
}

// A name longer than a long report carries needs the longer output report.
TEST_F(ConfigurationProfilesTest, LongNamesNeedTheLongerOutputReport) {
    for (std::size_t length : {20u, 64u}) {
        SCOPED_TRACE(length);
        SimHardwareDevice::Options options;
        options.input_report_length = length;
        options.output_report_length = length;
        make(options);
        auto f = served<Profiles>(kProfiles);
        responder->payload(index, 0, {2, 40});
        responder->payload(index, 4, {});
        const bool fits = length == 64;
        EXPECT_EQ(f->SetProfileName(1, std::string(30, 'n')), fits);
        if (!fits) {
            EXPECT_EQ(get_last_error().code, ErrorCode::WriteExceedsCollectionSize);
        }
        EXPECT_EQ(responder->requests(index, 4).back().size(), 36u);
        TearDown();
    }
}

// ---- shared failure behaviour ----

const SharedRow kProfileRows[] = {
    {"GetInfo", kOnboard, 0,
     [](Feature& f) {
         Onboard::OnboardProfilesInfo i;
         i.byte0 = 7;
         Outputs before(i.byte0, i.word7);
         const bool ok = as<Onboard>(f).GetInfo(i);
         return Outcome{ok, before, Outputs(i.byte0, i.word7)};
     }},
    {"GetCurrentProfile", kOnboard, 4,
     [](Feature& f) {
         u32 p = 7;
         Outputs before(p);
         const bool ok = as<Onboard>(f).GetCurrentProfile(p);
         return Outcome{ok, before, Outputs(p)};
     }},
    {"ReadMemory", kOnboard, 5,
     [](Feature& f) {
         Bytes data{7};
         Outputs before(data);
         const bool ok = as<Onboard>(f).ReadMemory(0, 0, data);
         return Outcome{ok, before, Outputs(data)};
     }},
    {"WriteMemoryChunk", kOnboard, 7,
     [](Feature& f) {
         u32 reply = 7;
         Outputs before(reply);
         const bool ok = as<Onboard>(f).WriteMemoryChunk({1}, reply);
         return Outcome{ok, before, Outputs(reply)};
     }},
    {"EndMemoryWrite", kOnboard, 8,
     [](Feature& f) {
         return Outcome{as<Onboard>(f).EndMemoryWrite(), {}, {}};
     }},
    {"CallFunction2", kDisplay, 2,
     [](Feature& f) {
         return Outcome{as<Display>(f).CallFunction2(), {}, {}};
     }},
    {"SetItemType3", kDisplay, 3,
     [](Feature& f) {
         return Outcome{as<Display>(f).SetItemType3(1), {}, {}};
     },
     [](SimResponder& r, u8 index) {
         r.payload(index, 0, {1});
         r.payload(index, 1, {0x21, 3});
     }},
    {"GetInfo", kProfiles, 0,
     [](Feature& f) {
         u8 count = 7;
         std::vector<Profiles::ProfileFlags> flags;
         Outputs before(count, flags.size());
         const bool ok = as<Profiles>(f).GetInfo(&count, nullptr, flags);
         return Outcome{ok, before, Outputs(count, flags.size())};
     }},
    {"GetProfileName", kProfiles, 3,
     [](Feature& f) {
         Profiles::ProfileName n{7, "x"};
         Outputs before(n.profileId, n.name);
         const bool ok = as<Profiles>(f).GetProfileName(1, n);
         return Outcome{ok, before, Outputs(n.profileId, n.name)};
     }},
    {"SetProfileName", kProfiles, 4,
     [](Feature& f) {
         return Outcome{as<Profiles>(f).SetProfileName(1, "a"), {}, {}};
     },
     [](SimResponder& r, u8 index) {
         r.payload(index, 0, {2, 4});
     }},
};
INSTANTIATE_TEST_SUITE_P(Profiles, SharedBehaviourTest, ::testing::ValuesIn(kProfileRows),
                         SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
