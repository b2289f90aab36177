/*
 * Checks two lighting features, 0x8080 and 0x8081, against a simulated device whose responder
 * returns prepared replies and logs the requests. A test serves the feature, sets replies or
 * errors per function, calls it, and compares results, last error and logged bytes. Tables of
 * CodecRow cover single requests, while separate tests cover chunked key lists, echo checks, size
 * limits and the asynchronous and command forms. The SharedRow table at the end feeds both
 * features to the common failure tests. Replies have to be set before the call that needs them,
 * and the log grows over a test, so later counts include earlier calls.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "async/error_record.h"
#include "features/codec_table.h"
#include "features/feature_8080_per_key_lighting.h"
#include "features/feature_8081_per_key_lighting.h"
#include "features/lighting_test_support.h"
#include "support/request_test_support.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using PerKey = IFeature8080PerKeyLighting;
using Zones = IFeature8081PerKeyLighting;
using KeyColor = PerKey::KeyColor;

// The two ids choose which feature a row or a served() call is about; the 0x8080 tests come first.
constexpr u16 kPerKey = 0x8080;
constexpr u16 kZones = 0x8081;

// Output and input reports get the same length, which sets how much a chunk and its reply can
// carry. The default product id is neither 0xB114 nor 0xB115, the two ids the model tests use.
SimHardwareDevice::Options device_of(std::size_t report_length, u32 product_id = 0xB012) {
    SimHardwareDevice::Options options;
    options.output_report_length = report_length;
    options.input_report_length = report_length;
    options.product_id = product_id;
    return options;
}

// Keys 1 to n, each with colours of its own.
std::vector<KeyColor> keys(std::size_t n) {
    // Key 1 becomes {1, 2, 3, 4} and key 2 {2, 3, 4, 5}, so a swapped colour or a shifted entry
    // shows up in the bytes. keys(0) is an empty list.
    std::vector<KeyColor> out;
    for (std::size_t i = 1; i <= n; ++i)
        out.push_back({static_cast<u8>(i), static_cast<u8>(i + 1), static_cast<u8>(i + 2),
                       static_cast<u8>(i + 3)});
    return out;
}

Bytes wire(const std::vector<KeyColor>& list) {
    // Four bytes for each key, in the order id, red, green, blue; 14 keys give 56 bytes.
    Bytes out;
    for (const KeyColor& k : list)
        out.insert(out.end(), {k.keyId, k.red, k.green, k.blue});
    return out;
}

// Fixture for 0x8080. Both base classes have overloads named request, and the two using
// declarations make them visible side by side, since one set would otherwise hide the other.
class PerKeyLightingTest : public CodecTableTest {
protected:
    using CodecTableTest::request;
    using ResponderFeatureTest::request;

    // The feature on a device with reports of `length` bytes; every function
    // answered with an empty payload.
    std::shared_ptr<PerKey> with(std::size_t length = 64, u32 product_id = 0xB012) {
        make(device_of(length, product_id));
        auto f = served<PerKey>(kPerKey);
        // Functions 0 to 5 all get an answer, so a test only sets the replies it cares about. A
        // later payload or error for the same function takes the place of this one.
        for (u8 function = 0; function < 6; ++function)
            responder->payload(index, function, {});
        return f;
    }
    // The key counts of the function 3 requests, in the order written.
    std::vector<int> chunk_counts() {
        std::vector<int> out;
        // After the four header bytes come two for the selector and two for the key count, high
        // byte first, so 00 0E in bytes 6 and 7 is 14.
        for (const Bytes& r : responder->requests(index, 3))
            out.push_back(r[6] << 8 | r[7]);
        return out;
    }
};

TEST_F(PerKeyLightingTest, Codecs) {
    // A row names the call, the feature and the function, then gives the reply, the parameters
    // expected in the request, the call itself and the outputs expected from it.
    const CodecRow rows[] = {
        {"GetInfo",
         kPerKey,
         0,
         {0x00, 0x07, 0xEE, 0x01, 0x02, 0x03, 0x04},
         {},
         [](Feature& f, bool& ok) {
             // Flags come from the first two reply bytes and the two values from the last four.
             // The 0xEE between them reaches no output.
             PerKey::Info i;
             ok = as<PerKey>(f).GetInfo(i);
             return Outputs(i.flags, i.value1, i.value2);
         },
         Outputs(7, 0x0102, 0x0304)},
        {"GetKeyInfo",
         kPerKey,
         1,
         {0xFF, 0xFE, 0x01, 0x02, 0x03},
         {0x00, 0x40},
         [](Feature& f, bool& ok) {
             PerKey::KeyInfo i;
             // Selector 64 goes out as two bytes, 00 40, and FF FE comes back as the count 65534,
             // so both directions put the high byte first.
             ok = as<PerKey>(f).GetKeyInfo(64, i);
             return Outputs(i.keyCount, i.extra1, i.extra2, i.extra3);
         },
         Outputs(65534, 1, 2, 3)},
        {"SetAllKeysToColor",
         kPerKey,
         4,
         {},
         {0x01, 0x02, 0x10, 0x20, 0x30},
         [](Feature& f, bool& ok) {
             // The selector 0x0102 takes two bytes, high byte first, followed by red, green and
             // blue.
             ok = as<PerKey>(f).SetAllKeysToColor(0x0102, 0x10, 0x20, 0x30);
             return Outputs();
         },
         Outputs()},
        {"Flush with persistence",
         kPerKey,
         5,
         {},
         {0x01},
         [](Feature& f, bool& ok) {
             ok = as<PerKey>(f).Flush(1);
             return Outputs();
         },
         Outputs()},
        {"Flush",
         kPerKey,
         5,
         {},
         {},
         [](Feature& f, bool& ok) {
             // Without an argument the request has no parameter at all, unlike Flush(1) above,
             // which sends one byte.
             ok = as<PerKey>(f).Flush();
             return Outputs();
         },
         Outputs()},
    };
    for (const CodecRow& row : rows)
        check(row);
}

TEST_F(PerKeyLightingTest, OneModelReportsFlagBit1Cleared) {
    for (u32 product : {0xB114u, 0xB115u}) {
        SCOPED_TRACE(product);
        auto f = with(20, product);
        // 0x0007 has bits 0 to 2 set. Product 0xB114 reports 5 because bit 1 is taken out; 0xB115
        // passes the flags on as they came.
        responder->payload(index, 0, {0x00, 0x07, 0, 0, 0, 0, 0});
        PerKey::Info info;
        ASSERT_TRUE(f->GetInfo(info));
        EXPECT_EQ(info.flags, product == 0xB114 ? 0x0005 : 0x0007);
        TearDown();
    }
}

// Fourteen keys a request, in list order; the rest last.
TEST_F(PerKeyLightingTest, KeyColorsAreWrittenInChunksOfFourteen) {
    struct Case {
        std::size_t keys;
        std::vector<int> counts;
    };
    // 30 keys split into 14, 14 and 2, while exactly 14 make one request with no empty one after
    // it. An empty list still sends a single request with count 0.
    const Case cases[] = {{30, {14, 14, 2}}, {14, {14}}, {15, {14, 1}}, {0, {0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        auto f = with();
        const std::vector<KeyColor> list = keys(c.keys);
        ASSERT_TRUE(f->SetKeyColors(0x0102, list));
        EXPECT_EQ(chunk_counts(), c.counts);
        // failure_of gives the error code a future ends with, or Success.
        ASSERT_EQ(failure_of(f->SetKeyColorsAsync(0x0102, list)), ErrorCode::Success);
        // The asynchronous chunks go out in the same order.
        std::vector<int> twice = c.counts;
        // The log still holds the synchronous requests, so the same counts are expected twice in a
        // row.
        twice.insert(twice.end(), c.counts.begin(), c.counts.end());
        EXPECT_EQ(chunk_counts(), twice);
        const auto sent = responder->requests(index, 3);
        // The parameters start with selector and key count, two bytes each. The count's high byte
        // is 0, since a chunk has at most 14 keys.
        Bytes first{0x01, 0x02, 0x00, static_cast<Byte>(c.counts[0])};
        const Bytes entries = wire(keys(std::min<std::size_t>(c.keys, 14)));
        first.insert(first.end(), entries.begin(), entries.end());
        EXPECT_EQ(sent.front(), request(3, first));
        // Eight bytes precede the entries, so 14 keys make 8 + 56 = 64 bytes, just what the report
        // holds. The request for no keys is 8 bytes long, with nothing added after the count.
        EXPECT_EQ(sent.front().size(), 8 + entries.size());
        TearDown();
    }
}

// The first failed chunk ends the write in both forms; the asynchronous one
// completes with that failure.
TEST_F(PerKeyLightingTest, AFailedChunkEndsTheWrite) {
    auto f = with();
    // 30 keys would need three chunks. The third answer is a success, so only the logged counts
    // can show that the last chunk of 2 was never sent.
    const std::vector<SimAnswer> second_fails{
        SimAnswer::payload(), SimAnswer::error(Kxp20Error::OutOfRange), SimAnswer::payload()};
    responder->sequence(index, 3, {}, second_fails);
    EXPECT_FALSE(f->SetKeyColors(1, keys(30)));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20OutOfRange);
    EXPECT_EQ(chunk_counts(), (std::vector<int>{14, 14}));

    // The first run used up part of the sequence, so it is set again for the asynchronous form.
    responder->sequence(index, 3, {}, second_fails);
    EXPECT_EQ(failure_of(f->SetKeyColorsAsync(1, keys(30))), ErrorCode::Kxp20OutOfRange);
    // Waits until the device is quiet, so that a third chunk sent late would still be counted.
    ASSERT_TRUE(sim->settle());
    // Two chunks from the synchronous write and two from the asynchronous one.
    EXPECT_EQ(chunk_counts(), (std::vector<int>{14, 14, 14, 14}));
}

// A chunk the device's output report cannot carry fails in the write: three
// keys fit a 20-byte report, four do not.
TEST_F(PerKeyLightingTest, ChunksBeyondAShortOutputReportFailInTheWrite) {
    auto f = with(20);
    // Three keys make 8 + 12 = 20 bytes and fill the report exactly; four make 24.
    EXPECT_TRUE(f->SetKeyColors(1, keys(3)));
    EXPECT_FALSE(f->SetKeyColors(1, keys(4)));
    EXPECT_EQ(get_last_error().code, ErrorCode::WriteExceedsCollectionSize);
    // The asynchronous form reports the same code through its future.
    EXPECT_EQ(failure_of(f->SetKeyColorsAsync(1, keys(14))), ErrorCode::WriteExceedsCollectionSize);
    // Only the three-key write was answered; the other two never got as far as a reply.
    EXPECT_EQ(responder->answered(index, 3), 1u);
}

TEST_F(PerKeyLightingTest, OneModelTakesOnlyKeys1And2OfSelector64) {
    // Keys 1 and 2 stand between others, so the test also shows that the kept ones stay in list
    // order.
    std::vector<KeyColor> list{
        {0, 1, 1, 1}, {1, 2, 2, 2}, {3, 3, 3, 3}, {2, 4, 4, 4}, {200, 5, 5, 5}};
    const std::vector<KeyColor> kept{{1, 2, 2, 2}, {2, 4, 4, 4}};
    struct Case {
        u32 product;
        u16 selector;
        std::vector<KeyColor> sent;
    };
    // The filter needs both conditions: 0xB115 with selector 65 and 0xB114 with selector 64 each
    // send all five keys.
    const Case cases[] = {{0xB115, 64, kept}, {0xB115, 65, list}, {0xB114, 64, list}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        auto f = with(64, c.product);
        ASSERT_TRUE(f->SetKeyColors(c.selector, list));
        ASSERT_EQ(failure_of(f->SetKeyColorsAsync(c.selector, list)), ErrorCode::Success);
        // The count is that of the keys actually sent, 2 for the filtered list and 5 otherwise.
        Bytes parameters{0x00, static_cast<Byte>(c.selector), 0x00,
                         static_cast<Byte>(c.sent.size())};
        const Bytes entries = wire(c.sent);
        parameters.insert(parameters.end(), entries.begin(), entries.end());
        // One request from each form, and the two must be identical.
        EXPECT_EQ(responder->requests(index, 3),
                  (std::vector<Bytes>{request(3, parameters), request(3, parameters)}));
        TearDown();
    }
}

TEST_F(PerKeyLightingTest, KeyColorsAreReadInChunks) {
    auto f = with();
    // Function 1 reports 20 keys, which makes GetKeyColors ask twice, from entry 0 and from entry
    // 14.
    responder->payload(index, 1, {0x00, 20, 0, 0, 0});
    // 14 entries asked, one of them empty; then 6 asked and 8 answered.
    Bytes first_chunk{0, 0, 0, 0};
    // Entry 2 gets key id 0, which marks it as empty, so 13 of the 14 entries reach the list.
    for (std::size_t i = 1; i <= 14; ++i)
        first_chunk.insert(first_chunk.end(),
                           {static_cast<Byte>(i == 2 ? 0 : i), 0x10, 0x20, 0x30});
    Bytes second_chunk{0, 0, 0, 0};
    // Ids 0x61 to 0x68 are eight entries although only six are left to read; all eight are taken.
    for (Byte id = 0x61; id <= 0x68; ++id)
        second_chunk.insert(second_chunk.end(), {id, 0x01, 0x02, 0x03});
    // The replies are told apart by the leading parameters: selector 7, then the start entry, 0
    // for the first chunk and 14 for the second.
    responder->payload(index, 2, {0x00, 0x07, 0x00, 0x00}, first_chunk);
    responder->payload(index, 2, {0x00, 0x07, 0x00, 0x0E}, second_chunk);
    // The old entry must vanish, since the read replaces the list.
    std::vector<KeyColor> list{{9, 9, 9, 9}};
    ASSERT_TRUE(f->GetKeyColors(7, 0x5A, list));
    EXPECT_EQ(responder->requests(index, 2),
              (std::vector<Bytes>{request(2, {0x00, 0x07, 0x00, 0x00, 0x5A}),
                                  request(2, {0x00, 0x07, 0x00, 0x0E, 0x5A})}));
    // 13 entries from the first chunk and 8 from the second.
    ASSERT_EQ(list.size(), 21u);
    // Key 2 was dropped, so key 3 moves up to position 1 and key 14 to position 12.
    EXPECT_EQ(list[1].keyId, 3);
    EXPECT_EQ(list[12].keyId, 14);
    EXPECT_EQ(list[13].keyId, 0x61);
    EXPECT_EQ(list[20].keyId, 0x68);

    // Without a mode the fifth byte is 0.
    ASSERT_TRUE(f->GetKeyColors(7, list));
    EXPECT_EQ(responder->last_parameters(index, 2), (Bytes{0x00, 0x07, 0x00, 0x0E, 0x00}));

    // A failed second chunk keeps the first one's entries.
    responder->error(index, 2, {0x00, 0x07, 0x00, 0x0E}, Kxp20Error::HwError);
    // The list is rebuilt from the start here too: the 13 entries are those of this call's first
    // chunk, not what was left of the 21.
    EXPECT_FALSE(f->GetKeyColors(7, list));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20HwError);
    EXPECT_EQ(list.size(), 13u);

    // No keys: one request, an empty list.
    responder->payload(index, 1, {0x00, 0x00, 0, 0, 0});
    ASSERT_TRUE(f->GetKeyColors(7, list));
    EXPECT_TRUE(list.empty());
    // Three reads of two chunks each, the failed one included. The read without keys sends only
    // function 1.
    EXPECT_EQ(responder->count(index, 2), 6u);
}

// Fourteen entries need a 60-byte reply: a 20-byte device's reply is short.
TEST_F(PerKeyLightingTest, AChunkReplyShorterThanAskedIsTooShort) {
    auto f = with(20);
    // 14 entries need 4 + 56 payload bytes, but a 20-byte report has 16 after its header.
    responder->payload(index, 1, {0x00, 14, 0, 0, 0});
    responder->payload(index, 2, Bytes(16, 0x01));
    std::vector<KeyColor> list{{9, 9, 9, 9}};
    EXPECT_FALSE(f->GetKeyColors(1, list));
    EXPECT_EQ(get_last_error().code, ErrorCode::CommandResponseTooShort);
    // The list was emptied before the short reply was found, so the old entry is gone even though
    // the call fails.
    EXPECT_TRUE(list.empty());
    // Three entries fit.
    responder->payload(index, 1, {0x00, 3, 0, 0, 0});
    ASSERT_TRUE(f->GetKeyColors(1, list));
    EXPECT_EQ(list.size(), 3u);
}

// A newer all-keys write of the same selector replaces a waiting one; any
// other selector, even one with the same high byte, is kept.
TEST_F(PerKeyLightingTest, AllKeysWritesOfOneSelectorCoalesce) {
    struct Case {
        u16 last;
        ErrorCode middle;
    };
    // Both selectors have the high byte 0x00. Matching on the first parameter byte alone would
    // cancel the middle write in the second case as well.
    for (const Case c :
         {Case{0x0001, ErrorCode::RequestCancelled}, Case{0x0002, ErrorCode::Success}}) {
        SCOPED_TRACE(c.last);
        auto f = with();
        // Takes a flush and then three all-keys writes, and gives back how the second of those
        // writes ended.
        EXPECT_EQ(middle_after_last(
                      *sim, [&] { return f->FlushAsync(); },
                      [&] { return f->SetAllKeysToColorAsync(0x0001, 1, 1, 1); },
                      [&] { return f->SetAllKeysToColorAsync(0x0001, 2, 2, 2); },
                      [&] { return f->SetAllKeysToColorAsync(c.last, 3, 3, 3); }),
                  c.middle);
        TearDown();
    }
}

TEST_F(PerKeyLightingTest, AsynchronousFormsCarryTheRequestsFailure) {
    auto f = with();
    // The persistence byte goes out as given, here 2; the call without an argument sends an empty
    // request, as the synchronous form does.
    EXPECT_EQ(failure_of(f->FlushAsync(2)), ErrorCode::Success);
    EXPECT_EQ(responder->last_parameters(index, 5), (Bytes{0x02}));
    EXPECT_EQ(failure_of(f->FlushAsync()), ErrorCode::Success);
    EXPECT_EQ(responder->requests(index, 5).back(), request(5, {}));
    // From here on both functions answer with errors, and different ones, so a code mixed up
    // between the calls would be noticed.
    responder->error(index, 5, Kxp20Error::HwError);
    responder->error(index, 4, Kxp20Error::NotAllowed);
    EXPECT_EQ(failure_of(f->FlushAsync()), ErrorCode::Kxp20HwError);
    EXPECT_EQ(failure_of(f->FlushAsync(1)), ErrorCode::Kxp20HwError);
    EXPECT_EQ(failure_of(f->SetAllKeysToColorAsync(1, 2, 3, 4)), ErrorCode::Kxp20NotAllowed);
    // The parameters were sent in full even though the device refused them.
    EXPECT_EQ(responder->last_parameters(index, 4), (Bytes{0x00, 0x01, 2, 3, 4}));
}

// ---- 0x8081 ----

class ZoneLightingTest : public CodecTableTest {
protected:
    using CodecTableTest::request;
    using ResponderFeatureTest::request;
};

// Each write's 16-byte block, and the echo that its synchronous form accepts.
TEST_F(ZoneLightingTest, Codecs) {
    const CodecRow rows[] = {
        {"SetIndividualRgbZones",
         kZones,
         1,
         {0x05},
         sixteen({5, 1, 2, 3, 6, 4, 5, 6}),
         [](Feature& f, bool& ok) {
             // Each zone takes four bytes, its number and three colour bytes. The reply has to
             // repeat the first zone, 5; the second is not asked for.
             ok = as<Zones>(f).SetIndividualRgbZones({{5, 1, 2, 3}, {6, 4, 5, 6}});
             return Outputs();
         },
         Outputs()},
        {"SetIndividualRgbZones of four",
         kZones,
         1,
         {0x01},
         sixteen({1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4}),
         [](Feature& f, bool& ok) {
             // Four zones use up the 16 bytes, which makes this the longest list the call takes.
             ok = as<Zones>(f).SetIndividualRgbZones(
                 {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}});
             return Outputs();
         },
         Outputs()},
        {"SetIndividualRgbZones empty",
         kZones,
         1,
         {0x09},
         sixteen({}),
         [](Feature& f, bool& ok) {
             // With no first zone there is nothing to compare, so the reply 0x09 is accepted.
             ok = as<Zones>(f).SetIndividualRgbZones({});
             return Outputs();
         },
         Outputs()},
        {"SetIndividualRgbZones first zone FF",
         kZones,
         1,
         {0x09},
         sixteen({0xFF, 1, 2, 3}),
         [](Feature& f, bool& ok) {
             // A first zone of 0xFF switches the comparison off as well: 0x09 does not match it
             // and the call still succeeds.
             ok = as<Zones>(f).SetIndividualRgbZones({{0xFF, 1, 2, 3}});
             return Outputs();
         },
         Outputs()},
        {"SetConsecutiveRgbZones",
         kZones,
         2,
         {0x07},
         sixteen({7, 1, 2, 3, 4, 5, 6}),
         [](Feature& f, bool& ok) {
             // One start zone followed by three bytes for each colour, so five colours would fill
             // the 16 bytes.
             ok = as<Zones>(f).SetConsecutiveRgbZones({7, {{1, 2, 3}, {4, 5, 6}}});
             return Outputs();
         },
         Outputs()},
        {"SetConsecutiveRgbZonesDeltaCompression_5bit",
         kZones,
         3,
         {0x21},
         sixteen({0x21, 0x22, 0x23, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30}),
         [](Feature& f, bool& ok) {
             Zones::Block b{0x21, 0x22, 0x23};
             // The last byte is set to show that the whole block goes out unchanged; its first
             // byte is the one the reply must repeat.
             b[15] = 0x30;
             ok = as<Zones>(f).SetConsecutiveRgbZonesDeltaCompression_5bit(b);
             return Outputs();
         },
         Outputs()},
        {"SetConsecutiveRgbZonesDeltaCompression_4bit",
         kZones,
         4,
         {0x08},
         sixteen({8, 0xA1, 0xA2, 0xA3}),
         [](Feature& f, bool& ok) {
             // Laid out like the uncompressed form, a start zone and then groups of three bytes,
             // but sent with function 4.
             ok = as<Zones>(f).SetConsecutiveRgbZonesDeltaCompression_4bit(
                 {8, {{0xA1, 0xA2, 0xA3}}});
             return Outputs();
         },
         Outputs()},
        {"SetRangeRgbZones of three",
         kZones,
         5,
         {0x01, 0x06, 0x0B},
         sixteen({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
         [](Feature& f, bool& ok) {
             // A range takes five bytes, so three of them use 15. The reply repeats the first byte
             // of each range, here 1, 6 and 11.
             ok = as<Zones>(f).SetRangeRgbZones(
                 {{1, {2, 3, 4, 5}}, {6, {7, 8, 9, 10}}, {11, {12, 13, 14, 15}}});
             return Outputs();
         },
         Outputs()},
        {"SetRangeRgbZones first zone FF",
         kZones,
         5,
         {0x33, 0x44},
         sixteen({0xFF, 0, 0, 0, 0, 2}),
         [](Feature& f, bool& ok) {
             // A first zone of 0xFF turns off the check for the later ranges too: the reply has
             // 0x44 where the second range starts with 2.
             ok = as<Zones>(f).SetRangeRgbZones({{0xFF, {}}, {2, {}}});
             return Outputs();
         },
         Outputs()},
        {"SetRgbZonesSingleValue of thirteen",
         kZones,
         6,
         {0, 0, 0, 1},
         sixteen({9, 8, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}),
         [](Feature& f, bool& ok) {
             // The three colour bytes come first and leave room for 13 zones. The first zone is
             // therefore the fourth byte, and the reply is compared at that same place.
             ok = as<Zones>(f).SetRgbZonesSingleValue(
                 {9, 8, 7, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}});
             return Outputs();
         },
         Outputs()},
        {"FrameEnd",
         kZones,
         7,
         {},
         {0x01, 0x12, 0x34, 0x00, 0xFF},
         [](Feature& f, bool& ok) {
             // Sends five bytes and not a 16-byte block: one byte, then two 16-bit values with the
             // high byte first.
             ok = as<Zones>(f).FrameEnd(1, 0x1234, 0x00FF);
             return Outputs();
         },
         Outputs()},
    };
    for (const CodecRow& row : rows)
        check(row);
}

// A reply that does not echo the first zone is unexpected (87).
TEST_F(ZoneLightingTest, WrongEchoesAreUnexpected) {
    struct Case {
        const char* name;
        u8 function;
        Bytes reply;
        std::function<bool(Zones&)> call;
    };
    // In the ranges case only the third byte is wrong, so each range has to be compared. The
    // single-value reply has the right zone 5 in its first byte but 6 in the fourth, which is the
    // one that counts.
    const Case cases[] = {
        {"individual",
         1,
         {0x06},
         [](Zones& z) {
             return z.SetIndividualRgbZones({{5, 0, 0, 0}});
         }},
        {"consecutive",
         2,
         {0x06},
         [](Zones& z) {
             return z.SetConsecutiveRgbZones({5, {}});
         }},
        {"delta 5",
         3,
         {0x06},
         [](Zones& z) { return z.SetConsecutiveRgbZonesDeltaCompression_5bit(Zones::Block{5}); }},
        {"delta 4",
         4,
         {0x06},
         [](Zones& z) {
             return z.SetConsecutiveRgbZonesDeltaCompression_4bit({5, {}});
         }},
        {"ranges",
         5,
         {0x01, 0x02, 0x04},
         [](Zones& z) {
             return z.SetRangeRgbZones({{1, {}}, {2, {}}, {3, {}}});
         }},
        {"single value",
         6,
         {0x05, 0x00, 0x00, 0x06},
         [](Zones& z) {
             return z.SetRgbZonesSingleValue({0, 0, 0, {5}});
         }},
    };
    auto f = served<Zones>(kZones);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        responder->payload(index, c.function, c.reply);
        // Clears the record, so the code found afterwards comes from this call and not from the
        // case before.
        set_last_error(ErrorCode::Success);
        EXPECT_FALSE(c.call(*f));
        EXPECT_EQ(get_last_error().code, ErrorCode::UnexpectedResponse);
    }
}

// More items than one report carries, and a single-colour list without a
// zone, are refused before anything is sent.
TEST_F(ZoneLightingTest, ListsBeyondOneReportAreRefused) {
    auto f = served<Zones>(kZones);
    // Each list is one item over the 16-byte block: five zones need 20 bytes, six colours 1 + 18,
    // four ranges 20, and fourteen single-colour zones 3 + 14.
    const std::vector<Zones::RgbZone> five(5);
    const Zones::ConsecutiveRgbZones six{0, std::vector<Zones::Rgb>(6)};
    const std::vector<Zones::RgbZoneRange> four(4);
    const Zones::RgbZonesSingleValue fourteen{0, 0, 0, std::vector<u8>(14, 1)};
    const std::function<bool()> sync[] = {
        [&] { return f->SetIndividualRgbZones(five); },
        [&] { return f->SetConsecutiveRgbZones(six); },
        [&] { return f->SetConsecutiveRgbZonesDeltaCompression_4bit(six); },
        [&] { return f->SetRangeRgbZones(four); },
        [&] { return f->SetRgbZonesSingleValue(fourteen); },
        [&] {
            return f->SetRgbZonesSingleValue({1, 2, 3, {}});
        },
    };
    for (const auto& call : sync) {
        set_last_error(ErrorCode::Success);
        EXPECT_FALSE(call());
        EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20InvalidArgument);
    }
    // The asynchronous forms report the refusal through the future they return.
    EXPECT_EQ(failure_of(f->SetIndividualRgbZones_Async(five)), ErrorCode::Kxp20InvalidArgument);
    EXPECT_EQ(failure_of(f->SetConsecutiveRgbZones_Async(six)), ErrorCode::Kxp20InvalidArgument);
    EXPECT_EQ(failure_of(f->SetRangeRgbZones_Async(four)), ErrorCode::Kxp20InvalidArgument);
    EXPECT_EQ(failure_of(f->SetRgbZonesSingleValue_Async(fourteen)),
              ErrorCode::Kxp20InvalidArgument);
    // The command forms have no result but the bytes, so an empty vector stands for the refusal.
    EXPECT_TRUE(f->SetIndividualRgbZones_Command(five).empty());
    EXPECT_TRUE(f->SetConsecutiveRgbZonesDeltaCompression_4bit_Command(six).empty());
    EXPECT_TRUE(f->SetRangeRgbZones_Command(four).empty());
    EXPECT_TRUE(f->SetRgbZonesSingleValue_Command(fourteen).empty());
    // Covers all the refusals above at once: none of them wrote a request.
    EXPECT_TRUE(responder->requests(index).empty());
    // The other forms take an empty single-colour list.
    responder->payload(index, 6, {});
    EXPECT_EQ(failure_of(f->SetRgbZonesSingleValue_Async({1, 2, 3, {}})), ErrorCode::Success);
    EXPECT_EQ(responder->last_parameters(index, 6), sixteen({1, 2, 3}));
}

TEST_F(ZoneLightingTest, CommandFormsBuildWithoutSending) {
    auto f = served<Zones>(kZones);
    // The software id fills the low four bits of the fourth byte, next to the function in the high
    // four, so 0x70 stands for function 7 and 0x10 for function 1.
    const Byte sw = static_cast<Byte>(device->software_id());
    EXPECT_EQ(
        f->FrameEnd_Command(1, 0x1234, 0x00FF),
        (Bytes{0x11, 0xFF, index, static_cast<Byte>(0x70 | sw), 0x01, 0x12, 0x34, 0x00, 0xFF}));
    Bytes individual{0x11, 0xFF, index, static_cast<Byte>(0x10 | sw)};
    const Bytes b = sixteen({1, 2, 3, 4});
    individual.insert(individual.end(), b.begin(), b.end());
    EXPECT_EQ(f->SetIndividualRgbZones_Command({{1, 2, 3, 4}}), individual);
    // Four header bytes and the 16-byte block.
    EXPECT_EQ(f->SetConsecutiveRgbZonesDeltaCompression_5bit_Command(Zones::Block{}).size(), 20u);
    // Byte 4 is the first parameter, so each of these calls must show its first argument there.
    EXPECT_EQ(f->SetConsecutiveRgbZones_Command({3, {}})[4], 3);
    EXPECT_EQ(f->SetRangeRgbZones_Command({{4, {}}})[4], 4);
    EXPECT_EQ(f->SetRgbZonesSingleValue_Command({5, 0, 0, {}})[4], 5);
    EXPECT_EQ(f->SetConsecutiveRgbZonesDeltaCompression_4bit_Command({6, {}})[4], 6);
    EXPECT_TRUE(responder->requests(index).empty());

    // Gives up the fixture's own reference and waits until the device is really gone, since others
    // may hold it a little longer. The feature outlives it.
    std::weak_ptr<FeatureTestDevice> weak = device;
    device.reset();
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    // Building a command needs a living device even though nothing is sent.
    EXPECT_TRUE(f->FrameEnd_Command(1, 2, 3).empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
}

// The asynchronous forms complete on any reply and fail with an error reply.
TEST_F(ZoneLightingTest, AsynchronousForms) {
    auto f = served<Zones>(kZones);
    // Kept as callables because every form is started twice, once with replies and once with
    // errors.
    const std::function<future<void>()> calls[] = {
        [&] {
            return f->SetIndividualRgbZones_Async({{1, 0, 0, 0}});
        },
        [&] {
            return f->SetConsecutiveRgbZones_Async({1, {}});
        },
        [&] { return f->SetConsecutiveRgbZonesDeltaCompression_5bit_Async(Zones::Block{1}); },
        [&] {
            return f->SetConsecutiveRgbZonesDeltaCompression_4bit_Async({1, {}});
        },
        [&] {
            return f->SetRangeRgbZones_Async({{1, {}}});
        },
        [&] {
            return f->SetRgbZonesSingleValue_Async({0, 0, 0, {1}});
        },
        [&] { return f->FrameEnd_Async(1, 2, 3); },
    };
    for (u8 function = 1; function <= 7; ++function)
        responder->payload(index, function, {0xEE});
    for (const auto& call : calls)
        EXPECT_EQ(failure_of(call()), ErrorCode::Success);
    for (u8 function = 1; function <= 7; ++function)
        responder->error(index, function, Kxp20Error::InvalidArgument);
    for (const auto& call : calls)
        EXPECT_EQ(failure_of(call()), ErrorCode::Kxp20InvalidArgument);
    // Seven forms, two rounds.
    EXPECT_EQ(responder->requests(index).size(), 14u);
}

TEST_F(ZoneLightingTest, InformationReplacesTheWholeBlock) {
    auto f = served<Zones>(kZones);
    Bytes reply(16);
    // 16 different values, so a byte that was left out or moved would be noticed.
    for (std::size_t i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<Byte>(0xC0 + i);
    responder->payload(index, 0, reply);
    // The block is input and output at once: its first two bytes go out as parameters, the 0x03
    // does not, and the reply then overwrites all 16.
    Zones::Block b{0x01, 0x02, 0x03};
    ASSERT_TRUE(f->GetInfo(b));
    EXPECT_EQ(Bytes(b.begin(), b.end()), reply);
    EXPECT_EQ(responder->last_parameters(index, 0), (Bytes{0x01, 0x02}));
    responder->error(index, 0, Kxp20Error::HwError);
    // On failure the caller's block keeps its content, the request bytes included.
    Zones::Block kept{0x09};
    EXPECT_FALSE(f->GetInfo(kept));
    EXPECT_EQ(kept, Zones::Block{0x09});
}

// ---- shared failure behaviour ----

const SharedRow kPerKeyRows[] = {
    {"GetInfo", kPerKey, 0,
     [](Feature& f) {
         // The outputs start with recognisable values and are captured before and after the call,
         // so the shared tests can tell whether a failed call changed them.
         PerKey::Info i{7, 7, 7};
         Outputs before(i.flags, i.value1, i.value2);
         const bool ok = as<PerKey>(f).GetInfo(i);
         return Outcome{ok, before, Outputs(i.flags, i.value1, i.value2)};
     }},
    {"GetKeyInfo", kPerKey, 1,
     [](Feature& f) {
         PerKey::KeyInfo i{7, 7, 7, 7};
         Outputs before(i.keyCount, i.extra1);
         const bool ok = as<PerKey>(f).GetKeyInfo(1, i);
         return Outcome{ok, before, Outputs(i.keyCount, i.extra1)};
     }},
    {"GetKeyColors", kPerKey, 2,
     [](Feature& f) {
         std::vector<KeyColor> list{{9, 9, 9, 9}};
         // Only the list's size is compared here, 1 before the call.
         Outputs before(list.size());
         const bool ok = as<PerKey>(f).GetKeyColors(1, list);
         return Outcome{ok, before, Outputs(list.size())};
     },
     [](SimResponder& r, u8 index) {
         // Two keys have to be reported first, because GetKeyColors reads the count with function
         // 1 before it sends the function 2 under test.
         r.payload(index, 1, {0x00, 0x02, 0, 0, 0});
     },
     // Emptied once the key count is read; untouched when it is not.
     Differs::KeepsPartialLists, Outputs(0), Outputs(1)},
    {"SetKeyColors", kPerKey, 3,
     [](Feature& f) {
         // Two keys fit one chunk, so the call sends a single request.
         return Outcome{as<PerKey>(f).SetKeyColors(1, keys(2)), {}, {}};
     }},
    {"SetAllKeysToColor", kPerKey, 4,
     [](Feature& f) {
         return Outcome{as<PerKey>(f).SetAllKeysToColor(1, 2, 3, 4), {}, {}};
     }},
    {"Flush", kPerKey, 5,
     [](Feature& f) {
         return Outcome{as<PerKey>(f).Flush(), {}, {}};
     }},
    {"GetInfo", kZones, 0,
     [](Feature& f) {
         Zones::Block b{7};
         Outputs before(b);
         const bool ok = as<Zones>(f).GetInfo(b);
         return Outcome{ok, before, Outputs(b)};
     }},
    {"SetIndividualRgbZones", kZones, 1,
     [](Feature& f) {
         // An empty list has no first zone to compare, so this row does not depend on what the
         // reply holds.
         return Outcome{as<Zones>(f).SetIndividualRgbZones({}), {}, {}};
     }},
    {"SetRangeRgbZones", kZones, 5,
     [](Feature& f) {
         return Outcome{as<Zones>(f).SetRangeRgbZones({}), {}, {}};
     }},
    {"FrameEnd", kZones, 7,
     [](Feature& f) {
         return Outcome{as<Zones>(f).FrameEnd(1, 2, 3), {}, {}};
     }},
};
// Runs each row, from both features, through the shared failure tests.
INSTANTIATE_TEST_SUITE_P(PerKeyLighting, SharedBehaviourTest, ::testing::ValuesIn(kPerKeyRows),
                         SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
