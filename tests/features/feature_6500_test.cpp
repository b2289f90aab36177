/*
 * Drives the 0x6500 gesture feature from two sides: payloads handed straight to
 * handleFeatureReport, and event reports sent by the simulated device. An event log turns
 * callbacks into lines of text, so decoded gestures are compared as strings in order of arrival,
 * and stdout is captured because the decoder also prints. The request operations are checked
 * against the replies scripted on the responder and the requests it recorded. The rows at the end
 * hand the same operations to a shared suite. The log must be listening before the first payload,
 * which SetUp sees to.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/feature_6500_gestures.h"
#include "features/responder_fixture.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Gestures6500 = IFeature6500Gestures;
using Report6500 = IIFeature6500Gestures::Report;

// Every callback becomes one Outputs text with a short tag in front, so a zoom and a rotate with
// equal numbers still differ. The tests build their expected texts with plain integers, for
// example 0x7101 and 1 for the start of a tap, so the id and type enumerators have to print as
// those numbers.
struct Gesture6500Events : EventLog<Report6500> {
    void OnGestureScrollEvent(Report6500::GestureId g, Report6500::EventType t, int dx, int dy,
                              int byte4) override {
        add(Outputs("scroll", g, t, dx, dy, byte4));
    }
    void OnGestureZoomEvent(Report6500::GestureId g, Report6500::EventType t, int z1, int z2,
                            int start, int current) override {
        add(Outputs("zoom", g, t, z1, z2, start, current));
    }
    void OnGestureTapEvent(Report6500::GestureId g, Report6500::EventType t) override {
        add(Outputs("tap", g, t));
    }
    void OnGestureSwipeEvent(Report6500::GestureId g, Report6500::EventType t, int dx, int dy,
                             int byte4, Report6500::Direction d) override {
        add(Outputs("swipe", g, t, dx, dy, byte4, d));
    }
    void OnGestureRotateEvent(Report6500::GestureId g, Report6500::EventType t, int z1, int z2,
                              int start, int current) override {
        add(Outputs("rotate", g, t, z1, z2, start, current));
    }
};

// A 16-byte event payload that starts with these bytes.
Bytes payload(Bytes start) {
    // The zero fill matters to the decoder: a zero byte where the next sub-record would start ends
    // the walk, so the padding adds no gesture and no printed line. A list longer than 16 bytes
    // would be cut here.
    start.resize(16, 0);
    return start;
}

// Holds the served feature and a log listening to it. One log lives for a whole test, so its texts
// pile up over several calls of feed.
class Gestures6500Test : public ResponderFeatureTest {
protected:
    void SetUp() override {
        f = served<Gestures6500>(0x6500);
        events.listen(f);
    }
    void TearDown() override {
        // Members live until the fixture's destructor, which runs after TearDown. Without this
        // reset the test's reference would still be held while the base class takes its own state
        // down.
        f.reset();
        ResponderFeatureTest::TearDown();
    }

    // Feeds the payloads to the decoder through the interface and gives what
    // it printed.
    std::string feed(const std::vector<Bytes>& payloads, u32 function = 0) {
        ::testing::internal::CaptureStdout();
        // The same function number goes with every payload. State the decoder keeps, such as the
        // swipe direction or the zoom sums, carries over from one payload to the next and from one
        // feed to another.
        for (const Bytes& p : payloads)
            f->handleFeatureReport(function, p);
        return ::testing::internal::GetCapturedStdout();
    }

    std::shared_ptr<Gestures6500> f;
    // Declared after the feature pointer, so it is destroyed before it.
    Gesture6500Events events;
};

TEST_F(Gestures6500Test, SubRecords) {
    // The events and the printed text are those of the payloads of one case taken together, in
    // order.
    struct Case {
        const char* name;
        std::vector<Bytes> payloads;
        std::vector<std::string> events;
        std::string printed;
    };
    const std::string more = "additional uncompressed packet coming up!\n";
    // A sub-record is a two-byte code, then a byte with the event type in the high half and the
    // data length n in the low half, then n data bytes; the next one starts 3 + n further on. In
    // "scroll then tap" 0x25 means type 2 with 5 bytes, so the tap is found at offset 8. 0x1D
    // gives 3 + 13 = 16, the payload's end, while 0x1B leads to offset 14, where two of the three
    // header bytes are left. The line is printed once per further sub-record, cut or not.
    const Case cases[] = {
        {"tap", {payload({0x71, 0x01, 0x10})}, {Outputs("tap", 0x7101, 1).text()}, ""},
        {"scroll then tap",
         {payload({0x78, 0x01, 0x25, 0xFF, 0xFE, 0x00, 0x07, 0x09, 0x71, 0x01, 0x10})},
         {Outputs("scroll", 0x7801, 2, -2, 7, 9).text(), Outputs("tap", 0x7101, 1).text()},
         more},
        {"an end carries no data",
         {payload({0x78, 0x02, 0x35, 0x12, 0x34, 0x56, 0x78, 0x9A}),
          payload({0x79, 0x03, 0x35, 0x12, 0x34, 0x56, 0x78, 0x9A})},
         {Outputs("scroll", 0x7802, 3, 0, 0, 0).text(),
          Outputs("swipe", 0x7903, 3, 0, 0, 0, 0).text()},
         ""},
        {"an unknown code publishes nothing, the next is still read",
         {payload({0x12, 0x34, 0x11, 0xAA, 0x71, 0x01, 0x30})},
         {Outputs("tap", 0x7101, 3).text()},
         more},
        {"a zero byte at the next offset ends",
         {payload({0x71, 0x01, 0x10, 0x00, 0x71, 0x01, 0x10})},
         {Outputs("tap", 0x7101, 1).text()},
         ""},
        {"no sub-record starts at 16",
         {payload({0x71, 0x01, 0x1D, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13})},
         {Outputs("tap", 0x7101, 1).text()},
         ""},
        {"a header cut by the payload's end is announced, then ends",
         {payload({0x71, 0x01, 0x1B, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x78, 0x01}),
          payload({0x71, 0x01, 0x1C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x78})},
         {Outputs("tap", 0x7101, 1).text(), Outputs("tap", 0x7101, 1).text()},
         more + more},
        {"the first sub-record is decoded whatever its first byte",
         {payload({0x00, 0x00, 0x00, 0x71, 0x01, 0x10})},
         {Outputs("tap", 0x7101, 1).text()},
         more},
    };
    // The log is not cleared between cases, so this counts the texts already checked and each case
    // compares just what it added.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feed(c.payloads), c.printed);
        const auto texts = events.texts();
        // Guards the iterator arithmetic below: stepping past the end of a shorter list would be
        // undefined. The texts are read as soon as feed returns, so the test also relies on the
        // callbacks having run by then.
        ASSERT_GE(texts.size(), seen);
        EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(seen),
                                           texts.end()),
                  c.events);
        seen = texts.size();
    }
}

TEST_F(Gestures6500Test, SwipeDirectionIsDecidedAtTheStartAndKept) {
    struct Case {
        Bytes data;
        int direction;
        const char* line;
    };
    // The data is dx, dy and byte4, the first two signed and big-endian. The larger magnitude
    // picks the axis and a tie goes to the horizontal one: 4 and -4 give Right, 3 and -4 give
    // Down. On the horizontal axis zero counts as Right, and on the vertical one a positive dy is
    // Up.
    const Case cases[] = {
        {{0xFF, 0xFB, 0x00, 0x03, 0x02}, Report6500::Left, "=> starting a left swipe\n"},
        {{0x00, 0x00, 0x00, 0x00, 0x00}, Report6500::Right, "=> starting a right swipe\n"},
        {{0x00, 0x04, 0xFF, 0xFC, 0x00}, Report6500::Right, "=> starting a right swipe\n"},
        {{0x00, 0x03, 0xFF, 0xFC, 0x00}, Report6500::Down, "=> starting a down swipe\n"},
        {{0x00, 0x01, 0x00, 0x02, 0x00}, Report6500::Up, "=> starting an up swipe\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // 0x15 is event type 1, a start, with five data bytes. Its code 0x7A41 differs from the
        // progress code 0x7902 used below, so the kept direction is shown not to belong to a
        // single gesture id.
        Bytes start{0x7A, 0x41, 0x15};
        start.insert(start.end(), c.data.begin(), c.data.end());
        EXPECT_EQ(feed({payload(start)}), c.line);
        // A progress keeps the direction, whatever its motion.
        EXPECT_EQ(feed({payload({0x79, 0x02, 0x25, 0x00, 0x00, 0x00, 0x09, 0x00})}), "");
        const auto texts = events.texts();
        ASSERT_GE(texts.size(), 2u);
        // Taken alone, dx 0 and dy 9 would be an Up swipe; the text must still carry the direction
        // chosen at the start. The empty print above shows that a progress announces nothing.
        EXPECT_EQ(texts.back(), Outputs("swipe", 0x7902, 2, 0, 9, 0, c.direction).text());
    }
    // Checks the start event itself, from the first case: 0xFFFB reads as -5, 0x0003 as 3, and
    // byte4 is 2.
    EXPECT_EQ(events.texts().front(),
              Outputs("swipe", 0x7A41, 1, -5, 3, 2, Report6500::Left).text());
}

TEST_F(Gestures6500Test, ZoomAndRotateKeepRunningSums) {
    feed({payload({0x7B, 0x02, 0x22, 0x00, 0x07}), payload({0x7B, 0x02, 0x12, 0x00, 0x64}),
          payload({0x7B, 0x02, 0x22, 0x00, 0x05}), payload({0x7B, 0x02, 0x22, 0xFF, 0xFD}),
          payload({0x7B, 0x02, 0x42, 0x11, 0x11}), payload({0x7C, 0x02, 0x12, 0xFF, 0x9C}),
          payload({0x7C, 0x02, 0x22, 0x00, 0x0A})});
    // The last two numbers are the value at the start and the running sum. A progress of 7 with no
    // start before it gives 0 and 7; the start then sets both to 100, +5 makes 105 and 0xFFFD, or
    // -3, makes 102. Type 4 leaves the sum at 102 although it carries 0x1111. Rotate has a sum of
    // its own: 0xFF9C is -100, and +10 makes -90.
    EXPECT_EQ(events.texts(), (std::vector<std::string>{
                                  Outputs("zoom", 0x7B02, 2, 0, 0, 0, 7).text(),
                                  Outputs("zoom", 0x7B02, 1, 0, 0, 100, 100).text(),
                                  Outputs("zoom", 0x7B02, 2, 0, 0, 100, 105).text(),
                                  Outputs("zoom", 0x7B02, 2, 0, 0, 100, 102).text(),
                                  Outputs("zoom", 0x7B02, 4, 0, 0, 100, 102).text(),
                                  Outputs("rotate", 0x7C02, 1, 0, 0, -100, -100).text(),
                                  Outputs("rotate", 0x7C02, 2, 0, 0, -100, -90).text(),
                              }));
}

// From the device, on the routing thread, with the job names; the function
// id makes no difference.
TEST_F(Gestures6500Test, EventReportsOfEveryFunction) {
    ::testing::internal::CaptureStdout();
    // Three bytes are enough here, while the same three fed through the interface give nothing, so
    // the payload that reaches the decoder from the device is longer than this list.
    responder->event(index, 0, {0x71, 0x01, 0x10});
    responder->event(index, 5, {0x78, 0x01, 0x25, 0, 1, 0, 2, 3});
    responder->event(index, 9, {0x79, 0x04, 0x15, 0, 1, 0, 2, 3});
    responder->event(index, 1, {0x7B, 0x02, 0x12, 0, 1});
    responder->event(index, 2, {0x7C, 0x02, 0x12, 0, 1});
    // The callbacks run on another thread, so the test waits for all five before it reads the
    // capture or the job names. The one printed line comes from the swipe start, where dy 2
    // outweighs dx 1.
    ASSERT_TRUE(events.wait_for(5));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "=> starting an up swipe\n");
    EXPECT_EQ(events.jobs(), (std::vector<std::string>{
                                 "Feature6500Gestures::Report::OnGestureTapEvent",
                                 "Feature6500Gestures::Report::OnGestureScrollEvent",
                                 "Feature6500Gestures::Report::OnGestureSwipeEvent",
                                 "Feature6500Gestures::Report::OnGestureZoomEvent",
                                 "Feature6500Gestures::Report::OnGestureRotateEvent",
                             }));
}

// What a client may feed through the interface: nothing below four bytes,
// nothing read past the payload; a cut header is still announced.
TEST_F(Gestures6500Test, ShortPayloadsFromTheInterface) {
    EXPECT_EQ(feed({{0x71, 0x01, 0x10}, {}}), "");
    EXPECT_TRUE(events.texts().empty());
    // 0x2F announces 15 bytes but one is there, and the missing ones read as 0: dx is 0xFF00, or
    // -256. In the second payload the zoom takes 0xFF71, or -143, and the next header would start
    // at offset 5, where a single byte is left. That cut header causes the printed line.
    EXPECT_EQ(feed({{0x78, 0x01, 0x2F, 0xFF}, {0x7B, 0x02, 0x12, 0xFF, 0x71, 0x01}}),
              "additional uncompressed packet coming up!\n");
    EXPECT_EQ(events.texts(), (std::vector<std::string>{
                                  Outputs("scroll", 0x7801, 2, -256, 0, 0).text(),
                                  Outputs("zoom", 0x7B02, 1, 0, 0, -143, -143).text(),
                              }));
}

TEST_F(Gestures6500Test, Operations) {
    responder->payload(index, 0, {0x09});
    responder->payload(index, 1, {0xFF, 0xFE, 0x00, 0x10, 0x07});
    // The value is the third byte of the reply. The first two, 0xAA and 0xBB, do not match the
    // 0x1234 asked for, and the call succeeds all the same: they are skipped, not compared.
    responder->payload(index, 2, {0xAA, 0xBB, 0x42});
    responder->payload(index, 3, {});
    Bytes data_reply(16);
    for (std::size_t i = 0; i < data_reply.size(); ++i)
        data_reply[i] = static_cast<Byte>(i + 1);
    responder->payload(index, 4, data_reply);

    u32 count = 0;
    ASSERT_TRUE(f->GetGestureCount(&count));
    EXPECT_EQ(count, 9u);
    i32 a = 0, b = 0, c = 0;
    ASSERT_TRUE(f->GetGestureInfo(3, &a, &b, &c));
    EXPECT_EQ(Outputs(a, b, c), Outputs(-2, 16, 7));
    u16 value = 0;
    ASSERT_TRUE(f->GetGestureValue(0x1234, &value));
    EXPECT_EQ(value, 0x42);
    // The value is an optional output: with null the request is still sent, which is why function
    // 2 shows two requests below.
    EXPECT_TRUE(f->GetGestureValue(0x1234, nullptr));
    ASSERT_TRUE(f->SetGestureValue(0xABCD, 0x05));
    Bytes data;
    ASSERT_TRUE(f->GetGestureData(0x0102, 0x0304, &data));
    // The first four bytes of the reply are skipped and the remaining twelve are the data.
    EXPECT_EQ(data, Bytes(data_reply.begin() + 4, data_reply.end()));
    EXPECT_TRUE(f->ReservedOperation1());
    EXPECT_TRUE(f->ReservedOperation2());

    // The descriptions are cacheable: asked once each.
    ASSERT_TRUE(f->GetGestureCount(&count));
    ASSERT_TRUE(f->GetGestureInfo(3, &a, &b, &c));
    EXPECT_EQ(responder->requests(index, 0), std::vector<Bytes>{request(0)});
    EXPECT_EQ(responder->requests(index, 1), std::vector<Bytes>{request(1, {0x03, 0x00})});
    EXPECT_EQ(responder->requests(index, 2), std::vector<Bytes>(2, request(2, {0x12, 0x34})));
    EXPECT_EQ(responder->requests(index, 3), std::vector<Bytes>{request(3, {0xAB, 0xCD, 0x05})});
    EXPECT_EQ(responder->requests(index, 4),
              std::vector<Bytes>{request(4, {0x01, 0x02, 0x03, 0x04})});
}

// A required output that is null: nothing sent, the last error as it was.
TEST_F(Gestures6500Test, RequiredOutputs) {
    // An arbitrary code set beforehand, so that a refused call which touched the last error would
    // be noticed.
    set_last_error(ErrorCode::WrongSize);
    i32 a = 0;
    EXPECT_FALSE(f->GetGestureCount(nullptr));
    // One null among the three outputs is enough to refuse the whole call.
    EXPECT_FALSE(f->GetGestureInfo(0, &a, nullptr, &a));
    EXPECT_FALSE(f->GetGestureData(0, 0, nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::WrongSize);
    EXPECT_EQ(responder->count(index), 0u);
}

// Each row names an operation, the feature id, the function it calls and a lambda that runs it
// once. The outputs start at recognisable values and are recorded before and after the call, so a
// write to them shows up as a difference. The setter has no outputs and leaves both lists empty.
const SharedRow kGestures6500Rows[] = {
    {"GetGestureCount", 0x6500, 0,
     [](Feature& f) {
         u32 count = 42;
         Outputs before(count);
         bool ok = as<Gestures6500>(f).GetGestureCount(&count);
         return Outcome{ok, before, Outputs(count)};
     }},
    {"GetGestureInfo", 0x6500, 1,
     [](Feature& f) {
         i32 a = 1, b = 2, c = 3;
         Outputs before(a, b, c);
         bool ok = as<Gestures6500>(f).GetGestureInfo(1, &a, &b, &c);
         return Outcome{ok, before, Outputs(a, b, c)};
     }},
    {"GetGestureValue", 0x6500, 2,
     [](Feature& f) {
         u16 v = 42;
         Outputs before(v);
         bool ok = as<Gestures6500>(f).GetGestureValue(1, &v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetGestureValue", 0x6500, 3,
     [](Feature& f) {
         return Outcome{as<Gestures6500>(f).SetGestureValue(1, 2), {}, {}};
     }},
    {"GetGestureData", 0x6500, 4,
     [](Feature& f) {
         Bytes data{1, 2};
         Outputs before(data);
         bool ok = as<Gestures6500>(f).GetGestureData(1, 2, &data);
         return Outcome{ok, before, Outputs(data)};
     }},
};
INSTANTIATE_TEST_SUITE_P(Gestures6500, SharedBehaviourTest, ::testing::ValuesIn(kGestures6500Rows),
                         SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
