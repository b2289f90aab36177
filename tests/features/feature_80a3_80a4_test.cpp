/*
 * Exercises features 0x80A3 and 0x80A4 against a simulated device that plays back prepared replies
 * and records the requests it gets. A table of single calls checks request bytes and decoded
 * values; fixtures then cover chunked point reads and the write transaction, and a last table
 * feeds the shared failure tests. The fixtures stack: CurvePointsTest obtains the 0x80A4 feature,
 * and CurveWriteTest adds empty replies for functions 3 to 6. The reply of function 0 sets the
 * chunk sizes, so it must be prepared before points move. Writing also needs an open transaction,
 * which BeginCurveWrite opens and EndCurveWrite or CancelCurveWrite closes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async/error_record.h"
#include "features/codec_table.h"
#include "features/feature_80a3_legacy_axis_response_curve.h"
#include "features/feature_80a4_axis_response_curve.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Legacy = IFeature80A3LegacyAxisResponseCurve;
using CurveParameters = IFeature80A3LegacyAxisResponseCurve::CurveParameters;
using Curve = IFeature80A4AxisResponseCurve;
using CurvePoint = IIFeature80A4AxisResponseCurve::CurvePoint;
using CurvePoints = IIFeature80A4AxisResponseCurve::CurvePoints;
using AxisInfo = IIFeature80A4AxisResponseCurve::AxisInfo;
using ResponseValue = IIFeature80A4AxisResponseCurve::ResponseValue;
using CurveDescription = IIFeature80A4AxisResponseCurve::Description;

// Flattens a result into the status followed by x and y in turn, so one comparison covers status,
// order and length. Status 0x5A with the points (10, 1010) and (11, 1011) becomes 0x5A and {10,
// 1010, 11, 1011}.
Outputs points_text(const CurvePoints& r) {
    std::vector<u32> flat;
    for (const CurvePoint& p : r.points) {
        flat.push_back(p.x);
        flat.push_back(p.y);
    }
    return Outputs(r.status, flat);
}

// A code none of these operations leaves, to see that a refusal sets none.
void mark_last_error() {
    set_last_error(ErrorCode::WrongSize);
}
// Meaningful only after mark_last_error on the same thread of events: a request in between, even a
// successful one, may replace the marker.
bool last_error_untouched() {
    return get_last_error().code == ErrorCode::WrongSize;
}

class AxisCurveCodecTest : public CodecTableTest {};

TEST_F(AxisCurveCodecTest, Codecs) {
    // A row gives a name, the feature, the function, the reply payload, the request parameters
    // expected, the call and the outputs expected. The lambdas fill their outputs with values that
    // differ from the expected ones, so a field that is not decoded shows up.
    const CodecRow rows[] = {
        {"80A3 GetInfo",
         0x80A3,
         0,
         {0x04, 0x99},
         {},
         [](Feature& f, bool& ok) {
             // The reply has two bytes, and the result 4 comes from the first; the trailing 0x99
             // must not leak into it.
             u32 info = 7;
             ok = as<Legacy>(f).GetInfo(&info);
             return Outputs(info);
         },
         Outputs(4)},
        {"80A3 GetAxisInfo",
         0x80A3,
         1,
         {0x01, 0x00, 0x00, 0x80, 0x09, 0x0A},
         {0x02},
         [](Feature& f, bool& ok) {
             // The first two values are 16 bits wide, high byte first: 0x01 0x00 gives 256 and
             // 0x00 0x80 gives 128. The last two are single bytes.
             u32 a = 7, b = 7, c = 7;
             Byte d = 7;
             ok = as<Legacy>(f).GetAxisInfo(2, &a, &b, &c, &d);
             return Outputs(a, b, c, d);
         },
         Outputs(256, 128, 9, 10)},
        {"80A3 GetCurve flag clear",
         0x80A3,
         2,
         {0x05, 0x06, 0x07, 0xFE},
         {0x00},
         [](Feature& f, bool& ok) {
             // The flag is bit 0 of the fourth byte. 0xFE has every other bit set and still reads
             // as false, and the flag starts as true so that the decode has to clear it.
             CurveParameters c{9, 9, 9, true};
             ok = as<Legacy>(f).GetCurve(0, &c);
             return Outputs(c.parameter1, c.parameter2, c.parameter3, c.flag);
         },
         Outputs(5, 6, 7, false)},
        {"80A3 GetCurve flag set",
         0x80A3,
         2,
         {0x05, 0x06, 0x07, 0x03},
         {0x01},
         [](Feature& f, bool& ok) {
             // 0x03 has bit 0 set along with another bit and reads as true, so the byte is not
             // compared with 1.
             CurveParameters c{9, 9, 9, false};
             ok = as<Legacy>(f).GetCurve(1, &c);
             return Outputs(c.parameter1, c.parameter2, c.parameter3, c.flag);
         },
         Outputs(5, 6, 7, true)},
        {"80A3 SetCurve",
         0x80A3,
         3,
         {},
         {0x01, 0x2C, 0x02, 0xFF, 0x01},
         [](Feature& f, bool& ok) {
             // Parameters are sent as single bytes, and a larger value loses its high bits: 300 is
             // 0x12C and goes out as 0x2C. 255 still fits.
             ok = as<Legacy>(f).SetCurve(1, CurveParameters{300, 2, 255, true});
             return Outputs();
         },
         Outputs()},
        {"80A3 GetResponseValue",
         0x80A3,
         4,
         {0x12, 0x34},
         {0x00, 0x02, 0x01},
         [](Feature& f, bool& ok) {
             u32 value = 7;
             // The input is cut to 16 bits: 0x10201 is sent as 0x02 0x01. The reply 0x12 0x34
             // decodes high byte first to 4660.
             ok = as<Legacy>(f).GetResponseValue(0, 0x10201, &value);
             return Outputs(value);
         },
         Outputs(4660)},
        {"80A4 GetInfo",
         0x80A4,
         0,
         {0x11, 0x03, 0x02},
         {},
         [](Feature& f, bool& ok) {
             CurveDescription d{7, 7, 7};
             ok = as<Curve>(f).GetInfo(&d);
             return Outputs(d);
         },
         Outputs(Bytes{0x11, 0x03, 0x02}),
         true},
        {"80A4 GetAxisInfo",
         0x80A4,
         1,
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF, 0xFE, 0x00, 0x01, 0x0B},
         {0x03},
         [](Feature& f, bool& ok) {
             AxisInfo i;
             ok = as<Curve>(f).GetAxisInfo(3, &i);
             // The record's byte pairs are read high byte first, so bytes 6 and 7, 0xFF 0xFE, give
             // 0xFFFE, and bytes 8 and 9, 0x00 0x01, give 1.
             return Outputs(i.byte0, i.bytes1to2, i.bytes3to4, i.byte5, i.bytes6to7, i.bytes8to9,
                            i.byte10);
         },
         Outputs(1, 0x0203, 0x0405, 6, 0xFFFE, 1, 11)},
        {"80A4 GetAxisInfo without a record",
         0x80A4,
         1,
         {0x01},
         {0x00},
         [](Feature& f, bool& ok) {
             // The record is optional here. With null the request still goes out, and a reply of
             // one byte, too short to fill a record, is accepted.
             ok = as<Curve>(f).GetAxisInfo(0, nullptr);
             return Outputs();
         },
         Outputs()},
        {"80A4 GetResponseValue",
         0x80A4,
         7,
         {0x02, 0x80, 0x00, 0x00, 0x7F},
         {0x01, 0x01, 0x02},
         [](Feature& f, bool& ok) {
             ResponseValue v{9, 9, 9};
             ok = as<Curve>(f).GetResponseValue(1, 0x0102, &v);
             return Outputs(v.byte0, v.bytes1to2, v.bytes3to4);
         },
         Outputs(2, 0x8000, 0x7F)},
        {"80A4 GetResponseValue without a record",
         0x80A4,
         7,
         {},
         {0x00, 0xFF, 0xFF},
         [](Feature& f, bool& ok) {
             // Null is accepted here as well, even with an empty reply. 0xFFFF checks the upper
             // end of the 16-bit input.
             ok = as<Curve>(f).GetResponseValue(0, 0xFFFF, nullptr);
             return Outputs();
         },
         Outputs()},
    };
    for (const CodecRow& row : rows)
        check(row);
}

// Unlike the calls above that take a null record, these refuse a null output before anything is
// sent and leave the last error alone. For GetCurvePoints that includes the description, which is
// not requested either. One missing output among several is enough to refuse.
TEST_F(AxisCurveCodecTest, RequiredOutputsSendNothing) {
    const u8 legacy = serve(0x80A3);
    const u8 curve = serve(0x80A4);
    auto l = feature_of<Legacy>(0x80A3);
    auto c = feature_of<Curve>(0x80A4);
    ASSERT_TRUE(l && c);
    u32 v = 0;
    Byte b = 0;
    mark_last_error();
    EXPECT_FALSE(l->GetInfo(nullptr));
    EXPECT_FALSE(l->GetAxisInfo(0, &v, &v, &v, nullptr));
    EXPECT_FALSE(l->GetAxisInfo(0, nullptr, &v, &v, &b));
    EXPECT_FALSE(l->GetCurve(0, nullptr));
    EXPECT_FALSE(l->GetResponseValue(0, 1, nullptr));
    EXPECT_FALSE(c->GetInfo(nullptr));
    EXPECT_FALSE(c->GetCurvePoints(0, 0, 3, nullptr));
    EXPECT_TRUE(last_error_untouched());
    EXPECT_TRUE(responder->requests(legacy).empty());
    EXPECT_TRUE(responder->requests(curve).empty());
}

// ---- 0x80A4 points ----

class CurvePointsTest : public ResponderFeatureTest {
protected:
    void SetUp() override { f = served<Curve>(0x80A4); }

    // Prepares the reply of function 0. Its second byte limits the points per read and its third
    // the points per write, so the two can be varied separately.
    void describe(Byte read_chunk, Byte write_chunk) {
        responder->payload(index, 0, {0x00, read_chunk, write_chunk});
    }
    // The reply of a read of `count` points from `start`: the points (start +
    // i, 1000 + start + i).
    void answer_read(u8 axis, u16 start, u8 count, u8 status = 0x5A) {
        Bytes payload{status, 0x00, 0x00, count};
        // The sums are computed as int and cut to bytes, so x wraps like a 16-bit index: start
        // 0xFFFE with i = 2 is 0x10000 and is sent as 0x00 0x00.
        for (u16 i = 0; i < count; ++i) {
            payload.push_back(static_cast<Byte>((start + i) >> 8));
            payload.push_back(static_cast<Byte>(start + i));
            payload.push_back(static_cast<Byte>((1000 + start + i) >> 8));
            payload.push_back(static_cast<Byte>(1000 + start + i));
        }
        responder->payload(index, 2,
                           {axis, static_cast<Byte>(start >> 8), static_cast<Byte>(start), count},
                           payload);
    }
    // Matches what answer_read sends as long as the sums fit in 16 bits. The values here do not
    // wrap, so a range that crosses 0xFFFF has to be checked point by point.
    static std::vector<u32> expected_points(u16 start, std::size_t n) {
        std::vector<u32> flat;
        for (std::size_t i = 0; i < n; ++i) {
            flat.push_back(static_cast<u32>(start + i));
            flat.push_back(static_cast<u32>(1000 + start + i));
        }
        return flat;
    }
    // Builds the full request for function 2, with the start index high byte first, to compare
    // with what the responder recorded.
    Bytes read_request(u8 axis, u16 start, u8 count) {
        return request(2, {axis, static_cast<Byte>(start >> 8), static_cast<Byte>(start), count});
    }

    std::shared_ptr<Curve> f;
};

TEST_F(CurvePointsTest, ReadsInChunksOfTheDescription) {
    describe(3, 3);
    answer_read(4, 10, 3);
    answer_read(4, 13, 3);
    answer_read(4, 16, 1);
    CurvePoints r;
    // A point left over from earlier use must be gone afterwards: the call replaces the list and
    // does not append to it.
    r.points.push_back({9, 9});
    // Seven points at three per read take reads of 3, 3 and 1, starting at 10, 13 and 16. The last
    // read asks for the remainder, not for a full chunk.
    ASSERT_TRUE(f->GetCurvePoints(4, 10, 7, &r));
    EXPECT_EQ(points_text(r), Outputs(0x5A, expected_points(10, 7)));
    EXPECT_EQ(responder->requests(index, 2),
              (std::vector<Bytes>{read_request(4, 10, 3), read_request(4, 13, 3),
                                  read_request(4, 16, 1)}));
}

// A long report holds three points; a larger description is read three at a
// time.
TEST_F(CurvePointsTest, LargerChunksThanAReportHoldsAreReadThreeAtATime) {
    describe(8, 8);
    answer_read(0, 0xFFFE, 3);
    // The second read starts at 0xFFFE + 3 = 0x10001, which is 0x0001 in 16 bits.
    answer_read(0, 0x0001, 2);
    CurvePoints r;
    ASSERT_TRUE(f->GetCurvePoints(0, 0xFFFE, 5, &r));
    EXPECT_EQ(responder->requests(index, 2),
              (std::vector<Bytes>{read_request(0, 0xFFFE, 3), read_request(0, 0x0001, 2)}));
    ASSERT_EQ(r.points.size(), 5u);
    // The start index wraps in 16 bits.
    EXPECT_EQ(r.points[2].x, 0x0000);
    EXPECT_EQ(r.points[3].x, 0x0001);
}

TEST_F(CurvePointsTest, AMismatchedCountKeepsWhatArrived) {
    describe(3, 3);
    answer_read(1, 0, 3, 0x01);
    answer_read(1, 3, 2, 0x02);
    // The device answers two points where three were asked.
    responder->payload(index, 2, {1, 0x00, 0x03, 3}, {0x07, 0, 0, 2, 0, 3, 0, 3, 0, 4, 0, 4});
    CurvePoints r;
    EXPECT_FALSE(f->GetCurvePoints(1, 0, 6, &r));
    // The refusal is the feature's: the record keeps the request's success.
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    // The status is that of the mismatched reply, 0x07, but the two points it carried are dropped:
    // the list ends with the last complete chunk. The call stops there, after two reads, without a
    // retry.
    EXPECT_EQ(points_text(r), Outputs(0x07, expected_points(0, 3)));
    EXPECT_EQ(responder->count(index, 2), 2u);
}

TEST_F(CurvePointsTest, AFailedChunkKeepsWhatArrived) {
    describe(3, 3);
    answer_read(1, 0, 3);
    // The error is prepared for axis 1 and start 3, which is where the second chunk begins.
    responder->error(index, 2, {1, 0x00, 0x03}, Kxp20Error::HwError);
    CurvePoints r;
    EXPECT_FALSE(f->GetCurvePoints(1, 0, 5, &r));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20HwError);
    // A failed request brings no status, so the one from the first chunk stays, next to its three
    // points. In contrast to a mismatched count, the last error here is the device's.
    EXPECT_EQ(points_text(r), Outputs(0x5A, expected_points(0, 3)));
}

TEST_F(CurvePointsTest, NoPointsWantedOrNoneAllowed) {
    // Nothing wanted: the description is read, no point.
    describe(0, 0);
    CurvePoints r;
    r.points.push_back({1, 1});
    ASSERT_TRUE(f->GetCurvePoints(0, 0, 0, &r));
    // The list is emptied even when no points are asked for, and a read limit of 0 does no harm in
    // that case.
    EXPECT_TRUE(r.points.empty());

    // A description that allows no point per read would never end.
    EXPECT_FALSE(f->GetCurvePoints(0, 0, 1, &r));
    EXPECT_EQ(get_last_error().code, ErrorCode::CommandResponseInvalid);
    EXPECT_EQ(responder->count(index, 2), 0u);
    // Two calls but one request: the second call took the description from the response cache.
    EXPECT_EQ(responder->count(index, 0), 1u);
}

TEST_F(CurvePointsTest, ADescriptionThatFailsReadsNoPoint) {
    responder->error(index, 0, Kxp20Error::NotAllowed);
    CurvePoints r;
    r.points.push_back({1, 1});
    EXPECT_FALSE(f->GetCurvePoints(0, 0, 2, &r));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20NotAllowed);
    // The old point is gone although no read was sent, so a caller cannot mistake earlier contents
    // for a result.
    EXPECT_TRUE(r.points.empty());
    EXPECT_EQ(responder->count(index, 2), 0u);
}

// ---- 0x80A4 write transaction ----

class CurveWriteTest : public CurvePointsTest {
protected:
    void SetUp() override {
        // The base part must run first, since it obtains the feature whose device the replies
        // below are prepared for.
        CurvePointsTest::SetUp();
        // Empty replies let begin (3), write (4), end (5) and cancel (6) succeed by default. Tests
        // override single functions afterwards.
        for (u8 function : {3, 4, 5, 6})
            responder->payload(index, function, {});
    }
    // Makes n points whose x and y differ from each other and from point to point, so swapped or
    // misplaced points are noticed: points(2) is (1, 0x100) and (2, 0x101).
    static std::vector<CurvePoint> points(std::size_t n) {
        std::vector<CurvePoint> out;
        for (std::size_t i = 0; i < n; ++i)
            out.push_back({static_cast<u16>(i + 1), static_cast<u16>(0x100 + i)});
        return out;
    }
};

TEST_F(CurveWriteTest, WritesInChunksOfTheDescription) {
    describe(3, 3);
    ASSERT_TRUE(f->BeginCurveWrite(2));
    const std::vector<CurvePoint> four{{1, 2}, {3, 4}, {5, 6}, {256, 65535}};
    ASSERT_TRUE(f->WriteCurvePoints(four));
    // A write carries its point count, then x and y of each point, high byte first. Four points at
    // three per write give counts 3 and 1; the last point, (256, 65535), shows the byte order.
    EXPECT_EQ(responder->requests(index, 4),
              (std::vector<Bytes>{
                  request(4, {3, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}),
                  request(4, {1, 0x01, 0x00, 0xFF, 0xFF}),
              }));
    // The axis is named when the transaction begins; the write requests do not carry it.
    EXPECT_EQ(responder->requests(index, 3), std::vector<Bytes>{request(3, {2})});
}

TEST_F(CurveWriteTest, ChunkSizesFromTheDescription) {
    struct Case {
        Byte described;
        std::size_t points;
        std::vector<std::size_t> counts;
    };
    const Case cases[] = {
        {1, 3, {1, 1, 1}},
        {2, 5, {2, 2, 1}},
        {3, 3, {3}},
        // More than a report holds.
        {9, 7, {3, 3, 1}},
    };
    for (const Case& c : cases) {
        // The unary plus promotes the byte to int, so the trace shows a number and not a
        // character.
        SCOPED_TRACE(+c.described);
        // A device of its own: the description is cached.
        TearDown();
        // gtest has already called SetUp and will call TearDown after the body, so the pair must
        // run in this order to stay balanced.
        SetUp();
        describe(0, c.described);
        ASSERT_TRUE(f->BeginCurveWrite(0));
        ASSERT_TRUE(f->WriteCurvePoints(points(c.points)));
        const auto sent = responder->requests(index, 4);
        ASSERT_EQ(sent.size(), c.counts.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            // Four header bytes come before the parameters, so index 4 holds the count. The length
            // follows from it: 5 + 4 * 3 = 17 bytes for three points.
            EXPECT_EQ(sent[i][4], c.counts[i]);
            EXPECT_EQ(sent[i].size(), 5 + 4 * c.counts[i]);
        }
    }
}

TEST_F(CurveWriteTest, AtMost255Points) {
    describe(3, 3);
    ASSERT_TRUE(f->BeginCurveWrite(0));
    // An empty list succeeds without a write request.
    ASSERT_TRUE(f->WriteCurvePoints({}));
    EXPECT_EQ(responder->count(index, 4), 0u);
    const std::size_t before = responder->requests(index).size();
    EXPECT_FALSE(f->WriteCurvePoints(points(256)));
    // The feature itself refuses 256 points, so the last error shows no failure and callers must
    // look at the return value.
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    // The description came from the response cache.
    EXPECT_EQ(responder->requests(index).size(), before);
    ASSERT_TRUE(f->WriteCurvePoints(points(255)));
    // 255 points at three per write make exactly 85 requests.
    EXPECT_EQ(responder->count(index, 4), 85u);
}

TEST_F(CurveWriteTest, ADescriptionWithoutRoomWritesNothing) {
    describe(3, 0);
    // Beginning does not depend on the write limit; a limit of 0 is rejected when there are points
    // to write.
    ASSERT_TRUE(f->BeginCurveWrite(0));
    EXPECT_FALSE(f->WriteCurvePoints(points(1)));
    EXPECT_EQ(get_last_error().code, ErrorCode::CommandResponseInvalid);
    EXPECT_EQ(responder->count(index, 4), 0u);
}

TEST_F(CurveWriteTest, AFailedChunkLeavesTheTransactionOpen) {
    describe(3, 3);
    ASSERT_TRUE(f->BeginCurveWrite(0));
    // Nine points need three writes. The first succeeds and the second is refused, and the count
    // of 2 below shows that the third is not sent.
    responder->sequence(index, 4, {},
                        {SimAnswer::payload(), SimAnswer::error(Kxp20Error::NotAllowed)});
    EXPECT_FALSE(f->WriteCurvePoints(points(9)));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20NotAllowed);
    EXPECT_EQ(responder->count(index, 4), 2u);
    // The refusal proves that the transaction is still open: no second begin reaches the device.
    // The caller has to end or cancel it before starting again.
    EXPECT_FALSE(f->BeginCurveWrite(1));
    EXPECT_EQ(responder->count(index, 3), 1u);
}

TEST_F(CurveWriteTest, OneTransactionAtATime) {
    describe(3, 3);
    mark_last_error();
    // Nothing open: only the cancel is sent.
    EXPECT_FALSE(f->WriteCurvePoints(points(2)));
    u8 status = 7;
    u64 value = 7;
    EXPECT_FALSE(f->EndCurveWrite(&status, &value));
    EXPECT_TRUE(last_error_untouched());
    EXPECT_TRUE(responder->requests(index).empty());
    EXPECT_TRUE(f->CancelCurveWrite(9));
    EXPECT_EQ(responder->requests(index), std::vector<Bytes>{request(6, {9})});

    ASSERT_TRUE(f->BeginCurveWrite(1));
    // A second begin is refused without a request, even for another axis.
    EXPECT_FALSE(f->BeginCurveWrite(2));
    EXPECT_EQ(responder->requests(index, 3), std::vector<Bytes>{request(3, {1})});
    // Cancel closes whatever axis it names.
    EXPECT_TRUE(f->CancelCurveWrite(5));
    EXPECT_FALSE(f->EndCurveWrite(nullptr, nullptr));
    ASSERT_TRUE(f->BeginCurveWrite(2));

    // The first byte is the status and the next two form the value, high byte first: 0x12 0x34
    // gives 0x1234. The trailing 0x99 is ignored.
    responder->payload(index, 5, {0x03, 0x12, 0x34, 0x99});
    ASSERT_TRUE(f->EndCurveWrite(&status, &value));
    EXPECT_EQ(Outputs(status, value), Outputs(3, 0x1234));
    EXPECT_EQ(responder->requests(index, 5), std::vector<Bytes>{request(5)});
    // The successful end closed the transaction, so a second end has nothing to close.
    EXPECT_FALSE(f->EndCurveWrite(&status, &value));

    ASSERT_TRUE(f->BeginCurveWrite(3));
    // Both outputs of EndCurveWrite are optional.
    ASSERT_TRUE(f->EndCurveWrite(nullptr, nullptr));
}

TEST_F(CurveWriteTest, AFailedBeginStaysOpenAndAFailedEndCloses) {
    responder->error(index, 3, Kxp20Error::NotAllowed);
    EXPECT_FALSE(f->BeginCurveWrite(1));
    // The device refused the first begin, yet the transaction counts as open, so this call is
    // stopped before it sends anything; the request count stays at 1.
    EXPECT_FALSE(f->BeginCurveWrite(2));
    EXPECT_EQ(responder->count(index, 3), 1u);

    responder->error(index, 5, Kxp20Error::HwError);
    u8 status = 7;
    u64 value = 7;
    EXPECT_FALSE(f->EndCurveWrite(&status, &value));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20HwError);
    // A failed end leaves both outputs as they were, although it closes the transaction.
    EXPECT_EQ(Outputs(status, value), Outputs(7, 7));
    responder->payload(index, 3, {});
    // Succeeds because the failed end closed the transaction, and the begin for axis 2 does reach
    // the device.
    EXPECT_TRUE(f->BeginCurveWrite(2));
    EXPECT_EQ(responder->requests(index, 3).back(), request(3, {2}));
}

// The requests of one transaction operation are never split by another
// thread's operation.
TEST_F(CurveWriteTest, OperationsOfSeveralThreadsDoNotInterleave) {
    describe(3, 3);
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    // Until the join below, nothing may leave the test body early, so no ASSERT belongs there:
    // destroying a std::thread that is still joinable ends the process.
    std::thread other([&] {
        while (!started)
            std::this_thread::yield();
        for (int i = 0; i < 40; ++i) {
            // Begin, end and cancel from this thread are the requests that could fall between the
            // two writes of the main thread if an operation did not hold its lock throughout.
            if (f->BeginCurveWrite(1)) (void)f->EndCurveWrite(nullptr, nullptr);
            (void)f->CancelCurveWrite(2);
        }
        stop = true;
    });
    // However the threads are scheduled, the main one writes at least once.
    bool wrote = false;
    // The loop ends even if no write succeeded earlier: once the other thread is done, nobody
    // closes the transaction, so the next begin opens it or finds it open, and the write goes
    // through.
    while (!stop || !wrote) {
        (void)f->BeginCurveWrite(0);
        started = true;
        // The write stands on the left of the || so that it runs on every pass. The other way
        // round, it would be skipped after the first success.
        wrote = f->WriteCurvePoints(points(6)) || wrote;
    }
    other.join();
    // Six points at three per write give two requests: the points with x 1 to 3, then those with x
    // 4 to 6.
    const Bytes first = request(4, {3, 0, 1, 1, 0, 0, 2, 1, 1, 0, 3, 1, 2});
    const Bytes second = request(4, {3, 0, 4, 1, 3, 0, 5, 1, 4, 0, 6, 1, 5});
    const auto sent = responder->requests(index);
    std::size_t writes = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i] != first) continue;
        ++writes;
        ASSERT_LT(i + 1, sent.size());
        // A first half must be followed directly by its second half in the recorded order; any
        // request in between means two operations were mixed.
        EXPECT_EQ(sent[i + 1], second) << "request " << i + 1;
    }
    // Guards against a pass without evidence: with no write recorded, the loop above would check
    // nothing.
    EXPECT_GT(writes, 0u);
}

// ---- shared failure behaviour ----

void answer_description(SimResponder& r, u8 at) {
    r.payload(at, 0, {0x00, 0x03, 0x03});
}
void answer_begin(SimResponder& r, u8 at) {
    answer_description(r, at);
    r.payload(at, 3, {});
}

// A row holds the call for one function, plus any replies needed to get as far as that function.
// The lambda returns the result with the outputs before and after the call, which lets the shared
// tests tell whether a failure changed them.
const SharedRow kAxisCurveRows[] = {
    {"GetInfo", 0x80A3, 0,
     [](Feature& f) {
         u32 info = 7;
         Outputs before(info);
         const bool ok = as<Legacy>(f).GetInfo(&info);
         return Outcome{ok, before, Outputs(info)};
     }},
    {"GetAxisInfo", 0x80A3, 1,
     [](Feature& f) {
         u32 a = 7, b = 7, c = 7;
         Byte d = 7;
         Outputs before(a, b, c, d);
         const bool ok = as<Legacy>(f).GetAxisInfo(0, &a, &b, &c, &d);
         return Outcome{ok, before, Outputs(a, b, c, d)};
     }},
    {"GetCurve", 0x80A3, 2,
     [](Feature& f) {
         CurveParameters c{7, 7, 7, true};
         Outputs before(c.parameter1, c.parameter2, c.parameter3, c.flag);
         const bool ok = as<Legacy>(f).GetCurve(0, &c);
         return Outcome{ok, before, Outputs(c.parameter1, c.parameter2, c.parameter3, c.flag)};
     }},
    {"SetCurve", 0x80A3, 3,
     [](Feature& f) {
         return Outcome{as<Legacy>(f).SetCurve(0, CurveParameters{1, 2, 3, false}), {}, {}};
     }},
    {"GetResponseValue", 0x80A3, 4,
     [](Feature& f) {
         u32 v = 7;
         Outputs before(v);
         const bool ok = as<Legacy>(f).GetResponseValue(0, 5, &v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"GetInfo", 0x80A4, 0,
     [](Feature& f) {
         CurveDescription d{7, 7, 7};
         Outputs before(d);
         const bool ok = as<Curve>(f).GetInfo(&d);
         return Outcome{ok, before, Outputs(d)};
     }},
    {"GetAxisInfo", 0x80A4, 1,
     [](Feature& f) {
         AxisInfo i{7, 7, 7, 7, 7, 7, 7};
         Outputs before(i.byte0, i.bytes1to2, i.bytes6to7, i.byte10);
         const bool ok = as<Curve>(f).GetAxisInfo(0, &i);
         return Outcome{ok, before, Outputs(i.byte0, i.bytes1to2, i.bytes6to7, i.byte10)};
     }},
    {"GetCurvePoints", 0x80A4, 2,
     [](Feature& f) {
         // This row departs from the others: on failure the status keeps its 7, but the old point
         // (7, 7) is removed. The expected output is therefore 7 with an empty list.
         CurvePoints r{7, {{7, 7}}};
         const Outputs before = points_text(r);
         const bool ok = as<Curve>(f).GetCurvePoints(0, 0, 2, &r);
         return Outcome{ok, before, points_text(r)};
     },
     answer_description, Differs::KeepsPartialLists, Outputs(7, std::vector<u32>{})},
    {"BeginCurveWrite", 0x80A4, 3,
     [](Feature& f) {
         return Outcome{as<Curve>(f).BeginCurveWrite(0), {}, {}};
     }},
    {"WriteCurvePoints", 0x80A4, 4,
     [](Feature& f) {
         auto& c = as<Curve>(f);
         (void)c.BeginCurveWrite(0);
         // Writing is refused locally without an open transaction, so the lambda begins one first,
         // and answer_begin supplies both the begin reply and the description.
         return Outcome{c.WriteCurvePoints({{1, 2}}), {}, {}};
     },
     answer_begin},
    {"EndCurveWrite", 0x80A4, 5,
     [](Feature& f) {
         auto& c = as<Curve>(f);
         (void)c.BeginCurveWrite(0);
         u8 status = 7;
         u64 value = 7;
         Outputs before(status, value);
         // The begin above is needed here too, or the end would be refused before its request is
         // sent.
         const bool ok = c.EndCurveWrite(&status, &value);
         return Outcome{ok, before, Outputs(status, value)};
     },
     answer_begin},
    {"CancelCurveWrite", 0x80A4, 6,
     [](Feature& f) {
         // Needs no begin, because cancel is sent even when nothing is open.
         return Outcome{as<Curve>(f).CancelCurveWrite(0), {}, {}};
     }},
    {"GetResponseValue", 0x80A4, 7,
     [](Feature& f) {
         ResponseValue v{7, 7, 7};
         Outputs before(v.byte0, v.bytes1to2, v.bytes3to4);
         const bool ok = as<Curve>(f).GetResponseValue(0, 1, &v);
         return Outcome{ok, before, Outputs(v.byte0, v.bytes1to2, v.bytes3to4)};
     }},
};
// gtest requires unique names within a suite, and GetInfo, GetAxisInfo and GetResponseValue occur
// under both features, so the name generator must tell such rows apart.
INSTANTIATE_TEST_SUITE_P(AxisCurves, SharedBehaviourTest, ::testing::ValuesIn(kAxisCurveRows),
                         SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
